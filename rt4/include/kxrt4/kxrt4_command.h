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

/* The NMU driver's task and callback types, passed through unchanged. */
typedef void* Kxrt4NmuDriverTask;
typedef int (*Kxrt4NmuTaskDoneCallback)(Kxrt4NmuDriverTask task, int32_t status, void* data);

/* ---- command builder and command ---- */
KXRT4_API Kxrt4Status kxrt4CommandBuilderCreate(Kxrt4ObjectHandle node, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4CommandBuilderBindBuffer(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle buffer);
KXRT4_API Kxrt4Status kxrt4CommandBuilderBindValue(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle value);
KXRT4_API Kxrt4Status kxrt4CommandBuilderEnableNmuSubmitEarlyByBufcnt(Kxrt4ObjectHandle builder);
/* Consumes the builder on success (its handle is cleared); on failure the
 * builder stays as it was. A null `out` destroys the builder. */
KXRT4_API Kxrt4Status kxrt4CommandBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4CommandIsStarted(Kxrt4ObjectHandle command, bool* out);
KXRT4_API Kxrt4Status kxrt4CommandIsDone(Kxrt4ObjectHandle command, bool* out);
KXRT4_API Kxrt4Status kxrt4CommandNotifyAllInputsReady(Kxrt4ObjectHandle command);
/* Releases the handle's share; the command lives on in pipelines that hold it. */
KXRT4_API Kxrt4Status kxrt4CommandDestroy(Kxrt4ObjectHandle* command);

/* ---- pipeline builder and pipeline ---- */
/* `unused` is not read. */
KXRT4_API Kxrt4Status kxrt4PipelineBuilderCreate(Kxrt4ObjectHandle unused, Kxrt4ObjectHandle* out);
/* Takes a share of the command; the caller still destroys its handle. */
KXRT4_API Kxrt4Status kxrt4PipelineBuilderPushCommand(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle command);
/* Consumes the builder, also on failure. */
KXRT4_API Kxrt4Status kxrt4PipelineBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4PipelineDestroy(Kxrt4ObjectHandle* pipeline);
KXRT4_API Kxrt4Status kxrt4PipelineGetNumNmuTasks(Kxrt4ObjectHandle pipeline, uint64_t* out);
/* The task of logical core 0 with a driver task of its own, allocated with
 * `value` by the first request. Borrowed: valid while the pipeline lives. */
KXRT4_API Kxrt4Status kxrt4PipelineGetNmuTask(Kxrt4ObjectHandle pipeline, int32_t value, Kxrt4ObjectHandle* out);
/* The task of a logical core, without a driver task. */
KXRT4_API Kxrt4Status kxrt4PipelineGetNmuTask2(Kxrt4ObjectHandle pipeline, uint64_t index, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4PipelineGetDspTask(Kxrt4ObjectHandle pipeline, Kxrt4ObjectHandle* out);

/* ---- NMU task ---- */
/* Binds the caller's driver task to the task's callbacks. */
KXRT4_API Kxrt4Status kxrt4NmuTaskConfig(Kxrt4ObjectHandle task, Kxrt4NmuDriverTask driver_task);
/* The address of the driver task handle kept in the task (from
 * kxrt4PipelineGetNmuTask); -2 and a null address for a task without one. */
KXRT4_API Kxrt4Status kxrt4NmuTaskGetDriverHandle(Kxrt4ObjectHandle task, const Kxrt4NmuDriverTask** out);
/* The done callback and its data, for a host that submits the task itself. */
KXRT4_API Kxrt4Status kxrt4NmuTaskGetCallBackAndData(Kxrt4ObjectHandle task, Kxrt4NmuTaskDoneCallback* callback,
                                                     void** data);

/* ---- DSP task ---- */
/* Maps the task for DSP core 0 or 1 (a mapped core is left as it is); the
 * DSP driver's code on failure. */
KXRT4_API Kxrt4Status kxrt4DspTaskSetCoreId(Kxrt4ObjectHandle task, int32_t core);
/* The host address of the task's raw data (its length word). */
KXRT4_API Kxrt4Status kxrt4DspTaskGetHostAddr(Kxrt4ObjectHandle task, uint64_t* out);
/* The DSP address of the raw data's header: core 0 in bits 0-31, core 1 in
 * bits 32-63, 0 for a core it is not mapped for. */
KXRT4_API Kxrt4Status kxrt4DspTaskGetDeviceAddr(Kxrt4ObjectHandle task, uint64_t* out);
/* The mapped size; 0 until the task is mapped. */
KXRT4_API Kxrt4Status kxrt4DspTaskGetSize(Kxrt4ObjectHandle task, uint64_t* out);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_COMMAND_H */
