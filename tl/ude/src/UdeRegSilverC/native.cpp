// Reference table, rows 84-176 of tests/data/reference_rows.txt:
// "native::Einsum" to "debug::PrintCompileInfo": convolution, pooling,
// resize, normalisation, data movement, scatter and the rest of the native
// kernels, with "korvane::FilterCopy" at row 173.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCNativeRows([[maybe_unused]] Library *library) {}

} // namespace ude
