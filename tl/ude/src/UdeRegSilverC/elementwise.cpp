// Reference table, rows 1-83 of tests/data/reference_rows.txt:
// "native::KvCacheUpdate" to "native::CumSum": activations, unary and binary
// elementwise kernels and reductions.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCElementwiseRows([[maybe_unused]] Library *library) {}

} // namespace ude
