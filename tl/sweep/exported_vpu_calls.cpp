// The base calls of the vector unit's elementwise functions that no record
// calls: the bodies of the binary kernels, in each element type they
// compute, and the unary kernels no library registers with their configs.
#include <algorithm>
#include <string>

#include "exported_calls.h"
#include "kxtl/m30vpu/binary_eltwise.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace sweep {

namespace {

namespace vpu = kxtl::m30vpu;
constexpr ElementType vpuSi32 = ElementType::si32;

// The values 1 to 6 in the element type: divisors, logarithms' arguments
// and shift counts that every member takes.
Longs oneToSix(ElementType type) {
  switch (type) {
  case ElementType::f32:
    return {0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000};
  case ElementType::f16:
    return {0x3C00, 0x4000, 0x4200, 0x4400, 0x4500, 0x4600};
  default:
    return {1, 2, 3, 4, 5, 6};
  }
}

// fout [2, 3], lhs [2, 3] and rhs [3], broadcast over lhs's rows.
std::function<Tensors()> binaryOperands(ElementType type) {
  return [type] {
    return Tensors{small({2, 3}, type), valued({2, 3}, type, oneToSix(type)), valued({3}, type, {oneToSix(type)[3]})};
  };
}

// fout [2, 3] and fin [2, 3].
std::function<Tensors()> unaryOperands(ElementType type) {
  return [type] { return Tensors{small({2, 3}, type), valued({2, 3}, type, oneToSix(type))}; };
}

// A Config called by hand as a host calls it before the kernel: over a
// descriptor of fout's type, then the kernel over fout. An input of a rank
// no tensor has must be refused with the config conversion's text, the
// kernel then refusing it as its record does; where the kernel succeeds the
// config must have given fout's shape. Any other answer is returned as a
// refusal that names it.
kxtl::LogicalResult configThenKernel(Tensors &t, const std::function<kxtl::LogicalResult(Tensor &)> &config,
                                     const std::function<kxtl::LogicalResult(Tensors &)> &kernel) {
  Tensor described;
  described.type = t[0].type;
  const kxtl::LogicalResult configured = config(described);
  const kxtl::LogicalResult ran = kernel(t);
  for (std::size_t i = 1; i < t.size(); ++i) {
    if (kxtl::hasRankOfATensor(t[i]))
      continue;
    const std::string expected =
        std::string("(Config invoke) The input params: ") + kxtl::conversionFailureText(i - 1, "Tensor", "invalid");
    if (configured.succeeded)
      return kxtl::LogicalResult::failure("the config accepted input " + std::to_string(i - 1) +
                                          " of a rank no tensor has");
    if (configured.message != expected)
      return kxtl::LogicalResult::failure("the config's refusal: " + configured.message + " (expected: " + expected +
                                          ")");
    return ran;
  }
  if (!ran.succeeded)
    return ran;
  if (!configured.succeeded)
    return kxtl::LogicalResult::failure("the config refused what the kernel took: " + configured.message);
  if (described.rank != t[0].rank || described.type != t[0].type ||
      !std::equal(t[0].shape, t[0].shape + t[0].rank, described.shape))
    return kxtl::LogicalResult::failure("the config gave fout another shape or type than the kernel took");
  return ran;
}

} // namespace

std::vector<ExportedCall> exportedVpuCalls() {
  std::vector<ExportedCall> calls;
  // Each body in each element type its kernel computes (binary_*.cpp).
#define KXTL_SWEEP_VPU_BINARY(op, literal, ...)                                                                        \
  for (const ElementType type : {__VA_ARGS__})                                                                         \
    calls.push_back({address(&vpu::BinaryEltwise##op##Impl), 1, binaryOperands(type),                                  \
                     [](Tensors &t) { return vpu::BinaryEltwise##op##Impl(t[0], t[1], t[2], literal); }});
  KXTL_SWEEP_VPU_BINARY(Add, "M30VpuAdd", f16, f32)
  KXTL_SWEEP_VPU_BINARY(Sub, "M30VpuSub", f16, f32)
  KXTL_SWEEP_VPU_BINARY(Mul, "M30VpuMul", f16, f32)
  KXTL_SWEEP_VPU_BINARY(AddSi, "M30VpuAddSi", vpuSi32)
  KXTL_SWEEP_VPU_BINARY(SubSi, "M30VpuSubSi", vpuSi32)
  KXTL_SWEEP_VPU_BINARY(MulSi, "M30VpuMulSi", vpuSi32)
  KXTL_SWEEP_VPU_BINARY(LogicShiftSi, "M30VpuLogicShift", vpuSi32)
  KXTL_SWEEP_VPU_BINARY(Div, "M30VpuDiv", f16, f32)
  KXTL_SWEEP_VPU_BINARY(Mod, "M30VpuMod", f16, f32)
  KXTL_SWEEP_VPU_BINARY(Rem, "M30VpuRem", f16, f32)
  KXTL_SWEEP_VPU_BINARY(DivSi, "M30VpuDivSi", vpuSi32, si16)
  KXTL_SWEEP_VPU_BINARY(ModSi, "M30VpuModSi", vpuSi32, si16)
  KXTL_SWEEP_VPU_BINARY(Pow, "M30VpuPow", f16)
  KXTL_SWEEP_VPU_BINARY(Max, "M30VpuMax", f16, f32, vpuSi32, si16)
  KXTL_SWEEP_VPU_BINARY(Min, "M30VpuMin", f16, f32, vpuSi32, si16)
#undef KXTL_SWEEP_VPU_BINARY
  // The unary kernels of f32 alone that no library registers, and their
  // configs called by hand before them.
#define KXTL_SWEEP_VPU_UNARY(op)                                                                                       \
  calls.push_back({address(&vpu::UnaryEltwise##op), 1, unaryOperands(f32),                                             \
                   [](Tensors &t) { return vpu::UnaryEltwise##op(t[0], t[1]); }});                                     \
  calls.push_back({address(&vpu::UnaryEltwise##op##Config), 1, unaryOperands(f32), [](Tensors &t) {                    \
                     return configThenKernel(                                                                          \
                         t, [&t](Tensor &described) { return vpu::UnaryEltwise##op##Config(described, t[1]); },        \
                         [](Tensors &u) { return vpu::UnaryEltwise##op(u[0], u[1]); });                                \
                   }});
  KXTL_SWEEP_VPU_UNARY(Exp2)
  KXTL_SWEEP_VPU_UNARY(Log2)
  KXTL_SWEEP_VPU_UNARY(SinPI)
  KXTL_SWEEP_VPU_UNARY(CosPI)
#undef KXTL_SWEEP_VPU_UNARY
  return calls;
}

} // namespace sweep
