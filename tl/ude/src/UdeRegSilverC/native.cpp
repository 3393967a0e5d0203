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
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/matmul.h"
#include "kxtl/native/pool.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/native/sort.h"
#include "kxtl/native/unary.h"
#include "kxtl/native/unary_config.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCNativeRows(Library *library) {
  using namespace kxtl::native;
  using ViewOfOne = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &);
  using ViewOfTwo = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &);
  using ViewOfThree =
      kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &);
  using ViewOfFour = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &,
                                         const kxtl::Tensor &, const kxtl::Tensor &);
  addKernel(library, "native::Einsum", &EinsumConfig, &Einsum);
  addKernel(library, "native::Conv1dTransposeNWC", &Conv1dTransposeNWCConfig, &Conv1dTransposeNWC);
  addKernel(library, "native::Conv1dTransposeNWCNoBias", &Conv1dTransposeNWCNoBiasConfig, &Conv1dTransposeNWCNoBias);
  addKernel(library, "native::Conv2dNHWC", &Conv2dNHWCConfig, &Conv2dNHWC);
  addKernel(library, "native::Conv2dNHWCNoBias", &Conv2dNHWCNoBiasConfig, &Conv2dNHWCNoBias);
  addKernel(library, "native::DeformConv2dNHWC", &DeformConv2dNHWCConfig, &DeformConv2dNHWC);
  addKernel(library, "native::DeformConv2dNHWCNoBias", &DeformConv2dNHWCNoBiasConfig, &DeformConv2dNHWCNoBias);
  addKernel(library, "native::AvgPool", &AvgPoolConfig, &AvgPool);
  addKernel(library, "native::MaxPool", &MaxPoolConfig, &MaxPool);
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
  addKernel(library, "native::MatMul", &MatMulConfig, &MatMul);
  addKernel(library, "native::BlockQuantizedTransRhsMatmul", &BlockQuantizedTransRhsMatmulConfig,
            &BlockQuantizedTransRhsMatmul);
  addKernel(library, "native::IndexSelect", &IndexSelectConfig, &IndexSelect);
  addKernel(library, "native::GatherElements", &GatherElementsConfig, &GatherElements);
  addKernel(library, "native::GatherND", &GatherNDConfig, &GatherND);
  addKernel(library, "native::LpPoolChannelLast", &LpPoolChannelLastConfig, &LpPoolChannelLast);
  addKernel(library, "native::Rope", &RopeConfig, &Rope);
  addKernel(library, "native::View", static_cast<ViewOfOne *>(&View));
  addKernel(library, "native::View", static_cast<ViewOfTwo *>(&View));
  addKernel(library, "native::View", static_cast<ViewOfThree *>(&View));
  addKernel(library, "native::View", static_cast<ViewOfFour *>(&View));
  addKernel(library, "native::BevPoolV2", &BevPoolV2Config, &BevPoolV2);
  addKernel(library, "native::NonZero", &NonZeroConfig, &NonZero);
  addKernel(library, "native::NanToNum", &NanToNumConfig, &NanToNum);
  addKernel(library, "native::Sort", &SortConfig, &Sort);
  addKernel(library, "native::NonMaxSuppression", &NonMaxSuppressionConfig, &NonMaxSuppression);
  addKernel(library, "native::MaxPoolWithIndicesChannelLast", &MaxPoolWithIndicesChannelLastConfig,
            &MaxPoolWithIndicesChannelLast);
  addKernel(library, "native::Filter", &FilterConfig, &Filter);
  addKernel(library, "native::ShuffleFactor", &ShuffleFactor);
  addKernel(library, "native::DummyOutput", &DummyOutputConfig, &DummyOutput);
  addKernel(library, "debug::PrintCompileInfo", &kxtl::debug::PrintCompileInfo);
}

} // namespace ude
