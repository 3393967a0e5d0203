// Reference table, rows 253-312 of tests/data/reference_rows.txt:
// "m30vpu::BinaryEltwiseAdd" to "m30vpu::CumSumWithPartialSumAndTotalSum":
// the vector-unit kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCVectorUnitRows(Library *library) {
  using namespace kxtl::m30vpu;
  addKernel(library, "m30vpu::UnaryEltwiseExp", &UnaryEltwiseExpConfig, &UnaryEltwiseExp);
  addKernel(library, "m30vpu::UnaryEltwiseReciprocal", &UnaryEltwiseReciprocalConfig, &UnaryEltwiseReciprocal);
  addKernel(library, "m30vpu::UnaryEltwiseRsqrt", &UnaryEltwiseRsqrtConfig, &UnaryEltwiseRsqrt);
  addKernel(library, "m30vpu::UnaryEltwiseSqrt", &UnaryEltwiseSqrtConfig, &UnaryEltwiseSqrt);
  addKernel(library, "m30vpu::UnaryEltwiseLog", &UnaryEltwiseLogConfig, &UnaryEltwiseLog);
}

} // namespace ude
