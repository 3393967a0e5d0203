// The older unit's run-length pairs: worked cases bit for bit, round trips,
// the refusals in check order, trace lines, and the registered encoder run
// by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "kxtl/m25/codec.h"

namespace {

using namespace m25test;
using codectest::sparseCopy;
using codectest::ui16;
using codectest::ui32;
using codectest::ui8;
using kxtl::LogicalResult;
using kxtl::m25::intrinsic::RunLengthDecode;
using kxtl::m25::intrinsic::RunLengthEncode;
using kxtl::m25::intrinsic::RunLengthEncodePyBinding;
using kxtl::m25::intrinsic::RunLengthEncodePyBindingInfer;
using Lines = std::vector<std::string>;

// The extent comes from the list, and wide chooses between 16-bit and 8-bit elements. The pair
// tensors in the tests must be given the matching width.
Tensor dataOf(bool wide, const std::vector<int> &values) {
  const long n = static_cast<long>(values.size());
  return wide ? si16({n}, values) : si8({n}, values);
}

// The pairs as (value bits, count) numbers, whatever the width.
std::vector<unsigned> pairsOf(const Tensor &pairs) {
  // Widening to unsigned lets one expected list serve both widths. Tensors that are not ui8 are
  // read as 16-bit elements, so the argument must be ui8 or ui16.
  std::vector<unsigned> numbers;
  if (pairs.type == ElementType::ui8)
    for (auto v : valuesOf<std::uint8_t>(pairs))
      numbers.push_back(v);
  else
    for (auto v : valuesOf<std::uint16_t>(pairs))
      numbers.push_back(v);
  return numbers;
}

// The pairs are a flat list of value bits and count in turn, so their number is half the list's
// length.
struct EncodeCase {
  const char *name;
  bool wide;
  std::vector<int> values;
  std::vector<unsigned> pairs;
};

std::vector<EncodeCase> encodeCases() {
  std::vector<int> alternating;
  // Neighbours always differ, so seven values give seven pairs: the largest output an input of
  // this length can have.
  for (int i = 0; i < 7; ++i)
    alternating.push_back(i % 2 == 0 ? 3 : -3);
  // A count cannot exceed what its element holds, so long runs are split: 300 = 255 + 45 in 8 bits
  // and 70000 = 65535 + 4465 in 16 bits. Negative values appear as their unsigned bits: -7 is 256
  // - 7 = 249, and -2 is 65536 - 2 = 65534. In the last case 255 equal values fill one pair
  // exactly, and no further pair follows.
  return {
      {"300 equal si8 values split at 255", false, std::vector<int>(300, -7), {249, 255, 249, 45}},
      {"70000 equal si16 values split at 65535", true, std::vector<int>(70000, 1234), {1234, 65535, 1234, 4465}},
      {"alternating values give one pair each", false, alternating, {3, 1, 253, 1, 3, 1, 253, 1, 3, 1, 253, 1, 3, 1}},
      {"a single element", true, {-2}, {65534, 1}},
      {"negative values as their bits", false, {-1, -1, 5}, {255, 2, 5, 1}},
      {"a run ending at the cap starts a new pair of the same value", false, std::vector<int>(255, 4), {4, 255}},
  };
}

TEST(M25RunLength, WorkedCasesBitForBitAndBack) {
  for (const EncodeCase &c : encodeCases()) {
    SCOPED_TRACE(c.name);
    const Tensor fin = dataOf(c.wide, c.values);
    const long n = static_cast<long>(c.values.size());
    // The output has room for n pairs, the worst case in which every value starts a run of its
    // own. The encoder then cuts the first extent to the pairs it wrote.
    Tensor fout = c.wide ? ui16({n, 2}, {}) : ui8({n, 2}, {});
    // The count starts at 99, a number that no case expects, so an encoder that left it alone
    // would be noticed.
    Tensor count = ui32({1}, {99});
    ASSERT_TRUE(RunLengthEncodePyBinding(count, fout, fin).succeeded);
    EXPECT_EQ(fout.shape[0], static_cast<long>(c.pairs.size() / 2));
    EXPECT_EQ(pairsOf(fout), c.pairs);
    EXPECT_EQ(valuesOf<std::uint32_t>(count)[0], c.pairs.size() / 2);

    Tensor back = c.wide ? si16({n}, {}) : si8({n}, {});
    // The decoder reads the pairs through the extent that the encoder cut, so the unused rows
    // behind them are not expanded.
    ASSERT_TRUE(RunLengthDecode(back, fout).succeeded);
    if (c.wide)
      EXPECT_EQ(valuesOf<std::int16_t>(back), valuesOf<std::int16_t>(fin));
    else
      EXPECT_EQ(valuesOf<std::int8_t>(back), valuesOf<std::int8_t>(fin));
  }
}

// Runs read ahead of the pairs written, and pairs ahead of the values: an
// output an element after its input still gives the separate result.
TEST(M25RunLength, AnOutputAnElementAfterItsInputGivesWhatSeparateBuffersGive) {
  for (const EncodeCase &c : encodeCases()) {
    SCOPED_TRACE(c.name);
    const Tensor fin = dataOf(c.wide, c.values);
    const long n = static_cast<long>(c.values.size());
    const ElementType pairType = c.wide ? ElementType::ui16 : ElementType::ui8;
    // The shift is given in bytes, so one element is 2 bytes for 16-bit data and 1 byte for 8-bit
    // data.
    const std::int64_t width = c.wide ? 2 : 1;
    // One element after the input, fout[0,0] and fout[0,1] lie on fin[1] and fin[2]. With
    // alternating values the first pair would be stored there before those values were read, so a
    // plain in-place loop would encode its own output.
    codectest::expectAsSeparateBuffers(codectest::laidOver(fin, {n, 2}, pairType, width),
                                       [](Tensor &fout, const Tensor &in) { return RunLengthEncode(fout, in); });
    Tensor pairs = c.wide ? ui16({n, 2}, {}) : ui8({n, 2}, {});
    ASSERT_TRUE(RunLengthEncode(pairs, fin).succeeded);
    // Here fout[0] lies on pairs[0,1], the first count, and a pair of count 255 would run over the
    // pairs behind it. The decoder must not lose pairs that it has yet to expand.
    codectest::expectAsSeparateBuffers(codectest::laidOver(pairs, {n}, fin.type, width),
                                       [](Tensor &fout, const Tensor &in) { return RunLengthDecode(fout, in); });
  }
}

// The count may be si64 as well as ui32. Three equal values make one pair, which replaces the
// starting -1.
TEST(M25RunLength, CountTakesSi64AndAnEmptyInputGivesNoPairs) {
  Tensor fout = ui8({3, 2}, {});
  Tensor count = si64({1}, {-1});
  ASSERT_TRUE(RunLengthEncodePyBinding(count, fout, si8({3}, {1, 1, 1})).succeeded);
  EXPECT_EQ(valuesOf<std::int64_t>(count), (std::vector<std::int64_t>{1}));

  // No element 0 to start a run from: no pairs at all.
  Tensor empty = ui8({0, 2}, {});
  // An empty input must still store its count: the 7 has to become 0, or a caller would read pairs
  // that do not exist.
  Tensor none = ui32({1}, {7});
  ASSERT_TRUE(RunLengthEncodePyBinding(none, empty, si8({0}, {})).succeeded);
  EXPECT_EQ(empty.shape[0], 0);
  EXPECT_EQ(valuesOf<std::uint32_t>(none)[0], 0u);
}

TEST(M25RunLength, NonDenseFoutReceivesThePairs) {
  Tensor fout = sparseCopy<std::uint8_t>(ui8({3, 2}, {9, 9, 9, 9, 9, 9}));
  // Cutting the extent from 3 to 2 must leave the stride alone. If it were recomputed for a dense
  // tensor, row 1 would be looked for in the gap behind row 0.
  const long rowStride = fout.strides[0];
  ASSERT_TRUE(RunLengthEncode(fout, si8({3}, {-1, -1, 5})).succeeded);
  EXPECT_EQ(fout.shape[0], 2);
  EXPECT_EQ(fout.strides[0], rowStride);
  EXPECT_EQ(pairsOf(fout), (std::vector<unsigned>{255, 2, 5, 1}));
}

// Both the encoder and the decoder tests use this, with fout first as in the calls. For the
// encoder fout holds the pairs; for the decoder it holds the values.
struct RunLengthRefusal {
  const char *message;
  Tensor fout, fin;
};

TEST(M25RunLength, EncoderRefusalsInCheckOrderWriteNothing) {
  const Tensor fin = si8({3}, {1, 2, 2});
  // The first extent is -1 and there is no storage, the state of an output whose size is not
  // settled.
  const Tensor unknownFirst({-1, 2}, {2, 1}, ElementType::ui8, 0, nullptr);
  // The input 1, 2, 2 would give two pairs. An absent fout gets the width message and not one
  // about its rank, so the rank and axis checks let it through.
  const std::vector<RunLengthRefusal> cases = {
      {"fin must have rank of 1, got 2", ui8({2, 3}, {}), si8({3, 1}, {})},
      {"fout must have rank of 2", ui8({3, 2, 1}, {}), fin},
      {"fout last axis must be 2", ui8({3, 3}, {}), fin},
      {"fout first axis size must same as that of fin", ui8({4, 2}, {}), fin},
      {"unknown element type: si32", ui8({3, 2}, {}), si32({3}, {1, 2, 3})},
      // The pairs would be written at fin's width into a wider fout.
      {"fin and fout type must be identical bitwidth", ui16({3, 2}, {}), fin},
      {"fin and fout type must be identical bitwidth", absent(), fin},
      // A size not known yet passes the first-axis check: a dynamic extent
      // whose room of one row holds no two pairs.
      {"fout has no room for 2 pairs: its dynamic extent -1 at axis 0 gives room for 1", unknownFirst, fin},
  };
  for (const RunLengthRefusal &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor fout = c.fout;
    // Two of the outputs have no bytes to compare, so for them the message and the unchanged
    // extent are the whole check.
    const std::vector<std::uint8_t> before = fout.hasData() ? codectest::bytesOf(fout) : std::vector<std::uint8_t>{};
    const LogicalResult result = RunLengthEncode(fout, c.fin);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(fout.shape[0], c.fout.shape[0]);
    if (fout.hasData()) {
      EXPECT_EQ(codectest::bytesOf(fout), before);
    }
  }
}

TEST(M25RunLength, RegisteredFormFailsWithoutTextAndChecksItsCount) {
  Tensor fout = ui8({3, 2}, {});
  Tensor count = ui32({1}, {5});
  // The rank 2 input gets a text from RunLengthEncode, but the registered form passes on only the
  // failure, with an empty message. The texts reach a caller through the infer function instead.
  const LogicalResult refused = RunLengthEncodePyBinding(count, fout, si8({3, 1}, {}));
  EXPECT_FALSE(refused.succeeded);
  EXPECT_EQ(refused.message, "");

  // Input and pairs are valid here, so the type of the count alone causes the refusal. It has to
  // come before the encoding: the extent 3 and the sevens must survive.
  for (auto [bad, message] : {std::pair{si32({1}, {0}), "unknown element type: si32"},
                              std::pair{absent(), "unknown element type: invalid"}}) {
    Tensor counted = bad;
    Tensor pairs = ui8({3, 2}, {7, 7, 7, 7, 7, 7});
    const LogicalResult result = RunLengthEncodePyBinding(counted, pairs, si8({3}, {1, 1, 2}));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, message);
    EXPECT_EQ(pairs.shape[0], 3);
    EXPECT_EQ(pairsOf(pairs), (std::vector<unsigned>(6, 7)));
  }
}

TEST(M25RunLength, InferSetsTheCountFirstAndThePairShape) {
  // Both outputs start as default tensors, so every property checked below was set by the infer
  // function.
  Tensor count, fout;
  ASSERT_TRUE(RunLengthEncodePyBindingInfer(count, fout, si16({5}, {})).succeeded);
  EXPECT_EQ(count.rank, 1);
  EXPECT_EQ(count.shape[0], 1);
  EXPECT_EQ(count.type, ElementType::ui32);
  EXPECT_EQ(fout.type, ElementType::ui16);
  // The number of pairs depends on the values, which inference does not have, so the shape is the
  // worst case: one pair for each of the 5 elements.
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{5, 2}));

  Tensor other, pairs;
  const LogicalResult refused = RunLengthEncodePyBindingInfer(other, pairs, si32({5}, {}));
  EXPECT_EQ(refused.message, "unsupported fin type");
  // The count is already typed although the input was refused, which shows that it is set before
  // the input's type is checked.
  EXPECT_EQ(other.type, ElementType::ui32);
  // The encoder's refusals, with the messages its registered form drops.
  Tensor matrixCount, matrixPairs;
  EXPECT_EQ(RunLengthEncodePyBindingInfer(matrixCount, matrixPairs, si16({5, 2}, {})).message,
            "fin must have rank of 1, got 2");
  // The rank check fails before fout is given a shape, so it keeps rank 0.
  EXPECT_EQ(matrixPairs.rank, 0);
}

TEST(M25RunLength, DecoderRefusalsInCheckOrderWriteNothing) {
  // The two pairs expand to 5, 5, -1, so a valid si8 output needs room for 3 elements.
  const Tensor pairs = ui8({2, 2}, {5, 2, 255, 1});
  // The case with an output of 2 elements needs the counts added up before the first store:
  // storing while counting would leave two values behind when the refusal came.
  const std::vector<RunLengthRefusal> cases = {
      {"fout must have rank of 1", si8({3, 1}, {}), pairs},
      {"fin must have rank of 2", si8({3}, {}), ui8({4}, {})},
      {"fin last axis must be 2", si8({3}, {}), ui8({2, 3}, {})},
      {"unknown element type: ui8", ui8({3}, {}), pairs},
      // The pairs are read at fout's width.
      {"fin and fout type must be identical bitwidth", si16({3}, {}), pairs},
      {"fin must have rank of 2", si8({3}, {}), ui8({}, {})},
      // More elements than fout holds.
      {"the pairs expand to 3 elements, more than the 2 of fout", si8({2}, {}), pairs},
      {"fin has no storage for its elements", si8({3}, {}), Tensor({2, 2}, {2, 1}, ElementType::ui8, 0, nullptr)},
      {"fout has no storage for its elements", Tensor({3}, {1}, ElementType::si8, 0, nullptr), pairs},
  };
  for (const RunLengthRefusal &c : cases) {
    SCOPED_TRACE(c.message);
    Tensor fout = c.fout;
    // One case passes an output without storage, which has no bytes to save or compare.
    const std::vector<std::uint8_t> before = fout.storage ? codectest::bytesOf(fout) : std::vector<std::uint8_t>{};
    const LogicalResult result = RunLengthDecode(fout, c.fin);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    if (fout.storage) {
      EXPECT_EQ(codectest::bytesOf(fout), before);
    }
  }
}

TEST(M25RunLength, DecoderSkipsEmptyPairsAndWritesANonDenseFout) {
  Tensor fout = sparseCopy<std::int8_t>(si8({4}, {9, 9, 9, 9}));
  // The counts 2, 0 and 1 fill three of the four elements. Unlike the encoder, the decoder leaves
  // the extent as it is, so the caller still sees 4 values and must know how many were decoded.
  ASSERT_TRUE(RunLengthDecode(fout, ui8({3, 2}, {7, 2, 1, 0, 253, 1})).succeeded);
  // The empty pair moves nothing; the last element keeps its value.
  EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{7, 7, -3, 9}));
}

TEST(M25RunLengthTrace, TheTracedElementLogsItsStep) {
  const Tensor fin = si8({3}, {7, 7, 3});
  // For the input 7, 7, 3, element 0 opens the first pair and raises its count to 1. Element 2
  // differs from its predecessor, so the finished pair (7, 2) is logged before the new pair (3,
  // 1). The point {1, 0} has two coordinates and fits no element of a rank 1 input.
  const std::vector<std::pair<std::vector<long>, Lines>> cases = {
      {{0}, {"val = fin[0] // 7", "append to:", " fout[0,0] = 7", " fout[0,1]++ // 1"}},
      {{2},
       {"val = fin[2] // 3", "emplace new fout! previous fout:", " fout[0,0] = 7", " fout[0,1] = 2",
        "emplace new fout! previous fout:", " fout[1,0] = 3", " fout[1,1] = 1"}},
      {{1, 0}, {}},
  };
  for (const auto &[point, lines] : cases) {
    // The untraced run comes first and serves as the reference: tracing may add lines but must not
    // change the pairs.
    Tensor plain = ui8({3, 2}, {});
    ASSERT_TRUE(RunLengthEncode(plain, fin).succeeded);
    Tensor traced = ui8({3, 2}, {});
    TraceAt trace(point);
    ASSERT_TRUE(RunLengthEncode(traced, fin).succeeded);
    EXPECT_EQ(trace.lines(), lines);
    EXPECT_EQ(pairsOf(traced), pairsOf(plain));
  }
}

TEST(M25RunLengthByName, TheRegisteredEncoderGivesPairsAndTheirCount) {
  host::HostArray fin = host::HostArray::of<std::int8_t>(ElementType::si8, {5}, {4, 4, 4, -1, -1});
  const codectest::TwoOutputs run = codectest::runTwoOutputs("m25::RunLengthEncode", {fin.value()});
  // Configuration and execution report separately, and the outputs mean something only if both
  // succeeded, so each is asserted before they are read.
  ASSERT_TRUE(run.config.success) << run.config.message;
  ASSERT_TRUE(run.impl.success) << run.impl.message;
  // The count is the first output and the pairs the second, the order in which the encoder's
  // registered form takes them.
  EXPECT_EQ(run.first.type, ElementType::ui32);
  EXPECT_EQ(run.first.elements<std::uint32_t>(), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(run.second.type, ElementType::ui8);
  EXPECT_EQ(run.second.shape[0], 2);
  const std::vector<std::uint8_t> bytes = run.second.elements<std::uint8_t>();
  // Only the first four bytes are compared because they are the two pairs: 4 three times, and -1
  // as 255 twice.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{4, 3, 255, 2}));
}

} // namespace
