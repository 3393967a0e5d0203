#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/warp.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "warp_position.h"

namespace kxtl::m30vpu {

namespace {

bool isShaped(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

using Dispatcher = LogicalResult (*)(bool, const WarpParams &);

Dispatcher dispatcherFor(WarpInterpolation interpolation, WarpCoordinate mode) {
#define KXTL_M30VPU_WARP_DISPATCH_ROW(interp, coordinate)                                                              \
  if (interpolation == WarpInterpolation::interp && mode == WarpCoordinate::coordinate)                                \
    return &warpDispatch<WarpInterpolation::interp, WarpCoordinate::coordinate>;
  KXTL_M30VPU_WARP_DISPATCHERS(KXTL_M30VPU_WARP_DISPATCH_ROW)
#undef KXTL_M30VPU_WARP_DISPATCH_ROW
  return nullptr;
}

} // namespace

LogicalResult Warp2dConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool, double, const std::string &,
                           const std::string &, const std::vector<double> &, bool, bool, bool, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, grid}}); refused.failed())
    return refused;
  const std::int64_t rank = fin.rank;
  if (fin.type != ElementType::invalid) {
    if (rank < 1)
      return LogicalResult::failure("invalid rank. Fin rank should be > 2");
    if (isShaped(grid) && grid.rank != rank)
      return LogicalResult::failure("invalid rank. Fin and Grid should have same rank");
  }
  if (rank <= 2)
    return LogicalResult::failure("invalid rank. Fin rank should be > 2");
  // An untyped grid, or one of another rank, has no extents to take.
  if (!isShaped(grid) || grid.rank != rank)
    return LogicalResult::failure("invalid rank. Fin and Grid should have same rank");
  if (grid.shape[rank - 1] != 2)
    return LogicalResult::failure("invalid grid C value, should be 2");
  fout.rank = rank;
  for (std::int64_t i = 0; i < rank; ++i)
    fout.shape[i] = fin.shape[i];
  fout.shape[rank - 3] = grid.shape[rank - 3];
  fout.shape[rank - 2] = grid.shape[rank - 2];
  fout.type = fin.type;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult warp2dApart(Tensor &, const Tensor &, const Tensor &, bool, double, const std::string &,
                                 const std::string &, const std::vector<double> &, bool, bool, bool, bool);

LogicalResult Warp2d(Tensor &fout, const Tensor &fin, const Tensor &move, bool clampToEdge, double padValue,
                     const std::string &interp, const std::string &coordMode, const std::vector<double> &coordOffset,
                     bool alignCorners, bool padInvalidTop, bool padInvalidBottom, bool padInLastRow) {
  return callBesideOutputs<InputReading::elements>(&warp2dApart, fout, fin, move, clampToEdge, padValue, interp,
                                                   coordMode, coordOffset, alignCorners, padInvalidTop,
                                                   padInvalidBottom, padInLastRow);
}

static LogicalResult warp2dApart(Tensor &fout, const Tensor &fin, const Tensor &move, bool clampToEdge, double padValue,
                                 const std::string &interp, const std::string &coordMode,
                                 const std::vector<double> &coordOffset, bool alignCorners, bool padInvalidTop,
                                 bool padInvalidBottom, bool padInLastRow) {
  // A rank-0 move has no last dimension to test.
  if (move.rank < 1 || move.shape[move.rank - 1] != 2)
    return LogicalResult::failure("invalid move tensor shape. The last dims of move must be 2");
  const bool finShaped = isShaped(fin);
  const bool foutShaped = isShaped(fout);
  if (finShaped && foutShaped && fin.shape[fin.rank - 1] != -1 && fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure("invalid tensor shape. The C dims of fin and fout must be same");
  if (finShaped && foutShaped && fin.rank != fout.rank)
    return LogicalResult::failure("invalid shape. The rank of fin, fout and move must be same");
  if (isShaped(move) && (finShaped || foutShaped) && move.rank != (finShaped ? fin.rank : fout.rank))
    return LogicalResult::failure("invalid shape. The rank of fin, fout and move must be same");
  if (coordOffset.size() < 2)
    return LogicalResult::failure("invalid coordOffset info. Should contain 2 elements: x and y");
  // Every position must find its move pair and its image, and the rows,
  // the columns and a position's last two entries must exist.
  if (move.rank != fout.rank || fin.rank != fout.rank)
    return LogicalResult::failure("invalid shape. The rank of fin, fout and move must be same");
  if (fin.rank <= 2)
    return LogicalResult::failure("invalid rank. Fin rank should be > 2");
  // An open channel extent of fin passes the first test but has no
  // channels to read.
  if (hasOutputElements(fout) && fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure("invalid tensor shape. The C dims of fin and fout must be same");
  for (std::int64_t i = 0; i + 1 < fout.rank; ++i)
    if (move.shape[i] < fout.shape[i] || (i + 3 < fout.rank && fin.shape[i] < fout.shape[i]))
      return LogicalResult::failure("invalid shape. Move and fin should cover the leading extents of fout");

  WarpInterpolation interpolation;
  if (interp == "nearest")
    interpolation = WarpInterpolation::nearest;
  else if (interp == "bilinear")
    interpolation = WarpInterpolation::bilinear;
  else
    return LogicalResult::failure("Unexpected value");
  WarpCoordinate mode;
  if (coordMode == "RelativeCoordinate")
    mode = WarpCoordinate::RelativeCoordinate;
  else if (coordMode == "NormAbsoluteCoordinate")
    mode = WarpCoordinate::NormAbsoluteCoordinate;
  else if (coordMode == "AbsoluteCoordinate")
    mode = WarpCoordinate::AbsoluteCoordinate;
  else
    return LogicalResult::failure("Unexpected value");

  const std::int64_t rank = fin.rank;
  const std::int64_t height = fin.shape[rank - 3];
  const std::int64_t width = fin.shape[rank - 2];
  const std::int64_t finHeight = height - (padInLastRow ? 1 : 0);
  const std::int64_t finWidth = width;
  // Clamping needs a row and a column to clamp to; the pad pixel of the
  // last row must exist.
  if ((clampToEdge && (finHeight < 1 || finWidth < 1)) || (!clampToEdge && padInLastRow && (height < 1 || width < 1)))
    return LogicalResult::failure("invalid tensor shape. Fin has no pixel to clamp to or to pad from");
  if (hasOutputElements(fout) && (!fout.hasData() || !move.hasData() || (!hasEmptyDimension(fin) && !fin.hasData())))
    return LogicalResult::failure("invalid tensor. Fin, fout and move should hold data");

  // The samplers read a pixel's channels as one packed run.
  const Tensor finContiguous = toInnerContiguous(fin);
  const std::uint32_t halfF32 = softFloatCanonF32(0.5f);
  // The rows go into a packed working output, then into fout at once: a
  // row's copies may fail for want of memory, which then leaves fout as
  // given.
  Tensor work = hasOutputElements(fout) ? allocateContiguousTensor(fout.getShape(), fout.type) : fout;
  const WarpParams params{alignCorners, work,          move,         fin,           padValue,
                          finHeight,    finWidth,      coordOffset,  halfF32,       finContiguous,
                          padInLastRow, padInvalidTop, padInvalidBottom};
  if (LogicalResult result = dispatcherFor(interpolation, mode)(clampToEdge, params); result.failed())
    return result;
  if (hasOutputElements(fout))
    fillIfNotSameView(fout, work);
  return LogicalResult::success();
}

} // namespace kxtl::m30vpu
