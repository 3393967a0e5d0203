// ScatterElementV2: every update converted to out's type before its mode
// combines it; integers wrap, floating min and max keep out only when
// strictly smaller or larger; f16 add and mul rounded per step or per row;
// bool8 rows; every refusal in check order with out left as it was; ONNX's
// ScatterElements and Scatter examples; and every (index, update, output)
// triple in every mode, computed or refused as the type matrix says, with
// the instance families' coverage table held against the matrix both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kxtl/native/scatter.h"
#include "scatter_element_v2_coverage.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using namespace test;


// Runs ScatterElementV2 on small tensors written out as element bits, so that signed zeros, NaN
// payloads and wrapped integers compare exactly. An ElementCase is the common form: the compact
// tables are widened into it, and expectCases builds the tensors, makes the call and compares the
// whole of out. Refusals go another way, by altering a set of operands per case and checking the
// message. The type matrix goes through expectMember, with matrixRefusal deciding which members
// compute, and the coverage table is compared with that same rule. Order matters inside a case,
// since updates aimed at one element combine in list order.
struct ElementCase {
  // Type names are looked up by typeNamed. There is none for data, because expectCases builds data
  // in out's type; data of another type, which the entry refuses, has to be written as a refusal
  // case instead.
  const char *update;
  const char *out;
  const char *mode;
  // Handed on as the last argument of the call. It shows in f16 add and mul: 2048 plus 1 plus 1
  // stays 2048 without it and reaches 2050 with it. Integer outputs must not pass through f32
  // because of it, which a step adding 1 to 2^24 + 1 in ui32 checks: f32 could not hold that odd
  // number.
  bool inF32;
  // Bits of out's type, one entry per element, with narrow types in the low bits of the entry. The
  // length is also the extent of out, so data and out agree in shape by construction.
  std::vector<std::uint64_t> data;
  // Positions along the one axis, below the length of data. They may repeat, and they may leave
  // elements unnamed. They are stored as si16, so no position in these tables can pass 32767.
  std::vector<long> indices;
  // Bits of the update's own type, not of out's: 1.5 has other bits in f16 than in f64. There must
  // be as many entries as indices, because both tensors are given the shape {k} and k is taken
  // from the indices.
  std::vector<std::uint64_t> updates;
  // The whole of out after the call, in out's bits. It includes the elements no index names, whose
  // entries repeat those of data, so a stray write beside the target fails the case too.
  std::vector<std::uint64_t> expected;
};

// Rank-1 cases along their one axis with si16 indices.
void expectCases(const std::vector<ElementCase> &cases) {
  for (const ElementCase &c : cases) {
    const ET outType = typeNamed(c.out);
    const long n = static_cast<long>(c.data.size());
    // May be larger than n, because targets repeat: the half-precision cases send 4096 updates
    // into a row of one element.
    const long k = static_cast<long>(c.indices.size());
    // A tensor of its own, apart from data, so the elements no index names have to come from the
    // call's own copy of data into out. The cases where out and data share storage are in
    // ShapesAndAxes.
    Tensor out = allocateContiguousTensor({n}, outType);
    // The axis is given as -1, which counts from the end and means axis 0 in rank 1, so these
    // tables use the negative form throughout. The indices are si16 in every table case; the other
    // index types are met in the ONNX cases and in the type matrix.
    const LogicalResult result =
        ScatterElementV2(out, makeBits(outType, {n}, c.data), makeIndices(ET::si16, {k}, c.indices),
                         makeBits(typeNamed(c.update), {k}, c.updates), -1, c.mode, c.inF32);
    // The flag is part of the label because paired rows, such as the 4096 ones added into an f16
    // element, have the same types, mode and updates and differ in the flag and the result alone.
    const std::string what = std::string(c.update) + " into " + c.out + " " + c.mode + (c.inF32 ? " in f32" : "");
    // A fatal assertion returns from this function, so the first refused case ends its table,
    // while tables passed in separate calls still run. Such an assertion also needs a function
    // returning void, so this helper cannot be made to hand back a result.
    ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
    // Bits are compared and not values, since == on floats would take -0.0 for 0.0 and would find
    // a NaN unequal to itself. The updates are printed as the same raw bits: an f32 update of 2
    // shows as 1073741824.
    EXPECT_EQ(readBits(out), c.expected) << what << " from " << testing::PrintToString(c.updates);
  }
}

// A quiet half-precision NaN: the all-ones exponent 0x7C00 with the top fraction bit 0x0200 added.
// The tables expect these bits from a converted f32 NaN and from infinity times 0 in f16, while an
// f16 NaN that is stored as it stands keeps its own bits, such as 0x7D01.
constexpr std::uint64_t nan16 = 0x7E00;

// typeNamed, and the unknown vbf16 and si4x2 held in elements of their
// widths.
ET memberType(const std::string &name) {
  // The two unknown types are answered here, before typeNamed is asked. The listed-members test
  // relies on the difference: it takes an output typeNamed calls invalid as lying outside the
  // matrix, and still gets a real type from here to build the tensor with.
  return name == "vbf16" ? ET::vbf16 : name == "si4x2" ? ET::si4x2 : typeNamed(name);
}

Tensor memberTensor(ET type, std::vector<long> shape, const std::vector<std::uint64_t> &values) {
  // The held type has to match the unknown one in width, two bytes for vbf16 and one for si4x2, so
  // that shape and strides still fit the storage. The values passed in are therefore bits of the
  // held type.
  const ET held = type == ET::vbf16 ? ET::f16 : type == ET::si4x2 ? ET::ui8 : type;
  Tensor tensor = makeBits(held, std::move(shape), values);
  // Relabelled after the values are written. Storage, shape and strides stay as makeBits left
  // them, so the call meets an unknown element type on an otherwise ordinary tensor and refuses it
  // for the type, not for its layout.
  tensor.type = type;
  return tensor;
}

// One update stored into 0 by none: the conversion alone.
ElementCase stored(const char *update, std::uint64_t value, const char *out, std::uint64_t expected) {
  // With mode none the old element plays no part, so the expected bits are the converted update
  // itself. The old element is 0, so a row that expects 0 is best read beside a step over another
  // element: an f16 NaN by none over 10 in si64 must also give 0.
  return {update, out, "none", false, {0}, {0}, {value}, {expected}};
}

// One update combined by mode into the element old.
ElementCase on(const char *update, std::uint64_t value, const char *out, const char *mode, std::uint64_t old,
               std::uint64_t expected) {
  // The arguments stand in reading order and are rearranged for ElementCase. The three numbers
  // share one integer type, so a swap compiles: value is in the update's bits, old and expected
  // are in out's. For example, an si8 1 added to an old 32767 in si16 expects s16(-32768).
  return {update, out, mode, false, {old}, {0}, {value}, {expected}};
}

// The compact form of the one-element cases, cheap to compile in bulk: an
// update stored by none into 0, or combined by mode into the element old.
struct Conversion {
  const char *update;
  // Bits in the update's type. A float goes through f16, f32 or f64 to get them, while a plain 300
  // is the integer 300 and would be a tiny subnormal number if the type were f32.
  std::uint64_t value;
  const char *out;
  // Bits in out's type. A negative result goes through the helper of out's width, as s8(-56) for
  // si8 or s32(-2) for si32. Unsigned results are plain numbers, such as 112 for 70000 kept in
  // eight bits.
  std::uint64_t expected;
};

// The flat counterpart of what on() builds, with the same order of values and the flag added at
// the end. The rows hold pointers and integers and no vectors; expectSteps adds the vectors when
// the test runs.
struct Step {
  const char *update;
  std::uint64_t value;
  const char *out;
  const char *mode;
  // The element before the update, in out's bits, as is expected; value alone is in the update's
  // bits. In a row from f32 to si64 the update is written f32(2.9f) and the old element plainly as
  // 10.
  std::uint64_t old;
  std::uint64_t expected;
  // Last and defaulted, so a row that does not need the flag leaves it off. A member added after
  // it or a move further up would shift the meaning of the rows that list their values by
  // position.
  bool inF32 = false;
};

// Takes the table as an array by reference, so N comes from the table itself and a row can be
// added without changing a count. A pointer or a vector would not match this parameter.
template <std::size_t N>
void expectConversions(const Conversion (&conversions)[N]) {
  std::vector<ElementCase> cases;
  for (const Conversion &c : conversions)
    cases.push_back(stored(c.update, c.value, c.out, c.expected));
  // One call for the whole table, so a refused row ends this table and leaves the caller's other
  // tables to run.
  expectCases(cases);
}

// Builds the cases directly and not through on(), because on() fixes the flag at false and a Step
// may set it. Like expectConversions it needs a true array, from which N is deduced.
template <std::size_t N>
void expectSteps(const Step (&steps)[N]) {
  std::vector<ElementCase> cases;
  for (const Step &s : steps)
    cases.push_back({s.update, s.out, s.mode, s.inF32, {s.old}, {0}, {s.value}, {s.expected}});
  // The steps do not build on each other: a case has its own old element and its own tensors, so
  // rows can be added, dropped or reordered freely.
  expectCases(cases);
}

// The second set of families' conversions: wraps, saturations and roundings
// of one update.
const Conversion familyConversions[] = {
    // Narrow integer outputs.
    {"si16", 300, "si8", 44},
    {"si16", s16(-1), "si8", s8(-1)},
    {"si16", 200, "si8", s8(-56)},
    {"si32", s32(-129), "si8", 127},
    {"si64", twoTo(40) + 5, "si8", 5},
    {"si8", s8(-1), "si16", s16(-1)},
    {"si8", s8(-1), "si32", s32(-1)},
    {"si8", s8(-1), "ui8", 255},
    {"si8", s8(-128), "si32", s32(-128)},
    {"ui16", 40000, "si32", 40000},
    {"si32", 70000, "si16", 4464},
    {"si32", 70000, "ui16", 4464},
    {"si32", 70000, "ui8", 112},
    {"si32", 40000, "si16", s16(-25536)},
    {"si64", twoTo(32) + 5, "si16", 5},
    {"si64", twoTo(32) + 5, "si32", 5},
    {"si64", twoTo(40) + 5, "si32", 5},
    {"si64", 70000, "si16", 4464},
    {"si64", 32768, "si16", s16(-32768)},
    {"si64", s64(-32769), "si16", 32767},
    {"si32", s32(-1), "ui64", allOnes},
    {"ui32", 4294967295, "si16", s16(-1)},
    {"ui8", 200, "ui64", 200},
    {"ui8", 255, "si32", 255},
    {"si16", s16(-200), "ui8", 56},
    {"si64", 4294967299, "ui8", 3},
    {"si64", 258, "ui8", 2},
    {"si64", s64(-200), "ui8", 56},
    {"ui32", 265, "ui8", 9},
    {"si8", s8(-128), "ui16", 65408},
    {"si32", 65538, "ui16", 2},
    {"si32", s32(-65537), "ui16", 65535},
    {"si64", twoTo(40) + 3, "ui16", 3},
    {"si64", 65538, "ui16", 2},
    {"si64", s64(-65537), "ui16", 65535},
    {"si16", s16(-32768), "ui32", 4294934528},
    {"si32", s32(-2147483648L), "ui32", 2147483648},
    {"si64", 4294967301, "ui32", 5},
    {"si64", s64(-4294967297L), "ui32", 4294967295},
    {"si64", 4294967298, "ui32", 2},
    {"si64", s64(-70000), "ui32", 4294897296},
    // Floats into integers: f16 saturates at 16 bits below 32-bit outputs,
    // f32 and f64 at 32 bits, then the low bits are kept.
    {"f32", f32(2.9f), "si32", 2},
    {"f32", f32(-2.9f), "si32", s32(-2)},
    {"f32", nan32, "si32", 0},
    {"f32", f32(-0.5f), "si32", 0},
    {"f32", f32(300), "ui8", 44},
    {"f16", f16(300), "ui8", 44},
    {"f32", f32(-1), "ui8", 0},
    {"f32", f32(-1.5f), "ui32", 0},
    {"f32", f32(4e9f), "ui32", 4000000000},
    {"f16", f16(-0.5), "ui32", 0},
    {"f16", f16(-1), "ui64", 0},
    {"f32", f32(infinity), "ui64", allOnes},
    {"f32", f32(-1.5f), "si8", s8(-1)},
    {"f32", f32(127.9f), "si8", 127},
    {"f32", f32(128), "si8", s8(-128)},
    {"f32", f32(40000), "si8", 64},
    {"f32", f32(65504), "si8", s8(-32)},
    {"f32", f32(1e10f), "si8", s8(-1)},
    {"f32", f32(infinity), "si8", s8(-1)},
    {"f32", f32(-1e10f), "si8", 0},
    {"f32", f32(-infinity), "si8", 0},
    {"f16", f16(300.5), "si8", 44},
    {"f16", f16(-1.5), "si8", s8(-1)},
    {"f16", f16(65504), "si8", s8(-1)},
    {"f16", f16(infinity), "si8", s8(-1)},
    {"f16", nan16, "si8", 0},
    {"f16", f16(2.9), "si16", 2},
    {"f16", f16(-2.9), "si16", s16(-2)},
    {"f16", f16(32768), "si16", 32767},
    {"f16", f16(65504), "si32", 65504},
    {"f16", f16(-65504), "si32", s32(-65504)},
    {"f16", f16(-infinity), "si32", s32(-2147483648L)},
    {"f16", nan16, "si32", 0},
    {"f32", f32(32767), "si16", 32767},
    {"f32", f32(65536), "si16", 0},
    {"f32", f32(70000.5f), "si16", 4464},
    {"f32", f32(1e10f), "si16", s16(-1)},
    {"f32", f32(4e9f), "ui8", 0},
    {"f32", f32(300.75f), "ui8", 44},
    {"f16", f16(3.99), "ui16", 3},
    {"f32", f32(1e10f), "ui16", 65535},
    {"f32", f32(infinity), "ui16", 65535},
    {"f32", f32(4e9f), "ui16", 10240},
    {"f16", f16(65504), "ui32", 65504},
    {"f16", f16(3.99), "ui32", 3},
    {"f32", f32(infinity), "ui32", 4294967295},
    {"f32", f32(4294967040.0f), "ui32", 4294967040},
    {"f64", f64(-2.9), "si32", s32(-2)},
    {"f64", nan64, "si16", 0},
    {"f64", nan64, "si8", 0},
    {"f64", nan64, "ui8", 0},
    {"f64", f64(300.7), "ui8", 44},
    {"f64", f64(-3e9), "si16", 0},
    {"f64", f64(-1), "ui16", 0},
    {"f64", f64(-5.5), "ui32", 0},
    {"f64", f64(-5.5), "ui8", 0},
    {"f64", f64(-5), "ui16", 0},
    {"f64", f64(-5), "ui64", 0},
    {"f64", f64(70000), "ui16", 4464},
    // Integers into floats, rounded once from their own value.
    {"si16", s16(-32768), "f16", f16(-32768)},
    {"si16", 4098, "f16", f16(4096)},
    {"si16", 2049, "f16", 0x6800},
    {"si16", 2051, "f16", 0x6802},
    {"si16", 32767, "f16", 0x7800},
    {"si32", 65519, "f16", 0x7BFF},
    {"si32", 65520, "f16", 0x7C00},
    {"si32", s32(-70000), "f16", 0xFC00},
    {"si64", s64(-70000), "f16", 0xFC00},
    {"ui16", 65520, "f16", 0x7C00},
    {"ui16", 2049, "f16", f16(2048)},
    {"ui16", 2051, "f16", f16(2052)},
    {"ui16", 4098, "f16", f16(4096)},
    {"ui16", 4102, "f16", f16(4104)},
    {"ui32", 70000, "f16", 0x7C00},
    {"ui64", 70000, "f16", 0x7C00},
    {"ui64", allOnes, "f16", 0x7C00},
    {"si32", 2147483647, "f32", f32(0x1p31f)},
    {"si32", 16777219, "f32", f32(16777220)},
    {"ui32", 4294967295, "f64", f64(4294967295.0)},
    {"ui64", twoTo(53) + 3, "f64", f64(0x1p53 + 4)},
    // Floats into wider floats, exactly.
    {"f16", 0x0001, "f64", f64(0x1p-24)},
    {"f16", f16(65504), "f64", f64(65504)},
    {"f16", 0xFC00, "f64", f64(-infinity)},
};

// Each of these unsigned updates in each of these outputs: the update's
// value modulo the output's width, read in the output's signedness.
struct WrapRow {
  const char *out;
  // Runs parallel to the values given to expectWraps: entry i is what values[i] becomes in this
  // output. It is read by position without a length check, so it needs at least as many entries as
  // there are values.
  std::vector<std::uint64_t> expected;
};
// Crosses the list of values with the list of outputs and stores each pair by none. Four ui16
// values against five outputs make twenty cases. Reading down one position of the rows shows one
// value at every width: 300 is 44 in si8 and ui8 and stays 300 in si16, si32 and si64.
void expectWraps(const char *update, const std::vector<std::uint64_t> &values, const std::vector<WrapRow> &rows) {
  std::vector<ElementCase> cases;
  for (const WrapRow &row : rows)
    for (std::size_t i = 0; i < values.size(); ++i)
      cases.push_back(stored(update, values[i], row.out, row.expected[i]));
  expectCases(cases);
}

// Floats go into integers in two steps: truncation toward zero with saturation at a wider width,
// then the low bits. That width is 16 bits for f16 updates into 8- and 16-bit outputs and 32 bits
// for f32 and f64 updates below si64 and ui64. So 40000 into si16 gives 32767 from f16, which
// saturates, but -25536 from f32, whose 0x9C40 fits 32 bits and is then cut. An unsigned output
// clamps negatives to 0 before the cut, so f32 -1 into ui8 is 0 and not 255. NaN gives 0.
TEST(ScatterElementV2, UpdateConversions) {
  // Numbers going into floats are rounded once from their own value, ties to even: 2049 into f16
  // is 2048 and 2051 is 2052. Rounding through a type between would show. For si64 2^60 + 2^36 + 1
  // into f32 the final 1 lifts the value past the midpoint, so it becomes 2^60 + 2^37; f64 would
  // drop that 1 first, leave a tie and give 2^60. Likewise 1 + 2^-11 + 2^-40 from f64 must give
  // 0x3C01 in f16, where a stop in f32 gives 1.
  expectCases({
      stored("si8", s8(-1), "ui16", 65535),
      stored("si8", s8(-1), "ui64", allOnes),
      stored("si8", s8(-1), "f32", f32(-1)),
      stored("si8", s8(-128), "ui64", 18446744073709551488U),
      stored("ui8", 200, "si8", s8(-56)),
      stored("ui8", 255, "si16", 255),
      stored("ui16", 300, "si8", 44),
      stored("ui16", 40000, "si16", s16(-25536)),
      stored("si16", s16(-200), "ui8", 56),
      stored("si16", 384, "si8", s8(-128)),
      stored("si16", s16(-129), "si8", 127),
      stored("si64", 4294967301, "si32", 5),
      stored("ui64", 70000, "ui16", 4464),
      stored("ui64", twoTo(63), "si64", twoTo(63)),
      stored("ui16", 65535, "f16", f16(infinity)),
      stored("ui16", 65519, "f16", f16(65504)),
      stored("si16", 32767, "f16", f16(32768)),
      stored("si16", 2049, "f16", f16(2048)),
      stored("si16", 2051, "f16", f16(2052)),
      stored("si64", 65520, "f16", f16(infinity)),
      stored("si64", s64(-65520), "f16", f16(-infinity)),
      stored("si32", 16777217, "f32", f32(16777216)),
      stored("si64", twoTo(53) + 1, "f64", f64(0x1p53)),
      stored("si64", twoTo(60) + twoTo(36) + 1, "f32", f32(0x1p60f + 0x1p37f)),
      stored("ui64", allOnes, "f32", f32(0x1p64f)),
      stored("ui64", allOnes, "f64", f64(0x1p64)),
      stored("f32", nan32, "si8", 0),
      stored("f32", nan32, "ui64", 0),
      stored("f64", nan64, "ui16", 0),
      stored("f64", f64(-0.9), "si32", 0),
      stored("f64", f64(-0.9), "ui32", 0),
      stored("f32", f32(3e9f), "si32", 2147483647),
      stored("f32", f32(3e9f), "si16", s16(-1)),
      stored("f32", f32(3e9f), "si8", s8(-1)),
      stored("f32", f32(-3e9f), "si16", 0),
      stored("f32", f32(-3e9f), "si8", 0),
      stored("f32", f32(1e10f), "ui32", 4294967295),
      stored("f32", f32(1e10f), "ui16", 65535),
      stored("f32", f32(1e10f), "ui8", 255),
      stored("f32", f32(256), "ui8", 0),
      stored("f32", f32(300.7f), "si8", 44),
      stored("f32", f32(-129), "si8", 127),
      stored("f32", f32(65537.9f), "ui16", 1),
      stored("f32", f32(5e9f), "ui64", 5000000000),
      stored("f32", f32(1e30f), "ui64", allOnes),
      stored("f16", f16(40000), "si16", 32767),
      stored("f32", f32(40000), "si16", s16(-25536)),
      stored("f16", f16(200), "si8", s8(-56)),
      stored("f16", f16(40000), "si8", s8(-1)),
      stored("f16", f16(-40000), "si8", 0),
      stored("f16", f16(65504), "ui8", 224),
      stored("f16", f16(infinity), "ui8", 255),
      stored("f16", f16(-1), "ui8", 0),
      stored("f16", f16(infinity), "si32", 2147483647),
      stored("f16", f16(infinity), "ui16", 65535),
      stored("f16", f16(-infinity), "si8", 0),
      stored("f16", f16(-infinity), "ui64", 0),
      stored("f16", f16(infinity), "ui32", 4294967295),
      stored("f16", f16(-1.5), "ui64", 0),
      stored("f64", f64(300), "ui8", 44),
      stored("f64", f64(-3.5), "ui8", 0),
      stored("f64", f64(40000), "si16", s16(-25536)),
      stored("f64", f64(1e10), "si16", s16(-1)),
      stored("f64", f64(-1e10), "si16", 0),
      stored("f64", f64(1e9), "ui16", 51712),
      stored("f64", f64(1e10), "si32", 2147483647),
      stored("f64", f64(-1e10), "si32", s32(-2147483648L)),
      stored("f64", f64(5e9), "ui32", 4294967295),
      stored("f64", f64(128), "si8", s8(-128)),
      stored("f64", f64(70000.5), "ui16", 4464),
      stored("f32", f32(0.1f), "f16", f16(0.0999755859375)),
      stored("f64", f64(1e10), "f16", f16(infinity)),
      stored("f32", f32(65519), "f16", 0x7BFF),
      stored("f32", f32(65520), "f16", 0x7C00),
      stored("f64", f64(1 + 0x1p-11 + 0x1p-30), "f16", f16(1.0009765625)),
      stored("f64", f64(1 + 0x1p-11 + 0x1p-40), "f16", 0x3C01),
      stored("f16", 0x7D01, "f16", 0x7D01),
      stored("f64", nan64 | 5, "f64", nan64 | 5),
      stored("f64", f64(-0.0), "f64", f64(-0.0)),
      // The families' own cases: si64 outputs.
      stored("f32", f32(2.9f), "si64", 2),
      stored("f32", f32(-2.9f), "si64", s64(-2)),
      stored("f32", f32(0.5f), "si64", 0),
      stored("f32", nan32, "si64", 0),
      stored("f32", f32(infinity), "si64", twoTo(63) - 1),
      stored("f32", f32(-infinity), "si64", twoTo(63)),
      stored("f32", f32(1e19f), "si64", twoTo(63) - 1),
      stored("f32", f32(1e20f), "si64", twoTo(63) - 1),
      stored("f32", f32(-1e20f), "si64", twoTo(63)),
      stored("f64", f64(1e19), "si64", twoTo(63) - 1),
      stored("f64", f64(-1e19), "si64", twoTo(63)),
      stored("f64", f64(-2.9), "si64", s64(-2)),
      stored("f16", f16(-0.75), "si64", 0),
      stored("f16", f16(-0.5), "si64", 0),
      stored("f16", f16(infinity), "si64", twoTo(63) - 1),
      stored("f16", f16(65504), "si64", 65504),
      stored("ui8", 255, "si64", 255),
      stored("si8", s8(-1), "si64", allOnes),
      stored("ui16", 65535, "si64", 65535),
      stored("si16", s16(-1), "si64", allOnes),
      stored("ui64", allOnes, "si64", allOnes),
      stored("ui64", twoTo(63), "si64", twoTo(63)),
      // f32 outputs.
      stored("si8", 0xFF, "f32", f32(-1)),
      stored("ui8", 0xFF, "f32", f32(255)),
      stored("ui16", 65535, "f32", f32(65535)),
      stored("si32", 16777219, "f32", f32(16777220)),
      stored("ui64", twoTo(63) + twoTo(39) + 1, "f32", f32(0x1p63f + 0x1p40f)),
      stored("ui32", 4294967295, "f32", f32(0x1p32f)),
      stored("si64", twoTo(63), "f32", f32(-0x1p63f)),
      stored("f64", f64(1e39), "f32", f32(infinity)),
      stored("f64", f64(-1e39), "f32", f32(-infinity)),
      stored("f64", f64(0.1), "f32", f32(0.100000001490116119384765625f)),
      stored("f64", f64(1 + 0x1p-24), "f32", f32(1)),
      stored("f16", f16(65504), "f32", f32(65504)),
      stored("f16", 0x0001, "f32", f32(0x1p-24f)),
      stored("f16", 0x7C01, "f32", 0x7FC02000),
      stored("f32", 0x7F800001, "f32", 0x7F800001),
      // Signed outputs of narrow and unsigned updates.
      stored("f16", f16(3.75), "si16", 3),
      stored("f16", f16(-3.75), "si32", s32(-3)),
      stored("f16", f16(-40000), "si16", s16(-32768)),
      stored("f16", f16(2.75), "si16", 2),
      stored("f16", f16(-2.75), "si16", s16(-2)),
      stored("f16", nan16, "si16", 0),
      stored("f16", f16(infinity), "si16", 32767),
      stored("f16", f16(-infinity), "si16", s16(-32768)),
      stored("f32", f32(3e9f), "si32", 2147483647),
      stored("f32", f32(-3e9f), "si32", s32(-2147483648L)),
      stored("f32", f32(40000.5f), "si16", s16(-25536)),
      stored("f32", f32(32768), "si16", s16(-32768)),
      stored("f32", f32(-32769), "si16", 32767),
      stored("f32", f32(infinity), "si16", s16(-1)),
      stored("f32", f32(-1e10f), "si16", 0),
      stored("f32", f32(-infinity), "si16", 0),
      stored("f32", f32(3.75f), "si16", 3),
      stored("f32", f32(-0.7f), "si8", 0),
      stored("ui16", 65535, "si16", s16(-1)),
      stored("ui16", 65535, "si32", 65535),
      stored("ui32", 4294967295, "si32", s32(-1)),
      stored("ui32", 70000, "si16", 4464),
      stored("ui32", 100000, "si16", s16(-31072)),
      stored("ui32", 2147483648, "si32", s32(-2147483648L)),
      stored("ui64", 4294967301, "si32", 5),
      stored("ui64", 65537, "si16", 1),
      stored("ui16", 32768, "si16", s16(-32768)),
      stored("si32", 70000, "si16", 4464),
      stored("si32", s32(-70000), "si16", s16(-4464)),
      stored("si64", 300, "ui8", 44),
      // Unsigned outputs.
      stored("si8", s8(-1), "ui8", 255),
      stored("si8", s8(-128), "ui8", 128),
      stored("f16", f16(300.75), "ui8", 44),
      stored("f16", f16(255.875), "ui8", 255),
      stored("f16", f16(256), "ui8", 0),
      stored("f16", f16(-3.5), "ui8", 0),
      stored("f16", f16(-infinity), "ui8", 0),
      stored("f16", nan16, "ui8", 0),
      stored("f32", f32(256.5f), "ui8", 0),
      stored("f32", f32(255.9f), "ui8", 255),
      stored("f32", f32(-3.5f), "ui8", 0),
      stored("f32", f32(4e9f), "ui8", 0),
      stored("f32", f32(infinity), "ui8", 255),
      stored("f32", f32(5e9f), "ui8", 255),
      stored("f32", f32(-1.5f), "ui8", 0),
      stored("ui16", 256, "ui8", 0),
      stored("ui32", 70000, "ui8", 112),
      stored("ui64", twoTo(32) + 300, "ui8", 44),
      stored("ui64", 4294967299, "ui8", 3),
      stored("si8", s8(-1), "ui16", 65535),
      stored("si8", s8(-128), "ui16", 65408),
      stored("ui32", 70000, "ui16", 4464),
      stored("ui32", 65536, "ui16", 0),
      stored("ui32", 4294967295, "ui16", 65535),
      stored("ui64", twoTo(32) + 300, "ui16", 300),
      stored("si8", s8(-1), "ui32", 4294967295),
      stored("si8", s8(-128), "ui32", 4294967168),
      stored("ui64", 4294967301, "ui32", 5),
      stored("ui32", 4294967295, "ui64", 4294967295),
      stored("si16", s16(-300), "ui8", 212),
      stored("si16", s16(-32768), "ui8", 0),
      stored("si16", 32767, "ui8", 255),
      stored("si16", s16(-1), "ui16", 65535),
      stored("si16", s16(-32768), "ui16", 32768),
      stored("si16", s16(-300), "ui32", 4294966996),
      stored("si32", s32(-1), "ui16", 65535),
      stored("si32", s32(-1), "ui32", 4294967295),
      stored("f16", f16(65504), "ui16", 65504),
      stored("f16", f16(-0.75), "ui16", 0),
      stored("f16", f16(infinity), "ui16", 65535),
      stored("f16", f16(infinity), "ui64", allOnes),
      stored("f16", f16(-infinity), "ui32", 0),
      stored("f32", f32(70000), "ui16", 4464),
      stored("f32", f32(65536), "ui16", 0),
      stored("f32", f32(4294967040.0f), "ui16", 65280),
      stored("f32", f32(5e9f), "ui16", 65535),
      stored("f32", f32(5e9f), "ui32", 4294967295),
      stored("f32", f32(3e9f), "ui32", 3000000000),
      stored("f32", f32(-1), "ui32", 0),
      stored("f32", f32(1e10f), "ui64", 10000000000),
      // f64 updates into integers.
      stored("f64", f64(300.9), "si8", 44),
      stored("f64", f64(300.9), "ui16", 300),
      stored("f64", f64(-1.5), "si16", s16(-1)),
      stored("f64", f64(-1.5), "ui16", 0),
      stored("f64", f64(-0.7), "si64", 0),
      stored("f64", f64(255.9), "si8", s8(-1)),
      stored("f64", f64(255.9), "ui8", 255),
      stored("f64", f64(65536), "ui16", 0),
      stored("f64", f64(1e10), "si8", s8(-1)),
      stored("f64", f64(1e10), "ui8", 255),
      stored("f64", f64(1e10), "ui16", 65535),
      stored("f64", f64(1e10), "ui32", 4294967295),
      stored("f64", f64(1e10), "si64", 10000000000),
      stored("f64", f64(1e10), "ui64", 10000000000),
      stored("f64", f64(-1e10), "si8", 0),
      stored("f64", f64(-1e10), "si64", s64(-10000000000)),
      stored("f64", f64(-1e10), "ui64", 0),
      stored("f64", f64(3e9), "si16", s16(-1)),
      stored("f64", f64(3e9), "si32", 2147483647),
      stored("f64", f64(3e9), "ui8", 0),
      stored("f64", f64(3e9), "ui16", 24064),
      stored("f64", f64(3e9), "ui32", 3000000000),
      stored("f64", f64(1e20), "si64", twoTo(63) - 1),
      stored("f64", f64(infinity), "ui64", allOnes),
      stored("f64", f64(0x1p63), "ui64", twoTo(63)),
      stored("f64", nan64, "si64", 0),
      // Half and double outputs.
      stored("f32", f32(-65520), "f16", 0xFC00),
      stored("si8", s8(-128), "f16", f16(-128)),
      stored("ui32", 2049, "f16", f16(2048)),
      stored("ui32", 2051, "f16", f16(2052)),
      stored("ui64", twoTo(53) + 1, "f64", f64(0x1p53)),
      stored("f32", f32(0.1f), "f64", f64(0.100000001490116119384765625)),
  });
  // A call of its own, so a refused case in the list above does not keep this table from running.
  // Its integer rows are low-bit cuts read in out's signedness: 70000 is 0x11170, which leaves
  // 0x1170 or 4464 in 16 bits and 0x70 or 112 in eight.
  expectConversions(familyConversions);
  // Unsigned updates must be extended with zeros and not with their top bit. 65535 therefore stays
  // 65535 in si32 and si64 and becomes -1 in si8 and si16, where it is cut or fills the width. 200
  // is -56 in si8 and 200 in the other four.
  expectWraps("ui16", {200, 300, 32768, 65535},
              {{"si8", {s8(-56), 44, 0, s8(-1)}},
               {"si16", {200, 300, s16(-32768), s16(-1)}},
               {"si32", {200, 300, 32768, 65535}},
               {"si64", {200, 300, 32768, 65535}},
               {"ui8", {200, 44, 0, 255}}});
  // 2^31 separates the widths: its low 8 and 16 bits are 0, si32 reads it as -2147483648, and si64
  // keeps it positive. An update taken for a signed 32-bit number would come out negative in si64
  // as well.
  expectWraps("ui32", {300, 32768, twoTo(31), 4294967295},
              {{"si8", {44, 0, 0, s8(-1)}},
               {"si16", {300, s16(-32768), 0, s16(-1)}},
               {"si32", {300, 32768, s32(-2147483648L), s32(-1)}},
               {"si64", {300, 32768, twoTo(31), 4294967295}},
               {"ui8", {44, 0, 0, 255}},
               {"ui16", {300, 32768, 0, 65535}}});
  // 2^32 + 5 becomes 5 in each output below 64 bits, which fails if the high half saturates the
  // result instead of being dropped. 2^63 leaves 0 in those outputs, and in si64 it keeps its bits
  // and so reads as the most negative value.
  expectWraps("ui64", {300, twoTo(31), twoTo(32) + 5, twoTo(63), allOnes},
              {{"si8", {44, 0, 5, 0, s8(-1)}},
               {"si16", {300, 0, 5, 0, s16(-1)}},
               {"si32", {300, s32(-2147483648L), 5, 0, s32(-1)}},
               {"si64", {300, twoTo(31), twoTo(32) + 5, twoTo(63), allOnes}},
               {"ui8", {44, 0, 5, 0, 255}},
               {"ui16", {300, 0, 5, 0, 65535}},
               {"ui32", {300, twoTo(31), 5, 0, 4294967295}}});
}

// The second set of families' element operations on integer and f32 and f64
// outputs, one update each.
const Step familySteps[] = {
    // si8 outputs: the update's low byte, signed, before the operation.
    {"si16", 200, "si8", "min", 5, s8(-56)},
    {"si16", 128, "si8", "max", 0, 0},
    {"si16", 100, "si8", "add", 100, s8(-56)},
    {"si16", 16, "si8", "mul", 16, 0},
    {"ui8", 200, "si8", "max", 5, 5},
    {"ui8", 200, "si8", "min", 5, s8(-56)},
    {"si16", 256, "si8", "max", 5, 5},
    {"si16", 256, "si8", "min", 5, 0},
    {"si16", 256, "si8", "add", 10, 10},
    {"si16", 257, "si8", "max", s8(-1), 1},
    {"si16", 200, "si8", "max", 0, 0},
    {"si16", 200, "si8", "min", 0, s8(-56)},
    {"si8", 1, "si8", "max", s8(-1), 1},
    {"si8", s8(-1), "si8", "add", s8(-128), 127},
    {"si8", s8(-1), "si8", "mul", s8(-128), s8(-128)},
    {"si32", 3, "si8", "mul", 100, 44},
    {"ui32", 200, "si8", "add", 100, 44},
    {"ui32", 10, "si8", "add", 120, s8(-126)},
    {"ui32", 3, "si8", "mul", 100, 44},
    {"ui32", 4294967295, "si8", "mul", s8(-128), s8(-128)},
    {"ui32", 255, "si8", "add", s8(-128), 127},
    {"ui32", 129, "si8", "mul", s8(-2), s8(-2)},
    {"f64", f64(300), "si8", "add", 0, 44},
    {"f64", f64(-1.5), "si8", "add", 0, s8(-1)},
    // Order and wrap-around in the output's width and signedness.
    {"si32", 40000, "si16", "min", 100, s16(-25536)},
    {"si32", 70000, "si16", "min", 100, 100},
    {"si32", 70000, "si16", "max", 100, 4464},
    {"si32", 40000, "si16", "max", 0, 0},
    {"ui16", 65535, "si16", "max", 0, 0},
    {"si8", s8(-1), "ui8", "min", 7, 7},
    {"si8", s8(-1), "ui8", "max", 7, 255},
    {"si32", 300, "ui8", "min", 50, 44},
    {"si32", 1, "si16", "add", 32767, s16(-32768)},
    {"si8", 1, "ui16", "add", 65535, 0},
    {"si32", 10, "ui8", "add", 250, 4},
    {"si32", 1, "si32", "add", 2147483647, s32(-2147483648L)},
    {"si8", 1, "si64", "add", twoTo(63) - 1, twoTo(63)},
    {"si32", s32(-1), "ui8", "add", 7, 6},
    {"si32", 256, "si16", "mul", 256, 0},
    {"si32", 20, "ui8", "mul", 20, 144},
    {"si32", s32(-1), "ui8", "mul", 7, 249},
    {"ui32", 1, "si16", "add", 32767, s16(-32768)},
    {"ui32", 70000, "si16", "max", 100, 4464},
    {"ui32", 20000, "si16", "mul", s16(-3), 5536},
    {"ui32", 4294967295, "si32", "add", 0, s32(-1)},
    {"ui32", 4294967295, "si32", "min", 0, s32(-1)},
    {"si32", s32(-7), "ui32", "add", 5, 4294967294},
    {"si8", s8(-1), "ui64", "add", 5, 4},
    {"si8", s8(-1), "ui16", "min", 5, 5},
    {"si8", s8(-1), "ui32", "max", 1000, 4294967295},
    {"si8", s8(-1), "ui32", "mul", 2, 4294967294},
    {"si32", s32(-1), "ui64", "min", 0, 0},
    {"ui64", 65535, "si16", "min", 5, s16(-1)},
    {"ui64", 65537, "si16", "add", 0, 1},
    {"ui64", 2, "ui64", "mul", twoTo(63), 0},
    {"si64", 65536, "si16", "max", 5, 5},
    {"si64", 65535, "si16", "min", 5, s16(-1)},
    {"si64", twoTo(32) + 5, "si32", "max", 7, 7},
    {"si64", twoTo(31), "si32", "min", 0, s32(-2147483648L)},
    {"si64", 1, "si16", "add", 32767, s16(-32768)},
    {"si64", 65536, "si16", "add", 10, 10},
    {"si64", 1, "si32", "add", 2147483647, s32(-2147483648L)},
    {"si64", 300, "si16", "mul", 300, 24464},
    {"si64", 256, "si16", "mul", 256, 0},
    {"si64", 65536, "si32", "mul", 65536, 0},
    {"si32", 70000, "si16", "max", 5000, 5000},
    {"si64", 4294967295, "si32", "min", 5, s32(-1)},
    {"si8", 1, "si16", "add", 32767, s16(-32768)},
    {"si16", 300, "si16", "mul", 300, 24464},
    {"si32", 65536, "si32", "mul", 65536, 0},
    {"ui8", 3, "si16", "max", s16(-7), 3},
    {"ui8", 3, "si32", "min", s32(-7), s32(-7)},
    {"ui8", 255, "si16", "add", 32767, s16(-32514)},
    {"ui8", 255, "si16", "mul", 255, s16(-511)},
    // si64 outputs.
    {"si8", s8(-1), "si64", "none", 7, allOnes},
    {"si16", s16(-1), "si64", "max", 7, 7},
    {"si32", s32(-1), "si64", "min", 7, allOnes},
    {"si8", s8(-1), "si64", "add", 7, 6},
    {"si8", s8(-1), "si64", "mul", 7, s64(-7)},
    {"ui8", 255, "si64", "none", allOnes, 255},
    {"ui8", 255, "si64", "max", allOnes, 255},
    {"ui8", 255, "si64", "min", allOnes, allOnes},
    {"ui8", 255, "si64", "add", allOnes, 254},
    {"ui8", 255, "si64", "mul", allOnes, s64(-255)},
    {"si64", 1, "si64", "add", twoTo(63) - 1, twoTo(63)},
    {"si64", twoTo(32), "si64", "mul", twoTo(32), 0},
    {"si64", twoTo(63), "si64", "mul", allOnes, twoTo(63)},
    {"f32", f32(2.9f), "si64", "none", 10, 2},
    {"f32", f32(2.9f), "si64", "max", 10, 10},
    {"f32", f32(2.9f), "si64", "min", 10, 2},
    {"f32", f32(2.9f), "si64", "add", 10, 12},
    {"f32", f32(2.9f), "si64", "mul", 10, 20},
    {"f32", f32(-2.9f), "si64", "none", 10, s64(-2)},
    {"f32", f32(-2.9f), "si64", "add", 10, 8},
    {"f32", f32(-2.9f), "si64", "mul", 10, s64(-20)},
    {"f16", f16(0.5), "si64", "mul", 10, 0},
    {"f32", f32(0.5f), "si64", "mul", 10, 0},
    {"f16", nan16, "si64", "none", 10, 0},
    {"f16", nan16, "si64", "mul", 10, 0},
    {"f32", nan32, "si64", "add", 10, 10},
    {"f16", nan16, "si64", "max", s64(-3), 0},
    {"f32", nan32, "si64", "min", 3, 0},
    {"f32", f32(3e9f), "si64", "add", 0, 3000000000},
    // ui8 outputs.
    {"si64", s64(-1), "ui8", "none", 7, 255},
    {"si64", s64(-1), "ui8", "max", 7, 255},
    {"si64", s64(-1), "ui8", "min", 7, 7},
    {"si64", s64(-1), "ui8", "add", 7, 6},
    {"si64", s64(-1), "ui8", "mul", 7, 249},
    {"si32", s32(-1), "ui8", "none", 7, 255},
    {"si32", s32(-1), "ui8", "max", 7, 255},
    {"si32", s32(-1), "ui8", "min", 7, 7},
    {"si8", s8(-128), "ui8", "max", 100, 128},
    {"si8", s8(-128), "ui8", "min", 100, 100},
    {"si64", 16, "ui8", "mul", 16, 0},
    {"ui8", 200, "ui8", "max", 100, 200},
    {"ui8", 200, "ui8", "min", 100, 100},
    {"ui8", 200, "ui8", "mul", 100, 32},
    {"f16", f16(-0.5), "ui8", "none", 9, 0},
    {"f16", f16(-0.5), "ui8", "max", 9, 9},
    {"f32", f32(-3), "ui8", "add", 9, 9},
    {"f32", f32(-3), "ui8", "min", 9, 0},
    {"f16", nan16, "ui8", "mul", 9, 0},
    {"f64", f64(300), "ui8", "max", 100, 100},
    {"f64", f64(300), "ui8", "min", 100, 44},
    {"f64", f64(2), "ui8", "mul", 200, 144},
    {"f64", f64(-1.5), "ui8", "add", 9, 9},
    {"f32", f32(-1), "ui8", "add", 7, 7},
    {"f32", f32(-1), "ui8", "mul", 7, 0},
    {"f16", f16(300), "ui8", "min", 100, 44},
    {"f16", f16(300), "ui8", "max", 10, 44},
    {"f16", f16(-3.5), "ui8", "min", 5, 0},
    {"f16", f16(-3.5), "ui8", "max", 0, 0},
    {"f32", f32(-3.5f), "ui8", "min", 5, 0},
    // ui16, ui32 and ui64 updates (the si64 index families) in every mode.
    {"ui16", 65535, "si16", "none", 5, s16(-1)},
    {"ui16", 65535, "si16", "min", 5, s16(-1)},
    {"ui16", 65535, "si16", "max", 5, 5},
    {"ui16", 65535, "si16", "add", 5, 4},
    {"ui16", 65535, "si16", "mul", 5, s16(-5)},
    {"ui16", 65535, "si32", "none", 1, 65535},
    {"ui16", 65535, "si32", "min", 1, 1},
    {"ui16", 65535, "si32", "max", 1, 65535},
    {"ui16", 65535, "si32", "add", 1, 65536},
    {"ui16", 65535, "si32", "mul", 1, 65535},
    {"ui16", 65535, "si64", "max", allOnes, 65535},
    {"ui16", 65535, "si64", "min", allOnes, allOnes},
    {"ui16", 65535, "si64", "add", allOnes, 65534},
    {"ui16", 65535, "si64", "mul", allOnes, s64(-65535)},
    {"ui16", 200, "si8", "add", s8(-100), 100},
    {"ui16", 200, "si8", "mul", s8(-100), s8(-32)},
    {"ui16", 200, "si8", "none", s8(-100), s8(-56)},
    {"ui16", 200, "si8", "min", s8(-100), s8(-100)},
    {"ui16", 200, "si8", "max", s8(-100), s8(-56)},
    {"ui16", 300, "ui8", "none", 10, 44},
    {"ui16", 300, "ui8", "min", 10, 10},
    {"ui16", 300, "ui8", "max", 10, 44},
    {"ui16", 300, "ui8", "add", 10, 54},
    {"ui16", 300, "ui8", "mul", 10, 184},
    {"ui16", 40000, "si16", "max", 5, 5},
    {"ui16", 40000, "si16", "min", 5, s16(-25536)},
    {"ui16", 1, "si8", "add", 127, s8(-128)},
    {"ui16", 1, "si32", "add", 2147483647, s32(-2147483648L)},
    {"ui32", 4294967295, "si16", "none", s16(-5), s16(-1)},
    {"ui32", 4294967295, "si16", "max", s16(-5), s16(-1)},
    {"ui32", 4294967295, "si16", "min", s16(-5), s16(-5)},
    {"ui32", 4294967295, "si16", "add", s16(-5), s16(-6)},
    {"ui32", 4294967295, "si16", "mul", s16(-5), 5},
    {"ui32", twoTo(31), "si32", "none", s32(-1), s32(-2147483648L)},
    {"ui32", twoTo(31), "si32", "max", s32(-1), s32(-1)},
    {"ui32", twoTo(31), "si32", "min", s32(-1), s32(-2147483648L)},
    {"ui32", 265, "ui8", "none", 10, 9},
    {"ui32", 265, "ui8", "max", 10, 10},
    {"ui32", 265, "ui8", "min", 10, 9},
    {"ui32", 265, "ui8", "add", 10, 19},
    {"ui32", 265, "ui8", "mul", 10, 90},
    {"ui32", 300, "ui16", "mul", 300, 24464},
    {"ui64", allOnes, "si16", "none", 7, s16(-1)},
    {"ui64", allOnes, "si16", "min", 7, s16(-1)},
    {"ui64", allOnes, "si16", "max", 7, 7},
    {"ui64", allOnes, "si32", "add", 7, 6},
    {"ui64", allOnes, "si32", "mul", 7, s32(-7)},
    {"ui64", allOnes, "si64", "none", 7, allOnes},
    {"ui64", allOnes, "si64", "mul", 7, s64(-7)},
    {"ui64", allOnes, "si8", "add", 7, 6},
    {"ui64", allOnes, "si8", "mul", 7, s8(-7)},
    {"ui64", allOnes, "ui8", "none", 7, 255},
    {"ui64", allOnes, "ui8", "min", 7, 7},
    {"ui64", allOnes, "ui8", "max", 7, 255},
    {"ui64", allOnes, "ui8", "add", 7, 6},
    {"ui64", allOnes, "ui8", "mul", 7, 249},
    {"ui64", allOnes, "ui16", "none", 7, 65535},
    {"ui64", allOnes, "ui16", "mul", 7, 65529},
    {"ui64", allOnes, "ui32", "none", 7, 4294967295},
    {"ui64", allOnes, "ui32", "mul", 7, 4294967289},
    {"ui64", twoTo(32) + 5, "si32", "none", 10, 5},
    {"ui64", twoTo(32) + 5, "si32", "max", 10, 10},
    {"ui64", twoTo(32) + 5, "ui32", "min", 10, 5},
    {"ui64", twoTo(32) + 5, "ui32", "add", 10, 15},
    {"ui64", twoTo(32) + 5, "ui32", "mul", 10, 50},
    {"ui64", twoTo(63), "si64", "max", 3, 3},
    {"ui64", twoTo(63), "si64", "min", 3, twoTo(63)},
    {"ui64", twoTo(63), "si64", "mul", 3, twoTo(63)},
    {"ui64", twoTo(31), "si32", "none", s32(-1), s32(-2147483648L)},
    {"ui64", twoTo(31), "si32", "max", s32(-1), s32(-1)},
    {"ui64", twoTo(31), "ui32", "max", 1, twoTo(31)},
    {"ui64", 70000, "ui16", "max", 5000, 5000},
    {"ui64", 70000, "ui16", "min", 5000, 4464},
    {"ui64", 1, "si32", "add", 2147483647, s32(-2147483648L)},
    {"ui64", 65536, "ui32", "mul", 65536, 0},
    // ui16 and ui32 outputs.
    {"si8", s8(-1), "ui16", "none", 7, 65535},
    {"si16", s16(-1), "ui16", "max", 7, 65535},
    {"si32", s32(-1), "ui16", "min", 7, 7},
    {"si64", s64(-1), "ui16", "add", 7, 6},
    {"si8", s8(-1), "ui16", "mul", 7, 65529},
    {"si32", 70000, "ui16", "max", 5000, 5000},
    {"si32", 70000, "ui16", "min", 5000, 4464},
    {"si16", 256, "ui16", "mul", 256, 0},
    {"si64", s64(-65536), "ui16", "mul", 1234, 0},
    {"ui8", 255, "ui16", "mul", 300, 10964},
    {"ui16", 65535, "ui16", "add", 2, 1},
    {"f16", f16(-0.5), "ui16", "add", 9, 9},
    {"f32", f32(-3), "ui16", "none", 9, 0},
    {"f16", nan16, "ui16", "max", 9, 9},
    {"f32", nan32, "ui16", "mul", 9, 0},
    {"f32", f32(70000), "ui16", "min", 5000, 4464},
    {"f64", f64(-7.5), "ui16", "max", 3, 3},
    {"si8", s8(-1), "ui32", "none", 7, 4294967295},
    {"si16", s16(-1), "ui32", "max", 7, 4294967295},
    {"si32", s32(-1), "ui32", "min", 7, 7},
    {"si64", s64(-1), "ui32", "add", 7, 6},
    {"si64", s64(-1), "ui32", "mul", 7, 4294967289},
    {"si64", twoTo(32), "ui32", "max", 5, 5},
    {"si64", twoTo(32), "ui32", "min", 5, 0},
    {"si32", 65536, "ui32", "mul", 65536, 0},
    {"si8", 1, "ui32", "add", twoTo(24) + 1, twoTo(24) + 2, true},
    {"ui8", 255, "ui32", "mul", 300, 76500},
    {"ui16", 65535, "ui32", "add", 2, 65537},
    {"ui32", 4294967295, "ui32", "add", 2, 1},
    {"ui32", 100000, "ui32", "mul", 100000, 1410065408},
    {"f32", f32(-7), "ui32", "max", 5000, 5000},
    {"f32", f32(-7), "ui32", "min", 5000, 0},
    {"f16", f16(-infinity), "ui32", "none", 5000, 0},
    {"f32", f32(-3.7f), "ui32", "min", 7, 0},
    {"f32", nan32, "ui32", "min", 7, 0},
    {"f32", f32(-3.7f), "ui32", "add", 10, 10},
    {"f32", f32(2.9f), "ui32", "mul", 10, 20},
    {"f32", f32(-2.5f), "ui32", "mul", 10, 0},
    {"f32", nan32, "ui32", "mul", 10, 0},
    {"f64", f64(-5), "ui32", "max", 9, 9},
    {"si8", s8(-1), "ui64", "min", 7, 7},
    {"f64", nan64, "ui64", "min", 9, 0},
    // si16 and si32 outputs of float updates.
    {"f32", f32(-1), "si16", "add", 7, 6},
    {"f32", f32(2.9f), "si32", "add", 5, 7},
    {"f32", f32(-2.9f), "si32", "add", 5, 3},
    {"f32", f32(2.9f), "si32", "mul", 5, 10},
    {"f32", f32(-2.9f), "si32", "mul", 5, s32(-10)},
    {"f32", f32(2.9f), "si32", "min", 5, 2},
    {"f32", f32(-2.9f), "si32", "min", s32(-1), s32(-2)},
    {"f32", f32(2.9f), "si32", "max", 2, 2},
    {"f32", f32(-2.9f), "si32", "max", s32(-5), s32(-2)},
    {"f16", nan16, "si32", "min", 5, 0},
    {"f32", nan32, "si32", "min", s32(-5), s32(-5)},
    {"f32", nan32, "si32", "max", s32(-5), 0},
    {"f16", nan16, "si32", "max", 5, 5},
    {"f16", nan16, "si32", "mul", 5, 0},
    {"f16", nan16, "si32", "max", s32(-5), 0},
    {"f16", nan16, "si32", "min", s32(-5), s32(-5)},
    {"f32", nan32, "si16", "min", 5, 0},
    {"f32", nan32, "si16", "max", 5, 5},
    {"f16", nan16, "si16", "add", 9, 9},
    {"f16", f16(40000), "si16", "add", 0, 32767},
    {"f32", f32(40000), "si16", "add", 0, s16(-25536)},
    {"f16", f16(40000), "si16", "add", 1, s16(-32768)},
    {"f16", f16(40000), "si16", "max", 0, 32767},
    {"f16", f16(-40000), "si16", "min", 0, s16(-32768)},
    {"f32", f32(40000), "si16", "max", 100, 100},
    {"f32", f32(40000), "si16", "min", 100, s16(-25536)},
    {"f16", f16(32768), "si16", "mul", 1, 32767},
    {"f32", f32(32768), "si16", "mul", 1, s16(-32768)},
    {"f16", f16(1.5), "si16", "add", 32767, s16(-32768)},
    {"f32", f32(300.9f), "si16", "mul", 300, 24464},
    {"f32", f32(3e9f), "si32", "add", 0, 2147483647},
    {"f16", f16(infinity), "si32", "add", 0, 2147483647},
    {"f32", f32(1), "si32", "add", 2147483647, s32(-2147483648L)},
    {"f32", f32(65536), "si32", "mul", 65536, 0},
    {"f64", nan64, "si32", "min", s32(-5), s32(-5)},
    {"f64", nan64, "si32", "max", s32(-5), 0},
    {"f64", nan64, "si32", "add", 9, 9},
    {"f64", f64(40000), "si16", "add", 0, s16(-25536)},
    {"f64", f64(3e9), "si32", "add", 1, s32(-2147483648L)},
    {"f64", f64(-2.5), "si32", "mul", 10, s32(-20)},
    // f32 and f64 outputs: ties and NaNs store the update.
    {"si32", 3, "f32", "min", f32(5), f32(3)},
    {"si32", 3, "f32", "max", f32(5), f32(5)},
    {"si32", 3, "f32", "min", nan32, f32(3)},
    {"si32", 3, "f32", "max", nan32, f32(3)},
    {"si32", 0, "f32", "min", f32(-0.0f), f32(0.0f)},
    {"si32", 0, "f32", "max", f32(-0.0f), f32(0.0f)},
    {"si32", 7, "f32", "min", nan32, f32(7)},
    {"si32", 1, "f32", "add", f32(0.5f), f32(1.5f)},
    {"si32", 2, "f32", "mul", f32(3e38f), f32(infinity)},
    {"si32", 1, "f32", "add", nan32, nan32},
    {"si32", 3, "f32", "mul", f32(1.5f), f32(4.5f)},
    {"ui8", 5, "f32", "mul", f32(-0.0f), f32(-0.0f)},
    {"si32", 16777217, "f32", "add", 0, f32(16777216)},
    {"f64", nan64, "f32", "mul", f32(2), nan32},
    {"f64", f64(3), "f64", "min", nan64, f64(3)},
    {"f64", nan64, "f64", "max", f64(5), nan64},
    {"f64", nan64, "f64", "min", f64(3), nan64},
    {"f64", f64(1), "f64", "add", nan64, nan64},
    {"f64", f64(-0.0), "f64", "min", f64(0.0), f64(-0.0)},
    {"f32", nan32, "f64", "add", f64(1), nan64},
};

TEST(ScatterElementV2, ElementOperations) {
  // The bits of the most negative si64. Times -1, whose bits are all ones, it has no positive
  // counterpart and wraps back to itself, which the mul case built on it expects.
  const std::uint64_t min64 = twoTo(63);
  // Updates for one element combine in list order. In f32, 0 plus 2^24, 1 and 1 stays 2^24, since
  // each lone 1 is half a spacing and ties back to even, while 1, 1 and 2^24 reach 2^24 + 2.
  // Floating min and max keep the old element only if it compares strictly smaller or larger; a
  // comparison with NaN is false, so the update is stored. Max over 1 with NaN then 0.5 thus ends
  // at 0.5, and with 0.5 then NaN it ends at NaN.
  expectCases({
      {"si16", "si8", "none", false, {1, 2, 3}, {2, 0, 2}, {5, 6, 7}, {6, 2, 7}},
      {"si64", "si8", "max", false, {50}, {0}, {300}, {50}},
      {"si8", "ui8", "max", false, {10}, {0}, {s8(-1)}, {255}},
      {"ui16", "si16", "min", false, {0}, {0}, {65535}, {s16(-1)}},
      {"si64", "si32", "add", false, {7}, {0}, {twoTo(32) + 5}, {12}},
      {"si32", "ui32", "min", false, {1}, {0}, {s32(-1)}, {1}},
      {"ui32", "si32", "min", false, {1}, {0}, {4294967295}, {s32(-1)}},
      {"si8", "si8", "min", false, {127}, {0}, {s8(-128)}, {s8(-128)}},
      {"si8", "si8", "max", false, {1}, {0}, {s8(-1)}, {1}},
      {"si16", "si16", "add", false, {s16(-32768)}, {0}, {s16(-1)}, {32767}},
      {"ui16", "ui16", "add", false, {65535}, {0}, {1}, {0}},
      {"si8", "si8", "add", false, {127}, {0}, {1}, {s8(-128)}},
      {"ui64", "ui64", "add", false, {allOnes}, {0}, {2}, {1}},
      {"si64", "si64", "mul", false, {min64}, {0}, {allOnes}, {min64}},
      {"si16", "si16", "mul", false, {300}, {0}, {300}, {24464}},
      {"si8", "si8", "mul", false, {s8(-128)}, {0}, {s8(-1)}, {s8(-128)}},
      {"ui8", "ui8", "mul", false, {16}, {0}, {16}, {0}},
      {"ui64", "ui64", "min", false, {0, 5}, {1, 1, 1}, {4, 9, 2}, {0, 2}},
      {"ui64", "ui64", "max", false, {0, 5}, {1, 1, 1}, {4, 9, 2}, {0, 9}},
      {"si8", "ui64", "max", false, {7}, {0}, {s8(-1)}, {allOnes}},
      {"f64", "ui8", "min", false, {100}, {0}, {f64(300)}, {44}},
      {"si16", "si8", "max", false, {0}, {0}, {200}, {0}},
      // Floating min and max: ties and NaNs store the update.
      {"f32", "f32", "min", false, {f32(0.0f)}, {0}, {f32(-0.0f)}, {f32(-0.0f)}},
      {"f32", "f32", "min", false, {f32(-0.0f)}, {0}, {f32(0.0f)}, {f32(0.0f)}},
      {"f32", "f32", "max", false, {f32(-0.0f)}, {0}, {f32(0.0f)}, {f32(0.0f)}},
      {"f32", "f32", "min", false, {f32(1)}, {0}, {nan32}, {nan32}},
      {"f32", "f32", "min", false, {nan32}, {0}, {f32(1)}, {f32(1)}},
      {"f32", "f32", "max", false, {nan32}, {0}, {f32(2)}, {f32(2)}},
      {"f32", "f32", "min", false, {f32(infinity)}, {0}, {f32(5)}, {f32(5)}},
      {"f64", "f64", "max", false, {f64(0.0)}, {0}, {f64(-0.0)}, {f64(-0.0)}},
      {"f64", "f64", "min", false, {nan64}, {0}, {f64(3)}, {f64(3)}},
      {"si64", "f32", "add", false, {f32(0)}, {0}, {16777217}, {f32(16777216)}},
      {"f32", "f32", "add", false, {0}, {0, 0, 0}, {f32(0x1p24f), f32(1), f32(1)}, {f32(0x1p24f)}},
      {"f32", "f32", "add", false, {0}, {0, 0, 0}, {f32(1), f32(1), f32(0x1p24f)}, {f32(0x1p24f + 2)}},
      {"f32", "f32", "add", true, {0}, {0, 0, 0}, {f32(1e8f), f32(1), f32(-1e8f)}, {f32(0)}},
      {"f32", "f32", "add", false, {0}, {0, 0, 0}, {f32(1e8f), f32(-1e8f), f32(1)}, {f32(1)}},
      {"f32", "f32", "add", false, {f32(1)}, {0}, {nan32}, {nan32}},
      {"f64", "f64", "mul", false, {f64(5)}, {0}, {f64(-0.0)}, {f64(-0.0)}},
      // Conversion before the operation.
      {"ui64", "si8", "add", false, {127}, {0}, {2}, {s8(-127)}},
      {"f64", "si8", "add", false, {0}, {0}, {f64(1e10)}, {s8(-1)}},
      {"f64", "ui8", "add", false, {0}, {0}, {f64(1e10)}, {255}},
      {"f64", "si32", "add", false, {10}, {0}, {f64(-2.7)}, {8}},
      {"f64", "ui32", "add", false, {10}, {0}, {f64(-2.7)}, {10}},
      {"f16", "ui64", "add", false, {10}, {0}, {f16(-3.5)}, {10}},
      {"f64", "ui8", "add", false, {10}, {0}, {f64(-3)}, {10}},
      {"f32", "si64", "add", false, {10}, {0}, {nan32}, {10}},
      {"si16", "ui64", "add", false, {5}, {0}, {s16(-1)}, {4}},
      {"ui64", "si8", "mul", false, {16}, {0}, {16}, {0}},
      {"ui64", "si16", "mul", false, {300}, {0}, {300}, {24464}},
      {"ui64", "si8", "mul", false, {s8(-3)}, {0}, {allOnes}, {3}},
      {"ui64", "si32", "mul", false, {65536}, {0}, {65536}, {0}},
      {"si8", "ui64", "mul", false, {5}, {0}, {s8(-1)}, {allOnes - 4}},
      {"si16", "ui64", "mul", false, {3}, {0}, {s16(-2)}, {allOnes - 5}},
      {"f64", "si32", "mul", false, {5}, {0}, {f64(2.9)}, {10}},
      {"f64", "si32", "mul", false, {5}, {0}, {f64(-2.9)}, {s32(-10)}},
      {"f64", "ui32", "mul", false, {5}, {0}, {f64(-2.9)}, {0}},
      {"f64", "si16", "mul", false, {5}, {0}, {f64(0.5)}, {0}},
      {"f64", "si8", "mul", false, {1}, {0}, {f64(300)}, {44}},
      {"f64", "ui8", "mul", false, {1}, {0}, {f64(300)}, {44}},
      {"f64", "si8", "mul", false, {2}, {0}, {f64(1e10)}, {s8(-2)}},
      {"f64", "si32", "mul", false, {1}, {0}, {f64(1e10)}, {2147483647}},
      {"f32", "si16", "mul", false, {7}, {0}, {nan32}, {0}},
      {"f16", "ui64", "mul", false, {4}, {0}, {f16(-1.5)}, {0}},
      {"f16", "ui64", "mul", false, {1}, {0}, {f16(infinity)}, {allOnes}},
      {"f64", "f32", "add", true, {f32(1)}, {0}, {f64(1e-10)}, {f32(1.0f + static_cast<float>(1e-10))}},
      // The families' own cases: si64 outputs.
      {"si32", "si64", "none", false, {1, 1, 1, 1}, {2, 0, 2}, {5, 7, 9}, {7, 1, 9, 1}},
      {"si32", "si64", "max", false, {1, 1, 1, 1}, {2, 0, 2}, {5, 7, s32(-3)}, {7, 1, 5, 1}},
      {"si32", "si64", "min", false, {1, 1, 1, 1}, {2, 0, 2}, {5, 7, s32(-3)}, {1, 1, s64(-3), 1}},
      {"si64", "si64", "none", false, {4, 5, 6}, {2, 0, 2}, {10, 20, 30}, {20, 5, 30}},
      on("ui32", 4294967295, "si64", "max", allOnes, 4294967295),
      on("ui32", 4294967295, "si64", "min", allOnes, allOnes),
      on("ui8", 255, "si64", "max", 300, 300),
      on("si8", s8(-128), "si64", "min", 0, s64(-128)),
      on("ui64", allOnes, "si64", "max", 0, 0),
      on("ui64", allOnes, "si64", "min", 0, allOnes),
      on("f32", nan32, "si64", "min", 5, 0),
      on("f32", f32(5.7f), "si64", "min", 5, 5),
      on("f32", f32(-3.9f), "si64", "min", s64(-3), s64(-3)),
      on("f64", f64(2.9), "si64", "max", 2, 2),
      on("f64", f64(2.9), "si64", "max", 1, 2),
      on("f64", nan64, "si64", "max", s64(-5), 0),
      on("f64", nan64, "si64", "min", 7, 0),
      // f32 outputs: none, max and min.
      {"si8", "f32", "none", false, {0, 0, 0}, {2, 2}, {5, 7}, {0, 0, f32(7)}},
      {"si8", "f32", "max", false, {f32(1)}, {0, 0}, {3, 2}, {f32(3)}},
      {"f32", "f32", "max", false, {f32(1)}, {0, 0}, {nan32, f32(0.5f)}, {f32(0.5f)}},
      {"f32", "f32", "max", false, {f32(1)}, {0, 0}, {f32(0.5f), nan32}, {nan32}},
      on("f32", f32(-0.0f), "f32", "max", f32(0.0f), f32(-0.0f)),
      on("si8", 0, "f32", "max", f32(-0.0f), f32(0.0f)),
      on("si32", 16777217, "f32", "max", f32(0x1p24f), f32(0x1p24f)),
      on("f32", 0x7F800001, "f32", "max", f32(1), 0x7F800001),
      {"si8", "f32", "min", false, {f32(5)}, {0, 0}, {3, 4}, {f32(3)}},
      {"f32", "f32", "min", false, {f32(1)}, {0, 0}, {nan32, f32(4)}, {f32(4)}},
      {"f32", "f32", "min", false, {f32(1)}, {0, 0}, {f32(4), nan32}, {nan32}},
      on("ui16", 4, "f32", "min", nan32, f32(4)),
      on("si8", 0, "f32", "min", f32(-0.0f), f32(0.0f)),
      on("f64", f64(-infinity), "f32", "min", f32(-infinity), f32(-infinity)),
      on("si8", 0xFF, "f32", "min", f32(0), f32(-1)),
      on("ui8", 0xFF, "f32", "min", f32(0), f32(0)),
      on("si64", twoTo(60) + twoTo(36) + 1, "f32", "min", f32(0x1p60f), f32(0x1p60f)),
      on("f64", f64(1e39), "f32", "min", f32(1), f32(1)),
      on("f64", f64(-1e39), "f32", "min", f32(1), f32(-infinity)),
      on("f32", 0x7F800001, "f32", "min", f32(1), 0x7F800001),
      // f32 outputs: add and mul.
      {"f32", "f32", "add", false, {f32(1)}, {0, 0}, {f32(1e8f), f32(-1e8f)}, {f32(0)}},
      on("f64", f64(0x1p-24 + 0x1p-50), "f32", "add", f32(1), f32(1)),
      on("ui64", twoTo(60) + twoTo(36) + 1, "f32", "add", 0, f32(0x1p60f + 0x1p37f)),
      on("ui32", 16777217, "f32", "add", 0, f32(0x1p24f)),
      on("f64", f64(1e300), "f32", "add", f32(5), f32(infinity)),
      on("f16", f16(-0.0), "f32", "mul", f32(5), f32(-0.0f)),
      on("f16", f16(-0.0), "f32", "add", f32(0.0f), f32(0.0f)),
      {"f32", "f32", "mul", false, {f32(3)}, {0, 0}, {f32(2), f32(0.5f)}, {f32(3)}},
      // Signed outputs.
      on("si8", 100, "si16", "mul", 1000, s16(-31072)),
      on("si8", 1, "si16", "add", 32767, s16(-32768)),
      on("si8", 1, "si32", "add", 2147483647, s32(-2147483648L)),
      on("si8", 100, "si32", "mul", 100000000, 1410065408),
      on("ui8", 255, "si16", "max", s16(-1), 255),
      on("ui8", 255, "si32", "min", s32(-1), s32(-1)),
      on("f16", nan16, "si16", "max", s16(-5), 0),
      on("f16", nan16, "si32", "min", 7, 0),
      on("f32", f32(40000.5f), "si16", "max", 0, 0),
      on("f32", f32(40000.5f), "si16", "min", 0, s16(-25536)),
      on("f16", f16(200.5), "si8", "add", 0, s8(-56)),
      on("f16", f16(40000), "si8", "add", 0, s8(-1)),
      on("f32", f32(200.5f), "si8", "add", 0, s8(-56)),
      on("f32", f32(1e10f), "si8", "add", 0, s8(-1)),
      on("f32", f32(-129), "si8", "add", 3, s8(-126)),
      on("ui8", 200, "si8", "add", 10, s8(-46)),
      on("si8", 2, "si8", "mul", 100, s8(-56)),
      on("f32", f32(1e19f), "si64", "add", 0, twoTo(63) - 1),
      on("ui8", 1, "si64", "add", twoTo(63) - 1, twoTo(63)),
      on("f16", f16(-infinity), "si64", "add", 0, twoTo(63)),
      {"f32", "si32", "add", true, {0}, {0, 0}, {f32(0.5f), f32(0.5f)}, {0}},
      {"f16", "si16", "add", true, {5}, {0, 0}, {f16(2.5), f16(2.5)}, {9}},
      // Unsigned updates into signed outputs.
      on("ui16", 65535, "si16", "max", 5, 5),
      on("ui16", 65535, "si16", "min", 5, s16(-1)),
      on("ui16", 65535, "si32", "max", s32(-1), 65535),
      on("ui32", 2147483648, "si32", "max", 0, 0),
      on("ui32", 2147483648, "si32", "min", 0, s32(-2147483648L)),
      on("ui16", 1, "si16", "add", 32767, s16(-32768)),
      on("ui32", 1, "si8", "add", 127, s8(-128)),
      on("ui32", 256, "si8", "add", 5, 5),
      on("ui64", twoTo(32), "si32", "add", 0, 0),
      on("ui32", 4294967295, "si64", "add", 0, 4294967295),
      on("ui64", allOnes, "si64", "add", 0, allOnes),
      on("ui16", 16, "si8", "mul", 16, 0),
      on("ui16", 65535, "si16", "mul", s16(-1), 1),
      on("ui16", 300, "si16", "mul", 300, 24464),
      on("ui16", 65535, "si32", "mul", 65536, s32(-65536)),
      on("ui64", twoTo(63), "si64", "mul", 2, 0),
      // Unsigned outputs.
      on("si8", s8(-1), "ui16", "min", 1000, 1000),
      on("si8", s8(-1), "ui16", "max", 1000, 65535),
      on("si8", s8(-1), "ui16", "add", 5, 4),
      on("si8", s8(-1), "ui16", "add", 0, 65535),
      on("si8", s8(-1), "ui16", "mul", 3, 65533),
      on("si8", s8(-1), "ui8", "min", 200, 200),
      on("si8", s8(-56), "ui8", "min", 201, 200),
      on("ui16", 300, "ui8", "min", 50, 44),
      on("ui16", 300, "ui8", "max", 50, 50),
      on("ui8", 10, "ui8", "add", 250, 4),
      on("ui16", 1, "ui16", "add", 65535, 0),
      on("ui16", 300, "ui16", "mul", 300, 24464),
      on("ui16", 65535, "ui16", "mul", 65535, 1),
      on("ui64", 4294967299, "ui16", "mul", 2, 6),
      {"ui16", "ui8", "none", false, {0, 0}, {1, 0, 0, 1}, {1, 2, 3, 4}, {3, 4}},
      on("si8", s8(-1), "ui32", "min", 7, 7),
      on("si8", s8(-128), "ui32", "min", 4294967295, 4294967168),
      on("ui64", 4294967301, "ui32", "min", 7, 5),
      on("si8", s8(-1), "ui64", "max", 7, allOnes),
      on("si8", s8(-128), "ui32", "max", 4294967295, 4294967295),
      on("si8", s8(-128), "ui32", "max", 7, 4294967168),
      on("ui64", 4294967301, "ui32", "max", 7, 7),
      on("ui8", 1, "ui32", "add", 4294967295, 0),
      on("ui8", 1, "ui64", "add", allOnes, 0),
      on("si8", s8(-1), "ui32", "add", 10, 9),
      on("si8", s8(-1), "ui32", "add", 0, 4294967295),
      on("si8", s8(-1), "ui64", "add", 0, allOnes),
      on("si8", s8(-128), "ui32", "add", 100, 4294967268),
      on("ui32", 1, "ui64", "add", 4294967295, 4294967296),
      on("si8", s8(-1), "ui32", "mul", 5, 4294967291),
      on("si8", s8(-1), "ui64", "mul", 5, allOnes - 4),
      on("ui16", 65535, "ui32", "mul", 65536, 4294901760),
      on("ui32", 65536, "ui32", "mul", 65536, 0),
      on("ui64", 4294967297, "ui32", "mul", 3, 3),
      on("ui32", 4294967295, "ui64", "mul", 4294967296, 18446744069414584320U),
      on("ui64", 4294967296, "ui64", "mul", 4294967296, 0),
      on("ui32", 4294967295, "ui32", "mul", 4294967295, 1),
      on("ui64", allOnes, "ui64", "mul", allOnes, 1),
      on("si8", s8(-1), "ui8", "max", 200, 255),
      on("si8", s8(-1), "ui8", "add", 1, 0),
      on("ui8", 100, "ui8", "add", 200, 44),
      on("f32", f32(300.7f), "ui8", "max", 100, 100),
      on("f16", nan16, "ui8", "max", 7, 7),
      on("f16", nan16, "ui8", "add", 7, 7),
      on("f16", nan16, "ui8", "mul", 7, 0),
      {"f16", "ui8", "add", true, {0}, {0, 0}, {f16(0.5), f16(0.5)}, {0}},
      on("f32", f32(-0.5f), "ui16", "min", 9, 0),
      on("f32", f32(-0.5f), "ui16", "max", 9, 9),
      on("f32", f32(-0.5f), "ui16", "add", 9, 9),
      on("f32", f32(-0.5f), "ui16", "mul", 9, 0),
      on("f32", f32(2.9f), "ui32", "add", 10, 12),
      on("f32", f32(0.5f), "ui32", "mul", 10, 0),
      on("f32", f32(70000), "ui16", "max", 5000, 5000),
      on("f32", f32(4294967040.0f), "ui8", "min", 9, 0),
      on("f32", f32(1e10f), "ui8", "min", 9, 9),
      on("f16", f16(infinity), "ui8", "min", 254, 254),
      on("f16", f16(65504), "ui8", "min", 230, 224),
      on("f16", f16(1), "ui16", "add", 65535, 0),
      on("f32", f32(1), "ui32", "add", 4294967295, 0),
      on("f32", f32(300), "ui16", "mul", 300, 24464),
      // f64 updates into integers.
      on("f64", f64(300.9), "si8", "add", 0, 44),
      on("f64", f64(40000), "si16", "max", 0, 0),
      on("f64", f64(40000), "si16", "min", 0, s16(-25536)),
      on("f64", f64(100), "ui8", "add", 200, 44),
      on("f64", f64(100), "si8", "add", 100, s8(-56)),
      on("f64", f64(1), "si64", "add", twoTo(63) - 1, twoTo(63)),
      on("f64", f64(0.9), "si32", "add", 7, 7),
      on("f64", f64(-0.9), "ui64", "add", 7, 7),
      on("f64", f64(65536), "si32", "mul", 65536, 0),
      on("f64", f64(16), "ui8", "mul", 16, 0),
      on("f64", f64(4294967296.0), "ui64", "mul", 4294967296, 0),
      on("f64", f64(-3), "ui32", "min", 5, 0),
      on("f64", f64(-3), "ui32", "max", 5, 5),
      on("f64", nan64, "ui16", "add", 9, 9),
      on("f64", nan64, "si16", "mul", 9, 0),
      // f64 outputs.
      on("f64", f64(-0.0), "f64", "max", f64(0.0), f64(-0.0)),
      on("f64", f64(0.0), "f64", "min", f64(-0.0), f64(0.0)),
      on("si8", 1, "f64", "max", nan64, f64(1)),
      on("f16", nan16, "f64", "min", f64(1), 0x7FF8000000000000U),
      on("f32", nan32, "f64", "max", f64(1), nan64),
      {"f64", "f64", "max", false, {f64(5)}, {0, 0}, {nan64, f64(3)}, {f64(3)}},
      {"f64", "f64", "max", false, {f64(5)}, {0, 0}, {f64(3), nan64}, {nan64}},
      {"si8", "f64", "min", false, {f64(5)}, {0, 0}, {7, 2}, {f64(2)}},
      {"si8", "f64", "max", false, {f64(5)}, {0, 0}, {7, 2}, {f64(7)}},
      {"f64", "f64", "none", false, {0}, {0, 0, 0}, {f64(1), f64(2), f64(3)}, {f64(3)}},
      {"f64", "f64", "add", false, {f64(1)}, {0, 0}, {f64(1e16), f64(-1e16)}, {f64(0)}},
      on("ui32", 4294967295, "f64", "add", 0, f64(4294967295.0)),
      // The (si8, si8) output switch.
      on("si8", s8(-1), "si8", "max", 0, 0),
      on("si8", s8(-1), "si8", "min", 0, s8(-1)),
      on("si8", 100, "si8", "add", 100, s8(-56)),
      on("si8", 16, "si8", "mul", 16, 0),
      {"si8", "si8", "none", false, {0, 0}, {1, 1}, {4, 5}, {0, 5}},
      // f16, f32, wide and narrow integer updates into integers.
      on("f16", f16(1), "si16", "add", 32767, s16(-32768)),
      on("f16", f16(1000), "si16", "mul", 100, s16(-31072)),
      on("f16", f16(-2.5), "si16", "max", s16(-3), s16(-2)),
      on("f16", f16(-2.5), "si16", "min", s16(-3), s16(-3)),
      on("f16", f16(300), "si8", "add", 10, 54),
      on("f16", f16(40000), "si8", "add", 10, 9),
      on("f16", f16(-200), "si8", "add", 10, 66),
      on("f16", f16(-40000), "si8", "add", 10, 10),
      on("f16", f16(100), "si8", "mul", 3, 44),
      on("f16", f16(300), "ui8", "max", 100, 100),
      on("f16", f16(200), "ui8", "max", 100, 200),
      on("f16", f16(-7), "ui8", "min", 100, 0),
      on("f16", f16(1), "si32", "add", 2147483647, s32(-2147483648L)),
      on("f16", f16(infinity), "si32", "add", 0, 2147483647),
      on("f16", f16(32768), "si32", "mul", 65536, s32(-2147483648L)),
      on("f16", f16(infinity), "si64", "add", 1, twoTo(63)),
      on("f16", nan16, "si64", "mul", 5, 0),
      {"f16", "si32", "add", false, {0}, {0, 0}, {f16(2), f16(3)}, {5}},
      on("f32", f32(2.9f), "si16", "add", 0, 2),
      on("f32", f32(-2.5f), "si64", "add", 0, s64(-2)),
      on("f32", nan32, "si16", "max", s16(-4), 0),
      on("f32", nan32, "ui8", "min", 9, 0),
      {"f32", "si32", "add", false, {7}, {0, 0}, {f32(0.6f), f32(0.6f)}, {7}},
      on("f32", f32(100.9f), "si8", "add", 100, s8(-56)),
      on("f32", f32(100), "ui8", "add", 200, 44),
      on("f32", f32(300.5f), "si16", "mul", 300, 24464),
      on("f32", f32(1), "si32", "add", 2147483647, s32(-2147483648L)),
      on("f32", f32(40000), "si16", "max", 100, 100),
      {"f32", "si32", "add", false, {0}, {0, 0}, {f32(2.7f), f32(3.9f)}, {5}},
      {"f32", "si32", "max", false, {0}, {0, 0}, {f32(2.7f), f32(3.9f)}, {3}},
      {"f32", "si32", "none", false, {0}, {0, 0}, {f32(3.9f), f32(2.7f)}, {2}},
      on("si32", s32(-200), "si16", "min", 5, s16(-200)),
      on("si64", 4294967301, "si32", "max", 3, 5),
      on("si64", 4294967301, "si32", "min", 3, 3),
      on("si32", 256, "ui8", "max", 7, 7),
      on("si32", s32(-1), "ui8", "max", 7, 255),
      on("si64", allOnes, "ui8", "min", 3, 3),
      on("si16", 300, "si8", "add", 100, s8(-112)),
      on("si16", 256, "si8", "add", 0, 0),
      on("si16", s16(-1), "si8", "add", s8(-128), 127),
      on("si16", s16(-129), "si8", "mul", s8(-2), 2),
      on("si16", 100, "si8", "mul", 3, 44),
      on("si16", s16(-1), "si8", "mul", 5, s8(-5)),
      on("si16", s16(-1), "si16", "add", s16(-32768), 32767),
      on("si16", s16(-1), "si16", "mul", s16(-32768), s16(-32768)),
      on("si16", 256, "si16", "mul", 256, 0),
      on("si16", 16384, "si32", "mul", 131072, s32(-2147483648L)),
      on("si16", 32767, "si32", "mul", 131072, s32(-131072)),
      on("si16", s16(-32768), "si32", "mul", 65536, s32(-2147483648L)),
      on("si16", s16(-1), "si32", "add", 0, s32(-1)),
      on("si16", 1, "si64", "add", twoTo(63) - 1, twoTo(63)),
      on("si16", s16(-7), "si64", "add", 5, s64(-2)),
      on("si16", s16(-32768), "si64", "mul", allOnes, 32768),
      on("si16", 2, "si64", "mul", twoTo(62), twoTo(63)),
      on("si16", s16(-32768), "si16", "max", s16(-1), s16(-1)),
      on("si16", 5, "si16", "max", s16(-32768), 5),
      on("si16", 0, "si16", "min", s16(-1), s16(-1)),
      on("si16", s16(-5), "si32", "max", s32(-70000), s32(-5)),
      on("si16", 32767, "si32", "max", 70000, 70000),
      on("si16", s16(-1), "si32", "min", 40000, s32(-1)),
      on("si16", 32767, "si32", "min", s32(-40000), s32(-40000)),
      {"si16", "si16", "max", false, {0}, {0, 0}, {300, 5}, {300}},
      on("ui8", 200, "si8", "add", 100, 44),
      on("ui8", 200, "si8", "mul", 2, s8(-112)),
      on("si8", s8(-128), "ui8", "max", 100, 128),
      on("si8", s8(-1), "ui8", "mul", 255, 1),
      on("si8", s8(-1), "si16", "add", s16(-32768), 32767),
      on("si8", s8(-128), "si16", "mul", 300, 27136),
      on("ui8", 200, "si16", "max", s16(-5), 200),
      on("ui8", 200, "si16", "min", s16(-5), s16(-5)),
      on("ui8", 200, "si16", "mul", 200, s16(-25536)),
      on("si8", s8(-128), "si32", "max", s32(-1), s32(-1)),
      on("si8", s8(-128), "si32", "min", s32(-1), s32(-128)),
      on("si8", 4, "si64", "mul", twoTo(62), 0),
      on("ui8", 255, "si64", "add", allOnes, 254),
      on("ui16", 200, "si8", "add", 100, 44),
      on("ui16", 65535, "si8", "add", 0, s8(-1)),
      on("ui16", 171, "si8", "mul", 3, 1),
      on("ui16", 256, "si8", "mul", s8(-1), 0),
      on("ui16", 65535, "si16", "add", s16(-1), s16(-2)),
      on("ui16", 40000, "si16", "mul", s16(-2), s16(-14464)),
      on("ui16", 40000, "si16", "max", 0, 0),
      on("ui16", 40000, "si16", "max", s16(-30000), s16(-25536)),
      on("ui16", 40000, "si16", "min", 0, s16(-25536)),
      on("ui16", 65535, "si32", "min", s32(-1), s32(-1)),
      on("ui16", 65535, "si64", "add", allOnes, 65534),
      on("ui16", 4, "si64", "mul", twoTo(62), 0),
      on("ui16", 65535, "si64", "mul", s64(-3), s64(-196605)),
      on("ui16", 257, "ui8", "add", 255, 0),
      on("ui16", 257, "ui8", "mul", 3, 3),
      on("ui16", 256, "ui8", "max", 5, 5),
      on("ui16", 511, "ui8", "max", 5, 255),
      on("ui16", 258, "ui8", "min", 5, 2),
      on("si16", s16(-1), "ui8", "add", 10, 9),
      on("si16", s16(-1), "ui8", "add", 0, 255),
      on("si16", 100, "ui8", "add", 200, 44),
      on("si16", 256, "ui8", "add", 5, 5),
      on("si16", s16(-1), "ui8", "mul", 3, 253),
      on("si16", 256, "ui8", "mul", 7, 0),
      on("si16", s16(-1), "ui8", "max", 200, 255),
      on("si16", 300, "ui8", "max", 200, 200),
      on("si16", 300, "ui8", "max", 10, 44),
      on("si16", s16(-1), "ui8", "min", 200, 200),
      on("si16", 256, "ui8", "min", 10, 0),
      on("si16", s16(-300), "ui8", "min", 10, 10),
      {"si16", "ui8", "max", false, {0}, {0, 0}, {300, 5}, {44}},
      // ui16 and ui32 outputs of the second drivers.
      on("f16", f16(-50), "ui16", "add", 100, 100),
      on("f16", f16(65504), "ui16", "mul", 3, 65440),
      on("f16", f16(-2), "ui16", "mul", 3, 0),
      on("f16", f16(-5), "ui16", "max", 1000, 1000),
      on("f16", f16(-5), "ui16", "min", 1000, 0),
      on("f16", f16(65504), "ui32", "max", 4294967295, 4294967295),
      on("f16", f16(1), "ui32", "add", 4294967295, 0),
      on("f16", f16(2), "ui32", "mul", 2147483648, 0),
      on("f32", f32(65536), "ui16", "max", 10, 10),
      on("f32", nan32, "ui16", "min", 10, 0),
      on("si32", s32(-1), "ui16", "max", 9, 65535),
      on("si64", 4294967298, "ui16", "min", 7, 2),
      on("si32", s32(-1), "ui32", "max", 4294967294, 4294967295),
      on("si64", 4294967296, "ui32", "max", 0, 0),
      on("si64", s64(-2), "ui32", "max", 5, 4294967294),
      on("si8", s8(-1), "ui16", "min", 1000, 1000),
      on("si8", 7, "ui16", "min", 1000, 7),
      on("si8", s8(-2), "ui32", "max", 7, 4294967294),
      on("si8", s8(-128), "ui32", "mul", 2, 4294967040),
      on("ui8", 1, "ui16", "add", 65535, 0),
      on("ui8", 2, "ui32", "mul", 2147483648, 0),
      on("ui16", 65535, "ui16", "max", 1, 65535),
      on("ui16", 1, "ui32", "add", 4294967295, 0),
      on("ui16", 65535, "ui32", "mul", 65537, 4294967295),
      on("ui32", 4294967295, "si8", "add", 100, 99),
      on("ui32", 4294967295, "si8", "mul", s8(-1), 1),
      on("ui32", 128, "si8", "mul", 2, 0),
      on("ui32", 4294967295, "si16", "add", s16(-1), s16(-2)),
      on("ui32", 100000, "si16", "max", 0, 0),
      on("ui32", 100000, "si16", "min", 0, s16(-31072)),
      on("ui32", 1, "si32", "add", 2147483647, s32(-2147483648L)),
      on("ui32", 65536, "si32", "mul", 65536, 0),
      on("ui32", 4294967295, "si32", "mul", s32(-1), 1),
      on("ui32", 4294967295, "si32", "max", 0, 0),
      on("ui32", 4294967295, "si32", "max", s32(-5), s32(-1)),
      on("ui32", 4294967295, "si32", "min", 0, s32(-1)),
      on("ui32", 4294967295, "si64", "add", allOnes, 4294967294),
      on("ui32", 4294967295, "si64", "mul", allOnes, s64(-4294967295L)),
      on("ui32", 1, "si64", "add", twoTo(63) - 1, twoTo(63)),
      on("ui32", 4294967295, "ui8", "add", 200, 199),
      on("ui32", 4294967295, "ui8", "mul", 3, 253),
      on("ui32", 4294967040, "ui8", "max", 5, 5),
      on("ui32", 4294967040, "ui8", "min", 5, 0),
      on("ui32", 65537, "ui16", "add", 65535, 0),
      on("ui32", 4294967295, "ui16", "mul", 2, 65534),
      on("ui32", 65536, "ui16", "max", 10, 10),
      on("ui32", 65536, "ui16", "min", 10, 0),
      on("ui32", 1, "ui32", "add", 4294967295, 0),
      on("ui32", 4294967295, "ui32", "mul", 3, 4294967293),
      on("ui32", 0, "ui32", "max", 4294967295, 4294967295),
      on("si16", 1000, "ui16", "add", 65000, 464),
      on("si16", s16(-1), "ui16", "mul", 65535, 1),
      on("si16", 300, "ui16", "max", 1000, 1000),
      on("si16", s16(-32768), "ui16", "min", 40000, 32768),
      on("si16", s16(-1), "ui32", "add", 10, 9),
      on("si16", s16(-1), "ui32", "mul", 3, 4294967293),
      on("si16", s16(-32768), "ui32", "max", 4000000000, 4294934528),
      // The second set of families: repeated targets and whole rows.
      {"si16", "si8", "none", false, {0, 0}, {1, 1}, {3, 4}, {0, 4}},
      {"si32", "si32", "none", false, {1, 1, 1, 1}, {2, 0, 2}, {7, 8, 9}, {8, 1, 9, 1}},
      {"si32", "si32", "min", false, {3}, {0, 0}, {1, 4}, {1}},
      {"si32", "si32", "min", false, {3}, {0, 0}, {4, 1}, {1}},
      {"si32", "si32", "min", false, {2}, {0, 0}, {5, 9}, {2}},
      {"si32", "si32", "max", false, {3}, {0, 0}, {7, 5}, {7}},
      {"si32", "si32", "max", false, {3}, {0, 0}, {5, 7}, {7}},
      {"si32", "si32", "max", false, {9}, {0, 0}, {1, 2}, {9}},
      {"si32", "si32", "add", false, {3, 4}, {0, 0}, {2, 5}, {10, 4}},
      {"si32", "si32", "mul", false, {3, 4}, {0, 0}, {2, 5}, {30, 4}},
      {"ui32", "ui32", "none", false, {1, 1, 1, 1}, {2, 0, 2}, {5, 6, 7}, {6, 1, 7, 1}},
      {"ui32", "ui32", "none", false, {10, 20, 30}, {2, 0, 2}, {1, 2, 3}, {2, 20, 3}},
      {"si16", "f64", "add", false, {f64(10), f64(20), f64(30)}, {2, 0, 2}, {1, 2, 3}, {f64(12), f64(20), f64(34)}},
      {"ui8", "si64", "mul", false, {10, 20, 30}, {2, 0, 2}, {1, 2, 3}, {20, 20, 90}},
      {"si8", "ui16", "min", false, {10, 20, 30}, {2, 0, 2}, {1, 2, 3}, {2, 20, 1}},
      {"f32", "si32", "max", false, {10, 20, 30}, {2, 0, 2}, {f32(1), f32(2), f32(3)}, {10, 20, 30}},
      {"ui8", "f64", "add", false, {f64(10)}, {0, 0}, {1, 2}, {f64(13)}},
      {"ui8", "f64", "mul", false, {f64(10)}, {0, 0}, {1, 2}, {f64(20)}},
      {"ui8", "f64", "none", false, {f64(10)}, {0, 0}, {1, 2}, {f64(2)}},
      {"ui8", "f64", "min", false, {f64(10)}, {0, 0}, {1, 2}, {f64(1)}},
      {"ui8", "f64", "max", false, {f64(10)}, {0, 0}, {1, 2}, {f64(10)}},
      {"f32", "si8", "add", false, {5}, {0, 0}, {f32(0.7f), f32(0.7f)}, {5}},
      {"f32", "si16", "add", true, {5}, {0, 0}, {f32(0.7f), f32(0.7f)}, {5}},
      {"f32", "si32", "add", false, {5}, {0, 0}, {f32(1.5f), f32(2.5f)}, {8}},
      {"f32", "ui32", "add", false, {5}, {0, 0}, {f32(0.6f), f32(0.6f)}, {5}},
      {"f32", "ui32", "add", false, {5}, {0, 0}, {f32(2.9f), f32(2.9f)}, {9}},
      {"si64", "si16", "none", false, {1}, {0, 0}, {3, 9}, {9}},
      {"si64", "si16", "add", false, {1}, {0, 0}, {3, 9}, {13}},
      {"si64", "si16", "max", false, {5}, {0, 0}, {3, 9}, {9}},
      {"si8", "si32", "add", false, {s32(-3)}, {0, 0}, {1, 2}, {0}},
      {"si64", "ui8", "add", false, {250}, {0, 0}, {3, 4}, {1}},
      {"si32", "ui16", "add", false, {65530}, {0, 0}, {3, 4}, {1}},
      {"ui64", "ui32", "add", false, {4294967290}, {0, 0}, {3, 4}, {1}},
      {"ui32", "si32", "add", false, {10, 20, 10}, {2, 2, 2}, {1, 2, 3}, {10, 20, 16}},
      {"ui8", "si32", "mul", false, {1}, {0, 0}, {2, 3}, {6}},
      {"si32", "si32", "none", false, {0, 0, 0}, {2, 2}, {5, 7}, {0, 0, 7}},
      {"ui64", "ui64", "min", false, {0, 5}, {1, 1, 1}, {4, 9, 2}, {0, 2}},
      {"ui64", "ui64", "max", false, {0, 5}, {1, 1, 1}, {4, 9, 2}, {0, 9}},
      {"si16", "si16", "add", false, {9, 9, 9, 9}, {3, 0, 3}, {10, 20, 30}, {29, 9, 9, 49}},
      {"si32", "f32", "add", false, {f32(16777216)}, {0, 0}, {1, 1}, {f32(16777216)}},
      {"f64", "f64", "none", false, {0}, {0, 0}, {f64(1.5), f64(2.5)}, {f64(2.5)}},
      {"f64", "f64", "max", false, {f64(1)}, {0, 0}, {nan64, f64(5)}, {f64(5)}},
      {"f64", "f64", "max", false, {f64(1)}, {0, 0}, {f64(5), nan64}, {nan64}},
  });
  // Run after the list and apart from it, so neither hides the other. Many rows come in min and
  // max pairs around one cut value: si32 70000 is 4464 in ui16, so max against 5000 keeps 5000 and
  // min takes 4464, though 70000 itself is the larger number.
  expectSteps(familySteps);
  // Infinity times 0 is a NaN, whose bits are the host's.
  Tensor single = allocateContiguousTensor({1}, ET::f32);
  // Kept out of the tables because they compare bits. The result of an invalid product carries the
  // processor's default NaN, whose sign bit x86 sets and Arm leaves clear. The same product into
  // f16 does stand in the half tables, where 0x7E00 is expected.
  ASSERT_TRUE(ScatterElementV2(single, makeBits(ET::f32, {1}, {f32(infinity)}), makeIndices(ET::si32, {1}, {0}),
                               makeBits(ET::si32, {1}, {0}), 0, "mul", false)
                  .succeeded);
  // Read back as a float and tested for being a NaN, so sign and payload do not matter here.
  EXPECT_TRUE(std::isnan(readElements<float>(single)[0]));
  Tensor twice = allocateContiguousTensor({1}, ET::f64);
  // The ui8 update 0 becomes 0.0 in f64 before the product, so this is infinity times 0.0. An
  // integer path that skipped the multiplication for a zero update would leave infinity or store 0
  // and fail.
  ASSERT_TRUE(ScatterElementV2(twice, makeBits(ET::f64, {1}, {f64(infinity)}), makeIndices(ET::si32, {1}, {0}),
                               makeBits(ET::ui8, {1}, {0}), 0, "mul", false)
                  .succeeded);
  EXPECT_TRUE(std::isnan(readElements<double>(twice)[0]));
}

// The second set of families' f16 outputs, one update each: the update
// rounded to half precision (or to single precision on the flag's path)
// before the operation.
const Step familyHalfSteps[] = {
    {"si16", 2049, "f16", "min", f16(2050), f16(2048)},
    {"ui16", 65535, "f16", "min", f16(5), f16(5)},
    {"si32", s32(-70000), "f16", "min", f16(1), 0xFC00},
    {"si32", 0, "f16", "min", f16(-0.0), f16(0.0)},
    {"si32", 7, "f16", "min", nan16, f16(7)},
    {"si16", 0, "f16", "max", f16(-0.0), f16(0.0)},
    {"si16", 1, "f16", "max", nan16, f16(1)},
    {"si16", 2049, "f16", "max", f16(2048), f16(2048)},
    {"si16", 5, "f16", "min", f16(3), f16(3)},
    {"si16", 5, "f16", "max", f16(3), f16(5)},
    {"si16", 5, "f16", "max", f16(3), f16(5), true},
    {"si8", s8(-128), "f16", "min", f16(1), f16(-128)},
    {"si8", s8(-3), "f16", "min", f16(2), 0xC200},
    {"f16", f16(5), "f16", "min", nan16, f16(5)},
    {"f16", f16(1), "f16", "max", nan16, f16(1)},
    {"f32", f32(65520), "f16", "min", f16(65504), f16(65504)},
    {"f32", f32(-infinity), "f16", "min", f16(-65504), 0xFC00},
    {"f64", f64(-65520), "f16", "min", nan16, 0xFC00},
    {"f32", f32(65510), "f16", "min", 0x7C00, f16(65504)},
    {"f32", f32(1.0001f), "f16", "max", 0x3C00, 0x3C00},
    {"f32", f32(infinity), "f16", "max", f16(65504), 0x7C00},
    {"f32", f32(-infinity), "f16", "max", f16(-65504), f16(-65504)},
    {"f32", f32(-infinity), "f16", "max", nan16, 0xFC00},
    {"ui64", 70000, "f16", "max", f16(1), 0x7C00},
    {"ui32", 70000, "f16", "min", 0x7C00, 0x7C00},
    {"ui32", 70000, "f16", "min", nan16, 0x7C00},
    {"ui32", 70000, "f16", "min", f16(65504), f16(65504)},
    {"si64", s64(-70000), "f16", "min", f16(1), 0xFC00},
    {"si64", s64(-70000), "f16", "max", 0xFC00, 0xFC00},
    {"si64", s64(-70000), "f16", "max", nan16, 0xFC00},
    {"si64", s64(-70000), "f16", "max", f16(-65504), f16(-65504)},
    {"ui8", 0, "f16", "min", f16(-0.0), f16(0.0)},
    {"ui8", 3, "f16", "add", nan16, nan16},
    {"ui8", 3, "f16", "mul", nan16, nan16},
    {"si16", 1, "f16", "add", f16(2048), f16(2048)},
    {"si16", 10000, "f16", "add", f16(60000), 0x7C00},
    {"ui16", 65535, "f16", "add", 0, 0x7C00},
    {"ui16", 65519, "f16", "add", 0, f16(65504)},
    {"si16", 0, "f16", "add", f16(-0.0), f16(0.0)},
    {"si16", 5, "f16", "add", nan16, nan16},
    {"si16", 2049, "f16", "add", f16(1), f16(2048)},
    {"si16", 2049, "f16", "add", f16(1), f16(2050), true},
    {"si16", 2049, "f16", "mul", f16(3), f16(6144)},
    {"si16", 2049, "f16", "mul", f16(3), f16(6148), true},
    {"si16", 2049, "f16", "mul", f16(1), f16(2048)},
    {"ui16", 65535, "f16", "mul", f16(2), 0x7C00},
    {"ui16", 65535, "f16", "mul", f16(0), 0x7E00},
    {"ui32", 70000, "f16", "add", f16(-10000), 0x7C00},
    {"ui32", 70000, "f16", "add", f16(-10000), f16(60000), true},
    {"ui16", 65520, "f16", "add", 0xFC00, 0x7E00},
    {"ui16", 65520, "f16", "add", 0xFC00, 0xFC00, true},
    {"f32", f32(0.1f), "f16", "add", 0, f16(0.0999755859375)},
    {"f64", f64(1 + 0x1p-11 + 0x1p-40), "f16", "add", 0, 0x3C01},
    {"f64", f64(1 + 0x1p-11 + 0x1p-40), "f16", "add", 0, f16(1), true},
    {"f32", nan32, "f16", "mul", f16(2), 0x7E00, true},
};

// Two ways of accumulating are held side by side. Without the flag the update is rounded to half
// and so is every sum or product; with it the row is worked in single precision and rounded to
// half once at the end. For 65504 with 16 and then -48 added, the first way reaches 65520, which
// rounds to infinity and stays there, and the second ends at 65472. Rows that differ in the flag
// alone therefore expect different bits.
TEST(ScatterElementV2, HalfOutputs) {
  // 4096 updates for element 0. Rounded at each step the sum of ones stops at 2048, because 2049
  // lies halfway between 2048 and 2050 and goes to the even one; kept in single precision it
  // reaches 4096 exactly.
  const std::vector<long> zeros4096(4096, 0);
  // Ones in f16 bits, 0x3C00, because the update type of this row is f16.
  const std::vector<std::uint64_t> ones4096(4096, f16(1));
  // A thousand more ones on top of 2048. The step-wise sum does not move, and the single-precision
  // row gives 3048, which half precision holds since it is a multiple of 2.
  const std::vector<long> zeros1000(1000, 0);
  // The integer 1, since the updates here are si16; the bits differ from those of the f16 ones
  // above.
  const std::vector<std::uint64_t> ones1000(1000, 1);
  const std::vector<long> zeros100(100, 0);
  // Each step of 0.0001 is below half the spacing of f16 at 1, about 0.00049, so the rounded sum
  // stays 1. In single precision the hundred steps add up to about 1.01, and the one rounding at
  // the end gives 1.009765625, which is 1 + 10/1024.
  const std::vector<std::uint64_t> tenThousandths(100, f32(0.0001f));
  // Products differ as sums do. For 3 times 1.0009765625 twice, with a spacing of 2^-9 above 2,
  // the first product is 1537.5 spacings and ties up to 1538, the second is about 1539.5 and
  // rounds to 1540, which is 3.0078125. The unrounded row ends at about 1539.0 spacings,
  // 3.005859375. Min and max use the same comparison with and without the flag, so a NaN already
  // in out gives way to the update on both paths.
  expectCases({
      {"f16", "f16", "add", false, {0}, zeros4096, ones4096, {f16(2048)}},
      {"f16", "f16", "add", true, {0}, zeros4096, ones4096, {f16(4096)}},
      {"si32", "f16", "add", false, {f16(2048)}, {0, 0}, {1, 1}, {f16(2048)}},
      {"si32", "f16", "add", true, {f16(2048)}, {0, 0}, {1, 1}, {f16(2050)}},
      {"si32", "f16", "add", false, {f16(65504)}, {0, 0}, {16, s32(-48)}, {f16(infinity)}},
      {"si32", "f16", "add", true, {f16(65504)}, {0, 0}, {16, s32(-48)}, {f16(65472)}},
      {"f32", "f16", "mul", false, {f16(1.0009765625)}, {0, 0}, {f32(1.021484375f), f32(1.021484375f)},
       {f16(1.0439453125)}},
      {"f32", "f16", "mul", true, {f16(1.0009765625)}, {0, 0}, {f32(1.021484375f), f32(1.021484375f)},
       {f16(1.044921875)}},
      {"f64", "f16", "add", false, {0}, {0}, {f64(1 + 0x1p-11 + 0x1p-30)}, {f16(1.0009765625)}},
      {"f64", "f16", "add", true, {0}, {0}, {f64(1 + 0x1p-11 + 0x1p-30)}, {f16(1)}},
      {"f32", "f16", "mul", false, {f16(3)}, {0}, {f32(0.1f)}, {f16(0.2998046875)}},
      {"f32", "f16", "mul", true, {f16(3)}, {0}, {f32(0.1f)}, {f16(0.300048828125)}},
      {"f16", "f16", "mul", false, {f16(3)}, {0, 0}, {f16(1.0009765625), f16(1.0009765625)}, {f16(3.0078125)}},
      {"f16", "f16", "mul", true, {f16(3)}, {0, 0}, {f16(1.0009765625), f16(1.0009765625)}, {f16(3.005859375)}},
      {"f16", "f16", "min", false, {0x7E00}, {0}, {f16(1)}, {f16(1)}},
      {"f16", "f16", "max", true, {0x7E00}, {0}, {f16(1)}, {f16(1)}},
      {"f32", "f16", "max", false, {f16(1)}, {0}, {nan32}, {0x7E00}},
      {"f16", "f16", "max", false, {f16(-0.0)}, {0}, {f16(0.0)}, {f16(0.0)}},
      {"f32", "f16", "min", true, {f16(0.0)}, {0}, {f32(-0.0f)}, {f16(-0.0)}},
      // The single-precision path rewrites only the elements it names: a
      // signalling NaN beside them keeps its bits.
      {"f32", "f16", "add", true, {0x7D01, f16(1)}, {1}, {f32(2)}, {0x7D01, f16(3)}},
      // The families' own cases.
      on("f32", f32(65519), "f16", "none", 0, f16(65504)),
      on("f16", f16(-0.0), "f16", "min", f16(0.0), f16(-0.0)),
      on("f16", f16(0.0), "f16", "max", f16(-0.0), f16(0.0)),
      on("f16", f16(3), "f16", "min", 0x7E00, f16(3)),
      on("f16", 0x7E00, "f16", "max", f16(3), 0x7E00),
      on("f16", 0x7D01, "f16", "min", f16(3), 0x7D01),
      on("f16", 0x7D01, "f16", "max", f16(3), 0x7D01),
      on("si8", s8(-128), "f16", "mul", f16(512), f16(-infinity)),
      {"si8", "f16", "mul", true, {f16(512)}, {0}, {s8(-128)}, {f16(-infinity)}},
      {"f16", "f16", "add", false, {f16(2048)}, {0, 0}, {f16(1), f16(1)}, {f16(2048)}},
      {"f16", "f16", "add", true, {f16(2048)}, {0, 0}, {f16(1), f16(1)}, {f16(2050)}},
      {"f16", "f16", "add", false, {f16(65504)}, {0, 0}, {f16(32), f16(-32)}, {f16(infinity)}},
      {"f16", "f16", "add", true, {f16(65504)}, {0, 0}, {f16(32), f16(-32)}, {f16(65504)}},
      {"ui8", "f16", "add", true, {f16(2048)}, {0, 0}, {1, 1}, {f16(2050)}},
      on("ui16", 65535, "f16", "none", f16(1), f16(infinity)),
      on("ui32", 70000, "f16", "max", f16(1), f16(infinity)),
      on("ui64", 70000, "f16", "min", f16(1), f16(1)),
      on("ui32", 0, "f16", "max", f16(-0.0), f16(0.0)),
      on("ui16", 5, "f16", "min", 0x7E00, f16(5)),
      on("ui32", 70000, "f16", "mul", f16(0), 0x7E00),
      {"ui32", "f16", "mul", true, {f16(0)}, {0}, {70000}, {f16(0)}},
      on("ui32", 70000, "f16", "mul", f16(0.5), f16(infinity)),
      {"ui32", "f16", "mul", true, {f16(0.5)}, {0}, {70000}, {f16(35008)}},
      {"ui16", "f16", "max", true, {f16(2)}, {0}, {3}, {f16(3)}},
      // The second set of families: rows rounded per step or once.
      {"si16", "f16", "add", false, {f16(2048)}, zeros1000, ones1000, {f16(2048)}},
      {"si16", "f16", "add", true, {f16(2048)}, zeros1000, ones1000, {f16(3048)}},
      {"si16", "f16", "add", false, {f16(60000)}, {0, 0}, {30000, s16(-30000)}, {0x7C00}},
      {"si16", "f16", "add", true, {f16(60000)}, {0, 0}, {30000, s16(-30000)}, {f16(60000)}},
      {"si16", "f16", "add", false, {0}, {0, 0, 0}, {2048, 1, 1}, {f16(2048)}},
      {"si16", "f16", "add", false, {0}, {0, 0, 0}, {1, 1, 2048}, {f16(2050)}},
      {"ui8", "f16", "mul", false, {f16(1.0009765625)}, {0, 0}, {3, 3}, {f16(9.015625)}},
      {"ui8", "f16", "mul", true, {f16(1.0009765625)}, {0, 0}, {3, 3}, {f16(9.0078125)}},
      {"f16", "f16", "mul", false, {f16(1000)}, {0, 0}, {f16(1000), f16(0.001)}, {0x7C00}},
      {"f16", "f16", "mul", true, {f16(1000)}, {0, 0}, {f16(1000), f16(0.001)}, {f16(1000.5)}},
      {"f32", "f16", "add", false, {f16(1)}, zeros100, tenThousandths, {f16(1)}},
      {"f32", "f16", "add", true, {f16(1)}, zeros100, tenThousandths, {f16(1.009765625)}},
      {"f32", "f16", "add", false, {f16(65504)}, {0, 0}, {f32(32), f32(-32)}, {0x7C00}},
      {"f32", "f16", "add", true, {f16(65504)}, {0, 0}, {f32(32), f32(-32)}, {f16(65504)}},
      {"si32", "f16", "add", false, {0}, {0, 0}, {70000, s32(-69990)}, {0x7E00}},
      {"si32", "f16", "add", true, {0}, {0, 0}, {70000, s32(-69990)}, {f16(10)}},
      {"si32", "f16", "mul", false, {f16(1)}, {0, 0, 0}, {300, 300, 0}, {0x7E00}},
      {"si32", "f16", "mul", true, {f16(1)}, {0, 0, 0}, {300, 300, 0}, {f16(0)}},
      {"f16", "f16", "min", false, {f16(1)}, {0, 0}, {nan16, f16(2)}, {f16(2)}},
      {"f16", "f16", "min", false, {f16(1)}, {0, 0}, {f16(2), nan16}, {nan16}},
      {"f32", "f16", "max", false, {f16(2)}, {0, 0}, {nan32, f32(1)}, {f16(1)}},
      {"si16", "f16", "max", false, {0xFC00, 0xFC00, 0xFC00}, {0, 1, 2}, {2049, 2051, 32767}, {0x6800, 0x6802, 0x7800}},
      // Elements no index names keep their bits through the flag's path.
      {"si16", "f16", "add", true, {f16(1), f16(-0.0), 0x0001, f16(65504), 0x7C00, 0xFC00, 0x7D01}, {0}, {2},
       {f16(3), f16(-0.0), 0x0001, f16(65504), 0x7C00, 0xFC00, 0x7D01}},
  });
  // With the flag the update goes to single precision and skips half. si16 2049 times 3 is 2048 x
  // 3 = 6144 without it, and 6147 rounded to 6148 with it. A 70000 that would be infinity in f16
  // still counts as 70000, so adding it to -10000 gives 60000. An f64 just above a half-precision
  // tie loses its tail in f32 and rounds down to 1, where the direct path gives 0x3C01.
  expectSteps(familyHalfSteps);
}

// A bool8 byte is true if it is not 0, and an element that is written gets 0 or 1. Add then acts
// as or, and mul as and. Min and max are not listed here, since bool8 refuses them; the refusal
// table has those.
TEST(ScatterElementV2, BoolRows) {
  // Bytes other than 0 and 1 show whether truth or arithmetic is at work. 1 times 3 must give 1
  // and not 3, and 0x80 times 0x80 must give 1, although the low byte of the product is 0. An old
  // 2 with 0 added becomes 1 because it was written, while the 2 at an index no update names stays
  // 2.
  expectCases({
      {"bool8", "bool8", "none", false, {5, 5, 5, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1, 1, 2}},
      {"bool8", "bool8", "none", false, {0}, {0, 0}, {1, 0}, {0}},
      {"bool8", "bool8", "add", false, {0}, {0, 0}, {0, 0}, {0}},
      {"bool8", "bool8", "add", false, {0}, {0, 0}, {0, 7}, {1}},
      {"bool8", "bool8", "add", false, {2}, {0, 0}, {0, 0}, {1}},
      {"bool8", "bool8", "mul", false, {1}, {0, 0}, {1, 3}, {1}},
      {"bool8", "bool8", "mul", false, {1}, {0, 0}, {1, 0}, {0}},
      {"bool8", "bool8", "mul", true, {0}, {0, 0}, {1, 1}, {0}},
      // The families' own cases: byte 2 kept where nothing names it, 0x80
      // true.
      {"bool8", "bool8", "add", false, {2, 2}, {0}, {0}, {1, 2}},
      {"bool8", "bool8", "none", false, {0, 7}, {0, 1}, {0x80, 0}, {1, 0}},
      {"bool8", "bool8", "mul", false, {1, 0}, {0, 1}, {5, 1}, {1, 0}},
      {"bool8", "bool8", "mul", false, {0x80}, {0}, {0x80}, {1}},
      {"bool8", "bool8", "none", false, {0, 0}, {1, 1}, {1, 0}, {0, 0}},
      {"bool8", "bool8", "add", false, {0, 0}, {1, 1}, {1, 0}, {0, 1}},
      {"bool8", "bool8", "none", false, {5, 5, 5}, {0, 1, 2}, {0, 1, 7}, {0, 1, 1}},
      {"bool8", "bool8", "add", false, {2}, {0}, {4}, {1}},
      {"bool8", "bool8", "mul", false, {2}, {0}, {4}, {1}},
      {"bool8", "bool8", "add", false, {0}, {0, 0}, {1, 0}, {1}},
      {"bool8", "bool8", "add", false, {5}, {0}, {0}, {1}},
      {"bool8", "bool8", "mul", true, {5}, {0}, {2}, {1}},
      {"bool8", "bool8", "mul", false, {5}, {0}, {0}, {0}},
  });
}

// ONNX's ScatterElements examples, with the reductions it names, in f32 and
// f64 and with the indices cast to every index type; sums and products
// rounded at every step in the value's own type.
template <typename T>
void expectOnnxScatterElements(ET type) {
  // Holds values of T and not bits. These examples contain no NaN and no zero whose sign matters,
  // so comparing with == is exact enough to catch a single wrong rounding.
  struct Case {
    const char *what;
    std::vector<long> shape;
    // The shape of indices and updates alike. It may be smaller than data's shape: in the axis 0
    // example two rows of three indices address a 3 by 3 tensor.
    std::vector<long> indexShape;
    // Counted from the front here; the negative form is met in the table cases and in
    // ShapesAndAxes.
    long axis;
    std::vector<long> indices;
    std::vector<T> updates;
    // The mode handed to the entry. The examples without a reduction are written as none, which
    // assigns.
    const char *reduce;
    std::vector<T> data;
    std::vector<T> expected;
  };
  // Rounded to T once and used both as updates and inside the expected values. The comparison is
  // exact, so a decimal result typed in by hand, such as 5.2, could differ in the last bit.
  const T a = T(1.1), b = T(2.1);
  // Shared by the five [1, 5] examples as data. Element 1, which holds 2, is the target in the
  // four reductions, so its neighbours 1 and 3 show a write that is off by one.
  const std::vector<T> row = {1, 2, 3, 4, 5};
  // The brackets follow the order of the scatter: the old 2 meets a first and b second, rounded in
  // T after each. Writing 2 + (a + b) may round differently. In the axis 0 example the first
  // index, 1 at row 0 and column 0, sends the update 1.0 to row 1 of column 0, which is the fourth
  // entry expected.
  const std::vector<Case> cases = {
      {"axis 0",
       {3, 3},
       {2, 3},
       0,
       {1, 0, 2, 0, 2, 1},
       {T(1.0), T(1.1), T(1.2), T(2.0), T(2.1), T(2.2)},
       "none",
       std::vector<T>(9, 0),
       {T(2.0), T(1.1), 0, T(1.0), 0, T(2.2), 0, T(2.1), T(1.2)}},
      {"axis 1", {1, 5}, {1, 2}, 1, {1, 3}, {a, b}, "none", row, {1, a, 3, b, 5}},
      {"add", {1, 5}, {1, 2}, 1, {1, 1}, {a, b}, "add", row, {1, (T(2) + a) + b, 3, 4, 5}},
      {"mul", {1, 5}, {1, 2}, 1, {1, 1}, {a, b}, "mul", row, {1, (T(2) * a) * b, 3, 4, 5}},
      {"max", {1, 5}, {1, 2}, 1, {1, 1}, {a, b}, "max", row, {1, b, 3, 4, 5}},
      {"min", {1, 5}, {1, 2}, 1, {1, 1}, {a, b}, "min", row, {1, a, 3, 4, 5}},
  };
  // The positions fit in si8, so the same list can be given in all four index types, and the
  // expected values do not depend on which one is used.
  for (ET index : {ET::si8, ET::si16, ET::si32, ET::si64})
    for (const Case &c : cases) {
      const std::string what = std::string(c.what) + " " + getElementTypeName(type) + " indices " +
                               getElementTypeName(index);
      Tensor out = allocateContiguousTensor(c.shape, type);
      const Tensor data = makeTensor<T>(c.shape, type, c.data);
      const Tensor updates = makeTensor<T>(c.indexShape, type, c.updates);
      // The flag is off, and updates and data have one type, so no conversion comes between the
      // example's numbers and its result.
      const LogicalResult result =
          ScatterElementV2(out, data, makeIndices(index, c.indexShape, c.indices), updates, c.axis, c.reduce, false);
      // Fatal, so a refusal returns from the whole helper, past both loops and past the
      // negative-index part below.
      ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
      // Exact equality with no tolerance. It works because the expected sums and products were
      // computed in T in the same order as the scatter takes them.
      EXPECT_EQ(readElements<T>(out), c.expected) << what;
    }
  // Negative indices count from the end in ONNX; here they are refused.
  for (ET index : {ET::si8, ET::si16, ET::si32, ET::si64}) {
    Tensor out = allocateContiguousTensor({1, 5}, type);
    const Tensor data = makeTensor<T>({1, 5}, type, row);
    const Tensor updates = makeTensor<T>({1, 2}, type, {a, b});
    // A copy taken before the call. What a newly allocated out contains does not matter, because
    // it is compared with itself and not with a fixed value.
    const std::vector<unsigned char> before = storageBytes(out);
    // ONNX would read -3 as element 2 of the five. The valid index 1 stands first on purpose: if
    // indices were checked while updates are being written, element 1 would have changed before
    // the refusal.
    const LogicalResult result =
        ScatterElementV2(out, data, makeIndices(index, {1, 2}, {1, -3}), updates, 1, "none", false);
    EXPECT_FALSE(result.succeeded) << getElementTypeName(index);
    EXPECT_EQ(result.message, "index value out of range");
    // Shows that the indices are checked before data is copied or an update stored, since either
    // would normally alter these bytes.
    EXPECT_EQ(storageBytes(out), before);
  }
}

TEST(ScatterElementV2, OnnxScatterElements) {
  // Run in two widths because the expected sums are rounded in T: 1.1 and 2.1 are other numbers in
  // f32 than in f64, and the results have to match in each type's own rounding.
  expectOnnxScatterElements<float>(ET::f32);
  expectOnnxScatterElements<double>(ET::f64);
}

// ONNX's Scatter examples (ScatterElements without a reduction), with si32
// and si64 indices, in the integer and half outputs of these families and
// with updates of another type; negative indices are refused.
TEST(ScatterElementV2, OnnxScatter) {
  struct Pair {
    const char *update;
    const char *out;
  };
  // No pair repeats a type, so every store converts. The numbers run from 0 to 22, which all of
  // these types hold exactly, f16 included, so one list of expected integers serves for every
  // pair.
  const std::vector<Pair> pairs = {{"ui16", "si64"}, {"si64", "ui32"}, {"f32", "ui8"}, {"si16", "f16"},
                                   {"ui64", "f64"},  {"f16", "si16"},  {"ui8", "si32"}, {"ui32", "ui16"}};
  // Writes the same small integers in the bits of whichever type is asked for, so data, updates
  // and expected values can be given once as plain numbers.
  const auto bits = [](ET type, const std::vector<int> &values) {
    std::vector<std::uint64_t> result;
    for (int v : values)
      result.push_back(valueBits(type, v));
    return result;
  };
  // Two index types are enough to tell the readers apart: si64 indices read as si32 would yield a
  // 0 after each value in little-endian order and send updates to the wrong places.
  for (const char *indexName : {"si32", "si64"})
    for (const Pair &p : pairs) {
      const ET index = typeNamed(indexName), update = typeNamed(p.update), out = typeNamed(p.out);
      const std::string what = std::string(p.update) + " into " + p.out + " indices " + indexName;
      Tensor square = allocateContiguousTensor({3, 3}, out);
      // Indices {1, 0, 2} and {0, 2, 1} along axis 0: the updates 10, 11 and 12 go to rows 1, 0
      // and 2 of columns 0, 1 and 2, and 20, 21 and 22 to rows 0, 2 and 1. Six of the nine
      // elements are written and three keep their 0.
      ASSERT_TRUE(ScatterElementV2(square, makeBits(out, {3, 3}, bits(out, std::vector<int>(9, 0))),
                                   makeIndices(index, {2, 3}, {1, 0, 2, 0, 2, 1}),
                                   makeBits(update, {2, 3}, bits(update, {10, 11, 12, 20, 21, 22})), 0, "none", false)
                      .succeeded)
          << what;
      // Row by row the result is 20 11 0, 10 0 22, 0 21 12. Scattering along the other axis would
      // place the numbers differently, so this also fixes the meaning of the axis.
      EXPECT_EQ(readBits(square), bits(out, {20, 11, 0, 10, 0, 22, 0, 21, 12})) << what;
      Tensor row = allocateContiguousTensor({1, 5}, out);
      const Tensor data = makeBits(out, {1, 5}, bits(out, {1, 2, 3, 4, 5}));
      ASSERT_TRUE(ScatterElementV2(row, data, makeIndices(index, {1, 2}, {1, 3}), makeBits(update, {1, 2}, bits(update, {11, 21})), 1,
                                   "none", false)
                      .succeeded)
          << what;
      EXPECT_EQ(readBits(row), bits(out, {1, 11, 3, 21, 5})) << what;
      // Another tensor and not row, so that the refusal is checked on an out no earlier call in
      // this round has written.
      Tensor refused = allocateContiguousTensor({1, 5}, out);
      const std::vector<unsigned char> before = storageBytes(refused);
      // The first index is valid and the second is not, so the call has to look at the indices as
      // a whole before it writes. data is reused from the accepted call, which leaves the index as
      // the one difference.
      const LogicalResult result = ScatterElementV2(refused, data, makeIndices(index, {1, 2}, {1, -3}),
                                                    makeBits(update, {1, 2}, bits(update, {11, 21})), 1, "none", false);
      EXPECT_FALSE(result.succeeded) << what;
      EXPECT_EQ(result.message, "index value out of range") << what;
      EXPECT_EQ(storageBytes(refused), before) << what;
    }
}

// A case is a change to the operands together with the exact message expected. Several cases
// contain two faults at once, and their message says which check comes first, so the order of
// checks in the entry is part of what is tested and cannot be changed without editing this table.
TEST(ScatterElementV2, RefusalsInCheckOrder) {
  // The flag is set for all the cases. The last two are named for the single-precision row of an
  // f16 out, which belongs to the flag's path; the checks before that point are expected to give
  // their messages with the flag on.
  const auto run = [](Operands &o) {
    return ScatterElementV2(o.out, o.data, o.indices, o.updates, o.dim, o.reduce, true);
  };
  // Moves out, data and updates to bool8 together, because a bool8 data beside another type is
  // refused by its own message. A case that wants a different fault, such as min on bool8, starts
  // from here and changes one more thing.
  const std::function<void(Operands &)> boolOperands = [](Operands &o) {
    o.out = allocateContiguousTensor({2, 3}, ET::bool8);
    o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
    o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
  };
  // The product 2^61 x 2 x 4 bytes is exactly 2^64, which is 0 in 64-bit arithmetic. A size
  // computed without a check would look like an empty buffer, so the call has to refuse this out
  // before it sizes a copy.
  const auto huge = [](Operands &o) {
    // out [2^61, 2] on one row of storage, strided in its last axis: its
    // dense working copy would take 2^64 bytes.
    o.out = Tensor({1L << 61, 2}, {0, 8}, ET::f32, 0, o.out.storage);
    // data is the same view as out, so the two agree in type and shape and the refusal is about
    // out's layout. The stride of 0 on the leading axis is what lets 2^61 rows share the storage
    // of one.
    o.data = o.out;
    // One index and one update, both within out's extents, so neither the shapes nor the index
    // value gives a reason to refuse.
    o.indices = makeIndices(ET::si32, {1, 1}, {0});
    o.updates = makeBits(ET::f32, {1, 1}, {0});
  };
  // The operands in other types, the same shapes and index values.
  const auto typed = [](ET data, ET out, ET index, ET update, const char *reduce) {
    // Copies the types and the mode into the returned function, since that function sits in the
    // table and runs after this call has ended. A reference capture would point at arguments that
    // are gone.
    return [=](Operands &o) {
      // out starts as zeros and data as ones, so if data were copied before the refusal, out's
      // bytes would show it.
      o.out = memberTensor(out, {2, 3}, std::vector<std::uint64_t>(6, 0));
      o.data = memberTensor(data, {2, 3}, std::vector<std::uint64_t>(6, 1));
      // The values 0, 2, 1 and 1 lie within the last axis, which has extent 3, so the index values
      // give no reason to refuse; the types and the mode are left as the fault.
      o.indices = makeIndices(index, {2, 2}, {0, 2, 1, 1});
      // The raw bits of 1 in whatever type is asked for, which in f32 or f64 is the smallest
      // subnormal and not 1.0. That is enough for calls that are refused before they compute.
      o.updates = memberTensor(update, {2, 2}, std::vector<std::uint64_t>(4, 1));
      o.reduce = reduce;
    };
  };
  const auto typedThen = [typed](ET data, ET out, ET index, ET update, const char *reduce,
                                 std::function<void(Operands &)> change) {
    // typed replaces out, data, indices, updates and the mode, so the change has to come after it;
    // the other way round it would be overwritten. Both functions are captured by copy and so
    // outlive this call.
    return [=](Operands &o) {
      typed(data, out, index, update, reduce)(o);
      change(o);
    };
  };
  // An f16 out [1, 2^61] on two bytes of storage, dense in its last axis:
  // its single-precision row would take 2^63 bytes.
  const auto halfRowTooLong = [](ET update, const char *reduce) {
    return [=](Operands &o) {
      // The shape asks for 2^61 elements of two bytes, 2^62 bytes in all, on a storage of two
      // bytes. The message expected for these cases quotes the 2 bytes held, so the refusal comes
      // from the storage check, ahead of the row of 2^63 bytes that a signed 64-bit size could not
      // count.
      o.out = Tensor({1, 1L << 61}, {0, 2}, ET::f16, 0, allocateContiguousTensor({1}, ET::f16).storage);
      o.data = o.out;
      // Index 0 is in range and the single update matches it in shape, which keeps the length of
      // out as the one thing wrong.
      o.indices = makeIndices(ET::si16, {1, 1}, {0});
      o.updates = makeBits(update, {1, 1}, {1});
      o.reduce = reduce;
    };
  };
  // A row gives a label, the change and the message. Where a row has two faults the message
  // settles their order: f32 indices with the mode mean report the index type, and mean into bool8
  // from si32 updates reports the mode and not the pair of types. Keep such rows when messages
  // change, since rows with one fault say nothing about order.
  const std::vector<RefusalCase> cases = {
      {"rank-0 data", [](Operands &o) { o.data = makeBits(ET::f32, {}, {0}); }, "input rank0 tensor error"},
      {"dim past the rank", [](Operands &o) { o.dim = 2; }, "dim out of range"},
      {"dim below minus the rank", [](Operands &o) { o.dim = -3; }, "dim out of range"},
      {"a typed out of another rank", [](Operands &o) { o.out = allocateContiguousTensor({6}, ET::f32); },
       "inputs rank miss"},
      {"bool8 data with f32 updates",
       [](Operands &o) {
         // out and data both become bool8 and the updates are left in f32, so the rule that the
         // three be bool8 together is what fails, and not a difference between data and out.
         o.out = allocateContiguousTensor({2, 3}, ET::bool8);
         o.data = makeBits(ET::bool8, {2, 3}, std::vector<std::uint64_t>(6, 1));
       },
       "if bool, input, output and update should be all bool"},
      {"ui8 indices", [](Operands &o) { o.indices = makeIndices(ET::ui8, {2, 2}, {0, 0, 0, 0}); },
       "unknown element type: ui8"},
      {"indices before the mode",
       [](Operands &o) {
         // Two faults on purpose: neither f32 indices nor the mode mean is accepted. The message
         // names the index type, so that check stands before the look at the mode.
         o.indices = makeBits(ET::f32, {2, 2}, {0, 0, 0, 0});
         o.reduce = "mean";
       },
       "unknown element type: f32"},
      {"untyped updates", [](Operands &o) { o.updates = untyped({2, 2}); }, "unknown element type: invalid"},
      {"vbf16 out", [](Operands &o) { o.out.type = ET::vbf16; }, "unknown element type: vbf16"},
      {"mean", [](Operands &o) { o.reduce = "mean"; }, "Unexpected value"},
      {"count", [](Operands &o) { o.reduce = "count"; }, "Unexpected value"},
      {"Add", [](Operands &o) { o.reduce = "Add"; }, "Unexpected value"},
      {"a bad mode on an empty walk",
       [](Operands &o) {
         // An extent of 0 means that no update is visited, yet the mode is still looked at. A
         // check made inside the loop over updates would let this call succeed.
         o.indices = makeIndices(ET::si32, {0, 2}, {});
         o.updates = makeBits(ET::f32, {0, 2}, {});
         o.reduce = "";
       },
       "Unexpected value"},
      {"mean into si8 with si8 indices and updates", typed(ET::si8, ET::si8, ET::si8, ET::si8, "mean"),
       "Unexpected value"},
      {"count with bool8 updates into si64 on an empty walk",
       typedThen(ET::si64, ET::si64, ET::si8, ET::bool8, "count",
                 [](Operands &o) {
                   // bool8 updates into si64 are an unsupported pair as well, but with no rows to
                   // convert and a mode that is not known, the mode is what gets reported.
                   o.indices = makeIndices(ET::si8, {0, 2}, {});
                   o.updates = makeBits(ET::bool8, {0, 2}, {});
                 }),
       "Unexpected value"},
      {"bool8 updates into si64 with si8 indices", typed(ET::si64, ET::si64, ET::si8, ET::bool8, "none"),
       "unsupported type yet"},
      {"bool8 updates into f16 with si16 indices", typed(ET::f16, ET::f16, ET::si16, ET::bool8, "mul"),
       "unsupported type yet"},
      {"a bool8 out of si8 data in the (si8, si8) switch", typed(ET::si8, ET::bool8, ET::si8, ET::si8, "add"),
       "unsupported type yet"},
      {"a vbf16 out of si8 data in the (si8, si8) switch", typed(ET::si8, ET::vbf16, ET::si8, ET::si8, "add"),
       "unknown element type: vbf16"},
      {"bool8 max with si16 indices", typed(ET::bool8, ET::bool8, ET::si16, ET::bool8, "max"),
       "Bool only supports reductions: none, add, mul."},
      {"bool8 min with si64 indices", typed(ET::bool8, ET::bool8, ET::si64, ET::bool8, "min"),
       "Bool only supports reductions: none, add, mul."},
      {"ui16 updates into si16 smaller than si8 indices",
       typedThen(ET::si16, ET::si16, ET::si8, ET::ui16, "none",
                 [](Operands &o) { o.updates = makeBits(ET::ui16, {2, 1}, {1, 1}); }),
       "indices larger than updates"},
      {"si8 indices past an si64 out off the axis",
       typedThen(ET::si64, ET::si64, ET::si8, ET::f32, "min",
                 [](Operands &o) {
                   // out has two rows, and the indices ask for three off the scatter axis. The
                   // updates get the same [3, 1] shape, because otherwise the check of indices
                   // against updates would answer first.
                   o.indices = makeIndices(ET::si8, {3, 1}, {0, 0, 0});
                   o.updates = makeBits(ET::f32, {3, 1}, {0, 0, 0});
                 }),
       "indices larger than out off the scatter axis"},
      {"an si8 index at an si16 out's extent", typedThen(ET::si16, ET::si16, ET::si8, ET::ui16, "max",
                                                        [](Operands &o) {
                                                          // out's last axis has extent 3, so 3 is the first
                                                          // value past its end; 2 would be accepted. This
                                                          // catches a bound written as greater than instead of
                                                          // greater or equal.
                                                          o.indices = makeIndices(ET::si8, {2, 2}, {0, 3, 1, 1});
                                                        }),
       "index value out of range"},
      {"a negative si16 index into ui8", typedThen(ET::ui8, ET::ui8, ET::si16, ET::f16, "add",
                                                   [](Operands &o) {
                                                     // A negative value has to be seen as such in the
                                                     // index's own type. Read as an unsigned 16-bit
                                                     // number, -1 would be 65535, which is out of range
                                                     // here but need not be in a longer row.
                                                     o.indices = makeIndices(ET::si16, {2, 2}, {0, -1, 1, 1});
                                                   }),
       "index value out of range"},
      {"bool8 updates into si32",
       [](Operands &o) {
         // out and data agree in si32, so the conversion of bool8 updates is the fault. The same
         // pair on a walk without rows succeeds, as the loop at the end of this test shows.
         o.out = allocateContiguousTensor({2, 3}, ET::si32);
         o.data = makeBits(ET::si32, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.updates = makeBits(ET::bool8, {2, 2}, {1, 1, 1, 1});
       },
       "unsupported type yet"},
      {"f32 updates into bool8",
       [&](Operands &o) {
         // Starts from bool8 operands and then gives data si8 and the updates f32. With data no
         // longer bool8 the message about all three being bool no longer applies, and the
         // unsupported pair is reported ahead of the difference between data and out.
         boolOperands(o);
         o.data = makeBits(ET::si8, {2, 3}, std::vector<std::uint64_t>(6, 1));
         o.updates = makeBits(ET::f32, {2, 2}, {0, 0, 0, 0});
       },
       "unsupported type yet"},
      {"bool8 min",
       [&](Operands &o) {
         // The three operands are bool8, so the type checks pass and the mode is refused for this
         // type alone; min is a known mode for the others, which is why the message is not the one
         // for an unknown name.
         boolOperands(o);
         o.reduce = "min";
       },
       "Bool only supports reductions: none, add, mul."},
      {"bool8 max",
       [&](Operands &o) {
         boolOperands(o);
         o.reduce = "max";
       },
       "Bool only supports reductions: none, add, mul."},
      {"data of another type than out", [](Operands &o) { o.data = makeBits(ET::si32, {2, 3}, {0, 0, 0, 0, 0, 0}); },
       "data and out element types differ"},
      {"rank-0 updates beside ranked ones", [](Operands &o) { o.updates = makeBits(ET::f32, {}, {0}); },
       "inputs rank miss"},
      {"out of another shape", [](Operands &o) { o.out = allocateContiguousTensor({2, 4}, ET::f32); },
       "out and data shape miss"},
      {"updates smaller than indices", [](Operands &o) { o.updates = makeBits(ET::f32, {2, 1}, {0, 0}); },
       "indices larger than updates"},
      {"indices past out off the axis",
       [](Operands &o) {
         // Three rows of indices against two rows of out. Along the scatter axis the indices may
         // be as long as they like, but off it a row of indices needs a row of out to write to.
         o.indices = makeIndices(ET::si32, {3, 1}, {0, 0, 0});
         o.updates = makeBits(ET::f32, {3, 1}, {0, 0, 0});
       },
       "indices larger than out off the scatter axis"},
      {"an index at the extent", [](Operands &o) { o.indices = makeIndices(ET::si64, {2, 2}, {0, 3, 1, 1}); },
       "index value out of range"},
      {"a negative index", [](Operands &o) { o.indices = makeIndices(ET::si8, {2, 2}, {0, -1, 1, 1}); },
       "index value out of range"},
      {"a huge out over one row of storage", huge, repeatedOut},
      // The second set of families' types through the entry: modes, bool8
      // and unknown outputs, index values, ranks and storage, and the
      // single-precision row.
      {"mean into si8 from si16 updates", typed(ET::si8, ET::si8, ET::si8, ET::si16, "mean"), "Unexpected value"},
      {"count into f32 from si16 updates", typed(ET::f32, ET::f32, ET::si16, ET::si16, "count"), "Unexpected value"},
      {"another name into si8 from f64 updates with si64 indices", typed(ET::si8, ET::si8, ET::si64, ET::f64, "sum"),
       "Unexpected value"},
      {"mean into ui64 from ui32 updates on an empty walk",
       typedThen(ET::ui64, ET::ui64, ET::si32, ET::ui32, "mean",
                 [](Operands &o) {
                   o.indices = makeIndices(ET::si32, {0, 2}, {});
                   o.updates = makeBits(ET::ui32, {0, 2}, {});
                 }),
       "Unexpected value"},
      {"a bad mode into bool8 from si32 updates", typed(ET::si32, ET::bool8, ET::si32, ET::si32, "mean"),
       "Unexpected value"},
      {"a bad mode into bool8 from si32 updates on an empty walk",
       typedThen(ET::si32, ET::bool8, ET::si32, ET::si32, "other",
                 [](Operands &o) {
                   // With a known mode a walk without rows gets past the pair of si32 and bool8,
                   // as the add case further down shows. An unknown mode does not, so it is
                   // checked whether or not there is work to do.
                   o.indices = makeIndices(ET::si32, {0, 3}, {});
                   o.updates = makeBits(ET::si32, {0, 3}, {});
                 }),
       "Unexpected value"},
      {"si32 updates into bool8, none", typed(ET::si32, ET::bool8, ET::si32, ET::si32, "none"), "unsupported type yet"},
      // On a walk without rows nothing is converted, but out cannot take a
      // copy of data of another type.
      {"si32 updates into bool8 of si8 data on an empty walk",
       typedThen(ET::si8, ET::bool8, ET::si32, ET::si32, "add",
                 [](Operands &o) {
                   o.indices = makeIndices(ET::si32, {0, 3}, {});
                   o.updates = makeBits(ET::si32, {0, 3}, {});
                 }),
       "data and out element types differ"},
      {"si32 updates into bool8, max", typed(ET::si32, ET::bool8, ET::si8, ET::si32, "max"), "unsupported type yet"},
      {"si32 updates into bool8, mul", typed(ET::si32, ET::bool8, ET::si16, ET::si32, "mul"), "unsupported type yet"},
      {"si16 updates into bool8 with si8 indices", typed(ET::si16, ET::bool8, ET::si8, ET::si16, "add"),
       "unsupported type yet"},
      {"si8 updates into bool8 with si64 indices", typed(ET::si8, ET::bool8, ET::si64, ET::si8, "none"),
       "unsupported type yet"},
      {"si16 updates into bool8 with si64 indices", typed(ET::si16, ET::bool8, ET::si64, ET::si16, "min"),
       "unsupported type yet"},
      {"bool8 updates into si32 with si16 indices", typed(ET::si32, ET::si32, ET::si16, ET::bool8, "add"),
       "unsupported type yet"},
      {"an si4x2 out from si32 updates", typed(ET::si4x2, ET::si4x2, ET::si32, ET::si32, "none"),
       "unknown element type: si4x2"},
      {"a vbf16 out from si16 updates with si64 indices", typed(ET::vbf16, ET::vbf16, ET::si64, ET::si16, "add"),
       "unknown element type: vbf16"},
      {"a vbf16 out from si16 updates with si8 indices", typed(ET::vbf16, ET::vbf16, ET::si8, ET::si16, "max"),
       "unknown element type: vbf16"},
      {"bool8 max with si32 indices", typed(ET::bool8, ET::bool8, ET::si32, ET::bool8, "max"),
       "Bool only supports reductions: none, add, mul."},
      {"bool8 min with si16 indices", typed(ET::bool8, ET::bool8, ET::si16, ET::bool8, "min"),
       "Bool only supports reductions: none, add, mul."},
      {"an si32 index at an si16 out's extent from si32 updates",
       typedThen(ET::si16, ET::si16, ET::si32, ET::si32, "none",
                 [](Operands &o) { o.indices = makeIndices(ET::si32, {2, 2}, {0, 3, 1, 1}); }),
       "index value out of range"},
      {"a negative si32 index into ui32 from si32 updates",
       typedThen(ET::ui32, ET::ui32, ET::si32, ET::si32, "min",
                 [](Operands &o) { o.indices = makeIndices(ET::si32, {2, 2}, {0, -1, 1, 1}); }),
       "index value out of range"},
      {"a negative si64 index into si8 from f64 updates",
       typedThen(ET::si8, ET::si8, ET::si64, ET::f64, "add",
                 [](Operands &o) { o.indices = makeIndices(ET::si64, {2, 2}, {0, 1, -3, 1}); }),
       "index value out of range"},
      {"an si8 index past an f16 out from si16 updates",
       typedThen(ET::f16, ET::f16, ET::si8, ET::si16, "mul",
                 [](Operands &o) { o.indices = makeIndices(ET::si8, {2, 2}, {0, 1, 127, 1}); }),
       "index value out of range"},
      {"a rank-0 si64 index beside rank-2 operands",
       typedThen(ET::si8, ET::si8, ET::si64, ET::f64, "none",
                 [](Operands &o) { o.indices = makeIndices(ET::si64, {}, {0}); }),
       "inputs rank miss"},
      {"a rank-0 si32 index and rank-0 updates",
       typedThen(ET::ui32, ET::ui32, ET::si32, ET::si32, "add",
                 [](Operands &o) {
                   // Indices and updates agree with each other in rank here; the message still
                   // comes, because both have to match the rank of out and data, which is 2.
                   o.indices = makeIndices(ET::si32, {}, {0});
                   o.updates = makeBits(ET::si32, {}, {1});
                 }),
       "inputs rank miss"},
      {"si32 indices without storage",
       typedThen(ET::ui64, ET::ui64, ET::si32, ET::ui32, "none",
                 [](Operands &o) { o.indices = Tensor({2, 2}, {8, 4}, ET::si32, 0, nullptr); }),
       "out, data, indices and updates must have data"},
      {"si16 updates shorter than si32 indices",
       typedThen(ET::si32, ET::si32, ET::si32, ET::si16, "mul",
                 [](Operands &o) { o.updates = makeBits(ET::si16, {2, 1}, {1, 1}); }),
       "indices larger than updates"},
      // A row longer than its storage holds: refused as a record refuses it,
      // before any working copy.
      {"no room for an f16 out's single-precision row, add", halfRowTooLong(ET::si16, "add"),
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's 2 bytes do not hold the "
       "elements its shape and strides address"},
      // A row longer than its storage holds: refused as a record refuses it,
      // before any working copy.
      {"no room for an f16 out's single-precision row, mul", halfRowTooLong(ET::ui32, "mul"),
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's 2 bytes do not hold the "
       "elements its shape and strides address"},

  };
  // Run while boolOperands is still in scope: two or more of the cases hold a reference to it, so
  // the table must not be kept or run after this function returns.
  expectRefusals(cases, run);

  // A mixed pair on a walk without rows (an extent of 0 off the scatter
  // axis, which is moved last first; a rank-1 index has one row): nothing to
  // convert, out holds data.
  struct EmptyWalk {
    // Used for indices and updates alike, so that the two shapes agree and the empty walk is
    // reached.
    std::vector<long> indexShape;
    // Chosen so that the extent of 0 lies on the other axis. In {3, 0} that is axis 1, so the
    // scatter goes along axis 0.
    long dim;
  };
  // The third entry gives -1, which is axis 1 here, so the axis has to be made non-negative before
  // the test for an empty walk; otherwise the 0 could be looked for on the wrong side.
  for (const EmptyWalk &c : std::vector<EmptyWalk>{{{0, 1}, 1}, {{3, 0}, 0}, {{0, 2}, -1}}) {
    Tensor out = allocateContiguousTensor({3, 2}, ET::si32);
    // bool8 into si32 is refused as soon as there is a row to convert, so success here shows that
    // the pair is looked at only after the walk is known to have rows.
    const LogicalResult result =
        ScatterElementV2(out, makeBits(ET::si32, {3, 2}, {4, 5, 6, 7, 8, 9}), makeIndices(ET::si32, c.indexShape, {}),
                         makeBits(ET::bool8, c.indexShape, {}), c.dim, "add", false);
    ASSERT_TRUE(result.succeeded) << "dim " << c.dim << ": " << result.message;
    // An empty walk is not a call without effect: out still has to receive data. The six values
    // are distinct, so a partial or misplaced copy shows.
    EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{4, 5, 6, 7, 8, 9})) << "dim " << c.dim;
  }
}

// Covers what the rank-1 tables cannot: an axis that is not the last, views that share storage in
// several ways, gaps between elements, long rows for narrow index types, and empty extents.
TEST(ScatterElementV2, ShapesAndAxes) {
  // data [2, 3, 2] of 1 .. 12; indices [2, 2, 2] along axis 1, add.
  std::vector<std::uint64_t> data;
  // Distinct values from 1 to 12, so that an element copied to the wrong place cannot pass for the
  // right one.
  for (int i = 1; i <= 12; ++i)
    data.push_back(s32(i));
  const Tensor dataTensor = makeBits(ET::si32, {2, 3, 2}, data);
  // Two indices along axis 1 where out has three elements, which is allowed. In the first block
  // the pairs are {2, 0} and {2, 1}, so column 0 names element 2 twice and takes both 10 and 30,
  // while column 1 sends 20 to element 0 and 40 to element 1.
  const Tensor indices = makeIndices(ET::si32, {2, 2, 2}, {2, 0, 2, 1, 0, 0, 1, 2});
  const Tensor updates = makeBits(ET::f64, {2, 2, 2}, {f64(10), f64(20), f64(30), f64(40), f64(50), f64(60),
                                                       f64(70), f64(80)});
  Tensor moved = allocateContiguousTensor({2, 3, 2}, ET::si32);
  // In rank 3, -2 is axis 1. That is not the last axis, so the call has to walk its rows across
  // the storage order, and the updates are f64 while out is si32, so conversion happens on the
  // way.
  ASSERT_TRUE(ScatterElementV2(moved, dataTensor, indices, updates, -2, "add", false).succeeded);
  Tensor byHand = allocateContiguousTensor({2, 3, 2}, ET::si32);
  // A view on byHand's storage with the last two axes exchanged. The call writes through the view,
  // and byHand then holds the result in the original order, ready to compare.
  Tensor byHandView = byHand.permute({0, 2, 1});
  // All four operands are permuted alike, so the same elements meet and the scatter axis is now
  // the last one, given as 2. Leaving one operand as it was would pair updates with other
  // positions.
  ASSERT_TRUE(ScatterElementV2(byHandView, dataTensor.permute({0, 2, 1}), indices.permute({0, 2, 1}),
                               updates.permute({0, 2, 1}), 2, "add", false)
                  .succeeded);
  // The two calls must agree: scattering along a middle axis is the same as exchanging it with the
  // last and scattering there. The next check then fixes the numbers, since two equal results
  // could both be wrong.
  EXPECT_EQ(readBits(moved), readBits(byHand));
  // The entries are written as old value plus updates, to be traced one by one. The fifth is 5 +
  // 10 + 30, the element named twice, and the last is 12 + 80, from the index 2 at the end of the
  // list.
  EXPECT_EQ(readBits(moved), (std::vector<std::uint64_t>{1, 2 + 20, 3, 4 + 40, 5 + 10 + 30, 6, 7 + 50, 8 + 60,
                                                         9 + 70, 10, 11, 12 + 80}));

  // out the same view as data: the scatter works in place.
  Tensor inPlace = makeBits(ET::ui16, {3}, {1, 2, 3});
  // data and out are one tensor, so copying data into out must leave the values unharmed. The si8
  // -1 becomes 65535 in ui16 before the max, which is why it wins against 3.
  ASSERT_TRUE(ScatterElementV2(inPlace, inPlace, makeIndices(ET::si8, {1}, {2}), makeBits(ET::si8, {1}, {s8(-1)}), 0,
                               "max", false)
                  .succeeded);
  // Elements 0 and 1 are named by no index and keep 1 and 2, so working in place has not cleared
  // or shifted the row.
  EXPECT_EQ(readBits(inPlace), (std::vector<std::uint64_t>{1, 2, 65535}));

  // out and data overlapping views of one storage: data is read as it was
  // before the copy began.
  Tensor buffer = makeBits(ET::si16, {5}, {1, 2, 3, 4, 5});
  // The offset and strides are in bytes, so 2 means one si16 element in. out covers elements 1 to
  // 4 of the buffer and data covers 0 to 3, with three elements in common.
  Tensor shiftedOut({4}, {2}, ET::si16, 2, buffer.storage);
  const Tensor headData({4}, {2}, ET::si16, 0, buffer.storage);
  ASSERT_TRUE(ScatterElementV2(shiftedOut, headData, makeIndices(ET::si16, {1}, {0}), makeBits(ET::si16, {1}, {9}), 0,
                               "add", false)
                  .succeeded);
  // data was 1, 2, 3, 4 and lands one place further on, with 9 added to the first. A forward copy
  // element by element would read what it had just written and spread the 1 over the row.
  EXPECT_EQ(readBits(buffer), (std::vector<std::uint64_t>{1, 10, 2, 3, 4}));

  // An out strided in its last axis: the results land in place, gaps kept.
  Tensor gapped = makeBits(ET::f32, {6}, std::vector<std::uint64_t>(6, f32(-1)));
  // A stride of 8 bytes on elements of 4 puts the row at elements 0, 2 and 4 of the storage; 1, 3
  // and 5 are gaps that belong to no element of out.
  Tensor strided({3}, {8}, ET::f32, 0, gapped.storage);
  // Both updates name element 1, so it becomes 2 x 4 x 5 = 40. A contiguous working copy may be
  // used inside, but its contents have to return to the strided places.
  ASSERT_TRUE(ScatterElementV2(strided, makeBits(ET::f32, {3}, {f32(1), f32(2), f32(3)}),
                               makeIndices(ET::si64, {2}, {1, 1}), makeBits(ET::ui8, {2}, {4, 5}), 0, "mul", true)
                  .succeeded);
  // The whole storage is read, not the view, so that a write into a gap would show as something
  // other than -1.
  EXPECT_EQ(readElements<float>(gapped), (std::vector<float>{1, -1, 40, -1, 3, -1}));

  // Index values reach the whole row: an si8 index of 127 in a row of 128,
  // an si16 index of 300 in a row of 301.
  for (const auto &[index, extent] : {std::pair{ET::si8, 128L}, std::pair{ET::si16, 301L}}) {
    // An extent of 128 is the longest row whose positions an si8 index can all reach. For si16 the
    // extent 301 makes the last index 300, which would come out as 44 if it were cut to a byte.
    Tensor out = allocateContiguousTensor({extent}, ET::ui64);
    ASSERT_TRUE(ScatterElementV2(out, makeBits(ET::ui64, {extent}, std::vector<std::uint64_t>(extent, 1)),
                                 makeIndices(index, {2}, {extent - 1, 0}), makeBits(ET::si8, {2}, {s8(-1), 5}), 0, "add",
                                 false)
                    .succeeded);
    std::vector<std::uint64_t> expected(extent, 1);
    // The second update, 5, goes to index 0, so both ends of the row are written and the elements
    // between must stay 1.
    expected.front() = 6;
    // The si8 -1 becomes all ones in ui64, and 1 plus that wraps to 0. A zero-extended 255 would
    // give 256 instead.
    expected.back() = 0;
    EXPECT_EQ(readBits(out), expected) << getElementTypeName(index);
  }

  // A leading extent of 0 and an empty last axis change nothing.
  for (const std::vector<long> &shape : {std::vector<long>{0, 2}, std::vector<long>{2, 0}}) {
    Tensor out = allocateContiguousTensor({2, 2}, ET::f16);
    // The last element is a NaN that is not quiet. A pass through single precision would change
    // its bits, so with the flag set this shows that the rows are copied and not converted there
    // and back.
    const Tensor source = makeBits(ET::f16, {2, 2}, {f16(1), f16(2), f16(3), 0x7D01});
    // The shape {0, 2} has no rows at all, and {2, 0} has rows with nothing along the scatter
    // axis. Both must be accepted, and with no elements the contents of the two new tensors do not
    // matter.
    ASSERT_TRUE(ScatterElementV2(out, source, allocateContiguousTensor(shape, ET::si32),
                                 allocateContiguousTensor(shape, ET::f16), 1, "add", true)
                    .succeeded);
    EXPECT_EQ(readBits(out), readBits(source));
  }
}

// One member of the type matrix: data {3, 7}, updates 1 and 2 at 0 give
// none 2, min 1, max 3, add 6 and mul 6 in every non-bool type, so a triple
// reading its operands as other types shows; bool8 with bool8 gives true
// for none, add and mul. data holds dataName's type (out's unless named).
struct ModeValue {
  // Matched by content against the names in the coverage table, so the spelling here and there has
  // to agree.
  const char *mode;
  // The result as a plain number, turned into out's bits where it is compared. One number
  // therefore serves all the output types.
  int value;
};
// The updates 1 and 2 act on 3 in turn: none leaves the last, min gives 1, max keeps 3, and 3 + 1
// + 2 and 3 x 1 x 2 are both 6. That add and mul agree here is why the step tables are needed to
// tell them apart. The count in EveryTypeTripleAndMode assumes these five modes.
const std::vector<ModeValue> modeValues = {{"none", 2}, {"min", 1}, {"max", 3}, {"add", 6}, {"mul", 6}};

int modeValue(const std::string &mode) {
  // The comparison is between std::string and a character pointer, so it goes by content and not
  // by address.
  for (const ModeValue &m : modeValues)
    if (mode == m.mode)
      return m.value;
  // Does not stop the test. The 0 returned below is the result of no mode in the table, so for a
  // non-bool output the comparison that follows fails as well and names the member.
  ADD_FAILURE() << "no mode " << mode;
  return 0;
}

// The refusal of a member whose data holds out's type, or null where the
// matrix computes it: data holds out's type, so bool8 data meets other
// updates first.
const char *matrixRefusal(ET update, ET out, const std::string &mode) {
  // Judges by update, output and mode alone. The index type plays no part, and data is taken to
  // hold out's type, so the answer does not apply to a member whose data has a type of its own.
  const bool isBoolOut = out == ET::bool8;
  const bool isBoolUpdate = update == ET::bool8;
  const bool ordered = mode == "min" || mode == "max";
  // The order of the conditions is the order of the refusals. bool8 with si8 updates and max has
  // two faults and must report the mixed types, so the pair is tested before the mode. With si8
  // data and the same bool8 out the entry says something else, unsupported type yet, which is why
  // the coverage table names data's type in such rows.
  return isBoolOut && !isBoolUpdate   ? "if bool, input, output and update should be all bool"
         : isBoolUpdate && !isBoolOut ? "unsupported type yet"
         : isBoolOut && ordered       ? "Bool only supports reductions: none, add, mul."
                                      : nullptr;
}

// Runs one member and checks its outcome: the refusal, with out as it was,
// or the mode's value at 0 and data kept at 1.
void expectMember(const std::string &index, const std::string &update, const std::string &outName,
                  const std::string &dataName, const std::string &mode, const char *refusal) {
  // memberType and not typeNamed, so that vbf16 from the coverage table becomes a real type here
  // and the refusal comes from the entry.
  const ET outType = memberType(outName);
  const ET dataType = memberType(dataName);
  const ET updateType = memberType(update);
  // out starts at zeros and data holds other values, so the second element can match only if it
  // was copied from data, and on a refusal the zeros show that nothing was.
  Tensor out = memberTensor(outType, {2}, {0, 0});
  // Taken before the call as a copy of the bytes, because comparing out with itself afterwards
  // would prove nothing.
  const std::vector<unsigned char> before = storageBytes(out);
  const std::vector<std::uint64_t> data = {valueBits(dataType, 3), valueBits(dataType, 7)};
  // Both updates go to index 0, so the order in which they are applied matters for none, where the
  // second must win. The flag is set throughout; the numbers stay at 6 or below and are exact in
  // half and single precision, so the expected value is the same with or without it.
  const LogicalResult result =
      ScatterElementV2(out, memberTensor(dataType, {2}, data), makeIndices(typeNamed(index), {2}, {0, 0}),
                       memberTensor(updateType, {2}, {valueBits(updateType, 1), valueBits(updateType, 2)}), 0, mode,
                       true);
  const std::string what = index + " " + update + " " + outName + " " + mode;
  // A refused member has no result to compare, so this branch ends the function; going on would
  // report a second failure for the same member.
  if (refusal != nullptr) {
    EXPECT_FALSE(result.succeeded) << what;
    EXPECT_EQ(result.message, refusal) << what;
    // The whole storage of out must be as it was, which holds the entry to refusing before it
    // copies data.
    EXPECT_EQ(storageBytes(out), before) << what;
    return;
  }
  ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
  // The second element is expected in data's bits, which is right because a computed member has
  // data of out's type; the rows that name another type for data are all refusals.
  EXPECT_EQ(readBits(out), (std::vector<std::uint64_t>{valueBits(outType, modeValue(mode)), data[1]})) << what;
}

// These names serve twice: as the index types of the full sweep and as the check that a coverage
// row names a real index type. ui8 is left out because the entry refuses it as an index.
const std::vector<const char *> indexTypeNames = {"si8", "si16", "si32", "si64"};
// Eleven numeric types and bool8. The number of computed members expected below is built from
// those eleven, so a type added here changes that sum.
const std::vector<const char *> valueTypeNames = {"si8",  "ui8",  "bool8", "f16",  "si16", "ui16",
                                                  "f32",  "si32", "ui32",  "f64",  "si64", "ui64"};

// Every (index, update, output) triple in every mode, computed or refused
// as the type matrix says; the mixed pairs are refused.
TEST(ScatterElementV2, EveryTypeTripleAndMode) {
  // Of the 4 x 12 x 12 x 5 = 2880 calls, 448 are refusals: for each index type 55 with bool8 out,
  // 55 with bool8 updates, and min and max on bool8. That leaves the 2432 compared at the end.
  int computed = 0;
  for (const char *indexName : indexTypeNames)
    for (const char *updateName : valueTypeNames)
      for (const char *outName : valueTypeNames)
        for (const ModeValue &m : modeValues) {
          // Asked once per member and used both to run it and to count it, so the count is of what
          // the rule allows, while expectMember checks that the entry agrees.
          const char *refusal = matrixRefusal(typeNamed(updateName), typeNamed(outName), m.mode);
          // outName is given twice because data holds out's type in this sweep, which is the
          // condition under which matrixRefusal is right.
          expectMember(indexName, updateName, outName, outName, m.mode, refusal);
          computed += refusal == nullptr ? 1 : 0;
        }
  // 488 triples: 4 x (11 x 11 + 1), five modes each but bool8's three.
  EXPECT_EQ(computed, 4 * (11 * 11 * 5 + 3));
}

std::vector<std::string> names(const char *list) {
  // Reading by >> splits at any run of white space, so extra blanks in a list do no harm and an
  // empty list gives no names.
  std::istringstream in(list);
  // The empty braces become a default istream_iterator, which marks the end of the stream. The
  // words are copied into strings, so the result does not depend on the stream staying alive.
  return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
}

// Every member the families list, untraced and traced (the twins compute
// alike): one the matrix computes computes, one it refuses refuses with the
// family's message; no member is listed both ways. And the other way: every
// member of the matrix is listed, as computed where the matrix computes it
// and as refused where it refuses it.
TEST(ScatterElementV2, ListedMembersAgreeWithTheMatrix) {
  // Keyed by the member and its data type, with true for computed. It outlives both passes, so a
  // member is held to one outcome across families and across the traced and untraced runs.
  std::map<std::string, bool> listed;
  // Index, update, out and mode of the members listed with data of out's
  // type (computed) and with any data (refused).
  std::set<std::string> listedComputed;
  // Collects refusals whatever type data holds, whereas the computed set takes members with data
  // of out's type alone. Both are sets, because families overlap and the table is walked twice.
  std::set<std::string> listedRefused;
  for (bool traced : {false, true}) {
    // Declared inside the loop, so it covers one whole pass over the table and is gone before the
    // next begins. The untraced pass makes one too, with an empty list, which keeps the two passes
    // the same in form.
    const TracePoint tracePoint(traced ? std::vector<long>{0} : std::vector<long>{});
    for (const CoverageRow &row : scatterElementV2Coverage)
      for (const std::string &index : names(row.indices))
        for (const std::string &update : names(row.updates))
          for (const std::string &out : names(row.outputs))
            for (const std::string &mode : names(row.modes)) {
              // The key has no data type in it, so that the check against the matrix further down,
              // which does not know of one, can look it up.
              const std::string member = index + " " + update + " " + out + " " + mode;
              // A null entry means that data holds out's type. Just two rows name their own, both
              // in the (si8, si8) output switch.
              const std::string data = row.data != nullptr ? row.data : out;
              // Fatal, because a misspelt index name would build a tensor of no real type.
              // std::count compares a character pointer with a std::string here, so it goes by
              // content.
              ASSERT_TRUE(std::count(indexTypeNames.begin(), indexTypeNames.end(), index) == 1)
                  << row.family << ": " << member;
              // Uses memberType so that the two unknown types would pass and a misspelt name would
              // not.
              ASSERT_NE(memberType(update), ET::invalid) << row.family << ": " << member;
              // Asks typeNamed on purpose: memberType knows vbf16 and would send it to
              // matrixRefusal, whose rule covers the matrix's value types alone and would call the
              // member computed.
              if (typeNamed(out) == ET::invalid) {
                // Outside the matrix's value types: refused.
                EXPECT_NE(row.refusal, nullptr) << row.family << ": " << member;
              } else if (data == out) {
                // The family and the matrix agree on the member.
                const char *refusal = matrixRefusal(typeNamed(update), typeNamed(out), mode);
                // Compares whether there is a refusal before comparing its text, so a disagreement
                // is reported as computed against refused. Rows whose data has another type do not
                // come here, since the rule assumes data of out's type.
                EXPECT_EQ(refusal == nullptr, row.refusal == nullptr) << row.family << ": " << member;
                // The check above does not stop the test, so one of the two may still be null
                // here. The guard avoids a second failure for a disagreement already reported.
                if (refusal != nullptr && row.refusal != nullptr) {
                  // Compares the characters; the two messages are separate literals, and their
                  // addresses need not be equal.
                  EXPECT_STREQ(refusal, row.refusal) << row.family << ": " << member;
                }
              }
              if (row.refusal != nullptr)
                listedRefused.insert(member);
              else if (data == out)
                listedComputed.insert(member);
              // emplace leaves an existing entry as it is and returns it, so entry holds the first
              // outcome listed and fresh tells whether this is the first time. An assignment would
              // overwrite the earlier outcome and hide a conflict.
              const auto [entry, fresh] = listed.emplace(member + " data " + data, row.refusal == nullptr);
              // Listing a member again is allowed if the outcome is the same: si8 indices and si8
              // updates into si16 by add stand both in the index drivers and in the signed
              // outputs, and the second pass meets every member again.
              EXPECT_TRUE(fresh || entry->second == (row.refusal == nullptr))
                  << row.family << ": " << member << " listed as computed and as refused";
              // Run for repeated listings too, with the message the row itself gives, so a row is
              // checked against the entry and not just against the rule.
              expectMember(index, update, out, data, mode, row.refusal);
            }
  }
  for (const char *index : indexTypeNames)
    for (const char *update : valueTypeNames)
      for (const char *out : valueTypeNames)
        for (const ModeValue &m : modeValues) {
          // Must be spelled just like the key built from the coverage rows, with index, update,
          // out and mode in that order and one space between, or the lookup misses.
          const std::string member = std::string(index) + " " + update + " " + out + " " + m.mode;
          const bool computed = matrixRefusal(typeNamed(update), typeNamed(out), m.mode) == nullptr;
          // The rule picks the set to look in, and a set counts a member once at most, however
          // many families list it. EXPECT and not ASSERT, so all the members that differ are
          // reported in one run.
          EXPECT_EQ((computed ? listedComputed : listedRefused).count(member), 1U)
              << member << " is not listed as " << (computed ? "computed" : "refused");
        }
}

// The fixture is included inside the braces, so it has to consist of string literals separated by
// commas and not of declarations. It becomes part of the test program, which then needs no path to
// a data file.
const char *const elementV2Fixture[] = {
#include "fixtures/scatter_element_v2_fixture.inc"
};

// Integer outputs of every update and index type against numpy, every case
// without and with a trace point, which changes nothing.
TEST(ScatterElementV2, IntegerOutputsAgreeWithNumpy) {
  // Pins the number of cases. A fixture cut short would otherwise run fewer lines and still pass;
  // whoever regenerates it with more or fewer cases has to change this number too.
  EXPECT_EQ(std::size(elementV2Fixture), 352U);
  // Hands over the entry's address, so the helper reads the lines and makes the calls itself. The
  // function's signature must stay one that the helper accepts.
  expectFixtureLines(elementV2Fixture, &ScatterElementV2);
}

} // namespace
} // namespace kxtl::native
