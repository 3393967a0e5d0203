// Record of the live shared-memory buffers, printed per user and detail
// usage to a file at a fixed interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "kx_qvx_sys.h"
#include "qvx/utils/process_static.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

struct OneMemStatistics {
    uint64_t vir_addr = 0;
    uint64_t mem_size = 0;
    std::string user;
    kxQvxMemDetailUsage detail_usage = KX_QVX_MEM_DETAIL_USER;
};

struct OneMemStatisticsCompare {
    bool operator()(const OneMemStatistics& a, const OneMemStatistics& b) const;
};

class QVX_EXPORT MemStatistics {
public:
    static MemStatistics& GetInstance();

    // The longest print interval (about 34 years): a longer one would
    // overflow the clock's nanoseconds in the wait and print back to back.
    static constexpr uint64_t kLongestPrintIntervalMs = uint64_t{1} << 40;

    void Start(std::string path, uint64_t interval_ms);
    void Insert(uint64_t vir_addr, uint64_t mem_size, const char* user, kxQvxMemDetailUsage detail_usage);
    void Erase(uint64_t vir_addr);
    void Print();
    void Statistics();
    uint64_t PrintIntervalMs() const { return interval_ms_; }

    MemStatistics(const MemStatistics&) = delete;
    MemStatistics& operator=(const MemStatistics&) = delete;

    // A fork takes the record's lock and lets go of it in the parent and the
    // child (utils/fork_locks.def).
    std::mutex& ForkLock() { return mutex_; }

private:
    using RecordSet = std::set<OneMemStatistics, OneMemStatisticsCompare>;

    friend ProcessStatic<MemStatistics>;
    MemStatistics();
    ~MemStatistics();

    std::mutex mutex_;
    uint64_t interval_ms_ = 1000;
    RecordSet records_;
    std::unordered_map<uint64_t, RecordSet::iterator> address_index_;
    std::unordered_map<uint8_t, std::string> detail_usage_names_;
    std::string save_path_;
    std::thread printer_;
    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_cond_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
