// Host values at the ends of the 64-bit range, through the kernels' records
// as a host passes them: each call returns, with a refusal or with the
// values the kernel's rule gives, and never wraps a count into a long loop
// or an address.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_run.h"
#include "host_values.h"
#include "kxtl/library_manager.h"

namespace {

using host::HostArray;
using host::Result;
using host::Value;
using kxtl::ElementType;
using ude::TypeTag;

// Runs a table of kernel calls and compares each outcome with the row's expectation. A row's
// builder fills a Call with storage first and then with value records that refer to it; run looks
// the kernel up by name and invokes its config, its implementation or both; the test then matches
// the end of the refusal message or hands the Call to the row's output check. The Call has to
// outlive the invocation, and its storage must not move once records are taken. Two extents of
// 2^40 multiply to 2^80, which wraps to 0 in 64 bits.
constexpr long huge = 1L << 40;

// A shape without data, as a host describes an output it has not allocated.
struct Described {
  // Room for 11 axes, so a constructor call may list at most 11 extents; unused entries stay 0.
  long shape[11] = {};
  long strides[11] = {};
  std::int64_t rank = 0;
  ElementType type;
  Described(ElementType elementType, std::vector<long> extents) : rank(static_cast<std::int64_t>(extents.size())),
                                                                 type(elementType) {
    for (std::size_t i = 0; i < extents.size(); ++i) {
      shape[i] = extents[i];
      strides[i] = 4;
    }
  }
  // The record refers to this object's own shape and strides, so a config that describes its
  // output writes into them, and the rows' checks read them back. Take it once the object is in
  // its final place.
  Value value() { return host::descriptor(type, rank, shape, strides, nullptr, 0); }
};

// Operands of one call; outputs and inputs in the kernel's order.
struct Call {
  // The members up to text back the records in outputs and inputs, so builders fill arrays,
  // described and records before they take values from them.
  std::vector<HostArray> arrays;
  std::vector<Described> described;
  // Growing the outer vector moves the inner ones but not their elements, so adding a list leaves
  // the addresses of earlier lists' elements valid.
  std::vector<std::vector<long>> lists;
  std::vector<Value> records; // of one tensor list
  std::string text;
  std::vector<Value> outputs, inputs;
};

// Looks the kernel up in the reference library, gathers pointers to the Call's records and picks
// the path. configOnly is tested first, so a row that sets both flags runs the config alone.
Result run(const std::string &name, Call &call, bool withConfig, bool configOnly) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
  if (kernel == nullptr)
    return ude::InvokeResult{false, nullptr};
  std::vector<Value *> outputs, inputs;
  for (Value &value : call.outputs)
    outputs.push_back(&value);
  for (Value &value : call.inputs)
    inputs.push_back(&value);
  // Here the config gets the host's own records, not copies, so that the row can inspect the shape
  // it wrote.
  if (configOnly)
    return host::invokeConfig(*kernel, outputs, inputs);
  if (withConfig) {
    // The config writes into copies: the implementation gets the host's
    // own, allocated outputs.
    std::vector<Value> configured = call.outputs;
    std::vector<Value *> configuredPointers;
    for (Value &value : configured)
      configuredPointers.push_back(&value);
    Result config = host::invokeConfig(*kernel, configuredPointers, inputs);
    // A config's refusal becomes the row's result and the implementation is not called, so with
    // withConfig a message may come from either stage.
    if (!config.success)
      return config;
  }
  return host::invokeImpl(*kernel, outputs, inputs);
}

// Keeps the list in the Call before making a record of it, because the parameter dies when this
// function returns.
Value longs(Call &call, std::vector<long> values) {
  call.lists.push_back(std::move(values));
  return host::array(TypeTag::Int64Array, call.lists.back());
}

// One row: how to build the call, which stages to run and what has to come back. The test reads
// message for a refusal and checkOutputs for a success.
struct ExtremeCase {
  const char *label;
  const char *kernel;
  bool withConfig;
  std::function<void(Call &)> build;
  bool succeeds;
  std::string message;                            // of a refusal
  std::function<void(const Call &)> checkOutputs; // of a success
  bool configOnly = false;                        // the config's own outputs are checked
};

// The builders capture the helper lambdas by value because they run after this function has
// returned, when references to its locals would dangle.
std::vector<ExtremeCase> extremeCases() {
  // An output the kernel writes starts as zeros.
  const auto zeros = [](const std::vector<long> &shape) {
    // Multiplies the extents into an element count, 12 for {1, 3, 1, 4}; an empty shape gives 1.
    // Extents must be small and non-negative, since the cast turns a negative one into a huge
    // count.
    std::size_t count = 1;
    for (long extent : shape)
      count *= static_cast<std::size_t>(extent);
    return count;
  };
  const auto f32 = [=](std::vector<long> shape, std::vector<float> values) {
    // An empty list stands for zeros, as many as the shape has elements. They are counted before
    // the return statement moves shape away.
    if (values.empty())
      values.assign(zeros(shape), 0.0f);
    return HostArray::of(ElementType::f32, std::move(shape), values);
  };
  const auto si32 = [=](std::vector<long> shape, std::vector<std::int32_t> values) {
    if (values.empty())
      values.assign(zeros(shape), 0);
    return HostArray::of(ElementType::si32, std::move(shape), values);
  };
  const auto si64 = [](std::vector<long> values) {
    const long count = static_cast<long>(values.size());
    return HostArray::of(ElementType::si64, {count}, values);
  };
  const auto si8 = [](std::vector<long> shape) {
    return HostArray::of(ElementType::si8, std::move(shape), std::vector<std::int8_t>{1, 2, 3, 4});
  };
  // Vectors of HostArray move their bytes: values are taken once all are in place.
  const auto bind = [](Call &call, std::size_t outputCount) {
    // The first outputCount arrays become outputs and the rest inputs, in order. Lists and scalars
    // follow the tensors in the kernels' order, so builders call this before they append those.
    for (std::size_t i = 0; i < call.arrays.size(); ++i)
      (i < outputCount ? call.outputs : call.inputs).push_back(call.arrays[i].value());
  };
  // kernelSize, pad, stride1, stride2 and maxDisplacement over 1 x 1 maps.
  const auto correlation = [=](const char *label, std::vector<long> grid) {
    return ExtremeCase{label, "native::Correlation", false,
                       [=](Call &call) {
                         call.arrays = {f32({1, 1, 1, 1}, {}), f32({1, 1, 1, 1}, {1}), f32({1, 1, 1, 1}, {1})};
                         bind(call, 1);
                         for (long value : grid)
                           call.inputs.push_back(host::int64(value));
                         call.inputs.push_back(host::boolean(true));
                       },
                       false, "correlation grid does not fit in 64 bits", {}};
  };
  // The four outputs' bounds of a Filter config over fin, channel 0 of 4.
  const auto filterConfig = [](const char *label, std::vector<long> finShape) {
    return ExtremeCase{label, "native::Filter", true,
                       [=](Call &call) {
                         // Indices 0 to 3 are the outputs and index 4 is fin.
                         call.described = {Described(ElementType::f32, {1}), Described(ElementType::si16, {1}),
                                           Described(ElementType::si16, {1, 2}), Described(ElementType::f32, {1, 4}),
                                           Described(ElementType::f32, finShape)};
                         for (std::size_t i = 0; i < 4; ++i)
                           call.outputs.push_back(call.described[i].value());
                         call.inputs = {call.described[4].value(), host::int64(0), host::int64(1),
                                        host::float64(0.0)};
                       },
                       false, "fin has too many elements", {}, true};
  };
  return {
      {"softmax over 2^40 x 2^40 without data", "native::Softmax", false,
       [](Call &call) {
         // A plain 64-bit product of these extents is 0, which would pass for an empty tensor; the
         // expected refusal shows that the overflow is noticed.
         call.described = {Described(ElementType::f32, {huge, huge}), Described(ElementType::f32, {huge, huge})};
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value(), host::int64(-1)};
       },
       false, "fout has too many elements", {}},
      {"sort with axis INT64_MAX names no axis", "native::Sort", false,
       [=](Call &call) {
         call.arrays = {f32({2, 3}, {}), si32({2, 3}, {}), f32({2, 3}, {3, 1, 2, 6, 5, 4})};
         bind(call, 2);
         // INT64_MAX + 2 would overflow, so a range test cannot add the rank to this axis first.
         call.inputs.push_back(host::int64(LONG_MAX));
         call.inputs.push_back(host::boolean(false));
         call.inputs.push_back(host::boolean(true));
       },
       false, "axis 9223372036854775807 out of range for rank 2", {}},
      // The output's bytes hold the config's bound, a dynamic extent of -4.
      {"dynamic slice with step INT64_MIN takes its start", "native::DynamicSlice", true,
       [=](Call &call) {
         // After fout and fin come start 3, end INT64_MIN, axis 0 and step INT64_MIN. The slice
         // takes fin[3], which is 13; the next index, 3 - 2^63, is below 0 and ends it. The step
         // has no positive counterpart, so negating it would overflow.
         call.arrays = {si32({4}, {}), si32({4}, {10, 11, 12, 13}), si64({3}), si64({LONG_MIN}), si64({0}),
                        si64({LONG_MIN})};
         bind(call, 1);
       },
       true, "", [](const Call &call) { EXPECT_EQ(call.arrays[0].elements<std::int32_t>()[0], 13); }},
      {"pad const with a begin of INT64_MAX", "native::PadConst", false,
       [=](Call &call) {
         call.arrays = {si32({3}, {}), si32({2}, {1, 2})};
         bind(call, 1);
         // 2 + INT64_MAX + INT64_MAX is 2^64, which wraps to 0; wrapped or not, it differs from
         // fout's extent of 3.
         call.inputs.push_back(longs(call, {LONG_MAX}));
         call.inputs.push_back(longs(call, {LONG_MAX}));
         call.inputs.push_back(host::int64(0));
       },
       false, "shape msmatch", {}},
      {"pad const config with a begin of INT64_MAX", "native::PadConst", true,
       [=](Call &call) {
         call.arrays = {si32({3}, {}), si32({2}, {1, 2})};
         bind(call, 1);
         call.inputs.push_back(longs(call, {LONG_MAX}));
         // INT64_MAX + 2 + 1 is past the signed range. The config runs first here and refuses
         // while it derives the extent, so the message differs from that of the row above, which
         // calls the implementation directly.
         call.inputs.push_back(longs(call, {1}));
         call.inputs.push_back(host::int64(0));
       },
       false, "padded extent does not fit in 64 bits", {}},
      {"pad border with an end of INT64_MAX", "native::PadBorder", false,
       [=](Call &call) {
         call.arrays = {si32({3}, {}), si32({2}, {1, 2})};
         bind(call, 1);
         call.inputs.push_back(longs(call, {1}));
         call.inputs.push_back(longs(call, {LONG_MAX}));
       },
       false, "shape msmatch", {}},
      correlation("correlation with a displacement of INT64_MAX", {1, 0, 1, 1, LONG_MAX}),
      correlation("correlation with a kernel of INT64_MAX", {LONG_MAX, 0, 1, 1, 0}),
      correlation("correlation with a pad of INT64_MIN", {1, LONG_MIN, 1, 1, 0}),
      {"shuffle factor whose factors multiply past 64 bits", "native::ShuffleFactor", false,
       [=](Call &call) {
         call.arrays = {f32({4}, {}), f32({4}, {1, 2, 3, 4})};
         bind(call, 1);
         call.inputs.push_back(longs(call, {0, 1, 2}));
         // The factors multiply to 2^66, which wraps to 0, while fin holds 4 elements.
         call.inputs.push_back(longs(call, {1L << 32, 1L << 32, 4}));
       },
       false, "factorShape must hold as many elements as fin", {}},
      {"concat config of two INT64_MAX extents", "native::Concat", true,
       [](Call &call) {
         // The joined extent is 2^64 - 2, which reads as -2 in a signed 64-bit value. Negative
         // extents are dynamic ones, so a wrapped sum would pass for a bound of two elements.
         call.described = {Described(ElementType::f32, {1}), Described(ElementType::f32, {LONG_MAX}),
                           Described(ElementType::f32, {LONG_MAX})};
         call.outputs = {call.described[0].value()};
         call.records = {call.described[1].value(), call.described[2].value()};
         call.inputs = {host::tensorList(call.records.data(), 2), host::int64(0)};
       },
       false, "fout has too many elements", {}},
      {"reshape config of 2^40 x 2^40 without data", "native::Reshape", true,
       [=](Call &call) {
         call.described = {Described(ElementType::f32, {1}), Described(ElementType::f32, {huge, huge})};
         call.outputs = {call.described[0].value()};
         // The -1 is to be inferred from fin's element count, and that count, 2^80, does not fit.
         call.inputs = {call.described[1].value(), longs(call, {-1})};
       },
       false, "fin has too many elements", {}},
      {"reshape to a shape whose other extents multiply past 64 bits", "native::Reshape", false,
       [=](Call &call) {
         call.arrays = {si32({4}, {}), si32({4}, {1, 2, 3, 4})};
         bind(call, 1);
         // The known extents multiply to 2^64, which wraps to 0; inferring the -1 from that
         // product would divide the 4 elements by zero.
         call.inputs.push_back(longs(call, {1L << 32, 1L << 32, -1}));
       },
       false, "shape has too many elements", {}},
      {"non-zero config of 2^40 x 2^40 without data", "native::NonZero", true,
       [=](Call &call) {
         call.described = {Described(ElementType::si64, {1, 2}), Described(ElementType::f32, {huge, huge})};
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value()};
       },
       false, "fin has too many elements", {}},
      {"einsum whose output has 2^80 elements", "native::Einsum", false,
       [=](Call &call) {
         call.described = {Described(ElementType::f32, {huge, huge}), Described(ElementType::f32, {huge}),
                           Described(ElementType::f32, {huge})};
         call.outputs = {call.described[0].value()};
         call.records = {call.described[1].value(), call.described[2].value()};
         // An outer product: each input's 2^40 elements can be counted, their product cannot. The
         // text goes into the Call before host::str makes a record of it.
         call.text = "i,j->ij";
         call.inputs = {host::tensorList(call.records.data(), 2), host::str(call.text)};
       },
       false, "Einsum output has too many elements", {}},
      {"max pool with a kernel of INT64_MAX", "m25::MaxPool2d", false,
       [=](Call &call) {
         call.arrays = {si8({1, 1, 1, 1}), si8({1, 2, 2, 1})};
         bind(call, 1);
         // The two kernel extents multiply to nearly 2^126, so the steps of one window cannot be
         // counted in 64 bits.
         call.inputs.push_back(longs(call, {LONG_MAX, LONG_MAX}));
         call.inputs.push_back(longs(call, {1, 1}));
         call.inputs.push_back(longs(call, {0, 0}));
         call.inputs.push_back(host::int64(0));
         call.inputs.push_back(host::boolean(false));
       },
       false, "invalid kernel info. The window steps do not fit in 64 bits", {}},
      {"convolution with a stride of INT64_MAX", "native::Conv2dNHWCNoBias", false,
       [=](Call &call) {
         call.arrays = {f32({1, 3, 1, 1}, {}), f32({1, 3, 1, 1}, {1, 2, 3}), f32({1, 1, 1, 1}, {1})};
         bind(call, 1);
         // The three lists are stride, pad and dilation. fout has three rows, and the last would
         // start at input row 2 * INT64_MAX, which wraps to -2, a position outside fin.
         call.inputs.push_back(longs(call, {LONG_MAX, 1}));
         call.inputs.push_back(longs(call, {0, 0, 0, 0}));
         call.inputs.push_back(longs(call, {1, 1}));
         call.inputs.push_back(host::int64(1));
       },
       false, "stride, pad or dilation out of range", {}},
      {"convolution config with a pad of 2^62", "native::Conv2dNHWCNoBias", true,
       [=](Call &call) {
         call.arrays = {f32({1, 1, 1, 1}, {}), f32({1, 2, 2, 1}, {1, 2, 3, 4}), f32({1, 1, 1, 1}, {1})};
         bind(call, 1);
         call.inputs.push_back(longs(call, {1, 1}));
         // The padded extent 2^62 + 2 fits in 64 bits, but times the other extent of 2 and 4 bytes
         // an element it gives 2^65 + 16 bytes, which would wrap to a plausible 16.
         call.inputs.push_back(longs(call, {1L << 62, 0, 0, 0}));
         call.inputs.push_back(longs(call, {1, 1}));
         call.inputs.push_back(host::int64(1));
       },
       false, "output byte size out of range", {}},
      {"transposed convolution with a pad of INT64_MIN", "native::Conv2dTransposeNHWCNoBias", false,
       [=](Call &call) {
         call.arrays = {f32({1, 3, 1, 1}, {}), f32({1, 3, 1, 1}, {1, 2, 3}), f32({1, 1, 1, 1}, {1})};
         bind(call, 1);
         call.inputs.push_back(longs(call, {1, 1}));
         // 3 + INT64_MIN does not overflow; it is negative, so the refusal concerns the size left
         // after the pad.
         call.inputs.push_back(longs(call, {LONG_MIN, 0, 0, 0}));
         call.inputs.push_back(longs(call, {1, 1}));
         call.inputs.push_back(host::int64(1));
         call.inputs.push_back(host::boolean(false));
       },
       false, "axis 1 fin size must be positive after pad, got fin size: 3, padBegin: -9223372036854775808, padEnd: 0",
       {}},
      {"deformable convolution with a dilation of INT64_MAX", "native::DeformConv2dNHWCNoBias", false,
       [=](Call &call) {
         // The filter has two rows so that the dilation matters: the second lies INT64_MAX rows
         // after the first. With a single row the dilation would be multiplied by 0.
         call.arrays = {f32({1, 3, 1, 1}, {}), f32({1, 3, 1, 1}, {1, 2, 3}), f32({1, 2, 1, 1}, {1, 1}),
                        f32({1, 3, 1, 4}, {})};
         call.described = {Described(ElementType::f32, {1, 3, 1, 2})};
         bind(call, 1);
         call.inputs.push_back(call.described[0].value());
         call.inputs.push_back(longs(call, {1, 1}));
         call.inputs.push_back(longs(call, {0, 0, 0, 0}));
         call.inputs.push_back(longs(call, {LONG_MAX, 1}));
         for (long value : {1L, 1L})
           call.inputs.push_back(host::int64(value));
         call.inputs.push_back(host::boolean(false));
       },
       false, "stride, pad or dilation out of range", {}},
      {"dynamic slice config of an INT64_MIN extent keeps it", "native::DynamicSlice", true,
       [](Call &call) {
         call.described = {Described(ElementType::si32, {1}), Described(ElementType::si32, {LONG_MIN, 3})};
         // The index tensors have shapes but no data, so the config can give no more than bounds.
         // They are added before any record is taken, since growing described moves the shape
         // arrays.
         for (int i = 0; i < 4; ++i)
           call.described.push_back(Described(ElementType::si64, {1}));
         call.outputs = {call.described[0].value()};
         for (std::size_t i = 1; i < call.described.size(); ++i)
           call.inputs.push_back(call.described[i].value());
       },
       true, "",
       [](const Call &call) {
         const Described &out = call.described[0];
         // The extent 3 becomes -3, a dynamic extent of at most 3. INT64_MIN is dynamic already
         // and cannot be negated in 64 bits, so it has to come through unchanged.
         EXPECT_EQ(std::vector<long>(out.shape, out.shape + 2), (std::vector<long>{LONG_MIN, -3}));
       },
       true},
      {"reshape config of a dynamic INT64_MIN extent", "native::Reshape", true,
       [=](Call &call) {
         // The first extent's magnitude is 2^63, one more than INT64_MAX, and the second axis
         // doubles it to 2^64, which wraps to 0.
         call.described = {Described(ElementType::f32, {1}), Described(ElementType::f32, {LONG_MIN, 2})};
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value(), longs(call, {2, -1})};
       },
       false, "fin has too many elements", {}, true},
      {"run-length config of 2^40 x 2^40 without data", "korvane::RunLengthEncode", true,
       [=](Call &call) {
         call.described = {Described(ElementType::ui8, {1, 2}), Described(ElementType::si8, {huge, huge})};
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value()};
       },
       false, "fin has too many elements", {}, true},
      {"run-length config of an INT64_MIN extent", "korvane::RunLengthEncode", true,
       [=](Call &call) {
         // A single axis is enough here: the magnitude of INT64_MIN is itself one past the largest
         // signed value, with no product involved.
         call.described = {Described(ElementType::ui8, {1, 2}), Described(ElementType::si8, {LONG_MIN})};
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value()};
       },
       false, "fin has too many elements", {}, true},
      // Its bytes hold two rows, not the room of INT64_MIN's magnitude: the
      // dynamic extent is refused by name, fout left as given.
      {"run-length encode into a dynamic INT64_MIN row count", "korvane::RunLengthEncode", false,
       [=](Call &call) {
         call.arrays = {HostArray::of(ElementType::ui8, {2, 2}, std::vector<std::uint8_t>(4, 0)),
                        HostArray::of(ElementType::si8, {4}, std::vector<std::int8_t>{1, 1, 2, 2})};
         // Set after the array is built, so that its buffer has four real bytes, and before bind,
         // so that the record is made with the dynamic extent.
         call.arrays[0].shape[0] = LONG_MIN;
         bind(call, 1);
       },
       false, "The tensor's 4 bytes do not hold the room its dynamic extent -9223372036854775808 at axis 0 gives", {}},
      // Its bytes hold the room of two rows.
      {"run-length encode into a dynamic row count", "korvane::RunLengthEncode", false,
       [=](Call &call) {
         call.arrays = {HostArray::of(ElementType::ui8, {2, 2}, std::vector<std::uint8_t>(4, 0)),
                        HostArray::of(ElementType::si8, {4}, std::vector<std::int8_t>{1, 1, 2, 2})};
         call.arrays[0].shape[0] = -2;
         bind(call, 1);
       },
       true, "",
       [](const Call &call) {
         // The kernel replaces the bound with the real row count. The input 1, 1, 2, 2 has two
         // runs, written as value and length: (1, 2) and (2, 2).
         EXPECT_EQ(call.arrays[0].shape[0], 2);
         EXPECT_EQ(call.arrays[0].elements<std::uint8_t>(), (std::vector<std::uint8_t>{1, 2, 2, 2}));
       }},
      filterConfig("filter config of an INT64_MIN extent", {LONG_MIN, 1, 4}),
      filterConfig("filter config whose bound wraps past 64 bits", {huge, huge, 4}),
      {"non-max suppression config whose rows wrap past 64 bits", "native::NonMaxSuppression", true,
       [=](Call &call) {
         // The second input's 2^40 x 2^40 x 1 scores bound the result at 2^80 rows, a product that
         // wraps to 0.
         call.described = {Described(ElementType::si64, {1, 3}), Described(ElementType::f32, {huge, 1, 4}),
                           Described(ElementType::f32, {huge, huge, 1})};
         call.text = "corner";
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value(), call.described[2].value(), host::str(call.text),
                        host::float32(0.5f), host::float32(0.5f), host::int64(1)};
       },
       false, "fout has too many elements", {}, true},
      {"add config of an INT64_MIN extent beside 1", "native::Add", true,
       [=](Call &call) {
         // An extent of 1 broadcasts to the other operand's, so the dynamic extent is expected in
         // the output as it stands.
         call.described = {Described(ElementType::f32, {1}), Described(ElementType::f32, {LONG_MIN}),
                           Described(ElementType::f32, {1})};
         call.outputs = {call.described[0].value()};
         call.inputs = {call.described[1].value(), call.described[2].value()};
       },
       true, "", [](const Call &call) { EXPECT_EQ(call.described[0].shape[0], LONG_MIN); }, true},
      {"concat into a dynamic INT64_MIN extent", "native::Concat", false,
       [=](Call &call) {
         call.arrays = {si32({1}, {}), si32({1}, {7}), si32({1}, {8})};
         // Its four bytes hold one of the two elements.
         call.arrays[0].shape[0] = LONG_MIN;
         call.records = {call.arrays[1].value(), call.arrays[2].value()};
         // The inputs travel inside one list record, so bind, which would make each array an input
         // of its own, is not used.
         call.outputs = {call.arrays[0].value()};
         call.inputs = {host::tensorList(call.records.data(), 2), host::int64(0)};
       },
       false, "The tensor's 4 bytes do not hold the room its dynamic extent -9223372036854775808 at axis 0 gives", {}},
      {"dynamic slice into a dynamic extent beyond its bytes", "native::DynamicSlice", false,
       [=](Call &call) {
         // The slice from 0 to 2 takes two elements, 8 bytes, and the bound of four asks for 16.
         // No config runs, so the implementation meets the extent as the host set it.
         call.arrays = {si32({1}, {}), si32({4}, {10, 11, 12, 13}), si64({0}), si64({2}), si64({0}), si64({1})};
         // Four bytes behind a bound of four elements.
         call.arrays[0].shape[0] = -4;
         bind(call, 1);
       },
       false, "The tensor's 4 bytes do not hold the room its dynamic extent -4 at axis 0 gives", {}},
      {"concat into a dynamic extent beyond its bytes", "native::Concat", false,
       [=](Call &call) {
         call.arrays = {si32({1}, {}), si32({1}, {7}), si32({1}, {8})};
         // The two one-element inputs fit a bound of 2, so the shapes agree; the refusal rests on
         // the 4 bytes, where 8 are needed.
         call.arrays[0].shape[0] = -2;
         call.records = {call.arrays[1].value(), call.arrays[2].value()};
         call.outputs = {call.arrays[0].value()};
         call.inputs = {host::tensorList(call.records.data(), 2), host::int64(0)};
       },
       false, "The tensor's 4 bytes do not hold the room its dynamic extent -2 at axis 0 gives", {}},
  };
}

// Each row gets a fresh Call, so no storage or record carries over. EXPECT lets the remaining rows
// run after a mismatch, and the traced label tells which row failed.
TEST(ExtremeHostValues, EachCallReturnsWithItsRuleOrARefusal) {
  for (ExtremeCase &row : extremeCases()) {
    SCOPED_TRACE(row.label);
    Call call;
    row.build(call);
    const Result result = run(row.kernel, call, row.withConfig, row.configOnly);
    EXPECT_EQ(result.success, row.succeeds) << result.message;
    // Branches on the expectation, not on the result, so a call that was wrongly refused still has
    // its outputs checked.
    if (row.succeeds) {
      if (row.checkOutputs)
        row.checkOutputs(call);
    } else {
      // The invoker names the kernel before the kernel's own message.
      const std::string &ending = row.message;
      // The length is tested first: for a shorter message the subtraction would wrap and compare
      // would throw std::out_of_range. An empty ending matches any message, so a refusal row needs
      // its text.
      EXPECT_TRUE(result.message.size() >= ending.size() &&
                  result.message.compare(result.message.size() - ending.size(), ending.size(), ending) == 0)
          << result.message;
    }
  }
}

} // namespace
