/*
 * Decides whether a float unary loop may run on a pair of tensors, testing shape, then element
 * type, then the output's capacity, so the first failed test picks the message.
 */
#include "float_unary_frame.h"

#include <fmt/format.h>

#include "operand_checks.h"

namespace kxtl::qvx {

LogicalResult refuseFloatType(const char *floatMessage, ElementType type) {
  return LogicalResult::failure(fmt::format(fmt::runtime(floatMessage), getElementTypeName(type)));
}

LogicalResult checkFloatUnary(const Tensor &fout, const Tensor &fin, const char *floatMessage) {
  if (!haveCommonShape(fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fout.type == ElementType::invalid) {
    // An untyped output beside f32 input passes here; the output checks
    // below refuse it.
    if (fin.type != ElementType::f32)
      return refuseFloatType(floatMessage, fin.type);
  } else if (fin.type == ElementType::invalid) {
    return refuseFloatType(floatMessage, fin.type);
  } else if (fout.type != fin.type) {
    // Two valid but different types stop here, so si8 beside f32 reports a mismatch, not the float
    // message.
    return LogicalResult::failure("type mismatch");
  } else if (fin.type != ElementType::f32) {
    return refuseFloatType(floatMessage, fin.type);
  }
  // The limit lets runFloatUnary narrow the element count to int32.
  return checkOutputReceives(fout, fin, signed32Limit);
}

} // namespace kxtl::qvx
