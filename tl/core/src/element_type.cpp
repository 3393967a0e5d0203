/*
 * Names, compares and promotes element types, and builds and prints the shape-and-type record
 * TensorType. Promotion has two layers: promoteTensorTypes first decides whether a scalar-like
 * operand may influence the result, and otherwise hands both types to promoteElementTypes, which
 * settles special cases before it reads promotionTable. A pair without a promotion either yields
 * ElementType::invalid or traps, depending on the types, so callers must expect both.
 */
#include "kxtl/element_type.h"

#include <iterator>

#include <fmt/format.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/tensor.h"

namespace kxtl {

// There is no default case, so compilers can warn when a new enumerator lacks a name. A value
// outside the enumeration falls out of the switch and gets the final string, which keeps the
// function usable in trap messages about bad types.
KXTL_EXPORT const char *getElementTypeName(ElementType type) {
  switch (type) {
  case ElementType::cf8: return "cf8";
  case ElementType::f16: return "f16";
  case ElementType::f32: return "f32";
  case ElementType::f64: return "f64";
  case ElementType::vbf16: return "vbf16";
  case ElementType::vf32: return "vf32";
  case ElementType::tf32: return "tf32";
  case ElementType::si4x2: return "si4x2";
  case ElementType::si8: return "si8";
  case ElementType::si16: return "si16";
  case ElementType::si32: return "si32";
  case ElementType::si64: return "si64";
  case ElementType::ui8: return "ui8";
  case ElementType::ui16: return "ui16";
  case ElementType::ui32: return "ui32";
  case ElementType::ui64: return "ui64";
  case ElementType::bool8: return "bool8";
  case ElementType::opaque8: return "opaque8";
  case ElementType::opaque16: return "opaque16";
  case ElementType::opaque32: return "opaque32";
  case ElementType::opaque64: return "opaque64";
  case ElementType::opaque128: return "opaque128";
  case ElementType::opaque256: return "opaque256";
  case ElementType::opaque512: return "opaque512";
  case ElementType::opaque1024: return "opaque1024";
  case ElementType::opaque2048: return "opaque2048";
  case ElementType::invalid: return "invalid";
  }
  return "unreachable";
}

KXTL_EXPORT void trapUnknownElementType(ElementType type) {
  trap(std::string("unknown element type: ") + getElementTypeName(type));
}

KXTL_EXPORT void trapNoOpaqueType(std::int64_t byteWidth) { trap(fmt::format("no opaque type for byte size {}", byteWidth)); }

// An empty result means there is nothing to report: the width is movable, or the type is invalid,
// which is not treated as a width problem here. Otherwise the returned text is the reason.
std::optional<std::string> unmovableElementType(ElementType type) {
  const std::int64_t width = getElementByteWidth(type);
  if (type == ElementType::invalid || movableElementWidth(width))
    return std::nullopt;
  return fmt::format("The element type code 0x{:x} has {}-byte elements, a width no kernel moves",
                     getElementTypeCode(type), width);
}

TensorType::TensorType(ude::ArrayRef<long> shape, ElementType type)
    : rank(static_cast<std::int64_t>(shape.size())), type(type) {
  // The parameter hides the member, so this-> is needed to measure the fixed array. The test must
  // come before the copy, which would otherwise write past the array's end.
  if (shape.size() > std::size(this->shape))
    trap("tensor rank above 11");
  for (std::size_t i = 0; i < shape.size(); ++i)
    this->shape[i] = shape[i];
}

std::ostream &operator<<(std::ostream &stream, const TensorType &type) {
  stream << "TensorType<" << getElementTypeName(type.type);
  // A rank the array cannot hold is shown as such, its extents unread.
  if (type.rank < 0 || type.rank > static_cast<std::int64_t>(std::size(type.shape)))
    return stream << ",rank " << type.rank << ">";
  // Shape {2, 3} of f32 prints as TensorType<f32,2x3>, and rank 0 as TensorType<f32> without a
  // comma.
  if (type.rank > 0) {
    stream << ",";
    for (std::int64_t i = 0; i < type.rank; ++i)
      stream << (i == 0 ? "" : "x") << type.shape[i];
  }
  return stream << ">";
}

// The first entry that is not invalid seeds the result, and an empty list gives invalid. A float
// replaces any non-float whatever the widths, so {si32, f16, f32, si64} goes si32, f16, f32 and
// stays there. Only a strictly wider entry replaces one of its own kind, so the earlier of two
// equal widths is kept.
KXTL_EXPORT ElementType getWidestElementType(ude::ArrayRef<ElementType> types) {
  ElementType result = ElementType::invalid;
  for (ElementType entry : types) {
    if (result == ElementType::invalid) {
      result = entry;
      continue;
    }
    const bool entryFloat = isFloatType(entry);
    const bool resultFloat = isFloatType(result);
    if (entryFloat) {
      if (!resultFloat || getElementByteWidth(result) < getElementByteWidth(entry))
        result = entry;
    } else if (isIntegerType(entry) && entry != ElementType::bool8 && isIntegerType(result) &&
               getElementByteWidth(result) < getElementByteWidth(entry)) {
      result = entry;
    }
  }
  return result;
}

namespace {

// Rows and columns of the promotion table; the first operand picks the row.
constexpr ElementType promotionOrder[] = {ElementType::bool8, ElementType::ui8,  ElementType::si8,
                                          ElementType::ui16,  ElementType::si16, ElementType::ui32,
                                          ElementType::si32,  ElementType::si64, ElementType::f16,
                                          ElementType::f32,   ElementType::f64};

constexpr int promotionCount = static_cast<int>(std::size(promotionOrder));

// Returns -1 for a type that has no row, such as vbf16 or si4x2; promoteElementTypes turns that
// into invalid.
constexpr int promotionIndex(ElementType type) {
  for (int i = 0; i < promotionCount; ++i)
    if (promotionOrder[i] == type)
      return i;
  return -1;
}

using E = ElementType;
// Row and column positions must follow promotionOrder, so a new type needs its entry there plus a
// row and a column at the same place. For example, ui8 with si8 gives si16, which holds both
// ranges, while si64 with f16 gives f16 because a float wins over any integer.
constexpr ElementType promotionTable[promotionCount][promotionCount] = {
    /* bool8 */ {E::bool8, E::ui8, E::si8, E::ui16, E::si16, E::ui32, E::si32, E::si64, E::f16, E::f32, E::f64},
    /* ui8 */ {E::ui8, E::ui8, E::si16, E::ui16, E::si16, E::ui32, E::si32, E::si64, E::f16, E::f32, E::f64},
    /* si8 */ {E::si8, E::si16, E::si8, E::si32, E::si16, E::si64, E::si32, E::si64, E::f16, E::f32, E::f64},
    /* ui16 */ {E::si16, E::ui16, E::si32, E::ui16, E::si32, E::ui32, E::si64, E::si64, E::f16, E::f32, E::f64},
    /* si16 */ {E::si16, E::si16, E::si16, E::si32, E::si16, E::si64, E::si32, E::si64, E::f16, E::f32, E::f64},
    /* ui32 */ {E::si32, E::ui32, E::si64, E::ui32, E::si64, E::ui32, E::ui64, E::si64, E::f16, E::f32, E::f64},
    /* si32 */ {E::si32, E::si32, E::si32, E::si64, E::si32, E::si64, E::si32, E::si64, E::f16, E::f32, E::f64},
    /* si64 */ {E::si64, E::si64, E::si64, E::si64, E::si64, E::si64, E::si64, E::si64, E::f16, E::f32, E::f64},
    /* f16 */ {E::f16, E::f16, E::f16, E::f16, E::f16, E::f16, E::f16, E::f16, E::f16, E::f32, E::f64},
    /* f32 */ {E::f32, E::f32, E::f32, E::f32, E::f32, E::f32, E::f32, E::f32, E::f32, E::f32, E::f64},
    /* f64 */ {E::f64, E::f64, E::f64, E::f64, E::f64, E::f64, E::f64, E::f64, E::f64, E::f64, E::f64},
};

// bool8 0, other integers 1, floats 2, opaque 3.
int typeCategory(ElementType type) {
  // Tested ahead of the kind, since the switch has no result of 0 and bool8 would not rank below
  // the other integers.
  if (type == ElementType::bool8)
    return 0;
  switch (getElementKind(type)) {
  case ElementKind::floating:
    return 2;
  case ElementKind::opaque:
    return 3;
  default:
    return 1;
  }
}

// Shape {1} counts as a scalar, but {1, 1} does not.
bool isScalarLike(const Tensor &tensor) { return tensor.rank == 0 || (tensor.rank == 1 && tensor.shape[0] == 1); }

} // namespace

KXTL_EXPORT ElementType promoteElementTypes(ElementType a, ElementType b) {
  if (a == ElementType::invalid || b == ElementType::invalid)
    return ElementType::invalid;
  // Equal types return before the checks below, so cf8 with cf8 or ui64 with ui64 does not trap.
  if (a == b)
    return a;
  if (isOpaqueType(a) || isOpaqueType(b))
    return ElementType::invalid;
  if (a == ElementType::cf8 || b == ElementType::cf8)
    trap("Promotion for Float8 types is not supported");
  // ui64 is absent from promotionOrder and must be settled before the lookup. A float partner
  // wins, so ui64 with f32 gives f32, while ui64 with si32 traps.
  if (a == ElementType::ui64 || b == ElementType::ui64) {
    if (isFloatType(a))
      return a;
    if (isFloatType(b))
      return b;
    trap("Promotion for uint64 is not supported");
  }
  const int row = promotionIndex(a);
  const int column = promotionIndex(b);
  if (row < 0 || column < 0)
    return ElementType::invalid;
  return promotionTable[row][column];
}

KXTL_EXPORT ElementType promoteTensorTypes(const Tensor &lhs, const Tensor &rhs) {
  // Puts a lone scalar-like operand in b, whichever side it came from. If both are scalar-like,
  // the order stays and a is lhs.
  const bool swap = isScalarLike(lhs) && !isScalarLike(rhs);
  const Tensor &a = swap ? rhs : lhs;
  const Tensor &b = swap ? lhs : rhs;
  // A scalar widens the tensor's type only when its category is higher. An si8 tensor with an si64
  // scalar stays si8, but an si32 tensor with an f32 scalar becomes f32 through the table. This
  // return also bypasses the traps of promoteElementTypes: a ui64 tensor with an si32 scalar is
  // simply ui64.
  if (isScalarLike(b) && typeCategory(b.type) <= typeCategory(a.type))
    return a.type;
  return promoteElementTypes(a.type, b.type);
}

} // namespace kxtl
