/*
 * Pins down the element type codes: their names, widths and alignments, how tensor types print,
 * and which type results when several meet. Expected results are written out as tables, with
 * failure messages built from the type names. Promotion is covered in layers: the plain pairs of
 * the table, the rules that come ahead of it, the pairs that trap, and last the choice for whole
 * tensors, where shape matters as well as type.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kxtl/element_type.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using E = ElementType;

TEST(ElementTypeName, EveryCodeOfTheTable) {
  // In each row the code shifted right by 16 bits equals the width: 0x1003C8 gives 0x10 = 16. The
  // lower bits tell types of one width apart, so a new entry has to keep both parts consistent.
  const std::vector<std::tuple<std::uint64_t, const char *, std::int64_t>> table = {
      {0x10001, "cf8", 1},        {0x10101, "si4x2", 1},      {0x10102, "si8", 1},        {0x10201, "ui8", 1},
      {0x10205, "bool8", 1},      {0x103C8, "opaque8", 1},    {0x20002, "f16", 2},        {0x20005, "vbf16", 2},
      {0x20103, "si16", 2},       {0x20202, "ui16", 2},       {0x203C8, "opaque16", 2},   {0x40003, "f32", 4},
      {0x40006, "vf32", 4},       {0x40007, "tf32", 4},       {0x40104, "si32", 4},       {0x40203, "ui32", 4},
      {0x403C8, "opaque32", 4},   {0x80004, "f64", 8},        {0x80105, "si64", 8},       {0x80204, "ui64", 8},
      {0x803C8, "opaque64", 8},   {0x1003C8, "opaque128", 16}, {0x2003C8, "opaque256", 32}, {0x4003C8, "opaque512", 64},
      {0x8003C8, "opaque1024", 128}, {0x10003C8, "opaque2048", 256},
  };
  for (const auto &[code, name, width] : table) {
    const auto type = static_cast<ElementType>(code);
    EXPECT_STREQ(getElementTypeName(type), name);
    EXPECT_EQ(getElementByteWidth(type), width) << name;
  }
  EXPECT_STREQ(getElementTypeName(E::invalid), "invalid");
  EXPECT_STREQ(getElementTypeName(static_cast<ElementType>(0x12345)), "unreachable");
  // An unlisted code yields a printable string, not a null pointer. This one needs 33 bits, so it
  // also covers codes wider than 32.
  EXPECT_STREQ(getElementTypeName(static_cast<ElementType>(0x1FFFFFFFFull)), "unreachable");
}

TEST(ElementAlignment, TheLoadedTypesAlignment) {
  // For the numeric types listed the alignment equals the width, but opaque types have 1 however
  // wide they are, so their views may start at any byte. Invalid and unlisted codes get 1 too.
  const std::vector<std::pair<E, std::int64_t>> table = {
      {E::cf8, 1},     {E::si4x2, 1},  {E::si8, 1},      {E::ui8, 1},     {E::bool8, 1},    {E::f16, 2},
      {E::vbf16, 2},   {E::si16, 2},   {E::ui16, 2},     {E::f32, 4},     {E::vf32, 4},     {E::tf32, 4},
      {E::si32, 4},    {E::ui32, 4},   {E::f64, 8},      {E::si64, 8},    {E::ui64, 8},     {E::opaque8, 1},
      {E::opaque32, 1}, {E::opaque64, 1}, {E::opaque2048, 1}, {E::invalid, 1}, {static_cast<E>(0x30000), 1},
  };
  for (const auto &[type, alignment] : table)
    EXPECT_EQ(getElementAlignment(type), alignment) << getElementTypeName(type);
}

TEST(TensorTypePrinting, NameAndSizes) {
  // Rank 0 prints no comma and no extents, and a dynamic extent keeps its minus sign, as in 1x-2.
  // Streaming and fmt have to give the same text.
  const std::vector<std::pair<TensorType, std::string>> cases = {
      {TensorType({2, 3, 4}, E::f32), "TensorType<f32,2x3x4>"},
      {TensorType({}, E::si8), "TensorType<si8>"},
      {TensorType({5}, E::invalid), "TensorType<invalid,5>"},
      {TensorType({1, -2}, static_cast<ElementType>(7)), "TensorType<unreachable,1x-2>"},
  };
  for (const auto &[type, text] : cases) {
    std::ostringstream stream;
    stream << type;
    EXPECT_EQ(stream.str(), text);
    EXPECT_EQ(fmt::format("{}", type), text);
  }
}

// A rank its array cannot hold is printed as a number, no extent read past
// the eleven it holds.
TEST(TensorTypePrinting, ARankPastTheArrayIsPrintedAsANumber) {
  // 12 is the first rank past the array, and 2^31 would turn negative in a 32-bit int, so the
  // number must be printed from the full value.
  for (const std::int64_t rank : {std::int64_t{-1}, std::int64_t{12}, std::int64_t{1} << 31}) {
    TensorType type({1, 2}, E::f32);
    type.rank = rank;
    std::ostringstream stream;
    stream << type;
    EXPECT_EQ(stream.str(), fmt::format("TensorType<f32,rank {}>", rank));
  }
  TensorType eleven(std::vector<long>(11, 3), E::si8);
  EXPECT_EQ(fmt::format("{}", eleven), "TensorType<si8,3x3x3x3x3x3x3x3x3x3x3>");
}

std::string namesOf(const std::vector<E> &types) {
  std::string names;
  for (E type : types)
    names += std::string(names.empty() ? "" : ",") + getElementTypeName(type);
  return names;
}

TEST(WidestElementType, TableOfCases) {
  // Kind goes before width: f16 beats si64, opaque32 beats si64, and f32 beats an equally wide
  // opaque32 listed ahead of it. Within a kind the wider type wins, and a tie keeps the first, so
  // si32 before ui32 gives si32. Invalid entries are passed over, and it is the result when
  // nothing else is left.
  const std::vector<std::pair<std::vector<E>, E>> cases = {
      {{E::invalid, E::bool8, E::si8}, E::bool8},
      {{E::si8, E::bool8, E::ui16}, E::ui16},
      {{E::si16, E::f16, E::si64}, E::f16},
      {{E::opaque32, E::f32}, E::f32},
      {{E::opaque32, E::si64}, E::opaque32},
      {{E::si32, E::ui32}, E::si32},
      {{E::f16, E::vbf16}, E::f16},
      {{E::f16, E::f64, E::f32}, E::f64},
      {{E::bool8, E::si8}, E::bool8}, // equal widths keep the earlier entry
      {{E::bool8, E::si16}, E::si16},
      {{E::si8, E::bool8}, E::si8},
      {{}, E::invalid},
      {{E::invalid, E::invalid}, E::invalid},
  };
  for (const auto &[types, expected] : cases)
    EXPECT_EQ(getWidestElementType(types), expected) << namesOf(types);
}

// The promotion table, rows the first operand, written out independently
// of the library's own table.
const char *const promotionRows[] = {
    "bool8 bool8 ui8 si8 ui16 si16 ui32 si32 si64 f16 f32 f64",
    "ui8 ui8 ui8 si16 ui16 si16 ui32 si32 si64 f16 f32 f64",
    "si8 si8 si16 si8 si32 si16 si64 si32 si64 f16 f32 f64",
    "ui16 si16 ui16 si32 ui16 si32 ui32 si64 si64 f16 f32 f64",
    "si16 si16 si16 si16 si32 si16 si64 si32 si64 f16 f32 f64",
    "ui32 si32 ui32 si64 ui32 si64 ui32 ui64 si64 f16 f32 f64",
    "si32 si32 si32 si32 si64 si32 si64 si32 si64 f16 f32 f64",
    "si64 si64 si64 si64 si64 si64 si64 si64 si64 f16 f32 f64",
    "f16 f16 f16 f16 f16 f16 f16 f16 f16 f16 f32 f64",
    "f32 f32 f32 f32 f32 f32 f32 f32 f32 f32 f32 f64",
    "f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64 f64",
};

ElementType typeNamed(const std::string &name) {
  static const std::map<std::string, E> byName = {
      {"bool8", E::bool8}, {"ui8", E::ui8},   {"si8", E::si8},   {"ui16", E::ui16},
      {"si16", E::si16},   {"ui32", E::ui32}, {"si32", E::si32}, {"si64", E::si64},
      {"ui64", E::ui64},   {"f16", E::f16},   {"f32", E::f32},   {"f64", E::f64}};
  // A name missing from the map throws, so a misspelt table entry fails the test instead of
  // passing as some default type.
  return byName.at(name);
}

TEST(PromoteElementTypes, EveryEntryOfTheTable) {
  const std::vector<std::string> columns = {"bool8", "ui8", "si8", "ui16", "si16", "ui32",
                                            "si32",  "si64", "f16", "f32",  "f64"};
  // The first word of a row is the left operand, and the other eleven are results in the order of
  // the columns. Operand order matters: ui32 with si32 gives ui64, but si32 with ui32 gives si64,
  // so the arguments must not be swapped.
  for (const char *row : promotionRows) {
    std::istringstream words(row);
    std::string first;
    words >> first;
    for (const std::string &second : columns) {
      // Declared afresh for each column, so a row that runs short leaves it empty and the name
      // lookup throws.
      std::string expected;
      words >> expected;
      EXPECT_EQ(promoteElementTypes(typeNamed(first), typeNamed(second)), typeNamed(expected))
          << first << " with " << second;
    }
  }
}

TEST(PromoteElementTypes, RulesBeforeTheTable) {
  // Equal types return themselves, even opaque8, cf8 and ui64, which otherwise have few partners.
  // Invalid with cf8 gives invalid and does not trap, and ui64 yields to f16 or f32.
  const std::vector<std::tuple<E, E, E>> cases = {
      {E::si8, E::si8, E::si8},           {E::opaque8, E::opaque8, E::opaque8}, {E::opaque8, E::si8, E::invalid},
      {E::f32, E::opaque32, E::invalid},  {E::ui64, E::f16, E::f16},            {E::f32, E::ui64, E::f32},
      {E::ui64, E::ui64, E::ui64},        {E::invalid, E::cf8, E::invalid},     {E::cf8, E::invalid, E::invalid},
      {E::vbf16, E::f32, E::invalid},     {E::si4x2, E::si8, E::invalid},       {E::f32, E::tf32, E::invalid},
      {E::cf8, E::cf8, E::cf8},
  };
  for (const auto &[a, b, expected] : cases)
    EXPECT_EQ(promoteElementTypes(a, b), expected) << getElementTypeName(a) << " with " << getElementTypeName(b);
}

TEST(PromoteElementTypesDeathTest, UnsupportedPromotionsTrap) {
  EXPECT_KXTL_TRAP(promoteElementTypes(E::ui64, E::si8), "Promotion for uint64 is not supported");
  EXPECT_KXTL_TRAP(promoteElementTypes(E::bool8, E::ui64), "Promotion for uint64 is not supported");
  EXPECT_KXTL_TRAP(promoteElementTypes(E::cf8, E::f32), "Promotion for Float8 types is not supported");
  // Both operands are troublesome here, and the Float8 message has to win over the uint64 one.
  EXPECT_KXTL_TRAP(promoteElementTypes(E::ui64, E::cf8), "Promotion for Float8 types is not supported");
}

// Only a shape and type, with packed strides for the type's own width and no storage.
Tensor typed(std::vector<long> shape, E type) {
  return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
}

TEST(PromoteTensorTypes, ScalarsDoNotWidenTensorsOfTheirCategory) {
  // A tensor of one element, [1] as well as rank 0, gives way to a larger one of the same
  // category: [4, 4] si8 with [1] si32 stays si8. A scalar of a higher category still decides, so
  // [4] si8 with an f32 scalar gives f32, and bool8 ranks below the integers. Two tensors of
  // several elements follow the promotion table, operand order included.
  const std::vector<std::tuple<Tensor, Tensor, E>> cases = {
      {typed({4, 4}, E::si8), typed({1}, E::si32), E::si8},
      {typed({1}, E::si32), typed({4, 4}, E::si8), E::si8},
      {typed({4}, E::ui32), typed({4}, E::si32), E::ui64},
      {typed({4}, E::si32), typed({4}, E::ui32), E::si64},
      {typed({}, E::f32), typed({}, E::si32), E::f32},
      {typed({}, E::si32), typed({}, E::f32), E::f32},
      {typed({4}, E::si8), typed({}, E::f32), E::f32},
      {typed({4}, E::f16), typed({}, E::f64), E::f16},
      {typed({4}, E::si16), typed({}, E::bool8), E::si16},
      {typed({4}, E::bool8), typed({}, E::si8), E::si8},
      {typed({2}, E::si8), typed({2}, E::si32), E::si32},
  };
  for (const auto &[lhs, rhs, expected] : cases)
    EXPECT_EQ(promoteTensorTypes(lhs, rhs), expected) << lhs << " " << rhs;
}

} // namespace
} // namespace kxtl
