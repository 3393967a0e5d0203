#include <cstring>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/contiguous.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/rank_check.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"
#include "record_checks.h"

namespace kxtl {

bool Tensor::equal(const Tensor &lhs, const Tensor &rhs) {
  if (lhs.type != rhs.type)
    return false;
  // A rank past the fixed arrays, or a view with data past its Storage's
  // bytes, holds no elements to compare: it equals nothing.
  if (!hasRankOfATensor(lhs) || !hasRankOfATensor(rhs))
    return false;
  if ((lhs.hasData() && !viewFitsStorage(lhs)) || (rhs.hasData() && !viewFitsStorage(rhs)))
    return false;
  if (lhs.rank != rhs.rank || lhs.getShape() != rhs.getShape())
    return false;
  // Without data a tensor holds no elements: two such tensors are equal, and
  // neither equals one that holds elements.
  if (!lhs.hasData() || !rhs.hasData())
    return lhs.hasData() == rhs.hasData();
  const Tensor left = toContiguous(lhs);
  const Tensor right = toContiguous(rhs);
  return dispatchOpaqueWidth(lhs.getElementByteWidth(), [&](auto size) {
    using Element = OpaqueType<decltype(size)::value>;
    const auto a = left.getData<Element>();
    const auto b = right.getData<Element>();
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i]))
        return false;
    return true;
  });
}

Tensor Tensor::reinterpret(ElementType newType) const {
  requireRankOfATensor(*this, "reinterpreting tensor");
  const std::int64_t oldWidth = getElementByteWidth();
  const std::int64_t newWidth = kxtl::getElementByteWidth(newType);
  // The ratio of the widths divides: a width of 0 names no element type.
  if (oldWidth <= 0 || newWidth <= 0)
    trapNoOpaqueType(oldWidth <= 0 ? oldWidth : newWidth);
  if (rank == 0) {
    if (newWidth == oldWidth) {
      Tensor view = *this;
      view.type = newType;
      return view;
    }
    const long size = newWidth < oldWidth ? oldWidth / newWidth : 0;
    const long stride = newWidth;
    return Tensor(ude::ArrayRef<long>(size), ude::ArrayRef<long>(stride), newType, offset, storage);
  }
  const std::int64_t last = rank - 1;
  const bool innermostPacked = shape[last] == 1 || strides[last] == oldWidth;
  const bool copied = !innermostPacked && hasData();
  // The copy reads the elements.
  if (copied)
    requireReadableElements(*this, "reinterpreting tensor");
  Tensor base = copied ? makeContiguousCopy(*this) : *this;
  base.type = newType;
  // The view's own innermost extent or stride rescaled may not fit 64 bits.
  bool fits = true;
  if (oldWidth < newWidth) {
    const std::int64_t ratio = newWidth / oldWidth;
    base.shape[last] /= ratio;
    fits = !__builtin_mul_overflow(base.strides[last], ratio, &base.strides[last]);
  } else {
    const std::int64_t ratio = oldWidth / newWidth;
    base.strides[last] = base.shape[last] == 1 ? newWidth : base.strides[last] / ratio;
    fits = !__builtin_mul_overflow(base.shape[last], ratio, &base.shape[last]);
  }
  if (!fits)
    trap("innermost dimension past 64 bits when reinterpreting tensor");
  return base;
}

} // namespace kxtl
