/* Commands, pipelines and their NMU and DSP tasks.
 *
 * A command is made for one node of a loaded graph from a command builder
 * that collects the caller's buffers and values; commands pushed into a
 * pipeline builder become a pipeline, whose NMU task of each logical core and
 * whose DSP task are prepared on first request and live with the pipeline.
 * Bound buffers and values must outlive the builder and the command. */
#ifndef KXRT4_COMMAND_H
#define KXRT4_COMMAND_H

#include <stdbool.h>
#include <stdint.h>

#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The typed forms of the handles these functions take and give: the same
 * 16-byte handle, named for the object it designates. */
typedef Kxrt4ObjectHandle Kxrt4Graph;
typedef Kxrt4ObjectHandle Kxrt4Buffer;
typedef Kxrt4ObjectHandle Kxrt4Value;
typedef Kxrt4ObjectHandle Kxrt4CommandBuilder;
typedef Kxrt4ObjectHandle Kxrt4Command;
typedef Kxrt4ObjectHandle Kxrt4PipelineBuilder;
typedef Kxrt4ObjectHandle Kxrt4Pipeline;
typedef Kxrt4ObjectHandle Kxrt4NmuTask;
typedef Kxrt4ObjectHandle Kxrt4DspTask;

/* The NMU driver's task and callback types, passed through unchanged. */
typedef void* Kxrt4NmuDriverTask;
typedef int (*Kxrt4NmuTaskDoneCallback)(Kxrt4NmuDriverTask task, int32_t status, void* data);

/* ---- command builder and command ---- */
/* The builder is made for one node of a loaded graph (a node handle of the
 * model interface), not for the graph. */
KXRT4_API Kxrt4Status kxrt4CommandBuilderCreate(Kxrt4ObjectHandle node, Kxrt4CommandBuilder* out);
KXRT4_API Kxrt4Status kxrt4CommandBuilderBindBuffer(Kxrt4CommandBuilder builder, Kxrt4Buffer buffer);
KXRT4_API Kxrt4Status kxrt4CommandBuilderBindValue(Kxrt4CommandBuilder builder, Kxrt4Value value);
KXRT4_API Kxrt4Status kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(Kxrt4CommandBuilder builder);
/* Consumes the builder on success (its handle is cleared); on failure the
 * builder stays as it was. A null `out` destroys the builder. */
KXRT4_API Kxrt4Status kxrt4CommandBuilderInto(Kxrt4CommandBuilder* builder, Kxrt4Command* out);
KXRT4_API Kxrt4Status kxrt4CommandIsStarted(Kxrt4Command command, bool* out);
KXRT4_API Kxrt4Status kxrt4CommandIsDone(Kxrt4Command command, bool* out);
KXRT4_API Kxrt4Status kxrt4CommandNotifyAllInputsReady(Kxrt4Command command);
/* Releases the handle's share; the command lives on in pipelines that hold it. */
KXRT4_API Kxrt4Status kxrt4CommandDestroy(Kxrt4Command* command);

/* ---- pipeline builder and pipeline ---- */
/* `unused` is not read. */
KXRT4_API Kxrt4Status kxrt4PipelineBuilderCreate(Kxrt4ObjectHandle unused, Kxrt4PipelineBuilder* out);
/* Takes a share of the command; the caller still destroys its handle. */
KXRT4_API Kxrt4Status kxrt4PipelineBuilderPushCommand(Kxrt4PipelineBuilder builder, Kxrt4Command command);
/* Consumes the builder, also on failure. */
KXRT4_API Kxrt4Status kxrt4PipelineBuilderInto(Kxrt4PipelineBuilder* builder, Kxrt4Pipeline* out);
KXRT4_API Kxrt4Status kxrt4PipelineDestroy(Kxrt4Pipeline* pipeline);
KXRT4_API Kxrt4Status kxrt4PipelineGetNumNmuTasks(Kxrt4Pipeline pipeline, uint64_t* out);
/* The task of logical core 0 with a driver task of its own, allocated with
 * `value` by the first request. Borrowed: valid while the pipeline lives. */
KXRT4_API Kxrt4Status kxrt4PipelineGetNmuTask(Kxrt4Pipeline pipeline, int32_t value, Kxrt4NmuTask* out);
/* The task of a logical core, without a driver task. */
KXRT4_API Kxrt4Status kxrt4PipelineGetNmuTask2(Kxrt4Pipeline pipeline, uint64_t index, Kxrt4NmuTask* out);
KXRT4_API Kxrt4Status kxrt4PipelineGetDspTask(Kxrt4Pipeline pipeline, Kxrt4DspTask* out);

/* ---- NMU task ---- */
/* Binds the caller's driver task to the task's callbacks. */
KXRT4_API Kxrt4Status kxrt4NmuTaskConfig(Kxrt4NmuTask task, Kxrt4NmuDriverTask driver_task);
/* The address of the driver task handle kept in the task (from
 * kxrt4PipelineGetNmuTask); -2 and a null address for a task without one. */
KXRT4_API Kxrt4Status kxrt4NmuTaskGetDriverHandle(Kxrt4NmuTask task, const Kxrt4NmuDriverTask** out);
/* The done callback and its data, for a host that submits the task itself. */
KXRT4_API Kxrt4Status kxrt4NmuTaskGetCallBackAndData(Kxrt4NmuTask task, Kxrt4NmuTaskDoneCallback* callback,
                                                     void** data);

/* ---- DSP task ---- */
/* Maps the task for DSP core 0 or 1 (a mapped core is left as it is); the
 * DSP driver's code on failure. */
KXRT4_API Kxrt4Status kxrt4DspTaskSetCoreId(Kxrt4DspTask task, int32_t core);
/* The host address of the task's raw data (its length word). */
KXRT4_API Kxrt4Status kxrt4DspTaskGetHostAddr(Kxrt4DspTask task, uint64_t* out);
/* The DSP address of the raw data's header: core 0 in bits 0-31, core 1 in
 * bits 32-63, 0 for a core it is not mapped for. */
KXRT4_API Kxrt4Status kxrt4DspTaskGetDeviceAddr(Kxrt4DspTask task, uint64_t* out);
/* The mapped size; 0 until the task is mapped. */
KXRT4_API Kxrt4Status kxrt4DspTaskGetSize(Kxrt4DspTask task, uint64_t* out);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_COMMAND_H */
