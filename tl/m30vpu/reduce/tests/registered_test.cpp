// The nine reductions as a host reaches them: by name through the reference
// library, Config first, then the kernel into the output it described.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/half.h"

namespace kxtl::m30vpu {
namespace {

using ET = ElementType;
using host::HostArray;
using host::TypeTag;

// Wraps a list as an Int64Array argument. Callers in these tests pass named locals that outlive
// the Value, so keep it that way rather than passing a temporary list.
host::Value longs(const std::vector<long> &values) { return host::array(TypeTag::Int64Array, values); }

// fin [2, 3] = {{1, 2, 3}, {4, 5, 6}} reduced over axis 1, with keepDim
// ([2, 1]) and without it (numpy's [2]).
TEST(RegisteredReductions, ConfigThenKernelByName) {
  HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  const std::vector<long> axes = {1};
  const std::vector<long> none;
  struct Case {
    const char *name;
    std::vector<host::Value> inputs;
    std::vector<float> expected;
  };
  for (const bool keepDim : {true, false}) {
    // The partial sum is shaped as fout.
    HostArray psum = keepDim ? HostArray::of<float>(ET::f32, {2, 1}, {10, -10})
                             : HostArray::of<float>(ET::f32, {2}, {10, -10});
    const host::Value flag = host::boolean(keepDim);
    // The rows sum to 6 and 15. The partial sums 10 and -10 are picked so that each side wins
    // once: the maximum takes 10 over 3 but 6 over -10, and the minimum takes 1 over 10 but -10
    // over 4. Added to the sums they give 16 and 5, and the mean with count 4 gives 16 / 4 = 4 and
    // 5 / 4 = 1.25. The ParallelC mean divides by 2, giving 3 and 7.5.
    std::vector<Case> cases = {
        {"m30vpu::ReduceSum", {fin.value(), longs(axes), flag, host::int64(3)}, {6, 15}},
        {"m30vpu::ReduceMean", {fin.value(), longs(axes), flag, host::int64(3)}, {2, 5}},
        {"m30vpu::ReduceMaxWithPartialSum", {fin.value(), psum.value(), longs(axes), flag}, {10, 6}},
        {"m30vpu::ReduceMinWithPartialSum", {fin.value(), psum.value(), longs(axes), flag}, {1, -10}},
        {"m30vpu::ReduceSumWithPartialSum", {fin.value(), psum.value(), longs(axes), flag, host::int64(3)}, {16, 5}},
        {"m30vpu::ReduceMeanWithPartialSum", {fin.value(), psum.value(), longs(axes), flag, host::int64(4)}, {4, 1.25f}},
        {"m30vpu::ReduceSumParallelC", {fin.value(), longs(axes), flag, host::int64(1), host::int64(2), host::int64(1)},
         {6, 15}},
        {"m30vpu::ReduceMeanParallelC", {fin.value(), longs(axes), flag, host::int64(2), host::int64(2), host::int64(1)},
         {3, 7.5f}},
    };
    // Its flag asks for the mean; it keeps every reduced extent.
    if (keepDim)
      cases.push_back({"m30vpu::ReduceSumOrMeanParallelReduction",
                       {fin.value(), longs(axes), longs(none), longs(none), longs(none), longs(none), flag, host::int64(2)},
                       {3, 7.5f}});
    for (Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (keepDim ? " keepDim" : " without keepDim"));
      const HostArray out = host::runRegistered(c.name, c.inputs);
      EXPECT_EQ(out.type, ET::f32);
      const std::vector<long> shape = keepDim ? std::vector<long>{2, 1} : std::vector<long>{2};
      // The shape is compared over its first rank entries only, since rank tells how many of them
      // belong to the output.
      EXPECT_EQ(std::vector<long>(out.shape, out.shape + out.rank), shape);
      // Exact float comparison works because every expected value is a small integer or a binary
      // fraction such as 1.25.
      EXPECT_EQ(out.elements<float>(), c.expected);
    }
  }
}

// The Configs' messages carry the kernel's name; the parallel reduction's
// does not.
TEST(RegisteredReductions, ConfigsReportTheirKernel) {
  HostArray fin = HostArray::of<float>(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  const ude::Kernel *sum = host::findKernel(*getSliverCHandle(), "m30vpu::ReduceSum");
  const ude::Kernel *parallel = host::findKernel(*getSliverCHandle(), "m30vpu::ReduceSumOrMeanParallelReduction");
  // Both pointers are dereferenced below, so a kernel missing from the library has to end the test
  // here.
  ASSERT_NE(sum, nullptr);
  ASSERT_NE(parallel, nullptr);
  long shape[11] = {};
  long strides[11] = {};
  // An output not described yet: invalid type, rank 0 and no data, with the two arrays above as
  // room for a shape and strides. Both Config calls share it, which works because both are
  // expected to refuse.
  host::Value out = host::descriptor(ET::invalid, 0, shape, strides, nullptr, 0);
  HostArray input = fin;
  host::Value finValue = input.value();
  // One past the last axis of the rank 2 input, whose axes are 0 and 1.
  const std::vector<long> outside = {2};
  host::Value axes = longs(outside);
  host::Value keepDim = host::boolean(true);
  host::Value count = host::int64(3);
  // Searching for the text instead of comparing the whole message leaves room for other words
  // around it.
  EXPECT_NE(host::invokeConfig(*sum, {&out}, {&finValue, &axes, &keepDim, &count})
                .message.find("ReduceSum config error: invalid reduce axis 2, finRank 2"),
            std::string::npos);
  const std::vector<long> noPairs;
  host::Value none = longs(noPairs);
  host::Value isMean = host::boolean(false);
  // The arguments go by position: the axes, four lists left empty here, then the mean flag and the
  // count. Only the axis is wrong, so the refusal must be about it.
  const host::Result refused =
      host::invokeConfig(*parallel, {&out}, {&finValue, &axes, &none, &none, &none, &none, &isMean, &count});
  EXPECT_FALSE(refused.success);
  // This check alone would also pass on an empty message; the next one makes sure the reason is
  // still given.
  EXPECT_EQ(refused.message.find("config error"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("invalid reduce axis 2, finRank 2"), std::string::npos) << refused.message;
}

TEST(RegisteredReductions, TopKAndSortByName) {
  HostArray fin = HostArray::of<half>(ET::f16, {2, 3}, {half(1.0f), half(3.0f), half(2.0f), half(6.0f), half(4.0f),
                                                         half(5.0f)});
  const std::vector<long> axes = {-1};
  // The two largest of [1, 3, 2] are 3 and 2, and of [6, 4, 5] they are 6 and 5, largest first.
  // The reduced axis therefore keeps extent 2 instead of 1.
  const HostArray values = host::runRegistered(
      "m30vpu::ReduceMaxK", {fin.value(), longs(axes), host::boolean(true), host::int64(0), host::int64(2)});
  EXPECT_EQ(values.type, ET::f16);
  EXPECT_EQ(std::vector<long>(values.shape, values.shape + values.rank), (std::vector<long>{2, 2}));
  std::vector<std::uint16_t> valueBits;
  for (half value : values.elements<half>())
    valueBits.push_back(value.bits);
  EXPECT_EQ(valueBits, (std::vector<std::uint16_t>{half(3.0f).bits, half(2.0f).bits, half(6.0f).bits,
                                                   half(5.0f).bits}));
  const HostArray positions = host::runRegistered(
      "m30vpu::ReduceArgMaxK", {fin.value(), longs(axes), host::boolean(true), host::int64(0), host::int64(2)});
  EXPECT_EQ(positions.type, ET::si16);
  // Positions count within each row, not over the whole tensor: 3 and 2 sit at 1 and 2 in the
  // first row, 6 and 5 at 0 and 2 in the second.
  EXPECT_EQ(positions.elements<std::int16_t>(), (std::vector<std::int16_t>{1, 2, 0, 2}));

  // Sort has two outputs: both described by the Config, then allocated.
  const ude::Kernel *sort = host::findKernel(*getSliverCHandle(), "m30vpu::Sort");
  ASSERT_NE(sort, nullptr);
  HostArray keys = HostArray::of<std::int32_t>(ET::si32, {1, 4}, {30, -5, 12, 7});
  HostArray carried = HostArray::of<std::int32_t>(ET::si32, {1, 4}, {0, 1, 2, 3});
  // The invoke calls take pointers to Values, so each argument needs a named local that lives
  // until the kernel has run.
  host::Value keysValue = keys.value();
  host::Value carriedValue = carried.value();
  host::Value axis = host::int64(1);
  host::Value descending = host::boolean(true);
  HostArray sortedValues, sortedIndices;
  // The descriptors point at the arrays' own shape and strides, so what the Config writes there
  // lands directly in sortedValues and sortedIndices. Both arrays must stay in place until then.
  host::Value valuesOut = host::descriptor(ET::invalid, 0, sortedValues.shape, sortedValues.strides, nullptr, 0);
  host::Value indicesOut = host::descriptor(ET::invalid, 0, sortedIndices.shape, sortedIndices.strides, nullptr, 0);
  const std::vector<host::Value *> inputs = {&keysValue, &carriedValue, &axis, &descending};
  ASSERT_TRUE(host::invokeConfig(*sort, {&valuesOut, &indicesOut}, inputs).success);
  // Type and rank live in the descriptor's payload and have to be copied over by hand. They must
  // be set before allocate, which needs them to size the storage; only then is the descriptor
  // replaced by one for the allocated array. Without this step the kernel would get outputs with
  // null data.
  for (auto [array, value] : {std::pair{&sortedValues, &valuesOut}, std::pair{&sortedIndices, &indicesOut}}) {
    array->type = static_cast<ET>(value->payload[ude::descriptor::elementType]);
    array->rank = static_cast<std::int64_t>(value->payload[ude::descriptor::rank]);
    array->allocate();
    *value = array->value();
  }
  const host::Result result = host::invokeImpl(*sort, {&valuesOut, &indicesOut}, inputs);
  ASSERT_TRUE(result.success) << result.message;
  // Descending order of 30, -5, 12, 7. The carried values 0 to 3 move with their keys, so they end
  // as the keys' old positions: 12 came from 2, 7 from 3 and -5 from 1.
  EXPECT_EQ(sortedValues.elements<std::int32_t>(), (std::vector<std::int32_t>{30, 12, 7, -5}));
  EXPECT_EQ(sortedIndices.elements<std::int32_t>(), (std::vector<std::int32_t>{0, 2, 3, 1}));
}

} // namespace
} // namespace kxtl::m30vpu
