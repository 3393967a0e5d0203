// Integer post-processing: the element pipeline of every (fout, sumin)
// pair, its rounding and saturation, quant-info pages, sumin broadcasting,
// strided outputs, the trace lines and the checks in their order.
#include <gtest/gtest.h>

#include <limits>

#include "kxtl/m30/tae.h"
#include "tae_test_support.h"

namespace {

using namespace taetest;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::TaeConvPP;

// Drives TaeConvPP with small integer tensors and compares each stored element with a value worked
// out by hand. An element runs through a fixed pipeline: psum plus bias, plus the rescaled sumin,
// relu, then under rescale the pre-shift, 16-bit clamp and multiplication, and last the post-shift
// and saturation to the fout type. The quantInfo record of the element's channel supplies the
// words. A live TraceAt object makes the call log the steps of one coordinate, and tests run both
// ways to show that tracing leaves results alone. The later tests cover layouts, refusals and an
// output that overlaps an input.
constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();

// The order is that of the last three arguments of TaeConvPP, so {true, true} means rescale and
// round without relu.
struct Flags {
  bool rescale = false, round = false, relu = false;
};

// The words of q are bias, suminScale, suminRShift, preRShift, scale and postRShift; trailing
// words left out are 0. A sumin type of invalid stands for no sumin. Both psum and suminValue are
// wide here, but psum is cast to 32 bits when the tensor is built, so it has to fit.
struct ElementCase {
  const char *name;
  ElementType fout, sumin;
  std::int64_t psum, suminValue;
  Record q;
  Flags flags;
  std::int64_t expected;
};

// One element through TaeConvPP, plain or traced at its own coordinate.
std::int64_t runElement(const ElementCase &c, bool traced) {
  Tensor fout = integers(c.fout, {1, 1}, {0});
  const Tensor psum = si32({1, 1}, {static_cast<std::int32_t>(c.psum)});
  const Tensor sumin = c.sumin == ElementType::invalid ? absent() : integers(c.sumin, {1, 1}, {c.suminValue});
  // Tracing lasts as long as this object, so it is declared outside the if; created inside, it
  // would be gone before the call. The point {0, 0} is the only element of the tensor.
  std::unique_ptr<TraceAt> trace;
  if (traced)
    trace = std::make_unique<TraceAt>(std::vector<long>{0, 0});
  const LogicalResult result =
      TaeConvPP(fout, psum, sumin, records({c.q}), c.flags.rescale, c.flags.round, c.flags.relu);
  EXPECT_TRUE(result.succeeded) << c.name << ": " << result.message;
  return integersOf(fout)[0];
}

TEST(TaeConvPP, ElementPipelineOfEveryPair) {
  const ElementType none = ElementType::invalid, si8 = ElementType::si8, si16 = ElementType::si16,
                    si32 = ElementType::si32;
  // The first case runs (1000 + 24) >> 2 = 256, x 3 = 768, then (768 + 4) >> 3 = 96. The second
  // clamps 200000 to 32767, doubles it to 65534, and (65534 + 128) >> 8 = 256 saturates to 127 in
  // si8. Only the low 32 bits of the scale word multiply, as a signed number: 4294967299 is 2^32 +
  // 3 and acts as 3. For the post-shift of 63 the rounding half is 2^62, and a plain signed 64-bit
  // sum of 2^62 + 2^62 would overflow, yet the result must be 1.
  const ElementCase cases[] = {
      {"1024, 256, 768, then 96 (rounding bit 0)", si8, none, 1000, 0, {24, 0, 0, 2, 3, 3}, {true, true}, 96},
      {"clamp16 32767, x2, 255 + 1, si8 saturates", si8, none, 200000, 0, {0, 0, 0, 0, 2, 8}, {true, true}, 127},
      {"the same into si16", si16, none, 200000, 0, {0, 0, 0, 0, 2, 8}, {true, true}, 256},
      {"relu clears the sum before any shift", si8, none, -5, 0, {2, 0, 0, 3, 5, 2}, {true, true, true}, 0},
      {"-62.5 rounds up", si16, none, -1000, 0, {0, 0, 0, 0, 0, 4}, {false, true}, -62},
      {"scale word 4294967299 multiplies by 3", si32, none, 10, 0, {0, 0, 0, 0, 4294967299, 0}, {true}, 30},
      {"low scale word all ones is -1", si32, none, 10, 0, {0, 0, 0, 0, 0xFFFFFFFF, 0}, {true}, -10},
      {"scale 0", si16, none, 12345, 0, {0, 0, 0, 1, 0, 2}, {true, true}, 0},
      {"no clamp16 without rescale, si16", si16, none, 100000, 0, {}, {}, 32767},
      {"no clamp16 without rescale, si32", si32, none, 100000, 0, {}, {}, 100000},
      {"si32 sumin shifted right rounds down", si32, si32, 0, -7, {0, 0, 1, 0, 1, 0}, {}, -4},
      {"si32 sumin shifted left", si32, si32, 0, -7, {0, 0, -3, 0, 1, 0}, {}, -56},
      {"si8 sumin times suminScale, then shifted", si16, si8, 0, -128, {0, 300, 4, 0, 1, 0}, {}, -2400},
      {"postRShift 63 on 2^62 rounds to 1", si32, none, 0, 0, {std::int64_t{1} << 62, 0, 0, 0, 1, 63},
       {false, true}, 1},
      {"si32 saturates above", si32, none, int32Max, 0, {1, 0, 0, 0, 1, 0}, {}, int32Max},
      {"si32 saturates below", si32, none, int32Min, 0, {int32Min, 0, 0, 0, 1, 0}, {}, int32Min},
      {"postRShift 0 adds no rounding term", si32, none, 7, 0, {}, {false, true}, 7},
      {"si8 fout, si32 sumin", si8, si32, 100, 50, {}, {}, 127},
      {"si8 fout, si8 sumin", si8, si8, 10, 3, {0, 2, 1, 0, 1, 0}, {}, 13},
      {"si16 fout, si32 sumin", si16, si32, -40000, -1, {}, {}, -32768},
      {"si32 fout, si8 sumin shifted left", si32, si8, 0, -1, {0, 16384, -2, 0, 1, 0}, {}, -65536},
      // -1 x (2^63 + 1) wraps to 2^63 - 1: the whole word multiplies.
      {"suminScale multiplies as a whole 64-bit word", si32, si8, 0, -1,
       {0, static_cast<std::int64_t>(0x8000000000000001ull), 62, 0, 1, 0}, {}, 1},
  };
  for (const ElementCase &c : cases) {
    EXPECT_EQ(runElement(c, false), c.expected) << c.name;
    EXPECT_EQ(runElement(c, true), c.expected) << c.name << " (traced)";
  }
}

// Rounding adds half of the divisor before an arithmetic shift, so ties go towards positive
// infinity: (-3 + 1) >> 1 = -1, not -2. Without rounding the shift goes down, and -6 >> 2 is -2
// where the rounded form gives (-6 + 2) >> 2 = -1.
TEST(TaeConvPP, RoundingHalvesGoUp) {
  struct Case {
    std::int64_t value, postRShift;
    bool round;
    std::int64_t expected;
  } const cases[] = {{3, 1, true, 2},  {-3, 1, true, -1}, {-1, 1, true, 0},   {5, 2, true, 1},
                     {6, 2, true, 2},  {-6, 2, true, -1}, {-6, 2, false, -2}, {7, 0, true, 7}};
  for (const Case &c : cases) {
    // The value enters as the bias over a psum of 0, so it arrives at the post-shift unchanged,
    // with rescale and relu both off.
    const ElementCase element{"", ElementType::si32, ElementType::invalid, 0, 0, {c.value, 0, 0, 0, 1, c.postRShift},
                              {false, c.round}, c.expected};
    EXPECT_EQ(runElement(element, false), c.expected) << c.value << " >> " << c.postRShift;
  }
}

// The records set only the bias, so each output is 10 plus the bias of the record that was read,
// and shows which record that was. Their scale of 0 does no harm, because the scale multiplies
// only under rescale.
TEST(TaeConvPP, QuantInfoPagesFollowAxisZero) {
  const Tensor psum = si32({2, 1, 1, 2}, {10, 10, 10, 10});
  // [C, 6]: both batch entries take the same records.
  Tensor shared = integers(ElementType::si32, {2, 1, 1, 2}, {});
  ASSERT_TRUE(TaeConvPP(shared, psum, absent(), records({{1}, {2}}), false, false, false).succeeded);
  EXPECT_EQ(integersOf(shared), (std::vector<std::int64_t>{11, 12, 11, 12}));
  // [N, C, 6]: batch entry n takes page n.
  Tensor paged = integers(ElementType::si32, {2, 1, 1, 2}, {});
  ASSERT_TRUE(
      TaeConvPP(paged, psum, absent(), records({{1}, {2}, {3}, {4}}, {2, 2, 6}), false, false, false).succeeded);
  EXPECT_EQ(integersOf(paged), (std::vector<std::int64_t>{11, 12, 13, 14}));
  // A rank-2 fout reads page 0 only.
  Tensor flat = integers(ElementType::si32, {2, 2}, {});
  ASSERT_TRUE(TaeConvPP(flat, si32({2, 2}, {10, 10, 10, 10}), absent(), records({{1}, {2}, {3}, {4}}, {2, 2, 6}),
                        false, false, false)
                  .succeeded);
  EXPECT_EQ(integersOf(flat), (std::vector<std::int64_t>{11, 12, 11, 12}));
}

TEST(TaeConvPP, SuminBroadcastsToFout) {
  const Tensor psum = si32({2, 1, 2, 2}, {});
  // A bias of 0 over a zero psum makes fout equal to the broadcast sumin. The suminScale of 1 is
  // needed by the si8 case, since an si8 sumin is multiplied by it; an si32 sumin is only shifted.
  const Tensor quantInfo = records({{0, 1, 0}, {0, 1, 0}});
  struct Case {
    const char *name;
    Tensor sumin;
    std::vector<std::int64_t> expected;
  } const cases[] = {
      {"per channel", si32({2}, {5, 7}), {5, 7, 5, 7, 5, 7, 5, 7}},
      {"per position", si32({2, 1, 2, 1}, {1, 2, 3, 4}), {1, 1, 2, 2, 3, 3, 4, 4}},
      {"outer axes only", si32({1, 1, 2, 2}, {1, 2, 3, 4}), {1, 2, 3, 4, 1, 2, 3, 4}},
      {"fout's own shape", si32({2, 1, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
      {"si8 per channel", si8({1, 2}, {-1, 2}), {-1, 2, -1, 2, -1, 2, -1, 2}},
  };
  for (const Case &c : cases) {
    Tensor fout = integers(ElementType::si32, {2, 1, 2, 2}, {});
    const LogicalResult result = TaeConvPP(fout, psum, c.sumin, quantInfo, false, false, false);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(integersOf(fout), c.expected) << c.name;
  }
}

// The view steps 4 bytes between channels, which is two si16 elements, and 8 bytes between rows.
// Channel 0 adds 100 and channel 1 adds 200, so psum 3 lands as 103 in the second row, and the -9
// values between the channels must survive a kernel that stores whole rows.
TEST(TaeConvPP, StridedFoutGetsTheValuesAndNothingElse) {
  const Tensor psum = si32({1, 2, 2}, {1, 2, 3, 4});
  const Tensor quantInfo = records({{100}, {200}});
  Tensor whole = integers(ElementType::si16, {1, 2, 4}, {-9, -9, -9, -9, -9, -9, -9, -9});
  // Every second channel of whole.
  Tensor view({1, 2, 2}, {16, 8, 4}, ElementType::si16, 0, whole.storage);
  ASSERT_TRUE(TaeConvPP(view, psum, absent(), quantInfo, false, false, false).succeeded);
  EXPECT_EQ(integersOf(whole), (std::vector<std::int64_t>{101, -9, 202, -9, 103, -9, 204, -9}));
}

// psum, suminValue and q describe the last element and the last channel only; the rest is zero.
// For that reason point has to be the last coordinate of shape.
struct TraceCase {
  const char *name;
  ElementType fout, sumin;
  std::vector<long> shape, point;
  std::int64_t psum, suminValue;
  Record q;
  Flags flags;
  std::vector<std::string> lines;
  std::int64_t stored;
};

TEST(TaeConvPP, TracedElementLogsEachStep) {
  // Steps that do not run leave no line: without rescale there is no pre-shift, clamp16 or scale
  // line, while the post-shift is logged even when it is 0. The operator >>~= marks a rounding
  // shift. In the first case (1985 + 4) >> 3 = 248 is logged at the final clamp, but 127 is
  // stored, because the line shows the value before saturation. The scale line prints the whole
  // word 4294967299, although 6 x 3 = 18 uses its low half.
  const TraceCase cases[] = {
      {"si8 sumin, relu, rescale, rounding",
       ElementType::si8,
       ElementType::si8,
       {1, 1, 2},
       {0, 0, 1},
       1000,
       -3,
       {20, 300, 2, 1, 5, 3},
       {true, true, true},
       {"psum64 = psum[0,0,1] // 1000", "psum64 += bias(20) // 1020",
        "rescaledSumin = sumin8[0,0,1] * suminScale //  -3 * 300 -> -900", "suminRShift 2",
        "rescaledSumin = rescaledSumin >> suminRShift //  -225", "psum64 += rescaledSumin //  795",
        "psum64 = relu(psum64) //  795", "psum64 >>= preRShift(1) // 397", "psum64 = clamp16(psum64) // 397",
        "psum64 *= scale(5) // 1985", "psum64 >>~= postRShift(3) // 248", "fout[0,0,1] = clamp(psum64) // 248"},
       127},
      {"si32 sumin shifted left",
       ElementType::si32,
       ElementType::si32,
       {1, 1, 1, 2},
       {0, 0, 0, 1},
       -120,
       -7,
       {0, 0, -3, 0, 1, 0},
       {},
       {"psum64 = psum[0,0,0,1] // -120", "psum64 += bias(0) // -120", "sumin32 = sumin[0,0,0,1] // -7",
        "rescaledSumin = sumin32 << (-1 * suminRShift) //  -56", "psum64 += rescaledSumin //  -176",
        "psum64 >>= postRShift(0) // -176", "fout[0,0,0,1] = clamp(psum64) // -176"},
       -176},
      {"si32 sumin shifted right, whole scale word shown",
       ElementType::si16,
       ElementType::si32,
       {1, 1},
       {0, 0},
       10,
       -7,
       {0, 0, 1, 0, 4294967299, 1},
       {true},
       {"psum64 = psum[0,0] // 10", "psum64 += bias(0) // 10", "sumin32 = sumin[0,0] // -7",
        "rescaledSumin = sumin32 >> suminRShift //  -4", "psum64 += rescaledSumin //  6",
        "psum64 >>= preRShift(0) // 6", "psum64 = clamp16(psum64) // 6", "psum64 *= scale(4294967299) // 18",
        "psum64 >>= postRShift(1) // 9", "fout[0,0] = clamp(psum64) // 9"},
       9},
      {"si8 sumin shifted left",
       ElementType::si32,
       ElementType::si8,
       {1, 1},
       {0, 0},
       0,
       2,
       {0, 3, -1, 0, 1, 0},
       {},
       {"psum64 = psum[0,0] // 0", "psum64 += bias(0) // 0", "rescaledSumin = sumin8[0,0] * suminScale //  2 * 3 -> 6",
        "suminRShift -1", "rescaledSumin = rescaledSumin << (-1 * suminRShift) //  12",
        "psum64 += rescaledSumin //  12", "psum64 >>= postRShift(0) // 12", "fout[0,0] = clamp(psum64) // 12"},
       12},
  };
  for (const TraceCase &c : cases) {
    long count = 1;
    for (long extent : c.shape)
      count *= extent;
    std::vector<std::int64_t> psumValues(count, 0), suminValues(count, 0);
    psumValues.back() = c.psum;
    suminValues.back() = c.suminValue;
    std::vector<Record> rows(c.shape.back(), Record{});
    rows.back() = c.q;
    Tensor fout = integers(c.fout, c.shape, {});
    std::vector<std::string> lines;
    {
      TraceAt trace(c.point);
      ASSERT_TRUE(TaeConvPP(fout, integers(ElementType::si32, c.shape, psumValues),
                            integers(c.sumin, c.shape, suminValues), records(rows), c.flags.rescale, c.flags.round,
                            c.flags.relu)
                      .succeeded)
          << c.name;
      // The lines are taken while the trace still exists, and the block then ends it, so nothing
      // after this is traced.
      lines = trace.lines();
    }
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(integersOf(fout).back(), c.stored) << c.name;
  }
}

TEST(TaeConvPP, TracedEqualsPlainAndOtherPointsLogNothing) {
  std::vector<std::int64_t> psumValues, suminValues;
  for (long i = 0; i < 2 * 3 * 4 * 5; ++i) {
    // The sums spread over -35000 to 35000, past both ends of the 16-bit range. The sumin values
    // stay within -127 and 127, so the same list fits si8 and si32.
    psumValues.push_back((i * 7919) % 70001 - 35000);
    suminValues.push_back((i * 37) % 255 - 127);
  }
  std::vector<Record> rows;
  for (long c = 0; c < 5; ++c)
    rows.push_back({c * 11 - 20, 300 + c, c - 2, c, 20000 + c, 3 + c});
  for (ElementType foutType : {ElementType::si8, ElementType::si16, ElementType::si32})
    for (ElementType suminType : {ElementType::si8, ElementType::si32, ElementType::invalid}) {
      const Tensor psum = integers(ElementType::si32, {2, 3, 4, 5}, psumValues);
      const Tensor sumin =
          suminType == ElementType::invalid ? absent() : integers(suminType, {2, 3, 4, 5}, suminValues);
      Tensor plain = integers(foutType, {2, 3, 4, 5}, {});
      ASSERT_TRUE(TaeConvPP(plain, psum, sumin, records(rows), true, true, true).succeeded);
      // The second point has three coordinates for a tensor of rank 4. It matches no element, so
      // the call must give the same output and log nothing.
      for (const std::vector<long> &point : {std::vector<long>{1, 2, 3, 4}, std::vector<long>{1, 2, 3}}) {
        Tensor traced = integers(foutType, {2, 3, 4, 5}, {});
        TraceAt trace(point);
        ASSERT_TRUE(TaeConvPP(traced, psum, sumin, records(rows), true, true, true).succeeded);
        EXPECT_EQ(integersOf(traced), integersOf(plain));
        EXPECT_EQ(trace.lines().empty(), point.size() != 4);
      }
    }
}

TEST(TaeConvPP, RefusalsInCheckOrderLeaveFoutUntouched) {
  // Operands are built afresh for every case, so a change cannot leak into the next one. Rescale
  // is on, which makes the preRShift check apply, and fout is filled with 0x55 so that a stray
  // store would show.
  const auto valid = [] {
    struct Operands {
      Tensor fout = integers(ElementType::si8, {1, 2, 2, 4}, std::vector<std::int64_t>(16, 0x55));
      Tensor psum = si32({1, 2, 2, 4}, {});
      Tensor sumin = absent();
      Tensor quantInfo = records(std::vector<Record>(4));
      Flags flags{true, true, false};
    };
    return Operands{};
  };
  using Operands = decltype(valid());
  struct Case {
    const char *name;
    void (*change)(Operands &);
    const char *message;
  } const cases[] = {
      {"psum type", [](Operands &o) { o.psum = si16({1, 2, 2, 4}, {}); }, "psum must be si32"},
      {"psum type before quantInfo rank",
       [](Operands &o) {
         // Both operands are wrong at once, and the psum message must win; this fixes the order of
         // the two checks.
         o.psum = si16({1, 2, 2, 4}, {});
         o.quantInfo = si64({16}, {});
       },
       "psum must be si32"},
      {"shapes", [](Operands &o) { o.psum = si32({1, 2, 2, 8}, {}); }, "shape of psum and fout must be identical"},
      {"quantInfo type", [](Operands &o) { o.quantInfo = si32({4, 6}, {}); }, "decoded quantInfo must be si64"},
      {"quantInfo rank 1", [](Operands &o) { o.quantInfo = si64({16}, {}); }, "quantInfo rank must be either 2 or 3"},
      {"quantInfo rank 4", [](Operands &o) { o.quantInfo = si64({1, 1, 4, 6}, {}); },
       "quantInfo rank must be either 2 or 3"},
      {"record width", [](Operands &o) { o.quantInfo = si64({4, 5}, {}); }, "decoded quantInfo axis -1 be 6"},
      {"channels", [](Operands &o) { o.quantInfo = records(std::vector<Record>(8)); },
       "quantInfo axis -2 must be identical to psum axis -1"},
      {"fout type", [](Operands &o) { o.fout = kxtl::createF32Tensor({1, 2, 2, 4}); }, "unknown element type: f32"},
      {"sumin type", [](Operands &o) { o.sumin = si16({4}, {}); }, "unknown element type: si16"},
      {"fout rank 1",
       [](Operands &o) {
         o.fout = integers(ElementType::si8, {4}, {});
         o.psum = si32({4}, {});
       },
       "fout rank must be at least 2"},
      {"rank-0 psum reads no channels", [](Operands &o) { o.psum = si32({}, {}); },
       "quantInfo axis -2 must be identical to psum axis -1"},
      {"psum without element type",
       [](Operands &o) { o.psum = Tensor({1, 2, 2, 4}, {64, 32, 16, 4}, ElementType::invalid, 0, nullptr); },
       "psum must be si32"},
      {"absent quantInfo",
       [](Operands &o) { o.quantInfo = Tensor({4, 6}, {48, 8}, ElementType::invalid, 0, nullptr); },
       "decoded quantInfo must be si64"},
      {"quantInfo pages short of fout axis 0",
       [](Operands &o) {
         // Two batch entries meet a quantInfo with a single page, so entry 1 would have no records
         // to read.
         o.fout = integers(ElementType::si8, {2, 2, 2, 4}, {});
         o.psum = si32({2, 2, 2, 4}, {});
         o.quantInfo = records(std::vector<Record>(4), {1, 4, 6});
       },
       "quantInfo axis 0 must cover fout axis 0"},
      {"sumin channels", [](Operands &o) { o.sumin = si32({3}, {}); }, "sumin shape must broadcast to fout shape"},
      {"sumin rank above fout's", [](Operands &o) { o.sumin = si32({1, 1, 2, 2, 4}, {}); },
       "sumin shape must broadcast to fout shape"},
      {"psum past its storage",
       [](Operands &o) { o.psum = Tensor({1, 2, 2, 4}, {256, 128, 64, 8}, ElementType::si32, 0, o.psum.storage); },
       // Refused first, as a record's conversion refuses it.
       "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's 64 bytes do not hold the "
       "elements its shape and strides address"},
      {"preRShift 64 under rescale", [](Operands &o) { o.quantInfo = records({{}, {0, 0, 0, 64}, {}, {}}); },
       "preRShift of quantInfo channel 1 must lie in [0, 63], but got 64"},
      {"negative postRShift", [](Operands &o) { o.quantInfo = records({{}, {}, {}, {0, 0, 0, 0, 1, -1}}); },
       "postRShift of quantInfo channel 3 must lie in [0, 63], but got -1"},
      {"suminRShift -64 with a sumin",
       [](Operands &o) {
         // suminRShift is checked only when there is a sumin, so the case has to supply one to be
         // refused.
         o.sumin = si8({4}, {});
         o.quantInfo = records({{0, 1, -64}, {}, {}, {}});
       },
       "suminRShift of quantInfo channel 0 must lie in [-63, 63], but got -64"},
  };
  for (const Case &c : cases) {
    Operands o = valid();
    c.change(o);
    const LogicalResult result = TaeConvPP(o.fout, o.psum, o.sumin, o.quantInfo, o.flags.rescale, o.flags.round,
                                           o.flags.relu);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // Only the original fout carries the fill pattern. Cases that replace it differ in type, rank
    // or axis 0, and the comparison is skipped for them.
    if (o.fout.type == ElementType::si8 && o.fout.rank == 4 && o.fout.shape[0] == 1) {
      EXPECT_EQ(integersOf(o.fout), std::vector<std::int64_t>(16, 0x55)) << c.name;
    }
  }
}

TEST(TaeConvPP, UnusedShiftWordsAndEmptyOutputsPass) {
  // preRShift counts only under rescale, suminRShift only with a sumin.
  Tensor fout = integers(ElementType::si32, {1, 1}, {});
  // The shifts 100 and 64 lie outside the ranges that the refusal test enforces, and pass here
  // because neither a sumin nor rescale makes use of them.
  EXPECT_TRUE(TaeConvPP(fout, si32({1, 1}, {5}), absent(), records({{0, 0, 100, 64, 1, 0}}), false, false, false)
                  .succeeded);
  EXPECT_EQ(integersOf(fout)[0], 5);
  // With an extent of 0 there is no element to compute, and the call must still succeed with every
  // flag on.
  Tensor empty = integers(ElementType::si8, {0, 2, 4}, {});
  EXPECT_TRUE(TaeConvPP(empty, si32({0, 2, 4}, {}), absent(), records(std::vector<Record>(4)), true, true, true)
                  .succeeded);
}

TEST(TaeConvPP, FoutOverAnInputGetsTheResultOfSeparateBuffers) {
  // Each case names the input that fout overlaps, counted as psum, sumin, quantInfo, then the fout
  // type and the byte offset into that input; 48 bytes are one record of six si64 words. With fout
  // one element ahead of psum, a plain ascending loop would overwrite psum element i + 1 while
  // storing element i, before reading it.
  const FoutOverInput cases[] = {
      {"one psum element ahead", 0, ElementType::si32, 4},
      {"one sumin element ahead", 1, ElementType::si8, 1},
      {"over the first record", 2, ElementType::si32, 0},
      {"over the second record", 2, ElementType::si16, 48},
  };
  expectSeparateBuffersResult(
      &TaeConvPP,
      [] {
        // The inputs come from a function because a run with overlapping buffers destroys them, so
        // each run needs new tensors.
        return std::vector<Tensor>{si32({1, 2, 4}, {10, -20, 300, -7, 41, 52, -63, 74}),
                                   si8({1, 2, 4}, {1, -2, 3, 4, 5, 6, 7, -8}),
                                   records({{5, 3, 1, 0, 16384, 14},
                                            {-3, 1, 0, 1, 20000, 15},
                                            {7, 2, 0, 0, 16384, 13},
                                            {100, 1, 0, 0, 16384, 14}})};
      },
      {1, 2, 4}, cases);
}

} // namespace
