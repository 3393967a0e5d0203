// The record blocks of the process, from mapped slabs of the library's own
// and recycled through a list without a lock. A block is freed on whichever
// thread wrote its record (the dispatcher's, mostly): through the C
// library's allocator that free would take the lock of the arena of the
// thread that made the block, and a raw fork made meanwhile leaves its child
// that lock held for good. Taking and giving back neither lock nor allocate,
// so a record made in a signal handler may take a block too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vantor::vnlog {

class RecordBlockPool {
  public:
    // The process's pool; its block size set once, before the first Take.
    static RecordBlockPool& Blocks();

    // The largest block a slab holds.
    static constexpr size_t kMaxBlockSize = size_t{1} << 24;
    // Sets the size of every block; false (and nothing changed) once set
    // to another size, or for a size past kMaxBlockSize.
    bool SetBlockSize(size_t size);
    size_t BlockSize() const { return block_size_.load(std::memory_order_relaxed); }
    // A block of the set size; null without a size, or where no slab can be
    // mapped any more.
    char* Take();
    // Gives back a block Take returned (null is ignored). A block that is
    // not one of the pool's is left alone, never put on the list.
    void Give(char* block);

    // Blocks handed out fresh from slabs so far, and the slabs mapped.
    uint64_t MadeBlocks() const;
    uint32_t MappedSlabs() const;

    static constexpr uint32_t kSlabBlocks = 64;
    static constexpr uint32_t kMaxSlabs = 16384;

  private:
    // Before each block, a line of its own: the block's number, and the
    // next free block's (plus one, 0 for none) while it is on the list.
    struct Header {
        uint32_t index;
        std::atomic<uint32_t> next;
    };
    static constexpr size_t kHeaderBytes = 64;

    char* SlotOf(uint32_t index) const;
    Header* HeaderOf(uint32_t index) const {
        return reinterpret_cast<Header*>(SlotOf(index));
    }
    // The slab of a block number, mapped where no thread did yet.
    char* MapSlab(uint32_t slab);

    std::atomic<size_t> block_size_{0};
    std::atomic<size_t> stride_{0};
    // The free list's first block number plus one (low half, 0 empty) and a
    // count of changes (high half), so that a block taken and given back
    // between another thread's look and its exchange fails that exchange.
    std::atomic<uint64_t> free_head_{0};
    std::atomic<uint64_t> fresh_{0};
    std::atomic<char*> slabs_[kMaxSlabs] = {};
};

}  // namespace vantor::vnlog
