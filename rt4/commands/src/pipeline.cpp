/*
 * Groups commands that share a core count and prepares their tasks on demand. Make checks the
 * commands, and the constructor lays out one task record and one slot per core, with equal
 * indices. Prepare builds a slot's NMU task under that slot's mutex on the first request and hands
 * out the kept one afterwards; the DSP task works the same way under its own mutex. The record
 * table is shared with each NMU task that Prepare builds.
 */
#include "pipeline.h"

#include "fork_locks.hpp"
#include "reloc.hpp"

namespace kxrt4_cmd {

kxrt4::Result<std::unique_ptr<Pipeline>> Pipeline::Make(std::vector<Arc<Command>> commands) {
    // The core count is read from the first command, so an empty list has to be refused before
    // that.
    if (commands.empty())
        return kxrt4::make_logged_error(kxrt4::Status::NotSupported, kPipelineTarget, "No command in pipeline");
    const uint64_t cores = commands.front()->node->num_cores;
    for (const auto& command : commands) {
        if (command->node->num_cores != cores)
            return kxrt4::make_logged_error(kxrt4::Status::NotSupported, kPipelineTarget,
                                            "Not support the commands in pipeline need diff core_num, right now");
    }
    // Prepare narrows a slot index to 32 bits; this bound keeps that cast lossless.
    if (cores > UINT32_MAX)
        return kxrt4::make_logged_error(kxrt4::Status::NotSupported, kPipelineTarget,
                                        fmt::format("A pipeline cannot run on {} cores", cores));
    return std::unique_ptr<Pipeline>(new Pipeline(std::move(commands), cores));
}

Pipeline::Pipeline(std::vector<Arc<Command>> commands, uint64_t cores)
    : commands_(std::move(commands)), task_records_(std::make_shared<TaskRecordTable>()), id_(kxrt4::next_object_id()) {
    for (uint64_t i = 0; i < cores; ++i) {
        TaskRecord record;
        record.core_key = i;
        task_records_->records.push_back(record);
        // A slot holds a mutex, which cannot be moved, so the vector stores pointers and can grow.
        slots_.push_back(std::make_unique<Slot>());
    }
}

Pipeline::~Pipeline() {
    // The tasks go first: their driver tasks hold callbacks into the records.
    slots_.clear();
    dsp_task_.reset();
}

// The returned pointer stays owned by the slot. `driver_value` counts only for the call that
// builds the task: nmu_task(3) followed by nmu_task(5) returns the task made with 3.
kxrt4::Result<NmuTask*> Pipeline::Prepare(uint64_t index, std::optional<int32_t> driver_value) {
    Slot& slot = *slots_[index];
    const kxrt4::fork::Step step;
    std::lock_guard lock(slot.mutex);
    if (!slot.task) {
        auto task = PrepareNmuTask(this, commands_, task_records_, static_cast<uint32_t>(index), driver_value);
        // A failure leaves the slot empty, so the next request tries again.
        if (!task) return task.take_error();
        slot.task = task.take();
    }
    return slot.task.get();
}

kxrt4::Result<NmuTask*> Pipeline::nmu_task(int32_t value) { return Prepare(0, value); }

kxrt4::Result<NmuTask*> Pipeline::nmu_task_by_index(uint64_t index) {
    if (index >= slots_.size())
        return kxrt4::make_logged_error(kxrt4::Status::InvalidArgument, kPipelineTarget,
                                        fmt::format("The pipeline has no NMU task {}", index));
    return Prepare(index, std::nullopt);
}

kxrt4::Result<DspTask*> Pipeline::dsp_task() {
    const kxrt4::fork::Step step;
    std::lock_guard lock(dsp_mutex_);
    if (!dsp_task_) {
        auto made = PrepareDspTask(commands_);
        if (!made) {
            dsp_error_ = made.error();
            return made.take_error();
        }
        dsp_error_.reset();
        dsp_task_ = made.take();
    }
    return dsp_task_.get();
}

namespace pipeline {
kxrt4::Result<NmuTask*> prepare_nmu_task(Pipeline& pipeline, int32_t value) { return pipeline.nmu_task(value); }
kxrt4::Result<NmuTask*> prepare_nmu_task_for_core(Pipeline& pipeline, uint64_t index) {
    return pipeline.nmu_task_by_index(index);
}
}  // namespace pipeline

}  // namespace kxrt4_cmd
