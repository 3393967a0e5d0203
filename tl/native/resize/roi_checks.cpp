/*
 * Rejects operands the region loop could not index, returning the failure of the first test that
 * does not hold. checkNV12, checkMixed and checkY each test the mode, the types and fout's rank in
 * an order of their own, then hand over to checkOperands, which compares shapes and, for a checked
 * call, also layout and data. Ranks are tested before the shapes they index, so the order matters
 * for more than the choice of message. No element is read and no tensor is changed.
 */
#include "resize/operand_checks.h"
#include "resize/roi_body.h"

namespace kxtl::native::roi {

// Every string other than "constant" selects clamping, so a pad mode by itself never makes a call
// fail.
bool isClampPad(const std::string &padMode) { return padMode != "constant"; }

// Hosts read an unknown mode from the failure alone: its message stays empty.
LogicalResult unknownMode() { return LogicalResult::failure(""); }

LogicalResult checkFoutRank(const Tensor &fout) {
  // The last three dimensions are height, width and channels; those before them are outer ones,
  // with one region for each coordinate.
  if (fout.rank < 3)
    return LogicalResult::failure(fmt::format("fout rank should be at least 3, got {}", fout.rank));
  return LogicalResult::success();
}

LogicalResult requireType(ElementType code, std::initializer_list<ElementType> accepted) {
  for (ElementType type : accepted)
    if (code == type)
      return LogicalResult::success();
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(code));
}

namespace {

// A tensor whose bytes the bodies read: elements need storage and a type.
LogicalResult requireReadable(const Tensor &tensor, const char *name) {
  if (LogicalResult present = resize::requireData(tensor, name); present.failed())
    return present;
  // A tensor without elements may keep an invalid type, since there is nothing to read from it.
  if (checkedElementCount(tensor) != 0 && tensor.type == ElementType::invalid)
    return LogicalResult::failure(fmt::format("{} has no data", name));
  return LogicalResult::success();
}

// The leading outer dimensions of tensor cover fout's.
LogicalResult requireOuterCover(const Tensor &tensor, const char *name, const Tensor &fout) {
  // Larger is accepted because the walk follows fout: if fout has 2 entries here and y has 3, the
  // third is not visited. The caller must have compared the ranks already.
  for (long d = 0; d < fout.rank - 3; ++d)
    if (tensor.shape[d] < fout.shape[d])
      return LogicalResult::failure(
          fmt::format("{} dim {}: {} is smaller than fout's {}", name, d, tensor.shape[d], fout.shape[d]));
  return LogicalResult::success();
}

} // namespace

// fout's rank must have passed checkFoutRank, since shape[rank - 3] is indexed below. For the same
// reason each operand's rank is compared before its shape is read.
LogicalResult checkOperands(const Operands &o) {
  const long rank = o.fout.rank;
  if (o.padValue.size() < o.padCount)
    return LogicalResult::failure(
        fmt::format("padValue should hold {} values, got {}", o.padCount, o.padValue.size()));
  if (o.fout.shape[rank - 1] < o.channels)
    return LogicalResult::failure(
        fmt::format("fout should have at least {} channels, got {}", o.channels, o.fout.shape[rank - 1]));
  if (o.y.rank != rank)
    return LogicalResult::failure(fmt::format("y rank {} must be equal to fout rank {}", o.y.rank, rank));
  if (o.y.shape[rank - 1] < 1)
    return LogicalResult::failure(fmt::format("y should have at least 1 channel, got {}", o.y.shape[rank - 1]));
  // One dimension for each outer one plus the bounds: a fout of rank 4 needs a roi of rank 2, such
  // as {regions, 4}.
  if (o.roi.rank != rank - 2)
    return LogicalResult::failure(fmt::format("roi rank {} must be fout rank - 2 ({})", o.roi.rank, rank - 2));
  if (o.roi.shape[rank - 3] < 4)
    return LogicalResult::failure(
        fmt::format("roi should hold 4 values per region, got {}", o.roi.shape[rank - 3]));
  const bool checked = o.data == OperandData::checked;
  // The body reads the four bounds through one pointer, and roi, unlike y and uv, is not made
  // contiguous beforehand.
  if (checked && !o.roi.isContiguous(-1))
    return LogicalResult::failure("roi values of a region must be stored densely");
  // Both results are computed before the loop starts; the list's order decides which failure is
  // reported.
  for (LogicalResult covered : {requireOuterCover(o.y, "y", o.fout), requireOuterCover(o.roi, "roi", o.fout)})
    if (covered.failed())
      return covered;
  if (o.uv != nullptr) {
    const Tensor &uv = *o.uv;
    if (uv.rank != rank)
      return LogicalResult::failure(fmt::format("uv rank {} must be equal to fout rank {}", uv.rank, rank));
    if (uv.shape[rank - 1] < 2)
      return LogicalResult::failure(fmt::format("uv should have 2 channels, got {}", uv.shape[rank - 1]));
    if (LogicalResult covered = requireOuterCover(uv, "uv", o.fout); covered.failed())
      return covered;
    const long planeH = o.y.shape[rank - 3];
    const long planeW = o.y.shape[rank - 2];
    // (extent + 1) / 2 without the overflow of INT64_MAX + 1.
    const auto halfUp = [](long extent) { return extent / 2 + (extent % 2 > 0 ? 1 : 0); };
    // A 5 x 7 luma plane needs at least 3 x 4 chroma, because the last odd row and column use a
    // chroma sample of their own.
    if (uv.shape[rank - 3] < halfUp(planeH) || uv.shape[rank - 2] < halfUp(planeW))
      return LogicalResult::failure(fmt::format("uv ({} x {}) does not cover the chroma of a {} x {} y plane",
                                                uv.shape[rank - 3], uv.shape[rank - 2], planeH, planeW));
    if (LogicalResult present = checked ? requireReadable(uv, "uv") : LogicalResult::success(); present.failed())
      return present;
  }
  // An unchecked call ends here, with types and shapes tested but no storage asked for.
  if (!checked)
    return LogicalResult::success();
  for (LogicalResult present : {requireReadable(o.y, "y"), requireReadable(o.roi, "roi"),
                                resize::requireData(o.fout, "fout")})
    if (present.failed())
      return present;
  return LogicalResult::success();
}

namespace {

// These must stay the same two names the entries compare with and the closures pass in.
bool isKnownMode(const std::string &mode) { return mode == "bilinear" || mode == "nearest"; }

} // namespace

LogicalResult checkNV12(const Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &region,
                        const std::vector<long> &padValue, const std::string &mode, OperandData data) {
  if (!isKnownMode(mode))
    return unknownMode();
  if (LogicalResult ranked = checkFoutRank(fout); ranked.failed())
    return ranked;
  // Every type level first, in their order, then the operands' shapes.
  for (LogicalResult typed : {requireType(y.type, {ElementType::si8, ElementType::ui8}),
                              requireType(fout.type, {ElementType::si8, ElementType::ui8}),
                              requireType(region.type, {ElementType::si32, ElementType::si64})})
    if (typed.failed())
      return typed;
  if (uv.type != y.type)
    return LogicalResult::failure(fmt::format("uv element type {} must be y's {}", getElementTypeName(uv.type),
                                              getElementTypeName(y.type)));
  // Two pad values, one for luma and one shared by U and V, and three output channels.
  return checkOperands({fout, y, &uv, region, padValue, 2, 3, data});
}

LogicalResult checkMixed(const Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &region,
                         const std::vector<long> &padValue, const std::string &mode, OperandData data) {
  if (!isKnownMode(mode))
    return unknownMode();
  // An invalid type gets past this test; a checked call then refuses it in requireReadable if y
  // has any elements.
  if (y.type != ElementType::ui16 && y.type != ElementType::invalid)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor Y should be ui16");
  // fout's type is reported ahead of its rank here, while checkNV12 reports the rank first.
  for (LogicalResult checked : {requireType(fout.type, {ElementType::si16, ElementType::ui16, ElementType::si8,
                                                         ElementType::ui8}),
                                checkFoutRank(fout),
                                requireType(region.type, {ElementType::si32, ElementType::si64})})
    if (checked.failed())
      return checked;
  if (uv.type != ElementType::ui8)
    return LogicalResult::failure("invalid ElementType. The ElementType of tensor UV should be ui8");
  return checkOperands({fout, y, &uv, region, padValue, 2, 3, data});
}

LogicalResult checkY(const Tensor &fout, const Tensor &y, const Tensor &region, const std::vector<long> &padValue,
                     const std::string &mode, OperandData data) {
  if (!isKnownMode(mode))
    return unknownMode();
  for (LogicalResult checked : {checkFoutRank(fout), requireType(y.type, {ElementType::si8, ElementType::ui8}),
                                requireType(fout.type, {ElementType::si8, ElementType::ui8}),
                                requireType(region.type, {ElementType::si32, ElementType::si64})})
    if (checked.failed())
      return checked;
  // One pad value and one channel are enough without chroma, and the null uv skips the chroma
  // tests.
  return checkOperands({fout, y, nullptr, region, padValue, 1, 1, data});
}

} // namespace kxtl::native::roi
