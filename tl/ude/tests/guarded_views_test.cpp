// Host calls the invoker refuses before any kernel runs: outputs that reach
// one element from two positions, element types whose width no kernel
// moves, and "Ptr" tensors that a descriptor of the same view would not
// pass. Each call is made as a host makes it, by name through the reference
// library; on the faults these guard, the kernels ran for hours, stopped the
// process or wrote past the host's storage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host_values.h"
#include "kxtl/library_manager.h"

namespace {

using host::Result;
using kxtl::ElementType;
using kxtl::Tensor;
using ude::TypeTag;
using ude::Value;

constexpr long huge = long{1} << 40;
constexpr unsigned char marker = 0xA5;

// A host view's own extent and stride arrays over bytes allocated to its
// exact size, so that a write past them shows under the sanitizers.
struct HostView {
  long shape[11] = {};
  long strides[11] = {};
  std::int64_t rank = 0;
  ElementType type;
  std::size_t size;
  std::unique_ptr<unsigned char[]> bytes;

  HostView(ElementType type, std::vector<long> extents, std::vector<long> byteStrides, std::size_t size)
      : rank(static_cast<std::int64_t>(extents.size())), type(type), size(size), bytes(new unsigned char[size]) {
    for (std::size_t i = 0; i < extents.size(); ++i) {
      shape[i] = extents[i];
      strides[i] = byteStrides[i];
    }
    std::memset(bytes.get(), marker, size);
  }
  Value value() { return host::descriptor(type, rank, shape, strides, bytes.get(), size); }
  bool untouched() const {
    for (std::size_t i = 0; i < size; ++i)
      if (bytes[i] != marker)
        return false;
    return true;
  }
};

// A host's own tensor over bytes of the given size, for a "Ptr" value.
struct HostTensor {
  std::unique_ptr<unsigned char[]> bytes;
  Tensor tensor;

  HostTensor(ElementType type, std::vector<long> extents, std::vector<long> byteStrides, std::int64_t offset,
             std::size_t size)
      : bytes(new unsigned char[size]) {
    std::memset(bytes.get(), marker, size);
    tensor = Tensor(extents, byteStrides, type, offset,
                    kxtl::Storage::createExternal(
                        ude::MutableArrayRef<char>(reinterpret_cast<char *>(bytes.get()), size), kxtl::hostDevice, 0));
  }
  Value value() { return host::pointerTo(&tensor); }
};

const ude::Kernel &kernelNamed(const std::string &name) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  return *kernel;
}

Result runImpl(const std::string &name, std::vector<Value> outputs, std::vector<Value> inputs) {
  std::vector<Value *> outputPointers, inputPointers;
  for (Value &value : outputs)
    outputPointers.push_back(&value);
  for (Value &value : inputs)
    inputPointers.push_back(&value);
  return host::invokeImpl(kernelNamed(name), outputPointers, inputPointers);
}

// Arrays of attributes, alive as long as the test program: a value points
// into them.
template <typename E> Value arrayOf(TypeTag tag, std::vector<E> values) {
  static std::vector<std::unique_ptr<std::vector<E>>> kept;
  kept.push_back(std::make_unique<std::vector<E>>(std::move(values)));
  return host::array(tag, *kept.back());
}
Value doubles(std::vector<double> values) { return arrayOf(TypeTag::DoubleArray, std::move(values)); }
Value longs(std::vector<long> values) { return arrayOf(TypeTag::Int64Array, std::move(values)); }

const std::string repeatedOutput = "(Impl invoke) The output params: The 0-th output must not reach one element from "
                                   "two positions";

// Over stride 0 a kernel would write 2^40 elements into a few bytes: days of
// work, refused at once.
TEST(BroadcastOutput, RefusedBeforeTheKernelRuns) {
  auto f32Broadcast = [] { return HostView(ElementType::f32, {huge, 1}, {0, 0}, 4); };
  HostView negIn = f32Broadcast(), tanhIn = f32Broadcast();
  HostView lutIn(ElementType::si8, {huge}, {0}, 1), lutTable(ElementType::si8, {256}, {1}, 256);
  HostView resizeIn(ElementType::f16, {2, 1, 1}, {2, 2, 2}, 4);
  HostView rowsIn(ElementType::f32, {2, 3}, {12, 4}, 24);
  struct Row {
    const char *name;
    HostView *fout;
    std::vector<Value> inputs;
  };
  HostView negOut = f32Broadcast(), tanhOut = f32Broadcast();
  HostView lutOut(ElementType::si8, {huge}, {0}, 1);
  HostView resizeOut(ElementType::f16, {huge, 1, 1}, {0, 2, 2}, 2);
  // Rows of 8 bytes holding three 4-byte elements: the third of each row is
  // the first of the next.
  HostView rowsOut(ElementType::f32, {2, 3}, {8, 4}, 20);
  // Broadcast along the second axis only.
  HostView innerOut(ElementType::f32, {2, 3}, {12, 0}, 16);
  // 2^40 channels over stride 0: the gather's pad row of that width was an
  // allocation no memory holds.
  HostView gatherIn(ElementType::ui8, {1, 1, huge}, {0, 0, 0}, 64),
      gatherOut(ElementType::ui8, {1, 1, huge}, {0, 0, 0}, 64);
  HostView moves(ElementType::si32, {1, 1, 2}, {8, 8, 4}, 8);
  std::memset(moves.bytes.get(), 0, 8);
  std::vector<Value> gatherInputs{gatherIn.value(), moves.value(), host::int64(0), longs({0, 0})};
  for (int i = 0; i < 7; ++i)
    gatherInputs.push_back(host::boolean(false));
  std::vector<Row> rows = {
      {"native::Neg", &negOut, {negIn.value()}},
      {"native::Tanh", &tanhOut, {tanhIn.value()}},
      {"m25::LutSimple", &lutOut, {lutIn.value(), lutTable.value()}},
      {"native::Resize2dBicubicNHWC",
       &resizeOut,
       {resizeIn.value(), doubles({0, 0}), doubles({1, 1}), host::boolean(false), host::float64(0),
        host::float64(-0.75), doubles({1, 1}), longs({1, 1})}},
      {"native::Neg", &rowsOut, {rowsIn.value()}},
      {"native::Neg", &innerOut, {rowsIn.value()}},
      {"m30::Gather2d", &gatherOut, gatherInputs},
  };
  for (Row &row : rows) {
    const Result result = runImpl(row.name, {row.fout->value()}, row.inputs);
    EXPECT_FALSE(result.success) << row.name;
    EXPECT_EQ(result.message, repeatedOutput) << row.name;
    EXPECT_TRUE(row.fout->untouched()) << row.name;
  }
}

// Inputs may broadcast; a config only describes a shape, and a broadcast
// descriptor given to it is no write; nor is one given to a view.
TEST(BroadcastOutput, BroadcastInputsAndConfigsPass) {
  HostView fin(ElementType::f32, {4}, {0}, 4), fout(ElementType::f32, {4}, {4}, 16);
  const float two = 2.0f;
  std::memcpy(fin.bytes.get(), &two, 4);
  const Result result = runImpl("native::Neg", {fout.value()}, {fin.value()});
  ASSERT_TRUE(result.success) << result.message;
  float negated[4];
  std::memcpy(negated, fout.bytes.get(), 16);
  EXPECT_EQ(std::vector<float>(negated, negated + 4), std::vector<float>(4, -2.0f));

  HostView broadcastOut(ElementType::f32, {4}, {0}, 4);
  Value out = broadcastOut.value(), in = fin.value();
  const Result config = host::invokeConfig(kernelNamed("native::Neg"), {&out}, {&in});
  EXPECT_TRUE(config.success) << config.message;

  // The views write no element: their outputs may be any view, a
  // broadcast one included.
  const Result view = host::invokeImpl(kernelNamed("native::View"), {&out}, {&in});
  EXPECT_TRUE(view.success) << view.message;
  EXPECT_TRUE(broadcastOut.untouched());
}

kxtl::LogicalResult fillBoth(Tensor &first, Tensor &second) {
  for (Tensor *out : {&first, &second})
    std::memset(out->storage->data, 0, out->storage->size);
  return kxtl::LogicalResult::success();
}

// The refusal names the output: here the second of two.
TEST(BroadcastOutput, TheMessageNamesTheOutput) {
  const auto record = host::implOnlyRecord<2>("test::FillBoth", &fillBoth);
  HostView first(ElementType::f32, {3}, {4}, 12), second(ElementType::f32, {3}, {0}, 4);
  Value values[] = {first.value(), second.value()};
  const Result result = host::invokeImpl(*record, {&values[0], &values[1]}, {});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message,
            "(Impl invoke) The output params: The 1-th output must not reach one element from two positions");
  EXPECT_TRUE(first.untouched());
  EXPECT_TRUE(second.untouched());
}

// Codes of a float, a signed and an unsigned kind whose widths (3, 6 and 5
// bytes) match no element any kernel moves: the process stopped on a trap.
TEST(UnmovableElementWidth, RefusedWhereverATensorHasIt) {
  for (const std::uint64_t code : {0x30003ull, 0x60103ull, 0x50201ull}) {
    const auto odd = static_cast<ElementType>(code);
    const long width = static_cast<long>(code >> 16);
    const std::string what =
        fmt::format("The 0-th parameter fails to convert. The element type code 0x{:x} has {}-byte elements, a width "
                    "no kernel moves",
                    code, width);
    struct Row {
      std::string name;
      bool oddInput; // else only the output has the code
      std::vector<Value> attributes;
    };
    const std::vector<Row> rows = {
        {"native::Identical", true, {}},
        {"native::Flip", true, {longs({0})}},
        {"native::Slice", true, {longs({0}), longs({1}), longs({2})}},
        {"native::Cast", false, {host::boolean(false)}},
    };
    for (const Row &row : rows) {
      // fin and fout of the code, or (Cast) fout alone.
      HostView fin = row.oddInput ? HostView(odd, {2}, {width}, static_cast<std::size_t>(2 * width))
                                  : HostView(ElementType::f32, {2}, {4}, 8);
      HostView fout(odd, {2}, {width}, static_cast<std::size_t>(2 * width));
      std::vector<Value> inputs{fin.value()};
      inputs.insert(inputs.end(), row.attributes.begin(), row.attributes.end());
      const Result impl = runImpl(row.name, {fout.value()}, inputs);
      EXPECT_FALSE(impl.success) << row.name << " " << code;
      EXPECT_EQ(impl.message,
                std::string(row.oddInput ? "(Impl invoke) The input params: " : "(Impl invoke) The output params: ") +
                    what)
          << row.name;
      EXPECT_TRUE(fout.untouched()) << row.name;
      // The config refuses an input of the code as well, instead of handing
      // it on to the output it describes.
      if (row.oddInput) {
        Value out = host::descriptor(ElementType::invalid, 0, fout.shape, fout.strides, nullptr, 0);
        std::vector<Value *> inputPointers;
        for (Value &input : inputs)
          inputPointers.push_back(&input);
        const Result config = host::invokeConfig(kernelNamed(row.name), {&out}, inputPointers);
        EXPECT_EQ(config.message, "(Config invoke) The input params: " + what) << row.name;
      }
    }
  }
}

// The views of "Ptr" values get the checks of descriptors: before, each of
// these ran (over 12 bytes, Neg wrote 16).
TEST(PointerTensor, ChecksOfADescriptor) {
  {
    HostView fin(ElementType::f32, {4}, {4}, 16);
    HostTensor fout(ElementType::f32, {4}, {4}, 0, 12);
    const Result result = runImpl("native::Neg", {fout.value()}, {fin.value()});
    EXPECT_EQ(result.message, "(Impl invoke) The output params: The 0-th parameter fails to convert. The tensor's 12 "
                              "bytes do not hold the elements its shape and strides address");
  }
  {
    HostTensor lhs(ElementType::f32, {2, 2}, {8, 4}, 1, 17);
    HostView rhs(ElementType::f32, {2, 2}, {8, 4}, 16), fout(ElementType::f32, {2, 2}, {8, 4}, 16);
    const Result result = runImpl("native::MatMul", {fout.value()}, {lhs.value(), rhs.value()});
    EXPECT_EQ(result.message,
              fmt::format("(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's data "
                          "address 0x{:x} is not a multiple of 4, the alignment of its f32 elements",
                          reinterpret_cast<std::uintptr_t>(lhs.bytes.get()) + 1));
    EXPECT_TRUE(fout.untouched());
  }
  {
    HostTensor fin(ElementType::f32, {2 * huge}, {0}, 0, 4);
    HostView fout(ElementType::f32, {1}, {4}, 4);
    const Result result = runImpl("native::Neg", {fout.value()}, {fin.value()});
    EXPECT_EQ(result.message, "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's shape "
                              "addresses more than 1099511627776 elements");
  }
  {
    // Over the stride 0 of a "Ptr" output, the invoker's own refusal.
    HostView fin(ElementType::f32, {huge}, {0}, 4);
    HostTensor fout(ElementType::f32, {huge}, {0}, 0, 4);
    const Result result = runImpl("native::Neg", {fout.value()}, {fin.value()});
    EXPECT_EQ(result.message, repeatedOutput);
  }
}

} // namespace
