// The elementwise unit's lookup tables: the simple table's bytes, the
// piecewise table's interpolation, transform rounding and symmetry, the
// messages in check order, the trace lines and the two registered names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/elt.h"

namespace lut_test {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using namespace kxtl::m25::intrinsic;

// Builds small tensors, runs the two elementwise table lookups on them and checks the bytes
// written, the trace lines logged and the refusal messages. tensorOf turns a list into a
// contiguous tensor, leaving the bytes as allocated when the list is empty, and valuesOf packs a
// result back into a list. indexTable feeds the simple lookup, while Table and segmentTable supply
// the entries and ranges that lutOne passes to the piecewise one. Trace tests go through
// traceLines, which sets the trace point on the Context and empties it again after the call.
template <typename T> Tensor tensorOf(std::vector<long> shape, ElementType type, const std::vector<T> &values) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  if (!values.empty())
    std::memcpy(tensor.storage->data, values.data(), values.size() * sizeof(T));
  return tensor;
}

// Packs the view first, so a strided or reversed tensor comes back in row-major order. The size of
// getData<char>() serves as the element count, so T must be as wide as the element type or the
// copy misreads the packed bytes.
template <typename T> std::vector<T> valuesOf(const Tensor &tensor) {
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  std::vector<T> values(packed.getData<char>().size());
  std::memcpy(values.data(), packed.storage->data, values.size() * sizeof(T));
  return values;
}

// Runs call with the trace point set and returns what it logged, one string per line. The call is
// expected to succeed, so an empty result means that no position matched the point.
std::vector<std::string> traceLines(std::vector<long> point, const std::function<LogicalResult()> &call) {
  kxtl::Context::get().setTracePoint(point);
  std::vector<std::string> lines;
  {
    // The capture must exist before the call, and its text be read before the block ends, where
    // the capture is destroyed.
    const kxtl::test::DefaultLoggerCapture capture;
    EXPECT_TRUE(call().succeeded);
    std::istringstream stream(capture.text());
    for (std::string line; std::getline(stream, line);)
      lines.push_back(line.rfind("info|", 0) == 0 ? line.substr(5) : line);
  }
  // Without this reset, later tests would still run with this trace point.
  kxtl::Context::get().setTracePoint({});
  return lines;
}

// Entry n holds n in its low byte and 255 - n in its high byte.
Tensor indexTable() {
  std::vector<std::int16_t> entries(256);
  // Both bytes identify the entry, so a wrong index and a wrong byte choice can be told apart.
  // Entry 3 is 0xFC03, which is -1021 as si16.
  for (int n = 0; n < 256; ++n)
    entries[n] = static_cast<std::int16_t>(((255 - n) << 8) | n);
  return tensorOf({4, 64}, ElementType::si16, entries);
}

TEST(EltLutSimple, ByteOfTheSelectedEntry) {
  const Tensor table = indexTable();
  struct Case {
    std::int8_t in;
    std::uint8_t low, high;
  };
  // 0x3F and 0x40 are the last of row 0 and the first of row 1; -128 is entry 128.
  const Case cases[] = {{0x00, 0, 255}, {0x3F, 63, 192}, {0x40, 64, 191}, {-1, 255, 0}, {-128, 128, 127}};
  // Both inputs are equal, so the two outputs differ just by the byte chosen: position 0 gives the
  // low byte and position 1 the high one. The input byte is an unsigned index: -1 selects entry
  // 255, which holds 255 low and 0 high.
  for (const Case &c : cases) {
    Tensor fin = tensorOf<std::int8_t>({1, 2}, ElementType::si8, {c.in, c.in});
    Tensor fout = tensorOf<std::uint8_t>({1, 2}, ElementType::ui8, {0, 0});
    ASSERT_TRUE(EltLutSimple(fout, fin, table).succeeded);
    EXPECT_EQ(valuesOf<std::uint8_t>(fout), (std::vector<std::uint8_t>{c.low, c.high})) << int{c.in};
  }
  // The filler -2 is 0xFFFE and shares no byte with 0x1234, so a lookup that misses entry 5 is
  // noticed. This table has rank 1, which is accepted like the {4, 64} one.
  std::vector<std::int16_t> entries(256, -2);
  entries[5] = 0x1234;
  const Tensor fives = tensorOf<std::int8_t>({1, 4}, ElementType::si8, {5, 5, 5, 5});
  Tensor fout = tensorOf<std::uint8_t>({1, 4}, ElementType::ui8, {0, 0, 0, 0});
  ASSERT_TRUE(EltLutSimple(fout, fives, tensorOf({256}, ElementType::si16, entries)).succeeded);
  EXPECT_EQ(valuesOf<std::uint8_t>(fout), (std::vector<std::uint8_t>{0x34, 0x12, 0x34, 0x12}));
  const Tensor sixes = tensorOf<std::int8_t>({2}, ElementType::si8, {6, 6});
  Tensor pair = tensorOf<std::uint8_t>({2}, ElementType::ui8, {0, 0});
  ASSERT_TRUE(EltLutSimple(pair, sixes, tensorOf({256}, ElementType::si16, entries)).succeeded);
  EXPECT_EQ(valuesOf<std::uint8_t>(pair), (std::vector<std::uint8_t>{0xFE, 0xFF}));
  // A rank-0 fout takes the low byte of fin's first element.
  Tensor scalar = tensorOf<std::uint8_t>({}, ElementType::ui8, {0});
  ASSERT_TRUE(EltLutSimple(scalar, fives, tensorOf({256}, ElementType::si16, entries)).succeeded);
  EXPECT_EQ(valuesOf<std::uint8_t>(scalar), (std::vector<std::uint8_t>{0x34}));
}

TEST(EltLutSimple, StridedFoutAndTraceLine) {
  const Tensor table = indexTable();
  Tensor buffer = tensorOf<std::uint8_t>({1, 8}, ElementType::ui8, std::vector<std::uint8_t>(8, 0xAA));
  // The copy shares the buffer's storage. Its four elements, two bytes apart, cover bytes 0, 2, 4
  // and 6, and the bytes between must keep 0xAA.
  Tensor fout = buffer;
  fout.shape[1] = 4;
  fout.strides[1] = 2;
  const Tensor fin = tensorOf<std::int8_t>({1, 4}, ElementType::si8, {1, 2, 3, 4});
  ASSERT_TRUE(EltLutSimple(fout, fin, table).succeeded);
  // The byte choice follows the position in fout, not the address. Inputs 2 and 4 sit at odd
  // positions and give the high bytes 253 and 251, although they too land at even offsets.
  EXPECT_EQ(valuesOf<std::uint8_t>(buffer), (std::vector<std::uint8_t>{1, 0xAA, 253, 0xAA, 3, 0xAA, 251, 0xAA}));

  const Tensor row = tensorOf<std::int8_t>({8}, ElementType::si8, {0, 1, 2, 3, 4, 5, 6, 7});
  Tensor plain = tensorOf<std::uint8_t>({8}, ElementType::ui8, std::vector<std::uint8_t>(8, 0));
  Tensor traced = tensorOf<std::uint8_t>({8}, ElementType::ui8, std::vector<std::uint8_t>(8, 0));
  ASSERT_TRUE(EltLutSimple(plain, row, table).succeeded);
  // A rank-1 row is traced by a two-part point that starts with 0. Position 3 is odd, so the high
  // byte of entry 3 is taken: -1021 >> 8 is -4, and the masked byte 252 is printed as signed.
  EXPECT_EQ(traceLines({0, 3}, [&] { return EltLutSimple(traced, row, table); }),
            (std::vector<std::string>{"lut value = -4 // (table[0][3](-1021) >> 8) & 255 -> -4 "}));
  EXPECT_EQ(valuesOf<std::uint8_t>(traced), valuesOf<std::uint8_t>(plain));
  // A one-part point matches nothing, even though the tensor has rank 1.
  EXPECT_TRUE(traceLines({3}, [&] { return EltLutSimple(traced, row, table); }).empty());
}

TEST(EltLutSimple, RefusesInCheckOrder) {
  const Tensor table = indexTable();
  const Tensor fin = tensorOf<std::int8_t>({1, 2}, ElementType::si8, {0, 1});
  // Keeps its shape and type but has no bytes, so the tests on those pass and the one on data
  // refuses it.
  Tensor noStorage = fin;
  noStorage.storage = nullptr;
  // A reversed row whose last element lies one byte before its storage.
  Tensor beforeStorage = tensorOf<std::int8_t>({1, 2}, ElementType::si8, {0, 0});
  beforeStorage.strides[1] = -1;
  struct Case {
    const char *message;
    Tensor fout, fin, entries;
  };
  // The third row breaks two rules at once, with mismatched ranks and invalid entries. It expects
  // the rank message, so that test has to come before the one on the entries.
  const Case cases[] = {
      {"fout, fin and entries must be all valid.", Tensor(), fin, table},
      {"fout, fin and entries must be all valid.", tensorOf<std::int8_t>({1, 2}, ElementType::si8, {}), Tensor(), table},
      {"fout and fin should have same rank.", tensorOf<std::int8_t>({1, 1, 2}, ElementType::si8, {}), fin, Tensor()},
      {"fout, fin and entries must be all valid.", tensorOf<std::int8_t>({1, 2}, ElementType::si8, {}), fin, Tensor()},
      {"fout and fin must have one byte per element", tensorOf<std::int16_t>({1, 2}, ElementType::si16, {}), fin, table},
      {"entries must be si16", tensorOf<std::int8_t>({1, 2}, ElementType::si8, {}), fin,
       tensorOf<std::int32_t>({256}, ElementType::si32, {})},
      {"entries must hold 256 values", tensorOf<std::int8_t>({1, 2}, ElementType::si8, {}), fin,
       tensorOf<std::int16_t>({255}, ElementType::si16, {})},
      {"fout and fin should have same shape.", tensorOf<std::int8_t>({1, 3}, ElementType::si8, {}), fin, table},
      {"fout and fin should have same shape.", tensorOf<std::int8_t>({1}, ElementType::si8, {}),
       tensorOf<std::int8_t>({}, ElementType::si8, {0}), table},
      {"fin must hold data", tensorOf<std::int8_t>({1, 2}, ElementType::si8, {}), noStorage, table},
      // A view before its bytes: refused as a record refuses it.
      {"(Impl invoke) The output params: The 0-th parameter fails to convert. The tensor's 2 bytes do not hold the "
       "elements its shape and strides address",
       beforeStorage, fin, table},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    EXPECT_EQ(EltLutSimple(fout, c.fin, c.entries).message, c.message);
  }
}

// A reversed fout reaches each element once: written as any other view.
// Only an fout that reaches an element twice is refused.
TEST(EltLutSimple, ReversedFoutIsWrittenAndRepeatedFoutRefused) {
  const Tensor table = indexTable();
  const Tensor fin = tensorOf<std::int8_t>({1, 4}, ElementType::si8, {1, 2, 3, 4});
  Tensor buffer = tensorOf<std::uint8_t>({1, 4}, ElementType::ui8, std::vector<std::uint8_t>(4, 0xAA));
  Tensor reversed = buffer;
  // Offset 3 with stride -1 puts element i at byte 3 - i, so the results 1, 253, 3, 251 appear
  // back to front in the buffer.
  reversed.offset = 3;
  reversed.strides[1] = -1;
  const LogicalResult result = EltLutSimple(reversed, fin, table);
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(valuesOf<std::uint8_t>(buffer), (std::vector<std::uint8_t>{251, 3, 253, 1}));
  Tensor repeated = buffer;
  // Stride 0 maps all four positions onto byte 0.
  repeated.strides[1] = 0;
  EXPECT_EQ(EltLutSimple(repeated, fin, table).message,
            "(Impl invoke) The output params: The 0-th output must not reach one element from two positions");
}

// A piecewise table: every range the identity transform up to its bound.
struct Table {
  // These make six segments of 64 entries, which go with ranges 1 to 6. Ranges 0 and 7 apply their
  // linear transform without reading entries.
  std::vector<std::int16_t> entries = std::vector<std::int16_t>(384, 0);
  // The initializer order is b, k, s2, s1, max. Range 7 takes what the others leave, so its own
  // max sets no limit.
  std::vector<EltLutRange> ranges = std::vector<EltLutRange>(8, EltLutRange{0, 1, 0, 0, -32768});
  Tensor entriesTensor() const { return tensorOf({384}, ElementType::si16, entries); }
  Tensor rangesTensor() const {
    std::vector<std::uint64_t> words(8);
    // Reinterprets the eight ranges as 64-bit words, so EltLutRange must stay 8 bytes long.
    std::memcpy(words.data(), ranges.data(), 64);
    return tensorOf({8}, ElementType::ui64, words);
  }
};

// Range 1 (segment 0) takes every value above -32768: its transform is the
// identity, so the input is the index.
Table segmentTable() {
  Table table;
  // Steps of 100 make index i interpolate to 100 * i / 256, with 6300 in the last entry.
  for (int j = 0; j < 64; ++j)
    table.entries[j] = static_cast<std::int16_t>(100 * j);
  table.ranges[1].max = 32767;
  return table;
}

// Looks up one value and returns it widened to 32 bits, so results of both output types compare
// with plain integers. The type tests here and at the return treat whatever is not si16 as si8, so
// callers should pass one of these two.
std::int32_t lutOne(const Table &table, std::int32_t x, const std::string &symmetry, const std::string &round,
                    bool clamp, ElementType in = ElementType::si16, ElementType out = ElementType::si16) {
  Tensor fin = in == ElementType::si16 ? tensorOf<std::int16_t>({1}, in, {static_cast<std::int16_t>(x)})
                                       : tensorOf<std::int8_t>({1}, in, {static_cast<std::int8_t>(x)});
  Tensor fout = kxtl::allocateContiguousTensor({1}, out);
  const LogicalResult result =
      EltLut(fout, fin, table.entriesTensor(), table.rangesTensor(), symmetry, round, clamp);
  EXPECT_TRUE(result.succeeded) << result.message;
  return out == ElementType::si16 ? valuesOf<std::int16_t>(fout)[0] : valuesOf<std::int8_t>(fout)[0];
}

TEST(EltLut, SegmentInterpolation) {
  struct Case {
    std::vector<std::pair<int, int>> entries; // overrides of segment 0
    std::int32_t index;
    const char *round;
    bool clamp;
    std::int32_t expected;
  };
  // An index splits into entry index / 256 and weight index % 256. For 640 these are 2 and 128, so
  // FLOOR gives 200 + (100 * 128 >> 8) = 250. Indices are clamped to 0 through 16128, hence 0 for
  // -5 and 6300 for 20000. With entries 0 and -3 the step is -384 / 256 = -1.5, which FLOOR takes
  // to -2, and ROUND and CEIL to -1.
  const Case cases[] = {
      {{}, -5, "FLOOR", true, 0},
      {{}, 640, "FLOOR", true, 250},
      {{}, 832, "ROUND", true, 325},
      {{}, 16128, "CEIL", true, 6300},
      {{}, 20000, "FLOOR", true, 6300},
      {{}, 16128, "EVEN", false, 31800},
      {{{2, 0}, {3, -3}}, 640, "FLOOR", true, -2},
      {{{2, 0}, {3, -3}}, 640, "ROUND", true, -1},
      {{{2, 0}, {3, -3}}, 640, "CEIL", true, -1},
      {{{3, 10}, {4, 7}}, 832, "ROUND", true, 9},
      {{{3, 10}, {4, 7}}, 832, "CEIL", true, 10},
      // The difference wraps to -1: FLOOR's -32769 clamps, or keeps its low bits.
      {{{0, -32768}, {1, 32767}}, 128, "FLOOR", true, -32768},
      {{{0, -32768}, {1, 32767}}, 128, "FLOOR", false, 32767},
      {{{0, -32768}, {1, 32767}}, 128, "ROUND", true, -32768},
      {{{62, -30000}, {63, 30000}}, 16128, "FLOOR", true, -32768},
  };
  // Index 16128 uses entries 62 and 63 with weight 256, so it needs no entry past the segment.
  // EVEN skips the shift and shows this: 6200 + 100 * 256 = 31800. In the last row the difference
  // 60000 wraps to -5536, and -35536 clamps to -32768.
  for (const Case &c : cases) {
    Table table = segmentTable();
    for (auto [j, value] : c.entries)
      table.entries[j] = static_cast<std::int16_t>(value);
    EXPECT_EQ(lutOne(table, c.index, "ASYM", c.round, c.clamp), c.expected) << c.index << " " << c.round;
  }
}

TEST(EltLut, TransformRoundingAndWideShifts) {
  struct Case {
    std::uint8_t s1, s2;
    std::int16_t b;
    std::int32_t x;
    const char *round;
    std::int32_t expected;
  };
  // ROUND adds half before shifting, so -17 by 4 is (-17 + 8) >> 4 = -1, where FLOOR gives -2.
  // Mode names are case-sensitive: the lower-case one is unknown and, like EVEN, leaves the sum
  // unshifted. With s1 = 31 and b = 1 the sum is -2147483648, which clamps to -32768.
  const Case cases[] = {
      {0, 4, 0, 17, "FLOOR", 1},   {0, 4, 0, 17, "ROUND", 1},   {0, 4, 0, 17, "CEIL", 2},
      {0, 4, 0, -17, "FLOOR", -2}, {0, 4, 0, -17, "ROUND", -1}, {0, 4, 0, -17, "CEIL", -1},
      {0, 0, 0, 17, "ROUND", 17},  {0, 4, 0, 17, "round", 17},  {0, 4, 0, 17, "EVEN", 17},
      // b shifted by 32 or more loses every bit; a shift by 32 or more
      // shifts every bit of the sum out.
      {32, 0, 5, 17, "FLOOR", 17}, {200, 0, 5, 17, "FLOOR", 17}, {31, 0, 1, 0, "FLOOR", -32768},
      {0, 40, 0, 17, "FLOOR", 0},  {0, 40, 0, -17, "FLOOR", -1}, {0, 32, 0, 17, "CEIL", 1},
      {0, 40, 0, -17, "ROUND", 0}, {0, 40, 0, 17, "EVEN", 17},
  };
  for (const Case &c : cases) {
    Table table;
    // The inputs all exceed -32768, the bound of ranges 0 to 6, and so reach range 7. Its max of 0
    // does not keep 17 out.
    table.ranges[7] = EltLutRange{c.b, 1, c.s2, c.s1, 0};
    EXPECT_EQ(lutOne(table, c.x, "ASYM", c.round, true), c.expected)
        << int{c.s1} << " " << int{c.s2} << " " << c.x << " " << c.round;
  }
}

TEST(EltLut, SymmetryAndClamp) {
  const Table identity; // range 0 takes -32768, range 7 every other value
  struct Case {
    const char *symmetry;
    ElementType in, out;
    std::int32_t x;
    bool clamp;
    std::int32_t expected;
  };
  // Both symmetries look up the absolute value, and CSYM then restores the sign. In a linear range
  // the clamp also runs before that: si8 -128 becomes 128, clamps to 127 and returns as -127,
  // while without clamp it returns as -128. An si16 -32768 is held to 32767 on negation whatever
  // clamp says, hence -32767 in both CSYM rows. Without clamp 300 keeps its low byte, 300 - 256 =
  // 44.
  const Case cases[] = {
      {"ASYM", ElementType::si16, ElementType::si8, 300, true, 127},
      {"ASYM", ElementType::si16, ElementType::si8, 300, false, 44},
      {"CSYM", ElementType::si8, ElementType::si8, -128, true, -127},
      {"CSYM", ElementType::si8, ElementType::si8, -128, false, -128},
      {"YSYM", ElementType::si8, ElementType::si8, -128, true, 127},
      {"YSYM", ElementType::si8, ElementType::si8, -128, false, -128},
      {"CSYM", ElementType::si16, ElementType::si16, -32768, true, -32767},
      {"CSYM", ElementType::si16, ElementType::si16, -32768, false, -32767},
      {"YSYM", ElementType::si16, ElementType::si16, -32768, true, 32767},
      {"ASYM", ElementType::si16, ElementType::si16, -32768, true, -32768},
      {"CSYM", ElementType::si8, ElementType::si16, -5, true, -5},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lutOne(identity, c.x, c.symmetry, "FLOOR", c.clamp, c.in, c.out), c.expected)
        << c.symmetry << " " << c.x << " " << c.clamp;
}

TEST(EltLut, GoldenLinesTracedEqualsPlain) {
  Table table = segmentTable();
  table.ranges[1].max = 1000;
  table.ranges[1].k = 2; // index 2 |x|
  // Element [0,1] has size 320 and stays in the segment. Element [1,2] is 2000, above the bound of
  // 1000, and falls through to range 7.
  const Tensor fin = tensorOf<std::int16_t>({2, 3}, ElementType::si16, {1, -320, 3, 4, 5, 2000});
  const Tensor entries = table.entriesTensor(), ranges = table.rangesTensor();
  Tensor plain = kxtl::allocateContiguousTensor({2, 3}, ElementType::si8);
  Tensor traced = kxtl::allocateContiguousTensor({2, 3}, ElementType::si8);
  ASSERT_TRUE(EltLut(plain, fin, entries, ranges, "CSYM", "ROUND", true).succeeded);
  // In a segment the clamp follows the sign change: 250 becomes -250, then -128.
  EXPECT_EQ(traceLines({0, 1}, [&] { return EltLut(traced, fin, entries, ranges, "CSYM", "ROUND", true); }),
            (std::vector<std::string>{
                "val = fin[0,1] // -320", "val = -val // 320 due to symmetric", "val = clamp16(res) // 320 shall not overflow",
                "range 0", "lut trans: ", " val = 320, max = 1000, k = 2, b = 0, s1 = 0, s2 = 0",
                " val = k * val + (b << s1) >>(round) s2 // 640", "lut interp:", " index = clamp(val, 0, 16128) // 640",
                " select = index[14:8] // 2", " oddIdx = select / 2 * 2 + 1 // 3", " evenIdx = select / 2 * 2 // 2",
                " oddVal = entry[oddIdx] // 300", " evenVal = entry[evenIdx] // 200", " diff = odd - even // 100",
                " interp = index[7:0] // 128", " val = diff * interp >>(round) 8 + even // 250",
                "val = -val // -250 center symmetric", "val = clamp8(val) // -128", "fout[0,1] = val // -128"}));
  // Must come before the next call, which refills traced under another symmetry and rounding.
  EXPECT_EQ(valuesOf<std::int8_t>(traced), valuesOf<std::int8_t>(plain));
  // The right linear range clamps twice.
  EXPECT_EQ(traceLines({1, 2}, [&] { return EltLut(traced, fin, entries, ranges, "ASYM", "FLOOR", true); }),
            (std::vector<std::string>{"val = fin[1,2] // 2000", "right linear", "lut trans: ",
                                      " val = 2000, max = -32768, k = 1, b = 0, s1 = 0, s2 = 0",
                                      " val = k * val + (b << s1) >>(floor) s2 // 2000", "val = clamp8(val) // 127",
                                      "val = clamp8(val) // 127", "fout[1,2] = val // 127"}));
}

// Entries of any extents without data: their byte count is not formed past
// 64 bits, and the table is refused.
TEST(EltLutTables, HugeEntriesWithoutDataAreRefused) {
  const long huge = long{1} << 62;
  // 2^62 elements of two bytes make 2^63, one more than a signed 64-bit count can hold. The null
  // storage describes such a tensor without allocating it.
  const Tensor entries({huge}, {2}, ElementType::si16, 0, nullptr);
  const Tensor fin = tensorOf<std::int8_t>({1, 2}, ElementType::si8, {0, 1});
  Tensor fout = tensorOf<std::int8_t>({1, 2}, ElementType::si8, {0, 0});
  EXPECT_EQ(EltLutSimple(fout, fin, entries).message, "entries must hold 256 values");
  const Table table;
  const Tensor wide = tensorOf<std::int16_t>({4}, ElementType::si16, {1, 2, 3, 4});
  Tensor out = kxtl::allocateContiguousTensor({4}, ElementType::si8);
  EXPECT_EQ(EltLut(out, wide, entries, table.rangesTensor(), "ASYM", "FLOOR", true).message,
            "entries must hold 768 bytes and ranges 64 bytes");
}

TEST(EltLut, RefusesInCheckOrder) {
  const Table table;
  const Tensor entries = table.entriesTensor(), ranges = table.rangesTensor();
  const Tensor fin = tensorOf<std::int16_t>({4}, ElementType::si16, {1, 2, 3, 4});
  const Tensor out = kxtl::allocateContiguousTensor({4}, ElementType::si8);
  struct Case {
    const char *message;
    Tensor fout, fin, entries, ranges;
    const char *symmetry;
  };
  // Two rows carry two faults to fix the order: mismatched ranks with invalid entries report the
  // rank, and an f16 output with an unknown symmetry reports the type. 383 entries are 766 bytes
  // and 7 ranges are 56, each one element short.
  const Case cases[] = {
      {"fout, fin ,entries and ranges must be all valid.", Tensor(), fin, entries, ranges, "ASYM"},
      {"fout and fin should have same rank.", out, tensorOf<std::int16_t>({2, 2}, ElementType::si16, {0, 0, 0, 0}),
       Tensor(), ranges, "ASYM"},
      {"fout, fin ,entries and ranges must be all valid.", out, fin, entries, Tensor(), "ASYM"},
      {"unknown element type: si32", out, tensorOf<std::int32_t>({4}, ElementType::si32, {0, 0, 0, 0}), entries, ranges,
       "ASYM"},
      {"unknown element type: f16", kxtl::allocateContiguousTensor({4}, ElementType::f16), fin, entries, ranges,
       "ysym"},
      {"Unexpected value", out, fin, entries, ranges, "ysym"},
      {"entries must hold 768 bytes and ranges 64 bytes", out, fin, tensorOf<std::int16_t>({383}, ElementType::si16, {}),
       ranges, "ASYM"},
      {"entries must hold 768 bytes and ranges 64 bytes", out, fin, entries,
       tensorOf<std::uint64_t>({7}, ElementType::ui64, {}), "ASYM"},
      {"fout and fin should have same shape.", kxtl::allocateContiguousTensor({5}, ElementType::si8), fin, entries,
       ranges, "ASYM"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    EXPECT_EQ(EltLut(fout, c.fin, c.entries, c.ranges, c.symmetry, "FLOOR", true).message, c.message);
  }
  // A rank-0 fout takes fin's first element.
  Tensor scalar = kxtl::allocateContiguousTensor({}, ElementType::si8);
  EXPECT_TRUE(EltLut(scalar, fin, entries, ranges, "ASYM", "FLOOR", true).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(scalar), (std::vector<std::int8_t>{1}));
}

TEST(EltLutRegistration, BothNamesRunByName) {
  using host::HostArray;
  const Table table = segmentTable();
  HostArray fin = HostArray::of<std::int16_t>(ElementType::si16, {2}, {640, 832});
  HostArray entries = HostArray::of<std::int16_t>(ElementType::si16, {384}, table.entries);
  // Passes the range structs as eight ui64 elements, the same layout that rangesTensor builds.
  HostArray ranges = HostArray::of<EltLutRange>(ElementType::ui64, {8}, table.ranges);
  HostArray out = HostArray::of<std::int16_t>(ElementType::si16, {2}, {0, 0});
  // The arguments follow the order of EltLut's inputs. 640 and 832 interpolate to 250 and 325, as
  // in the direct calls.
  ASSERT_TRUE(host::runImplOnly("m25::Lut", out,
                                {fin.value(), entries.value(), ranges.value(), host::str("ASYM"), host::str("FLOOR"),
                                 host::boolean(true)})
                  .success);
  EXPECT_EQ(out.elements<std::int16_t>(), (std::vector<std::int16_t>{250, 325}));
  std::vector<std::int16_t> simple(256, 0x1234);
  HostArray bytes = HostArray::of<std::int8_t>(ElementType::si8, {2}, {7, 7});
  HostArray simpleTable = HostArray::of<std::int16_t>(ElementType::si16, {256}, simple);
  HostArray looked = HostArray::of<std::int8_t>(ElementType::si8, {2}, {0, 0});
  // Entry 7 is read twice, giving its low byte at position 0 and its high byte at position 1.
  ASSERT_TRUE(host::runImplOnly("m25::LutSimple", looked, {bytes.value(), simpleTable.value()}).success);
  EXPECT_EQ(looked.elements<std::int8_t>(), (std::vector<std::int8_t>{0x34, 0x12}));
}

} // namespace lut_test
