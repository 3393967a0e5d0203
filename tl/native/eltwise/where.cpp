// Where: the checks, the broadcast of the three inputs, the selector made
// dense once, and the dispatch on fout's element type.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "eltwise/where.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

namespace where {

// Carries a Where call from its checks to the typed rows, and formats the line that a traced
// element logs. Where hands its operands to whereApart, which refuses bad ones through
// checkOperands, broadcasts the inputs to fout's shape and picks runRows by fout's type. The
// checks have to run first, since the later steps index shapes and read data without testing them
// again. The type check and the dispatch expand the same type list, so they accept the same types.
void writeTraceLine(std::string_view name, const std::string &foutText, const std::string &lhsText,
                    const std::string &rhsText, const std::string &slsText, const std::string &a, const std::string &b,
                    bool s, const std::string &result) {
  spdlog::info("fout{} = {}(lhs{}, rhs{}, sls{}) // {}({}, {}, {}) -> {} ", foutText, name, lhsText, rhsText, slsText,
               name, a, b, s, result);
}

} // namespace where

namespace {

// Lets an invalid type match anything, so that such an operand is refused later with a message of
// its own. This makes the relation non-transitive, which is why the caller compares all three
// pairs: with an invalid fout, an f32 lhs and an si32 rhs differ only in the last one.
bool sameOrInvalid(ElementType a, ElementType b) {
  return a == ElementType::invalid || b == ElementType::invalid || a == b;
}

// The selector's checks, after those of lhs and rhs: extents fout's or 1,
// data (when checked) and one byte per element when fout has elements.
std::optional<std::string> checkSelector(const Tensor &fout, const Tensor &sls, OperandData data) {
  if (sls.rank < 0 || sls.rank > Tensor::maxRank)
    return "rank out of range";
  for (std::int64_t axis = 0; axis < sls.rank; ++axis) {
    const long extent = sls.shape[axis];
    // Axes are aligned from the right: for fout [2, 3] and sls [3], axis 0 is compared with fout's
    // axis 2 - 1 + 0 = 1. The index would go negative if sls had the higher rank, so the caller
    // checks the ranks first.
    if (extent != 1 && extent != fout.shape[fout.rank - sls.rank + axis])
      return "sls shape does not broadcast to fout";
  }
  if (!hasElements(fout))
    return std::nullopt;
  // Comes before the width check, so a selector without data is reported as that, whatever its
  // type.
  if (data == OperandData::checked && (!sls.hasData() || sls.storage->data == nullptr))
    return "sls has no data";
  if (sls.getElementByteWidth() != 1)
    return fmt::format("sls element type is not one byte: {}", getElementTypeName(sls.type));
  return std::nullopt;
}

// Built from the list that whereApart's switch uses, so a type added there is accepted and
// dispatched together.
bool isWhereType(ElementType type) {
  switch (type) {
#define KXTL_WHERE_TYPE(name)                                                                                          \
  case ElementType::name:                                                                                              \
    return true;
    KXTL_ELTWISE_TYPES(KXTL_WHERE_TYPE)
#undef KXTL_WHERE_TYPE
  default:
    return false;
  }
}

} // namespace

LogicalResult where::checkOperands(const Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs,
                                   OperandData data) {
  if (!sameOrInvalid(fout.type, lhs.type) || !sameOrInvalid(fout.type, rhs.type) ||
      !sameOrInvalid(lhs.type, rhs.type))
    return LogicalResult::failure(fmt::format("type mismatch, fout: {}, lhs: {}, rhs: {}", getElementTypeName(fout.type),
                                              getElementTypeName(lhs.type), getElementTypeName(rhs.type)));
  if (fout.rank < lhs.rank || fout.rank < rhs.rank || fout.rank < sls.rank)
    return LogicalResult::failure("rank of fout is less than lhs, rhs or sls");
  if (LogicalResult checked = checkBroadcastOperands(fout, lhs, rhs, data); checked.failed())
    return checked;
  if (auto failure = checkSelector(fout, sls, data))
    return LogicalResult::failure(*failure);
  // Left until last, so an unsupported type is named only once the operands agree. It also applies
  // to a fout without elements.
  if (!isWhereType(fout.type))
    return unknownElementType(fout.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult whereApart(Tensor &, const Tensor &, const Tensor &, const Tensor &);

LogicalResult Where(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs) {
  // The rows may write fout while they are still reading the inputs, so an input overlapping fout
  // at other positions could be read after it was overwritten. Calling whereApart directly would
  // lose the separation it relies on.
  return callBesideOutputs<InputReading::elementsInPlace>(&whereApart, fout, sls, lhs, rhs);
}

static LogicalResult whereApart(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs) {
  if (LogicalResult checked = where::checkOperands(fout, sls, lhs, rhs, OperandData::checked); checked.failed())
    return checked;
  BroadcastOperands views{lhs, rhs};
  views.kind = broadcastBinary(fout, views.lhs, views.rhs);
  // A selector [2, 1] under fout [2, 3] becomes a view that repeats one byte along each line. Left
  // so, row would have to copy it for every line and runKind could not compute in place. The test
  // for data below passes over the absent selector of an empty fout, and the rank test keeps the
  // axis index from being -1.
  Tensor selector = broadcastView(sls, fout.getShape(), -1);
  // Broadcast or strided along the innermost axis: one dense copy per call.
  if (selector.hasData() && selector.rank > 0 && !selector.isContiguous(selector.rank - 1))
    selector = makeContiguousCopy(selector);
  TraceRecord trace = TraceRecord::read();
  // Holds references, so the views, selector and trace must stay alive until runRows returns. The
  // order is fout, lhs, rhs, selector, unlike Where's own parameters.
  const where::Operands args{fout, views.lhs, views.rhs, selector, trace, "ternary_select"};
  switch (fout.type) {
#define KXTL_WHERE_TYPE(name)                                                                                          \
  case ElementType::name:                                                                                              \
    where::runRows<ElementType::name>(args, views.kind);                                                               \
    break;
    KXTL_ELTWISE_TYPES(KXTL_WHERE_TYPE)
#undef KXTL_WHERE_TYPE
  default:
    return unknownElementType(fout.type);
  }
  return LogicalResult::success();
}

} // namespace kxtl::native
