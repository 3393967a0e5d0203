// Commands that run one after the other on the same NMU cores: one NMU task
// per logical core and one DSP task, each prepared on first request and kept
// until the pipeline goes, and the table of which core runs which task.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "handle.hpp"
#include "any_error.hpp"
#include "command.h"
#include "dsp_task.h"
#include "nmu_task.h"

namespace kxrt4_cmd {

inline constexpr const char* kPipelineTarget = "kxrt4_cmd::pipeline";

class Pipeline : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Pipeline> {
public:
    // The commands must share their core number.
    static kxrt4::Result<std::unique_ptr<Pipeline>> Make(std::vector<Arc<Command>> commands);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    size_t num_nmu_tasks() const { return slots_.size(); }
    // Slot 0, prepared with a driver task allocated with `value`.
    kxrt4::Result<NmuTask*> nmu_task(int32_t value);
    // The slot of a logical core, prepared without a driver task.
    kxrt4::Result<NmuTask*> nmu_task_by_index(uint64_t index);
    kxrt4::Result<DspTask*> dsp_task();

    const std::vector<Arc<Command>>& commands() const { return commands_; }
    const std::shared_ptr<TaskRecordTable>& task_records() const { return task_records_; }
    uint64_t id() const { return id_; }

private:
    explicit Pipeline(std::vector<Arc<Command>> commands, uint64_t cores);
    kxrt4::Result<NmuTask*> Prepare(uint64_t index, std::optional<int32_t> driver_value);

    struct Slot {
        std::mutex mutex;  // held while the slot is prepared
        std::unique_ptr<NmuTask> task;
    };
    std::vector<Arc<Command>> commands_;
    std::shared_ptr<TaskRecordTable> task_records_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::mutex dsp_mutex_;
    std::unique_ptr<DspTask> dsp_task_;
    std::optional<kxrt4::AnyError> dsp_error_;  // the last failed attempt
    uint64_t id_;
};

namespace pipeline {
kxrt4::Result<NmuTask*> prepare_nmu_task(Pipeline& pipeline, int32_t value);
kxrt4::Result<NmuTask*> prepare_nmu_task_for_core(Pipeline& pipeline, uint64_t index);
}  // namespace pipeline

}  // namespace kxrt4_cmd
