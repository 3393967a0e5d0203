// The select: bit 0 of the selector, broadcasting, the trace, the refusals
// in check order and the run by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reduce_test_support.h"

namespace {

using elttest::ofType;
using elttest::outputValues;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m25::intrinsic::EltSelect;
using m25test::si16;
using m25test::si8;

using Lines = std::vector<std::string>;
using Values = std::vector<std::int64_t>;

// Runs EltSelect on literal operands and checks that an element comes from lhs where bit 0 of sel
// is set and from rhs where it is clear. The calls pass fout first, then lhs, rhs and sel, and
// outputValues reads the elements back. Trace tests hold a TraceAt object during the call, and
// refusals go through expectRefusals, which also checks that fout kept its elements. The last test
// reaches the operation by its registered name with host arrays.
TEST(EltSelectValues, OnlyBitZeroOfTheSelectorCounts) {
  Tensor fout = si16({5}, {});
  // 2 and 0 have bit 0 clear and take rhs; 3, -1 and 1 have it set and take lhs, whatever their
  // sign.
  const Tensor sel = si8({5}, {2, 3, -1, 0, 1});
  ASSERT_TRUE(EltSelect(fout, si16({5}, {10, 11, 12, 13, 14}), si16({5}, {-20, -21, -22, -23, -24}), sel).succeeded);
  EXPECT_EQ(outputValues(fout), (Values{-20, 11, 12, -23, 14}));
  // A bool8 selector of 2 picks rhs, as any byte with bit 0 clear.
  Tensor bytes = si8({2}, {});
  // ofType stores the bytes as given, so the selector really holds 2 and 0x81; the second has bit
  // 0 set and takes lhs.
  ASSERT_TRUE(
      EltSelect(bytes, si8({2}, {1, 2}), si8({2}, {-1, -2}), ofType(ElementType::bool8, {2}, {2, 0x81})).succeeded);
  EXPECT_EQ(outputValues(bytes), (Values{-1, 2}));
}

TEST(EltSelectValues, InputsBroadcastRankZeroIsOneElementAndStridedOutputsAreWrittenBack) {
  // sel {2, 1} spreads each row's flag over three columns: row 0 takes 1, 2, 3 from lhs and row 1
  // the rank-zero rhs, -9.
  Tensor fout = si8({2, 3}, {});
  ASSERT_TRUE(EltSelect(fout, si8({1, 3}, {1, 2, 3}), si8({}, {-9}), si8({2, 1}, {1, 0})).succeeded);
  EXPECT_EQ(outputValues(fout), (Values{1, 2, 3, -9, -9, -9}));

  Tensor single = si8({2, 2}, {});
  ASSERT_TRUE(EltSelect(single, si8({2, 2}, {1, 2, 3, 4}), si8({2, 2}, {5, 6, 7, 8}), si8({1}, {1})).succeeded);
  EXPECT_EQ(outputValues(single), (Values{1, 2, 3, 4}));

  Tensor scalar = si16({}, {0});
  {
    // A rank-zero element is traced, and printed, at index 0.
    m25test::TraceAt trace({0});
    ASSERT_TRUE(EltSelect(scalar, si16({}, {300}), si16({}, {-300}), si8({}, {0})).succeeded);
    EXPECT_EQ(trace.lines(),
              (Lines{"a = lhs[0] // 300", "b = rhs[0] // -300", "c = sel[0] // 0", "fout[0] = (c)? a : b // -300"}));
  }
  EXPECT_EQ(outputValues(scalar), Values{-300});

  Tensor spread = elttest::spreadChannels<std::int16_t>(si16({1, 2}, {0, 0}));
  ASSERT_TRUE(EltSelect(spread, si16({1, 2}, {4, 5}), si16({1, 2}, {6, 7}), si8({1, 2}, {0, 1})).succeeded);
  EXPECT_EQ(outputValues(spread), (Values{6, 5}));

  // There are no elements to compute, yet the call has to succeed.
  Tensor empty = si8({0, 3}, {});
  EXPECT_TRUE(EltSelect(empty, si8({3}, {}), si8({3}, {}), si8({1}, {1})).succeeded);
}

TEST(EltSelectTrace, TheElementAtTheTracePointLogsFourLines) {
  const Tensor lhs = si8({2, 3}, {0, 0, 0, 0, 0, 7});
  const Tensor rhs = si8({2, 3}, {0, 0, 0, 0, 0, -8});
  const Tensor sel = si8({2, 3}, {0, 0, 0, 0, 0, -1});
  // A point must have fout's rank to match; one with a coordinate too few or too many logs
  // nothing. sel -1 has bit 0 set, so the result is lhs, 7.
  for (const auto &[point, lines] : std::vector<std::pair<std::vector<long>, Lines>>{
           {{1, 2}, {"a = lhs[1,2] // 7", "b = rhs[1,2] // -8", "c = sel[1,2] // -1", "fout[1,2] = (c)? a : b // 7"}},
           {{1}, {}},
           {{1, 2, 0}, {}}}) {
    Tensor plain = si8({2, 3}, {});
    Tensor fout = si8({2, 3}, {});
    ASSERT_TRUE(EltSelect(plain, lhs, rhs, sel).succeeded);
    m25test::TraceAt trace(point);
    ASSERT_TRUE(EltSelect(fout, lhs, rhs, sel).succeeded);
    EXPECT_EQ(trace.lines(), lines);
    EXPECT_EQ(outputValues(fout), outputValues(plain));
  }
}

struct SelectRefusal {
  const char *message;
  Tensor fout, lhs, rhs, sel;
};

TEST(EltSelectRefusals, EveryMessageInCheckOrderAndNothingWritten) {
  const Tensor operand = si8({2, 2}, {1, 2, 3, 4});
  const Tensor fout = si8({2, 2}, {7, 7, 7, 7});
  const Tensor sel = si8({2, 2}, {1, 0, 1, 0});
  // The row with an extent of -1 also lacks data in fout, and its message shows that the shape is
  // checked first. A selector of {1, 2, 2} is refused because it has more axes than fout, although
  // its trailing extents match.
  const std::vector<SelectRefusal> cases = {
      {"unknown element type: ui8", ofType(ElementType::ui8, {2, 2}, {7, 7, 7, 7}), operand, operand, sel},
      {"unknown element type: si32", m25test::si32({2, 2}, {7, 7, 7, 7}), operand, operand, sel},
      {"unknown element type: invalid", Tensor(), operand, operand, sel},
      {"lhs and rhs must have the element type of fout, si8", fout, si16({2, 2}, {}), operand, sel},
      {"lhs and rhs must have the element type of fout, si16", si16({2, 2}, {}), si16({2, 2}, {}), operand, sel},
      {"sel must be si8, ui8 or bool8, not si16", fout, operand, operand, si16({2, 2}, {})},
      {"lhs, rhs and sel must broadcast to the shape of fout", fout, si8({3}, {}), operand, sel},
      {"lhs, rhs and sel must broadcast to the shape of fout", fout, operand, operand, si8({1, 2, 2}, {})},
      {"the shape of fout must be known and countable", elttest::withoutData(ElementType::si8, {2, -1}), si8({}, {1}),
       si8({}, {1}), si8({}, {1})},
      {"fout, lhs, rhs and sel must hold data", fout, operand, operand, elttest::withoutData(ElementType::si8, {2, 2})},
  };
  elttest::expectRefusals(cases,
                          [](Tensor &out, const SelectRefusal &c) { return EltSelect(out, c.lhs, c.rhs, c.sel); });
}

TEST(EltSelectRegistered, RunsByNameAsAHostDoes) {
  const ude::Kernel *kernel = elttest::findImplOnly("m25::Select");
  // findImplOnly records a failure but may still return null; this assertion stops the test before
  // kernel is dereferenced.
  ASSERT_NE(kernel, nullptr);
  host::HostArray lhs = host::HostArray::of<std::int8_t>(ElementType::si8, {3}, {1, 2, 3});
  host::HostArray rhs = host::HostArray::of<std::int8_t>(ElementType::si8, {3}, {-1, -2, -3});
  host::HostArray sel = host::HostArray::of<std::uint8_t>(ElementType::bool8, {3}, {1, 2, 3});
  host::HostArray fout = host::HostArray::of<std::int8_t>(ElementType::si8, {3}, {0, 0, 0});
  ude::Value lhsValue = lhs.value(), rhsValue = rhs.value(), selValue = sel.value(), output = fout.value();
  // Outputs and inputs are separate lists, the inputs in the order of EltSelect's parameters. The
  // bool8 bytes 1, 2, 3 select lhs, rhs, lhs.
  const host::Result result = host::invokeImpl(*kernel, {&output}, {&lhsValue, &rhsValue, &selValue});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{1, -2, 3}));
}

} // namespace
