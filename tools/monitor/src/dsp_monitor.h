// Load of the DSP cores, from the load tables that the DSP client processes
// publish; follows the clients as they come (event FIFO) and go (pidfds).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "monitor_base.h"

namespace vantor::qvx {

inline constexpr uint64_t kDspTableMagic = 0xafaf3b8a40992fd3ull;
inline constexpr uint32_t kDspTableSlots = 32;
inline constexpr size_t kDspTableSize = 152;

// One core's table as the client lays it out in shared memory.
struct DspTable {
    uint64_t magic;
    uint32_t version;
    uint32_t slot_count;
    uint32_t free_mask;
    std::atomic<uint32_t> busy_mask;
    int32_t pids[kDspTableSlots];
};
static_assert(sizeof(DspTable) == kDspTableSize);

struct DSPEventMsg {
    int32_t pid;
    uint32_t slot;
};
static_assert(sizeof(DSPEventMsg) == 8);

struct DspNode {
    DspTable* table = nullptr;
    std::atomic<uint32_t>* busy = nullptr;
    int shm_fd = -1;
    int lock_fd = -1;
    std::string lock_path;
};

class EventFifo {
public:
    explicit EventFifo(const std::string& path);
    ~EventFifo();
    EventFifo(const EventFifo&) = delete;
    EventFifo& operator=(const EventFifo&) = delete;

    int ReadFd() const { return read_fd; }
    static DSPEventMsg ReadMessage(int fd);

private:
    int read_fd = -1;
    int write_fd = -1;
    std::string path;
};

class DSPMonitor : public StatusMonitor {
public:
    DSPMonitor(const MonitorConfig& config, const std::shared_ptr<monitor::WatchTaskRunner>& runner);
    ~DSPMonitor() override;

    void Start() override;
    bool IsCoreBusy(uint32_t core) override;
    void AddDspEvent();
    void UpdateDspProcess(DSPEventMsg msg);

private:
    bool ScanNodes();
    bool OpenNode(uint32_t core);
    void CloseNodes();
    bool AddDspProcess(DSPEventMsg msg);
    void OnProcessExit(int32_t pid);
    void ReleaseSlot(uint32_t core, uint32_t slot, int32_t pid);

    bool AddProcessFd(int32_t pid);
    int FindProcessFd(int32_t pid);
    void RemoveProcess(int32_t pid);
    bool Empty();

    std::vector<DspNode> dsp_nodes;
    std::unique_ptr<EventFifo> event_fifo;
    bool has_process = false;
    std::mutex process_mutex;
    std::unordered_map<int32_t, int> process_fds;
    // The slots each watched process was seen in, one bit per slot.
    std::unordered_map<int32_t, uint32_t> process_slots;
};

}  // namespace vantor::qvx
