// The whole integer convolution: against numpy with neutral records, by
// name as a host runs it, with the lookup-table stage and its blob rules,
// stage failures, and the multiply-accumulate forwarders.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <limits>

#include "host_run.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/tae.h"
#include "tae_test_support.h"

namespace {

using namespace taetest;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::TaeConvMacPP;

// One convolution with its inputs and expected output, each value list flattened in the order of
// its shape.
struct ConvCase {
  std::vector<long> finShape, weightShape, foutShape, pad;
  long padValue;
  std::vector<long> stride, dilation;
  long groups;
  // Kept as int for readable literals; si8 turns them into tensors of the operand type.
  std::vector<int> fin, weight;
  // Held in 64 bits so that it compares directly with integersOf, whatever the element type of the
  // output.
  std::vector<std::int64_t> fout;
};

#include "fixtures/conv_fixture.inc"

// Records that leave the partial sum as it is: bias 0, no rescale, no shift.
Tensor neutralRecords(long channels) { return records(std::vector<Record>(static_cast<std::size_t>(channels))); }

// The pad value comes before the pad list here, whereas ConvMac and TaeConvMac take them the other
// way round.
LogicalResult run(const ConvCase &c, Tensor &fout, const Tensor &quantInfo, const Tensor &sumin, const Tensor &lut,
                  bool rescale, bool round, bool relu) {
  return TaeConvMacPP(fout, si8(c.finShape, c.fin), si8(c.weightShape, c.weight), quantInfo, sumin, lut, c.padValue,
                      c.pad, c.stride, c.dilation, c.groups, rescale, round, relu);
}

TEST(TaeConvMacPP, NeutralRecordsGiveTheIntegerConvolution) {
  for (std::size_t i = 0; i < std::size(convCases); ++i) {
    const ConvCase &c = convCases[i];
    Tensor fout = integers(ElementType::si32, c.foutShape, {});
    // The record count follows fout's last axis, because quantInfo needs one record per output
    // channel.
    const LogicalResult result =
        run(c, fout, neutralRecords(c.foutShape.back()), absent(), absent(), false, false, false);
    ASSERT_TRUE(result.succeeded) << "case " << i << ": " << result.message;
    EXPECT_EQ(integersOf(fout), c.fout) << "case " << i;
    // Traced at its last element, the same values.
    std::vector<long> last;
    // The last coordinate is each extent less one: shape [1, 2, 2, 2] gives {0, 1, 1, 1}. It has
    // as many entries as fout has axes, which the element walk requires before it matches a trace
    // point.
    for (long extent : c.foutShape)
      last.push_back(extent - 1);
    // A fresh tensor, so that values left by the untraced run cannot make the traced comparison
    // pass.
    Tensor traced = integers(ElementType::si32, c.foutShape, {});
    {
      // The inner block ends the trace's lifetime before the next case, whose first run is meant
      // to be untraced.
      TraceAt trace(last);
      ASSERT_TRUE(
          run(c, traced, neutralRecords(c.foutShape.back()), absent(), absent(), false, false, false).succeeded);
      // Without any lines the trace point was not reached, and equal values would say nothing
      // about the traced path.
      EXPECT_FALSE(trace.lines().empty());
    }
    EXPECT_EQ(integersOf(traced), c.fout) << "case " << i << " traced";
  }
}

TEST(TaeConvMacPP, RunsByName) {
  using host::HostArray;
  // Takes the first three cases, so the fixture must hold at least that many.
  for (std::size_t i = 0; i < 3; ++i) {
    const ConvCase &c = convCases[i];
    HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, c.finShape,
                                               std::vector<std::int8_t>(c.fin.begin(), c.fin.end()));
    HostArray weight = HostArray::of<std::int8_t>(ElementType::si8, c.weightShape,
                                                  std::vector<std::int8_t>(c.weight.begin(), c.weight.end()));
    // The neutral record spelled out as six si64 words, since a host array takes raw values. Two
    // channels give twelve words in shape [2, 6].
    std::vector<std::int64_t> neutral;
    for (long k = 0; k < c.foutShape.back(); ++k)
      neutral.insert(neutral.end(), {0, 0, 0, 0, 1, 0});
    HostArray quantInfo = HostArray::of<std::int64_t>(ElementType::si64, {c.foutShape.back(), 6}, neutral);
    HostArray sumin, lut;
    // Starts at zero and is written in place by the call, so the expected values must come from
    // the run.
    HostArray fout = HostArray::of<std::int32_t>(ElementType::si32, c.foutShape,
                                                 std::vector<std::int32_t>(c.fout.size(), 0));
    const host::Result result = host::runImplOnly(
        "m30::Conv2d", fout,
        {fin.value(), weight.value(), quantInfo.value(), sumin.value(), lut.value(), host::int64(c.padValue),
         host::array(ude::TypeTag::Int64Array, c.pad), host::array(ude::TypeTag::Int64Array, c.stride),
         host::array(ude::TypeTag::Int64Array, c.dilation), host::int64(c.groups), host::boolean(false),
         host::boolean(false), host::boolean(false)});
    ASSERT_TRUE(result.success) << result.message;
    // Widened from si32 to 64 bits to match the type of the fixture's expected values.
    const std::vector<std::int32_t> values = fout.elements<std::int32_t>();
    EXPECT_EQ(std::vector<std::int64_t>(values.begin(), values.end()), c.fout) << "case " << i;
  }
}

// A 192-byte table blob: 64 entries, then 8 range words.
std::vector<std::uint8_t> tableBlob() {
  // 64 two-byte entries take bytes 0 to 127 and 8 eight-byte words take bytes 128 to 191, 192 in
  // all.
  std::vector<std::uint8_t> blob(192);
  std::int16_t entries[64];
  // The entries climb from -3000 at i = 0 to 3111 at i = 63, changing sign between -90 at i = 30
  // and 7 at i = 31. They are all different and fit 16 bits, so picking a wrong entry changes the
  // result.
  for (int i = 0; i < 64; ++i)
    entries[i] = static_cast<std::int16_t>(i * 97 - 3000);
  // Each of the first three words packs one field from bit 48 up, one from bit 32 and one at the
  // bottom. The values are widened to unsigned 64 bits before the shift, because shifting an int
  // by 32 or more is undefined.
  const std::uint64_t ranges[8] = {
      (std::uint64_t{0xFC18} << 48) | (std::uint64_t{3} << 32) | 0x40,
      (std::uint64_t{0x4E20} << 48) | (std::uint64_t{0xFFFE} << 32) | 0x1000,
      (std::uint64_t{0x2D} << 48) | (std::uint64_t{1} << 32) | 0x20, 0, 0, 0, 0, 0};
  std::memcpy(blob.data(), entries, sizeof(entries));
  std::memcpy(blob.data() + 128, ranges, sizeof(ranges));
  return blob;
}

TEST(TaeConvMacPP, TableStageMapsThePostProcessedValues) {
  const ConvCase &c = convCases[0];
  const long channels = c.foutShape.back();
  std::vector<Record> rows;
  // Records differ by channel, {0, 0, 0, 2, 17000, 5} and then {50, 0, 0, 2, 17001, 5}, so using a
  // neighbour's record would change the output.
  for (long k = 0; k < channels; ++k)
    rows.push_back({k * 50, 0, 0, 2, 17000 + k, 5});
  const Tensor quantInfo = records(rows);
  const std::vector<std::uint8_t> blob = tableBlob();
  const Tensor lut = tensorOf<std::uint8_t>({192}, ElementType::ui8, blob);

  // The stages by hand: post-processing into si16, then the older table.
  Tensor psum = integers(ElementType::si32, c.foutShape, c.fout);
  Tensor stage = integers(ElementType::si16, c.foutShape, {});
  // The three flags must match those passed to run below, or the two paths would differ for
  // reasons unrelated to the table.
  ASSERT_TRUE(kxtl::m30::intrinsic::TaeConvPP(stage, psum, absent(), quantInfo, true, true, false).succeeded);
  std::int16_t entries[64];
  // Filled by memcpy from eight-byte words, which relies on long being 64 bits wide.
  long ranges[8];
  std::memcpy(entries, blob.data(), sizeof(entries));
  std::memcpy(ranges, blob.data() + 128, sizeof(ranges));
  for (ElementType foutType : {ElementType::si8, ElementType::si16}) {
    Tensor expected = integers(foutType, c.foutShape, {});
    ASSERT_TRUE(kxtl::m25::intrinsic::ConvLut(expected, stage, entries, ranges).succeeded);
    Tensor fout = integers(foutType, c.foutShape, {});
    const LogicalResult result = run(c, fout, quantInfo, absent(), lut, true, true, false);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(integersOf(fout), integersOf(expected));
    // A strided table is read through its contiguous copy.
    Tensor spread = tensorOf<std::uint8_t>({384}, ElementType::ui8, {});
    // Element i lies at byte 2i, so the last one, 191, lies at byte 382 of the 384. Reading the
    // storage as if it were dense would mix in the gaps between the table's bytes.
    Tensor everySecond({192}, {2}, ElementType::ui8, 0, spread.storage);
    // Copies the table through the strided view, which leaves the bytes in between as they were.
    everySecond.fill(lut, {}, {});
    Tensor fromStrided = integers(foutType, c.foutShape, {});
    ASSERT_TRUE(run(c, fromStrided, quantInfo, absent(), everySecond, true, true, false).succeeded);
    EXPECT_EQ(integersOf(fromStrided), integersOf(expected));
  }
}

TEST(TaeConvMacPP, StageRefusalsLeaveFoutUntouched) {
  const ConvCase &c = convCases[0];
  const long channels = c.foutShape.back();
  const std::vector<std::uint8_t> blob = tableBlob();
  const Tensor lut = tensorOf<std::uint8_t>({192}, ElementType::ui8, blob);
  // One byte under the required 192, to test the limit itself.
  std::vector<std::uint8_t> shortBlob(blob.begin(), blob.end() - 1);
  // Each case makes one stage refuse and names the message expected from it. The 96 si16 elements
  // total 192 bytes, so they fail on width alone. An si32 fout is fine without a table, as the
  // neutral-record test shows, but the table stage has no such output type. A pad of INT64_MIN has
  // no positive counterpart in 64 bits.
  struct Case {
    const char *name;
    ElementType foutType;
    std::vector<long> pad;
    Tensor quantInfo, lut;
    const char *message;
  } const cases[] = {
      {"multiply-accumulate", ElementType::si8, {0, 0, 0}, neutralRecords(channels), absent(), "wrong size of pad"},
      {"pad INT64_MIN", ElementType::si8, {std::numeric_limits<long>::min(), 0}, neutralRecords(channels), absent(),
       "stride, pad or dilation out of range"},
      {"post-processing", ElementType::si8, c.pad, neutralRecords(channels + 1), absent(),
       "quantInfo axis -2 must be identical to psum axis -1"},
      {"post-processing before the table", ElementType::si8, c.pad, si32({channels, 6}, {}), lut,
       "decoded quantInfo must be si64"},
      {"table of 191 bytes", ElementType::si8, c.pad, neutralRecords(channels),
       tensorOf<std::uint8_t>({191}, ElementType::ui8, shortBlob),
       "lut tensor must hold a table of at least 192 one-byte elements"},
      {"table of wider elements", ElementType::si8, c.pad, neutralRecords(channels),
       tensorOf<std::int16_t>({96}, ElementType::si16, {}),
       "lut tensor must hold a table of at least 192 one-byte elements"},
      {"table stage output type", ElementType::si32, c.pad, neutralRecords(channels), lut,
       "unknown element type: si32"},
  };
  for (const Case &k : cases) {
    Tensor fout = integers(k.foutType, c.foutShape, std::vector<std::int64_t>(c.fout.size(), 77));
    // A copy, because the fixture is const and only the pad may differ between cases.
    ConvCase changed = c;
    changed.pad = k.pad;
    const LogicalResult result = run(changed, fout, k.quantInfo, absent(), k.lut, false, false, false);
    EXPECT_FALSE(result.succeeded) << k.name;
    EXPECT_EQ(result.message, k.message) << k.name;
    // The prefilled 77s must survive, which holds only if every refusal comes before the first
    // write to fout.
    EXPECT_EQ(integersOf(fout), std::vector<std::int64_t>(c.fout.size(), 77)) << k.name;
  }
  // Has no storage, so the message also shows that the sign of the extents is tested before
  // anything about memory.
  Tensor negative({-1, 2}, {2, 1}, ElementType::si8, 0, nullptr);
  EXPECT_EQ(run(c, negative, neutralRecords(channels), absent(), absent(), false, false, false).message,
            "fout dimensions must not be negative");
  // 2^40 x 2^40 x 4 is 2^82 elements, far beyond 64 bits. The storage is null here as well, so the
  // count has to be refused before the storage check for this message to appear.
  Tensor huge({1L << 40, 1L << 40, 4}, {0, 0, 1}, ElementType::si8, 0, nullptr);
  EXPECT_EQ(run(c, huge, neutralRecords(channels), absent(), absent(), false, false, false).message,
            "fout has too many elements");
}

TEST(TaeConvMac, ForwardersAreTheOlderUnitsFunctions) {
  namespace m25 = kxtl::m25::intrinsic;
  namespace m30 = kxtl::m30::intrinsic;
  const ConvCase &c = convCases[1];
  const Tensor fin = si8(c.finShape, c.fin), weight = si8(c.weightShape, c.weight);
  // Each unit writes its own output, so equal results cannot come from sharing a tensor.
  Tensor older = integers(ElementType::si32, c.foutShape, {}), current = integers(ElementType::si32, c.foutShape, {});
  ASSERT_TRUE(m25::ConvMac(older, fin, weight, c.pad, c.padValue, c.stride, c.dilation, c.groups).succeeded);
  ASSERT_TRUE(m30::TaeConvMac(current, fin, weight, c.pad, c.padValue, c.stride, c.dilation, c.groups).succeeded);
  EXPECT_EQ(integersOf(current), integersOf(older));

  const Tensor zigzagSource = si8({2, 2, 3, 4}, std::vector<int>(48, 3));
  // Both shapes hold 48 elements: the source's middle axes of 2 and 3 become a single axis of 6.
  Tensor olderZigzag = si8({2, 6, 4}, {}), currentZigzag = si8({2, 6, 4}, {});
  ASSERT_TRUE(m25::ConvZigzagWeight(olderZigzag, zigzagSource).succeeded);
  ASSERT_TRUE(m30::TaeZigzagWeight(currentZigzag, zigzagSource).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(currentZigzag), valuesOf<std::int8_t>(olderZigzag));

  // Refusals pass through with the older unit's own messages.
  Tensor psum = integers(ElementType::si32, {1, 2, 2, 2}, {});
  const Tensor input = si8({1, 2, 2, 2}, {});
  // Two entries suit the two spatial axes; the list of three is there to provoke the refusals.
  const std::vector<long> two{1, 1}, three{1, 1, 1};
  // Both calls run while the array is being initialised, the older one first. The expected text is
  // thus taken from the older unit at run time, and rewording a message there does not break this
  // test.
  struct Pair {
    const char *name;
    LogicalResult older, current;
  } const pairs[] = {
      {"mac pad", m25::ConvMac(psum, fin, weight, three, 0, two, two, 1),
       m30::TaeConvMac(psum, fin, weight, three, 0, two, two, 1)},
      {"zigzag weight rank", m25::ConvZigzagWeight(olderZigzag, input), m30::TaeZigzagWeight(currentZigzag, input)},
      {"zigzag mac", m25::ConvZigzagMac(psum, input, olderZigzag, two, two, 0, two, 0, 1),
       m30::TaeConvZigzagMac(psum, input, olderZigzag, two, two, 0, two, 0, 1)},
      {"sparse mac kernel", m25::ConvSparseMac(psum, input, input, input, three, two, 0, two),
       m30::TaeConvSparseMac(psum, input, input, input, three, two, 0, two)},
  };
  for (const Pair &p : pairs) {
    // Checked separately from the message, since two successful calls would also have equal
    // messages.
    EXPECT_FALSE(p.current.succeeded) << p.name;
    EXPECT_EQ(p.current.message, p.older.message) << p.name;
  }
}

} // namespace
