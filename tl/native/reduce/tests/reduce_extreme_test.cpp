// ReduceMax, ReduceMin, ReduceArgMax and ReduceArgMin: the type rules over
// every pair of the eleven types, the start values and comparisons, the
// stores, the axes, the refusals and numpy's max, min, argmax and argmin.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "default_logger_capture.h"
#include "kxtl/native/reduce.h"
#include "reduce/extreme_traits.h"
#include "reduce_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const std::vector<long> &, bool)>;
using test::Number;

// The finite limit from which f32 minima start; maxima start from its negative. Because the start
// is not an infinity, a row of NaNs yields this finite value.
const Number f32Max = std::numeric_limits<float>::max();

// Describes one kernel so that a test can derive messages and results for all four from the same
// rows. The name is the word the kernel puts into its messages, as in "reduce arg max fout must be
// integer".
struct Operation {
  const char *name;
  Kernel kernel;
  // True when fout receives the position of the extreme within the row, false when it receives the
  // value. The type rules hang on this: positions go into any integer or bool8 output, values are
  // tied to fin's type.
  bool position;
  bool max;
};

// Named objects, because the start value table points at them one by one. They must stay above the
// vector of operations: namespace-scope objects in one file are initialized in order of
// definition, and the vector copies all four.
const Operation maxOp{"max", ReduceMax, false, true};
const Operation minOp{"min", ReduceMin, false, false};
const Operation argMaxOp{"arg max", ReduceArgMax, true, true};
const Operation argMinOp{"arg min", ReduceArgMin, true, false};
const std::vector<Operation> operations = {maxOp, minOp, argMaxOp, argMinOp};

// Also the list typeNamed searches, so the type of a fixture case has to be among these.
const std::vector<ET> elevenTypes = {ET::si8,  ET::ui8, ET::bool8, ET::f16,  ET::si16, ET::ui16,
                                     ET::f32,  ET::si32, ET::ui32, ET::si64, ET::ui64};

// The test states the type rules a second time and runs all 4 * 11 * 11 = 484 combinations, so a
// pair wrongly accepted or refused shows up. Refused pairs are checked for message and untouched
// bytes, accepted ones for the stored values.
TEST(ReduceExtreme, EveryPairOfTheElevenTypes) {
  // Rows {1, 3, 2} and {0, 0, 5}; as bool8 rows {t, t, t} and {f, f, t}.
  const std::vector<Number> fin = {1, 3, 2, 0, 0, 5};
  int ran = 0;
  for (const Operation &op : operations) {
    for (ET finType : elevenTypes) {
      for (ET foutType : elevenTypes) {
        const bool boolean = finType == ET::bool8;
        // The outputs that may take the value of a bool8 fin. The message below names int8, yet
        // ui8 and bool8 are accepted as well.
        const bool oneByteInteger = foutType == ET::si8 || foutType == ET::ui8 || foutType == ET::bool8;
        const bool floatOut = foutType == ET::f16 || foutType == ET::f32;
        // Stays empty for a pair the kernel must accept, which matches the empty message of a
        // success. The conditions below exclude one another, so their order does not matter.
        std::string message;
        if (op.position && floatOut)
          message = std::string("reduce ") + op.name + " fout must be integer";
        else if (!op.position && boolean && !oneByteInteger)
          message = "if fin is bool, fout must be the int8";
        else if (!op.position && !boolean && finType != foutType)
          message = std::string("reduce ") + op.name + " fin and fout must be the same";
        // Worked from the rows: 1 3 2 has its maximum at position 1 and its minimum at 0; 0 0 5
        // has its maximum at position 2 and the first of its two minima at 0. As bool8 the first
        // row is all true, so both of its positions are 0 and both of its values are 1.
        std::vector<Number> expected;
        if (op.position)
          expected = boolean ? std::vector<Number>{0, op.max ? 2.0L : 0.0L}
                             : std::vector<Number>{op.max ? 1.0L : 0.0L, op.max ? 2.0L : 0.0L};
        else
          expected = boolean ? std::vector<Number>{1, op.max ? 1.0L : 0.0L}
                             : std::vector<Number>{op.max ? 3.0L : 1.0L, op.max ? 5.0L : 0.0L};
        // A bool8 output stores whether the position is nonzero, so arg max's {1, 2} becomes {1,
        // 1}.
        if (op.position && foutType == ET::bool8)
          for (Number &value : expected)
            value = value != 0 ? 1 : 0;
        Tensor fout = allocateContiguousTensor({2}, foutType);
        // A known pattern, so that a store made before a refusal shows in the byte comparison.
        std::memset(fout.storage->data, 0x5A, fout.storage->size);
        const std::vector<unsigned char> before = test::storageBytes(fout);
        const std::string label = std::string(op.name) + " " + getElementTypeName(finType) + " into " +
                                  getElementTypeName(foutType);
        const LogicalResult result = op.kernel(fout, test::tensorOf(finType, {2, 3}, fin), {1}, false);
        EXPECT_EQ(result.message, message) << label;
        if (message.empty()) {
          ++ran;
          test::expectElements(fout, expected, label);
        } else {
          EXPECT_EQ(test::storageBytes(fout), before) << label;
        }
      }
    }
  }
  // Guards the rules stated above as well as the kernels. A value kernel accepts ten pairs of
  // equal types plus bool8 into three one-byte outputs, 13; a position kernel accepts eleven
  // inputs times nine outputs that are not floating point, 99.
  EXPECT_EQ(ran, 13 + 13 + 99 + 99);
}

// These rows settle which complaint wins when a type lies outside the eleven. A fin outside them
// is reported by name. For fout, si4x2 is reported by name too, but an invalid fout meets "must be
// the int8" when fin is bool8 and "must be integer" in ReduceArgMax, and opaque8 gets the latter
// in ReduceArgMin. Missing data is reported when the types fit.
TEST(ReduceExtreme, CodesOutsideTheElevenAreRefusedByName) {
  struct Case {
    Kernel kernel;
    Tensor fin;
    Tensor fout;
    std::string message;
  };
  const auto of = [](ET type) { return allocateContiguousTensor({2, 3}, type); };
  const auto out = [](ET type) {
    Tensor tensor = allocateContiguousTensor({2}, type);
    std::memset(tensor.storage->data, 0x5A, tensor.storage->size);
    return tensor;
  };
  // A raw code cast to the enumeration, for which the message shows the name "unreachable".
  const auto noType = static_cast<ET>(0x10103);
  const std::vector<Case> cases = {
      {ReduceMax, of(ET::f64), out(ET::f64), "unknown element type: f64"},
      {ReduceMin, test::descriptor({2, 3}, ET::invalid), out(ET::si8), "unknown element type: invalid"},
      {ReduceMax, of(ET::f32), test::descriptor({2}, ET::invalid), "unknown element type: invalid"},
      {ReduceMin, of(ET::bool8), out(ET::si4x2), "unknown element type: si4x2"},
      {ReduceMax, of(ET::bool8), test::descriptor({2}, ET::invalid), "if fin is bool, fout must be the int8"},
      {ReduceArgMin, of(ET::si32), out(ET::si4x2), "unknown element type: si4x2"},
      {ReduceArgMax, of(ET::f64), out(ET::si64), "unknown element type: f64"},
      {ReduceArgMax, of(ET::cf8), out(ET::si64), "unknown element type: cf8"},
      {ReduceArgMax, of(ET::si8), out(noType), "unknown element type: unreachable"},
      {ReduceArgMax, of(ET::si8), test::descriptor({2}, ET::invalid), "reduce arg max fout must be integer"},
      {ReduceArgMin, of(ET::si8), out(ET::opaque8), "reduce arg min fout must be integer"},
      {ReduceMax, of(ET::si32), test::descriptor({2}, ET::si32), "reduce max fout has no data"},
      {ReduceArgMin, of(ET::f16), test::descriptor({2}, ET::ui8), "reduce arg min fout has no data"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Tensor fout = cases[i].fout;
    const std::vector<unsigned char> before = test::storageBytes(fout);
    EXPECT_EQ(cases[i].kernel(fout, cases[i].fin, {1}, false).message, cases[i].message) << "case " << i;
    EXPECT_EQ(test::storageBytes(fout), before) << "case " << i;
  }
  // Positions are 32-bit: a row of 2^32 elements is refused unread.
  Tensor scalar = allocateContiguousTensor({}, ET::si64);
  // Stride 0 makes all 4294967296 positions refer to the same byte, so the length limit is passed
  // without allocating 4 GiB. The limit in the message is 2^32 - 1, the largest unsigned 32-bit
  // value.
  const Tensor huge = kxtl::test::makeView(test::tensorOf(ET::si8, {1}, {1}), {4294967296}, {0}, 0);
  EXPECT_EQ(ReduceArgMax(scalar, huge, {0}, false).message,
            "reduce arg max slice of 4294967296 elements is longer than 4294967295");
}

// The rows follow from one rule: the running extreme begins at the type's lowest or highest finite
// value with position 0, and an element replaces it when strictly greater, or strictly smaller for
// a minimum. Comparisons with NaN are false, so NaN is passed over. Equal elements do not replace,
// so the first of a tie wins, and as -0 equals +0, the zero that came first keeps its sign.
TEST(ReduceExtreme, StartValuesAndComparisons) {
  struct Case {
    const char *label;
    const Operation *op;
    ET type;
    std::vector<Number> row;
    Number expected;
    ET foutType = ET::invalid; // fin's own type when invalid; si64 for positions
  };
  const Number nan = test::nan;
  const Number inf = test::inf;
  const Number f32Denormal = std::numeric_limits<float>::denorm_min();
  // 2^-24, the smallest positive f16 value. A kernel that flushed such values to zero would store
  // 0 for the row {0, 2^-24} and fail.
  const Number f16Denormal = 5.9604644775390625e-8L;
  // 2^64 - 1. Read as signed it would be -1 and lose to 1, so the ui64 rows tell an unsigned
  // comparison from a signed one.
  const Number ui64Max = 18446744073709551615.0L;
  // The start value shows where no element passes it: {-inf, -inf} has maximum -f32Max, and {-inf,
  // -f32Max} leaves arg max at 0, while -1 in second place does pass it and gives 1. For f16 the
  // limit is 65504, so -65472 in third place gives 2. A bool8 element is true when nonzero, so 2,
  // 3 and 9 behave like 1: {0, 2, 1} has its first maximum at 1, and the minimum of {2, 3} is
  // stored as 1.
  const std::vector<Case> cases = {
      {"f32 argmax skips NaN", &argMaxOp, ET::f32, {1, nan, 3, 3}, 2},
      {"f32 max skips NaN", &maxOp, ET::f32, {1, nan, 3, 3}, 3},
      {"f32 max of NaNs", &maxOp, ET::f32, {nan, nan}, -f32Max},
      {"f32 min of NaNs", &minOp, ET::f32, {nan, nan}, f32Max},
      {"f32 argmax of NaNs", &argMaxOp, ET::f32, {nan, nan}, 0},
      {"f32 max of -inf", &maxOp, ET::f32, {-inf, -inf}, -f32Max},
      {"f32 min of -inf", &minOp, ET::f32, {-inf, -inf}, -inf},
      {"f32 argmax -inf then lowest", &argMaxOp, ET::f32, {-inf, -f32Max}, 0},
      {"f32 argmax -inf then -1", &argMaxOp, ET::f32, {-inf, -1}, 1},
      {"f32 argmin max then +inf", &argMinOp, ET::f32, {f32Max, inf}, 0},
      {"f32 max +inf", &maxOp, ET::f32, {1, inf, inf}, inf},
      {"f32 max -0 first", &maxOp, ET::f32, {-0.0, 0.0}, -0.0},
      {"f32 max +0 first", &maxOp, ET::f32, {0.0, -0.0}, 0.0},
      {"f32 min +0 first", &minOp, ET::f32, {0.0, -0.0}, 0.0},
      {"f32 argmax zeros", &argMaxOp, ET::f32, {-0.0, 0.0}, 0},
      {"f32 max subnormal", &maxOp, ET::f32, {0, f32Denormal}, f32Denormal},
      {"f32 min negative subnormal", &minOp, ET::f32, {-f32Denormal, 0}, -f32Denormal},
      {"f16 max skips NaN", &maxOp, ET::f16, {1.5, nan, -2}, 1.5},
      {"f16 max of NaNs", &maxOp, ET::f16, {nan, nan}, -65504},
      {"f16 min of +inf", &minOp, ET::f16, {inf}, 65504},
      {"f16 max 65504 then +inf", &maxOp, ET::f16, {65504, inf}, inf},
      {"f16 argmax 65504 then +inf", &argMaxOp, ET::f16, {65504, inf}, 1},
      {"f16 argmax -inf, -65504, -65472", &argMaxOp, ET::f16, {-inf, -65504, -65472}, 2},
      {"f16 max -0 first", &maxOp, ET::f16, {-0.0, 0.0}, -0.0},
      {"f16 max subnormal", &maxOp, ET::f16, {0, f16Denormal}, f16Denormal},
      {"f16 min of -inf", &minOp, ET::f16, {-inf}, -inf},
      {"si8 argmin ties", &argMinOp, ET::si8, {5, -128, -128}, 1},
      {"si8 argmax of lowest", &argMaxOp, ET::si8, {-128, -128}, 0},
      {"si8 max of lowest", &maxOp, ET::si8, {-128, -128}, -128},
      {"si16 min", &minOp, ET::si16, {4, -2, -2}, -2},
      {"si32 max", &maxOp, ET::si32, {-5, 7, 7, 3}, 7},
      {"si32 min of highest", &minOp, ET::si32, {2147483647}, 2147483647},
      {"si64 signed", &argMaxOp, ET::si64, {-1, 5}, 1},
      {"si64 max", &maxOp, ET::si64, {-1, -1099511627776.0L, 3}, 3},
      {"si64 min", &minOp, ET::si64, {-1, -1099511627776.0L, 3}, -1099511627776.0L},
      {"si64 argmin of highest", &argMinOp, ET::si64,
       {9223372036854775807.0L, 9223372036854775807.0L, 7}, 2},
      {"ui8 argmax", &argMaxOp, ET::ui8, {0, 255, 255}, 1},
      {"ui8 argmax of zeros", &argMaxOp, ET::ui8, {0, 0}, 0},
      {"ui8 min of highest", &minOp, ET::ui8, {255, 255}, 255},
      {"ui16 argmin of highest", &argMinOp, ET::ui16, {65535, 65535, 7}, 2},
      {"ui64 unsigned", &argMaxOp, ET::ui64, {1, ui64Max}, 1},
      {"ui64 max", &maxOp, ET::ui64, {1, ui64Max}, ui64Max},
      {"ui64 argmin", &argMinOp, ET::ui64, {ui64Max, 5, 5}, 1},
      {"ui32 min zero", &minOp, ET::ui32, {7, 0}, 0},
      {"bool8 max of 0, 2", &maxOp, ET::bool8, {0, 2}, 1},
      {"bool8 max of 0, 2 into si8", &maxOp, ET::bool8, {0, 2}, 1, ET::si8},
      {"bool8 max of 0, 3 into ui8", &maxOp, ET::bool8, {0, 3}, 1, ET::ui8},
      {"bool8 min of 2, 3", &minOp, ET::bool8, {2, 3}, 1},
      {"bool8 min of 2, 0", &minOp, ET::bool8, {2, 0}, 0, ET::si8},
      {"bool8 argmax", &argMaxOp, ET::bool8, {0, 0, 9, 1}, 2},
      {"bool8 argmax byte 2", &argMaxOp, ET::bool8, {0, 2, 1}, 1},
      {"bool8 argmin", &argMinOp, ET::bool8, {3, 0, 0}, 1},
      {"bool8 argmin of trues", &argMinOp, ET::bool8, {1, 1}, 0},
  };
  for (const Case &c : cases) {
    // Values default to fin's own type and positions to si64, where none of these positions wraps.
    // A row names a type to send a bool8 value into si8 or ui8.
    const ET foutType = c.foutType != ET::invalid ? c.foutType : (c.op->position ? ET::si64 : c.type);
    Tensor fout = allocateContiguousTensor({}, foutType);
    const LogicalResult result =
        c.op->kernel(fout, test::tensorOf(c.type, {static_cast<long>(c.row.size())}, c.row), {0}, false);
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    test::expectElements(fout, {c.expected}, c.label);
  }
}

// Without elements nothing replaces the start, so it is stored as it is: the lowest finite value
// for a maximum, the highest for a minimum, 0 for a position. With a bool8 fin the start is false
// or true whatever fout's type, hence 1 and not 255 for the minimum into ui8.
TEST(ReduceExtreme, EmptyRowsStoreTheStartValue) {
  struct Case {
    const char *label;
    Kernel kernel;
    ET finType;
    ET foutType;
    Number expected;
  };
  const std::vector<Case> cases = {
      {"max f32", ReduceMax, ET::f32, ET::f32, -f32Max},
      {"min f32", ReduceMin, ET::f32, ET::f32, f32Max},
      {"max f16", ReduceMax, ET::f16, ET::f16, -65504},
      {"min f16", ReduceMin, ET::f16, ET::f16, 65504},
      {"max ui8", ReduceMax, ET::ui8, ET::ui8, 0},
      {"min ui8", ReduceMin, ET::ui8, ET::ui8, 255},
      {"min ui64", ReduceMin, ET::ui64, ET::ui64, 18446744073709551615.0L},
      {"max si16", ReduceMax, ET::si16, ET::si16, -32768},
      {"min si8", ReduceMin, ET::si8, ET::si8, 127},
      {"max si64", ReduceMax, ET::si64, ET::si64, -9223372036854775807.0L - 1},
      {"min bool8", ReduceMin, ET::bool8, ET::bool8, 1},
      {"min bool8 into ui8", ReduceMin, ET::bool8, ET::ui8, 1},
      {"max bool8 into ui8", ReduceMax, ET::bool8, ET::ui8, 0},
      {"arg max into bool8", ReduceArgMax, ET::f32, ET::bool8, 0},
      {"arg min", ReduceArgMin, ET::ui16, ET::si64, 0},
  };
  for (const Case &c : cases) {
    // 7 is none of the expected results, so it would reveal a skipped store.
    Tensor fout = test::tensorOf(c.foutType, {2}, {7, 7});
    ASSERT_TRUE(c.kernel(fout, allocateContiguousTensor({2, 0}, c.finType), {1}, false).succeeded) << c.label;
    test::expectElements(fout, {c.expected, c.expected}, c.label);
  }
  // No output element: nothing is written.
  Tensor none = allocateContiguousTensor({0}, ET::si8);
  EXPECT_TRUE(ReduceMax(none, allocateContiguousTensor({0, 3}, ET::si8), {1}, false).succeeded);
}

// A position too large for an integer fout keeps its low bits: 300 - 256 = 44, 200 - 256 = -56 in
// si8, 40000 - 65536 = -25536 in si16, 70000 - 65536 = 4464 in both 16-bit types. bool8 differs
// and stores whether the position is nonzero, so 256 gives 1 although its low byte is 0.
TEST(ReduceExtreme, PositionsWrapIntoNarrowOutputs) {
  struct Case {
    long position;
    ET foutType;
    Number stored;
  };
  const std::vector<Case> cases = {
      {300, ET::si8, 44},     {300, ET::ui8, 44},      {300, ET::bool8, 1},    {300, ET::si16, 300},
      {300, ET::ui16, 300},   {300, ET::si32, 300},    {300, ET::ui32, 300},   {300, ET::si64, 300},
      {300, ET::ui64, 300},   {0, ET::bool8, 0},       {0, ET::si8, 0},        {200, ET::si8, -56},
      {256, ET::ui8, 0},      {256, ET::bool8, 1},     {40000, ET::si16, -25536}, {40000, ET::ui16, 40000},
      {40000, ET::si8, 64},   {70000, ET::si16, 4464}, {70000, ET::ui16, 4464},
  };
  for (const Case &c : cases) {
    // One element longer than the position, so the sole 1, set on the next line, sits exactly
    // there after a run of zeros.
    std::vector<Number> row(static_cast<std::size_t>(c.position + 1), 0);
    row.back() = 1;
    const std::string label = std::to_string(c.position) + " into " + getElementTypeName(c.foutType);
    Tensor fout = allocateContiguousTensor({1}, c.foutType);
    ASSERT_TRUE(ReduceArgMax(fout, test::tensorOf(ET::si32, {1, c.position + 1}, row), {1}, false).succeeded)
        << label;
    test::expectElements(fout, {c.stored}, label);
    // The same position for the minimum.
    for (Number &value : row)
      value = -value;
    // After negation the last element is -1 among zeros, the sole minimum in the same place, so
    // the stored value must not change. Axis -1 names the same axis as 1 did above.
    Tensor low = allocateContiguousTensor({1}, c.foutType);
    ASSERT_TRUE(ReduceArgMin(low, test::tensorOf(ET::si32, {1, c.position + 1}, row), {-1}, false).succeeded);
    test::expectElements(low, {c.stored}, label + " (min)");
  }
}

// Several reduced axes form one long row, and the position counts along it with the first listed
// axis outermost. Listing {2, 0} instead of {0, 2} therefore changes the answer for the same
// element: 2 * 2 + 1 = 5 against 1 * 4 + 2 = 6.
TEST(ReduceExtreme, MergedAxesGivePositionsInListOrder) {
  // fin [2, 3, 4] whose only maximum of each i1 lies at i0 = 1, i2 = 2.
  std::vector<Number> values(24, 0);
  for (long i1 = 0; i1 < 3; ++i1)
    values[static_cast<std::size_t>(12 + i1 * 4 + 2)] = 9;
  struct Case {
    std::vector<long> axes;
    bool keepDim;
    std::vector<long> foutShape;
    std::vector<Number> positions;
  };
  // With all three axes reduced, the value 9 occurs at positions 14, 18 and 22, and the first of
  // them is reported.
  const std::vector<Case> cases = {
      {{0, 2}, true, {1, 3, 1}, {6, 6, 6}},  // i0 * 4 + i2
      {{2, 0}, true, {1, 3, 1}, {5, 5, 5}},  // i2 * 2 + i0
      {{0, 2}, false, {3}, {6, 6, 6}},
      {{0, 1, 2}, false, {}, {14}},          // i0 * 12 + i1 * 4 + i2
      {{0, 1, 2}, true, {1, 1, 1}, {14}},
  };
  for (const Case &c : cases) {
    Tensor fout = allocateContiguousTensor(c.foutShape, ET::si64);
    ASSERT_TRUE(ReduceArgMax(fout, test::tensorOf(ET::f32, {2, 3, 4}, values), c.axes, c.keepDim).succeeded);
    test::expectElements(fout, c.positions, "merged axes");
  }
}

// An empty message marks an accepted combination. Negative axes count from the back, so -4 is axis
// 0 of a rank 4 fin, and an empty list leaves the shape as it is. [2, 3, 4] without axes 2 and 0
// leaves [3], so an fout of [2] has the right rank but the wrong extent; a wrong rank is reported
// as "shape mismatch".
TEST(ReduceExtreme, AxisListsAndShapes) {
  struct Case {
    std::vector<long> finShape;
    std::vector<long> foutShape;
    std::vector<long> axes;
    bool keepDim;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{2, 3}, {2, 1}, {1}, true, ""},
      {{2, 3}, {2, 1}, {-1}, true, ""},
      {{2, 3}, {2}, {-1}, false, ""},
      {{2, 3}, {2, 3}, {1}, false, "shape mismatch"},
      {{2, 3}, {2}, {1}, true, "shape mismatch"},
      // Any order of the axes, the reduced ones left out of fout.
      {{2, 3, 4}, {3}, {2, 0}, false, ""},
      {{2, 3, 4}, {2}, {-1, -2}, false, ""},
      {{2, 3, 4}, {2}, {-2, -1}, false, ""},
      {{2, 3, 4, 5}, {3, 5}, {0, 2}, false, ""},
      {{2, 3, 4, 5}, {3, 5}, {2, -4}, false, ""},
      {{2, 3, 4, 5}, {3, 5}, {-4, 2}, false, ""},
      {{2, 3, 4}, {2}, {2, 0}, false, "non reduced axis should identical to fin"},
      {{2, 3}, {1, 3}, {0}, true, ""},
      {{5}, {1}, {0}, true, ""},
      {{5}, {}, {0}, false, ""},
      {{2, 3}, {2, 1}, {1, 1}, true, "repeated reduce axis 1"},
      {{2, 3}, {2, 1}, {2}, true, "invalid reduce axis 2, finRank 2"},
      {{2, 3}, {2, 3}, {}, true, ""},
  };
  for (const Case &c : cases) {
    std::vector<Number> values(1, 0);
    long count = 1;
    for (long extent : c.finShape)
      count *= extent;
    // Ones throughout: this table compares messages and does not look at the stored minima.
    values.assign(static_cast<std::size_t>(count), 1);
    Tensor fout = allocateContiguousTensor(c.foutShape, ET::si8);
    EXPECT_EQ(ReduceMin(fout, test::tensorOf(ET::si8, c.finShape, values), c.axes, c.keepDim).message, c.message);
  }
  // The mismatch grid: si8 masks, keepDim false.
  Tensor grid = allocateContiguousTensor({2}, ET::si8);
  // Row 0 is 0 0 1 and row 1 all zeros, so over flags of 0 and 1 the maximum works as a logical
  // or.
  ASSERT_TRUE(ReduceMax(grid, test::tensorOf(ET::si8, {2, 3}, {0, 0, 1, 0, 0, 0}), {1}, false).succeeded);
  test::expectElements(grid, {1, 0}, "mask");
  // A fin whose last axis is strided reads as its contiguous copy.
  const Tensor base = test::tensorOf(ET::si16, {3, 2}, {4, 1, 9, 2, 6, 3});
  Tensor columns = allocateContiguousTensor({2}, ET::si16);
  // The permuted view has rows 4 9 6 and 1 2 3, whose neighbours lie two elements apart in base.
  // Walking base's memory in order instead would give 9 and 6.
  ASSERT_TRUE(ReduceMax(columns, base.permute(std::vector<long>{1, 0}), {1}, false).succeeded);
  test::expectElements(columns, {9, 3}, "strided");
}

// One input with the results of all four kernels. The max and min lists are in fin's type, the
// position lists are plain integers whatever type fout has.
struct FixtureCase {
  const char *type;
  std::vector<long> finShape;
  std::vector<long> axes;
  bool keepDim;
  // Bit patterns rather than numbers, as max and min are: compared this way a NaN equals itself
  // and -0 differs from +0.
  std::vector<std::uint64_t> fin;
  std::vector<long> foutShape;
  std::vector<std::uint64_t> max;
  std::vector<std::uint64_t> min;
  std::vector<long> argMax;
  std::vector<long> argMin;
};

// The included text lands inside this initializer, so its entries have to follow the member order
// of FixtureCase.
const FixtureCase fixtureCases[] = {
#include "fixtures/reduce_extreme_fixture.inc"
};

// Finds the type whose printed name equals the given one. An unknown name records a failure and
// returns invalid; gtest's fatal macros are not usable here, because they return without a value.
ET typeNamed(const std::string &name) {
  for (ET type : elevenTypes)
    if (name == getElementTypeName(type))
      return type;
  ADD_FAILURE() << "no type " << name;
  return ET::invalid;
}

TEST(ReduceExtremeFixture, EqualsNumpyTracedOrNot) {
  // Both passes are held to the same expected results, so tracing may not change a value or a
  // position.
  for (bool traced : {false, true}) {
    for (std::size_t i = 0; i < std::size(fixtureCases); ++i) {
      const FixtureCase &c = fixtureCases[i];
      const ET type = typeNamed(c.type);
      const Tensor fin = test::fromBits(type, c.finShape, c.fin);
      const std::string label = std::string(traced ? "traced " : "") + "case " + std::to_string(i) + " " + c.type;
      // Any trace point of fout's rank: the traced rows run for every element.
      std::optional<test::TracePoint> point;
      // Left empty in the untraced pass. As a local of the loop body it ends with its case, and so
      // does the trace point.
      std::optional<kxtl::test::DefaultLoggerCapture> capture;
      if (traced) {
        point.emplace(std::vector<long>(c.finShape.size() - c.axes.size() + 1, 0));
        capture.emplace();
      }
      Tensor max = allocateContiguousTensor(c.foutShape, type);
      ASSERT_TRUE(ReduceMax(max, fin, c.axes, c.keepDim).succeeded) << label;
      EXPECT_EQ(test::toBits(max), c.max) << label << " max";
      Tensor min = allocateContiguousTensor(c.foutShape, type);
      ASSERT_TRUE(ReduceMin(min, fin, c.axes, c.keepDim).succeeded) << label;
      EXPECT_EQ(test::toBits(min), c.min) << label << " min";
      // Maximum positions go into si64 and minimum positions into ui32, so the fixture exercises
      // two output widths.
      Tensor argMax = allocateContiguousTensor(c.foutShape, ET::si64);
      ASSERT_TRUE(ReduceArgMax(argMax, fin, c.axes, c.keepDim).succeeded) << label;
      EXPECT_EQ(test::readElements<long>(argMax), c.argMax) << label << " argmax";
      Tensor argMin = allocateContiguousTensor(c.foutShape, ET::ui32);
      ASSERT_TRUE(ReduceArgMin(argMin, fin, c.axes, c.keepDim).succeeded) << label;
      std::vector<long> positions;
      // Widened to long because the fixture lists positions as long, and vectors of different
      // element types cannot be compared.
      for (unsigned position : test::readElements<unsigned>(argMin))
        positions.push_back(position);
      EXPECT_EQ(positions, c.argMin) << label << " argmin";
    }
  }
}

} // namespace
} // namespace kxtl::native
