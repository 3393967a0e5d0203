// The base of every log sink: filters, statistics and string options.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "../log_level.h"
#include "../log_msg.h"

namespace vantor::vnlog {

class BaseSink {
  public:
    using ConfigSetFunc = std::function<bool(const std::string& key, const std::string& value)>;
    using ConfigGetFunc = std::function<bool(const std::string& key, std::string& value)>;

    explicit BaseSink(const std::string& name);

    // The virtual operations keep this order: plug-in sinks rely on it.
    virtual bool Save(std::shared_ptr<LogMsg>& msg) = 0;
    virtual bool SetLogLevel(LogLevel level);
    virtual bool Flush();
    virtual bool FlushToDisk();
    virtual int64_t GetReservedSize() const;
    virtual bool FormatLogPrefix(LogMsg* msg);
    virtual bool SetPrefixFormat(const std::string& format);
    virtual bool NeedFormatPrefix();
    virtual ~BaseSink();
    virtual bool OnSinkEnable() = 0;
    virtual bool OnSinkDisable() = 0;
    virtual bool CheckConfig() = 0;
    // The operations above are the whole plug-in interface: a plug-in's sink
    // class ends at CheckConfig. The library's own sinks add their fork
    // hooks in ForkHookedSink.

    // The one path by which a record reaches the sink.
    bool Log(std::shared_ptr<LogMsg>& msg) { return Log(msg, WhiteListed(msg->log_info.module_id)); }
    // listed: whether the white list in force when the record was logged
    // held its module.
    bool Log(std::shared_ptr<LogMsg>& msg, bool listed);
    // Whether the white list (none: every module) holds the module.
    bool Lists(uint64_t module_id) const { return WhiteListed(module_id); }
    // The one path by which the log core flushes the sink.
    bool FlushFromCore();

    // The locks of the record's way through a sink. In a process that is not
    // the dispatcher's (a child of a raw fork or clone, which copied each
    // lock as its parent's threads held it, their holders gone), each is
    // only tried from TakeRecordLocksByTry on: false where held, and the
    // record goes to the error output (RecordLockWasHeld says so).
    static void TakeRecordLocksByTry();
    static bool LockForRecord(std::unique_lock<std::mutex>& lock);
    // Such a try of one lock, whatever the process: for a lock a fork's
    // prepare handler went on without.
    static bool TryForRecord(std::unique_lock<std::mutex>& lock);
    // Whether the calling thread found a record lock held since it asked last.
    static bool RecordLockWasHeld();
    // Whether this process takes its record locks by try: what a sink holds
    // may be the parent's then. No look at the token in the dispatcher's.
    static bool RecordLocksTakenByTry();

    bool RegConfigSetFunc(const std::string& key, const ConfigSetFunc& fn);
    bool RegConfigGetFunc(const std::string& key, const ConfigGetFunc& fn);
    bool SetConfig(const std::string& key, const std::string& value);
    const std::unordered_map<std::string, ConfigGetFunc>& config_get_funcs() const {
        return config_get_funcs_;
    }
    // At most this many names a list: no more modules than that can be made.
    static constexpr size_t kWhiteListNames = 256;
    // Safe from any thread, one change at a time: every name accepted is in
    // the list, and a record meets the list before a change or after it.
    bool ConfigSetWhiteList(const std::string& key, const std::string& value);
    bool ConfigGetWhiteList(const std::string& key, std::string& value);
    // Around fork, on the forking thread: the white lists' one lock, so that
    // the child finds no change of a list half made.
    static void LockWhiteListsForFork();
    static void UnlockWhiteListsAfterFork();

    void ErrorOutput(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void ErrorOutput(const std::string& text);

    // The identity records carry in bind_sink_id.
    int64_t SinkId() const { return reinterpret_cast<int64_t>(this); }

    LogStats stats_;
    std::atomic<int64_t> last_saved_ts_{0};
    std::atomic<int64_t> last_failed_ts_{0};
    uint64_t flushed_count_ = 0;
    std::atomic<bool> enabled_{false};
    std::atomic<LogLevel> log_level_{log_trace};
    // Set once, when the sink is made, before any call: its code is not
    // this library's (a plug-in's, or of a type registered from outside).
    // It takes the slot of a pointer the sink once held, so that the
    // members after it stay where the sinks of plug-ins built against
    // earlier versions find them.
    alignas(void*) bool outside_ = false;
    // In that slot's padding, so that the members after it stay where they
    // are: the white list's table, 0 for none (a plug-in's sink, whose base
    // its own code made, has that slot zeroed). The thread that hands
    // records on reads the list while a host may add to it, so it is kept
    // in a table of atomics, never grown, not in the vectors below.
    std::atomic<uint8_t> white_list_table_{0};
    std::string sink_name_;
    std::string sink_type_;

  protected:
    // Whether the white list in use (none: every module) holds the module.
    bool WhiteListed(uint64_t module_id) const;

    std::unordered_map<std::string, ConfigSetFunc> config_set_funcs_;
    std::unordered_map<std::string, ConfigGetFunc> config_get_funcs_;
    // Unused: kept for the layout plug-ins know.
    std::vector<uint64_t> white_list_ids_;
    std::vector<std::string> white_list_;
};

}  // namespace vantor::vnlog
