// Reference table, rows 213-252 of tests/data/reference_rows.txt:
// "korvane::Correlation" to "quant::BlockQuantize": the Korvane and
// quantization kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCKorvaneQuantRows([[maybe_unused]] Library *library) {}

} // namespace ude
