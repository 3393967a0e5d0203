// The vector engine's float lookup table: the element evaluation (modes,
// symmetry, zeros, infinities, NaN), the integer stores, the messages in
// check order, the trace lines and the two registered names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/m30/vae.h"
#include "vae_test_support.h"

namespace lut_fp_test {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using namespace kxtl::m30::intrinsic;
using vaetest::bitsOf;
using vaetest::fromBits;

// Eight bytes without padding: the addend b as f32 bits (0x3F800000 is 1.0), then the slope k and
// the range's upper bound max as f16 bits. The tests hand these bytes over as they lie, so the
// order and widths of the fields are the table's format.
struct Record {
  std::uint32_t b;
  std::uint16_t k, max;
};

// By default every value takes range 7, the identity k = 1, b = 0 (range
// 7's max 0x7BFF is the magnitude RCP and RSQRT give zeros).
struct Table {
  // A bound of 0xFC00, minus infinity, keeps finite values out of ranges 0 to 6, so lookups fall
  // through to range 7. A test opens a lower range by giving it a larger max.
  std::vector<Record> ranges = std::vector<Record>(8, Record{0, 0x3C00, 0xFC00});
  // 384 halves are 768 bytes. Entries lie in pairs, the slope at 2j and the addend at 2j + 1, with
  // 32 pairs to a segment, so segment 0 is halves 0 to 63.
  std::vector<std::uint16_t> entries = std::vector<std::uint16_t>(384, 0);
  Table() { ranges[7].max = 0x7BFF; }
  Tensor rangesTensor() const {
    // Eight records of 8 bytes fill the 16 words exactly. If Record changes size, the word count
    // and the 64 below must change with it.
    std::vector<std::uint32_t> words(16);
    std::memcpy(words.data(), ranges.data(), 64);
    return fromBits({16}, ElementType::si32, words);
  }
  // The braces widen each 16-bit entry to the 32-bit word that fromBits takes per element.
  Tensor entriesTensor() const { return fromBits({384}, ElementType::f16, {entries.begin(), entries.end()}); }
};

// Runs VaeLut on a single f16 element and returns the raw half it stored, so that signed zeros and
// NaN patterns compare exactly. The scale is an empty Tensor, which an f16 output accepts.
std::uint32_t lutHalf(const Table &table, std::uint16_t x, const char *mode, const char *symmetry = "ASYM") {
  Tensor fin = fromBits({1}, ElementType::f16, {x});
  // The output starts out with a filler pattern, so a store that did not happen shows as a wrong
  // value.
  Tensor fout = vaetest::sentinel({1}, ElementType::f16);
  const LogicalResult result =
      VaeLut(fout, fin, table.entriesTensor(), table.rangesTensor(), Tensor(), symmetry, "EVEN", mode, false);
  // ASSERT_TRUE would not compile in a function that returns a value, so a refusal is recorded
  // here and the filler is returned.
  EXPECT_TRUE(result.succeeded) << result.message;
  return bitsOf(fout)[0];
}

TEST(VaeLutFp, ModesOnTheIdentityTable) {
  const Table identity;
  // A NaN of either sign gives 0x7C01. RSQRT gives it for negative inputs too, minus zero and
  // minus infinity among them, while RCP keeps the sign: -0 gives 0xFBFF and minus infinity
  // 0x8000. The least subnormal, 0x0001, gives RCP the same 0x7BFF as a zero. The lowercase "rcp"
  // is not refused but works as NORMAL.
  struct Case {
    const char *mode;
    std::uint16_t x;
    std::uint32_t expected;
  };
  // With f(m) = m only the exponent work is left to see. RCP gives f(m) x 2^-e for x = m x 2^e
  // with m in [1, 2): 3 = 1.5 x 2 becomes 0.75 (0x3A00), not a third. RSQRT takes m in [1, 4) with
  // an even exponent, which it halves and negates: 0.5 = 2 x 2^-2 becomes 2 x 2 = 4 (0x4400), and
  // 4 = 1 x 2^2 becomes 0.5.
  const Case cases[] = {
      {"NORMAL", 0x7E00, 0x7C01}, {"RCP", 0xFE01, 0x7C01},  {"RSQRT", 0x7C02, 0x7C01}, {"NORMAL", 0x4100, 0x4100},
      {"RCP", 0x0000, 0x7BFF},    {"RCP", 0x8000, 0xFBFF},  {"RCP", 0x0001, 0x7BFF},   {"RCP", 0x7C00, 0x0000},
      {"RCP", 0xFC00, 0x8000},    {"RCP", 0x3C00, 0x3C00},  {"RCP", 0x4000, 0x3800},   {"RCP", 0x4400, 0x3400},
      {"RCP", 0x3800, 0x4000},    {"RCP", 0x4200, 0x3A00},  {"RSQRT", 0x0000, 0x7BFF}, {"RSQRT", 0x8000, 0x7C01},
      {"RSQRT", 0xBC00, 0x7C01},  {"RSQRT", 0x7C00, 0x0000}, {"RSQRT", 0xFC00, 0x7C01}, {"RSQRT", 0x3C00, 0x3C00},
      {"RSQRT", 0x4000, 0x4000},  {"RSQRT", 0x4400, 0x3800}, {"RSQRT", 0x3800, 0x4400}, {"rcp", 0x4000, 0x4000},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lutHalf(identity, c.x, c.mode), c.expected) << c.mode << " " << std::hex << c.x;
}

TEST(VaeLutFp, SymmetryAndSegments) {
  // A function that is neither odd nor even, so that the three symmetries give three different
  // results for the same negative input.
  Table plusOne;
  plusOne.ranges[7].b = 0x3F800000; // f(v) = v + 1
  struct Case {
    const char *symmetry;
    std::uint16_t x;
    std::uint32_t expected;
  };
  // For x = -2, ASYM looks up x itself and gives -1, YSYM gives f(2) = 3, and CSYM gives -f(2) =
  // -3. The sign bit decides, not a comparison with zero: -0 gives 1 under YSYM and -1 under CSYM.
  const Case cases[] = {{"ASYM", 0xC000, 0xBC00}, {"YSYM", 0xC000, 0x4200}, {"CSYM", 0xC000, 0xC200},
                        {"YSYM", 0x8000, 0x3C00}, {"CSYM", 0x8000, 0xBC00}, {"CSYM", 0x4000, 0x4200}};
  for (const Case &c : cases)
    EXPECT_EQ(lutHalf(plusOne, c.x, "NORMAL", c.symmetry), c.expected) << c.symmetry << " " << std::hex << c.x;
  const Table identity;
  // Symmetry combines with the mode: 3 gives 0.75 under RCP as above, then CSYM puts the sign of
  // -3 back and YSYM leaves it off.
  EXPECT_EQ(lutHalf(identity, 0xC200, "RCP", "CSYM"), 0xBA00u);
  EXPECT_EQ(lutHalf(identity, 0xC200, "RCP", "YSYM"), 0x3A00u);

  // Range 1 takes v <= 4 into segment 0: entry 0 is v + 0.5, entry 31 v x 2,
  // the rest v x 1 + 0.25; the index is clamped to [2, 0x43FF], the value
  // multiplied is not.
  Table segment;
  // Range 0 stays closed, so values up to and including 4.0 (0x4400) land in range 1 and larger
  // ones go on to range 7.
  segment.ranges[1] = Record{0, 0x3C00, 0x4400};
  // The same pair goes into all 32 entries first. The two end entries are then changed, so that a
  // result tells whether an end entry or an inner one was used.
  for (int j = 0; j < 32; ++j) {
    segment.entries[2 * j] = 0x3C00;
    segment.entries[2 * j + 1] = 0x3400;
  }
  segment.entries[1] = 0x3800;
  // The last pair, slope 2.0 and addend 0.
  segment.entries[62] = 0x4000;
  segment.entries[63] = 0x0000;
  // 1.0 lies below the first entry, so only its index is raised to 2.0. Had the value been raised
  // as well, the result would be 2.5.
  EXPECT_EQ(lutHalf(segment, 0x3C00, "NORMAL"), 0x3E00u); // 1.0 + 0.5
  EXPECT_EQ(lutHalf(segment, 0x4000, "NORMAL"), 0x4100u); // 2.0 + 0.5 (entry 0)
  EXPECT_EQ(lutHalf(segment, 0x4200, "NORMAL"), 0x4280u); // 3.0 + 0.25
  // Doubling raises the exponent by one and leaves the mantissa, so 0x43FF becomes 0x47FF.
  EXPECT_EQ(lutHalf(segment, 0x43FF, "NORMAL"), 0x47FFu); // 0x43FF x 2 (entry 31)
  // If the bound were excluded, 4.0 would pass to the identity of range 7 and come back as 0x4400.
  EXPECT_EQ(lutHalf(segment, 0x4400, "NORMAL"), 0x4800u); // 4.0 x 2: bound belongs to range 1
}

// The integer counterpart of lutHalf, through EltLutFp and with a scale. As the table is the
// identity and the mode NORMAL, the result is x times scale, rounded and narrowed to the output
// type. Values come back as raw bits of the output's width, so -2 in si8 reads 0xFE.
std::vector<std::uint32_t> lutInteger(const std::vector<std::uint32_t> &x, std::vector<long> shape, ElementType out,
                                      const Tensor &scale, const char *round, bool saturate) {
  const Table identity;
  Tensor fin = fromBits(shape, ElementType::f16, x);
  Tensor fout = vaetest::sentinel(shape, out);
  const LogicalResult result =
      EltLutFp(fout, fin, identity.entriesTensor(), identity.rangesTensor(), scale, "ASYM", round, "NORMAL", saturate);
  EXPECT_TRUE(result.succeeded) << result.message;
  return bitsOf(fout);
}

TEST(VaeLutFp, IntegerStores) {
  // The scale is an f16 in the upper half of a 32-bit word, here 0x3C00 for 1.0.
  const Tensor one = fromBits({1}, ElementType::si32, {0x3C00FFFFu}); // low bits ignored
  struct Case {
    std::uint16_t x;
    ElementType out;
    const char *round;
    bool saturate;
    std::uint32_t expected;
  };
  // 0x4100 and 0xC100 are 2.5 and -2.5, ties that tell the rounding names apart; the unknown name
  // "even" rounds down, to -3 (0xFD). Without saturate the low bits of an int32 are stored: 300
  // (0x5CB0) is 0x12C and leaves 0x2C = 44, plus infinity leaves 0xFFFF, and NaN and minus
  // infinity leave 0. With saturate, 300 stops at 127 and NaN gives -128.
  const Case cases[] = {
      {0x4100, ElementType::si8, "EVEN", true, 2},    {0x4100, ElementType::si8, "ZERO", true, 2},
      {0x4100, ElementType::si8, "NINF", true, 2},    {0x4100, ElementType::si8, "PINF", true, 3},
      {0xC100, ElementType::si8, "EVEN", true, 0xFE}, {0xC100, ElementType::si8, "PINF", true, 0xFE},
      {0xC100, ElementType::si8, "even", true, 0xFD}, {0x7E00, ElementType::si8, "EVEN", true, 0x80},
      {0x7E00, ElementType::si16, "EVEN", false, 0},  {0x7C00, ElementType::si8, "EVEN", true, 0x7F},
      {0x7C00, ElementType::si16, "EVEN", false, 0xFFFF}, {0xFC00, ElementType::si16, "EVEN", true, 0x8000},
      {0xFC00, ElementType::si8, "EVEN", false, 0},   {0x5CB0, ElementType::si8, "EVEN", true, 127},
      {0x5CB0, ElementType::si8, "EVEN", false, 44},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lutInteger({c.x}, {1}, c.out, one, c.round, c.saturate)[0], c.expected)
        << std::hex << c.x << " " << c.round << " " << c.saturate;
  // One scale per column: 1, 2 and 0.5.
  const Tensor columns = fromBits({3}, ElementType::si32, {0x3C000001u, 0x40000000u, 0x3800ABCDu});
  // The three scales repeat for each row. The row of 4.0 gives 4, 8 and 2; the row of 3.0 gives 3,
  // 6 and 1.5, which ZERO cuts to 1.
  EXPECT_EQ(lutInteger({0x4400, 0x4400, 0x4400, 0x4200, 0x4200, 0x4200}, {2, 3}, ElementType::si16, columns, "ZERO",
                       true),
            (std::vector<std::uint32_t>{4, 8, 2, 3, 6, 1}));
}

TEST(VaeLutFp, GoldenLinesTracedEqualsPlain) {
  Table plusOne;
  plusOne.ranges[7].b = 0x3F800000;
  Tensor fin = fromBits({1, 2}, ElementType::f16, {0x3C00, 0x4000});
  // The plain result is computed before a trace point is set, so comparing the two shows that
  // tracing does not change what is stored.
  Tensor plain = vaetest::sentinel({1, 2}, ElementType::f16), traced = vaetest::sentinel({1, 2}, ElementType::f16);
  const Tensor entries = plusOne.entriesTensor(), ranges = plusOne.rangesTensor();
  ASSERT_TRUE(EltLutFp(plain, fin, entries, ranges, Tensor(), "ASYM", "EVEN", "NORMAL", false).succeeded);
  // Only position [0, 1] is traced, so the first element leaves no lines. The scope lasts to the
  // end of the test and covers the si8 run as well.
  const vaetest::TracePointScope scope({0, 1});
  {
    // The inner braces end this capture before the next one starts, which keeps the two runs'
    // lines apart.
    const kxtl::test::DefaultLoggerCapture capture;
    ASSERT_TRUE(EltLutFp(traced, fin, entries, ranges, Tensor(), "ASYM", "EVEN", "NORMAL", false).succeeded);
    // 16384 is 0x4000, the bits of 2.0, and range 7's bound 0x7BFF prints as 65504. The lookup
    // gives 2 x 1 + 1 = 3, whose bits 0x4200 print as 16896. The whole list is compared, so
    // wording and order both count.
    EXPECT_EQ(vaetest::linesOf(capture),
              (std::vector<std::string>{"val = fin[0,1] // 16384 2", "range 7", "lut trans: value=2, max=65504, k=1, b=1",
                                        "res = k * x = 2", "trans result = res + b = 3", "cast<F16>(r) = 3",
                                        "r = r * 1 = 3", "r = r + 0 = 3", "res = 3 16896", "fout[0,1] = half(16896)"}));
  }
  EXPECT_EQ(bitsOf(traced), bitsOf(plain));

  // An si8 row without saturate: the full coordinate with 300, then the
  // column alone with the stored 44.
  const Table identity;
  Tensor wide = fromBits({1, 2}, ElementType::f16, {0x3C00, 0x5CB0});
  Tensor out = vaetest::sentinel({1, 2}, ElementType::si8);
  const Tensor one = fromBits({1}, ElementType::si32, {0x3C000000u});
  const kxtl::test::DefaultLoggerCapture capture;
  ASSERT_TRUE(EltLutFp(out, wide, identity.entriesTensor(), identity.rangesTensor(), one, "ASYM", "EVEN", "NORMAL",
                       false)
                  .succeeded);
  const std::vector<std::string> lines = vaetest::linesOf(capture);
  // Keeps end() - 4 below inside the list; on a shorter one it would be undefined.
  ASSERT_GE(lines.size(), 4u);
  // 23728 is 0x5CB0, the bits of 300, and 15360 is 0x3C00. Only the lines of the scaling and the
  // store are compared here.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
            (std::vector<std::string>{"a(23728,300) * scale(15360,1) = r(23728,300)", "cast<int32>(r) = 300",
                                      "fout[0,1] = 300", "fout[1] = 44"}));
  EXPECT_EQ(bitsOf(out), (std::vector<std::uint32_t>{1, 44}));
}

TEST(VaeLutFp, RefusesInCheckOrder) {
  const Table table;
  const Tensor entries = table.entriesTensor(), ranges = table.rangesTensor();
  const Tensor fin = fromBits({2, 2}, ElementType::f16, {0, 0, 0, 0});
  const Tensor one = fromBits({1}, ElementType::si32, {0x3C000000u});
  struct Case {
    const char *message;
    std::function<LogicalResult()> call;
  };
  // Varies what a case needs and fixes the rest: EVEN, NORMAL and saturate on. The output is
  // local, since the cases look only at the returned message.
  auto run = [&](std::vector<long> shape, ElementType out, const Tensor &in, const Tensor &e, const Tensor &r,
                 const Tensor &s, const char *symmetry) {
    Tensor fout = shape.empty() && out == ElementType::invalid ? Tensor() : vaetest::sentinel(shape, out);
    return VaeLut(fout, in, e, r, s, symmetry, "EVEN", "NORMAL", true);
  };
  // Some cases carry two faults, so the message shows which check comes first: the rank before the
  // empty entries, and the output type before the symmetry "ysym". Symmetry names must match
  // exactly, unlike mode and round names, where an unknown spelling is taken.
  const Case cases[] = {
      {"fout, fin ,entries and ranges must be all valid.",
       [&] {
         Tensor untyped;
         return EltLutFp(untyped, fin, entries, ranges, one, "ASYM", "EVEN", "NORMAL", true);
       }},
      {"fout and fin should have same rank.", [&] { return run({2}, ElementType::f16, fin, Tensor(), ranges, one, "ASYM"); }},
      {"fout, fin ,entries and ranges must be all valid.",
       [&] { return run({2, 2}, ElementType::f16, fin, entries, Tensor(), one, "ASYM"); }},
      {"unknown element type: si32", [&] { return run({2, 2}, ElementType::si32, fin, entries, ranges, one, "ysym"); }},
      {"unknown element type: f32", [&] { return run({2, 2}, ElementType::f32, fin, entries, ranges, one, "ASYM"); }},
      {"Unexpected value", [&] { return run({2, 2}, ElementType::si8, fin, entries, ranges, one, "ysym"); }},
      {"Unexpected value", [&] { return run({2, 2}, ElementType::f16, fin, entries, ranges, one, "Csym"); }},
      {"fin should be f16 type",
       [&] { return run({2, 2}, ElementType::f16, vaetest::sentinel({2, 2}, ElementType::si8), entries, ranges, one,
                        "ASYM"); }},
      {"fout must have at least one dimension",
       [&] { return run({}, ElementType::f16, fromBits({}, ElementType::f16, {0}), entries, ranges, one, "ASYM"); }},
      {"fout and fin should have same shape.", [&] { return run({2, 3}, ElementType::f16, fin, entries, ranges, one, "ASYM"); }},
      {"entries must hold 768 bytes and ranges 64 bytes",
       [&] { return run({2, 2}, ElementType::f16, fin, vaetest::sentinel({383}, ElementType::f16), ranges, one, "ASYM"); }},
      {"entries must hold 768 bytes and ranges 64 bytes",
       [&] { return run({2, 2}, ElementType::f16, fin, entries, vaetest::sentinel({15}, ElementType::si32), one, "ASYM"); }},
      {"scale must hold 32-bit elements",
       [&] { return run({2, 2}, ElementType::si8, fin, entries, ranges, fromBits({1}, ElementType::f16, {0x3C00}), "ASYM"); }},
      {"scale must broadcast to fout",
       [&] { return run({2, 2}, ElementType::si8, fin, entries, ranges, vaetest::sentinel({3}, ElementType::si32), "ASYM"); }},
      {"scale must hold data",
       [&] { return run({2, 2}, ElementType::si8, fin, entries, ranges, [] {
           // Two scales fit two columns and the element type is right, so the missing storage is
           // the only fault left to report.
           Tensor empty = vaetest::sentinel({2}, ElementType::si32);
           empty.storage = nullptr;
           return empty;
         }(), "ASYM"); }},
  };
  for (const Case &c : cases) {
    const LogicalResult result = c.call();
    EXPECT_FALSE(result.succeeded) << c.message;
    EXPECT_EQ(result.message, c.message);
  }
}

// An output over the segment table's bytes: each element still reads the
// table as given, as over separate buffers (the first store would otherwise
// turn segment 0's slope into the least subnormal and the later
// elements into 0).
TEST(VaeLutFp, OutputOverTheTableReadsItAsGiven) {
  Table segment;
  segment.ranges[1] = Record{0, 0x3C00, 0x4400};
  for (int j = 0; j < 32; ++j) {
    segment.entries[2 * j] = 0x3C00;
    segment.entries[2 * j + 1] = 0x3400;
  }
  const Tensor fin = fromBits({4}, ElementType::f16, {0x3C00, 0x4000, 0xC000, 0x4200});
  const Tensor one = fromBits({1}, ElementType::si32, {0x3C000000u});
  using Lut = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                const std::string &, const std::string &, const std::string &, bool);
  // Each pass builds a new entries tensor, because the call before has written over the first 8
  // bytes of its own.
  for (const Lut lut : {&EltLutFp, &VaeLut}) {
    const Tensor entries = segment.entriesTensor();
    Tensor fout = vaetest::sentinel({4}, ElementType::si16);
    // The storage is replaced after sentinel has filled its own buffer, so the filler does not
    // touch the table. The four si16 results then cover halves 0 to 3, the pairs of entries 0 and
    // 1.
    fout.storage = entries.storage;
    const LogicalResult result = lut(fout, fin, entries, segment.rangesTensor(), one, "ASYM", "EVEN", "NORMAL", true);
    ASSERT_TRUE(result.succeeded) << result.message;
    // Each input gets 0.25 added: 1.25, 2.25, -1.75 and 3.25 round to 1, 2, -2 and 3. The input -2
    // lies below the segment and uses entry 0.
    EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{1, 2, 0xFFFE, 3}));
  }
}

TEST(VaeLutFp, IntegerWorkGoesToTheOlderTable) {
  // si16 fout with si8 fin: the older piecewise table, round names as
  // RoundMode names; its identity range 7 gives the input back.
  std::vector<std::uint64_t> ranges(8, 0);
  for (auto &word : ranges)
    word = 0x8000000000010000ull; // b 0, k 1, s2 0, s1 0, max -32768
  Tensor fin = fromBits({3}, ElementType::si8, {5, 0xFB, 100});
  Tensor fout = vaetest::sentinel({3}, ElementType::si16);
  // The entries hold only filler. None of it reaches the results, since range 7 computes from its
  // own k and b.
  Tensor entries = vaetest::sentinel({384}, ElementType::si16);
  Tensor rangeTensor = kxtl::allocateContiguousTensor({8}, ElementType::ui64);
  std::memcpy(rangeTensor.storage->data, ranges.data(), 64);
  // RCP leaves 5 as 5, so the mode has no effect on this path, and the empty scale is accepted.
  // The input 0xFB is -5 and comes out widened to 0xFFFB.
  ASSERT_TRUE(VaeLut(fout, fin, entries, rangeTensor, Tensor(), "CSYM", "FLOOR", "RCP", true).succeeded);
  EXPECT_EQ(bitsOf(fout), (std::vector<std::uint32_t>{5, 0xFFFB, 100}));
}

TEST(VaeLutFp, BothNamesRunByName) {
  using host::HostArray;
  const Table table;
  HostArray fin = HostArray::of<std::uint16_t>(ElementType::f16, {2}, {0x4000, 0x4400});
  HostArray entries = HostArray::of<std::uint16_t>(ElementType::f16, {384}, table.entries);
  // The eight records pass as 16 si32 elements by their bytes alone, which again relies on Record
  // having no padding.
  HostArray ranges = HostArray::of<Record>(ElementType::si32, {16}, table.ranges);
  HostArray scale = HostArray::of<std::uint32_t>(ElementType::si32, {1}, {0x3C000000u});
  HostArray out = HostArray::of<std::uint16_t>(ElementType::f16, {2}, {0, 0});
  // The arguments follow VaeLut's order after fout. RCP turns 2.0 and 4.0 into 0.5 (0x3800) and
  // 0.25 (0x3400).
  const host::Result result = host::runImplOnly(
      "m30::Lut", out,
      {fin.value(), entries.value(), ranges.value(), scale.value(), host::str("ASYM"), host::str("EVEN"),
       host::str("RCP"), host::boolean(false)});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(out.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x3800, 0x3400}));
  // With the same word in every entry, both inputs fetch 0x1234 and only the position picks the
  // byte: position 0 gets the low byte 0x34, position 1 the high byte 0x12.
  std::vector<std::int16_t> simple(256, 0x1234);
  HostArray bytes = HostArray::of<std::int8_t>(ElementType::si8, {2}, {7, 7});
  HostArray simpleTable = HostArray::of<std::int16_t>(ElementType::si16, {256}, simple);
  HostArray looked = HostArray::of<std::int8_t>(ElementType::si8, {2}, {0, 0});
  ASSERT_TRUE(host::runImplOnly("m30::LutSimple", looked, {bytes.value(), simpleTable.value()}).success);
  EXPECT_EQ(looked.elements<std::int8_t>(), (std::vector<std::int8_t>{0x34, 0x12}));
}

} // namespace lut_fp_test
