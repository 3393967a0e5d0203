// Max pooling: the worked example in both modes, its trace lines, the pad
// operand's truncation, the window checks in their order and the sound
// refusals of shapes the loops cannot address.
#include <gtest/gtest.h>

#include <limits>

#include "kxtl/m25/dsu.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::DsuEltMaxPool;

struct Window {
  std::vector<long> kernel, stride, pad;
};

TEST(DsuMaxPool, WorkedExampleInBothModes) {
  const Tensor fin = si8({1, 2, 2, 1}, {3, -7, 9, 1});
  for (bool edge : {false, true}) {
    Tensor fout = si8({1, 2, 2, 1}, {});
    ASSERT_TRUE(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {1, 1}, 0, edge).succeeded);
    EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{3, 3, 9, 9})) << edge;
  }
}

TEST(DsuMaxPool, TraceLinesOfTheWorkedExample) {
  const Tensor fin = si8({1, 2, 2, 1}, {3, -7, 9, 1});
  Tensor fout = si8({1, 2, 2, 1}, {});
  {
    TraceAt trace({0, 0, 0, 0});
    ASSERT_TRUE(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {1, 1}, 0, false).succeeded);
    EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                                 "fout[0,0,0,0] = max(fout, fin[0,-1,-1,0]) // max(-128, 0) -> 0",
                                 "fout[0,0,0,0] = max(fout, fin[0,-1,0,0]) // max(0, 0) -> 0",
                                 "fout[0,0,0,0] = max(fout, fin[0,0,-1,0]) // max(0, 0) -> 0",
                                 "fout[0,0,0,0] = max(fout, fin[0,0,0,0]) // max(0, 3) -> 3",
                             }));
  }
  TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {1, 1}, 0, true).succeeded);
  ASSERT_EQ(trace.lines().size(), 4u);
  EXPECT_EQ(trace.lines()[0], "fout[0,0,0,0] = max(fout, fin[0,0,0,0]) // max(-128, 3) -> 3");
}

// Operands outside the input: the low 8 or 16 bits of padValue, signed.
TEST(DsuMaxPool, PadOperandIsTruncated) {
  struct Case {
    long padValue;
    int expected;
  };
  for (const Case &c : {Case{127, 127}, Case{-129, 127}, Case{128, -100}, Case{200, -56}}) {
    const Tensor fin = si8({1, 1, 1, 1}, {-100});
    Tensor fout = si8({1, 1, 1, 1}, {});
    // Window rows -1 and 0: one position outside.
    ASSERT_TRUE(DsuEltMaxPool(fout, fin, {2, 1}, {1, 1}, {1, 0}, c.padValue, false).succeeded);
    EXPECT_EQ(valuesOf<std::int8_t>(fout)[0], c.expected) << c.padValue;
  }
  const Tensor fin16 = si16({1, 1, 1, 1}, {-30000});
  Tensor fout16 = si16({1, 1, 1, 1}, {});
  ASSERT_TRUE(DsuEltMaxPool(fout16, fin16, {2, 1}, {1, 1}, {1, 0}, 70000, false).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(fout16)[0], 4464);
}

TEST(DsuMaxPool, EmptyWindowLeavesTheTypeMinimum) {
  const Tensor fin = si16({1, 2, 2, 1}, {1, 2, 3, 4});
  Tensor fout = si16({1, 2, 2, 1}, {5, 5, 5, 5});
  ASSERT_TRUE(DsuEltMaxPool(fout, fin, {0, 2}, {1, 1}, {0, 0}, 0, false).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>(4, -32768)));
}

// Edge mode, window wholly above the input: rows -3 and -2 read row 0.
TEST(DsuMaxPool, EdgeModeRepeatsTheNearestRow) {
  const Tensor fin = si8({1, 2, 3, 1}, {1, 7, 2, 100, 100, 100});
  Tensor fout = si8({1, 1, 2, 1}, {});
  ASSERT_TRUE(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {3, 0}, 120, true).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{7, 7}));
  // With no row to repeat, the pad value stands in.
  ASSERT_TRUE(DsuEltMaxPool(fout, si8({1, 0, 3, 1}, {}), {2, 2}, {1, 1}, {3, 0}, 120, true).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{120, 120}));
}

// Windows of 2^40 taps cost what fin holds: every row of fin takes part,
// the padding or the nearest row stands in for the rest.
TEST(DsuMaxPool, WindowsFarLongerThanFin) {
  const Tensor fin = si8({1, 2, 3, 1}, {1, 7, 2, 100, 100, 90});
  struct Case {
    const char *name;
    std::vector<long> kernel, pad;
    bool edge;
    std::vector<std::int8_t> expected;
  } const cases[] = {
      {"pad mode", {1L << 40, 1}, {3, 0}, false, {120, 120}},
      {"edge mode", {1L << 40, 1}, {3, 0}, true, {100, 100}},
      {"edge mode from wrapped rows", {1L << 40, 1}, {std::numeric_limits<long>::min(), 0}, true, {1, 7}},
      {"edge mode past the last column", {1, 1L << 40}, {0, -1}, true, {7, 2}},
  };
  for (const Case &c : cases) {
    Tensor fout = si8({1, 1, 2, 1}, {});
    ASSERT_TRUE(DsuEltMaxPool(fout, fin, c.kernel, {1, 1}, c.pad, 120, c.edge).succeeded) << c.name;
    EXPECT_EQ(valuesOf<std::int8_t>(fout), c.expected) << c.name;
    // Traced at a pixel fout does not have: the same values, no line.
    Tensor traced = si8({1, 1, 2, 1}, {});
    TraceAt trace({0, 0, 5, 0});
    ASSERT_TRUE(DsuEltMaxPool(traced, fin, c.kernel, {1, 1}, c.pad, 120, c.edge).succeeded) << c.name;
    EXPECT_EQ(valuesOf<std::int8_t>(traced), c.expected) << c.name;
    EXPECT_TRUE(trace.lines().empty()) << c.name;
  }
}

// A fout whose channel axis is strided: computed densely, written through.
TEST(DsuMaxPool, StridedOutputReceivesTheDenseResult) {
  const Tensor fin = si8({1, 2, 2, 2}, {1, -1, 5, -5, 2, -2, 3, -3});
  Tensor dense = si8({1, 1, 1, 2}, {});
  ASSERT_TRUE(DsuEltMaxPool(dense, fin, {2, 2}, {1, 1}, {0, 0}, 0, false).succeeded);
  Tensor backing = si8({1, 1, 1, 4}, {9, 9, 9, 9});
  Tensor strided = backing;
  strided.shape[3] = 2;
  strided.strides[3] = 2;
  ASSERT_TRUE(DsuEltMaxPool(strided, fin, {2, 2}, {1, 1}, {0, 0}, 0, false).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(dense), (std::vector<std::int8_t>{5, -1}));
  EXPECT_EQ(valuesOf<std::int8_t>(backing), (std::vector<std::int8_t>{5, 9, -1, 9}));
}

// Every message in check order; the earlier check wins where two fail.
TEST(DsuMaxPool, MessagesInCheckOrder) {
  struct Case {
    const char *what;
    Tensor fout, fin;
    Window window;
    const char *message;
  };
  const Window good{{2, 2}, {1, 1}, {0, 0}};
  const Case cases[] = {
      {"types first", si8({1, 2, 2, 1}, {}), si16({1, 2, 2, 1}, {}), {{1, 2, 3}, {1}, {0}},
       "fout and fin should have same elementType"},
      {"kernel before stride", si8({1, 2, 2, 1}, {}), si8({1, 2, 2, 1}, {}), {{1, 2, 3}, {1}, {0, 0}},
       "invalid kernel info. Should contain 2 elements: kerH and kerW"},
      {"stride", si8({1, 2, 2, 1}, {}), si8({1, 2, 2, 1}, {}), {{2, 2}, {1}, {0, 0}},
       "invalid stride info. Should contain 2 elements: strH and strW"},
      {"pad of 3", si8({1, 2, 2, 1}, {}), si8({1, 2, 2, 1}, {}), {{2, 2}, {1, 1}, {0, 0, 0}},
       "invalid pad info. Should contain 2/4 elements: padTop, padLeft, {padBot, padRight}"},
      {"ranks", si8({2, 2, 1}, {}), si8({1, 2, 2, 1}, {}), good,
       "invalid tensor shape. Fin and fout should have same rank"},
      {"channels", si8({1, 2, 2, 8}, {}), si8({1, 2, 2, 16}, {}), good,
       "invalid tensor shape. Fin and fout should have same C axis"},
      {"rank below 3", si8({2, 1}, {}), si8({2, 1}, {}), good,
       "invalid tensor shape. Fin and fout should have rank 3 or more"},
      {"leading extents", si8({2, 2, 2, 1}, {}), si8({1, 2, 2, 1}, {}), good,
       "invalid tensor shape. Fin and fout should have same leading dims"},
      {"unsigned type", kxtl::allocateContiguousTensor({1, 2, 2, 1}, ElementType::ui8),
       kxtl::allocateContiguousTensor({1, 2, 2, 1}, ElementType::ui8), good, "unknown element type: ui8"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    EXPECT_EQ(DsuEltMaxPool(fout, c.fin, c.window.kernel, c.window.stride, c.window.pad, 0, false).message,
              c.message)
        << c.what;
  }
}

// fin's channel extent -1 over bytes holds nothing to read: the loops would
// still read fin at fout's channels.
TEST(DsuMaxPool, DynamicChannelExtentIsRefused) {
  Tensor fin = si8({1, 2, 2, 1}, {});
  fin.shape[3] = -1;
  Tensor fout = si8({1, 2, 2, 1}, {7, 7, 7, 7});
  EXPECT_EQ(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {0, 0}, 0, false).message,
            "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's extent -1 at axis 3 is below 0");
  EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>(4, 7)));
}

// padBot and padRight are accepted and change nothing; a trace point of
// another length, or outside fout, writes no line and changes nothing.
TEST(DsuMaxPool, FourPadsAndUnmatchedTracePoints) {
  const Tensor fin = si8({1, 2, 2, 1}, {3, -7, 9, 1});
  for (const std::vector<long> &point : std::vector<std::vector<long>>{{0, 0, 0}, {0, 5, 0, 0}, {}}) {
    Tensor fout = si8({1, 2, 2, 1}, {});
    TraceAt trace(point);
    ASSERT_TRUE(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {1, 1, 9, -9}, 0, false).succeeded);
    EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>{3, 3, 9, 9}));
    EXPECT_TRUE(trace.lines().empty());
  }
}

// Elements the loops would read from no storage.
TEST(DsuMaxPool, TensorWithoutStorageIsRefused) {
  Tensor fin = si8({1, 2, 2, 1}, {});
  fin.storage.reset();
  Tensor fout = si8({1, 2, 2, 1}, {});
  EXPECT_EQ(DsuEltMaxPool(fout, fin, {2, 2}, {1, 1}, {0, 0}, 0, false).message,
            "invalid tensor. Fin and fout should hold their elements");
  // An input without rows is only padding, and needs no storage.
  Tensor rowless = si8({1, 0, 2, 1}, {});
  rowless.storage.reset();
  EXPECT_TRUE(DsuEltMaxPool(fout, rowless, {2, 2}, {1, 1}, {0, 0}, 4, false).succeeded);
  EXPECT_EQ(valuesOf<std::int8_t>(fout), (std::vector<std::int8_t>(4, 4)));
  // An output without columns computes nothing.
  Tensor columnless = si8({1, 2, 0, 1}, {});
  EXPECT_TRUE(DsuEltMaxPool(columnless, si8({1, 2, 2, 1}, {}), {2, 2}, {1, 1}, {0, 0}, 0, false).succeeded);
}

} // namespace
