// The kernel records of the eight JIT resize kernels, handed to a host's
// registration function. Each record is built once, as the library loads,
// and kept through the process's exit (a host's thread may still run a
// kernel by its record while another thread's exit runs).
#include <array>
#include <type_traits>

#include "jit_registration.hpp"
#include "kernels/resize_kernels.h"
#include "kx_static/process_static.h"
#include "ude/kernel_impl.h"

namespace kxrt4_jit {

namespace {

// The line every record names as where its kernels are declared.
constexpr std::uint64_t kRecordLine = 13;
constexpr std::size_t kOutputs = 3;

template <auto Body>
const ude::Kernel& record(const char* name) {
    using Signature = std::remove_pointer_t<decltype(Body)>;
    using Record = ude::KernelImpl<kOutputs, Signature, Signature>;
    // Both statics are guarded: concurrent first callers wait until the
    // record is complete.
    static kx_static::ProcessStatic<Record> kept;
    static const bool built = [name] {
        Record& r = kept.Get();
        r.name = name;
        for (std::size_t i = 0; i < kOutputs; ++i) r.outputTags[i] = ude::TypeTag::Tensor;
        for (std::size_t i = 0; i < Record::inputCount; ++i) r.inputTags[i] = Record::inputTagList[i];
        r.file = __FILE__;
        r.line = kRecordLine;
        r.dispatchKey = ude::DispatchKey::REFERENCE;
        r.setFunctions(nullptr, Body);
        r.numOutputs = kOutputs;
        r.numInputs = Record::inputCount;
        return true;
    }();
    (void)built;
    return kept.Get();
}

}  // namespace

namespace {

std::array<const ude::Kernel*, 8> Records() {
    using namespace kernels;
    return {
        &record<&M30ResizeInputY>("jit::M30ResizeInputY"),
        &record<&M30ResizeInputNV12>("jit::M30ResizeInputNV12"),
        &record<&M30ResizeInputY_V2>("jit::M30ResizeInputY_V2"),
        &record<&M30ResizeInputNV12_V2>("jit::M30ResizeInputNV12_V2"),
        &record<&M30BatchResizerNV12>("jit::M30BatchResizerNV12"),
        &record<&M30BatchResizerGray>("jit::M30BatchResizerGray"),
        &record<&M30RoiResizeMixedPrecision>("jit::M30RoiResizeMixedPrecision"),
        &record<&M30BatchMixedPrecision>("jit::M30BatchMixedPrecision"),
    };
}

// Made as the library loads, before a host can fork: no child copies the
// guard of a record's making held.
const std::array<const ude::Kernel*, 8> g_records = Records();

}  // namespace

void register_kernels(Kxrt4JitKernelRegisterFn register_fn) {
    for (const ude::Kernel* k : g_records) register_fn(k);
}

}  // namespace kxrt4_jit
