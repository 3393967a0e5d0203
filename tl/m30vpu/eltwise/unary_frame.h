#pragma once
// The frame of the vector unit's unary kernels around an operation on one
// element's bit pattern. The checks, the rank-0 path, the walk over working
// views whose innermost axis is dense, its traced twin and the write-back
// are the reference unary frame's; the unit's kernels differ only in their
// element operations, names and config messages.

#include <bit>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "eltwise_common.h"
#include "kxtl/half.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/softfloat.h"
#include "unary/unary_frame.h"

namespace kxtl::m30vpu {

using native::ElementTypes;
using F32Only = ElementTypes<ElementType::f32>;
using F16AndF32 = ElementTypes<ElementType::f16, ElementType::f32>;

// An exact function applied as the unit does in f32: to the canonical
// input, its result canonicalised before it is stored.
template <float (*Function)(float)> std::uint32_t canonicalApply(std::uint32_t bits) {
  return canonicalF32(std::bit_cast<std::uint32_t>(Function(std::bit_cast<float>(canonicalF32(bits)))));
}

// The element function of Op on elements of type T (half, float or int):
// Op::f16 or Op::f32 on the element's pattern, Op::si32 on the integer. Op
// holds the kernel's attributes, already narrowed to the element type.
template <typename Op, typename T> struct OnPattern {
  Op op;
  T operator()(T x) const {
    if constexpr (std::is_same_v<T, half>)
      return half::fromBits(static_cast<std::uint16_t>(op.f16(x.bits)));
    else if constexpr (std::is_same_v<T, float>)
      return std::bit_cast<float>(op.f32(std::bit_cast<std::uint32_t>(x)));
    else
      return op.si32(x);
  }
};

// Every element of fout (rank 1 or more) from the element of fin at its
// coordinate; the traced twin writes the line of the element at the trace
// point, which is read once for the call.
template <typename Op, typename T, typename Line = native::unary::UnaryLine>
void UnaryEltwiseLoop(Tensor &fout, const Tensor &fin, const Op &op, const Line &line) {
  native::unary::unaryLoop<T, T>(fout, fin, OnPattern<Op, T>{op}, line);
}

// After the checks: fout's type among Op's (else "unknown element type:"),
// fout and fin holding data, then a rank-0 fout from fin's first element
// (no trace line), or the loop writing line for the traced element.
template <typename Op, typename Line>
LogicalResult runUnaryTyped(Tensor &fout, const Tensor &fin, const Op &op, const Line &line) {
  std::optional<LogicalResult> result;
  native::selectElementType(fout.type, typename Op::Types{}, [&](auto tag) {
    using T = native::ElementOf<decltype(tag)::value>;
    if (auto failure = native::unary::checkData(fout, fin)) {
      result = *failure;
      return;
    }
    if (fout.isScalar())
      native::unary::computeScalar<T, T>(fout, fin, OnPattern<Op, T>{op});
    else
      UnaryEltwiseLoop<Op, T>(fout, fin, op, line);
    result = LogicalResult::success();
  });
  return result ? *result : native::unknownElementType(fout.type);
}

// The entry of Op: the checks in order ("shape mismatch", "unknown element
// type: invalid", "type mismatch", an element type Op does not take), then a
// rank-0 fout from fin's first element, or the loop.
template <typename Op> LogicalResult UnaryEltwise(Tensor &fout, const Tensor &fin, const Op &op = Op{}) {
  if (auto failure = native::unary::checkSameType(fout, fin))
    return *failure;
  return runUnaryTyped(fout, fin, op, native::unary::UnaryLine{Op::name});
}

// fin's shape, and fin's type unless fout has one; then the entry's checks
// that need no data on the output so sized (extents not known yet at their
// bounds), a refusal naming the kernel.
template <typename Op> LogicalResult UnaryEltwiseConfig(Tensor &fout, const Tensor &fin) {
  Tensor sized = fout;
  if (LogicalResult refused = configureEltwise(Op::kernel, sized, ude::ArrayRef<Tensor>(fin)); refused.failed())
    return refused;
  if (auto failure =
          native::unary::checkOperands(roomView(sized), roomView(fin), typename Op::Types{}, native::OperandData::unchecked))
    return LogicalResult::failure(fmt::format("{} config error: {}", Op::kernel, failure->message));
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

// The entry and the Config of a kernel without attributes.
#define KXTL_M30VPU_DEFINE_UNARY(op)                                                                                   \
  LogicalResult UnaryEltwise##op(Tensor &fout, const Tensor &fin) {                                                    \
    return callBesideOutputs<InputReading::elements>(                                                                  \
        +[](Tensor &out, const Tensor &in) { return UnaryEltwise<op>(out, in); }, fout, fin);                          \
  }                                                                                                                    \
  LogicalResult UnaryEltwise##op##Config(Tensor &fout, const Tensor &fin) { return UnaryEltwiseConfig<op>(fout, fin); }

} // namespace kxtl::m30vpu
