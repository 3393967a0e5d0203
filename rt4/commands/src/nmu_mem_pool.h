// Small blocks of NMU memory for commands and tasks: two process-wide 1 MiB
// blocks (cacheable and not) handed out in 4 KiB pages by first fit, with a
// dedicated guarded block for a request that does not fit.
#pragma once

#include <cstdint>
#include <optional>

#include "any_error.hpp"
#include "unified_buffer.h"

namespace kxrt4_cmd::nmu_mem_pool {

inline constexpr uint64_t kPoolBytes = 1048576;
inline constexpr uint64_t kPageBytes = 4096;
inline constexpr uint64_t kPoolPages = kPoolBytes / kPageBytes;

enum class Kind : uint8_t { NonCacheablePages = 0, CacheablePages = 1, Dedicated = 2 };

// Owned by the caller; release it exactly once (the destructor does).
class NmuPoolAllocation {
public:
    NmuPoolAllocation() = default;
    NmuPoolAllocation(NmuPoolAllocation&& other) noexcept;
    NmuPoolAllocation& operator=(NmuPoolAllocation&& other) noexcept;
    NmuPoolAllocation(const NmuPoolAllocation&) = delete;
    NmuPoolAllocation& operator=(const NmuPoolAllocation&) = delete;
    ~NmuPoolAllocation() { release(); }

    uint8_t* data() const;
    uint64_t length() const;
    Kind kind() const { return kind_; }
    bool cacheable() const;
    bool empty() const { return !live_; }
    uint64_t first_page() const { return first_page_; }
    uint64_t page_count() const { return page_count_; }
    void release();

private:
    friend kxrt4::Result<NmuPoolAllocation> alloc(uint64_t count, bool cacheable);
    bool live_ = false;
    Kind kind_ = Kind::NonCacheablePages;
    uint8_t* address_ = nullptr;
    uint64_t length_ = 0;
    uint64_t first_page_ = 0;
    uint64_t page_count_ = 0;
    std::optional<kxrt4_mem::UnifiedBuffer> dedicated_;
    bool dedicated_cacheable_ = false;
};

kxrt4::Result<NmuPoolAllocation> alloc(uint64_t count, bool cacheable);
// Writes the CPU cache back over a cacheable allocation.
void clean(const NmuPoolAllocation& allocation);

}  // namespace kxrt4_cmd::nmu_mem_pool
