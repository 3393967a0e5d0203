// Registered kernels called by name, as a host calls them, where the invoker
// must make or refuse a working copy: an output over an input's bytes gets
// the result separate buffers give (also for kernels that read the input's
// storage around its elements), a copy no memory holds fails the call with a
// message while the process goes on, and outputs over each other's bytes
// are refused before the kernel runs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host_values.h"
#include "kxtl/library_manager.h"

namespace {

using host::Result;
using kxtl::ElementType;
using ude::TypeTag;
using ude::Value;

constexpr unsigned char guardByte = 0x5A;

// A host view's own extent and stride arrays over bytes the test owns.
struct View {
  long shape[11] = {};
  long strides[11] = {};
  std::int64_t rank = 0;
  ElementType type = ElementType::invalid;

  View(ElementType type, std::vector<long> extents, std::vector<long> byteStrides = {}) : type(type) {
    rank = static_cast<std::int64_t>(extents.size());
    long stride = kxtl::getElementByteWidth(type);
    for (std::int64_t i = rank - 1; i >= 0; --i) {
      shape[i] = extents[i];
      strides[i] = byteStrides.empty() ? stride : byteStrides[i];
      stride *= extents[i];
    }
  }
  Value over(void *data, std::uint64_t size) { return host::descriptor(type, rank, shape, strides, data, size); }
};

// Bytes with guards on both sides, so that a write outside the views shows.
struct GuardedBytes {
  std::vector<unsigned char> bytes;
  std::size_t guard;

  GuardedBytes(std::size_t size, std::size_t guard) : bytes(size + 2 * guard, guardByte), guard(guard) {}
  unsigned char *data() { return bytes.data() + guard; }
  bool guardsIntact() const {
    for (std::size_t i = 0; i < guard; ++i)
      if (bytes[i] != guardByte || bytes[bytes.size() - 1 - i] != guardByte)
        return false;
    return true;
  }
};

const ude::Kernel &kernelNamed(const char *name) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  return *kernel;
}

Result run(const ude::Kernel &kernel, std::vector<Value> &outputs, std::vector<Value> &inputs) {
  std::vector<Value *> outputPointers, inputPointers;
  for (Value &value : outputs)
    outputPointers.push_back(&value);
  for (Value &value : inputs)
    inputPointers.push_back(&value);
  return host::invokeImpl(kernel, outputPointers, inputPointers);
}

Value longs(const std::vector<long> &values) { return host::array(TypeTag::Int64Array, values); }

// fout [1, 1, 4, 1] one byte after fin [1, 1, 5, 1] in the same buffer: a
// walk in place would read the maxima it has just written.
TEST(SharedStorage, MaxPoolOverItsInputGivesTheSeparateResult) {
  const std::vector<signed char> finValues{9, 1, 5, 8, 7};
  const std::vector<long> window{1, 2}, stride{1, 1}, pad{0, 0};
  auto call = [&](unsigned char *finBytes, unsigned char *foutBytes) {
    View fin(ElementType::si8, {1, 1, 5, 1}), fout(ElementType::si8, {1, 1, 4, 1});
    std::memcpy(finBytes, finValues.data(), finValues.size());
    std::vector<Value> outputs{fout.over(foutBytes, 4)};
    std::vector<Value> inputs{fin.over(finBytes, 5), longs(window), longs(stride), longs(pad), host::int64(0),
                              host::boolean(false)};
    return run(kernelNamed("m30::MaxPool2d"), outputs, inputs);
  };
  GuardedBytes separateIn(5, 16), separateOut(4, 16);
  const Result separate = call(separateIn.data(), separateOut.data());
  ASSERT_TRUE(separate.success) << separate.message;
  const std::vector<unsigned char> expected(separateOut.data(), separateOut.data() + 4);
  EXPECT_EQ(expected, (std::vector<unsigned char>{9, 5, 8, 8}));

  GuardedBytes shared(5, 16);
  const Result overlapping = call(shared.data(), shared.data() + 1);
  ASSERT_TRUE(overlapping.success) << overlapping.message;
  EXPECT_EQ(std::vector<unsigned char>(shared.data() + 1, shared.data() + 5), expected);
  EXPECT_TRUE(shared.guardsIntact());
}

// fout [1, 1, 8, 1] from fin [1, 1, 2, 1] at quarter steps, fin the first
// two bytes of fout: a walk in place would overwrite fin's second element
// before it reads it.
TEST(SharedStorage, ResizeOverItsInputGivesTheSeparateResult) {
  const std::vector<long> start{0, 0}, step{65536, 16384};
  const std::string mode = "nearest";
  auto call = [&](unsigned char *finBytes, unsigned char *foutBytes) {
    View fin(ElementType::ui8, {1, 1, 2, 1}), fout(ElementType::ui8, {1, 1, 8, 1});
    finBytes[0] = 10;
    finBytes[1] = 200;
    std::vector<Value> outputs{fout.over(foutBytes, 8)};
    std::vector<Value> inputs{fin.over(finBytes, 2), longs(start), longs(step), host::str(mode),
                              host::boolean(false), host::boolean(true), host::int64(0)};
    return run(kernelNamed("m25::Resize2d"), outputs, inputs);
  };
  GuardedBytes separateIn(2, 16), separateOut(8, 16);
  const Result separate = call(separateIn.data(), separateOut.data());
  ASSERT_TRUE(separate.success) << separate.message;
  const std::vector<unsigned char> expected(separateOut.data(), separateOut.data() + 8);
  EXPECT_EQ(expected.back(), 200);

  GuardedBytes shared(8, 16);
  const Result overlapping = call(shared.data(), shared.data());
  ASSERT_TRUE(overlapping.success) << overlapping.message;
  EXPECT_EQ(std::vector<unsigned char>(shared.data(), shared.data() + 8), expected);
  EXPECT_TRUE(shared.guardsIntact());
}

// indices a second view of out's 16 bytes, data holding 1000s: the indices
// are checked and read from a copy taken before out is written, so nothing
// lands outside out.
TEST(SharedStorage, ScatterIndicesOverItsOutputAreReadFromACopy) {
  const std::vector<std::int32_t> indexValues{3, 0, 2, 1}, dataValues{1000, 1000, 1000, 1000},
      updateValues{5, 6, 7, 8};
  const std::string reduce = "none";
  auto call = [&](unsigned char *outBytes, unsigned char *indexBytes, std::vector<std::int32_t> &data,
                  std::vector<std::int32_t> &updates) {
    View out(ElementType::si32, {4}), indices(ElementType::si32, {4}), dataView(ElementType::si32, {4}),
        updatesView(ElementType::si32, {4});
    std::memcpy(indexBytes, indexValues.data(), 16);
    std::vector<Value> outputs{out.over(outBytes, 16)};
    std::vector<Value> inputs{dataView.over(data.data(), 16), indices.over(indexBytes, 16),
                              updatesView.over(updates.data(), 16), host::int64(0), host::str(reduce),
                              host::boolean(false)};
    return run(kernelNamed("native::ScatterElementV2"), outputs, inputs);
  };
  std::vector<std::int32_t> data = dataValues, updates = updateValues;
  GuardedBytes separateOut(16, 16), separateIndices(16, 16);
  const Result separate = call(separateOut.data(), separateIndices.data(), data, updates);
  ASSERT_TRUE(separate.success) << separate.message;
  std::vector<std::int32_t> expected(4);
  std::memcpy(expected.data(), separateOut.data(), 16);
  EXPECT_EQ(expected, (std::vector<std::int32_t>{6, 8, 7, 5}));

  // Guards of 4,000 bytes and more: the old walk's stray write lands there.
  GuardedBytes shared(16, 8192);
  const Result overlapping = call(shared.data(), shared.data(), data, updates);
  ASSERT_TRUE(overlapping.success) << overlapping.message;
  std::vector<std::int32_t> written(4);
  std::memcpy(written.data(), shared.data(), 16);
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(shared.guardsIntact());
  EXPECT_EQ(data, dataValues);
  EXPECT_EQ(updates, updateValues);
}

// A shared input whose copy no memory holds: refused, naming both, and
// nothing is written. The host's tensor says its storage holds 2^41 bytes,
// of which its packed elements take 2^40 + 4, the output among them: more
// than any copy may take.
TEST(SharedStorage, AnInputThatCannotBeCopiedIsRefused) {
  std::vector<float> bytes(8, 1.0f);
  const kxtl::Tensor spread(
      {(long{1} << 38) + 1}, {4}, ElementType::f32, 0,
      kxtl::Storage::createExternal(
          ude::MutableArrayRef<char>(reinterpret_cast<char *>(bytes.data()), std::size_t{1} << 41), kxtl::hostDevice,
          0));
  View fout(ElementType::f32, {2});
  std::vector<Value> outputs{fout.over(bytes.data() + 2, 8)};
  std::vector<Value> inputs{host::pointerTo(&spread)};
  const Result result = run(kernelNamed("native::Neg"), outputs, inputs);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "(Impl invoke) The input params: The 0-th parameter shares bytes with the 0-th output and "
                            "cannot be copied: cannot allocate 1099511627780 bytes of tensor storage");
  EXPECT_EQ(bytes, std::vector<float>(8, 1.0f));
}

// What the last call's function received: the first byte of each input
// tensor's storage (the host's own bytes unless the invoker copied them).
std::vector<const void *> received;

kxtl::LogicalResult peek(kxtl::Tensor &, const kxtl::Tensor &in, const std::vector<kxtl::Tensor> &list) {
  received = {in.storage ? in.storage->data : nullptr};
  for (const kxtl::Tensor &tensor : list)
    received.push_back(tensor.storage ? tensor.storage->data : nullptr);
  return kxtl::LogicalResult::success();
}

using PeekSig = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const std::vector<kxtl::Tensor> &);

// One range comparison per (output, input) pair decides the copy.
TEST(SharedStorage, InputsMeetingAnOutputAreCopiedBeforeTheCall) {
  struct Case {
    const char *label;
    std::size_t outOffset;         // the output's first byte within the buffer
    ElementType inType;            // of the single tensor input, at bytes 0-15
    bool config;                   // invokeConfig instead of invokeImpl
    ude::SharedStorage sharing;
    std::vector<bool> copied;      // the single input, then the list's two records
  };
  using ude::SharedStorage;
  const Case cases[] = {
      {"output after every input", 48, ElementType::f32, false, SharedStorage::copyInputs, {false, false, false}},
      {"output over the tensor input", 8, ElementType::f32, false, SharedStorage::copyInputs, {true, false, false}},
      {"output over the list's first record", 16, ElementType::f32, false, SharedStorage::copyInputs,
       {false, true, false}},
      {"output over both records", 20, ElementType::f32, false, SharedStorage::copyInputs, {false, true, true}},
      {"a config reads shapes only", 8, ElementType::f32, true, SharedStorage::copyInputs, {false, false, false}},
      {"a kernel defining the shared case", 8, ElementType::f32, false, SharedStorage::asGiven,
       {false, false, false}},
  };
  auto copyRecord = host::record<1>("host::Peek", &peek);
  auto givenRecord = std::make_unique<ude::KernelImpl<1, PeekSig, PeekSig, ude::SharedStorage::asGiven>>();
  givenRecord->name = "host::PeekAsGiven";
  givenRecord->setFunctions(&peek, &peek);
  for (const Case &c : cases) {
    std::vector<float> buffer(24, 1.0f);
    unsigned char *bytes = reinterpret_cast<unsigned char *>(buffer.data());
    // The tensor input at bytes 0-15 (4 bytes per element, its width's count),
    // the list's records at 16-23 and 24-31, the output 8 bytes at outOffset.
    View in(c.inType, {4}, {4}), first(ElementType::f32, {2}), second(ElementType::f32, {2}),
        out(ElementType::f32, {2});
    Value records[2] = {first.over(bytes + 16, 8), second.over(bytes + 24, 8)};
    std::vector<Value> outputs{out.over(bytes + c.outOffset, 8)};
    std::vector<Value> inputs{in.over(bytes, 16), host::tensorList(records, 2)};
    std::vector<Value *> outputPointers{&outputs[0]}, inputPointers{&inputs[0], &inputs[1]};
    const ude::Kernel &kernel = c.sharing == ude::SharedStorage::asGiven ? *givenRecord : *copyRecord;
    received.clear();
    const Result result = c.config ? host::invokeConfig(kernel, outputPointers, inputPointers)
                                   : host::invokeImpl(kernel, outputPointers, inputPointers);
    ASSERT_TRUE(result.success) << c.label << ": " << result.message;
    ASSERT_EQ(received.size(), 3u) << c.label;
    const void *hostBytes[3] = {bytes, bytes + 16, bytes + 24};
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(received[i] != hostBytes[i], c.copied[i]) << c.label << ", input " << i;
  }
}

// What the last call of a one-input record received.
kxtl::Tensor receivedInput;

kxtl::LogicalResult keepInput(kxtl::Tensor &, const kxtl::Tensor &in) {
  receivedInput = in;
  return kxtl::LogicalResult::success();
}

using KeepSig = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &);

// Columns and rows of one f32 matrix [8, 64] (2 KiB): an input is copied
// only where its elements may share a byte with the output (for a kernel
// that reads its elements alone), then as its elements alone; a kernel
// that reads around its elements gets its whole span wherever the ranges
// meet. A column beside another used to be copied with the 1,796 bytes of
// its span.
TEST(SharedStorage, InputsAreCopiedWhereTheBytesTheKernelReadsMayMeetAnOutput) {
  struct Case {
    const char *label;
    std::vector<long> inShape, inStrides;
    long inOffset;
    std::vector<long> outShape, outStrides;
    long outOffset;
    ude::SharedStorage sharing;
    std::uint64_t copied; // bytes of the input's copy, 0 for none
  };
  using ude::SharedStorage;
  constexpr SharedStorage elements = SharedStorage::copyElements;
  const Case cases[] = {
      {"a column into the next column", {8}, {256}, 0, {8}, {256}, 4, elements, 0},
      {"a column into a column further on", {8}, {256}, 8, {8}, {256}, 200, elements, 0},
      {"two columns into the two after them", {8, 2}, {256, 4}, 0, {8, 2}, {256, 4}, 8, elements, 0},
      {"a column into itself", {8}, {256}, 0, {8}, {256}, 0, elements, 32},
      {"a column into a row it crosses", {8}, {256}, 0, {8}, {4}, 256, elements, 32},
      {"a column into itself, kept in place", {8}, {256}, 0, {8}, {256}, 0, SharedStorage::identicalViewInPlace, 0},
      {"a column into the next, the span read", {8}, {256}, 0, {8}, {256}, 4, SharedStorage::copyInputs, 1796},
      {"a column before the output, the span read", {8}, {256}, 0, {8}, {4}, 1800, SharedStorage::copyInputs, 0},
  };
  auto spanRecord = host::record<1>("host::KeepInput", &keepInput);
  auto elementsRecord = std::make_unique<ude::KernelImpl<1, KeepSig, KeepSig, SharedStorage::copyElements>>();
  auto inPlaceRecord = std::make_unique<ude::KernelImpl<1, KeepSig, KeepSig, SharedStorage::identicalViewInPlace>>();
  elementsRecord->setFunctions(&keepInput, &keepInput);
  inPlaceRecord->setFunctions(&keepInput, &keepInput);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> matrix(8 * 64);
    for (std::size_t i = 0; i < matrix.size(); ++i)
      matrix[i] = static_cast<float>(i);
    auto *bytes = reinterpret_cast<unsigned char *>(matrix.data());
    View in(ElementType::f32, c.inShape, c.inStrides), out(ElementType::f32, c.outShape, c.outStrides);
    std::vector<Value> outputs{out.over(bytes + c.outOffset, 2048 - static_cast<std::uint64_t>(c.outOffset))};
    std::vector<Value> inputs{host::descriptor(in.type, in.rank, in.shape, in.strides, bytes + c.inOffset,
                                               2048 - static_cast<std::uint64_t>(c.inOffset))};
    const ude::Kernel *kernel = c.sharing == SharedStorage::copyInputs ? spanRecord.get()
                                : c.sharing == SharedStorage::copyElements
                                    ? static_cast<ude::Kernel *>(elementsRecord.get())
                                    : inPlaceRecord.get();
    receivedInput = kxtl::Tensor();
    const Result result = run(*kernel, outputs, inputs);
    ASSERT_TRUE(result.success) << result.message;
    ASSERT_NE(receivedInput.storage, nullptr);
    if (c.copied == 0) {
      EXPECT_EQ(
          static_cast<const void *>(static_cast<const char *>(receivedInput.storage->data) + receivedInput.offset),
          static_cast<const void *>(bytes + c.inOffset));
    } else {
      EXPECT_EQ(receivedInput.storage->size, c.copied);
    }
    // Whatever was copied, the kernel sees the input's values.
    const kxtl::Tensor original(
        c.inShape, c.inStrides, ElementType::f32, c.inOffset,
        kxtl::Storage::createExternal(ude::MutableArrayRef<char>(reinterpret_cast<char *>(bytes), 2048),
                                      kxtl::hostDevice, 0));
    EXPECT_TRUE(kxtl::Tensor::equal(receivedInput, original));
  }
  receivedInput = kxtl::Tensor();
}

// ReLU and Add from columns of one matrix into another of its columns: the
// separate-buffer values, every other byte as it was.
TEST(SharedStorage, ColumnsIntoAnotherColumnOfTheirMatrixGiveTheSeparateResult) {
  constexpr long rows = 64, columns = 16;
  std::vector<float> separate(rows * columns, -9.0f), shared(rows * columns);
  for (std::size_t i = 0; i < shared.size(); ++i)
    shared[i] = static_cast<float>(static_cast<long>(i % 7) - 3) * 0.5f;
  const std::vector<float> before = shared;
  View column(ElementType::f32, {rows}, {columns * 4});
  for (const char *name : {"native::ReLU", "native::Add"}) {
    SCOPED_TRACE(name);
    std::vector<float> matrix = before;
    auto *bytes = reinterpret_cast<unsigned char *>(matrix.data());
    const std::uint64_t size = matrix.size() * 4;
    // Columns 1 (and 2) in, column 3 out; apart, the same columns of a copy
    // into a matrix of their own.
    std::vector<float> source = before;
    auto *sourceBytes = reinterpret_cast<unsigned char *>(source.data());
    std::vector<float> apart(rows * columns, -9.0f);
    auto *apartBytes = reinterpret_cast<unsigned char *>(apart.data());
    const bool add = std::string(name) == "native::Add";
    std::vector<Value> apartOutputs{column.over(apartBytes + 12, size - 12)};
    std::vector<Value> apartInputs{column.over(sourceBytes + 4, size - 4)};
    std::vector<Value> outputs{column.over(bytes + 12, size - 12)};
    std::vector<Value> inputs{column.over(bytes + 4, size - 4)};
    if (add) {
      apartInputs.push_back(column.over(sourceBytes + 8, size - 8));
      inputs.push_back(column.over(bytes + 8, size - 8));
    }
    ASSERT_TRUE(run(kernelNamed(name), apartOutputs, apartInputs).success);
    const Result result = run(kernelNamed(name), outputs, inputs);
    ASSERT_TRUE(result.success) << result.message;
    for (long r = 0; r < rows; ++r)
      for (long c = 0; c < columns; ++c) {
        const std::size_t at = static_cast<std::size_t>(r * columns + c);
        EXPECT_EQ(matrix[at], c == 3 ? apart[at] : before[at]) << r << ", " << c;
      }
  }
}

struct AllocationCase {
  const char *label;
  const char *kernel;
  void (*call)(const ude::Kernel &, Result &);
  const char *reason;
};

// Broadcast views the casters admit (their bytes cover them), whose working
// copies no memory holds.
const AllocationCase allocationCases[] = {
    {"non-zero's copy of 2^40 floats", "native::NonZero",
     [](const ude::Kernel &kernel, Result &result) {
       // A room of one row, which its bytes hold: the copy of fin's line is
       // taken before any row is counted.
       View fin(ElementType::f32, {long{1} << 40}, {0}), fout(ElementType::si64, {1, 1});
       float one = 1.0f;
       std::int64_t slot = 0;
       std::vector<Value> outputs{fout.over(&slot, 8)};
       std::vector<Value> inputs{fin.over(&one, 4)};
       result = run(kernel, outputs, inputs);
     },
     "cannot allocate 4398046511104 bytes of tensor storage"},
};

void PrintTo(const AllocationCase &row, std::ostream *stream) { *stream << row.label; }

class AllocationFailures : public testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFailures, FailTheCallWithTheirSize) {
  const AllocationCase &row = GetParam();
  const ude::Kernel &kernel = kernelNamed(row.kernel);
  Result result{ude::InvokeResult{true, nullptr}};
  row.call(kernel, result);
  EXPECT_FALSE(result.success);
  const std::string prefix = std::string("kernel ") + row.kernel + " impl function call failure!It's defined at ";
  EXPECT_EQ(result.message.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(result.message.ends_with(std::string(". Due to ") + row.reason)) << result.message;
}

INSTANTIATE_TEST_SUITE_P(BroadcastViews, AllocationFailures, testing::ValuesIn(allocationCases),
                         [](const testing::TestParamInfo<AllocationCase> &info) {
                           std::string name = info.param.label;
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

std::vector<unsigned char> bytesOf(const void *data, std::size_t size) {
  const auto *first = static_cast<const unsigned char *>(data);
  return {first, first + size};
}

const std::vector<float> eight{0.5f, 1.25f, -3.0f, 7.0f, 2.0f, 0.0f, -1.0f, 4.5f};

// TopK and Sort of eight floats: values (f32) and indices (si32) laid in one
// buffer at the given byte offsets.
struct TwoOutputCall {
  const char *label;
  const char *kernel;
  long count;          // k for TopK, 8 for Sort
  std::size_t values;  // byte offset of the values output
  std::size_t indices; // byte offset of the indices output
  long stride = 4;     // bytes from one element of an output to the next
};

Result callTwoOutputs(const TwoOutputCall &c, std::vector<unsigned char> &buffer) {
  std::vector<float> input = eight;
  View in(ElementType::f32, {8}), values(ElementType::f32, {c.count}, {c.stride}),
      indices(ElementType::si32, {c.count}, {c.stride});
  const auto size = static_cast<std::uint64_t>(c.count - 1) * static_cast<std::uint64_t>(c.stride) + 4;
  std::vector<Value> outputs{values.over(buffer.data() + c.values, size),
                             indices.over(buffer.data() + c.indices, size)};
  std::vector<Value> inputs{in.over(input.data(), 32)};
  if (std::string(c.kernel) == "native::TopK")
    inputs.insert(inputs.end(), {host::int64(c.count), host::int64(0), host::boolean(true), host::boolean(true)});
  else
    inputs.insert(inputs.end(), {host::int64(0), host::boolean(true), host::boolean(true)});
  return run(kernelNamed(c.kernel), outputs, inputs);
}

// Outputs over each other's bytes: one of them would be left overwritten
// (TopK's values[0] read 1.587e-36 where separate buffers give 1.25), so
// the call is refused before the kernel runs and writes nothing.
TEST(OutputsOverEachOther, AreRefusedNamingBoth) {
  const TwoOutputCall cases[] = {
      {"top-k indices at the values' first byte", "native::TopK", 3, 0, 0},
      {"top-k indices over the values' last element", "native::TopK", 3, 0, 8},
      {"top-k values over the indices' last element", "native::TopK", 3, 8, 0},
      {"sort indices one byte into the values", "native::Sort", 8, 0, 28},
  };
  for (const TwoOutputCall &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<unsigned char> buffer(96, 0xEE);
    const std::vector<unsigned char> before = buffer;
    const Result result = callTwoOutputs(c, buffer);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output");
    EXPECT_EQ(buffer, before);
  }
}

// Outputs side by side in one buffer share no byte: each holds what
// separate buffers give.
TEST(OutputsOverEachOther, OutputsSideBySideAreAccepted) {
  const TwoOutputCall apart[] = {
      {"top-k indices right after the values", "native::TopK", 3, 0, 12},
      {"top-k values right after the indices", "native::TopK", 3, 12, 0},
      {"sort indices right after the values", "native::Sort", 8, 0, 32},
  };
  for (const TwoOutputCall &c : apart) {
    SCOPED_TRACE(c.label);
    std::vector<unsigned char> separateValues(96), buffer(96, 0xEE);
    const std::size_t size = static_cast<std::size_t>(c.count) * 4;
    // The same call into two buffers of their own.
    TwoOutputCall alone = c;
    alone.values = 0, alone.indices = 48;
    const Result separate = callTwoOutputs(alone, separateValues);
    ASSERT_TRUE(separate.success) << separate.message;
    const Result result = callTwoOutputs(c, buffer);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(bytesOf(buffer.data() + c.values, size), bytesOf(separateValues.data(), size));
    EXPECT_EQ(bytesOf(buffer.data() + c.indices, size), bytesOf(separateValues.data() + 48, size));
  }
  float first = 0;
  std::vector<unsigned char> buffer(96);
  ASSERT_TRUE(callTwoOutputs({"", "native::TopK", 3, 0, 12}, buffer).success);
  std::memcpy(&first, buffer.data(), 4);
  EXPECT_EQ(first, 7.0f);
}

// Values and indices interleaved as pairs share no byte: each holds what
// separate buffers give. Pairs laid on each other's elements still meet.
TEST(OutputsOverEachOther, InterleavedOutputsThatShareNoByteAreAccepted) {
  std::vector<unsigned char> separate(96), buffer(96, 0xEE);
  ASSERT_TRUE(callTwoOutputs({"", "native::TopK", 3, 0, 48}, separate).success);
  const Result result = callTwoOutputs({"", "native::TopK", 3, 0, 4, 8}, buffer);
  ASSERT_TRUE(result.success) << result.message;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bytesOf(buffer.data() + 8 * i, 4), bytesOf(separate.data() + 4 * i, 4)) << i;
    EXPECT_EQ(bytesOf(buffer.data() + 8 * i + 4, 4), bytesOf(separate.data() + 48 + 4 * i, 4)) << i;
  }
  std::vector<unsigned char> overlapping(96, 0xEE);
  const Result refused = callTwoOutputs({"", "native::TopK", 3, 0, 8, 8}, overlapping);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output");
}

// Sort's values and indices interleaved as pairs over rows of 2^18 and one
// more (2^20 elements together and past them): the strides keep them apart
// at any size, where a list of every element's address used to stop at
// 2^20 and refuse the larger call.
TEST(OutputsOverEachOther, InterleavedOutputsPast2To20ElementsAreAccepted) {
  for (const long row : {long{1} << 18, (long{1} << 18) + 1}) {
    SCOPED_TRACE(row);
    std::vector<float> input(static_cast<std::size_t>(2 * row));
    for (long r = 0; r < 2; ++r)
      for (long i = 0; i < row; ++i)
        input[static_cast<std::size_t>(r * row + i)] = static_cast<float>(i * 7919 % row);
    std::vector<unsigned char> pairs(static_cast<std::size_t>(2 * row * 8), 0xEE);
    View in(ElementType::f32, {2, row}), values(ElementType::f32, {2, row}, {row * 8, 8}),
        indices(ElementType::si32, {2, row}, {row * 8, 8});
    std::vector<Value> outputs{values.over(pairs.data(), pairs.size()),
                               indices.over(pairs.data() + 4, pairs.size() - 4)};
    std::vector<Value> inputs{in.over(input.data(), input.size() * 4), host::int64(1), host::boolean(true),
                              host::boolean(true)};
    const Result result = run(kernelNamed("native::Sort"), outputs, inputs);
    ASSERT_TRUE(result.success) << result.message;
    for (long r = 0; r < 2; ++r)
      for (long i = 0; i < row; ++i) {
        float value = 0;
        std::int32_t index = 0;
        std::memcpy(&value, pairs.data() + (r * row + i) * 8, 4);
        std::memcpy(&index, pairs.data() + (r * row + i) * 8 + 4, 4);
        ASSERT_EQ(value, static_cast<float>(row - 1 - i)) << r << ", " << i;
        ASSERT_EQ(input[static_cast<std::size_t>(r * row + index)], value) << r << ", " << i;
      }
  }
}

// Past 2^20 elements, outputs whose strides cannot tell them apart are
// refused on their ranges, and the words say so.
TEST(OutputsOverEachOther, ARefusalOnTheRangesAloneSaysSo) {
  constexpr long count = long{1} << 20;
  std::vector<float> input(count, 1.0f);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(count * 12 + 8), 0xEE);
  View in(ElementType::f32, {count}), values(ElementType::f32, {count}, {8}), indices(ElementType::si32, {count}, {12});
  std::vector<Value> outputs{values.over(buffer.data(), buffer.size()),
                             indices.over(buffer.data() + 4, buffer.size() - 4)};
  std::vector<Value> inputs{in.over(input.data(), input.size() * 4), host::int64(0), host::boolean(true),
                            host::boolean(true)};
  const Result result = run(kernelNamed("native::Sort"), outputs, inputs);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "(Impl invoke) The output params: The 1-th parameter may share bytes with the 0-th output (ranges meet)");
  EXPECT_EQ(buffer[0], 0xEE);
}

// native::Lut reads its table as the storage from the first viewed entry to
// the last: a table over four bytes 0 1 0 1 seen as [2, 3] with strides
// {3, 0}, under fout, must still read those four bytes, as it does apart.
TEST(SharedInputSpan, LutReadsTheTableItReadsApart) {
  auto call = [](unsigned char *out, unsigned char *table) {
    std::vector<std::int8_t> codes{0, 1, 0, 1, 0, 1};
    View fin(ElementType::si8, {2, 3}), fout(ElementType::si8, {2, 3}), entries(ElementType::si8, {2, 3}, {3, 0});
    std::vector<Value> outputs{fout.over(out, 6)};
    std::vector<Value> inputs{fin.over(codes.data(), 6),
                              entries.over(table, 4),
                              host::int64(-1),
                              host::float64(1),
                              host::int64(0),
                              host::int64(8),
                              host::float64(1),
                              host::int64(0),
                              host::int64(8)};
    return run(kernelNamed("native::Lut"), outputs, inputs);
  };
  std::vector<unsigned char> table{0, 1, 0, 1, 0xEE, 0xEE}, separate(6, 0xEE);
  ASSERT_TRUE(call(separate.data(), table.data()).success);
  EXPECT_EQ(separate, (std::vector<unsigned char>{1, 0, 1, 0, 1, 0}));
  std::vector<unsigned char> shared{0, 1, 0, 1, 0xEE, 0xEE};
  const Result result = call(shared.data(), shared.data());
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(shared, separate);
}

// m30::FilterOp reads its base count from the first four bytes of
// baseCount's storage: a broadcast baseCount under fout must give the count
// it gives apart.
TEST(SharedInputSpan, FilterOpReadsTheBaseCountItReadsApart) {
  // One position, kept: its second score 5 is over threshold 1.
  auto call = [](unsigned char *out, unsigned char *base, std::uint64_t baseSize) {
    std::vector<std::int16_t> score{0, 5};
    std::vector<std::int8_t> features{3};
    View fout(ElementType::si8, {128}), scores(ElementType::si16, {2}), fin(ElementType::si8, {1, 1, 1});
    View baseCount(ElementType::si16, {1, 2, 4, 4}, {64, 32, 8, 0});
    std::vector<long> offsets{0, 0};
    std::vector<Value> outputs{fout.over(out, 128)};
    std::vector<Value> inputs{scores.over(score.data(), 4),
                              fin.over(features.data(), 1),
                              baseCount.over(base, baseSize),
                              longs(offsets),
                              host::int64(1),
                              host::boolean(false),
                              host::boolean(true)};
    return run(kernelNamed("m30::FilterOp"), outputs, inputs);
  };
  std::vector<unsigned char> separateBase(128, 0), separate(128, 0xEE);
  separateBase[0] = 1;
  ASSERT_TRUE(call(separate.data(), separateBase.data(), 58).success);
  std::vector<unsigned char> shared(128, 0);
  shared[0] = 1;
  const Result result = call(shared.data(), shared.data(), 58);
  ASSERT_TRUE(result.success) << result.message;
  // The count: the base 1 and the one record.
  EXPECT_EQ(bytesOf(separate.data(), 4), (std::vector<unsigned char>{2, 0, 0, 0}));
  EXPECT_EQ(shared, separate);
}

TEST(SharedInputSpan, FilterPostProcessReadsTheHeaderItReadsApart) {
  // fin's 32 bytes: the item count 1, then at byte 16 one item (h 1, w 2,
  // deltas 0, scores 4 and 1), viewed as its first and last bytes alone: the
  // kernel reads the header and the item between them.
  auto call = [](unsigned char *out, unsigned char *packed) {
    const unsigned char item[32] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 4, 1, 0, 0};
    std::memcpy(packed, item, sizeof item);
    View fout(ElementType::si16, {1, 3, 6}), fin(ElementType::si8, {2}, {31});
    std::vector<Value> records{fin.over(packed, 32)};
    std::vector<Value> outputs{fout.over(out, 36)};
    // anchors, anchorNums, classIdxOffset, clipToImage, imageStrides,
    // imageSize, channelNums, filterParams
    const std::vector<std::vector<long>> lists{{64, 64, 16, 16}, {1}, {0}, {0}, {8, 8}, {100, 100}, {6},
                                               {0, 128, 0, 12345, 5, 0, 3, 4}};
    std::vector<Value> inputs{host::tensorList(records.data(), 1)};
    for (const std::vector<long> &list : lists)
      inputs.push_back(longs(list));
    return run(kernelNamed("korvane::FilterPostProcess"), outputs, inputs);
  };
  std::vector<unsigned char> separatePacked(32), separate(36, 0xEE);
  const Result apart = call(separate.data(), separatePacked.data());
  ASSERT_TRUE(apart.success) << apart.message;
  // fout's first 36 bytes over fin's first four, its item count among them.
  std::vector<unsigned char> shared(68, 0xEE);
  const Result result = call(shared.data(), shared.data() + 32);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::vector<unsigned char>(shared.begin(), shared.begin() + 36), separate);
}

// A fast comparison's one-byte output that begins after an input in the
// same bytes: the separate-buffer result, the input read from a copy (the
// loop over the views as given read the results it had just written and
// left {0, 1, 0, 1, 0}).
TEST(SharedStorage, FastComparisonsOverAShiftedOutputGiveTheSeparateResult) {
  const ude::Kernel *less = host::findKernel(*kxtl::getQvxHandle(), "native::Less");
  ASSERT_NE(less, nullptr);
  std::vector<std::int8_t> bytes{0, 5, 5, 5, 9}, ones{1, 1, 1, 1};
  View lhs(ElementType::si8, {4}), rhs(ElementType::si8, {4}), out(ElementType::bool8, {4});
  std::vector<Value> outputs{out.over(bytes.data() + 1, 4)};
  std::vector<Value> inputs{lhs.over(bytes.data(), 4), rhs.over(ones.data(), 4)};
  const Result result = run(*less, outputs, inputs);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(bytes, (std::vector<std::int8_t>{0, 1, 0, 0, 0}));
}

} // namespace
