// The logger of one module: turns a log call into a record and hands it on.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "log_level.h"
#include "log_msg.h"
#include "prefix_formatter.h"
#include "rate_limit.h"

namespace vantor::vnlog {

class BaseSink;
class LogContext;
class Logger;
// What a log call keeps of its thread (logger.cpp).
struct CallerThread;

// The profiler's start stamp of the calling thread's current log call.
extern thread_local int64_t log_started_ts;

// What one thread is rendering a prefix with (null when it renders none), so
// that a replaced formatter is freed only when no thread can still be using
// it. Slots are kept in one list for the process, reused by later threads
// and never freed, so a scan never meets a slot that is gone.
struct alignas(64) FormatterSlot {
    std::atomic<const PrefixFormatter*> in_use{nullptr};
    std::atomic<bool> owned{false};
    FormatterSlot* next = nullptr;  // set before the slot is published

    static FormatterSlot* Acquire();
    void Release();
    // Whether any thread's slot names formatter.
    static bool InUse(const PrefixFormatter* formatter);
};

// A fmt buffer over the payload area of one record.
class PrintBuffer : public fmt::detail::buffer<char> {
  public:
    PrintBuffer() : fmt::detail::buffer<char>(nullptr, 0, 0) {}

    void SetBuffer(char* data, size_t capacity) { this->set(data, capacity); }
    Logger* GetLogger() const { return logger_; }
    void SetLogger(Logger* logger) { logger_ = logger; }
    void SetLogMsg(LogMsgPtr&& msg) { log_msg_ = std::move(msg); }
    LogMsgPtr GrabLogMsg() { return std::move(log_msg_); }
    LogMsg* GetLogMsg() const { return log_msg_.get(); }
    bool overflowed() const { return overflowed_; }

  protected:
    void grow(size_t size) override;

  private:
    bool overflowed_ = false;
    Logger* logger_ = nullptr;
    LogMsgPtr log_msg_;
};

// In a forked child: its only thread's records take the child's thread id.
void ForgetCallerThreadAfterFork();
// In a child of fork(), first thing: a batch of blocks handed back that a
// parent's thread held (the dispatcher's, mid-pass, perhaps full) is no
// thread's. The child's threads get its parent's threads' handles, by which
// the batch knows its owner: one would take the batch for its own and
// write past its end.
void ForgetOtherThreadsReturnsAfterFork();

class Logger {
  public:
    Logger(uint64_t module_id, const char* module_name, LogContext* context);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    bool SetLogLevel(LogLevel level);
    LogLevel GetLogLevel() const { return level_.load(std::memory_order_relaxed); }
    void SetSink(BaseSink* sink) { sink_.store(sink, std::memory_order_relaxed); }
    BaseSink* GetSink() const { return sink_.load(std::memory_order_relaxed); }
    bool SetPattern(const std::string& pattern);
    bool SetLogRateLimit(int count, int period_ms, int max_dropped);
    bool GetLogRateLimit(int& count, int& period_ms, int& max_dropped);
    void UpdatePrefixFormatter();

    LogMsg* AllocLogMsgMain(int text_size);
    LogMsg* AllocLogMsg(int text_size);
    LogMsg* AllocLogMsgFrom(BlockStore* own, int text_size);
    void InitLogMsg(LogMsg* msg, int text_size);
    void FreeLogMsg(LogMsg* msg);
    void DestroyLogMsg(LogMsg* msg);
    static void ReturnBlock(LogContext* context, LogMsg* msg);

    // While one lives on a thread, the blocks that thread hands back are
    // kept and pushed into the shared store together, a batch at a time,
    // the last of them when the outermost one ends: the dispatcher hands
    // back a block for every record it writes, and the shared lock, which
    // the logging threads take too, is then taken once per batch. One
    // thread of the process batches at a time; others hand back as usual.
    class BatchedReturns {
      public:
        BatchedReturns();
        ~BatchedReturns();
        BatchedReturns(const BatchedReturns&) = delete;
        BatchedReturns& operator=(const BatchedReturns&) = delete;

      private:
        bool held_ = false;
    };
    LogMsg* RealCreateLogMsg(int64_t mono_us, LogLevel level, const char* file, int line,
                             uint64_t pos_id);
    LogMsgPtr CreateLogMsg(LogLevel level, const char* file, int line, uint64_t pos_id);

    bool Log(LogMsgPtr&& msg);
    // The same, the process token read as the record was made: once a record.
    bool Log(LogMsgPtr&& msg, uint64_t token);
    bool UnbufferedLog(LogMsgPtr&& msg);
    // The records refused since the last call because their thread was
    // inside a record of its own when it made them (a signal handler's
    // record that interrupted one), for the dispatcher's loss line.
    static uint64_t TakeRecordsRefusedInsideRecords();
    // One of them, should any be left: whether one was.
    static bool TakeARecordRefusedInsideRecords();
    // Whether the calling thread is inside one of its records: a record
    // refused there was made by a signal handler that interrupted it.
    static bool ThisThreadInsideRecord();
    // Whether a record made now on the calling thread is refused: it is
    // inside one of its records or of the library's calls (a signal
    // handler's record that interrupted it).
    static bool RecordsRefusedOnThisThread();
    // Counts a record refused so, of no logger yet: the module's logger
    // would have been made inside the call it interrupted.
    static void CountRefusedInsideRecord(LogContext* context);
    // Marks the calling thread as inside a record while it holds the
    // library's locks for a fork, so that a signal handler's record there
    // is refused and counted, not left waiting on a lock its own thread
    // holds. False, setting nothing, on a thread already inside a record
    // (a signal handler's fork); EndForkMark clears the mark it set.
    static bool BeginForkMark();
    static void EndForkMark();
    void DirectLog(LogMsgPtr&& msg);
    // In a child forked without the fork handlers: the record's prefix made
    // again with the child's own pid, which the loggers' formatters lack.
    void TakeChildsPid(LogMsg* msg);
    // After the queue refused a record: whether the logging thread is to
    // write it itself (threading mode was left, or the dispatcher is frozen
    // by an exit: the records queued before it are drained first).
    bool WriteItselfAfterRefusal();
    // The records a dispatcher frozen by an exit left queued, handed on by
    // this thread unless the release began.
    void DrainBehindFrozenPass();
    class DirectWrite;
    // The direct writes under way on the calling thread: 1 inside one.
    static int32_t DirectWritesOfThisThread();

    // Each of the record calls below sets refused, when given, where the
    // record was refused inside its thread's own record or call (told by
    // the dispatcher's loss line, not a failure to report): a clone sharing
    // the thread's memory changes its last error at any moment.
    bool LogPrintf(LogLevel level, const char* file, int line, uint64_t pos_id, const char* format,
                   va_list args, bool* refused = nullptr);
    bool LogInternal(LogLevel level, const char* file, int line, uint64_t pos_id,
                     const char* format, ...) __attribute__((format(printf, 6, 7)));
    bool LogFmtInternal(LogLevel level, const char* file, int line, uint64_t pos_id,
                        fmt::string_view format, fmt::format_args args, bool* refused = nullptr);
    bool LogBinary(LogLevel level, const char* file, int line, uint64_t pos_id,
                   const char* description, const uint8_t* data, int length,
                   bool* refused = nullptr);
    bool SendFlushMarker(const char* file, int line);
    bool CreatePrintBuffer(LogLevel level, const char* file, int line, uint64_t pos_id,
                           PrintBuffer& buffer);
    void DestroyPrintBuffer(PrintBuffer* buffer, bool drop);

    bool LogRateLimitActivated(int64_t now_us);
    bool SingleLineRateLimitActivated(int64_t now_us, const char* file, int line, uint64_t pos_id);

    RateLimiter& GetRateLimiter() { return *rate_limiter_; }

    uint64_t module_id() const { return module_id_; }
    const std::string& module_name() const { return module_name_; }
    const LogStats& stats() const { return stats_; }
    LogStats& stats() { return stats_; }

  private:
    // Into the context's shared store under one lock; those it has no room
    // for are freed.
    static void PushBlocks(LogContext* context, char* const* blocks, int count);
    // The blocks this thread keeps inside BatchedReturns.
    static void PushPendingReturns();
    // Lets a test hold a lock as a thread of the library holds it.
    friend struct LockHolderForTests;

    // Whether the mark a record's making takes (the thread inside one of its
    // records) stays set for its hand-off, one exchange a record, or is let
    // go as it is made, before the caller's own code builds the record (a
    // stream's). A formatter of the host's type runs outside it.
    enum class MarkAfterMaking { kLetGo, kHeld };
    // Log, for the calling thread's block; mark_held: its making's mark is
    // still set.
    bool LogOn(CallerThread& thread, LogMsgPtr&& msg, uint64_t token, bool mark_held);
    // Counts a record refused inside another of its thread's.
    void RefuseRecordInsideRecord();
    // Ends the payload with a line feed (unless it has one) and a NUL.
    static void FinishPayload(LogMsg* msg, int length);
    // Hands a record to every enabled sink (or its bound sink) on this thread.
    void WriteToSinks(const std::shared_ptr<LogMsg>& msg);
    // CreateLogMsg and RealCreateLogMsg for the calling thread's block,
    // reached once a record.
    // Built into their callers: the two calls' own entries and exits cost
    // a tenth of what the record's making does.
    __attribute__((always_inline)) inline LogMsgPtr CreateLogMsgOn(CallerThread& thread,
                                                                   LogLevel level, const char* file,
                                                                   int line, uint64_t pos_id,
                                                                   MarkAfterMaking mark,
                                                                   bool* refused = nullptr);
    __attribute__((always_inline)) inline LogMsg* RealCreateLogMsgOn(CallerThread& thread,
                                                                     int64_t mono_us,
                                                                     LogLevel level,
                                                                     const char* file, int line,
                                                                     uint64_t pos_id);
    // The sinks whose white list holds this module, renewed after a change
    // of a sink's settings.
    uint64_t SinksListingModule();
    void RenewListing(uint64_t version);
    // Makes formatter the one records are rendered with; under the
    // context's formatter_mutex_.
    void PublishFormatter(std::unique_ptr<PrefixFormatter> formatter);

    std::unique_ptr<RateLimiter> rate_limiter_;
    LogContext* context_;
    uint64_t module_id_;
    std::string module_name_;
    std::atomic<LogLevel> level_;
    std::atomic<bool> rate_limit_enabled_{false};
    int32_t rate_limit_count_ = -1;
    int32_t rate_limit_period_ms_ = -1;
    int32_t rate_limit_max_dropped_ = -1;
    LogStats stats_;
    // The formatter records are rendered with. A change builds a new one
    // rather than changing it in place; a rendering thread names the one it
    // uses in its own slot (see FormatterSlot), and a replaced formatter is
    // freed at a later change once no slot names it.
    std::atomic<const PrefixFormatter*> formatter_{nullptr};
    // These two and the texts below under the context's formatter_mutex_.
    std::unique_ptr<PrefixFormatter> current_formatter_;
    std::vector<std::unique_ptr<PrefixFormatter>> retired_formatters_;
    std::string app_name_;
    std::string prefix_format_;
    std::atomic<BaseSink*> sink_{nullptr};
    std::atomic<uint64_t> app_name_version_{0};
    std::atomic<uint64_t> prefix_format_version_{0};
    std::atomic<int64_t> last_saved_ts_{0};
    std::atomic<int64_t> last_dropped_ts_{0};
    std::atomic<uint64_t> listing_{~uint64_t{0}};
    // The sinks' settings version listing_ was made at (none at first).
    std::atomic<uint64_t> listing_version_{~uint64_t{0}};
};

}  // namespace vantor::vnlog
