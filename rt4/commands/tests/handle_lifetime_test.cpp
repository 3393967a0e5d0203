// Tests of the runtime's handles: every exported function that takes a
// handle (the list taken from the library file's symbol table) given handles
// that name no live object of its kind; destroys twice, one after the other
// and at once; a destroy beside a call through the same handle; forks while
// the table of live objects is busy; a million objects made and destroyed;
// the owner of objects gone while handles of them live; the logger
// argument of kxrt4InstanceBuilderCreate2, of which only the first word is
// given; and calls through each kind of lent member beside its owner's
// destroy.
#include <elf.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <kx_nmu.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "soak.h"
#include "compiled_paths.h"
#include "handle_objects.h"
#include "handle.hpp"
#include "kxm4_builder.h"
#include "runtime_limits.h"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_command.h"
#include "kxrt4/kxrt4_loader.h"
#include "kxrt4/kxrt4_model.h"

namespace kxrt4_cmd::testing {
namespace {

class HandleLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = SampleWithDsp();
        dir_ = std::filesystem::path(::testing::TempDir()) / ("rt4_handle_lifetime_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "sample.kxm").string();
        ASSERT_TRUE(kxrt4_model::testing::WriteFile(path_, file_));
    }
    void TearDown() override {
        kx_nmu_test_reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    std::vector<uint8_t> file_;
    std::filesystem::path dir_;
    std::string path_;
};

// ---- the table of calls ----

// ObjectWord: reads the handle's first word alone (the logger of
// kxrt4InstanceBuilderCreate2), so any live object of its kind there is taken.
enum class Use { Reads, Consumes, Ignores, ObjectWord };
struct Row {
    std::string name;  // the exported function, or TABLE[member index]; "#n" names its nth handle argument
    Kind kind;
    Use use;
    std::function<Kxrt4Status(Handle)> call;
};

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
    uint64_t const_value[64] = {};
};

// The object a row's call makes is dropped again; the call's status is the row's.
inline void DropMade(Kxrt4Status (*destroy)(Handle*), Handle* made) { destroy(made); }
inline void DropMade(Kxrt4Status (*into)(Handle*, Handle*), Handle* made) { into(made, nullptr); }
template <class Make, class Drop>
Kxrt4Status MadeAndDropped(Make make, Drop drop) {
    Handle out{};
    const Kxrt4Status s = make(&out);
    DropMade(drop, &out);
    return s;
}

template <class Fn>
std::function<Kxrt4Status(Handle)> Consume(Fn fn) {
    return [fn](Handle h) {
        Handle copy = h;
        Handle out{};
        return fn(&copy, &out);
    };
}

std::vector<Row> Rows(ObjectSet& set, const std::vector<uint8_t>& file, const std::string& path) {
    static Outs o;
    static const int64_t dims[] = {1};
    const Handle buffer = set.Of(Kind::Buffer), value = set.Of(Kind::Value), variable = set.Of(Kind::Variable);
    const Handle logger = set.Of(Kind::Logger), version = set.Of(Kind::Version), node = set.Of(Kind::Node);
    const Handle command_builder = set.Of(Kind::CommandBuilder), pipeline_builder = set.Of(Kind::PipelineBuilder);
    const Handle value_builder = set.Of(Kind::ValueBuilder), command = set.Of(Kind::Command);
    const Handle instance_builder = set.Of(Kind::InstanceBuilder), pre_init_builder = set.Of(Kind::PreInitBuilder);
    const uint64_t block = set.blocks.front()->address();
    const uint8_t* bytes = file.data();
    const size_t length = file.size();
    using K = Kind;
    using U = Use;
#define G(fn, kind, out) Row{#fn, K::kind, U::Reads, [](Handle h) { return fn(h, &o.out); }}
#define AT(fn, kind) Row{#fn, K::kind, U::Reads, [](Handle h) { return fn(h, 0, &o.handle); }}
#define DESTROY(fn, kind) Row{#fn, K::kind, U::Consumes, Consume([](Handle* h, Handle*) { return fn(h); })}
#define INTO(fn, kind) Row{#fn, K::kind, U::Consumes, Consume(fn)}
#define MADE(fn, kind, use, drop, ...)                                                      \
    Row{#fn, K::kind, U::use, [=](Handle h) {                                                \
            return MadeAndDropped([&](Handle* out) { return fn(__VA_ARGS__, out); }, drop); \
        }}
    return {
        // Arguments the function does not read.
        MADE(kxrt4KxmHeaderCreateByAddress, Kxm, Ignores, kxrt4KxmHeaderDestroy, h, bytes, length),
        MADE(kxrt4KxmHeaderCreateByAddress2, Kxm, Ignores, kxrt4KxmHeaderDestroy, h, bytes, length),
        MADE(kxrt4KxmHeaderCreateByFilename, Kxm, Ignores, kxrt4KxmHeaderDestroy, h, path.c_str()),
        MADE(kxrt4KxmHeaderCreateByFilename2, Kxm, Ignores, kxrt4KxmHeaderDestroy, h, path.c_str()),
        MADE(kxrt4KxmCreateByAddress, Kxm, Ignores, kxrt4KxmDestroy, h, bytes, length, 0),
        MADE(kxrt4KxmCreateByFilename, Kxm, Ignores, kxrt4KxmDestroy, h, path.c_str(), 0),
        MADE(kxrt4PipelineBuilderCreate, Kxm, Ignores, kxrt4PipelineBuilderInto, h),
        {"kxrt4NodeGetPseudoTag", K::Node, U::Ignores, [](Handle h) { return kxrt4NodeGetPseudoTag(h, &o.i32); }},
        {"kxrt4VariableGetConstValue", K::Variable, U::Ignores,
         [](Handle h) { return kxrt4VariableGetConstValue(h, o.const_value); }},
        // Versions.
        G(kxrt4VersionGetSemantic, Version, semantic), G(kxrt4VersionGetCString, Version, text),
        G(kxrt4VersionGetCommitHash, Version, text),
        {"kxrt4VersionCompare#1", K::Version, U::Reads, [=](Handle h) { return kxrt4VersionCompare(h, version, &o.i32); }},
        {"kxrt4VersionCompare#2", K::Version, U::Reads, [=](Handle h) { return kxrt4VersionCompare(version, h, &o.i32); }},
        // Logger, instance and pre-initialisation.
        DESTROY(kxrt4LoggerDestroy, Logger),
        MADE(kxrt4InstanceBuilderCreate2, Logger, ObjectWord, kxrt4InstanceBuilderInto, "tarsk-e", &h, 0),
        {"kxrt4InstanceBuilderRegisterLogger#1", K::InstanceBuilder, U::Reads,
         [=](Handle h) { return kxrt4InstanceBuilderRegisterLogger(h, logger); }},
        {"kxrt4InstanceBuilderRegisterLogger#2", K::Logger, U::Reads,
         [=](Handle h) { return kxrt4InstanceBuilderRegisterLogger(instance_builder, h); }},
        {"kxrt4InstanceBuilderRegisterJitKernel", K::InstanceBuilder, U::Reads,
         [](Handle h) { return kxrt4InstanceBuilderRegisterJitKernel(h, [](const void*) {}); }},
        INTO(kxrt4InstanceBuilderInto, InstanceBuilder), DESTROY(kxrt4InstanceDestroy, Instance),
        {"kxrt4PreInitBuilderRegisterLogger#1", K::PreInitBuilder, U::Reads,
         [=](Handle h) { return kxrt4PreInitBuilderRegisterLogger(h, logger); }},
        {"kxrt4PreInitBuilderRegisterLogger#2", K::Logger, U::Reads,
         [=](Handle h) { return kxrt4PreInitBuilderRegisterLogger(pre_init_builder, h); }},
        INTO(kxrt4PreInitBuilderInto, PreInitBuilder), DESTROY(kxrt4PreInitDestroy, PreInit),
        // Models and headers.
        DESTROY(kxrt4KxmDestroy, Kxm), G(kxrt4KxmGetToolkitVersion, Kxm, handle), G(kxrt4KxmGetNmuMarch, Kxm, i32),
        G(kxrt4KxmGetNmuMarchName, Kxm, text), G(kxrt4KxmGetDescription, Kxm, handle),
        G(kxrt4KxmGetNumGraphs, Kxm, u64), G(kxrt4KxmGetGraphNames, Kxm, array), AT(kxrt4KxmGetGraph, Kxm),
        {"kxrt4KxmGetGraphByName", K::Kxm, U::Reads, [](Handle h) { return kxrt4KxmGetGraphByName(h, "main", &o.handle); }},
        G(kxrt4KxmGetNumGraphGroups, Kxm, u64), G(kxrt4KxmGetGraphGroupNames, Kxm, array),
        AT(kxrt4KxmGetGraphGroup, Kxm),
        {"kxrt4KxmGetGraphGroupByName", K::Kxm, U::Reads,
         [](Handle h) { return kxrt4KxmGetGraphGroupByName(h, "main", &o.handle); }},
        G(kxrt4KxmHeaderGetToolkitVersion, KxmHeader, handle), G(kxrt4KxmHeaderGetNmuMarch, KxmHeader, i32),
        G(kxrt4KxmHeaderGetNmuMarchName, KxmHeader, text), G(kxrt4KxmHeaderGetBuildId, KxmHeader, text),
        DESTROY(kxrt4KxmHeaderDestroy, KxmHeader),
        // Graphs and groups.
        G(kxrt4GraphGetName, Graph, text), G(kxrt4GraphGetToolkitVersion, Graph, handle),
        G(kxrt4GraphGetDescription, Graph, handle), G(kxrt4GraphGetNumNodes, Graph, u64), AT(kxrt4GraphGetNode, Graph),
        G(kxrt4GraphGetNumMemspaces, Graph, u64), AT(kxrt4GraphGetMemspace, Graph),
        G(kxrt4GraphGetNumInputVariables, Graph, u64), AT(kxrt4GraphGetInputVariable, Graph),
        G(kxrt4GraphGetNumOutputVariables, Graph, u64), AT(kxrt4GraphGetOutputVariable, Graph),
        G(kxrt4GraphGetNumBatches, Graph, u64), G(kxrt4GraphGetId, Graph, u64), G(kxrt4GraphGetNumCores, Graph, u64),
        G(kxrt4GraphGetNumCompileCores, Graph, u64),
        {"KXRT4_GRAPH_IAPI[0]", K::Graph, U::Reads,
         [](Handle h) { return KXRT4_GRAPH_IAPI.memory_requirements(h, &o.requirements); }},
        {"KXRT4_GRAPH_IAPI[1]", K::Graph, U::Reads, [](Handle h) { return KXRT4_GRAPH_IAPI.internal_name(h, &o.text); }},
        G(kxrt4GraphGroupGetNumGraphs, GraphGroup, u64), AT(kxrt4GraphGroupGetGraph, GraphGroup),
        G(kxrt4GraphGroupGetName, GraphGroup, text), G(kxrt4GraphGroupGetClassification, GraphGroup, i32),
        // Memspaces, buffers, logical devices, dynamic information, descriptions.
        G(kxrt4MemspaceGetName, Memspace, text), G(kxrt4MemspaceGetUsage, Memspace, i32),
        G(kxrt4MemspaceGetAlignment, Memspace, u64), G(kxrt4MemspaceGetSize, Memspace, u64),
        G(kxrt4MemspaceGetConstantBuffer, Memspace, handle), G(kxrt4MemspaceGetLocation, Memspace, i32),
        G(kxrt4MemspaceGetNumLogicalDevices, Memspace, u64), AT(kxrt4MemspaceGetLogicalDevice, Memspace),
        MADE(kxrt4BufferCreate, Memspace, Reads, kxrt4BufferDestroy, h, block),
        MADE(kxrt4BufferCreateWithSize, Memspace, Reads, kxrt4BufferDestroy, h, block, 64),
        DESTROY(kxrt4BufferDestroy, Buffer), G(kxrt4BufferGetAddress, Buffer, u64), G(kxrt4BufferGetSize, Buffer, u64),
        G(kxrt4BufferGetMemspace, Buffer, handle),
        {"kxrt4BufferAddMapInfoNmu", K::Buffer, U::Reads, [](Handle h) { return kxrt4BufferAddMapInfoNmu(h, nullptr, 0); }},
        G(kxrt4LogicalDeviceGetCategory, LogicalDevice, i32), G(kxrt4LogicalDeviceGetCoreIndex, LogicalDevice, i32),
        {"KXRT4_LOGICAL_DEVICE_IAPI[1]", K::LogicalDevice, U::Consumes,
         Consume([](Handle* h, Handle*) { return KXRT4_LOGICAL_DEVICE_IAPI.release(h); })},
        G(kxrt4DynamicInfoGetMemspace, DynamicInfo, handle), G(kxrt4DynamicInfoGetShapeOffset, DynamicInfo, u64),
        G(kxrt4DynamicInfoGetStrideOffset, DynamicInfo, u64), G(kxrt4DescriptionGetData, Description, array),
        G(kxrt4DescriptionGetCategory, Description, i32),
        {"KXRT4_DESCRIPTION_IAPI[2]", K::Description, U::Consumes,
         Consume([](Handle* h, Handle*) { return KXRT4_DESCRIPTION_IAPI.destroy(h); })},
        // Nodes.
        G(kxrt4NodeGetName, Node, text), G(kxrt4NodeGetOperationName, Node, text),
        G(kxrt4NodeGetEstimatedLatencyMicros, Node, u64), G(kxrt4NodeGetNumAncestors, Node, u64),
        AT(kxrt4NodeGetAncestor, Node), G(kxrt4NodeGetNumCores, Node, u64), G(kxrt4NodeGetDeviceCategory, Node, i32),
        G(kxrt4NodeGetNumInputVariables, Node, u64), AT(kxrt4NodeGetInputVariable, Node),
        G(kxrt4NodeGetNumOutputVariables, Node, u64), AT(kxrt4NodeGetOutputVariable, Node),
        G(kxrt4NodeGetNumVariables, Node, u64), AT(kxrt4NodeGetVariable, Node),
        G(kxrt4NodeGetNumParameterVariables, Node, u64), AT(kxrt4NodeGetParameterVariable, Node),
        G(kxrt4NodeGetNumMemspaces, Node, u64), AT(kxrt4NodeGetMemspace, Node),
        {"kxrt4NodeGetVariableUsage#1", K::Node, U::Reads,
         [=](Handle h) { return kxrt4NodeGetVariableUsage(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableUsage#2", K::Variable, U::Reads,
         [=](Handle h) { return kxrt4NodeGetVariableUsage(node, h, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionBefore#1", K::Node, U::Reads,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionBefore(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionBefore#2", K::Variable, U::Reads,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionBefore(node, h, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionAfter#1", K::Node, U::Reads,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionAfter(h, variable, &o.i32); }},
        {"kxrt4NodeGetVariableCacheActionAfter#2", K::Variable, U::Reads,
         [=](Handle h) { return kxrt4NodeGetVariableCacheActionAfter(node, h, &o.i32); }},
        {"KXRT4_NODE_IAPI[0]", K::Node, U::Reads, [](Handle h) { return KXRT4_NODE_IAPI.hardware_perf_memspace(h, &o.handle); }},
        {"KXRT4_NODE_IAPI[1]", K::Node, U::Reads, [](Handle h) { return KXRT4_NODE_IAPI.parent_graph_id(h, &o.u64); }},
        {"KXRT4_NODE_IAPI[2]", K::Node, U::Reads,
         [](Handle h) { return KXRT4_NODE_IAPI.hardware_perf_memspace_by_index(h, 0, &o.handle); }},
        // Types and variables.
        G(kxrt4TypeGetTag, Type, i32), G(kxrt4TypeGetQuantizationMethod, Type, i32),
        G(kxrt4TypeGetDefaultQuantizationInfo, Type, quantization), G(kxrt4TypeGetTensorElementType, Type, handle),
        G(kxrt4TypeGetTensorEncoding, Type, i32), G(kxrt4TypeGetTensorDims, Type, array),
        G(kxrt4TypeGetTensorStrides, Type, array), G(kxrt4TypeGetElementType, Type, handle),
        G(kxrt4TypeGetArrayNumElements, Type, u64),
        G(kxrt4VariableGetName, Variable, text), G(kxrt4VariableGetDescription, Variable, handle),
        G(kxrt4VariableGetType, Variable, handle), G(kxrt4VariableGetTupleNumChildren, Variable, u64),
        AT(kxrt4VariableGetTupleChild, Variable), G(kxrt4VariableIsConstant, Variable, u8),
        G(kxrt4VariableGetMemspace, Variable, handle), G(kxrt4VariableGetOffsetInMemspace, Variable, u64),
        G(kxrt4VariableGetInputSemantic, Variable, i32), G(kxrt4VariableGetResizerDestDims, Variable, array),
        G(kxrt4VariableGetDefiningSpecialOperator, Variable, i32), G(kxrt4VariableGetMaximumSize, Variable, u64),
        G(kxrt4VariableGetTensorDynamicInfo, Variable, handle), G(kxrt4VariableGetBatchRange, Variable, batch),
        G(kxrt4VariableGetBatchStride, Variable, u64),
        // Values.
        MADE(kxrt4ValueBuilderCreate, Variable, Reads, kxrt4ValueBuilderInto, h),
        {"kxrt4ValueBuilderSetBuffer#1", K::ValueBuilder, U::Reads, [=](Handle h) { return kxrt4ValueBuilderSetBuffer(h, buffer); }},
        {"kxrt4ValueBuilderSetBuffer#2", K::Buffer, U::Reads,
         [=](Handle h) { return kxrt4ValueBuilderSetBuffer(value_builder, h); }},
        {"kxrt4ValueBuilderSetTupleSubValue#1", K::ValueBuilder, U::Reads,
         [=](Handle h) { return kxrt4ValueBuilderSetTupleSubValue(h, 0, value); }},
        {"kxrt4ValueBuilderSetTupleSubValue#2", K::Value, U::Reads,
         [=](Handle h) { return kxrt4ValueBuilderSetTupleSubValue(value_builder, 0, h); }},
        {"kxrt4ValueBuilderSetSubValue#1", K::ValueBuilder, U::Reads,
         [=](Handle h) { return kxrt4ValueBuilderSetSubValue(h, 0, value); }},
        {"kxrt4ValueBuilderSetSubValue#2", K::Value, U::Reads,
         [=](Handle h) { return kxrt4ValueBuilderSetSubValue(value_builder, 0, h); }},
        {"kxrt4ValueBuilderSetTensorDims", K::ValueBuilder, U::Reads,
         [](Handle h) { return kxrt4ValueBuilderSetTensorDims(h, dims, 1); }},
        {"kxrt4ValueBuilderSetTensorStrides", K::ValueBuilder, U::Reads,
         [](Handle h) { return kxrt4ValueBuilderSetTensorStrides(h, dims, 1); }},
        INTO(kxrt4ValueBuilderInto, ValueBuilder), DESTROY(kxrt4ValueDestroy, Value),
        G(kxrt4ValueGetBuffer, Value, handle), G(kxrt4ValueGetNumSubValues, Value, u64), AT(kxrt4ValueGetSubValue, Value),
        G(kxrt4ValueGetTensorDims, Value, array), G(kxrt4ValueGetTensorStrides, Value, array),
        // Commands and pipelines.
        MADE(kxrt4CommandBuilderCreate, Node, Reads, kxrt4CommandBuilderInto, h),
        {"kxrt4CommandBuilderBindBuffer#1", K::CommandBuilder, U::Reads,
         [=](Handle h) { return kxrt4CommandBuilderBindBuffer(h, buffer); }},
        {"kxrt4CommandBuilderBindBuffer#2", K::Buffer, U::Reads,
         [=](Handle h) { return kxrt4CommandBuilderBindBuffer(command_builder, h); }},
        {"kxrt4CommandBuilderBindValue#1", K::CommandBuilder, U::Reads,
         [=](Handle h) { return kxrt4CommandBuilderBindValue(h, value); }},
        {"kxrt4CommandBuilderBindValue#2", K::Value, U::Reads,
         [=](Handle h) { return kxrt4CommandBuilderBindValue(command_builder, h); }},
        {"kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt", K::CommandBuilder, U::Reads,
         [](Handle h) { return kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(h); }},
        INTO(kxrt4CommandBuilderInto, CommandBuilder), G(kxrt4CommandIsStarted, Command, flag),
        G(kxrt4CommandIsDone, Command, flag),
        {"kxrt4CommandNotifyAllInputsReady", K::Command, U::Reads, [](Handle h) { return kxrt4CommandNotifyAllInputsReady(h); }},
        DESTROY(kxrt4CommandDestroy, Command),
        {"kxrt4PipelineBuilderPushCommand#1", K::PipelineBuilder, U::Reads,
         [=](Handle h) { return kxrt4PipelineBuilderPushCommand(h, command); }},
        {"kxrt4PipelineBuilderPushCommand#2", K::Command, U::Reads,
         [=](Handle h) { return kxrt4PipelineBuilderPushCommand(pipeline_builder, h); }},
        INTO(kxrt4PipelineBuilderInto, PipelineBuilder), DESTROY(kxrt4PipelineDestroy, Pipeline),
        G(kxrt4PipelineGetNumNmuTasks, Pipeline, u64),
        {"kxrt4PipelineGetNmuTask", K::Pipeline, U::Reads, [](Handle h) { return kxrt4PipelineGetNmuTask(h, 0, &o.handle); }},
        {"kxrt4PipelineGetNmuTask2", K::Pipeline, U::Reads, [](Handle h) { return kxrt4PipelineGetNmuTask2(h, 0, &o.handle); }},
        G(kxrt4PipelineGetDspTask, Pipeline, handle),
        {"kxrt4NmuTaskConfig", K::NmuTask, U::Reads, [](Handle h) { return kxrt4NmuTaskConfig(h, nullptr); }},
        G(kxrt4NmuTaskGetDriverHandle, NmuTask, driver),
        {"kxrt4NmuTaskGetCallBackAndData", K::NmuTask, U::Reads,
         [](Handle h) { return kxrt4NmuTaskGetCallBackAndData(h, &o.callback, &o.data); }},
        {"kxrt4DspTaskSetCoreId", K::DspTask, U::Reads, [](Handle h) { return kxrt4DspTaskSetCoreId(h, 0); }},
        G(kxrt4DspTaskGetHostAddr, DspTask, u64), G(kxrt4DspTaskGetDeviceAddr, DspTask, u64),
        G(kxrt4DspTaskGetSize, DspTask, u64),
    };
#undef G
#undef AT
#undef DESTROY
#undef INTO
#undef MADE
}

// Exported functions that take no handle at all, each with its reason.
const std::map<std::string, const char*>& NoHandle() {
    static const std::map<std::string, const char*> list = {
        {"kxrt4StatusGetCString", "takes a status code"},
        {"kxrt4ErrorDestroy", "takes no argument"},
        {"kxrt4ErrorGetCString", "takes no argument"},
        {"kxrt4ErrorGetStatus", "takes no argument"},
        {"kxrt4ErrorTakeLast", "takes no argument"},
        {"kxrt4GetToolkitVersion", "writes a handle only"},
        {"kxrt4LoggerCreate", "takes a configuration, writes a handle"},
        {"kxrt4InstanceBuilderCreate", "takes a march code, writes a handle"},
        {"kxrt4PreInitBuilderCreate", "writes a handle only"},
    };
    return list;
}

// The members of the exported function tables, by index, that take no handle.
const std::set<std::string>& NoHandleMembers() {
    static const std::set<std::string> list = {
        "KXRT4_LOGICAL_DEVICE_IAPI[0]",  // create: category and core, writes a handle
        "KXRT4_DESCRIPTION_IAPI[0]",     // create_string: text, writes a handle
        "KXRT4_DESCRIPTION_IAPI[1]",     // create_binary: bytes, writes a handle
        "KXRT4_TYPE_IAPI[0]",            // type_for_tag: a tag, writes a handle
        "KXRT4_MEM_IAPI[0]", "KXRT4_MEM_IAPI[1]", "KXRT4_MEM_IAPI[2]",  // memory, no handles
    };
    return list;
}

std::string FunctionOf(const std::string& row) { return row.substr(0, row.find('#')); }

// The tables' sizes in members: each member is a function pointer.
const std::map<std::string, size_t>& TableMembers() {
    static const std::map<std::string, size_t> tables = {
        {"KXRT4_GRAPH_IAPI", sizeof(Kxrt4GraphIapi) / sizeof(void*)},
        {"KXRT4_NODE_IAPI", sizeof(Kxrt4NodeIapi) / sizeof(void*)},
        {"KXRT4_LOGICAL_DEVICE_IAPI", sizeof(Kxrt4LogicalDeviceIapi) / sizeof(void*)},
        {"KXRT4_DESCRIPTION_IAPI", sizeof(Kxrt4DescriptionIapi) / sizeof(void*)},
        {"KXRT4_TYPE_IAPI", sizeof(Kxrt4TypeIapi) / sizeof(void*)},
        {"KXRT4_MEM_IAPI", sizeof(Kxrt4MemIapi) / sizeof(void*)},
    };
    return tables;
}

// Whether the library handed out a handle of that kind for the object (the
// table of live objects keeps it).
bool HandedOut(const Handle& live, uint64_t handle_kind) {
    return kxrt4::handle::live_objects::handed_out(live.object, handle_kind);
}

class HandleRefusalSweep : public HandleLifetime {
protected:
    void SetUp() override {
        HandleLifetime::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakeSet(other_, file_));  // a second live set: live handles of the same kinds
        ASSERT_NO_FATAL_FAILURE(MakeSet(stale_set_, file_));
        stale_ = stale_set_.live;
        TakeApart(stale_set_);
        ASSERT_NO_FATAL_FAILURE(MakeSet(set_, file_));
    }
    void TearDown() override {
        TakeApart(set_);
        TakeApart(other_);
        HandleLifetime::TearDown();
    }
    ObjectSet set_, other_, stale_set_;
    std::vector<std::pair<Kind, Handle>> stale_;
};

TEST_F(HandleRefusalSweep, EveryExportedFunctionHasItsRows) {
    const std::set<std::string> functions = ExportedSymbols(KXRT4_LIBRARY_FILE, STT_FUNC);
    const std::set<std::string> objects = ExportedSymbols(KXRT4_LIBRARY_FILE, STT_OBJECT);
    ASSERT_GT(functions.size(), 150u);
    std::set<std::string> covered;
    for (const Row& r : Rows(set_, file_, path_)) covered.insert(FunctionOf(r.name));
    for (const std::string& f : functions) {
        if (f.rfind("kxrt4", 0) != 0) continue;
        EXPECT_TRUE(covered.count(f) || NoHandle().count(f)) << f << " is exported and has no row";
    }
    for (const std::string& name : covered)
        if (name.find('[') == std::string::npos) {
            EXPECT_TRUE(functions.count(name)) << name << " is not exported";
        }
    for (const std::string& table : objects) {
        if (table.find("_IAPI") == std::string::npos) continue;
        auto members = TableMembers().find(table);
        ASSERT_NE(members, TableMembers().end()) << table << " is an exported function table without a size here";
        for (size_t i = 0; i < members->second; ++i) {
            const std::string member = table + "[" + std::to_string(i) + "]";
            EXPECT_TRUE(covered.count(member) || NoHandleMembers().count(member)) << member << " has no row";
        }
    }
}

// Handles that name no live object of the row's kind as the library handed
// it out: the other live set's owner word over this set's object (a live
// generation, another object's), this set's owner over the other's object,
// each handle kind the library did not hand out for the object, a generation
// with its top bit set, an owner word of 0, stale ones, a PROT_NONE page with
// each live owner word, and objects of the same kind through a copy of their
// bytes. Each is refused with KXRT4_STATUS_INVALID_ARGUMENT (a consuming
// call leaves the handle as it was; an ignoring one answers as with its own).
TEST_F(HandleRefusalSweep, HandlesOfNoLiveObjectAreRefusedByEveryRow) {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* none = ::mmap(nullptr, 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    alignas(64) static uint8_t copy[512];
    uint64_t calls = 0;
    for (const Row& row : Rows(set_, file_, path_)) {
        const Handle own = set_.Of(row.kind), twin = other_.Of(row.kind);
        ASSERT_NE(own.object, 0u) << row.name;
        struct Bad {
            std::string what;
            Handle h;
        };
        std::vector<Bad> bad;
        if (own.object != twin.object) {  // the process-wide instance and record are one object
            bad.push_back({"the other live object's owner word", {own.object, twin.owner}});
            bad.push_back({"its owner word over the other live object", {twin.object, own.owner}});
        }
        for (uint64_t k = 0; k < 8; ++k)
            if (k != (own.owner & 7) && !HandedOut(own, k))
                bad.push_back({"handle kind " + std::to_string(k), {own.object, (own.owner & ~uint64_t{7}) | k}});
        bad.push_back({"the generation's top bit set", {own.object, own.owner | (uint64_t{1} << 63)}});
        bad.push_back({"an owner word of 0", {own.object, 0}});
        bad.push_back({"the kind alone", {own.object, own.owner & 7}});
        for (const auto& [kind, h] : stale_)
            if (kind == row.kind && kind != Kind::Instance && kind != Kind::PreInit)
                bad.push_back({"a stale handle", h});
        for (const auto& [kind, h] : set_.live)
            bad.push_back({std::string("a PROT_NONE page with the owner of a ") + KindName(kind),
                           {reinterpret_cast<uint64_t>(none), h.owner}});
        bad.push_back({"a copy of its bytes", {reinterpret_cast<uint64_t>(copy), own.owner}});
        Kxrt4Status expected = KXRT4_STATUS_INVALID_ARGUMENT;
        if (row.use == Use::Ignores) expected = row.call(own);
        for (const Bad& b : bad) {
            std::memcpy(copy, reinterpret_cast<const void*>(own.object), 16);  // the header: no object is smaller
            for (size_t i = 16; i < sizeof copy; ++i) copy[i] = static_cast<uint8_t>(i * 29);
            uint8_t before[sizeof copy];
            std::memcpy(before, copy, sizeof copy);
            Handle h = b.h;
            const Kxrt4Status s = row.call(h);
            const std::string what = row.name + " given " + b.what;
            if (row.use == Use::Ignores) {
                EXPECT_TRUE(s == expected || s == KXRT4_STATUS_INVALID_ARGUMENT) << what << ": " << s;
            } else if (row.use == Use::ObjectWord) {
                const bool live = h.object == own.object || h.object == twin.object;
                EXPECT_EQ(s, live ? KXRT4_STATUS_OK : KXRT4_STATUS_INVALID_ARGUMENT) << what;
            } else {
                EXPECT_EQ(s, expected) << what;
            }
            EXPECT_EQ(std::memcmp(before, copy, sizeof copy), 0) << what << ": the copied bytes were written";
            ++calls;
        }
    }
    EXPECT_GT(calls, 4000u);
    ::munmap(none, 2 * page);
}

// ---- destroy twice ----

// Each destroy and into function, given its handle and then a copy of it
// that was taken before: the second is refused and touches nothing.
TEST_F(HandleRefusalSweep, EveryDestroyRefusesACopyOfAHandleItConsumed) {
    ObjectSet victim;
    ASSERT_NO_FATAL_FAILURE(MakeSet(victim, file_));
    struct Case {
        const char* name;
        Kind kind;
        std::function<Kxrt4Status(Handle*)> destroy;
    };
    const Case cases[] = {
        {"kxrt4PipelineDestroy", Kind::Pipeline, kxrt4PipelineDestroy},
        {"kxrt4CommandDestroy", Kind::Command, kxrt4CommandDestroy},
        {"kxrt4PipelineBuilderInto", Kind::PipelineBuilder, [](Handle* h) { return kxrt4PipelineBuilderInto(h, nullptr); }},
        {"kxrt4CommandBuilderInto", Kind::CommandBuilder, [](Handle* h) { return kxrt4CommandBuilderInto(h, nullptr); }},
        {"kxrt4ValueDestroy", Kind::Value, kxrt4ValueDestroy},
        {"kxrt4ValueBuilderInto", Kind::ValueBuilder, [](Handle* h) { return kxrt4ValueBuilderInto(h, nullptr); }},
        {"kxrt4BufferDestroy", Kind::Buffer, kxrt4BufferDestroy},
        {"KXRT4_LOGICAL_DEVICE_IAPI.release", Kind::LogicalDevice, KXRT4_LOGICAL_DEVICE_IAPI.release},
        {"kxrt4KxmHeaderDestroy", Kind::KxmHeader, kxrt4KxmHeaderDestroy},
        {"kxrt4InstanceBuilderInto", Kind::InstanceBuilder, [](Handle* h) { return kxrt4InstanceBuilderInto(h, nullptr); }},
        {"kxrt4PreInitBuilderInto", Kind::PreInitBuilder, [](Handle* h) { return kxrt4PreInitBuilderInto(h, nullptr); }},
        {"kxrt4LoggerDestroy", Kind::Logger, kxrt4LoggerDestroy},
        {"kxrt4KxmDestroy", Kind::Kxm, kxrt4KxmDestroy},
    };
    for (const Case& c : cases) {
        Handle& h = victim.Of(c.kind);
        Handle copy = h;
        EXPECT_EQ(c.destroy(&h), KXRT4_STATUS_OK) << c.name;
        Handle again = copy;
        EXPECT_EQ(c.destroy(&again), KXRT4_STATUS_INVALID_ARGUMENT) << c.name << " given a copy of a consumed handle";
        EXPECT_EQ(again.object, copy.object) << c.name;
    }
    // A description made by the caller, destroyed twice.
    Handle d{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("x", &d), KXRT4_STATUS_OK);
    Handle d2 = d;
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&d), KXRT4_STATUS_OK);
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&d2), KXRT4_STATUS_INVALID_ARGUMENT);
    for (auto& b : victim.bound) kxrt4BufferDestroy(&b);
    kxrt4PipelineDestroy(&victim.dsp_pipeline);
    kxrt4CommandDestroy(&victim.dsp_command);
    victim.dynamic.Reset();
    victim.blocks.clear();
}

// Two threads, each with a copy of one owned handle, destroy it at the same
// moment: exactly one may succeed, the other is refused (a double delete is a
// double free). Each kind in a child of its own, so that a crash is its
// result.
struct Pair {
    const char* name;
    std::function<Handle()> make;
    std::function<Kxrt4Status(Handle*)> destroy;
};

// Two threads that live for all the rounds, each released at once by the
// round's number: they meet in the destroys far more often than threads
// started for each round, at a fraction of the cost.
int RaceDestroys(const Pair& p, int rounds, int* both) {
    *both = 0;
    std::atomic<int> round{0}, done{0};
    Handle current{};
    Kxrt4Status results[2] = {1, 1};
    auto racer = [&](int side) {
        for (int r = 1; r <= rounds; ++r) {
            // Spins keep the two destroys close together; past a few, the
            // racers sleep until the round is given, so that on a loaded
            // machine they neither starve the thread that makes each round's
            // object nor hand each round's turn to whatever else runs there.
            for (int spins = 0;; ++spins) {
                const int now = round.load(std::memory_order_acquire);
                if (now >= r) break;
                if (spins > 1000) round.wait(now, std::memory_order_acquire);
            }
            Handle copy = current;
            results[side] = p.destroy(&copy);
            done.fetch_add(1, std::memory_order_acq_rel);
            done.notify_one();
        }
    };
    std::thread t1(racer, 0), t2(racer, 1);
    int rc = 0;
    for (int r = 1; r <= rounds; ++r) {
        current = p.make();
        if (!current.object) {
            rc = 90;
            current = {};
        }
        done.store(0, std::memory_order_relaxed);
        round.store(r, std::memory_order_release);
        round.notify_all();
        for (int seen; (seen = done.load(std::memory_order_acquire)) < 2;) done.wait(seen, std::memory_order_acquire);
        if (rc) continue;
        if (results[0] == KXRT4_STATUS_OK && results[1] == KXRT4_STATUS_OK) ++*both;
        if (results[0] != KXRT4_STATUS_OK && results[1] != KXRT4_STATUS_OK) rc = 91;
    }
    t1.join();
    t2.join();
    if (rc) return rc;
    return *both ? 92 : 0;
}

TEST_F(HandleLifetime, TwoThreadsDestroyingOneHandleAtOnceFreeItOnce) {
    const Pair pairs[] = {
        {"logger", [] {
             Handle h{};
             const Kxrt4LoggerConfig c{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
             kxrt4LoggerCreate(&c, &h);
             return h;
         }, kxrt4LoggerDestroy},
        {"description", [] {
             Handle h{};
             KXRT4_DESCRIPTION_IAPI.create_string("raced", &h);
             return h;
         }, KXRT4_DESCRIPTION_IAPI.destroy},
        {"pipeline builder", [] {
             Handle h{};
             kxrt4PipelineBuilderCreate({}, &h);
             return h;
         }, [](Handle* h) { return kxrt4PipelineBuilderInto(h, nullptr); }},
        {"pre-init builder", [] {
             Handle h{};
             kxrt4PreInitBuilderCreate(&h);
             return h;
         }, [](Handle* h) { return kxrt4PreInitBuilderInto(h, nullptr); }},
        {"instance builder", [] {
             Handle h{};
             kxrt4InstanceBuilderCreate(0, &h);
             return h;
         }, [](Handle* h) { return kxrt4InstanceBuilderInto(h, nullptr); }},
        {"logical device", [] {
             Handle h{};
             KXRT4_LOGICAL_DEVICE_IAPI.create(1, 0, &h);
             return h;
         }, KXRT4_LOGICAL_DEVICE_IAPI.release},
        {"model header", [this] {
             Handle h{};
             kxrt4KxmHeaderCreateByAddress({}, file_.data(), file_.size(), &h);
             return h;
         }, kxrt4KxmHeaderDestroy},
    };
    for (const Pair& p : pairs) {
        const ChildResult r = RunInChild([&] {
            int both = 0;
            const int rc = RaceDestroys(p, 3000, &both);
            if (both) std::fprintf(stderr, "%s: both destroys returned 0 in %d of 3000 rounds\n", p.name, both);
            return rc;
        });
        EXPECT_TRUE(r.exited && r.code == 0) << p.name << ": " << r.Describe()
                                             << " (92: both destroys succeeded; a signal or sanitizer exit: the double free)";
    }
}

// One thread calls through a handle while another destroys its object: the
// call returns 0 or -3 and reads no freed memory. (The lookup's lock is let
// go before the object is read.)
TEST_F(HandleLifetime, ACallBesideTheDestroyOfItsObjectReadsNothingFreed) {
    const ChildResult r = RunInChild([] {
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> object{0}, owner{0};
        std::atomic<uint64_t> calls{0}, bad{0};
        std::thread reader([&] {
            while (!stop.load()) {
                const Handle h{object.load(), owner.load()};
                if (!h.object) continue;
                Kxrt4Array a{};
                const Kxrt4Status s = kxrt4DescriptionGetData(h, &a);
                if (s != KXRT4_STATUS_OK && s != KXRT4_STATUS_INVALID_ARGUMENT) bad.fetch_add(1);
                calls.fetch_add(1);
            }
        });
        for (int i = 0; i < 200000; ++i) {
            Handle h{};
            KXRT4_DESCRIPTION_IAPI.create_string("a description long enough to be on the heap, not inline", &h);
            owner.store(h.owner);
            object.store(h.object);
            for (int spin = 0; spin < 50; ++spin) asm volatile("" ::: "memory");
            KXRT4_DESCRIPTION_IAPI.destroy(&h);
        }
        stop.store(true);
        reader.join();
        std::fprintf(stderr, "%llu calls beside the destroys, %llu bad statuses\n",
                     static_cast<unsigned long long>(calls.load()), static_cast<unsigned long long>(bad.load()));
        return bad.load() ? 93 : 0;
    }, std::chrono::seconds(240));
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
}

// ---- fork while the table is busy ----

// A thread makes and destroys objects without pause; the process forks; the
// child calls through a handle of a live object made before the fork, then
// makes and destroys objects at many addresses (so in many shards), through
// exported functions only. A shard lock held by the thread at the fork is
// never let go in the child. The child notes each step it reaches in a
// shared word, so that a hang names its step. A child that a lock of the
// sanitizer's runtime holds, copied held at the fork, is counted apart and
// not judged.
TEST_F(HandleLifetime, AChildForkedWhileTheTableIsBusyCanStillCallIn) {
    Handle kept{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("kept", &kept), KXRT4_STATUS_OK);
    auto* step = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(static_cast<void*>(step), MAP_FAILED);
    std::atomic<bool> stop{false};
#if defined(__SANITIZE_ADDRESS__)
    // This compiler's address sanitizer takes no hold of its allocator over
    // a fork (it has no fork interceptor): a child forked while another
    // thread is in it may wait there for ever, whatever the code under test
    // does. Here the churning thread stands aside, out of the allocator, at
    // each fork; the other builds fork beside it as it runs.
    constexpr bool kStandAsideAtFork = true;
#else
    constexpr bool kStandAsideAtFork = false;
#endif
    std::atomic<bool> aside_asked{false}, aside{false};
    std::thread churn([&] {
        while (!stop.load()) {
            if (aside_asked.load()) {
                aside.store(true);
                while (aside_asked.load() && !stop.load()) std::this_thread::yield();
                aside.store(false);
                continue;
            }
            Handle h{};
            KXRT4_DESCRIPTION_IAPI.create_string("churn", &h);
            Kxrt4Array a{};
            kxrt4DescriptionGetData(h, &a);
            KXRT4_DESCRIPTION_IAPI.destroy(&h);
        }
    });
    constexpr int kForks = 20;
    int hung_at[4] = {}, failed = 0, held = 0;
    const char* held_why = "";
    for (int i = 0; i < kForks; ++i) {
        step->store(0);
        std::fflush(nullptr);
        if (kStandAsideAtFork) {
            aside_asked.store(true);
            while (!aside.load()) std::this_thread::yield();
        }
        const pid_t pid = ::fork();
        if (pid != 0) aside_asked.store(false);
        if (pid == 0) {
            step->store(1);  // the kept object's getter
            Kxrt4Array a{};
            int rc = kxrt4DescriptionGetData(kept, &a) == KXRT4_STATUS_OK ? 0 : 1;
            step->store(2);  // 256 objects made, all alive at once (many addresses, many shards), then destroyed
            Handle made[256] = {};
            for (Handle& h : made) KXRT4_DESCRIPTION_IAPI.create_string("child", &h);
            for (Handle& h : made) KXRT4_DESCRIPTION_IAPI.destroy(&h);
            step->store(3);
            ::_exit(rc);
        }
        if (pid < 0) {
            ADD_FAILURE() << "fork " << i << " failed: " << std::strerror(errno);
            break;
        }
        // Looked at first once its few calls should long be done.
        const kx_test::ForkedChildEnd end =
            kx_test::AwaitForkedChild(pid, std::chrono::seconds(2), std::chrono::seconds(10));
        if (end.held != nullptr) {
            ++held;
            held_why = end.held->why;
        } else if (!end.status) {
            ++hung_at[std::min(step->load(), 3)];
        } else if (!WIFEXITED(*end.status) || WEXITSTATUS(*end.status) != 0) {
            ++failed;
        }
    }
    stop.store(true);
    churn.join();
    KXRT4_DESCRIPTION_IAPI.destroy(&kept);
    ::munmap(step, 4096);
    std::printf("of %d children, %d held by the sanitizer's runtime (not judged%s%s)\n", kForks, held,
                held > 0 ? ": " : "", held_why);
    EXPECT_EQ(hung_at[0] + hung_at[1] + hung_at[2] + hung_at[3], 0)
        << "of " << kForks << " children, " << hung_at[0] << " hung before their first step, " << hung_at[1]
        << " in the getter of an object made before the fork, " << hung_at[2]
        << " in making and destroying objects, " << hung_at[3] << " after them (10 s each)";
    EXPECT_EQ(failed, 0);
}

// The handles a forked child makes: each live object of a process has its
// own generation; the parent's and the child's counters go on from one value.
TEST_F(HandleLifetime, HandlesMadeInAForkedChildAndItsInheritedOnes) {
    Handle inherited{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("before the fork", &inherited), KXRT4_STATUS_OK);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        Handle made{};
        KXRT4_DESCRIPTION_IAPI.create_string("in the child", &made);
        Kxrt4Array a{};
        int rc = kxrt4DescriptionGetData(inherited, &a) == KXRT4_STATUS_OK ? 0 : 1;
        Handle copy = inherited;
        if (KXRT4_DESCRIPTION_IAPI.destroy(&copy) != KXRT4_STATUS_OK) rc |= 2;
        if (kxrt4DescriptionGetData(inherited, &a) != KXRT4_STATUS_INVALID_ARGUMENT) rc |= 4;
        if (::write(fds[1], &made, sizeof made) != sizeof made) rc |= 8;
        ::_exit(rc);
    }
    ::close(fds[1]);
    Handle child{};
    ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Handle mine{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("in the parent", &mine), KXRT4_STATUS_OK);
    // Informational: a handle is only a process's own; the child's and the
    // parent's first objects after the fork share the generation.
    std::fprintf(stderr, "child's handle {%#llx, %#llx}, parent's {%#llx, %#llx}\n",
                 static_cast<unsigned long long>(child.object), static_cast<unsigned long long>(child.owner),
                 static_cast<unsigned long long>(mine.object), static_cast<unsigned long long>(mine.owner));
    Kxrt4Array a{};
    EXPECT_EQ(kxrt4DescriptionGetData(inherited, &a), KXRT4_STATUS_OK) << "the child's destroy reached the parent";
    KXRT4_DESCRIPTION_IAPI.destroy(&mine);
    KXRT4_DESCRIPTION_IAPI.destroy(&inherited);
}

// ---- long runs ----

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A million objects made and destroyed, one at a time and 4,096 at a time:
// the table holds what it held before, no generation comes twice (entries
// are reused, their generations never), and the process's memory does not
// grow. (A quarter of it under the thread sanitizer,
// whose every atomic step costs a hundred times more.)
#if defined(__SANITIZE_THREAD__)
constexpr int kMillion = 250000;
#else
constexpr int kMillion = 1000000;
#endif
TEST_F(HandleLifetime, AMillionObjectsMadeAndDestroyedLeaveNothing) {
    const uint64_t before = kxrt4::handle::live_objects::count();
    // Made whole first, so that the memory it takes is there before the count starts.
    std::vector<uint64_t> generations(kMillion, 0);
    std::vector<Handle> window(4096);
    long rss_start = 0;
    for (int i = 0; i < kMillion; ++i) {
        Handle& slot = window[i % window.size()];
        if (slot.object) {
            ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&slot), KXRT4_STATUS_OK);
        }
        ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_binary("ab", 3, &slot), KXRT4_STATUS_OK);
        generations[i] = slot.owner >> 3;
        if (i == kMillion / 10) rss_start = ResidentKiB();
    }
    for (Handle& h : window) ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&h), KXRT4_STATUS_OK);
    for (int i = 0; i < kMillion; ++i) {
        Handle h{};
        ASSERT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.create(1, 0, &h), KXRT4_STATUS_OK);
        ASSERT_EQ(KXRT4_LOGICAL_DEVICE_IAPI.release(&h), KXRT4_STATUS_OK);
    }
    const long rss_end = ResidentKiB();
    EXPECT_EQ(kxrt4::handle::live_objects::count(), before);
    std::sort(generations.begin(), generations.end());
    EXPECT_NE(generations.front(), 0u);
    EXPECT_EQ(std::adjacent_find(generations.begin(), generations.end()), generations.end())
        << "a generation was given to two objects";
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed blocks in its quarantine.)
    EXPECT_LT(rss_end - rss_start, 8 * 1024) << "KiB grown over " << 1.9 * kMillion << " objects";
#else
    (void)rss_end;
    (void)rss_start;
#endif
}

// An object destroyed and another made at its address: the old handle is
// refused by every getter of the kind, the new one served.
TEST_F(HandleLifetime, AnEarlierObjectsHandleAtALiveObjectsAddressIsRefused) {
    Handle first{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("first", &first), KXRT4_STATUS_OK);
    const Handle old = first;
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&first), KXRT4_STATUS_OK);
    Handle reuse{};
    std::vector<Handle> others;
    for (int i = 0; i < 10000 && reuse.object != old.object; ++i) {
        if (reuse.object) others.push_back(reuse);
        reuse = {};
        ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_binary("second", 7, &reuse), KXRT4_STATUS_OK);
    }
#if defined(__SANITIZE_ADDRESS__)
    if (reuse.object != old.object) {
        for (Handle& h : others) KXRT4_DESCRIPTION_IAPI.destroy(&h);
        KXRT4_DESCRIPTION_IAPI.destroy(&reuse);
        GTEST_SKIP() << "the sanitizer's quarantine gives no address back soon";
    }
#endif
    ASSERT_EQ(reuse.object, old.object) << "no object came back at the address";
    Kxrt4Array a{};
    int32_t category = 0;
    EXPECT_EQ(kxrt4DescriptionGetData(old, &a), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4DescriptionGetCategory(old, &category), KXRT4_STATUS_INVALID_ARGUMENT);
    Handle copy = old;
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&copy), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4DescriptionGetCategory(reuse, &category), KXRT4_STATUS_OK);
    EXPECT_EQ(category, KXRT4_DESCRIPTION_CATEGORY_BINARY);
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&reuse), KXRT4_STATUS_OK);
    for (Handle& h : others) KXRT4_DESCRIPTION_IAPI.destroy(&h);
}

// ---- owners gone while handles of their objects live ----

// A model destroyed while a command still holds one of its nodes: every
// getter of the node, its variables, types and memspaces, through handles
// taken before, answers or refuses, and reads nothing freed.
TEST_F(HandleLifetime, GettersOfANodeOutlivingItsModel) {
    const ChildResult r = RunInChild([this] {
        ObjectSet set;
        MakeSet(set, file_);
        if (::testing::Test::HasFailure()) return 80;
        const Handle node = set.Of(Kind::Node), variable = set.Of(Kind::Variable), type = set.Of(Kind::Type);
        const Handle memspace = set.Of(Kind::Memspace), graph = set.Of(Kind::Graph);
        // The model's own description, lent to the caller.
        const Handle description = set.Of(Kind::Description);
        if ((description.owner & 7) != KXRT4_HANDLE_KIND_BORROWED) return 81;
        std::vector<Handle> node_variables, node_memspaces;
        uint64_t n = 0;
        kxrt4NodeGetNumVariables(node, &n);
        for (uint64_t i = 0; i < n; ++i) {
            Handle v{};
            kxrt4NodeGetVariable(node, i, &v);
            node_variables.push_back(v);
        }
        kxrt4NodeGetNumMemspaces(node, &n);
        for (uint64_t i = 0; i < n; ++i) {
            Handle m{};
            kxrt4NodeGetMemspace(node, i, &m);
            node_memspaces.push_back(m);
        }
        kxrt4KxmDestroy(&set.Of(Kind::Kxm));
        std::vector<Row> rows = Rows(set, file_, path_);
        int refused = 0, answered = 0, other = 0;
        auto sweep = [&](Kind kind, Handle h) {
            for (const Row& row : rows) {
                if (row.kind != kind || row.use != Use::Reads) continue;
                // A node's parent graph gone stops the process by design.
                if (row.name == "KXRT4_NODE_IAPI[1]") continue;
                const Kxrt4Status s = row.call(h);
                if (s == KXRT4_STATUS_INVALID_ARGUMENT) ++refused;
                else if (s == KXRT4_STATUS_OK) ++answered;
                else ++other;
            }
        };
        sweep(Kind::Node, node);
        sweep(Kind::Graph, graph);
        for (const Handle& v : node_variables) sweep(Kind::Variable, v);
        for (const Handle& m : node_memspaces) sweep(Kind::Memspace, m);
        sweep(Kind::Variable, variable);
        sweep(Kind::Type, type);
        sweep(Kind::Memspace, memspace);
        sweep(Kind::Description, description);
        // Its destroy is refused as before the model went, and touches nothing.
        Handle lent = description;
        if (KXRT4_DESCRIPTION_IAPI.destroy(&lent) != KXRT4_STATUS_INVALID_ARGUMENT) return 82;
        if (lent.object != description.object || lent.owner != description.owner) return 83;
        std::fprintf(stderr, "after the model: %d answered, %d refused, %d other statuses\n", answered, refused, other);
        TakeApart(set);
        return 0;
    }, std::chrono::seconds(120));
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
}

// A value whose buffer (or sub value) its owner destroyed: the value's
// getters hand out a handle of it. The caller keeps those alive while the
// value is used; this probe shows whether the getter itself reads the freed
// object to make the handle.
TEST_F(HandleLifetime, AValueWhoseBufferIsGoneIsAskedForIt) {
    const ChildResult r = RunInChild([this] {
        ObjectSet set;
        MakeSet(set, file_);
        if (::testing::Test::HasFailure()) return 80;
        kxrt4BufferDestroy(&set.Of(Kind::Buffer));
        Handle out{};
        const Kxrt4Status s = kxrt4ValueGetBuffer(set.Of(Kind::Value), &out);
        std::fprintf(stderr, "kxrt4ValueGetBuffer after the buffer's destroy: %d, handle {%#llx, %#llx}\n", s,
                     static_cast<unsigned long long>(out.object), static_cast<unsigned long long>(out.owner));
        uint64_t address = 0;
        const Kxrt4Status a = kxrt4BufferGetAddress(out, &address);
        std::fprintf(stderr, "kxrt4BufferGetAddress through it: %d\n", a);
        TakeApart(set);
        return a == KXRT4_STATUS_OK ? 94 : 0;
    });
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe();
}

// A value of a variable whose memspace holds constant contents uses the
// memspace's own buffer, which is freed with the memspace: the value's
// buffer handle is lent by the memspace (a call through it holds the
// memspace), and once the model and its memspace are gone the value's
// buffer is refused, its freed memory never read.
TEST_F(HandleLifetime, AValuesConstantBufferGoesWithItsMemspace) {
    const ChildResult r = RunInChild([this] {
        Handle kxm{}, graph{}, node{};
        if (kxrt4KxmCreateByAddress({}, file_.data(), file_.size(), 0, &kxm) != KXRT4_STATUS_OK ||
            kxrt4KxmGetGraphByName(kxm, "main", &graph) != KXRT4_STATUS_OK ||
            kxrt4GraphGetNode(graph, 0, &node) != KXRT4_STATUS_OK)
            return 80;
        uint64_t count = 0;
        kxrt4NodeGetNumVariables(node, &count);
        Handle variable{};
        for (uint64_t i = 0; i < count && !variable.object; ++i) {
            Handle v{}, memspace{}, constant{};
            if (kxrt4NodeGetVariable(node, i, &v) != KXRT4_STATUS_OK) continue;
            if (kxrt4VariableGetMemspace(v, &memspace) == KXRT4_STATUS_OK &&
                kxrt4MemspaceGetConstantBuffer(memspace, &constant) == KXRT4_STATUS_OK && constant.object)
                variable = v;
        }
        if (!variable.object) return 81;
        Handle builder{}, value{}, buffer{};
        if (kxrt4ValueBuilderCreate(variable, &builder) != KXRT4_STATUS_OK ||
            kxrt4ValueBuilderInto(&builder, &value) != KXRT4_STATUS_OK)
            return 82;
        uint64_t address = 0;
        if (kxrt4ValueGetBuffer(value, &buffer) != KXRT4_STATUS_OK ||
            kxrt4BufferGetAddress(buffer, &address) != KXRT4_STATUS_OK)
            return 83;
        kxrt4KxmDestroy(&kxm);
        int rc = 0;
        Handle after{};
        // Refused, or answered with a handle that names nothing (either
        // way, nothing of the freed buffer is read: the address sanitizer
        // stops the process where it is).
        const Kxrt4Status s = kxrt4ValueGetBuffer(value, &after);
        if (s == KXRT4_STATUS_OK && kxrt4BufferGetAddress(after, &address) == KXRT4_STATUS_OK) rc = 84;
        if (kxrt4BufferGetAddress(buffer, &address) == KXRT4_STATUS_OK) rc = 85;
        kxrt4ValueDestroy(&value);
        return rc;
    });
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << " (84: the value's buffer served after its model's destroy)";
}

// A builder whose registered logger its owner destroyed before the builder
// is turned into its object: the header says the into function consumes the
// builder (the pre-initialisation's returns 0 always, the instance's only
// fails with -14); the builder's handle is emptied whatever the answer.
TEST_F(HandleLifetime, IntoABuilderWhoseLoggerIsGone) {
    const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
    struct Case {
        const char* name;
        Kxrt4Status (*create)(Handle*);
        Kxrt4Status (*reg)(Handle, Handle);
        Kxrt4Status (*into)(Handle*, Handle*);
    };
    const Case cases[] = {
        {"pre-initialisation", kxrt4PreInitBuilderCreate, kxrt4PreInitBuilderRegisterLogger, kxrt4PreInitBuilderInto},
        {"instance", [](Handle* out) { return kxrt4InstanceBuilderCreate(0, out); }, kxrt4InstanceBuilderRegisterLogger,
         kxrt4InstanceBuilderInto},
    };
    for (const Case& c : cases) {
        Handle logger{}, builder{}, out{};
        ASSERT_EQ(kxrt4LoggerCreate(&config, &logger), KXRT4_STATUS_OK);
        ASSERT_EQ(c.create(&builder), KXRT4_STATUS_OK);
        ASSERT_EQ(c.reg(builder, logger), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4LoggerDestroy(&logger), KXRT4_STATUS_OK);
        const Kxrt4Status s = c.into(&builder, &out);
        std::fprintf(stderr, "%s into after its logger's destroy: %d, builder handle %s\n", c.name, s,
                     builder.object ? "left" : "emptied");
        EXPECT_EQ(builder.object, 0u) << c.name << ": the builder was not consumed (status " << s << ")";
        if (builder.object) c.into(&builder, nullptr);
    }
}

// ---- the logger of kxrt4InstanceBuilderCreate2 ----

// The caller gives a pointer to the logger's object word only (the header:
// "its first word, the logger object, is taken"): eight bytes, the last of a
// page whose next page is not mapped.
TEST_F(HandleLifetime, Create2TakesOnlyTheFirstWordOfTheLogger) {
    const ChildResult r = RunInChild([] {
        const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
        Handle logger{};
        if (kxrt4LoggerCreate(&config, &logger) != KXRT4_STATUS_OK) return 80;
        const long page = ::sysconf(_SC_PAGESIZE);
        auto* two = static_cast<uint8_t*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
                                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ::mprotect(two + page, page, PROT_NONE);
        auto* word = reinterpret_cast<uint64_t*>(two + page - 8);
        *word = logger.object;
        Handle out{};
        const Kxrt4Status s =
            kxrt4InstanceBuilderCreate2("tarsk-e", reinterpret_cast<const Kxrt4ObjectHandle*>(word), 0, &out);
        std::fprintf(stderr, "a pointer to the object word alone: %d\n", s);
        kxrt4InstanceBuilderInto(&out, nullptr);
        kxrt4LoggerDestroy(&logger);
        return s == KXRT4_STATUS_OK ? 0 : 95;
    });
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << " (95: refused)";
}

// The same with a heap block of eight bytes: the sanitizer sees an over-read.
TEST_F(HandleLifetime, Create2GivenAnEightByteHeapWord) {
    const ChildResult r = RunInChild([] {
        const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
        Handle logger{};
        if (kxrt4LoggerCreate(&config, &logger) != KXRT4_STATUS_OK) return 80;
        auto* word = static_cast<uint64_t*>(std::malloc(sizeof(uint64_t)));
        *word = logger.object;
        Handle out{};
        const Kxrt4Status s =
            kxrt4InstanceBuilderCreate2("tarsk-e", reinterpret_cast<const Kxrt4ObjectHandle*>(word), 0, &out);
        std::free(word);
        kxrt4InstanceBuilderInto(&out, nullptr);
        kxrt4LoggerDestroy(&logger);
        return s == KXRT4_STATUS_OK ? 0 : 95;
    });
    EXPECT_TRUE(r.exited && r.code == 0) << r.Describe() << " (95: refused)";
}

// A handle whose first word is the logger and whose second the caller left 0.
TEST_F(HandleLifetime, Create2GivenTheLoggerObjectWithAnEmptyOwnerWord) {
    const Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_ERROR, nullptr, nullptr};
    Handle logger{};
    ASSERT_EQ(kxrt4LoggerCreate(&config, &logger), KXRT4_STATUS_OK);
    const Handle first_word_only{logger.object, 0};
    Handle out{};
    EXPECT_EQ(kxrt4InstanceBuilderCreate2("tarsk-e", &first_word_only, 0, &out), KXRT4_STATUS_OK);
    kxrt4InstanceBuilderInto(&out, nullptr);
    kxrt4LoggerDestroy(&logger);
}

// ---- lent members beside their owners' destroys ----

// One kind of member lent by a borrowed handle and freed with its owner: how
// an owner is made (with the lent handle) and destroyed, and a call through
// the lent handle.
struct LentRow {
    const char* name;
    // Makes an owner, writes the lent handle; its destroy, or none on failure.
    std::function<std::function<void()>(Handle* lent)> make;
    std::function<Kxrt4Status(Handle)> call;
};

// A description for the owners of the model fixture.
void Describe(std::optional<Description>& description) {
    static const char text[] = "lent";
    description.emplace();
    description->data = reinterpret_cast<const uint8_t*>(text);
    description->length = sizeof text;
}

// Every kind of member a handle lends: a call through its handle on one
// thread while another destroys the owner, over and over. The call answers
// or is refused and reads nothing freed (the address sanitizer checks); once
// the owner's destroy returned, the lent handle is refused. Each row runs in
// a child of its own, so that a crash is the row's result.
TEST_F(HandleLifetime, ACallThroughALentMemberBesideItsOwnersDestroyReadsNothingFreed) {
    // Each thread's own: the reader and the check after the destroy both write.
    static thread_local Outs o;
    const auto kxm_of = [this](Handle* kxm) {
        return kxrt4KxmCreateByAddress({}, file_.data(), file_.size(), 0, kxm) == KXRT4_STATUS_OK;
    };
    const auto main_graph = [](Handle kxm) {
        Handle graph{};
        kxrt4KxmGetGraphByName(kxm, "main", &graph);
        return graph;
    };
    // A destroy of the model, or none when the lent handle was not made.
    const auto model_destroy = [](Handle kxm, Kxrt4Status got) -> std::function<void()> {
        auto destroy = [kxm]() mutable { kxrt4KxmDestroy(&kxm); };
        if (got == KXRT4_STATUS_OK) return destroy;
        destroy();
        return {};
    };
    // A row whose owner is a model of its own: get(kxm, lent) lends the member.
    const auto of_model = [kxm_of, model_destroy](auto get) {
        return [=](Handle* lent) -> std::function<void()> {
            Handle kxm{};
            if (!kxm_of(&kxm)) return {};
            return model_destroy(kxm, get(kxm, lent));
        };
    };
    // A row whose owner is a shared object of the model fixture, destroyed as
    // its last share goes: get(owner's handle, lent) lends the member.
    const auto of_shared = [](auto make, auto get) {
        return [=](Handle* lent) -> std::function<void()> {
            auto owner = std::make_shared<decltype(make())>(make());
            if (get(BorrowedHandle(owner->get()), lent) != KXRT4_STATUS_OK) return {};
            return [owner] { owner->Reset(); };
        };
    };
    // A pipeline over the first node of the model (NMU) or the third (DSP),
    // made afresh each time; its destroy takes the pipeline and its command.
    struct PipelineParts {
        Handle kxm{};
        ObjectSet set;
    };
    auto parts = std::make_shared<PipelineParts>();
    const auto pipeline_of = [this, parts](uint64_t node_index, Handle* command, Handle* pipeline) {
        if (!parts->kxm.object && kxrt4KxmCreateByAddress({}, file_.data(), file_.size(), 0, &parts->kxm))
            return false;
        Handle graph{}, node{};
        kxrt4KxmGetGraphByName(parts->kxm, "main", &graph);
        if (kxrt4GraphGetNode(graph, node_index, &node) != KXRT4_STATUS_OK) return false;
        MakePipeline(parts->set, node, command, pipeline);
        return !::testing::Test::HasFatalFailure();
    };
    const auto pipeline_destroy = [parts](Handle command, Handle pipeline) -> std::function<void()> {
        return [parts, command, pipeline]() mutable {
            kxrt4PipelineDestroy(&pipeline);
            kxrt4CommandDestroy(&command);
            for (Handle& b : parts->set.bound) kxrt4BufferDestroy(&b);
            parts->set.bound.clear();
            parts->set.blocks.clear();
        };
    };
    const std::vector<LentRow> rows = {
        {"a model's description", of_model(kxrt4KxmGetDescription),
         [](Handle h) { return kxrt4DescriptionGetData(h, &o.array); }},
        {"a model's toolkit version", of_model(kxrt4KxmGetToolkitVersion),
         [](Handle h) { return kxrt4VersionGetCString(h, &o.text); }},
        {"a model header's toolkit version",
         [this](Handle* lent) -> std::function<void()> {
             Handle header{};
             if (kxrt4KxmHeaderCreateByAddress({}, file_.data(), file_.size(), &header) != KXRT4_STATUS_OK) return {};
             const Kxrt4Status got = kxrt4KxmHeaderGetToolkitVersion(header, lent);
             auto destroy = [header]() mutable { kxrt4KxmHeaderDestroy(&header); };
             if (got == KXRT4_STATUS_OK) return destroy;
             destroy();
             return {};
         },
         [](Handle h) { return kxrt4VersionGetSemantic(h, &o.semantic); }},
        {"a graph's toolkit version",
         of_model([main_graph](Handle kxm, Handle* lent) { return kxrt4GraphGetToolkitVersion(main_graph(kxm), lent); }),
         [](Handle h) { return kxrt4VersionGetCString(h, &o.text); }},
        {"a memspace's constant buffer", of_model([main_graph](Handle kxm, Handle* lent) {
             const Handle graph = main_graph(kxm);
             uint64_t count = 0;
             kxrt4GraphGetNumMemspaces(graph, &count);
             Kxrt4Status got = KXRT4_STATUS_NOT_FOUND;
             for (uint64_t i = 0; i < count && got != KXRT4_STATUS_OK; ++i) {
                 Handle memspace{};
                 kxrt4GraphGetMemspace(graph, i, &memspace);
                 got = kxrt4MemspaceGetConstantBuffer(memspace, lent);
             }
             return got;
         }),
         [](Handle h) { return kxrt4BufferGetSize(h, &o.u64); }},
        {"a graph's description", of_shared([] {
             Arc<Graph> graph = MakeGraph(GraphSpec("described"));
             Describe(graph->description);
             return graph;
         }, kxrt4GraphGetDescription),
         [](Handle h) { return kxrt4DescriptionGetCategory(h, &o.i32); }},
        {"a variable's description", of_shared([] {
             Arc<Variable> variable = MakeTensorVariable("described", {KXRT4_TYPE_TAG_F32, {4}, {4}, {}, {}, {}});
             Describe(variable->description);
             return variable;
         }, kxrt4VariableGetDescription),
         [](Handle h) { return kxrt4DescriptionGetData(h, &o.array); }},
        // (The variable's last share is its type's.)
        {"a tensor type's dynamic information", of_shared([] {
             const auto shapes = MakeMemspace("shapes", 64, MemspaceUsage::Temporary);
             return MakeTensorVariable("d", {KXRT4_TYPE_TAG_F32, {kDynamic}, {4}, {}, {}, DynamicInfo{{}, shapes, 0, 8}},
                                       MakeMemspace("in", 64, MemspaceUsage::GraphInput));
         }, kxrt4VariableGetTensorDynamicInfo),
         [](Handle h) { return kxrt4DynamicInfoGetStrideOffset(h, &o.u64); }},
        {"a pipeline's NMU task",
         [&](Handle* lent) -> std::function<void()> {
             Handle command{}, pipeline{};
             if (!pipeline_of(0, &command, &pipeline)) return {};
             auto destroy = pipeline_destroy(command, pipeline);
             if (kxrt4PipelineGetNmuTask2(pipeline, 0, lent) == KXRT4_STATUS_OK) return destroy;
             destroy();
             return {};
         },
         [](Handle h) { return kxrt4NmuTaskGetCallBackAndData(h, &o.callback, &o.data); }},
        {"a pipeline's DSP task",
         [&](Handle* lent) -> std::function<void()> {
             Handle command{}, pipeline{};
             if (!pipeline_of(2, &command, &pipeline)) return {};
             auto destroy = pipeline_destroy(command, pipeline);
             if (kxrt4PipelineGetDspTask(pipeline, lent) == KXRT4_STATUS_OK) return destroy;
             destroy();
             return {};
         },
         [](Handle h) { return kxrt4DspTaskGetSize(h, &o.u64); }},
    };
    const int kRounds = kx_test::SoakRuns(400);
    for (const LentRow& row : rows) {
        const ChildResult r = RunInChild([&] {
            std::atomic<uint64_t> object{0}, owner{0};
            std::atomic<bool> stop{false};
            std::atomic<uint64_t> calls{0}, answered{0}, other{0};
            std::thread reader([&] {
                while (!stop.load()) {
                    // (Two words read apart: a mixed pair is a made-up handle, refused.)
                    const Handle h{object.load(), owner.load()};
                    if (!h.object) continue;
                    const Kxrt4Status s = row.call(h);
                    if (s == KXRT4_STATUS_OK) answered.fetch_add(1);
                    else if (s != KXRT4_STATUS_INVALID_ARGUMENT) other.fetch_add(1);
                    calls.fetch_add(1);
                }
            });
            int code = 0;
            for (int i = 0; i < kRounds && code == 0; ++i) {
                Handle lent{};
                const std::function<void()> destroy = row.make(&lent);
                if (!destroy || (lent.owner & 7) != KXRT4_HANDLE_KIND_BORROWED) {
                    code = 70;
                    if (destroy) destroy();
                    break;
                }
                owner.store(lent.owner);
                object.store(lent.object);
                // Once a call through this handle answered, the next ones run
                // beside the destroy.
                const uint64_t seen = answered.load();
                const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (answered.load() == seen && std::chrono::steady_clock::now() < bound) {
                }
                destroy();
                if (row.call(lent) != KXRT4_STATUS_INVALID_ARGUMENT) code = 71;
            }
            stop.store(true);
            reader.join();
            std::fprintf(stderr, "%s: %llu calls, %llu answered\n", row.name,
                         static_cast<unsigned long long>(calls.load()), static_cast<unsigned long long>(answered.load()));
            if (code == 0 && other.load()) code = 72;
            if (code == 0 && answered.load() == 0) code = 73;
            return code;
        }, std::chrono::seconds(120));
        EXPECT_TRUE(r.exited && r.code == 0)
            << row.name << ": " << r.Describe() << " (70: no lent handle, 71: served after the owner's destroy, "
            << "72: a status other than answered or refused, 73: no call answered)";
    }
}

}  // namespace
}  // namespace kxrt4_cmd::testing
