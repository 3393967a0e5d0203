// The exported interface: unmangled symbols, and a DSPRpc whose answer the
// process-wide engine's receive thread collects with DSPWait and completes.
#include "kx_arm_rpc/kx_arm_rpc.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "compiled_paths.h"
#include "dsp_test_util.h"
#include "qvx/utils/configuration.h"

namespace vantor::dsp {
namespace {

TEST(DspRpcExports, FourUnmangledFunctionsAndNothingOfTheEngine) {
    void* library = dlopen(KX_ARM_RPC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"DSPRpc", "DSPWait", "DSPMap", "DSPUnmap"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(dlsym(library, "_ZN6vantor3dsp6Engine6GetInsEv"), nullptr);
    dlclose(library);
}

TEST(DspRpcExports, RoundTripThroughTheProcessEngine) {
    test::RemoveFixedNames();
    test::ResetPlatform();
    test::InstallFakeOps();
    setenv("KX_DSP_ENABLE_MONITOR", "false", 1);
    qvx::Configuration::GetInstance().SetDeviceCoreNum(qvx::BackendType::DSP, 2);

    alignas(64) static uint8_t record[128];
    kxQVXSysMem spec{0, record, sizeof(record)};
    ASSERT_EQ(DSPMap(spec.virAddr, spec.memSize, &spec.phyAddr, -1), 0);
    EXPECT_NE(spec.phyAddr & 0xFFFFFFFFu, 0u);
    EXPECT_NE(spec.phyAddr >> 32, 0u);

    test::FakeOp op;
    op.task_id = 77;
    int32_t ctrl[4] = {0, 2048, 3, 0};
    ASSERT_EQ(DSPRpc(&spec, nullptr, op.handle(), ctrl), 0);
    ASSERT_TRUE(op.WaitCallbacks(1));
    EXPECT_EQ(op.Error(), 0);
    kx_ipcfhal_sim_request_t seen{};
    ASSERT_EQ(kx_ipcfhal_sim_get_request(0, &seen), 0);
    uint64_t sent_spec = 0;
    std::memcpy(&sent_spec, seen.bytes + 40, 8);
    EXPECT_EQ(sent_spec, spec.phyAddr);

    EXPECT_EQ(DSPRpc(&spec, nullptr, nullptr, ctrl), -100001);
    EXPECT_EQ(DSPRpc(&spec, nullptr, op.handle(), nullptr), -100001);
    qvx::QVXASyncCallBackOp* done = nullptr;
    EXPECT_EQ(DSPWait(&done, 7), -700001);
    EXPECT_EQ(done, nullptr);
    EXPECT_EQ(DSPUnmap(spec.virAddr, -1), 0);
    EXPECT_EQ(DSPUnmap(spec.virAddr, -1), -700008);  // nothing mapped any more
    EXPECT_EQ(DSPMap(nullptr, 64, &spec.phyAddr, -1), -700006);
}

}  // namespace
}  // namespace vantor::dsp
