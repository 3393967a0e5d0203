/*
 * Validates the operands of quantizing and dequantizing calls and records in a QuantCallPlan how
 * their scales are to be indexed. checkQuantOperands makes the tests common to both directions and
 * uses checkScaleCount to settle the scope and axis. The four wrappers call it first and then
 * narrow the element types to those in QuantIntTypes and QuantFloatTypes. They differ in how they
 * treat empty input, so the order of their tests matters. Configs and kernels can share these
 * checks because the StorageCheck argument says whether buffers are required.
 */
#include "quant_kernel.h"

#include <fmt/format.h>

#include "kxtl/context.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::quant {

LogicalResult checkQuantOperands(QuantDirection direction, const Tensor &fout, const Tensor &fin,
                                 const std::vector<double> &scales, const std::vector<long> &zeroPoints, bool perAxis,
                                 long axis, const std::string &dtype, QuantCallPlan &plan, StorageCheck storage) {
  const bool quantize = direction == QuantDirection::quantize;
  if (fin.type == ElementType::invalid)
    return LogicalResult::failure("Invalid input.");
  // A scalar fin beside a ranked fout would be read as a whole row.
  if (!getCommonShape(fin, fout) || (fin.rank == 0 && fout.rank > 0))
    return LogicalResult::failure("Invalid tensor shape, input and output must have same shape");
  if (quantize ? !isFloatType(fin.type) : !isIntegerType(fin.type))
    return LogicalResult::failure(quantize ? "fin must be floating-point" : "fin must be integral");
  if (quantize ? !isIntegerType(fout.type) : !isFloatType(fout.type))
    return LogicalResult::failure(quantize ? "fout must be integral" : "fout must be floating-point");
  // Scales and zero points are paired by index, so one list must not be shorter than the other.
  if (scales.size() != zeroPoints.size())
    return LogicalResult::failure("Scale and zero point size mismatch");
  Scope scope = Scope::perTensor;
  long normalised = 0;
  // The results go into locals, so a refusal here does not touch the caller's plan. The count is
  // judged against fout's shape.
  if (LogicalResult counted = checkScaleCount(fout, scales.size(), perAxis, axis, scope, normalised); counted.failed())
    return counted;
  const ElementType expectedType = parseElementType(dtype);
  // A dtype that names no known type makes no demand; a known one must equal fout's type.
  if (expectedType != ElementType::invalid && expectedType != fout.type)
    return LogicalResult::failure("output type and dtype mismatch");

  // Reset only after the tests above pass, which clears anything left from an earlier use,
  // including the empty flag. On an earlier refusal the plan keeps its old content, so callers
  // must look at the result before reading it.
  plan = {};
  plan.scope = scope;
  plan.axis = normalised;
  // An empty call succeeds before the storage test, so it needs no buffers even when storage is
  // asked for.
  if (findNonPositiveDim(fin.getShape()) != fin.getShape().end()) {
    plan.empty = true;
    return LogicalResult::success();
  }
  // Elements to read and to write need their buffers.
  if (storage == StorageCheck::asked && (!fin.hasData() || !fout.hasData() || fin.storage->data == nullptr || fout.storage->data == nullptr))
    return LogicalResult::failure("fin and fout must have storage");
  return LogicalResult::success();
}

LogicalResult checkQcastOperands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeros, bool perAxis, long axis, QuantCallPlan &plan,
                                 StorageCheck storage) {
  if (LogicalResult checked =
          checkQuantOperands(QuantDirection::quantize, fout, fin, scales, zeros, perAxis, axis, "", plan, storage);
      checked.failed())
    return checked;
  // A pair without a loop is refused, naming fout's type first.
  if (!isListed(QuantIntTypes{}, fout.type))
    return unknownElementType(fout.type);
  // The shared check accepts whatever isFloatType does; only f16 and f32 go further. These type
  // tests apply to empty calls too, unlike in the other three wrappers.
  if (!isListed(QuantFloatTypes{}, fin.type))
    return unknownElementType(fin.type);
  // A scalar fout has one element to write, which an empty fin cannot give.
  if (plan.empty && fout.rank == 0)
    return LogicalResult::failure("fin has no element for the rank-0 fout");
  return LogicalResult::success();
}

LogicalResult checkDcastOperands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeros, bool perAxis, long axis, QuantCallPlan &plan,
                                 StorageCheck storage) {
  if (LogicalResult checked =
          checkQuantOperands(QuantDirection::dequantize, fout, fin, scales, zeros, perAxis, axis, "", plan, storage);
      checked.failed())
    return checked;
  // Empty input returns before the type lists are consulted, so an empty call with an unlisted
  // type succeeds unless fout is rank 0.
  if (plan.empty)
    return fout.rank == 0 ? LogicalResult::failure("fin has no element for the rank-0 fout") : LogicalResult::success();
  // A pair without a loop is refused, naming fin's type first.
  if (!isListed(QuantIntTypes{}, fin.type))
    return unknownElementType(fin.type);
  if (!isListed(QuantFloatTypes{}, fout.type))
    return unknownElementType(fout.type);
  return LogicalResult::success();
}

LogicalResult checkQuantizeV2Operands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                      const std::vector<long> &zeros, bool perAxis, long axis,
                                      const std::string &dtype, QuantCallPlan &plan, StorageCheck storage) {
  // plan.empty is read only when the shared check succeeded, since a refusal may leave the plan
  // unset. For an empty call the value returned is that success, and the type lists are skipped.
  if (LogicalResult checked = checkQuantOperands(QuantDirection::quantize, fout, fin, scales, zeros, perAxis, axis,
                                                 dtype, plan, storage);
      checked.failed() || plan.empty)
    return checked;
  // A pair without a driver is refused: fin's type when fout's has drivers.
  if (!isListed(QuantIntTypes{}, fout.type))
    return unknownElementType(fout.type);
  if (!isListed(QuantFloatTypes{}, fin.type))
    return unknownElementType(fin.type);
  return LogicalResult::success();
}

LogicalResult checkDequantizeV2Operands(const Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                        const std::vector<long> &zeros, bool perAxis, long axis,
                                        const std::string &dtype, QuantCallPlan &plan, StorageCheck storage) {
  // As in checkQuantizeV2Operands, a refusal and an empty call both end here, and the order of the
  // two conditions keeps a stale plan from being read.
  if (LogicalResult checked = checkQuantOperands(QuantDirection::dequantize, fout, fin, scales, zeros, perAxis, axis,
                                                 dtype, plan, storage);
      checked.failed() || plan.empty)
    return checked;
  // A pair without a loop is refused, naming fin's type first.
  if (!isListed(QuantIntTypes{}, fin.type))
    return unknownElementType(fin.type);
  if (!isListed(QuantFloatTypes{}, fout.type))
    return unknownElementType(fout.type);
  return LogicalResult::success();
}

LogicalResult checkScaleCount(const Tensor &fout, std::size_t count, bool perAxis, long axis, Scope &scope,
                              long &normalisedAxis) {
  const long rank = fout.rank;
  // Negative axes count from the end: -1 at rank 4 becomes 3. The range is tested later, and only
  // where the axis is used.
  const long normalised = axis < 0 ? axis + rank : axis;
  // Both outputs get their per-tensor values first, so they are defined on each return, refusals
  // included.
  scope = Scope::perTensor;
  normalisedAxis = 0;
  if (!perAxis) {
    // The axis is ignored in this mode, even one out of range.
    if (count != 1)
      return LogicalResult::failure("Scale number must be 1 in per tensor mode");
    return LogicalResult::success();
  }
  // A rank-0 fout has no axis to index, so per-axis mode then wants exactly one scale and keeps
  // the per-tensor scope.
  unsigned long expected = 1;
  if (rank > 0) {
    // The rows would index the shape and the coordinate with it.
    if (normalised < 0 || normalised >= rank)
      return LogicalResult::failure(fmt::format("Axis {} out of range for fout of rank {}", axis, rank));
    // With shape {2, 3, 4} and axis -2, normalised is 1 and three scales are expected. A zero
    // extent expects an empty list.
    expected = static_cast<unsigned long>(fout.shape[normalised]);
  }
  if (count != expected)
    return LogicalResult::failure(fmt::format("Scale number must be {} of fout axis {}", expected, axis));
  if (rank > 0) {
    normalisedAxis = normalised;
    // The last axis changes with each element of a row, while any other is constant along it. For
    // shape {2, 3, 4}, axis 2 gives lastAxis and axis 1 gives outerAxis; a rank-1 fout always
    // gives lastAxis.
    scope = normalised == rank - 1 ? Scope::lastAxis : Scope::outerAxis;
  }
  return LogicalResult::success();
}

LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

// Returns a vector of its own, so the caller's trace point does not depend on the context's
// storage.
std::vector<long> readTracePoint() { return Context::get().getTracePoint().vec(); }

} // namespace kxtl::quant
