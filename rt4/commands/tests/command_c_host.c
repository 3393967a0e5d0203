/* A C host written against the typed handle names: it compiles as C and
 * hands each typed handle to the function that takes it. */
#include <stddef.h>

#include "kxrt4/kxrt4_command.h"

/* Calls every function with a null object; counts the calls that answer as
 * a null object should. */
int rt4_c_host_typed_handles(void) {
    const Kxrt4ObjectHandle node = {0, 0};
    const Kxrt4Buffer buffer = {0, 0};
    const Kxrt4Value value = {0, 0};
    Kxrt4CommandBuilder builder = {0, 0};
    Kxrt4Command command = {0, 0};
    Kxrt4PipelineBuilder pipeline_builder = {0, 0};
    Kxrt4Pipeline pipeline = {0, 0};
    Kxrt4NmuTask nmu_task = {0, 0};
    Kxrt4DspTask dsp_task = {0, 0};
    uint64_t word = 0;
    bool flag = false;
    int answered = 0;
    answered += kxrt4CommandBuilderCreate(node, &builder) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4CommandBuilderBindBuffer(builder, buffer) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4CommandBuilderBindValue(builder, value) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4CommandBuilderInto(&builder, &command) == KXRT4_STATUS_OK;
    answered += kxrt4CommandIsDone(command, &flag) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4PipelineBuilderPushCommand(pipeline_builder, command) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4PipelineBuilderInto(&pipeline_builder, &pipeline) == KXRT4_STATUS_OK;
    answered += kxrt4PipelineGetNmuTask2(pipeline, 0, &nmu_task) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4PipelineGetDspTask(pipeline, &dsp_task) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4NmuTaskConfig(nmu_task, NULL) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4DspTaskGetSize(dsp_task, &word) == KXRT4_STATUS_NULL_OBJECT;
    answered += kxrt4PipelineDestroy(&pipeline) == KXRT4_STATUS_OK;
    answered += kxrt4CommandDestroy(&command) == KXRT4_STATUS_NULL_OBJECT;
    return answered;
}
