/*
 * Turns a table inside a FlatBuffers buffer into one line of text, driven by the table's
 * description instead of code per schema type. DumpTable hands the buffer to a TableDumper, whose
 * Table, Field and Vector call one another down the nesting, while leaves go through ScalarText,
 * DumpStruct and QuoteString. Offsets and lengths are followed without bounds checks, so the
 * buffer must already have been verified against the same description. Nothing is changed or
 * cached on the way.
 */
#include "kxrt4_fb/dump.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kxrt4_fb/bytes.h"
#include "kxrt4_fb/table_view.h"

namespace kxrt4_fb {

namespace {

// Stands in for a union value that is absent although its discriminant names a member; the quotes
// are part of the output.
constexpr const char* kUnionMismatch =
    "\"InvalidFlatbuffer: Union discriminant does not match value.\"";

// Shortest round-trip digits and decimal exponent of a finite non-zero value.
template <class F>
void ShortestDigits(F value, std::string* digits, int* exponent) {
  // The shortest scientific form of a double takes at most 24 characters, so the conversion cannot
  // run out of room.
  char text[64];
  auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::scientific);
  std::string_view written(text, static_cast<size_t>(result.ptr - text));
  const size_t e = written.find('e');
  // For 1500.0 the text is "1.5e+03": the mantissa "1.5" leaves the digits "15", and atoi reads
  // "+03" as exponent 3.
  std::string_view mantissa = written.substr(0, e);
  *exponent = std::atoi(std::string(written.substr(e + 1)).c_str());
  digits->clear();
  for (char c : mantissa) {
    if (c >= '0' && c <= '9') digits->push_back(c);
  }
  while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
}

// A template, so that a float gets the shortest digits for its own width: 0.1f prints as 0.1,
// where widening to double first would give 0.10000000149011612.
template <class F>
std::string FormatFloatImpl(F value) {
  // Tested before the sign is read, so a NaN with its sign bit set prints without a minus.
  if (std::isnan(value)) return "NaN";
  std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  // Zero would otherwise fall below the 1e-4 bound and print as "0e0"; negative zero keeps its
  // sign as "-0.0".
  if (value == 0) return sign + "0.0";
  std::string digits;
  int exponent = 0;
  ShortestDigits(std::fabs(value), &digits, &exponent);
  const F magnitude = std::fabs(value);
  // Positional form covers 1e-4 up to, but not including, 1e16. Outside it, 1.5e-7 prints as
  // "1.5e-7" and 1e16 as "1e16", with no point after a single digit.
  if (magnitude < static_cast<F>(1e-4) || magnitude >= static_cast<F>(1e16)) {
    std::string text = sign + digits.substr(0, 1);
    if (digits.size() > 1) text.append(".").append(digits, 1);
    return text + "e" + std::to_string(exponent);
  }
  std::string integer;
  std::string fraction;
  if (exponent >= 0) {
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    // For 1500, digits "15" and exponent 3 need four integer digits, so two zeros are appended.
    // For 12.5, digits "125" and exponent 1 split into "12" and "5".
    if (digits.size() <= integer_digits) {
      integer = digits + std::string(integer_digits - digits.size(), '0');
    } else {
      integer = digits.substr(0, integer_digits);
      fraction = digits.substr(integer_digits);
    }
  } else {
    integer = "0";
    // For 0.00025, digits "25" and exponent -4 give three zeros before the digits.
    fraction = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  // Whole numbers keep a ".0", which tells them apart from integers in the dump.
  if (fraction.empty()) fraction.push_back('0');
  std::string text = sign + integer;
  text.append(".").append(fraction);
  return text;
}

// Integer value of a scalar of the given type at bytes.
int64_t LoadInteger(ScalarType type, const uint8_t* bytes) {
  switch (type) {
    case ScalarType::Bool:
    case ScalarType::U8: return bytes[0];
    case ScalarType::I8: return static_cast<int8_t>(bytes[0]);
    case ScalarType::U16: return LoadLE<uint16_t>(bytes);
    case ScalarType::I16: return LoadLE<int16_t>(bytes);
    case ScalarType::U32: return LoadLE<uint32_t>(bytes);
    case ScalarType::I32: return LoadLE<int32_t>(bytes);
    // Values from 2^63 up turn negative here; IntegerText casts them back to unsigned before
    // printing.
    case ScalarType::U64: return static_cast<int64_t>(LoadLE<uint64_t>(bytes));
    case ScalarType::I64: return LoadLE<int64_t>(bytes);
    // Reached only for float types, which ScalarText handles before it calls this.
    default: return 0;
  }
}

std::string IntegerText(ScalarType type, int64_t value) {
  if (type == ScalarType::Bool) return value != 0 ? "true" : "false";
  if (type == ScalarType::U64) return std::to_string(static_cast<uint64_t>(value));
  return std::to_string(value);
}

std::string ScalarText(ScalarType type, const EnumDesc* enumeration, const uint8_t* bytes) {
  if (type == ScalarType::F32) return FormatFloat(LoadLE<float>(bytes));
  if (type == ScalarType::F64) return FormatFloat(LoadLE<double>(bytes));
  const int64_t value = LoadInteger(type, bytes);
  if (enumeration != nullptr) return DumpEnumValue(*enumeration, value);
  return IntegerText(type, value);
}

std::string Some(const std::string& text) { return "Some(" + text + ")"; }

class TableDumper {
 public:
  explicit TableDumper(std::span<const uint8_t> buffer) : buffer_(buffer) {}

  std::string Table(const TableDesc& desc, size_t position) const {
    // A table without fields prints as its bare name, with no braces.
    if (desc.fields.empty()) return desc.name;
    std::string text = std::string(desc.name) + " { ";
    bool first = true;
    for (const FieldDesc& field : desc.fields) {
      if (!first) text += ", ";
      first = false;
      text += field.name;
      text += ": ";
      text += Field(field, position);
    }
    return text + " }";
  }

 private:
  size_t FieldPosition(size_t table, uint16_t id) const {
    return FieldPositionAt(buffer_.data(), table, id);
  }
  // An offset counts from the position of its own word, not from the start of the buffer or table.
  size_t Follow(size_t at) const { return at + LoadLE<uint32_t>(buffer_.data() + at); }

  std::string Field(const FieldDesc& field, size_t table) const {
    // Position 0 can mean absent because the buffer begins with the root offset, so no field lies
    // there.
    const size_t at = FieldPosition(table, field.id);
    const uint8_t* data = buffer_.data();
    const EnumDesc* enumeration = field.enumeration ? &field.enumeration() : nullptr;
    switch (field.kind) {
      case FieldKind::Scalar:
      case FieldKind::UnionType: {
        if (at != 0) return ScalarText(field.scalar, enumeration, data + at);
        if (field.scalar == ScalarType::F32 || field.scalar == ScalarType::F64) {
          return FormatFloat(field.default_float);
        }
        if (enumeration != nullptr) return DumpEnumValue(*enumeration, field.default_int);
        return IntegerText(field.scalar, field.default_int);
      }
      case FieldKind::OptionalScalar:
        return at == 0 ? "None" : Some(ScalarText(field.scalar, enumeration, data + at));
      case FieldKind::Struct:
        return at == 0 ? "None" : Some(DumpStruct(field.structure(), data + at));
      case FieldKind::Table:
        return at == 0 ? "None" : Some(Table(field.table(), Follow(at)));
      case FieldKind::String: {
        if (at == 0) return "None";
        const size_t string = Follow(at);
        // A string is a 4-byte length followed by its text; the length leaves out the terminating
        // NUL.
        return Some(QuoteString(std::string_view(reinterpret_cast<const char*>(data + string + 4),
                                                 LoadLE<uint32_t>(data + string))));
      }
      case FieldKind::ScalarVector:
      case FieldKind::StructVector:
      case FieldKind::TableVector: {
        // A required vector prints as a bare list, an optional one inside Some(...), so an absent
        // optional vector differs from an empty one: None against Some([]).
        if (at == 0) return field.required ? "[]" : "None";
        const std::string list = Vector(field, Follow(at));
        return field.required ? list : Some(list);
      }
      case FieldKind::UnionValue: {
        // The discriminant has the id just before its value's, and reads as 0 when absent.
        const size_t type_at = FieldPosition(table, static_cast<uint16_t>(field.id - 1));
        const uint8_t discriminant = type_at == 0 ? 0 : data[type_at];
        const UnionMemberDesc* member = field.union_desc().Find(discriminant);
        // A discriminant that names no member gives None even if a value is present, since its
        // table type is unknown.
        if (member == nullptr) return "None";
        if (at == 0) return kUnionMismatch;
        return Table(member->table(), Follow(at));
      }
    }
    return {};
  }

  std::string Vector(const FieldDesc& field, size_t vector) const {
    const uint8_t* data = buffer_.data();
    const uint32_t length = LoadLE<uint32_t>(data + vector);
    const size_t body = vector + 4;
    std::string text = "[";
    for (uint32_t i = 0; i < length; ++i) {
      if (i != 0) text += ", ";
      switch (field.kind) {
        case FieldKind::ScalarVector: {
          const EnumDesc* enumeration = field.enumeration ? &field.enumeration() : nullptr;
          text += ScalarText(field.scalar, enumeration, data + body + ScalarWidth(field.scalar) * i);
          break;
        }
        case FieldKind::StructVector: {
          const StructDesc& desc = field.structure();
          // Structs lie inline, back to back. Widening the size first keeps the product from
          // wrapping at 32 bits.
          text += DumpStruct(desc, data + body + size_t{desc.size} * i);
          break;
        }
        default:
          // Table elements are offsets, each relative to its own slot in the vector.
          text += Table(field.table(), Follow(body + 4 * size_t{i}));
          break;
      }
    }
    return text + "]";
  }

  std::span<const uint8_t> buffer_;
};

}  // namespace

std::string FormatFloat(double value) { return FormatFloatImpl(value); }
std::string FormatFloat(float value) { return FormatFloatImpl(value); }

std::string QuoteString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[16];
          std::snprintf(escaped, sizeof(escaped), "\\u{%x}", byte);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

std::string DumpEnumValue(const EnumDesc& desc, int64_t value) {
  if (const char* name = desc.NameOf(value)) return name;
  return "<UNKNOWN " + std::to_string(value) + ">";
}

std::string EnumTextForm(const EnumDesc& desc, int64_t value) {
  if (const char* name = desc.NameOf(value)) return std::string(name) + "\n";
  return "Unknown ENUM: " + std::to_string(value) + "\n";
}

// Struct fields sit at fixed offsets and cannot be absent, so no Some or None appears. Their
// descriptions carry no enumeration, so an enum-valued field prints as its number.
std::string DumpStruct(const StructDesc& desc, const uint8_t* bytes) {
  std::string text = std::string(desc.name) + " { ";
  bool first = true;
  for (const StructFieldDesc& field : desc.fields) {
    if (!first) text += ", ";
    first = false;
    text += field.name;
    text += ": ";
    text += ScalarText(field.type, nullptr, bytes + field.offset);
  }
  return text + " }";
}

// The position is that of the table itself, as VerifiedRoot::root_position gives it, not that of
// an offset leading to it.
std::string DumpTable(const TableDesc& desc, std::span<const uint8_t> buffer, size_t position) {
  return TableDumper(buffer).Table(desc, position);
}

}  // namespace kxrt4_fb
