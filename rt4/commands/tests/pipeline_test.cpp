// A model written by the kxm4 builder, loaded, bound and turned into a
// pipeline through the exported functions, on a march whose four cores each
// have a base address and an L2 DMA channel: the NMU tasks of both logical
// cores, their blobs read back with the schema verifier, and the driver
// callbacks of both cores from the stand-in's threads.
#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "driver_binding.hpp"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_logger.h"
#include "kxrt4/kxrt4_model.h"
#include "march_params.hpp"
#include "nmu_task_info.h"
#include "pipeline.h"

namespace kxrt4_cmd::testing {
namespace {

namespace fb = kxrt4_fb::kxm_4fb;
namespace nmu = kxfw_fb::nmu;
using kxrt4_fb::Ref;

// Three characters packed from the lowest byte up: 0x4D, 0x33 and 0x50 give 0x50334D. The shifts
// bind tighter than the ors, so no brackets are needed.
constexpr int32_t kM3P = 'M' | '3' << 8 | 'P' << 16;
// Offset the model stores for register 8. An unpatched task shows it as it is; a patched one shows
// the address computed from it.
constexpr uint64_t kChannelOffset = 0x100;

// The whole process runs the m30p family: the instance comes first.
class M30pEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        Kxrt4ObjectHandle builder{}, instance{};
        ASSERT_EQ(kxrt4InstanceBuilderCreate(kM3P, &builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4InstanceBuilderInto(&builder, &instance), KXRT4_STATUS_OK);
    }
};
// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new M30pEnvironment);

// Graph "main" with one NMU node whose calls run on logical cores 0 and 1:
// each loads a constant, a scratch address, an L2 DMA channel offset and the
// base address of the core that runs the other core's task. With
// `host_register`, core 1's call also loads register 10 with the host address
// of the output, 16 bytes in, masked and shifted.
constexpr uint64_t kHostMask = 0xFFFFF;
constexpr uint8_t kHostShift = 4;
// Assembles the model from the inside out, because a table has to be finished before another can
// refer to it: memspaces and types, variables, calls, the node and last the graph. Names tie the
// parts together: the call's "conv" and the kernel's "spu_main" are found as symbols of the two
// ELF images.
std::vector<uint8_t> TwoCoreModel(bool host_register = false) {
    kxrt4_loader::testing::Kxm4Builder b;
    auto& m = b.info();
    auto& tb = m.builder();
    const auto version = m.AddVersion(1, 0, 0, "", "", "");
    m.root().march = static_cast<fb::March>(kM3P);
    m.root().toolkit_version = version;
    auto memspace = [&](fb::MemspaceUsage usage, uint64_t size, const char* name) {
        return m.AddMemspace({.usage = usage, .alignment = 64, .size = size, .name = m.AddString(name)});
    };
    const auto ms_in = memspace(fb::MemspaceUsage::GraphInput, 256, "input");
    const auto ms_out = memspace(fb::MemspaceUsage::GraphOutput, 256, "output");
    const auto ms_temp = memspace(fb::MemspaceUsage::Temporary, 256, "scratch");
    const auto f32 = m.AddScalarType(fb::TypeUnion::F32Type);
    // 64 floats of 4 bytes fill one row of 256 bytes, exactly the size of the input and output
    // memspaces; the strides are in bytes.
    const int64_t dims[] = {1, 64}, strides[] = {256, 4};
    const auto tensor = m.AddTensorType({.dims = m.AddInt64s(dims), .strides = m.AddInt64s(strides), .element_type = f32});
    auto variable = [&](const char* name, fb::MemspaceReloc ms) {
        return m.AddVariable({.name = m.AddString(name), .memspace = ms, .type_ = tensor,
                              .input_semantic = fb::InputSemantic::Normal});
    };
    const auto v_in = variable("in", ms_in);
    const auto v_out = variable("out", ms_out);
    auto call = [&](uint32_t core) {
        // The constant tells the calls apart: 0x10 for core 0 and 0x11 for core 1.
        const auto constant = fb::AcuRegisterInfo::Build(
            tb, {.index = 5, .value_type = fb::RegisterValue::const_value,
                 .value = fb::RegisterConstValue::Build(tb, {.value = 0x10 + core})});
        // This register addresses the input memspace, 64 bytes in. The SPU kernel below works on
        // the same memspace and needs a register of the node that addresses it.
        const auto scratch = fb::AcuRegisterInfo::Build(
            tb, {.index = 7, .value_type = fb::RegisterValue::memspace,
                 .value = fb::RegisterMemspace::Build(tb, {.value = ms_in, .offset = 64})});
        const auto channel = fb::AcuRegisterInfo::Build(
            tb, {.index = 8, .value_type = fb::RegisterValue::channel_offset,
                 .value = fb::RegisterL2dmaChanOffset::Build(tb, {.value = kChannelOffset})});
        // 1 - core names the other core: core 0 asks for the base of core 1, and core 1 for that
        // of core 0.
        const auto base = fb::AcuRegisterInfo::Build(
            tb, {.index = 9, .value_type = fb::RegisterValue::core_base_addr,
                 .value = fb::RegisterCoreBaseAddr::Build(tb, {.value = 1 - core})});
        // The constant stays first, as a test reads it from the first register of the parsed call.
        std::vector<Ref<fb::AcuRegisterInfo>> gprs{constant, scratch, channel, base};
        // Only core 1 gets the extra register, so the task of core 0 is the same with and without
        // `host_register`.
        if (host_register && core == 1)
            gprs.push_back(fb::AcuRegisterInfo::Build(
                tb, {.index = 10,
                     .value_type = fb::RegisterValue::memspace,
                     .value = fb::RegisterMemspace::Build(tb, {.value = ms_out,
                                                               .offset = 16,
                                                               .addr_type = fb::AddrType::Host,
                                                               .mask = kHostMask,
                                                               .rshift = kHostShift})}));
        return fb::AcuFunccall::Build(tb,
                                      {.core_id = core,
                                       .instruction = m.AddString("conv"),
                                       .gprs = tb.CreateTableVector(std::span<const Ref<fb::AcuRegisterInfo>>(gprs))});
    };
    const auto c0 = call(0);
    const auto c1 = call(1);
    // An SPU kernel of core 0 over the input, which a register addresses.
    const auto kernel = fb::SpuKernelInfo::Build(
        tb, {.entry_func_name = m.AddString("spu_main"), .inputs = m.Structs<fb::VariableReloc>({v_in}), .core_id = 0});
    // Both calls and the kernel hang on one node. The kernel names core 0 only, which is why the
    // task of core 1 carries no SPU information.
    const auto nmu_info = fb::NmuDeviceInfo::Build(
        tb, {.acus = m.Tables<fb::AcuFunccall>({c0, c1}), .spu_info = m.Tables<fb::SpuKernelInfo>({kernel})});
    auto node_variable = [&](fb::VariableReloc v, fb::VariableUsage usage) {
        return fb::NodeVariable::Build(tb, {.var = v, .var_usage = usage});
    };
    // The node lists the temporary memspace too, although no register uses it, so a command needs
    // a buffer for it as well.
    const auto node = m.AddNode({.name = m.AddString("conv_node"),
                                 .memspaces = m.Structs<fb::MemspaceReloc>({ms_in, ms_out, ms_temp}),
                                 .variables = m.Tables<fb::NodeVariable>({node_variable(v_in, fb::VariableUsage::Input),
                                                                          node_variable(v_out, fb::VariableUsage::Output)}),
                                 .estimated_latency = fb::Duration::Build(tb, {.time_ns = 2500}),
                                 .device_info_type = fb::DeviceInfo::nmu,
                                 .device_info = nmu_info});
    const fb::NodeReloc nodes[] = {node};
    m.AddGraph({.name = m.AddString("main"),
                .toolkit_version = version,
                .nodes = tb.CreateStructVector(std::span<const fb::NodeReloc>(nodes)),
                .inputs = m.Structs<fb::VariableReloc>({v_in}),
                .outputs = m.Structs<fb::VariableReloc>({v_out})});
    b.acu.sections[1].bytes.assign(128, 0x5A);
    // The symbol covers 32 bytes from 0x1000 and carries the name that the calls give as their
    // instruction.
    b.acu.symbols.push_back({"conv", 0x1000, 32, 0x12, ".text"});
    kxrt4_model::testing::ElfWriter spu;
    spu.machine = 243;  // RISC-V 64-bit: placed per core
    spu.sections.push_back({".text", 1, 6, 0x8000, std::vector<uint8_t>(5000, 0x77), 16});
    spu.symbols.push_back({"spu_main", 0x8000, 64, 0x12, ".text"});
    b.spu = std::move(spu);
    b.checksum = kxrt4_loader::testing::BuildIdRecord(kxrt4_loader::testing::SampleBuildId());
    return b.Build();
}

// Host memory standing in for the caller's NMU blocks.
struct Block {
    // The extra 4096 bytes leave room for `size` bytes even after the address is rounded up to the
    // next page.
    explicit Block(size_t size) : bytes(size + 4096) {}
    // Rounds up to a multiple of 4096: data at 0x10010 gives 0x1100F after the addition and
    // 0x11000 after the division and multiplication. Data already on a boundary stays where it is.
    uint64_t address() const { return (reinterpret_cast<uint64_t>(bytes.data()) + 4095) / 4096 * 4096; }
    std::vector<uint8_t> bytes;
};

// The loaded model, its node, the caller's buffers of the node's bound
// memspaces and a pipeline of one command.
class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx_nmu_test_reset();
        kx_nmu_test_set_core_num(4);
        kx_nmu_test_set_defer_pre_process(1);
        // The virtual call picks the derived fixture's answer because SetUp runs on the finished
        // object; in a constructor it would not.
        file_ = TwoCoreModel(HostRegister());
        ASSERT_FALSE(file_.empty());
        ASSERT_EQ(kxrt4KxmCreateByAddress({}, file_.data(), file_.size(), 0, &kxm_), KXRT4_STATUS_OK);
        Kxrt4ObjectHandle graph{};
        ASSERT_EQ(kxrt4KxmGetGraphByName(kxm_, "main", &graph), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4GraphGetNode(graph, 0, &node_), KXRT4_STATUS_OK);
    }
    // Chooses the model variant for the whole fixture; a derived fixture overrides it to get the
    // register with the host address.
    virtual bool HostRegister() const { return false; }
    void TearDown() override {
        // Handles go in the reverse order of their making: the pipeline before its commands, the
        // commands before their buffers, the model last. The reset follows when no handle is left
        // that could still reach the driver.
        kxrt4PipelineDestroy(&pipeline_);
        for (auto& c : commands_) kxrt4CommandDestroy(&c);
        for (auto& b : buffers_) kxrt4BufferDestroy(&b);
        kxrt4KxmDestroy(&kxm_);
        kx_nmu_test_reset();
    }

    // A command of the node with every memspace bound; the builder as made
    // when `keep_builder` is set.
    Kxrt4ObjectHandle MakeCommand(bool early = false) {
        // Each memspace gets a page-aligned block of its own, so two commands of one test share no
        // memory. The returned handle is also kept in `commands_` and destroyed by TearDown; a
        // test must not destroy it itself.
        Kxrt4ObjectHandle builder{};
        EXPECT_EQ(kxrt4CommandBuilderCreate(node_, &builder), KXRT4_STATUS_OK);
        uint64_t count = 0;
        EXPECT_EQ(kxrt4NodeGetNumMemspaces(node_, &count), KXRT4_STATUS_OK);
        for (uint64_t i = 0; i < count; ++i) {
            Kxrt4ObjectHandle memspace{}, buffer{};
            EXPECT_EQ(kxrt4NodeGetMemspace(node_, i, &memspace), KXRT4_STATUS_OK);
            blocks_.emplace_back(std::make_unique<Block>(4096));
            EXPECT_EQ(kxrt4BufferCreate(memspace, blocks_.back()->address(), &buffer), KXRT4_STATUS_OK);
            buffers_.push_back(buffer);
            EXPECT_EQ(kxrt4CommandBuilderBindBuffer(builder, buffer), KXRT4_STATUS_OK);
        }
        if (early) {
            // This acts on the builder, so it has to come before the builder is turned into a
            // command.
            EXPECT_EQ(kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(builder), KXRT4_STATUS_OK);
        }
        Kxrt4ObjectHandle command{};
        EXPECT_EQ(kxrt4CommandBuilderInto(&builder, &command), KXRT4_STATUS_OK);
        // A successful Into takes the builder over and clears the caller's handle, so there is
        // nothing to destroy here.
        EXPECT_EQ(builder.object, 0u);
        commands_.push_back(command);
        return command;
    }
    void MakePipeline(std::initializer_list<Kxrt4ObjectHandle> commands) {
        Kxrt4ObjectHandle builder{};
        ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &builder), KXRT4_STATUS_OK);
        for (const auto& c : commands) ASSERT_EQ(kxrt4PipelineBuilderPushCommand(builder, c), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderInto(&builder, &pipeline_), KXRT4_STATUS_OK);
    }
    // The index counts the pipeline's tasks, one per logical core. Asking for a task prepares it
    // on the first request. The handle's object is the NmuTask itself, which lets the tests look
    // at its record; a failed request leaves it null.
    NmuTask* Task(uint64_t index) {
        Kxrt4ObjectHandle task{};
        EXPECT_EQ(kxrt4PipelineGetNmuTask2(pipeline_, index, &task), KXRT4_STATUS_OK);
        return reinterpret_cast<NmuTask*>(task.object);
    }
    Pipeline& ThePipeline() { return *reinterpret_cast<Pipeline*>(pipeline_.object); }

    // Runs the pre-process callback of each task on its core, all at once on
    // threads of the stand-in, then one done callback.
    std::vector<int> Run(const std::vector<std::pair<NmuTask*, uint32_t>>& starts) {
        // Starts from 99, which no callback returns, so a callback that never ran shows up in the
        // comparison.
        std::vector<int> results(starts.size(), 99);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < starts.size(); ++i) {
            // The index is captured by value because the loop goes on while the thread runs. The
            // other captures are references, which stay valid since the threads are joined before
            // the function returns.
            threads.emplace_back([&, i] {
                const uint32_t core = starts[i].second;
                int result = 99;
                EXPECT_EQ(kx_nmu_test_run_callbacks(nmu_task::pre_process_callback, starts[i].first->record.get(),
                                                    nullptr, nullptr, nullptr, &core, 1, 1, 5, &result, nullptr),
                          0);
                // Each thread writes only its own element of a vector that no longer grows, so no
                // lock is needed.
                results[i] = result;
            });
        }
        for (auto& t : threads) t.join();
        return results;
    }

    // Declared before the handles and kept for the whole test, since the model is created from the
    // address of these bytes.
    std::vector<uint8_t> file_;
    Kxrt4ObjectHandle kxm_{}, node_{}, pipeline_{};
    std::vector<Kxrt4ObjectHandle> commands_, buffers_;
    // Held by pointer, so a growing list moves the pointers and not the blocks whose addresses the
    // buffers were given.
    std::vector<std::unique_ptr<Block>> blocks_;
};

// The register words of a parsed task's debug records.
struct DebugWords {
    std::vector<int64_t> l2dma;
    std::vector<int64_t> core_base;
};
// Reads the words through the task's cached views. These look straight at the blob, so a later
// call shows what the callbacks have patched in the meantime. Without debug information both lists
// come back empty.
DebugWords WordsOf(NmuTask& task) {
    auto info = task.Info();
    EXPECT_TRUE(info) << info.error().message();
    DebugWords words;
    const auto debug = info.value()->detail_info->debug_info();
    if (!debug) return words;
    // The list is given a name before the loop, because looping over the dereferenced temporary
    // could leave the loop with a destroyed object.
    const auto l2dma = *debug->l2dma_gprs();
    for (const auto r : l2dma) words.l2dma.push_back(r.gpr()->value_as_constant()->data());
    const auto core_base = *debug->core_base_addr_gprs();
    for (const auto r : core_base) words.core_base.push_back(r.gpr()->value_as_constant()->data());
    return words;
}
// Parses the blob afresh and does not use the cached views, so this also shows that a patched blob
// can still be parsed. A result of -1 means that the task has not been given a core.
int32_t CoreIndexOf(NmuTask& task) {
    return NmuTaskInfo::Parse(task.record->blob.data(), task.record->blob.length()).value().basic_info->core_index().value();
}

TEST_F(PipelineTest, LoadedModelBecomesTasksWhoseBlobsParseBack) {
    const auto command = MakeCommand();
    MakePipeline({command});
    uint64_t tasks = 0;
    ASSERT_EQ(kxrt4PipelineGetNumNmuTasks(pipeline_, &tasks), KXRT4_STATUS_OK);
    ASSERT_EQ(tasks, 2u) << "one task per core of the node";
    for (uint64_t core = 0; core < 2; ++core) {
        SCOPED_TRACE(core);
        NmuTask* task = Task(core);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task, Task(core)) << "prepared once";
        const uint8_t* blob = task->record->blob.data();
        const uint64_t length = task->record->blob.length();
        EXPECT_EQ(std::memcmp(blob + length - 8, "KXFW_END", 8), 0);
        auto info = task->Info();
        ASSERT_TRUE(info) << info.error().message();
        const auto& basic = *info.value()->basic_info;
        const auto& detail = *info.value()->detail_info;
        EXPECT_EQ(basic.core_index(), -1) << "not yet run";
        ASSERT_EQ(detail.tasks()->size(), 1u);
        const auto standalone = (*detail.tasks())[0];
        EXPECT_EQ(standalone.node_name(), "conv_node");
        // The call of this core only: a constant and an input address.
        const auto call = (*detail.task_deprecated_as_simple_acu()->funccalls())[0];
        const auto gprs = *call.gprs();
        // Collected as a set because the check is about which registers are present, not about
        // their order.
        std::set<uint16_t> registers;
        for (const auto gpr : gprs) registers.insert(gpr.index());
        EXPECT_EQ(registers, (std::set<uint16_t>{5, 7, 8, 9}));
        // 0x10 in the task of core 0 and 0x11 in that of core 1: a mixed-up call would show here.
        EXPECT_EQ(gprs[0].value_as_constant()->data(), static_cast<int64_t>(0x10 + core));
        const auto words = WordsOf(*task);
        // Before a run the word is the plain channel offset from the model, 0x100; the address
        // needs a physical core, which is known only once a callback has run.
        EXPECT_EQ(words.l2dma, (std::vector<int64_t>{kChannelOffset}));
        // Until a core is known, the word names the task it refers to, counted from 1: task 0
        // refers to the second task and holds 2, task 1 refers to the first and holds 1.
        EXPECT_EQ(words.core_base, (std::vector<int64_t>{static_cast<int64_t>(2 - core)})) << "1-based task index";
        EXPECT_EQ(basic.estimated_time()->time_ns(), 2500u);
    }
}

// A register the model marks Host reaches the task as a constant holding the
// buffer's host address, not as a memory the task maps.
class HostRegisterTest : public PipelineTest {
  protected:
    bool HostRegister() const override { return true; }
};

TEST_F(HostRegisterTest, HostRegisterOfALoadedModelHoldsTheHostAddress) {
    MakePipeline({MakeCommand()});
    // Task 1 is the one to look at, since only the call of core 1 loads register 10.
    auto info = Task(1)->Info();
    ASSERT_TRUE(info) << info.error().message();
    const auto& detail = *info.value()->detail_info;
    const auto call = (*detail.task_deprecated_as_simple_acu()->funccalls())[0];
    std::optional<int64_t> word;
    const auto gprs = *call.gprs();
    for (const auto gpr : gprs)
        if (gpr.index() == 10) {
            ASSERT_EQ(gpr.value_type(), nmu::ValueDesc::constant) << "a host address, not a mapped memory";
            word = gpr.value_as_constant()->data();
        }
    ASSERT_TRUE(word) << "register 10 is in the call";
    uint64_t address = 0;
    // Buffers were bound in the node's order of memspaces. The search goes by name, so it does not
    // depend on that order.
    for (const auto& buffer : buffers_) {
        Kxrt4ObjectHandle memspace{};
        const char* name = nullptr;
        ASSERT_EQ(kxrt4BufferGetMemspace(buffer, &memspace), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4MemspaceGetName(memspace, &name), KXRT4_STATUS_OK);
        if (std::string_view(name) == "output") {
            ASSERT_EQ(kxrt4BufferGetAddress(buffer, &address), KXRT4_STATUS_OK);
        }
    }
    ASSERT_NE(address, 0u) << "the output is bound";
    // The word is the full address plus 16. Mask and shift have not been applied to it; they are
    // only recorded beside it, as checked next.
    EXPECT_EQ(static_cast<uint64_t>(*word), address + 16);
    bool described = false;
    // Host registers are listed together with the L2 DMA ones; the absent channel offset tells the
    // two apart.
    const auto described_gprs = *detail.debug_info()->l2dma_gprs();
    for (const auto r : described_gprs)
        if (r.gpr()->index() == 10) {
            described = true;
            EXPECT_FALSE(r.chan_offset());
            EXPECT_EQ(r.mask(), kHostMask);
            EXPECT_EQ(r.rshift(), kHostShift);
        }
    EXPECT_TRUE(described) << "the mask and shift go with the word";
}

// Both cores' callbacks race on the pipeline's record table; the last one to
// record patches both tasks for the cores they run on.
TEST_F(PipelineTest, CallbacksOfBothCoresPatchEveryTask) {
    MakePipeline({MakeCommand()});
    NmuTask* t0 = Task(0);
    NmuTask* t1 = Task(1);
    ASSERT_TRUE(t0 && t1);
    const auto& hw = kxrt4::MarchHwParams::Get();
    // Repeating the race gives the threads several chances to interleave, and it shows that a
    // finished table starts over for the next run.
    for (int round = 0; round < 10; ++round) {
        // Swapped cores every other round: each run records its cores afresh.
        const uint32_t a = round % 2 ? 3 : 2, b = round % 2 ? 2 : 3;
        // Even rounds put task 0 on core 2 and task 1 on core 3; odd rounds exchange them, so in
        // each round both tasks have to be patched again.
        const auto results = Run({{t0, a}, {t1, b}});
        ASSERT_EQ(results, (std::vector<int>{0, 0})) << "round " << round;
        EXPECT_EQ(CoreIndexOf(*t0), static_cast<int32_t>(a));
        EXPECT_EQ(CoreIndexOf(*t1), static_cast<int32_t>(b));
        // Each entry is a task, the core it runs on and the core of the other task, which its base
        // address register depends on.
        for (auto [task, core, other] : {std::tuple{t0, a, b}, std::tuple{t1, b, a}}) {
            const auto words = WordsOf(*task);
            const int physical = kxrt4_kx_nmu_core_phy_idx(core);
            // Channels sit at odd multiples of the offset: for physical index 2 the factor is 1 +
            // 4 = 5, so 0x500 is added to the base. The shift by 4 turns the address into units of
            // 16 bytes, in which 0x500 counts as 0x50. Widening to 64 bits first keeps the sum
            // from being cut off.
            const uint64_t l2dma = (uint64_t{*hw.L2dmaAddr()} + kChannelOffset * (1 + (uint64_t(physical) << 1))) >> 4;
            EXPECT_EQ(words.l2dma, (std::vector<int64_t>{static_cast<int64_t>(l2dma)})) << "round " << round;
            const int other_physical = kxrt4_kx_nmu_core_phy_idx(other);
            // This word holds only the base address in units of 16 bytes, with no offset added.
            EXPECT_EQ(words.core_base, (std::vector<int64_t>{*hw.CoreBaseAddr(other_physical) >> 4}))
                << "the base of the core that runs the other task, round " << round;
        }
    }
}

TEST_F(PipelineTest, SecondTaskOnTheSameCoreIsRefused) {
    MakePipeline({MakeCommand()});
    NmuTask* t0 = Task(0);
    NmuTask* t1 = Task(1);
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, 1, t0->record.get()), 0);
    // Core 1 already belongs to task 0 in this run. The refusal leaves task 1 without a core, and
    // the patching waits until all tasks have one.
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, 1, t1->record.get()), -2);
    EXPECT_EQ(CoreIndexOf(*t0), -1) << "nothing patched while a task has no core";
    // Trying again with a free core is allowed and completes the table. This call then patches
    // both tasks, including task 0, whose own callback returned earlier.
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, 0, t1->record.get()), 0);
    EXPECT_EQ(CoreIndexOf(*t0), 1);
    EXPECT_EQ(CoreIndexOf(*t1), 0);
}

// A task whose core did not change keeps its words; the tasks after it are
// still rewritten.
TEST_F(PipelineTest, UnchangedTaskDoesNotEndThePatchPass) {
    Kxrt4ObjectHandle other_command = MakeCommand();
    MakePipeline({other_command});
    NmuTask* t0 = Task(0);
    NmuTask* t1 = Task(1);
    // The first run settles both tasks; the second changes task 1 only, from core 1 to core 2.
    ASSERT_EQ(Run({{t0, 0}, {t1, 1}}), (std::vector<int>{0, 0}));
    ASSERT_EQ(Run({{t0, 0}, {t1, 2}}), (std::vector<int>{0, 0}));
    EXPECT_EQ(CoreIndexOf(*t0), 0);
    EXPECT_EQ(CoreIndexOf(*t1), 2) << "patched although task 0 was already patched for its core";
    // Task 0 stays on core 0, yet its base address word depends on where task 1 runs, so it has to
    // follow the move to core 2.
    const int physical = kxrt4_kx_nmu_core_phy_idx(2);
    EXPECT_EQ(WordsOf(*t0).core_base, (std::vector<int64_t>{*kxrt4::MarchHwParams::Get().CoreBaseAddr(physical) >> 4}))
        << "task 0 addresses the base of task 1's new core";
}

// The SPU kernel's task carries SPU information that points at the SPU code
// and at a copy of the variables' descriptors.
TEST_F(PipelineTest, SpuWorkGivesTheTaskItsSpuInformation) {
    MakePipeline({MakeCommand()});
    auto& task = *Task(0);
    auto info = task.Info();
    ASSERT_TRUE(info) << info.error().message();
    const auto& detail = *info.value()->detail_info;
    // The features are a list of 64-bit words; the SPU feature is bit 16 of the first. The task of
    // the other core is checked for the same bit being clear.
    const auto features = detail.required_features()->fw_features();
    EXPECT_NE(features[0] & (uint64_t{1} << 16), 0u) << "the SPU feature is required";
    const auto tasks = *detail.tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const auto spu_info = tasks[0].spu_info();
    ASSERT_TRUE(spu_info);
    const auto memories = *info.value()->basic_info->memories();
    // The task refers to its SPU information by index into its memories. The bound is checked
    // first, as the entry is used as an address right after.
    ASSERT_LT(spu_info->index(), memories.size());
    const auto memory = memories[spu_info->index()];
    // The information is a table of its own in host memory. It is verified from the address and
    // size the task would hand to the driver, so a wrong size fails here too.
    auto spu = nmu::SpuInfo::VerifyRoot(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(memory.host_addr()), memory.size()));
    ASSERT_TRUE(spu) << spu.error().Text();
    EXPECT_EQ(spu->kernels()->size(), 1u);
    const auto refs = *spu->vars()->refs();
    ASSERT_EQ(refs.size(), 1u) << "the kernel's input";
    for (uint32_t n = 0; n < refs.size(); ++n) {
        // Descriptors are 64 bytes apart, so variable n starts at 64 * n; the one variable here
        // starts at 0.
        EXPECT_EQ(refs[n].offset(), 64 * n);
        const auto items = *refs[n].reloc_item();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].mem_kind(), kxfw_fb::MemKind::Ddr);
        ASSERT_LT(items[0].reloc_desc()->idx(), memories.size()) << "a memory of the task";
    }
    // The descriptors' copy is again a memory of the task, and its size shows that it holds one
    // descriptor, for the kernel's single input.
    const auto raw = memories[spu->vars()->mem()->idx()];
    EXPECT_EQ(raw.size(), kxrt4_model::kSpuDescriptorSize) << "one descriptor per variable";
    ASSERT_LT(spu->elf_mem()->idx(), memories.size());
    EXPECT_GT(memories[spu->elf_mem()->idx()].size(), 0u) << "the SPU code of core 0";
}

// The counterpart of the test above, with the same model and pipeline: the kernel belongs to core
// 0, so task 1 must neither carry SPU information nor require the feature.
TEST_F(PipelineTest, TaskOfACoreWithoutSpuWorkHasNoSpuInformation) {
    MakePipeline({MakeCommand()});
    auto info = Task(1)->Info();
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_FALSE((*info.value()->detail_info->tasks())[0].spu_info());
    EXPECT_EQ(info.value()->detail_info->required_features()->fw_features()[0] & (uint64_t{1} << 16), 0u);
}

TEST_F(PipelineTest, DoneCallbackOfTheBoundTaskMarksTheCommandsDone) {
    const auto first = MakeCommand();
    // Only this command submits early, which is why a single counter is alive at the end.
    const auto second = MakeCommand(true);
    MakePipeline({first, second});
    Kxrt4ObjectHandle task{};
    ASSERT_EQ(kxrt4PipelineGetNmuTask(pipeline_, 3, &task), KXRT4_STATUS_OK);
    const Kxrt4NmuDriverTask* handle = nullptr;
    ASSERT_EQ(kxrt4NmuTaskGetDriverHandle(task, &handle), KXRT4_STATUS_OK);
    ASSERT_NE(handle, nullptr);
    Kxrt4NmuDriverTask driver = *handle;
    ASSERT_NE(driver, nullptr);
    // Reporting the inputs as ready is what raises the early command's counter; the first command
    // needs no such call.
    ASSERT_EQ(kxrt4CommandNotifyAllInputsReady(second), KXRT4_STATUS_OK);
    Kxrt4ObjectHandle t1{};
    ASSERT_EQ(kxrt4PipelineGetNmuTask2(pipeline_, 1, &t1), KXRT4_STATUS_OK);
    Kxrt4NmuTaskDoneCallback done = nullptr;
    void* data = nullptr;
    ASSERT_EQ(kxrt4NmuTaskGetCallBackAndData(t1, &done, &data), KXRT4_STATUS_OK);
    // The pipeline has two tasks, and each needs a core of its own. Task 1 is given core 1 by a
    // direct call, so that the driver's run on core 0 finds it free and completes the table.
    EXPECT_EQ(nmu_task::pre_process_callback(nullptr, 1, data), 0);
    const uint32_t cores[] = {0};
    int pre = 99, done_result = 99;
    ASSERT_EQ(kx_nmu_test_run_task(driver, cores, 1, 1, 5, &pre, &done_result), 0);
    EXPECT_EQ(pre, 0);
    EXPECT_EQ(done_result, 0);
    // A single done callback is enough for both commands, because each task of the pipeline
    // contains the work of both.
    for (const auto& c : {first, second}) {
        bool is_done = false;
        EXPECT_EQ(kxrt4CommandIsDone(c, &is_done), KXRT4_STATUS_OK);
        EXPECT_TRUE(is_done);
    }
    EXPECT_EQ(kx_nmu_test_live_bufcnts(), 1u) << "the early command's counter";
    EXPECT_EQ(kx_nmu_test_last_bufcnt_change(), 1) << "raised once the inputs were ready";
}

// The lines logged while it lives, through a logger installed with the
// m30p instance (the model fixture's capture would make a march of its own).
class LineCapture {
public:
    LineCapture() {
        // The logger keeps the address of `lines_` as the callback's user data, so a capture has
        // to stay where it was made.
        Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_INFO, &Keep, &lines_};
        Kxrt4ObjectHandle logger{}, builder{}, instance{};
        EXPECT_EQ(kxrt4LoggerCreate(&config, &logger), KXRT4_STATUS_OK);
        EXPECT_EQ(kxrt4InstanceBuilderCreate(kM3P, &builder), KXRT4_STATUS_OK);
        EXPECT_EQ(kxrt4InstanceBuilderRegisterLogger(builder, logger), KXRT4_STATUS_OK);
        EXPECT_EQ(kxrt4InstanceBuilderInto(&builder, &instance), KXRT4_STATUS_OK);
        // Only this handle is given up. The instance the logger was registered with goes on using
        // it, otherwise no lines would arrive.
        kxrt4LoggerDestroy(&logger);
    }
    // Returns the first line containing the text, or an empty string if there is none, so
    // `empty()` answers whether something was logged.
    std::string Line(const std::string& text) const {
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return line;
        return {};
    }

private:
    // Static, since the logger takes a plain function pointer; the list arrives as the last
    // argument. The line is copied with its given length and so does not have to end in a null
    // character.
    static int64_t Keep(const char* line, size_t length, const char*, uint32_t, uint64_t, uint64_t, uint64_t,
                        void* lines) {
        static_cast<std::vector<std::string>*>(lines)->emplace_back(line, length);
        return 0;
    }
    std::vector<std::string> lines_;
};

// The sample model's SPU kernel works on the input and output: without a
// register addressing them its NMU task is refused, and the refusal names the
// variable; with them the task is built.
TEST(SamplePipeline, SpuVariablesNeedARegisterAndARefusalNamesThem) {
    struct Case {
        bool addressed;
        Kxrt4Status expected;
    };
    for (const Case c : {Case{false, KXRT4_STATUS_INVALID_ARGUMENT}, Case{true, KXRT4_STATUS_OK}}) {
        // Resetting in each pass keeps the refused pipeline of the first case from affecting the
        // second.
        kx_nmu_test_reset();
        kxrt4_loader::testing::SampleOptions options;
        options.with_spu = true;
        options.spu_variables_addressed = c.addressed;
        options.march = kM3P;
        // The file's bytes live to the end of the pass, after the model made from their address
        // has been destroyed.
        const auto file = kxrt4_loader::testing::SampleModel(options);
        Kxrt4ObjectHandle kxm{}, graph{}, node{}, builder{}, command{}, pipeline_builder{}, pipeline{}, task{};
        ASSERT_EQ(kxrt4KxmCreateByAddress({}, file.data(), file.size(), 0, &kxm), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4KxmGetGraphByName(kxm, "main", &graph), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4GraphGetNode(graph, 0, &node), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4CommandBuilderCreate(node, &builder), KXRT4_STATUS_OK);
        uint64_t count = 0;
        ASSERT_EQ(kxrt4NodeGetNumMemspaces(node, &count), KXRT4_STATUS_OK);
        std::vector<std::unique_ptr<Block>> blocks;
        std::vector<Kxrt4ObjectHandle> buffers;
        for (uint64_t i = 0; i < count; ++i) {
            Kxrt4ObjectHandle memspace{}, constant{}, buffer{};
            ASSERT_EQ(kxrt4NodeGetMemspace(node, i, &memspace), KXRT4_STATUS_OK);
            // A memspace with constant data brings its own buffer, so the caller must supply one
            // only for the others.
            if (kxrt4MemspaceGetConstantBuffer(memspace, &constant) == KXRT4_STATUS_OK && constant.object) continue;
            blocks.emplace_back(std::make_unique<Block>(4096));
            ASSERT_EQ(kxrt4BufferCreate(memspace, blocks.back()->address(), &buffer), KXRT4_STATUS_OK);
            buffers.push_back(buffer);
            ASSERT_EQ(kxrt4CommandBuilderBindBuffer(builder, buffer), KXRT4_STATUS_OK);
        }
        ASSERT_EQ(kxrt4CommandBuilderInto(&builder, &command), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &pipeline_builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderPushCommand(pipeline_builder, command), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderInto(&pipeline_builder, &pipeline), KXRT4_STATUS_OK);
        {
            // The capture covers just this request: the pipeline itself is built without complaint
            // in both cases, and the refusal appears only when the task is prepared.
            LineCapture log;
            EXPECT_EQ(kxrt4PipelineGetNmuTask2(pipeline, 0, &task), c.expected) << c.addressed;
            const std::string refusal = log.Line("SPU variable `in` at offset 0 of memspace `input` cannot get the value "
                                                 "from mem_hash: no register of the node addresses the buffer bound "
                                                 "to the memspace");
            // Both directions are checked at once: the line must be there when no register
            // addresses the variable and must be missing when one does.
            EXPECT_EQ(refusal.empty(), c.addressed) << refusal;
            if (!c.addressed) {
                // The level and the module are part of the expected text, so a lower level or a
                // message from another module does not count.
                EXPECT_NE(refusal.find(" ERROR kxrt4_cmd::spu_task] "), std::string::npos) << refusal;
            }
        }
        // The same order as in the fixture's TearDown; graph and node were only looked up in the
        // model and have no destroy call of their own.
        kxrt4PipelineDestroy(&pipeline);
        kxrt4CommandDestroy(&command);
        for (auto& b : buffers) kxrt4BufferDestroy(&b);
        kxrt4KxmDestroy(&kxm);
    }
}

}  // namespace
}  // namespace kxrt4_cmd::testing
