// LogicalNot: 1 where fin's element is zero, else 0, into a bool8 or si8
// fout; fin is any of seven types. A rank-0 fout takes the rule of fin's
// first element, as every unary kernel's scalar does.
#include "unary/logical_not.h"

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

template LogicalResult LogicalNotDispatch<UBool>(ElementType, Tensor &, const Tensor &, std::string_view);

LogicalResult checkLogicalNotTypes(const Tensor &fout, const Tensor &fin) {
  if (fout.type != ElementType::bool8 && fout.type != ElementType::si8)
    return unknownElementType(fout.type);
  if (!selectElementType(fin.type, LogicalNotInputs{}, [](auto) {}))
    return unknownElementType(fin.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult logicalNotApart(Tensor &, const Tensor &);

LogicalResult LogicalNot(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&logicalNotApart, fout, fin);
}

static LogicalResult logicalNotApart(Tensor &fout, const Tensor &fin) {
  if (auto failure = unary::checkShapes(fout, fin))
    return *failure;
  if (fout.type == ElementType::bool8)
    return LogicalNotDispatch<UBool>(fin.type, fout, fin, "logical_not");
  if (fout.type == ElementType::si8)
    return LogicalNotDispatch<signed char>(fin.type, fout, fin, "logical_not");
  return unknownElementType(fout.type);
}

} // namespace kxtl::native
