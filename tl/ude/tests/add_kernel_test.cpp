// Registration builds each record from the declared function types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_values.h"
#include "ude/add_kernel.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using ude::TypeTag;

LogicalResult unary(Tensor &out, const Tensor &in) {
  out.rank = in.rank;
  return LogicalResult::success();
}
// Adds one to the rank where unary copies it, so the output rank alone tells which of the two
// functions ran.
LogicalResult unaryConfig(Tensor &out, const Tensor &in) {
  out.rank = in.rank + 1;
  return LogicalResult::success();
}
LogicalResult none(Tensor &) { return LogicalResult::success(); }
LogicalResult fakeCast(Tensor &, const Tensor &, const ElementType &) { return LogicalResult::success(); }
// The fourth parameter is a non-const Tensor after const ones, so it is recorded as an input: one
// output and seven inputs from eight parameters.
LogicalResult filterOp(Tensor &, const Tensor &, const Tensor &, Tensor &, std::vector<long> &, long, bool, bool) {
  return LogicalResult::success();
}
// Mixes const long & with plain long; both must be recorded as Int64.
LogicalResult filterCopy(Tensor &, Tensor &, Tensor &, Tensor &, const Tensor &, const long &, const long &, long,
                         long) {
  return LogicalResult::success();
}
LogicalResult quantizeV2(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &, bool, long,
                         bool, std::string &) {
  return LogicalResult::success();
}
LogicalResult rcnn(Tensor &, Tensor &, const Tensor &, const Tensor &, const Tensor &, long, long, float, float, long,
                   long, const std::vector<float> &, const std::vector<float> &, bool) {
  return LogicalResult::success();
}
LogicalResult concat(Tensor &, const std::vector<Tensor> &, long) { return LogicalResult::success(); }
// Takes one trailing long more than partialSum. The record is expected to list four inputs, which
// are those of the implementation, not the five here.
LogicalResult partialSumConfig(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, bool, long) {
  return LogicalResult::success();
}
LogicalResult partialSum(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, bool) {
  return LogicalResult::success();
}
// The noexcept is part of the function's type, so this checks that addKernel accepts such
// functions too.
LogicalResult view1(Tensor &, const Tensor &) noexcept { return LogicalResult::success(); }
LogicalResult view2(Tensor &, const Tensor &, const Tensor &) { return LogicalResult::success(); }

// What cannot be registered is refused at compile time.
static_assert(ude::detail::Castable<const std::vector<long> &>);
static_assert(ude::detail::Castable<Tensor &>);
// Integers are registered as long; an int parameter, or a list of int, must fail to compile
// instead of being converted.
static_assert(!ude::detail::Castable<int>);
static_assert(!ude::detail::Castable<const std::vector<int> &>);
static_assert(!ude::detail::Castable<const char *>);
// Counting stops at the first parameter that is not a plain Tensor &, so the later Tensor & of
// filterOp does not make it 2.
static_assert(ude::detail::LeadingOutputs<decltype(filterOp)>::value == 1);
static_assert(ude::detail::LeadingOutputs<decltype(filterCopy)>::value == 4);
static_assert(ude::detail::LeadingOutputs<decltype(none)>::value == 1);

// The order here must match the expected table, which is compared by index. The calls with a
// single function leave config null, and the two native::View calls must give two records, not one
// replacing the other.
void registerSamples(ude::Library *library) {
  ude::addKernel(library, "native::ReLU", &unaryConfig, &unary);
  ude::addKernel(library, "native::DummyOutput", &none, &none);
  ude::addKernel(library, "native::FakeCast", &fakeCast, &fakeCast);
  ude::addKernel(library, "m30::FilterOp", &filterOp);
  ude::addKernel(library, "korvane::FilterCopy", &filterCopy, &filterCopy);
  ude::addKernel(library, "quant::quantizeV2", &quantizeV2, &quantizeV2);
  ude::addKernel(library, "korvane::RcnnPostProcess", &rcnn, &rcnn);
  ude::addKernel(library, "native::Concat", &concat, &concat);
  ude::addKernel(library, "m30vpu::ReduceMaxWithPartialSum", &partialSumConfig, &partialSum);
  ude::addKernel(library, "native::View", &view1);
  ude::addKernel(library, "native::View", &view2);
}

// The file and line kept in this library are those the test later expects in each record.
UDE_LIBRARY(sampleLibrary, CUSTOM, registerSamples);

struct Expected {
  const char *name;
  std::uint64_t outputs;
  std::vector<TypeTag> inputs;
  bool config;
};

TEST(AddKernel, TagsAndCountsFollowTheFunctionTypes) {
  // Each call appends eleven records, so the library must be filled exactly once for the size and
  // index checks to hold.
  registerSamples(&sampleLibrary);
  using enum TypeTag;
  // Inside this test the using enum makes Tensor mean the tag, hiding the kxtl::Tensor type used
  // by the functions above.
  const std::vector<Expected> expected = {
      {"native::ReLU", 1, {Tensor}, true},
      {"native::DummyOutput", 1, {}, true},
      {"native::FakeCast", 1, {Tensor, UInt64}, true},
      {"m30::FilterOp", 1, {Tensor, Tensor, Tensor, Int64Array, Int64, Bool, Bool}, false},
      {"korvane::FilterCopy", 4, {Tensor, Int64, Int64, Int64, Int64}, true},
      {"quant::quantizeV2", 1, {Tensor, DoubleArray, Int64Array, Bool, Int64, Bool, Str}, true},
      {"korvane::RcnnPostProcess",
       2,
       {Tensor, Tensor, Tensor, Int64, Int64, Float, Float, Int64, Int64, FloatArray, FloatArray, Bool},
       true},
      {"native::Concat", 1, {TensorArray, Int64}, true},
      {"m30vpu::ReduceMaxWithPartialSum", 1, {Tensor, Tensor, Int64Array, Bool}, true},
      {"native::View", 1, {Tensor}, false},
      {"native::View", 1, {Tensor, Tensor}, false},
  };
  // Stops the test on a mismatch, since the loop indexes kernels by the table's size.
  ASSERT_EQ(sampleLibrary.kernels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ude::Kernel &kernel = *sampleLibrary.kernels[i];
    const Expected &row = expected[i];
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(kernel.name, row.name);
    EXPECT_EQ(kernel.numOutputs, row.outputs);
    EXPECT_EQ(kernel.numInputs, row.inputs.size());
    // Slots past the count must stay zero: for native::ReLU slot 0 is Tensor and every later
    // output slot is 0.
    for (std::size_t j = 0; j < ude::Kernel::maxOutputs; ++j)
      EXPECT_EQ(kernel.outputTags[j], j < row.outputs ? Tensor : static_cast<TypeTag>(0));
    for (std::size_t j = 0; j < ude::Kernel::maxInputs; ++j)
      EXPECT_EQ(kernel.inputTags[j], j < row.inputs.size() ? row.inputs[j] : static_cast<TypeTag>(0));
    EXPECT_EQ(kernel.config != nullptr, row.config);
    EXPECT_NE(kernel.impl, nullptr);
    EXPECT_EQ(kernel.file, sampleLibrary.file);
    EXPECT_EQ(kernel.line, sampleLibrary.line);
    EXPECT_EQ(kernel.dispatchKey, ude::DispatchKey::CUSTOM);
    EXPECT_EQ(kernel.deviceSource, nullptr);
    EXPECT_EQ(kernel.reserved0, 0u);
    EXPECT_EQ(kernel.reserved1, 0u);
    EXPECT_EQ(kernel.reserved2[0] | kernel.reserved2[1], 0u);
    EXPECT_TRUE(kernel.reservedList.empty());
    // Zero capacity, beyond being empty, shows that nothing was ever reserved for the list.
    EXPECT_EQ(kernel.reservedList.capacity(), 0u);
  }
  // Config and implementation are kept apart, and run through the record.
  const ude::Kernel &relu = *sampleLibrary.kernels[0];
  EXPECT_NE(relu.config, relu.impl);
  host::HostTensor in({3});
  host::HostTensor out;
  ude::Value input = in.shapeOnly();
  ude::Value output = out.shapeOnly();
  // The input of shape {3} has rank 1, so the config function writes 1 + 1 = 2 into the output
  // descriptor.
  ASSERT_TRUE(host::invokeConfig(relu, {&output}, {&input}).success);
  EXPECT_EQ(output.payload[ude::descriptor::rank], 2u);
  // Reuses the same output, so the rank must go from 2 back to 1, which proves that the
  // implementation ran and wrote its result back.
  ASSERT_TRUE(host::invokeImpl(relu, {&output}, {&input}).success);
  EXPECT_EQ(output.payload[ude::descriptor::rank], 1u);
  // Only the ending is compared because the leading path depends on the build; renaming this
  // source file means changing the text here.
  EXPECT_TRUE(std::string(sampleLibrary.file).ends_with("add_kernel_test.cpp"));
}

TEST(AddKernel, RecordsKeepTheirAddressesAsTheListGrows) {
  // A separate library with no registration function, so its count starts from zero and
  // sampleLibrary keeps its eleven records.
  static UDE_LIBRARY(growing, UNKNOWN, nullptr);
  ude::addKernel(&growing, "native::View", &view1);
  // Taken before the list grows: a hundred more appends make the vector move its elements, but
  // those are owning pointers, so the record itself must stay where it is.
  const ude::Kernel *first = growing.kernels.front().get();
  for (int i = 0; i < 100; ++i)
    ude::addKernel(&growing, "native::View", &view2);
  EXPECT_EQ(growing.kernels.front().get(), first);
  // One view1 record plus 100 of view2: repeated registrations under one name are all kept.
  EXPECT_EQ(growing.kernels.size(), 101u);
}

} // namespace
