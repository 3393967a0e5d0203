#include "reduce/reduce_rows.h"

#include <fmt/format.h>

namespace kxtl::native {

LogicalResult checkRows(const Tensor &fout, const Tensor &fin, std::int64_t longestSlice, std::string_view op) {
  // Whether there is a row at all: the product of the leading extents may
  // lie past 64 bits when the last one is 0.
  bool rows = true;
  for (std::int64_t i = 0; i + 1 < fin.rank; ++i)
    rows = rows && fin.shape[i] >= 1;
  if (rows && (!fout.hasData() || fout.storage->data == nullptr))
    return LogicalResult::failure(fmt::format("{} fout has no data", op));
  const std::int64_t slice = fin.rank > 0 ? fin.shape[fin.rank - 1] : 1;
  // Rows of elements need bytes behind them: over none a sum would be 0, a
  // maximum the lowest float, made of nothing.
  if (rows && slice >= 1 && !storageHasBytes(fin))
    return LogicalResult::failure(fmt::format("{} fin has no data", op));
  if (slice > longestSlice)
    return LogicalResult::failure(fmt::format("{} slice of {} elements is longer than {}", op, slice, longestSlice));
  return LogicalResult::success();
}

} // namespace kxtl::native
