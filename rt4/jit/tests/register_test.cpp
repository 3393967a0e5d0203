// The eight kernel records as a host's registry receives them, and calls
// through their invoke slots with host values.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host_tensor.h"
#include "host_values.h"
#include "jit_registration.hpp"
#include "kxrt4/kxrt4_instance.h"
#include "march.hpp"

namespace kxrt4_jit {
namespace {

using kxrt4_jit::testing::HostTensor;
using kxrt4_jit::testing::roi_tensor;
using ude::TypeTag;

std::vector<const ude::Kernel*>* g_registered = nullptr;

std::vector<const ude::Kernel*> registered() {
    std::vector<const ude::Kernel*> list;
    g_registered = &list;
    register_kernels([](const void* record) { g_registered->push_back(static_cast<const ude::Kernel*>(record)); });
    g_registered = nullptr;
    return list;
}

const ude::Kernel* find(const std::string& name) {
    for (const ude::Kernel* k : registered())
        if (name == k->name) return k;
    return nullptr;
}

TEST(JitRegistration, EightRecordsInOrder) {
    constexpr TypeTag T = TypeTag::Tensor, L = TypeTag::TensorArray, I = TypeTag::Int64, A = TypeTag::Int64Array,
                      S = TypeTag::Str;
    struct Row {
        const char* name;
        std::vector<TypeTag> inputs;
    };
    const Row rows[] = {
        {"jit::M30ResizeInputY", {T, T, A, S, S, A, A}},
        {"jit::M30ResizeInputNV12", {T, T, T, A, S, S, A, A}},
        {"jit::M30ResizeInputY_V2", {T, T, A, S, S, A, A, A}},
        {"jit::M30ResizeInputNV12_V2", {T, T, T, A, S, S, A, A, A}},
        {"jit::M30BatchResizerNV12", {L, L, L, A, S, S, A, A, A}},
        {"jit::M30BatchResizerGray", {L, L, A, S, S, A, A, A}},
        {"jit::M30RoiResizeMixedPrecision", {T, T, T, I, A, S, S, A}},
        {"jit::M30BatchMixedPrecision", {L, L, L, I, A, S, S, A}},
    };
    const auto first = registered();
    const auto second = registered();
    ASSERT_EQ(first.size(), 8u);
    EXPECT_EQ(first, second);  // the same records, in the same order
    for (size_t i = 0; i < 8; ++i) {
        const ude::Kernel& k = *first[i];
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(k.name, rows[i].name);
        EXPECT_EQ(k.numOutputs, 3u);
        ASSERT_EQ(k.numInputs, rows[i].inputs.size());
        for (size_t j = 0; j < ude::Kernel::maxInputs; ++j)
            EXPECT_EQ(k.inputTags[j], j < rows[i].inputs.size() ? rows[i].inputs[j] : TypeTag{});
        for (size_t j = 0; j < ude::Kernel::maxOutputs; ++j) EXPECT_EQ(k.outputTags[j], j < 3 ? T : TypeTag{});
        EXPECT_EQ(k.deviceSource, nullptr);
        EXPECT_EQ(k.config, nullptr);
        EXPECT_NE(k.impl, nullptr);
        EXPECT_EQ(k.line, 13u);
        EXPECT_TRUE(std::string(k.file).ends_with("jit_register.cpp")) << k.file;
        EXPECT_EQ(k.dispatchKey, ude::DispatchKey::REFERENCE);
        EXPECT_TRUE(k.reservedList.empty());
    }
}

thread_local std::vector<const ude::Kernel*>* t_registered = nullptr;

TEST(JitRegistration, ConcurrentFirstRegistrationsSeeOneSetOfRecords) {
    constexpr int kThreads = 8;
    std::vector<std::vector<const ude::Kernel*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&seen, i] {
            t_registered = &seen[i];
            register_kernels([](const void* r) { t_registered->push_back(static_cast<const ude::Kernel*>(r)); });
        });
    for (auto& t : threads) t.join();
    for (const auto& list : seen) {
        EXPECT_EQ(list, seen[0]);
        for (const ude::Kernel* k : list) EXPECT_EQ(k->numOutputs, 3u);
    }
    EXPECT_EQ(seen[0].size(), 8u);
}

TEST(JitRegistration, InstanceBuilderHandsOverTheRecords) {
    Kxrt4ObjectHandle builder{};
    ASSERT_EQ(kxrt4InstanceBuilderCreate(kxrt4::NmuMarch::Nmu30p, &builder), KXRT4_STATUS_OK);
    static std::vector<std::string> names;
    names.clear();
    ASSERT_EQ(kxrt4InstanceBuilderRegisterJitKernel(
                  builder, [](const void* r) { names.push_back(static_cast<const ude::Kernel*>(r)->name); }),
              KXRT4_STATUS_OK);
    EXPECT_EQ(names.size(), 8u);
    EXPECT_EQ(names.front(), "jit::M30ResizeInputY");
    EXPECT_EQ(names.back(), "jit::M30BatchMixedPrecision");
    EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, nullptr), KXRT4_STATUS_OK);
}

// The values of one jit::M30ResizeInputY call.
struct YCall {
    HostTensor program{kxtl::ElementType::ui8, {2400}};
    HostTensor size{kxtl::ElementType::si64, {1}, 77};
    HostTensor third{kxtl::ElementType::si64, {1}, 77};
    HostTensor y{kxtl::ElementType::ui8, {1, 480, 640, 1}};
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    std::vector<long> pads{0, -128};
    std::string interpolation = "bilinear", pad = "constant";
    std::vector<long> geometry{0, 0, 0, 0, 0, 0, 0, 240, 320, 1};
    std::vector<long> strides{0, 0, 0, 0, 0, 0, 0, 0, 320};
    ude::Value out[3] = {program.value(), size.value(), third.value()};
    ude::Value in[7] = {y.value(),
                        roi.value(),
                        host::array(TypeTag::Int64Array, pads),
                        host::str(interpolation),
                        host::str(pad),
                        host::array(TypeTag::Int64Array, geometry),
                        host::array(TypeTag::Int64Array, strides)};
    std::vector<ude::Value*> outputs() { return {&out[0], &out[1], &out[2]}; }
    std::vector<ude::Value*> inputs() {
        std::vector<ude::Value*> list;
        for (auto& v : in) list.push_back(&v);
        return list;
    }
};

TEST(JitRegistration, InvokeThroughTheRecord) {
    const ude::Kernel* k = find("jit::M30ResizeInputY");
    ASSERT_NE(k, nullptr);
    YCall call;
    const host::Result result = host::invokeImpl(*k, call.outputs(), call.inputs());
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_FALSE(result.hasMessage);
    EXPECT_EQ(call.size.word(0), 300);
    EXPECT_EQ(call.third.word(0), 0);
    // The size output's descriptor gets its shape written back.
    EXPECT_EQ(call.out[1].payload[ude::descriptor::rank], 1u);

    // No config function: a config call fails naming the kernel.
    const host::Result config = host::invokeConfig(*k, call.outputs(), call.inputs());
    EXPECT_FALSE(config.success);
    EXPECT_EQ(config.message.rfind("kernel jit::M30ResizeInputY config function call failure! ", 0), 0u);
}

TEST(JitRegistration, InvokeFailureMessages) {
    const ude::Kernel* k = find("jit::M30ResizeInputY");
    ASSERT_NE(k, nullptr);
    {
        YCall call;
        call.in[3] = host::int64(5);
        call.out[0] = host::int64(1);  // only the input is reported
        const host::Result r = host::invokeImpl(*k, call.outputs(), call.inputs());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message,
                  "(Impl invoke) The input params: The 3-th parameter fails to convert. Kernel expect type is Str, "
                  "but got a type int64_t");
    }
    {
        YCall call;
        call.y = HostTensor(kxtl::ElementType::ui16, {1, 480, 640, 1});
        call.in[0] = call.y.value();
        const host::Result r = host::invokeImpl(*k, call.outputs(), call.inputs());
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, std::string("kernel jit::M30ResizeInputY impl function call failure!It's defined at ") +
                                 k->file + " 13. Due to y must be ui8");
    }
    {
        // The generator's own failure leaves the message ending with "Due to ".
        YCall call;
        call.geometry[7] = 1;
        call.in[5] = host::array(TypeTag::Int64Array, call.geometry);
        const host::Result r = host::invokeImpl(*k, call.outputs(), call.inputs());
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(r.message.ends_with(" 13. Due to ")) << r.message;
        EXPECT_EQ(call.size.word(0), 2);
    }
    {
        const ude::Kernel* batch = find("jit::M30BatchResizerGray");
        ASSERT_NE(batch, nullptr);
        YCall call;
        const std::string text = "not a tensor";
        ude::Value ys[2] = {call.y.value(), host::str(text)};
        ude::Value list = host::tensorList(ys, 2);
        const std::vector<long> output_size{240, 320};
        const std::vector<long> unused;
        std::vector<ude::Value> in = {list, list, call.in[2], call.in[3], call.in[4],
                                      host::array(TypeTag::Int64Array, output_size),
                                      host::array(TypeTag::Int64Array, unused),
                                      host::array(TypeTag::Int64Array, unused)};
        std::vector<ude::Value*> inputs;
        for (auto& v : in) inputs.push_back(&v);
        const host::Result r = host::invokeImpl(*batch, call.outputs(), inputs);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message,
                  "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, "
                  "but got a type Str");
    }
}

}  // namespace
}  // namespace kxrt4_jit
