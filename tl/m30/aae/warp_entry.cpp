// The current unit's warp entries: the argument checks in the unit's order
// and then the ones the loops rely on, the per-call values, the dispatch
// levels into the 64 loops, and the nearest warp of elements of any width
// on their bytes.
#include <cstdint>
#include <optional>
#include <string>

#include "byte_views.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/aae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/view_span.h"
#include "warp_point.h"

namespace kxtl::m30::aae {

// Turns one warp call into a run of a loop compiled for its exact mode and types. AaeWarp hands
// its arguments to aaeWarpApart, which checks them, derives the per-call values, packs fin if
// needed and gathers it all in one WarpParams. Sampling, corner kind and rounding then become
// template arguments, and aaeWarpDispatch adds fout's and move's types before aaeWarpLoop resolves
// fin's. The checks must come first, since later steps index dims from the end of the shape
// without testing the rank. AaeWarpNearest reaches the same path through byte views of fout and
// fin.
template <Sampling S, Corners K, bool Round> LogicalResult aaeWarpDispatch(ElementType foutType, WarpParams &params) {
  // The failure is set up front and stands only if the visit finds no matching type, because the
  // lambda then never runs. The same pattern repeats for move's type, and a full match leaves the
  // loop's own result.
  LogicalResult result = unknownTypeOf(foutType);
  visitDataType(foutType, [&](auto foutTag) {
    using FoutT = typename decltype(foutTag)::type;
    result = unknownTypeOf(params.move.type);
    visitMoveType(params.move.type, [&](auto moveTag) {
      using MoveT = typename decltype(moveTag)::type;
      result = aaeWarpLoop<S, K, Round, FoutT, MoveT>(params.fin.type, params);
    });
  });
  return result;
}

// Turns the two run-time flags of a bilinear run into template arguments. The fout type is read
// from params here, so the caller passes only the corner choice.
LogicalResult aaeWarpDispatchBilinear(bool clampToBorder, WarpParams &params) {
  const ElementType foutType = params.fout.type;
  if (clampToBorder)
    return params.roundResult ? aaeWarpDispatch<Sampling::bilinear, Corners::clamp, true>(foutType, params)
                              : aaeWarpDispatch<Sampling::bilinear, Corners::clamp, false>(foutType, params);
  return params.roundResult ? aaeWarpDispatch<Sampling::bilinear, Corners::pad, true>(foutType, params)
                            : aaeWarpDispatch<Sampling::bilinear, Corners::pad, false>(foutType, params);
}

} // namespace kxtl::m30::aae

namespace kxtl::m30::intrinsic {

namespace {

using aae::Corners;
using aae::Sampling;

using aae::lastExtent;

// A tensor whose rank and extents mean something: a valid type, rank 1 on.
bool ranked(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

// "nearest" and "bilinear" exactly, case and all.
std::optional<Sampling> parseWarpMode(const std::string &mode) {
  if (mode == "nearest")
    return Sampling::nearest;
  if (mode == "bilinear")
    return Sampling::bilinear;
  // Anything else, such as "Bilinear" or an empty string, gives no value, which aaeWarpApart
  // reports as a failure.
  return std::nullopt;
}

// The unit's own checks, in its order.
LogicalResult checkUnitArguments(const Tensor &fout, const Tensor &fin, const Tensor &move,
                                 const std::vector<long> &stride, const std::vector<long> &start) {
  // The order decides which message a caller sees: with both start and stride of the wrong size,
  // the one about start is returned.
  if (start.size() != 2)
    return LogicalResult::failure("invalid start info. Should contain 2 elements: startH and startW");
  if (stride.size() != 2)
    return LogicalResult::failure("invalid stride info. Should contain 2 elements: strideH and strideW");
  // The rank test comes first so that a move without dims is refused before its last extent is
  // looked at. The 2 is the coordinate pair that aaeWarpPoint loads for each position.
  if (move.rank < 1 || lastExtent(move) != 2)
    return LogicalResult::failure("invalid move tensor shape. The last dims of move must be 2");
  const char *rankMessage = "invalid shape. The rank of fin, fout and move must be same";
  // Extents are compared only when both tensors are ranked. An unranked one passes here and is
  // left to checkTypes and checkLayout.
  if (ranked(fin) && ranked(fout)) {
    // An unknown channel count (-1) passes here; the extent checks refuse it.
    if (lastExtent(fin) != -1 && lastExtent(fin) != lastExtent(fout))
      return LogicalResult::failure("invalid tensor shape. The C dims of fin and fout must be same");
    // Tested after the channels, so tensors that differ in both rank and channel count report the
    // channel message.
    if (fin.rank != fout.rank)
      return LogicalResult::failure(rankMessage);
  }
  // Move is held against fin's rank, or fout's when fin is unranked. If both are ranked they
  // already agree here, so one comparison covers the two: fin and fout of rank 4 with a move of
  // rank 3 fail.
  if (ranked(move) && (ranked(fin) || ranked(fout)) && move.rank != (ranked(fin) ? fin.rank : fout.rank))
    return LogicalResult::failure(rankMessage);
  return LogicalResult::success();
}

// The types the dispatch levels and loops take, in the order they test
// them: fout, move, fin.
LogicalResult checkTypes(const Tensor &fout, const Tensor &fin, const Tensor &move) {
  // The empty lambda does no work; only the returned flag matters, which tells whether the type is
  // on the list. Testing fout, move and fin in this order gives the same first message as the
  // dispatch would.
  if (!aae::visitDataType(fout.type, [](auto) {}))
    return aae::unknownTypeOf(fout.type);
  if (!aae::visitMoveType(move.type, [](auto) {}))
    return aae::unknownTypeOf(move.type);
  if (!aae::visitDataType(fin.type, [](auto) {}))
    return aae::unknownTypeOf(fin.type);
  return LogicalResult::success();
}

// What the cores rely on beyond the unit's checks: two calcFunc terms of
// each kind, positions of two coordinates and a channel, move and fin
// indexed by fout's leading coordinates, a pixel to clamp to, and storage
// for every view.
LogicalResult checkLayout(const Tensor &fout, const Tensor &fin, const Tensor &move, const std::vector<long> &calcMul,
                          const std::vector<long> &calcAdd, bool clampToBorder) {
  // Only a lower bound, unlike start and stride: longer lists pass. The test does not depend on
  // useCalcParams, so two terms are needed even when that flag is off.
  if (calcMul.size() < 2)
    return LogicalResult::failure("invalid calcMul info. Should contain 2 elements: ha and wa");
  if (calcAdd.size() < 2)
    return LogicalResult::failure("invalid calcAdd info. Should contain 2 elements: hb and wb");
  // Height, width and channel sit at rank - 3, rank - 2 and rank - 1, so a smaller rank would make
  // those indices negative here and in aaeWarpApart. It must stay ahead of every shape access
  // below.
  if (fout.rank < 3 || fin.rank < 3 || move.rank < 3)
    return LogicalResult::failure("invalid rank. Fin, fout and move should have at least 3 dims");
  if (fin.rank != fout.rank || move.rank != fout.rank)
    return LogicalResult::failure("invalid shape. The rank of fin, fout and move must be same");
  // This also catches the unknown extent -1 that checkUnitArguments lets through, before any
  // extent is used as a loop bound or in a product.
  for (const Tensor *tensor : {&fout, &fin, &move})
    for (long extent : tensor->getShape())
      if (extent < 0)
        return LogicalResult::failure("invalid tensor shape. Dims should not be negative");
  const long rank = fout.rank;
  // One position indexes both fout and move, so all dims but the last must agree. A fout of [2, 4,
  // 6, 3] needs a move of [2, 4, 6, 2]; the last dim was checked earlier.
  for (long d = 0; d < rank - 1; ++d)
    if (move.shape[d] != fout.shape[d])
      return LogicalResult::failure("invalid move tensor shape. Move should have the dims of fout but the last");
  // Height and width of fin may differ from fout's, as the warp picks its own source pixels. For
  // rank 4 only dim 0 is compared, for rank 3 none.
  for (long d = 0; d < rank - 3; ++d)
    if (fin.shape[d] != fout.shape[d])
      return LogicalResult::failure("invalid tensor shape. The leading dims of fin and fout must be same");
  // Clamping has to land on a real row and column, and with an extent of 0 there is none. Without
  // clampToBorder an empty fin is accepted, as each corner then comes from the pad row.
  if (clampToBorder && (fin.shape[rank - 3] < 1 || fin.shape[rank - 2] < 1))
    return LogicalResult::failure("invalid tensor shape. Fin should not be empty when clampToBorder is set");
  const std::pair<const Tensor *, const char *> named[] = {{&fout, "fout"}, {&fin, "fin"}, {&move, "move"}};
  for (const auto &[tensor, name] : named) {
    // The name in the pair goes into the message, so the caller learns which of the three tensors
    // was refused.
    if (!viewFitsStorage(*tensor))
      return LogicalResult::failure(std::string(name) + " has no storage for its shape");
    // Zero strides let a few bytes stand for more elements than a walk ends.
    if (!checkedElementCount(*tensor))
      return tooManyElements(name);
  }
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeWarpApart(Tensor &, const Tensor &, const Tensor &, long, const std::vector<long> &,
                                  const std::vector<long> &, const std::vector<long> &, const std::vector<long> &, long,
                                  const std::string &, bool, bool, long, bool, bool, bool, bool, bool, bool);

// Public entry for both sampling modes. It passes the arguments unchanged and in the same order to
// aaeWarpApart, so the two parameter lists must be kept in step.
LogicalResult AaeWarp(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                      const std::vector<long> &stride, const std::vector<long> &start, const std::vector<long> &calcMul,
                      const std::vector<long> &calcAdd, long calcShift, const std::string &mode, bool roundResult,
                      bool moveYFirst, long moveFracBitNum, bool clampToBorder, bool markExceedTop,
                      bool markExceedBottom, bool noCoordTerm, bool useCalcParams, bool limitCoordRange) {
  return callBesideOutputs<InputReading::elements>(&aaeWarpApart, fout, fin, move, padValue, stride, start, calcMul,
                                                   calcAdd, calcShift, mode, roundResult, moveYFirst, moveFracBitNum,
                                                   clampToBorder, markExceedTop, markExceedBottom, noCoordTerm,
                                                   useCalcParams, limitCoordRange);
}

static LogicalResult aaeWarpApart(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                  const std::vector<long> &stride, const std::vector<long> &start,
                                  const std::vector<long> &calcMul, const std::vector<long> &calcAdd, long calcShift,
                                  const std::string &mode, bool roundResult, bool moveYFirst, long moveFracBitNum,
                                  bool clampToBorder, bool markExceedTop, bool markExceedBottom, bool noCoordTerm,
                                  bool useCalcParams, bool limitCoordRange) {
  // The checks run from here to checkLayout, and fout is not written before the last of them has
  // passed. Each one returns its own failure at once.
  if (LogicalResult checked = checkUnitArguments(fout, fin, move, stride, start); checked.failed())
    return checked;
  // The number of fraction bits equals fin's element width in bits: 8 for one byte, 16 for two. It
  // sets interpOne below, so a whole pixel is 256 or 65536.
  const auto interpBitNum = static_cast<std::uint32_t>(8 * fin.getElementByteWidth());
  // Equality is allowed: for a one-byte fin, 8 passes and 9 is refused. This comes before the mode
  // and type checks and so wins over their messages.
  if (moveFracBitNum > static_cast<long>(interpBitNum))
    return LogicalResult::failure("invalid moveFracBitNum");
  const std::optional<Sampling> sampling = parseWarpMode(mode);
  if (!sampling)
    return LogicalResult::failure("Unexpected value");
  if (LogicalResult checked = checkTypes(fout, fin, move); checked.failed())
    return checked;
  // Has to pass before the shape reads below, which take rank - 3 and rank - 2 as valid dims.
  if (LogicalResult checked = checkLayout(fout, fin, move, calcMul, calcAdd, clampToBorder); checked.failed())
    return checked;

  // Whole-pixel steps and the unit's coordinate ranges for fin's width.
  const std::int32_t interpOne = std::int32_t{1} << interpBitNum;
  // With limitCoordRange and a one-byte fin, the result range is -2097152 to 2097151 (2^21) and
  // the calc range -8388608 to 8388607 (2^23).
  const aae::WarpLimits limits = aae::warpLimits(interpBitNum, limitCoordRange);
  const long rank = fin.rank;
  const long finH = fin.shape[rank - 3], finW = fin.shape[rank - 2];
  // The cores read corners as channel vectors; a copy packs them.
  Tensor finContiguous = fin;
  // A fin without elements keeps its own view, since there is nothing to pack. A packed channel
  // dim also avoids the copy, whatever the strides of the outer dims are.
  if (checkedElementCount(fin).value_or(0) > 0 && !fin.isContiguous(rank - 1)) {
    finContiguous = makeContiguousCopy(fin);
    // The copy is the only allocation made here, and its failure is reported before params exists,
    // so fout is still untouched.
    if (!finContiguous.storage)
      return LogicalResult::failure("cannot allocate a packed copy of fin");
  }

  // WarpParams holds references, so the locals named here, limits and finContiguous among them,
  // must outlive the dispatch; they do, as it runs to its end within this function. The
  // initialisers go by position, and many neighbours share a type: swapping markExceedTop and
  // markExceedBottom would compile without a word.
  aae::WarpParams params{fout,           fin,           finContiguous, move,
                         padValue,       stride,        start,         calcMul,
                         calcAdd,        calcShift,     roundResult,   moveYFirst,
                         moveFracBitNum, clampToBorder, markExceedTop, markExceedBottom,
                         noCoordTerm,    useCalcParams, interpBitNum,  interpOne,
                         finH,           finW,          limits.resMin, limits.resMax,
                         limits.calcMin, limits.calcMax};
  LogicalResult result = LogicalResult::success();
  // Past the mode check only two values remain, so the branches after this one are nearest. Each
  // picks a separate instance, which keeps these choices out of the per-position code.
  if (*sampling == Sampling::bilinear)
    result = aae::aaeWarpDispatchBilinear(clampToBorder, params);
  else if (clampToBorder)
    result = roundResult ? aae::aaeWarpDispatch<Sampling::nearest, Corners::clamp, true>(fout.type, params)
                         : aae::aaeWarpDispatch<Sampling::nearest, Corners::clamp, false>(fout.type, params);
  else
    result = roundResult ? aae::aaeWarpDispatch<Sampling::nearest, Corners::pad, true>(fout.type, params)
                         : aae::aaeWarpDispatch<Sampling::nearest, Corners::pad, false>(fout.type, params);
  return result;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeWarpNearestApart(Tensor &, const Tensor &, const Tensor &, long, const std::vector<long> &,
                                         const std::vector<long> &, const std::vector<long> &,
                                         const std::vector<long> &, long, bool, long, bool, bool, bool, bool, bool,
                                         bool);

// Takes no mode and no roundResult, because aaeWarpNearestApart fixes both. Its remaining
// arguments are forwarded in order, as in AaeWarp.
LogicalResult AaeWarpNearest(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                             const std::vector<long> &stride, const std::vector<long> &start,
                             const std::vector<long> &calcMul, const std::vector<long> &calcAdd, long calcShift,
                             bool moveYFirst, long moveFracBitNum, bool clampToBorder, bool markExceedTop,
                             bool markExceedBottom, bool noCoordTerm, bool useCalcParams, bool limitCoordRange) {
  return callBesideOutputs<InputReading::elements>(
      &aaeWarpNearestApart, fout, fin, move, padValue, stride, start, calcMul, calcAdd, calcShift, moveYFirst,
      moveFracBitNum, clampToBorder, markExceedTop, markExceedBottom, noCoordTerm, useCalcParams, limitCoordRange);
}

static LogicalResult aaeWarpNearestApart(Tensor &fout, const Tensor &fin, const Tensor &move, long padValue,
                                         const std::vector<long> &stride, const std::vector<long> &start,
                                         const std::vector<long> &calcMul, const std::vector<long> &calcAdd,
                                         long calcShift, bool moveYFirst, long moveFracBitNum, bool clampToBorder,
                                         bool markExceedTop, bool markExceedBottom, bool noCoordTerm,
                                         bool useCalcParams, bool limitCoordRange) {
  // The caller's padValue goes to runOnByteViews together with the original tensors, while move is
  // captured as it is and not viewed as bytes.
  return aae::runOnByteViews(fout, fin, padValue, [&](Tensor &foutBytes, const Tensor &finBytes) {
    // The inner call runs every check again on the views, so they must keep the rank and leading
    // dims that move is compared with. The fraction bits, and with them the limit on
    // moveFracBitNum, follow the view's element width and not the original one. The pad handed on
    // is 0 in place of the caller's value.
    return AaeWarp(foutBytes, finBytes, move, 0, stride, start, calcMul, calcAdd, calcShift, "nearest", true,
                   moveYFirst, moveFracBitNum, clampToBorder, markExceedTop, markExceedBottom, noCoordTerm,
                   useCalcParams, limitCoordRange);
  });
}

} // namespace kxtl::m30::intrinsic
