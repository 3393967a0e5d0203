#include "base_sink.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "../log_error_no.h"
#include "../log_plugin.h"
#include "../log_report.h"
#include "../module_id.h"
#include "../os_utils.h"

// exit waits: kDrain kDirectWrite kFlush kSinkDisable kForkLocks

namespace vantor::vnlog {

namespace {
// The process whose record locks are only tried, or 0 (the dispatcher's, or
// one that has not found out yet): its children copy it and, being other
// processes, take their locks again.
std::atomic<uint64_t> locks_by_try_process{0};
thread_local bool record_lock_held = false;

// The white lists of the sinks that have one, in memory that is never
// allocated nor freed: a sink's table is taken at its first name and given
// back as the sink goes.
constexpr size_t kWhiteListTables = 32;
struct WhiteListTable {
    std::atomic<const BaseSink*> owner{nullptr};
    std::atomic<uint64_t> count{0};
    std::atomic<uint64_t> ids[BaseSink::kWhiteListNames];
};
WhiteListTable white_list_tables[kWhiteListTables];
// One change of any sink's white list at a time, and the names read whole
// beside it. A fork takes it (LockWhiteListsForFork), so that no child finds
// it held or a list half changed; its holders take no other lock.
std::mutex white_list_mutex;
}  // namespace

void BaseSink::TakeRecordLocksByTry() {
    locks_by_try_process.store(os::utils::process_token(), std::memory_order_relaxed);
}

bool BaseSink::LockForRecord(std::unique_lock<std::mutex>& lock) {
    const uint64_t by_try = locks_by_try_process.load(std::memory_order_relaxed);
    if (by_try == 0 || by_try != os::utils::process_token()) {
        lock.lock();
        return true;
    }
    return TryForRecord(lock);
}

bool BaseSink::TryForRecord(std::unique_lock<std::mutex>& lock) {
    if (lock.try_lock()) return true;
    record_lock_held = true;
    return false;
}

bool BaseSink::RecordLocksTakenByTry() {
    const uint64_t by_try = locks_by_try_process.load(std::memory_order_relaxed);
    return by_try != 0 && by_try == os::utils::process_token();
}

bool BaseSink::RecordLockWasHeld() {
    const bool held = record_lock_held;
    record_lock_held = false;
    return held;
}

void BaseSink::LockWhiteListsForFork() {
    white_list_mutex.lock();  // exit wait: kForkLocks
}

void BaseSink::UnlockWhiteListsAfterFork() {
    white_list_mutex.unlock();
}

BaseSink::BaseSink(const std::string& name) : sink_name_(name) {
    using namespace std::placeholders;
    RegConfigSetFunc("WhiteList", std::bind(&BaseSink::ConfigSetWhiteList, this, _1, _2));
    RegConfigGetFunc("WhiteList", std::bind(&BaseSink::ConfigGetWhiteList, this, _1, _2));
}

BaseSink::~BaseSink() {
    const uint8_t table = white_list_table_.load(std::memory_order_relaxed);
    if (table == 0) return;
    white_list_tables[table - 1].count.store(0, std::memory_order_relaxed);
    white_list_tables[table - 1].owner.store(nullptr, std::memory_order_release);
}

bool BaseSink::SetLogLevel(LogLevel level) {
    log_level_.store(level, std::memory_order_relaxed);
    return true;
}

bool BaseSink::Flush() {
    return true;
}

bool BaseSink::FlushToDisk() {
    return true;
}

int64_t BaseSink::GetReservedSize() const {
    return 0;
}

bool BaseSink::FormatLogPrefix(LogMsg*) {
    VNLOG_SET_ERROR(KX_ENOTSUP);
    return false;
}

bool BaseSink::SetPrefixFormat(const std::string&) {
    VNLOG_SET_ERROR(KX_ENOTSUP);
    return false;
}

bool BaseSink::NeedFormatPrefix() {
    return false;
}

bool BaseSink::FlushFromCore() {
    // A cancel cuts no sink's write short: what the sink held pending would
    // be written again by the next writer.
    os::utils::CancelOff no_cancel;
    PluginSinks::Guard guard(this);
    return Flush();
}

bool BaseSink::Log(std::shared_ptr<LogMsg>& msg, bool listed) {
    stats_.received.fetch_add(1, std::memory_order_acq_rel);
    const LogInfo& info = msg->log_info;
    if (info.level < log_level_.load(std::memory_order_relaxed) ||
        !enabled_.load(std::memory_order_relaxed)) {
        stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    if (!listed) {
        stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
        return false;
    }
    int64_t mono_ts = info.mono_ts;
    int64_t bytes = static_cast<int64_t>(msg->log_buf.header_size) + msg->log_buf.payload_size;
    bool un_buffered = info.un_buffered;
    bool saved = false;
    {
        PluginSinks::Guard guard(this);
        if (NeedFormatPrefix()) FormatLogPrefix(msg.get());
        saved = Save(msg);
        if (un_buffered) {
            Flush();
            FlushToDisk();
        }
    }
    if (saved) {
        last_saved_ts_.store(mono_ts, std::memory_order_relaxed);
        stats_.saved.fetch_add(1, std::memory_order_acq_rel);
        stats_.saved_bytes.fetch_add(bytes, std::memory_order_acq_rel);
        return true;
    }
    last_failed_ts_.store(mono_ts, std::memory_order_relaxed);
    stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
    return false;
}

bool BaseSink::RegConfigSetFunc(const std::string& key, const ConfigSetFunc& fn) {
    if (config_set_funcs_.count(key) != 0) {
        VNLOG_SET_ERROR(KX_EEXIST);
        return false;
    }
    config_set_funcs_.emplace(key, fn);
    return true;
}

bool BaseSink::RegConfigGetFunc(const std::string& key, const ConfigGetFunc& fn) {
    if (config_get_funcs_.count(key) != 0) {
        VNLOG_SET_ERROR(KX_EEXIST);
        return false;
    }
    config_get_funcs_.emplace(key, fn);
    return true;
}

bool BaseSink::SetConfig(const std::string& key, const std::string& value) {
    auto it = config_set_funcs_.find(key);
    if (it == config_set_funcs_.end()) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    return it->second(key, value);
}

bool BaseSink::WhiteListed(uint64_t module_id) const {
    const uint8_t table = white_list_table_.load(std::memory_order_acquire);
    if (table == 0) return true;
    const WhiteListTable& list = white_list_tables[table - 1];
    const uint64_t count = list.count.load(std::memory_order_acquire);
    for (uint64_t i = 0; i < count; ++i)
        if (list.ids[i].load(std::memory_order_relaxed) == module_id) return true;
    return false;
}

bool BaseSink::ConfigSetWhiteList(const std::string&, const std::string& value) {
    // Several hosts' threads may add at once: the check, the count and both
    // lists change together. A signal handler's record or fork on this
    // thread meanwhile is refused, or takes none of the fork's locks.
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(white_list_mutex);  // exit wait: kNotOnTheWayOut
    if (std::find(white_list_.begin(), white_list_.end(), value) != white_list_.end()) {
        VNLOG_SET_ERROR(KX_EEXIST);
        return false;
    }
    if (white_list_.size() >= kWhiteListNames) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsg("a white list holds at most " + std::to_string(kWhiteListNames) +
                        " names");
        return false;
    }
    uint8_t table = white_list_table_.load(std::memory_order_relaxed);
    for (size_t i = 0; table == 0 && i < kWhiteListTables; ++i) {
        const BaseSink* none = nullptr;
        if (white_list_tables[i].owner.compare_exchange_strong(none, this,
                                                               std::memory_order_acq_rel))
            table = static_cast<uint8_t>(i + 1);
    }
    if (table == 0) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsg("at most " + std::to_string(kWhiteListTables) +
                        " sinks have a white list");
        return false;
    }
    // The name first: should it not fit, nothing else has changed.
    white_list_.push_back(value);
    WhiteListTable& list = white_list_tables[table - 1];
    const uint64_t count = list.count.load(std::memory_order_relaxed);
    // The id is in place before the count, and the count before the
    // table, that let a reader see it.
    list.ids[count].store(ModuleId(value.c_str()), std::memory_order_relaxed);
    list.count.store(count + 1, std::memory_order_release);
    white_list_table_.store(table, std::memory_order_release);
    return true;
}

bool BaseSink::ConfigGetWhiteList(const std::string&, std::string& value) {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(white_list_mutex);  // exit wait: kNotOnTheWayOut
    if (white_list_.empty()) return false;
    std::string joined;
    for (size_t i = 0; i < white_list_.size(); ++i) {
        if (i > 0) joined += ',';
        joined += white_list_[i];
    }
    value = joined;
    return true;
}

void BaseSink::ErrorOutput(const char* file, int line, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    ReportError(file, line, "%s", text);
}

void BaseSink::ErrorOutput(const std::string& text) {
    ReportError(text);
}

}  // namespace vantor::vnlog
