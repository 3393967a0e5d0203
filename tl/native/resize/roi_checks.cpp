#include "resize/operand_checks.h"
#include "resize/roi_body.h"

namespace kxtl::native::roi {

bool isClampPad(const std::string &padMode) { return padMode != "constant"; }

// Hosts read an unknown mode from the failure alone: its message stays empty.
LogicalResult unknownMode() { return LogicalResult::failure(""); }

LogicalResult checkFoutRank(const Tensor &fout) {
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
  if (checkedElementCount(tensor) != 0 && tensor.type == ElementType::invalid)
    return LogicalResult::failure(fmt::format("{} has no data", name));
  return LogicalResult::success();
}

// The leading outer dimensions of tensor cover fout's.
LogicalResult requireOuterCover(const Tensor &tensor, const char *name, const Tensor &fout) {
  for (long d = 0; d < fout.rank - 3; ++d)
    if (tensor.shape[d] < fout.shape[d])
      return LogicalResult::failure(
          fmt::format("{} dim {}: {} is smaller than fout's {}", name, d, tensor.shape[d], fout.shape[d]));
  return LogicalResult::success();
}

} // namespace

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
  if (o.roi.rank != rank - 2)
    return LogicalResult::failure(fmt::format("roi rank {} must be fout rank - 2 ({})", o.roi.rank, rank - 2));
  if (o.roi.shape[rank - 3] < 4)
    return LogicalResult::failure(
        fmt::format("roi should hold 4 values per region, got {}", o.roi.shape[rank - 3]));
  if (!o.roi.isContiguous(-1))
    return LogicalResult::failure("roi values of a region must be stored densely");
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
    if (uv.shape[rank - 3] < (planeH + 1) / 2 || uv.shape[rank - 2] < (planeW + 1) / 2)
      return LogicalResult::failure(fmt::format("uv ({} x {}) does not cover the chroma of a {} x {} y plane",
                                                uv.shape[rank - 3], uv.shape[rank - 2], planeH, planeW));
    if (LogicalResult present = requireReadable(uv, "uv"); present.failed())
      return present;
  }
  for (LogicalResult present : {requireReadable(o.y, "y"), requireReadable(o.roi, "roi"),
                                resize::requireData(o.fout, "fout")})
    if (present.failed())
      return present;
  return LogicalResult::success();
}

} // namespace kxtl::native::roi
