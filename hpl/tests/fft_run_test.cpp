// The FFT functions through the platform core, the DSP client and the
// simulated firmware in one process: the records the firmware is sent,
// the planes mapped while a call is out, and the run with and without a
// task handle.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "hpl/hpl_task.h"
#include "hpl_test_util.h"
#include "kx_hpl.h"
#include "kx_qvx.h"
#include "dspop/dsp_op_smmu.h"
#include "dspop/dsp_op_table.h"

namespace {

using namespace vantor::qvx;
using hpl::HPLTask;
using hpl_test::At;
using hpl_test::ComplexData;
using dsp_test::Mappings;

// gtest runs SetUp once before the first test and TearDown after the last, so the simulated
// firmware and the DSP cores are shared by the tests here. State that one test changes, such as a
// reply, is still there for the next.
class Platform : public ::testing::Environment {
public:
    void SetUp() override {
        dsp_test::RemoveDspFixedNames();
        kx_ipcfhal_sim_reset();
        kx_vdsp_test_reset_cores();
        dsp_test::ConfigureDspCores();
    }
    void TearDown() override { dsp_test::RemoveDspFixedNames(); }
};
// gtest takes ownership of the new Platform and deletes it. The variable exists so that the
// registration runs during static initialization, before the tests start.
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// Sets what the simulated firmware answers to a command. The struct starts zeroed, so leaving
// delay_ms out also takes off a delay set earlier for that command.
void SetReply(uint16_t command, int32_t code, int32_t delay_ms = 0) {
    kx_ipcfhal_sim_behavior_t behavior{};
    behavior.code = code;
    behavior.delay_ms = delay_ms;
    kx_ipcfhal_sim_set_behavior(command, &behavior);
}

enum Function { fft1d, ifft1d, fft2d, ifft2d };

// Makes one call of the chosen function. The 1D functions take p0 and normalize and ignore p1. The
// parameter structs are gone when Call returns, so a stored task has to run from what was copied
// into its op's record. A null handle pointer makes the library run the task within the call.
int32_t Call(Function f, kxQVXTaskHandle* handle, ComplexData& dst, ComplexData& src, int32_t p0 = 1,
             int32_t p1 = 0, int8_t normalize = -3) {
    const kxHPLFFTParam param{p0, normalize};
    const kxHPLFFT2DParam param2d{p0, p1, normalize};
    switch (f) {
        case fft1d: return kxFFT1D(handle, dst.get(), src.get(), &param);
        case ifft1d: return kxIFFT1D(handle, dst.get(), src.get(), &param);
        case fft2d: return kxFFT2D(handle, dst.get(), src.get(), &param2d);
        case ifft2d: return kxIFFT2D(handle, dst.get(), src.get(), &param2d);
    }
    return 1;
}

// Pins a task to one core, so that a test knows which core's mappings and requests to look at. Any
// value but 0 selects core 1.
kxQVXSchedParam OnCore(int core) {
    kxQVXSchedParam param{};
    param.priority = 2;
    param.backend = core == 0 ? KX_QVX_DSP_CORE_0 : KX_QVX_DSP_CORE_1;
    return param;
}

// Gives the first op of the first segment. The handle is taken as a QVXTask pointer before the
// downcast, so the compiler can apply any base offset. The result is null if the op is not a
// DspBaseOp, and at() throws if the task has no segment or op.
DspBaseOp* TheOp(kxQVXTaskHandle handle) {
    auto* task = static_cast<HPLTask*>(static_cast<QVXTask*>(handle));
    return dynamic_cast<DspBaseOp*>(task->segments_.at(0).at(0));
}

TEST(FFTRun, TheFirmwareGetsEachFunctionsRecord) {
    struct Case {
        Function function;
        uint16_t command;
        uint32_t size;
    } cases[] = {{fft1d, 4096, 120}, {ifft1d, 4097, 120}, {fft2d, 4098, 128}, {ifft2d, 4099, 128}};
    for (const Case& c : cases) {
        // Commands 4098 and 4099 are the 2D transforms. The 1D ones get a second dimension of 0.
        const bool two = c.command >= 4098;
        ComplexData src(KX_HPL_DATA_TYPE_F32, 0, 64, two ? 32 : 0);
        ComplexData dst(KX_HPL_DATA_TYPE_F32, 0, 64, two ? 32 : 0);
        SetReply(c.command, 0);
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(Call(c.function, &handle, dst, src, 2, 1, -3), 0) << c.command;
        DspBaseOp* op = TheOp(handle);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->GetTypeId(), c.command);
        const void* record = op->mem_.virAddr;
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(op->mem_.memSize, c.size);
        // The record opens with the source and destination descriptors, 56 bytes each. They are
        // compared before the submit, because running the task replaces the plane addresses in the
        // record.
        EXPECT_EQ(std::memcmp(record, &src.data(), 56), 0) << c.command;
        EXPECT_EQ(std::memcmp(static_cast<const uint8_t*>(record) + 56, &dst.data(), 56), 0) << c.command;
        if (two) {
            // The parameters follow the two descriptors, at 2 * 56 = 112. In 2D two 32-bit values
            // and one byte end at 121, which 8-byte alignment rounds up to 128; in 1D one value
            // and one byte end at 117, rounded up to 120.
            EXPECT_EQ(At<uint32_t>(record, 112), 2U);
            EXPECT_EQ(At<uint32_t>(record, 116), 1U);
            EXPECT_EQ(At<int8_t>(record, 120), -3);
        } else {
            EXPECT_EQ(At<uint32_t>(record, 112), 2U);
            EXPECT_EQ(At<int8_t>(record, 116), -3);
        }
        // Taken once the op exists, since its record is itself mapped. An equal count after the
        // run then means that the planes' mappings are gone.
        const uint32_t base = Mappings(1);
        // The number of requests so far is also the index of the one that the submit adds, which
        // GetRequest reads below.
        const int32_t before = kx_ipcfhal_sim_request_count();
        kxQVXSchedParam param = OnCore(1);
        ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);
        EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), 0) << c.command;
        dsp_test::SentRequest sent;
        ASSERT_TRUE(dsp_test::GetRequest(before, &sent));
        EXPECT_EQ(sent.core, 1);
        EXPECT_EQ(sent.command, c.command);
        EXPECT_EQ(sent.spec_size, c.size);
        EXPECT_EQ(sent.spec_addr, op->mem_.phyAddr);
        // The DSP reads the planes under the addresses its core maps them at.
        EXPECT_NE(At<uint64_t>(record, 8), src.data().realDataPhyAddr);
        EXPECT_EQ(Mappings(1), base);
        // The release comes last because op and record belong to the task and are read up to here.
        EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    }
}

// Mapped sizes of the source and destination planes while the call is
// out; 0 for a plane that is not mapped.
TEST(FFTRun, PlanesAreMappedBySizeOfTypeAndLayoutWhileTheCallIsOut) {
    // Format 1 keeps two planes of one value per element: 64 S16 values take 64 * 2 = 128 bytes in
    // each. Format 0 puts both parts in the real plane: 64 * 32 F32 elements take 2048 * 4 * 2 =
    // 16384 bytes there and 0 in the imaginary one. An ny of 0 marks 1D data.
    struct Case {
        Function function;
        uint16_t command;
        int32_t type, format, nx, ny;
        uint64_t real, imaginary;
    } cases[] = {
        {fft1d, 4096, KX_HPL_DATA_TYPE_S16, 1, 64, 0, 128, 128},
        {ifft1d, 4097, KX_HPL_DATA_TYPE_S32, 1, 64, 0, 256, 256},
        {fft1d, 4096, KX_HPL_DATA_TYPE_F32, 0, 64, 0, 512, 0},
        {fft2d, 4098, KX_HPL_DATA_TYPE_F32, 0, 64, 32, 16384, 0},
        {ifft2d, 4099, KX_HPL_DATA_TYPE_S16, 1, 32, 16, 1024, 1024},
    };
    for (const Case& c : cases) {
        ComplexData src(c.type, c.format, c.nx, c.ny);
        ComplexData dst(c.type, c.format, c.nx, c.ny);
        // The delay keeps the call out for 300 ms, the time in which the mappings below must be
        // looked at.
        SetReply(c.command, 0, 300);
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(Call(c.function, &handle, dst, src, 0, 0), 0) << c.command;
        const int32_t before = kx_ipcfhal_sim_request_count();
        kxQVXSchedParam param = OnCore(0);
        ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);
        // Waits until the firmware has the request, by which time the planes are mapped. Checking
        // straight after the submit would race with the thread that runs the task.
        ASSERT_NE(kx_ipcfhal_sim_wait_requests(before + 1, dsp_test::kWaitMs), 0);
        for (ComplexData* d : {&src, &dst}) {
            const auto real = reinterpret_cast<uint64_t>(d->data().realDataVirAddr);
            const auto imaginary = reinterpret_cast<uint64_t>(d->data().imDataVirAddr);
            EXPECT_EQ(kx_vdsp_test_mapping_size(0, real), c.real) << c.command << " " << c.type;
            EXPECT_EQ(kx_vdsp_test_mapping_size(0, imaginary), c.imaginary) << c.command << " " << c.type;
            EXPECT_EQ(kx_vdsp_test_mapping_size(1, real), 0U);
        }
        // The planes must be unmapped once the wait returns, before the task is released.
        EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), 0);
        for (ComplexData* d : {&src, &dst}) {
            EXPECT_EQ(kx_vdsp_test_mapping_size(0, reinterpret_cast<uint64_t>(d->data().realDataVirAddr)), 0U);
            EXPECT_EQ(kx_vdsp_test_mapping_size(0, reinterpret_cast<uint64_t>(d->data().imDataVirAddr)), 0U);
        }
        EXPECT_EQ(kxQVXReleaseTask(handle), 0);
        // Takes the delay off again, so that later calls of this command are answered at once.
        SetReply(c.command, 0);
    }
}

// Calls the mapper directly, with no task or op between. The sizes follow the same rule as in a
// run: 16 * 16 F32 elements in one plane take 256 * 4 * 2 = 2048 bytes, and S32 in two planes 256
// * 4 = 1024 each.
TEST(FFTMapping, TheExportedMapperSizesEveryTypeAndLayout) {
    struct Case {
        int32_t type, format, nx, ny;
        uint64_t real, imaginary;
    } cases[] = {
        {KX_HPL_DATA_TYPE_S16, 0, 64, 0, 256, 0},   {KX_HPL_DATA_TYPE_S32, 0, 64, 0, 512, 0},
        {KX_HPL_DATA_TYPE_F32, 0, 16, 16, 2048, 0}, {KX_HPL_DATA_TYPE_S16, 1, 64, 0, 128, 128},
        {KX_HPL_DATA_TYPE_S32, 1, 16, 16, 1024, 1024},
    };
    for (const Case& c : cases) {
        ComplexData data(c.type, c.format, c.nx, c.ny);
        // The mapper writes the core's addresses into the descriptor it is given, so it works on a
        // copy and the original physical address stays there to compare with.
        kxHPLImaginaryData mapped = data.data();
        ASSERT_EQ(ImaginaryDataMemMap(mapped, 1), 0);
        EXPECT_EQ(kx_vdsp_test_mapping_size(1, reinterpret_cast<uint64_t>(mapped.realDataVirAddr)), c.real);
        EXPECT_EQ(kx_vdsp_test_mapping_size(1, reinterpret_cast<uint64_t>(mapped.imDataVirAddr)), c.imaginary);
        EXPECT_NE(mapped.realDataPhyAddr, data.data().realDataPhyAddr);
        EXPECT_EQ(ImaginaryDataMemUnmap(mapped, 1), 0);
        EXPECT_EQ(kx_vdsp_test_mapping_size(1, reinterpret_cast<uint64_t>(mapped.realDataVirAddr)), 0U);
    }
}

// Lengths whose plane size wraps in 32 bits or goes negative: nothing is
// mapped or sent, and the call fails with the mapping's code, over planes
// of 8 KiB that are never touched.
TEST(FFTRun, LengthsWhosePlaneSizeWrapsOrIsNegativeAreNotMapped) {
    // An F32 element takes 8 bytes here. (1 << 29) + 1024 elements come to 2^32 + 8192, which 32
    // bits would cut to 8192, just the size of the real plane. (1 << 28) + 1024 gives 2^31 + 8192,
    // negative as a signed 32-bit value, and 0x7ffffc00 wraps to -8192.
    struct Case {
        Function function;
        int32_t length;
    } cases[] = {{fft1d, (1 << 29) + 1024}, {ifft1d, -16}, {ifft1d, (1 << 28) + 1024}, {fft1d, 0x7ffffc00}};
    ComplexData src(KX_HPL_DATA_TYPE_F32, 0, 1024);
    ComplexData dst(KX_HPL_DATA_TYPE_F32, 0, 1024);
    // The ops are made, with their records mapped for every core, by calls
    // that only store their tasks.
    for (Function f : {fft1d, ifft1d}) {
        kxQVXTaskHandle handle = nullptr;
        ASSERT_EQ(Call(f, &handle, dst, src, 0), 0);
        EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    }
    for (const Case& c : cases) {
        src.get()->dimensionSize[0] = c.length;
        dst.get()->dimensionSize[0] = c.length;
        // The call names no core, so the mappings of both are compared.
        const uint32_t base[2] = {Mappings(0), Mappings(1)};
        const int32_t before = kx_ipcfhal_sim_request_count();
        EXPECT_EQ(Call(c.function, nullptr, dst, src, 0), KX_QVX_ERR_DSP_MEM_MAP) << c.length;
        EXPECT_EQ(kx_ipcfhal_sim_request_count(), before) << c.length;
        EXPECT_EQ(Mappings(0), base[0]) << c.length;
        EXPECT_EQ(Mappings(1), base[1]) << c.length;
        kxHPLImaginaryData mapped = src.data();
        EXPECT_EQ(ImaginaryDataSize(mapped), -1) << c.length;
        EXPECT_EQ(ImaginaryDataMemMap(mapped, 0), KX_QVX_ERR_DSP_MEM_MAP) << c.length;
    }
}

TEST(FFTRun, WithoutAHandleTheCallRunsTheTaskAndGivesItsResult) {
    ComplexData src(KX_HPL_DATA_TYPE_S32, 1, 128);
    ComplexData dst(KX_HPL_DATA_TYPE_S32, 1, 128);
    // The op is made, with its record mapped for every core, by a first
    // call that only stores its task.
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(Call(ifft1d, &handle, dst, src), 0);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
    const uint32_t base[2] = {Mappings(0), Mappings(1)};
    // The firmware's own code is not passed on: -7000014 comes back as KX_QVX_ERR_DSP_SCALING. The
    // failing run must clean up its mappings just like the good one.
    struct Case {
        int32_t reply, result;
    } cases[] = {{0, 0}, {-7000014, KX_QVX_ERR_DSP_SCALING}};
    for (const Case& c : cases) {
        SetReply(4097, c.reply);
        const int32_t before = kx_ipcfhal_sim_request_count();
        EXPECT_EQ(Call(ifft1d, nullptr, dst, src), c.result);
        EXPECT_EQ(kx_ipcfhal_sim_request_count(), before + 1);
        EXPECT_EQ(Mappings(0), base[0]);
        EXPECT_EQ(Mappings(1), base[1]);
    }
    SetReply(4097, 0);
    // The run gave its task and op back to their pools.
    handle = nullptr;
    ASSERT_EQ(Call(ifft1d, &handle, dst, src), 0);
    // An unchanged count shows that the op was reused: a new one would have mapped a record of its
    // own.
    EXPECT_EQ(Mappings(0), base[0]);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

TEST(FFTRun, AnOpWithoutRecordIsLoggedAndFailsWhenItRuns) {
    hpl_test::LogCapture log;
    ComplexData src(KX_HPL_DATA_TYPE_F32, 0, 64, 16);
    ComplexData dst(KX_HPL_DATA_TYPE_F32, 0, 64, 16);
    // Ops the pool holds already keep their records: they are held in
    // stored tasks until the pool makes a new op, which gets no record.
    std::vector<kxQVXTaskHandle> held;
    kxQVXTaskHandle handle = nullptr;
    // From here allocations fail, so an op made new by the pool ends up with a null record
    // address.
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    int32_t rc = 0;
    for (;;) {
        handle = nullptr;
        rc = Call(fft2d, &handle, dst, src, 0, 0);
        // The result is tested first, because a failed call leaves no task for TheOp to look into.
        // On the normal way out, handle holds the task whose op has no record, and it is not in
        // held.
        if (rc != 0 || TheOp(handle)->mem_.virAddr == nullptr) break;
        held.push_back(handle);
    }
    // Allocation is restored and the held tasks are released before the first ASSERT, which would
    // leave the function and carry the failure into later tests.
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    for (kxQVXTaskHandle stored : held) EXPECT_EQ(kxQVXReleaseTask(stored), 0);
    ASSERT_EQ(rc, 0);
    const std::string text = log.Take();
    EXPECT_NE(text.find("[VP:E] dsp op init spec failed.\n"), std::string::npos) << text;
    const int32_t before = kx_ipcfhal_sim_request_count();
    kxQVXSchedParam param = OnCore(0);
    // The submit itself succeeds; the lacking record shows up as the task's result, and no request
    // reaches the firmware.
    ASSERT_EQ(kxQVXSubmitTask(handle, &param), 0);
    EXPECT_EQ(kxQVXWaitTaskDone(handle, dsp_test::kWaitMs), KX_QVX_ERR_MEM_INVALID);
    EXPECT_EQ(kx_ipcfhal_sim_request_count(), before);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

}  // namespace
