// Field-description tables: one per schema table, struct, enum and union.
// The generic verifier, reader, dumper and builder are driven by them, so
// that each schema table is described once instead of coded by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace kxrt4_fb {

enum class ScalarType : uint8_t { Bool, U8, I8, U16, I16, U32, I32, U64, I64, F32, F64 };

constexpr size_t ScalarWidth(ScalarType type) {
  switch (type) {
    case ScalarType::Bool:
    case ScalarType::U8:
    case ScalarType::I8: return 1;
    case ScalarType::U16:
    case ScalarType::I16: return 2;
    case ScalarType::U32:
    case ScalarType::I32:
    case ScalarType::F32: return 4;
    default: return 8;
  }
}

constexpr bool ScalarIsSigned(ScalarType type) {
  return type == ScalarType::I8 || type == ScalarType::I16 || type == ScalarType::I32 ||
         type == ScalarType::I64;
}

// The type name an alignment error reports.
constexpr const char* ScalarTypeName(ScalarType type) {
  switch (type) {
    case ScalarType::Bool: return "bool";
    case ScalarType::U8: return "u8";
    case ScalarType::I8: return "i8";
    case ScalarType::U16: return "u16";
    case ScalarType::I16: return "i16";
    case ScalarType::U32: return "u32";
    case ScalarType::I32: return "i32";
    case ScalarType::U64: return "u64";
    case ScalarType::I64: return "i64";
    case ScalarType::F32: return "f32";
    case ScalarType::F64: return "f64";
  }
  return "?";
}

template <class T>
constexpr ScalarType ScalarTypeOf() {
  if constexpr (std::is_enum_v<T>) {
    return ScalarTypeOf<std::underlying_type_t<T>>();
  } else if constexpr (std::is_same_v<T, bool>) {
    return ScalarType::Bool;
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return ScalarType::U8;
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return ScalarType::I8;
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return ScalarType::U16;
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return ScalarType::I16;
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return ScalarType::U32;
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return ScalarType::I32;
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return ScalarType::U64;
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return ScalarType::I64;
  } else if constexpr (std::is_same_v<T, float>) {
    return ScalarType::F32;
  } else {
    static_assert(std::is_same_v<T, double>, "not a schema scalar");
    return ScalarType::F64;
  }
}

struct EnumEntry {
  int64_t value;
  const char* name;
};

struct EnumDesc {
  const char* name;
  ScalarType underlying;
  std::span<const EnumEntry> entries;

  // The enumerator's name, or null when no enumerator has this value.
  const char* NameOf(int64_t value) const {
    for (const EnumEntry& entry : entries) {
      if (entry.value == value) return entry.name;
    }
    return nullptr;
  }
};

struct StructFieldDesc {
  const char* name;
  uint16_t offset;
  ScalarType type;
};

struct StructDesc {
  const char* name;
  uint16_t size;
  uint16_t align;
  std::span<const StructFieldDesc> fields;
};

struct TableDesc;

struct UnionMemberDesc {
  uint8_t value;
  const char* name;
  const TableDesc& (*table)();
};

struct UnionDesc {
  const char* name;
  std::span<const UnionMemberDesc> members;

  const UnionMemberDesc* Find(uint8_t value) const {
    for (const UnionMemberDesc& member : members) {
      if (member.value == value) return &member;
    }
    return nullptr;
  }
};

enum class FieldKind : uint8_t {
  Scalar,          // reads as its default when absent
  OptionalScalar,  // absent means no value
  Struct,
  Table,
  String,
  ScalarVector,
  StructVector,
  TableVector,
  UnionType,   // the discriminant; always directly followed by its UnionValue
  UnionValue,
};

struct FieldDesc {
  const char* name;
  uint16_t id;
  FieldKind kind;
  ScalarType scalar = ScalarType::U8;  // scalars, scalar vectors, discriminants
  bool required = false;
  int64_t default_int = 0;  // defaulted integer, boolean and enum scalars
  double default_float = 0;
  const EnumDesc& (*enumeration)() = nullptr;
  const StructDesc& (*structure)() = nullptr;
  const TableDesc& (*table)() = nullptr;
  const UnionDesc& (*union_desc)() = nullptr;

  constexpr uint16_t VtableOffset() const { return static_cast<uint16_t>(4 + 2 * id); }
};

struct TableDesc {
  const char* name;
  std::span<const FieldDesc> fields;  // in id order; reserved ids are left out
};

}  // namespace kxrt4_fb
