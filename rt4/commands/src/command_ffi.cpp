// Exported functions of command builders, commands, pipelines and their
// tasks. Check order: null out-parameter, alignment, the cleared default,
// null object, the object's kind, then the operation.
#include <kx_nmu.h>

#include <memory>

#include "command.h"
#include "ffi_support.h"
#include "kxrt4/kxrt4_command.h"
#include "pipeline.h"
#include "task.h"

using kxrt4_cmd::Command;
using kxrt4_cmd::CommandBuilder;
using kxrt4_cmd::DspTask;
using kxrt4_cmd::NmuTask;
using kxrt4_cmd::Pipeline;
using namespace kxrt4_model;

namespace {

namespace fh = kxrt4::handle;

// A pipeline builder: the commands pushed so far.
struct PipelineBuilder : kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::PipelineBuilder> {
    std::vector<Arc<Command>> commands;
};

Kxrt4Status StatusOf(const kxrt4::Result<void>& r) { return r ? kOk : kxrt4::to_c(r.error().status()); }
Kxrt4Status StatusOf(const kxrt4::AnyError& e) { return kxrt4::to_c(e.status()); }

template <class Fn>
Kxrt4Status DspWord(Kxrt4ObjectHandle task, uint64_t* out, Fn&& fn) {
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 8);
    *out = 0;
    if (task.object == 0) return kNullObject;
    const fh::Held<DspTask> t = fh::hold<DspTask>(task);
    if (!t) return kInvalidArgument;
    *out = fn(*t);
    return kOk;
}

template <class Fn>
Kxrt4Status Progress(Kxrt4ObjectHandle command, bool* out, Fn&& fn) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        *out = false;
        if (command.object == 0) return kNullObject;
        const fh::Held<Command> c = fh::hold<Command>(command);
        if (!c) return kInvalidArgument;
        *out = fn(*c);
        return kOk;
    });
}

// A prepared task, which its pipeline frees with itself, as a lent handle;
// nothing written on failure.
Kxrt4Status TaskOut(const Pipeline& pipeline, kxrt4::Result<NmuTask*> task, Kxrt4ObjectHandle* out) {
    if (!task) return StatusOf(task.error());
    *out = LentHandle(pipeline, task.value());
    return kOk;
}

}  // namespace

extern "C" {

KXRT4_API Kxrt4Status kxrt4CommandBuilderCreate(Kxrt4ObjectHandle node, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (node.object == 0) return kNullObject;
        Arc<Node> share = Node::FromHandle(node);
        if (!share) return kInvalidArgument;
        *out = OwnedHandle(CommandBuilder::Create(std::move(share)).release());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4CommandBuilderBindBuffer(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle buffer) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0 || buffer.object == 0) return kNullObject;
        const fh::Held<CommandBuilder> b = fh::hold<CommandBuilder>(builder);
        const fh::Held<Buffer> held = fh::hold<Buffer>(buffer);
        if (!b || !held) return kInvalidArgument;
        return StatusOf(b->BindBuffer(*held));
    });
}

KXRT4_API Kxrt4Status kxrt4CommandBuilderBindValue(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle value) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0 || value.object == 0) return kNullObject;
        const fh::Held<CommandBuilder> b = fh::hold<CommandBuilder>(builder);
        const fh::Held<Value> held = fh::hold<Value>(value);
        if (!b || !held) return kInvalidArgument;
        return StatusOf(b->BindValue(*held));
    });
}

KXRT4_API Kxrt4Status kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(Kxrt4ObjectHandle builder) {
    if (builder.object == 0) return kNullObject;
    const fh::Held<CommandBuilder> b = fh::hold<CommandBuilder>(builder);
    if (!b) return kInvalidArgument;
    b->EnableSubmitEarlyByBufcnt();
    return kOk;
}

KXRT4_API Kxrt4Status kxrt4CommandBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder == nullptr) return kOk;
        CheckAligned(builder, 8);
        if (builder->object == 0) return kOk;
        fh::Taken<CommandBuilder> taken = fh::take_owned<CommandBuilder>(*builder);
        if (!taken) return kInvalidArgument;
        if (out == nullptr) {
            taken.keep();
            *builder = EmptyHandle();
            return kOk;
        }
        CheckAligned(out, 8);
        *out = EmptyHandle();
        // On failure the builder goes back as it was, for the caller to mend.
        auto command = kxrt4_cmd::Into(*taken);
        if (!command) return StatusOf(command.error());
        taken.keep();
        *builder = EmptyHandle();
        *out = ShareIntoHandle(command.take());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4CommandIsStarted(Kxrt4ObjectHandle command, bool* out) {
    return Progress(command, out, [](const Command& c) { return c.IsStarted(); });
}

KXRT4_API Kxrt4Status kxrt4CommandIsDone(Kxrt4ObjectHandle command, bool* out) {
    return Progress(command, out, [](const Command& c) { return c.IsDone(); });
}

KXRT4_API Kxrt4Status kxrt4CommandNotifyAllInputsReady(Kxrt4ObjectHandle command) {
    return Guarded([&]() -> Kxrt4Status {
        if (command.object == 0) return kNullObject;
        const fh::Held<Command> c = fh::hold<Command>(command);
        if (!c) return kInvalidArgument;
        return StatusOf(c->NotifyAllInputsReady());
    });
}

KXRT4_API Kxrt4Status kxrt4CommandDestroy(Kxrt4ObjectHandle* command) {
    return Guarded([&]() -> Kxrt4Status {
        if (command == nullptr) return kOk;
        CheckAligned(command, 8);
        if (command->object == 0) return kNullObject;
        return fh::destroy_shared<Command>(command);
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineBuilderCreate(Kxrt4ObjectHandle, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = OwnedHandle(new PipelineBuilder());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineBuilderPushCommand(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle command) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0 || command.object == 0) return kNullObject;
        const fh::Held<PipelineBuilder> b = fh::hold<PipelineBuilder>(builder);
        if (!b) return kInvalidArgument;
        const fh::ShareResult share = fh::take_share<Command>(command);
        if (share.status != kOk) return share.status;
        b->commands.push_back(Arc<Command>::FromHeader(share.share));
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder == nullptr) return kOk;
        CheckAligned(builder, 8);
        if (builder->object == 0) return kOk;
        fh::Taken<PipelineBuilder> taken = fh::take_owned<PipelineBuilder>(*builder);
        if (!taken) return kInvalidArgument;
        std::unique_ptr<PipelineBuilder> owned = taken.keep();
        *builder = EmptyHandle();
        if (out == nullptr) return kOk;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        auto pipeline = Pipeline::Make(std::move(owned->commands));
        if (!pipeline) return StatusOf(pipeline.error());
        *out = OwnedHandle(pipeline.take().release());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineDestroy(Kxrt4ObjectHandle* pipeline) {
    return Guarded([&]() -> Kxrt4Status {
        if (pipeline == nullptr) return kOk;
        CheckAligned(pipeline, 8);
        if (pipeline->object == 0) return kOk;
        return fh::destroy_owned<Pipeline>(pipeline);
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineGetNumNmuTasks(Kxrt4ObjectHandle pipeline, uint64_t* out) {
    if (pipeline.object == 0) return kNullObject;
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 8);
    *out = 0;
    const fh::Held<Pipeline> p = fh::hold<Pipeline>(pipeline);
    if (!p) return kInvalidArgument;
    *out = p->num_nmu_tasks();
    return kOk;
}

KXRT4_API Kxrt4Status kxrt4PipelineGetNmuTask(Kxrt4ObjectHandle pipeline, int32_t value, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (pipeline.object == 0) return kNullObject;
        const fh::Held<Pipeline> p = fh::hold<Pipeline>(pipeline);
        if (!p) return kInvalidArgument;
        if (p->num_nmu_tasks() == 0) return kInvalidArgument;
        return TaskOut(*p, kxrt4_cmd::pipeline::prepare_nmu_task(*p, value), out);
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineGetNmuTask2(Kxrt4ObjectHandle pipeline, uint64_t index, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (pipeline.object == 0) return kNullObject;
        const fh::Held<Pipeline> p = fh::hold<Pipeline>(pipeline);
        if (!p) return kInvalidArgument;
        if (index >= p->num_nmu_tasks()) return kInvalidArgument;
        return TaskOut(*p, kxrt4_cmd::pipeline::prepare_nmu_task_for_core(*p, index), out);
    });
}

KXRT4_API Kxrt4Status kxrt4PipelineGetDspTask(Kxrt4ObjectHandle pipeline, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (pipeline.object == 0) return kNullObject;
        const fh::Held<Pipeline> p = fh::hold<Pipeline>(pipeline);
        if (!p) return kInvalidArgument;
        auto task = p->dsp_task();
        if (!task) return StatusOf(task.error());
        *out = LentHandle(*p, task.value());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4NmuTaskConfig(Kxrt4ObjectHandle task, Kxrt4NmuDriverTask driver_task) {
    return Guarded([&]() -> Kxrt4Status {
        if (task.object == 0) return kNullObject;
        const fh::Held<NmuTask> t = fh::hold<NmuTask>(task);
        if (!t) return kInvalidArgument;
        return StatusOf(kxrt4_cmd::task::bind_task(driver_task, *t->record));
    });
}

KXRT4_API Kxrt4Status kxrt4NmuTaskGetDriverHandle(Kxrt4ObjectHandle task, const Kxrt4NmuDriverTask** out) {
    if (task.object == 0) return kNullObject;
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 8);
    *out = nullptr;
    const fh::Held<NmuTask> held = fh::hold<NmuTask>(task);
    if (!held) return kInvalidArgument;
    const NmuTask& t = *held;
    if (!t.driver_task) return kNullObject;
    *out = &*t.driver_task;
    return kOk;
}

KXRT4_API Kxrt4Status kxrt4NmuTaskGetCallBackAndData(Kxrt4ObjectHandle task, Kxrt4NmuTaskDoneCallback* callback,
                                                     void** data) {
    if (callback == nullptr || data == nullptr) return kInvalidArgument;
    CheckAligned(callback, 8);
    CheckAligned(data, 8);
    *callback = nullptr;
    *data = nullptr;
    if (task.object == 0) return kNullObject;
    const fh::Held<NmuTask> t = fh::hold<NmuTask>(task);
    if (!t) return kInvalidArgument;
    *callback = kxrt4_cmd::nmu_task::done_callback;
    *data = t->record.get();
    return kOk;
}

KXRT4_API Kxrt4Status kxrt4DspTaskSetCoreId(Kxrt4ObjectHandle task, int32_t core) {
    return Guarded([&]() -> Kxrt4Status {
        if (task.object == 0) return kNullObject;
        const fh::Held<DspTask> t = fh::hold<DspTask>(task);
        if (!t) return kInvalidArgument;
        return t->SetCoreId(core);
    });
}

KXRT4_API Kxrt4Status kxrt4DspTaskGetHostAddr(Kxrt4ObjectHandle task, uint64_t* out) {
    return DspWord(task, out, [](const DspTask& t) { return t.host_address; });
}

KXRT4_API Kxrt4Status kxrt4DspTaskGetDeviceAddr(Kxrt4ObjectHandle task, uint64_t* out) {
    return DspWord(task, out, [](const DspTask& t) { return t.device_addresses; });
}

KXRT4_API Kxrt4Status kxrt4DspTaskGetSize(Kxrt4ObjectHandle task, uint64_t* out) {
    return DspWord(task, out, [](const DspTask& t) { return t.size; });
}

}  // extern "C"
