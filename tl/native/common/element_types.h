#pragma once

#include <type_traits>

#include "kxtl/broadcast.h"
#include "kxtl/element_type.h"
#include "kxtl/half.h"
#include "kxtl/Support/ErrorHandling.h"

namespace kxtl::native {

// The C++ type a kernel reads and writes an element of type E as. bool8 is
// read as its byte, so that any non-zero byte can count as true.
template <ElementType E>
struct Element;
template <>
struct Element<ElementType::si8> {
  using type = signed char;
};
template <>
struct Element<ElementType::si16> {
  using type = short;
};
template <>
struct Element<ElementType::si32> {
  using type = int;
};
template <>
struct Element<ElementType::si64> {
  using type = long;
};
template <>
struct Element<ElementType::f16> {
  using type = half;
};
template <>
struct Element<ElementType::f32> {
  using type = float;
};
template <>
struct Element<ElementType::f64> {
  using type = double;
};
template <>
struct Element<ElementType::bool8> {
  using type = unsigned char;
};
template <ElementType E>
using ElementOf = typename Element<E>::type;

// A list of admitted element types: the instances of a family come from it.
template <ElementType... E>
struct ElementTypes {};

template <ElementType E>
using ElementTag = std::integral_constant<ElementType, E>;

// Calls body(ElementTag<E>) for the listed E equal to type; false when type
// is not listed.
template <ElementType... E, typename Body>
bool selectElementType(ElementType type, ElementTypes<E...>, Body &&body) {
  return ((type == E ? (body(ElementTag<E>{}), true) : false) || ...);
}

template <BroadcastKind K>
using KindTag = std::integral_constant<BroadcastKind, K>;

// Calls body(KindTag<kind>); any other kind is a programming error.
template <typename Body>
void selectKind(BroadcastKind kind, Body &&body) {
  switch (kind) {
  case BroadcastKind::vv:
    body(KindTag<BroadcastKind::vv>{});
    return;
  case BroadcastKind::sv:
    body(KindTag<BroadcastKind::sv>{});
    return;
  case BroadcastKind::vs:
    body(KindTag<BroadcastKind::vs>{});
    return;
  }
  trap("Unexpected value");
}

} // namespace kxtl::native
