// The current unit's gather entries: the argument checks, the per-run
// values and the walk over fout's leading coordinates, and the gather of
// elements of any width on their bytes.
#include <string>

#include "byte_views.h"
#include "gather_plane.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/aae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/view_span.h"
#include "pad_row.h"

namespace kxtl::m30::intrinsic {

namespace {

using aae::GatherKernelArgs;

LogicalResult fail(const std::string &message) { return LogicalResult::failure(message); }

using aae::lastExtent;

// The checks the kernels rely on, after the unit's own four: types, ranks,
// extents, the move's cover of fout, and storage for every view.
LogicalResult checkOperands(const Tensor &fout, const Tensor &fin, const Tensor &move, bool is1D, bool clampCorners) {
  for (const Tensor *tensor : {&fout, &fin})
    if (!aae::visitDataType(tensor->type, [](auto) {}))
      return aae::unknownTypeOf(tensor->type);
  if (!aae::visitMoveType(move.type, [](auto) {}))
    return aae::unknownTypeOf(move.type);
  if (fout.rank < 3 || fin.rank < 3 || move.rank < 3)
    return fail("invalid rank. Fin, fout and move should have at least 3 dims");
  if (fin.rank != fout.rank || move.rank != fout.rank)
    return fail("invalid rank. Fin, fout and move should have same rank");
  for (const Tensor *tensor : {&fout, &fin, &move})
    for (long extent : tensor->getShape())
      if (extent < 0)
        return fail("invalid tensor shape. Dims should not be negative");
  const long rank = fout.rank;
  for (long d = 0; d < rank - 3; ++d)
    if (fin.shape[d] != fout.shape[d] || move.shape[d] != fout.shape[d])
      return fail("invalid tensor shape. The leading dims of fin, move and fout must be same");
  if (move.shape[rank - 3] < fout.shape[rank - 3] || move.shape[rank - 2] < fout.shape[rank - 2])
    return fail("invalid move tensor shape. Move should have a vector for every fout position");
  if (!is1D && lastExtent(move) != 2)
    return fail("invalid move tensor shape. The last dim of move must be 2 when not gather1d");
  if (clampCorners && (fin.shape[rank - 3] < 1 || fin.shape[rank - 2] < 1))
    return fail("invalid tensor shape. Fin should not be empty when clampCorners is set");
  const std::pair<const Tensor *, const char *> named[] = {{&fout, "fout"}, {&fin, "fin"}, {&move, "move"}};
  for (const auto &[tensor, name] : named) {
    if (!viewFitsStorage(*tensor))
      return fail(std::string(name) + " has no storage for its shape");
    // Zero strides let a few bytes stand for more elements than a walk ends.
    if (!checkedElementCount(*tensor))
      return tooManyElements(name);
  }
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeGatherApart(Tensor &, const Tensor &, const Tensor &, long, const std::vector<long> &, bool,
                                    bool, bool, bool, bool, bool, bool);

LogicalResult AaeGather(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                        const std::vector<long> &start, bool roundResult, bool swapMoveYX, bool clampCorners,
                        bool checkTop, bool checkBottom, bool is1D, bool clampMove24) {
  return callBesideOutputs<InputReading::elements>(&aaeGatherApart, fout, fin, move, padValue, start, roundResult,
                                                   swapMoveYX, clampCorners, checkTop, checkBottom, is1D, clampMove24);
}

static LogicalResult aaeGatherApart(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                    const std::vector<long> &start, bool roundResult, bool swapMoveYX,
                                    bool clampCorners, bool checkTop, bool checkBottom, bool is1D, bool clampMove24) {
  if (start.size() != 2)
    return fail("invalid start info. Should contain 2 elements: startH and startW");
  if (move.rank < 1 || (lastExtent(move) != 1 && lastExtent(move) != 2))
    return fail("invalid move tensor shape. The last dims of move must be 1 or 2");
  // An unknown channel count (-1) passes here; the extent checks refuse it.
  if (fin.type != ElementType::invalid && fout.type != ElementType::invalid && fin.rank >= 1 && fout.rank >= 1 &&
      lastExtent(fin) != -1 && lastExtent(fin) != lastExtent(fout))
    return fail("invalid tensor shape. The C dims of fin and fout must be same");
  if (is1D && move.type != ElementType::si32)
    return fail("invalid move dtype. Should be si32 when gather1d");
  if (LogicalResult checked = checkOperands(fout, fin, move, is1D, clampCorners); checked.failed())
    return checked;

  const long rank = fout.rank;
  const long moveMin = clampMove24 ? -8388608 : INT64_MIN;
  const long moveMax = clampMove24 ? 8388607 : INT64_MAX;
  const long finH = fin.shape[rank - 3], finW = fin.shape[rank - 2];
  const long foutH = fout.shape[rank - 3], foutW = fout.shape[rank - 2];
  const long channels = lastExtent(fout);
  const long finOffset = -(1L << (8 * fin.getElementByteWidth() - 1));
  const long resOffset = -(1L << (8 * fout.getElementByteWidth() - 1));

  // The kernels read the pad row's element c for every corner outside fin.
  Tensor padRow;
  const long padShape[1] = {channels};
  const auto padBits = static_cast<std::int32_t>(static_cast<std::uint32_t>(padValue));
  aae::visitDataType(fin.type,
                     [&](auto finTag) { padRow = createFilled<typename decltype(finTag)::type>(padShape, padBits); });
  if (channels > 0 && !padRow.storage)
    return fail("cannot allocate the pad row");

  // One trace decision per run, on this run's own copy of the point.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  aae::TraceMatch trace{tracePoint, false};
  const aae::GatherPlane plane =
      aae::selectGatherPlane(fout.type, fin.type, move.type, roundResult, !tracePoint.empty());
  // The kernels read every view through its strides, so fin serves as it
  // is, packed or not.
  GatherKernelArgs args{fin,        move,      foutH, foutW,        is1D,     moveMin,    moveMax,
                        swapMoveYX, start,     finH,  clampCorners, finW,     padRow,     fout,
                        trace,      finOffset, fin,   resOffset,    checkTop, checkBottom};

  // Fout's leading coordinates in row-major order, the last fastest.
  const ude::ArrayRef<long> leading(fout.shape, static_cast<std::size_t>(rank - 3));
  const std::int64_t planes = checkedProduct(leading).value_or(0);
  std::vector<long> coordinate(leading.size(), 0);
  for (std::int64_t i = 0; i < planes; ++i) {
    plane(args, coordinate);
    for (std::size_t d = coordinate.size(); d-- > 0;) {
      if (++coordinate[d] < leading[d])
        break;
      coordinate[d] = 0;
    }
  }
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeGatherMultiTypeApart(Tensor &, const Tensor &, const Tensor &, long, const std::vector<long> &,
                                             bool, bool, bool, bool, bool, bool);

LogicalResult AaeGatherMultiType(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                 const std::vector<long> &start, bool swapMoveYX, bool clampCorners, bool checkTop,
                                 bool checkBottom, bool is1D, bool clampMove24) {
  return callBesideOutputs<InputReading::elements>(&aaeGatherMultiTypeApart, fout, fin, move, padValue, start,
                                                   swapMoveYX, clampCorners, checkTop, checkBottom, is1D, clampMove24);
}

static LogicalResult aaeGatherMultiTypeApart(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                             const std::vector<long> &start, bool swapMoveYX, bool clampCorners,
                                             bool checkTop, bool checkBottom, bool is1D, bool clampMove24) {
  return aae::runOnByteViews(fout, fin, padValue, [&](Tensor &foutBytes, const Tensor &finBytes) {
    return AaeGather(foutBytes, finBytes, move, 0, start, true, swapMoveYX, clampCorners, checkTop, checkBottom, is1D,
                     clampMove24);
  });
}

} // namespace kxtl::m30::intrinsic
