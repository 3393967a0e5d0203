// One-line textual dumps of schema values, which the runtime's messages
// embed: `Name { field: value, ... }`, `Some(...)`/`None`, enum names or
// `<UNKNOWN n>`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "kxrt4_fb/schema_desc.h"

namespace kxrt4_fb {

std::string DumpTable(const TableDesc& desc, std::span<const uint8_t> buffer, size_t position);
std::string DumpStruct(const StructDesc& desc, const uint8_t* bytes);
// The enumerator's name, or "<UNKNOWN n>".
std::string DumpEnumValue(const EnumDesc& desc, int64_t value);
// The name and a line feed, or "Unknown ENUM: n" and a line feed.
std::string EnumTextForm(const EnumDesc& desc, int64_t value);

// Shortest text that reads back to the same value, with at least one digit
// after the point; exponent form below 1e-4 and from 1e16 on.
std::string FormatFloat(double value);
std::string FormatFloat(float value);
// The text between double quotes, with quotes, backslashes and control
// characters escaped.
std::string QuoteString(std::string_view text);

template <class E>
const EnumDesc& EnumDescOf() {
  return DescribeEnum(static_cast<E*>(nullptr));
}

template <class E>
int64_t EnumNumber(E value) {
  return static_cast<int64_t>(static_cast<std::underlying_type_t<E>>(value));
}

// Name of an enum value, or null when no enumerator has it.
template <class E>
const char* EnumName(E value) {
  return EnumDescOf<E>().NameOf(EnumNumber(value));
}

template <class E>
std::string DumpEnum(E value) {
  return DumpEnumValue(EnumDescOf<E>(), EnumNumber(value));
}

template <class E>
std::string EnumText(E value) {
  return EnumTextForm(EnumDescOf<E>(), EnumNumber(value));
}

}  // namespace kxrt4_fb
