// The integer Tarsk kernel: the four code type pairs, the symmetries, the
// refusals in check order, scalars and views, the float wrapper, tracing,
// the config and the kernel run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "host_run.h"
#include "kxtl/native/tarsk_flt.h"
#include "tarsk_int_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::capturedLines;
using test::DefaultLoggerCapture;
using test::integerTensor;
using test::readIntegers;
using test::sharedEntries;
using test::sharedRanges;
using test::sharedUnitValue;
using test::storageBytes;
using test::TracePoint;

// Runs the kernel on the shared unit with both triples at scale 1.0, offset 0 and 16 bits; the
// first triple belongs to fout, the second to fin. The integer tests pass si8 tensors through here
// as well, and their results still saturate or wrap at 8 bits, so in the integer form the tensor
// type sets the range and not the 16.
LogicalResult tarsk(Tensor &fout, const Tensor &fin, const std::string &symmetry = "ASYM",
                    const std::string &round = "FLOOR", bool saturate = true) {
  return TarskFlt(fout, fin, sharedRanges(), sharedEntries(), 1.0, 0, 16, 1.0, 0, 16, symmetry, round, saturate);
}

// The saturating half of the reference model. Any type other than si8 gets the si16 bounds, so it
// holds for those two types only.
long clampTo(ET type, long value) {
  const long low = type == ET::si8 ? -128 : -32768;
  const long high = type == ET::si8 ? 127 : 32767;
  return value < low ? low : (value > high ? high : value);
}
// The low 8 or 16 bits, sign-extended.
long wrapTo(ET type, long value) {
  // For example 6300 as si8 is 6300 - 24 * 256 = 156, which reads back as -100, while clampTo
  // gives 127 for the same value.
  return type == ET::si8 ? static_cast<signed char>(value) : static_cast<short>(value);
}

// Expected values come from the reference model and not from literals: sharedUnitValue gives the
// unbounded result, then clampTo or wrapTo brings it into the output type.
TEST(TarskFlt, EveryTypePairWithAndWithoutSaturation) {
  // Each code fits si8, so one list serves both input types. The list has codes on both sides of
  // the edges between records, 0 and 63/64, and results beyond si8: 63 gives 6300 and 127 gives
  // 135.
  const std::vector<long> codes = {-128, -5, 0, 1, 63, 64, 100, 127};
  for (ET out : {ET::si8, ET::si16}) {
    for (ET in : {ET::si8, ET::si16}) {
      for (bool saturate : {true, false}) {
        std::vector<long> expected;
        for (long x : codes)
          expected.push_back(saturate ? clampTo(out, sharedUnitValue(x)) : wrapTo(out, sharedUnitValue(x)));
        // The fill value 99 is not among the expected results, so an element the kernel skipped
        // would show up.
        Tensor fout = integerTensor({2, 4}, out, std::vector<long>(8, 99));
        ASSERT_TRUE(tarsk(fout, integerTensor({2, 4}, in, codes), "ASYM", "FLOOR", saturate).succeeded);
        EXPECT_EQ(readIntegers(fout), expected)
            << getElementTypeName(out) << " " << getElementTypeName(in) << " saturate " << saturate;
      }
    }
  }
}

// Inputs come in mirrored pairs around the record edges, which makes the handling of negative
// codes visible: ASYM evaluates them directly, YSYM gives f(|x|) and CSYM gives -f(|x|). For -64
// that is -64, 72 and -72.
TEST(TarskFlt, SymmetryModes) {
  // The lowest si16 code has no positive counterpart. Its 32775 saturates to 32767, and CSYM then
  // negates that to -32767; negating before saturation would have given -32768 instead.
  const std::vector<long> codes = {-32768, -64, -1, 0, 1, 64};
  struct Case {
    const char *symmetry;
    std::vector<long> expected;
  };
  // |-32768| is evaluated as 32767, which the right range makes 32775.
  const Case cases[] = {{"ASYM", {-32768, -64, -1, 0, 100, 72}},
                        {"YSYM", {32767, 72, 100, 0, 100, 72}},
                        {"CSYM", {-32767, -72, -100, 0, 100, 72}}};
  for (const Case &c : cases) {
    Tensor fout = integerTensor({6}, ET::si16, std::vector<long>(6));
    ASSERT_TRUE(tarsk(fout, integerTensor({6}, ET::si16, codes), c.symmetry).succeeded);
    EXPECT_EQ(readIntegers(fout), c.expected) << c.symmetry;
  }
}

// The rows follow the order of the kernel's checks, and a row may break a later rule too: the rank
// 3 fin also differs in shape, yet the rank message must win. Moving a check in the kernel can
// therefore change which message a row gets.
TEST(TarskFlt, RefusalsInCheckOrderWriteNothing) {
  // Serves as fout and as fin in the rows where neither of them is the operand at fault.
  const Tensor si8Pair = integerTensor({2, 3}, ET::si8, std::vector<long>(6));
  Tensor invalidFout = si8Pair;
  invalidFout.type = ET::invalid;
  Tensor invalidTensor = sharedRanges();
  invalidTensor.type = ET::invalid;
  Tensor noStorage = integerTensor({2, 3}, ET::si8, std::vector<long>(6));
  // Shape and type stay valid, so this operand passes the earlier checks and reaches the one for
  // data.
  noStorage.storage = nullptr;
  const Tensor f32 = test::makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6));
  // A view of the same width keeps the shape at {2, 3}, leaving the element type as the only thing
  // wrong.
  const Tensor ui8 = si8Pair.reinterpret(ET::ui8);
  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    Tensor ranges;
    Tensor entries;
    std::string symmetry;
    std::string round;
    std::string message;
  };
  // Messages are compared character for character, so the uneven spacing around the comma is part
  // of what is expected.
  const std::string invalid = "fout, fin ,entries and ranges must be all valid.";
  const std::string pairs = "fout and fin must be si8 or si16.";
  const Tensor ranges = sharedRanges();
  const Tensor entries = sharedEntries();
  // The table count is read from the first dimension of entries, so that dimension is checked
  // before the ranges. With one table the ranges need 1 + 2 = 3 records, hence two are refused,
  // and entries need 64 values, hence 32 are refused. A rank-0 fin passes the rank check and is
  // stopped at the shapes, because it is allowed under a one-element fout.
  const Case cases[] = {
      {"invalid fout", invalidFout, si8Pair, ranges, entries, "ASYM", "FLOOR", ""},
      {"float fin under an integer fout", si8Pair, f32, ranges, entries, "ASYM", "FLOOR", ""},
      {"integer fin under a float fout", f32, si8Pair, ranges, entries, "ASYM", "FLOOR", ""},
      {"ranks 2 and 3", si8Pair, integerTensor({2, 3, 1}, ET::si8, std::vector<long>(6)), ranges, entries, "ASYM",
       "FLOOR", "fout and fin should have same rank."},
      {"invalid entries", si8Pair, si8Pair, ranges, invalidTensor, "ASYM", "FLOOR", invalid},
      {"invalid ranges", si8Pair, si8Pair, invalidTensor, entries, "ASYM", "FLOOR", invalid},
      {"ui8 fout", ui8, si8Pair, ranges, entries, "ASYM", "FLOOR", pairs},
      {"si32 fin", integerTensor({2, 3}, ET::si16, std::vector<long>(6)),
       integerTensor({2, 3}, ET::si32, std::vector<long>(6)), ranges, entries, "ASYM", "FLOOR", pairs},
      {"empty symmetry", si8Pair, si8Pair, ranges, entries, "", "FLOOR", "symmetryMode must be ASYM, YSYM or CSYM."},
      {"lower-case symmetry", si8Pair, si8Pair, ranges, entries, "asym", "FLOOR",
       "symmetryMode must be ASYM, YSYM or CSYM."},
      {"EVEN rounding", si8Pair, si8Pair, ranges, entries, "ASYM", "EVEN", "roundMode must be FLOOR, ROUND or CEIL."},
      {"empty rounding", si8Pair, si8Pair, ranges, entries, "ASYM", "", "roundMode must be FLOOR, ROUND or CEIL."},
      {"shapes differ", si8Pair, integerTensor({3, 2}, ET::si8, std::vector<long>(6)), ranges, entries, "ASYM", "FLOOR",
       "fout and fin should have same shape."},
      {"rank-0 fin under a larger fout", si8Pair, integerTensor({}, ET::si8, {1}), ranges, entries, "ASYM", "FLOOR",
       "fout and fin should have same shape."},
      {"fin without storage", si8Pair, noStorage, ranges, entries, "ASYM", "FLOOR", "fout and fin must have data."},
      {"rank-0 entries", si8Pair, si8Pair, ranges, integerTensor({}, ET::si16, {0}), "ASYM", "FLOOR",
       "entries must have a first dimension, the number of tables."},
      {"count + 1 records", si8Pair, si8Pair, test::rangesOf({{0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}}), entries, "ASYM",
       "FLOOR", "ranges must hold count + 2 range records of five si16 values."},
      {"half a table", si8Pair, si8Pair, ranges, integerTensor({1, 32}, ET::si16, std::vector<long>(32)), "ASYM",
       "FLOOR", "entries must hold count tables of 64 si16 values."},
  };
  for (const Case &c : cases) {
    // The rows are const while the kernel takes fout by non-const reference, so the call needs a
    // copy of its own.
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result =
        TarskFlt(fout, c.fin, c.ranges, c.entries, 1.0, 0, 16, 1.0, 0, 16, c.symmetry, c.round, true);
    // Non-fatal expectations let the other checks and the remaining rows run after a mismatch; the
    // row's name tells which one failed.
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

// 5 lies in the table's range and gives 500, so the output has to be si16 to hold it unsaturated;
// -7 lies in the identity range and comes back unchanged.
TEST(TarskFlt, ScalarsAndOneElementTensors) {
  Tensor scalar = integerTensor({}, ET::si16, {0});
  ASSERT_TRUE(tarsk(scalar, integerTensor({}, ET::si8, {5})).succeeded);
  EXPECT_EQ(scalar.rank, 0);
  EXPECT_EQ(readIntegers(scalar), std::vector<long>{500});
  // Ranks 2 and 0 are accepted together here, since both tensors hold exactly one element.
  Tensor single = integerTensor({1, 1}, ET::si16, {0});
  ASSERT_TRUE(tarsk(single, integerTensor({}, ET::si8, {-7})).succeeded);
  EXPECT_EQ(readIntegers(single), std::vector<long>{-7});
  // No element at all.
  Tensor empty = integerTensor({2, 0, 3}, ET::si16, {});
  // A zero dimension means there is nothing to compute, which counts as success and not as missing
  // data.
  EXPECT_TRUE(tarsk(empty, integerTensor({2, 0, 3}, ET::si16, {})).succeeded);
}

// The same 24 values are computed through three memory layouts and compared in logical order, so a
// kernel that walked the storage as if it were dense would put results in the wrong places.
TEST(TarskFlt, StridedViewsReceiveTheSameValues) {
  std::vector<long> codes;
  // The codes run from -40 to 121 and meet all three records: up to -5 the identity, 2 to 58 the
  // table, and from 65 on the right range.
  for (long i = 0; i < 24; ++i)
    codes.push_back(i * 7 - 40);
  std::vector<long> expected;
  for (long x : codes)
    expected.push_back(sharedUnitValue(x));
  const Tensor fin = integerTensor({2, 3, 4}, ET::si16, codes);

  // A permuted buffer: the innermost dimension is not dense.
  Tensor buffer = integerTensor({4, 3, 2}, ET::si16, std::vector<long>(24));
  const long reverse[] = {2, 1, 0};
  // The buffer's byte strides {12, 4, 2} become {2, 4, 12}, so neighbours along the last dimension
  // lie 12 bytes apart and not 2.
  Tensor permuted = buffer.permute(reverse);
  ASSERT_TRUE(tarsk(permuted, fin).succeeded);
  EXPECT_EQ(readIntegers(permuted), expected);

  // Every other row of a larger buffer: dense rows, strided outer steps.
  Tensor rows = integerTensor({2, 6, 4}, ET::si16, std::vector<long>(48, 1234));
  // The strides are in bytes: a row of four si16 values takes 8, so a step of 16 skips one row,
  // and 48 is a whole plane of six rows.
  Tensor everyOther = kxtl::test::makeView(rows, {2, 3, 4}, {48, 16, 2}, 0);
  ASSERT_TRUE(tarsk(everyOther, fin).succeeded);
  EXPECT_EQ(readIntegers(everyOther), expected);
  // Index 4 is element [0,1,0], the start of the first skipped row, which must keep its fill of
  // 1234.
  EXPECT_EQ(readIntegers(rows)[4], 1234); // the rows between are untouched

  // A strided fin.
  Tensor finBuffer = integerTensor({4, 3, 2}, ET::si16, std::vector<long>(24));
  Tensor finView = finBuffer.permute(reverse);
  // Writing through the view gives it the same logical contents as fin, while finBuffer holds them
  // in permuted order.
  finView.fill(fin, {}, {});
  Tensor dense = integerTensor({2, 3, 4}, ET::si16, std::vector<long>(24));
  ASSERT_TRUE(tarsk(dense, finView).succeeded);
  EXPECT_EQ(readIntegers(dense), expected);
}

// The float form quantizes fin, runs the integer step and scales the result back to float. Code 63
// gives 6300, and 6300 * 0.5 = 3150; code 64 gives 72, and 72 * 0.5 = 36.
TEST(TarskFlt, FloatWrapper) {
  // fin / 0.5 gives si8 codes -3, 0, 1, 63, 64, 100; si16 results times 0.5.
  const Tensor fin = test::makeTensor<float>({2, 3}, ET::f32, {-1.5f, 0.0f, 0.5f, 31.5f, 32.0f, 50.0f});
  // Both widths must give the same floats. 6300 is above 2047, the largest signed 12-bit value, so
  // the 12-bit case also goes through si16 and is not limited to 12 bits.
  for (long foutBits : {16L, 12L}) {
    Tensor fout = test::makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6));
    ASSERT_TRUE(TarskFlt(fout, fin, sharedRanges(), sharedEntries(), 0.5, 0, foutBits, 0.5, 0, 8, "ASYM", "FLOOR", true)
                    .succeeded);
    EXPECT_EQ(test::readElements<float>(fout), (std::vector<float>{-1.5f, 0.0f, 50.0f, 3150.0f, 36.0f, 54.0f}))
        << foutBits;
  }
  // foutBits 8: si8 results, saturated.
  Tensor narrow = test::makeTensor<float>({2, 3}, ET::f32, std::vector<float>(6));
  ASSERT_TRUE(
      TarskFlt(narrow, fin, sharedRanges(), sharedEntries(), 1.0, 0, 8, 0.5, 0, 8, "ASYM", "FLOOR", true).succeeded);
  // With an output scale of 1.0 the codes appear directly. Only 6300 leaves the si8 range and
  // becomes 127; 108 still fits.
  EXPECT_EQ(test::readElements<float>(narrow), (std::vector<float>{-3, 0, 100, 127, 72, 108}));

  struct Case {
    const char *name;
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  // Each row makes a different stage fail: the integer step, the quantizing of fin, and the
  // conversion to fout. The caller sees the wrapper's message for that stage, so the rank mismatch
  // does not report the integer kernel's own text.
  const Case cases[] = {
      {"ranks 2 and 3", test::makeTensor<float>({2, 3, 1}, ET::f32, std::vector<float>(6)), fin, "Quantize lut failed"},
      {"f64 fin", test::makeTensor<float>({2}, ET::f32, {0, 0}), test::makeTensor<double>({2}, ET::f64, {1, 2}),
       "Lut fin quantize failed"},
      {"f64 fout", test::makeTensor<double>({2}, ET::f64, {0, 0}), test::makeTensor<float>({2}, ET::f32, {1, 2}),
       "Lut fout quantized failed"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result =
        TarskFlt(fout, c.fin, sharedRanges(), sharedEntries(), 1.0, 0, 16, 1.0, 0, 16, "ASYM", "FLOOR", true);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // The f64 fout fails at the last stage, and even then its bytes must be as they were.
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

// Tracing may add log lines but must not change results, so each combination runs once without and
// once with a trace point and the outputs are compared.
TEST(TarskFlt, TracedEqualsUntracedAndTracePoints) {
  std::vector<long> codes;
  // -114 .. 1 in steps of 5: element [1,2,3], the last, is 1.
  for (long i = 0; i < 24; ++i)
    codes.push_back((i - 23) * 5 + 1);
  // The traced element is 1, which gives 100 under each symmetry, as it is positive, and fits both
  // output types. That is why one pair of expected lines serves all six combinations.
  for (const char *symmetry : {"ASYM", "YSYM", "CSYM"}) {
    for (ET out : {ET::si8, ET::si16}) {
      const Tensor fin = integerTensor({2, 3, 4}, ET::si8, codes);
      Tensor untraced = integerTensor({2, 3, 4}, out, std::vector<long>(24));
      ASSERT_TRUE(tarsk(untraced, fin, symmetry, "ROUND").succeeded);
      Tensor traced = integerTensor({2, 3, 4}, out, std::vector<long>(24));
      DefaultLoggerCapture capture;
      {
        // The inner block ends the trace point's life right after the one call it is meant for,
        // before the captured lines are read.
        TracePoint point({1, 2, 3});
        ASSERT_TRUE(tarsk(traced, fin, symmetry, "ROUND").succeeded);
      }
      EXPECT_EQ(readIntegers(traced), readIntegers(untraced)) << symmetry;
      const std::vector<std::string> lines = capturedLines(capture);
      // This has to be fatal, because front() and back() on an empty vector are undefined.
      ASSERT_FALSE(lines.empty()) << symmetry;
      EXPECT_EQ(lines.front(), "val = fin[1,2,3] // 1") << symmetry;
      EXPECT_EQ(lines.back(), "fout[1,2,3] = val // 100") << symmetry;
    }
  }
  // A rank-1 tensor is traced by [0, l], a scalar by [0, 0]; [l] and a
  // longer point trace nothing.
  struct Case {
    std::vector<long> point;
    std::vector<long> finShape;
    std::string first;
  };
  const Case cases[] = {
      {{0, 2}, {4}, "val = fin[0,2] // 2"}, {{2}, {4}, ""}, {{0, 2, 0}, {4}, ""}, {{0, 0}, {}, "val = fin[0,0] // 0"}};
  for (const Case &c : cases) {
    // Each element equals its index, so the value in the trace line shows which element was
    // picked: point [0,2] must report 2.
    const std::vector<long> values = c.finShape.empty() ? std::vector<long>{0} : std::vector<long>{0, 1, 2, 3};
    Tensor fout = integerTensor(c.finShape, ET::si16, std::vector<long>(values.size()));
    DefaultLoggerCapture capture;
    TracePoint point(c.point);
    ASSERT_TRUE(tarsk(fout, integerTensor(c.finShape, ET::si16, values)).succeeded);
    const std::vector<std::string> lines = capturedLines(capture);
    EXPECT_EQ(lines.empty() ? "" : lines.front(), c.first) << c.point.size();
  }
}

// The config needs only fin to size fout: default-constructed ranges and entries are accepted, and
// the element type is copied from fin when fout has none.
TEST(TarskFltConfig, ShapeAndElementType) {
  Tensor fout;
  const Tensor fin = integerTensor({3, 1, 2}, ET::si8, std::vector<long>(6));
  ASSERT_TRUE(TarskFltConfig(fout, fin, Tensor(), Tensor(), 1.0, 0, 8, 1.0, 0, 8, "ASYM", "FLOOR", false).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{3, 1, 2}));
  EXPECT_EQ(fout.type, ET::si8);
  Tensor typed;
  // A type the caller has already set is kept, here si16 over an si8 fin.
  typed.type = ET::si16;
  ASSERT_TRUE(TarskFltConfig(typed, fin, Tensor(), Tensor(), 1.0, 0, 8, 1.0, 0, 8, "", "", false).succeeded);
  EXPECT_EQ(typed.type, ET::si16);
}

// Described records and tables are judged as the kernel judges them, on
// the fout the config sizes, in both forms; an attribute it refuses is
// refused here too.
TEST(TarskFltConfig, RefusesWhatItsKernelRefuses) {
  using test::descriptor;
  // Three records go with one table, by the rule of count + 2, so these two operands are valid
  // together and a row replaces just the one it wants refused.
  const Tensor ranges = descriptor({3, 5}, ET::si16);
  const Tensor entries = descriptor({1, 64}, ET::si16);
  struct Case {
    const char *name;
    // The invalid type leaves the choice to the config; a row sets a real type only when the fout
    // type itself is to be refused.
    ET foutType;
    Tensor fin;
    Tensor ranges;
    Tensor entries;
    // The width given for fin is the only numeric attribute that varies between rows.
    long finBits;
    std::string symmetry;
    std::string round;
    std::string message;
  };
  const Case cases[] = {
      {"ui8 fin", ET::invalid, descriptor({2}, ET::ui8), ranges, entries, 16, "ASYM", "FLOOR",
       "fout and fin must be si8 or si16."},
      {"float fout over an integer fin", ET::f32, descriptor({2}, ET::si8), ranges, entries, 16, "ASYM", "FLOOR", ""},
      {"lower-case symmetry", ET::invalid, descriptor({2}, ET::si8), ranges, entries, 16, "asym", "FLOOR",
       "symmetryMode must be ASYM, YSYM or CSYM."},
      {"EVEN rounding", ET::invalid, descriptor({2}, ET::si8), ranges, entries, 16, "ASYM", "EVEN",
       "roundMode must be FLOOR, ROUND or CEIL."},
      {"rank-0 entries", ET::invalid, descriptor({2}, ET::si8), ranges, descriptor({}, ET::si16), 16, "ASYM", "FLOOR",
       "entries must have a first dimension, the number of tables."},
      {"count + 1 records", ET::invalid, descriptor({2}, ET::si8), descriptor({2, 5}, ET::si16), entries, 16, "ASYM",
       "FLOOR", "ranges must hold count + 2 range records of five si16 values."},
      {"half a table", ET::invalid, descriptor({2}, ET::si8), ranges, descriptor({1, 32}, ET::si16), 16, "ASYM",
       "FLOOR", "entries must hold count tables of 64 si16 values."},
      {"f64 fin", ET::invalid, descriptor({2}, ET::f64), ranges, entries, 16, "ASYM", "FLOOR",
       "Lut fin quantize failed"},
      {"float form, the step refusing its symmetry", ET::invalid, descriptor({2}, ET::f32), ranges, entries, 8, "",
       "FLOOR", "Quantize lut failed"},
      {"f64 fout", ET::f64, descriptor({2}, ET::f32), ranges, entries, 16, "ASYM", "FLOOR",
       "Lut fout quantized failed"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    fout.type = c.foutType;
    const LogicalResult result =
        TarskFltConfig(fout, c.fin, c.ranges, c.entries, 1.0, 0, 16, 1.0, 0, c.finBits, c.symmetry, c.round, true);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // A refused config must leave fout unsized, still at the rank 0 it was constructed with.
    EXPECT_EQ(fout.rank, 0) << c.name;
  }
  // The counterpart to the refusals: the same ranges and entries are accepted for each supported
  // input type, and f32 gives an f32 fout although 16 output bits are asked for.
  for (const ET type : {ET::si8, ET::si16, ET::f32}) {
    Tensor fout;
    ASSERT_TRUE(
        TarskFltConfig(fout, descriptor({2, 3}, type), ranges, entries, 1.0, 0, 16, 1.0, 0, 8, "CSYM", "ROUND", false)
            .succeeded)
        << getElementTypeName(type);
    EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3}));
    EXPECT_EQ(fout.type, type);
  }
}

// Reaches the kernel through its registered name, with operands and attributes in the order of the
// direct call. fout is not passed; it comes back as the result.
TEST(TarskFltRegistration, RunByName) {
  host::HostArray fin = host::HostArray::of<short>(ET::si16, {2, 2}, {-5, 1, 64, -1});
  const Tensor rangesTensor = sharedRanges();
  const Tensor entriesTensor = sharedEntries();
  // The shared unit is copied out of its tensors into host arrays, so this test expects the same
  // values as the direct calls.
  host::HostArray ranges = host::HostArray::of<short>(ET::si16, {3, 5}, test::readElements<short>(rangesTensor));
  host::HostArray entries = host::HostArray::of<short>(ET::si16, {1, 64}, test::readElements<short>(entriesTensor));
  const std::string symmetry = "CSYM", round = "FLOOR";
  const host::HostArray out = host::runRegistered(
      "native::TarskFlt", {fin.value(), ranges.value(), entries.value(), host::float64(1.0), host::int64(0),
                           host::int64(16), host::float64(1.0), host::int64(0), host::int64(16), host::str(symmetry),
                           host::str(round), host::boolean(true)});
  EXPECT_EQ(out.type, ET::si16);
  // CSYM evaluates |x| and restores the sign: -5 gives -500 and -1 gives -100, where ASYM would
  // return both unchanged. 64 is in the right range and gives 72.
  EXPECT_EQ(out.elements<short>(), (std::vector<short>{-500, 100, 72, -100}));
}

} // namespace
} // namespace kxtl::native
