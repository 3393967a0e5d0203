// The zigzag weight layout: a kernel window folded into one axis of kernel
// positions, column by column, down and up in turn.
#include <fmt/format.h>

#include "kernel_taps.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/rank_check.h"
#include "unit_common.h"

namespace kxtl::m25::intrinsic {

// Copies fin of shape [..., rows, columns, C] into fout of shape [..., rows * columns, C], one
// kernel tap at a time. With 3 rows and 2 columns, fout axis -2 must be 6. The checks all come
// before the first copy, so a refused call leaves fout unwritten.
LogicalResult ConvZigzagWeight(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  if (fin.rank - fout.rank != 1)
    return LogicalResult::failure("fout rank must be fin rank minus 1");
  if (fout.rank < 3)
    return LogicalResult::failure("fout rank must be at least 3");
  const long rank = fout.rank;
  // Untyped tensors skip these messages, and a -1 extent in fin passes here as a wildcard. The
  // sameRows test below still wants exact equality once there are taps to copy.
  if (fin.type != ElementType::invalid && fout.type != ElementType::invalid) {
    if (fin.shape[fin.rank - 1] != -1 && fin.shape[fin.rank - 1] != fout.shape[rank - 1])
      return LogicalResult::failure("fin fout axis -1 must be identical");
    for (long k = 0; k <= rank - 3; ++k)
      if (fin.shape[k] != -1 && fin.shape[k] != fout.shape[k])
        return LogicalResult::failure(fmt::format("fin fout axis {} must be identical", k));
  }
  const long rows = fin.shape[fin.rank - 3];
  const long columns = fin.shape[fin.rank - 2];
  // A product past 64 bits equals no extent of fout.
  const std::optional<std::int64_t> taps = checkedMultiply(rows, columns);
  if (!taps || fout.shape[rank - 2] != *taps)
    return LogicalResult::failure("fout axis -2 must be fin axis -3 times fin axis -2");
  // An empty window succeeds ahead of the data checks, so fout stays as it was and needs no
  // storage.
  if (*taps <= 0)
    return LogicalResult::success();

  // What the row copies assume, refused instead of trapping in the copy.
  bool sameRows = fin.getElementByteWidth() == fout.getElementByteWidth() &&
                  fin.shape[fin.rank - 1] == fout.shape[rank - 1];
  for (long k = 0; k <= rank - 3; ++k)
    sameRows = sameRows && fin.shape[k] == fout.shape[k];
  if (!sameRows || !detail::isAddressable(fin) || !detail::isAddressable(fout))
    return LogicalResult::failure("fin and fout must hold data of the same element width and row shape");
  // Later taps still read fin after earlier rows of fout are written. The test compares storages,
  // not byte ranges, so disjoint views of one storage are refused too.
  if (fin.storage == fout.storage)
    return LogicalResult::failure("fin and fout must not share storage");

  for (long i = 0; i < fout.shape[rank - 2]; ++i) {
    const detail::KernelTap tap = detail::zigzagTap(i, rows);
    Tensor destination = getSubTensorAlongDim(fout, -2, i);
    // Axes count from the end, so -2 still names the column axis once a row is picked on axis -3.
    const Tensor source = getSubTensorAlongDim(getSubTensorAlongDim(fin, -3, tap.row), -2, tap.column);
    fillIfNotSameView(destination, source);
  }
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
