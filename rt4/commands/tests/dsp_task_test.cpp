// The DSP task of a pipeline of DSP nodes: its raw data with the nodes' DSP
// information read back, and its mapping for a DSP core against the DSP
// driver stand-in, failures included.
#include <gtest/gtest.h>
#include <kx_nmu.h>
#include <kx_vdsp.h>

#include <cstring>

#include "command_fixture.h"
#include "dsp_node_info.h"
#include "kxrt4/kxrt4_command.h"
#include "pipeline.h"

namespace kxrt4_cmd::testing {
namespace {

namespace dsp = kxfw_fb::dsp;

// DSP nodes over one input buffer: each loads the buffer at an offset in its
// core-0 call and runs one kernel over the input and an L1M variable.
struct DspSetup {
    Arc<Memspace> space = MakeMemspace("dsp_in", 512, MemspaceUsage::GraphInput);
    // Core-local memory that has no host buffer, so the DSP information must describe it without
    // referring to a memory of the task.
    Arc<Memspace> local = MakeMemspace("dsp_local", 64, MemspaceUsage::Temporary, MemspaceLocation::L1m);
    Arc<Variable> in = MakeTensorVariable("in", TensorSpec(KXRT4_TYPE_TAG_UI8, {512}), space);
    Arc<Variable> scratch = MakeTensorVariable("scratch", TensorSpec(KXRT4_TYPE_TAG_UI8, {64}), local);
    // A DDR variable of a memspace that no value of the node addresses.
    Arc<Variable> unbound = MakeTensorVariable("weights", TensorSpec(KXRT4_TYPE_TAG_UI8, {64}),
                                               MakeMemspace("dsp_weights", 128, MemspaceUsage::Temporary));
    // Read by MakeInfo while a node is added, so it must be set before Add is called.
    bool with_unbound = false;
    // Larger than the 512-byte memspace; the buffer laid over it has the size of the memspace. It
    // is declared before the buffer so that it is destroyed after it.
    HostBlock block{4096};
    std::unique_ptr<Buffer> buffer;
    // Nodes, commands and the buffer stay here for the whole test, so a pipeline made from them
    // must be declared after the setup and go first.
    std::vector<Arc<Node>> nodes;
    std::vector<Arc<Command>> commands;

    DspSetup() {
        EnsureTestMarch();
        kx_nmu_test_reset();
        kx_vdsp_test_reset();
        buffer = BufferOver(space, block);
    }
    // Runs after a pipeline declared later in the test has released its mappings, so it clears
    // what remains for the next test, such as an unused injected failure.
    ~DspSetup() { kx_vdsp_test_reset(); }

    // A node whose call on `core` loads the buffer at `offset` and a
    // constant, with DSP information when `with_info` is set.
    void Add(const std::string& name, uint64_t offset, bool with_info = true, uint32_t core = 0) {
        NodeSpec spec(name);
        spec.inputs = {in};
        Node::Record record = NodeRecordOf(spec);
        record.device_category = DeviceCategory::Dsp;
        // Value 0 of the call is the buffer and value 1 the constant. The DSP task can use the
        // first as a memory; the second has no DSP form, which the warning test relies on.
        record.acu_function_calls.push_back(
            {core,
             {{GprEntry{GprKey::Register, GprMemspace{space, offset, GprAddressType::Device, 0, 0}, 1},
               GprEntry{GprKey::Register, GprConstant{5}, 2}}},
             {std::nullopt}});
        if (with_info) record.dsp_info = MakeInfo();
        // The node is stored first because the builder is made from the stored one, and the test
        // needs it to stay alive.
        nodes.push_back(MakeNodeFrom(std::move(record)));
        auto builder = CommandBuilder::Create(nodes.back());
        // Every node binds the same buffer, so nodes differ in offset and name but share one
        // region of host memory.
        EXPECT_TRUE(builder->BindBuffer(*buffer));
        auto command = Into(*builder);
        EXPECT_TRUE(command) << command.error().message();
        commands.push_back(command.take());
    }
    // One kernel over the input and the L1M variable.
    std::unique_ptr<DspNodeInfo> MakeInfo() {
        auto info = std::make_unique<DspNodeInfo>();
        auto image = kxrt4_mem::UnifiedBuffer::new_block(4096, "dsp_task", 9);
        EXPECT_TRUE(image);
        info->image = image.take();
        // The code is 100 bytes long inside a copy stride of 4096. The task must report the
        // length, not the stride, as the size of the code memory.
        info->image_length = 100;
        info->copy_stride = 4096;
        DspKernel kernel;
        kernel.name = "dsp_main";
        kernel.entry_address = 7;
        // Read back later as object index 5 on the NMU with sync type Notify, which is what the 1
        // stands for.
        kernel.pre_sync = {CommSync{5, CommObjectType::Nmu, 1}};
        info->kernels.push_back(kernel);
        info->variables = {in, scratch};
        if (with_unbound) info->variables.push_back(unbound);
        // Positions in the variables list: 0 is the input and 1 the L1M scratch. The unbound
        // variable would be number 2, which no kernel uses, yet it is still checked when the task
        // is made.
        info->kernel_variable_indexes = {{0, 1}};
        // One descriptor per variable, so the size follows the list above and must be set after
        // the optional variable is added.
        info->variable_descriptors.assign(info->variables.size() * kDspDescriptorSize, 0x42);
        return info;
    }
    std::unique_ptr<Pipeline> MakePipeline() {
        auto pipeline = Pipeline::Make(commands);
        EXPECT_TRUE(pipeline) << pipeline.error().message();
        return pipeline.take();
    }
};

// The DSP addresses written into the basic info's memories.
std::vector<uint64_t> DeviceAddresses(DspTask& task) {
    auto info = task.Info();
    EXPECT_TRUE(info) << info.error().message();
    std::vector<uint64_t> addresses;
    const auto memories = *info.value()->basic_info->memories();
    for (const auto m : memories) addresses.push_back(*(*m.device_addrs())[0].addr());
    return addresses;
}

// Each node with DSP information adds four memories, so the second node's run from 4 to 7. The
// indices in its DSP information count over the whole task and are not relative to the node.
TEST(DspTask, RawDataCarriesEachNodesDspInformation) {
    DspSetup s;
    s.Add("first", 16);
    s.Add("second", 64);
    auto pipeline = s.MakePipeline();
    auto task = pipeline->dsp_task();
    ASSERT_TRUE(task) << task.error().message();
    auto info = task.value()->Info();
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value(), task.value()->Info().value()) << "parsed once";
    const auto memories = *info.value()->basic_info->memories();
    // Per node: its buffer region, its code, its argument copy, its blob.
    ASSERT_EQ(memories.size(), 8u);
    EXPECT_EQ(memories[0].host_addr(), s.buffer->address + 16);
    EXPECT_EQ(memories[4].host_addr(), s.buffer->address + 64);
    EXPECT_EQ(memories[1].size(), 100u) << "the first copy of the code";
    // One descriptor for each of the two variables.
    EXPECT_EQ(memories[2].size(), 2 * kDspDescriptorSize);
    const auto tasks = *info.value()->detail_info->tasks();
    ASSERT_EQ(tasks.size(), 2u);
    const auto place = tasks[1].dsp_info();
    ASSERT_TRUE(place);
    // The node's entry points at its serialized DSP information, the last of its four memories: 4
    // + 3 = 7.
    EXPECT_EQ(place->index(), 7u);
    const auto blob = memories[place->index()];
    // The information is a buffer of its own inside a memory, so it is verified from that memory's
    // host address and size before any field is read.
    auto dsp_info = dsp::DspInfo::VerifyRoot(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.host_addr()), blob.size()));
    ASSERT_TRUE(dsp_info) << dsp_info.error().Text();
    // Memory 5 is the second node's code and 6 its argument copy, the same order as memories 1 and
    // 2 of the first node.
    EXPECT_EQ(dsp_info->elf_mem()->idx(), 5u);
    EXPECT_EQ(dsp_info->vars()->mem()->idx(), 6u);
    const auto kernel = (*dsp_info->kernels())[0];
    EXPECT_EQ(kernel.sym_reloc()->idx(), 7u);
    EXPECT_EQ(std::vector<uint32_t>(kernel.args()->begin(), kernel.args()->end()), (std::vector<uint32_t>{0, 1}));
    const auto message = *(*kernel.pre_sync_point())[0].msg_info();
    EXPECT_EQ(message.idx(), 5u);
    EXPECT_EQ(message.object(), kxfw_fb::SyncObject::Nmu);
    EXPECT_EQ(message.sync_type(), kxfw_fb::SyncType::Notify);
    const auto refs = *dsp_info->vars()->refs();
    ASSERT_EQ(refs.size(), 2u);
    // The second variable's descriptor follows the first one in the argument copy.
    EXPECT_EQ(refs[1].offset(), 192);
    // The input resolves to memory 0 although this node's own region is memory 4, because the
    // lookup goes by memspace and both regions belong to the same one.
    const auto ddr = (*refs[0].reloc_item())[0];
    EXPECT_EQ(ddr.mem_kind(), kxfw_fb::MemKind::Ddr);
    EXPECT_EQ(ddr.reloc_desc()->idx(), 0u) << "the first memory registered for the memspace";
    // An L1M variable has no memory in the task, so it carries its size and no relocation target.
    const auto l1m = (*refs[1].reloc_item())[0];
    EXPECT_EQ(l1m.mem_kind(), kxfw_fb::MemKind::L1m);
    EXPECT_FALSE(l1m.reloc_desc());
    EXPECT_EQ(l1m.reloc_size(), 64u);
}

// Follows one task through its life: unbound, bound to core 0, bound again, bound to core 1 as
// well, then released.
TEST(DspTask, MappingForBothCoresAndRelease) {
    DspSetup s;
    s.Add("node", 0);
    auto pipeline = s.MakePipeline();
    DspTask& task = *pipeline->dsp_task().value();
    // A borrowed handle takes no reference, so it is not destroyed here and is valid as long as
    // the pipeline is.
    const Kxrt4ObjectHandle handle = kxrt4::handle::borrowed(&task);
    // Size and device start at 1 and host at 0, so each getter has to write its output for the
    // checks to hold.
    uint64_t size = 1, device = 1, host = 0;
    EXPECT_EQ(kxrt4DspTaskGetSize(handle, &size), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4DspTaskGetDeviceAddr(handle, &device), KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4DspTaskGetHostAddr(handle, &host), KXRT4_STATUS_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(device, 0u);
    EXPECT_EQ(host, reinterpret_cast<uint64_t>(task.raw_data.data()));

    ASSERT_EQ(kxrt4DspTaskSetCoreId(handle, 0), KXRT4_STATUS_OK);
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 5u) << "four memories and the raw data";
    // The first 8 bytes of the raw data are left out of the mapping, so the mapped range starts at
    // byte 8 and is 8 bytes shorter.
    EXPECT_EQ(task.size, task.raw_data.length() - 8);
    const uint64_t header = reinterpret_cast<uint64_t>(task.raw_data.data()) + 8;
    EXPECT_EQ(kx_vdsp_test_mapping_size(0, header), task.size);
    // One 64-bit field holds both cores' addresses: core 0 in the low 32 bits and core 1 in the
    // high 32. With core 0 alone bound, the high half is zero.
    const uint64_t core0 = task.device_addresses;
    EXPECT_NE(core0, 0u);
    EXPECT_EQ(core0 >> 32, 0u);
    for (uint64_t a : DeviceAddresses(task)) {
        EXPECT_NE(a, 0u);
        EXPECT_EQ(a >> 32, 0u);
    }
    // Binding a core twice must not map again, or the extra mappings would change the count that
    // release has to bring back to zero.
    const uint32_t calls = kx_vdsp_test_map_calls();
    EXPECT_EQ(kxrt4DspTaskSetCoreId(handle, 0), KXRT4_STATUS_OK);
    EXPECT_EQ(kx_vdsp_test_map_calls(), calls) << "a mapped core is left as it is";

    ASSERT_EQ(task.SetCoreId(1), KXRT4_STATUS_OK);
    // Binding core 1 fills the high half and keeps the low one. The addresses inside the memories
    // behave differently: they hold the latest core alone, so their low half is now zero.
    EXPECT_EQ(task.device_addresses & 0xFFFFFFFFu, core0);
    EXPECT_NE(task.device_addresses >> 32, 0u);
    for (uint64_t a : DeviceAddresses(task)) EXPECT_EQ(a & 0xFFFFFFFFu, 0u) << "the last core's addresses";

    // The pipeline owns the task, so the task reference and the handle are dead after this line.
    // Both cores must be unmapped by then.
    pipeline.reset();
    EXPECT_EQ(kx_vdsp_test_mapping_count(0), 0u) << "released with its pipeline";
    EXPECT_EQ(kx_vdsp_test_mapping_count(1), 0u);
}

// A mapping that fails part way leaves nothing mapped for the core.
TEST(DspTask, FailedMappingUndoesWhatItMapped) {
    DspSetup s;
    s.Add("node", 0);
    auto pipeline = s.MakePipeline();
    DspTask& task = *pipeline->dsp_task().value();
    // A full binding takes five mappings, so these counts refuse the first, the third and the last
    // one. The last case has the most to undo.
    for (uint32_t successes : {0u, 2u, 4u}) {
        SCOPED_TRACE(successes);
        kx_vdsp_test_fail_map_after(successes, KX_VDSP_ERR_NO_MEMORY);
        LogCapture log;
        // The driver's own code is returned as it is, not turned into a runtime status.
        EXPECT_EQ(task.SetCoreId(0), KX_VDSP_ERR_NO_MEMORY);
        EXPECT_TRUE(log.Has("kxrt4_cmd::dsp_task", "dsp task map failed"));
        EXPECT_TRUE(log.Has("kxrt4_cmd::dsp_task_mem", "kx vdsp map failed vir_addr: 0x"));
        EXPECT_EQ(kx_vdsp_test_mapping_count(0), 0u);
        EXPECT_EQ(task.device_addresses, 0u);
        EXPECT_EQ(task.size, 0u);
    }
    // Address and size went back to zero after each failure, so the core counts as unmapped and
    // can be bound again.
    EXPECT_EQ(task.SetCoreId(0), KXRT4_STATUS_OK) << "a later binding succeeds";
}

// The core id is signed, so -1 has to be refused as well as 2 and above. The unchanged call count
// shows that the check comes before any mapping.
TEST(DspTask, CoreIdsBeyondTheTwoCoresAreRefusedBeforeTheDriver) {
    DspSetup s;
    s.Add("node", 0);
    auto pipeline = s.MakePipeline();
    DspTask& task = *pipeline->dsp_task().value();
    const uint32_t calls = kx_vdsp_test_map_calls();
    for (int32_t core : {2, 3, -1, INT32_MAX}) {
        SCOPED_TRACE(core);
        EXPECT_EQ(task.SetCoreId(core), KXRT4_STATUS_INVALID_ARGUMENT);
    }
    EXPECT_EQ(kx_vdsp_test_map_calls(), calls);
    EXPECT_EQ(task.device_addresses, 0u);
}

// Looks through the cache operations from index `from` on for one clean that covers the raw data
// from its first to its last byte. A wider clean counts; two partial ones do not.
bool Cleaned(const DspTask& task, uint32_t from) {
    for (uint32_t i = from; i < kx_nmu_test_cache_op_count(); ++i) {
        kx_nmu_test_cache_op_t op;
        // An operation that cannot be read is skipped, so it can neither pass nor end the search.
        if (kx_nmu_test_cache_op(i, &op) != 0) continue;
        if (op.operation == KX_NMU_CACHE_CLEAN && op.addr <= reinterpret_cast<uint64_t>(task.raw_data.data()) &&
            op.addr + op.size >= reinterpret_cast<uint64_t>(task.raw_data.data()) + task.raw_data.length())
            return true;
    }
    return false;
}

TEST(DspTask, RawDataIsCleanedForTheDsp) {
    DspSetup s;
    s.Add("node", 0);
    auto pipeline = s.MakePipeline();
    // Taken before the task is asked for, because making the task is what writes and cleans the
    // raw data.
    const uint32_t before = kx_nmu_test_cache_op_count();
    DspTask& task = *pipeline->dsp_task().value();
    EXPECT_TRUE(Cleaned(task, before)) << "once written";
    // A new starting point, so the clean done when the task was made cannot satisfy the second
    // check. Binding writes addresses into the raw data, which therefore has to be cleaned again.
    const uint32_t mapped = kx_nmu_test_cache_op_count();
    ASSERT_EQ(task.SetCoreId(0), KXRT4_STATUS_OK);
    EXPECT_TRUE(Cleaned(task, mapped)) << "once its DSP addresses are written";
}

TEST(DspTask, BufferValuesBecomeMemoriesAndNodesEntries) {
    DspSetup s;
    // None of these nodes has DSP information, so each contributes at most its buffer region. With
    // a 512-byte buffer, offset 16 leaves 496 bytes, while 4096 lies past the end and falls back
    // to all 512.
    s.Add("first", 16, false);
    s.Add("beyond", 4096, false);  // an offset beyond the buffer maps the whole buffer
    s.Add("elsewhere", 0, false, 1);  // no work on core 0: nothing at all
    auto pipeline = s.MakePipeline();
    LogCapture log;
    auto task = pipeline->dsp_task();
    ASSERT_TRUE(task) << task.error().message();
    // A second request returns the same task, so pointers to it stay good while the pipeline
    // lives.
    EXPECT_EQ(pipeline->dsp_task().value(), task.value()) << "made once";
    // The value is skipped and the task made: warned about, not an error,
    // naming the value and its node.
    for (const char* node : {"first", "beyond"}) {
        // The warning must name the value's position, kind and register together with the node,
        // since that is what a reader can look up in the model.
        const std::string skipped =
            log.Line("kxrt4_cmd::task", std::string("The DSP does not support the corresponding TaskValue type: "
                                                    "value 1 (Constant, register 2) of function call 0 of node `") +
                                            node + "` is left out");
        EXPECT_NE(skipped.find(" WARN kxrt4_cmd::task] "), std::string::npos) << node << ": " << skipped;
    }
    DspTask& t = *task.value();
    EXPECT_EQ(t.host_address, reinterpret_cast<uint64_t>(t.raw_data.data()));
    // The raw data closes with an 8-byte end mark.
    EXPECT_EQ(std::memcmp(t.raw_data.data() + t.raw_data.length() - 8, "KXFW_END", 8), 0);
    auto info = t.Info();
    ASSERT_TRUE(info) << info.error().message();
    const auto memories = *info.value()->basic_info->memories();
    // Two memories and not three: the node on core 1 adds neither a memory nor an entry.
    ASSERT_EQ(memories.size(), 2u);
    EXPECT_EQ(memories[0].host_addr(), s.buffer->address + 16);
    EXPECT_EQ(memories[0].size(), s.buffer->size - 16);
    EXPECT_EQ(memories[1].host_addr(), s.buffer->address);
    EXPECT_EQ(memories[1].size(), s.buffer->size);
    // No core has been bound yet, which the task shows as -1 because 0 is a real core.
    EXPECT_EQ(info.value()->basic_info->core_index(), -1);
    const auto tasks = *info.value()->detail_info->tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0].node_name(), "first");
    EXPECT_FALSE(tasks[0].dsp_info());
    EXPECT_EQ(tasks[1].node_name(), "beyond");
}

TEST(DspTask, FailedPreparationIsTriedAgain) {
    DspSetup s;
    // Offset 512 equals the buffer's size, so 512 - 512 = 0 bytes remain. Unlike an offset beyond
    // the end, this one does not fall back to the whole buffer.
    s.Add("empty", 512);  // the offset at the end leaves nothing to map
    auto pipeline = s.MakePipeline();
    LogCapture log;
    auto failed = pipeline->dsp_task();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(failed.error().message(), "generate a invalid relocatable memory with size 0");
    // A failure is not kept as the result, so the next request prepares the task afresh.
    EXPECT_FALSE(pipeline->dsp_task()) << "tried again, failing again";
    // Ownership passes from the unique pointer to the handle, so the pipeline has to be freed
    // through kxrt4PipelineDestroy below.
    Kxrt4ObjectHandle handle = OwnedHandle(pipeline.release());
    // Starts non-zero to show that a failing call clears the output handle instead of leaving old
    // contents in it.
    Kxrt4ObjectHandle out{1, 1};
    EXPECT_EQ(kxrt4PipelineGetDspTask(handle, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out.object, 0u);
    EXPECT_EQ(kxrt4PipelineDestroy(&handle), KXRT4_STATUS_OK);
}

// The refusal names the variable by what a reader finds in the model, not
// by a host address.
TEST(DspTask, VariableWithoutMemoryIsRefusedByName) {
    DspSetup s;
    // Must come before Add, which builds the DSP information with the extra variable in it.
    s.with_unbound = true;
    s.Add("first", 16);
    auto pipeline = s.MakePipeline();
    LogCapture log;
    auto task = pipeline->dsp_task();
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(task.error().message(),
              "DSP variable `weights` at offset 0 of memspace `dsp_weights` cannot get the value from mem_hash: "
              "no memory of the DSP task holds the buffer bound to the memspace");
    // The same text goes to the log and to the caller.
    EXPECT_TRUE(log.Has("kxrt4_cmd::dsp_task", task.error().message()));
}

// Making the task works without DSP information; binding it to a core does not. The refusal comes
// before the driver is called, so nothing has to be undone.
TEST(DspTask, TaskWithoutDspInformationCannotBeBound) {
    DspSetup s;
    s.Add("plain", 0, false);
    auto pipeline = s.MakePipeline();
    DspTask& task = *pipeline->dsp_task().value();
    EXPECT_EQ(task.SetCoreId(0), KXRT4_STATUS_BAD_DATA);
    EXPECT_EQ(kx_vdsp_test_map_calls(), 0u);
}

TEST(DspTaskInfos, ParseFailures) {
    // One byte short of the 8 that the parser needs before it can read anything.
    const uint8_t seven[7] = {};
    LogCapture log;
    auto short_blob = DspTaskInfos::Parse(seven, 7);
    ASSERT_FALSE(short_blob);
    EXPECT_EQ(short_blob.error().message(), "task buffer size should greater than 8, but actual size is 7");
    EXPECT_EQ(short_blob.error().status(), kxrt4::Status::InternalError);
    // The first byte is 0xFF and the rest are zero, so the leading little-endian number is 255,
    // far more than the 16 bytes given. The parser has to notice this before following it.
    const uint8_t header_beyond[16] = {0xFF};
    EXPECT_EQ(DspTaskInfos::Parse(header_beyond, 16).error().message(), "get task header data error");
    EXPECT_TRUE(log.Has("kxrt4_cmd::dsp_task", "get task header data error"));
}

}  // namespace
}  // namespace kxrt4_cmd::testing
