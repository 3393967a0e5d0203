#pragma once

// Pieces that the elementwise unit's models share: the checked count of
// positions, the output element traits and the row walk of the reductions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "../conv/unit_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/round_shift.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "ude/array_ref.h"

namespace kxtl::m25::elt {

// The product of the extents, or no value when one is negative or the
// product leaves 64 bits.
inline std::optional<std::int64_t> checkedCount(ude::ArrayRef<long> extents) {
  std::int64_t count = 1;
  bool empty = false;
  for (long extent : extents) {
    if (extent < 0)
      return std::nullopt;
    empty = empty || extent == 0;
  }
  if (empty)
    return 0;
  for (long extent : extents)
    if (__builtin_mul_overflow(count, static_cast<std::int64_t>(extent), &count))
      return std::nullopt;
  return count;
}

// The round mode of its name: "FLOOR", "ROUND", "CEIL", "EVEN", "ZERO",
// "PINF", "NINF"; any other name is 7, which shifts nothing.
inline RoundMode parseRoundModeName(const std::string &name) {
  static const char *const names[] = {"FLOOR", "ROUND", "CEIL", "EVEN", "ZERO", "PINF", "NINF"};
  for (int code = 0; code < 7; ++code)
    if (name == names[code])
      return static_cast<RoundMode>(code);
  return static_cast<RoundMode>(7);
}

// A shift field (bits 5..0 of a byte) applied to a 32-bit value: bit 5 set
// shifts left by bits 4..0, losing what passes bit 31; clear, it shifts
// right arithmetically.
inline std::int32_t shiftByField(std::uint8_t field, std::int32_t value) {
  const unsigned amount = field & 31u;
  if (field & 0x20)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << amount);
  return value >> amount;
}

template <typename Out> struct OutputTraits;
template <> struct OutputTraits<std::int8_t> {
  static constexpr std::int32_t low = -128, high = 127;
  static constexpr int width = 8;
};
template <> struct OutputTraits<std::int16_t> {
  static constexpr std::int32_t low = -32768, high = 32767;
  static constexpr int width = 16;
};
template <> struct OutputTraits<std::int32_t> {
  static constexpr std::int32_t low = INT32_MIN, high = INT32_MAX;
  static constexpr int width = 32;
};

template <typename Out> std::int32_t saturate(std::int32_t value) {
  return value < OutputTraits<Out>::low ? OutputTraits<Out>::low
                                        : (value > OutputTraits<Out>::high ? OutputTraits<Out>::high : value);
}

// The low bits of a 32-bit value, as the store keeps them.
template <typename Out> Out lowBits(std::int32_t value) { return static_cast<Out>(value); }

// Calls visit(coordinate) for every coordinate of the leading extents, in
// row-major order; an empty leading shape has the one empty coordinate.
template <typename Visit> void forEachLeading(ude::ArrayRef<long> leading, Visit &&visit) {
  const std::vector<long> strides = getStrides(leading, 1);
  const std::int64_t count = checkedCount(leading).value_or(0);
  for (std::int64_t index = 0; index < count; ++index)
    visit(getCoord(index, leading, strides));
}

// The leading extents of the rows of a tensor: all axes but the last.
inline ude::ArrayRef<long> rowsOf(const Tensor &tensor) {
  return tensor.getShape().take_front(static_cast<std::size_t>(tensor.rank > 0 ? tensor.rank - 1 : 0));
}

// What a channel reduction needs besides its accumulation: where it writes,
// where it starts from, how it shifts and clamps.
struct ReduceFrame {
  Tensor &fout;
  const Tensor &psum;
  ude::ArrayRef<long> leading;
  RoundMode roundMode;
  bool clamp;
  unsigned int shift;
  const std::vector<long> &tracePoint;
};

// Walks the positions of the leading shape in row-major order; at each the
// sum starts from psum (or 0), takes Accumulate's channels, is shifted,
// optionally clamped and stored into fout's channel 0. Accumulate is called
// as accumulate.template run<Traced>(position, sum, matches) and returns the
// sum; StoreName is the name the store line gives the sum.
template <typename Out, bool HasPsum, bool Traced, typename Accumulate>
void reduceChannels(const ReduceFrame &frame, const Accumulate &accumulate, const char *storeName) {
  const std::vector<long> channelZero{0};
  forEachLeading(frame.leading, [&](const std::vector<long> &position) {
    bool matches = false;
    if constexpr (Traced)
      matches = matchesTracePoint(frame.tracePoint, position, channelZero);
    std::int32_t sum = 0;
    if constexpr (HasPsum) {
      sum = frame.psum.getSubTensor(position).template getData<std::int32_t>()[0];
      if (Traced && matches)
        spdlog::info("psum32 = psum{} // {}", formatCoord(position, channelZero), sum);
    }
    sum = accumulate.template run<Traced>(position, sum, matches);
    if constexpr (Traced)
      sum = static_cast<std::int32_t>(shiftPsumTraced(frame.shift, sum, frame.roundMode, matches));
    else
      sum = static_cast<std::int32_t>(shiftRightRounded(sum, frame.shift & 31, frame.roundMode));
    if (frame.clamp) {
      sum = saturate<Out>(sum);
      if (Traced && matches)
        spdlog::info("psum = clamp{}(psum) // {}", OutputTraits<Out>::width, sum);
    }
    Out &slot = frame.fout.getSubTensor(position).template getMutableData<Out>()[0];
    slot = lowBits<Out>(sum);
    if (Traced && matches)
      spdlog::info("fout{} = {} // {}", formatCoord(position, channelZero), storeName, static_cast<std::int32_t>(slot));
  });
}

// The six loop bodies of a reduction by fout's type and psum's presence,
// traced or not; fout's type has been checked to be si8, si16 or si32.
template <typename Accumulate>
void dispatchReduce(const ReduceFrame &frame, bool hasPsum, const Accumulate &accumulate, const char *storeName) {
  const bool traced = !frame.tracePoint.empty();
  auto run = [&]<typename Out>(Out *) {
    if (hasPsum)
      traced ? reduceChannels<Out, true, true>(frame, accumulate, storeName)
             : reduceChannels<Out, true, false>(frame, accumulate, storeName);
    else
      traced ? reduceChannels<Out, false, true>(frame, accumulate, storeName)
             : reduceChannels<Out, false, false>(frame, accumulate, storeName);
  };
  switch (frame.fout.type) {
  case ElementType::si8:
    return run(static_cast<std::int8_t *>(nullptr));
  case ElementType::si16:
    return run(static_cast<std::int16_t *>(nullptr));
  default:
    return run(static_cast<std::int32_t *>(nullptr));
  }
}

// The message of an element type a reduction does not take.
inline std::string unknownType(ElementType type) {
  return std::string("unknown element type: ") + getElementTypeName(type);
}

inline bool isReduceOutputType(ElementType type) {
  return type == ElementType::si8 || type == ElementType::si16 || type == ElementType::si32;
}

// The element types of the unary and binary operations.
inline bool isElementwiseType(ElementType type) {
  return type == ElementType::si8 || type == ElementType::si16 || type == ElementType::bool8;
}

// Whether a tensor can be viewed at fout's shape: no higher rank and every
// extent fout's or 1 (a stride-0 read of any other extent would repeat
// elements the caller never meant).
inline bool broadcastsTo(const Tensor &tensor, const Tensor &fout) {
  if (tensor.rank > fout.rank)
    return false;
  const std::int64_t lead = fout.rank - tensor.rank;
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] != fout.shape[lead + i] && tensor.shape[i] != 1)
      return false;
  return true;
}

// The rows read a dense last axis: a view that is not is copied.
inline Tensor packedLastAxis(const Tensor &view) {
  if (view.hasData() && !view.isContiguous(view.rank - 1))
    return makeContiguousCopy(view);
  return view;
}

// The refusal of inputs that cannot be viewed at fout's shape (broadcast
// names them), of a shape that cannot be counted, and of operands without
// elements where some are read or written (data names them); empty when
// the operation may run.
inline std::string checkBroadcastOperands(const Tensor &fout, ude::ArrayRef<Tensor> inputs, const char *broadcast,
                                          const char *data) {
  for (const Tensor &input : inputs)
    if (!broadcastsTo(input, fout))
      return broadcast;
  const std::optional<std::int64_t> elements = checkedCount(fout.getShape());
  if (!elements)
    return "the shape of fout must be known and countable";
  bool stored = *elements == 0 || detail::isAddressable(fout);
  for (const Tensor &input : inputs)
    stored = stored && (*elements == 0 || detail::isAddressable(input));
  return stored ? std::string() : data;
}

// The refusals the unit's own checks leave to the caller's care: a psum of
// another rank or other leading extents than the first input, an empty
// channel axis to write or read channel 0 from, too many positions, and
// operands without elements where the loops read or write some. Empty when
// the reduction may run; the ranks of fout and the inputs are checked and
// at least 1.
inline std::string checkReduceOperands(const Tensor &fout, const Tensor &psum, ude::ArrayRef<Tensor> inputs) {
  const Tensor &first = inputs[0];
  const auto leadingRank = static_cast<std::size_t>(first.rank - 1);
  const bool hasPsum = psum.type != ElementType::invalid;
  if (hasPsum &&
      !(psum.rank == first.rank && psum.getShape().take_front(leadingRank) == first.getShape().take_front(leadingRank)))
    return "psum must have the rank and the n,h,w of fin";
  if (fout.shape[fout.rank - 1] == 0 || (hasPsum && psum.shape[psum.rank - 1] == 0))
    return "last axis of fout and psum must not be empty";
  const std::optional<std::int64_t> positions = checkedCount(first.getShape().take_front(leadingRank));
  if (!positions)
    return "n,h,w of fin must be known and countable";
  if (*positions == 0)
    return {};
  bool stored = detail::isAddressable(fout) && (!hasPsum || detail::isAddressable(psum));
  for (const Tensor &input : inputs)
    stored = stored && detail::isAddressable(input);
  return stored ? std::string() : "fout, psum and the inputs must hold data";
}

} // namespace kxtl::m25::elt
