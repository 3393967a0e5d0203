#pragma once

#include "kxtl/element_type.h"
#include "kxtl/half.h"

// The twelve element types that Cast converts and Where selects, and the C++
// element each is read as. Kernels tell them apart by their codes, since ui8
// and bool8 share their C++ element.
#define KXTL_ELTWISE_TYPES(X) X(f16) X(f32) X(f64) X(si8) X(si16) X(si32) X(si64) X(ui8) X(ui16) X(ui32) X(ui64) X(bool8)

namespace kxtl::native::eltwise {

template <ElementType E>
struct Element;
template <> struct Element<ElementType::f16> { using type = half; };
template <> struct Element<ElementType::f32> { using type = float; };
template <> struct Element<ElementType::f64> { using type = double; };
template <> struct Element<ElementType::si8> { using type = signed char; };
template <> struct Element<ElementType::si16> { using type = short; };
template <> struct Element<ElementType::si32> { using type = int; };
template <> struct Element<ElementType::si64> { using type = long; };
template <> struct Element<ElementType::ui8> { using type = unsigned char; };
template <> struct Element<ElementType::ui16> { using type = unsigned short; };
template <> struct Element<ElementType::ui32> { using type = unsigned int; };
template <> struct Element<ElementType::ui64> { using type = unsigned long; };
template <> struct Element<ElementType::bool8> { using type = unsigned char; };
template <ElementType E>
using ElementOf = typename Element<E>::type;

} // namespace kxtl::native::eltwise
