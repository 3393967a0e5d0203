// The one object of the log library that holds what all modules of a process
// share: loggers, sinks, settings, record stores, the queue and its dispatcher.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exit_watch.h"
#include "log_error_no.h"
#include "log_error_output.h"
#include "log_level.h"
#include "log_msg.h"
#include "log_report.h"
#include "rate_limit.h"
#include "sink/console_sink.h"
#include "sink/sink_host.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::vnlog {

class BaseSink;
class CmdControl;
class FileBaseSink;
class ForkHookedSink;
class FilePolicy;
class Executor;
class LogDispatcher;
class LogPlugin;
class Logger;
struct LogQueue;

using FilePolicyPtr = std::shared_ptr<FilePolicy>;
using UserExitFunc = std::function<bool(const char* module_name, const char* content)>;

struct ModuleNode {
    Logger* logger;
    std::atomic<ModuleNode*> next;
};

// A lock held across a wait that a fork must not wait for (a user's exit
// function, a drain that waits on the sinks' devices), so a fork does not
// take it. A forked child starts it afresh: a holder the child lacks can
// never let it go, and a holder that forked (an exit function that starts
// a process) is the child's one thread, which would wait for itself at its
// next lock. Such a holder's later unlock in the child lets go of nothing.
// Its waits are the table's row given at construction.
class ForkRenewedMutex {
  public:
    explicit ForkRenewedMutex(ExitWaitId row) : row_(row) {}
    void lock() {
        ExitWait wait(row_);
        mutex_.lock();  // exit wait: kExitStateLock kQuitLock
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() {
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    // In the child, its only thread the one that forked.
    void RenewAfterFork();

  private:
    const ExitWaitId row_;
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

// Read for every record; a line of its own, so that no neighbour on the heap
// that another thread writes drags it along.
struct alignas(64) StoreConfig {
    int32_t block_size;
};

class LogContext final : public SinkHost {
  public:
    static constexpr int kModuleBuckets = 1024;
    static constexpr int kRateLimitEntries = 16384;
    // How many times the library's first exit handler is registered.
    static constexpr int kExitGates = 8;

    static LogContext* Instance();
    // At an exit handler or a static destructor of the library: a second
    // exit beside one under way on another thread waits there for the
    // first to end the process, going no further into the C library's list
    // of handlers.
    void WaitIfASecondExit();
    // The main thread's end begins (an exit, or pthread_exit): beside an
    // exit under way on another thread it waits there for that one.
    void MainThreadEntersItsEnd();
    // The process's context when made, without making one.
    static LogContext* IfMade();
    // The end of the process's use of the library: the queue drained, the
    // sinks flushed and disabled, the library's threads ended but the
    // caller's. The context itself is never freed: another thread may still
    // be inside a call (a process ends while its threads log), and a record
    // that arrives later goes to the error output.
    static void Release(LogContext* context);

    LogContext();
    // Never destroyed (see Release).
    ~LogContext() = delete;
    LogContext(const LogContext&) = delete;
    LogContext& operator=(const LogContext&) = delete;

    // Module table.
    bool FindModule(uint64_t id) override;
    Logger* CreateLogger(uint64_t id, const char* name);
    Logger* GetLoggerByID(uint64_t id, const char* name, bool create);
    // The module's logger, or null; the last error untouched either way.
    Logger* FindLogger(uint64_t id);
    // The logger a record or a level check of the module goes to, made when
    // missing; null, the record counted as refused, where its making would
    // begin inside one of the library's calls on this thread (a signal
    // handler's record that interrupted it, the making of that very module's
    // logger among them): the thread's last error is then the call's still.
    // In line: a record's module is found in nearly every call.
    Logger* GetLoggerForRecord(uint64_t id, const char* name) {
        if (Logger* logger = FindLogger(id)) return logger;
        return MakeLoggerForRecord(id, name);
    }
    Logger* GetLogger(const char* name, bool create);
    std::vector<std::string> GetModuleList();
    Logger* GetDefaultLogger() const { return default_logger_.load(std::memory_order_acquire); }
    int32_t GetModuleNum() const { return module_num_; }
    static uint32_t BucketOf(uint64_t id);

    // Settings.
    bool SetAppName(const char* name);
    std::string GetAppName() const { return identity_.AppName(); }
    uint64_t GetAppNameVersion() const { return identity_.Version(); }
    bool SetLogPrefixFormat(const std::string& pattern);
    // Each logger's prefix made again after a setting it shows changed.
    void RenewPrefixes();
    std::string GetLogPrefixFormat() const {
        std::lock_guard<std::mutex> lock(settings_mutex_);  // exit wait: kFewStores
        return prefix_format_;
    }
    uint64_t GetPrefixFormatVersion() const {
        return prefix_format_version_.load(std::memory_order_acquire);
    }
    int32_t GetPid() const { return identity_.Pid(); }
    // False in a child forked without the fork handlers: the dispatcher,
    // the executor's threads and every lock holder are its parent's.
    bool InOwnProcess() const { return identity_.InOwnProcess(); }
    // The same for the process token the caller already read.
    bool InOwnProcess(uint64_t token) const { return identity_.IsOwner(token); }
    void InitDone() { init_done_.store(true, std::memory_order_relaxed); }
    void SetBlockingMode(bool blocking) {
        blocking_mode_.store(blocking, std::memory_order_relaxed);
    }
    bool GetBlockingMode() const { return blocking_mode_.load(std::memory_order_relaxed); }
    void SetUnbufferedLevel(LogLevel level);
    LogLevel GetUnbufferedLevel() const {
        return unbuffered_level_.load(std::memory_order_relaxed);
    }
    static bool SetMaxPayloadSize(int size);
    static int32_t GetMaxPayloadSize() { return max_payload_size_.load(std::memory_order_relaxed); }
    bool SetBufferedLogLimit(uint32_t limit);
    uint32_t GetBufferedLogLimit() const;
    uint32_t GetMaxBufferedLogLimit() const { return 32766; }
    bool SetRateLimitOnSingleLog(int count, int period_ms, int max_dropped);
    bool GetRateLimitOnSingleLog(int& count, int& period_ms, int& max_dropped);
    uint64_t GetMaxFileSize() const override { return max_file_size_.load(); }
    uint32_t GetMaxRotateNum() const override { return max_rotate_num_; }
    void SetMaxFileSizeValue(uint64_t size) { max_file_size_.store(size); }
    BlockStore* CreateNewStore(int capacity);
    bool SendFlushMarker(const char* file, int line);
    LogQueue* GetLogQueue() const { return log_queue_.get(); }
    bool InThreadingMode() const { return !quit_threading_.load(std::memory_order_acquire); }
    // Whether the dispatcher's thread runs, started by the first record
    // queued rather than by the library's start (which may run while a
    // library loads, before the host's main has set its signal mask). False
    // while no thread can be had, and once threading mode is left: the
    // record is written by its caller, and a later one tries again.
    bool DispatcherStarted() {
        return dispatcher_started_.load(std::memory_order_acquire) || StartDispatcher();
    }
    bool Released() const { return released_.load(std::memory_order_acquire); }

    // The shared block store and the sink list are held for a few pointer
    // moves only: a short spin costs far less than a sleep in the kernel and
    // the wake-up after it. False only in a child forked without the
    // library's fork handlers (the pid the library knows is its parent's): a
    // lock copied held there belongs to a thread the child does not have and
    // is never let go, so such a child does without what it guards rather
    // than wait for ever.
    static bool LockBriefly(std::unique_lock<std::mutex>& lock, const LogContext* context) {
        for (int i = 0; i < 64; ++i) {
            if (lock.try_lock()) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
            asm volatile("yield" ::: "memory");
#endif
        }
        if (!context->InOwnProcess()) return lock.try_lock();
        lock.lock();  // exit wait: kFewStores
        return true;
    }

    // A host's switch of a sink (ToggleSinkEnable). Each record goes to the
    // sinks asked on when it was logged (it carries them, RecordSinks), so a
    // switch never waits for the dispatcher: a switch-off leaves the sink's
    // device to take the records before it until the dispatcher has handed
    // them on, then closes it; a switch-on opens the device here, or, with
    // that close still pending, keeps the device (opened again there where
    // the host moved its file or changed its settings, the file made here).
    bool SwitchSink(BaseSink* sink, bool on);
    // The state a host asked the sink for last, pending or applied.
    bool AskedOn(BaseSink* sink);
    // A host changed the settings of a sink that is asked off: the
    // switch-on that follows opens its device with them.
    void NoteSettingsChanged(BaseSink* sink);
    // On the thread that hands records on (the dispatcher, or a drain in its
    // place): the device changes due where the queue stood at or before
    // position are made, in position order; true when any was.
    bool ApplySwitchesDue(uint64_t position);
    // Whether a device change is pending where the queue stood before
    // position: read for every record handed on.
    bool SwitchDueBefore(uint64_t position) const {
        return next_switch_at_.load(std::memory_order_acquire) < position;
    }
    // At most this many sinks: a record carries them as bits.
    static constexpr size_t kMaxSinks = 64;
    // The sinks a record logged now goes to, one bit a sink in the order
    // registered: those asked on, and whose white list holds the module.
    uint64_t SinksAskedOn() const { return asked_on_.load(std::memory_order_acquire); }
    // Moves on with each change of a sink's settings (white lists among
    // them): a logger's kept set of sinks that list its module is renewed.
    uint64_t SinkSettingsVersion() const {
        return sink_settings_version_.load(std::memory_order_acquire);
    }
    void NoteSinkSettingsChanged() { sink_settings_version_.fetch_add(1); }
    // The sinks whose white list holds the module (every sink without one).
    uint64_t SinksListing(uint64_t module_id) const;
    // Device changes pending for the sink (a test's look).
    size_t PendingSwitches(BaseSink* sink);

    // Statistics and errors.
    void GetLogStats(LogStats& out);
    LogErrorNo GetErrorNo() const { return static_cast<LogErrorNo>(GetLastErrorNo()); }
    std::string GetErrorMsg() const { return GetLastErrorMsg(); }

    // The internal report channel of the whole library.
    void ErrorOutput(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void ErrorOutput(const std::string& text);
    void SetErrorOutputConsoleEnable(bool enable);
    bool SetErrorOutputFile(const std::string& path);
    bool SetErrorOutputFunc(const ErrorOutputFunc& func);
    std::string GetErrorOutputFile();
    ErrorOutputFunc GetErrorOutputFunc();

    // Exit on a critical record.
    void EnableExitOnCritical(int exit_code, const UserExitFunc& func);
    void DoExitRequest(Logger* logger, const char* content);
    // The exit a critical record asks for once the library is released:
    // the exit under way ends the process, a forked child ends at once.
    void ExitRequestAfterRelease(const char* module_name, uint64_t module_id);
    // The last words of an exit: the banner on the standard error and in
    // the log.
    void SayExit(Logger* logger, const char* content);
    bool ExitOnCritical() const { return exit_on_critical_.load(std::memory_order_relaxed); }
    static void NotifyAbnormalExit();
    static bool IsAbnormalExit();

    // Sinks.
    BaseSink* FindSink(const std::string& name);
    bool RegisterSink(std::shared_ptr<BaseSink>&& sink);
    bool CreateSink(const std::string& type, const std::string& name);
    std::vector<std::string> GetSinkList();
    bool SetFileSinkConfig(const std::string& file_name, uint64_t max_size, uint32_t rotate_num,
                           const char* sink_name, bool enable);
    bool GetFileSinkConfig(std::string& file_name, uint64_t& max_size, uint32_t& rotate_num,
                           const char* sink_name);
    bool SetFilePolicy(const std::string& sink_name, const FilePolicyPtr& policy);
    bool SetCustomFileNameFormat(const std::vector<std::string>& values,
                                 const std::vector<std::function<std::string()>>& funcs,
                                 const std::string& format);
    bool SetConsoleLogRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                                   bool keep_console_output);
    ConsoleLogFunc GetConsoleLogRedirectFunc();
    void InitSinks();
    void Init(std::function<bool()>& init_hook);
    bool LoadSinkLibrary(const std::string& path, void* arg);
    void QuitThreadingMode();
    // Starts or stops the UDP command channel; always true.
    bool EnableCmdControl(bool enable);

    // Enables a sink through its CheckConfig and OnSinkEnable, or disables it,
    // at once: records logged from then on go to it, or pass it by.
    static bool EnableSink(BaseSink* sink);
    static bool DisableSink(BaseSink* sink);

  private:
    friend class Logger;
    friend class LogDispatcher;
    // Lets a test hold a lock as a thread of the library holds it.
    friend struct LockHolderForTests;
    friend void OnProcessExit(int status, void*);
    friend void LastExitHandler(int status, void*);

    // Fork handlers: before a fork the dispatcher is held between passes and
    // the locks a child's records need are taken, so that the child finds
    // them free; the child, which has no thread of the library, then writes
    // its records itself.
    static void BeforeFork();
    static void AfterForkInParent();
    static void AfterForkInChild();
    void LockForFork();
    void UnlockAfterFork();
    void BecomeForkedChild();
    // The end of a child forked without the fork handlers: its own records
    // are written by its threads themselves; what the dispatcher, the
    // executor's threads and the queue hold, and every lock a parent's
    // thread held at the fork, are its parent's and not waited for. The
    // sinks are flushed where their locks are free at once.
    void EndWithoutTheParentsThreads();
    // The sink's fork hooks, null on a sink that has none: a plug-in's,
    // whose class ends at the plug-in interface, among them.
    static ForkHookedSink* ForkHooksOf(BaseSink* sink);

    // The first exit handler of an exit under way: the other threads'
    // critical records are let go from there on.
    static void OnExitHandlersStart();
    // An exit asked for on a thread of the library runs on a thread of its
    // own, as the exit joins the library's threads; should none start, the
    // process ends at once with the code.
    bool StartExitThread(Logger* logger, const char* content);
    [[noreturn]] void EndAtOnce(Logger* logger, const char* content);
    // Until the exit under way on another thread ends the process; within
    // its row's bound.
    [[noreturn]] static void WaitForTheEnd();
    // Under exit_mutex_: whether the exit state was copied from another
    // process (a child whose fork handlers had gone by its fork: its
    // parent's exit is not under way in it), and its forgetting.
    bool ExitStateCopied() const;
    void ForgetCopiedExitState();
    // Under exit_mutex_: the state now describes this process's exit.
    void NoteExitState();
    // The first exit, about to walk the C library's list of handlers: lets
    // the main thread's exit begun beside it reach the library's first
    // handlers and wait there, a short while at most.
    static void LetTheMainThreadsExitWait();
    // Under exit_mutex_: whether an exit other than one on this thread is
    // under way.
    bool AnotherThreadsExit() const;
    // WaitIfASecondExit with exit_mutex_ held by lock, let go before a wait.
    void WaitIfASecondExit(std::unique_lock<ForkRenewedMutex>& lock);
    // At the library's exit handlers, exit_mutex_ held by lock: a copied
    // exit state is forgotten, and beside another thread's exit this one
    // lets go of the lock and waits for the end of the process.
    void WaitIfAnotherThreadsExit(std::unique_lock<ForkRenewedMutex>& lock);
    // Under exit_mutex_: this thread's exit is the process's, ending with
    // status.
    void MarkThisThreadsExit(int status);
    // The last of the library's exit handlers: a second exit waits there
    // for the first; the first for a release another exit's thread runs.
    void AtLastExitHandler(int status);

    // Once a bound of the exit passed, before the process ends: a pass
    // stalled inside a sink's call is taken over, what it left queued goes
    // to the sinks that still take records, and the line counts what the
    // stalled sink did not get.
    static void AfterABoundPassed();

    // QuitThreadingMode's work, under quit_mutex_.
    void LeaveThreadingMode();
    bool StartDispatcher();
    // GetLoggerForRecord's making of a module not found.
    Logger* MakeLoggerForRecord(uint64_t id, const char* name);

    // A device change a switch left to the thread that hands records on:
    // the records up to position find the device as it was; there it is
    // closed, or closed and opened again (with the file the switch-on made,
    // for a file sink). A sink holds at most kPendingRounds of them.
    static constexpr uint32_t kPendingRounds = 64;
    struct PendingSwitch {
        uint64_t position;
        bool reopen;
        void* prepared;
    };
    struct SinkSwitches {
        PendingSwitch pending[kPendingRounds];
        uint32_t count;
        // The front one is being made by the thread that hands records on.
        bool taken;
        // Settings changed since the last switch-off.
        bool settings_changed;
        // A switch-on beyond the bound was told.
        bool overflow_told;
    };
    // Under sink_mutex_: the sink's place in the list (kMaxSinks none).
    size_t SinkIndexLocked(const BaseSink* sink) const;
    // Under sink_mutex_: whether the sink's device is open once every
    // pending change is made.
    bool OpenAfterPendingLocked(size_t index) const;
    // Under sink_mutex_: the position of the first pending change of every
    // sink, for the dispatcher's look at every record.
    void RenewNextSwitchLocked();
    // Makes one change on the thread that hands records on; what could not
    // be made is said on a line, and false.
    bool ApplyPendingSwitch(BaseSink* sink, const PendingSwitch& pending);
    // Under sink_mutex_: the line that the sink's bound of pending changes
    // is passed, once until the dispatcher catches up with them.
    void TellPendingBoundLocked(size_t index);
    // Under sink_mutex_, the change just made taken off the sink's list.
    void NoteSwitchMadeLocked(size_t index, const PendingSwitch& pending, bool made);
    // Under sink_mutex_: whether a switch is left to the thread that hands
    // records on, rather than made at once.
    bool SwitchesQueuedLocked() const;
    void WakeDispatcherForSwitch();
    // A sink asked on whose device is opened again with the prepared one
    // (null: opened as an enable does) for the records logged from now on,
    // where the queue stands; false where it cannot be (no dispatcher, or
    // the bound reached): the caller changes it itself.
    bool QueueReopen(BaseSink* sink, void* prepared);
    // Lets a file made for a change that is dropped go.
    static void DropPrepared(BaseSink* sink, void* prepared);
    // Once no dispatcher takes the queue again (its records all handed on,
    // or none are this process's: a forked child, before its first record):
    // the pending changes are made here, and later switches at once. apply
    // false: only the states are kept (a child forked without the fork
    // handlers, whose sinks' locks may be held by a parent's thread for
    // good), as records written by their threads read them.
    void ApplySwitchesLeft(bool apply = true);
    // The switch made at once, on the caller's thread.
    bool SwitchAtOnce(BaseSink* sink, bool on);
    // Under no lock: the sink asked on or off, its device as it is.
    void NoteAsked(BaseSink* sink, bool on);
    // The device opened or closed, the state asked as it is.
    static bool OpenSink(BaseSink* sink);
    static bool CloseSink(BaseSink* sink);
    // Whether a forked child still holds its parent's pending changes.
    bool SwitchesLeftToSettle() const {
        return next_switch_at_.load(std::memory_order_acquire) != kNoSwitch &&
               SettledHere();
    }
    // Whether no dispatcher of this process takes the queue's records.
    bool SettledHere() const;
    // The named file sink ("file" when unnamed); null, with the error number set, otherwise.
    FileBaseSink* FindFileSink(const char* sink_name);
    bool EnabledOrFailed(BaseSink* sink);

    static std::atomic<int32_t> max_payload_size_;
    static std::atomic<bool> abnormal_exit_;

    std::atomic<ModuleNode*> modules_[kModuleBuckets];
    std::atomic<Logger*> default_logger_{nullptr};
    std::vector<std::shared_ptr<BaseSink>> sinks_;
    // Under sink_mutex_: each sink's pending device changes, by its place;
    // and whether a switch is made at once, no dispatcher taking the queue.
    SinkSwitches switches_[kMaxSinks] = {};
    bool switches_at_once_ = false;
    std::atomic<bool> settling_switches_{false};
    // The thread settling them, while one does.
    std::atomic<std::thread::id> settling_thread_{};
    // The sinks registered, by place, for a logger's look at white lists
    // without the list's lock; and their number.
    std::atomic<BaseSink*> sink_slots_[kMaxSinks] = {};
    std::atomic<size_t> sink_slot_count_{0};
    static constexpr uint64_t kNoSwitch = ~uint64_t{0};
    // The position of the first pending change (kNoSwitch none). A line of
    // its own: the dispatcher reads it for every record.
    alignas(64) std::atomic<uint64_t> next_switch_at_{kNoSwitch};
    // The sinks asked on, a bit a sink by place; read by every record.
    alignas(64) std::atomic<uint64_t> asked_on_{0};
    std::atomic<uint64_t> sink_settings_version_{0};
    std::mutex module_mutex_;
    std::mutex sink_mutex_;
    // Held across the drain.
    ForkRenewedMutex quit_mutex_{ExitWaitId::kQuitLock};
    // The thread that runs the release, while it runs.
    std::atomic<std::thread::id> releasing_thread_{};
    // Guards every logger's formatter state: taken when a formatter is made
    // or replaced, never to render a prefix; one lock for all loggers, so
    // that a fork takes one however many modules there are.
    std::mutex formatter_mutex_;
    // Guards the two texts below and the exit settings: loggers copy them on
    // their threads while a setting thread may replace them.
    mutable std::mutex settings_mutex_;
    // The pid and the program's name, under settings_mutex_.
    ProcessIdentity identity_;
    uint32_t max_rotate_num_ = ::vantor::qvx::vnlog_wrapper::kMaxLogRotateNum;
    int32_t max_module_num_ = 256;
    int32_t module_num_ = 0;
    std::string prefix_format_ = "[%L][%t][%m-%d][%H:%M:%S:%e][%s:%#][%n][%k]";
    std::atomic<bool> init_done_{false};
    std::atomic<bool> blocking_mode_{true};
    std::atomic<bool> quit_threading_{false};
    // Set once the dispatcher's thread is started, under
    // dispatcher_start_mutex_, which a leaving of threading mode takes to
    // set quit_threading_: no thread starts once the leaving stops them.
    std::atomic<bool> dispatcher_started_{false};
    std::mutex dispatcher_start_mutex_;
    // After a failed start of the dispatcher's thread, the monotonic time
    // in milliseconds before which no record tries again; and the tries.
    static constexpr int64_t kDispatcherRetryMs = 100;
    std::atomic<int64_t> next_dispatcher_try_ms_{0};
    std::atomic<uint64_t> dispatcher_start_tries_{0};
    // Set once Release has begun, under quit_mutex_.
    std::atomic<bool> released_{false};
    // Records being written to the sinks by logging threads themselves.
    std::atomic<int32_t> direct_writers_{0};
    std::atomic<uint64_t> prefix_format_version_{0};
    std::atomic<uint64_t> max_file_size_{::vantor::qvx::vnlog_wrapper::kMaxLogFileSizeMiB};
    std::atomic<uint32_t> sink_list_version_{0};
    std::atomic<LogLevel> unbuffered_level_{log_never};
    int32_t reserved_text_size_ = 128;
    std::atomic<bool> rate_limit_enabled_{false};
    int32_t rate_limit_count_ = 0;
    int32_t rate_limit_period_ms_ = 0;
    int32_t rate_limit_max_dropped_ = -1;
    std::atomic<LogLevel> default_level_{log_err};
    std::atomic<bool> exit_on_critical_{false};
    // Atomic: a child forked without its fork handlers reads it with the
    // settings' lock perhaps held by a thread it lacks.
    std::atomic<int32_t> exit_code_{63};
    // Guards the exit under way below; held only for short steps, never
    // across the exit function or the exit itself.
    ForkRenewedMutex exit_mutex_{ExitWaitId::kExitStateLock};
    // The process whose exit the state below describes (0 none): a child
    // forked without its fork handlers holds its parent's, and reads it
    // before the exit's lock, which a thread it lacks may hold.
    std::atomic<uint64_t> exit_state_process_{0};
    // The exit under way: 0 none, 1 its exit function runs, 2 the process
    // ends, 3 its exit handlers run; on the thread exit_thread_. Waited on
    // by the others' requests in 2.
    std::atomic<int> exit_phase_{0};
    std::atomic<std::thread::id> exit_thread_{};
    int32_t ending_code_ = 0;
    // A forked child of a process that was ending: its own critical record
    // ends it at once, for the exit handlers it copied may be mid-run.
    bool child_of_ending_ = false;
    // Critical records of other threads met while an exit function ran,
    // each given to the exit function in turn should it decline.
    struct PendingExit {
        Logger* logger;
        std::string content;
    };
    std::vector<PendingExit> pending_exits_;
    UserExitFunc exit_func_;
    std::unique_ptr<StoreConfig> store_config_;
    std::unique_ptr<BlockStore> main_store_;
    std::unique_ptr<RateLimiter> rate_limit_table_;
    std::unique_ptr<LogQueue> log_queue_;
    std::unique_ptr<Executor> executor_;
    std::unique_ptr<LogDispatcher> dispatcher_;
    std::unique_ptr<LogErrorOutput> error_output_;
    std::vector<std::unique_ptr<LogPlugin>> plugins_;
    std::shared_ptr<CmdControl> cmd_control_;
    // The process that made cmd_control_: a forked child's is its parent's.
    uint64_t cmd_control_process_ = 0;
};

}  // namespace vantor::vnlog
