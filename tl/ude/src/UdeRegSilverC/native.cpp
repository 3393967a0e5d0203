// Reference table, rows 84-176 of tests/data/reference_rows.txt:
// "native::Einsum" to "debug::PrintCompileInfo": convolution, pooling,
// resize, normalisation, data movement, scatter and the rest of the native
// kernels, with "korvane::FilterCopy" at row 173.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "config/gather_scatter_config.h"
#include "config/sequence_sampling_config.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/sort.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCNativeRows(Library *library) {
  using namespace kxtl::native;
  addKernel(library, "native::IndexSelect", &IndexSelectConfig, &IndexSelect);
  addKernel(library, "native::GatherElements", &GatherElementsConfig, &GatherElements);
  addKernel(library, "native::GatherND", &GatherNDConfig, &GatherND);
  addKernel(library, "native::Sort", &SortConfig, &Sort);
  addKernel(library, "native::Filter", &FilterConfig, &Filter);
}

} // namespace ude
