// The current unit's warp entries: the refusals in check order, closed
// forms of every member on constant images, the worked values of the
// unsigned and 16-bit outputs, their trace, traced against untraced, and
// the nearest warp of any width against numpy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "aae_test_values.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/aae.h"
#include "m25_test_support.h"

namespace {

using aaetest::Lines;
using aaetest::tensorOfValues;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;

// The element bit patterns of a tensor in row-major order, zero-extended.
std::vector<long> patternsOf(const Tensor &tensor) {
  // Packing drops gaps and odd strides first, so that element i lies at byte i * width in
  // row-major order.
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  const std::int64_t width = tensor.getElementByteWidth();
  // The span counts elements, not bytes.
  const unsigned char *bytes = packed.getData<unsigned char>().data();
  std::vector<long> values(static_cast<std::size_t>(kxtl::checkedElementCount(packed).value_or(0)));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The low bytes are filled and the rest stay 0, which relies on a little-endian host and a
    // width of at most 8. An si8 -5 comes out as 251.
    std::uint64_t value = 0;
    std::memcpy(&value, bytes + i * width, static_cast<std::size_t>(width));
    values[i] = static_cast<long>(value);
  }
  return values;
}

// The elements of a tensor of the warp's data types as numbers.
std::vector<long> numbersOf(const Tensor &tensor) {
  std::vector<long> values = patternsOf(tensor);
  // Only the signed 8- and 16-bit types are folded back: si8 251 is at least 128 and becomes 251 -
  // 256 = -5. Other types keep their zero-extended pattern.
  const int bits = static_cast<int>(8 * tensor.getElementByteWidth());
  if (tensor.type == ElementType::si8 || tensor.type == ElementType::si16)
    for (long &value : values)
      value = value >= (1L << (bits - 1)) ? value - (1L << bits) : value;
  return values;
}

// One call's arguments, owned; a small valid call as it starts.
struct WarpCall {
  // The 0x55 fill is there to be compared after a refusal: a call that fails must leave these
  // elements as they are.
  Tensor fout = tensorOfValues({1, 2, 2, 1}, ElementType::si8, {0x55, 0x55, 0x55, 0x55});
  Tensor fin = tensorOfValues({1, 3, 3, 1}, ElementType::si8, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  Tensor move = tensorOfValues({1, 2, 2, 2}, ElementType::si16, {0, 0, 0, 0, 0, 0, 0, 0});
  long padValue = 0;
  // A calcMul of 0 does not cancel the moves while useCalcParams is false: the warp then works
  // with a multiplier of 1, a shift of 0 and an addend of 0. The lengths of the lists are checked
  // all the same.
  std::vector<long> stride{1, 1}, start{0, 0}, calcMul{0, 0}, calcAdd{0, 0};
  long calcShift = 0;
  std::string mode = "bilinear";
  bool roundResult = true, moveYFirst = true;
  long moveFracBitNum = 8;
  bool clampToBorder = true, markExceedTop = false, markExceedBottom = false, noCoordTerm = false,
       useCalcParams = false, limitCoordRange = true;

  // The arguments go by position, with runs of neighbouring bool and long values that would swap
  // without a compile error; a change in the entry's parameter order has to be made here and in
  // runNearest.
  LogicalResult run() {
    return kxtl::m30::intrinsic::AaeWarp(fout, fin, move, padValue, stride, start, calcMul, calcAdd, calcShift, mode,
                                         roundResult, moveYFirst, moveFracBitNum, clampToBorder, markExceedTop,
                                         markExceedBottom, noCoordTerm, useCalcParams, limitCoordRange);
  }
  // The nearest entry takes no mode and no roundResult, so those two members have no effect on
  // this call, while padValue goes along but is accepted only as 0.
  LogicalResult runNearest() {
    return kxtl::m30::intrinsic::AaeWarpNearest(fout, fin, move, padValue, stride, start, calcMul, calcAdd, calcShift,
                                                moveYFirst, moveFracBitNum, clampToBorder, markExceedTop,
                                                markExceedBottom, noCoordTerm, useCalcParams, limitCoordRange);
  }
};

// The bytes are cleared here so that results do not rest on what the allocation leaves. An empty
// shape makes a tensor of rank 0, and an extent of 0 makes one without elements; the refusal cases
// use both.
Tensor zeros(std::vector<long> shape, ElementType type) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  for (unsigned char &byte : tensor.getMutableData<unsigned char>())
    byte = 0;
  return tensor;
}

TEST(AaeWarpEntry, RefusalsInCheckOrder) {
  // Each case changes a valid call. Where a change breaks two rules, the expected message tells
  // which check runs first; moving a check in the entry shows up here as another message.
  struct Case {
    const char *what;
    std::function<void(WarpCall &)> change;
    const char *message;
  };
  const char *startMessage = "invalid start info. Should contain 2 elements: startH and startW";
  const char *rankMessage = "invalid shape. The rank of fin, fout and move must be same";
  const char *atLeast3 = "invalid rank. Fin, fout and move should have at least 3 dims";
  const std::vector<Case> cases = {
      {"start of 3 before a stride of 1",
       [](WarpCall &c) {
         c.start = {0, 0, 0};
         c.stride = {1};
       },
       startMessage},
      {"stride of 1", [](WarpCall &c) { c.stride = {1}; },
       "invalid stride info. Should contain 2 elements: strideH and strideW"},
      {"move of 3 per position",
       [](WarpCall &c) {
         c.move = zeros({1, 2, 2, 3}, ElementType::si16);
       },
       "invalid move tensor shape. The last dims of move must be 2"},
      {"move of rank 0", [](WarpCall &c) { c.move = zeros({}, ElementType::si16); },
       "invalid move tensor shape. The last dims of move must be 2"},
      {"channels differ",
       [](WarpCall &c) {
         c.fin = zeros({1, 3, 3, 2}, ElementType::si8);
       },
       "invalid tensor shape. The C dims of fin and fout must be same"},
      {"fin of rank 4, fout and move of 3",
       [](WarpCall &c) {
         // The last extents still fit, 1 channel in fout and 2 per position in move, so the call
         // gets past those checks and fails on the rank alone.
         c.fout = zeros({2, 2, 1}, ElementType::si8);
         c.move = zeros({2, 2, 2}, ElementType::si16);
       },
       rankMessage},
      {"move's rank alone",
       [](WarpCall &c) {
         c.move = zeros({1, 1, 2, 2, 2}, ElementType::si16);
       },
       rankMessage},
      {"moveFracBitNum past an 8-bit fin", [](WarpCall &c) { c.moveFracBitNum = 9; }, "invalid moveFracBitNum"},
      {"moveFracBitNum past a 16-bit fin",
       [](WarpCall &c) {
         // The limit is fin's element width in bits, itself still allowed: 17 is one past 16 here,
         // and 9 in the case above is one past 8.
         c.fin = zeros({1, 3, 3, 1}, ElementType::si16);
         c.moveFracBitNum = 17;
       },
       "invalid moveFracBitNum"},
      {"mode of another case", [](WarpCall &c) { c.mode = "Nearest"; }, "Unexpected value"},
      {"mode before fout's type",
       [](WarpCall &c) {
         c.mode = "linear";
         c.fout = zeros({1, 2, 2, 1}, ElementType::si32);
       },
       "Unexpected value"},
      {"fout si32 before move si8",
       [](WarpCall &c) {
         c.fout = zeros({1, 2, 2, 1}, ElementType::si32);
         c.move = zeros({1, 2, 2, 2}, ElementType::si8);
       },
       "unknown element type: si32"},
      {"fout f16, nearest pad floor",
       [](WarpCall &c) {
         c.fout = zeros({1, 2, 2, 1}, ElementType::f16);
         c.mode = "nearest";
         c.clampToBorder = false;
         c.roundResult = false;
       },
       "unknown element type: f16"},
      {"move si8 under fout ui16",
       [](WarpCall &c) {
         c.fout = zeros({1, 2, 2, 1}, ElementType::ui16);
         c.move = zeros({1, 2, 2, 2}, ElementType::si8);
       },
       "unknown element type: si8"},
      {"fin si32 under fout ui16 and move si16",
       [](WarpCall &c) {
         c.fout = zeros({1, 2, 2, 1}, ElementType::ui16);
         c.fin = zeros({1, 3, 3, 1}, ElementType::si32);
       },
       "unknown element type: si32"},
      {"fin f16 with no position in fout",
       [](WarpCall &c) {
         // The leading extent of 0 leaves nothing to compute, yet the types are still checked: an
         // empty fout does not turn a bad call into a success.
         c.fout = zeros({0, 2, 2, 1}, ElementType::ui16);
         c.move = zeros({0, 2, 2, 2}, ElementType::si32);
         c.fin = zeros({0, 3, 3, 1}, ElementType::f16);
       },
       "unknown element type: f16"},
      {"calcMul of one", [](WarpCall &c) { c.calcMul = {1}; },
       "invalid calcMul info. Should contain 2 elements: ha and wa"},
      {"calcAdd of none", [](WarpCall &c) { c.calcAdd = {}; },
       "invalid calcAdd info. Should contain 2 elements: hb and wb"},
      {"rank 2",
       [](WarpCall &c) {
         // The ranks agree, the move has 2 per position and the channels match, so only the
         // minimum rank is left to fail. The rank 0 fin of the next case gets this message too,
         // although its rank also differs from fout's.
         c.fout = zeros({2, 1}, ElementType::si8);
         c.fin = zeros({3, 1}, ElementType::si8);
         c.move = zeros({2, 2}, ElementType::si16);
       },
       atLeast3},
      {"fin of rank 0", [](WarpCall &c) { c.fin = zeros({}, ElementType::si8); }, atLeast3},
      {"move unlike fout in a leading dim",
       [](WarpCall &c) {
         c.move = zeros({1, 3, 2, 2}, ElementType::si16);
       },
       "invalid move tensor shape. Move should have the dims of fout but the last"},
      {"fin's batch unlike fout's",
       [](WarpCall &c) {
         c.fin = zeros({2, 3, 3, 1}, ElementType::si8);
       },
       "invalid tensor shape. The leading dims of fin and fout must be same"},
      {"no fin row to clamp to",
       [](WarpCall &c) {
         // Clamping needs at least one row and one column to clamp to. The same empty fin passes
         // further down with clampToBorder off, where each tap is the pad value.
         c.fin = zeros({1, 0, 3, 1}, ElementType::si8);
       },
       "invalid tensor shape. Fin should not be empty when clampToBorder is set"},
      {"no fin column to clamp to, nearest",
       [](WarpCall &c) {
         c.fin = zeros({1, 3, 0, 1}, ElementType::si8);
         c.mode = "nearest";
       },
       "invalid tensor shape. Fin should not be empty when clampToBorder is set"},
      {"fin channels -1 with storage",
       [](WarpCall &c) {
         // The extent is changed after the allocation, so the storage stays and the shape alone is
         // bad. The channel count also differs from fout's 1, yet the message is about the
         // negative extent.
         c.fin = zeros({1, 3, 3, 1}, ElementType::si8);
         c.fin.shape[3] = -1;
       },
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 3 is below 0"},
      {"fin without storage", [](WarpCall &c) { c.fin.storage.reset(); }, "fin has no storage for its shape"},
      // Refused as a record refuses a view past its bytes.
      {"move past its storage", [](WarpCall &c) { c.move.offset = 4096; },
       "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's 16 bytes do not hold the "
       "elements its shape and strides address"},
  };
  for (const Case &c : cases) {
    WarpCall call;
    c.change(call);
    const std::vector<long> before = patternsOf(call.fout);
    const LogicalResult result = call.run();
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(patternsOf(call.fout), before) << c.what << ": fout written";
  }
  // The unchanged call succeeds, which ties each refusal above to its case's change.
  WarpCall passes;
  const LogicalResult result = passes.run();
  EXPECT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(result.message, "");
  // The edges of the checks pass: moveFracBitNum at fin's width or below 0,
  // a pad variant with an empty fin.
  for (long bits : {8L, -1L}) {
    WarpCall edge;
    edge.moveFracBitNum = bits;
    EXPECT_TRUE(edge.run().succeeded) << bits;
  }
  // Without rows in fin all four taps are the pad value, and a blend of four sevens is 7 whatever
  // the weights.
  WarpCall emptyPad;
  emptyPad.fin = zeros({1, 0, 3, 1}, ElementType::si8);
  emptyPad.clampToBorder = false;
  emptyPad.padValue = 7;
  ASSERT_TRUE(emptyPad.run().succeeded);
  EXPECT_EQ(numbersOf(emptyPad.fout), (std::vector<long>{7, 7, 7, 7}));
}

// What fout holds for four equal taps c: the signed result (unsigned fin
// types re-centred) at fout's width, unsigned outputs in offset form.
long closedForm(ElementType finType, ElementType foutType, long c) {
  const int finBits = static_cast<int>(8 * kxtl::getElementByteWidth(finType));
  const int outBits = static_cast<int>(8 * kxtl::getElementByteWidth(foutType));
  const bool finUnsigned = finType == ElementType::ui8 || finType == ElementType::ui16;
  // Unsigned inputs are shifted down by half their range to become signed: ui8 200 gives 72 and
  // ui16 40000 gives 7232. Signed inputs stay as they are.
  const long r = c - (finUnsigned ? 1L << (finBits - 1) : 0);
  const long modulus = 1L << outBits;
  // Adds half of fout's range and wraps. The second modulo is needed because % keeps the sign of a
  // negative left side: si16 -200 into ui8 is -200 + 128 = -72, and -72 + 256 = 184.
  if (foutType == ElementType::ui8 || foutType == ElementType::ui16)
    return ((r + modulus / 2) % modulus + modulus) % modulus;
  // Wraps to fout's width and then folds the upper half to negatives; nothing saturates. An si16
  // 200 into si8 has low 200, at least 128, and gives -56.
  const long low = ((r % modulus) + modulus) % modulus;
  return low >= modulus / 2 ? low - modulus : low;
}

// The value of a marked position, the lowest of each output type; it replaces the blended result
// and so does not depend on fin.
long markOf(ElementType foutType) {
  return foutType == ElementType::si8 ? -128 : (foutType == ElementType::si16 ? -32768 : 0);
}

// Checks the helper itself against fixed numbers, without a warp, since the constant-image test
// takes its expected values from it. For ui16 40000 into ui8: 40000 - 32768 = 7232, 7232 + 128 =
// 7360, and 7360 modulo 256 is 192.
TEST(AaeWarpEntry, ClosedFormsOfListedPairs) {
  struct Case {
    ElementType fin, fout;
    long c, expected;
  };
  const std::vector<Case> cases = {
      {ElementType::si8, ElementType::ui8, -128, 0},       {ElementType::si8, ElementType::ui8, 127, 255},
      {ElementType::si16, ElementType::ui8, 1000, 104},    {ElementType::si16, ElementType::ui8, -128, 0},
      {ElementType::ui16, ElementType::ui8, 40000, 192},   {ElementType::ui16, ElementType::ui8, 0, 128},
      {ElementType::ui8, ElementType::si16, 200, 72},      {ElementType::ui8, ElementType::si16, 0, -128},
      {ElementType::ui16, ElementType::si16, 40000, 7232}, {ElementType::ui8, ElementType::ui8, 200, 200},
  };
  for (const Case &c : cases)
    EXPECT_EQ(closedForm(c.fin, c.fout, c.c), c.expected);
}

const std::vector<ElementType> dataTypes = {ElementType::si8, ElementType::ui8, ElementType::si16, ElementType::ui16};

// Constant images: every member, both move types and with the marks on or
// off, at random moves; traced runs store the same.
TEST(AaeWarpEntry, ConstantImagesOfEveryMember) {
  // One generator with a fixed seed runs through all combinations, so a draw added or removed
  // early on changes the inputs of the later ones.
  std::mt19937 rng(89);
  for (ElementType finType : dataTypes)
    for (ElementType foutType : dataTypes)
      for (ElementType moveType : {ElementType::si16, ElementType::si32})
        for (int variant = 0; variant < 8; ++variant)
          for (bool marks : {false, true}) {
            const bool wide = kxtl::getElementByteWidth(finType) == 2;
            const int bits = wide ? 16 : 8;
            const long finH = 3, finW = 4, outH = 3, outW = 3, lead = 2, channels = 2;
            const long typeMax = (1L << bits) - 1;
            const long one = 1L << bits;
            const bool finSigned = finType == ElementType::si8 || finType == ElementType::si16;
            const long c = std::uniform_int_distribution<long>(0, typeMax)(rng) - (finSigned ? one / 2 : 0);
            WarpCall call;
            call.fin = tensorOfValues({lead, finH, finW, channels}, finType,
                                      std::vector<long>(lead * finH * finW * channels, c));
            call.fout = zeros({lead, outH, outW, channels}, foutType);
            // Fractions of every size, rows one above to one below fin.
            const long moveFrac = moveType == ElementType::si16 && wide ? 12 : bits;
            const long scale = 1L << (bits - moveFrac);
            std::uniform_int_distribution<long> pick(-one / scale, 2 * one / scale);
            std::vector<long> moves(lead * outH * outW * 2);
            for (long &m : moves)
              m = pick(rng);
            call.move = tensorOfValues({lead, outH, outW, 2}, moveType, moves);
            call.moveFracBitNum = moveFrac;
            // The 4 in the variant picks the mode, the 2 the clamping and the 1 the rounding, so 0
            // to 7 run through all eight combinations.
            call.mode = variant & 4 ? "nearest" : "bilinear";
            call.clampToBorder = (variant & 2) != 0;
            call.roundResult = (variant & 1) != 0;
            // Padding with the image's own constant makes taps outside fin equal to those inside,
            // so clamping and padding share one expected value.
            call.padValue = c;
            call.markExceedTop = call.markExceedBottom = marks;
            std::vector<long> expected;
            for (long p = 0; p < lead * outH * outW; ++p) {
              const long oh = (p / outW) % outH;
              // moves[2 * p] is the row part, as moveYFirst is set; the output row is added with
              // stride 1 and start 0.
              const long curH = moves[2 * p] * scale + (oh << bits);
              const long top = curH >> bits;
              // The bottom mark goes by the row after top: with 3 rows in fin, top 0 and 1 are
              // unmarked while 2 is marked even at a zero fraction. The right shift rounds down,
              // so any fraction above row 0 gives a negative top and is marked.
              const bool marked = marks && (top < 0 || top + 1 >= finH);
              for (long ch = 0; ch < channels; ++ch)
                expected.push_back(marked ? markOf(foutType) : closedForm(finType, foutType, c));
            }
            const std::string what = std::string(kxtl::getElementTypeName(finType)) + " into " +
                                     kxtl::getElementTypeName(foutType) + " by " + kxtl::getElementTypeName(moveType) +
                                     ", variant " + std::to_string(variant) + (marks ? ", marks" : "") + ", c " +
                                     std::to_string(c);
            const LogicalResult result = call.run();
            ASSERT_TRUE(result.succeeded) << what << ": " << result.message;
            EXPECT_EQ(numbersOf(call.fout), expected) << what;
            // The untraced call has to come before this object is made. fout is replaced by zeros
            // before the traced call, so the values checked cannot be left over from the first
            // one.
            m25test::TraceAt trace({1, 2, 1, 1});
            call.fout = zeros({lead, outH, outW, channels}, foutType);
            ASSERT_TRUE(call.run().succeeded) << what;
            EXPECT_EQ(numbersOf(call.fout), expected) << what << " traced";
          }
}

// Random images and fractional moves: for every member the traced run
// stores what the untraced one does, whichever element is traced.
TEST(AaeWarpEntry, TracedStoresWhatUntracedDoes) {
  std::mt19937 rng(8989);
  for (ElementType finType : dataTypes)
    for (ElementType foutType : dataTypes)
      for (ElementType moveType : {ElementType::si16, ElementType::si32})
        for (int variant = 0; variant < 8; ++variant) {
          const int bits = static_cast<int>(8 * kxtl::getElementByteWidth(finType));
          std::uniform_int_distribution<long> sample(0, (1L << bits) - 1);
          std::vector<long> finValues(1 * 3 * 4 * 2);
          for (long &v : finValues)
            v = sample(rng);
          WarpCall call;
          call.fin = tensorOfValues({1, 3, 4, 2}, finType, finValues);
          call.moveFracBitNum = moveType == ElementType::si16 && bits == 16 ? 12 : bits;
          const long scale = 1L << (bits - call.moveFracBitNum);
          // Two pixels back to four on reaches past both ends of the 3 x 4 fin. With 12 fraction
          // bits the largest move is 16384, which still fits si16.
          std::uniform_int_distribution<long> pick(-(2L << bits) / scale, (4L << bits) / scale);
          std::vector<long> moves(1 * 2 * 3 * 2);
          for (long &m : moves)
            m = pick(rng);
          call.move = tensorOfValues({1, 2, 3, 2}, moveType, moves);
          call.mode = variant & 4 ? "nearest" : "bilinear";
          call.clampToBorder = (variant & 2) != 0;
          call.roundResult = (variant & 1) != 0;
          call.padValue = sample(rng);
          call.markExceedTop = (variant & 1) != 0;
          call.markExceedBottom = (variant & 2) == 0;
          call.fout = zeros({1, 2, 3, 2}, foutType);
          ASSERT_TRUE(call.run().succeeded);
          const std::vector<long> untraced = patternsOf(call.fout);
          const std::string what = std::string(kxtl::getElementTypeName(finType)) + " into " +
                                   kxtl::getElementTypeName(foutType) + ", variant " + std::to_string(variant);
          for (const std::vector<long> &point : std::vector<std::vector<long>>{{0, 1, 2, 1}, {0, 0, 0, 0}, {9}}) {
            m25test::TraceAt trace(point);
            call.fout = zeros({1, 2, 3, 2}, foutType);
            ASSERT_TRUE(call.run().succeeded) << what;
            EXPECT_EQ(patternsOf(call.fout), untraced) << what;
            // A point of one entry names no element: nothing is written.
            if (point.size() == 1) {
              EXPECT_TRUE(trace.lines().empty()) << what;
            }
          }
        }
}

// One position of a fin [1, 2, 2, 1] of the given corners; noCoordTerm,
// moves (y, x) at fin's fraction bits through si32.
WarpCall onePixel(ElementType finType, ElementType foutType, const std::vector<long> &corners, long moveY, long moveX) {
  WarpCall call;
  call.fin = tensorOfValues({1, 2, 2, 1}, finType, corners);
  call.fout = zeros({1, 1, 1, 1}, foutType);
  call.move = tensorOfValues({1, 1, 1, 2}, ElementType::si32, {moveY, moveX});
  // A whole pixel is 256 for an 8-bit fin and 65536 for a 16-bit one; the second does not fit
  // si16, hence the si32 move. The corners are listed as top left, top right, bottom left, bottom
  // right.
  call.moveFracBitNum = 8 * kxtl::getElementByteWidth(finType);
  call.noCoordTerm = true;
  return call;
}

TEST(AaeWarpEntry, WorkedValuesOfTheOutputs) {
  struct Case {
    const char *what;
    ElementType fin, fout;
    std::vector<long> corners;
    long moveY, moveX;
    const char *mode;
    bool round;
    long expected;
  };
  const ElementType si8 = ElementType::si8, ui8 = ElementType::ui8, si16 = ElementType::si16, ui16 = ElementType::ui16;
  // For ui8 127.5 the signed samples are -128 and 127; their mean -0.5 rounds up to 0, and 128 is
  // added back. In nearest mode half a pixel decides: of 65536, a row move of 32768 goes down and
  // a column move of 32767 stays left, so 40000 is read from the bottom left corner.
  const std::vector<Case> cases = {
      {"si8 -5 into ui8", si8, ui8, {-5, -5, -5, -5}, 0, 0, "bilinear", true, 123},
      {"ui8 127.5 rounds to 128", ui8, ui8, {0, 255, 0, 255}, 0, 128, "bilinear", true, 128},
      {"si16 300 wraps into ui8", si16, ui8, {300, 300, 300, 300}, 0, 0, "bilinear", true, 172},
      {"si16 -200 wraps into ui8", si16, ui8, {-200, -200, -200, -200}, 0, 0, "bilinear", true, 184},
      {"ui16 40000 into ui8", ui16, ui8, {40000, 40000, 40000, 40000}, 0, 0, "bilinear", true, 192},
      {"rounding before the ui8 offset", si8, ui8, {0, 1, 0, 1}, 0, 128, "bilinear", true, 129},
      {"si8 half into ui16, round", si8, ui16, {0, 1, 0, 1}, 0, 128, "bilinear", true, 32769},
      {"si8 half into ui16, floor", si8, ui16, {0, 1, 0, 1}, 0, 128, "bilinear", false, 32768},
      {"ui8 200 into ui16", ui8, ui16, {200, 200, 200, 200}, 77, 99, "bilinear", true, 32840},
      {"ui16 -32768 written as 0", si16, ui16, {-32768, -32768, -32768, -32768}, 0, 0, "bilinear", true, 0},
      {"ui16 zeros written as 0", ui16, ui16, {0, 0, 0, 0}, 0, 0, "bilinear", true, 0},
      {"nearest si8 -5 into ui16", si8, ui16, {-5, 9, 9, 9}, 0, 0, "nearest", false, 32763},
      {"nearest ui8 200 into ui16", ui8, ui16, {9, 200, 9, 9}, 0, 128, "nearest", true, 32840},
      {"nearest ui16 40000 into ui16", ui16, ui16, {9, 9, 40000, 9}, 32768, 32767, "nearest", true, 40000},
      {"nearest ui8 200 into si16", ui8, si16, {9, 9, 9, 200}, 200, 200, "nearest", true, 72},
      {"nearest ui16 40000 into si16", ui16, si16, {40000, 9, 9, 9}, 127, 32767, "nearest", false, 7232},
      {"nearest si8 -5 into si16", si8, si16, {-5, 9, 9, 9}, 127, 0, "nearest", true, -5},
  };
  for (const Case &c : cases) {
    WarpCall call = onePixel(c.fin, c.fout, c.corners, c.moveY, c.moveX);
    call.mode = c.mode;
    call.roundResult = c.round;
    ASSERT_TRUE(call.run().succeeded) << c.what;
    EXPECT_EQ(numbersOf(call.fout), std::vector<long>{c.expected}) << c.what;
  }
}

TEST(AaeWarpEntry, CoordinateLimitsByFinWidth) {
  // A 16-bit fin: the inner clamp at 2^31 - 1 before the addend, the outer
  // range +-2^29 in the trace; without limits the row runs past fin.
  struct Case {
    bool limit;
    long expected;
    const char *ranges;
  };
  const std::vector<Case> cases = {
      {true, 40000 - 32768, "resMinLimit -536870912, resMaxLimit 536870911)"},
      {false, 1000 - 32768, "resMinLimit -9223372036854775808, resMaxLimit 9223372036854775807)"},
  };
  for (const Case &c : cases) {
    // The row product is 2147483647 * 32767 = 70366596661249. Limited, it is cut to 2147483647 and
    // the addend brings it to 0, so row 0 gives 40000; unlimited, the sum is 70364449177602 and
    // the row clamps to 1, which holds 1000. A multiplier of 0 holds the column at 0.
    WarpCall call = onePixel(ElementType::ui16, ElementType::si16, {40000, 2, 1000, 4}, 2147483647, 0);
    call.useCalcParams = true;
    call.calcMul = {32767, 0};
    call.calcAdd = {-2147483647, 0};
    call.limitCoordRange = c.limit;
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(call.run().succeeded);
    EXPECT_EQ(numbersOf(call.fout), std::vector<long>{c.expected}) << c.limit;
    const Lines lines = trace.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[1].find(c.ranges), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].rfind(c.limit ? "curH 0 = " : "curH 70364449177602 = ", 0), 0u) << lines[1];
  }
}

TEST(AaeWarpEntry, FinWithChannelsApartAsDense) {
  // fin's channels every other element of a wider tensor: the same fout as
  // from a packed fin.
  std::vector<long> wideValues(1 * 3 * 3 * 4);
  // The 36 values are distinct, 251 being prime, so reading a neighbouring channel cannot give the
  // same bytes.
  for (std::size_t i = 0; i < wideValues.size(); ++i)
    wideValues[i] = static_cast<long>(i * 37 % 251);
  const Tensor wide = tensorOfValues({1, 3, 3, 4}, ElementType::ui8, wideValues);
  Tensor apart = wide;
  // For one-byte elements the stride of 2 selects channels 0 and 2 of four; the pixel stride of
  // the wide tensor stays, leaving channels 1 and 3 as gaps.
  apart.shape[3] = 2;
  apart.strides[3] = 2;
  WarpCall strided;
  strided.fin = apart;
  strided.fout = zeros({1, 2, 2, 2}, ElementType::si16);
  strided.move = tensorOfValues({1, 2, 2, 2}, ElementType::si16, {100, 300, -50, 77, 400, 129, 0, 600});
  // The copied call still refers to the same storages, so packed needs a fout of its own;
  // otherwise both runs would write one buffer and the comparison below would hold for any result.
  WarpCall packed = strided;
  packed.fin = kxtl::makeContiguousCopy(apart);
  packed.fout = zeros({1, 2, 2, 2}, ElementType::si16);
  ASSERT_TRUE(strided.run().succeeded);
  ASSERT_TRUE(packed.run().succeeded);
  EXPECT_EQ(numbersOf(strided.fout), numbersOf(packed.fout));
  EXPECT_NE(numbersOf(packed.fout), std::vector<long>(8, 0));
}

TEST(AaeWarpEntry, PadVariantsWhollyOutsideFin) {
  // padValue 0 into ui16: the si8 zero is 32768, the ui8 zero re-centred 32640.
  for (const auto &[finType, expected] :
       std::vector<std::pair<ElementType, long>>{{ElementType::si8, 32768}, {ElementType::ui8, 32640}}) {
    // Five rows down and seven columns left puts the sample outside the 2 x 2 fin on both axes.
    // The pad value goes through the same re-centring as a sample: 0 - 128 + 32768 = 32640 for
    // ui8.
    WarpCall call = onePixel(finType, ElementType::ui16, {1, 2, 3, 4}, 5 * 256, -7 * 256);
    call.clampToBorder = false;
    call.mode = "nearest";
    ASSERT_TRUE(call.run().succeeded);
    EXPECT_EQ(numbersOf(call.fout), std::vector<long>{expected});
  }
  // ui8 padValue 255 into si16, both columns left of fin: 127.
  WarpCall left = onePixel(ElementType::ui8, ElementType::si16, {1, 2, 3, 4}, 64, -3 * 256);
  // The quarter row lies within fin; it is the columns -3 and -2 that turn all four taps into the
  // pad value, so the weights do not matter and 255 - 128 is left.
  left.clampToBorder = false;
  left.padValue = 255;
  ASSERT_TRUE(left.run().succeeded);
  EXPECT_EQ(numbersOf(left.fout), std::vector<long>{127});
  // si8 padValue -128 into ui8: 0.
  WarpCall intoUi8 = onePixel(ElementType::si8, ElementType::ui8, {1, 2, 3, 4}, 64, -3 * 256);
  intoUi8.clampToBorder = false;
  intoUi8.padValue = -128;
  ASSERT_TRUE(intoUi8.run().succeeded);
  EXPECT_EQ(numbersOf(intoUi8.fout), std::vector<long>{0});
}

TEST(AaeWarpEntryTrace, UnsignedOutputs) {
  // ui8: the offset line after the blend, the fout line unsigned.
  WarpCall intoUi8 = onePixel(ElementType::si8, ElementType::ui8, {-5, -5, -5, -5}, 0, 0);
  {
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(intoUi8.run().succeeded);
    const Lines lines = trace.lines();
    // Nine lines up to the four taps, four for the blend, one for the offset and one for the
    // store.
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[13], "res = res(-5) + 128 -> 123");
    EXPECT_EQ(lines[14], "fout[0,0,0,0] = res // 123");
  }
  // ui16 from ui8: re-centring lines, the conversion line with 32768.
  WarpCall intoUi16 = onePixel(ElementType::ui8, ElementType::ui16, {200, 200, 200, 200}, 0, 0);
  {
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(intoUi16.run().succeeded);
    const Lines lines = trace.lines();
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[5], "tl = fin[0,0,0,0] // 200");
    const Lines recentred = {" tl = tl(200) - 128 -> 72", " tr = tr(200) - 128 -> 72", " bl = bl(200) - 128 -> 72",
                             " br = br(200) - 128 -> 72"};
    EXPECT_EQ(Lines(lines.begin() + 9, lines.begin() + 13), recentred);
    EXPECT_EQ(lines[16], "res = rv >>~ 16 -> 72");
    EXPECT_EQ(lines[17], "res = res(72) + 32768 -> 32840");
    EXPECT_EQ(lines[18], "fout[0,0,0,0] = res // 32840");
  }
  // ui16 marked at the top or the bottom: the line with 0 after the
  // conversion line.
  WarpCall top = onePixel(ElementType::si8, ElementType::ui16, {1, 2, 3, 4}, -256, 0);
  // Row -1 is clamped to row 0 and blended as usual, so the conversion line still shows 1; the
  // mark then overwrites the result.
  top.markExceedTop = true;
  {
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(top.run().succeeded);
    const Lines lines = trace.lines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[13], "res = res(1) + 32768 -> 32769");
    EXPECT_EQ(lines[14], "res = 0 // exceed fin top");
    EXPECT_EQ(lines[15], "fout[0,0,0,0] = res // 0");
  }
  WarpCall bottom = onePixel(ElementType::si8, ElementType::ui16, {1, 2, 3, 4}, 256, 0);
  // Row 1 is inside fin, but the row after it is not, and that is enough for the bottom mark to
  // replace the 3.
  bottom.markExceedBottom = true;
  {
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(bottom.run().succeeded);
    const Lines lines = trace.lines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[13], "res = res(3) + 32768 -> 32771");
    EXPECT_EQ(lines[14], "res = 0 // exceed fin bot");
    EXPECT_EQ(lines[15], "fout[0,0,0,0] = res // 0");
  }
}

TEST(AaeWarpEntryTrace, SignedSixteenBitOutput) {
  // Row -1 clamped to 0 in both rows, a quarter column: every line, then
  // the top mark.
  WarpCall call = onePixel(ElementType::si8, ElementType::si16, {10, 20, 30, 40}, -256, 64);
  call.markExceedTop = true;
  // The row read is clamped to 0, while the mark goes by the unclamped -1. The numbers: 10 * 256 +
  // 10 * 64 = 3200, times 256 is 819200, and 819200 / 65536 = 12.5 rounds to 13. The limits near
  // 2^21 are 8192 pixels at 8 fraction bits.
  const Lines expected = {
      "moveY = -256, moveX = 64",
      "curH -256 = clamp(calcFunc(moveY -256, ha 1, s 0, hb 0)) + coordH 0, resMinLimit -2097152, resMaxLimit 2097151)",
      "curW 64 = clamp(calcFunc(moveX 64, wa 1, s 0, wb 0)) + coordW 0, resMinLimit -2097152, resMaxLimit 2097151)",
      "topIndex 0 = arithRightShift(curH -256, interpBitNum 8)",
      "leftIndex 0 = arithRightShift(curW 64, interpBitNum 8)",
      "tl = fin[0,0,0,0] // 10",
      "tr = fin[0,0,1,0] // 20",
      "bl = fin[0,0,0,0] // 10",
      "br = fin[0,0,1,0] // 20",
      "tv = tl(10) * mask(256) + ( tr(20) - tl(10) ) * hDiff(64) -> 3200",
      "bv = bl(10) * mask(256) + ( br(20) - bl(10) ) * hDiff(64) -> 3200",
      "rv = tv(3200) * mask(256) + ( bv(3200) - tv(3200) ) * vDiff(0) -> 819200",
      "res = rv >>~ 16 -> 13",
      "res = -32768 // exceed fin top",
      "fout[0,0,0,0] = res // -32768",
  };
  {
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(call.run().succeeded);
    EXPECT_EQ(trace.lines(), expected);
  }
  EXPECT_EQ(numbersOf(call.fout), std::vector<long>{-32768});
  // The bottom mark writes its line as the top one does.
  WarpCall bottom = onePixel(ElementType::si8, ElementType::si16, {10, 20, 30, 40}, 256, 0);
  bottom.markExceedBottom = true;
  // Without rounding the trace shows a plain shift, >> in place of >>~.
  bottom.roundResult = false;
  m25test::TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(bottom.run().succeeded);
  const Lines lines = trace.lines();
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[12], "res = rv >> 16 -> 30");
  EXPECT_EQ(lines[13], "res = -32768 // exceed fin bot");
  EXPECT_EQ(lines[14], "fout[0,0,0,0] = res // -32768");
}

TEST(AaeWarpEntryTrace, ShiftInUse) {
  // Under useCalcParams the shift is calcShift modulo 64; without, 0 and
  // calcShift changes nothing.
  struct Case {
    bool useCalcParams;
    long calcShift;
    const char *sText;
    long expected;
  };
  // The product is 65536. Shifted by 0 it lies far past fin and is clamped to the last row and
  // column, 40; by 63 it is 0, the top left 10; by 10 it is 64, a quarter pixel on both axes, and
  // 10 + 2.5 + 5 = 17.5 rounds to 18.
  const std::vector<Case> cases = {
      {true, 64, "s 0", 40},  // 256 * 256 >> 0: one row and one column down
      {true, -1, "s 63", 10}, // the product shifted away
      {true, 10, "s 10", 18}, // 256 * 256 >> 10: a quarter row and column
      {false, 5, "s 0", 40},  // the move itself, one whole pixel
      {false, -70, "s 0", 40},
  };
  for (const Case &c : cases) {
    WarpCall call = onePixel(ElementType::si8, ElementType::si16, {10, 20, 30, 40}, 256, 256);
    call.useCalcParams = c.useCalcParams;
    call.calcMul = {256, 256};
    call.calcShift = c.calcShift;
    call.limitCoordRange = false;
    m25test::TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(call.run().succeeded) << c.calcShift;
    const Lines lines = trace.lines();
    ASSERT_GE(lines.size(), 3u);
    // The commas on both sides keep a shift from matching the start of a longer number; the row
    // and column lines must show the same shift.
    EXPECT_NE(lines[1].find(std::string(", ") + c.sText + ","), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(std::string(", ") + c.sText + ","), std::string::npos) << lines[2];
    EXPECT_EQ(numbersOf(call.fout), std::vector<long>{c.expected}) << c.calcShift;
  }
}

// One row of the included table, filled by position, so the order of the fields must stay that of
// the rows. type serves fin and fout, and expected holds zero-extended bit patterns, as patternsOf
// returns them.
struct NearestFixtureCase {
  ElementType type, move;
  bool clamp, moveYFirst, noCoordTerm, top, bottom;
  std::vector<long> start, stride;
  long moveFracBitNum;
  std::vector<long> finShape, moveShape, foutShape;
  std::vector<long> fin, moves, expected;
};

const std::vector<NearestFixtureCase> nearestFixtureCases = {
#include "fixtures/warp_nearest_fixture.inc"
};

TEST(AaeWarpNearestEntry, WholePixelsOfWideTypesAgainstNumpy) {
  // The fixed count catches a table that lost rows, since a shorter loop would still pass.
  ASSERT_EQ(nearestFixtureCases.size(), 16u);
  for (std::size_t i = 0; i < nearestFixtureCases.size(); ++i) {
    const NearestFixtureCase &c = nearestFixtureCases[i];
    WarpCall call;
    call.fin = tensorOfValues(c.finShape, c.type, c.fin);
    call.move = tensorOfValues(c.moveShape, c.move, c.moves);
    call.fout = zeros(c.foutShape, c.type);
    call.clampToBorder = c.clamp;
    call.moveYFirst = c.moveYFirst;
    call.noCoordTerm = c.noCoordTerm;
    call.markExceedTop = c.top;
    call.markExceedBottom = c.bottom;
    call.start = c.start;
    call.stride = c.stride;
    call.moveFracBitNum = c.moveFracBitNum;
    const LogicalResult result = call.runNearest();
    ASSERT_TRUE(result.succeeded) << "case " << i << ": " << result.message;
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(patternsOf(call.fout), c.expected) << "case " << i;
    // A fout whose elements lie apart gets the same through the copy back.
    Tensor wide = zeros({c.foutShape[0], c.foutShape[1], c.foutShape[2], 2 * c.foutShape[3]}, c.type);
    // Copies share the storage: the run writes through call.fout, and patternsOf reads the result
    // through strided. Halving the last extent and doubling its stride takes every other element
    // of wide.
    Tensor strided = wide;
    strided.shape[3] = c.foutShape[3];
    strided.strides[3] *= 2;
    call.fout = strided;
    ASSERT_TRUE(call.runNearest().succeeded) << "case " << i;
    EXPECT_EQ(patternsOf(strided), c.expected) << "case " << i << " strided";
  }
}

TEST(AaeWarpNearestEntry, Refusals) {
  // padValue first, for every type, si8 too.
  WarpCall pad;
  pad.padValue = 1;
  // A start of one element is wrong too, yet the pad message comes back, so padValue is checked
  // before the lists.
  pad.start = {0};
  LogicalResult result = pad.runNearest();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "only support pad value 0 for varied type(>= 16bit)");
  // Where the warp refuses, an empty message: the byte view has 8 fraction
  // bits whatever the width.
  WarpCall wide;
  wide.fin = zeros({1, 3, 3, 1}, ElementType::si16);
  wide.fout = zeros({1, 2, 2, 1}, ElementType::si16);
  // 12 is within the 16 bits that the plain warp allows for an si16 fin; here the limit is 8,
  // because fin is handed on as bytes.
  wide.moveFracBitNum = 12;
  const std::vector<long> before = patternsOf(wide.fout);
  result = wide.runNearest();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(patternsOf(wide.fout), before);
  WarpCall badMove;
  badMove.move = zeros({1, 2, 2, 2}, ElementType::si8);
  result = badMove.runNearest();
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "");
  // si16 marked at the top: every byte 0x80.
  WarpCall marked;
  marked.fin = tensorOfValues({1, 2, 2, 1}, ElementType::si16, {1, 2, 3, 4});
  marked.fout = zeros({1, 1, 2, 1}, ElementType::si16);
  // Position 0 lies one row above fin and is marked in both bytes: 0x8080 is -32640, not the
  // -32768 that the plain warp writes for si16. Position 1 is one column right in row 0 and reads
  // 2.
  marked.move = tensorOfValues({1, 1, 2, 2}, ElementType::si16, {-256, 0, 0, 256});
  marked.markExceedTop = true;
  marked.noCoordTerm = true;
  ASSERT_TRUE(marked.runNearest().succeeded);
  EXPECT_EQ(numbersOf(marked.fout), (std::vector<long>{-32640, 2}));
}

} // namespace
