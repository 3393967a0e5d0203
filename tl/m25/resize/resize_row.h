#pragma once

// One output row of the resize unit: every pixel interpolated from the four
// input pixels around its 16.16 fixed-point source position, neighbours
// outside the input taken from the pad vector. Mode, rounding and types are
// fixed per member; the arithmetic is the interpolation step's, untraced.

#include <cstdint>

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

template <typename In, typename Out, bool Round, bool Nearest>
void DsuResizeRow(const DsuResizeRowCtx<In> &ctx, ude::ArrayRef<long> coord) {
  if (coord.empty())
    return;
  const auto input = ctx.fin.template getRef<In, 3, true>(coord.take_front(coord.size() - 1));
  const auto output = ctx.fout.template getMutableRef<Out, 2, true>(coord);
  const std::int64_t rowPosition = resizeSourcePosition(ctx.start[0], coord[coord.size() - 1], ctx.step[0]);
  const std::int64_t yInt = rowPosition >> 16;
  const std::int32_t vDiff = resizeWeight<Nearest>(resizeFraction(rowPosition, ctx.fracBits), ctx.mask);
  const bool rowValid[2] = {resizeInside(yInt, ctx.inH), resizeInside(yInt + 1, ctx.inH)};
  const std::int64_t outW = output.getDim(0);
  const std::int64_t channels = output.getDim(1);
  const In *pad = ctx.pad.data.data();
  // Inactive throughout: the plain row writes no line.
  const DsuResizeTrace quiet;
  for (std::int64_t x = 0; x < outW; ++x) {
    const std::int64_t columnPosition = resizeSourcePosition(ctx.start[1], x, ctx.step[1]);
    const std::int64_t xInt = columnPosition >> 16;
    const std::int32_t hDiff = resizeWeight<Nearest>(resizeFraction(columnPosition, ctx.fracBits), ctx.mask);
    const bool columnValid[2] = {resizeInside(xInt, ctx.inW), resizeInside(xInt + 1, ctx.inW)};
    // tl, tr, bl, br.
    const In *neighbours[4];
    for (int k = 0; k < 4; ++k) {
      const int down = k / 2, right = k % 2;
      if (rowValid[down] && columnValid[right]) {
        const std::int64_t bytes = (yInt + down) * input.getStride(0) + (xInt + right) * input.getStride(1);
        neighbours[k] = input.data.data() + bytes / static_cast<std::int64_t>(sizeof(In));
      } else {
        neighbours[k] = pad;
      }
    }
    Out *target = output.getMutableData() + x * output.getStride(0) / static_cast<std::int64_t>(sizeof(Out));
    for (std::int64_t c = 0; c < channels; ++c)
      target[c] = static_cast<Out>(DsuResizeInterp<In, Out, Round>(neighbours[0][c], neighbours[1][c],
                                                                  neighbours[2][c], neighbours[3][c], hDiff, vDiff,
                                                                  ctx.fracBits, quiet));
  }
}

} // namespace kxtl::m25::dsu
