#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"

// What the image kernels share: operand tests, the outer walk and the trace
// point copy.
namespace kxtl::korvane::image {

// The element type of the loops' sample and output types.
template <typename T>
constexpr ElementType elementTypeOf() {
  if constexpr (std::is_same_v<T, std::int8_t>)
    return ElementType::si8;
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return ElementType::ui8;
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return ElementType::si16;
  else {
    static_assert(std::is_same_v<T, std::uint16_t>, "an 8- or 16-bit integer type");
    return ElementType::ui16;
  }
}

// A list of admitted types: the loops' instances and their dispatch come from it.
template <typename... Ts>
struct TypeList {
  static bool contains(ElementType type) { return ((type == elementTypeOf<Ts>()) || ...); }
  // visit.template operator()<T>() for the T of type; false when the list has none.
  template <typename Visit>
  static bool dispatch(ElementType type, Visit &&visit) {
    return ((type == elementTypeOf<Ts>() ? (visit.template operator()<Ts>(), true) : false) || ...);
  }
};

// A set element type and a positive rank: the tensors that shape checks compare.
inline bool isDeterminate(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; }

// The last extent, or 0 for a tensor without dimensions.
inline long lastDim(const Tensor &tensor) { return tensor.rank > 0 ? tensor.shape[tensor.rank - 1] : 0; }

// Whether every element the view reaches lies inside its storage; a view
// without elements needs none.
using kxtl::viewFitsStorage;

// "<name> has no storage for its shape" unless the view fits its storage
// (asked only of checked data: a config's operands hold none), then its
// elements counted.
using native::OperandData;
LogicalResult requireStorage(const Tensor &tensor, const char *name, OperandData data = OperandData::checked);

// A type that passed the checks but has no loop.
LogicalResult unknownElementType(ElementType type);

// The trace point, copied once per call: another thread may set a new one.
std::vector<long> copyTracePoint();

// Every index of outer, in row-major order, with its coordinate.
template <typename Visit>
void forEachOuter(const std::vector<long> &outer, Visit &&visit);

// outer as the first count extents of tensor (all of them for a negative count).
std::vector<long> leadingDims(const Tensor &tensor, long count);

// The elements of leading extents of a tensor requireStorage admitted: its
// count fits, so a product past 64 bits means a later extent is 0 and there
// is nothing to visit.
long outerCount(const std::vector<long> &outer);

} // namespace kxtl::korvane::image

#include "kxtl/strides.h"

namespace kxtl::korvane::image {

template <typename Visit>
void forEachOuter(const std::vector<long> &outer, Visit &&visit) {
  const std::vector<long> strides = getStrides(outer, 1);
  const long total = outerCount(outer);
  for (long index = 0; index < total; ++index)
    visit(getCoord(index, outer, strides));
}

} // namespace kxtl::korvane::image
