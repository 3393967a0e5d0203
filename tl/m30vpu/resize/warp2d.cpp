#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30vpu/warp.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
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

namespace {

// The kernel's checks of its operands and attributes, in order (the element
// types its dispatch selects by last); the data's when asked. interpolation
// and mode are the strings' once they pass.
LogicalResult checkWarp2d(const Tensor &fout, const Tensor &fin, const Tensor &move, bool clampToEdge,
                          const std::string &interp, const std::string &coordMode,
                          const std::vector<double> &coordOffset, bool padInLastRow, native::OperandData data,
                          WarpInterpolation &interpolation, WarpCoordinate &mode) {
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
  if (interp == "nearest")
    interpolation = WarpInterpolation::nearest;
  else if (interp == "bilinear")
    interpolation = WarpInterpolation::bilinear;
  else
    return LogicalResult::failure("Unexpected value");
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
  // Clamping needs a row and a column to clamp to; the pad pixel of the
  // last row must exist.
  if ((clampToEdge && (finHeight < 1 || width < 1)) || (!clampToEdge && padInLastRow && (height < 1 || width < 1)))
    return LogicalResult::failure("invalid tensor shape. Fin has no pixel to clamp to or to pad from");
  if (data == native::OperandData::checked && hasOutputElements(fout) &&
      (!fout.hasData() || !move.hasData() || (!hasEmptyDimension(fin) && !fin.hasData())))
    return LogicalResult::failure("invalid tensor. Fin, fout and move should hold data");
  if (fout.type != ElementType::f16 && fout.type != ElementType::si16)
    return unknownElementType(fout.type);
  if (move.type != ElementType::f32)
    return unknownElementType(move.type);
  if (fin.type != ElementType::f16 && fin.type != ElementType::si16)
    return unknownElementType(fin.type);
  return LogicalResult::success();
}

} // namespace

LogicalResult Warp2dConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool clampToEdge, double,
                           const std::string &interp, const std::string &coordMode,
                           const std::vector<double> &coordOffset, bool, bool, bool, bool padInLastRow) {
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
  Tensor sized;
  sized.rank = rank;
  for (std::int64_t i = 0; i < rank; ++i)
    sized.shape[i] = fin.shape[i];
  sized.shape[rank - 3] = grid.shape[rank - 3];
  sized.shape[rank - 2] = grid.shape[rank - 2];
  sized.type = fin.type;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  WarpInterpolation interpolation{};
  WarpCoordinate mode{};
  if (LogicalResult refused = checkWarp2d(roomView(sized), roomView(fin), roomView(grid), clampToEdge, interp,
                                          coordMode, coordOffset, padInLastRow, native::OperandData::unchecked,
                                          interpolation, mode);
      refused.failed())
    return refused;
  native::setOutput(fout, sized.getShape().vec(), sized.type);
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
  WarpInterpolation interpolation{};
  WarpCoordinate mode{};
  if (LogicalResult refused = checkWarp2d(fout, fin, move, clampToEdge, interp, coordMode, coordOffset, padInLastRow,
                                          native::OperandData::checked, interpolation, mode);
      refused.failed())
    return refused;
  const std::int64_t rank = fin.rank;
  const std::int64_t finHeight = fin.shape[rank - 3] - (padInLastRow ? 1 : 0);
  const std::int64_t finWidth = fin.shape[rank - 2];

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
