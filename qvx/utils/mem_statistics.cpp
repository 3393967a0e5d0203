#include "qvx/utils/mem_statistics.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "kx_threads/thread_start.h"
#include "utils/fork_locks.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

bool OneMemStatisticsCompare::operator()(const OneMemStatistics& a, const OneMemStatistics& b) const {
    if (a.user != b.user) return a.user < b.user;
    if (a.detail_usage != b.detail_usage) return a.detail_usage < b.detail_usage;
    return a.vir_addr < b.vir_addr;
}

namespace {

LockOfMadeOnce<MemStatistics> statistics_for_fork;

}  // namespace

MemStatistics& MemStatistics::GetInstance() {
    // A child's exit leaves its parent's statistics: the printer is not
    // there to be joined.
    static ProcessStatic<MemStatistics> instance;
    return instance.Get();
}

void TakeForForkMemStatistics() { statistics_for_fork.Take(); }
void InChildAfterForkMemStatistics() {}

MemStatistics::MemStatistics() {
    statistics_for_fork.Made(this);
    detail_usage_names_ = {{0, "User"},    {1, "Intermediate"}, {2, "Temporary"},
                           {3, "NodeCache"}, {4, "Padding"},      {5, "Others"}};
}

MemStatistics::~MemStatistics() {
    {
        // Not left to a fork that begins now.
        std::lock_guard<std::mutex> lock(mutex_);
        statistics_for_fork.Gone();
    }
    {
        std::lock_guard<std::mutex> lock(stop_mutex_);
        stop_.store(true);
    }
    stop_cond_.notify_all();
    if (printer_.joinable()) printer_.join();
}

void MemStatistics::Start(std::string path, uint64_t interval_ms) {
    if (printer_.joinable()) return;  // started once per process
    if (interval_ms == 0) {
        // An interval of 0 would print back to back and fill the disk.
        QVX_LOGW("Memory statistics print interval 0 is invalid, here use the default value {} ms", 1000);
        interval_ms = 1000;
    } else if (interval_ms > kLongestPrintIntervalMs) {
        QVX_LOGW("Memory statistics print interval {} ms is longer than the clock can wait, here use {} ms",
                 interval_ms, kLongestPrintIntervalMs);
        interval_ms = kLongestPrintIntervalMs;
    }
    save_path_ = std::move(path);
    interval_ms_ = interval_ms;
    if (kx_threads::StartThread(kx_threads::ThreadRow::kMemStatistics, printer_, [this] { Statistics(); }) != 0)
        QVX_LOGE("no thread prints the memory statistics: the host is at its limit of threads");
}

void MemStatistics::Insert(uint64_t vir_addr, uint64_t mem_size, const char* user, kxQvxMemDetailUsage detail_usage) {
    OneMemStatistics record;
    record.vir_addr = vir_addr;
    record.mem_size = mem_size;
    record.user = user != nullptr ? user : "";
    record.detail_usage = detail_usage;
    {
        // The lines are written after the lock, which a fork takes.
        std::lock_guard<std::mutex> lock(mutex_);
        auto [it, inserted] = records_.insert(record);
        if (inserted) {
            address_index_[vir_addr] = it;
            return;
        }
    }
    QVX_LOGE("Insert failed, virAddr: {}, mem_size: {}, user: {}, detail_usage: {}", vir_addr, mem_size, record.user,
             static_cast<int>(detail_usage));
}

void MemStatistics::Erase(uint64_t vir_addr) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = address_index_.find(vir_addr);
        if (it != address_index_.end()) {
            records_.erase(it->second);
            address_index_.erase(it);
            return;
        }
    }
    QVX_LOGE("Erase failed, virAddr: {}", vir_addr);
}

void MemStatistics::Print() {
    RecordSet copy;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        copy = records_;
    }
    FILE* file = std::fopen(save_path_.c_str(), "a");
    if (file == nullptr) {
        QVX_LOGE("Open file failed, path: {}", save_path_);
        return;
    }
    auto write_line = [file](const std::string& line) {
        std::fputs(line.c_str(), file);
        std::fflush(file);
    };
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    write_line(fmt::format("[QVX][STATISTICS][{}]\n", stamp));
    write_line(fmt::format("{:<40}{:<20}{:<20}\n", "User", "Usage", "Size(Byte)"));
    if (copy.empty()) {
        std::fclose(file);
        return;
    }
    auto it = copy.begin();
    while (it != copy.end()) {
        const std::string& user = it->user;
        kxQvxMemDetailUsage usage = it->detail_usage;
        uint64_t total = 0;
        while (it != copy.end() && it->user == user && it->detail_usage == usage) {
            total += it->mem_size;
            ++it;
        }
        auto name = detail_usage_names_.find(usage);
        write_line(fmt::format("{:<40}{:<20}{:<20}\n", user, name != detail_usage_names_.end() ? name->second : "",
                               total));
    }
    write_line("\n");
    write_line("\n");
    std::fclose(file);
}

void MemStatistics::Statistics() {
    while (!stop_.load()) {
        {
            // Sleeps the whole interval; a stop request ends the wait early so
            // that process exit does not hang for an interval.
            std::unique_lock<std::mutex> lock(stop_mutex_);
            stop_cond_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [this] { return stop_.load(); });
        }
        Print();
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
