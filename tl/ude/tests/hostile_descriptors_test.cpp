// Every registered kernel, found by name in every library, given what a
// careless or hostile host may pass: buffers shorter than their shapes,
// shapes without data, extents no memory holds (also over a few bytes by
// zero strides, or beside an empty extent), dynamic output bounds over short
// buffers, permutations that are none and extreme attribute values. None may crash, touch memory outside the
// host's buffers (the sanitizer builds watch that) or report success for
// what it did not do.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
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

enum class Tensors {
  shortBytes,  // f32 [2, 3] over a 4-byte buffer
  withoutData, // inputs f32 [2, 3] without data; outputs whole
  hugeExtents, // f32 [e, e] without data, outputs too: e is the scenario's extent
  whole,       // f32 [2, 3] over its 24 bytes
  zeroStrides, // f32 [e, e] with strides [0, 0] over 4 bytes, outputs too
  broadcast,   // inputs f32 [2, 3] with strides [0, 0] over 4 bytes; outputs whole
  emptyInside, // f32 [e, e, 0] over 4 bytes, outputs too: no elements, leading extents past 64 bits
  emptyRows,   // f32 [e, 0] over 4 bytes, outputs too: no elements in e rows
  dynamicOut,  // outputs f32 [-2, -3] (bounds of a config) over 4 bytes; inputs whole
};

struct Scenario {
  const char *name;
  Tensors tensors;
  std::vector<long> longs; // every int64_t[] argument
  long integer;            // every int64_t argument
  long extent = 0;         // of hugeExtents
};

constexpr long longMax = std::numeric_limits<long>::max();
constexpr long longMin = std::numeric_limits<long>::min();
constexpr unsigned char marker = 0xA5;

// The host's memory behind one call's arguments, freed after the call.
class HostCall {
public:
  explicit HostCall(const Scenario &scenario) : scenario_(scenario) {}

  Value tensor(bool output) {
    auto &block = blocks_.emplace_back(std::make_unique<Block>());
    const bool huge = scenario_.tensors == Tensors::hugeExtents || scenario_.tensors == Tensors::zeroStrides ||
                      scenario_.tensors == Tensors::emptyInside;
    block->shape[0] = huge || scenario_.tensors == Tensors::emptyRows ? scenario_.extent : 2;
    block->shape[1] = huge ? scenario_.extent : scenario_.tensors == Tensors::emptyRows ? 0 : 3;
    if (scenario_.tensors == Tensors::dynamicOut && output) {
      block->shape[0] = -2;
      block->shape[1] = -3;
    }
    const std::int64_t rank = scenario_.tensors == Tensors::emptyInside ? 3 : 2;
    block->shape[2] = 0;
    block->strides[2] = 4;
    const bool broadcast = scenario_.tensors == Tensors::zeroStrides ||
                           (scenario_.tensors == Tensors::broadcast && !output);
    block->strides[0] = broadcast ? 0 : 12;
    block->strides[1] = broadcast ? 0 : 4;
    std::size_t bytes = 0;
    switch (scenario_.tensors) {
    case Tensors::shortBytes:
      bytes = 4;
      break;
    case Tensors::withoutData:
      bytes = output ? 24 : 0;
      break;
    case Tensors::hugeExtents:
      bytes = 0;
      break;
    case Tensors::whole:
      bytes = 24;
      break;
    case Tensors::zeroStrides:
      bytes = 4;
      break;
    case Tensors::broadcast:
      bytes = output ? 24 : 4;
      break;
    case Tensors::emptyInside:
    case Tensors::emptyRows:
      bytes = 4;
      break;
    case Tensors::dynamicOut:
      bytes = output ? 4 : 24;
      break;
    }
    // Exactly the bytes described, so that a read or write past them is seen.
    block->data.reset(bytes == 0 ? nullptr : new unsigned char[bytes]);
    if (bytes != 0)
      std::memset(block->data.get(), marker, bytes);
    block->size = bytes;
    return host::descriptor(ElementType::f32, rank, block->shape, block->strides, block->data.get(), bytes);
  }

  Value argument(TypeTag tag, bool output) {
    switch (tag) {
    case TypeTag::Tensor:
      return tensor(output);
    case TypeTag::TensorArray: {
      auto &records = lists_.emplace_back(std::make_unique<Value[]>(2));
      records[0] = tensor(output);
      records[1] = tensor(output);
      return host::tensorList(records.get(), 2);
    }
    case TypeTag::Int64Array:
      return host::array(tag, scenario_.longs);
    case TypeTag::DoubleArray:
      return host::array(tag, doubles_);
    case TypeTag::FloatArray:
      return host::array(tag, floats_);
    case TypeTag::Int64:
      return host::int64(scenario_.integer);
    case TypeTag::UInt64:
      return host::uint64(kxtl::getElementTypeCode(ElementType::f32));
    case TypeTag::Bool:
      return host::boolean(false);
    case TypeTag::Double:
      return host::float64(1.0);
    case TypeTag::Float:
      return host::float32(1.0f);
    case TypeTag::Str:
      return host::str(text_);
    default: {
      // Scalars of the narrower tags take the integer's low bytes.
      Value value = host::tagged(tag);
      std::memcpy(&value.payload[0], &scenario_.integer, sizeof(long));
      return value;
    }
    }
  }

  // Whether some output buffer still holds only the marker.
  bool outputUnwritten() const {
    for (std::size_t i = 0; i < outputBlocks_; ++i) {
      const Block &block = *blocks_[i];
      bool untouched = block.size != 0;
      for (std::size_t b = 0; b < block.size && untouched; ++b)
        untouched = block.data[b] == marker;
      if (untouched)
        return true;
    }
    return false;
  }

  // Outputs are made first; their blocks lead the list.
  void outputsMade() { outputBlocks_ = blocks_.size(); }

private:
  struct Block {
    long shape[11] = {};
    long strides[11] = {};
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
  };
  const Scenario &scenario_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<std::unique_ptr<Value[]>> lists_;
  std::size_t outputBlocks_ = 0;
  const std::vector<double> doubles_{1.0, 1.0};
  const std::vector<float> floats_{1.0f, 1.0f};
  const std::string text_ = "x";
};

bool takesTensors(const ude::Kernel &kernel, bool inputsOnly) {
  for (std::uint64_t i = 0; i < kernel.numInputs; ++i)
    if (kernel.inputTags[i] == TypeTag::Tensor || kernel.inputTags[i] == TypeTag::TensorArray)
      return true;
  return !inputsOnly && kernel.numOutputs > 0;
}

struct Outcome {
  Result config{ude::InvokeResult{false, nullptr}};
  Result impl{ude::InvokeResult{false, nullptr}};
  bool unwritten = false;
};

Outcome runBoth(const ude::Kernel &kernel, const Scenario &scenario) {
  Outcome outcome;
  for (bool implPhase : {false, true}) {
    HostCall call(scenario);
    std::vector<Value> outputs, inputs;
    outputs.reserve(kernel.numOutputs);
    inputs.reserve(kernel.numInputs);
    for (std::uint64_t i = 0; i < kernel.numOutputs; ++i) {
      Value value = call.argument(kernel.outputTags[i], true);
      // A config is given the outputs' shapes only.
      if (!implPhase && value.tag == TypeTag::Tensor)
        value.payload[ude::descriptor::data] = 0;
      outputs.push_back(value);
    }
    call.outputsMade();
    for (std::uint64_t i = 0; i < kernel.numInputs; ++i)
      inputs.push_back(call.argument(kernel.inputTags[i], false));
    std::vector<Value *> outputPointers, inputPointers;
    for (Value &value : outputs)
      outputPointers.push_back(&value);
    for (Value &value : inputs)
      inputPointers.push_back(&value);
    if (implPhase) {
      outcome.impl = host::invokeImpl(kernel, outputPointers, inputPointers);
      outcome.unwritten = call.outputUnwritten();
    } else if (kernel.config != nullptr) {
      outcome.config = host::invokeConfig(kernel, outputPointers, inputPointers);
    }
  }
  return outcome;
}

std::vector<const ude::Kernel *> everyKernel() {
  std::vector<const ude::Kernel *> kernels;
  for (ude::Library *library : {kxtl::getSliverCHandle(), kxtl::getSpuCHandle(), kxtl::getVpuCHandle(),
                                kxtl::getDspCHandle(), kxtl::getExternalHandle(), kxtl::getQvxHandle()}) {
    if (library == nullptr)
      continue;
    for (const auto &kernel : library->kernels)
      if (kernel != nullptr && kernel->name != nullptr)
        kernels.push_back(kernel.get());
  }
  return kernels;
}

const Scenario scenarios[] = {
    {"short byte size", Tensors::shortBytes, {1, 0}, 1},
    {"shape without data", Tensors::withoutData, {1, 0}, 1},
    {"huge extents", Tensors::hugeExtents, {1, 1}, 1, long{1} << 40},
    {"largest extents", Tensors::hugeExtents, {1, 1}, 1, longMax},
    {"repeated axes", Tensors::whole, {0, 0}, 0},
    {"missing axis", Tensors::whole, {1}, 1},
    {"empty lists", Tensors::whole, {}, -1},
    {"zero strides over 2^40 x 2^40", Tensors::zeroStrides, {1, 1}, 1, long{1} << 40},
    {"zero strides over 2^21 x 2^21", Tensors::zeroStrides, {1, 1}, 1, long{1} << 21},
    {"zero strides over the largest extents", Tensors::zeroStrides, {1, 1}, 1, longMax},
    {"broadcast inputs", Tensors::broadcast, {1, 1}, 1, 0},
    {"empty extent inside 2^40 x 2^40", Tensors::emptyInside, {1, 1}, 1, long{1} << 40},
    {"2^40 empty rows", Tensors::emptyRows, {1, 1}, 1, long{1} << 40},
    {"dynamic outputs over 4 bytes", Tensors::dynamicOut, {1, 0}, 1, 0},
};

// Kernels that by their own rules succeed on inputs without data and write
// nothing: View gives fout a view of fin's storage, Cast converts the
// elements fin holds (none without storage).
bool servesWithoutData(const ude::Kernel &kernel) {
  const std::string name = kernel.name;
  return name == "native::View" || name == "native::Cast";
}

class HostileDescriptors : public testing::TestWithParam<Scenario> {};

TEST_P(HostileDescriptors, EveryKernelByName) {
  const Scenario &scenario = GetParam();
  const std::vector<const ude::Kernel *> kernels = everyKernel();
  ASSERT_GT(kernels.size(), 100u);
  for (const ude::Kernel *kernel : kernels) {
    SCOPED_TRACE(std::string(kernel->name) + ", " + scenario.name);
    const Outcome outcome = runBoth(*kernel, scenario);
    switch (scenario.tensors) {
    case Tensors::shortBytes:
    case Tensors::zeroStrides:
      // Refused by the argument casters, whatever the kernel.
      if (takesTensors(*kernel, false)) {
        EXPECT_FALSE(outcome.impl.success);
      }
      if (kernel->config != nullptr && takesTensors(*kernel, true)) {
        EXPECT_FALSE(outcome.config.success);
      }
      break;
    case Tensors::withoutData:
      // Inputs without data: served means every output was written.
      if (outcome.impl.success && takesTensors(*kernel, true) && !servesWithoutData(*kernel)) {
        EXPECT_FALSE(outcome.unwritten) << "success without writing its output";
      }
      break;
    case Tensors::hugeExtents:
    case Tensors::whole:
    case Tensors::broadcast:
    case Tensors::emptyInside:
    case Tensors::emptyRows:
    case Tensors::dynamicOut:
      // Refusals with messages or served calls alike; the sanitizers watch
      // the memory.
      if (!outcome.impl.success) {
        EXPECT_TRUE(outcome.impl.hasMessage);
      }
      break;
    }
  }
}

std::string scenarioName(const testing::TestParamInfo<Scenario> &info) {
  std::string name;
  for (const char *c = info.param.name; *c != '\0'; ++c)
    name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

// A view broadcasting one element stays an operand like any other.
TEST(HostileDescriptors, BroadcastInputsAreServed) {
  const Scenario scenario{"broadcast inputs", Tensors::broadcast, {1, 1}, 1};
  for (const char *name : {"native::Add", "native::Softmax"}) {
    SCOPED_TRACE(name);
    const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), name);
    ASSERT_NE(kernel, nullptr);
    const Outcome outcome = runBoth(*kernel, scenario);
    EXPECT_TRUE(outcome.impl.success) << outcome.impl.message;
    EXPECT_FALSE(outcome.unwritten);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileDescriptors, testing::ValuesIn(scenarios), scenarioName);

} // namespace
