// The export sweep over the runtime's handles: every exported function that
// reads the object of a handle is given a live handle of each other kind,
// and refuses it with KXRT4_STATUS_INVALID_ARGUMENT, without hanging and
// without touching the other object. The sweep's table is held against the
// library's export table, so a new exported function cannot be left out.
#include <elf.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_fixture.h"
#include "handle.hpp"
#include "kxm4_builder.h"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"

namespace kxrt4_cmd::testing {
namespace {

using Kind = kxrt4::handle::ObjectKind;
using Handle = Kxrt4ObjectHandle;

const char* KindName(Kind kind) {
    switch (kind) {
#define KXRT4_KIND_NAME(name) \
    case Kind::name:          \
        return #name;
        KXRT4_OBJECT_KINDS(KXRT4_KIND_NAME)
#undef KXRT4_KIND_NAME
    }
    return "?";
}

// The exported kxrt4* functions of the library file, from its dynamic
// symbol table.
std::set<std::string> ExportedFunctions(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    std::set<std::string> names;
    if (file.size() < sizeof(Elf64_Ehdr)) return names;
    Elf64_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    for (uint16_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        std::memcpy(&section, file.data() + header.e_shoff + uint64_t{i} * header.e_shentsize,
                    sizeof section);
        if (section.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        std::memcpy(&strings,
                    file.data() + header.e_shoff + uint64_t{section.sh_link} * header.e_shentsize,
                    sizeof strings);
        for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= section.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, file.data() + section.sh_offset + at, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
            const std::string name(file.data() + strings.sh_offset + symbol.st_name);
            if (name.rfind("kxrt4", 0) == 0) names.insert(name);
        }
    }
    return names;
}

// Stops the program, naming the call, when one call does not return within
// the bound: a hang fails the sweep instead of stalling it.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              std::unique_lock lock(mutex_);
              while (!done_) {
                  if (!busy_) {
                      changed_.wait(lock);
                      continue;
                  }
                  const uint64_t call = calls_;
                  if (!changed_.wait_for(lock, std::chrono::seconds(30),
                                         [&] { return done_ || calls_ != call; })) {
                      std::fprintf(stderr, "hung: %s\n", current_.c_str());
                      std::_Exit(3);
                  }
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    template <class Call>
    Kxrt4Status Run(const std::string& what, Call&& call) {
        {
            std::lock_guard lock(mutex_);
            current_ = what;
            busy_ = true;
            ++calls_;
        }
        changed_.notify_all();
        const Kxrt4Status status = call();
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            ++calls_;
        }
        changed_.notify_all();
        return status;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string current_;
    bool busy_ = false;
    bool done_ = false;
    uint64_t calls_ = 0;
    std::thread thread_;
};

// One handle argument of an exported function: its kind, and the call with
// a given handle in that place (every other argument valid).
struct Entry {
    const char* name;
    Kind kind;
    std::function<Kxrt4Status(Handle)> call;
};

class HandleKindSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        EnsureTestMarch();
        live_.reserve(32);  // the references Make hands out stay valid
        kx_nmu_test_reset();
        kx_nmu_test_set_defer_pre_process(1);
        kxrt4_loader::testing::SampleOptions options;
        options.with_dsp = true;
        file_ = kxrt4_loader::testing::SampleModel(options);

        ASSERT_EQ(kxrt4GetToolkitVersion(&Make(Kind::Version)), KXRT4_STATUS_OK);
        const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
        ASSERT_EQ(kxrt4LoggerCreate(&config, &Make(Kind::Logger)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4InstanceBuilderCreate(0, &Make(Kind::InstanceBuilder)), KXRT4_STATUS_OK);
        Handle builder{};
        ASSERT_EQ(kxrt4InstanceBuilderCreate(0, &builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4InstanceBuilderInto(&builder, &Make(Kind::Instance)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PreInitBuilderCreate(&Make(Kind::PreInitBuilder)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PreInitBuilderCreate(&builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PreInitBuilderInto(&builder, &Make(Kind::PreInit)), KXRT4_STATUS_OK);
        ASSERT_EQ(
            kxrt4KxmHeaderCreateByAddress({}, file_.data(), file_.size(), &Make(Kind::KxmHeader)),
            KXRT4_STATUS_OK);
        Handle& kxm = Make(Kind::Kxm);
        ASSERT_EQ(kxrt4KxmCreateByAddress({}, file_.data(), file_.size(), 0, &kxm),
                  KXRT4_STATUS_OK);
        Handle& graph = Make(Kind::Graph);
        ASSERT_EQ(kxrt4KxmGetGraphByName(kxm, "main", &graph), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4KxmGetGraphGroup(kxm, 0, &Make(Kind::GraphGroup)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4KxmGetDescription(kxm, &Make(Kind::Description)), KXRT4_STATUS_OK);
        // The sample has no dynamic tensor: a variable of one made here.
        const auto shapes = MakeMemspace("shapes", 64, MemspaceUsage::Temporary);
        dynamic_ = MakeTensorVariable(
            "d", {KXRT4_TYPE_TAG_F32, {kDynamic}, {4}, {}, {}, DynamicInfo{{}, shapes, 0, 8}},
            MakeMemspace("in", 64, MemspaceUsage::GraphInput));
        ASSERT_EQ(kxrt4VariableGetTensorDynamicInfo(BorrowedHandle(dynamic_.get()),
                                                    &Make(Kind::DynamicInfo)),
                  KXRT4_STATUS_OK);
        Handle& node = Make(Kind::Node);
        ASSERT_EQ(kxrt4GraphGetNode(graph, 0, &node), KXRT4_STATUS_OK);
        Handle& variable = Make(Kind::Variable);
        ASSERT_EQ(kxrt4GraphGetInputVariable(graph, 0, &variable), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4VariableGetType(variable, &Make(Kind::Type)), KXRT4_STATUS_OK);
        Handle& memspace = Make(Kind::Memspace);
        ASSERT_EQ(kxrt4VariableGetMemspace(variable, &memspace), KXRT4_STATUS_OK);
        ASSERT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(1, 0, &Make(Kind::LogicalDevice)),
                  KXRT4_STATUS_OK);
        blocks_.push_back(std::make_unique<HostBlock>(4096));
        Handle& buffer = Make(Kind::Buffer);
        ASSERT_EQ(kxrt4BufferCreate(memspace, blocks_.back()->address(), &buffer), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4ValueBuilderCreate(variable, &Make(Kind::ValueBuilder)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4ValueBuilderCreate(variable, &builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4ValueBuilderSetBuffer(builder, buffer), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4ValueBuilderInto(&builder, &Make(Kind::Value)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4CommandBuilderCreate(node, &Make(Kind::CommandBuilder)), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &Make(Kind::PipelineBuilder)), KXRT4_STATUS_OK);
        ASSERT_NO_FATAL_FAILURE(MakePipeline(node, &Make(Kind::Command), &Make(Kind::Pipeline)));
        ASSERT_EQ(kxrt4PipelineGetNmuTask2(Of(Kind::Pipeline), 0, &Make(Kind::NmuTask)),
                  KXRT4_STATUS_OK);
        Handle dsp_node{};
        ASSERT_EQ(kxrt4GraphGetNode(graph, 2, &dsp_node), KXRT4_STATUS_OK);
        ASSERT_NO_FATAL_FAILURE(MakePipeline(dsp_node, &dsp_command_, &dsp_pipeline_));
        ASSERT_EQ(kxrt4PipelineGetDspTask(dsp_pipeline_, &Make(Kind::DspTask)), KXRT4_STATUS_OK);
        for (const auto& [kind, handle] : live_) ASSERT_NE(handle.object, 0u) << KindName(kind);
    }

    void TearDown() override {
        kxrt4PipelineDestroy(&dsp_pipeline_);
        kxrt4CommandDestroy(&dsp_command_);
        kxrt4PipelineDestroy(&Of(Kind::Pipeline));
        kxrt4CommandDestroy(&Of(Kind::Command));
        kxrt4PipelineBuilderInto(&Of(Kind::PipelineBuilder), nullptr);
        kxrt4CommandBuilderInto(&Of(Kind::CommandBuilder), nullptr);
        kxrt4ValueDestroy(&Of(Kind::Value));
        kxrt4ValueBuilderInto(&Of(Kind::ValueBuilder), nullptr);
        for (auto& b : bound_) kxrt4BufferDestroy(&b);
        kxrt4BufferDestroy(&Of(Kind::Buffer));
        KXRT4_LOGICAL_DEVICE_IAPI.release(&Of(Kind::LogicalDevice));
        kxrt4KxmDestroy(&Of(Kind::Kxm));
        kxrt4KxmHeaderDestroy(&Of(Kind::KxmHeader));
        kxrt4InstanceBuilderInto(&Of(Kind::InstanceBuilder), nullptr);
        kxrt4PreInitBuilderInto(&Of(Kind::PreInitBuilder), nullptr);
        kxrt4LoggerDestroy(&Of(Kind::Logger));
        kx_nmu_test_reset();
    }

    Handle& Make(Kind kind) { return live_.emplace_back(kind, Handle{}).second; }
    Handle& Of(Kind kind) {
        for (auto& [k, h] : live_)
            if (k == kind) return h;
        static Handle none{};
        return none;
    }

    // A command of the node with a buffer bound to each memspace the caller
    // provides, and a pipeline of it.
    void MakePipeline(Handle node, Handle* command, Handle* pipeline) {
        Handle builder{};
        ASSERT_EQ(kxrt4CommandBuilderCreate(node, &builder), KXRT4_STATUS_OK);
        uint64_t count = 0;
        ASSERT_EQ(kxrt4NodeGetNumMemspaces(node, &count), KXRT4_STATUS_OK);
        for (uint64_t i = 0; i < count; ++i) {
            Handle memspace{}, constant{}, buffer{};
            ASSERT_EQ(kxrt4NodeGetMemspace(node, i, &memspace), KXRT4_STATUS_OK);
            if (kxrt4MemspaceGetConstantBuffer(memspace, &constant) == KXRT4_STATUS_OK &&
                constant.object)
                continue;
            blocks_.push_back(std::make_unique<HostBlock>(4096));
            ASSERT_EQ(kxrt4BufferCreate(memspace, blocks_.back()->address(), &buffer),
                      KXRT4_STATUS_OK);
            bound_.push_back(buffer);
            ASSERT_EQ(kxrt4CommandBuilderBindBuffer(builder, buffer), KXRT4_STATUS_OK);
        }
        ASSERT_EQ(kxrt4CommandBuilderInto(&builder, command), KXRT4_STATUS_OK);
        Handle pipeline_builder{};
        ASSERT_EQ(kxrt4PipelineBuilderCreate({}, &pipeline_builder), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderPushCommand(pipeline_builder, *command), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4PipelineBuilderInto(&pipeline_builder, pipeline), KXRT4_STATUS_OK);
    }

    std::vector<Entry> Entries();

    std::vector<uint8_t> file_;
    std::vector<std::pair<Kind, Handle>> live_;
    std::vector<Handle> bound_;
    std::vector<std::unique_ptr<HostBlock>> blocks_;
    Handle dsp_command_{}, dsp_pipeline_{};
    Arc<Variable> dynamic_;
};

// The getters' out-parameters, wide enough for any of them.
struct Outs {
    Handle handle{};
    uint64_t u64 = 0;
    int32_t i32 = 0;
    uint8_t u8 = 0;
    bool flag = false;
    const char* text = nullptr;
    Kxrt4Array array{};
    Kxrt4SemanticVersion semantic{};
    Kxrt4DefaultQuantizationInfo quantization{};
    Kxrt4BatchRange batch{};
    Kxrt4GraphMemoryRequirements requirements{};
    const Kxrt4NmuDriverTask* driver = nullptr;
    Kxrt4NmuTaskDoneCallback callback = nullptr;
    void* data = nullptr;
};

// A function that consumes or destroys the handle: called on a copy, which
// a refusal leaves as it was.
template <class Fn>
std::function<Kxrt4Status(Handle)> Consuming(Fn fn) {
    return [fn](Handle h) {
        Handle copy = h;
        Handle out{};
        const Kxrt4Status status = fn(&copy, &out);
        EXPECT_TRUE(status != KXRT4_STATUS_INVALID_ARGUMENT ||
                    (copy.object == h.object && copy.owner == h.owner))
            << "a refused handle is left as it was";
        return status;
    };
}

std::vector<Entry> HandleKindSweep::Entries() {
    static Outs o;
    const int64_t dims[] = {1};
    const Handle buffer = Of(Kind::Buffer), value = Of(Kind::Value), variable = Of(Kind::Variable);
    const Handle logger = Of(Kind::Logger), version = Of(Kind::Version), node = Of(Kind::Node);
    const Handle command_builder = Of(Kind::CommandBuilder),
                 pipeline_builder = Of(Kind::PipelineBuilder);
    const Handle value_builder = Of(Kind::ValueBuilder), command = Of(Kind::Command);
    const Handle instance_builder = Of(Kind::InstanceBuilder),
                 pre_init_builder = Of(Kind::PreInitBuilder);
    using K = Kind;
    // clang-format off
#define GET(fn, kind, out) {#fn, K::kind, [](Handle h) { return fn(h, &o.out); }}
#define AT(fn, kind) {#fn, K::kind, [](Handle h) { return fn(h, 0, &o.handle); }}
    // clang-format on
    return {
        GET(kxrt4VersionGetSemantic, Version, semantic),
        GET(kxrt4VersionGetCString, Version, text),
        GET(kxrt4VersionGetCommitHash, Version, text),
        {"kxrt4VersionCompare lhs", K::Version,
         [=](Handle h) { return kxrt4VersionCompare(h, version, &o.i32); }},
        {"kxrt4VersionCompare rhs", K::Version,
         [=](Handle h) { return kxrt4VersionCompare(version, h, &o.i32); }},
        {"kxrt4LoggerDestroy", K::Logger,
         Consuming([](Handle* h, Handle*) { return kxrt4LoggerDestroy(h); })},
        {"kxrt4InstanceBuilderCreate2", K::Logger,
         [](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4InstanceBuilderCreate2("tarsk-e", &h, 0, &out);
             kxrt4InstanceBuilderInto(&out, nullptr);
             return status;
         }},
        {"kxrt4InstanceBuilderRegisterLogger builder", K::InstanceBuilder,
         [=](Handle h) { return kxrt4InstanceBuilderRegisterLogger(h, logger); }},
        {"kxrt4InstanceBuilderRegisterLogger logger", K::Logger,
         [=](Handle h) { return kxrt4InstanceBuilderRegisterLogger(instance_builder, h); }},
        {"kxrt4InstanceBuilderRegisterJitKernel", K::InstanceBuilder,
         [](Handle h) { return kxrt4InstanceBuilderRegisterJitKernel(h, [](const void*) {}); }},
        {"kxrt4InstanceBuilderInto", K::InstanceBuilder, Consuming(kxrt4InstanceBuilderInto)},
        {"kxrt4InstanceDestroy", K::Instance,
         Consuming([](Handle* h, Handle*) { return kxrt4InstanceDestroy(h); })},
        {"kxrt4PreInitBuilderRegisterLogger builder", K::PreInitBuilder,
         [=](Handle h) { return kxrt4PreInitBuilderRegisterLogger(h, logger); }},
        {"kxrt4PreInitBuilderRegisterLogger logger", K::Logger,
         [=](Handle h) { return kxrt4PreInitBuilderRegisterLogger(pre_init_builder, h); }},
        {"kxrt4PreInitBuilderInto", K::PreInitBuilder, Consuming(kxrt4PreInitBuilderInto)},
        {"kxrt4PreInitDestroy", K::PreInit,
         Consuming([](Handle* h, Handle*) { return kxrt4PreInitDestroy(h); })},
        {"kxrt4KxmDestroy", K::Kxm,
         Consuming([](Handle* h, Handle*) { return kxrt4KxmDestroy(h); })},
        GET(kxrt4KxmGetToolkitVersion, Kxm, handle),
        GET(kxrt4KxmGetNmuMarch, Kxm, i32),
        GET(kxrt4KxmGetNmuMarchName, Kxm, text),
        GET(kxrt4KxmGetDescription, Kxm, handle),
        GET(kxrt4KxmGetNumGraphs, Kxm, u64),
        GET(kxrt4KxmGetGraphNames, Kxm, array),
        AT(kxrt4KxmGetGraph, Kxm),
        {"kxrt4KxmGetGraphByName", K::Kxm,
         [](Handle h) { return kxrt4KxmGetGraphByName(h, "main", &o.handle); }},
        GET(kxrt4KxmGetNumGraphGroups, Kxm, u64),
        GET(kxrt4KxmGetGraphGroupNames, Kxm, array),
        AT(kxrt4KxmGetGraphGroup, Kxm),
        {"kxrt4KxmGetGraphGroupByName", K::Kxm,
         [](Handle h) { return kxrt4KxmGetGraphGroupByName(h, "main", &o.handle); }},
        GET(kxrt4KxmHeaderGetToolkitVersion, KxmHeader, handle),
        GET(kxrt4KxmHeaderGetNmuMarch, KxmHeader, i32),
        GET(kxrt4KxmHeaderGetNmuMarchName, KxmHeader, text),
        GET(kxrt4KxmHeaderGetBuildId, KxmHeader, text),
        {"kxrt4KxmHeaderDestroy", K::KxmHeader,
         Consuming([](Handle* h, Handle*) { return kxrt4KxmHeaderDestroy(h); })},
        GET(kxrt4GraphGetName, Graph, text),
        GET(kxrt4GraphGetToolkitVersion, Graph, handle),
        GET(kxrt4GraphGetDescription, Graph, handle),
        GET(kxrt4GraphGetNumNodes, Graph, u64),
        AT(kxrt4GraphGetNode, Graph),
        GET(kxrt4GraphGetNumMemspaces, Graph, u64),
        AT(kxrt4GraphGetMemspace, Graph),
        GET(kxrt4GraphGetNumInputVariables, Graph, u64),
        AT(kxrt4GraphGetInputVariable, Graph),
        GET(kxrt4GraphGetNumOutputVariables, Graph, u64),
        AT(kxrt4GraphGetOutputVariable, Graph),
        GET(kxrt4GraphGetNumBatches, Graph, u64),
        GET(kxrt4GraphGetId, Graph, u64),
        GET(kxrt4GraphGetNumCores, Graph, u64),
        GET(kxrt4GraphGetNumCompileCores, Graph, u64),
        {"KXRT4_GRAPH_IAPI.memory_requirements", K::Graph,
         [](Handle h) { return KXRT4_GRAPH_IAPI.memory_requirements(h, &o.requirements); }},
        {"KXRT4_GRAPH_IAPI.internal_name", K::Graph,
         [](Handle h) { return KXRT4_GRAPH_IAPI.internal_name(h, &o.text); }},
        GET(kxrt4GraphGroupGetNumGraphs, GraphGroup, u64),
        AT(kxrt4GraphGroupGetGraph, GraphGroup),
        GET(kxrt4GraphGroupGetName, GraphGroup, text),
        GET(kxrt4GraphGroupGetClassification, GraphGroup, i32),
        GET(kxrt4MemspaceGetName, Memspace, text),
        GET(kxrt4MemspaceGetUsage, Memspace, i32),
        GET(kxrt4MemspaceGetAlignment, Memspace, u64),
        GET(kxrt4MemspaceGetSize, Memspace, u64),
        GET(kxrt4MemspaceGetConstantBuffer, Memspace, handle),
        GET(kxrt4MemspaceGetLocation, Memspace, i32),
        GET(kxrt4MemspaceGetNumLogicalDevices, Memspace, u64),
        AT(kxrt4MemspaceGetLogicalDevice, Memspace),
        {"kxrt4BufferCreate", K::Memspace,
         [this](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4BufferCreate(h, blocks_.front()->address(), &out);
             kxrt4BufferDestroy(&out);
             return status;
         }},
        {"kxrt4BufferCreateWithSize", K::Memspace,
         [this](Handle h) {
             Handle out{};
             const Kxrt4Status status =
                 kxrt4BufferCreateWithSize(h, blocks_.front()->address(), 64, &out);
             kxrt4BufferDestroy(&out);
             return status;
         }},
        {"kxrt4BufferDestroy", K::Buffer,
         Consuming([](Handle* h, Handle*) { return kxrt4BufferDestroy(h); })},
        GET(kxrt4BufferGetAddress, Buffer, u64),
        GET(kxrt4BufferGetSize, Buffer, u64),
        GET(kxrt4BufferGetMemspace, Buffer, handle),
        {"kxrt4BufferAddMapInfoNmu", K::Buffer,
         [](Handle h) { return kxrt4BufferAddMapInfoNmu(h, nullptr, 0); }},
        GET(kxrt4LogicalDeviceGetCategory, LogicalDevice, i32),
        GET(kxrt4LogicalDeviceGetCoreIndex, LogicalDevice, i32),
        {"KXRT4_LOGICAL_DEVICE_IAPI.release", K::LogicalDevice,
         Consuming([](Handle* h, Handle*) { return KXRT4_LOGICAL_DEVICE_IAPI.release(h); })},
        GET(kxrt4DynamicInfoGetMemspace, DynamicInfo, handle),
        GET(kxrt4DynamicInfoGetShapeOffset, DynamicInfo, u64),
        GET(kxrt4DynamicInfoGetStrideOffset, DynamicInfo, u64),
        GET(kxrt4DescriptionGetData, Description, array),
        GET(kxrt4DescriptionGetCategory, Description, i32),
        {"KXRT4_DESCRIPTION_IAPI.destroy", K::Description,
         Consuming([](Handle* h, Handle*) { return KXRT4_DESCRIPTION_IAPI.destroy(h); })},
        GET(kxrt4NodeGetName, Node, text),
        GET(kxrt4NodeGetOperationName, Node, text),
        GET(kxrt4NodeGetEstimatedLatencyMicros, Node, u64),
        GET(kxrt4NodeGetNumAncestors, Node, u64),
        AT(kxrt4NodeGetAncestor, Node),
        GET(kxrt4NodeGetNumCores, Node, u64),
        GET(kxrt4NodeGetDeviceCategory, Node, i32),
        GET(kxrt4NodeGetNumInputVariables, Node, u64),
        AT(kxrt4NodeGetInputVariable, Node),
        GET(kxrt4NodeGetNumOutputVariables, Node, u64),
        AT(kxrt4NodeGetOutputVariable, Node),
        GET(kxrt4NodeGetNumVariables, Node, u64),
        AT(kxrt4NodeGetVariable, Node),
        GET(kxrt4NodeGetNumParameterVariables, Node, u64),
        AT(kxrt4NodeGetParameterVariable, Node),
        GET(kxrt4NodeGetNumMemspaces, Node, u64),
        AT(kxrt4NodeGetMemspace, Node),
        {"kxrt4NodeGetVariableUsage node", K::Node,
         [=](Handle h) { return kxrt4NodeGetVariableUsage(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableUsage variable", K::Variable,
         [=](Handle h) { return kxrt4NodeGetVariableUsage(node, h, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionBefore node", K::Node,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionBefore(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionBefore variable", K::Variable,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionBefore(node, h, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionAfter node", K::Node,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionAfter(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionAfter variable", K::Variable,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionAfter(node, h, &o.i32); }},
        {"KXRT4_NODE_IAPI.hardware_perf_memspace", K::Node,
         [](Handle h) { return KXRT4_NODE_IAPI.hardware_perf_memspace(h, &o.handle); }},
        {"KXRT4_NODE_IAPI.parent_graph_id", K::Node,
         [](Handle h) { return KXRT4_NODE_IAPI.parent_graph_id(h, &o.u64); }},
        {"KXRT4_NODE_IAPI.hardware_perf_memspace_by_index", K::Node,
         [](Handle h) { return KXRT4_NODE_IAPI.hardware_perf_memspace_by_index(h, 0, &o.handle); }},
        GET(kxrt4TypeGetTag, Type, i32),
        GET(kxrt4TypeGetQuantizationMethod, Type, i32),
        GET(kxrt4TypeGetDefaultQuantizationInfo, Type, quantization),
        GET(kxrt4TypeGetTensorElementType, Type, handle),
        GET(kxrt4TypeGetTensorEncoding, Type, i32),
        GET(kxrt4TypeGetTensorDims, Type, array),
        GET(kxrt4TypeGetTensorStrides, Type, array),
        GET(kxrt4TypeGetElementType, Type, handle),
        GET(kxrt4TypeGetArrayNumElements, Type, u64),
        GET(kxrt4VariableGetName, Variable, text),
        GET(kxrt4VariableGetDescription, Variable, handle),
        GET(kxrt4VariableGetType, Variable, handle),
        GET(kxrt4VariableGetTupleNumChildren, Variable, u64),
        AT(kxrt4VariableGetTupleChild, Variable),
        GET(kxrt4VariableIsConstant, Variable, u8),
        GET(kxrt4VariableGetMemspace, Variable, handle),
        GET(kxrt4VariableGetOffsetInMemspace, Variable, u64),
        GET(kxrt4VariableGetInputSemantic, Variable, i32),
        GET(kxrt4VariableGetResizerDestDims, Variable, array),
        GET(kxrt4VariableGetDefiningSpecialOperator, Variable, i32),
        GET(kxrt4VariableGetMaximumSize, Variable, u64),
        GET(kxrt4VariableGetTensorDynamicInfo, Variable, handle),
        GET(kxrt4VariableGetBatchRange, Variable, batch),
        GET(kxrt4VariableGetBatchStride, Variable, u64),
        {"kxrt4ValueBuilderCreate", K::Variable,
         [](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4ValueBuilderCreate(h, &out);
             kxrt4ValueBuilderInto(&out, nullptr);
             return status;
         }},
        {"kxrt4ValueBuilderSetBuffer builder", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetBuffer(h, buffer); }},
        {"kxrt4ValueBuilderSetBuffer buffer", K::Buffer,
         [=](Handle h) { return kxrt4ValueBuilderSetBuffer(value_builder, h); }},
        {"kxrt4ValueBuilderSetTupleSubValue builder", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetTupleSubValue(h, 0, value); }},
        {"kxrt4ValueBuilderSetTupleSubValue value", K::Value,
         [=](Handle h) { return kxrt4ValueBuilderSetTupleSubValue(value_builder, 0, h); }},
        {"kxrt4ValueBuilderSetSubValue builder", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetSubValue(h, 0, value); }},
        {"kxrt4ValueBuilderSetSubValue value", K::Value,
         [=](Handle h) { return kxrt4ValueBuilderSetSubValue(value_builder, 0, h); }},
        {"kxrt4ValueBuilderSetTensorDims", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetTensorDims(h, dims, 1); }},
        {"kxrt4ValueBuilderSetTensorStrides", K::ValueBuilder,
         [=](Handle h) { return kxrt4ValueBuilderSetTensorStrides(h, dims, 1); }},
        {"kxrt4ValueBuilderInto", K::ValueBuilder, Consuming(kxrt4ValueBuilderInto)},
        GET(kxrt4ValueGetBuffer, Value, handle),
        GET(kxrt4ValueGetNumSubValues, Value, u64),
        AT(kxrt4ValueGetSubValue, Value),
        GET(kxrt4ValueGetTensorDims, Value, array),
        GET(kxrt4ValueGetTensorStrides, Value, array),
        {"kxrt4ValueDestroy", K::Value,
         Consuming([](Handle* h, Handle*) { return kxrt4ValueDestroy(h); })},
        {"kxrt4CommandBuilderCreate", K::Node,
         [](Handle h) {
             Handle out{};
             const Kxrt4Status status = kxrt4CommandBuilderCreate(h, &out);
             kxrt4CommandBuilderInto(&out, nullptr);
             return status;
         }},
        {"kxrt4CommandBuilderBindBuffer builder", K::CommandBuilder,
         [=](Handle h) { return kxrt4CommandBuilderBindBuffer(h, buffer); }},
        {"kxrt4CommandBuilderBindBuffer buffer", K::Buffer,
         [=](Handle h) { return kxrt4CommandBuilderBindBuffer(command_builder, h); }},
        {"kxrt4CommandBuilderBindValue builder", K::CommandBuilder,
         [=](Handle h) { return kxrt4CommandBuilderBindValue(h, value); }},
        {"kxrt4CommandBuilderBindValue value", K::Value,
         [=](Handle h) { return kxrt4CommandBuilderBindValue(command_builder, h); }},
        {"kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt", K::CommandBuilder,
         kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt},
        {"kxrt4CommandBuilderInto", K::CommandBuilder, Consuming(kxrt4CommandBuilderInto)},
        GET(kxrt4CommandIsStarted, Command, flag),
        GET(kxrt4CommandIsDone, Command, flag),
        {"kxrt4CommandNotifyAllInputsReady", K::Command, kxrt4CommandNotifyAllInputsReady},
        {"kxrt4CommandDestroy", K::Command,
         Consuming([](Handle* h, Handle*) { return kxrt4CommandDestroy(h); })},
        {"kxrt4PipelineBuilderPushCommand builder", K::PipelineBuilder,
         [=](Handle h) { return kxrt4PipelineBuilderPushCommand(h, command); }},
        {"kxrt4PipelineBuilderPushCommand command", K::Command,
         [=](Handle h) { return kxrt4PipelineBuilderPushCommand(pipeline_builder, h); }},
        {"kxrt4PipelineBuilderInto", K::PipelineBuilder, Consuming(kxrt4PipelineBuilderInto)},
        {"kxrt4PipelineDestroy", K::Pipeline,
         Consuming([](Handle* h, Handle*) { return kxrt4PipelineDestroy(h); })},
        GET(kxrt4PipelineGetNumNmuTasks, Pipeline, u64),
        AT(kxrt4PipelineGetNmuTask, Pipeline),
        AT(kxrt4PipelineGetNmuTask2, Pipeline),
        GET(kxrt4PipelineGetDspTask, Pipeline, handle),
        {"kxrt4NmuTaskConfig", K::NmuTask, [](Handle h) { return kxrt4NmuTaskConfig(h, nullptr); }},
        GET(kxrt4NmuTaskGetDriverHandle, NmuTask, driver),
        {"kxrt4NmuTaskGetCallBackAndData", K::NmuTask,
         [](Handle h) { return kxrt4NmuTaskGetCallBackAndData(h, &o.callback, &o.data); }},
        {"kxrt4DspTaskSetCoreId", K::DspTask, [](Handle h) { return kxrt4DspTaskSetCoreId(h, 0); }},
        GET(kxrt4DspTaskGetHostAddr, DspTask, u64),
        GET(kxrt4DspTaskGetDeviceAddr, DspTask, u64),
        GET(kxrt4DspTaskGetSize, DspTask, u64),
    };
#undef GET
#undef AT
}

// Exported functions that read no object through a handle: those that take
// none, and those whose handle argument is unused or only tested for null.
const std::set<std::string> kReadNoObject = {
    "kxrt4StatusGetCString",
    "kxrt4GetToolkitVersion",
    "kxrt4LoggerCreate",
    "kxrt4InstanceBuilderCreate",
    "kxrt4PreInitBuilderCreate",
    "kxrt4ErrorGetStatus",
    "kxrt4ErrorGetCString",
    "kxrt4ErrorTakeLast",
    "kxrt4ErrorDestroy",
    "kxrt4KxmHeaderCreateByAddress",
    "kxrt4KxmHeaderCreateByAddress2",
    "kxrt4KxmHeaderCreateByFilename",
    "kxrt4KxmHeaderCreateByFilename2",
    "kxrt4KxmCreateByAddress",
    "kxrt4KxmCreateByFilename",
    "kxrt4PipelineBuilderCreate",
    "kxrt4NodeGetPseudoTag",
    "kxrt4VariableGetConstValue",
};

TEST_F(HandleKindSweep, EveryExportedFunctionThatReadsAHandleIsSwept) {
    const std::vector<Entry> entries = Entries();
    std::set<std::string> swept;
    for (const Entry& e : entries)
        swept.insert(std::string(e.name).substr(0, std::string(e.name).find(' ')));
    const std::set<std::string> exported = ExportedFunctions(KXRT4_LIBRARY_FILE);
    ASSERT_GT(exported.size(), 100u) << KXRT4_LIBRARY_FILE;
    for (const std::string& name : exported) {
        EXPECT_TRUE(swept.count(name) || kReadNoObject.count(name))
            << name << " is neither swept nor listed";
    }
    for (const std::string& name : swept) {
        if (name.rfind("kxrt4", 0) == 0) {
            EXPECT_TRUE(exported.count(name)) << name << " is not exported";
        }
    }
}

TEST_F(HandleKindSweep, AHandleOfAnotherKindIsRefused) {
    Watchdog watchdog;
    for (const Entry& entry : Entries()) {
        for (const auto& [kind, handle] : live_) {
            if (kind == entry.kind) continue;
            const std::string what = std::string(entry.name) + " given a " + KindName(kind);
            EXPECT_EQ(watchdog.Run(what, [&] { return entry.call(handle); }),
                      KXRT4_STATUS_INVALID_ARGUMENT)
                << what;
        }
    }
    // The objects the refused calls were given are untouched: each still
    // answers as its own kind.
    Handle builder{};
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-e", &Of(Kind::Logger), 0, &builder),
              KXRT4_STATUS_OK)
        << "the logger's own handle is taken";
    kxrt4InstanceBuilderInto(&builder, nullptr);
    uint64_t count = 0;
    EXPECT_EQ(kxrt4PipelineGetNumNmuTasks(Of(Kind::Pipeline), &count), KXRT4_STATUS_OK);
    EXPECT_EQ(count, 1u);
    Handle task{};
    EXPECT_EQ(kxrt4PipelineGetDspTask(dsp_pipeline_, &task), KXRT4_STATUS_OK);
    EXPECT_EQ(task.object, Of(Kind::DspTask).object);
    bool done = true;
    EXPECT_EQ(kxrt4CommandIsDone(Of(Kind::Command), &done), KXRT4_STATUS_OK);
    EXPECT_FALSE(done);
    const char* text = nullptr;
    EXPECT_EQ(kxrt4VersionGetCString(Of(Kind::Version), &text), KXRT4_STATUS_OK);
    EXPECT_STREQ(text, "4.7.5");
}

// A handle whose object address is not 8-aligned designates no object of
// any kind. The kind word cannot be read there (a misaligned load): each
// entry refuses the handle, or stops the process as for any misaligned
// pointer, and reads nothing of it first.
TEST_F(HandleKindSweep, AHandleWhoseObjectIsMisalignedIsRefusedOrStopsBeforeAnyRead) {
    const auto refused_or_stopped = [](int status) {
        return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
               (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    };
    for (const Entry& entry : Entries()) {
        const Handle own = Of(entry.kind);
        const Handle misaligned{own.object + 4, own.owner};
        EXPECT_EXIT(std::_Exit(entry.call(misaligned) == KXRT4_STATUS_INVALID_ARGUMENT ? 0 : 1),
                    refused_or_stopped, "^$|KXRT4: Caller BUG: misaligned pointer")
            << entry.name;
    }
}

}  // namespace
}  // namespace kxrt4_cmd::testing
