/*
 * Pins the exact text and numbers that the tracing and rounding-shift helpers give. The coordinate
 * tests compare bracketed lists cut after ten values, including lists joined from several parts
 * before the cut. The matching test checks when two index parts together equal a trace point. The
 * last two tests go from the plain rounding shift, run over a table of cases, to its traced form,
 * whose log lines are read back through a capture created before the first traced call.
 */
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <sstream>
#include <vector>

#include "kxtl/long_array.h"
#include "kxtl/round_shift.h"
#include "kxtl/trace.h"
#include "default_logger_capture.h"

namespace kxtl {
namespace {

std::vector<long> upTo(long count) {
  std::vector<long> values;
  for (long i = 0; i < count; ++i)
    values.push_back(i);
  return values;
}

TEST(CoordinateText, AtMostTenValues) {
  EXPECT_EQ(formatDims({0, 2, 5}), "[0,2,5]");
  EXPECT_EQ(formatDims({}), "[]");
  EXPECT_EQ(formatDims({-3}), "[-3]");
  EXPECT_EQ(formatDims(upTo(10)), "[0,1,2,3,4,5,6,7,8,9]");
  // Ten values are the limit: one value more or two more both end in a single "...", so the text
  // does not tell how many were left out.
  EXPECT_EQ(formatDims(upTo(11)), "[0,1,2,3,4,5,6,7,8,9,...]");
  EXPECT_EQ(formatDims(upTo(12)), "[0,1,2,3,4,5,6,7,8,9,...]");
  std::ostringstream stream;
  printLongArray(stream, upTo(3)) << "!";
  EXPECT_EQ(stream.str(), "[0,1,2]!");
}

TEST(CoordinateText, ConcatenatingHelpers) {
  EXPECT_EQ(formatCoord({1, 2}, {3}), "[1,2,3]");
  EXPECT_EQ(formatCoord({}, {}), "[]");
  // The limit counts the joined list, not each part: of 6 + 6 values, the second part still gives
  // four.
  EXPECT_EQ(formatCoord(upTo(6), upTo(6)), "[0,1,2,3,4,5,0,1,2,3,...]");
  EXPECT_EQ(formatCoord(upTo(5), upTo(5)), "[0,1,2,3,4,0,1,2,3,4]");
  EXPECT_EQ(formatCoordOfIndex({1}, {}, {2, 3}), "[1,2,3]");
  EXPECT_EQ(formatCoordOfIndexWithPrefix({9}, {1}, {2}, {-3}), "[9,1,2,-3]");
  EXPECT_EQ(formatCoordOfIndexWithPrefix(upTo(4), upTo(4), upTo(4), {}), "[0,1,2,3,0,1,2,3,0,1,...]");
  EXPECT_EQ(concatLongs3({1}, {2, 3}, {4}), (std::vector<long>{1, 2, 3, 4}));
}

TEST(TracePointMatching, TableOfCases) {
  const std::vector<long> point = {0, 1, 2};
  EXPECT_TRUE(matchesTracePoint(point, {0, 1}, {2}));
  EXPECT_FALSE(matchesTracePoint(point, {0, 1}, {3}));
  EXPECT_FALSE(matchesTracePoint(point, {0, 1, 2, 3}, {}));
  // The two parts have to cover the whole point; {0} and {1} match its start and still do not
  // count.
  EXPECT_FALSE(matchesTracePoint(point, {0}, {1}));
  EXPECT_FALSE(matchesTracePoint(point, {1, 1}, {2}));
  EXPECT_TRUE(matchesTracePoint(point, {}, {0, 1, 2}));
  EXPECT_TRUE(matchesTracePoint(point, {0, 1, 2}, {}));
  EXPECT_TRUE(matchesTracePoint({}, {}, {}));
}

TEST(ShiftRightRounded, ModesOfTheUnit) {
  struct Case {
    long value;
    unsigned long shift;
    RoundMode mode;
    long result;
  };
  // ROUND adds the last bit shifted out: 140 >> 3 is 17 and that bit is 1, giving 18, while -5 >>
  // 1 is -3 and becomes -2.
  const std::vector<Case> cases = {
      {-1, 1, RoundMode::FLOOR, -1}, {-1, 1, RoundMode::ROUND, 0},  {-1, 1, RoundMode::CEIL, 0},
      {1, 1, RoundMode::CEIL, 1},    {2, 1, RoundMode::CEIL, 1},    {3, 1, RoundMode::ROUND, 2},
      {2, 1, RoundMode::ROUND, 1},   {-5, 1, RoundMode::ROUND, -2}, {5, 1, RoundMode::ROUND, 3},
      {140, 3, RoundMode::ROUND, 18}, {7, 0, RoundMode::FLOOR, 7},  {7, 0, RoundMode::ROUND, 7},
      {7, 0, RoundMode::CEIL, 7},    {100, 2, RoundMode::EVEN, 100}, {100, 2, RoundMode::NINF, 100},
      {-8, 65, RoundMode::FLOOR, -4}, {-8, 66, RoundMode::CEIL, -2},
      // Amount 64: no shift, but the low 32 bits ask for the rounding bit
      // (bit 63 of the value).
      {-8, 64, RoundMode::ROUND, -7}, {8, 64, RoundMode::ROUND, 8},
      // Low 32 bits zero: no rounding bit.
      {9, 1UL << 32, RoundMode::ROUND, 9},
      {std::numeric_limits<long>::max(), 4, RoundMode::CEIL, std::numeric_limits<long>::min() >> 4},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shiftRightRounded(c.value, c.shift, c.mode), c.result)
        << c.value << " by " << c.shift << " mode " << static_cast<int>(c.mode);
}

using test::DefaultLoggerCapture;

TEST(ShiftPsumTraced, ShiftsModulo32AndLogsOnlyWhenTraced) {
  DefaultLoggerCapture capture;
  EXPECT_EQ(shiftPsumTraced(3, 140, RoundMode::ROUND, true), 18);
  // The amount comes first and is taken modulo 32: 33 shifts 8 by 1, giving 4.
  EXPECT_EQ(shiftPsumTraced(33, 8, RoundMode::FLOOR, false), 4);
  EXPECT_EQ(shiftPsumTraced(34, 8, RoundMode::CEIL, true), 2);
  EXPECT_EQ(shiftPsumTraced(2, 9, RoundMode::EVEN, true), 9);
  // The untraced second call leaves no line, and the amount logged for 34 is the reduced 2.
  EXPECT_EQ(capture.text(), "info|psum >>round= 3 // 18\ninfo|psum >>ceil= 2 // 2\ninfo|psum >>unknown= 2 // 9\n");
}

} // namespace
} // namespace kxtl
