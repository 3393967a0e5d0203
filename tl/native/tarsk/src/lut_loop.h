#pragma once
// The row loop of the lookup table, one template over the output (and
// table) code type, the input code type and the trace flag.

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "unary/unary_frame.h"

namespace kxtl::native {

// The clamped table position of code x: codes below tableOffset take entry
// 0, codes from tableOffset + size - 1 on the last entry. The difference
// wraps in 32 bits, as the unit computes it. size is at least 1.
inline std::size_t lutIndex(std::int32_t x, long tableOffset, std::size_t size) {
  const auto d = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(tableOffset));
  if (d < 0)
    return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(d), size - 1);
}

// Rows are fout's innermost rows (one for a rank-0 fout); fin's row at the
// same coordinate holds at least as many elements, and the table at least
// one: the caller has checked both.
template <typename OutT, typename InT, bool Traced>
void lutLoop(Tensor &fout, const Tensor &fin, ude::ArrayRef<OutT> table, long tableOffset,
             const std::vector<long> &tracePoint) {
  const ude::ArrayRef<long> shape = fout.getShape();
  const ude::ArrayRef<long> outer = fout.rank > 0 ? shape.take_front(shape.size() - 1) : shape;
  const std::vector<long> outerStrides = getStrides(outer, 1);
  std::int64_t rows = 1;
  for (long extent : outer)
    rows *= extent < 0 ? 0 : extent;
  for (std::int64_t r = 0; r < rows; ++r) {
    const std::vector<long> coord = getCoord(r, outer, outerStrides);
    Tensor outView = fout.getSubTensor(coord);
    const Tensor outRow = toContiguous(outView);
    const Tensor inRow = toContiguous(fin.getSubTensor(coord));
    const ude::MutableArrayRef<OutT> out = outRow.getMutableData<OutT>();
    const ude::ArrayRef<InT> in = inRow.getData<InT>();
    const auto n = static_cast<std::uint32_t>(out.size());
    for (std::uint32_t j = 0; j < n; ++j) {
      const std::int32_t x = in[j];
      out[j] = table[lutIndex(x, tableOffset, table.size())];
      if constexpr (Traced) {
        const long inner[] = {static_cast<long>(j)};
        if (matchesTracePoint(tracePoint, coord, inner)) {
          const std::string text = formatCoord(coord, inner);
          unary::UnaryLine{"lut"}(text, fmt::format("{}", x), fmt::format("{}", static_cast<int>(out[j])));
        }
      }
    }
    fillIfNotSameView(outView, outRow);
  }
}

} // namespace kxtl::native
