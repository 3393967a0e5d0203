// Reference table, rows 253-312 of tests/data/reference_rows.txt:
// "m30vpu::BinaryEltwiseAdd" to "m30vpu::CumSumWithPartialSumAndTotalSum":
// the vector-unit kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "kxtl/m30vpu/binary_eltwise.h"
#include "kxtl/m30vpu/resize.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/m30vpu/warp.h"
#include "ude/add_kernel.h"

namespace ude {

void registerSilverCVectorUnitRows(Library *library) {
  using namespace kxtl::m30vpu;
  addKernel(library, "m30vpu::BinaryEltwiseAdd", &BinaryEltwiseAddConfig, &BinaryEltwiseAdd);
  addKernel(library, "m30vpu::BinaryEltwiseAddSi", &BinaryEltwiseAddSiConfig, &BinaryEltwiseAddSi);
  addKernel(library, "m30vpu::BinaryEltwiseSub", &BinaryEltwiseSubConfig, &BinaryEltwiseSub);
  addKernel(library, "m30vpu::BinaryEltwiseSubSi", &BinaryEltwiseSubSiConfig, &BinaryEltwiseSubSi);
  addKernel(library, "m30vpu::BinaryEltwiseMul", &BinaryEltwiseMulConfig, &BinaryEltwiseMul);
  addKernel(library, "m30vpu::BinaryEltwiseMulSi", &BinaryEltwiseMulSiConfig, &BinaryEltwiseMulSi);
  addKernel(library, "m30vpu::BinaryEltwiseDiv", &BinaryEltwiseDivConfig, &BinaryEltwiseDiv);
  addKernel(library, "m30vpu::BinaryEltwiseDivSi", &BinaryEltwiseDivSiConfig, &BinaryEltwiseDivSi);
  addKernel(library, "m30vpu::BinaryEltwiseMax", &BinaryEltwiseMaxConfig, &BinaryEltwiseMax);
  addKernel(library, "m30vpu::BinaryEltwiseMin", &BinaryEltwiseMinConfig, &BinaryEltwiseMin);
  addKernel(library, "m30vpu::BinaryEltwisePow", &BinaryEltwisePowConfig, &BinaryEltwisePow);
  addKernel(library, "m30vpu::BinaryEltwiseMod", &BinaryEltwiseModConfig, &BinaryEltwiseMod);
  addKernel(library, "m30vpu::BinaryEltwiseRem", &BinaryEltwiseRemConfig, &BinaryEltwiseRem);
  addKernel(library, "m30vpu::BinaryEltwiseLogicShiftSi", &BinaryEltwiseLogicShiftSiConfig, &BinaryEltwiseLogicShiftSi);
  addKernel(library, "m30vpu::UnaryEltwiseExp", &UnaryEltwiseExpConfig, &UnaryEltwiseExp);
  addKernel(library, "m30vpu::UnaryEltwiseReciprocal", &UnaryEltwiseReciprocalConfig, &UnaryEltwiseReciprocal);
  addKernel(library, "m30vpu::UnaryEltwiseRsqrt", &UnaryEltwiseRsqrtConfig, &UnaryEltwiseRsqrt);
  addKernel(library, "m30vpu::UnaryEltwiseSqrt", &UnaryEltwiseSqrtConfig, &UnaryEltwiseSqrt);
  addKernel(library, "m30vpu::UnaryEltwiseLog", &UnaryEltwiseLogConfig, &UnaryEltwiseLog);
  addKernel(library, "m30vpu::Resize2d", &Resize2dConfig, &Resize2d);
  addKernel(library, "m30vpu::Warp2d", &Warp2dConfig, &Warp2d);
}

} // namespace ude
