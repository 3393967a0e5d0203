// The step lines of the max/min reductions: 2n + 2 lines for the traced
// element, in every type's print form, and the same results as untraced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "default_logger_capture.h"
#include "kxtl/native/reduce.h"
#include "reduce/extreme_traits.h"
#include "reduce_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using Kernel = std::function<LogicalResult(Tensor &, const Tensor &, const std::vector<long> &, bool)>;
using test::Number;

// One traced run. The kernel gets axis -1 over fin, and its log is compared as one string with the
// expected lines. An empty string means that the point selects no element, so the kernel must log
// nothing.
struct TraceCase {
  const char *label;
  Kernel kernel;
  ET finType;
  std::vector<long> finShape;
  std::vector<Number> fin;
  ET foutType;
  std::vector<long> foutShape;
  // Indexes fout as the reduction sees it, with the reduced axis last and of extent 1. A rank-0
  // fout is therefore traced with {0}, and a {2, 1} fout with {row, 0}.
  std::vector<long> point;
  // Each expected line starts with the level that the capture puts before the message, and ends
  // with a newline.
  std::string lines;
};

// Pins the order within a step. The val line comes first, yet the arg line still compares with the
// val from before that step: after 5, the element 9 prints max(9, 5) -> 9 and then (9 > 5) ? 1 :
// 0. Reusing the new val would print 9 > 9 and lose the index.
TEST(ReduceExtremeTrace, LinesOfTheTracedElement) {
  // The comparisons are strict, so a tie keeps the earlier index: in 5, 9, 9 the second 9 leaves
  // arg at 1. The first val is the lowest value of the type for max and the highest for min. With
  // no elements just the start and closing lines remain, and arg closes at 0. The f16 case prints
  // 0.099975586 because 0.1 is first rounded to f16 and then shown as a wider float.
  const std::vector<TraceCase> cases = {
      {"arg max ui8", ReduceArgMax, ET::ui8, {2, 3}, {5, 9, 9, 1, 2, 3}, ET::ui8, {2, 1}, {0, 0},
       "info|val = 0\n"
       "info|val = max(fin[0,0], val) // max(5, 0) -> 5\n"
       "info|arg = (fin[0,0] > val) ? 0 : arg // (5 > 0) ? 0 : 0 -> 0\n"
       "info|val = max(fin[0,1], val) // max(9, 5) -> 9\n"
       "info|arg = (fin[0,1] > val) ? 1 : arg // (9 > 5) ? 1 : 0 -> 1\n"
       "info|val = max(fin[0,2], val) // max(9, 9) -> 9\n"
       "info|arg = (fin[0,2] > val) ? 2 : arg // (9 > 9) ? 2 : 1 -> 1\n"
       "info|fout[0,0] = arg // 1\n"},
      {"arg min si32", ReduceArgMin, ET::si32, {2, 3}, {0, 0, 0, 4, 2, 2}, ET::si16, {2, 1}, {1, 0},
       "info|val = 2147483647\n"
       "info|val = min(fin[1,0], val) // min(4, 2147483647) -> 4\n"
       "info|arg = (fin[1,0] < val) ? 0 : arg // (4 < 2147483647) ? 0 : 0 -> 0\n"
       "info|val = min(fin[1,1], val) // min(2, 4) -> 2\n"
       "info|arg = (fin[1,1] < val) ? 1 : arg // (2 < 4) ? 1 : 0 -> 1\n"
       "info|val = min(fin[1,2], val) // min(2, 2) -> 2\n"
       "info|arg = (fin[1,2] < val) ? 2 : arg // (2 < 2) ? 2 : 1 -> 1\n"
       "info|fout[1,0] = arg // 1\n"},
      {"arg min one element", ReduceArgMin, ET::ui8, {1}, {7}, ET::ui8, {1}, {0},
       "info|val = 255\n"
       "info|val = min(fin[0], val) // min(7, 255) -> 7\n"
       "info|arg = (fin[0] < val) ? 0 : arg // (7 < 255) ? 0 : 0 -> 0\n"
       "info|fout[0] = arg // 0\n"},
      {"arg max bool8", ReduceArgMax, ET::bool8, {2}, {0, 2}, ET::ui8, {}, {0},
       "info|val = false\n"
       "info|val = max(fin[0], val) // max(false, false) -> false\n"
       "info|arg = (fin[0] > val) ? 0 : arg // (false > false) ? 0 : 0 -> 0\n"
       "info|val = max(fin[1], val) // max(true, false) -> true\n"
       "info|arg = (fin[1] > val) ? 1 : arg // (true > false) ? 1 : 0 -> 1\n"
       "info|fout[0] = arg // 1\n"},
      {"max bool8 into si8", ReduceMax, ET::bool8, {1}, {3}, ET::si8, {}, {0},
       "info|val = false\n"
       "info|val = max(fin[0], val) // max(true, false) -> true\n"
       "info|arg = (fin[0] > val) ? 0 : arg // (true > false) ? 0 : 0 -> 0\n"
       "info|fout[0] = val // true\n"},
      {"max f32 start and 0.1", ReduceMax, ET::f32, {1}, {0.1f}, ET::f32, {}, {0},
       "info|val = -3.4028235e+38\n"
       "info|val = max(fin[0], val) // max(0.1, -3.4028235e+38) -> 0.1\n"
       "info|arg = (fin[0] > val) ? 0 : arg // (0.1 > -3.4028235e+38) ? 0 : 0 -> 0\n"
       "info|fout[0] = val // 0.1\n"},
      {"min f16 widened", ReduceMin, ET::f16, {1}, {0.1}, ET::f16, {}, {0},
       "info|val = 65504\n"
       "info|val = min(fin[0], val) // min(0.099975586, 65504) -> 0.099975586\n"
       "info|arg = (fin[0] < val) ? 0 : arg // (0.099975586 < 65504) ? 0 : 0 -> 0\n"
       "info|fout[0] = val // 0.099975586\n"},
      {"max si8 negative", ReduceMax, ET::si8, {2}, {-1, 5}, ET::si8, {}, {0},
       "info|val = -128\n"
       "info|val = max(fin[0], val) // max(-1, -128) -> -1\n"
       "info|arg = (fin[0] > val) ? 0 : arg // (-1 > -128) ? 0 : 0 -> 0\n"
       "info|val = max(fin[1], val) // max(5, -1) -> 5\n"
       "info|arg = (fin[1] > val) ? 1 : arg // (5 > -1) ? 1 : 0 -> 1\n"
       "info|fout[0] = val // 5\n"},
      {"empty min ui64", ReduceMin, ET::ui64, {1, 0}, {}, ET::ui64, {1, 1}, {0, 0},
       "info|val = 18446744073709551615\ninfo|fout[0,0] = val // 18446744073709551615\n"},
      {"empty arg max si64", ReduceArgMax, ET::si64, {1, 0}, {}, ET::si8, {1, 1}, {0, 0},
       "info|val = -9223372036854775808\ninfo|fout[0,0] = arg // 0\n"},
      {"empty arg min ui16", ReduceArgMin, ET::ui16, {1, 0}, {}, ET::ui8, {1, 1}, {0, 0},
       "info|val = 65535\ninfo|fout[0,0] = arg // 0\n"},
      {"empty max bool8", ReduceMax, ET::bool8, {1, 0}, {}, ET::bool8, {1, 1}, {0, 0},
       "info|val = false\ninfo|fout[0,0] = val // false\n"},
      {"last entry not 0", ReduceMax, ET::si8, {2, 3}, {1, 2, 3, 4, 5, 6}, ET::si8, {2, 1}, {0, 2}, ""},
      {"outside the axis", ReduceMax, ET::si8, {2, 3}, {1, 2, 3, 4, 5, 6}, ET::si8, {2, 1}, {2, 0}, ""},
      {"negative entry", ReduceMax, ET::si8, {2, 3}, {1, 2, 3, 4, 5, 6}, ET::si8, {2, 1}, {-1, 0}, ""},
      {"too few entries", ReduceMax, ET::si8, {2, 3}, {1, 2, 3, 4, 5, 6}, ET::si8, {2, 1}, {0}, ""},
      {"too many entries", ReduceMax, ET::si8, {2, 3}, {1, 2, 3, 4, 5, 6}, ET::si8, {2, 1}, {0, 0, 0}, ""},
  };
  // Each case runs twice, untraced and traced, to show that logging does not change what is
  // stored.
  for (const TraceCase &c : cases) {
    const Tensor fin = test::tensorOf(c.finType, c.finShape, c.fin);
    Tensor plain = allocateContiguousTensor(c.foutShape, c.foutType);
    // Equal ranks of fout and fin mean that the reduced axis was kept, so keepDim needs no field
    // of its own: {2, 3} to {2, 1} passes true, {2} to {} passes false.
    ASSERT_TRUE(c.kernel(plain, fin, {-1}, c.foutShape.size() == c.finShape.size()).succeeded) << c.label;
    // The point and the capture are made after the untraced run, so that run adds nothing to the
    // text compared below.
    test::TracePoint point(c.point);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor(c.foutShape, c.foutType);
    ASSERT_TRUE(c.kernel(traced, fin, {-1}, c.foutShape.size() == c.finShape.size()).succeeded) << c.label;
    EXPECT_EQ(capture.text(), c.lines) << c.label;
    // Compares raw bytes instead of values, so a difference in how a bool or a float is stored
    // would show as well.
    EXPECT_EQ(test::storageBytes(traced), test::storageBytes(plain)) << c.label;
  }
}

// The winning index 300 does not fit the ui8 output. The closing line must print the full
// position, while the store keeps its low eight bits: 300 - 256 = 44. Printing the stored element
// instead would show 44.
TEST(ReduceExtremeTrace, TheClosingLineShowsThePositionBeforeItsStore) {
  std::vector<Number> row(301, 0);
  row[300] = 7;
  test::TracePoint point({0, 0});
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor({1, 1}, ET::ui8);
  ASSERT_TRUE(ReduceArgMax(fout, test::tensorOf(ET::ui16, {1, 301}, row), {1}, true).succeeded);
  const std::string text = capture.text();
  // One start line, two for each of the 301 elements and one closing line give 604 newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * 301 + 2);
  EXPECT_NE(text.find("info|fout[0,0] = arg // 300\n"), std::string::npos);
  EXPECT_EQ(fout.getData<unsigned char>()[0], 44);
}

// Guards against a trace point that is cached across calls: the second call would then repeat the
// lines of row 0 or log nothing.
TEST(ReduceExtremeTrace, EachCallReadsTheTracePointAnew) {
  const Tensor fin = test::tensorOf(ET::si32, {2, 1}, {4, 6});
  // Made outside the loop, so the text of both calls collects in order and is checked once at the
  // end.
  kxtl::test::DefaultLoggerCapture capture;
  for (long row : {0L, 1L}) {
    // Lives for one pass of the loop, so each reduction runs under its own row.
    test::TracePoint point({row, 0});
    Tensor fout = allocateContiguousTensor({2, 1}, ET::si32);
    ASSERT_TRUE(ReduceMin(fout, fin, {1}, true).succeeded);
  }
  EXPECT_EQ(capture.text(),
            "info|val = 2147483647\n"
            "info|val = min(fin[0,0], val) // min(4, 2147483647) -> 4\n"
            "info|arg = (fin[0,0] < val) ? 0 : arg // (4 < 2147483647) ? 0 : 0 -> 0\n"
            "info|fout[0,0] = val // 4\n"
            "info|val = 2147483647\n"
            "info|val = min(fin[1,0], val) // min(6, 2147483647) -> 6\n"
            "info|arg = (fin[1,0] < val) ? 0 : arg // (6 < 2147483647) ? 0 : 0 -> 0\n"
            "info|fout[1,0] = val // 6\n");
}

// Keeps the lines, and moves the trace point when the first one arrives, as
// another thread may while a kernel runs.
class MovingPointSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  // Holds the bare payloads. The level is not added here, which is why the expected text of the
  // test below has no "info|" before its lines.
  std::string text;

protected:
  // The base sink calls this with its mutex held, on the thread that logs. The point therefore
  // changes in the middle of the kernel, right after its first line, without a second thread and
  // without any timing to depend on.
  void sink_it_(const spdlog::details::log_msg &message) override {
    text.append(message.payload.data(), message.payload.size()).append("\n");
    // The flag limits the move to the first message; later lines are just kept.
    if (!moved) {
      moved = true;
      Context::get().setTracePoint(std::vector<long>{1, 0});
    }
  }
  // The base class declares this pure virtual, so it must be defined; text is complete after each
  // message and there is nothing to flush.
  void flush_() override {}

private:
  bool moved = false;
};

// The call starts at {0, 0} and the sink moves the point to {1, 0} at the first line. A kernel
// that read the point again would leave row 0 unfinished and could log lines for row 1. The
// expected text holds row 0 from start to close and nothing else.
TEST(ReduceExtremeTrace, ACallKeepsTheTracePointItStartedWith) {
  const Tensor fin = test::tensorOf(ET::si32, {2, 1}, {4, 6});
  // Kept so that the logger can be put back below, since the default logger is shared by the whole
  // process.
  const auto previous = spdlog::default_logger();
  auto sink = std::make_shared<MovingPointSink>();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("moving", sink));
  {
    // The inner block ends this point's life before the default logger is put back.
    test::TracePoint point({0, 0});
    Tensor fout = allocateContiguousTensor({2, 1}, ET::si32);
    // EXPECT instead of ASSERT on purpose: a failing ASSERT would return from the test here and
    // leave the moving sink installed for the tests that follow.
    EXPECT_TRUE(ReduceMax(fout, fin, {1}, true).succeeded);
  }
  spdlog::set_default_logger(previous);
  EXPECT_EQ(sink->text, "val = -2147483648\n"
                        "val = max(fin[0,0], val) // max(4, -2147483648) -> 4\n"
                        "arg = (fin[0,0] > val) ? 0 : arg // (4 > -2147483648) ? 0 : 0 -> 0\n"
                        "fout[0,0] = val // 4\n");
}

// Both elements differ just in the eleventh entry, which the ellipsis hides, so their names print
// alike. The values 3 and 8 and the candidate indices 0 and 1 tell the steps apart.
TEST(ReduceExtremeTrace, ElevenEntriesShowTenThenAnEllipsis) {
  const std::vector<long> shape = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2};
  std::vector<long> foutShape = shape;
  foutShape.back() = 1;
  // Needs one entry for each axis of the view. With axis 10 already last and kept, that is eleven;
  // a shorter point would select nothing.
  test::TracePoint point(std::vector<long>(11, 0));
  kxtl::test::DefaultLoggerCapture capture;
  Tensor fout = allocateContiguousTensor(foutShape, ET::si32);
  ASSERT_TRUE(ReduceMax(fout, test::tensorOf(ET::si32, shape, {3, 8}), {10}, true).succeeded);
  EXPECT_EQ(capture.text(),
            "info|val = -2147483648\n"
            "info|val = max(fin[0,0,0,0,0,0,0,0,0,0,...], val) // max(3, -2147483648) -> 3\n"
            "info|arg = (fin[0,0,0,0,0,0,0,0,0,0,...] > val) ? 0 : arg // (3 > -2147483648) ? 0 : 0 -> 0\n"
            "info|val = max(fin[0,0,0,0,0,0,0,0,0,0,...], val) // max(8, 3) -> 8\n"
            "info|arg = (fin[0,0,0,0,0,0,0,0,0,0,...] > val) ? 1 : arg // (8 > 3) ? 1 : 0 -> 1\n"
            "info|fout[0,0,0,0,0,0,0,0,0,0,...] = val // 8\n");
}

} // namespace
} // namespace kxtl::native
