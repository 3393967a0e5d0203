#pragma once

// What the vector unit's reductions share: the element types they take (one
// list), the f32 accumulator's widening, canonical form and stores, the
// mean's factor, the row walk of a driver's tensors and the trace point copy.

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/float_format.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

namespace kxtl::m30vpu::detail {

// The element types of fin and fout: element type code, stored type.
#define KXTL_M30VPU_REDUCE_ELEMENTS(X)                                                                                \
  X(ElementType::f16, half)                                                                                            \
  X(ElementType::f32, float)

// Calls visit with a value of the stored type of `type`; false for a type
// the reductions do not take.
template <typename Visit>
bool visitReduceElement(ElementType type, Visit &&visit) {
#define KXTL_M30VPU_VISIT_ELEMENT(code, Stored)                                                                       \
  if (type == code) {                                                                                                  \
    visit(Stored{});                                                                                                   \
    return true;                                                                                                       \
  }
  KXTL_M30VPU_REDUCE_ELEMENTS(KXTL_M30VPU_VISIT_ELEMENT)
#undef KXTL_M30VPU_VISIT_ELEMENT
  return false;
}

inline bool isReduceElement(ElementType type) {
  return visitReduceElement(type, [](auto) {});
}

inline LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

inline bool isPowerOfTwo(std::int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

inline LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

// An f32 pattern with subnormals as zeros and NaNs as infinities of their sign.
inline std::uint32_t canonical(std::uint32_t bits) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF32, bits, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  return out;
}

// An element as the accumulator adds it: f16 widened exactly (NaN to the
// infinity of its sign), f32 in canonical form.
inline std::uint32_t widen(half value) {
  std::uint32_t out = 0;
  softFloatConvert(kFloatCodeF16, value.bits, kFloatCodeF32, FloatRoundMode::EVEN, &out, false);
  return out;
}
inline std::uint32_t widen(float value) { return canonical(std::bit_cast<std::uint32_t>(value)); }

// An element as trace lines print it: as stored, f16 widened by the host.
inline float storedValue(half value) { return static_cast<float>(value); }
inline float storedValue(float value) { return value; }

inline float asFloat(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// The accumulator stored into fout's type: f32 canonical; f16 rounded to
// nearest even, with the subnormal flag of the kernel.
template <typename Out>
Out storeAccumulator(std::uint32_t acc, bool subnormals) {
  if constexpr (std::is_same_v<Out, half>) {
    std::uint32_t out = 0;
    softFloatConvert(kFloatCodeF32, acc, kFloatCodeF16, FloatRoundMode::EVEN, &out, subnormals);
    return half::fromBits(static_cast<std::uint16_t>(out));
  } else {
    return std::bit_cast<float>(canonical(acc));
  }
}

// 1 / count in double, rounded to single precision by the host, canonical:
// a count of 0 gives +infinity.
inline std::uint32_t meanFactor(std::int64_t count) {
  const float factor = static_cast<float>(1.0 / static_cast<double>(count));
  return canonical(std::bit_cast<std::uint32_t>(factor));
}

inline std::uint32_t addF32(std::uint32_t a, std::uint32_t b) {
  return softFloatAddF32(a, b, FloatRoundMode::EVEN, false);
}
inline std::uint32_t mulF32(std::uint32_t a, std::uint32_t b) {
  return softFloatMulF32(a, b, FloatRoundMode::EVEN, false);
}

// The rows of a row driver: the coordinates of fout's leading rank - 1
// extents (none for rank 0) in row-major order.
class RowWalk {
public:
  explicit RowWalk(const Tensor &fout)
      : shape(fout.getShape().take_front(fout.rank > 0 ? static_cast<std::size_t>(fout.rank - 1) : 0).vec()),
        strides(getStrides(shape, 1)) {
    for (long extent : shape)
      rows *= extent < 0 ? 0 : extent;
  }
  std::int64_t count() const { return rows; }
  // Row row's coordinate, in this walk's own buffer until the next call:
  // nothing is allocated between two rows' writes.
  ude::ArrayRef<long> coordinate(std::int64_t row) const {
    for (std::size_t d = 0; d < shape.size(); ++d) {
      at[d] = strides[d] == 0 ? 0 : row / strides[d];
      row -= at[d] * strides[d];
    }
    return ude::ArrayRef<long>(at, shape.size());
  }

private:
  std::vector<long> shape;
  std::vector<long> strides;
  std::int64_t rows = 1;
  mutable long at[Tensor::maxRank] = {};
};

// The trace point, copied once per call: a log sink may set another meanwhile.
inline std::vector<long> copyTracePoint() { return Context::get().getTracePoint().vec(); }

// Whether shape broadcasts to target, aligned at the end: no longer, and
// each extent equal to the target's or 1.
inline bool broadcastsTo(ude::ArrayRef<long> shape, ude::ArrayRef<long> target) {
  if (shape.size() > target.size())
    return false;
  const std::size_t lead = target.size() - shape.size();
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] != 1 && shape[i] != target[lead + i])
      return false;
  return true;
}

// Whether the tensor cannot be read or written as described: an unknown
// extent, or elements without storage.
bool lacksData(const Tensor &tensor);

} // namespace kxtl::m30vpu::detail
