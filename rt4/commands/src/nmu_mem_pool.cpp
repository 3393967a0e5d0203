/*
 * Keeps a byte map of used pages for two shared blocks, and turns to a separate buffer when no run
 * of free pages is long enough. alloc marks the pages and fills in an NmuPoolAllocation; release,
 * reached from the destructor and from move assignment too, clears the same marks. Both hold the
 * pool's mutex while they touch the map, and live_ decides which object still has something to
 * give back.
 */
#include "nmu_mem_pool.h"

#include <fmt/format.h>

#include <array>
#include <mutex>

#include "fork_locks.hpp"
#include "nmu_memory.hpp"

namespace kxrt4_cmd::nmu_mem_pool {
namespace {

constexpr const char* kTarget = "kxrt4_cmd::nmu_mem_pool";
constexpr const char* kLabel = "nmu_task";

struct Pool {
    std::mutex mutex;  // guards the page map and the block's creation
    // Empty until the first alloc from this pool; a failed creation leaves it empty, so the next
    // alloc tries again.
    std::optional<kxrt4_mem::UnifiedBuffer> block;
    // One byte per page, 1 while it is handed out; 1048576 / 4096 gives 256 entries.
    std::array<uint8_t, kPoolPages> pages{};
};

// Never released: blocks handed out may be given back during process exit,
// after the static objects of other units are gone.
Pool& pool_of(bool cacheable) {
    static Pool* const pools = new Pool[2];
    return pools[cacheable ? 1 : 0];
}

// Made as the library loads, before a host can fork: no child copies the
// guard of their making held.
[[maybe_unused]] Pool& g_pools_made_at_load = pool_of(false);

}  // namespace

}  // namespace kxrt4_cmd::nmu_mem_pool

// The non-cacheable pool's (the cacheable pool's is taken the same way).
std::mutex& kxrt4::fork::lock_of_NmuMemPool() { return kxrt4_cmd::nmu_mem_pool::pool_of(false).mutex; }

namespace kxrt4_cmd::nmu_mem_pool {

// The members start from their defaults, so the assignment finds live_ false and has nothing to
// release.
NmuPoolAllocation::NmuPoolAllocation(NmuPoolAllocation&& other) noexcept { *this = std::move(other); }

NmuPoolAllocation& NmuPoolAllocation::operator=(NmuPoolAllocation&& other) noexcept {
    if (this == &other) return *this;
    // The pages held so far go back first; once the fields are overwritten, nothing would remember
    // them.
    release();
    live_ = other.live_;
    kind_ = other.kind_;
    address_ = other.address_;
    length_ = other.length_;
    first_page_ = other.first_page_;
    page_count_ = other.page_count_;
    dedicated_ = std::move(other.dedicated_);
    dedicated_cacheable_ = other.dedicated_cacheable_;
    // The source must stop being live, or its destructor would clear pages that now belong to this
    // object.
    other.live_ = false;
    other.dedicated_.reset();
    return *this;
}

uint8_t* NmuPoolAllocation::data() const { return kind_ == Kind::Dedicated && dedicated_ ? dedicated_->data() : address_; }
uint64_t NmuPoolAllocation::length() const { return kind_ == Kind::Dedicated && dedicated_ ? dedicated_->length() : length_; }
bool NmuPoolAllocation::cacheable() const {
    return kind_ == Kind::CacheablePages || (kind_ == Kind::Dedicated && dedicated_cacheable_);
}

void NmuPoolAllocation::release() {
    if (!live_) return;
    // Cleared first, so a second release, or the destructor after an explicit one, does nothing.
    live_ = false;
    if (kind_ == Kind::Dedicated) {
        dedicated_.reset();
        return;
    }
    Pool& pool = pool_of(kind_ == Kind::CacheablePages);
    const kxrt4::fork::Step step;
    std::lock_guard lock(pool.mutex);
    // Only the marks are cleared. Neither this nor alloc wipes the page contents, so a new holder
    // may find old bytes.
    for (uint64_t p = first_page_; p < first_page_ + page_count_; ++p) pool.pages[p] = 0;
}

kxrt4::Result<NmuPoolAllocation> alloc(uint64_t count, bool cacheable) {
    Pool& pool = pool_of(cacheable);
    const kxrt4::fork::Step step;
    std::lock_guard lock(pool.mutex);
    if (!pool.block) {
        auto block = kxrt4_mem::UnifiedBuffer::new_block(kPoolBytes, kLabel, cacheable ? 1 : 0);
        if (!block)
            return kxrt4::make_logged_error(kxrt4::Status::ResourceExhausted, kTarget,
                                            "Fail to allocate memory for memory pool: " + block.error().with_causes());
        pool.block.emplace(block.take());
    }
    if (count == 0) return kxrt4::make_logged_error(kxrt4::Status::InvalidArgument, kTarget, "Allocation size cannot be zero");

    NmuPoolAllocation a;
    // Rounds up without adding to count, which could overflow: 5000 bytes give 1 + 1 = 2 pages,
    // 4096 bytes give 1.
    const uint64_t pages = count / kPageBytes + (count % kPageBytes != 0);
    if (pages <= kPoolPages) {
        uint64_t run = 0;
        for (uint64_t p = 0; p < kPoolPages; ++p) {
            // run counts the free pages that end at p. With page 0 used and a request of 2 pages,
            // run is 0, 1, 2, and at p = 2 the range starts at 2 + 1 - 2 = 1.
            run = pool.pages[p] ? 0 : run + 1;
            if (run == pages) {
                const uint64_t first = p + 1 - pages;
                for (uint64_t q = first; q <= p; ++q) pool.pages[q] = 1;
                a.live_ = true;
                a.kind_ = cacheable ? Kind::CacheablePages : Kind::NonCacheablePages;
                a.address_ = pool.block->data() + kPageBytes * first;
                // The requested length, not the rounded one: 5000 bytes stay 5000 although 8192
                // are reserved.
                a.length_ = count;
                a.first_page_ = first;
                a.page_count_ = pages;
                return a;
            }
        }
    }
    // Reached when the request exceeds the pool, such as 1048577 bytes needing 257 pages, or when
    // its free pages are too scattered.
    auto block = kxrt4_mem::UnifiedBuffer::new_block(count, kLabel, cacheable ? 1 : 0);
    if (!block)
        return kxrt4::make_logged_error(
            kxrt4::Status::InternalError, kTarget,
            fmt::format("Cannot allocation memory from UnifiedBuffer with size of {}, maybe NMU memory is not sufficient",
                        count));
    a.live_ = true;
    a.kind_ = Kind::Dedicated;
    a.dedicated_.emplace(block.take());
    a.dedicated_cacheable_ = cacheable;
    return a;
}

void clean(const NmuPoolAllocation& allocation) {
    // A released or non-cacheable allocation is passed over, so callers need not check the kind
    // first.
    if (!allocation.empty() && allocation.cacheable()) kxrt4_mem::nmu_cache_clean(allocation.data(), allocation.length());
}

}  // namespace kxrt4_cmd::nmu_mem_pool
