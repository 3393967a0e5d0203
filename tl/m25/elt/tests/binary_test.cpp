// The binary operation: every mode on every operand type, broadcasting,
// the traces, the refusals in check order and the run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reduce_test_support.h"

namespace {

using elttest::ofType;
using elttest::outputValues;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m25::intrinsic::EltBinary;
using kxtl::m25::intrinsic::EltBinaryMode;
using kxtl::m25::intrinsic::parseEltBinaryMode;
using m25test::si16;
using m25test::si8;

using Lines = std::vector<std::string>;
using Values = std::vector<std::int64_t>;

// Short names that keep the case tables below readable.
constexpr ElementType s8 = ElementType::si8, s16 = ElementType::si16, b8 = ElementType::bool8;

// These modes write bool8 whatever the operand type, while the others write the operand type. The
// tests use this to choose fout's type.
bool isComparison(const std::string &mode) { return mode == "GT" || mode == "LE" || mode == "EQ" || mode == "NE"; }

// One scalar operation: a and b are stored as elements of the given type, and expected is the
// single output element.
struct PairCase {
  const char *mode;
  ElementType type;
  int a, b;
  int expected;
};

TEST(EltBinaryValues, EveryModeOnEveryOperandType) {
  // The bool8 rows show that operands count as truth values, not raw bytes: 2 and 1 are equal, and
  // BITWISE_AND of 2 and 1 gives 1 although the bytes share no bit. The si16 and si8 rows work on
  // the signed bits, so -1 XOR 255 is -256 and -128 OR 1 is -127.
  const PairCase cases[] = {
      {"MAX", s8, -128, 127, 127},   {"MIN", s8, -128, 127, -128},
      {"MAX", s8, 4, 4, 4},          {"MIN", s16, -300, -300, -300},
      {"MAX", s16, -300, 300, 300},  {"BITWISE_XOR", s16, -1, 255, -256},
      {"BITWISE_AND", s8, -1, 5, 5}, {"BITWISE_OR", s8, -128, 1, -127},
      {"LE", b8, 1, 0, 0},           {"LE", b8, 0, 0, 1},
      {"LE", b8, 0, 1, 1},           {"LE", b8, 2, 1, 1},
      {"BITWISE_AND", b8, 2, 1, 1},  {"BITWISE_XOR", b8, 2, 1, 0},
      {"BITWISE_OR", b8, 2, 0, 1},   {"EQ", b8, 2, 1, 1},
      {"NE", b8, 2, 1, 0},           {"MAX", b8, 0, 5, 1},
      {"MIN", b8, 5, 3, 1},          {"MIN", b8, 0x80, 0, 0},
      {"GT", b8, 2, 1, 0},           {"GT", b8, 2, 0, 1},
      {"GT", s8, -1, 1, 0},          {"LE", s8, -128, 127, 1},
      {"EQ", s8, -128, -128, 1},     {"NE", s8, 3, 3, 0},
      {"GT", s16, 300, -300, 1},     {"LE", s16, 32767, -32768, 0},
      {"NE", s16, -32768, 32767, 1}, {"EQ", s16, 7, 8, 0},
  };
  for (const PairCase &c : cases) {
    // The output starts at 9, a value no case expects, so an element left unwritten fails the
    // comparison.
    Tensor fout = ofType(isComparison(c.mode) ? b8 : c.type, {1}, {9});
    const LogicalResult result = EltBinary(fout, ofType(c.type, {1}, {c.a}), ofType(c.type, {1}, {c.b}), c.mode);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(outputValues(fout), Values{c.expected}) << c.mode << " " << c.a << " " << c.b;
  }
  EXPECT_EQ(parseEltBinaryMode("BITWISE_XOR"), EltBinaryMode::BITWISE_XOR);
  // Mode names are case sensitive; an unmatched name parses to UNKNOWN.
  EXPECT_EQ(parseEltBinaryMode("max"), EltBinaryMode::UNKNOWN);
}

TEST(EltBinaryValues, OperandsBroadcastAndAStridedOutputIsWrittenBack) {
  Tensor fout = si8({2, 4}, {});
  // The single 3 is compared with all eight elements, so it replaces 1, -9, 2 and 0 and leaves 5,
  // 4 and 8 in place.
  ASSERT_TRUE(EltBinary(fout, si8({1}, {3}), si8({2, 4}, {1, 5, 3, -9, 4, 2, 8, 0}), "MAX").succeeded);
  EXPECT_EQ(outputValues(fout), (Values{3, 5, 3, 3, 4, 3, 8, 3}));

  Tensor column = si8({3, 4}, {});
  // The empty value list makes rhs all zeros, so the OR shows which lhs element each row received:
  // {3,1} repeats along columns. The next case repeats a {1,4} row downwards, and MIN against
  // zeros gives zeros.
  ASSERT_TRUE(EltBinary(column, si8({3, 1}, {1, 2, 3}), si8({3, 4}, {}), "BITWISE_OR").succeeded);
  EXPECT_EQ(outputValues(column), (Values{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));

  Tensor rows = si16({3, 4}, {});
  ASSERT_TRUE(EltBinary(rows, si16({1, 4}, {1, 2, 3, 4}), si16({3, 4}, {}), "MIN").succeeded);
  EXPECT_EQ(outputValues(rows), (Values{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // spread holds four elements at every second byte of its storage, and the flat view over the
  // same eight bytes makes the gaps visible.
  Tensor spread = elttest::spreadChannels<std::uint8_t>(ofType(b8, {2, 2}, {7, 7, 7, 7}));
  const Tensor storage({8}, {1}, b8, 0, spread.storage);
  // Taken before the call, then patched at the even bytes with the expected results 1, 0, 0, 0.
  // The odd bytes keep their old contents, so a write into a gap shows up as a difference.
  auto before = m25test::valuesOf<std::uint8_t>(storage);
  ASSERT_TRUE(EltBinary(spread, si16({2, 2}, {300, -1, 5, 5}), si16({2, 2}, {-300, 1, 5, 6}), "GT").succeeded);
  EXPECT_EQ(outputValues(spread), (Values{1, 0, 0, 0}));
  // The bytes between fout's strided positions are untouched.
  for (std::size_t i = 0; i < before.size(); i += 2)
    before[i] = i == 0 ? 1 : 0;
  EXPECT_EQ(m25test::valuesOf<std::uint8_t>(storage), before);

  Tensor empty = si8({2, 0}, {});
  // An output with a zero extent is accepted as a successful call, not refused.
  EXPECT_TRUE(EltBinary(empty, si8({2, 0}, {}), si8({1}, {1}), "MAX").succeeded);
}

// A shape, a trace point and the log expected for it. Empty lines mean that the point must not
// match any element.
struct BinaryTrace {
  std::vector<long> shape;
  std::vector<long> point;
  Lines lines;
};

TEST(EltBinaryTrace, TheElementAtTheTracePointLogsThreeLines) {
  // A one-axis tensor is matched with a leading 0, so {0,2} names element 2 and {2} matches
  // nothing. With more axes the point needs exactly one coordinate per axis. The eleven-axis case
  // shows that ten coordinates are printed before the rest is cut to an ellipsis.
  const std::vector<BinaryTrace> cases = {
      {{4}, {0, 2}, {"a = lhs[0,2] // -3", "b = rhs[0,2] // 5", "vo[0,2] = max(a,b) // 5"}},
      {{4}, {2}, {}},
      {{2, 3, 4}, {1, 2, 3}, {"a = lhs[1,2,3] // -3", "b = rhs[1,2,3] // 5", "vo[1,2,3] = max(a,b) // 5"}},
      {{2, 3, 4}, {1, 2}, {}},
      {{2, 3, 4}, {1, 2, 3, 0}, {}},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       {"a = lhs[0,0,0,0,0,0,0,0,0,0,...] // -3", "b = rhs[0,0,0,0,0,0,0,0,0,0,...] // 5",
        "vo[0,0,0,0,0,0,0,0,0,0,...] = max(a,b) // 5"}},
  };
  for (const BinaryTrace &c : cases) {
    std::int64_t count = 1;
    for (long extent : c.shape)
      count *= extent;
    std::vector<int> a(static_cast<std::size_t>(count), 0), b(static_cast<std::size_t>(count), 0);
    // The example's operands sit at the element the matching points name.
    const std::size_t at = c.shape.size() == 1 ? 2 : static_cast<std::size_t>(count - 1);
    a[at] = -3;
    b[at] = 5;
    Tensor fout = si8(c.shape, {});
    Tensor plain = si8(c.shape, {});
    // This run comes before the trace point is set, so it supplies the untraced result and adds no
    // lines to the log.
    ASSERT_TRUE(EltBinary(plain, si8(c.shape, a), si8(c.shape, b), "MAX").succeeded);
    m25test::TraceAt trace(c.point);
    ASSERT_TRUE(EltBinary(fout, si8(c.shape, a), si8(c.shape, b), "MAX").succeeded);
    EXPECT_EQ(trace.lines(), c.lines);
    EXPECT_EQ(outputValues(fout), outputValues(plain));
  }
}

TEST(EltBinaryTrace, EveryModeAndTypeComputesAsUntracedAndPrintsTruthValues) {
  // The trace point {1,0} in shape {2,4} is flat index 4, where a is 2 and b is 0. As bool8 that 2
  // must print as true, not as a number.
  const std::vector<int> a{-128, -1, 0, 1, 2, 127, 0x80, 5}, b{127, 1, 0, 1, 0, -128, 3, 5};
  for (const char *mode : {"MAX", "MIN", "GT", "LE", "EQ", "NE", "BITWISE_AND", "BITWISE_OR", "BITWISE_XOR"})
    for (ElementType type : {s8, s16, b8}) {
      const ElementType outType = isComparison(mode) ? b8 : type;
      Tensor plain = ofType(outType, {2, 4}, {});
      Tensor traced = ofType(outType, {2, 4}, {});
      ASSERT_TRUE(EltBinary(plain, ofType(type, {2, 4}, a), ofType(type, {2, 4}, b), mode).succeeded);
      m25test::TraceAt trace({1, 0});
      ASSERT_TRUE(EltBinary(traced, ofType(type, {2, 4}, a), ofType(type, {2, 4}, b), mode).succeeded);
      EXPECT_EQ(outputValues(traced), outputValues(plain)) << mode;
      const Lines lines = trace.lines();
      // One element matches, so each mode logs exactly three lines: both operands and the result.
      ASSERT_EQ(lines.size(), 3u) << mode;
      if (type == b8) {
        EXPECT_EQ(lines[0], "a = lhs[1,0] // true") << mode;
      }
      // The result's wording follows the output type, so comparisons of si8 or si16 operands also
      // end in true or false.
      if (outType == b8) {
        EXPECT_TRUE(lines[2].ends_with("// true") || lines[2].ends_with("// false")) << lines[2];
      }
    }
}

// One refused call. The expected message identifies which check stopped it.
struct BinaryRefusal {
  const char *message;
  Tensor fout, lhs, rhs;
  const char *mode;
};

TEST(EltBinaryRefusals, EveryMessageInCheckOrderAndNothingWritten) {
  const Tensor operand = si8({2, 2}, {1, 2, 3, 4});
  const Tensor fout = si8({2, 2}, {7, 7, 7, 7});
  // The rows follow the order of the checks, and some break more than one rule to pin that order.
  // An invalid lhs also differs in type from rhs, yet the unknown type is reported. The {-1,2}
  // output has no data either, yet its shape is reported first.
  const std::vector<BinaryRefusal> cases = {
      {"unknown mode ADD", fout, operand, operand, "ADD"},
      {"unknown mode max", fout, operand, operand, "max"},
      {"unknown element type: f16", fout, elttest::withoutData(ElementType::f16, {2, 2}), operand, "MAX"},
      {"unknown element type: invalid", fout, Tensor(), operand, "MAX"},
      {"rhs must have the element type of lhs, si8", fout, operand, si16({2, 2}, {}), "MAX"},
      {"fout must be bool8 for GT", fout, operand, operand, "GT"},
      {"fout must be si8 for MAX", si16({2, 2}, {}), operand, operand, "MAX"},
      {"fout must have at least one dimension", si8({}, {1}), si8({}, {1}), si8({}, {1}), "MIN"},
      {"lhs and rhs must broadcast to the shape of fout", fout, si8({3}, {}), operand, "MAX"},
      {"lhs and rhs must broadcast to the shape of fout", fout, operand, si8({1, 2, 2}, {}), "MAX"},
      {"the shape of fout must be known and countable", elttest::withoutData(ElementType::si8, {-1, 2}), si8({}, {1}),
       si8({2}, {}), "MAX"},
      {"fout, lhs and rhs must hold data", elttest::withoutData(ElementType::si8, {2, 2}), operand, operand, "MAX"},
      {"fout, lhs and rhs must hold data", fout, operand, elttest::withoutData(ElementType::si8, {2, 1}), "MAX"},
  };
  elttest::expectRefusals(cases,
                          [](Tensor &out, const BinaryRefusal &c) { return EltBinary(out, c.lhs, c.rhs, c.mode); });
}

// Calls the kernel through its registered name and host values, which exercises the argument
// passing that the direct calls above skip.
TEST(EltBinaryRegistered, RunsByNameAsAHostDoes) {
  const ude::Kernel *kernel = elttest::findImplOnly("m25::Binary");
  ASSERT_NE(kernel, nullptr);
  host::HostArray lhs = host::HostArray::of<std::int16_t>(s16, {3}, {-5, 300, 7});
  host::HostArray rhs = host::HostArray::of<std::int16_t>(s16, {3}, {3, -300, 7});
  host::HostArray fout = host::HostArray::of<std::uint8_t>(b8, {3}, {9, 9, 9});
  // A string value points into the host's text, which must outlive the call.
  const std::string gt = "GT";
  ude::Value lhsValue = lhs.value(), rhsValue = rhs.value(), output = fout.value(), mode = host::str(gt);
  // The output is passed in its own list, and the inputs follow the order lhs, rhs, mode.
  const host::Result result = host::invokeImpl(*kernel, {&output}, {&lhsValue, &rhsValue, &mode});
  ASSERT_TRUE(result.success) << result.message;
  // -5 > 3 is false, 300 > -300 is true and 7 > 7 is false. The initial 9s must all have been
  // replaced in the host's own array.
  EXPECT_EQ(fout.elements<std::uint8_t>(), (std::vector<std::uint8_t>{0, 1, 0}));
}

} // namespace
