/*
 * Decides from shapes, strides and element types whether a crop or a fill stays in bounds, and
 * turns axes counted from the end into axes counted from the front. A caller first passes its
 * steps through cropSteps, gives the result to checkCrop and to the crop itself, then hands the
 * cropped view to checkFill before writing. Arithmetic that overflows 64 bits is refused like a
 * position out of bounds. No state is kept between calls, and the only argument written is the
 * axis of normaliseStackDim.
 */
#include "move/move_checks.h"

#include <climits>
#include <string>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/negative_extent.h"

namespace kxtl::native::move {

namespace {

const char *const cropOutOfBound = "illegal exclusive end when cropping tensor";
const char *const fillOutOfBound = "end position out of bound when filling tensor";

// The last coordinate of count positions from begin by step, or false when
// it does not fit in 64 bits.
bool lastPosition(long begin, long step, long count, long &last) {
  // Begin 2, step 3 and count 4 give 2 + 3 * 3 = 11; a count of 0 gives begin - step, one step
  // before the start.
  long before = 0;
  long span = 0;
  return !__builtin_sub_overflow(count, 1, &before) && !__builtin_mul_overflow(before, step, &span) &&
         !__builtin_add_overflow(begin, span, &last);
}

} // namespace

// An operand of invalid type passes, so a caller that needs a known type must check for it
// separately.
bool typesDisagree(const Tensor &a, const Tensor &b) {
  return a.type != ElementType::invalid && b.type != ElementType::invalid && a.type != b.type;
}

LogicalResult unknownElementType(ElementType type) {
  return failure(std::string("unknown element type: ") + getElementTypeName(type));
}

LogicalResult checkCrop(const Tensor &tensor, ude::ArrayRef<long> box, ude::ArrayRef<long> begin,
                        ude::ArrayRef<long> step) {
  const auto rank = static_cast<std::size_t>(tensor.rank);
  // A given begin needs an entry for each axis of the tensor because the offset loop below reads
  // them all, while steps are read only along the box.
  if (box.size() > rank || (!begin.empty() && begin.size() < rank) || (!step.empty() && step.size() < box.size()))
    return failure(cropOutOfBound);
  for (std::size_t d = 0; d < box.size(); ++d) {
    const long first = begin.empty() ? 0 : begin[d];
    const long stride = step.empty() ? 1 : step[d];
    const long count = box[d];
    // The crop places even an empty box's last position, and an exclusive
    // end past the size with it.
    long last = 0;
    if (!lastPosition(first, stride, count, last))
      return failure(cropOutOfBound);
    if (count < 1) {
      long end = 0;
      const bool endPast =
          lastPosition(first, stride, count + 1, end) ? end > tensor.shape[d] : stride > 0;
      // An axis that takes nothing may start at the size itself: extent 5, first 5 and count 0
      // pass.
      if (first < 0 || first > tensor.shape[d] || (endPast && last >= tensor.shape[d]))
        return failure(cropOutOfBound);
      continue;
    }
    // Positions move evenly, so testing both ends covers those between, for negative strides too.
    // With extent 10, first 1 and stride 3, a count of 3 ends at 7 and passes; a count of 4 ends
    // at 10 and is refused.
    if (first < 0 || first >= tensor.shape[d] || last < 0 || last >= tensor.shape[d])
      return failure(cropOutOfBound);
  }
  // The view's offset and strides must fit in 64 bits as well.
  long offset = tensor.offset;
  for (std::size_t d = 0; d < rank && !begin.empty(); ++d) {
    long reach = 0;
    if (__builtin_mul_overflow(begin[d], tensor.strides[d], &reach) || __builtin_add_overflow(offset, reach, &offset))
      return failure(cropOutOfBound);
  }
  for (std::size_t d = 0; d < box.size() && !step.empty(); ++d) {
    long stride = 0;
    if (__builtin_mul_overflow(tensor.strides[d], step[d], &stride))
      return failure(cropOutOfBound);
  }
  return LogicalResult::success();
}

std::vector<long> cropSteps(ude::ArrayRef<long> box, ude::ArrayRef<long> step) {
  std::vector<long> steps = step.vec();
  // Box [4, 1] with steps [2, 9] gives [2, 1]; an empty step list stays empty, which checkCrop
  // reads as steps of 1.
  for (std::size_t d = 0; d < box.size() && d < steps.size(); ++d)
    if (box[d] == 0 || box[d] == 1)
      steps[d] = 1;
  return steps;
}

LogicalResult requireData(const Tensor &fin) {
  if (hasElements(fin) && (!fin.hasData() || fin.storage->data == nullptr))
    return failure("fin has no data");
  return LogicalResult::success();
}

LogicalResult checkFill(const Tensor &dst, const Tensor &src, OperandData data) {
  // The fill skips a source without bytes: the output would stay unwritten.
  if (data == OperandData::checked)
    if (LogicalResult present = requireData(src); present.failed())
      return present;
  // Only widths are compared, so different types of equal width pass here.
  if (dst.getElementByteWidth() != src.getElementByteWidth())
    return failure("element widths differ when filling tensor");
  if (dst.rank < src.rank)
    return failure(fillOutOfBound);
  // An extent of INT64_MIN has no last position (count - 1) to place.
  for (std::int64_t d = 0; d < src.rank; ++d) {
    if (data == OperandData::unchecked && (src.shape[d] < 0 || dst.shape[d] < 0))
      continue;
    if (src.shape[d] > dst.shape[d] || src.shape[d] == LONG_MIN)
      return failure(fillOutOfBound);
  }
  const auto holds = [data](const Tensor &tensor) {
    return data == OperandData::checked ? tensor.hasData()
                                        : tensor.type != ElementType::invalid && rankInRange(tensor) && hasElements(tensor);
  };
  // Unchecked, a destination of an extent not known yet may hold them.
  const bool dynamicRoom = data == OperandData::unchecked && rankInRange(dst) && hasNegativeExtent(dst);
  // The loop compares only the source's axes: a source [2] passes it against a destination [2, 0],
  // which has no element to receive anything.
  if (holds(src) && !holds(dst) && !dynamicRoom)
    return failure(fillOutOfBound);
  return LogicalResult::success();
}

LogicalResult normaliseStackDim(long &dim, std::int64_t inputRank) {
  const long given = dim;
  // The output has one axis more than the inputs, hence the + 1: for rank 3, -1 becomes 3 and -4
  // becomes 0, while -5 stays negative and is refused with dim unchanged.
  const long axis = dim < 0 && inputRank >= 0 && dim >= -inputRank - 1 ? dim + inputRank + 1 : dim;
  if (axis < 0 || axis > inputRank)
    return failure(fmt::format("dim out of range in stackImpl: {} for inputs of rank {}", given, inputRank));
  dim = axis;
  return LogicalResult::success();
}

long normaliseAxis(long axis, std::int64_t rank) {
  // For rank 3, -1 becomes 2, while 3 and -4 both give -1; a rank of 0 has no valid axis. Callers
  // must test for -1 before indexing.
  const long normalised = axis < 0 ? axis + rank : axis;
  return normalised >= 0 && normalised < rank ? normalised : -1;
}

} // namespace kxtl::native::move
