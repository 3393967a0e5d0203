/*
 * Builds NMU task blobs from small hand-made commands and reads them back with the parser, so that
 * writer and reader are held against each other. CommandMaker turns lists of register entries into
 * nodes and bound commands; Build adds commands to one NmuTaskBuilder for core 0, finishes the
 * blob and parses it. Tests then compare the parsed tables with the entries they started from, or
 * check the error with which a command is refused. Buffers have to be bound before a command
 * builder is turned into its command.
 */
#include "nmu_task_builder.h"

#include <cstring>

#include "checksum.hpp"
#include "command_fixture.h"

namespace kxrt4_cmd::testing {
namespace {

constexpr uint32_t kRegisters = 32;

// Commands of one-core NMU nodes whose calls a test chooses.
struct CommandMaker {
    // Declaration order matters here: `in` is initialised from `space`, so `space` has to come
    // first.
    Arc<Memspace> space = MakeMemspace("in_space", 256, MemspaceUsage::GraphInput);
    Arc<Variable> in = MakeTensorVariable("in", TensorSpec(KXRT4_TYPE_TAG_UI8, {256}), space);
    HostBlock block{8192};
    std::unique_ptr<Buffer> buffer;
    // The size of this list also numbers the node names: the first command belongs to node0, the
    // second to node1.
    std::vector<Arc<Node>> nodes;

    CommandMaker() {
        EnsureTestMarch();
        buffer = BufferOver(space, block);
    }
    // Takes one entry list per call and puts them all in a single group for core 0. The entries
    // are not checked here: a malformed call still becomes a command and is refused only when it
    // is added to a task.
    Arc<Command> Make(std::vector<std::vector<GprEntry>> calls, std::optional<Duration> latency = {},
                                  bool early = false) {
        NodeSpec spec("node" + std::to_string(nodes.size()));
        spec.inputs = {in};
        Node::Record record = NodeRecordOf(spec);
        record.estimated_latency = latency;
        CoreAcuFunctionCalls group{0, {}, {}};
        for (auto& call : calls) {
            group.calls.push_back(std::move(call));
            // One empty sync per call keeps `syncs` as long as `calls`.
            group.syncs.emplace_back();
        }
        record.acu_function_calls.push_back(std::move(group));
        nodes.push_back(MakeNodeFrom(std::move(record)));
        auto builder = CommandBuilder::Create(nodes.back());
        EXPECT_TRUE(builder->BindBuffer(*buffer));
        if (early) builder->EnableSubmitEarlyByBufcnt();
        auto command = Into(*builder);
        EXPECT_TRUE(command) << command.error().message();
        return command.take();
    }
};

// One call: 64 bytes of instructions at 0x40000, the given constant in register 1 and a memory
// address, 16 bytes into its memspace, in register 2. The memspace stays null because it belongs
// to the test's maker; WithSpace fills it in.
std::vector<GprEntry> Call(uint64_t constant) {
    return {GprEntry{GprKey::Instruction, GprUnifiedRef{0x40000, 64}, 0},
            GprEntry{GprKey::Register, GprConstant{constant}, 1},
            GprEntry{GprKey::Register, GprMemspace{nullptr, 16, GprAddressType::Device, 0, 0}, 2}};
}

// Blob of the commands on core 0, parsed back.
struct BuiltTask {
    // `info` holds views into the bytes of `blob`, so the two travel together. Members are
    // destroyed in reverse order, which drops the views before the bytes.
    nmu_mem_pool::NmuPoolAllocation blob;
    NmuTaskInfo info;
};
BuiltTask Build(const std::vector<Arc<Command>>& commands) {
    NmuTaskBuilder builder(0, "graph");
    for (const auto& c : commands) {
        auto added = AddToNmuTask(*c, builder, 0);
        EXPECT_TRUE(added) << added.error().message();
    }
    auto blob = builder.Finish();
    EXPECT_TRUE(blob) << blob.error().message();
    // Parsing comes before the allocation is moved into the result, so moving an allocation has to
    // leave its bytes where they are.
    auto info = NmuTaskInfo::Parse(blob.value().data(), blob.value().length());
    EXPECT_TRUE(info) << info.error().message();
    return {blob.take(), info.take()};
}

// Works on its own copy of the call and touches only entries that hold a memspace; constants and
// instruction references pass through unchanged.
std::vector<GprEntry> WithSpace(std::vector<GprEntry> call, const Arc<Memspace>& space) {
    for (auto& e : call)
        if (auto* m = std::get_if<GprMemspace>(&e.value)) m->memspace = space;
    return call;
}

TEST(NmuTaskBlob, CommandsBecomeABlobThatParsesBack) {
    CommandMaker maker;
    // The latencies of the two commands add up to the estimated time of the task: 1500000 + 250000
    // = 1750000 ns.
    auto first = maker.Make({WithSpace(Call(7), maker.space)}, Duration{0, 1500000});
    auto second = maker.Make({WithSpace(Call(8), maker.space), WithSpace(Call(9), maker.space)}, Duration{0, 250000});
    BuiltTask task = Build({first, second});

    const uint8_t* blob = task.blob.data();
    const uint64_t length = task.blob.length();
    EXPECT_EQ(std::memcmp(blob + length - 8, "KXFW_END", 8), 0);
    const auto& header = task.info.header_info;
    EXPECT_EQ(*header.total_num_bytes(), length);
    // The first 8 bytes of the blob hold the length of the header, which starts at byte 8. Offsets
    // recorded in the header count from there too, hence the `blob + 8` in each lookup. The
    // checksum covers the header bytes alone.
    uint64_t header_length;
    std::memcpy(&header_length, blob, 8);
    uint32_t crc;
    std::memcpy(&crc, blob + 8 + header.header_crc32c_offset()->byte_offset(), 4);
    EXPECT_EQ(crc, kxrt4::crc32c(blob + 8, header_length));
    EXPECT_EQ(std::memcmp(blob + 8 + *header.basic_info()->offset() + *header.basic_info()->size_real(), "BASICEND", 8), 0);

    const auto& basic = *task.info.basic_info;
    EXPECT_EQ(basic.core_index(), -1);
    EXPECT_TRUE(basic.addr_already_filled());
    ASSERT_TRUE(basic.estimated_time());
    EXPECT_EQ(basic.estimated_time()->time_ns(), 1750000u);
    ASSERT_TRUE(basic.memories());
    EXPECT_EQ(basic.memories()->size(), 6u) << "instructions and one memory register per call";
    // Entry 0 is the first call's instructions and entry 1 its memory register. Starting 16 bytes
    // into a 256-byte memspace leaves 240 bytes.
    EXPECT_EQ((*basic.memories())[1].host_addr(), maker.block.address() + 16);
    EXPECT_EQ((*basic.memories())[1].size(), 240u);

    const auto& detail = *task.info.detail_info;
    // This flat list joins the calls of both commands, 1 + 2 = 3, and exists beside the
    // per-command tasks checked below.
    auto all = detail.task_deprecated_as_simple_acu();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->funccalls()->size(), 3u);
    ASSERT_EQ(detail.tasks()->size(), 2u);
    // Each command's segment carries its own calls only.
    const size_t expected_calls[] = {1, 2};
    for (size_t t = 0; t < 2; ++t) {
        const auto standalone = (*detail.tasks())[t];
        const auto segment = (*standalone.segments())[0];
        EXPECT_EQ(segment.inner_as_simple_acu()->funccalls()->size(), expected_calls[t]) << t;
        EXPECT_EQ(*standalone.node_name(), "node" + std::to_string(t));
    }
    const auto call = (*all->funccalls())[0];
    // Three entries give two registers, because the instruction entry becomes a memory of the task
    // instead.
    ASSERT_EQ(call.gprs()->size(), 2u);
    const auto constant = (*call.gprs())[0].value_as_constant();
    ASSERT_TRUE(constant);
    EXPECT_EQ(constant->data(), 7);
}

TEST(NmuTaskBlob, EarlySubmissionAddsTheCheckCallFirst) {
    CommandMaker maker;
    auto command = maker.Make({WithSpace(Call(7), maker.space)}, std::nullopt, true);
    BuiltTask task = Build({command});
    EXPECT_FALSE(task.info.basic_info->estimated_time()) << "a command without latency leaves the sum out";
    const auto calls = *task.info.detail_info->task_deprecated_as_simple_acu()->funccalls();
    // Only one call was given; the other is the 16-byte check call placed before it.
    ASSERT_EQ(calls.size(), 2u);
    const auto first_memory = (*task.info.basic_info->memories())[calls[0].instructions_as_memory()->index()];
    EXPECT_EQ(first_memory.host_addr(), reinterpret_cast<uint64_t>(CheckInstructionBlock().value()->data()));
    EXPECT_EQ(first_memory.size(), 16u);
}

// A command whose call cannot be prepared ends the task with that error: no
// partial command reaches the driver.
TEST(NmuTaskBlob, FailedCallsEndThePreparation) {
    struct Case {
        const char* name;
        std::vector<GprEntry> call;
        std::string message;
    };
    CommandMaker maker;
    // Registers run from 0 to 31, so 32 is the first one refused. The last case uses a valid
    // register but a value kind that no register can take.
    const Case cases[] = {
        {"register 32", {GprEntry{GprKey::Register, GprConstant{1}, 32}}, "Out of bound: pos=32, buffer_begin=0, buffer_end=32"},
        {"empty memory", {GprEntry{GprKey::Register, GprUnifiedRef{0x1000, 0}, 1}},
         "generate a invalid relocatable memory with size 0"},
        {"two kernel numbers",
         {GprEntry{GprKey::SpuDescData, GprFunccallSpuKernelCount{1}, 0},
          GprEntry{GprKey::SpuDescData, GprFunccallSpuKernelCount{2}, 0}},
         "Already set spu desc"},
        {"kernel number in a register", {GprEntry{GprKey::Register, GprFunccallSpuKernelCount{1}, 3}},
         "A demand of value kind 9 cannot load register 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = maker.Make({c.call});
        // A new builder for each case keeps a refused command from influencing the next one.
        NmuTaskBuilder builder(0, "graph");
        LogCapture log;
        auto added = AddToNmuTask(*command, builder, 0);
        ASSERT_FALSE(added);
        EXPECT_EQ(added.error().message(), c.message);
        EXPECT_NE(added.error().status(), kxrt4::Status::Ok);
    }
}

TEST(NmuTaskBlob, StrideRegistersAreUnitsOf32) {
    CommandMaker maker;
    NmuTaskBuilder builder(0, "graph");
    const auto made = maker.Make({});
    const Command& command = *made;
    // The stride is signed but stored as an unsigned word in two's complement. -64 is -2 units of
    // 32, so a negative multiple is accepted.
    TaskDemand stride{.key = DemandKey::Register, .register_index = 4, .kind = TaskValueKind::TensorStride,
                      .value = static_cast<uint64_t>(-64)};
    ASSERT_TRUE(PrepareFunccall(command, builder, {stride}, kRegisters));
    // 48 = 32 + 16 leaves a remainder, so it cannot be expressed in whole units.
    stride.value = 48;
    LogCapture log;
    auto refused = PrepareFunccall(command, builder, {stride}, kRegisters);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Require value to be divisible by gpr size unit 32, but 48");
    EXPECT_TRUE(PrepareFunccall(command, builder, {}, kRegisters)) << "an empty call only closes";
    // The call with stride -64 and the empty call count; the refused one was never closed.
    EXPECT_EQ(builder.closed_call_count(), 2u);
}

}  // namespace
}  // namespace kxrt4_cmd::testing

namespace kxrt4_cmd::testing {
namespace {

// A command with the core-0 hardware-performance buffer bound: its header
// places the core's record at `record`, which holds the unit and offset.
struct PerfCase {
    const char* name;
    // Size the buffer is declared with; the memory behind it is 4096 bytes in each case, so a
    // refusal comes from the declared size.
    uint64_t size;
    uint64_t record;
    const char* error;  // null: the task carries the perf information
};

TEST(NmuTaskBlob, HardwarePerfInformationOfTheCore) {
    // The test fills 40 bytes of a record. At 64 they end at 104, inside 128; at 100 they would
    // end at 140, outside. At 68 they end at 108 and fit, so that case fails on alignment alone:
    // 64 is a multiple of 8, 68 is not.
    const PerfCase cases[] = {
        {"placed", 128, 64, nullptr},
        {"short header", 32, 0, "Invalid offset"},
        {"record beyond", 128, 100, "Invalid offset"},
        {"misaligned record", 128, 68, "Invalid cast TargetAlignmentGreaterAndInputNotAligned"},
    };
    for (const PerfCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandMaker maker;
        NodeSpec spec("perf_node");
        spec.inputs = {maker.in};
        Node::Record record = NodeRecordOf(spec);
        record.acu_function_calls.push_back({0, {WithSpace(Call(1), maker.space)}, {std::nullopt}});
        auto node = MakeNodeFrom(std::move(record));
        HostBlock block(4096);
        // The header keeps the record's place at byte 24. Within the record, the unit is the byte
        // at 16 and the offset is the 8-byte word at 32, which gives the 40 bytes tested here.
        if (c.record + 40 <= 4096) {
            std::memcpy(block.bytes() + 24, &c.record, 8);
            block.bytes()[c.record + 16] = 3;
            const uint64_t offset = 8;
            std::memcpy(block.bytes() + c.record + 32, &offset, 8);
        }
        auto perf = CreateBuffer(node->hardware_perf_memspaces[0], block.address(), c.size);
        ASSERT_TRUE(perf.buffer) << perf.error.message;
        auto builder = CommandBuilder::Create(node);
        ASSERT_TRUE(builder->BindBuffer(*perf.buffer));
        ASSERT_TRUE(builder->BindBuffer(*maker.buffer));
        auto command = Into(*builder);
        ASSERT_TRUE(command) << command.error().message();
        NmuTaskBuilder task(0, "graph");
        LogCapture log;
        auto added = AddToNmuTask(*command.value(), task, 0);
        if (c.error) {
            ASSERT_FALSE(added);
            EXPECT_EQ(added.error().message(), c.error);
            EXPECT_EQ(added.error().status(), kxrt4::Status::InternalError);
            continue;
        }
        ASSERT_TRUE(added) << added.error().message();
        auto blob = task.Finish();
        ASSERT_TRUE(blob);
        auto info = NmuTaskInfo::Parse(blob.value().data(), blob.value().length());
        ASSERT_TRUE(info) << info.error().message();
        const auto standalone = (*info.value().detail_info->tasks())[0];
        const auto perf_info = standalone.hardware_perf_info();
        ASSERT_TRUE(perf_info);
        EXPECT_EQ(perf_info->acu_cycle_unit(), 3);
        // The offset counts from the start of the buffer: the record's place, 64, plus the 8
        // stored in the record, so 72.
        EXPECT_EQ(perf_info->buffer()->offset(), 64 + 8);
        const auto memories = *info.value().basic_info->memories();
        // The memory entry spans the whole declared buffer; the position inside it is carried by
        // the offset only.
        EXPECT_EQ(memories[perf_info->buffer()->index()].host_addr(), block.address());
        EXPECT_EQ(memories[perf_info->buffer()->index()].size(), c.size);
    }
}

}  // namespace
}  // namespace kxrt4_cmd::testing

namespace kxrt4_cmd::testing {
namespace {

TEST(NmuTaskBlob, CallsCarryTheCoresSyncMessages) {
    CommandMaker maker;
    NodeSpec spec("sync_node");
    spec.inputs = {maker.in};
    Node::Record record = NodeRecordOf(spec);
    // The direction of a message follows from the list it is in: entries of `pre` become Wait,
    // entries of `post` become Notify.
    CallSync sync;
    sync.pre = {CommSync{7, CommObjectType::Dsp, 0}};
    sync.post = {CommSync{9, CommObjectType::Cpu, 1}};
    record.acu_function_calls.push_back({0, {WithSpace(Call(1), maker.space)}, {sync}});
    auto node = MakeNodeFrom(std::move(record));
    auto builder = CommandBuilder::Create(node);
    ASSERT_TRUE(builder->BindBuffer(*maker.buffer));
    auto command = Into(*builder).take();
    const BuiltTask built = Build({command});
    const auto call = (*built.info.detail_info->task_deprecated_as_simple_acu()->funccalls())[0];
    const auto pre = *call.pre_sync_point();
    const auto post = *call.post_sync_point();
    ASSERT_EQ(pre.size(), 1u);
    ASSERT_EQ(post.size(), 1u);
    const auto wait = *pre[0].msg_info();
    EXPECT_EQ(wait.idx(), 7u);
    EXPECT_EQ(wait.sync_type(), kxfw_fb::SyncType::Wait);
    EXPECT_EQ(wait.object(), kxfw_fb::SyncObject::Dsp);
    // The id comes from the node and not from the CommSync entry, which has no say in it.
    EXPECT_EQ(wait.kxm_id(), node->id);
    const auto notify = *post[0].msg_info();
    EXPECT_EQ(notify.idx(), 9u);
    EXPECT_EQ(notify.sync_type(), kxfw_fb::SyncType::Notify);
    EXPECT_EQ(notify.object(), kxfw_fb::SyncObject::Cpu);
}

}  // namespace
}  // namespace kxrt4_cmd::testing
