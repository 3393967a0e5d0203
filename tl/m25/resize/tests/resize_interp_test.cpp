/*
 * Checks fixed-point bilinear interpolation of four corner values, both the numbers it returns and
 * the text of its trace lines. A table holds worked cases, and a random run compares results with
 * a model built on plain 64-bit division; both go through callInterp, which gives every template
 * instantiation the same signature. Other tests call the templates directly when they need another
 * shift or the offset step alone. A capture object has to exist before a traced call, and the
 * trace text tests compare its content whole, so wording and line order count as behaviour.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "resize_interp.h"

namespace kxtl::m25::dsu {
namespace {

using InterpFunction = std::int32_t (*)(long tl, long tr, long bl, long br, std::int32_t hDiff, std::int32_t vDiff,
                                        bool active);

// Calls one member with the fraction bits of its input type.
template <typename In, typename Out, bool Round>
std::int32_t callInterp(long tl, long tr, long bl, long br, std::int32_t hDiff, std::int32_t vDiff, bool active) {
  DsuResizeTrace trace;
  trace.active = active;
  const auto tr1 = static_cast<In>(tr), bl1 = static_cast<In>(bl), br1 = static_cast<In>(br);
  // The fraction bits equal the input width, so a full weight is 256 for 8-bit input and 65536 for
  // 16-bit input.
  return DsuResizeInterp<In, Out, Round>(static_cast<In>(tl), tr1, bl1, br1, hDiff, vDiff,
                                         static_cast<std::int32_t>(8 * sizeof(In)), trace);
}

// One table row: the corners and expected result are held as wider integers, so a single struct
// serves every type pair, and interp picks the instantiation.
struct ResizeInterpCase {
  const char *name;
  InterpFunction interp;
  long tl, tr, bl, br;
  std::int32_t hDiff, vDiff;
  std::int32_t expected;
};

using s8 = signed char;
using u8 = unsigned char;
using s16 = short;
using u16 = unsigned short;

TEST(ResizeInterp, ResultsTable) {
  // Unsigned input is first shifted by an offset, and unsigned output takes an offset off again
  // and keeps only its own width. For ui16 1000 to ui8, 1000 + 32768 = 33768, then 33768 + 128 =
  // 33896, whose low 8 bits are 104. Signed output skips that last step, so ui16 1000 to si16
  // stays 33768. In the half way case the corners become 32768 and 98303, their mean 65535.5
  // rounds to 65536, and taking off 32768 leaves 32768.
  const std::vector<ResizeInterpCase> cases = {
      {"zero weights give tl, truncating", callInterp<s8, s8, false>, 5, 9, 13, 17, 0, 0, 5},
      {"zero weights give tl, rounding", callInterp<s8, s8, true>, 5, 9, 13, 17, 0, 0, 5},
      {"full column weight gives tr", callInterp<s8, s8, true>, 5, 9, 13, 17, 256, 0, 9},
      {"full row weight gives bl", callInterp<s16, s16, false>, 5, 9, 13, 17, 0, 65536, 13},
      {"both full give br", callInterp<s16, s16, true>, 5, 9, 13, 17, 65536, 65536, 17},
      {"half of 1 truncated", callInterp<s8, s8, false>, 0, 1, 0, 0, 128, 0, 0},
      {"half of 1 rounded", callInterp<s8, s8, true>, 0, 1, 0, 0, 128, 0, 1},
      {"half of -1 floored", callInterp<s8, s8, false>, 0, -1, 0, 0, 128, 0, -1},
      {"half of -1 rounded up", callInterp<s8, s8, true>, 0, -1, 0, 0, 128, 0, 0},
      {"signed result not narrowed", callInterp<s16, s8, true>, 300, 300, 300, 300, 0, 0, 300},
      {"ui8 round trip", callInterp<u8, u8, true>, 200, 0, 0, 0, 0, 0, 200},
      {"ui8 kept through signed", callInterp<u8, s8, false>, 200, 0, 0, 0, 0, 0, 72},
      {"si8 lowest to ui8", callInterp<s8, u8, false>, -128, 0, 0, 0, 0, 0, 0},
      {"si8 highest to ui8", callInterp<s8, u8, true>, 127, 0, 0, 0, 0, 0, 255},
      {"si8 -1 to ui16", callInterp<s8, u16, false>, -1, 0, 0, 0, 0, 0, 32767},
      {"si8 0 to ui16", callInterp<s8, u16, true>, 0, 0, 0, 0, 0, 0, 32768},
      {"ui8 0 to ui16", callInterp<u8, u16, false>, 0, 0, 0, 0, 0, 0, 32640},
      {"ui8 255 to ui16", callInterp<u8, u16, true>, 255, 0, 0, 0, 0, 0, 32895},
      {"ui16 1000 to ui8", callInterp<u16, u8, true>, 1000, 1000, 1000, 1000, 0, 0, 104},
      {"ui16 through si16", callInterp<u16, s16, false>, 1000, 0, 0, 0, 0, 0, 33768},
      {"ui16 round trip", callInterp<u16, u16, true>, 65535, 0, 0, 0, 0, 0, 65535},
      {"ui16 half way", callInterp<u16, u16, true>, 0, 65535, 0, 65535, 32768, 0, 32768},
  };
  // The traced calls' lines are checked elsewhere.
  test::DefaultLoggerCapture capture;
  for (const ResizeInterpCase &c : cases) {
    // Each row runs untraced and traced with the same expectation, so a trace branch that computes
    // differently from the plain one is caught.
    EXPECT_EQ(c.interp(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, false), c.expected) << c.name;
    EXPECT_EQ(c.interp(c.tl, c.tr, c.bl, c.br, c.hDiff, c.vDiff, true), c.expected) << c.name << " traced";
  }
}

// With a shift of 0 the full weight is 1, so 3 * 1 + (7 - 3) * 1 = 7. Rounding is on, yet there is
// no fraction to round and nothing may be added.
TEST(ResizeInterp, NoFractionBitsTakesTheProductWhole) {
  const DsuResizeTrace trace;
  const s8 tr = 7, bl = 0, br = 0;
  const std::int32_t hDiff = 1, vDiff = 0;
  EXPECT_EQ((DsuResizeInterp<s8, s8, true>(3, tr, bl, br, hDiff, vDiff, 0, trace)), 7);
}

// The corners are printed after the offset and the products before any narrowing. Here tv is 33768
// * 65536 = 2213019648, already beyond a signed 32-bit integer, so the intermediates need 64 bits.
// The rounding shift is printed as >>~ and the plain one as >>.
TEST(ResizeInterp, TraceLinesOfUnsignedOutput) {
  test::DefaultLoggerCapture capture;
  DsuResizeTrace trace;
  trace.active = true;
  const u16 corner = 1000;
  const std::int32_t zero = 0;
  EXPECT_EQ((DsuResizeInterp<u16, u8, true>(corner, corner, corner, corner, zero, zero, 16, trace)), 104);
  EXPECT_EQ(capture.text(), "info| tl = tl(1000) + (32768) -> 33768\n"
                            "info| tr = tr(1000) + (32768) -> 33768\n"
                            "info| bl = bl(1000) + (32768) -> 33768\n"
                            "info| br = br(1000) + (32768) -> 33768\n"
                            "info|tv = tl(33768) * mask(65536) + ( tr(33768) - tl(33768) ) * hDiff(0) -> 2213019648\n"
                            "info|bv = bl(33768) * mask(65536) + ( br(33768) - bl(33768) ) * hDiff(0) -> 2213019648\n"
                            "info|rv = tv(2213019648) * mask(65536) + ( bv(2213019648) - tv(2213019648) ) * "
                            "vDiff(0) -> 145032455651328\n"
                            "info|res = rv >>~ 32 -> 33768\n"
                            "info|res = res(33768) - (-128) -> 104\n");
}

// Signed output prints neither corner offset lines nor a final offset line. The sum 128 * 256 =
// 32768 is half of 2^16, so the plain shift gives 0.
TEST(ResizeInterp, TraceLinesOfSignedOutputAndSignedCorners) {
  test::DefaultLoggerCapture capture;
  DsuResizeTrace trace;
  trace.active = true;
  const s8 tr = 1, bl = 0, br = 0;
  const std::int32_t hDiff = 128, vDiff = 0;
  EXPECT_EQ((DsuResizeInterp<s8, s8, false>(0, tr, bl, br, hDiff, vDiff, 8, trace)), 0);
  EXPECT_EQ(capture.text(), "info|tv = tl(0) * mask(256) + ( tr(1) - tl(0) ) * hDiff(128) -> 128\n"
                            "info|bv = bl(0) * mask(256) + ( br(0) - bl(0) ) * hDiff(128) -> 0\n"
                            "info|rv = tv(128) * mask(256) + ( bv(0) - tv(128) ) * vDiff(0) -> 32768\n"
                            "info|res = rv >> 16 -> 0\n");
}

TEST(ResizeInterp, SignedCornerShowsTheOffsetItDoesNotApply) {
  test::DefaultLoggerCapture capture;
  DsuResizeTrace trace;
  trace.active = true;
  // A signed corner comes back unchanged although its line still names the offset, while an
  // unsigned corner has it added.
  EXPECT_EQ(DsuResizeOffset<s8>(-128, trace, -5, "tl"), -5);
  EXPECT_EQ(DsuResizeOffset<u16>(32768, trace, 0, "br"), 32768);
  trace.active = false;
  // With tracing off the offset is still applied, 200 - 128 = 72, but no third line joins the
  // captured text.
  EXPECT_EQ(DsuResizeOffset<u8>(-128, trace, 200, "tr"), 72);
  EXPECT_EQ(capture.text(), "info| tl = tl(-5) + (-128) -> -5\n"
                            "info| br = br(0) + (32768) -> 32768\n");
}

TEST(ResizeInterp, InactiveTraceWritesNothing) {
  test::DefaultLoggerCapture capture;
  EXPECT_EQ((callInterp<u8, u16, true>(10, 20, 30, 40, 77, 99, false)),
            (callInterp<u8, u16, true>(10, 20, 30, 40, 77, 99, true)));
  const std::string traced = capture.text();
  EXPECT_NE(traced, "");
  // The first capture already holds the lines of the traced call, so silence can only be shown
  // with a fresh one.
  test::DefaultLoggerCapture quiet;
  callInterp<u8, u16, true>(10, 20, 30, 40, 77, 99, false);
  EXPECT_EQ(quiet.text(), "");
}

// floor(v / 2^s), or rounded half up, by plain division.
std::int64_t shiftReference(std::int64_t rv, int s, bool round) {
  const std::int64_t divisor = std::int64_t{1} << s;
  std::int64_t floored = rv / divisor;
  // Integer division truncates toward zero, so an inexact negative quotient is one too high. For
  // rv = -1 and s = 1 it gives 0, which is lowered to -1.
  if (rv % divisor != 0 && rv < 0)
    --floored;
  if (!round)
    return floored;
  // Measured from the floor, the remainder lies between 0 and divisor - 1 for either sign, so one
  // comparison rounds halves upward. For rv = -1 and s = 1 it is 1, and -1 becomes 0.
  const std::int64_t remainder = rv - floored * divisor;
  return floored + (2 * remainder >= divisor ? 1 : 0);
}

template <typename In, typename Out, bool Round>
void checkRandomCases(std::mt19937_64 &random) {
  constexpr int bits = 8 * sizeof(In);
  constexpr std::int64_t mask = std::int64_t{1} << bits;
  // The distribution includes both ends, which makes this the exact range of In. The weights below
  // run up to mask itself, so the full weight can be drawn too.
  std::uniform_int_distribution<long> valueOf(std::is_signed_v<In> ? -(mask / 2) : 0,
                                              std::is_signed_v<In> ? mask / 2 - 1 : mask - 1);
  std::uniform_int_distribution<std::int32_t> weightOf(0, static_cast<std::int32_t>(mask));
  for (int i = 0; i < 200; ++i) {
    const long v[4] = {valueOf(random), valueOf(random), valueOf(random), valueOf(random)};
    const std::int32_t h = weightOf(random), w = weightOf(random);
    std::int64_t c[4];
    // The model restates the corner offsets on its own instead of calling DsuResizeOffset, so a
    // mistake there cannot cancel out.
    for (int k = 0; k < 4; ++k)
      c[k] = std::is_signed_v<In> ? v[k] : (bits == 8 ? v[k] - 128 : v[k] + 32768);
    const std::int64_t top = c[0] * mask + (c[1] - c[0]) * h;
    const std::int64_t bottom = c[2] * mask + (c[3] - c[2]) * h;
    const std::int64_t res = shiftReference(top * mask + (bottom - top) * w, 2 * bits, Round);
    std::int64_t expected = res;
    // The % operator keeps the sign of its left operand, hence the second addition and remainder.
    // For ui8 output, res = -300 gives -172, then 84.
    if constexpr (std::is_unsigned_v<Out>)
      expected = sizeof(Out) == 1 ? ((res + 128) % 256 + 256) % 256 : ((res - 32768) % 65536 + 65536) % 65536;
    // A failed assertion leaves only this helper, so the calling test still goes on to its next
    // type pair.
    ASSERT_EQ((callInterp<In, Out, Round>(v[0], v[1], v[2], v[3], h, w, false)), expected)
        << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " h " << h << " v " << w;
  }
}

TEST(ResizeInterp, RandomCasesAgainstDivision) {
  // The fixed seed makes a run repeatable. All calls share this one generator, so adding or
  // reordering them changes the values that later pairs see.
  std::mt19937_64 random(68);
  checkRandomCases<s8, s8, true>(random);
  checkRandomCases<s8, u8, false>(random);
  checkRandomCases<u8, u8, true>(random);
  checkRandomCases<u8, s16, false>(random);
  checkRandomCases<s16, s16, false>(random);
  checkRandomCases<s16, u8, true>(random);
  checkRandomCases<u16, u16, true>(random);
  checkRandomCases<u16, s8, false>(random);
}

} // namespace
} // namespace kxtl::m25::dsu
