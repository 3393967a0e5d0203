/*
 * Validates the operands of a fake-quantize call and reduces them to a plan of grid type, scope
 * and normalised axis. The checks run in a fixed order and the first one that fails supplies the
 * message, so moving a check changes what a call with two faults reports. The plan is written only
 * after the type checks, and an empty output returns success before the buffers are looked at.
 */
#include "fake_quant_checks.h"

#include "kxtl/shape_helpers.h"
#include "quant_kernel.h"

namespace kxtl::quant {

namespace {

constexpr const char *kShapeMessage = "Invalid tensor shape, input and output must have same shape";

// A scalar has no extents to find, so it counts as holding an element.
bool isEmpty(const Tensor &tensor) { return findNonPositiveDim(tensor.getShape()) != tensor.getShape().end(); }

} // namespace

LogicalResult checkFakeQuantOperands(FakeQuantVersion version, const Tensor &fout, const Tensor &fin,
                                     const std::vector<double> &scales, const std::vector<long> &zeros,
                                     bool isSigned, long bitWidth, bool perAxis, long axis, const std::string &dtype,
                                     FakeQuantPlan &plan, StorageCheck storage) {
  if (fin.type == ElementType::invalid)
    return LogicalResult::failure("Invalid input.");
  if (!getCommonShape(fin, fout))
    return LogicalResult::failure(kShapeMessage);
  // The shape test leaves a scalar out; a scalar fin beside a ranked fout
  // would be read as whole rows, and a scalar fout needs one element of fin.
  if ((fin.rank == 0 && fout.rank > 0) || (fout.rank == 0 && fin.rank > 0 && isEmpty(fin)))
    return LogicalResult::failure(kShapeMessage);
  if (!isFloatType(fin.type))
    return LogicalResult::failure("fin must be floating-point");
  if (!isFloatType(fout.type))
    return LogicalResult::failure("fout must be floating-point");
  if (version == FakeQuantVersion::v1 && fin.type != fout.type)
    return LogicalResult::failure("fin and fout must have same type");
  if (scales.size() != zeros.size())
    return LogicalResult::failure("Scale and zero point size mismatch");
  Scope scope = Scope::perTensor;
  long normalised = 0;
  // Measured on fout's shape with the axis as the caller gave it: for fout [2, 3] per axis at -1,
  // three scales are wanted. The call also sets scope and normalised, which the plan takes below.
  if (LogicalResult counted = checkScaleCount(fout, scales.size(), perAxis, axis, scope, normalised); counted.failed())
    return counted;
  if (!isSigned)
    return LogicalResult::failure("Only supports signed fake quant");
  if (version == FakeQuantVersion::v2) {
    const ElementType expectedType = parseElementType(dtype);
    // A dtype that parses to no type is let through, and fout's own type then decides the output.
    if (expectedType != ElementType::invalid && expectedType != fout.type)
      return LogicalResult::failure("output type and dtype mismatch");
  }
  const ElementType grid = signedTypeOfBitWidth(bitWidth);
  if (grid == ElementType::invalid)
    return LogicalResult::failure("Only accepts bit width among 8,16,32");
  // Float types without routines (f64, tf32, ...), fin's first.
  if (!isListed(QuantFloatTypes{}, fin.type))
    return unknownElementType(fin.type);
  if (!isListed(QuantFloatTypes{}, fout.type))
    return unknownElementType(fout.type);

  // Cleared first, so that a plan used before keeps no empty flag from its last call.
  plan = {};
  plan.grid = grid;
  plan.scope = scope;
  plan.axis = normalised;
  // A shape such as [2, 0, 5] ends here, so it succeeds without buffers.
  if (isEmpty(fout)) {
    plan.empty = true;
    return LogicalResult::success();
  }
  // Elements to read and to write need their buffers.
  if (storage == StorageCheck::asked &&
      (!fin.hasData() || !fout.hasData() || fin.storage->data == nullptr || fout.storage->data == nullptr))
    return LogicalResult::failure("fin and fout must have storage");
  return LogicalResult::success();
}

} // namespace kxtl::quant
