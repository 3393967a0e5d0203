// The parsed view of a task blob, NMU or DSP: its header, basic and detail
// tables, each checked by the schema verifier. The views point into the blob.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "any_error.hpp"
#include "fork_locks.hpp"
#include "kxrt4_fb/task_schema.h"

namespace kxrt4_cmd {

inline constexpr const char* kNmuTaskTarget = "kxrt4_cmd::nmu_task";

template <class Basic, class Detail>
struct TaskInfoViews {
    kxfw_fb::TaskHeader header_info;
    std::optional<Basic> basic_info;
    std::optional<Detail> detail_info;
};

// Errors are logged under `target`.
template <class Basic, class Detail>
kxrt4::Result<TaskInfoViews<Basic, Detail>> ParseTaskInfo(const uint8_t* blob, uint64_t length, const char* target);

struct NmuTaskInfo : TaskInfoViews<kxfw_fb::nmu::TaskBasicInfo, kxfw_fb::nmu::TaskDetailInfo> {
    static kxrt4::Result<NmuTaskInfo> Parse(const uint8_t* blob, uint64_t length);
};

struct DspTaskInfos : TaskInfoViews<kxfw_fb::dsp::TaskBasicInfo, kxfw_fb::dsp::TaskDetailInfo> {
    static kxrt4::Result<DspTaskInfos> Parse(const uint8_t* blob, uint64_t length);
};

// A view parsed on first request and kept; a failed parse keeps nothing, so
// the next request parses again. Concurrent first requests parse once.
template <class Info>
class CachedTaskInfo {
public:
    kxrt4::Result<const Info*> Get(const uint8_t* blob, uint64_t length) {
        const kxrt4::fork::Step step;
        std::lock_guard lock(mutex_);
        if (!info_) {
            auto parsed = Info::Parse(blob, length);
            if (!parsed) return parsed.take_error();
            info_.emplace(parsed.take());
        }
        return static_cast<const Info*>(&*info_);
    }

private:
    std::mutex mutex_;
    std::optional<Info> info_;
};
using CachedNmuTaskInfo = CachedTaskInfo<NmuTaskInfo>;

}  // namespace kxrt4_cmd
