// The data-movement kernels as a host reaches them: by name through the
// reference library, config first for the outputs (bounds taken as sizes),
// then the kernel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;
using host::TypeTag;
using host::Value;

// Config, allocation at the announced bounds, kernel; the outputs as the
// kernel left them.
std::vector<HostArray> runByName(const std::string &name, std::size_t outputCount, std::vector<Value> inputs) {
  // The vector gets its full size here and is not resized, because the descriptors built below
  // refer to the shape and strides arrays of its elements.
  std::vector<HostArray> outputs(outputCount);
  const ude::Kernel *kernel = host::findKernel(*getSliverCHandle(), name);
  // A fatal ASSERT cannot be used in a function that returns a value, so the null check returns by
  // hand. The caller still gets outputCount entries, and its outputs[0] stays a valid access.
  EXPECT_NE(kernel, nullptr) << name;
  if (kernel == nullptr)
    return outputs;
  // The pointers go to the elements of the by-value parameter, which live until this function
  // returns and so through both calls.
  std::vector<Value *> inputPointers;
  for (Value &input : inputs)
    inputPointers.push_back(&input);
  // Sized before any address is taken. The loop after config assigns new values into the same
  // slots, so outputPointers stays good for the second call.
  std::vector<Value> values(outputCount);
  std::vector<Value *> outputPointers;
  for (std::size_t i = 0; i < outputCount; ++i) {
    // Config starts from a blank descriptor with no type, rank 0 and no bytes. It answers in two
    // places: type and rank in the payload, extents through the arrays of outputs[i].
    values[i] = host::descriptor(ET::invalid, 0, outputs[i].shape, outputs[i].strides, nullptr, 0);
    outputPointers.push_back(&values[i]);
  }
  const host::Result config = host::invokeConfig(*kernel, outputPointers, inputPointers);
  EXPECT_TRUE(config.success) << name << ": " << config.message;
  for (std::size_t i = 0; i < outputCount; ++i) {
    outputs[i].type = static_cast<ET>(values[i].payload[ude::descriptor::elementType]);
    outputs[i].rank = static_cast<std::int64_t>(values[i].payload[ude::descriptor::rank]);
    // An extent announced as negative counts by its magnitude, so -3 makes room for 3. This must
    // happen before allocate, which sizes the buffer from the shape.
    for (std::int64_t d = 0; d < outputs[i].rank; ++d)
      outputs[i].shape[d] = std::labs(outputs[i].shape[d]);
    outputs[i].allocate();
    // The blank descriptor is replaced once the bytes exist, so the kernel is handed a buffer to
    // write to.
    values[i] = outputs[i].value();
  }
  const host::Result run = host::invokeImpl(*kernel, outputPointers, inputPointers);
  EXPECT_TRUE(run.success) << name << ": " << run.message;
  // A kernel may settle on a smaller result than the bounds, so the rank is read again. BoolIndex,
  // for instance, is given room for its bound but keeps one row of three here.
  for (std::size_t i = 0; i < outputCount; ++i)
    outputs[i].rank = static_cast<std::int64_t>(values[i].payload[ude::descriptor::rank]);
  return outputs;
}

// The int elements in the output's (possibly shrunk) shape, read through
// its strides.
std::vector<int> elementsOf(const HostArray &out) {
  std::vector<int> result;
  // Starting at 1 gives a rank 0 output its single element. An extent of 0 makes the count 0, so
  // the remainder below never divides by zero.
  long count = 1;
  for (std::int64_t d = 0; d < out.rank; ++d)
    count *= out.shape[d];
  for (long index = 0; index < count; ++index) {
    long rest = index, byte = 0;
    // Peels the row-major index apart from the last axis inwards. For shape [2, 3] with strides
    // [12, 4], index 4 gives 4 % 3 = 1, adding 4 bytes, then 1 % 2 = 1, adding 12, so byte 16.
    for (std::int64_t d = out.rank - 1; d >= 0; --d) {
      byte += (rest % out.shape[d]) * out.strides[d];
      rest /= out.shape[d];
    }
    int value = 0;
    std::memcpy(&value, out.bytes.data() + byte, sizeof(int));
    result.push_back(value);
  }
  return result;
}

// Attribute lists that outlive the values pointing into them.
class Lists {
public:
  Value operator()(std::vector<long> values) {
    kept_.push_back(std::move(values));
    return host::array(TypeTag::Int64Array, kept_.back());
  }

private:
  // A list keeps its elements in place as it grows, so the value made for starts still points at
  // live numbers after ends and steps are added. A vector could move them.
  std::list<std::vector<long>> kept_;
};

TEST(RegisteredMoveKernels, RunByName) {
  Lists longs;
  struct Case {
    const char *name;
    // A function, so that the values are built when the case runs. The lambdas capture by
    // reference, and the arrays and longs they use outlive the loop.
    std::function<std::vector<Value>()> inputs;
    std::vector<int> expected;
  };
  // fin is [[0, 1, 2], [3, 4, 5]].
  HostArray fin = HostArray::of<int>(ET::si32, {2, 3}, {0, 1, 2, 3, 4, 5});
  HostArray src = HostArray::of<int>(ET::si32, {2, 1}, {8, 9});
  HostArray row = HostArray::of<int>(ET::si32, {1, 3}, {7, 7, 7});
  HostArray mask = HostArray::of<unsigned char>(ET::bool8, {2}, {0, 1});
  HostArray columns = HostArray::of<unsigned char>(ET::bool8, {3}, {1, 0, 1});
  HostArray starts = HostArray::of<long>(ET::si64, {1}, {2});
  HostArray ends = HostArray::of<long>(ET::si64, {1}, {-10});
  HostArray axes = HostArray::of<long>(ET::si64, {1}, {1});
  // With starts, ends and axes this walks axis 1 from 2 down in steps of 2, with the end far
  // before the front: columns 2 and 0, hence 2, 0, 5, 3.
  HostArray steps = HostArray::of<long>(ET::si64, {1}, {-2});
  // Concat takes both entries, while Stack is told a count of 1 and sees fin alone. The tensor
  // lists point at this vector, so it has to outlive the cases.
  std::vector<Value> pair = {fin.value(), row.value()};
  const std::vector<Case> cases = {
      {"native::Identical", [&] { return std::vector<Value>{fin.value()}; }, {0, 1, 2, 3, 4, 5}},
      {"native::Reshape", [&] { return std::vector<Value>{fin.value(), longs({3, -1})}; }, {0, 1, 2, 3, 4, 5}},
      {"native::Transpose", [&] { return std::vector<Value>{fin.value(), longs({1, 0})}; }, {0, 3, 1, 4, 2, 5}},
      {"native::Select", [&] { return std::vector<Value>{fin.value(), host::int64(1), host::int64(-1)}; }, {2, 5}},
      {"native::Slice", [&] { return std::vector<Value>{fin.value(), longs({0, 1}), longs({1, 1}), longs({2, 3})}; },
       {1, 2, 4, 5}},
      {"native::DynamicSlice",
       [&] { return std::vector<Value>{fin.value(), starts.value(), ends.value(), axes.value(), steps.value()}; },
       {2, 0, 5, 3}},
      {"native::SliceScatter",
       [&] {
         // Dim 1, start 1, end 2, step 1: column 1 alone is replaced, 1 by 8 and 4 by 9.
         return std::vector<Value>{fin.value(), src.value(), host::int64(1), host::int64(1), host::int64(2),
                                   host::int64(1)};
       },
       {0, 8, 2, 3, 9, 5}},
      {"native::Concat", [&] { return std::vector<Value>{host::tensorList(pair.data(), 2), host::int64(0)}; },
       {0, 1, 2, 3, 4, 5, 7, 7, 7}},
      {"native::Stack", [&] { return std::vector<Value>{host::tensorList(pair.data(), 1), host::int64(0)}; },
       {0, 1, 2, 3, 4, 5}},
      {"native::PadBorder", [&] { return std::vector<Value>{fin.value(), longs({0, 1}), longs({0, 0})}; },
       {0, 0, 1, 2, 3, 3, 4, 5}},
      {"native::PadConst",
       [&] { return std::vector<Value>{fin.value(), longs({0, 0}), longs({0, 1}), host::int64(-4)}; },
       {0, 1, 2, -4, 3, 4, 5, -4}},
      {"native::Tile", [&] { return std::vector<Value>{fin.value(), longs({1, 2})}; },
       {0, 1, 2, 0, 1, 2, 3, 4, 5, 3, 4, 5}},
      {"native::Flip", [&] { return std::vector<Value>{fin.value(), longs({0})}; }, {3, 4, 5, 0, 1, 2}},
      {"native::Roll", [&] { return std::vector<Value>{fin.value(), longs({1}), longs({1})}; }, {2, 0, 1, 5, 3, 4}},
      {"native::BoolIndex", [&] { return std::vector<Value>{fin.value(), mask.value()}; }, {3, 4, 5}},
      {"native::MaskedSelect", [&] { return std::vector<Value>{fin.value(), columns.value()}; }, {0, 2, 3, 5}},
  };
  for (const Case &c : cases) {
    const std::vector<HostArray> outputs = runByName(c.name, 1, c.inputs());
    EXPECT_EQ(outputs[0].type, ET::si32) << c.name;
    EXPECT_EQ(elementsOf(outputs[0]), c.expected) << c.name;
  }
}

TEST(RegisteredMoveKernels, FloatKernelsByName) {
  Lists longs;
  HostArray fin = HostArray::of<float>(ET::f32, {2}, {1.5f, 2.5f});
  const std::vector<HostArray> padded =
      runByName("native::PadConstF", 1, {fin.value(), longs({1}), longs({0}), host::float64(0.25)});
  EXPECT_EQ(padded[0].elements<float>(), (std::vector<float>{0.25f, 1.5f, 2.5f}));

  // Along axis -2 the oldest entry drops out and the new one joins at the end: {1, 2, 3} with 7
  // becomes {2, 3, 7}. Each updated row then comes out twice, and the second output equals the
  // input.
  HostArray cached = HostArray::of<float>(ET::f32, {1, 2, 3, 1}, {1, 2, 3, 4, 5, 6});
  HostArray input = HostArray::of<float>(ET::f32, {1, 2, 1, 1}, {7, 8});
  const std::vector<HostArray> updated =
      runByName("native::KvCacheUpdate", 2, {cached.value(), input.value(), host::int64(-2), host::int64(2)});
  EXPECT_EQ(updated[0].elements<float>(), (std::vector<float>{2, 3, 7, 2, 3, 7, 5, 6, 8, 5, 6, 8}));
  EXPECT_EQ(updated[1].elements<float>(), (std::vector<float>{7, 8}));
}

} // namespace
} // namespace kxtl::native
