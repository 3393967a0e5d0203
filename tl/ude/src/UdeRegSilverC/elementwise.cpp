// Reference table, rows 1-83 of tests/data/reference_rows.txt:
// "native::KvCacheUpdate" to "native::CumSum": activations, unary and binary
// elementwise kernels and reductions.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "kxtl/native/tarsk_flt_f16.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCElementwiseRows([[maybe_unused]] Library *library) {
  addKernel(library, "native::TarskFltF16", &kxtl::native::TarskFltF16Config, &kxtl::native::TarskFltF16);
}

} // namespace ude
