#include "kxtl/native/config/elementwise_config.h"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "kxtl/shape_helpers.h"

namespace kxtl::native {

namespace {

// An operand's extent at the axis k places from the end (k = 1 for the
// last); a missing axis counts as 1.
long trailingExtent(const Tensor &tensor, std::int64_t k) {
  const std::int64_t axis = tensor.rank - k;
  return axis >= 0 ? tensor.shape[axis] : 1;
}

// bool8 0, other integers 1, floats 2, opaque and invalid 3: the order in
// which a scalar operand may raise the result type.
int typeCategory(ElementType type) {
  if (type == ElementType::bool8)
    return 0;
  if (isIntegerType(type))
    return 1;
  if (isFloatType(type))
    return 2;
  return 3;
}

// The extent of an axis where the running extent acc meets an operand's e,
// or none where they do not broadcast. 1 gives way to any extent, 0 (an
// empty axis) included, and to one not known yet (below 0), of any bound:
// that one may turn out 0 as well as 1, so it stays not known yet, in
// either order. Two extents not known yet give one not known yet of the
// larger bound, which the kernel checks once both are known; a known extent
// other than 1 meets its equal, and one not known yet whose bound holds it:
// that one turns out 1 or the known extent, which either way is the
// result's, or anything else (0 beside a known 2), which the kernel refuses
// once it is known.
std::optional<long> broadcastExtent(long acc, long e) {
  if (e == 1)
    return acc;
  if (acc == 1)
    return e;
  if (acc < 0 && e < 0)
    return extentMagnitude(e) >= extentMagnitude(acc) ? e : acc;
  if (acc >= 0 && acc == e)
    return e;
  if (acc < 0 && e <= extentMagnitude(acc))
    return e;
  if (e < 0 && acc <= extentMagnitude(e))
    return acc;
  return std::nullopt;
}

bool isScalarLike(const Tensor &tensor) { return tensor.rank == 0 || (tensor.rank == 1 && tensor.shape[0] == 1); }

std::optional<std::string> getElementPromotionFailure(ElementType a, ElementType b) {
  if (a == ElementType::invalid || b == ElementType::invalid || a == b || isOpaqueType(a) || isOpaqueType(b))
    return std::nullopt;
  if (a == ElementType::cf8 || b == ElementType::cf8)
    return "Promotion for Float8 types is not supported";
  if ((a == ElementType::ui64 || b == ElementType::ui64) && !isFloatType(a) && !isFloatType(b))
    return "Promotion for uint64 is not supported";
  return std::nullopt;
}

} // namespace

LogicalResult getBroadcastShape(Tensor &fout, ude::ArrayRef<Tensor> fins, ElementType type) {
  if (fins.empty())
    return LogicalResult::failure("no operands to broadcast");
  std::int64_t rank = 0;
  for (const Tensor &fin : fins) {
    if (fin.type == ElementType::invalid)
      return LogicalResult::failure("lhs and rhs must both valid");
    // A descriptor's rank indexes its fixed extent array: it must lie in it.
    if (fin.rank < 0 || fin.rank > Tensor::maxRank)
      return LogicalResult::failure(fmt::format("invalid rank {}", fin.rank));
    if (fin.rank > rank)
      rank = fin.rank;
  }
  long extents[Tensor::maxRank] = {};
  for (std::int64_t k = 1; k <= rank; ++k) {
    long acc = trailingExtent(fins[0], k);
    for (std::size_t i = 1; i < fins.size(); ++i) {
      const std::optional<long> met = broadcastExtent(acc, trailingExtent(fins[i], k));
      if (!met)
        return LogicalResult::failure(fmt::format("axis {} size not match for all fins", rank - k));
      acc = *met;
    }
    // Every operand meets the axis's result, not only the running extent:
    // two extents not known yet keep the larger bound, which would let a
    // smaller one meet a known extent it cannot hold, in some operand orders.
    for (const Tensor &fin : fins)
      if (!broadcastExtent(acc, trailingExtent(fin, k)))
        return LogicalResult::failure(fmt::format("axis {} size not match for all fins", rank - k));
    extents[rank - k] = acc;
  }
  fout.rank = rank;
  for (std::int64_t axis = 0; axis < rank; ++axis)
    fout.shape[axis] = extents[axis];
  fout.type = type;
  return LogicalResult::success();
}

ElementType resolveOutputElementType(ElementType requested, ude::ArrayRef<Tensor> fins) {
  if (requested != ElementType::invalid)
    return requested;
  std::vector<ElementType> types;
  types.reserve(fins.size());
  for (const Tensor &fin : fins)
    types.push_back(fin.type);
  return getWidestElementType(types);
}

ElementType resolveOutputElementType(ElementType requested, const Tensor &fin) {
  return resolveOutputElementType(requested, ude::ArrayRef<Tensor>(fin));
}

std::optional<std::string> getPromotionFailure(const Tensor &a, const Tensor &b) {
  const bool swap = isScalarLike(a) && !isScalarLike(b);
  const Tensor &first = swap ? b : a;
  const Tensor &second = swap ? a : b;
  if (isScalarLike(second) && typeCategory(second.type) <= typeCategory(first.type))
    return std::nullopt;
  return getElementPromotionFailure(first.type, second.type);
}

void setOutput(Tensor &fout, const std::vector<long> &shape, ElementType type) {
  fout.rank = static_cast<std::int64_t>(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i)
    fout.shape[i] = shape[i];
  fout.type = type;
}

Tensor asFloatOperand(const Tensor &tensor) {
  Tensor operand;
  operand.rank = tensor.rank;
  for (std::int64_t axis = 0; axis < tensor.rank && axis < Tensor::maxRank; ++axis)
    operand.shape[axis] = tensor.shape[axis];
  operand.type = isIntegerType(tensor.type) ? ElementType::f32 : tensor.type;
  return operand;
}

} // namespace kxtl::native
