/*
 * Hands out blocks of one size from mapped slabs and recycles them through a free list.
 * SetBlockSize comes first and fixes the distance between blocks; Take then prefers the free list
 * and otherwise cuts a fresh block, mapping its slab on first use. Give puts a block back by its
 * number, kept in the header before it. A published slab is never unmapped, so a thread may still
 * read the header of a block that another has just taken.
 */
#include "record_block_pool.h"

#include <sys/mman.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KX_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define KX_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
#else
#define KX_POISON(at, size) ((void)(at), (void)(size))
#define KX_UNPOISON(at, size) ((void)(at), (void)(size))
#endif

namespace vantor::vnlog {

namespace {
constexpr uint64_t kLow = 0xffffffffu;
}  // namespace

namespace {
// Made before any code runs and never destroyed (nothing to destroy):
// records are given back while the process ends, after every static
// destructor, and its first use takes no guard's lock.
constinit RecordBlockPool process_blocks;
}  // namespace

RecordBlockPool& RecordBlockPool::Blocks() {
    return process_blocks;
}

bool RecordBlockPool::SetBlockSize(size_t size) {
    if (size == 0 || size > kMaxBlockSize) return false;
    size_t none = 0;
    if (!block_size_.compare_exchange_strong(none, size, std::memory_order_acq_rel))
        return none == size;
    // Header and block, rounded up to whole 64 bytes: size 100 gives 227 / 64 * 64 = 192. It is
    // stored after block_size_, so this call must have returned before the first Take.
    stride_.store((kHeaderBytes + size + 63) / 64 * 64, std::memory_order_release);
    return true;
}

char* RecordBlockPool::SlotOf(uint32_t index) const {
    char* slab = slabs_[index / kSlabBlocks].load(std::memory_order_acquire);
    return slab + static_cast<size_t>(index % kSlabBlocks) * stride_.load(std::memory_order_relaxed);
}

char* RecordBlockPool::MapSlab(uint32_t slab) {
    char* mapped = slabs_[slab].load(std::memory_order_acquire);
    if (mapped != nullptr) return mapped;
    const size_t length = stride_.load(std::memory_order_acquire) * kSlabBlocks;
    void* made = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (made == MAP_FAILED) return nullptr;
    // Poisoned before any thread can hand out a block of it.
    KX_POISON(made, length);
    char* expected = nullptr;
    // Two threads may map the same slab at once; one exchange wins, and the loser unmaps its own
    // and returns the winner's, left in expected.
    if (slabs_[slab].compare_exchange_strong(expected, static_cast<char*>(made),
                                             std::memory_order_acq_rel))
        return static_cast<char*>(made);
    KX_UNPOISON(made, length);
    ::munmap(made, length);
    return expected;
}

char* RecordBlockPool::Take() {
    const size_t size = block_size_.load(std::memory_order_acquire);
    if (size == 0) return nullptr;
    uint64_t head = free_head_.load(std::memory_order_acquire);
    while ((head & kLow) != 0) {
        const uint32_t index = static_cast<uint32_t>(head & kLow) - 1;
        // Perhaps taken and in use meanwhile: then the exchange below fails.
        const uint32_t next = HeaderOf(index)->next.load(std::memory_order_relaxed);
        const uint64_t taken = (((head >> 32) + 1) << 32) | next;
        if (free_head_.compare_exchange_weak(head, taken, std::memory_order_acquire,
                                             std::memory_order_acquire)) {
            char* block = SlotOf(index) + kHeaderBytes;
            KX_UNPOISON(block, size);
            return block;
        }
    }
    // Counts on past the limit of 64 * 16384 = 1048576 blocks, so MadeBlocks caps what it reports.
    const uint64_t fresh = fresh_.fetch_add(1, std::memory_order_relaxed);
    if (fresh >= uint64_t{kSlabBlocks} * kMaxSlabs) return nullptr;
    const auto index = static_cast<uint32_t>(fresh);
    char* slab = MapSlab(index / kSlabBlocks);
    if (slab == nullptr) return nullptr;
    char* slot = slab + static_cast<size_t>(index % kSlabBlocks) * stride_.load(std::memory_order_relaxed);
    KX_UNPOISON(slot, kHeaderBytes + size);
    auto* header = new (slot) Header{index, {0}};
    (void)header;
    return slot + kHeaderBytes;
}

void RecordBlockPool::Give(char* block) {
    if (block == nullptr) return;
    char* slot = block - kHeaderBytes;
    auto* header = reinterpret_cast<Header*>(slot);
    const uint32_t index = header->index;
    // The order matters: the number must be in range before it indexes slabs_, and the slab mapped
    // before SlotOf adds to its address. A block already on the list is not told apart, so give
    // each back once.
    if (index >= fresh_.load(std::memory_order_relaxed) || index >= kSlabBlocks * kMaxSlabs ||
        slabs_[index / kSlabBlocks].load(std::memory_order_acquire) == nullptr ||
        SlotOf(index) != slot)
        return;
    // Must come before the exchange: once on the list, the block may be taken at once by another
    // thread, which would then find it poisoned.
    KX_POISON(block, block_size_.load(std::memory_order_relaxed));
    uint64_t head = free_head_.load(std::memory_order_relaxed);
    uint64_t given = 0;
    // If block 2 heads the list and block 5 comes back, next becomes 3 and the low half of the
    // head 6. A failed exchange reloads head, so both are worked out again.
    do {
        header->next.store(static_cast<uint32_t>(head & kLow), std::memory_order_relaxed);
        given = (((head >> 32) + 1) << 32) | (uint64_t{index} + 1);
    } while (!free_head_.compare_exchange_weak(head, given, std::memory_order_release,
                                               std::memory_order_relaxed));
}

uint64_t RecordBlockPool::MadeBlocks() const {
    const uint64_t fresh = fresh_.load(std::memory_order_relaxed);
    return fresh < uint64_t{kSlabBlocks} * kMaxSlabs ? fresh : uint64_t{kSlabBlocks} * kMaxSlabs;
}

uint32_t RecordBlockPool::MappedSlabs() const {
    uint32_t mapped = 0;
    for (const auto& slab : slabs_)
        if (slab.load(std::memory_order_relaxed) != nullptr) ++mapped;
    return mapped;
}

}  // namespace vantor::vnlog
