#pragma once

#include "common/element_types.h"

// The element types of the point-pillar kernels: point and feature values,
// and the integers that hold grid coordinates.
namespace kxtl::native::pillar {

using ValueTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f16, ElementType::f32>;
using CoordTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;

template <typename Body>
bool selectValueType(ElementType type, Body &&body) {
  return selectElementType(type, ValueTypes{}, body);
}
template <typename Body>
bool selectCoordType(ElementType type, Body &&body) {
  return selectElementType(type, CoordTypes{}, body);
}

} // namespace kxtl::native::pillar
