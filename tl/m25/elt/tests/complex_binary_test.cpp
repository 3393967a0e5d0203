// The complex binary: every (mode, clamp, fout, lhs, rhs) row against numpy,
// the worked trace examples as golden lines, the arithmetic's edge cases,
// the walk and its keys, the psum cut, the refusals in check order and the
// run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "complex_binary.h"
#include "kxtl/element_count.h"
#include "reduce_test_support.h"

// Named apart: the unity build joins this program's test files.
namespace complexbinarytest {
namespace {

using elttest::outputValues;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::RoundMode;
using kxtl::Tensor;
using kxtl::m25::intrinsic::EltComplexBinary;
using kxtl::m25::intrinsic::parseEltComplexBinaryMode;

using Lines = std::vector<std::string>;
using Values = std::vector<std::int64_t>;
using Shape = std::vector<long>;

// Any width other than 8 or 16 maps to si32, so a mistyped width in a fixture row is not reported
// here but surfaces as a wrong result or a refusal in the test that uses it.
ElementType typeOfBits(int bits) {
  return bits == 8 ? ElementType::si8 : (bits == 16 ? ElementType::si16 : ElementType::si32);
}

// A packed tensor of an si8, si16 or si32 type holding values (0 past them).
Tensor typed(ElementType type, const Shape &shape, const Values &values) {
  // The type picks the C++ element type, and the vector built from the iterator range narrows each
  // int64 on the way in: 300 given for si8 would be stored as 44. Callers therefore have to pass
  // values that fit the type they name.
  switch (type) {
  case ElementType::si8:
    return m25test::tensorOf<std::int8_t>(shape, type, std::vector<std::int8_t>(values.begin(), values.end()));
  case ElementType::si16:
    return m25test::tensorOf<std::int16_t>(shape, type, std::vector<std::int16_t>(values.begin(), values.end()));
  // Besides si32, every type without its own case lands here and is stored as 32-bit integers, so
  // extend the switch before passing a type of another width.
  default:
    return m25test::tensorOf<std::int32_t>(shape, type, std::vector<std::int32_t>(values.begin(), values.end()));
  }
}

// fout over a storage twice as long in its last axis, every element (and
// every gap between them) at the sentinel: the results must be copied back
// into the viewed elements only.
template <typename T> Tensor stridedOutput(ElementType type, const Shape &shape) {
  // For shape {2, 3} the storage is {2, 6}. Its packed strides {6, 1} become {6, 2}, so the view's
  // elements sit at 0, 2, 4, 6, 8 and 10 and each odd position is a gap. The shape needs at least
  // one axis, because back() of an empty vector is undefined.
  Shape wide = shape;
  wide.back() *= 2;
  Tensor storage = m25test::filled<T>(wide, type, elttest::sentinel);
  Shape strides(storage.getStrides().begin(), storage.getStrides().end());
  strides.back() *= 2;
  // The view takes the original shape but the wide storage's own handle. That is why storageBytes
  // can later see the gaps, which the view itself never addresses.
  return Tensor(shape, strides, type, 0, storage.storage);
}

// This overload picks T from the run-time type. The calls below name the template argument
// explicitly, so they reach the template above and do not recurse into this function.
Tensor stridedOutput(ElementType type, const Shape &shape) {
  switch (type) {
  case ElementType::si8:
    return stridedOutput<std::int8_t>(type, shape);
  case ElementType::si16:
    return stridedOutput<std::int16_t>(type, shape);
  default:
    return stridedOutput<std::int32_t>(type, shape);
  }
}

// Every byte of a tensor's storage, gaps included.
std::vector<std::uint8_t> storageBytes(const Tensor &tensor) {
  // Reads from the start of the storage for its full byte size and ignores shape and strides,
  // which is what makes the gaps of a strided view visible.
  const auto *bytes = static_cast<const std::uint8_t *>(tensor.storage->data);
  return std::vector<std::uint8_t>(bytes, bytes + tensor.storage->size);
}

// The coordinate of element index of shape, in row-major order; (0, i) for a
// rank-1 shape, as the walk keys it.
std::vector<long> traceKey(const Shape &shape, std::int64_t index) {
  // Peels off the last axis first. For shape {2, 3} and index 5, 5 % 3 gives 2, then 5 / 3 = 1
  // gives 1, so the key is {1, 2}. An extent of 0 would divide by zero, so the shape must have
  // elements.
  std::vector<long> key(shape.size());
  // The test decrements d after comparing it, so the body sees size - 1 down to 0 and the unsigned
  // counter is not used after it wraps.
  for (std::size_t d = shape.size(); d-- > 0;) {
    key[d] = static_cast<long>(index % shape[d]);
    index /= shape[d];
  }
  // The extra leading 0 turns index 5 of shape {8} into {0, 5}; a bare {5} would match no element
  // of the walk.
  if (shape.size() == 1)
    key.insert(key.begin(), 0);
  return key;
}

// The rows of the included fixture initialize this struct by position, so the order of the fields
// is part of the fixture's format. Reordering or inserting a field means regenerating the rows.
struct FixtureCase {
  const char *mode;
  bool clamp;
  int foutBits, lhsBits, rhsBits;
  const char *roundMode;
  bool strided;
  Shape foutShape, lhsShape;
  Values lhs;
  Shape rhsShape;
  Values rhs;
  // There is no width field for psum because the test builds it as si32 in every row.
  Shape psumShape;
  Values psum;
  Values expected;
};

// The included text is pasted between the braces, so it may hold only initializer rows, not
// declarations.
const std::vector<FixtureCase> fixtureCases = {
#include "fixtures/complex_binary_fixture.inc"
};

TEST(EltComplexBinaryFixture, EveryModeFormAndTypeRowMatchesNumpy) {
  // Pins the table to 144 rows, so that a truncated or empty fixture fails here instead of passing
  // with fewer comparisons.
  ASSERT_EQ(fixtureCases.size(), 4u * 36u);
  int traced = 0;
  for (std::size_t index = 0; index < fixtureCases.size(); ++index) {
    const FixtureCase &c = fixtureCases[index];
    // The label carries the mode, form, widths, round mode and row number, because a failure
    // inside the loop would otherwise not say which row caused it.
    const std::string label = std::string(c.mode) + (c.clamp ? " clamp " : " wrap ") + std::to_string(c.foutBits) +
                              "/" + std::to_string(c.lhsBits) + "/" + std::to_string(c.rhsBits) + " " + c.roundMode +
                              " row " + std::to_string(index);
    const ElementType foutType = typeOfBits(c.foutBits);
    const Tensor lhs = typed(typeOfBits(c.lhsBits), c.lhsShape, c.lhs);
    const Tensor rhs = typed(typeOfBits(c.rhsBits), c.rhsShape, c.rhs);
    const Tensor psum = typed(ElementType::si32, c.psumShape, c.psum);
    // A count that can't be computed becomes 0 and is then handled like an empty fout: the call
    // must still succeed, but no values are compared.
    const std::int64_t elements = kxtl::checkedElementCount(c.foutShape).value_or(0);
    // The strided form is used only when there are elements. Otherwise fout comes from the
    // ordinary output helper, even if the row asks for strides.
    Tensor fout = c.strided && elements > 0 ? stridedOutput(foutType, c.foutShape) : elttest::output(foutType, c.foutShape);
    const LogicalResult result = EltComplexBinary(fout, lhs, rhs, psum, c.mode, c.roundMode, c.clamp);
    ASSERT_TRUE(result.succeeded) << label << ": " << result.message;
    // An empty fout has nothing to compare and no last element. Going on would ask traceKey for
    // index -1 and divide by the zero extent.
    if (elements == 0)
      continue;
    EXPECT_EQ(outputValues(fout), c.expected) << label;
    if (c.strided) {
      // The gaps between fout's elements keep the sentinel.
      const std::vector<std::uint8_t> bytes = storageBytes(fout);
      // With si16 and three elements the storage is 12 bytes and the loop visits bytes 2, 6 and
      // 10, the first byte of each gap. The step of two widths relies on the layout that
      // stridedOutput builds.
      const auto width = static_cast<std::size_t>(fout.getElementByteWidth());
      for (std::size_t at = width; at < 2 * static_cast<std::size_t>(elements) * width; at += 2 * width)
        EXPECT_EQ(bytes[at], elttest::sentinel) << label;
    }
    // A sample of rows again with the trace point at their last element: the
    // traced walk stores what the plain one does.
    if (index % 5 == 0) {
      // The repeat uses a fresh output from the ordinary helper, even for a strided row, so the
      // values from the first call can't satisfy the comparison below.
      Tensor again = elttest::output(foutType, c.foutShape);
      // The trace point has to exist before the call it observes. Choosing the last element means
      // the walk must reach the end with a correct key before anything is logged.
      m25test::TraceAt trace(traceKey(c.foutShape, elements - 1));
      ASSERT_TRUE(EltComplexBinary(again, lhs, rhs, psum, c.mode, c.roundMode, c.clamp).succeeded) << label;
      EXPECT_EQ(outputValues(again), c.expected) << label;
      EXPECT_FALSE(trace.lines().empty()) << label;
      ++traced;
    }
  }
  // Of 144 rows, the indices 0, 5, up to 140 make 29 candidates. The bound leaves room for four of
  // them to be skipped as empty, yet fails if the sampling stops running.
  EXPECT_GE(traced, 25);
}

TEST(EltComplexBinaryModes, NamesAreExactAndCaseSensitive) {
  // SADD and RESCALE are two names for code 3, and 4 is the answer for any name here that doesn't
  // match. The lower-case, empty and trailing-space entries show that nothing is folded or
  // trimmed.
  for (const auto &[name, code] : std::vector<std::pair<std::string, int>>{{"MUL", 0},
                                                                          {"ADD", 1},
                                                                          {"SUB", 2},
                                                                          {"SADD", 3},
                                                                          {"RESCALE", 3},
                                                                          {"mul", 4},
                                                                          {"", 4},
                                                                          {"MUL ", 4},
                                                                          {"SELECT", 4}})
    EXPECT_EQ(parseEltComplexBinaryMode(name), code) << '"' << name << '"';
}

TEST(EltComplexBinaryShifts, TheCappedShiftTakesSixBitsAndAtMost48) {
  using kxtl::m25::elt::shiftPsumTraced48;
  // With 2^50 the largest shifts still leave distinct nonzero results: 48 gives 4 and 47 gives 8.
  // Of the field only the low six bits count, so 0x71 (113) becomes 49 and is then capped to 48,
  // while 0xC5 (197) becomes 5.
  const std::int64_t big = std::int64_t{1} << 50;
  for (const auto &[field, amount] : std::vector<std::pair<std::uint32_t, int>>{
           {63, 48}, {0x71, 48}, {0x30, 48}, {0x2F, 47}, {0xC5, 5}, {0, 0}})
    EXPECT_EQ(shiftPsumTraced48(field, big, RoundMode::FLOOR, false), big >> amount) << field;
  m25test::TraceAt trace({0});
  // The value is -1.5 after the shift by 48, and ROUND takes the half upwards to -1. Rounding
  // halves away from zero would give -2.
  EXPECT_EQ(shiftPsumTraced48(0x3F, -(std::int64_t{3} << 47), RoundMode::ROUND, true), -1);
  // 3 stands outside the known round modes: the value comes back unshifted, yet the log still
  // names the amount, 35, that the field asked for.
  EXPECT_EQ(shiftPsumTraced48(0x23, 70000, static_cast<RoundMode>(3), true), 70000);
  // 70000 / 32 is 2187.5, which CEIL raises to 2188. The last argument is false, so this call adds
  // no line and the log below holds just two.
  EXPECT_EQ(shiftPsumTraced48(0xC5, 70000, RoundMode::CEIL, false), 2188);
  EXPECT_EQ(trace.lines(), (Lines{"psum >>round= 48 // -1", "psum >>unknown= 35 // 70000"}));
}

// One traced element of a call whose operands are single values broadcast
// to every element of fout.
struct GoldenCase {
  const char *what;
  const char *mode;
  bool clamp;
  ElementType fout;
  Shape shape;
  ElementType lhsType;
  // The operands a and b and the control word are held as int64 and narrowed by typed to the type
  // given for each; the word always becomes si32.
  std::int64_t a;
  ElementType rhsType;
  std::int64_t b;
  std::int64_t word;
  const char *roundMode;
  // The coordinate of the traced element in the form the walk keys it, so a rank-1 shape needs a
  // leading 0, as in {0, 1}.
  std::vector<long> point;
  Lines lines;
  // The value after conversion to fout's type, which can differ from the last psum line: -262
  // written to si8 without clamp is stored as -6.
  std::int64_t stored;
};

TEST(EltComplexBinaryTrace, WorkedExamplesLogTheirLinesBitForBit) {
  const ElementType si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  // The word is a set of fields. Its low bits give the final right shift. Outside MUL, bits 12..8
  // shift b, to the left when bit 13 is set and otherwise to the right with floor. SADD and
  // RESCALE also multiply a by the signed upper 16 bits. For 8707 (0x2203) with a = -5 and b =
  // 300: 300 << 2 is 1200, adding a gives 1195, and shifting right by 3 with ROUND gives 149.
  const std::vector<GoldenCase> cases = {
      {"multiply into si8, rank 3", "MUL", false, si8, {1, 2, 3}, si16, 300, si16, -7, 0x7F03, "ROUND", {0, 1, 2},
       {"a = lhs[0,1,2] // 300", "b = rhs[0,1,2] // -7", "psum = a * b // -2100", "psum >>round= 3 // -262",
        "fout[0,1,2] = psum // -6"},
       -6},
      {"multiply into si16", "MUL", false, si16, {1, 4}, si8, -3, si8, 7, 1, "FLOOR", {0, 3},
       {"a = lhs[0,3] // -3", "b = rhs[0,3] // 7", "psum = a * b // -21", "psum >>floor= 1 // -11",
        "fout[0,3] = psum // -11"},
       -11},
      {"multiply with clamp into si32", "MUL", true, si32, {2, 3}, si8, -7, si16, 301, 0x22, "FLOOR", {1, 2},
       {"a = lhs[1,2] // -7", "b = rhs[1,2] // 301", "psum = a * b // -2107", "psum >>floor= 2 // -527",
        "psum = clamp32(psum) // -527", "fout[1,2] = psum // -527"},
       -527},
      {"multiply with clamp into si32, ceil", "MUL", true, si32, {2, 3}, si8, -7, si16, 301, 0x22, "CEIL", {1, 2},
       {"a = lhs[1,2] // -7", "b = rhs[1,2] // 301", "psum = a * b // -2107", "psum >>ceil= 2 // -526",
        "psum = clamp32(psum) // -526", "fout[1,2] = psum // -526"},
       -526},
      {"multiply with clamp, si32 lhs, 64-bit product", "MUL", true, si8, {1, 2}, si32, -2147483648, si8, -128, 0,
       "FLOOR", {0, 1},
       {"a = lhs[0,1] // -2147483648", "b = rhs[0,1] // -128", "psum = a * b // 274877906944",
        "psum >>floor= 0 // 274877906944", "psum = clamp8(psum) // 127", "fout[0,1] = psum // 127"},
       127},
      {"an unknown round name shifts nothing", "MUL", true, si16, {1, 1}, si8, 100, si16, 3, 2, "round", {0, 0},
       {"a = lhs[0,0] // 100", "b = rhs[0,0] // 3", "psum = a * b // 300", "psum >>unknown= 2 // 300",
        "psum = clamp16(psum) // 300", "fout[0,0] = psum // 300"},
       300},
      {"subtract into si8", "SUB", false, si8, {1, 4}, si8, 5, si8, -3, 0x2201, "ROUND", {0, 3},
       {"a = lhs[0,3] // 5", "b = rhs[0,3] // -3", "psum <<= 2 // -> -12", "psum -= a // -17", "psum >>round= 1 // -8",
        "fout[0,3] = psum // -8"},
       -8},
      {"subtract with clamp into si8", "SUB", true, si8, {1, 4}, si16, 100, si8, -3, 0x2801, "FLOOR", {0, 3},
       {"a = lhs[0,3] // 100", "b = rhs[0,3] // -3", "psum <<= 8 // -> -768", "psum -= a // -868",
        "psum >>floor= 1 // -434", "psum = clamp8(psum) // -128", "fout[0,3] = psum // -128"},
       -128},
      {"add into si32", "ADD", false, si32, {1, 4}, si8, 5, si8, 3, 0x2101, "FLOOR", {0, 3},
       {"a = lhs[0,3] // 5", "b = rhs[0,3] // 3", "psum <<= 1 // -> 6", "psum += a // 11", "psum >>floor= 1 // 5",
        "fout[0,3] = psum // 5"},
       5},
      {"add with clamp into si8", "ADD", true, si8, {1, 3}, si8, 100, si8, 3, 0x2201, "ROUND", {0, 2},
       {"a = lhs[0,2] // 100", "b = rhs[0,2] // 3", "psum <<= 2 // -> 12", "psum += a // 112", "psum >>round= 1 // 56",
        "psum = clamp8(psum) // 56", "fout[0,2] = psum // 56"},
       56},
      {"add with clamp into si16, 149", "ADD", true, si16, {2, 2}, si8, -5, si16, 300, 8707, "ROUND", {1, 0},
       {"a = lhs[1,0] // -5", "b = rhs[1,0] // 300", "psum <<= 2 // -> 1200", "psum += a // 1195",
        "psum >>round= 3 // 149", "psum = clamp16(psum) // 149", "fout[1,0] = psum // 149"},
       149},
      {"add with clamp into si16, ceil", "ADD", true, si16, {2, 2}, si8, -5, si16, 300, 8707, "CEIL", {1, 0},
       {"a = lhs[1,0] // -5", "b = rhs[1,0] // 300", "psum <<= 2 // -> 1200", "psum += a // 1195",
        "psum >>ceil= 3 // 150", "psum = clamp16(psum) // 150", "fout[1,0] = psum // 150"},
       150},
      {"subtract into si8, rank 5", "SUB", false, si8, {1, 2, 3, 4, 5}, si8, -3, si8, 5, 0x2201, "FLOOR",
       {0, 1, 2, 3, 4},
       {"a = lhs[0,1,2,3,4] // -3", "b = rhs[0,1,2,3,4] // 5", "psum <<= 2 // -> 20", "psum -= a // 23",
        "psum >>floor= 1 // 11", "fout[0,1,2,3,4] = psum // 11"},
       11},
      {"rescale with clamp into si8, rank 5", "SADD", true, si8, {2, 1, 1, 3, 4}, si8, 100, si8, -7,
       (3 << 16) | 0x0101, "ROUND", {1, 0, 0, 2, 3},
       {"a = lhs[1,0,0,2,3] // 100", "b = rhs[1,0,0,2,3] // -7", "psum >>floor= 1 // -4", "psum += a * 3 // 296",
        "psum >>round= 1 // 148", "psum = clamp8(psum) // 127", "fout[1,0,0,2,3] = psum // 127"},
       127},
      {"rescale with clamp, 127 x 32767 into si16", "RESCALE", true, si16, {2}, si8, 127, si8, 0, 32767 << 16,
       "FLOOR", {0, 1},
       {"a = lhs[0,1] // 127", "b = rhs[0,1] // 0", "psum >>floor= 0 // 0", "psum += a * 32767 // 4161409",
        "psum >>floor= 0 // 4161409", "psum = clamp16(psum) // 32767", "fout[0,1] = psum // 32767"},
       32767},
      {"rescale wrapping, 127 x 32767 into si16", "SADD", false, si16, {2}, si8, 127, si8, 0, 32767 << 16, "FLOOR",
       {0, 1},
       {"a = lhs[0,1] // 127", "b = rhs[0,1] // 0", "psum >>floor= 0 // 0", "psum += a * 32767 // 4161409",
        "psum >>floor= 0 // 4161409", "fout[0,1] = psum // 32641"},
       32641},
      {"rescale with clamp, si32 lhs into si16", "SADD", true, si16, {3, 1}, si32, 100, si8, -3, (256 << 16) | 0x2208,
       "ROUND", {2, 0},
       {"a = lhs[2,0] // 100", "b = rhs[2,0] // -3", "psum <<= 2 // -> -12", "psum += a * 256 // 25588",
        "psum >>round= 8 // 100", "psum = clamp16(psum) // 100", "fout[2,0] = psum // 100"},
       100},
  };
  for (const GoldenCase &c : cases) {
    Tensor fout = elttest::output(c.fout, c.shape);
    // An empty shape makes a rank-0 tensor with one value, which broadcasting repeats for every
    // element of fout. Expected values are therefore the same at each coordinate.
    const Tensor lhs = typed(c.lhsType, {}, {c.a});
    const Tensor rhs = typed(c.rhsType, {}, {c.b});
    const Tensor psum = typed(ElementType::si32, {}, {c.word});
    m25test::TraceAt trace(c.point);
    ASSERT_TRUE(EltComplexBinary(fout, lhs, rhs, psum, c.mode, c.roundMode, c.clamp).succeeded) << c.what;
    // Comparing the whole list also proves that just the element at the trace point logged; a
    // second element would append its own lines.
    EXPECT_EQ(trace.lines(), c.lines) << c.what;
    // The parentheses matter: they build as many copies of stored as fout has elements, so the
    // untraced elements are checked too. Braces would make a list of two numbers.
    EXPECT_EQ(outputValues(fout), Values(outputValues(fout).size(), c.stored)) << c.what;
  }
}

// One element's value: a single lhs, rhs and word, fout of one element.
struct ValueCase {
  const char *what;
  const char *mode;
  bool clamp;
  ElementType fout, lhsType, rhsType;
  // a and b are lhs and rhs, and word is the single si32 psum element that carries the shifts and,
  // for SADD and RESCALE, the factor.
  std::int64_t a, b, word;
  const char *roundMode;
  // The value fout must hold after wrapping or saturating to its own type, so it also has to match
  // the number at the end of the trace's last line.
  std::int64_t stored;
};

TEST(EltComplexBinaryValues, EdgesOfEveryModeAndFormStoreTheUnitsValue) {
  const ElementType si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  const std::int64_t min32 = -2147483648, max32 = 2147483647;
  // The rows separate where wrapping happens. ADD and SUB wrap at 32 bits before the shift and the
  // clamp: 0 - min32 becomes min32 and only then saturates to -32768. SADD does the same for
  // narrow lhs types, but an si32 lhs keeps a 64-bit sum: max32 * 2 is 4294967294, which is stored
  // as -2 when cut to si32 and as max32 when clamped. That wide sum also takes a six-bit shift
  // capped at 48, where the 32-bit one uses five bits.
  const std::vector<ValueCase> cases = {
      {"low byte of 90000", "MUL", false, si8, si16, si16, 300, 300, 0, "FLOOR", -112},
      {"90000 saturated", "MUL", true, si8, si16, si16, 300, 300, 0, "FLOOR", 127},
      {"2^30 by 31, floor", "MUL", false, si8, si16, si16, -32768, -32768, 31, "FLOOR", 0},
      {"2^30 by 31, ceil", "MUL", false, si8, si16, si16, -32768, -32768, 31, "CEIL", 1},
      {"128 wraps", "MUL", false, si8, si8, si8, -128, -128, 7, "FLOOR", -128},
      {"128 saturates", "MUL", true, si8, si8, si8, -128, -128, 7, "FLOOR", 127},
      {"only bits 4..0 shift", "MUL", false, si16, si16, si8, -12, 1, 0xE3, "ROUND", -1},
      {"a word of -1 shifts by 31", "MUL", false, si32, si32, si16, max32, 32767, -1, "FLOOR", 32766},
      {"64-bit product cut to 8 bits", "MUL", false, si8, si32, si8, min32, -128, 0, "FLOOR", 0},
      {"64-bit product compared whole", "MUL", true, si8, si32, si8, min32, -128, 0, "FLOOR", 127},
      {"64-bit product by 31", "MUL", false, si8, si32, si8, min32, -128, 31, "FLOOR", -128},
      {"64-bit product into si32, low bits", "MUL", false, si32, si32, si16, max32, 32767, 0, "FLOOR", 2147450881},
      {"64-bit product into si32, saturated", "MUL", true, si32, si32, si16, min32, -32768, 0, "FLOOR", max32},
      {"64-bit product into si32 by 31", "MUL", true, si32, si32, si16, min32, -32768, 31, "FLOOR", 32768},
      {"unknown round mode: no shift", "MUL", true, si32, si32, si16, 100000, 30000, 4, "EVEN", max32},
      {"32768 saturated into si16", "MUL", true, si16, si16, si16, -32768, -32768, 15, "FLOOR", 32767},
      {"32768 wrapped into si16", "MUL", false, si16, si16, si16, -32768, -32768, 15, "FLOOR", -32768},
      {"rhs is the minuend", "SUB", false, si32, si32, si8, 1, 0, 0, "FLOOR", -1},
      {"difference wraps", "SUB", true, si16, si32, si8, min32, 0, 0, "FLOOR", -32768},
      {"left by 16 wraps the difference", "SUB", false, si32, si32, si16, 1, -32768, 0x3000, "FLOOR", max32},
      {"left by 17 wraps the rhs", "SUB", false, si32, si32, si16, 1, 32767, 0x3100, "FLOOR", -131073},
      {"si8 difference wraps", "SUB", false, si8, si8, si8, -100, 100, 0, "FLOOR", -56},
      {"right rhs shift floors", "SUB", false, si32, si8, si8, 0, -33, 0x0500, "FLOOR", -2},
      {"saturated difference", "SUB", true, si16, si32, si8, 100000, -128, 0x0100, "FLOOR", -32768},
      {"ignored bits of the word", "SUB", true, si16, si8, si8, 7, 20, -16160, "FLOOR", 13},
      {"sum wraps", "ADD", false, si32, si32, si8, max32, 1, 0, "FLOOR", min32},
      {"sum wraps below", "ADD", true, si32, si32, si8, min32, -1, 0, "FLOOR", max32},
      {"si8 sum wraps", "ADD", false, si8, si8, si8, 100, 100, 0, "FLOOR", -56},
      {"si8 sum saturates", "ADD", true, si8, si8, si8, 100, 100, 0, "FLOOR", 127},
      {"si16 sum wraps", "ADD", false, si16, si32, si16, 30000, 10000, 0, "FLOOR", -25536},
      {"left by 31 then wrap, saturated", "ADD", true, si16, si8, si16, -1, 1, 0x3F00, "FLOOR", 32767},
      {"left by 31 then wrap, si32", "ADD", true, si32, si8, si16, -1, 1, 0x3F00, "FLOOR", max32},
      {"zero mode: 300 into si8", "ADD", false, si8, si16, si8, 300, 0, 3, "ZERO", 44},
      {"round 11 by 1", "ADD", false, si16, si16, si8, 11, 0, 1, "ROUND", 6},
      {"round -11 by 1", "ADD", false, si16, si16, si8, -11, 0, 1, "ROUND", -5},
      {"ceil of the largest sum by 31", "ADD", false, si32, si32, si8, max32, 0, 31, "CEIL", 1},
      {"scaled sum of an si32 lhs by 32", "SADD", false, si16, si32, si8, max32, 0, (32767 << 16) | 0x20, "FLOOR",
       16383},
      {"scaled sum of an si32 lhs by 48", "SADD", false, si32, si32, si16, max32, 0, (32767 << 16) | 0x3F, "FLOOR", 0},
      {"bits 7..6 of the shift are ignored", "SADD", false, si32, si32, si16, max32, 0, (32767 << 16) | 0xE1, "FLOOR",
       8191},
      {"64-bit scaled sum cut to 32 bits", "SADD", false, si32, si32, si8, max32, 0, 2 << 16, "FLOOR", -2},
      {"64-bit scaled sum saturated", "SADD", true, si32, si32, si8, max32, 0, 2 << 16, "FLOOR", max32},
      {"64-bit scaled sum saturated into si8", "SADD", true, si8, si32, si16, -70000, 0, 1 << 16, "FLOOR", -128},
      {"32-bit scaled sum wraps", "SADD", false, si32, si16, si8, -32768, 1, (-32768 * 65536) | 0x3E00, "FLOOR",
       min32},
      {"32-bit scaled sum wraps, by 16", "SADD", false, si16, si16, si8, -32768, 1, (-32768 * 65536) | 0x3E10,
       "FLOOR", -32768},
      {"bit 5 does not shift a 32-bit sum", "SADD", false, si32, si16, si16, 64, 0, (1 << 16) | 0x21, "FLOOR", 32},
      {"127 x 32767 saturated into si8", "SADD", true, si8, si8, si8, 127, 0, 32767 << 16, "FLOOR", 127},
      {"127 x 32767 into si32", "SADD", true, si32, si8, si8, 127, 0, 32767 << 16, "FLOOR", 4161409},
      {"127 x 32767 wrapped into si8", "SADD", false, si8, si8, si16, 127, 0, 32767 << 16, "FLOOR", -127},
      {"a word of 0 keeps the low byte of b", "RESCALE", false, si8, si8, si16, 5, 300, 0, "FLOOR", 44},
      {"left by 31 of an odd b, si32", "SADD", true, si32, si8, si16, 9, 3, 0x3F00, "FLOOR", min32},
      {"left by 31 of an odd b, si16 wrap", "SADD", false, si16, si8, si16, 9, 3, 0x3F00, "FLOOR", 0},
  };
  for (const ValueCase &c : cases) {
    const Tensor lhs = typed(c.lhsType, {1}, {c.a});
    const Tensor rhs = typed(c.rhsType, {1}, {c.b});
    const Tensor psum = typed(ElementType::si32, {1}, {c.word});
    // This call runs before a trace point exists in the iteration, so it exercises the untraced
    // path; the same call is then repeated on a fresh output with tracing on. Both must store the
    // same value.
    Tensor plain = elttest::output(c.fout, {1});
    ASSERT_TRUE(EltComplexBinary(plain, lhs, rhs, psum, c.mode, c.roundMode, c.clamp).succeeded) << c.what;
    EXPECT_EQ(outputValues(plain), Values{c.stored}) << c.what;
    Tensor traced = elttest::output(c.fout, {1});
    // The operands have shape {1}, and a rank-1 element is keyed with a leading 0, hence two
    // zeros.
    m25test::TraceAt trace({0, 0});
    ASSERT_TRUE(EltComplexBinary(traced, lhs, rhs, psum, c.mode, c.roundMode, c.clamp).succeeded) << c.what;
    EXPECT_EQ(outputValues(traced), Values{c.stored}) << c.what << " (traced)";
    // The store is logged last and prints the converted value, not the wider psum before it, so it
    // must agree with what fout holds.
    EXPECT_EQ(trace.lines().back(), "fout[0,0] = psum // " + std::to_string(c.stored)) << c.what;
  }
}

// fout = lhs: ADD with rhs 0 and a word of 0 stores every lhs element.
LogicalResult copyThroughAdd(Tensor &fout, const Tensor &lhs) {
  // The right shift of 0 and the sum with 0 leave lhs unchanged, so fout shows exactly which lhs
  // element was read. That holds only while fout's type can represent the values, since clamp is
  // off and larger ones would wrap.
  return EltComplexBinary(fout, lhs, typed(ElementType::si8, {}, {0}), typed(ElementType::si32, {}, {0}), "ADD",
                          "FLOOR", false);
}

// Each element's value equals its row-major position, so any wrong visiting order shows up as a
// wrong number. The si8 callers stay well below 128, where the values would start to wrap.
Values iota(std::int64_t count) {
  Values values;
  for (std::int64_t i = 0; i < count; ++i)
    values.push_back(i);
  return values;
}

TEST(EltComplexBinaryWalk, EveryRankIsWalkedRowMajorAndInputsAreReadAtTheirStrides) {
  // One shape for each rank from 1 to 6, with axes of extent 1 placed between longer ones, so that
  // dropping or merging an axis wrongly would disturb the order.
  for (const Shape &shape : std::vector<Shape>{{5}, {2, 3}, {2, 1, 3}, {2, 2, 2, 2}, {2, 3, 1, 2, 2}, {2, 1, 2, 1, 2, 2}}) {
    const std::int64_t count = kxtl::checkedElementCount(shape).value_or(0);
    Tensor fout = elttest::output(ElementType::si16, shape);
    ASSERT_TRUE(copyThroughAdd(fout, typed(ElementType::si16, shape, iota(count))).succeeded);
    EXPECT_EQ(outputValues(fout), iota(count)) << shape.size();
  }
  // A transposed lhs is read through its strides, not as packed memory.
  const Tensor packed = typed(ElementType::si32, {3, 2}, {0, 1, 2, 3, 4, 5});
  // The storage still holds 0 to 5 in order, but the view's rows are 0, 2, 4 and 1, 3, 5. Reading
  // it as packed memory would store 0, 1, 2, 3, 4, 5 instead.
  const Tensor transposed = packed.permute(std::vector<long>{1, 0});
  Tensor fout = elttest::output(ElementType::si32, {2, 3});
  ASSERT_TRUE(copyThroughAdd(fout, transposed).succeeded);
  EXPECT_EQ(outputValues(fout), (Values{0, 2, 4, 1, 3, 5}));
  // Broadcast rows and columns repeat one element; an extent that is
  // neither fout's nor 1 is read at index 0.
  Tensor rows = elttest::output(ElementType::si8, {2, 3});
  // Shapes are aligned at their last axis, so {3} against {2, 3} is a row that both rows of fout
  // repeat.
  ASSERT_TRUE(copyThroughAdd(rows, typed(ElementType::si8, {3}, {7, 8, 9})).succeeded);
  EXPECT_EQ(outputValues(rows), (Values{7, 8, 9, 7, 8, 9}));
  Tensor columns = elttest::output(ElementType::si8, {2, 3});
  ASSERT_TRUE(copyThroughAdd(columns, typed(ElementType::si8, {2, 1}, {4, 5})).succeeded);
  EXPECT_EQ(outputValues(columns), (Values{4, 4, 4, 5, 5, 5}));
  Tensor other = elttest::output(ElementType::si8, {2, 3});
  // The extent 5 matches neither 3 nor 1, so each row keeps to its index 0: 1 from the first row
  // and 6 from the second. It is neither refused nor read as the first three values.
  ASSERT_TRUE(copyThroughAdd(other, typed(ElementType::si8, {2, 5}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})).succeeded);
  EXPECT_EQ(outputValues(other), (Values{1, 1, 1, 6, 6, 6}));
}

TEST(EltComplexBinaryWalk, AnEmptyExtentWritesAndLogsNothing) {
  for (const Shape &shape : std::vector<Shape>{{0}, {2, 0}, {0, 3, 2, 2, 2}}) {
    // fout has no storage at all, so success shows that an empty output is accepted without the
    // storage check that refuses an output with elements.
    Tensor fout = elttest::withoutData(ElementType::si8, shape);
    // {0, 0} is the key the first element of {0} or {2, 0} would have if the walk visited one, so
    // for those shapes a stray visit would show up as lines.
    m25test::TraceAt trace({0, 0});
    EXPECT_TRUE(copyThroughAdd(fout, typed(ElementType::si8, {}, {1})).succeeded);
    EXPECT_TRUE(trace.lines().empty());
  }
}

TEST(EltComplexBinaryWalk, TheTraceKeyIsTheCoordinateAndZeroIForRankOne) {
  const Tensor lhs = typed(ElementType::si8, {8}, iota(8));
  // A copy through ADD logs six lines for its element: the two operands, the shift of b, the sum,
  // the final shift and the store. Later checks of 6 lines rest on this.
  const Lines five = {"a = lhs[0,5] // 5", "b = rhs[0,5] // 0", "psum >>floor= 0 // 0", "psum += a // 5",
                      "psum >>floor= 0 // 5", "fout[0,5] = psum // 5"};
  for (const auto &[point, lines] : std::vector<std::pair<std::vector<long>, Lines>>{
           {{0, 5}, five}, {{5}, {}}, {{0, 5, 0}, {}}, {{1, 5}, {}}}) {
    Tensor fout = elttest::output(ElementType::si8, {8});
    m25test::TraceAt trace(point);
    ASSERT_TRUE(copyThroughAdd(fout, lhs).succeeded);
    EXPECT_EQ(trace.lines(), lines) << point.size();
    // Holds for all four points, including those that match nothing: where the trace looks must
    // not change what is stored.
    EXPECT_EQ(outputValues(fout), iota(8));
  }
  // A rank-3 element is keyed by its three values; a prefix matches nothing.
  for (const auto &[point, count] :
       std::vector<std::pair<std::vector<long>, std::size_t>>{{{1, 0, 2}, 6}, {{1, 0}, 0}, {{1, 0, 2, 0}, 0}}) {
    Tensor fout = elttest::output(ElementType::si8, {2, 1, 3});
    m25test::TraceAt trace(point);
    ASSERT_TRUE(copyThroughAdd(fout, typed(ElementType::si8, {2, 1, 3}, iota(6))).succeeded);
    // {1, 0, 2} in shape {2, 1, 3} is position 1 * 3 + 0 + 2 = 5, which is why the store line
    // below ends in 5. A key that is too short or too long must log nothing.
    EXPECT_EQ(trace.lines().size(), count);
    // Without lines there is no last one to look at, and back() on an empty vector is undefined.
    if (count > 0) {
      EXPECT_EQ(trace.lines().back(), "fout[1,0,2] = psum // 5");
    }
  }
}

TEST(EltComplexBinaryWalk, ARankElevenCoordinatePrintsTenValuesThenAnEllipsis) {
  // Count and value, not a list: eleven extents of 1, which make a single element of rank 11.
  const Shape shape(11, 1);
  Tensor fout = elttest::output(ElementType::si32, shape);
  // The point is given with all eleven values although the log prints just ten; the ellipsis
  // shortens the text, not the key.
  m25test::TraceAt trace(std::vector<long>(11, 0));
  ASSERT_TRUE(copyThroughAdd(fout, typed(ElementType::si8, {}, {-4})).succeeded);
  // A fatal check, because front() and back() below need lines to exist.
  ASSERT_EQ(trace.lines().size(), 6u);
  EXPECT_EQ(trace.lines().front(), "a = lhs[0,0,0,0,0,0,0,0,0,0,...] // -4");
  EXPECT_EQ(trace.lines().back(), "fout[0,0,0,0,0,0,0,0,0,0,...] = psum // -4");
}

// MUL of lhs 64 and rhs 1 by each element's word: the word's output shift
// decides what is stored, so the stored values show which word was read.
Values shiftedBy(const Shape &foutShape, const Shape &lhsShape, const Shape &rhsShape, const Tensor &psum) {
  // 64 * 1 shifted right by the word gives 64, 32, 16 or 8 for words 0 to 3 and 1 for word 6, so
  // every word used in these tests can be told from the stored value.
  Tensor fout = elttest::output(ElementType::si32, foutShape);
  const std::int64_t lhsCount = kxtl::checkedElementCount(lhsShape).value_or(0);
  const std::int64_t rhsCount = kxtl::checkedElementCount(rhsShape).value_or(0);
  const LogicalResult result =
      EltComplexBinary(fout, typed(ElementType::si16, lhsShape, Values(lhsCount, 64)),
                       typed(ElementType::si8, rhsShape, Values(rhsCount, 1)), psum, "MUL", "FLOOR", false);
  // A non-fatal check, since gtest's ASSERT macros return without a value and so can't be used in
  // a function that returns one.
  EXPECT_TRUE(result.succeeded) << result.message;
  return outputValues(fout);
}

TEST(EltComplexBinaryPsum, TheLastExtentIsCutToTheOperandsWidestRow) {
  // 16 words a row, operands of 4: the first 4 words of each row are used.
  Values words;
  // Row 0 starts 0, 1, 0, 1 and row 1 starts 2, 3, 2, 3; the other twelve words are 6, which would
  // store a 1 if they were ever read.
  for (int row = 0; row < 2; ++row)
    for (int k = 0; k < 16; ++k)
      words.push_back(k < 4 ? row * 2 + (k % 2) : 6);
  const Tensor wide = typed(ElementType::si32, {2, 16}, words);
  // The extent 16 is cut to 4, which then matches fout, so each column has its own word. Without
  // the cut, 16 would count as a mismatched extent and index 0 would serve the whole row, giving
  // 64 four times.
  EXPECT_EQ(shiftedBy({2, 4}, {2, 4}, {4}, wide), (Values{64, 32, 64, 32, 16, 8, 16, 8}));
  // lhs and rhs ending in 1 cut psum to 1: the row's first word serves it.
  const Tensor rows = typed(ElementType::si32, {2, 4}, {1, 2, 3, 4, 2, 3, 4, 5});
  // Only the words 1 and 2 at the row starts are used, giving 32 and 16. Since psum's extent 4
  // already equals fout's, leaving it uncut would instead give 32, 16, 8, 4 in the first row.
  EXPECT_EQ(shiftedBy({2, 4}, {2, 1}, {1}, rows), (Values{32, 32, 32, 32, 16, 16, 16, 16}));
  // So do lhs and rhs of rank 0, whose rows have no width at all.
  EXPECT_EQ(shiftedBy({2, 4}, {}, {}, rows), (Values{32, 32, 32, 32, 16, 16, 16, 16}));
  // Rows of fewer words than the operands' are not cut: as any extent not
  // fout's, index 0 is read.
  const Tensor narrow = typed(ElementType::si32, {2, 3}, {1, 2, 3, 2, 3, 4});
  // The outcome equals that of a cut to 1, but for another reason: 3 words are fewer than the
  // operands' 4, the extent stays 3, and as it is not fout's 4 the read stays at index 0.
  EXPECT_EQ(shiftedBy({2, 4}, {2, 4}, {4}, narrow), (Values{32, 32, 32, 32, 16, 16, 16, 16}));
  // One word serves every element; one word per row likewise.
  EXPECT_EQ(shiftedBy({2, 4}, {2, 4}, {4}, typed(ElementType::si32, {}, {3})), Values(8, 8));
  EXPECT_EQ(shiftedBy({2, 4}, {2, 4}, {4}, typed(ElementType::si32, {2, 1}, {0, 6})),
            (Values{64, 64, 64, 64, 1, 1, 1, 1}));
  // The cut words are the row's first ones whatever psum's strides.
  const Tensor packed = typed(ElementType::si32, {6, 2}, {0, 3, 1, 3, 2, 3, 3, 3, 3, 3, 3, 3});
  // The permuted view has rows 0, 1, 2, 3, 3, 3 and 3, 3, 3, 3, 3, 3, so the first four words of
  // row 0 store 64, 32, 16, 8. Taking them from memory order would give the words 0, 3, 1, 3.
  const Tensor columns = packed.permute(std::vector<long>{1, 0});
  EXPECT_EQ(shiftedBy({2, 4}, {2, 4}, {4}, columns), (Values{64, 32, 16, 8, 8, 8, 8, 8}));
}

// One call that must be refused, with the expected message first. The operands are whole tensors
// because type, shape and storage can each be the cause.
struct ComplexRefusal {
  const char *message;
  Tensor fout, lhs, rhs, psum;
  const char *mode;
};

TEST(EltComplexBinaryRefusals, EveryMessageInCheckOrderBeforeAnyWrite) {
  using elttest::withoutData;
  const ElementType si8 = ElementType::si8, si16 = ElementType::si16, si32 = ElementType::si32;
  // This operand set is valid by itself, so most rows replace just the argument under test. The 7s
  // in fout differ from what a zeroed output would hold, so a write can be noticed.
  const Tensor fout = typed(si8, {2, 2}, {7, 7, 7, 7});
  const Tensor operand = typed(si8, {2, 2}, {1, 2, 3, 4});
  const Tensor words = typed(si32, {2, 2}, {0, 0, 0, 0});
  // Has neither a supported type nor storage. Rows that use it expect a message about the mode or
  // the type, which shows that those checks come before the storage check.
  const Tensor f32 = withoutData(ElementType::f32, {2, 2});
  // 2^40 times 2^40 is 2^80 elements, beyond a 64-bit count. It has no storage either, so the row
  // using it also fixes that the count is checked before the storage.
  const Tensor huge = withoutData(si8, {long{1} << 40, long{1} << 40});
  // A view of more elements than its storage holds.
  const Tensor beyond(Shape{1000}, Shape{1}, si8, 0, typed(si8, {2}, {1, 2}).storage);
  // Several rows break more than one rule on purpose, and the message tells which check ran first:
  // mode, element types from fout to rhs, psum's type, ranks, empty operands, element count, then
  // storage. The first row has bad types throughout, yet must name the mode. An si32 lhs is
  // accepted where an si32 rhs is not. When adding a check, add a row that also breaks a later
  // rule.
  const std::vector<ComplexRefusal> cases = {
      {"unknown mode mul", withoutData(ElementType::ui8, {2, 2}), f32, f32, f32, "mul"},
      {"unknown mode ", fout, operand, operand, words, ""},
      {"unknown element type: ui8", withoutData(ElementType::ui8, {2, 2}), f32, operand, words, "MUL"},
      {"unknown element type: f32", withoutData(ElementType::f32, {2, 2}), operand, operand, words, "ADD"},
      {"unknown element type: f16", fout, withoutData(ElementType::f16, {2}), typed(si32, {2}, {}), words, "SUB"},
      {"unknown element type: si32", typed(si16, {2, 2}, {}), typed(si32, {2}, {}), typed(si32, {2}, {}), words,
       "SADD"},
      {"unknown element type: invalid", fout, operand, Tensor(), words, "RESCALE"},
      {"psum must be si32, not si16", fout, operand, operand, typed(si16, {2, 2}, {}), "MUL"},
      {"psum must be si32, not invalid", fout, operand, operand, Tensor(), "MUL"},
      {"fout must have at least one dimension", typed(si8, {}, {7}), typed(si8, {}, {1}), typed(si8, {}, {1}),
       typed(si32, {}, {0}), "MUL"},
      {"lhs must not have more dimensions than fout", fout, typed(si8, {1, 2, 2}, {}), operand, words, "ADD"},
      {"rhs must not have more dimensions than fout", fout, operand, typed(si8, {1, 1, 2, 2}, {}), words, "ADD"},
      {"psum must not have more dimensions than fout", fout, operand, operand, typed(si32, {1, 2, 2}, {}), "ADD"},
      {"lhs must not be empty where fout has elements", fout, withoutData(si8, {2, 0}), operand, words, "SUB"},
      {"rhs must not be empty where fout has elements", fout, operand, withoutData(si8, {0}), words, "SUB"},
      // psum as given, before its cut to the operands' rows of no width.
      {"psum must not be empty where fout has elements", fout, typed(si8, {}, {1}), typed(si8, {}, {1}),
       withoutData(si32, {2, 0}), "SUB"},
      {"fout has too many elements", huge, operand, operand, words, "MUL"},
      {"fout must have storage that holds its elements", withoutData(si8, {2, 2}), operand, operand, words, "MUL"},
      {"lhs must have storage that holds its elements", fout, withoutData(si8, {2}), operand, words, "MUL"},
      // A view past its bytes: refused as a record refuses it.
      {"(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's 2 bytes do not hold the "
       "elements its shape and strides address",
       fout, operand, beyond, words, "MUL"},
      {"psum must have storage that holds its elements", fout, operand, operand, withoutData(si32, {}), "SADD"},
  };
  // The lambda takes its output from the helper's argument and everything else from the row. Round
  // mode and clamp stay fixed, as none of these refusals depends on them.
  elttest::expectRefusals(cases, [](Tensor &out, const ComplexRefusal &c) {
    return EltComplexBinary(out, c.lhs, c.rhs, c.psum, c.mode, "FLOOR", true);
  });
}

TEST(EltComplexBinaryRegistered, RunsByNameAsAHostDoes) {
  const ude::Kernel *kernel = elttest::findImplOnly("m25::ComplexBinary");
  // Fatal, because the pointer is dereferenced for the calls below.
  ASSERT_NE(kernel, nullptr);
  // The rhs of one element is broadcast over three. With ROUND and clamp on, 300 * -7 is -2100,
  // shifted by 3 to -262 and saturated to -128; -5 * -7 is 35 with no shift; 7 * -7 is -49, and
  // half of it, -24.5, rounds up to -24.
  host::HostArray lhs = host::HostArray::of<std::int16_t>(ElementType::si16, {3}, {300, -5, 7});
  host::HostArray rhs = host::HostArray::of<std::int8_t>(ElementType::si8, {1}, {-7});
  host::HostArray psum = host::HostArray::of<std::int32_t>(ElementType::si32, {3}, {3, 0, 1});
  host::HostArray fout = host::HostArray::of<std::int8_t>(ElementType::si8, {3}, {0, 0, 0});
  // The strings are named locals rather than temporaries, so they live through both invocations
  // whatever the values made from them refer to.
  const std::string mul = "MUL", round = "ROUND", lower = "mul";
  // Inputs are passed by position in the order lhs, rhs, psum, mode, round mode, clamp, with the
  // output in a list of its own. A change to the registered signature has to be repeated in both
  // calls.
  ude::Value lhsValue = lhs.value(), rhsValue = rhs.value(), psumValue = psum.value(), output = fout.value();
  ude::Value mode = host::str(mul), rounding = host::str(round), clamp = host::boolean(true);
  const host::Result result =
      host::invokeImpl(*kernel, {&output}, {&lhsValue, &rhsValue, &psumValue, &mode, &rounding, &clamp});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{-128, 35, -24}));
  ude::Value lowerMode = host::str(lower);
  const host::Result refused =
      host::invokeImpl(*kernel, {&output}, {&lhsValue, &rhsValue, &psumValue, &lowerMode, &rounding, &clamp});
  EXPECT_FALSE(refused.success);
  // Searches for the text instead of comparing the whole message, so the invocation may put its
  // own words around the refusal.
  EXPECT_NE(refused.message.find("unknown mode mul"), std::string::npos) << refused.message;
}

} // namespace
} // namespace complexbinarytest
