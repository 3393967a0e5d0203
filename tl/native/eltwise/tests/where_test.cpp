// Where: selection at every kind, broadcast selectors, bit-exact values,
// bool8 results, the refusals and their messages, trace lines, and the
// kernel run by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/eltwise.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;

// Builds selectors, bool8 data and ui8 data from raw bytes for tests that run Where directly, read
// fout back and compare it with elements chosen by hand. The same expectations are checked for
// broadcast operands, transposed and empty outputs, refused calls and a run by name. Refusals
// compare the message and fout's storage bytes, so a call that fails must leave its output alone.
// The trace tests set a TracePoint and a log capture before the call they observe, and both last
// until the end of their block.
Tensor bytes(std::vector<long> shape, std::vector<unsigned char> values, ET type = ET::bool8) {
  return makeTensor<unsigned char>(shape, type, values);
}

// Each case is written to a [2, 3] fout, and lhs and rhs have opposite signs or distinct values so
// that a wrong pick shows.
TEST(Where, KindsAndSelectorBroadcast) {
  struct Case {
    std::vector<long> slsShape;
    std::vector<unsigned char> sls;
    std::vector<long> lhsShape;
    std::vector<int> lhs;
    std::vector<long> rhsShape;
    std::vector<int> rhs;
    std::vector<int> expected; // fout [2, 3]
  };
  // In the first case the byte 255 selects lhs just as 1 does: the test is for nonzero. A selector
  // [3] repeats for both rows, while [2, 1] decides a whole row at once. In the last case the
  // rank-0 selector 7 picks the rank-0 lhs 9 everywhere.
  const std::vector<Case> cases = {
      {{2, 3}, {0, 1, 255, 1, 0, 0}, {2, 3}, {1, 2, 3, 4, 5, 6}, {2, 3}, {-1, -2, -3, -4, -5, -6}, {-1, 2, 3, 4, -5, -6}},
      {{3}, {1, 0, 1}, {2, 3}, {1, 2, 3, 4, 5, 6}, {2, 3}, {-1, -2, -3, -4, -5, -6}, {1, -2, 3, 4, -5, 6}},
      {{2, 1}, {0, 1}, {2, 3}, {1, 2, 3, 4, 5, 6}, {2, 3}, {-1, -2, -3, -4, -5, -6}, {-1, -2, -3, 4, 5, 6}},
      {{2, 3}, {1, 0, 1, 1, 0, 1}, {2, 1}, {10, 20}, {2, 3}, {-1, -2, -3, -4, -5, -6}, {10, -2, 10, 20, -5, 20}}, // sv
      {{2, 3}, {1, 0, 1, 1, 0, 1}, {2, 3}, {1, 2, 3, 4, 5, 6}, {2, 1}, {-10, -20}, {1, -10, 3, 4, -20, 6}},      // vs
      {{1}, {0}, {2, 1}, {10, 20}, {2, 1}, {-10, -20}, {-10, -10, -10, -20, -20, -20}},                          // both: vs
      {{}, {7}, {}, {9}, {3}, {0, 0, 0}, {9, 9, 9, 9, 9, 9}},
  };
  for (const Case &c : cases) {
    Tensor fout = allocateContiguousTensor({2, 3}, ET::si32);
    const LogicalResult result = Where(fout, bytes(c.slsShape, c.sls), makeTensor<int>(c.lhsShape, ET::si32, c.lhs),
                                       makeTensor<int>(c.rhsShape, ET::si32, c.rhs));
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(readElements<int>(fout), c.expected) << testing::PrintToString(c.slsShape);
  }
}

TEST(Where, ValuesPassBitForBitAndBoolsAreZeroOrOne) {
  const float payloadNan = std::bit_cast<float>(0x7fc01234u);
  Tensor fout = allocateContiguousTensor({3}, ET::f32);
  // The selector takes the NaN and the first -0 from lhs and the second -0 from rhs, so both sides
  // are shown to pass their bits.
  ASSERT_TRUE(Where(fout, bytes({3}, {1, 1, 0}), makeTensor<float>({3}, ET::f32, {payloadNan, -0.0f, 1.0f}),
                    makeTensor<float>({3}, ET::f32, {0, 0, -0.0f}))
                  .succeeded);
  // Reading as integers is what makes this exact: as floats, the NaN would not equal itself and -0
  // would equal +0.
  EXPECT_EQ(readElements<std::uint32_t>(fout), (std::vector<std::uint32_t>{0x7fc01234u, 0x80000000u, 0x80000000u}));
  Tensor flags = allocateContiguousTensor({4}, ET::bool8);
  // The picks are 7, 200, 0 and 5, and the results are 1, 1, 0 and 1: any nonzero bool8 byte is
  // stored as 1. The selector here is si8, since it needs one byte per element and not the type
  // bool8.
  ASSERT_TRUE(Where(flags, bytes({4}, {1, 0, 1, 0}, ET::si8), bytes({4}, {7, 7, 0, 0}), bytes({4}, {0, 200, 0, 5})).succeeded);
  EXPECT_EQ(readElements<unsigned char>(flags), (std::vector<unsigned char>{1, 1, 0, 1}));
  // A sample of the other types.
  Tensor wide = allocateContiguousTensor({2}, ET::ui64);
  // The value with all 64 bits set would change if it passed through a narrower or floating type
  // on the way.
  ASSERT_TRUE(Where(wide, bytes({2}, {0, 1}, ET::ui8), makeTensor<unsigned long>({2}, ET::ui64, {1, ~0ul}),
                    makeTensor<unsigned long>({1}, ET::ui64, {5}))
                  .succeeded);
  EXPECT_EQ(readElements<unsigned long>(wide), (std::vector<unsigned long>{5, ~0ul}));
  Tensor halves = allocateContiguousTensor({2}, ET::f16);
  ASSERT_TRUE(Where(halves, bytes({2}, {1, 0}), makeTensor<half>({2}, ET::f16, {half::fromBits(0x7e01), half(1.0)}),
                    makeTensor<half>({2}, ET::f16, {half(2.0), half::fromBits(0x8000)}))
                  .succeeded);
  EXPECT_EQ(readElements<std::uint16_t>(halves), (std::vector<std::uint16_t>{0x7e01, 0x8000}));
  // A transposed fout takes its elements through the row copies.
  Tensor base = allocateContiguousTensor({3, 2}, ET::si16);
  // Rows of this view step through the storage with a gap, so results have to be placed by its
  // strides. The selector [3] clears the middle column to the rank-0 rhs 0.
  Tensor transposed = base.permute({1, 0});
  ASSERT_TRUE(Where(transposed, bytes({3}, {1, 0, 1}), makeTensor<short>({2, 3}, ET::si16, {1, 2, 3, 4, 5, 6}),
                    makeTensor<short>({}, ET::si16, {0}))
                  .succeeded);
  EXPECT_EQ(readElements<short>(transposed), (std::vector<short>{1, 0, 3, 4, 0, 6}));
  // Empty fout: nothing read or written.
  Tensor empty = allocateContiguousTensor({2, 0}, ET::f32);
  // Operands without data are accepted here because the data and element width checks of the
  // selector come after the early return for a fout with no elements.
  EXPECT_TRUE(Where(empty, Tensor(), Tensor(), Tensor()).succeeded);
}

// Cases with two faults pin the order: types first, then ranks, then the extents and data of lhs
// and rhs, then the selector, and last whether fout's type is supported.
TEST(Where, RefusalsInCheckOrder) {
  const auto f32 = [](std::vector<long> shape) {
    long n = 1;
    for (long e : shape)
      n *= e;
    return makeTensor<float>(shape, ET::f32, std::vector<float>(static_cast<std::size_t>(n), 3.0f));
  };
  Tensor sls3 = bytes({3}, {1, 0, 1});
  Tensor invalidType = f32({3});
  // An invalid type is let through by the type comparison, so as an input it is reported as
  // missing data. On fout, further down, the same value reaches the final type check and is
  // reported as an unknown type.
  invalidType.type = ET::invalid;
  Tensor noStorage = bytes({3}, {1, 1, 1});
  // The shape and type remain correct, so the missing storage is the one fault the checks can
  // find.
  noStorage.storage.reset();
  Tensor invalidOut = f32({3});
  invalidOut.type = ET::invalid;
  // The fields follow Where's own argument order, with the selector before lhs and rhs. All four
  // are Tensors, so a swapped pair in a case would still compile.
  struct Case {
    const char *what;
    Tensor fout;
    Tensor sls;
    Tensor lhs;
    Tensor rhs;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"rhs si32", f32({3}), sls3, f32({3}), makeTensor<int>({3}, ET::si32, {1, 2, 3}),
       "type mismatch, fout: f32, lhs: f32, rhs: si32"},
      {"fout f16", allocateContiguousTensor({3}, ET::f16), sls3, f32({3}), f32({3}),
       "type mismatch, fout: f16, lhs: f32, rhs: f32"},
      {"mismatch before rank", f32({3}), sls3, f32({2, 3}), makeTensor<int>({3}, ET::si32, {1, 2, 3}),
       "type mismatch, fout: f32, lhs: f32, rhs: si32"},
      {"lhs of rank 2", f32({3}), sls3, f32({2, 3}), f32({3}), "rank of fout is less than lhs, rhs or sls"},
      {"sls of rank 2", f32({3}), bytes({1, 3}, {1, 1, 1}), f32({3}), f32({3}),
       "rank of fout is less than lhs, rhs or sls"},
      {"lhs [2] under fout [3]", f32({3}), sls3, f32({2}), f32({3}), "lhs shape does not broadcast to fout"},
      {"rhs [2] under fout [3]", f32({3}), sls3, f32({3}), f32({2}), "rhs shape does not broadcast to fout"},
      {"sls [2] under fout [3]", f32({3}), bytes({2}, {1, 1}), f32({3}), f32({3}), "sls shape does not broadcast to fout"},
      {"lhs of invalid type", f32({3}), sls3, invalidType, f32({3}), "lhs has no data"},
      {"sls without storage", f32({3}), noStorage, f32({3}), f32({3}), "sls has no data"},
      {"sls of f32", f32({3}), f32({3}), f32({3}), f32({3}), "sls element type is not one byte: f32"},
      {"fout invalid", invalidOut, sls3, f32({3}), f32({3}), "unknown element type: invalid"},
      {"fout cf8", allocateContiguousTensor({3}, ET::cf8), sls3, allocateContiguousTensor({3}, ET::cf8),
       allocateContiguousTensor({3}, ET::cf8), "unknown element type: cf8"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // For a case where fout's type is unsupported this still works, as it compares raw storage and
    // not typed elements.
    const std::vector<unsigned char> before = test::storageBytes(fout);
    const LogicalResult result = Where(fout, c.sls, c.lhs, c.rhs);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(test::storageBytes(fout), before) << c.what;
  }
}

// The three cases cover both inputs varying along the line, a single lhs value per line and a
// single rhs value per line, and the selected element is the same in each.
TEST(WhereTrace, LinesAndTracedRowsEqualPlainOnes) {
  struct Case {
    std::vector<long> lhsShape;
    std::vector<float> lhs;
    std::vector<long> rhsShape;
    std::vector<float> rhs;
    std::string line;
  };
  // A broadcast input is printed with its own coordinate: lhs [2, 1] appears as lhs[1,0] for
  // fout[1,2], because index 0 is the one that was read.
  const std::vector<Case> cases = {
      {{2, 3}, {0, 0, 0, 0, 0, 1.5f}, {2, 3}, {0, 0, 0, 0, 0, -2},
       "info|fout[1,2] = ternary_select(lhs[1,2], rhs[1,2], sls[1,2]) // ternary_select(1.5, -2, false) -> -2 \n"},
      {{2, 1}, {0, 1.5f}, {2, 3}, {0, 0, 0, 0, 0, -2},
       "info|fout[1,2] = ternary_select(lhs[1,0], rhs[1,2], sls[1,2]) // ternary_select(1.5, -2, false) -> -2 \n"},
      {{2, 3}, {0, 0, 0, 0, 0, 1.5f}, {2, 1}, {0, -2},
       "info|fout[1,2] = ternary_select(lhs[1,2], rhs[1,0], sls[1,2]) // ternary_select(1.5, -2, false) -> -2 \n"},
  };
  // Position [1, 2] is flat index 1 * 3 + 2 = 5, where the selector is 0. The line therefore says
  // false and the result is rhs, -2.
  const Tensor sls = bytes({2, 3}, {1, 0, 1, 1, 1, 0});
  for (const Case &c : cases) {
    const Tensor lhs = makeTensor<float>(c.lhsShape, ET::f32, c.lhs);
    const Tensor rhs = makeTensor<float>(c.rhsShape, ET::f32, c.rhs);
    Tensor plain = allocateContiguousTensor({2, 3}, ET::f32);
    // This run precedes the TracePoint, so it gives the untraced result that the traced one is
    // compared with.
    ASSERT_TRUE(Where(plain, sls, lhs, rhs).succeeded);
    test::TracePoint point({1, 2});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor traced = allocateContiguousTensor({2, 3}, ET::f32);
    ASSERT_TRUE(Where(traced, sls, lhs, rhs).succeeded);
    EXPECT_EQ(capture.text(), c.line);
    EXPECT_EQ(readElements<std::uint32_t>(traced), readElements<std::uint32_t>(plain));
  }
  {
    // One point and one capture serve four calls, so the expected text is their four lines in call
    // order. Rank 0 and shape [1] both print as [0].
    test::TracePoint point({0});
    kxtl::test::DefaultLoggerCapture capture;
    Tensor si8 = allocateContiguousTensor({}, ET::si8);
    ASSERT_TRUE(Where(si8, bytes({}, {1}), makeTensor<signed char>({}, ET::si8, {-1}),
                      makeTensor<signed char>({}, ET::si8, {5}))
                    .succeeded);
    Tensor ui8 = allocateContiguousTensor({1}, ET::ui8);
    ASSERT_TRUE(Where(ui8, bytes({1}, {1}), bytes({1}, {255}, ET::ui8), bytes({1}, {0}, ET::ui8)).succeeded);
    Tensor f16 = allocateContiguousTensor({1}, ET::f16);
    // The selector byte 2 prints as true. The half nearest 0.1 prints as 0.099975586, its value
    // once widened to float.
    ASSERT_TRUE(Where(f16, bytes({1}, {2}), makeTensor<half>({1}, ET::f16, {half(0.1)}),
                      makeTensor<half>({1}, ET::f16, {half(0.0)}))
                    .succeeded);
    Tensor flags = allocateContiguousTensor({1}, ET::bool8);
    // The selector 0 picks the rhs byte 3, which is stored as 1 and printed as true, like the two
    // inputs.
    ASSERT_TRUE(Where(flags, bytes({1}, {0}), bytes({1}, {9}), bytes({1}, {3})).succeeded);
    EXPECT_EQ(capture.text(),
              "info|fout[0] = ternary_select(lhs[0], rhs[0], sls[0]) // ternary_select(-1, 5, true) -> -1 \n"
              "info|fout[0] = ternary_select(lhs[0], rhs[0], sls[0]) // ternary_select(255, 0, true) -> 255 \n"
              "info|fout[0] = ternary_select(lhs[0], rhs[0], sls[0]) // ternary_select(0.099975586, 0, true) -> "
              "0.099975586 \n"
              "info|fout[0] = ternary_select(lhs[0], rhs[0], sls[0]) // ternary_select(true, true, false) -> true \n");
  }
  // None of these points names an element of a [2, 3] fout: [1] has too few coordinates, [1, 2, 0]
  // too many, and in [1, 5] the 5 is past the extent 3. The call still succeeds and logs nothing.
  for (const std::vector<long> &missed : {std::vector<long>{1}, std::vector<long>{1, 2, 0}, std::vector<long>{1, 5}}) {
    test::TracePoint point(missed);
    kxtl::test::DefaultLoggerCapture capture;
    Tensor fout = allocateContiguousTensor({2, 3}, ET::f32);
    ASSERT_TRUE(Where(fout, sls, makeTensor<float>({}, ET::f32, {1}), makeTensor<float>({}, ET::f32, {2})).succeeded);
    EXPECT_EQ(capture.text(), "");
  }
}

TEST(Where, RunsByName) {
  host::HostArray sls = host::HostArray::of<unsigned char>(ET::bool8, {2, 1}, {1, 0});
  host::HostArray lhs = host::HostArray::of<long>(ET::si64, {2, 3}, {1, 2, 3, 4, 5, 6});
  host::HostArray rhs = host::HostArray::of<long>(ET::si64, {3}, {-1, -2, -3});
  // The inputs are passed in the order of Where's parameters after fout: selector, lhs, rhs.
  // Selector [2, 1] takes the first row from lhs and the second from rhs, which repeats its [3]
  // for each row.
  const host::HostArray out = host::runRegistered("native::Where", {sls.value(), lhs.value(), rhs.value()});
  EXPECT_EQ(out.type, ET::si64);
  EXPECT_EQ(out.elements<long>(), (std::vector<long>{1, 2, 3, -1, -2, -3}));
}

} // namespace
} // namespace kxtl::native
