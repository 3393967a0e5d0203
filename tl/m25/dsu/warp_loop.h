/*
 * Computes warped pixels in fixed point with 16 fraction bits: the upper bits of a position choose
 * the input pixels and the upper fraction bits their weights. The caller fills WarpParams with
 * checked shapes, dense views and limits, and keeps them alive for the whole call. runWarpLoopOf
 * turns the run-time choice and the presence of a trace point into template arguments, and
 * warpLoop then handles one combination without testing them per pixel. Results go to the dense
 * output view, so copying them into a strided fout is left to the caller.
 */
#pragma once

// The warp loop that every path runs: output rows in row-major order of
// fout's outer coordinates, per pixel the source position, its corners and
// weights, per channel one interpolation step.

#include <cstdint>
#include <type_traits>
#include <vector>

#include <spdlog/spdlog.h>

#include "../conv/unit_common.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "warp_step.h"

namespace kxtl::m25::dsu {

// What the entry prepares for every loop.
struct WarpParams {
  // The loop takes only rank and extents from fout; the bytes are written through foutContig.
  const Tensor &fout;
  const Tensor &foutContig;
  const Tensor &finContig;
  const Tensor &moveContig;
  // Strides count whole pixels, while the starts are in 1/65536 of a pixel.
  long strideH, strideW, startH, startW;
  // Positions within a displacement pair: row 1 and column 0 in the usual order, exchanged when
  // the order is swapped.
  int rowMoveIndex, columnMoveIndex;
  long moveShift, offsetMin, offsetMax;
  // The input's extents, which decide whether a corner is inside; the output's are read from fout.
  long height, width;
  // C bytes of fin's type, each the low byte of padValue; null on the
  // edge-clamped path.
  const void *padVector;
};

// A dense one-dimensional tensor of shape's extents, every byte fill; no
// storage when it cannot be allocated.
template <typename T>
Tensor makeFilledTensor(ude::ArrayRef<long> shape, T fill);

namespace detail {
using namespace kxtl::m25::detail;

// Signed overflow is undefined in C++, so the product is formed in unsigned arithmetic and wraps
// for extreme strides.
inline std::int64_t wrapMultiply(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapAdd64(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
// The shift is done unsigned so that negative displacements are well defined: -256 shifted by 8
// gives -65536, one pixel back. The count must be from 0 to 63.
inline std::int64_t shiftedLeft(std::int64_t value, long count) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << count);
}
// start plus the displacement, limited to the unit's offset range.
inline std::int64_t limitedOffset(std::int64_t start, std::int64_t displacement, const WarpParams &params) {
  std::int64_t sum = 0;
  // A sum can overflow only if both terms have the same sign, so the sign of start tells which end
  // to saturate to. The limits below then apply as usual.
  if (__builtin_add_overflow(start, displacement, &sum))
    sum = start < 0 ? INT64_MIN : INT64_MAX;
  return sum < params.offsetMin ? params.offsetMin : (sum > params.offsetMax ? params.offsetMax : sum);
}
// Needs a size of at least 1. For size 3, -1 becomes 0 and 3 becomes 2.
inline long clampIndex(long index, long size) { return index < 0 ? 0 : (index > size - 1 ? size - 1 : index); }

template <bool Nearest>
int weightOf(std::int64_t position) {
  // The mask keeps the fraction non-negative for negative positions too, in step with the flooring
  // shift that finds the pixel. A quarter pixel before 0 is -16384, which gives pixel -1 and
  // weight 192.
  const int fraction = static_cast<int>((position >> (16 - warpBits)) & (warpMask - 1));
  if constexpr (Nearest)
    return fraction < warpMask / 2 ? 0 : static_cast<int>(warpMask);
  else
    return fraction;
}
} // namespace detail

template <typename In, typename Out, bool Clamped, bool Round, bool Nearest, bool Traced>
void warpLoop(const WarpParams &params, ude::ArrayRef<long> tracePoint) {
  const Tensor &fout = params.fout;
  const long rank = fout.rank;
  const long wout = fout.shape[rank - 2], channels = fout.shape[rank - 1];
  const Tensor &in = params.finContig, &out = params.foutContig, &move = params.moveContig;
  const In *pad = static_cast<const In *>(params.padVector);
  // The walk covers all axes but column and channel, so each step is one output row and the last
  // coordinate is the row number.
  const detail::LeadingWalk outer(fout, rank - 2);
  WarpTrace trace;
  for (std::int64_t index = 0; index < outer.count; ++index) {
    const std::vector<long> point = outer.at(index);
    const long h = point.back();
    const ude::ArrayRef<long> batch(point.data(), point.size() - 1);
    // All bases are byte offsets. The input's covers the batch axes only, because its row depends
    // on each pixel's displacement.
    std::int64_t moveBase = 0, outBase = 0, inBase = 0;
    for (std::size_t d = 0; d < point.size(); ++d) {
      moveBase += point[d] * move.strides[d];
      outBase += point[d] * out.strides[d];
    }
    for (std::size_t d = 0; d < batch.size(); ++d)
      inBase += batch[d] * in.strides[d];
    bool rowTraced = false;
    // The length is compared first, so a trace point of another rank is never indexed, here or in
    // the channel loop.
    if constexpr (Traced)
      rowTraced = tracePoint.size() == static_cast<std::size_t>(rank) &&
                  ude::ArrayRef<long>(tracePoint.data(), point.size()) == ude::ArrayRef<long>(point);
    const std::int64_t rowBase = detail::shiftedLeft(detail::wrapMultiply(h, params.strideH), 16);
    for (long w = 0; w < wout; ++w) {
      const auto *displacement = reinterpret_cast<const std::int16_t *>(detail::firstByte(move) + moveBase +
                                                                        w * move.strides[rank - 2]);
      // The limit applies to start plus displacement; the row's own position is added afterwards
      // and is not limited.
      const std::int64_t offY = detail::limitedOffset(
          params.startH, detail::shiftedLeft(displacement[params.rowMoveIndex], params.moveShift), params);
      const std::int64_t offX = detail::limitedOffset(
          params.startW, detail::shiftedLeft(displacement[params.columnMoveIndex], params.moveShift), params);
      const std::int64_t posY = detail::wrapAdd64(rowBase, offY);
      const std::int64_t posX =
          detail::wrapAdd64(detail::shiftedLeft(detail::wrapMultiply(w, params.strideW), 16), offX);
      // The right shift rounds towards minus infinity, so a position just above the input belongs
      // to row -1 and not to row 0.
      const long y0 = static_cast<long>(posY >> 16), x0 = static_cast<long>(posX >> 16);
      long rows[2] = {y0, y0 + 1}, columns[2] = {x0, x0 + 1};
      // Both neighbours are clamped separately. At the right border of width 3 the columns 2 and 3
      // both become 2, so the border value is blended with itself.
      if constexpr (Clamped)
        for (int i = 0; i < 2; ++i) {
          rows[i] = detail::clampIndex(rows[i], params.height);
          columns[i] = detail::clampIndex(columns[i], params.width);
        }
      // tl, tr, bl, br.
      const In *corners[4];
      // The bits of k give the corner: k = 2 takes rows[1] and columns[0], which is bl.
      for (int k = 0; k < 4; ++k) {
        const long row = rows[k / 2], column = columns[k % 2];
        const bool inside = row >= 0 && row < params.height && column >= 0 && column < params.width;
        // The pad vector has one value per channel, so the channel loop can index a missing corner
        // just like a real pixel.
        corners[k] = inside ? reinterpret_cast<const In *>(detail::firstByte(in) + inBase + row * in.strides[rank - 3] +
                                                          column * in.strides[rank - 2])
                            : pad;
      }
      // The weights come from the position before clamping, so clamping changes which pixels are
      // read but not how they are mixed.
      const int hDiff = detail::weightOf<Nearest>(posX), vDiff = detail::weightOf<Nearest>(posY);
      Out *outPixel = reinterpret_cast<Out *>(detail::firstByte(out) + outBase + w * out.strides[rank - 2]);
      for (long c = 0; c < channels; ++c) {
        const In tl = corners[0][c], tr = corners[1][c], bl = corners[2][c], br = corners[3][c];
        if constexpr (Traced) {
          // At most one channel of one pixel matches; for the others the step functions stay
          // silent.
          trace.matched = rowTraced && tracePoint[rank - 2] == w && tracePoint[rank - 1] == c;
          if (trace.matched) {
            const char *names[4] = {"tl", "tr", "bl", "br"};
            const In values[4] = {tl, tr, bl, br};
            // The printed row and column are those after clamping, so a padded corner shows its
            // place outside the input and a clamped one the border pixel.
            for (int k = 0; k < 4; ++k)
              spdlog::info("{} = fin{} // {}", names[k],
                           formatCoordOfIndexWithPrefix(batch, std::vector<long>{rows[k / 2], columns[k % 2], c}, {},
                                                        {}),
                           static_cast<int>(values[k]));
          }
          if constexpr (Round)
            outPixel[c] = static_cast<Out>(dsuBilinearRound<In, Out>(tl, tr, bl, br, hDiff, vDiff, warpBits, trace));
          else
            outPixel[c] = static_cast<Out>(dsuBilinear<In, Out>(tl, tr, bl, br, hDiff, vDiff, warpBits, trace));
          if (trace.matched)
            spdlog::info("fout{} = res // {}", formatCoordOfIndex(point, std::vector<long>{w, c}, {}),
                         static_cast<int>(outPixel[c]));
        } else {
          // The plain loops call interpolate directly, while the traced ones go through the
          // dsuBilinear functions. Both routes must store the same byte.
          outPixel[c] = static_cast<Out>(interpolate<In, Out, Round, false>(tl, tr, bl, br, hDiff, vDiff, trace));
        }
      }
    }
  }
}

// How one call runs: the path, its final shift and the weights.
struct WarpChoice {
  // The entry fills these by position, and all three are bool, so changing their order here would
  // silently change the path.
  bool clamped, round, nearest;
};

// Every loop of one (input, output) pair, chosen by the rest; in
// warp_members_<input>_<output>.cpp.
template <typename In, typename Out>
void runWarpLoop(const WarpChoice &choice, const WarpParams &params, ude::ArrayRef<long> tracePoint);
template <>
void runWarpLoop<std::int8_t, std::int8_t>(const WarpChoice &, const WarpParams &, ude::ArrayRef<long>);
template <>
void runWarpLoop<std::int8_t, std::uint8_t>(const WarpChoice &, const WarpParams &, ude::ArrayRef<long>);
template <>
void runWarpLoop<std::uint8_t, std::int8_t>(const WarpChoice &, const WarpParams &, ude::ArrayRef<long>);
template <>
void runWarpLoop<std::uint8_t, std::uint8_t>(const WarpChoice &, const WarpParams &, ude::ArrayRef<long>);

// Each pair gets 2 * 2 * 2 * 2 = 16 instances of warpLoop. Another switch would double that
// number.
template <typename In, typename Out>
void runWarpLoopOf(const WarpChoice &choice, const WarpParams &params, ude::ArrayRef<long> tracePoint) {
  const bool traced = !tracePoint.empty();
  // Only the types of the tags matter: decltype(...)::value turns each one back into a constant
  // for the template argument list.
  auto run = [&](auto clamped, auto round, auto nearest, auto tracedTag) {
    warpLoop<In, Out, decltype(clamped)::value, decltype(round)::value, decltype(nearest)::value,
             decltype(tracedTag)::value>(params, tracePoint);
  };
  auto withTrace = [&](auto clamped, auto round, auto nearest) {
    if (traced)
      run(clamped, round, nearest, std::true_type{});
    else
      run(clamped, round, nearest, std::false_type{});
  };
  auto withMode = [&](auto clamped, auto round) {
    if (choice.nearest)
      withTrace(clamped, round, std::true_type{});
    else
      withTrace(clamped, round, std::false_type{});
  };
  auto withRound = [&](auto clamped) {
    if (choice.round)
      withMode(clamped, std::true_type{});
    else
      withMode(clamped, std::false_type{});
  };
  // The choice starts here: each lambda fixes one flag as a tag type and hands the collected tags
  // on, until run has all four.
  if (choice.clamped)
    withRound(std::true_type{});
  else
    withRound(std::false_type{});
}

} // namespace kxtl::m25::dsu
