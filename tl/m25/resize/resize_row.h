#pragma once

// One output row of the resize unit: every pixel interpolated from the four
// input pixels around its 16.16 fixed-point source position, neighbours
// outside the input taken from the pad vector or clamped to the edge. Mode,
// rounding, border and types are fixed per member; the arithmetic is the
// interpolation step's.

#include <cstdint>

#include <spdlog/spdlog.h>

#include "kxtl/trace.h"
#include "resize_interp.h"
#include "resize_records.h"
#include "ude/array_ref.h"

namespace kxtl::m25::dsu {

// start + index * step in wrapping 64-bit arithmetic: a position the entry
// lets through must not be undefined behaviour.
inline std::int64_t resizeSourcePosition(std::int64_t start, std::int64_t index, std::int64_t step) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(start) +
                                   static_cast<std::uint64_t>(index) * static_cast<std::uint64_t>(step));
}

// The top fracBits bits of the 16 fraction bits of a position, from its
// two's complement bits when negative.
inline std::int32_t resizeFraction(std::int64_t position, std::int32_t fracBits) {
  if (fracBits <= 0 || fracBits > 16)
    return 0;
  const std::uint64_t low = static_cast<std::uint64_t>(position) << 48;
  return static_cast<std::int32_t>(low >> (64 - fracBits)) & ((std::int32_t{1} << fracBits) - 1);
}

// Nearest mode forces a weight to 0 or the full mask; an exact half takes
// the far neighbour.
template <bool Nearest>
std::int32_t resizeWeight(std::int32_t fraction, std::int32_t mask) {
  if constexpr (Nearest)
    return fraction >= mask / 2 ? mask : 0;
  else
    return fraction;
}

inline bool resizeInside(std::int64_t index, std::int64_t extent) { return index >= 0 && index < extent; }

// Clamps an index into [0, extent - 1]; the drivers refuse an empty extent
// before a clamping row runs.
inline std::int64_t resizeClamp(std::int64_t index, std::int64_t extent) {
  return index < 0 ? 0 : (index >= extent ? extent - 1 : index);
}

// The one body of every row form: Clamp takes the nearest edge pixel instead
// of the pad vector; Traced tests every element against the trace point and
// lets the named one write its lines.
template <typename In, typename Out, bool Round, bool Nearest, bool Clamp, bool Traced>
void resizeRowBody(const DsuResizeRowCtx<In> &ctx, ude::ArrayRef<long> coord) {
  if (coord.empty())
    return;
  const ude::ArrayRef<long> lead = coord.take_front(coord.size() - 1);
  const auto input = ctx.fin.template getRef<In, 3, true>(lead);
  const auto output = ctx.fout.template getMutableRef<Out, 2, true>(coord);
  const std::int64_t rowPosition = resizeSourcePosition(ctx.start[0], coord[coord.size() - 1], ctx.step[0]);
  std::int64_t rows[2] = {rowPosition >> 16, (rowPosition >> 16) + 1};
  if constexpr (Clamp)
    for (std::int64_t &row : rows)
      row = resizeClamp(row, ctx.inH);
  const std::int32_t vDiff = resizeWeight<Nearest>(resizeFraction(rowPosition, ctx.fracBits), ctx.mask);
  const bool rowValid[2] = {resizeInside(rows[0], ctx.inH), resizeInside(rows[1], ctx.inH)};
  const std::int64_t outW = output.getDim(0);
  const std::int64_t channels = output.getDim(1);
  const In *pad = ctx.pad.data.data();
  // The plain forms pass an inactive record: the step writes no line.
  const DsuResizeTrace quiet;
  const DsuResizeTrace &stepTrace = Traced ? ctx.trace : quiet;
  for (std::int64_t x = 0; x < outW; ++x) {
    const std::int64_t columnPosition = resizeSourcePosition(ctx.start[1], x, ctx.step[1]);
    std::int64_t columns[2] = {columnPosition >> 16, (columnPosition >> 16) + 1};
    if constexpr (Clamp)
      for (std::int64_t &column : columns)
        column = resizeClamp(column, ctx.inW);
    const std::int32_t hDiff = resizeWeight<Nearest>(resizeFraction(columnPosition, ctx.fracBits), ctx.mask);
    const bool columnValid[2] = {resizeInside(columns[0], ctx.inW), resizeInside(columns[1], ctx.inW)};
    // tl, tr, bl, br.
    const In *neighbours[4];
    for (int k = 0; k < 4; ++k) {
      const int down = k / 2, right = k % 2;
      if (rowValid[down] && columnValid[right]) {
        const std::int64_t bytes = rows[down] * input.getStride(0) + columns[right] * input.getStride(1);
        neighbours[k] = input.data.data() + bytes / static_cast<std::int64_t>(sizeof(In));
      } else {
        neighbours[k] = pad;
      }
    }
    Out *target = output.getMutableData() + x * output.getStride(0) / static_cast<std::int64_t>(sizeof(Out));
    for (std::int64_t c = 0; c < channels; ++c) {
      if constexpr (Traced) {
        const long suffix[2] = {static_cast<long>(x), static_cast<long>(c)};
        ctx.trace.active = matchesTracePoint(ctx.trace.point, coord, ude::ArrayRef<long>(suffix, 2));
        static constexpr const char *names[4] = {"tl", "tr", "bl", "br"};
        for (int k = 0; k < 4 && ctx.trace.active; ++k) {
          const long row = rows[k / 2], column = columns[k % 2];
          spdlog::info("{} = fin{} // {}", names[k],
                       formatCoordOfIndex(lead, ude::ArrayRef<long>(&row, 1), ude::ArrayRef<long>(&column, 1)),
                       static_cast<std::int32_t>(neighbours[k][c]));
        }
      }
      target[c] = static_cast<Out>(DsuResizeInterp<In, Out, Round>(neighbours[0][c], neighbours[1][c],
                                                                  neighbours[2][c], neighbours[3][c], hDiff, vDiff,
                                                                  ctx.fracBits, stepTrace));
      if constexpr (Traced) {
        const long suffix[2] = {static_cast<long>(x), static_cast<long>(c)};
        if (ctx.trace.active)
          spdlog::info("fout{} = res // {}", formatCoordOfIndex(coord, ude::ArrayRef<long>(suffix, 1),
                                                                ude::ArrayRef<long>(suffix + 1, 1)),
                       static_cast<std::int32_t>(target[c]));
      }
    }
  }
}

// The plain row with the pad vector at the edges.
template <typename In, typename Out, bool Round, bool Nearest>
void DsuResizeRow(const DsuResizeRowCtx<In> &ctx, ude::ArrayRef<long> coord) {
  resizeRowBody<In, Out, Round, Nearest, false, false>(ctx, coord);
}

// The plain row with the borders clamped into the input.
template <typename In, typename Out, bool Round, bool Nearest>
void DsuResizeRowClamped(const DsuResizeRowCtx<In> &ctx, ude::ArrayRef<long> coord) {
  resizeRowBody<In, Out, Round, Nearest, true, false>(ctx, coord);
}

// Either border form, tracing the element the trace point names.
template <typename In, typename Out, bool Round, bool Nearest, bool Clamp>
void DsuResizeRowTraced(const DsuResizeRowCtx<In> &ctx, ude::ArrayRef<long> coord) {
  resizeRowBody<In, Out, Round, Nearest, Clamp, true>(ctx, coord);
}

} // namespace kxtl::m25::dsu
