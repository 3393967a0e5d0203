// The resize unit's entry: the argument checks in the unit's order, dense
// working copies, the mode, the driver of the output type and the
// write-back into the caller's view.
#include <cstdint>
#include <string>
#include <vector>

#include "../conv/unit_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/operand_separation.h"
#include "resize_dispatch.h"

namespace kxtl::m25::dsu {

DsuResizeDriver resizeDriverFor(ElementType outputType, bool round, bool nearest, bool clamp) {
#define KXTL_RESIZE_DRIVER_ROW(out)                                                                                    \
  {                                                                                                                    \
    DsuResizeDispatch<out, false, false, false>, DsuResizeDispatch<out, true, false, false>,                           \
        DsuResizeDispatch<out, false, true, false>, DsuResizeDispatch<out, true, true, false>,                         \
        DsuResizeDispatch<out, false, false, true>, DsuResizeDispatch<out, true, false, true>,                         \
        DsuResizeDispatch<out, false, true, true>, DsuResizeDispatch<out, true, true, true>                            \
  }
  static constexpr DsuResizeDriver drivers[4][8] = {
      KXTL_RESIZE_DRIVER_ROW(signed char), KXTL_RESIZE_DRIVER_ROW(unsigned char), KXTL_RESIZE_DRIVER_ROW(short),
      KXTL_RESIZE_DRIVER_ROW(unsigned short)};
#undef KXTL_RESIZE_DRIVER_ROW
  const int variant = (round ? 1 : 0) | (nearest ? 2 : 0) | (clamp ? 4 : 0);
  switch (outputType) {
  case ElementType::si8:
    return drivers[0][variant];
  case ElementType::ui8:
    return drivers[1][variant];
  case ElementType::si16:
    return drivers[2][variant];
  case ElementType::ui16:
    return drivers[3][variant];
  default:
    return nullptr;
  }
}

namespace {

// The unit's own checks: ranks, channels and batch, each only where the
// types and ranks let it look; an extent of -1 in fout is unknown.
LogicalResult checkResizeShapes(const Tensor &fout, const Tensor &fin) {
  if (fin.type == ElementType::invalid || fin.rank < 1 || fout.type == ElementType::invalid || fout.rank < 1)
    return LogicalResult::success();
  const std::int64_t r = fin.rank;
  if (fout.rank != r)
    return LogicalResult::failure("invalid rank. Fin and Fout should have same rank");
  if (fout.shape[r - 1] != -1 && fout.shape[r - 1] != fin.shape[r - 1])
    return LogicalResult::failure("invalid tensor shape. The C dims of pad, fin and fout must be same");
  if (r >= 4 && fout.shape[r - 4] != -1 && fout.shape[r - 4] != fin.shape[r - 4])
    return LogicalResult::failure("invalid batch. Fin and Fout should have same batch");
  return LogicalResult::success();
}

// What the rows need beyond those checks: rows, columns and channels to
// walk, fin's image at every leading coordinate of fout, storage behind
// every element, an fout that holds each element once, and an edge to
// clamp to. All before the working copies: a broadcast fout's copy would
// be as large as its extents.
LogicalResult checkResizeWalk(const Tensor &fout, const Tensor &fin, bool clampToEdge) {
  if (fin.rank < 3 || fout.rank < 3)
    return LogicalResult::failure("invalid rank. Fin and Fout should have rank 3 or more");
  if (fin.rank != fout.rank)
    return LogicalResult::failure("invalid rank. Fin and Fout should have same rank");
  for (std::int64_t d = 0; d + 3 < fout.rank; ++d)
    if (fout.shape[d] != -1 && fout.shape[d] != fin.shape[d])
      return LogicalResult::failure("invalid batch. Fin and Fout should have same leading dims");
  if (resizeLacksStorage(fin) || resizeLacksStorage(fout))
    return LogicalResult::failure("invalid tensor. Fin and Fout should hold their elements");
  if (reachesAnElementTwice(fout))
    return LogicalResult::failure("invalid tensor. Fout should not reach one element from two positions");
  if (clampToEdge && (fin.shape[fin.rank - 3] < 1 || fin.shape[fin.rank - 2] < 1))
    return LogicalResult::failure("invalid tensor shape. Fin should have a row and a column to clamp to");
  return LogicalResult::success();
}

} // namespace

} // namespace kxtl::m25::dsu

namespace kxtl::m25::intrinsic {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dsuResizeApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                    const std::string &, bool, bool, long);

LogicalResult DsuResize(Tensor &fout, const Tensor &fin, const std::vector<long> &start, const std::vector<long> &step,
                        const std::string &mode, bool roundShift, bool clampToEdge, long padValue) {
  return callBesideOutputs<InputReading::elements>(&dsuResizeApart, fout, fin, start, step, mode, roundShift,
                                                   clampToEdge, padValue);
}

static LogicalResult dsuResizeApart(Tensor &fout, const Tensor &fin, const std::vector<long> &start,
                                    const std::vector<long> &step, const std::string &mode, bool roundShift,
                                    bool clampToEdge, long padValue) {
  if (start.size() != 2)
    return LogicalResult::failure("invalid start info. Should contain 2 elements: startH and startW");
  if (step.size() != 2)
    return LogicalResult::failure("invalid step info. Should contain 2 elements: stepH and stepW");
  if (LogicalResult checked = dsu::checkResizeShapes(fout, fin); checked.failed())
    return checked;
  if (LogicalResult checked = dsu::checkResizeWalk(fout, fin, clampToEdge); checked.failed())
    return checked;
  const Tensor finWork = toContiguous(fin, -1);
  const Tensor foutWork = toContiguous(fout, -1);
  const std::int64_t inH = finWork.shape[finWork.rank - 3];
  const std::int64_t inW = finWork.shape[finWork.rank - 2];
  const std::int32_t fracBits = 8 * static_cast<std::int32_t>(getElementByteWidth(fin.type));
  // A type of another width is refused by the driver before the mask is read.
  const std::int32_t mask = fracBits > 0 && fracBits <= 16 ? std::int32_t{1} << fracBits : 0;
  std::int32_t modeCode = 0;
  if (mode == "nearest")
    modeCode = 1;
  else if (mode == "bilinear")
    modeCode = 2;
  else
    return LogicalResult::failure("Unexpected value");
  const dsu::DsuResizeDriver driver = dsu::resizeDriverFor(fout.type, roundShift, modeCode == 1, clampToEdge);
  if (driver == nullptr)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  const std::int64_t pad = padValue;
  const bool clampBorder = clampToEdge;
  const std::int32_t rounding = roundShift ? 1 : 0;
  const dsu::DsuResizeArgs args{fout, pad,      foutWork, finWork, start, step,    clampBorder,
                                inH,  fracBits, modeCode, mask,    inW,   rounding};
  const std::vector<long> tracePoint = detail::copyTracePoint();
  if (LogicalResult result = driver(fin.type, args, tracePoint); result.failed())
    return result;
  fillIfNotSameView(fout, foutWork);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
