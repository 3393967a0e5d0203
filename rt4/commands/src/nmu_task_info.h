// The parsed view of an NMU task blob: its header, basic and detail tables,
// each checked by the schema verifier. The views point into the blob.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "any_error.hpp"
#include "kxrt4_fb/task_schema.h"

namespace kxrt4_cmd {

inline constexpr const char* kNmuTaskTarget = "kxrt4_cmd::nmu_task";

struct NmuTaskInfo {
    kxfw_fb::TaskHeader header_info;
    std::optional<kxfw_fb::nmu::TaskBasicInfo> basic_info;
    std::optional<kxfw_fb::nmu::TaskDetailInfo> detail_info;

    static kxrt4::Result<NmuTaskInfo> Parse(const uint8_t* blob, uint64_t length);
};

// A view parsed on first request and kept; a failed parse keeps nothing, so
// the next request parses again. Concurrent first requests parse once.
class CachedNmuTaskInfo {
public:
    kxrt4::Result<const NmuTaskInfo*> Get(const uint8_t* blob, uint64_t length);

private:
    std::mutex mutex_;
    std::optional<NmuTaskInfo> info_;
};

}  // namespace kxrt4_cmd
