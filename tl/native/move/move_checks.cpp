#include "move/move_checks.h"

#include <string>

#include "common/binary_checks.h"

namespace kxtl::native::move {

namespace {

const char *const cropOutOfBound = "illegal exclusive end when cropping tensor";
const char *const fillOutOfBound = "end position out of bound when filling tensor";

// The last coordinate of count positions from begin by step, or false when
// it does not fit in 64 bits.
bool lastPosition(long begin, long step, long count, long &last) {
  long span = 0;
  return !__builtin_mul_overflow(count - 1, step, &span) && !__builtin_add_overflow(begin, span, &last);
}

} // namespace

bool typesDisagree(const Tensor &a, const Tensor &b) {
  return a.type != ElementType::invalid && b.type != ElementType::invalid && a.type != b.type;
}

LogicalResult unknownElementType(ElementType type) {
  return failure(std::string("unknown element type: ") + getElementTypeName(type));
}

LogicalResult checkCrop(const Tensor &tensor, ude::ArrayRef<long> box, ude::ArrayRef<long> begin,
                        ude::ArrayRef<long> step) {
  const auto rank = static_cast<std::size_t>(tensor.rank);
  if (box.size() > rank || (!begin.empty() && begin.size() < rank) || (!step.empty() && step.size() < box.size()))
    return failure(cropOutOfBound);
  for (std::size_t d = 0; d < box.size(); ++d) {
    const long first = begin.empty() ? 0 : begin[d];
    const long stride = step.empty() ? 1 : step[d];
    const long count = box[d];
    if (count < 1) {
      if (first < 0 || first > tensor.shape[d])
        return failure(cropOutOfBound);
      continue;
    }
    long last = 0;
    if (!lastPosition(first, stride, count, last) || first < 0 || first >= tensor.shape[d] || last < 0 ||
        last >= tensor.shape[d])
      return failure(cropOutOfBound);
  }
  return LogicalResult::success();
}

LogicalResult requireData(const Tensor &fin) {
  if (hasElements(fin) && (!fin.hasData() || fin.storage->data == nullptr))
    return failure("fin has no data");
  return LogicalResult::success();
}

LogicalResult checkFill(const Tensor &dst, const Tensor &src) {
  // The fill skips a source without bytes: the output would stay unwritten.
  if (LogicalResult present = requireData(src); present.failed())
    return present;
  if (dst.getElementByteWidth() != src.getElementByteWidth())
    return failure("element widths differ when filling tensor");
  if (dst.rank < src.rank)
    return failure(fillOutOfBound);
  for (std::int64_t d = 0; d < src.rank; ++d)
    if (src.shape[d] > dst.shape[d])
      return failure(fillOutOfBound);
  if (src.hasData() && !dst.hasData())
    return failure(fillOutOfBound);
  return LogicalResult::success();
}

long normaliseAxis(long axis, std::int64_t rank) {
  const long normalised = axis < 0 ? axis + rank : axis;
  return normalised >= 0 && normalised < rank ? normalised : -1;
}

} // namespace kxtl::native::move
