/*
 * Decides whether a unary kernel may run on its operands, and writes the line for a traced
 * element. A check returns an empty optional to go on, or the failure its caller hands back.
 * checkSameType starts with checkShapes, while checkData does not repeat it and so belongs after
 * it.
 */
#include "unary/unary_frame.h"

#include <spdlog/spdlog.h>

#include "kxtl/shape_helpers.h"

namespace kxtl::native::unary {

void UnaryLine::operator()(const std::string &coordinate, const std::string &input, const std::string &output) const {
  spdlog::info("fout{} = {}(fin{}) // {}({}) -> {} ", coordinate, name, coordinate, name, input, output);
}

namespace {

bool rankInRange(const Tensor &tensor) { return tensor.rank >= 0 && tensor.rank <= Tensor::maxRank; }

bool holdsData(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

LogicalResult shapeMismatch() { return LogicalResult::failure("shape mismatch"); }

} // namespace

std::optional<LogicalResult> checkShapes(const Tensor &fout, const Tensor &fin) {
  // The rank tests come first, so haveCommonShape is reached only with ranks within the
  // descriptor.
  if (!rankInRange(fout) || !rankInRange(fin) || !haveCommonShape(fout, fin))
    return shapeMismatch();
  if (fin.rank == 0 && fout.rank > 0)
    return shapeMismatch();
  return std::nullopt;
}

std::optional<LogicalResult> checkSameType(const Tensor &fout, const Tensor &fin) {
  if (auto failure = checkShapes(fout, fin))
    return failure;
  // Tested before the comparison, as two invalid types would otherwise pass as equal.
  if (fout.type == ElementType::invalid)
    return unknownElementType(fout.type);
  if (fin.type != fout.type)
    return LogicalResult::failure("type mismatch");
  return std::nullopt;
}

std::optional<LogicalResult> checkData(const Tensor &fout, const Tensor &fin, OperandData data) {
  // With nothing to write, neither tensor needs storage, not even in checked mode.
  if (!hasElements(fout))
    return std::nullopt;
  // The shape check lets any fin beside a rank-0 fout; one without elements
  // has no first element to give it.
  if (fout.isScalar() && !hasElements(fin))
    return shapeMismatch();
  if (data == OperandData::unchecked)
    return std::nullopt;
  if (!holdsData(fout))
    return LogicalResult::failure("fout has no data");
  if (!holdsData(fin))
    return LogicalResult::failure("fin has no data");
  return std::nullopt;
}

} // namespace kxtl::native::unary
