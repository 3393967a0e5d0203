#include "quant_kernel.h"

#include <fmt/format.h>

#include "kxtl/context.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::quant {

LogicalResult checkQuantOperands(QuantDirection direction, const Tensor &fout, const Tensor &fin,
                                 const std::vector<double> &scales, const std::vector<long> &zeroPoints, bool perAxis,
                                 long axis, const std::string &dtype, QuantCallPlan &plan) {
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
  if (scales.size() != zeroPoints.size())
    return LogicalResult::failure("Scale and zero point size mismatch");
  const long rank = fout.rank;
  long normalised = axis < 0 ? axis + rank : axis;
  if (perAxis) {
    unsigned long expected = 1;
    if (rank > 0) {
      if (normalised < 0 || normalised >= rank)
        return LogicalResult::failure(fmt::format("Axis {} out of range for fout of rank {}", axis, rank));
      expected = static_cast<unsigned long>(fout.shape[normalised]);
    }
    if (scales.size() != expected)
      return LogicalResult::failure(fmt::format("Scale number must be {} of fout axis {}", expected, axis));
  } else if (zeroPoints.size() != 1) {
    return LogicalResult::failure("Scale number must be 1 in per tensor mode");
  }
  const ElementType expectedType = parseElementType(dtype);
  if (expectedType != ElementType::invalid && expectedType != fout.type)
    return LogicalResult::failure("output type and dtype mismatch");

  plan = {};
  if (perAxis && rank > 0) {
    plan.axis = normalised;
    plan.scope = normalised == rank - 1 ? Scope::lastAxis : Scope::outerAxis;
  }
  if (findNonPositiveDim(fin.getShape()) != fin.getShape().end()) {
    plan.empty = true;
    return LogicalResult::success();
  }
  // Elements to read and to write need their buffers.
  if (!fin.hasData() || !fout.hasData() || fin.storage->data == nullptr || fout.storage->data == nullptr)
    return LogicalResult::failure("fin and fout must have storage");
  return LogicalResult::success();
}

LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

std::vector<long> readTracePoint() { return Context::get().getTracePoint().vec(); }

} // namespace kxtl::quant
