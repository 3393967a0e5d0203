#pragma once

// The complex binary's loops: one element step per mode over (fout, lhs, rhs,
// clamp), one frame that walks fout in row-major order at every rank, plain
// or traced by a compile-time flag, and the dispatch of one mode over its 36
// type combinations. Each mode's instances are made in a unit of their own
// (complex_binary_<mode>.cpp); the entry only calls them.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "elt_common.h"
#include "kxtl/element_count.h"
#include "kxtl/m25/elt.h"
#include "kxtl/round_shift.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "ude/array_ref.h"

namespace kxtl::m25::elt {

enum class ComplexOp { mul, add, sub, sadd };

// The element types the modes take, as the C++ types their loops read.
template <typename... T> struct TypeList {};
using ComplexOutTypes = TypeList<std::int8_t, std::int16_t, std::int32_t>;
using ComplexLhsTypes = TypeList<std::int8_t, std::int16_t, std::int32_t>;
using ComplexRhsTypes = TypeList<std::int8_t, std::int16_t>;

template <typename T> constexpr ElementType elementTypeOf() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return ElementType::si8;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return ElementType::si16;
  else
    return ElementType::si32;
}

template <typename... T> constexpr bool listHolds(TypeList<T...>, ElementType type) {
  return ((type == elementTypeOf<T>()) || ...);
}

// Calls visit.template operator()<T>() for the T of the list that is type.
template <typename... T, typename Visit> void visitType(TypeList<T...>, ElementType type, Visit &&visit) {
  (void)((type == elementTypeOf<T>() ? (visit.template operator()<T>(), true) : false) || ...);
}

// The output shift of SADD with an si32 lhs: bits 5..0 of the field, at
// most 48.
constexpr std::uint32_t cappedShiftAmount(std::uint32_t field) { return (field & 63u) > 48 ? 48 : (field & 63u); }

// psum >> cappedShiftAmount(field) with the round mode; traced, it logs the
// step.
std::int64_t shiftPsumTraced48(std::uint32_t field, std::int64_t psum, RoundMode mode, bool traced);

// What every loop reads: lhs, rhs and psum viewed at fout's shape (stride 0
// where broadcast), out at fout's shape with a dense last axis, and the
// call's own copy of the trace point.
struct ComplexBinaryOperands {
  RoundMode roundMode;
  const Tensor &lhs;
  const Tensor &rhs;
  const Tensor &psum;
  Tensor &out;
  const std::vector<long> &tracePoint;
};

// The types of a call, checked by the entry.
struct ComplexBinaryTypes {
  ElementType fout, lhs, rhs;
  bool clamp;
};

// Host strides need not keep elements aligned: elements are copied as bytes.
template <typename T> T loadElement(const char *bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The partial sum is 64-bit where the unit widens: a product or scaled sum
// with an si32 lhs; 32-bit, wrapping, everywhere else.
template <ComplexOp Op, typename Lhs>
using ComplexAccumulator =
    std::conditional_t<Op != ComplexOp::add && Op != ComplexOp::sub && std::is_same_v<Lhs, std::int32_t>, std::int64_t,
                       std::int32_t>;

inline std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrappingSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// One element: the mode's partial sum, the rounding shift, the clamp or the
// cut to fout's width, the store. Traced (a compile-time flag), the element
// whose key matched logs every step; the plain twin computes the same.
template <ComplexOp Op, typename Out, typename Lhs, typename Rhs, bool Clamp, bool Traced>
inline void complexBinaryStep(char *outByte, const char *lhsByte, const char *rhsByte, const char *wordByte,
                              RoundMode mode, [[maybe_unused]] bool traced, [[maybe_unused]] ude::ArrayRef<long> prefix,
                              [[maybe_unused]] ude::ArrayRef<long> suffix) {
  using Acc = ComplexAccumulator<Op, Lhs>;
  const std::int32_t a = loadElement<Lhs>(lhsByte);
  const std::int32_t b = loadElement<Rhs>(rhsByte);
  const auto word = static_cast<std::uint32_t>(loadElement<std::int32_t>(wordByte));
  const auto outputShift = static_cast<std::uint8_t>(word);
  [[maybe_unused]] const auto rhsShift = static_cast<std::uint8_t>(word >> 8);
  if constexpr (Traced)
    if (traced) {
      spdlog::info("a = lhs{} // {}", formatCoord(prefix, suffix), a);
      spdlog::info("b = rhs{} // {}", formatCoord(prefix, suffix), b);
    }

  Acc psum;
  if constexpr (Op == ComplexOp::mul) {
    // Exact in either width: at most 2^30 from 16-bit operands, 2^46 with an si32 lhs.
    psum = static_cast<Acc>(a) * static_cast<Acc>(b);
    if (Traced && traced)
      spdlog::info("psum = a * b // {}", psum);
  } else {
    std::int32_t shifted;
    if constexpr (Traced)
      shifted = intrinsic::shiftPsumByField(rhsShift, b, traced);
    else
      shifted = shiftByField(rhsShift, b);
    if constexpr (Op == ComplexOp::add) {
      psum = wrappingAdd(shifted, a);
      if (Traced && traced)
        spdlog::info("psum += a // {}", psum);
    } else if constexpr (Op == ComplexOp::sub) {
      psum = wrappingSubtract(shifted, a);
      if (Traced && traced)
        spdlog::info("psum -= a // {}", psum);
    } else {
      const auto multiplier = static_cast<std::int16_t>(word >> 16);
      // a x multiplier is at most 2^30 in 32 bits; only the sum may wrap.
      if constexpr (std::is_same_v<Acc, std::int64_t>)
        psum = static_cast<std::int64_t>(a) * multiplier + shifted;
      else
        psum = wrappingAdd(a * multiplier, shifted);
      if (Traced && traced)
        spdlog::info("psum += a * {} // {}", multiplier, psum);
    }
  }

  std::int64_t rounded;
  if constexpr (Op == ComplexOp::sadd && std::is_same_v<Acc, std::int64_t>) {
    if constexpr (Traced)
      rounded = shiftPsumTraced48(outputShift, psum, mode, traced);
    else
      rounded = shiftRightRounded(psum, cappedShiftAmount(outputShift), mode);
  } else {
    if constexpr (Traced)
      rounded = shiftPsumTraced(outputShift, psum, mode, traced);
    else
      rounded = shiftRightRounded(psum, outputShift & 31u, mode);
  }
  // A right shift of the partial sum stays within its width.
  const auto result = static_cast<Acc>(rounded);

  Out stored;
  if constexpr (Clamp) {
    const Acc low = std::numeric_limits<Out>::min(), high = std::numeric_limits<Out>::max();
    const Acc clamped = result < low ? low : (result > high ? high : result);
    if (Traced && traced)
      spdlog::info("psum = clamp{}(psum) // {}", 8 * sizeof(Out), clamped);
    stored = static_cast<Out>(clamped);
  } else {
    stored = static_cast<Out>(result);
  }
  std::memcpy(outByte, &stored, sizeof stored);
  if (Traced && traced)
    spdlog::info("fout{} = psum // {}", formatCoord(prefix, suffix), static_cast<std::int32_t>(loadElement<Out>(outByte)));
}

// Calls element(out, lhs, rhs, psum, rowCoordinate, j) for every element of
// out in row-major order, the pointers at the element's bytes; the walk's
// counters are 64-bit. out's last axis is dense, the inputs are read at
// their byte strides (0 repeats an element).
template <typename Element> void forEachComplexElement(const ComplexBinaryOperands &ops, Element &&element) {
  const Tensor &out = ops.out;
  const std::int64_t rank = out.rank;
  const std::int64_t columns = out.shape[rank - 1];
  const ude::ArrayRef<long> rowShape = out.getShape().take_front(static_cast<std::size_t>(rank - 1));
  const std::int64_t rows = checkedElementCount(rowShape).value_or(0);
  if (columns < 1 || rows < 1)
    return;
  const Tensor *const inputs[] = {&ops.lhs, &ops.rhs, &ops.psum};
  const char *inputBase[3];
  std::int64_t inputStep[3];
  std::int64_t inputRow[3] = {};
  for (int k = 0; k < 3; ++k) {
    inputBase[k] = static_cast<const char *>(inputs[k]->storage->data) + inputs[k]->offset;
    inputStep[k] = inputs[k]->strides[rank - 1];
  }
  char *const outBase = static_cast<char *>(out.storage->data) + out.offset;
  const std::int64_t width = out.getElementByteWidth();
  std::int64_t outRow = 0;
  std::vector<long> coordinate(static_cast<std::size_t>(rank - 1), 0);
  for (std::int64_t row = 0; row < rows; ++row) {
    for (std::int64_t j = 0; j < columns; ++j)
      element(outBase + outRow + j * width, inputBase[0] + inputRow[0] + j * inputStep[0],
              inputBase[1] + inputRow[1] + j * inputStep[1], inputBase[2] + inputRow[2] + j * inputStep[2],
              ude::ArrayRef<long>(coordinate), j);
    // The next row coordinate; a dimension that wraps steps back by its
    // (extent - 1) strides, which the entry found inside the storage.
    for (std::int64_t d = rank - 2; d >= 0; --d) {
      const auto at = static_cast<std::size_t>(d);
      if (coordinate[at] + 1 < out.shape[d]) {
        ++coordinate[at];
        outRow += out.strides[d];
        for (int k = 0; k < 3; ++k)
          inputRow[k] += inputs[k]->strides[d];
        break;
      }
      outRow -= out.strides[d] * (out.shape[d] - 1);
      for (int k = 0; k < 3; ++k)
        inputRow[k] -= inputs[k]->strides[d] * (out.shape[d] - 1);
      coordinate[at] = 0;
    }
  }
}

// complexBinaryLoop<Op, Out, Lhs, Rhs, Clamp>: the plain walk, or the traced
// one where every element is tested against the trace point. The key of an
// element is its coordinate, but (0, i) for element i of a rank-1 fout.
template <ComplexOp Op, typename Out, typename Lhs, typename Rhs, bool Clamp, bool Traced>
void complexBinaryLoop(const ComplexBinaryOperands &ops) {
  [[maybe_unused]] const bool rankOne = ops.out.rank == 1;
  forEachComplexElement(ops, [&](char *out, const char *a, const char *b, const char *word,
                                 [[maybe_unused]] ude::ArrayRef<long> row, [[maybe_unused]] std::int64_t j) {
    if constexpr (Traced) {
      const long rowZero[] = {0, static_cast<long>(j)};
      const long column[] = {static_cast<long>(j)};
      const ude::ArrayRef<long> suffix = rankOne ? ude::ArrayRef<long>(rowZero) : ude::ArrayRef<long>(column);
      const bool matched = matchesTracePoint(ops.tracePoint, row, suffix);
      complexBinaryStep<Op, Out, Lhs, Rhs, Clamp, true>(out, a, b, word, ops.roundMode, matched, row, suffix);
    } else {
      complexBinaryStep<Op, Out, Lhs, Rhs, Clamp, false>(out, a, b, word, ops.roundMode, false, {}, {});
    }
  });
}

// The mode's dispatch over fout, lhs and rhs types and clamp: one loop of 36.
template <ComplexOp Op> void runComplexBinaryMode(const ComplexBinaryTypes &types, const ComplexBinaryOperands &ops) {
  visitType(ComplexOutTypes{}, types.fout, [&]<typename Out>() {
    visitType(ComplexLhsTypes{}, types.lhs, [&]<typename Lhs>() {
      visitType(ComplexRhsTypes{}, types.rhs, [&]<typename Rhs>() {
        const bool traced = !ops.tracePoint.empty();
        if (types.clamp)
          traced ? complexBinaryLoop<Op, Out, Lhs, Rhs, true, true>(ops)
                 : complexBinaryLoop<Op, Out, Lhs, Rhs, true, false>(ops);
        else
          traced ? complexBinaryLoop<Op, Out, Lhs, Rhs, false, true>(ops)
                 : complexBinaryLoop<Op, Out, Lhs, Rhs, false, false>(ops);
      });
    });
  });
}

// Made in complex_binary_<mode>.cpp, one unit per mode.
extern template void runComplexBinaryMode<ComplexOp::mul>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);
extern template void runComplexBinaryMode<ComplexOp::add>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);
extern template void runComplexBinaryMode<ComplexOp::sub>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);
extern template void runComplexBinaryMode<ComplexOp::sadd>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);

} // namespace kxtl::m25::elt
