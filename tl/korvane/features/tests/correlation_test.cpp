/*
 * Runs Correlation on small hand-computed maps, on a set of inputs it must refuse, and on cases
 * read from a fixture file. Parameters travel in one Attributes value, which correlate unpacks
 * into the positional call; outputOf wraps that call and returns the result widened to long, so
 * si8 and si16 outputs compare against the same kind of list. The refusal cases call correlate
 * directly, because they need the message and the untouched output bytes. Trace tests put a
 * Tracing object in scope before the call and read its lines afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "compiled_paths.h"
#include "image_test_support.h"
#include "kxtl/korvane/features.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// The defaults describe a single-tap product in mode 2 with unit strides, no shift and no offset,
// so a test sets only the fields it is about. A changed default alters what the tests below
// compute, since many of them rely on it.
struct Attributes {
  long kernelSize = 1, padSize = 0, stride1 = 1, stride2 = 1, maxDisplacement = 1;
  bool isMultiply = true;
  long shift = 0, offset = 0, mode = 2;
};

LogicalResult correlate(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Attributes &a) {
  // Nearly all of these arguments are long, so the compiler would not notice two of them swapped.
  // Keeping the positional call in one place means the order has to be right only here.
  return Correlation(fout, lhs, rhs, a.kernelSize, a.padSize, a.stride1, a.stride2, a.maxDisplacement, a.isMultiply,
                     a.shift, a.offset, a.mode);
}

Tensor si8(std::vector<long> shape, std::vector<std::int8_t> values) {
  return makeTensor<std::int8_t>(shape, ElementType::si8, values);
}

// fout is taken by value, so callers can pass a fresh temporary or a const tensor, and the values
// are read back from this local copy after the call.
std::vector<long> outputOf(Tensor fout, const Tensor &lhs, const Tensor &rhs, const Attributes &a) {
  const LogicalResult result = correlate(fout, lhs, rhs, a);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(result.succeeded) << result.message;
  std::vector<long> values;
  // Any type other than si8 is read as 16-bit words, so callers must pass a fout of si8 or si16.
  if (fout.type == ElementType::si8)
    for (std::int8_t v : readElements<std::int8_t>(fout))
      values.push_back(v);
  else
    for (std::int16_t v : readElements<std::int16_t>(fout))
      values.push_back(v);
  return values;
}

// The shift rounds halves towards positive infinity: 3 >> 1 gives 2 and -3 >> 1 gives -1, while
// the exact -4 >> 1 stays -2. Clamping depends on the output type: a sum of 300 becomes 127 in si8
// but is kept in si16. A sum of 381 shifted by 2 is 95.25, hence 95, and shifted by 31 it vanishes
// to 0.
TEST(Correlation, RoundingShiftAndSaturation) {
  struct Case {
    std::vector<std::int8_t> lhs;
    long shift;
    ElementType out;
    long expected;
  };
  // Mode 2 over three channels against rhs ones: the sum is the lhs channel sum.
  const std::vector<Case> cases = {
      {{3, 0, 0}, 1, ElementType::si8, 2},      {{-3, 0, 0}, 1, ElementType::si8, -1},
      {{-4, 0, 0}, 1, ElementType::si8, -2},    {{3, 0, 0}, 0, ElementType::si8, 3},
      {{100, 100, 100}, 0, ElementType::si8, 127}, {{-100, -100, -100}, 0, ElementType::si8, -128},
      {{100, 100, 100}, 0, ElementType::si16, 300}, {{-100, -100, -100}, 0, ElementType::si16, -300},
      {{127, 127, 127}, 31, ElementType::si16, 0}, {{127, 127, 127}, 2, ElementType::si16, 95},
  };
  const Tensor ones = si8({1, 1, 3}, {1, 1, 1});
  for (const Case &c : cases) {
    Attributes a;
    a.shift = c.shift;
    EXPECT_EQ(outputOf(allocateContiguousTensor({1, 1, 1}, c.out), si8({1, 1, 3}, c.lhs), ones, a),
              (std::vector<long>{c.expected}))
        << c.shift;
  }
}

TEST(Correlation, ModeShapesAndTaps) {
  // Mode 0, kernelSize 1, maxDisplacement 1: D = 9 and d = 4 is the dot product at (h + 1, w + 1).
  const Tensor lhs = si8({3, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});
  const Tensor rhs = si8({3, 3, 2}, {1, 0, 0, 1, 2, 2, 1, 1, 3, -1, 0, 0, 1, 1, 0, 0, 0, 0});
  Attributes a;
  a.mode = 0;
  const std::vector<long> patch = outputOf(allocateContiguousTensor({1, 1, 9}, ElementType::si16), lhs, rhs, a);
  // The displacements run row by row over rhs, from (0, 0) to (2, 2), while lhs stays at (1, 1),
  // which holds 9 and 10. For d = 2, rhs (0, 2) holds 2 and 2, giving 18 + 20 = 38; for d = 4, rhs
  // (1, 1) holds 3 and -1, giving 27 - 10 = 17.
  EXPECT_EQ(patch, (std::vector<long>{9, 10, 38, 19, 17, 0, 19, 0, 0}));
  // With absolute differences, a tap where only rhs lies outside adds |lhs|.
  a.isMultiply = false;
  // Displacements of -2, 0 and 2 per axis still make 3 * 3 = 9 outputs, so the same fout shape
  // serves.
  a.maxDisplacement = 2;
  a.stride2 = 2;
  // Centre (2, 2); d = 0 moves rhs to (0, 0), d = 8 to (4, 4), outside.
  const std::vector<long> far = outputOf(allocateContiguousTensor({1, 1, 9}, ElementType::si16), lhs, rhs, a);
  EXPECT_EQ(far[0], std::abs(17 - 1) + std::abs(18 - 0));
  EXPECT_EQ(far[8], 17 + 18);
  // kernelSize -1 has no taps: every sum is 0.
  a.kernelSize = -1;
  EXPECT_EQ(outputOf(allocateContiguousTensor({1, 1, 9}, ElementType::si8), lhs, rhs, a), std::vector<long>(9, 0));
  // Patches far larger than the maps cost what the maps hold: centred on
  // (0, 0), they cover both maps whole, and the sum is the dot product.
  struct Wide {
    // For an odd kernelSize, a padSize of (kernelSize - 1) / 2 centres the patch: 2^31 + 1 taps
    // starting at -2^30 end at 2^30.
    long kernelSize, padSize;
    long expected;
  };
  const long maxLong = std::numeric_limits<long>::max(), minLong = std::numeric_limits<long>::min();
  // The 86 is the sum of the nine per-pixel products 1, 4, 22, 15, 17, 0, 27, 0 and 0, with 1 and
  // 4 both from pixels (0, 0) and (0, 1). The most negative kernelSize has no taps, hence 0. A
  // loop over the nominal patch would not finish in any useful time, so the test also guards the
  // cost.
  const std::vector<Wide> wide = {{(1L << 31) + 1, 1L << 30, 86}, {maxLong, maxLong / 2, 86}, {minLong, 0, 0}};
  for (const Wide &w : wide) {
    Attributes huge;
    huge.mode = 0;
    huge.maxDisplacement = 0;
    huge.kernelSize = w.kernelSize;
    huge.padSize = w.padSize;
    EXPECT_EQ(outputOf(allocateContiguousTensor({1, 1, 1}, ElementType::si16), lhs, rhs, huge),
              (std::vector<long>{w.expected}))
        << w.kernelSize;
  }
  // Grids of about 2^64 displacements either way: lhs lies far outside, rhs
  // at (0, d).
  for (long displacement : {maxLong, minLong}) {
    Attributes farGrid;
    farGrid.mode = 0;
    farGrid.isMultiply = false;
    farGrid.maxDisplacement = displacement;
    // lhs reads as 0, so each value is the absolute channel sum of rhs in row 0: 1 + 0, 0 + 1, 2 +
    // 2, then 0 from column 3 on, which is past the map. The grid is so wide that all nine outputs
    // stay in its first row.
    EXPECT_EQ(outputOf(allocateContiguousTensor({1, 1, 9}, ElementType::si16), lhs, rhs, farGrid),
              (std::vector<long>{1, 1, 4, 0, 0, 0, 0, 0, 0}))
        << displacement;
  }

  // Mode 1 with W' = Wo + 2: M = 3 and d = 4 pairs (h, w) with rhs (h + 1, w + 1).
  Attributes grid;
  grid.mode = 1;
  // Only pixel (1, 1) is non-zero, so a displacement that is split wrongly into row and column
  // puts the sum at another index.
  const Tensor wideRhs = si8({2, 3, 2}, {0, 0, 0, 0, 0, 0, 0, 0, 5, 7, 0, 0});
  const std::vector<long> gridOut =
      outputOf(allocateContiguousTensor({1, 1, 6}, ElementType::si16), si8({1, 1, 2}, {2, 3}), wideRhs, grid);
  // With M = 3, d = 4 splits into row 1 and column 1, and 2 * 5 + 3 * 7 = 31.
  EXPECT_EQ(gridOut, (std::vector<long>{0, 0, 0, 0, 31, 0}));

  // A last dimension that is not dense is written through a dense row.
  Tensor base = filledBytes({6}, ElementType::si8, 0x5A);
  // The last stride of 2 bytes places the three si8 outputs at bytes 0, 2 and 4 of base. The bytes
  // between them belong to no element and must keep their 0x5A fill.
  Tensor strided = kxtl::test::makeView(base, {1, 1, 3}, {6, 6, 2}, 0);
  ASSERT_TRUE(correlate(strided, si8({1, 1, 2}, {2, 3}), si8({1, 3, 2}, {1, 1, 2, 0, 0, -1}), grid).succeeded);
  EXPECT_EQ(readElements<std::int8_t>(base), (std::vector<std::int8_t>{5, 0x5A, 4, 0x5A, -3, 0x5A}));

  // Mode 2 at rank 2 writes index 0 of each row only.
  Attributes shifted;
  shifted.offset = 1;
  // The fill makes an unwritten element visible: index 1 of both rows must still read 0x5A. With
  // offset 1, row 0 pairs 3 with rhs 2 and row 1 pairs -4 with rhs 5, giving 6 and -20.
  Tensor fout = filledBytes({2, 2}, ElementType::si8, 0x5A);
  ASSERT_TRUE(correlate(fout, si8({2, 1}, {3, -4}), si8({3, 1}, {9, 2, 5}), shifted).succeeded);
  EXPECT_EQ(readElements<std::int8_t>(fout), (std::vector<std::int8_t>{6, 0x5A, -20, 0x5A}));
}

// Each refusal must leave the output bytes as they were and give exactly the expected message; an
// unknown mode is refused with an empty one. Where an input breaks several rules, the expected
// message fixes which check comes first, so reordering the checks can fail a case here.
TEST(Correlation, MessagesInCheckOrderNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor lhs;
    Tensor rhs;
    Attributes attributes;
    std::string message;
  };
  auto map = [](std::vector<long> shape, ElementType type = ElementType::si8) { return filledBytes(shape, type, 1); };
  auto out = [](std::vector<long> shape, ElementType type = ElementType::si8) {
    return filledBytes(shape, type, 0x5A);
  };
  // Builds the attributes in place, starting from the defaults with the given mode, so that a
  // table row shows just the field that makes it fail.
  auto with = [](long mode, auto change) {
    Attributes a;
    a.mode = mode;
    change(a);
    return a;
  };
  auto same = [](Attributes &) {};
  // The last two rows overflow the patch position. A padSize of INT64_MIN is subtracted, which
  // adds 2^63. For stride1 of INT64_MAX the fout is two columns wide, because column 0 multiplies
  // the stride by 0 and only column 1 reaches INT64_MAX plus the displacement of 1.
  const std::vector<Case> cases = {
      {"mode 3", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}), with(3, same), ""},
      {"mode -1", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}), with(-1, same), ""},
      {"types mode 0", out({1, 1, 9}), map({3, 3, 1}), map({3, 3, 1}, ElementType::si16), with(0, same),
       "correlation lhs and rhs element type should be the same"},
      {"types mode 1", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}, ElementType::si16), with(1, same),
       "correlation lhs and rhs element type should be the same"},
      {"types mode 2", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}, ElementType::si16), with(2, same),
       "correlation lhs and rhs element type should be the same"},
      {"shape mode 0", out({1, 1, 9}), map({3, 3, 1}), map({3, 4, 1}), with(0, same),
       "correlation lhs and rhs should have the same shape"},
      {"f32 maps", out({1, 1, 1}), map({1, 1, 1}, ElementType::f32), map({1, 1, 1}, ElementType::f32), with(2, same),
       "unknown element type: f32"},
      {"unset lhs", out({1, 1, 1}), shapeOnly({1, 1, 1}, ElementType::invalid), map({1, 1, 1}, ElementType::si16),
       with(1, same), "unknown element type: invalid"},
      {"si32 fout", out({1, 1, 1}, ElementType::si32), map({1, 1, 1}), map({1, 1, 1}), with(2, same),
       "unknown element type: si32"},
      {"rank", out({1, 9}), map({3, 1}), map({3, 1}), with(0, same),
       "correlation fout, lhs and rhs should have the same rank of at least 3"},
      {"batch", out({2, 1, 1, 1}), map({1, 1, 1, 1}), map({1, 1, 1, 1}), with(2, same),
       "correlation lhs and rhs should have the batch dimensions of fout"},
      {"stride2 0", out({1, 1, 9}), map({3, 3, 1}), map({3, 3, 1}), with(0, [](Attributes &a) { a.stride2 = 0; }),
       "correlation stride2 should be greater than 0, but got 0"},
      {"stride2 -1 mode 1", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}),
       with(1, [](Attributes &a) { a.stride2 = -1; }), "correlation stride2 should be greater than 0, but got -1"},
      {"shift 32", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}), with(2, [](Attributes &a) { a.shift = 32; }),
       "correlation shift should be in [0, 31], but got 32"},
      {"shift -1", out({1, 1, 1}), map({1, 1, 1}), map({1, 1, 1}), with(2, [](Attributes &a) { a.shift = -1; }),
       "correlation shift should be in [0, 31], but got -1"},
      {"lhs small", out({2, 2, 1}), map({2, 1, 1}), map({2, 2, 1}), with(2, same),
       "correlation lhs should be at least as high and wide as fout"},
      {"rhs channels", out({1, 1, 1}), map({1, 1, 2}), map({1, 1, 1}), with(1, same),
       "correlation rhs should have at least the channels of lhs"},
      // M = 3, so d = 3 needs a second rhs row that is not there.
      {"mode 1 rows", out({1, 1, 4}), map({1, 1, 1}), map({1, 3, 1}), with(1, same),
       "correlation rhs is too small for the displacements of fout"},
      {"mode 1 narrow", out({1, 2, 1}), map({1, 2, 1}), map({1, 1, 1}), with(1, same),
       "correlation rhs is too small for the displacements of fout"},
      {"mode 2 offset", out({1, 2, 1}), map({1, 2, 1}), map({1, 2, 1}), with(2, [](Attributes &a) { a.offset = 1; }),
       "correlation rhs is too small for the offset columns of fout"},
      {"mode 2 negative offset", out({1, 1, 1}), map({1, 1, 1}), map({1, 2, 1}),
       with(2, [](Attributes &a) { a.offset = -1; }), "correlation rhs is too small for the offset columns of fout"},
      {"rhs without storage", out({1, 1, 1}), map({1, 1, 1}), shapeOnly({1, 1, 1}, ElementType::si8), with(2, same),
       "rhs has no storage for its shape"},
      {"pad INT64_MIN", out({1, 1, 9}), map({3, 3, 1}), map({3, 3, 1}),
       with(0, [](Attributes &a) { a.padSize = std::numeric_limits<long>::min(); }),
       "correlation patch positions do not fit in 64 bits"},
      {"stride1 INT64_MAX", out({1, 2, 9}), map({3, 3, 1}), map({3, 3, 1}),
       with(0, [](Attributes &a) { a.stride1 = std::numeric_limits<long>::max(); }),
       "correlation patch positions do not fit in 64 bits"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // Taken before the call, so the comparison below detects any byte written ahead of the
    // refusal.
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = correlate(fout, c.lhs, c.rhs, c.attributes);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
  // Modes 1 and 2 take an rhs wider than lhs.
  Tensor fout = allocateContiguousTensor({1, 1, 1}, ElementType::si8);
  EXPECT_TRUE(correlate(fout, map({1, 1, 1}), map({1, 2, 1}), Attributes{}).succeeded);
}

TEST(Correlation, TraceLinesOfOneElement) {
  const Tensor lhs = si8({1, 2, 2}, {3, -4, 5, 6});
  const Tensor rhs = si8({1, 3, 2}, {1, 1, 2, -2, 7, 7});
  Attributes a;
  a.offset = 1;
  a.shift = 1;
  // Returns the lines logged for one trace point. The Tracing object has to exist before correlate
  // runs, and its lines are read while it is still in scope.
  auto traced = [&](std::vector<long> point, bool multiply) {
    Tracing tracing(point);
    Attributes b = a;
    b.isMultiply = multiply;
    Tensor fout = allocateContiguousTensor({1, 2, 1}, ElementType::si8);
    EXPECT_TRUE(correlate(fout, lhs, rhs, b).succeeded);
    return tracing.lines();
  };
  // Offset 1 pairs lhs column 0 with rhs column 1. The running sum is shown before and after each
  // tap: 3 * 2 = 6, then 8 more makes 14, and the shift halves it to 7.
  EXPECT_EQ(traced({0, 0, 0}, true),
            (std::vector<std::string>{"calculate fout[0,0,0]: result = 0",
                                      "result += lhs[0,0,0] * rhs[0,1,0] // 0 += 3 * 2 -> 6",
                                      "result += lhs[0,0,1] * rhs[0,1,1] // 6 += -4 * -2 -> 14",
                                      "result >>= 1 // 14 >> 1 -> 7", "finish calculate fout[0,0,0] = clamp(7) -> 7"}));
  // Differences of 2 and 1 sum to 3, and 3 >> 1 is logged as 2, so the trace shows the rounded
  // result rather than a plain shift.
  EXPECT_EQ(traced({0, 1, 0}, false),
            (std::vector<std::string>{"calculate fout[0,1,0]: result = 0",
                                      "result += abs(lhs[0,1,0] - rhs[0,2,0]) // 0 += abs(5 - 7) -> 2",
                                      "result += abs(lhs[0,1,1] - rhs[0,2,1]) // 2 += abs(6 - 7) -> 3",
                                      "result >>= 1 // 3 >> 1 -> 2", "finish calculate fout[0,1,0] = clamp(2) -> 2"}));
  // Mode 2 writes index 0 only, and a trace point of another length traces nothing.
  EXPECT_TRUE(traced({0, 0, 1}, true).empty());
  EXPECT_TRUE(traced({0, 0}, true).empty());

  // Mode 0 logs every tap of the patch, outside ones included with value 0.
  Tracing tracing({0, 0, 0});
  Attributes patch;
  patch.mode = 0;
  patch.kernelSize = 3;
  patch.padSize = 1;
  patch.maxDisplacement = 0;
  Tensor fout = allocateContiguousTensor({1, 1, 1}, ElementType::si16);
  const Tensor map = si8({1, 1, 1}, {4});
  ASSERT_TRUE(correlate(fout, map, map, patch).succeeded);
  const std::vector<std::string> lines = tracing.lines();
  ASSERT_EQ(lines.size(), 3u + 9u);
  EXPECT_EQ(lines[1], "result += lhs[-1,-1,0] * rhs[-1,-1,0] // 0 += 0 * 0 -> 0");
  EXPECT_EQ(lines[5], "result += lhs[0,0,0] * rhs[0,0,0] // 0 += 4 * 4 -> 16");
  EXPECT_EQ(lines[11], "finish calculate fout[0,0,0] = clamp(16) -> 16");
}

// One fixture case: a header line, then lhs, rhs and the expected fout.
struct FixtureTensor {
  std::vector<long> shape;
  std::vector<long> values;
};

// Reads a line of the form name, rank, that many extents, a separator token, then the values. The
// name is read only to step over it, and the separator needs white space on both sides to be taken
// as its own token.
FixtureTensor parseTensor(const std::string &line) {
  std::istringstream in(line);
  std::string name;
  long rank = 0;
  in >> name >> rank;
  FixtureTensor tensor;
  tensor.shape.resize(static_cast<std::size_t>(rank));
  for (long &size : tensor.shape)
    in >> size;
  std::string colon;
  in >> colon;
  // Extraction fails at the end of the line, which ends the loop; the number of values is not
  // compared with the shape here.
  for (long value; in >> value;)
    tensor.values.push_back(value);
  return tensor;
}

TEST(Correlation, AgreesWithNumpyOnRandomCases) {
  std::ifstream fixture(std::string(KXTL_KORVANE_FEATURES_FIXTURES) + "/correlation_cases.txt");
  ASSERT_TRUE(fixture.good());
  int cases = 0;
  for (std::string line; std::getline(fixture, line);) {
    // Lines between cases that do not start with the keyword are skipped. The three tensor lines
    // are consumed in the loop body, so they never reach this test.
    if (line.rfind("case ", 0) != 0)
      continue;
    std::istringstream in(line.substr(5));
    Attributes a;
    // multiply is read as a number and converted below; bits selects the output type, 8 for si8
    // and anything else for si16.
    long multiply = 0, bits = 0;
    in >> a.mode >> a.kernelSize >> a.padSize >> a.stride1 >> a.stride2 >> a.maxDisplacement >> multiply >> a.shift >>
        a.offset >> bits;
    a.isMultiply = multiply != 0;
    std::string lhsLine, rhsLine, outLine;
    // The order is fixed by the file: lhs, rhs, expected output, directly after the header.
    std::getline(fixture, lhsLine);
    std::getline(fixture, rhsLine);
    std::getline(fixture, outLine);
    const FixtureTensor l = parseTensor(lhsLine), r = parseTensor(rhsLine), o = parseTensor(outLine);
    const Tensor lhs = si8(l.shape, std::vector<std::int8_t>(l.values.begin(), l.values.end()));
    const Tensor rhs = si8(r.shape, std::vector<std::int8_t>(r.values.begin(), r.values.end()));
    const Tensor fout = allocateContiguousTensor(o.shape, bits == 8 ? ElementType::si8 : ElementType::si16);
    EXPECT_EQ(outputOf(fout, lhs, rhs, a), o.values) << line;
    // The traced twin computes the same values.
    Tracing tracing(std::vector<long>(o.shape.size(), 0));
    EXPECT_EQ(outputOf(allocateContiguousTensor(o.shape, fout.type), lhs, rhs, a), o.values) << line;
    ++cases;
  }
  // Without this count, a fixture with no matching header lines would pass without having compared
  // anything. It has to be updated whenever cases are added or removed.
  EXPECT_EQ(cases, 24);
}

} // namespace
} // namespace kxtl::korvane
