// Constant makers of field descriptions, used by schema_source.inc.
#pragma once

#include <type_traits>

#include "kxrt4_fb/dump.h"
#include "kxrt4_fb/schema_desc.h"

namespace kxrt4_fb {

// The null pointer carries just the type, which selects the DescribeUnion overload for U.
template <class U>
const UnionDesc& UnionDescOf() {
  return DescribeUnion(static_cast<U*>(nullptr));
}

namespace detail {

// Defaults arrive as integers, so a floating-point field can have whole-number defaults only: 1 is
// stored as 1.0 in default_float.
template <class T>
constexpr FieldDesc Scalar(const char* name, uint16_t id, FieldKind kind, int64_t default_value) {
  FieldDesc field{name, id, kind};
  field.scalar = ScalarTypeOf<T>();
  if constexpr (std::is_floating_point_v<T>) {
    field.default_float = static_cast<double>(default_value);
  } else {
    field.default_int = default_value;
  }
  // Stores the function's address and does not call it, so the description remains a constant
  // expression.
  if constexpr (std::is_enum_v<T>) field.enumeration = &EnumDescOf<T>;
  return field;
}

template <class S>
constexpr FieldDesc StructField(const char* name, uint16_t id, FieldKind kind) {
  FieldDesc field{name, id, kind};
  field.structure = &S::Desc;
  return field;
}

// Holding the address of Desc lets tables refer to each other or to themselves without endless
// recursion.
template <class T>
constexpr FieldDesc TableField(const char* name, uint16_t id, FieldKind kind) {
  FieldDesc field{name, id, kind};
  field.table = &T::Desc;
  return field;
}

template <class U>
constexpr FieldDesc UnionField(const char* name, uint16_t id, FieldKind kind) {
  FieldDesc field{name, id, kind};
  // The union's type tag is one unsigned byte.
  field.scalar = ScalarType::U8;
  field.enumeration = &EnumDescOf<U>;
  field.union_desc = &UnionDescOf<U>;
  return field;
}

// Works on a copy, so it can wrap the result of any maker above.
constexpr FieldDesc Required(FieldDesc field) {
  field.required = true;
  return field;
}

}  // namespace detail
}  // namespace kxrt4_fb
