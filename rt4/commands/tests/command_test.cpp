#include "command.h"

#include <kx_nmu.h>

#include <cstring>

#include <thread>

#include "command_fixture.h"

namespace kxrt4_cmd::testing {
namespace {

// A one-core NMU node over an input and an output tensor whose function
// calls and check points a test sets before the node is made.
struct NodeParts {
    // Each memspace is 256 bytes, which the 2 x 128 ui8 input fills exactly and the 96-byte output
    // fills in part. The offset cases below depend on these sizes.
    Arc<Memspace> in_space = MakeMemspace("in_space", 256, MemspaceUsage::GraphInput);
    Arc<Memspace> out_space = MakeMemspace("out_space", 256, MemspaceUsage::GraphOutput);
    Arc<Variable> in = MakeTensorVariable("in", TensorSpec(KXRT4_TYPE_TAG_UI8, {2, 128}), in_space);
    Arc<Variable> out = MakeTensorVariable("out", TensorSpec(KXRT4_TYPE_TAG_UI8, {96}), out_space);
    Node::Record record;
    // Host memory that tests lay buffers over. Moving the record out leaves it here, so the
    // NodeParts must outlive a command whose buffers point into it.
    HostBlock block{8192};

    NodeParts() {
        EnsureTestMarch();
        NodeSpec spec("conv");
        spec.inputs = {in};
        spec.outputs = {out};
        record = NodeRecordOf(spec);
    }
    // Appends to the group of that core when there is one, otherwise starts a group. Calls and
    // syncs are parallel lists, so each added call gets an empty sync at the same index. The call
    // must be added before the record is moved into a node.
    void AddCall(std::vector<GprEntry> call, uint32_t core = 0) {
        for (auto& group : record.acu_function_calls) {
            if (group.core_id == core) {
                group.calls.push_back(std::move(call));
                group.syncs.emplace_back();
                return;
            }
        }
        // The first call of a core brings its own single empty sync, which keeps both lists at
        // length one.
        record.acu_function_calls.push_back({core, {std::move(call)}, {std::nullopt}});
    }
};

// The register index goes last in GprEntry, after the value, so this helper lets the tables read
// as register, then value.
GprEntry Register(uint32_t index, GprValue value) { return GprEntry{GprKey::Register, std::move(value), index}; }

// With no check points in the record, the done flag alone answers both questions: setting it makes
// the command started and done at once. The builder was not asked for early submission, so there
// is no buffer counter either.
TEST(CommandInto, PlainNodeFollowsTheDoneFlag) {
    NodeParts parts;
    auto node = MakeNodeFrom(std::move(parts.record));
    auto builder = CommandBuilder::Create(node);
    auto command = Into(*builder);
    ASSERT_TRUE(command) << command.error().message();
    Command& c = *command.value();
    EXPECT_FALSE(c.IsStarted());
    EXPECT_FALSE(c.IsDone());
    c.SetDoneFlag(true);
    EXPECT_TRUE(c.IsStarted());
    EXPECT_TRUE(c.IsDone());
    EXPECT_FALSE(c.bufcnt);
}

// One call holds a demand of each kind under test, and the resolved list is compared entry by
// entry. The order of the call is therefore the order of the expected table.
TEST(CommandInto, DemandsResolveByKind) {
    NodeParts parts;
    // The constant data starts 4096 bytes into the block, so its address cannot be mistaken for
    // that of the input buffer at the start of the block.
    auto constant_space = MakeConstantMemspace("weights", parts.block.address() + 4096, 128);
    parts.AddCall({
        Register(1, GprConstant{0x1234}),
        Register(2, GprL2dmaChanOffset{77}),
        Register(3, GprCoreBaseAddr{5}),
        GprEntry{GprKey::Instruction, GprUnifiedRef{0x10000, 64}, 0},
        GprEntry{GprKey::SpuDescData, GprFunccallSpuKernelCount{3}, 0},
        Register(4, GprMemspace{parts.in_space, 32, GprAddressType::Device, 4, 0xFFFF}),
        Register(5, GprMemspace{constant_space, 8, GprAddressType::Host, 0, 0}),
        Register(6, GprInstNumberWithVariable{parts.out}),
        Register(7, GprTensorStride{parts.in, static_cast<uint32_t>(-1)}),
    });
    auto node = MakeNodeFrom(std::move(parts.record));
    auto builder = CommandBuilder::Create(node);
    auto in_buffer = BufferOver(parts.in_space, parts.block);
    // The input's memspace is bound and the constant one is not, so entry 6 has to fall back on
    // the data the constant memspace carries.
    ASSERT_TRUE(builder->BindBuffer(*in_buffer));
    auto in_value = ValueOf(*parts.in, in_buffer.get());
    // The stride demand is resolved through the variable's bound value; binding the buffer alone
    // is a separate step.
    ASSERT_TRUE(builder->BindValue(*in_value));

    auto command = Into(*builder);
    ASSERT_TRUE(command) << command.error().message();
    const auto& groups = command.value()->core_task_values;
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].calls.size(), 1u);
    const auto& d = groups[0].calls[0];
    ASSERT_EQ(d.size(), 9u);

    // Mirrors the numeric fields of a resolved demand. Fields a kind does not use are expected to
    // be zero, so a number that lands in the wrong field fails the test.
    struct Expect {
        DemandKey key;
        TaskValueKind kind;
        uint64_t value;
        uint64_t second;
        uint32_t small;
    };
    // A buffer demand keeps base and offset apart: the input entry has the block's address in
    // value and 32 in second, not their sum. Core index 5 and kernel count 3 go to the small
    // field. Stride index -1 counts from the end, so for rank 2 it means dimension 1, whose ui8
    // stride is 1 byte.
    const Expect expected[] = {
        {DemandKey::Register, TaskValueKind::Constant, 0x1234, 0, 0},
        {DemandKey::Register, TaskValueKind::L2dmaChanOffset, 77, 0, 0},
        {DemandKey::Register, TaskValueKind::CoreBaseAddr, 0, 0, 5},
        {DemandKey::Instruction, TaskValueKind::UnifiedRef, 0x10000, 64, 0},
        {DemandKey::SpuDescData, TaskValueKind::SpuKernelNumber, 0, 0, 3},
        {DemandKey::Register, TaskValueKind::BufferWithOffset, parts.block.address(), 32, 0},
        {DemandKey::Register, TaskValueKind::BufferWithOffset, parts.block.address() + 4096, 8, 0},
        {DemandKey::Register, TaskValueKind::InstNumber, 12, 0, 0},  // 96 bytes of 8-byte words
        {DemandKey::Register, TaskValueKind::TensorStride, 1, 0, 0},  // the last stride of a dense ui8 tensor
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(d[i].key, expected[i].key);
        EXPECT_EQ(d[i].kind, expected[i].kind);
        EXPECT_EQ(d[i].value, expected[i].value);
        EXPECT_EQ(d[i].second, expected[i].second);
        EXPECT_EQ(d[i].small_value, expected[i].small);
    }
    // These fields matter for buffer demands alone, so they are checked outside the table. Entry 5
    // was given shift 4 and mask 0xFFFF, and both must come through unchanged.
    EXPECT_EQ(d[5].buffer, in_buffer.get());
    EXPECT_EQ(d[5].address_type, GprAddressType::Device);
    EXPECT_EQ(d[6].address_type, GprAddressType::Host);
    EXPECT_EQ(d[5].mask, 0xFFFFu);
    EXPECT_TRUE(d[5].right_shift_present);
    EXPECT_EQ(d[5].right_shift, 4);
    EXPECT_EQ(d[6].buffer, constant_space->constant_buffer.get()) << "an unbound constant memspace uses its own data";
}

// Each case puts a single bad demand into an otherwise complete node, so the status and message
// can come from that demand alone.
TEST(CommandInto, UnresolvableDemandsAreErrors) {
    struct Case {
        const char* name;
        bool inst_of_100_bytes;
        // Takes the parts as an argument because every case builds its own memspaces and
        // variables, which do not exist yet when the table is written.
        GprValue (*demand)(NodeParts&);
        kxrt4::Status status;
        // The beginning of the expected message; what follows it is not compared.
        const char* message;
    };
    // The numbers sit just past what is allowed. Index -3 with rank 2 gives -1, below the first
    // dimension, while index 2 is one beyond the last. 100 bytes leave a remainder of 4 after
    // twelve 8-byte instructions. A word at 252 would end at 260, past the 256-byte input.
    const Case cases[] = {
        {"memspace not bound", false,
         [](NodeParts& p) -> GprValue { return GprMemspace{p.out_space, 0, GprAddressType::Host, 0, 0}; },
         kxrt4::Status::InvalidArgument, "Memspace out_space not binded"},
        {"stride of an unbound variable", false,
         [](NodeParts& p) -> GprValue { return GprTensorStride{p.out, 0}; }, kxrt4::Status::InvalidArgument,
         "Variable out not binded"},
        {"stride index below the rank", false,
         [](NodeParts& p) -> GprValue { return GprTensorStride{p.in, static_cast<uint32_t>(-3)}; },
         kxrt4::Status::InternalError, "Compute overflows during "},
        {"stride index beyond the rank", false,
         [](NodeParts& p) -> GprValue { return GprTensorStride{p.in, 2}; }, kxrt4::Status::BadData,
         "The stride index 2 of variable in is beyond its rank 2"},
        {"instruction buffer of 100 bytes", true,
         [](NodeParts& p) -> GprValue { return GprInstNumberWithVariable{p.out}; }, kxrt4::Status::InvalidArgument,
         "inst buffer length 100 is not a multiple of inst size 8"},
        {"execute time beyond the buffer", false,
         [](NodeParts& p) -> GprValue { return GprEstimateLatencyWithMemspace{p.in_space, 252}; },
         kxrt4::Status::BadData, "Cannot read i64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeParts parts;
        // The output must be replaced before the spec below is filled, because the record made by
        // the constructor still refers to the 96-byte one.
        if (c.inst_of_100_bytes) parts.out = MakeTensorVariable("out", TensorSpec(KXRT4_TYPE_TAG_UI8, {100}), parts.out_space);
        NodeSpec spec("conv");
        spec.inputs = {parts.in};
        spec.outputs = {parts.out};
        // Assigning the record discards whatever it held, so the call is added after this line,
        // not before.
        parts.record = NodeRecordOf(spec);
        parts.AddCall({Register(1, c.demand(parts))});
        auto node = MakeNodeFrom(std::move(parts.record));
        auto builder = CommandBuilder::Create(node);
        auto in_buffer = BufferOver(parts.in_space, parts.block);
        // The input is bound both as a buffer and as a value in every case, so a case about the
        // output or about a bad index is not masked by a missing input.
        ASSERT_TRUE(builder->BindBuffer(*in_buffer));
        auto in_value = ValueOf(*parts.in, in_buffer.get());
        ASSERT_TRUE(builder->BindValue(*in_value));
        LogCapture log;
        auto command = Into(*builder);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().status(), c.status);
        // A match found at position 0 means the message starts with the expected text.
        EXPECT_EQ(command.error().message().rfind(c.message, 0), 0u) << command.error().message();
        EXPECT_TRUE(log.Has("kxrt4_cmd::command", c.message));
    }
}

// The latency demand resolves to the word stored in the buffer, not to its address. The value is
// taken while Into runs.
TEST(CommandInto, ExecuteTimeReadsTheBoundWord) {
    NodeParts parts;
    parts.AddCall({Register(1, GprEstimateLatencyWithMemspace{parts.in_space, 16})});
    auto node = MakeNodeFrom(std::move(parts.record));
    auto builder = CommandBuilder::Create(node);
    auto in_buffer = BufferOver(parts.in_space, parts.block);
    const uint64_t word = 0x1122334455667788ull;
    // The word must be in place before Into, which reads it at offset 16. A copy avoids writing
    // through a cast pointer.
    std::memcpy(parts.block.bytes() + 16, &word, 8);
    ASSERT_TRUE(builder->BindBuffer(*in_buffer));
    auto command = Into(*builder);
    ASSERT_TRUE(command) << command.error().message();
    const TaskDemand& d = command.value()->core_task_values[0].calls[0][0];
    EXPECT_EQ(d.kind, TaskValueKind::ExecuteTime);
    EXPECT_EQ(d.value, word);
}

// The check-point memspace is one the command allocates itself; the
// model's offset must leave an 8-byte word inside it.
TEST(CommandInto, CheckPointOffsetsStayInsideTheBuffer) {
    struct Case {
        uint64_t begin_offset;
        uint64_t end_offset;
        bool ok;
    };
    // Offsets 3 and 13 place misaligned words, which the model may do.
    const Case cases[] = {{0, 8, true},   {48, 56, true}, {3, 13, true},
                          {0, 60, false}, {0, 64, false}, {0, ~uint64_t{0} - 3, false}};
    // The last offset that fits is 56, since 56 + 8 = 64. Offset 60 would end at 68, and 64 starts
    // at the end. The largest case is 4 below 2^64, so adding 8 wraps round to 4; a plain check of
    // the sum would accept it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end_offset);
        NodeParts parts;
        auto checks = MakeMemspace("checks", 64, MemspaceUsage::Internal);
        // Both check points share one 64-byte memspace, and each has its own expected word, so the
        // two states can be told apart.
        parts.record.begin_check_point = CheckPoint{checks, c.begin_offset, 0xAAAA};
        parts.record.end_check_point = CheckPoint{checks, c.end_offset, 0xBBBB};
        auto node = MakeNodeFrom(std::move(parts.record));
        auto builder = CommandBuilder::Create(node);
        LogCapture log;
        auto command = Into(*builder);
        ASSERT_EQ(bool(command), c.ok);
        if (!c.ok) {
            // The begin offset is 0 in every failing case, so the end check point is what gets
            // refused.
            EXPECT_EQ(command.error().status(), kxrt4::Status::BadData);
            EXPECT_TRUE(builder->memspace_buffers.empty()) << "the builder is handed back as it was";
            continue;
        }
        Command& cmd = *command.value();
        // Two check points in the same memspace must share one pool allocation; both addresses are
        // then measured from its base.
        ASSERT_EQ(cmd.pool_buffers.size(), 1u);
        const uint64_t base = cmd.pool_buffers[0].buffer->address;
        ASSERT_TRUE(cmd.begin_check && cmd.end_check);
        EXPECT_EQ(cmd.begin_check->address, base + c.begin_offset);
        EXPECT_EQ(cmd.end_check->address, base + c.end_offset);
        EXPECT_FALSE(cmd.IsStarted());
        const uint32_t begin_word = 0xAAAA, end_word = 0xBBBB;
        // Stands in for the device by storing the expected word. The copy is needed because offset
        // 3 gives an address a uint32_t may not be read or written through directly.
        std::memcpy(reinterpret_cast<void*>(cmd.begin_check->address), &begin_word, sizeof begin_word);
        EXPECT_TRUE(cmd.IsStarted()) << "the device's begin word, not the done flag";
        // The end word is still unwritten here, so started and done must differ at this point. In
        // the tightest case the begin word covers bytes 3 to 6 and the end word bytes 13 to 16, so
        // one store cannot disturb the other.
        EXPECT_FALSE(cmd.IsDone());
        std::memcpy(reinterpret_cast<void*>(cmd.end_check->address), &end_word, sizeof end_word);
        EXPECT_TRUE(cmd.IsDone());
    }
}

// Both offsets, 0 and 8, fit the 64-byte memspace, so the core count of 2 is what makes the
// command drop the check points. The call still succeeds.
TEST(CommandInto, TwoCoreNodeHasNoCheckPoints) {
    NodeParts parts;
    auto checks = MakeMemspace("checks", 64, MemspaceUsage::Internal);
    parts.record.num_cores = 2;
    parts.record.begin_check_point = CheckPoint{checks, 0, 1};
    parts.record.end_check_point = CheckPoint{checks, 8, 2};
    auto node = MakeNodeFrom(std::move(parts.record));
    auto builder = CommandBuilder::Create(node);
    auto command = Into(*builder);
    ASSERT_TRUE(command) << command.error().message();
    EXPECT_FALSE(command.value()->begin_check);
    EXPECT_FALSE(command.value()->end_check);
}

// The run-time shape of a bound value goes into its dynamic-information
// buffer only when the command is made: a failed call leaves the value and
// the buffer as they were.
TEST(CommandInto, FailedIntoLeavesTheValueAndItsDynamicInfoAlone) {
    NodeParts parts;
    // x's run-time dims and strides live at 16 and 64 of the output's memspace.
    auto x = MakeTensorVariable(
        "x", {KXRT4_TYPE_TAG_F32, {1, kDynamic}, {kDynamic, 4}, {}, {}, DynamicInfo{{}, parts.out_space, 16, 64}},
        parts.in_space);
    // Left unbound at first to make Into fail, then bound so that the same builder can succeed.
    auto spare = MakeMemspace("spare", 64, MemspaceUsage::GraphOutput);
    NodeSpec spec("conv");
    spec.inputs = {x};
    spec.outputs = {parts.out};
    parts.record = NodeRecordOf(spec);
    // The stride demand comes first and can be resolved; the second demand is the one that fails.
    // The failure thus arrives after the value's shape has been needed.
    parts.AddCall(
        {Register(1, GprTensorStride{x, 0}), Register(2, GprMemspace{spare, 0, GprAddressType::Device, 0, 0})});
    auto node = MakeNodeFrom(std::move(parts.record));

    // Three separate blocks, so a stray write into the output cannot be confused with data of the
    // other buffers.
    HostBlock in_block(4096), out_block(4096), spare_block(4096);
    auto in_buffer = BufferOver(parts.in_space, in_block);
    auto out_buffer = BufferOver(parts.out_space, out_block);
    auto value_builder = std::make_unique<ValueBuilder>(*x);
    // The value builder's setters return an error, so false means success here, the opposite of
    // the command builder's binds.
    ASSERT_FALSE(value_builder->SetBuffer(*in_buffer));
    // Ten f32 elements take 40 bytes, and the stride of 64 leaves a gap between rows. A stride of
    // 64 in the command therefore comes from the value, since a dense layout would give 40.
    const int64_t dims[] = {1, 10}, strides[] = {64, 4};
    ASSERT_FALSE(value_builder->SetTensorDims(dims, 2));
    ASSERT_FALSE(value_builder->SetTensorStrides(strides, 2));
    auto built = ValueBuilder::Into(std::move(value_builder));
    ASSERT_TRUE(built.value) << built.error.message;
    const Value& value = *built.value;

    auto builder = CommandBuilder::Create(node);
    ASSERT_TRUE(builder->BindBuffer(*out_buffer));
    ASSERT_TRUE(builder->BindValue(value));
    LogCapture log;
    auto failed = Into(*builder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "Memspace spare not binded");
    EXPECT_EQ(value.dynamic_info_buffer, nullptr);
    // 96 bytes reach past both targets: two 8-byte dims at 16 to 31 and two strides at 64 to 79.
    // The comparison relies on the block starting out zeroed.
    const std::vector<uint8_t> zeros(96, 0);
    EXPECT_EQ(std::memcmp(out_block.bytes(), zeros.data(), zeros.size()), 0) << "nothing written into the buffer";

    auto spare_buffer = BufferOver(spare, spare_block);
    // Enters the binding straight into the map under the memspace's id. The entry holds plain
    // pointers, so spare and its buffer must stay alive while the builder is used.
    builder->memspace_buffers.emplace(spare->unique_id, MemspaceBinding{spare.get(), spare_buffer.get()});
    auto command = Into(*builder);
    ASSERT_TRUE(command) << command.error().message();
    EXPECT_EQ(value.dynamic_info_buffer, out_buffer.get());
    int64_t written[2];
    // Reads dims back as two 64-bit integers, so the second one, 10, comes from byte 24. The array
    // is then reused for the strides.
    std::memcpy(written, out_block.bytes() + 16, sizeof written);
    EXPECT_EQ(written[1], 10);
    std::memcpy(written, out_block.bytes() + 64, sizeof written);
    EXPECT_EQ(written[0], 64);
    EXPECT_EQ(command.value()->core_task_values[0].calls[0][0].value, 64u) << "the stride the value set";
}

// A failed Into must leave the builder usable: the missing buffer is bound to the same builder and
// the second call succeeds, with the demand pointing at that buffer.
TEST(CommandInto, FailedIntoCanBeRepeatedAfterBinding) {
    NodeParts parts;
    parts.AddCall({Register(1, GprMemspace{parts.out_space, 0, GprAddressType::Host, 0, 0})});
    auto node = MakeNodeFrom(std::move(parts.record));
    auto builder = CommandBuilder::Create(node);
    LogCapture log;
    ASSERT_FALSE(Into(*builder));
    auto out_buffer = BufferOver(parts.out_space, parts.block);
    ASSERT_TRUE(builder->BindBuffer(*out_buffer));
    auto command = Into(*builder);
    ASSERT_TRUE(command) << command.error().message();
    EXPECT_EQ(command.value()->core_task_values[0].calls[0][0].buffer, out_buffer.get());
}

// ---- buffer counters ----

struct EarlyCommand {
    // Kept beside the command so that the memspaces and the block live as long as it does.
    NodeParts parts;
    Arc<Command> command;
    EarlyCommand() {
        // Clears counters and injected failures left by an earlier test. It must run before the
        // command is made, since the tests count live counters from zero.
        kx_nmu_test_reset();
        auto node = MakeNodeFrom(std::move(parts.record));
        auto builder = CommandBuilder::Create(node);
        // Has to be set before Into; the plain command in FailuresAreErrors shows what a command
        // without it does.
        builder->EnableSubmitEarlyByBufcnt();
        command = Into(*builder).take();
    }
    // Reads the counter through the driver rather than from the command. Starting from 0xFFFF
    // keeps a failed read from passing as a count of 0 or 1.
    static uint16_t Value(const nmu_wrapper::bufcnt::BufferCounter* counter) {
        uint16_t value = 0xFFFF;
        EXPECT_EQ(kx_nmu_core_bufcnt_get(counter->handle(), &value), 0);
        return value;
    }
};

// An early notification is remembered and applied when the counter is first acquired, which takes
// it from 0 to 1. A second acquisition asks for core 0 but gets the core 1 counter back, now at 2.
TEST(CommandBufferCounter, NotifyBeforeTheFirstAcquisition) {
    EarlyCommand e;
    ASSERT_TRUE(e.command->NotifyAllInputsReady());
    EXPECT_EQ(kx_nmu_test_live_bufcnts(), 0u) << "nothing to raise yet";
    auto counter = e.command->AcquireBufferCounter(1);
    ASSERT_TRUE(counter);
    ASSERT_NE(counter.value(), nullptr);
    EXPECT_EQ(counter.value()->core(), 1u);
    EXPECT_EQ(EarlyCommand::Value(counter.value()), 1);
    auto again = e.command->AcquireBufferCounter(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), counter.value()) << "the counter stays on the core it was made for";
    EXPECT_EQ(EarlyCommand::Value(counter.value()), 2) << "each later run finds its counter raised";
}

// With the counter already there, the notification raises it directly from 0 to 1. Inputs may be
// reported ready once per command; a second report is refused as bad data.
TEST(CommandBufferCounter, NotifyAfterAcquisitionRaisesAtOnce) {
    EarlyCommand e;
    auto counter = e.command->AcquireBufferCounter(0);
    ASSERT_TRUE(counter);
    EXPECT_EQ(EarlyCommand::Value(counter.value()), 0);
    ASSERT_TRUE(e.command->NotifyAllInputsReady());
    EXPECT_EQ(EarlyCommand::Value(counter.value()), 1);
    LogCapture log;
    auto second = e.command->NotifyAllInputsReady();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().status(), kxrt4::Status::BadData);
    // The counter belongs to the command, so the pointer held by the test dangles after this line
    // and must not be read again.
    e.command.Reset();
    EXPECT_EQ(kx_nmu_test_live_bufcnts(), 0u) << "the last reference frees the counter";
}

TEST(CommandBufferCounter, FailuresAreErrors) {
    NodeParts parts;
    auto node = MakeNodeFrom(std::move(parts.record));
    // Built without early submission. The temporary builder lives until the end of this statement,
    // long enough for Into.
    auto plain = Into(*CommandBuilder::Create(node)).take();
    LogCapture log;
    auto refused = plain->NotifyAllInputsReady();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "Buffer count has not been enabled in command builder");
    // Success with a null counter means the feature is off, which is different from an error.
    // Callers have to test both the result and the pointer.
    auto none = plain->AcquireBufferCounter(0);
    ASSERT_TRUE(none);
    EXPECT_EQ(none.value(), nullptr);

    EarlyCommand e;
    // The last argument limits the injected failure to one allocation, so the next acquisition
    // works and shows that the failed one left the command usable.
    kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_ALLOC, KX_NMU_ERR_BUSY, 1);
    EXPECT_FALSE(e.command->AcquireBufferCounter(0)) << "a refused allocation is an error, not a stop";
    ASSERT_TRUE(e.command->AcquireBufferCounter(0));
    // The counter now exists, so the notification goes straight to the update that is set to fail.
    kx_nmu_test_fail(KX_NMU_TEST_OP_BUFCNT_UPDATE, KX_NMU_ERR_BUSY, 1);
    auto raise = e.command->NotifyAllInputsReady();
    ASSERT_FALSE(raise);
    EXPECT_EQ(raise.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(raise.error().message().rfind("Cannot increase bufcnt ", 0), 0u);
}

// Whichever of the notification and the first acquisition comes second
// raises the counter: never both missing it.
TEST(CommandBufferCounter, RacingNotifyAndAcquireRaiseAtLeastOnce) {
    // Thread timing varies, so the race is repeated with a fresh command each round.
    for (int round = 0; round < 50; ++round) {
        EarlyCommand e;
        // Written by the acquiring thread and read after both joins, which order the accesses
        // without a lock.
        const nmu_wrapper::bufcnt::BufferCounter* counter = nullptr;
        std::thread acquirer([&] {
            auto c = e.command->AcquireBufferCounter(0);
            if (c) counter = c.value();
        });
        std::thread notifier([&] { EXPECT_TRUE(e.command->NotifyAllInputsReady()); });
        acquirer.join();
        notifier.join();
        ASSERT_NE(counter, nullptr);
        // A lower bound rather than an exact count: a round where both sides raise the counter is
        // accepted, one where neither does is not.
        EXPECT_GE(EarlyCommand::Value(counter), 1);
    }
}

// The 256 bytes are 32 words, or 16 pairs. The first word of pair i has bit i set and the second
// is the plain word: word 6 opens pair 3, hence + 8, and word 30 opens pair 15. The last check
// compares pointers, so the block must be shared and not rebuilt.
TEST(CheckInstructionBlock, PairsCarryOneBitEach) {
    EnsureTestMarch();
    auto block = CheckInstructionBlock();
    ASSERT_TRUE(block);
    const auto* words = reinterpret_cast<const uint64_t*>(block.value()->data());
    EXPECT_EQ(block.value()->length(), 256u);
    EXPECT_EQ(words[6], kCheckInstructionWord + 8);
    EXPECT_EQ(words[7], kCheckInstructionWord);
    EXPECT_EQ(words[30], kCheckInstructionWord | (uint64_t{1} << 15));
    EXPECT_EQ(CheckInstructionBlock().value(), block.value()) << "one block per process";
}

}  // namespace
}  // namespace kxrt4_cmd::testing
