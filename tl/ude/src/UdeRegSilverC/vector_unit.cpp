// Reference table, rows 253-312 of tests/data/reference_rows.txt:
// "m30vpu::BinaryEltwiseAdd" to "m30vpu::CumSumWithPartialSumAndTotalSum":
// the vector-unit kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "kxtl/m30vpu/binary_eltwise.h"
#include "kxtl/m30vpu/normalization.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/m30vpu/resize.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/m30vpu/warp.h"
#include "ude/add_kernel.h"

namespace ude {

// Adds rows 253 to 312, the end of the reference table, as pairs of a name and function addresses.
// The using-directive lets the functions be written bare, while each string keeps its full m30vpu
// prefix, since names such as ReduceSum and Resize2d also occur under m30. Rows 253 to 306 pass a
// Config function and then the kernel; rows 307 to 312 pass the kernel alone. The calls stand in
// table order, so a row's place in this body is its number: first call 253, sixtieth call 312.
void registerSilverCVectorUnitRows(Library *library) {
  using namespace kxtl::m30vpu;
  // The binary group takes rows 253 to 267. The string, the Config function and the kernel share
  // one stem, so a new row changes all three together; a stem left over from a copied line can
  // still compile and would bind the name to another kernel.
  addKernel(library, "m30vpu::BinaryEltwiseAdd", &BinaryEltwiseAddConfig, &BinaryEltwiseAdd);
  addKernel(library, "m30vpu::BinaryEltwiseAddSi", &BinaryEltwiseAddSiConfig, &BinaryEltwiseAddSi);
  addKernel(library, "m30vpu::BinaryEltwiseSub", &BinaryEltwiseSubConfig, &BinaryEltwiseSub);
  addKernel(library, "m30vpu::BinaryEltwiseSubSi", &BinaryEltwiseSubSiConfig, &BinaryEltwiseSubSi);
  addKernel(library, "m30vpu::BinaryEltwiseMul", &BinaryEltwiseMulConfig, &BinaryEltwiseMul);
  addKernel(library, "m30vpu::BinaryEltwiseMulSi", &BinaryEltwiseMulSiConfig, &BinaryEltwiseMulSi);
  addKernel(library, "m30vpu::BinaryEltwiseDiv", &BinaryEltwiseDivConfig, &BinaryEltwiseDiv);
  addKernel(library, "m30vpu::BinaryEltwiseDivSi", &BinaryEltwiseDivSiConfig, &BinaryEltwiseDivSi);
  // Max, Min and Pow have one row each, where Add, Sub, Mul, Div and Mod have a plain row followed
  // by an Si row.
  addKernel(library, "m30vpu::BinaryEltwiseMax", &BinaryEltwiseMaxConfig, &BinaryEltwiseMax);
  addKernel(library, "m30vpu::BinaryEltwiseMin", &BinaryEltwiseMinConfig, &BinaryEltwiseMin);
  addKernel(library, "m30vpu::BinaryEltwisePow", &BinaryEltwisePowConfig, &BinaryEltwisePow);
  addKernel(library, "m30vpu::BinaryEltwiseMod", &BinaryEltwiseModConfig, &BinaryEltwiseMod);
  addKernel(library, "m30vpu::BinaryEltwiseModSi", &BinaryEltwiseModSiConfig, &BinaryEltwiseModSi);
  addKernel(library, "m30vpu::BinaryEltwiseRem", &BinaryEltwiseRemConfig, &BinaryEltwiseRem);
  // Row 267 closes the binary group; this shift is there in the Si form alone.
  addKernel(library, "m30vpu::BinaryEltwiseLogicShiftSi", &BinaryEltwiseLogicShiftSiConfig, &BinaryEltwiseLogicShiftSi);
  // The unary group takes rows 268 to 287, from Exp to Round, in the table's order and not the
  // alphabet's.
  addKernel(library, "m30vpu::UnaryEltwiseExp", &UnaryEltwiseExpConfig, &UnaryEltwiseExp);
  addKernel(library, "m30vpu::UnaryEltwiseReciprocal", &UnaryEltwiseReciprocalConfig, &UnaryEltwiseReciprocal);
  addKernel(library, "m30vpu::UnaryEltwiseRsqrt", &UnaryEltwiseRsqrtConfig, &UnaryEltwiseRsqrt);
  addKernel(library, "m30vpu::UnaryEltwiseSqrt", &UnaryEltwiseSqrtConfig, &UnaryEltwiseSqrt);
  addKernel(library, "m30vpu::UnaryEltwiseSigmoid", &UnaryEltwiseSigmoidConfig, &UnaryEltwiseSigmoid);
  addKernel(library, "m30vpu::UnaryEltwiseSwish", &UnaryEltwiseSwishConfig, &UnaryEltwiseSwish);
  addKernel(library, "m30vpu::UnaryEltwiseLeakyReLU", &UnaryEltwiseLeakyReLUConfig, &UnaryEltwiseLeakyReLU);
  addKernel(library, "m30vpu::UnaryEltwiseSoftplus", &UnaryEltwiseSoftplusConfig, &UnaryEltwiseSoftplus);
  addKernel(library, "m30vpu::UnaryEltwiseAbs", &UnaryEltwiseAbsConfig, &UnaryEltwiseAbs);
  addKernel(library, "m30vpu::UnaryEltwiseNeg", &UnaryEltwiseNegConfig, &UnaryEltwiseNeg);
  addKernel(library, "m30vpu::UnaryEltwiseClip", &UnaryEltwiseClipConfig, &UnaryEltwiseClip);
  addKernel(library, "m30vpu::UnaryEltwiseGELU", &UnaryEltwiseGELUConfig, &UnaryEltwiseGELU);
  addKernel(library, "m30vpu::UnaryEltwiseAtan", &UnaryEltwiseAtanConfig, &UnaryEltwiseAtan);
  addKernel(library, "m30vpu::UnaryEltwiseAsin", &UnaryEltwiseAsinConfig, &UnaryEltwiseAsin);
  addKernel(library, "m30vpu::UnaryEltwiseAcos", &UnaryEltwiseAcosConfig, &UnaryEltwiseAcos);
  addKernel(library, "m30vpu::UnaryEltwiseSin", &UnaryEltwiseSinConfig, &UnaryEltwiseSin);
  addKernel(library, "m30vpu::UnaryEltwiseCos", &UnaryEltwiseCosConfig, &UnaryEltwiseCos);
  addKernel(library, "m30vpu::UnaryEltwiseLog", &UnaryEltwiseLogConfig, &UnaryEltwiseLog);
  addKernel(library, "m30vpu::UnaryEltwiseCast", &UnaryEltwiseCastConfig, &UnaryEltwiseCast);
  addKernel(library, "m30vpu::UnaryEltwiseRound", &UnaryEltwiseRoundConfig, &UnaryEltwiseRound);
  // Row 288. The softmax and layernorm rows are not grouped by family: SoftmaxHead is row 293,
  // with Sort just before it. Tidying them would change the numbering: moving SoftmaxHead up
  // beside SoftmaxTail, to 289, would push the present rows 289 to 292 down to 290 to 293.
  addKernel(library, "m30vpu::SoftmaxTail", &SoftmaxTailConfig, &SoftmaxTail);
  addKernel(library, "m30vpu::Layernorm", &LayernormConfig, &Layernorm);
  addKernel(library, "m30vpu::LayernormHead", &LayernormHeadConfig, &LayernormHead);
  addKernel(library, "m30vpu::Softmax", &SoftmaxConfig, &Softmax);
  addKernel(library, "m30vpu::Sort", &SortConfig, &Sort);
  addKernel(library, "m30vpu::SoftmaxHead", &SoftmaxHeadConfig, &SoftmaxHead);
  // The reductions start at row 294 and run to 302; the four with a partial sum are separate rows,
  // 298 to 301, with functions of their own.
  addKernel(library, "m30vpu::ReduceSum", &ReduceSumConfig, &ReduceSum);
  addKernel(library, "m30vpu::ReduceMean", &ReduceMeanConfig, &ReduceMean);
  addKernel(library, "m30vpu::ReduceMaxK", &ReduceMaxKConfig, &ReduceMaxK);
  addKernel(library, "m30vpu::ReduceArgMaxK", &ReduceArgMaxKConfig, &ReduceArgMaxK);
  addKernel(library, "m30vpu::ReduceMaxWithPartialSum", &ReduceMaxWithPartialSumConfig, &ReduceMaxWithPartialSum);
  addKernel(library, "m30vpu::ReduceMinWithPartialSum", &ReduceMinWithPartialSumConfig, &ReduceMinWithPartialSum);
  addKernel(library, "m30vpu::ReduceSumWithPartialSum", &ReduceSumWithPartialSumConfig, &ReduceSumWithPartialSum);
  addKernel(library, "m30vpu::ReduceMeanWithPartialSum", &ReduceMeanWithPartialSumConfig, &ReduceMeanWithPartialSum);
  addKernel(library, "m30vpu::ReduceSumOrMeanParallelReduction", &ReduceSumOrMeanParallelReductionConfig,
            &ReduceSumOrMeanParallelReduction);
  addKernel(library, "m30vpu::Resize2d", &Resize2dConfig, &Resize2d);
  addKernel(library, "m30vpu::Warp2d", &Warp2dConfig, &Warp2d);
  // Rows 305 and 306 are reductions too, but the table puts them after Resize2d and Warp2d, so
  // they stay apart from rows 294 to 302.
  addKernel(library, "m30vpu::ReduceSumParallelC", &ReduceSumParallelCConfig, &ReduceSumParallelC);
  addKernel(library, "m30vpu::ReduceMeanParallelC", &ReduceMeanParallelCConfig, &ReduceMeanParallelC);
  // From row 307 on no Config function is passed, just the kernel. A call made on the pattern of
  // the rows above would need a Config function to name.
  addKernel(library, "m30vpu::Quant", &Quant);
  addKernel(library, "m30vpu::Dequant", &Dequant);
  // The four cumulative sums, rows 309 to 312, are separate kernels: the plain one, one with each
  // extra, and one with both.
  addKernel(library, "m30vpu::CumSum", &CumSum);
  addKernel(library, "m30vpu::CumSumWithPartialSum", &CumSumWithPartialSum);
  addKernel(library, "m30vpu::CumSumWithTotalSum", &CumSumWithTotalSum);
  addKernel(library, "m30vpu::CumSumWithPartialSumAndTotalSum", &CumSumWithPartialSumAndTotalSum);
}

} // namespace ude
