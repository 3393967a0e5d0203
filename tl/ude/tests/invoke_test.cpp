// A host invokes kernels of several signatures and reads its outputs back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_values.h"

namespace {

using host::HostTensor;
using host::Result;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using ude::TypeTag;
using ude::Value;

// Gives its one output a shape; it has no inputs.
LogicalResult dummyOutput(Tensor &out) {
  // The strides count bytes: a row of four 4-byte integers is 16 bytes long, and the next column
  // lies 4 bytes on.
  out.rank = 2;
  out.shape[0] = 3;
  out.shape[1] = 4;
  out.strides[0] = 16;
  out.strides[1] = 4;
  out.type = ElementType::si32;
  return LogicalResult::success();
}

// Config alone is run here. The shape and strides the kernel sets must come back through the
// arrays of the HostTensor, rank and element type through the descriptor's payload.
TEST(Invoke, NoInputsNeverReadsTheInputList) {
  const auto kernel = host::record<1>("native::DummyOutput", &dummyOutput);
  HostTensor out;
  Value output = out.shapeOnly();
  Value *outputs[] = {&output};
  // The list is a null pointer with length zero, so reading even one element would go through
  // null.
  const Result result = kernel->invokeConfig(outputs, ude::ArrayRef<Value *>(static_cast<Value *const *>(nullptr), std::size_t{0}));
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.hasMessage);
  EXPECT_EQ(output.payload[ude::descriptor::rank], 2u);
  EXPECT_EQ(output.payload[ude::descriptor::elementType], kxtl::getElementTypeCode(ElementType::si32));
  // The extra parentheses keep the macro from splitting the braced lists at their commas.
  EXPECT_EQ((std::vector<long>{out.shape[0], out.shape[1], out.strides[0], out.strides[1]}),
            (std::vector<long>{3, 4, 16, 4}));
  // Config sets a header and no storage, so the data word must still be zero after the call.
  EXPECT_EQ(output.payload[ude::descriptor::data], 0u);
}

// Splits its input into halves: config infers both shapes, impl fills them.
LogicalResult splitConfig(Tensor &low, Tensor &high, const Tensor &in) {
  // Both halves get the same header. The stride is fixed at 4 bytes, one float, and the integer
  // division drops the last element of an odd length: five elements would give halves of two.
  for (Tensor *half : {&low, &high}) {
    half->rank = 1;
    half->shape[0] = in.shape[0] / 2;
    half->strides[0] = 4;
    half->type = in.type;
  }
  return LogicalResult::success();
}
LogicalResult split(Tensor &low, Tensor &high, const Tensor &in) {
  const auto source = in.getData<float>();
  // This is the same division as in splitConfig, which keeps the writes inside the buffers sized
  // from config's answer. With {1, 2, 3, 4} half is 2, so low takes elements 0 and 1 and high
  // takes 2 and 3.
  const long half = in.shape[0] / 2;
  for (long i = 0; i < half; ++i) {
    low.getMutableData<float>()[i] = source[i];
    high.getMutableData<float>()[i] = source[half + i];
  }
  return LogicalResult::success();
}

TEST(Invoke, TwoOutputsAreBothWrittenBack) {
  // The 2 says how many leading parameters are outputs; the tensor that follows them is the first
  // input.
  const auto kernel = host::record<2, decltype(splitConfig), decltype(split)>("m25::Split", &splitConfig, &split);
  HostTensor in({4}, {1, 2, 3, 4});
  HostTensor low;
  HostTensor high;
  // Starting from an invalid type shows that the f32 found below was written by config.
  low.type = high.type = ElementType::invalid;
  Value lowValue = low.shapeOnly();
  Value highValue = high.shapeOnly();
  Value inValue = in.value();
  // The later checks read what this call wrote, so the test stops here if it fails.
  ASSERT_TRUE(host::invokeConfig(*kernel, {&lowValue, &highValue}, {&inValue}).success);
  for (const Value *value : {&lowValue, &highValue}) {
    EXPECT_EQ(value->payload[ude::descriptor::rank], 1u);
    EXPECT_EQ(value->payload[ude::descriptor::elementType], kxtl::getElementTypeCode(ElementType::f32));
  }
  EXPECT_EQ(low.shape[0], 2);
  EXPECT_EQ(high.shape[0], 2);

  // The host allocates what config asked for and runs the kernel into it.
  low.data.assign(2, 0.0f);
  high.data.assign(2, 0.0f);
  low.type = high.type = ElementType::f32;
  low.rank = high.rank = 1;
  // The descriptors are made again because the first ones predate the buffers, and assign may have
  // moved the data.
  lowValue = low.value();
  highValue = high.value();
  ASSERT_TRUE(host::invokeImpl(*kernel, {&lowValue, &highValue}, {&inValue}).success);
  EXPECT_EQ(low.data, (std::vector<float>{1, 2}));
  EXPECT_EQ(high.data, (std::vector<float>{3, 4}));
}

// Config takes a trailing long that the implementation lacks.
long trailingSeen = -1;
// Notes its last argument, so the test can see what config is given for a parameter that the
// implementation does not have.
LogicalResult partialSumConfig(Tensor &out, const Tensor &in, const Tensor &, const std::vector<long> &, bool,
                               long trailing) {
  trailingSeen = trailing;
  out.rank = in.rank;
  return LogicalResult::success();
}
LogicalResult partialSum(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, bool) {
  return LogicalResult::success();
}

// The implementation has one output and four inputs, while config has five. The implementation's
// count is the one that rules how much of the list is read.
TEST(Invoke, ConfigReadsOnlyTheInputsTheRecordDeclares) {
  const auto kernel = host::record<1, decltype(partialSumConfig), decltype(partialSum)>(
      "m30vpu::ReduceMaxWithPartialSum", &partialSumConfig, &partialSum);
  // The template's commas would split the macro's arguments without the inner parentheses.
  EXPECT_EQ((ude::KernelImpl<1, decltype(partialSumConfig), decltype(partialSum)>::inputCount), 4u);
  HostTensor out({2});
  HostTensor in({2}, {1, 2});
  std::vector<long> axes{0};
  Value output = out.shapeOnly();
  // The fifth value is 77, which differs from both the initial -1 and the expected 0, so each
  // outcome can be told apart.
  Value values[] = {in.value(), in.value(), host::array(TypeTag::Int64Array, axes), host::boolean(false),
                    host::int64(77)};
  // Exactly four pointers on the heap: a fifth read would leave the list.
  std::vector<Value *> four{&values[0], &values[1], &values[2], &values[3]};
  ASSERT_TRUE(host::invokeConfig(*kernel, {&output}, four).success);
  // A missing trailing argument arrives as 0. Since the variable began at -1, this also proves
  // that config ran.
  EXPECT_EQ(trailingSeen, 0);
  // A host that does pass a fifth value does not get it read either.
  trailingSeen = -1;
  ASSERT_TRUE(host::invokeConfig(*kernel, {&output}, {&values[0], &values[1], &values[2], &values[3], &values[4]})
                  .success);
  EXPECT_EQ(trailingSeen, 0);
  EXPECT_TRUE(host::invokeImpl(*kernel, {&output}, four).success);
}

// The widest signature: eighteen inputs of five kinds.
struct WideSeen {
  // Holds what warp received, for the test to check after the call. The kernel can reach it only
  // as a global, since its own parameters are fixed by the signature.
  long extent = 0;
  long integers = 0;
  std::vector<long> lists;
  std::string text;
  int trueFlags = 0;
};
WideSeen wideSeen;
LogicalResult warp(Tensor &, const Tensor &image, const Tensor &, long a, const std::vector<long> &l0,
                   const std::vector<long> &l1, const std::vector<long> &l2, const std::vector<long> &l3, long b,
                   const std::string &mode, bool f0, bool f1, long c, bool f2, bool f3, bool f4, bool f5, bool f6,
                   bool f7) {
  wideSeen.extent = image.shape[0];
  // Each integer gets its own decimal digit: 1, 2 and 3 give 123, and two swapped arguments would
  // give another number.
  wideSeen.integers = a * 100 + b * 10 + c;
  // Joins the lists in parameter order, so {1}, {2, 3}, {} and {4} become 1, 2, 3, 4. It appends
  // to what is there, so a second run of the kernel would lengthen the result.
  for (const auto *list : {&l0, &l1, &l2, &l3})
    wideSeen.lists.insert(wideSeen.lists.end(), list->begin(), list->end());
  wideSeen.text = mode;
  // Each flag has a bit of its own, so the sum tells which flags were set and not just how many.
  wideSeen.trueFlags = f0 + f1 * 2 + f2 * 4 + f3 * 8 + f4 * 16 + f5 * 32 + f6 * 64 + f7 * 128;
  return LogicalResult::success();
}

TEST(Invoke, ManyInputsArriveInTheirPositions) {
  const auto kernel = host::implOnlyRecord<1>("m30::Warp2d", &warp);
  HostTensor out({1}, {0});
  HostTensor image({5}, {0, 0, 0, 0, 0});
  // The contents differ so that a swapped list shows, and one list is empty. The second list is
  // passed through a pointer, the others as arrays, and both forms must convert alike.
  std::vector<long> l0{1}, l1{2, 3}, l2{}, l3{4};
  std::string mode = "bilinear";
  Value output = out.value();
  std::vector<Value> values{image.value(),
                            image.value(),
                            host::int64(1),
                            host::array(TypeTag::Int64Array, l0),
                            host::pointerTo(&l1),
                            host::array(TypeTag::Int64Array, l2),
                            host::array(TypeTag::Int64Array, l3),
                            host::int64(2),
                            host::str(mode),
                            host::boolean(true),
                            host::boolean(false),
                            host::int64(3),
                            host::boolean(true),
                            host::boolean(false),
                            host::boolean(false),
                            host::boolean(true),
                            host::boolean(false),
                            host::boolean(true)};
  // These pointers aim into the values vector, which must not grow from here on, or they would
  // dangle.
  std::vector<Value *> inputs;
  for (Value &value : values)
    inputs.push_back(&value);
  ASSERT_TRUE(host::invokeImpl(*kernel, {&output}, inputs).success);
  EXPECT_EQ(wideSeen.extent, 5);
  EXPECT_EQ(wideSeen.integers, 123);
  EXPECT_EQ(wideSeen.lists, (std::vector<long>{1, 2, 3, 4}));
  EXPECT_EQ(wideSeen.text, "bilinear");
  // Flags 0, 2, 5 and 7 were passed as true, which makes 165.
  EXPECT_EQ(wideSeen.trueFlags, 1 + 4 + 32 + 128);

  // The value is replaced in place, so the last pointer in the inputs list already sees it. An
  // integer is not accepted for a bool, even when it is 1, and the message counts positions from
  // zero.
  values[17] = host::int64(1);
  EXPECT_EQ(host::invokeImpl(*kernel, {&output}, inputs).message,
            "(Impl invoke) The input params: The 17-th parameter fails to convert. Kernel expect type is bool, but got "
            "a type int64_t");
}

// Changes every input it may change; only element writes reach the host.
LogicalResult scribble(Tensor &out, const Tensor &, Tensor &scratch, std::vector<long> &list, std::string &text) {
  // This write goes through the data pointer into the host's buffer, while the new rank below
  // changes just the kernel's own Tensor.
  scratch.getMutableData<float>()[0] = 9.0f;
  scratch.rank = 0;
  // The list and the text are copies made for the call, so growing or editing them leaves the
  // host's objects as they were.
  list.push_back(5);
  list[0] = -1;
  text[0] = 'X';
  out.rank = 1;
  // Returns success together with a message, to show what becomes of such a note.
  return {true, "done, with a note"};
}

TEST(Invoke, NonConstInputsAreNotWrittenBack) {
  const auto kernel = host::implOnlyRecord<1>("m30::FilterOp", &scribble);
  HostTensor out({1}, {0});
  HostTensor in({1}, {0});
  HostTensor scratch({2}, {1, 2});
  std::vector<long> list{1, 2};
  std::string text = "abc";
  Value output = out.value();
  Value values[] = {in.value(), scratch.value(), host::array(TypeTag::Int64Array, list), host::str(text)};
  // A copy of the whole descriptor, compared byte for byte after the call: the rank of 0 set by
  // the kernel must not appear in it.
  const Value scratchBefore = values[1];
  const Result result = host::invokeImpl(*kernel, {&output}, {&values[0], &values[1], &values[2], &values[3]});
  // A successful call drops the kernel's own message.
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.hasMessage);
  EXPECT_EQ(scratch.data[0], 9.0f);
  EXPECT_EQ(std::memcmp(&scratchBefore, &values[1], sizeof(Value)), 0);
  EXPECT_EQ(scratch.shape[0], 2);
  EXPECT_EQ(list, (std::vector<long>{1, 2}));
  EXPECT_EQ(text, "abc");

  // Through "Ptr" the vector is copied too, never bound.
  values[2] = host::pointerTo(&list);
  EXPECT_TRUE(host::invokeImpl(*kernel, {&output}, {&values[0], &values[1], &values[2], &values[3]}).success);
  EXPECT_EQ(list, (std::vector<long>{1, 2}));
}

// Gives its output a storage of its own.
LogicalResult fresh(Tensor &out, const Tensor &in) {
  // Three doubles of 8 bytes each need the 24 bytes allocated below.
  const long shape[] = {3};
  const long strides[] = {8};
  out = Tensor(shape, strides, ElementType::f64, 0, kxtl::Storage::createUninit(24, 0, 0));
  // The storage starts uninitialised and just the last element is written, so that is the one
  // element a caller may read.
  out.getMutableData<double>()[2] = in.getData<float>()[0];
  return LogicalResult::success();
}

TEST(Invoke, OutputsOfTheirOwnStorage) {
  const auto kernel = host::record<1>("native::Fresh", &fresh);
  HostTensor in({1}, {6});
  Value input = in.value();

  // A host tensor behind "Ptr" takes the new storage and keeps it alive.
  Tensor hostTensor;
  Value byPointer = host::pointerTo(&hostTensor);
  ASSERT_TRUE(host::invokeImpl(*kernel, {&byPointer}, {&input}).success);
  ASSERT_NE(hostTensor.storage, nullptr);
  // A count of one means the call kept no reference: the host tensor is the sole owner of the
  // storage.
  EXPECT_EQ(hostTensor.storage.use_count(), 1);
  EXPECT_EQ(hostTensor.getData<double>()[2], 6.0);

  // A descriptor receives the header only; its data pointer stays.
  HostTensor out({1}, {0});
  Value byDescriptor = out.value();
  // Kept so that the word can be compared after the call.
  const std::uint64_t data = byDescriptor.payload[ude::descriptor::data];
  ASSERT_TRUE(host::invokeImpl(*kernel, {&byDescriptor}, {&input}).success);
  EXPECT_EQ(byDescriptor.payload[ude::descriptor::elementType], kxtl::getElementTypeCode(ElementType::f64));
  EXPECT_EQ(out.shape[0], 3);
  EXPECT_EQ(out.strides[0], 8);
  EXPECT_EQ(byDescriptor.payload[ude::descriptor::data], data);
  // The kernel wrote its 6 into the storage it made, so the host's buffer keeps its old zero.
  EXPECT_EQ(out.data[0], 0.0f);
}

// An input given by "Ptr" shares the host's tensor; the host's tensor is not
// changed by the invoke.
LogicalResult copyIn(Tensor &out, const Tensor &in) {
  out.getMutableData<float>()[0] = in.getData<float>()[0] + 1;
  return LogicalResult::success();
}

TEST(Invoke, PointerInputsShareTheHostTensor) {
  const auto kernel = host::record<1>("native::CopyIn", &copyIn);
  std::vector<float> buffer{2};
  const long shape[] = {1};
  const long strides[] = {4};
  // The storage wraps the vector's 4 bytes, one float. The vector is declared first and so
  // outlives the tensor that views it.
  Tensor hostInput(shape, strides, ElementType::f32, 0,
                   kxtl::Storage::createExternal(
                       ude::MutableArrayRef<char>(reinterpret_cast<char *>(buffer.data()), 4), 0, 0));
  HostTensor out({1}, {0});
  Value output = out.value();
  Value input = host::pointerTo(&hostInput);
  ASSERT_TRUE(host::invokeImpl(*kernel, {&output}, {&input}).success);
  // The kernel read the 2 in the host's buffer and added 1.
  EXPECT_EQ(out.data[0], 3.0f);
  // Back at one: the reference taken for the call has been released.
  EXPECT_EQ(hostInput.storage.use_count(), 1);
}

} // namespace
