// Reference table, rows 253-312 of tests/data/reference_rows.txt:
// "m30vpu::BinaryEltwiseAdd" to "m30vpu::CumSumWithPartialSumAndTotalSum":
// the vector-unit kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCVectorUnitRows([[maybe_unused]] Library *library) {}

} // namespace ude
