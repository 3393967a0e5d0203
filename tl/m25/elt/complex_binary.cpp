// The complex binary's entry: mode and round names, the checks of what a
// host passes, the psum cut, the broadcast views, the mode's dispatch and the
// copy back into fout.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "complex_binary.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"
#include "kxtl/view_span.h"

namespace kxtl::m25 {

namespace elt {

std::int64_t shiftPsumTraced48(std::uint32_t field, std::int64_t psum, RoundMode mode, bool traced) {
  const std::uint32_t amount = cappedShiftAmount(field);
  const std::int64_t result = shiftRightRounded(psum, amount, mode);
  if (traced)
    spdlog::info("psum >>{}= {} // {}", roundModeName(mode), amount, result);
  return result;
}

} // namespace elt

namespace {

using elt::ComplexOp;

struct NamedOperand {
  const char *name;
  const Tensor &tensor;
};

// An operand the loops could not read at fout's shape: more dimensions than
// fout, or an extent that holds nothing where fout's holds elements (a
// stride-0 read of it would reach past its storage).
std::string operandShapeRefusal(const Tensor &fout, const NamedOperand &operand) {
  const Tensor &tensor = operand.tensor;
  if (tensor.rank > fout.rank)
    return std::string(operand.name) + " must not have more dimensions than fout";
  const std::int64_t lead = fout.rank - tensor.rank;
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 1 && fout.shape[lead + i] >= 1)
      return std::string(operand.name) + " must not be empty where fout has elements";
  return {};
}

// The extent of the last dimension, 0 for rank 0.
long lastExtent(const Tensor &tensor) { return tensor.rank > 0 ? tensor.shape[tensor.rank - 1] : 0; }

// psum's last dimension is cut to the larger last extent of lhs and rhs when
// it holds at least that many words: the unit reads one word per operand
// element of the row.
Tensor cutPsum(const Tensor &psum, const Tensor &lhs, const Tensor &rhs) {
  const long words = std::max(lastExtent(lhs), lastExtent(rhs));
  if (psum.rank < 1 || psum.shape[psum.rank - 1] < words)
    return psum;
  std::vector<long> shape(psum.getShape().begin(), psum.getShape().end());
  shape.back() = words;
  return Tensor(shape, psum.getStrides(), psum.type, psum.offset, psum.storage);
}

} // namespace

namespace intrinsic {

int parseEltComplexBinaryMode(const std::string &mode) {
  if (mode == "MUL")
    return 0;
  if (mode == "ADD")
    return 1;
  if (mode == "SUB")
    return 2;
  if (mode == "SADD" || mode == "RESCALE")
    return 3;
  return 4;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eltComplexBinaryApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                           const std::string &, const std::string &, bool);

LogicalResult EltComplexBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &psum,
                               const std::string &mode, const std::string &roundMode, bool clamp) {
  return callBesideOutputs<InputReading::elements>(&eltComplexBinaryApart, fout, lhs, rhs, psum, mode, roundMode,
                                                   clamp);
}

static LogicalResult eltComplexBinaryApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &psum,
                                           const std::string &mode, const std::string &roundMode, bool clamp) {
  const RoundMode rounding = elt::parseRoundModeName(roundMode);
  const int code = parseEltComplexBinaryMode(mode);
  if (code == 4)
    return LogicalResult::failure("unknown mode " + mode);
  if (!elt::listHolds(elt::ComplexOutTypes{}, fout.type))
    return LogicalResult::failure(elt::unknownType(fout.type));
  if (!elt::listHolds(elt::ComplexLhsTypes{}, lhs.type))
    return LogicalResult::failure(elt::unknownType(lhs.type));
  if (!elt::listHolds(elt::ComplexRhsTypes{}, rhs.type))
    return LogicalResult::failure(elt::unknownType(rhs.type));
  // Every mode reads one 32-bit control word per element.
  if (psum.type != ElementType::si32)
    return LogicalResult::failure(std::string("psum must be si32, not ") + getElementTypeName(psum.type));
  // One element with no coordinate has no place in the unit's walk.
  if (fout.rank < 1)
    return LogicalResult::failure("fout must have at least one dimension");
  const NamedOperand operands[] = {{"lhs", lhs}, {"rhs", rhs}, {"psum", psum}};
  for (const NamedOperand &operand : operands)
    if (std::string refusal = operandShapeRefusal(fout, operand); !refusal.empty())
      return LogicalResult::failure(std::move(refusal));
  const std::optional<std::int64_t> elements = checkedElementCount(fout);
  if (!elements)
    return tooManyElements("fout");
  if (*elements > 0) {
    if (!viewFitsStorage(fout))
      return LogicalResult::failure("fout must have storage that holds its elements");
    for (const NamedOperand &operand : operands)
      if (!viewFitsStorage(operand.tensor))
        return LogicalResult::failure(std::string(operand.name) + " must have storage that holds its elements");
  }

  const Tensor psumView = broadcastView(cutPsum(psum, lhs, rhs), fout.getShape(), -1);
  const Tensor lhsView = broadcastView(lhs, fout.getShape(), -1);
  const Tensor rhsView = broadcastView(rhs, fout.getShape(), -1);
  Tensor out = elt::packedLastAxis(fout);
  const std::vector<long> tracePoint = detail::copyTracePoint();
  const elt::ComplexBinaryOperands ops{rounding, lhsView, rhsView, psumView, out, tracePoint};
  const elt::ComplexBinaryTypes types{fout.type, lhs.type, rhs.type, clamp};
  switch (code) {
  case 0:
    elt::runComplexBinaryMode<ComplexOp::mul>(types, ops);
    break;
  case 1:
    elt::runComplexBinaryMode<ComplexOp::add>(types, ops);
    break;
  case 2:
    elt::runComplexBinaryMode<ComplexOp::sub>(types, ops);
    break;
  default:
    elt::runComplexBinaryMode<ComplexOp::sadd>(types, ops);
  }
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

} // namespace intrinsic

} // namespace kxtl::m25
