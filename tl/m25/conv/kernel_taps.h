#pragma once

namespace kxtl::m25::detail {

// A kernel tap of the column-by-column serpentine walk that zigzag weights
// and sparse weights share: down the first column, up the second, ...
struct KernelTap {
  long row;
  long column;
};

inline KernelTap zigzagTap(long position, long rows) {
  const long column = position / rows;
  const long step = position % rows;
  return {column % 2 == 0 ? step : rows - 1 - step, column};
}

} // namespace kxtl::m25::detail
