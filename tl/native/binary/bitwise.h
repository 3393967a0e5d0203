#pragma once

#include <string_view>
#include <type_traits>

#include "kxtl/broadcast.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "common/element_types.h"

// The rows of the bitwise kernels: and, or and exclusive or of the two's-
// complement patterns of fout, lhs and rhs of one integer type. Their kernel
// entries check and broadcast the operands and then run the rows through
// runRows below.
namespace kxtl::native::bitwise {

using BitwiseTypes = ElementTypes<ElementType::si16, ElementType::si32, ElementType::si64>;

template <typename T>
using Pattern = std::make_unsigned_t<T>;

struct AndRule {
  static constexpr std::string_view name = "bitwise_and";
  template <typename T>
  T operator()(T a, T b) const {
    return static_cast<T>(static_cast<Pattern<T>>(a) & static_cast<Pattern<T>>(b));
  }
};

struct OrRule {
  static constexpr std::string_view name = "bitwise_or";
  template <typename T>
  T operator()(T a, T b) const {
    return static_cast<T>(static_cast<Pattern<T>>(a) | static_cast<Pattern<T>>(b));
  }
};

struct XorRule {
  static constexpr std::string_view name = "bitwise_xor";
  template <typename T>
  T operator()(T a, T b) const {
    return static_cast<T>(static_cast<Pattern<T>>(a) ^ static_cast<Pattern<T>>(b));
  }
};

// The rows of every line of fout, traced for the whole call when the trace
// point is set. lhs and rhs are views broadcast to fout's shape and kind is
// what broadcastBinary returned for them; all three share fout's element
// type. Refuses another type, which the rows would misread.
template <typename Rule>
LogicalResult runRows(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, BroadcastKind kind);

extern template LogicalResult runRows<AndRule>(const Tensor &, const Tensor &, const Tensor &, BroadcastKind);
extern template LogicalResult runRows<OrRule>(const Tensor &, const Tensor &, const Tensor &, BroadcastKind);
extern template LogicalResult runRows<XorRule>(const Tensor &, const Tensor &, const Tensor &, BroadcastKind);

} // namespace kxtl::native::bitwise
