// The gather's traced steps and traced kernels: the worked traces line for
// line, and the steps' values with and without a traced element.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "aae_common.h"
#include "aae_test_values.h"
#include "default_logger_capture.h"
#include "kxtl/m30/aae.h"
#include "m25_test_support.h"

namespace {

using aaetest::joined;
using aaetest::Lines;
using kxtl::ElementType;
using kxtl::Tensor;
using kxtl::m30::aae::TraceMatch;
using kxtl::m30::intrinsic::AaeGather;

Lines linesOf(const kxtl::test::DefaultLoggerCapture &capture) {
  Lines result;
  std::istringstream stream(capture.text());
  for (std::string line; std::getline(stream, line);) {
    EXPECT_EQ(line.rfind("info|", 0), 0u) << line;
    result.push_back(line.substr(line.find('|') + 1));
  }
  return result;
}

template <typename TIn, typename TOut, bool Round>
TOut offsetStep(TIn tl, TIn tr, TIn bl, TIn br, std::int32_t hDiff, std::int32_t vDiff, std::uint32_t shift,
                bool traced) {
  TraceMatch trace{{}, traced};
  if constexpr (Round)
    return kxtl::m30::aae::aaeBilinearRoundOffsetTraced<TIn, TOut>(tl, tr, bl, br, hDiff, vDiff, shift, trace);
  else
    return kxtl::m30::aae::aaeBilinearOffsetTraced<TIn, TOut>(tl, tr, bl, br, hDiff, vDiff, shift, trace);
}

TEST(AaeGatherSteps, SignedCornersWorkedTrace) {
  kxtl::test::DefaultLoggerCapture capture;
  EXPECT_EQ((offsetStep<std::int8_t, std::uint8_t, true>(10, 20, 30, 40, 1, 3, 2, true)), 156);
  EXPECT_EQ(linesOf(capture), (Lines{
                                  "tv = tl(10) * mask(4) + ( tr(20) - tl(10) ) * hDiff(1) -> 50",
                                  "bv = bl(30) * mask(4) + ( br(40) - bl(30) ) * hDiff(1) -> 130",
                                  "rv = tv(50) * mask(4) + ( bv(130) - tv(50) ) * vDiff(3) -> 440",
                                  "res = rv >>~ 4 -> 28",
                                  "res = res(28) + 128 -> 156",
                              }));
}

TEST(AaeGatherSteps, UnsignedCornersWorkedTrace) {
  kxtl::test::DefaultLoggerCapture capture;
  EXPECT_EQ((offsetStep<std::uint8_t, std::uint8_t, true>(10, 20, 30, 40, 1, 3, 2, true)), 154);
  EXPECT_EQ(linesOf(capture), (Lines{
                                  " tl = tl(10) - 2 -> 8",
                                  " tr = tr(20) - 2 -> 18",
                                  " bl = bl(30) - 2 -> 28",
                                  " br = br(40) - 2 -> 38",
                                  "tv = tl(8) * mask(4) + ( tr(18) - tl(8) ) * hDiff(1) -> 42",
                                  "bv = bl(28) * mask(4) + ( br(38) - bl(28) ) * hDiff(1) -> 122",
                                  "rv = tv(42) * mask(4) + ( bv(122) - tv(42) ) * vDiff(3) -> 408",
                                  "res = rv >>~ 4 -> 26",
                                  "res = res(26) + 128 -> 154",
                              }));
}

TEST(AaeGatherSteps, ShiftZeroAddsNoRoundingBit) {
  kxtl::test::DefaultLoggerCapture capture;
  EXPECT_EQ((offsetStep<std::int8_t, std::uint8_t, true>(5, 6, 7, 8, 0, 0, 0, true)), 133);
  const Lines lines = linesOf(capture);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], "res = rv >>~ 0 -> 5");
}

// Floor against round and the output widths, untraced (no line).
TEST(AaeGatherSteps, ValuesByFinalShiftAndWidth) {
  kxtl::test::DefaultLoggerCapture capture;
  // 27.5 and 25.5: halves up when rounding, down when flooring.
  EXPECT_EQ((offsetStep<std::int8_t, std::uint8_t, false>(10, 20, 30, 40, 1, 3, 2, false)), 155);
  EXPECT_EQ((offsetStep<std::uint8_t, std::uint8_t, false>(10, 20, 30, 40, 1, 3, 2, false)), 153);
  EXPECT_EQ((offsetStep<std::uint8_t, std::uint16_t, true>(10, 20, 30, 40, 1, 3, 2, false)), 26 + 32768);
  EXPECT_EQ((offsetStep<std::uint8_t, std::uint16_t, false>(10, 20, 30, 40, 1, 3, 2, false)), 25 + 32768);
  // -0.5: floor -1, round 0.
  EXPECT_EQ((offsetStep<std::int8_t, std::uint8_t, false>(-128, 127, -128, 127, 128, 0, 8, false)), 127);
  EXPECT_EQ((offsetStep<std::int8_t, std::uint8_t, true>(-128, 127, -128, 127, 128, 0, 8, false)), 128);
  EXPECT_EQ((offsetStep<std::int8_t, std::uint16_t, false>(-128, 127, -128, 127, 128, 0, 8, false)), 32767);
  EXPECT_EQ((offsetStep<std::int8_t, std::uint16_t, true>(-128, 127, -128, 127, 128, 0, 8, false)), 32768);
  EXPECT_EQ((offsetStep<std::uint8_t, std::uint8_t, false>(0, 255, 0, 255, 128, 0, 8, false)), 127);
  EXPECT_EQ((offsetStep<std::uint8_t, std::uint16_t, true>(0, 255, 0, 255, 128, 0, 8, false)), 32768);
  // Zero weights: the top-left corner in the output encoding, wrapped.
  EXPECT_EQ((offsetStep<std::int16_t, std::uint8_t, true>(-300, 0, 0, 0, 0, 0, 16, false)), 84);
  EXPECT_EQ((offsetStep<std::int8_t, std::uint16_t, false>(-1, 0, 0, 0, 0, 0, 8, false)), 32767);
  EXPECT_EQ((offsetStep<std::uint16_t, std::uint8_t, false>(300, 1, 2, 3, 0, 0, 16, false)), 172);
  EXPECT_EQ((offsetStep<std::uint16_t, std::uint16_t, true>(65535, 0, 0, 0, 0, 0, 16, false)), 65535);
  EXPECT_EQ((offsetStep<std::int16_t, std::uint16_t, true>(-32768, 0, 0, 0, 0, 0, 16, false)), 0);
  // Full weights pick the bottom-right corner.
  EXPECT_EQ((offsetStep<std::int8_t, std::uint8_t, false>(1, 2, 3, 40, 256, 256, 8, false)), 168);
  EXPECT_TRUE(capture.text().empty());
}

// Shifts far outside the callers' 8 and 16 compute without failing.
TEST(AaeGatherSteps, AnyShiftComputes) {
  for (std::uint32_t shift : {31u, 32u, 40u, 63u, 64u, 100u}) {
    (void)offsetStep<std::int16_t, std::uint16_t, true>(32767, -32768, 123, -5, 7, 9, shift, false);
    (void)offsetStep<std::uint16_t, std::uint8_t, false>(65535, 0, 1, 2, 7, 9, shift, false);
  }
}

struct Gathered {
  Lines lines;
  Tensor fout;
};

// One gather of fout's type with the trace point at [0,0,0,0]: move (0, 0)
// at fout's one position, start {0, 0}.
Gathered traceOne(const Tensor &fin, ElementType foutType, bool round, bool clampCorners, bool checkBottom,
                  long padValue) {
  Tensor fout = kxtl::allocateContiguousTensor({1, 1, 1, 1}, foutType);
  const Tensor move = m25test::tensorOf<std::int16_t>({1, 1, 1, 2}, ElementType::si16, {0, 0});
  m25test::TraceAt trace({0, 0, 0, 0});
  EXPECT_TRUE(AaeGather(fout, fin, move, padValue, {0, 0}, round, true, clampCorners, false, checkBottom, false, false)
                  .succeeded);
  return {trace.lines(), fout};
}

const Lines originLines = {
    "moveY = 0, moveX = 0",
    "curH 0 = clamp(moveY 0) + startH 0",
    "curW 0 = clamp(is1D (false) ? moveX1D (0) : moveX (0) + startW (0)",
    "topIndex 0",
    "leftIndex 0",
};

TEST(AaeGatherTrace, SignedInputUnsignedOutputReference) {
  Tensor fin = m25test::filled<std::int8_t>({1, 16, 32, 2}, ElementType::si8, 0);
  auto at = [&](long row, long column) -> std::int8_t & {
    return fin.getMutableData<std::int8_t>()[(row * 32 + column) * 2 + 1];
  };
  at(6, 27) = -5;
  at(6, 28) = 9;
  at(7, 27) = 3;
  at(7, 28) = 12;
  Tensor fout = m25test::filled<std::uint8_t>({1, 3, 4, 2}, ElementType::ui8, 0);
  std::vector<std::int16_t> moves(3 * 4 * 2, 0);
  moves[(2 * 4 + 3) * 2] = -4;
  moves[(2 * 4 + 3) * 2 + 1] = 7;
  const Tensor move = m25test::tensorOf<std::int16_t>({1, 3, 4, 2}, ElementType::si16, moves);
  m25test::TraceAt trace({0, 2, 3, 1});
  ASSERT_TRUE(AaeGather(fout, fin, move, 0, {10, 20}, true, true, false, true, true, false, true).succeeded);
  EXPECT_EQ(trace.lines(), (Lines{
                               "moveY = -4, moveX = 7",
                               "curH 6 = clamp(moveY -4) + startH 10",
                               "curW 27 = clamp(is1D (false) ? moveX1D (0) : moveX (7) + startW (20)",
                               "topIndex 6",
                               "leftIndex 27",
                               "tl = fin[0,6,27,1] // -5",
                               "tr = fin[0,6,28,1] // 9",
                               "bl = fin[0,7,27,1] // 3",
                               "br = fin[0,7,28,1] // 12",
                               " tl = tl(-5) + (-128) = -5",
                               " tr = tr(9) + (-128) = 9",
                               " bl = bl(3) + (-128) = 3",
                               " br = br(12) + (-128) = 12",
                               "tv = tl(-5) * mask(256) + ( tr(9) - tl(-5) ) * hDiff(0) -> -1280",
                               "bv = bl(3) * mask(256) + ( br(12) - bl(3) ) * hDiff(0) -> 768",
                               "rv = tv(-1280) * mask(256) + ( bv(768) - tv(-1280) ) * vDiff(0) -> -327680",
                               "res = rv >>~ 16 -> -5",
                               "res = res(-5) + 128 -> 123",
                               "res = res (123) - (-128) = 251",
                               "fout[0,2,3,1] = res // 251",
                           }));
  EXPECT_EQ(m25test::valuesOf<std::uint8_t>(fout)[(2 * 4 + 3) * 2 + 1], 251);
}

TEST(AaeGatherTrace, SignedToSignedExceedingTop) {
  // Rows above fin read the pad row; the check stores the top-bit pattern.
  const Tensor fin = m25test::si8({1, 4, 4, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  Tensor fout = m25test::filled<std::int16_t>({1, 1, 1, 1}, ElementType::si16, 0);
  const Tensor move = m25test::si32({1, 1, 1, 2}, {-1, 0});
  m25test::TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(AaeGather(fout, fin, move, -3, {0, 1}, false, true, false, true, false, false, false).succeeded);
  EXPECT_EQ(trace.lines(), (Lines{
                               "moveY = -1, moveX = 0",
                               "curH -1 = clamp(moveY -1) + startH 0",
                               "curW 1 = clamp(is1D (false) ? moveX1D (0) : moveX (0) + startW (1)",
                               "topIndex -1",
                               "leftIndex 1",
                               "tl = fin[0,-1,1,0] // -3",
                               "tr = fin[0,-1,2,0] // -3",
                               "bl = fin[0,0,1,0] // 2",
                               "br = fin[0,0,2,0] // 3",
                               " tl = tl(-3) + (-128) = -3",
                               " tr = tr(-3) + (-128) = -3",
                               " bl = bl(2) + (-128) = 2",
                               " br = br(3) + (-128) = 3",
                               "tv = tl(-3) * mask(256) + ( tr(-3) - tl(-3) ) * hDiff(0) -> -768",
                               "bv = bl(2) * mask(256) + ( br(3) - bl(2) ) * hDiff(0) -> 512",
                               "rv = tv(-768) * mask(256) + ( bv(512) - tv(-768) ) * vDiff(0) -> -196608",
                               "res = rv >> 16 -> -3",
                               "exceed fin top",
                               "fout[0,0,0,0] = res // -32768",
                           }));
}

TEST(AaeGatherTrace, UnsignedToUnsignedWithOffset) {
  const Tensor fin = m25test::tensorOf<std::uint16_t>({1, 2, 2, 1}, ElementType::ui16, {40000, 1, 65535, 300});
  const Gathered run = traceOne(fin, ElementType::ui16, true, true, false, 0);
  EXPECT_EQ(run.lines, joined({originLines,
                               {
                                   "tl = fin[0,0,0,0] // 40000",
                                   "tr = fin[0,0,1,0] // 1",
                                   "bl = fin[0,1,0,0] // 65535",
                                   "br = fin[0,1,1,0] // 300",
                                   " tl = tl(40000) + (-32768) = 7232",
                                   " tr = tr(1) + (-32768) = 32769",
                                   " bl = bl(65535) + (-32768) = 32767",
                                   " br = br(300) + (-32768) = 33068",
                                   " tl = tl(7232) - 32768 -> -25536",
                                   " tr = tr(32769) - 32768 -> 1",
                                   " bl = bl(32767) - 32768 -> -1",
                                   " br = br(33068) - 32768 -> 300",
                                   "tv = tl(-25536) * mask(65536) + ( tr(1) - tl(-25536) ) * hDiff(0) -> -1673527296",
                                   "bv = bl(-1) * mask(65536) + ( br(300) - bl(-1) ) * hDiff(0) -> -65536",
                                   "rv = tv(-1673527296) * mask(65536) + ( bv(-65536) - tv(-1673527296) ) * vDiff(0) "
                                   "-> -109676284870656",
                                   "res = rv >>~ 32 -> -25536",
                                   "res = res(-25536) + 32768 -> 7232",
                                   "res = res (7232) - (-32768) = 40000",
                                   "fout[0,0,0,0] = res // 40000",
                               }}));
}

TEST(AaeGatherTrace, UnsignedToSignedRecentred) {
  const Tensor fin = m25test::tensorOf<std::uint8_t>({1, 2, 2, 1}, ElementType::ui8, {200, 10, 250, 0});
  const Gathered run = traceOne(fin, ElementType::si16, false, true, false, 0);
  EXPECT_EQ(run.lines, joined({originLines,
                               {
                                   "tl = fin[0,0,0,0] // 200",
                                   "tr = fin[0,0,1,0] // 10",
                                   "bl = fin[0,1,0,0] // 250",
                                   "br = fin[0,1,1,0] // 0",
                                   " tl = tl(200) + (-128) = 72",
                                   " tr = tr(10) + (-128) = 138",
                                   " bl = bl(250) + (-128) = 122",
                                   " br = br(0) + (-128) = 128",
                                   " tl = tl(72) - 128 -> -56",
                                   " tr = tr(138) - 128 -> 10",
                                   " bl = bl(122) - 128 -> -6",
                                   " br = br(128) - 128 -> 0",
                                   "tv = tl(-56) * mask(256) + ( tr(10) - tl(-56) ) * hDiff(0) -> -14336",
                                   "bv = bl(-6) * mask(256) + ( br(0) - bl(-6) ) * hDiff(0) -> -1536",
                                   "rv = tv(-14336) * mask(256) + ( bv(-1536) - tv(-14336) ) * vDiff(0) -> -3670016",
                                   "res = rv >> 16 -> -56",
                                   "fout[0,0,0,0] = res // -56",
                               }}));
}

TEST(AaeGatherTrace, UnsignedToSignedRoundingExceedingBottom) {
  // One row: the window's second row lies below fin and reads the pad row.
  const Tensor fin = m25test::tensorOf<std::uint16_t>({1, 1, 2, 1}, ElementType::ui16, {40000, 7});
  const Gathered run = traceOne(fin, ElementType::si8, true, false, true, 5);
  EXPECT_EQ(run.lines, joined({originLines,
                               {
                                   "tl = fin[0,0,0,0] // 40000",
                                   "tr = fin[0,0,1,0] // 7",
                                   "bl = fin[0,1,0,0] // 5",
                                   "br = fin[0,1,1,0] // 5",
                                   " tl = tl(40000) + (-32768) = 7232",
                                   " tr = tr(7) + (-32768) = 32775",
                                   " bl = bl(5) + (-32768) = 32773",
                                   " br = br(5) + (-32768) = 32773",
                                   " tl = tl(7232) - 32768 -> -25536",
                                   " tr = tr(32775) - 32768 -> 7",
                                   " bl = bl(32773) - 32768 -> 5",
                                   " br = br(32773) - 32768 -> 5",
                                   "tv = tl(-25536) * mask(65536) + ( tr(7) - tl(-25536) ) * hDiff(0) -> -1673527296",
                                   "bv = bl(5) * mask(65536) + ( br(5) - bl(5) ) * hDiff(0) -> 327680",
                                   "rv = tv(-1673527296) * mask(65536) + ( bv(327680) - tv(-1673527296) ) * vDiff(0) "
                                   "-> -109676284870656",
                                   "res = rv >>~ 32 -> -25536",
                                   "exceed fin bot",
                                   "fout[0,0,0,0] = res // -128",
                               }}));
  EXPECT_EQ(m25test::valuesOf<std::int8_t>(run.fout), (std::vector<std::int8_t>{-128}));
}

TEST(AaeGatherTrace, PointsThatNameNoElementWriteNothing) {
  const Tensor fin = m25test::si8({1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
  const Tensor move = m25test::tensorOf<std::int16_t>({1, 1, 2, 2}, ElementType::si16, {0, 0, 1, 0});
  for (const std::vector<long> &point : std::vector<std::vector<long>>{{0, 0, 1}, {0, 0, 1, 1, 0}, {0, 0, 2, 0}}) {
    Tensor fout = m25test::filled<std::int8_t>({1, 1, 2, 2}, ElementType::si8, 0);
    m25test::TraceAt trace(point);
    ASSERT_TRUE(AaeGather(fout, fin, move, 0, {0, 0}, true, true, true, false, false, false, false).succeeded);
    EXPECT_TRUE(trace.lines().empty());
    EXPECT_EQ(m25test::valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{1, 2, 5, 6}));
  }
}

TEST(AaeGatherTrace, LongCoordinatesAreCut) {
  // Rank 11: eight leading dimensions of 1.
  const std::vector<long> finShape{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const Tensor fin = m25test::si8(finShape, {7});
  Tensor fout = m25test::filled<std::int8_t>(finShape, ElementType::si8, 0);
  std::vector<long> moveShape = finShape;
  moveShape.back() = 2;
  const Tensor move = m25test::tensorOf<std::int16_t>(moveShape, ElementType::si16, {0, 0});
  m25test::TraceAt trace(std::vector<long>(11, 0));
  ASSERT_TRUE(AaeGather(fout, fin, move, 0, {0, 0}, false, true, true, false, false, false, false).succeeded);
  const Lines lines = trace.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "fout[0,0,0,0,0,0,0,0,0,0,...] = res // 7");
}

} // namespace
