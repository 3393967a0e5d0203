// The sweep itself: records whose faults are known, built as registration
// builds them, must each be reported, and a careful record not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "element_offsets.h"
#include "host_values.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/logical_result.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/tensor.h"
#include "kxtl/view_span.h"
#include "runner.h"
#include "spu/device_kernel.h"

namespace {

using kxtl::LogicalResult;
using kxtl::Tensor;

LogicalResult sameShape(Tensor &out, const Tensor &in) {
  out.type = in.type;
  out.rank = in.rank;
  std::copy(in.shape, in.shape + in.rank, out.shape);
  return LogicalResult::success();
}

bool usable(const Tensor &out, const Tensor &in) {
  return out.hasData() && in.hasData() && out.type == in.type && out.rank == in.rank &&
         std::equal(in.shape, in.shape + in.rank, out.shape);
}

using sweep::walkElements;

// Copies each element's bytes, all of them read before any is written:
// safe for any pair of views, whatever their strides.
LogicalResult careful(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  const long width = in.getElementByteWidth();
  long count = 1;
  for (long d = 0; d < in.rank; ++d)
    if (__builtin_mul_overflow(count, in.shape[d], &count) || count > (1L << 20))
      return LogicalResult::failure("too many elements");
  if (width <= 0)
    return LogicalResult::failure("no element width");
  std::vector<unsigned char> elements;
  const auto *from = static_cast<const unsigned char *>(in.storage->data);
  walkElements(in, count, [&](long at) { elements.insert(elements.end(), from + at, from + at + width); });
  auto *to = static_cast<unsigned char *>(out.storage->data);
  std::size_t next = 0;
  walkElements(out, count, [&](long at) {
    std::memcpy(to + at, elements.data() + next, static_cast<std::size_t>(width));
    next += static_cast<std::size_t>(width);
  });
  return LogicalResult::success();
}

// Copies each element as the element of an array of its type at the view's
// offset and strides divided by its width: right only where they are
// multiples of it.
LogicalResult copiesAsAnArray(Tensor &out, const Tensor &in) {
  if (!usable(out, in) || !out.isContiguous())
    return careful(out, in);
  const long width = in.getElementByteWidth();
  long count = 1;
  for (long d = 0; d < in.rank; ++d)
    if (__builtin_mul_overflow(count, in.shape[d], &count) || count > (1L << 20))
      return careful(out, in);
  if (width <= 0)
    return careful(out, in);
  const auto *from = static_cast<const unsigned char *>(in.storage->data);
  auto *to = static_cast<unsigned char *>(out.storage->data) + out.offset;
  long next = 0;
  walkElements(in, count, [&](long at) {
    std::memmove(to + next * width, from + at / width * width, static_cast<std::size_t>(width));
    ++next;
  });
  return LogicalResult::success();
}

// Over a view of rank 1 (each faulting call costs a child process).
LogicalResult writesPastOutput(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  if (in.rank != 1)
    return careful(out, in);
  // The byte after the storage the host described.
  static_cast<unsigned char *>(out.storage->data)[out.storage->size] = 1;
  return LogicalResult::success();
}

LogicalResult writesInput(Tensor &out, const Tensor &in) {
  if (!usable(out, in))
    return LogicalResult::failure("operands do not match");
  in.getMutableData<unsigned char>().data()[0] ^= 1;
  return LogicalResult::success();
}

// Reads the first element whatever the descriptor says.
LogicalResult readsWithoutCheck(Tensor &out, const Tensor &in) {
  volatile float first =
      *reinterpret_cast<const float *>(static_cast<const char *>(in.storage ? in.storage->data : nullptr) + in.offset);
  (void)first;
  return careful(out, in);
}

LogicalResult spinsOnEmpty(Tensor &out, const Tensor &in) {
  volatile long turns = 0;
  while (in.rank > 0 && in.shape[0] == 0)
    turns = turns + 1;
  return careful(out, in);
}

// Reads the four bytes after the storage the host described, of a view of
// rank 1.
LogicalResult readsPastInput(Tensor &out, const Tensor &in) {
  if (!usable(out, in) || in.rank != 1)
    return careful(out, in);
  volatile unsigned char past[4];
  std::memcpy(const_cast<unsigned char *>(past), static_cast<const char *>(in.storage->data) + in.storage->size, 4);
  return careful(out, in);
}

#ifdef KXTL_SWEEP_SEES_UNDEFINED_BEHAVIOUR
// A fault only the sanitizer sees, of a view of rank 1: without it the call
// goes on to its result.
LogicalResult overflowsOnData(Tensor &out, const Tensor &in) {
  volatile int largest = INT_MAX;
  if (in.hasData() && in.rank == 1) {
    volatile int sum = largest + static_cast<int>(in.rank);
    (void)sum;
  }
  return careful(out, in);
}
#endif

// Stops the process as the opaque dispatch does, after its last words.
LogicalResult trapsOnScalar(Tensor &out, const Tensor &in) {
  if (in.rank == 0 && in.hasData()) {
    kxtl::Context::get().critical("no opaque type for this scalar");
    ::raise(SIGTRAP);
  }
  return careful(out, in);
}

// Blocks without using the processor.
LogicalResult waitsOnEmpty(Tensor &out, const Tensor &in) {
  while (in.rank > 0 && in.shape[0] == 0)
    ::pause();
  return careful(out, in);
}

// out[i] = in[i] + in[0], reading in[0] anew for each element: over shared
// bytes, in[0] is gone after the first element.
LogicalResult addsFirstElement(Tensor &out, const Tensor &in) {
  if (!usable(out, in) || in.type != kxtl::ElementType::f32 || !in.isContiguous() || !out.isContiguous())
    return LogicalResult::failure("operands do not match");
  const auto from = in.getData<float>();
  const auto to = out.getMutableData<float>();
  for (std::size_t i = 0; i < to.size() && i < from.size(); ++i)
    to.data()[i] = from.data()[i] + *static_cast<const volatile float *>(from.data());
  return LogicalResult::success();
}

// Waits on a scalar of 10 s, saying so each second: each critical line
// is a sign of life, not more time for the call.
LogicalResult waitsTalkingOnScalar(Tensor &out, const Tensor &in) {
  if (in.rank == 0 && in.hasData())
    for (int second = 0; second < 10; ++second) {
      kxtl::Context::get().critical("still waiting");
      ::sleep(1);
    }
  return careful(out, in);
}

// Allocates a working copy of the extents before it looks for the data.
LogicalResult sizesBeforeData(Tensor &out, const Tensor &in) {
  if (in.rank == 2 && in.shape[0] > 0 && in.shape[1] > 0 && in.shape[0] < (1 << 16) && in.shape[1] < (1 << 16)) {
    std::vector<float> working(static_cast<std::size_t>(in.shape[0] * in.shape[1]));
    *static_cast<volatile float *>(working.data()) = 1;
  }
  return careful(out, in);
}

// Asks for a block past the sanitizer's bound over a view of rank 1 and,
// refused, fails the call cleanly: no build may count the refused block.
LogicalResult asksPastTheBound(Tensor &out, const Tensor &in) {
  if (in.rank == 1 && in.hasData()) {
    void *volatile block = std::malloc(std::size_t{8} << 30);
    if (block == nullptr)
      return LogicalResult::failure("no memory for the working copy");
    std::free(block);
  }
  return careful(out, in);
}

// out = in with its last axis reversed, written in place without a copy:
// over its own input's view, the second half reads what the first wrote.
LogicalResult reversesRows(Tensor &out, const Tensor &in) {
  if (!usable(out, in) || in.type != kxtl::ElementType::f32 || !in.isContiguous() || !out.isContiguous() ||
      in.rank == 0)
    return LogicalResult::failure("operands do not match");
  const auto from = in.getData<float>();
  const auto to = out.getMutableData<float>();
  const auto row = static_cast<std::size_t>(in.shape[in.rank - 1]);
  for (std::size_t i = 0; i < to.size() && i < from.size(); ++i)
    to.data()[i] = *static_cast<const volatile float *>(&from.data()[i - i % row + (row - 1 - i % row)]);
  return LogicalResult::success();
}

using Signature = LogicalResult(Tensor &, const Tensor &);

// What registration writes into a record of one tensor output and tensor
// inputs beside its functions.
void registerTensors(ude::Kernel &kernel, const char *name, std::uint64_t inputs) {
  kernel.name = name;
  kernel.numOutputs = 1;
  kernel.numInputs = inputs;
  kernel.outputTags[0] = ude::TypeTag::Tensor;
  for (std::uint64_t i = 0; i < inputs; ++i)
    kernel.inputTags[i] = ude::TypeTag::Tensor;
}

template <ude::SharedStorage Sharing = ude::SharedStorage::copyInputs>
std::vector<sweep::Fault> sweepOf(const char *name, Signature *impl, int wallSeconds = sweep::callWallSeconds) {
  auto kernel = std::make_unique<ude::KernelImpl<1, Signature, Signature, Sharing>>();
  kernel->setFunctions(&sameShape, impl);
  registerTensors(*kernel, name, 1);
  return sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture"), wallSeconds).faults;
}

// A device kernel that throws on views of rank 1, as one whose working
// memory or host thread cannot be had does; it writes nothing otherwise.
std::int32_t deviceSameShape(spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  out.dtype = in.dtype;
  out.rank = in.rank;
  std::copy(in.dims, in.dims + in.rank, out.dims);
  return 0;
}
std::int32_t throwsOnRankOne(spu::DynamicTensor &, const spu::DynamicTensor &in) {
  if (in.rank == 1)
    throw std::bad_alloc();
  return 0;
}

// A device record of one output and one input, its config deviceSameShape.
using DeviceSignature = std::int32_t(spu::DynamicTensor &, const spu::DynamicTensor &);
std::unique_ptr<ude::Kernel> deviceRecord(const char *name, DeviceSignature *impl) {
  auto kernel = std::make_unique<ude::DeviceKernelImpl<1, DeviceSignature, DeviceSignature>>();
  kernel->setFunctions(&deviceSameShape, impl);
  registerTensors(*kernel, name, 1);
  return kernel;
}

std::unique_ptr<ude::Kernel> throwingDeviceRecord() {
  return deviceRecord("fixture::ThrowsOnRankOne", &throwsOnRankOne);
}

// out = the first k elements of a rank-1 f32 row, the config's shape [k];
// a row shorter than k leaves the slots past it as they were, which only a
// comparison with the host's fill after the success shows.
std::int32_t firstKShape(spu::DynamicTensor &out, const spu::DynamicTensor &in, std::int64_t k) {
  if (in.rank != 1 || out.dims == nullptr || k < 0 || k > 4096)
    return 1;
  out.dtype = in.dtype;
  out.rank = 1;
  out.dims[0] = k;
  return 0;
}
std::int32_t keepsSlotsPastTheRow(spu::DynamicTensor &out, const spu::DynamicTensor &in, std::int64_t k) {
  if (in.rank != 1 || out.rank != 1 || in.dtype != spu::ElemType::f32 || out.dtype != spu::ElemType::f32 ||
      out.dims[0] != k || in.strides[0] != 4 || out.strides[0] != 4 || in.dims[0] < 0 || k < 0 || k > 4096)
    return 1;
  const auto *from = static_cast<const float *>(in.data);
  auto *to = static_cast<float *>(out.data);
  for (std::int64_t j = 0; j < k && j < in.dims[0]; ++j)
    to[j] = from[j];
  return 0;
}

std::unique_ptr<ude::Kernel> firstKDeviceRecord() {
  using DeviceSignature = std::int32_t(spu::DynamicTensor &, const spu::DynamicTensor &, std::int64_t);
  auto kernel = std::make_unique<ude::DeviceKernelImpl<1, DeviceSignature, DeviceSignature>>();
  kernel->name = "fixture::KeepsSlotsPastTheRow";
  kernel->setFunctions(&firstKShape, &keepsSlotsPastTheRow);
  kernel->numOutputs = 1;
  kernel->numInputs = 2;
  kernel->outputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[1] = ude::TypeTag::Int64;
  return kernel;
}

// Two inputs of one shape, the second copied: as an array of its type (a
// view off its width gives other bytes), or byte by byte at each element.
using TwoInputSignature = LogicalResult(Tensor &, const Tensor &, const Tensor &);
LogicalResult secondShape(Tensor &out, const Tensor &, const Tensor &second) { return sameShape(out, second); }
LogicalResult copiesSecondAsAnArray(Tensor &out, const Tensor &first, const Tensor &second) {
  if (!usable(out, first))
    return LogicalResult::failure("operands do not match");
  return copiesAsAnArray(out, second);
}
LogicalResult copiesSecondCarefully(Tensor &out, const Tensor &first, const Tensor &second) {
  if (!usable(out, first))
    return LogicalResult::failure("operands do not match");
  return careful(out, second);
}

std::vector<sweep::Fault> sweepOfTwoInputs(const char *name, TwoInputSignature *impl) {
  auto kernel = std::make_unique<ude::KernelImpl<1, TwoInputSignature, TwoInputSignature>>();
  kernel->setFunctions(&secondShape, impl);
  registerTensors(*kernel, name, 2);
  return sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture")).faults;
}

// out = the first slice of in along axis 0, that axis kept at extent 1.
// One config gives that shape; the other keeps input's extent there, which
// the kernel refuses once that extent is more than 1.
LogicalResult firstSliceShape(Tensor &out, const Tensor &in) {
  if (in.rank < 1)
    return LogicalResult::failure("input has no axis 0");
  LogicalResult result = sameShape(out, in);
  out.shape[0] = 1;
  return result;
}
LogicalResult keepsTheFirstExtent(Tensor &out, const Tensor &in) {
  if (in.rank < 1)
    return LogicalResult::failure("input has no axis 0");
  return sameShape(out, in);
}
LogicalResult firstSlice(Tensor &out, const Tensor &in) {
  if (in.rank < 1 || in.shape[0] < 1 || out.rank != in.rank || out.shape[0] != 1)
    return LogicalResult::failure("out must be the first slice of in");
  std::vector<long> shape = in.getShape().vec();
  shape[0] = 1;
  return careful(out, Tensor(shape, in.getStrides(), in.type, in.offset, in.storage));
}

std::vector<sweep::Fault> sweepWithConfig(const char *name, Signature *config) {
  auto kernel = std::make_unique<ude::KernelImpl<1, Signature, Signature>>();
  kernel->setFunctions(config, &firstSlice);
  registerTensors(*kernel, name, 1);
  return sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture")).faults;
}

// A device copy, element by element over the views' strides.
std::int32_t deviceCopy(spu::DynamicTensor &out, const spu::DynamicTensor &in) {
  if (out.rank != in.rank || out.dtype != in.dtype || in.rank > 4 || in.data == nullptr || out.data == nullptr)
    return 1;
  const std::int64_t width = spu::elemByteWidth(in.dtype);
  std::int64_t count = 1;
  for (std::uint64_t d = 0; d < in.rank; ++d) {
    if (out.dims[d] != in.dims[d] || in.dims[d] < 0 || in.dims[d] > 64)
      return 1;
    count *= in.dims[d];
  }
  if (width <= 0)
    return 1;
  for (std::int64_t index = 0; index < count; ++index) {
    std::int64_t rest = index;
    std::int64_t from = 0;
    std::int64_t to = 0;
    for (std::uint64_t d = in.rank; d-- > 0;) {
      from += rest % in.dims[d] * in.strides[d];
      to += rest % in.dims[d] * out.strides[d];
      rest /= in.dims[d];
    }
    std::memmove(static_cast<char *>(out.data) + to, static_cast<const char *>(in.data) + from,
                 static_cast<std::size_t>(width));
  }
  return 0;
}

std::unique_ptr<ude::Kernel> deviceCopyRecord() { return deviceRecord("fixture::DeviceCopy", &deviceCopy); }

// The device copy behind a guard that takes the bytes from an output's
// data pointer to its buffer's end as the output's: it refuses an output
// lying anywhere in an input's buffer, its bytes proved apart or not.
struct RangeGuardedDeviceRecord final : ude::Kernel {
  std::unique_ptr<ude::Kernel> inner = deviceCopyRecord();
  ude::InvokeResult invokeConfig(ude::ArrayRef<ude::Value *> outputs,
                                 ude::ArrayRef<ude::Value *> inputs) const noexcept override {
    return inner->invokeConfig(outputs, inputs);
  }
  ude::InvokeResult invokeImpl(ude::ArrayRef<ude::Value *> outputs,
                               ude::ArrayRef<ude::Value *> inputs) const noexcept override {
    auto range = [](const ude::Value *value, std::uintptr_t &begin, std::uintptr_t &end) {
      if (value == nullptr || value->tag != ude::TypeTag::Tensor || value->payload[ude::descriptor::data] == 0)
        return false;
      begin = value->payload[ude::descriptor::data];
      end = begin + value->payload[ude::descriptor::byteSize];
      return true;
    };
    std::uintptr_t outBegin = 0, outEnd = 0, inBegin = 0, inEnd = 0;
    if (outputs.size() >= 1 && inputs.size() >= 1 && range(outputs.data()[0], outBegin, outEnd) &&
        range(inputs.data()[0], inBegin, inEnd) && outBegin < inEnd && inBegin < outEnd)
      return ude::failureWithMessage("The 0-th parameter's byte range meets the 0-th input's");
    return inner->invokeImpl(outputs, inputs);
  }
};

[[noreturn]] __attribute__((noinline)) void failToAllocate() { throw std::bad_alloc(); }

// A record without the invokers' guard: what it throws leaves its invoke,
// which may not throw.
struct UnguardedRecord final : ude::Kernel {
  ude::InvokeResult invokeConfig(ude::ArrayRef<ude::Value *>, ude::ArrayRef<ude::Value *>) const noexcept override {
    return ude::failureWithMessage("no config");
  }
  ude::InvokeResult invokeImpl(ude::ArrayRef<ude::Value *> outputs,
                               ude::ArrayRef<ude::Value *> inputs) const noexcept override {
    if (outputs.size() >= 1 && inputs.size() >= 1 && inputs.data()[0]->tag == ude::TypeTag::Tensor &&
        inputs.data()[0]->payload[ude::descriptor::rank] == 1)
      failToAllocate();
    return {};
  }
};

// Two outputs of one input's extents, the first written whole before the
// second: out0 = in + 1, out1 = in + 2 over f32 of rank 1. Its own invoke,
// so that the library's rules for outputs do not stand in front of it.
struct TwoOutputsRecord final : ude::Kernel {
  static bool vector(const ude::Value *value, std::uint64_t &count) {
    if (value == nullptr || value->tag != ude::TypeTag::Tensor ||
        value->payload[ude::descriptor::elementType] != kxtl::getElementTypeCode(kxtl::ElementType::f32) ||
        value->payload[ude::descriptor::rank] != 1 || value->payload[ude::descriptor::shape] == 0)
      return false;
    const long extent = *reinterpret_cast<const long *>(value->payload[ude::descriptor::shape]);
    if (extent <= 0 || extent > 4096)
      return false;
    count = static_cast<std::uint64_t>(extent);
    return true;
  }
  static float *elements(const ude::Value *value, std::uint64_t count) {
    const auto *strides = reinterpret_cast<const long *>(value->payload[ude::descriptor::strides]);
    if (strides == nullptr || *strides != 4 || value->payload[ude::descriptor::data] == 0 ||
        value->payload[ude::descriptor::byteSize] < 4 * count)
      return nullptr;
    return reinterpret_cast<float *>(value->payload[ude::descriptor::data]);
  }
  ude::InvokeResult invokeConfig(ude::ArrayRef<ude::Value *> outputs,
                                 ude::ArrayRef<ude::Value *> inputs) const noexcept override {
    std::uint64_t count = 0;
    if (outputs.size() < 2 || inputs.size() < 1 || !vector(inputs.data()[0], count))
      return ude::failureWithMessage("operands do not match");
    for (std::size_t o = 0; o < 2; ++o) {
      ude::Value *out = outputs.data()[o];
      if (out->tag != ude::TypeTag::Tensor || out->payload[ude::descriptor::shape] == 0)
        return ude::failureWithMessage("operands do not match");
      out->payload[ude::descriptor::elementType] = kxtl::getElementTypeCode(kxtl::ElementType::f32);
      out->payload[ude::descriptor::rank] = 1;
      *reinterpret_cast<long *>(out->payload[ude::descriptor::shape]) = static_cast<long>(count);
    }
    return {};
  }
  ude::InvokeResult invokeImpl(ude::ArrayRef<ude::Value *> outputs,
                               ude::ArrayRef<ude::Value *> inputs) const noexcept override {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (outputs.size() < 2 || inputs.size() < 1 || !vector(inputs.data()[0], count) ||
        !vector(outputs.data()[0], first) || !vector(outputs.data()[1], second) || first != count || second != count)
      return ude::failureWithMessage("operands do not match");
    const float *in = elements(inputs.data()[0], count);
    float *out0 = elements(outputs.data()[0], count);
    float *out1 = elements(outputs.data()[1], count);
    if (in == nullptr || out0 == nullptr || out1 == nullptr)
      return ude::failureWithMessage("operands do not match");
    for (std::uint64_t i = 0; i < count; ++i)
      out0[i] = in[i] + 1;
    for (std::uint64_t i = 0; i < count; ++i)
      out1[i] = in[i] + 2;
    return {};
  }
};

// What registration writes into a record beside its functions; config
// and impl stand for functions the record's own invoke calls.
template <typename Record>
std::unique_ptr<ude::Kernel> ownRecord(const char *name, std::uint64_t outputs, bool config) {
  auto kernel = std::make_unique<Record>();
  kernel->name = name;
  kernel->impl = reinterpret_cast<ude::Kernel::FunctionPointer>(&sameShape);
  kernel->config = config ? kernel->impl : nullptr;
  kernel->numOutputs = outputs;
  kernel->numInputs = 1;
  for (std::uint64_t o = 0; o < outputs; ++o)
    kernel->outputTags[o] = ude::TypeTag::Tensor;
  kernel->inputTags[0] = ude::TypeTag::Tensor;
  return kernel;
}

// A fault of that change (any, when empty) whose account contains what.
bool reports(const std::vector<sweep::Fault> &faults, const std::string &mutation, const std::string &what) {
  return std::any_of(faults.begin(), faults.end(), [&](const sweep::Fault &fault) {
    return (mutation.empty() || fault.mutation == mutation) && fault.what.find(what) != std::string::npos;
  });
}

// The invoker's own reading of the argument lists and of Ptr values is the
// library's, swept with every registered record; here only the kernels'
// faults count.
bool aboutTheKernel(const sweep::Fault &fault) {
  for (const char *count : {"one input fewer", "no inputs", "one output fewer", "no outputs"})
    if (fault.mutation == count)
      return false;
  return fault.mutation.find("a Ptr to a tensor") == std::string::npos;
}

std::string lines(const std::vector<sweep::Fault> &faults) {
  std::string text;
  for (const sweep::Fault &fault : faults)
    text += fault.line() + "\n";
  return text;
}

TEST(HostileCallSweepSelf, ACarefulRecordHasNoFault) {
  std::vector<sweep::Fault> faults = sweepOf("fixture::Careful", &careful);
  faults.erase(std::remove_if(faults.begin(), faults.end(), [](const sweep::Fault &f) { return !aboutTheKernel(f); }),
               faults.end());
  EXPECT_TRUE(faults.empty()) << lines(faults);
}

// A refused block is not an allocated one: the plain build counted its size
// before refusing it, where the sanitizer's hooks never see it.
TEST(HostileCallSweepSelf, ARefusedBlockHandledCleanlyHasNoFault) {
  std::vector<sweep::Fault> faults = sweepOf("fixture::AsksPastTheBound", &asksPastTheBound);
  faults.erase(std::remove_if(faults.begin(), faults.end(), [](const sweep::Fault &f) { return !aboutTheKernel(f); }),
               faults.end());
  EXPECT_TRUE(faults.empty()) << lines(faults);
}

TEST(HostileCallSweepSelf, ReportsEachKindOfFaultAtTheChangeThatShowsIt) {
  struct Case {
    const char *name;
    Signature *impl;
    std::string mutation;
    std::string what;
  };
  const std::vector<Case> cases = {
      // Every call it accepts is a fault, its base call among them.
      // The byte after the output lies in the page after its buffer.
      {"fixture::WritesPastOutput", &writesPastOutput, "input 0 rank 1", "SIGSEGV"},
      {"fixture::WritesInput", &writesInput, "", "changed byte 0 of input 0"},
      {"fixture::ReadsWithoutCheck", &readsWithoutCheck, "input 0 null data", ""},
      {"fixture::ReadsPastInput", &readsPastInput, "input 0 rank 1", "SIGSEGV"},
      {"fixture::TrapsOnScalar", &trapsOnScalar, "input 0 rank 0", "SIGTRAP: no opaque type for this scalar"},
      {"fixture::SpinsOnEmpty", &spinsOnEmpty, "input 0 extent[0] 0", "hang: more than 5 s of processor time"},
      {"fixture::SizesBeforeData", &sizesBeforeData, "input 0 [16384,16384] without data",
       "allocated 1024 MiB in one block"},
  };
  for (const Case &c : cases) {
    const std::vector<sweep::Fault> faults = sweepOf(c.name, c.impl);
    EXPECT_TRUE(reports(faults, c.mutation, c.what)) << c.name << ":\n" << lines(faults);
  }
}

// Undefined behaviour that leaves no trace but the undefined-behaviour
// sanitizer's report: only a build with it can show the fault.
TEST(HostileCallSweepSelf, ReportsUndefinedBehaviourWhereTheSanitizerSeesIt) {
#ifndef KXTL_SWEEP_SEES_UNDEFINED_BEHAVIOUR
  GTEST_SKIP() << "built without the undefined-behaviour sanitizer, which alone reports the overflow";
#else
  const std::vector<sweep::Fault> faults = sweepOf("fixture::OverflowsOnData", &overflowsOnData);
  EXPECT_TRUE(reports(faults, "input 0 rank 1", "runtime error: signed integer overflow")) << lines(faults);
#endif
}

// A view of an alignment-1 type whose strides are off its width, read as
// an array of its type, gives other bytes than the same elements packed;
// read byte by byte at each element's offset, the same.
TEST(HostileCallSweepSelf, ComparesViewsOffTheirWidthWithTheirElementsPacked) {
  const std::vector<sweep::Fault> faults = sweepOf("fixture::CopiesAsAnArray", &copiesAsAnArray);
  for (const char *mutation : {"input 0 in opaque64, an element every 12 bytes",
                               "input 0 in opaque128, an element every 24 bytes"})
    EXPECT_TRUE(reports(faults, mutation, "success unlike separate buffers")) << mutation << "\n" << lines(faults);
  const std::vector<sweep::Fault> byteWise = sweepOf("fixture::CarefulOffWidth", &careful);
  EXPECT_FALSE(reports(byteWise, "", "unlike separate buffers")) << lines(byteWise);
}

// Each input in turn is given off its width: a kernel reading its second
// input as an array of its type is caught there, one reading it byte by
// byte is not.
TEST(HostileCallSweepSelf, GivesEveryInputOffItsWidth) {
  const std::vector<sweep::Fault> faults = sweepOfTwoInputs("fixture::CopiesSecondAsAnArray", &copiesSecondAsAnArray);
  for (const char *mutation :
       {"input 1 in opaque64, an element every 12 bytes", "input 1 in opaque128, an element every 24 bytes"})
    EXPECT_TRUE(reports(faults, mutation, "success unlike separate buffers")) << mutation << "\n" << lines(faults);
  const std::vector<sweep::Fault> byteWise = sweepOfTwoInputs("fixture::CopiesSecondCarefully", &copiesSecondCarefully);
  EXPECT_FALSE(reports(byteWise, "", "unlike separate buffers")) << lines(byteWise);
}

// A config giving a shape its own kernel refuses: the search still finds a
// call both take (an input whose axis 0 is 1), so only a call on the
// config's shapes where a refusal counts shows it.
TEST(HostileCallSweepSelf, ARefusalOfTheShapesItsOwnConfigGivesIsAFault) {
  const char *mutation = "input 0's first axis one longer, on the config's shapes";
  const std::vector<sweep::Fault> faults = sweepWithConfig("fixture::KeepsTheFirstExtent", &keepsTheFirstExtent);
  EXPECT_TRUE(reports(faults, mutation, "refused the config's outputs")) << lines(faults);
  const std::vector<sweep::Fault> agreeing = sweepWithConfig("fixture::FirstSlice", &firstSliceShape);
  EXPECT_FALSE(reports(agreeing, mutation, "")) << lines(agreeing);
}

// A device record refusing an output whose bytes the strides prove apart
// from its input's, for their ranges alone; the library's own device
// invoker takes it.
TEST(HostileCallSweepSelf, ARefusalOfOutputsProvedApartIsAFault) {
  const char *mutation = "output 0 in the gaps of input 0, proved apart";
  RangeGuardedDeviceRecord guarded;
  guarded.impl = guarded.inner->impl;
  guarded.config = guarded.inner->config;
  registerTensors(guarded, "fixture::RangeGuarded", 1);
  const sweep::RecordSweep refused = sweep::sweepRecord(sweep::describeRecord(guarded, "spu"));
  ASSERT_FALSE(refused.baseFrom.empty()) << "no base call";
  EXPECT_TRUE(reports(refused.faults, mutation, "refused: The 0-th parameter's byte range meets"))
      << lines(refused.faults);
  const std::unique_ptr<ude::Kernel> copy = deviceCopyRecord();
  const sweep::RecordSweep taken = sweep::sweepRecord(sweep::describeRecord(*copy, "spu"));
  ASSERT_FALSE(taken.baseFrom.empty()) << "no base call";
  EXPECT_FALSE(reports(taken.faults, mutation, "")) << lines(taken.faults);
}

// A device record that succeeds with slots of its output left as the host
// filled them: a count past its row shows it.
TEST(HostileCallSweepSelf, ComparesDeviceOutputsWithTheHostsFillAfterASuccess) {
  const std::unique_ptr<ude::Kernel> kernel = firstKDeviceRecord();
  const sweep::RecordSweep result = sweep::sweepRecord(sweep::describeRecord(*kernel, "spu"));
  ASSERT_FALSE(result.baseFrom.empty()) << "no base call";
  EXPECT_TRUE(reports(result.faults, "input 1 one more than input 0's last extent", "unwritten"))
      << lines(result.faults);
  EXPECT_TRUE(reports(result.faults, "input 1 one more than input 0's element count", "unwritten"))
      << lines(result.faults);
}

// A record name that matches none would sweep nothing and pass: refused,
// with the form of the names.
TEST(HostileCallSweepSelf, ARecordNameThatMatchesNoneIsRefusedWithTheNamesForm) {
  std::vector<sweep::Record> records(3);
  records[0].name = "native::Add";
  records[1].name = "native::Softmax";
  records[2].name = "spu::TopK";
  const std::pair<const char *, std::string> cases[] = {
      {"native::Softmax", ""},
      {"spu::TopK", ""},
      {"Softmax", "KXTL_SWEEP_RECORD=Softmax names no record: give a record's whole name, its library's namespace "
                  "and kernel, as native::Softmax"},
      {"softmax", "KXTL_SWEEP_RECORD=softmax names no record: give a record's whole name, its library's namespace "
                  "and kernel, as native::Add"},
      {"", "KXTL_SWEEP_RECORD= names no record: give a record's whole name, its library's namespace and kernel, "
           "as native::Add"},
  };
  for (const auto &[name, message] : cases)
    EXPECT_EQ(sweep::unmatchedRecordName(records, name), message) << name;
}

TEST(HostileCallSweepSelf, ReportsACallBlockedWithoutUsingTheProcessor) {
  const std::vector<sweep::Fault> faults = sweepOf("fixture::WaitsOnEmpty", &waitsOnEmpty, 5);
  EXPECT_TRUE(reports(faults, "input 0 extent[0] 0", "hang: more than 5 s of wall time")) << lines(faults);
}

// A call's wall time is counted from its start: what it logs meanwhile
// does not give it more.
TEST(HostileCallSweepSelf, ReportsACallThatWaitsPastItsWallTimeWhileLogging) {
  const std::vector<sweep::Fault> faults = sweepOf("fixture::WaitsTalkingOnScalar", &waitsTalkingOnScalar, 5);
  EXPECT_TRUE(reports(faults, "input 0 rank 0", "hang: more than 5 s of wall time: still waiting")) << lines(faults);
}

// Two outputs over each other's bytes: the first output's values are
// overwritten by the second's.
TEST(HostileCallSweepSelf, ComparesOutputsOverEachOtherWithSeparateBuffers) {
  const std::unique_ptr<ude::Kernel> kernel = ownRecord<TwoOutputsRecord>("fixture::TwoOutputs", 2, true);
  const std::vector<sweep::Fault> faults = sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture")).faults;
  for (const char *mutation : {"output 1 over output 0", "output 1 over output 0 one element after"})
    EXPECT_TRUE(reports(faults, mutation, "success unlike separate buffers: output 0")) << mutation << "\n"
                                                                                          << lines(faults);
}

// A record that keeps its input's very view though it moves elements:
// the calls that move them show it, whatever its base call moves.
TEST(HostileCallSweepSelf, ComparesKeptInPlaceViewsOnCallsThatMoveElements) {
  constexpr auto inPlace = ude::SharedStorage::identicalViewInPlace;
  const std::vector<sweep::Fault> faults = sweepOf<inPlace>("fixture::ReversesRows", &reversesRows);
  EXPECT_TRUE(std::any_of(faults.begin(), faults.end(),
                          [](const sweep::Fault &fault) {
                            return fault.mutation.find("elements moved") != std::string::npos &&
                                   fault.what.find("success unlike separate buffers") != std::string::npos;
                          }))
      << lines(faults);
  // Copied as the invoker gives by default, the same kernel has no fault.
  const std::vector<sweep::Fault> copied = sweepOf("fixture::ReversesRowsCopied", &reversesRows);
  EXPECT_FALSE(reports(copied, "", "unlike separate buffers")) << lines(copied);
}

// A transpose that, over its input's very view, moves each element in its
// loop's order without a copy, reading elements it has already written;
// any other call, and one the fast transpose refuses, is the fast
// transpose's. A view of up to 2^16 elements inside its storage only.
LogicalResult transposesInItsLoopOrder(Tensor &fout, const Tensor &fin, const std::vector<long> &perm) {
  const long rank = fin.rank;
  // By address: the invoke gives each host descriptor a Storage of its own.
  const auto first = [](const Tensor &t) {
    return t.storage == nullptr || t.storage->data == nullptr ? nullptr : static_cast<char *>(t.storage->data) + t.offset;
  };
  const bool sameView = first(fout) != nullptr && first(fout) == first(fin) && fout.type == fin.type &&
                        fout.getShape() == fin.getShape() && fout.getStrides() == fin.getStrides();
  const long width = fin.getElementByteWidth();
  const std::optional<std::int64_t> count = kxtl::checkedElementCount(fin);
  if (!sameView || rank < 2 || width < 1 || !count || *count < 1 || *count > (1L << 16) || !kxtl::viewFitsStorage(fin) ||
      perm.size() != static_cast<std::size_t>(rank))
    return kxtl::qvx::Transpose(fout, fin, perm);
  // The fast transpose's own checks, on copies.
  Tensor scratch = kxtl::makeContiguousCopy(fin);
  if (LogicalResult checked = kxtl::qvx::Transpose(scratch, kxtl::makeContiguousCopy(fin), perm); checked.failed())
    return checked;
  std::vector<long> axes(perm.size());
  for (long d = 0; d < rank; ++d) {
    axes[static_cast<std::size_t>(d)] = perm[static_cast<std::size_t>(d)] < 0 ? perm[static_cast<std::size_t>(d)] + rank
                                                                               : perm[static_cast<std::size_t>(d)];
    if (axes[static_cast<std::size_t>(d)] < 0 || axes[static_cast<std::size_t>(d)] >= rank)
      return kxtl::qvx::Transpose(fout, fin, perm);
  }
  char *bytes = first(fout) - fout.offset;
  const char *source = first(fin) - fin.offset;
  std::vector<long> at(static_cast<std::size_t>(rank));
  for (long index = 0; index < *count; ++index) {
    long rest = index;
    for (long d = rank - 1; d >= 0; --d) {
      at[static_cast<std::size_t>(d)] = rest % fout.shape[d];
      rest /= fout.shape[d];
    }
    long to = fout.offset;
    long from = fin.offset;
    for (long d = 0; d < rank; ++d) {
      to += at[static_cast<std::size_t>(d)] * fout.strides[d];
      from += at[static_cast<std::size_t>(d)] * fin.strides[axes[static_cast<std::size_t>(d)]];
    }
    std::memmove(bytes + to, source + from, static_cast<std::size_t>(width));
  }
  return LogicalResult::success();
}

// A transpose that keeps an input that is its output's very view, though
// it moves elements, registered under the fast transpose's name and library
// (the base call search draws from them): its base call is of rank 1, in
// which a transpose moves nothing, so the calls of ranks 2 and 3 must show
// it.
TEST(HostileCallSweepSelf, ComparesKeptInPlaceViewsOverRanksABaseCallOfRankOneLacks) {
  using Signature = LogicalResult(Tensor &, const Tensor &, const std::vector<long> &);
  auto kernel = std::make_unique<ude::KernelImpl<1, Signature, Signature, ude::SharedStorage::identicalViewInPlace>>();
  kernel->name = "native::Transpose";
  kernel->setFunctions(&kxtl::native::TransposeConfig, &transposesInItsLoopOrder);
  kernel->numOutputs = 1;
  kernel->numInputs = 2;
  kernel->outputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[0] = ude::TypeTag::Tensor;
  kernel->inputTags[1] = ude::TypeTag::Int64Array;
  const sweep::RecordSweep result = sweep::sweepRecord(sweep::describeRecord(*kernel, "fast"));
  EXPECT_EQ(result.base, "(ui32[1], [0])");
  EXPECT_TRUE(std::any_of(result.faults.begin(), result.faults.end(),
                          [](const sweep::Fault &fault) {
                            return fault.mutation.find(", rank ") != std::string::npos &&
                                   fault.mutation.find("elements moved") != std::string::npos &&
                                   fault.what.find("success unlike separate buffers") != std::string::npos;
                          }))
      << lines(result.faults);
}

// What a device kernel throws ends as the call's refusal: no generated call
// of the registered records throws, these do. Without the guard the same
// throw ends the host's process.
TEST(HostileCallSweepSelf, AThrowingDeviceKernelIsRefusedCleanly) {
  const std::unique_ptr<ude::Kernel> kernel = throwingDeviceRecord();
  std::vector<sweep::Fault> faults = sweep::sweepRecord(sweep::describeRecord(*kernel, "fixture")).faults;
  faults.erase(std::remove_if(faults.begin(), faults.end(), [](const sweep::Fault &f) { return !aboutTheKernel(f); }),
               faults.end());
  EXPECT_TRUE(faults.empty()) << lines(faults);

  sweep::CallSpec call;
  call.outputs.resize(1);
  call.inputs.resize(1);
  call.outputs[0].tensor.shape = {2};
  call.inputs[0].tensor.shape = {2};
  call.passOutputs = call.passInputs = 1;
  sweep::HostCall host(call, false);
  const ude::InvokeResult result = host.invoke(*kernel, false);
  EXPECT_FALSE(result.success);
  const std::string message = result.message != nullptr ? result.message : "";
  std::free(result.message);
  EXPECT_NE(message.find("fixture::ThrowsOnRankOne impl function call failure!"), std::string::npos) << message;
  EXPECT_NE(message.find(". Due to "), std::string::npos) << message;

  const std::unique_ptr<ude::Kernel> unguarded = ownRecord<UnguardedRecord>("fixture::Unguarded", 1, false);
  const std::vector<sweep::Fault> ended = sweep::sweepRecord(sweep::describeRecord(*unguarded, "fixture")).faults;
  EXPECT_TRUE(reports(ended, "input 0 rank 1", "terminate called")) << lines(ended);
}

// A record that gets the views as given and reads an input it has written
// over: a fault, whether or not its definition claims the shared result; with
// a copy of the shared input, as the invoker gives by default, none.
TEST(HostileCallSweepSelf, ComparesSharedWithSeparateBuffersWhereTheKernelGetsTheViewsAsGiven) {
  constexpr auto given = ude::SharedStorage::asGiven;
  const std::vector<sweep::Fault> ownLoop = sweepOf<given>("fixture::AddsFirstElement", &addsFirstElement);
  EXPECT_TRUE(reports(ownLoop, "output 0 over input 0", "success unlike separate buffers")) << lines(ownLoop);
  const std::vector<sweep::Fault> copied = sweepOf("fixture::AddsFirstElementCopied", &addsFirstElement);
  EXPECT_FALSE(reports(copied, "", "unlike separate buffers")) << lines(copied);
}

} // namespace
