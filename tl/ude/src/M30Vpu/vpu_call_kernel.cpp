// The VPU kernel library: two custom kernels of the vector unit, each
// registered with its device source text and the CPU build that runs on the
// host-thread emulation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kxtl/element_alignment.h"
#include "libraries.h"
#include "spu/device_kernel.h"
#include "vpu/kernels.h"

namespace ude {

namespace {

using detail::Phase;
using detail::prefixedFailure;

// The vector unit's entries load and store their elements as typed values
// (binary32, half pairs), where the SPU kernels copy bytes: a view whose data
// address or a stride between elements its type cannot be loaded at is
// refused, as the reference library's caster refuses it. A view without
// elements or without data loads nothing and passes.
std::optional<std::string> misalignment(const spu::DynamicTensor &view) {
  if (view.getData() == nullptr)
    return std::nullopt;
  return kxtl::elementMisalignment(static_cast<kxtl::ElementType>(view.getType()),
                                   reinterpret_cast<std::uintptr_t>(view.getData()), view.dims, view.strides,
                                   static_cast<std::int64_t>(view.getRank()));
}

enum class Scan { aligned, misaligned, stopped };

// The tensors of one host list in position order, as the device record
// converts them. A tensor the record itself refuses stops the scan, so that
// its own message is the one given for that position.
Scan scanList(Phase phase, bool input, ArrayRef<Value *> list, const TypeTag *tags, std::uint64_t declared,
              InvokeResult &refusal) {
  for (std::uint64_t i = 0; i < declared; ++i) {
    if (tags[i] != TypeTag::Tensor)
      continue;
    const Value *value = i < list.size() ? list.data()[i] : nullptr;
    spu::DynamicTensor view;
    InvokeResult converted = TypeCaster<spu::DynamicTensor>::cast(view, value, i);
    if (!converted.success) {
      releaseMessage(converted);
      return Scan::stopped;
    }
    if (const std::optional<std::string> fault = misalignment(view)) {
      const std::string text = fmt::format("The {}-th parameter fails to convert. {}", i, *fault);
      refusal = prefixedFailure(phase, input, InvokeResult{false, const_cast<char *>(text.c_str())});
      return Scan::misaligned;
    }
  }
  return Scan::aligned;
}

// A device record behind the alignment check: the fields hosts read are the
// wrapped record's, and both invokes go to it once the host's views pass.
class AlignedDeviceKernel final : public Kernel {
public:
  explicit AlignedDeviceKernel(std::unique_ptr<Kernel> record) : record_(std::move(record)) {
    name = record_->name;
    deviceSource = record_->deviceSource;
    for (std::size_t i = 0; i < maxOutputs; ++i)
      outputTags[i] = record_->outputTags[i];
    for (std::size_t i = 0; i < maxInputs; ++i)
      inputTags[i] = record_->inputTags[i];
    file = record_->file;
    line = record_->line;
    dispatchKey = record_->dispatchKey;
    impl = record_->impl;
    config = record_->config;
    numOutputs = record_->numOutputs;
    numInputs = record_->numInputs;
  }

  InvokeResult invokeConfig(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    InvokeResult refusal;
    if (misaligned(Phase::config, outputs, inputs, refusal))
      return refusal;
    return record_->invokeConfig(outputs, inputs);
  }
  InvokeResult invokeImpl(ArrayRef<Value *> outputs, ArrayRef<Value *> inputs) const noexcept override {
    InvokeResult refusal;
    if (misaligned(Phase::impl, outputs, inputs, refusal))
      return refusal;
    return record_->invokeImpl(outputs, inputs);
  }

private:
  // The record converts every input before the outputs.
  bool misaligned(Phase phase, ArrayRef<Value *> outputs, ArrayRef<Value *> inputs, InvokeResult &refusal) const {
    const Scan scan = scanList(phase, true, inputs, inputTags, numInputs, refusal);
    if (scan != Scan::aligned)
      return scan == Scan::misaligned;
    return scanList(phase, false, outputs, outputTags, numOutputs, refusal) == Scan::misaligned;
  }

  std::unique_ptr<Kernel> record_;
};

template <DeviceSharing Sharing, typename ConfigSig, typename ImplSig>
void addVpuKernel(Library *library, const char *name, ConfigSig *config, ImplSig *impl, const char *source) {
  addDeviceKernel<1, Sharing>(library, name, config, impl)->deviceSource = source;
  library->kernels.back() = std::make_unique<AlignedDeviceKernel>(std::move(library->kernels.back()));
}

} // namespace

void registerVpuKernels(Library *library) {
  // Both read all of their input before they write: MyAdd stages it whole
  // in block-shared memory, and every RMSNorm lane reads its row's pairs
  // for the sum before the barrier and each pair again just before it
  // writes that pair. Over the input's very view they give what separate
  // buffers give.
  constexpr DeviceSharing inPlace = DeviceSharing::firstOutputIsFirstInput;
  addVpuKernel<inPlace>(library, "vpu::MyAdd", &vpu::MyAddConfig, &vpu::MyAdd, vpu::myAddSource);
  addVpuKernel<inPlace>(library, "vpu::RMSNorm", &vpu::RMSNormConfig, &vpu::RMSNorm, vpu::rmsNormSource);
}

UDE_LIBRARY(vpuLibrary, VPU, registerVpuKernels);

} // namespace ude
