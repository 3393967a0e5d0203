#include "handle.hpp"

#include <fmt/format.h>

namespace kxrt4::handle {

void check_aligned(const void* p, size_t alignment) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    if (address % alignment == 0) return;
    // A caller's programming error: the process stops whatever the entry point.
    fatal_stop(fmt::format("KXRT4: Caller BUG: misaligned pointer: address must be a multiple of "
                           "{} but is 0x{:x}",
                           alignment, address));
}

const char kEmptyText[] = "";

const char* empty_text() { return kEmptyText; }

void acquire_strong(ArcHeader* header) {
    const uint64_t old = header->strong.fetch_add(1, std::memory_order_relaxed);
    if (old >= UINT64_MAX / 2) fatal_stop("share count overflow");
}

void release_strong(ArcHeader* header) {
    // Acquire and release in the one step, not a fence after it: the thread
    // sanitizer sees no fence, and the last share may go on any thread.
    if (header->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    header->drop_value(header);
}

void acquire_weak(ArcHeader* header) {
    const uint64_t old = header->weak.fetch_add(1, std::memory_order_relaxed);
    if (old >= UINT64_MAX / 2) fatal_stop("weak count overflow");
}

void release_weak(ArcHeader* header) {
    if (header->weak.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    header->free_block(header);
}

ArcHeader* upgrade(ArcHeader* header) {
    uint64_t count = header->strong.load(std::memory_order_relaxed);
    while (count != 0) {
        if (count >= UINT64_MAX / 2) fatal_stop("share count overflow");
        if (header->strong.compare_exchange_weak(count, count + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            return header;
    }
    return nullptr;
}

void check_share_kind(uint64_t handle_kind) {
    if (handle_kind != kOwned && handle_kind != kWeakSlot && handle_kind != kStrongSlot)
        fatal_stop("bad arc or weak ref");
}

ShareResult share_of_held(const void* object) {
    // Never from a count of 0: the object is on its way out, and the call is
    // refused as through a stale handle (the caller's hold keeps the block).
    ArcHeader* share = upgrade(header_of(object));
    if (share) return {KXRT4_STATUS_OK, share};
    return {KXRT4_STATUS_INVALID_ARGUMENT, nullptr};
}

}  // namespace kxrt4::handle
