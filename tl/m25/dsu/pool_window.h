#pragma once

// The window shared by max pooling and the average-pool accumulation: the
// argument checks, the dense working views, the walk of every window in pad
// or edge mode, plain or traced.

#include <cstdint>
#include <limits>
#include <vector>

#include <spdlog/spdlog.h>

#include "../conv/unit_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "ude/array_ref.h"

namespace kxtl::m25::dsu {

namespace detail {
using namespace kxtl::m25::detail;

// index * stride + offset - pad, wrapping as the unit's address adders do.
inline long windowPosition(long index, long stride, long offset, long pad) {
  return static_cast<long>(static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(stride) +
                           static_cast<std::uint64_t>(offset) - static_cast<std::uint64_t>(pad));
}
// One run of a window's taps along an axis: count taps in a row that all
// read position (clamped in edge mode; -1 for the padding in pad mode).
struct TapRun {
  long position;
  std::uint64_t count;
};

// The taps 0 <= k < taps at base + k (base already wrapped as the unit's
// adders do), as runs in tap order: those before the axis, one run per
// position inside it, those behind it, and those whose position wraps past
// 64 bits. A window far longer than the axis costs what the axis holds.
// runs is cleared first, so that a caller's loop reuses its storage.
inline void tapRuns(long base, long taps, long extent, bool edge, std::vector<TapRun> &runs) {
  runs.clear();
  if (taps <= 0)
    return;
  const auto boundary = [&](__int128 at, __int128 low) {
    return static_cast<long>(at < low ? low : (at > taps ? taps : at));
  };
  const long beforeEnd = boundary(-static_cast<__int128>(base), 0);
  const long insideEnd = boundary(static_cast<__int128>(extent) - base, beforeEnd);
  const long behindEnd = boundary(static_cast<__int128>(std::numeric_limits<long>::max()) - base + 1, insideEnd);
  const auto add = [&](long position, long first, long end) {
    if (end > first)
      runs.push_back({position, static_cast<std::uint64_t>(end - first)});
  };
  add(edge ? 0 : -1, 0, beforeEnd);
  for (long k = beforeEnd; k < insideEnd; ++k)
    runs.push_back({base + k, 1});
  add(edge ? extent - 1 : -1, insideEnd, behindEnd);
  add(edge ? 0 : -1, behindEnd, taps);
}
} // namespace detail

struct PoolWindow {
  long kerH = 0, kerW = 0, strH = 0, strW = 0, padTop = 0, padLeft = 0;
  std::int64_t padValue = 0;
  bool clampToEdge = false;
};

// The checks of both operations in their order; on success window holds
// the arguments.
LogicalResult checkPoolWindow(const Tensor &fout, const Tensor &fin, ude::ArrayRef<long> kernel,
                              ude::ArrayRef<long> stride, ude::ArrayRef<long> pad, long padValue,
                              bool clampToEdge, PoolWindow &window);

// Op supplies: In (fin's element), Out (the written element) with its
// element type and the message of a fout of another type, a per-row start
// (initialise), the step (apply) and the trace line (trace).
template <typename Op, bool Edge, bool Traced>
void poolLoop(const Tensor &out, const Tensor &in, const PoolWindow &window, ude::ArrayRef<long> tracePoint) {
  using In = typename Op::In;
  using Out = typename Op::Out;
  const long rank = out.rank;
  const long hi = in.shape[rank - 3], wi = in.shape[rank - 2];
  const long wo = out.shape[rank - 2], channels = out.shape[rank - 1];
  const In padOperand = static_cast<In>(window.padValue);
  const detail::LeadingWalk leading(out, rank - 2);
  for (std::int64_t index = 0; index < leading.count; ++index) {
    const std::vector<long> lead = leading.at(index);
    const long ho = lead.back();
    const ude::ArrayRef<long> batch(lead.data(), lead.size() - 1);
    std::int64_t inBase = 0, outBase = 0;
    for (std::size_t d = 0; d < batch.size(); ++d)
      inBase += batch[d] * in.strides[d];
    for (std::size_t d = 0; d < lead.size(); ++d)
      outBase += lead[d] * out.strides[d];
    char *outRow = detail::firstByte(out) + outBase;
    bool rowTraced = false;
    if constexpr (Traced)
      rowTraced = tracePoint.size() == static_cast<std::size_t>(rank) &&
                  ude::ArrayRef<long>(tracePoint.data(), lead.size()) == ude::ArrayRef<long>(lead);
    for (long x = 0; x < wo; ++x)
      for (long c = 0; c < channels; ++c)
        Op::initialise(*reinterpret_cast<Out *>(outRow + x * out.strides[rank - 2] + c * sizeof(Out)));
    // Runs of taps that read one position, each applied once with its
    // count: the cost is bounded by fin, not by the window. Only the traced
    // pixel walks tap by tap, since it logs a line for every tap.
    std::vector<detail::TapRun> rows, columns;
    detail::tapRuns(detail::windowPosition(ho, window.strH, 0, window.padTop), window.kerH, hi, Edge, rows);
    for (long x = 0; x < wo; ++x) {
      Out *outPixel = reinterpret_cast<Out *>(outRow + x * out.strides[rank - 2]);
      if (!rowTraced || tracePoint[rank - 2] != x) {
        detail::tapRuns(detail::windowPosition(x, window.strW, 0, window.padLeft), window.kerW, wi, Edge, columns);
        for (const detail::TapRun &row : rows)
          for (const detail::TapRun &column : columns) {
            const bool inside = row.position >= 0 && row.position < hi && column.position >= 0 && column.position < wi;
            const In *pixel = inside ? reinterpret_cast<const In *>(detail::firstByte(in) + inBase +
                                                                    row.position * in.strides[rank - 3] +
                                                                    column.position * in.strides[rank - 2])
                                     : nullptr;
            for (long c = 0; c < channels; ++c)
              Op::applyRepeated(outPixel[c], inside ? pixel[c] : padOperand, row.count * column.count);
          }
        continue;
      }
      for (long kh = 0; kh < window.kerH; ++kh) {
        for (long kw = 0; kw < window.kerW; ++kw) {
          long row = detail::windowPosition(ho, window.strH, kh, window.padTop);
          long col = detail::windowPosition(x, window.strW, kw, window.padLeft);
          if constexpr (Edge) {
            row = row < 0 ? 0 : (row < hi - 1 ? row : hi - 1);
            col = col < 0 ? 0 : (col < wi - 1 ? col : wi - 1);
          }
          const bool inside = row >= 0 && row < hi && col >= 0 && col < wi;
          const In *pixel = nullptr;
          if (inside)
            pixel = reinterpret_cast<const In *>(detail::firstByte(in) + inBase + row * in.strides[rank - 3] +
                                                 col * in.strides[rank - 2]);
          for (long c = 0; c < channels; ++c) {
            const In operand = inside ? pixel[c] : padOperand;
            Out &slot = outPixel[c];
            const Out before = slot;
            Op::apply(slot, operand);
            if (tracePoint[rank - 1] == c) {
              const std::vector<long> position{row, col, c};
              Op::trace(formatCoordOfIndex(lead, std::vector<long>{x, c}, {}),
                        formatCoordOfIndexWithPrefix(batch, position, {}, {}), before, operand, slot);
            }
          }
        }
      }
    }
  }
}

// Checks, dense views, the loop of the mode and the write-back.
template <typename Op>
LogicalResult runPoolWindow(Tensor &fout, const Tensor &fin, ude::ArrayRef<long> kernel, ude::ArrayRef<long> stride,
                            ude::ArrayRef<long> pad, long padValue, bool clampToEdge) {
  PoolWindow window;
  LogicalResult checked = checkPoolWindow(fout, fin, kernel, stride, pad, padValue, clampToEdge, window);
  if (checked.failed())
    return checked;
  if (fout.type != Op::outType)
    return LogicalResult::failure(Op::outTypeMessage);
  // No output element: nothing to compute, and maybe no storage to address.
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  if (*count == 0)
    return LogicalResult::success();
  const Tensor in = toContiguous(fin, -1);
  const Tensor out = toContiguous(fout, -1);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  if (tracePoint.empty()) {
    if (clampToEdge)
      poolLoop<Op, true, false>(out, in, window, {});
    else
      poolLoop<Op, false, false>(out, in, window, {});
  } else {
    if (clampToEdge)
      poolLoop<Op, true, true>(out, in, window, tracePoint);
    else
      poolLoop<Op, false, true>(out, in, window, tracePoint);
  }
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

} // namespace kxtl::m25::dsu
