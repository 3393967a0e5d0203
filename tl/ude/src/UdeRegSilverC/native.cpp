// Reference table, rows 84-176 of tests/data/reference_rows.txt:
// "native::Einsum" to "debug::PrintCompileInfo": convolution, pooling,
// resize, normalisation, data movement, scatter and the rest of the native
// kernels, with "korvane::FilterCopy" at row 173.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "config/gather_scatter_config.h"
#include "config/sequence_sampling_config.h"
#include "config/stencil_config.h"
#include "kxtl/native/conv.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/sort.h"
#include "resize/resize.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCNativeRows(Library *library) {
  using namespace kxtl::native;
  addKernel(library, "native::Conv1dTransposeNWC", &Conv1dTransposeNWCConfig, &Conv1dTransposeNWC);
  addKernel(library, "native::Conv1dTransposeNWCNoBias", &Conv1dTransposeNWCNoBiasConfig, &Conv1dTransposeNWCNoBias);
  addKernel(library, "native::Conv2dNHWC", &Conv2dNHWCConfig, &Conv2dNHWC);
  addKernel(library, "native::Conv2dNHWCNoBias", &Conv2dNHWCNoBiasConfig, &Conv2dNHWCNoBias);
  addKernel(library, "native::DeformConv2dNHWC", &DeformConv2dNHWCConfig, &DeformConv2dNHWC);
  addKernel(library, "native::DeformConv2dNHWCNoBias", &DeformConv2dNHWCNoBiasConfig, &DeformConv2dNHWCNoBias);
  addKernel(library, "native::Conv2dTransposeNHWC", &Conv2dTransposeNHWCConfig, &Conv2dTransposeNHWC);
  addKernel(library, "native::Conv2dTransposeNHWCNoBias", &Conv2dTransposeNHWCNoBiasConfig,
            &Conv2dTransposeNHWCNoBias);
  addKernel(library, "native::Conv3dNDHWC", &Conv3dNDHWCConfig, &Conv3dNDHWC);
  addKernel(library, "native::Conv3dNDHWCNoBias", &Conv3dNDHWCNoBiasConfig, &Conv3dNDHWCNoBias);
  addKernel(library, "native::Conv3dTransposeNDHWC", &Conv3dTransposeNDHWCConfig, &Conv3dTransposeNDHWC);
  addKernel(library, "native::Conv3dTransposeNDHWCNoBias", &Conv3dTransposeNDHWCNoBiasConfig,
            &Conv3dTransposeNDHWCNoBias);
  addKernel(library, "native::Conv", &ConvConfig, &Conv);
  addKernel(library, "native::ConvNoBias", &ConvNoBiasConfig, &ConvNoBias);
  addKernel(library, "native::ConvAdd", &ConvAddConfig, &ConvAdd);
  addKernel(library, "native::ConvAddNoBias", &ConvAddNoBiasConfig, &ConvAddNoBias);
  addKernel(library, "native::Resize2dBilinearNHWC", &Resize2dBilinearNHWCConfig, &Resize2dBilinearNHWC);
  addKernel(library, "native::Resize2dNearestNHWC", &Resize2dNearestNHWCConfig, &Resize2dNearestNHWC);
  addKernel(library, "native::Resize2dBicubicNHWC", &Resize2dBicubicNHWCConfig, &Resize2dBicubicNHWC);
  addKernel(library, "native::RoiResizeNV12", &RoiResizeNV12Config, &RoiResizeNV12);
  addKernel(library, "native::RoiResizeNV12MixedPrecision", &RoiResizeNV12MixedPrecisionConfig,
            &RoiResizeNV12MixedPrecision);
  addKernel(library, "native::RoiResizeY", &RoiResizeYConfig, &RoiResizeY);
  addKernel(library, "native::IndexSelect", &IndexSelectConfig, &IndexSelect);
  addKernel(library, "native::GatherElements", &GatherElementsConfig, &GatherElements);
  addKernel(library, "native::GatherND", &GatherNDConfig, &GatherND);
  addKernel(library, "native::Sort", &SortConfig, &Sort);
  addKernel(library, "native::Filter", &FilterConfig, &Filter);
}

} // namespace ude
