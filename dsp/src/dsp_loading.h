// This process's entry in the cross-process load table of one DSP core: a
// slot with its process id, and a busy bit set while the process has
// requests in flight on the core. The monitor program reads the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace vantor::dsp {

inline constexpr uint64_t kLoadingMagic = 0xAFAF3B8A40992FD3ull;
inline constexpr int kLoadingSlots = 32;
inline constexpr size_t kLoadingTableSize = 152;

// The shared table, as it lies in shared memory.
struct LoadingTable {
    uint64_t magic;
    uint32_t version;
    uint32_t slot_count;
    uint32_t free_mask;
    std::atomic<uint32_t> busy_mask;
    int32_t pids[kLoadingSlots];
};
static_assert(sizeof(LoadingTable) == kLoadingTableSize);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

// Name of the table and path of the lock file of a core, and the path of the
// monitor's event FIFO.
std::string LoadingTableName(uint32_t core);
std::string LoadingLockPath(uint32_t core);
std::string DspEventFifoPath();

class DspLoading {
public:
    explicit DspLoading(uint32_t core);
    ~DspLoading();

    DspLoading(const DspLoading&) = delete;
    DspLoading& operator=(const DspLoading&) = delete;

    int InitShm();
    // Chooses a slot; called with the lock file locked. -1 when none.
    int GetValidIndex();
    static bool CheckAlive(int32_t pid);

    // Count this process's requests in flight and publish whether any are.
    void IncLoading();
    void DecLoading();

    int slot() const { return slot_; }
    bool registered() const { return busy_ != nullptr; }
    int64_t in_flight() const { return count_.load(std::memory_order_acquire); }

private:
    void Lock();
    void Unlock();
    // Whether the table's name is still the table this process maps.
    bool NamesTable() const;

    uint32_t core_;
    int table_fd_ = -1;
    int slot_ = -1;
    int fifo_fd_ = -1;
    int lock_fd_ = -1;
    LoadingTable* table_ = nullptr;
    std::mutex count_mutex_;
    std::atomic<int64_t> count_{0};
    std::atomic<uint32_t>* busy_ = nullptr;
    uint32_t slot_bit_ = 0;
    uint32_t clear_mask_ = 0;
    std::string table_name_;
    std::string lock_path_;
};

}  // namespace vantor::dsp
