#include "log_context.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include "cmd_control.h"
#include "executor.h"
#include "inside_the_library.h"
#include "kx_threads/thread_start.h"
#include "log_dispatcher.h"
#include "log_plugin.h"
#include "log_report.h"
#include "logger.h"
#include "module_id.h"
#include "os_utils.h"
#include "record_block_pool.h"
#include "prefix_formatter.h"
#include "sink/ansi_color.h"
#include "sink/base_sink.h"
#include "sink/console_sink.h"
#include "sink/custom_file_sink.h"
#include "sink/file_base_sink.h"
#include "sink/fork_hooked_sink.h"
#include "sink/raw_socket/net_utils.h"
#include "sink/raw_socket/protocol/data_spiliter.h"
#include "sink_factory.h"
#include "vantor_log.h"

namespace vantor::vnlog {

void LastExitHandler(int status, void*);
void OnProcessExit(int status, void*);

std::atomic<int32_t> LogContext::max_payload_size_{1024};
std::atomic<bool> LogContext::abnormal_exit_{false};

namespace {
constexpr uint64_t kExitBannerPosId = 0x5A5A0101;
constexpr uint64_t kExitContentPosId = 0x5A5A0102;

// The context whose dispatcher thread runs, for the fork handlers. The
// mutex is held from before a fork until after it, in parent and child.
std::mutex fork_mutex;
LogContext* forking_context = nullptr;
std::once_flag fork_handlers_registered;
// Whether this thread's fork handler took the fork's locks: the handlers
// after the fork, on the same thread, give back what it took.
thread_local bool fork_locks_taken = false;
// Forks made on this thread while it was inside one of its records or a
// call that may hold a fork's lock (a signal handler's fork, the signal
// landing in the record, the call or the fork handlers' own steps): their
// handlers took nothing and give nothing back.
thread_local int forks_inside_records = 0;

// After a fork: whether it was one of those, counted off.
bool ForkWasInsideARecord() {
    if (forks_inside_records == 0) return false;
    --forks_inside_records;
    return true;
}
// The context whose exit has called std::exit.
std::atomic<LogContext*> ending_context{nullptr};
// The thread that runs the process's exit handlers, once they have reached
// the library's first (registered when the library starts).
std::atomic<bool> process_exiting{false};
std::atomic<std::thread::id> process_exit_thread{};
// The context once made, for the last exit handler, which makes none.
std::atomic<LogContext*> made_context{nullptr};
// The process whose main thread has begun its end (an exit, or leaving
// with pthread_exit), and the one whose main thread waits for the end of
// another's exit: a forked child finds its parent's.
std::atomic<uint64_t> main_ending_process{0};
std::atomic<uint64_t> main_parked_process{0};
// How long an exit lets the main thread's exit, begun beside it, reach the
// library's first handlers and wait there, before it goes on alone.
constexpr int kMainToParkMs = 50;

// The main thread's exit begins here, before any exit handler: one beside
// an exit under way on another thread goes no further into the C library's
// list of handlers, which two walkers at once do not survive. (Another
// thread's end cannot be told from its exit here: such a thread may be one
// an exit handler joins.)
struct MainThreadsExitEntry {
    bool made = false;
    ~MainThreadsExitEntry() {
        if (!made || ::syscall(SYS_gettid) != ::getpid()) return;
        if (LogContext* context = made_context.load(std::memory_order_acquire)) {
            // Past the wait for another exit under way, which ends the
            // process: only the first exit adds to the list of handlers.
            context->MainThreadEntersItsEnd();
            ExitWatch::MainThreadEntersExit();
        }
    }
};
// Made on the main thread alone: the registration of a thread_local's
// destructor takes the dynamic loader's lock, which no other thread of the
// library takes for it.
void MakeMainThreadsExitEntry() {
    static thread_local MainThreadsExitEntry entry;
    entry.made = true;
}

// Registered before the library's static objects are made, so that it runs
// after all their destructors. The library is never unloaded (it is linked
// so), as the C library keeps this handler to the end.
__attribute__((constructor(101))) void RegisterLastExitHandler() {
    ::on_exit(&LastExitHandler, nullptr);
    if (::syscall(SYS_gettid) == ::getpid()) MakeMainThreadsExitEntry();
}

}  // namespace

void ForkRenewedMutex::RenewAfterFork() {
#if defined(__SANITIZE_THREAD__)
    // The child is alone: all the parent's threads did with the mutex came
    // before, which the thread sanitizer cannot know by itself.
    __tsan_acquire(&mutex_);
#endif
    new (&mutex_) std::mutex();
    owner_.store(std::thread::id(), std::memory_order_relaxed);
}

LogContext* LogContext::Instance() {
    // Reachable from here for good: a leak checker counts nothing of it lost.
    static LogContext* context = [] {
        auto* made = new LogContext();
        made_context.store(made, std::memory_order_release);
        return made;
    }();
    return context;
}

LogContext* LogContext::IfMade() {
    return made_context.load(std::memory_order_acquire);
}

void LogContext::Release(LogContext* context) {
    // The release holds the sink list's lock and each sink's own as it
    // closes them, locks a fork's prepare handler takes: a signal handler's
    // fork on this thread meanwhile takes none of them.
    InsideTheLibrary inside;
    if (!context->InOwnProcess()) {
        context->EndWithoutTheParentsThreads();
        return;
    }
    // Once: a second exit that reaches it waits at the last exit handler
    // for the one under way, not for its lock.
    if (context->released_.load(std::memory_order_acquire)) return;
    {
        std::lock_guard<ForkRenewedMutex> lock(context->quit_mutex_);  // exit wait: kQuitLock
        if (context->released_.load()) return;
        // From here a child forked ends at its own critical record at once.
        context->released_.store(true, std::memory_order_seq_cst);
        context->releasing_thread_.store(std::this_thread::get_id());
        context->LeaveThreadingMode();
        // A record a producer put as threading mode was left (it passed the
        // stop's check first) is written before the sinks go off.
        context->dispatcher_->DrainLeftBehind();  // exit wait: kDrain
        {
            // No sink goes off under a write a logging thread makes itself;
            // those that begin from here write to the standard error.
            ExitWait wait(ExitWaitId::kDirectWrite);
            while (context->direct_writers_.load(std::memory_order_seq_cst) >
                   Logger::DirectWritesOfThisThread())
                os::utils::thread_sleep(100);  // exit wait: kDirectWrite
        }
        std::vector<std::shared_ptr<BaseSink>> sinks;
        {
            std::lock_guard<std::mutex> sinks_lock(context->sink_mutex_);  // exit wait: kFewStores
            sinks = context->sinks_;
        }
        for (auto& sink : sinks) {
            ExitWait wait(ExitWaitId::kSinkDisable, sink->sink_name_.c_str());
            DisableSink(sink.get());
        }
        if (context->cmd_control_) {
            ExitWait wait(ExitWaitId::kCommandChannelStop);
            context->cmd_control_->Stop();  // exit wait: kCommandChannelStop
        }
        context->dispatcher_->ReportFrozenSink();
        context->releasing_thread_.store(std::thread::id());
    }
    // A second exit that took the release from the list of handlers waits
    // for the first, which ends the process, in the destructor that called
    // it, once it has said that the release has ended.
}

void LogContext::EndWithoutTheParentsThreads() {
    // The records this child refused inside its thread's own (its handler's,
    // forked inside a record), which no dispatcher of its tells: from the
    // stack, for its allocator's lock may be a parent's thread's.
    if (const uint64_t refused = Logger::TakeRecordsRefusedInsideRecords())
        ReportFromTheStack("%llu records made inside a record of their thread's own were lost (a "
                           "signal handler's in a child forked inside a record)",
                           static_cast<unsigned long long>(refused));
    BaseSink::TakeRecordLocksByTry();
    std::vector<std::shared_ptr<BaseSink>> sinks;
    {
        std::unique_lock<std::mutex> lock(sink_mutex_, std::try_to_lock);  // exit wait: kFewStores
        if (!lock.owns_lock()) return;
        sinks = sinks_;
    }
    for (auto& sink : sinks) {
        if (!sink->enabled_.load()) continue;
        ExitWait wait(ExitWaitId::kFlush, sink->sink_name_.c_str());
        sink->FlushFromCore();
    }
}

void LogContext::MainThreadEntersItsEnd() {
    // A child forked without the fork handlers has no exit of the
    // library's to wait for: the exit's lock may be a parent's thread's.
    if (!InOwnProcess()) return;
    std::unique_lock<ForkRenewedMutex> lock(exit_mutex_);  // exit wait: kExitStateLock
    main_ending_process.store(os::utils::process_token());
    WaitIfASecondExit(lock);
}

void LogContext::LetTheMainThreadsExitWait() {
    const uint64_t self = os::utils::process_token();
    if (::syscall(SYS_gettid) == ::getpid() || main_ending_process.load() != self) return;
    // The main thread's exit began beside this one, which came first: it
    // waits at its first handler of the library, which this exit has not
    // passed yet. Walking the list of handlers before it does risks the C
    // library's crash; a main thread that left with pthread_exit walks
    // none, and this exit goes on without it.
    for (int ms = 0; ms < kMainToParkMs && main_parked_process.load() != self; ++ms)
        os::utils::thread_sleep(1000);  // exit wait: kMainToPark
}

void LogContext::WaitIfASecondExit() {
    if (!InOwnProcess()) return;
    std::unique_lock<ForkRenewedMutex> lock(exit_mutex_);  // exit wait: kExitStateLock
    WaitIfASecondExit(lock);
}

void LogContext::WaitIfASecondExit(std::unique_lock<ForkRenewedMutex>& lock) {
    if (!ExitStateCopied() && AnotherThreadsExit() && ExitWatch::EndingHere()) {
        lock.unlock();
        WaitForTheEnd();  // exit wait: kTheEnd
    }
}

LogContext::LogContext()
    : identity_(settings_mutex_, static_cast<int32_t>(::getpid()), os::utils::get_process_name()) {
    for (auto& bucket : modules_) bucket.store(nullptr, std::memory_order_relaxed);
    store_config_ = std::make_unique<StoreConfig>();
    store_config_->block_size =
        reserved_text_size_ + max_payload_size_.load() + static_cast<int32_t>(sizeof(LogMsg));
    // The shared store takes back as many blocks as the queue holds records,
    // beside those made here; what it has no room for goes back to the
    // process's pool of blocks, never to the C library's allocator.
    constexpr int32_t kMadeBlocks = 2048;
    // Blocks of one size for the process: a later context (the payload size
    // changed since the first) takes that size, its text area cut to fit.
    RecordBlockPool& blocks = RecordBlockPool::Blocks();
    if (!blocks.SetBlockSize(static_cast<size_t>(store_config_->block_size)))
        store_config_->block_size = static_cast<int32_t>(blocks.BlockSize());
    main_store_ = std::make_unique<BlockStore>(
        store_config_->block_size, kMadeBlocks + static_cast<int32_t>(LogQueue::kSlots));
    for (int i = 0; i < kMadeBlocks; ++i) {
        char* block = blocks.Take();
        if (block != nullptr && !main_store_->Push(block)) blocks.Give(block);
    }
    rate_limit_table_ = std::make_unique<RateLimiter>();
    rate_limit_table_->settings = {&rate_limit_enabled_, &rate_limit_count_, &rate_limit_period_ms_,
                                   &rate_limit_max_dropped_};
    rate_limit_table_->Resize(kRateLimitEntries);
    executor_ = std::make_unique<Executor>(1024, 64);
    log_queue_ = std::make_unique<LogQueue>();
    error_output_ = std::make_unique<LogErrorOutput>(&identity_, executor_.get());
    dispatcher_ = std::make_unique<LogDispatcher>(this);
    InstallReportRoom(error_output_.get(), &identity_);
    os::utils::know_local_time();
    SinkHost::Install(this);
    ExitWatch::OnBoundPassed(&LogContext::AfterABoundPassed);
}

void LogContext::AfterABoundPassed() {
    LogContext* context = IfMade();
    // A child forked without the fork handlers: the pass it copied is its
    // parent's, and so are the records queued.
    if (context == nullptr || !context->InOwnProcess()) return;
    LogDispatcher* dispatcher = context->dispatcher_.get();
    dispatcher->TellRefusalsLeft();
    BaseSink* stalled = dispatcher->TakeOverStalledPass();
    if (stalled == nullptr) {
        // The process ends at once: what the sinks hold unwritten is written
        // where their locks are free (the thread whose wait passed may hold
        // one), and what is still queued is lost, and said. Nothing here
        // allocates: the allocator's lock may be that thread's too.
        // exit wait: kFewStores
        std::unique_lock<std::mutex> lock(context->sink_mutex_, std::try_to_lock);
        if (lock.owns_lock()) {
            for (auto& sink : context->sinks_)
                if (ForkHookedSink* hooked = ForkHooksOf(sink.get())) hooked->FlushIfFree();
            lock.unlock();
        }
        if (const uint64_t queued = dispatcher->QueuedCount())
            ExitWatch::Note(true, "%llu records taken were still queued and are lost",
                            static_cast<unsigned long long>(queued));
        return;
    }
    const char* name = stalled->sink_name_.c_str();
    ExitWatch::Note(false,
                    "sink %s stalled in a call, and the records queued behind it did not all "
                    "reach the other sinks",
                    name);
    dispatcher->DrainBehindFrozenPass();  // exit wait: kDrain
    std::vector<std::shared_ptr<BaseSink>> sinks;
    {
        std::lock_guard<std::mutex> lock(context->sink_mutex_);  // exit wait: kFewStores
        sinks = context->sinks_;
    }
    for (auto& sink : sinks) {
        if (sink.get() == stalled || !sink->enabled_.load()) continue;
        sink->FlushFromCore();  // exit wait: kDrain
    }
    ExitWatch::Note(true,
                    "%llu records were lost on sink %s, stalled in a call; those queued behind it "
                    "went to the other sinks",
                    static_cast<unsigned long long>(dispatcher->MissedByFrozenSink()), name);
}

uint32_t LogContext::BucketOf(uint64_t id) {
    uint32_t sum = static_cast<uint32_t>(id >> 32) + static_cast<uint32_t>(id);
    return sum & (kModuleBuckets - 1);
}

bool LogContext::FindModule(uint64_t id) {
    if (id == 0) return GetDefaultLogger() != nullptr;
    for (ModuleNode* node = modules_[BucketOf(id)].load(std::memory_order_acquire); node != nullptr;
         node = node->next.load(std::memory_order_acquire)) {
        if (node->logger->module_id() == id) return true;
    }
    return false;
}

Logger* LogContext::CreateLogger(uint64_t id, const char* name) {
    // The module table's lock is a fork's: a record or a setting that makes
    // a module's logger is inside the library while it does.
    InsideTheLibrary inside;
    // A cancel acted on at the sleep before the link would leave the slot
    // counted and the logger unlinked: it waits until the module is made.
    os::utils::CancelOff no_cancel;
    std::unique_lock<std::mutex> lock(module_mutex_, std::defer_lock);
    if (!InOwnProcess()) {
        // A child forked without the fork handlers: a table's lock copied
        // held is never given back, so no logger is made then.
        if (!lock.try_lock()) {
            VNLOG_SET_ERROR(KX_EBUSY);
            return nullptr;
        }
    } else {
        lock.lock();  // exit wait: kFewStores
    }
    if (id == 0 && GetDefaultLogger() != nullptr) return GetDefaultLogger();
    std::atomic<ModuleNode*>* link = &modules_[BucketOf(id)];
    if (id != 0) {
        for (ModuleNode* node = link->load(); node != nullptr; node = node->next.load()) {
            if (node->logger->module_id() == id) return node->logger;
            link = &node->next;
        }
    }
    VNLOG_SET_ERROR(KX_ENOENT);
    if (module_num_ == max_module_num_) {
        VNLOG_SET_ERROR(KX_ENORESOURCE);
        return nullptr;
    }
    ++module_num_;
    auto* logger = new Logger(id, name, this);
    if (id == 0) {
        default_logger_.store(logger, std::memory_order_release);
        return logger;
    }
    auto* node = new ModuleNode{logger, {nullptr}};
    os::utils::thread_sleep(1);  // exit wait: kFixedSleep
    link->store(node, std::memory_order_release);
    ResetErrorNo();
    return logger;
}

Logger* LogContext::FindLogger(uint64_t id) {
    if (id == 0) return GetDefaultLogger();
    for (ModuleNode* node = modules_[BucketOf(id)].load(std::memory_order_acquire);
         node != nullptr; node = node->next.load(std::memory_order_acquire)) {
        if (node->logger->module_id() == id) return node->logger;
    }
    return nullptr;
}

Logger* LogContext::GetLoggerByID(uint64_t id, const char* name, bool create) {
    if (Logger* logger = FindLogger(id)) return logger;
    if (create) return CreateLogger(id, name);
    VNLOG_SET_ERROR(KX_ENOENT);
    return nullptr;
}

Logger* LogContext::MakeLoggerForRecord(uint64_t id, const char* name) {
    if (Logger::RecordsRefusedOnThisThread()) {
        Logger::CountRefusedInsideRecord(this);
        return nullptr;
    }
    if (!ThisThreadKeepsItsLastError()) return CreateLogger(id, name);
    // A handler's record inside a call that refuses none: the making's
    // errors are not the call's.
    const LastErrorCopy kept = LastErrorCopy::OfThisThread();
    Logger* logger = CreateLogger(id, name);
    kept.Restore();
    return logger;
}

Logger* LogContext::GetLogger(const char* name, bool create) {
    return GetLoggerByID(ModuleId(name), name, create);
}

std::vector<std::string> LogContext::GetModuleList() {
    std::vector<std::string> names;
    if (Logger* logger = GetDefaultLogger()) names.push_back(logger->module_name());
    for (auto& bucket : modules_) {
        for (ModuleNode* node = bucket.load(std::memory_order_acquire); node != nullptr;
             node = node->next.load(std::memory_order_acquire)) {
            names.push_back(node->logger->module_name());
        }
    }
    return names;
}

bool LogContext::SetAppName(const char* name) {
    if (init_done_.load()) {
        VNLOG_SET_ERROR(KX_EPERM);
        return false;
    }
    identity_.SetAppName(name);
    RenewPrefixes();
    return true;
}

void LogContext::RenewPrefixes() {
    // Every logger's prefix made here, by the setter: a logger that made it
    // anew at its next record would allocate there, and a child forked
    // without the fork handlers may find the allocator's lock held.
    std::lock_guard<std::mutex> lock(formatter_mutex_);  // exit wait: kFewStores
    if (Logger* logger = GetDefaultLogger()) logger->UpdatePrefixFormatter();
    for (auto& bucket : modules_) {
        for (ModuleNode* node = bucket.load(std::memory_order_acquire); node != nullptr;
             node = node->next.load(std::memory_order_acquire))
            node->logger->UpdatePrefixFormatter();
    }
}

bool LogContext::SetLogPrefixFormat(const std::string& pattern) {
    if (init_done_.load()) {
        VNLOG_SET_ERROR(KX_EPERM);
        return false;
    }
    PrefixFormatter check;
    if (!check.SetPattern(pattern)) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(settings_mutex_);  // exit wait: kFewStores
        prefix_format_ = pattern;
    }
    prefix_format_version_.fetch_add(1);
    RenewPrefixes();
    return true;
}

void LogContext::SetUnbufferedLevel(LogLevel level) {
    if (static_cast<uint32_t>(level) <= 6)
        unbuffered_level_.store(level, std::memory_order_relaxed);
}

namespace {
// The text a record block of block bytes leaves a payload, beside the text
// every record keeps for its prefix (reserved_text_size_) and its header.
int64_t PayloadHeldBy(int64_t block) {
    return block - 128 - static_cast<int64_t>(sizeof(LogMsg));
}
}  // namespace

bool LogContext::SetMaxPayloadSize(int size) {
    if (size <= 0) {
        // A refused argument: KX_EBLOCKSIZEINVALID would be kept as the
        // guard of numbers that are none, and read as such.
        VNLOG_SET_ERROR(KX_EINVAL);
        SetLastErrorMsgFormat("block_size invalid: %d", size);
        return false;
    }
    // The block (payload + reserved text + header) must fit the pool's
    // largest, which also keeps its size an int32: a larger one would leave
    // the process without blocks, every record refused. Once the library
    // has started, its blocks are made: a payload they do not hold would be
    // cut at their size all the same.
    const int64_t largest = static_cast<int64_t>(RecordBlockPool::kMaxBlockSize);
    const int64_t made = static_cast<int64_t>(RecordBlockPool::Blocks().BlockSize());
    if (static_cast<int64_t>(size) > PayloadHeldBy(largest)) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsgFormat("payload size too big: %d (at most %lld)", size,
                              static_cast<long long>(PayloadHeldBy(largest)));
        return false;
    }
    if (made != 0 && static_cast<int64_t>(size) > PayloadHeldBy(made)) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsgFormat(
            "payload size %d is more than the record blocks made as the library started hold "
            "(at most %lld)",
            size, static_cast<long long>(PayloadHeldBy(made)));
        return false;
    }
    max_payload_size_.store(size, std::memory_order_relaxed);
    return true;
}

bool LogContext::SetBufferedLogLimit(uint32_t limit) {
    if (limit == 0) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    if (limit > LogQueue::kMaxLimit) {
        VNLOG_SET_ERROR(KX_E2BIG);
        return false;
    }
    log_queue_->limit.store(limit);
    return true;
}

uint32_t LogContext::GetBufferedLogLimit() const {
    return static_cast<uint32_t>(log_queue_->limit.load());
}

bool LogContext::SetRateLimitOnSingleLog(int count, int period_ms, int max_dropped) {
    if (count <= 0 || period_ms <= 0) {
        rate_limit_enabled_.store(false);
        return false;
    }
    rate_limit_count_ = count;
    rate_limit_period_ms_ = period_ms;
    rate_limit_max_dropped_ = max_dropped;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    for (auto& entry : rate_limit_table_->entries) entry.Arm(now, count, period_ms, max_dropped);
    os::utils::thread_sleep(10);  // exit wait: kFixedSleep
    rate_limit_enabled_.store(true);
    return true;
}

bool LogContext::GetRateLimitOnSingleLog(int& count, int& period_ms, int& max_dropped) {
    if (!rate_limit_enabled_.load()) return false;
    count = rate_limit_count_;
    period_ms = rate_limit_period_ms_;
    max_dropped = rate_limit_max_dropped_;
    return true;
}

BlockStore* LogContext::CreateNewStore(int capacity) {
    // In a page of its own, never through the C library's allocator: its
    // lock may be held for good by a parent's thread (a child made without
    // the fork handlers) or by the code a signal handler interrupted (a
    // thread's first record made in a handler).
    if (BlockStore* store = BlockStore::MakeInPage(store_config_->block_size, capacity))
        return store;
    return new BlockStore(store_config_->block_size, capacity);
}

bool LogContext::SendFlushMarker(const char* file, int line) {
    Logger* logger = GetDefaultLogger();
    return logger != nullptr && logger->SendFlushMarker(file, line);
}

void LogContext::GetLogStats(LogStats& out) {
    uint64_t received = 0, saved = 0, dropped = 0;
    int64_t bytes = 0;
    auto add = [&](const LogStats& s) {
        received += s.received.load(std::memory_order_acquire);
        saved += s.saved.load(std::memory_order_acquire);
        dropped += s.dropped.load(std::memory_order_acquire);
        bytes += s.saved_bytes.load(std::memory_order_acquire);
    };
    for (auto& bucket : modules_) {
        for (ModuleNode* node = bucket.load(std::memory_order_acquire); node != nullptr;
             node = node->next.load(std::memory_order_acquire)) {
            add(node->logger->stats());
        }
    }
    if (Logger* logger = GetDefaultLogger()) add(logger->stats());
    out.received.store(received);
    out.saved.store(saved);
    out.dropped.store(dropped);
    out.saved_bytes.store(bytes);
}

void LogContext::ErrorOutput(const char* file, int line, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    error_output_->Output(file, line, text);
}

void LogContext::ErrorOutput(const std::string& text) {
    error_output_->Output(text);
}

void LogContext::SetErrorOutputConsoleEnable(bool enable) {
    error_output_->SetConsoleOutputEnable(enable);
}

bool LogContext::SetErrorOutputFile(const std::string& path) {
    return error_output_->SetOutputFile(path);
}

bool LogContext::SetErrorOutputFunc(const ErrorOutputFunc& func) {
    error_output_->SetOutputFunc(func);
    return true;
}

std::string LogContext::GetErrorOutputFile() {
    return error_output_->GetOutputFile();
}

ErrorOutputFunc LogContext::GetErrorOutputFunc() {
    return error_output_->GetOutputFunc();
}

void LogContext::EnableExitOnCritical(int exit_code, const UserExitFunc& func) {
    std::lock_guard<ForkRenewedMutex> lock(exit_mutex_);  // exit wait: kExitStateLock
    {
        std::lock_guard<std::mutex> settings(settings_mutex_);  // exit wait: kFewStores
        exit_code_ = exit_code;
        exit_func_ = func;
    }
    exit_on_critical_.store(true);
}

void LogContext::DoExitRequest(Logger* logger, const char* content) {
    if (!InOwnProcess()) {
        // A child forked without the fork handlers (a raw fork or clone):
        // the dispatcher, the executor's threads and every lock holder are
        // its parent's, none of which it will ever see again. Its records
        // are written already; it ends at once.
        SayExit(logger, content);
        ::_exit(exit_code_.load());
    }
    if (child_of_ending_ || ExitStateCopied()) {
        // A child of an ending process: the handlers it copied may be mid-run
        // on a thread it lacks, their locks held (the exit's own among them:
        // it is not taken), and the exit they belong to is not under way
        // here. Its records are written already.
        const int code = child_of_ending_ ? ending_code_ : exit_code_.load();
        SayExit(logger, content);
        ::_exit(code);
    }
    std::unique_lock<ForkRenewedMutex> lock(exit_mutex_);  // exit wait: kExitStateLock
    if (ExitStateCopied()) {
        // Copied by a fork made while this thread waited for the lock.
        lock.unlock();
        SayExit(logger, content);
        ::_exit(exit_code_.load());
    }
    const std::thread::id self = std::this_thread::get_id();
    const int phase = exit_phase_.load();
    // On the thread of the exit under way (its exit function, an exit
    // handler, a static destructor) the record is written and the exit it
    // would ask for is the one under way: a wait here would be for itself.
    // Once the exit handlers run, one may wait for any thread (join it):
    // every thread's record is written and the thread goes on.
    if (phase != 0 && exit_thread_.load() == self) return;
    // The main thread is joined by nothing, and let go during another
    // thread's exit it would return into main, whose exit could end the
    // process first with another code: it waits for the end instead.
    const bool on_main = ::syscall(SYS_gettid) == ::getpid();
    // An exit under way from the main thread's first step into it (main
    // returned, or it called exit), before the library's own handlers: the
    // handlers the application registered later run first, and a record
    // met meanwhile asks for no second exit. The main thread's own record
    // returns into the exit it runs.
    if (phase == 0 && ExitWatch::EndingHere() &&
        main_ending_process.load() == os::utils::process_token() &&
        !process_exiting.load(std::memory_order_acquire))
        return;
    if (phase == 3 || (phase == 0 && process_exiting.load(std::memory_order_acquire) &&
                       process_exit_thread.load() != self)) {
        // Another thread ends the process (its exit handlers run): the
        // record is written, and a second exit beside that one, which the C
        // library does not survive, is not asked for.
        lock.unlock();
        if (on_main) WaitForTheEnd();  // exit wait: kTheEnd
        return;
    }
    if (phase == 1) {
        // Another thread's exit function runs and may wait for this one:
        // the record is written, and its exit is asked of the function
        // should it decline the one it runs.
        pending_exits_.push_back({logger, content});
        if (!on_main) return;
        {
            ExitWait wait(ExitWaitId::kAnotherExitFunction);
            for (int seen = exit_phase_.load(); seen == 1; seen = exit_phase_.load()) {
                lock.unlock();
                exit_phase_.wait(seen);  // exit wait: kAnotherExitFunction
                lock.lock();             // exit wait: kExitStateLock
            }
        }
        if (exit_phase_.load() == 0) return;
        lock.unlock();
        WaitForTheEnd();  // exit wait: kTheEnd
    }
    if (OnLibraryThread()) {
        // The exit joins this thread (the dispatcher's, whose sink's Save
        // logged): it never waits for an exit under way, and one it asks
        // for runs on a thread of its own.
        if (phase != 0) return;
        lock.unlock();
        if (!StartExitThread(logger, content)) EndAtOnce(logger, content);
        return;
    }
    // Another thread's exit runs: this one waits until its exit handlers
    // start.
    {
        ExitWait wait(ExitWaitId::kAnotherExitsLastRecords);
        for (int seen = exit_phase_.load(); seen == 2; seen = exit_phase_.load()) {
            lock.unlock();
            exit_phase_.wait(seen);  // exit wait: kAnotherExitsLastRecords
            lock.lock();             // exit wait: kExitStateLock
        }
    }
    if (exit_phase_.load() == 3) {
        lock.unlock();
        if (on_main) WaitForTheEnd();  // exit wait: kTheEnd
        return;
    }
    int exit_code = 0;
    UserExitFunc exit_func;
    {
        // Copied under the settings' lock, which a fork takes.
        std::lock_guard<std::mutex> settings(settings_mutex_);  // exit wait: kFewStores
        exit_code = exit_code_;
        exit_func = exit_func_;
    }
    std::string text = content;
    if (exit_func) {
        exit_thread_.store(self);
        exit_phase_.store(1);
        NoteExitState();
        // The process ends with this code should a wait outlast its bound
        // once the function said yes; a plain exit that reaches the
        // library's handlers meanwhile goes on instead, with its own. The
        // function is the application's: nothing bounds it.
        if (!process_exiting.load()) ExitWatch::SetEnding(exit_code);
        ExitWatch::HoldBounds();
        for (;;) {
            lock.unlock();
            const char* module = logger->module_name().c_str();
            const bool go = exit_func(module, text.c_str());  // exit wait: kExitFunction
            lock.lock();                                      // exit wait: kExitStateLock
            if (go) break;
            if (pending_exits_.empty()) {
                exit_thread_.store(std::thread::id());
                exit_phase_.store(0);
                exit_phase_.notify_all();
                ExitWatch::ReleaseBounds();
                if (!process_exiting.load() &&
                    main_ending_process.load() != os::utils::process_token())
                    ExitWatch::CallOff();
                return;
            }
            logger = pending_exits_.front().logger;
            text = std::move(pending_exits_.front().content);
            pending_exits_.erase(pending_exits_.begin());
        }
    }
    if (exit_func) ExitWatch::ReleaseBounds();
    pending_exits_.clear();
    if (process_exiting.load() && process_exit_thread.load() != self) {
        // Another thread's exit reached its handlers meanwhile.
        exit_thread_.store(std::thread::id());
        exit_phase_.store(0);
        exit_phase_.notify_all();
        lock.unlock();
        if (on_main) WaitForTheEnd();  // exit wait: kTheEnd
        return;
    }
    exit_thread_.store(self);
    ending_code_ = exit_code;
    exit_phase_.store(2);
    NoteExitState();
    ExitWatch::SetEnding(exit_code);
    exit_phase_.notify_all();
    lock.unlock();
    SayExit(logger, text.c_str());
    QuitThreadingMode();
    abnormal_exit_.store(true);
    // Handlers run in the reverse order of their registration: this one
    // runs before every handler and static destructor there is, and lets
    // the other threads' critical records go, as one of those may join
    // such a thread.
    ending_context.store(this);
    if (std::atexit(&LogContext::OnExitHandlersStart) != 0) OnExitHandlersStart();
    LetTheMainThreadsExitWait();
    std::exit(exit_code);
}

void LogContext::ExitRequestAfterRelease(const char* module_name, uint64_t module_id) {
    // The record is not written: the sinks are off. The loggers are kept
    // for good, so the one named is still there.
    Logger* logger = GetLoggerByID(module_id, module_name, false);
    if (logger == nullptr) logger = GetDefaultLogger();
    if (logger != nullptr)
        DoExitRequest(logger, "(a critical record after the release, not written)\n");
}

void LogContext::WaitForTheEnd() {
    // Never where the exit waited for is not this process's: the caller
    // looked at the exit state under its lock, which says whose it is.
    // No exit under way in this process (a child that copied its parent's
    // exit state): nothing would end the wait, and the critical record
    // that led here ends the process with its code.
    if (!ExitWatch::EndingHere()) {
        LogContext* context = IfMade();
        ::_exit(context != nullptr ? context->exit_code_.load() : 0);
    }
    ExitWait wait(ExitWaitId::kTheEnd);
    if (::syscall(SYS_gettid) == ::getpid())
        main_parked_process.store(os::utils::process_token());
    for (;;) ::pause();  // exit wait: kTheEnd
}

bool LogContext::ExitStateCopied() const {
    return exit_state_process_ != 0 && exit_state_process_ != os::utils::process_token();
}

void LogContext::ForgetCopiedExitState() {
    exit_state_process_ = 0;
    exit_phase_.store(0);
    exit_thread_.store(std::thread::id());
    pending_exits_.clear();
    process_exiting.store(false);
    process_exit_thread.store(std::thread::id());
}

void LogContext::NoteExitState() {
    exit_state_process_ = os::utils::process_token();
}

bool LogContext::AnotherThreadsExit() const {
    const std::thread::id self = std::this_thread::get_id();
    return (exit_phase_.load() >= 2 && exit_thread_.load() != self) ||
           (process_exiting.load() && process_exit_thread.load() != self);
}

void LogContext::WaitIfAnotherThreadsExit(std::unique_lock<ForkRenewedMutex>& lock) {
    if (ExitStateCopied()) ForgetCopiedExitState();
    if (AnotherThreadsExit()) {
        // A second exit beside the first, which ends the process.
        lock.unlock();
        WaitForTheEnd();  // exit wait: kTheEnd
    }
}

void LogContext::MarkThisThreadsExit(int status) {
    process_exit_thread.store(std::this_thread::get_id());
    process_exiting.store(true, std::memory_order_release);
    NoteExitState();
    ExitWatch::SetEnding(status);
}

// The library's first exit handler, registered when the library starts. An
// exit on a critical record under way on another thread goes on alone: two
// exits at once are more than the C library survives. Otherwise the
// critical records of other threads from here on ask for none.
void OnProcessExit(int status, void*) {
    ExitWatch::ThisThreadEntersExit();
    LogContext* context = LogContext::Instance();
    if (!context->InOwnProcess()) return;
    std::unique_lock<ForkRenewedMutex> lock(context->exit_mutex_);  // exit wait: kExitStateLock
    context->WaitIfAnotherThreadsExit(lock);
    context->MarkThisThreadsExit(status);
    lock.unlock();
    context->LetTheMainThreadsExitWait();
}

// The last of the library's exit handlers: registered before any of its
// static objects is made, it runs after all of their destructors (the
// release among them), on whichever exit's thread takes it.
void LastExitHandler(int status, void*) {
    ExitWatch::ThisThreadEntersExit();
    if (LogContext* context = LogContext::IfMade()) context->AtLastExitHandler(status);
}

void LogContext::AtLastExitHandler(int status) {
    if (!InOwnProcess()) {
        EndWithoutTheParentsThreads();
        return;
    }
    std::unique_lock<ForkRenewedMutex> lock(exit_mutex_);  // exit wait: kExitStateLock
    WaitIfAnotherThreadsExit(lock);
    // The first of the library's handlers this exit reached.
    if (!process_exiting.load() && exit_phase_.load() < 2) MarkThisThreadsExit(status);
    lock.unlock();
    // Another exit's thread may have taken the release from the list of
    // handlers: the process ends once it is done. Every destructor that
    // releases is taken from the list before this handler, but the thread
    // that took the last one may not have begun the release yet.
    ExitWait wait(ExitWaitId::kReleaseElsewhere);
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
        const std::thread::id releasing = releasing_thread_.load();
        if (releasing == self) break;
        if (releasing == std::thread::id() && !VantorLogInit::ReleaseNotEnded()) break;
        os::utils::thread_sleep(1000);  // exit wait: kReleaseElsewhere
    }
    // An exit on a critical record does without the release, which says it.
    dispatcher_->ReportFrozenSink();
    dispatcher_->TellRefusalsLeft();
}

void LogContext::OnExitHandlersStart() {
    ExitWatch::ThisThreadEntersExit();
    LogContext* context = ending_context.load();
    if (context == nullptr) return;
    if (context->exit_thread_.load() != std::this_thread::get_id()) {
        // Another thread's exit, begun before this one's, took the handler:
        // it waits for this exit to end the process, and the handler is the
        // exiting thread's again.
        // exit wait: kTheEnd
        if (std::atexit(&LogContext::OnExitHandlersStart) == 0) WaitForTheEnd();
        context->exit_phase_.store(3);
        context->exit_phase_.notify_all();
        WaitForTheEnd();  // exit wait: kTheEnd
    }
    context->exit_phase_.store(3);
    context->exit_phase_.notify_all();
}

bool LogContext::StartExitThread(Logger* logger, const char* content) {
    std::thread thread;
    try {
        if (kx_threads::StartThread(kx_threads::ThreadRow::kLogExit, thread,
                                    [this, logger, text = std::string(content)] {
                                        DoExitRequest(logger, text.c_str());
                                    }) != 0)
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    thread.detach();
    return true;
}

void LogContext::EndAtOnce(Logger* logger, const char* content) {
    int exit_code = 0;
    {
        std::lock_guard<std::mutex> settings(settings_mutex_);  // exit wait: kFewStores
        exit_code = exit_code_;
    }
    ReportError(__FILE__, __LINE__, "no thread for the exit: records still queued are lost");
    SayExit(logger, content);
    ::_exit(exit_code);
}

void LogContext::SayExit(Logger* logger, const char* content) {
    ExitWait wait(ExitWaitId::kErrorOutput, nullptr, ExitWait::kDuringAnExit);
    // In a child forked without the fork handlers the pid known is the
    // parent's, and the name's lock may be held by a thread it lacks.
    const int32_t pid = static_cast<int32_t>(::getpid());
    std::string app_name;
    if (InOwnProcess()) {
        app_name = GetAppName();
    } else {
        identity_.TryAppName(app_name);
    }
    const std::string line = app_name + "(" + std::to_string(pid) + ") ************* " +
                             " exit due to critical log from module: " + logger->module_name() +
                             " *************************\n";
    const std::string banner = ansi_color::Coloured(log_critical, line.data(), line.size());
    [[maybe_unused]] ssize_t n = ::write(2, banner.data(), banner.size());
    std::string body = app_name + "(" + std::to_string(pid) + ") log content: " + content;
    n = ::write(2, body.data(), body.size());
    logger->LogInternal(log_err, __FILE__, __LINE__, kExitBannerPosId,
                        "************* exit due to critical log from module: %s "
                        "*************************",
                        logger->module_name().c_str());
    logger->LogInternal(log_err, __FILE__, __LINE__, kExitContentPosId, "log content: %s", content);
}

void LogContext::NotifyAbnormalExit() {
    abnormal_exit_.store(true);
}

bool LogContext::IsAbnormalExit() {
    return abnormal_exit_.load();
}

// The sink list's lock is one a fork takes: a signal handler's record or
// fork on a thread inside these is refused, or takes none of the fork's locks.
BaseSink* LogContext::FindSink(const std::string& name) {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    for (auto& sink : sinks_) {
        if (sink->sink_name_ == name) return sink.get();
    }
    return nullptr;
}

bool LogContext::RegisterSink(std::shared_ptr<BaseSink>&& sink) {
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    for (auto& existing : sinks_) {
        if (existing->sink_name_ == sink->sink_name_) {
            VNLOG_SET_ERROR(KX_EEXIST);
            return false;
        }
    }
    // A record carries the first kMaxSinks sinks it goes to as bits.
    const size_t index = sinks_.size();
    if (index < kMaxSinks) sink_slots_[index].store(sink.get(), std::memory_order_release);
    sinks_.push_back(std::move(sink));
    if (index < kMaxSinks) {
        sink_slot_count_.store(index + 1, std::memory_order_release);
        // A sink made on (a test's own) is asked on.
        if (sinks_.back()->enabled_.load())
            asked_on_.fetch_or(uint64_t{1} << index, std::memory_order_seq_cst);
    }
    sink_list_version_.fetch_add(1);
    NoteSinkSettingsChanged();
    return true;
}

bool LogContext::CreateSink(const std::string& type, const std::string& name) {
    if (FindSink(name) != nullptr) {
        VNLOG_SET_ERROR(KX_EEXIST);
        SetLastErrorMsg(name + " already exists");
        return false;
    }
    SinkFactory* factory = SinkFactory::Instance();
    // A type registered from outside, a plug-in's among them, makes sinks
    // whose code is not this library's: made, called and destroyed under the
    // plug-in call lock, with no fork hooks looked for.
    const bool outside = !factory->IsOwnType(type);
    std::shared_ptr<BaseSink> sink;
    {
        PluginSinks::Guard guard(outside);
        sink = factory->Create<BaseSink, const std::string&>(type, name);
    }
    if (sink && outside) {
        sink->outside_ = true;
        sink = std::shared_ptr<BaseSink>(sink.get(), [made = sink](BaseSink*) mutable {
            PluginSinks::Guard guard(true);
            made.reset();
        });
    }
    if (!sink) {
        VNLOG_SET_ERROR(KX_ENOENT);
        SetLastErrorMsg("no such sink type: " + type);
        return false;
    }
    sink->sink_type_ = type;
    // Another thread may have registered the name since the look above.
    if (!RegisterSink(std::move(sink))) {
        if (GetLastErrorNo() == KX_EEXIST) SetLastErrorMsg(name + " already exists");
        return false;
    }
    return true;
}

std::vector<std::string> LogContext::GetSinkList() {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    std::vector<std::string> names;
    for (auto& sink : sinks_) names.push_back(sink->sink_name_);
    return names;
}

size_t LogContext::SinkIndexLocked(const BaseSink* sink) const {
    for (size_t i = 0; i < sinks_.size() && i < kMaxSinks; ++i)
        if (sinks_[i].get() == sink) return i;
    return kMaxSinks;
}

uint64_t LogContext::SinksListing(uint64_t module_id) const {
    uint64_t listing = 0;
    const size_t count = sink_slot_count_.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        const BaseSink* sink = sink_slots_[i].load(std::memory_order_acquire);
        if (sink != nullptr && sink->Lists(module_id)) listing |= uint64_t{1} << i;
    }
    return listing;
}

bool LogContext::OpenAfterPendingLocked(size_t index) const {
    const SinkSwitches& state = switches_[index];
    if (state.count == 0) return sinks_[index]->enabled_.load();
    return state.pending[state.count - 1].reopen;
}

void LogContext::RenewNextSwitchLocked() {
    uint64_t next = kNoSwitch;
    for (size_t i = 0; i < sinks_.size() && i < kMaxSinks; ++i) {
        SinkSwitches& state = switches_[i];
        if (state.count > 0) {
            next = std::min(next, state.pending[0].position);
        } else {
            // Caught up: a later pass of the bound is told again.
            state.overflow_told = false;
        }
    }
    next_switch_at_.store(next, std::memory_order_seq_cst);
}

bool LogContext::SwitchesQueuedLocked() const {
    // A dispatcher takes the queue (or a drain in its place, which makes
    // what is pending before it ends) until the switches are made at once.
    // A child forked without the fork handlers has none: the queue's
    // records are its parent's.
    return !switches_at_once_ && InOwnProcess() &&
           dispatcher_started_.load(std::memory_order_acquire) && !dispatcher_->InForkedChild();
}

void LogContext::WakeDispatcherForSwitch() {
    // As a record's put does: a dispatcher asleep is woken to make it.
    LogQueue* queue = log_queue_.get();
    if (queue->dispatcher_sleeping.load(std::memory_order_seq_cst) &&
        queue->dispatcher_sleeping.exchange(false, std::memory_order_seq_cst))
        sem_post(&queue->data_sem);
}

bool LogContext::QueueReopen(BaseSink* sink, void* prepared) {
    {
        std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
        const size_t index = SinkIndexLocked(sink);
        if (index == kMaxSinks || !SwitchesQueuedLocked()) return false;
        SinkSwitches& state = switches_[index];
        if (state.count == kPendingRounds) {
            TellPendingBoundLocked(index);
            return false;
        }
        state.pending[state.count++] =
            PendingSwitch{log_queue_->tail.load(std::memory_order_seq_cst), true, prepared};
        RenewNextSwitchLocked();
    }
    WakeDispatcherForSwitch();
    return true;
}

void LogContext::TellPendingBoundLocked(size_t index) {
    SinkSwitches& state = switches_[index];
    if (state.overflow_told) return;
    state.overflow_told = true;
    ErrorOutput(__FILE__, __LINE__,
                "sink %s: switched on again with %u switches of it still pending; its "
                "records go on to its device as it is until the dispatcher reaches them",
                sinks_[index]->sink_name_.c_str(), kPendingRounds);
}

void LogContext::NoteSwitchMadeLocked(size_t index, const PendingSwitch& pending, bool made) {
    // A sink whose opening failed where the host's last switch-on stood is
    // off, and told so: the next switch-on opens it.
    if (!made && pending.reopen && switches_[index].count == 0)
        asked_on_.fetch_and(~(uint64_t{1} << index), std::memory_order_seq_cst);
}

bool LogContext::AskedOn(BaseSink* sink) {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    const size_t index = SinkIndexLocked(sink);
    if (index == kMaxSinks) return sink->enabled_.load();
    return (asked_on_.load(std::memory_order_relaxed) >> index & 1) != 0;
}

size_t LogContext::PendingSwitches(BaseSink* sink) {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    const size_t index = SinkIndexLocked(sink);
    return index == kMaxSinks ? 0 : switches_[index].count;
}

void LogContext::NoteSettingsChanged(BaseSink* sink) {
    NoteSinkSettingsChanged();
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    const size_t index = SinkIndexLocked(sink);
    if (index != kMaxSinks) switches_[index].settings_changed = true;
}

bool LogContext::SwitchSink(BaseSink* sink, bool on) {
    std::unique_lock<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    const size_t index = SinkIndexLocked(sink);
    if (index == kMaxSinks) {
        // Past the sinks a record carries: switched here, at once.
        lock.unlock();
        return on ? EnableSink(sink) : DisableSink(sink);  // exit wait: kNotOnTheWayOut
    }
    const uint64_t bit = uint64_t{1} << index;
    if (((asked_on_.load(std::memory_order_relaxed) & bit) != 0) == on) return true;
    if (!SwitchesQueuedLocked()) {
        lock.unlock();
        return SwitchAtOnce(sink, on);
    }
    ForkHookedSink* hooked = ForkHooksOf(sink);
    SinkSwitches& state = switches_[index];
    if (!on) {
        // The records logged from now on pass the sink by; those before it
        // still find its device, closed once they are handed on.
        asked_on_.fetch_and(~bit, std::memory_order_seq_cst);
        state.settings_changed = false;
        if (!OpenAfterPendingLocked(index)) return true;
        if (hooked != nullptr) hooked->OnSwitchOffAsked();
        // Beyond the bound the device stays open: no record logged from now
        // on reaches it, and the next switch-on finds it open.
        if (state.count == kPendingRounds) return true;
        // The records this thread logged before the call are taken up to
        // the tail it reads.
        state.pending[state.count++] =
            PendingSwitch{log_queue_->tail.load(std::memory_order_seq_cst), false, nullptr};
        RenewNextSwitchLocked();
        lock.unlock();
        WakeDispatcherForSwitch();
        return true;
    }
    // The device stays open until a pending switch-off: what can be told
    // now is (its settings, a file sink's lock file), and where the host
    // moved its file or changed its settings the device for the records
    // after the call is made here (a file at the sink's name).
    bool checked = false;
    void* prepared = nullptr;
    for (;;) {
        if ((asked_on_.load(std::memory_order_relaxed) & bit) != 0) {
            lock.unlock();
            DropPrepared(sink, prepared);
            return true;
        }
        if (state.count == 0) {
            lock.unlock();
            DropPrepared(sink, prepared);
            // Nothing of the device is left open: opened here, as its result
            // tells. No record logged before the call goes to it.
            if (!EnableSink(sink)) return false;  // exit wait: kNotOnTheWayOut
            lock.lock();                          // exit wait: kFewStores
            asked_on_.fetch_or(bit, std::memory_order_seq_cst);
            return true;
        }
        if (checked) break;
        const bool settings_changed = state.settings_changed;
        lock.unlock();
        {
            PluginSinks::Guard guard(sink);
            if (!sink->CheckConfig()) return false;  // exit wait: kNotOnTheWayOut
        }
        // exit wait: kNotOnTheWayOut
        if (hooked != nullptr && !hooked->CanBeSwitchedOn()) return false;
        if (hooked != nullptr && (settings_changed || hooked->NeedsReopen())) {
            bool failed = false;
            prepared = hooked->PrepareReopen(failed);  // exit wait: kNotOnTheWayOut
            // No device for the records after the call (a file that cannot
            // be made at the name): the sink stays off, as the result tells.
            if (failed) return false;
        }
        checked = true;
        lock.lock();  // exit wait: kFewStores
    }
    const bool reopen = state.settings_changed || prepared != nullptr ||
                        (hooked != nullptr && hooked->NeedsReopen());
    state.settings_changed = false;
    PendingSwitch& last = state.pending[state.count - 1];
    const bool last_taken = state.count == 1 && state.taken;
    if (!last.reopen && !last_taken && !reopen) {
        // An off and an on fold into one: the device is not closed to be
        // opened again, and no record between them carries the sink.
        --state.count;
        RenewNextSwitchLocked();
        if (hooked != nullptr) hooked->OnSwitchOffWithdrawn();
    } else if (!last.reopen && !last_taken) {
        // Closed there and opened again with what changed, the file made
        // here, for the records after the call.
        last.reopen = true;
        last.prepared = prepared;
        prepared = nullptr;
    } else if (last_taken && !last.reopen && state.count < kPendingRounds) {
        // The close is being made: the device opens again behind it.
        state.pending[state.count++] =
            PendingSwitch{log_queue_->tail.load(std::memory_order_seq_cst), true, prepared};
        prepared = nullptr;
        RenewNextSwitchLocked();
    } else if (reopen) {
        // The device stays open past a switch-off beyond the bound: the
        // records after this call go to it as it is.
        TellPendingBoundLocked(index);
    }
    asked_on_.fetch_or(bit, std::memory_order_seq_cst);
    lock.unlock();
    DropPrepared(sink, prepared);
    WakeDispatcherForSwitch();
    return true;
}

bool LogContext::SettledHere() const {
    return !InOwnProcess() || dispatcher_->InForkedChild();
}

bool LogContext::SwitchAtOnce(BaseSink* sink, bool on) {
    // Changes asked before that no dispatcher will make (a forked child's
    // copy of its parent's) are made first; where another thread makes them
    // (a forked child's first record on another thread), this switch waits
    // for it, lest a change asked before undo this one.
    if (SwitchesLeftToSettle()) ApplySwitchesLeft(InOwnProcess());
    // (A sink's own call inside the settling that switches a sink is made
    // at once: the settling is its own thread's.)
    while (InOwnProcess() && settling_switches_.load(std::memory_order_acquire) &&
           settling_thread_.load(std::memory_order_acquire) != std::this_thread::get_id())
        os::utils::thread_sleep(50);  // exit wait: kNotOnTheWayOut
    uint64_t bit = 0;
    {
        std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
        const size_t index = SinkIndexLocked(sink);
        if (index != kMaxSinks) bit = uint64_t{1} << index;
    }
    // The records logged from the switch-off on pass the sink by.
    if (!on) asked_on_.fetch_and(~bit, std::memory_order_seq_cst);
    // exit wait: kNotOnTheWayOut
    const bool made = on ? EnableSink(sink) : DisableSink(sink);
    if (made == on) asked_on_.fetch_or(bit, std::memory_order_seq_cst);
    return made;
}

void LogContext::DropPrepared(BaseSink* sink, void* prepared) {
    if (prepared == nullptr) return;
    if (ForkHookedSink* hooked = ForkHooksOf(sink)) hooked->DropPrepared(prepared);
}

bool LogContext::ApplySwitchesDue(uint64_t position) {
    bool applied = false;
    for (;;) {
        BaseSink* sink = nullptr;
        PendingSwitch pending{};
        size_t index = kMaxSinks;
        {
            std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
            for (size_t i = 0; i < sinks_.size() && i < kMaxSinks; ++i) {
                const SinkSwitches& state = switches_[i];
                if (state.count == 0 || state.taken || state.pending[0].position > position)
                    continue;
                if (index == kMaxSinks ||
                    state.pending[0].position < switches_[index].pending[0].position)
                    index = i;
            }
            if (index == kMaxSinks) return applied;
            switches_[index].taken = true;
            sink = sinks_[index].get();
            pending = switches_[index].pending[0];
        }
        const bool made = ApplyPendingSwitch(sink, pending);  // exit wait: kDrain
        {
            std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
            SinkSwitches& state = switches_[index];
            state.taken = false;
            for (uint32_t i = 1; i < state.count; ++i) state.pending[i - 1] = state.pending[i];
            --state.count;
            NoteSwitchMadeLocked(index, pending, made);
            RenewNextSwitchLocked();
        }
        applied = true;
    }
}

bool LogContext::ApplyPendingSwitch(BaseSink* sink, const PendingSwitch& pending) {
    // A sink whose call an exit froze is inside it for good: its own code is
    // not called again, it only takes no more records.
    if (sink == dispatcher_->FrozenSink()) {
        sink->enabled_.store(pending.reopen);
        DropPrepared(sink, pending.prepared);
        return true;
    }
    ForkHookedSink* hooked = ForkHooksOf(sink);
    if (!pending.reopen) {
        if (hooked != nullptr && sink->enabled_.load() && hooked->BeginSwitchOff()) {
            sink->enabled_.store(false);
            return true;
        }
        if (CloseSink(sink)) return true;  // exit wait: kDrain
    } else {
        if (pending.prepared != nullptr && hooked->TakeUpPrepared(pending.prepared)) {
            sink->enabled_.store(true);
            return true;
        }
        // Closed, to be opened with what changed.
        if (sink->enabled_.load()) {
            PluginSinks::Guard guard(sink);
            sink->OnSinkDisable();  // exit wait: kDrain
            sink->enabled_.store(false);
        }
        if (OpenSink(sink)) return true;  // exit wait: kDrain
    }
    const bool on = pending.reopen;
    ErrorOutput(__FILE__, __LINE__,
                "sink %s: its switch-%s failed (%s); it stays %s until a "
                "switch-%s succeeds",
                sink->sink_name_.c_str(), on ? "on" : "off", GetLastErrorMsg().c_str(),
                on ? "off" : "on", on ? "on" : "off");
    return false;
}

void LogContext::ApplySwitchesLeft(bool apply) {
    // One thread settles them; another one's record meanwhile finds the
    // sinks as they are.
    if (settling_switches_.exchange(true, std::memory_order_acq_rel)) return;
    std::unique_lock<std::mutex> lock(sink_mutex_, std::defer_lock);
    if (!LockBriefly(lock, this)) {  // exit wait: kFewStores
        // A child forked without the fork handlers, the list's lock copied
        // held by a thread it lacks: its records go to the error output as
        // the list's other readers send them, and a later one tries again.
        settling_switches_.store(false, std::memory_order_release);
        return;
    }
    settling_thread_.store(std::this_thread::get_id(), std::memory_order_release);
    switches_at_once_ = true;
    const bool child = SettledHere();
    for (size_t i = 0; i < sinks_.size() && i < kMaxSinks; ++i) {
        SinkSwitches& state = switches_[i];
        BaseSink* sink = sinks_[i].get();
        // In a forked child one taken by the thread that made it as the
        // process forked is made again, which a sink in that state already
        // finds done.
        state.taken = false;
        while (state.count > 0) {
            const PendingSwitch pending = state.pending[0];
            state.taken = true;
            bool made = true;
            if (apply && child && !pending.reopen) {
                // A forked child's copy of a device its parent closes: no
                // record of the child's goes to it, and the child does not
                // pay a close of its own for it before its first record.
                sink->enabled_.store(false);
            } else if (apply) {
                lock.unlock();
                made = ApplyPendingSwitch(sink, pending);  // exit wait: kDrain
                lock.lock();                               // exit wait: kFewStores
            } else {
                // The file made stays unclosed: its lock may be held.
                sink->enabled_.store(pending.reopen);
            }
            state.taken = false;
            for (uint32_t k = 1; k < state.count; ++k) state.pending[k - 1] = state.pending[k];
            --state.count;
            NoteSwitchMadeLocked(i, pending, made);
        }
    }
    RenewNextSwitchLocked();
    settling_thread_.store(std::thread::id(), std::memory_order_release);
    settling_switches_.store(false, std::memory_order_release);
}

// A plug-in's switches run under its call lock, as its writes do: a fork
// never lands inside one and leaves a child a plug-in's lock held.
bool LogContext::OpenSink(BaseSink* sink) {
    if (sink->enabled_.load()) return true;
    PluginSinks::Guard guard(sink);
    if (!sink->CheckConfig() || !sink->OnSinkEnable()) return false;  // exit wait: kNotOnTheWayOut
    sink->enabled_.store(true);
    return true;
}

bool LogContext::CloseSink(BaseSink* sink) {
    if (!sink->enabled_.load()) {
        // A switch-off the sink began on its own thread ends here.
        if (ForkHookedSink* hooked = ForkHooksOf(sink)) hooked->FinishSwitchOff();  // exit wait: kSinkDisable kNotOnTheWayOut
        return true;
    }
    PluginSinks::Guard guard(sink);
    if (!sink->OnSinkDisable()) return false;  // exit wait: kSinkDisable kNotOnTheWayOut
    sink->enabled_.store(false);
    return true;
}

bool LogContext::EnableSink(BaseSink* sink) {
    if (!OpenSink(sink)) return false;  // exit wait: kNotOnTheWayOut
    if (LogContext* context = IfMade()) context->NoteAsked(sink, true);
    return true;
}

bool LogContext::DisableSink(BaseSink* sink) {
    LogContext* context = IfMade();
    if (context != nullptr) context->NoteAsked(sink, false);
    if (CloseSink(sink)) return true;  // exit wait: kSinkDisable kNotOnTheWayOut
    if (context != nullptr) context->NoteAsked(sink, true);
    return false;
}

void LogContext::NoteAsked(BaseSink* sink, bool on) {
    InsideTheLibrary inside;
    std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
    const size_t index = SinkIndexLocked(sink);
    if (index == kMaxSinks) return;
    const uint64_t bit = uint64_t{1} << index;
    if (on) {
        asked_on_.fetch_or(bit, std::memory_order_seq_cst);
    } else {
        asked_on_.fetch_and(~bit, std::memory_order_seq_cst);
    }
}

FileBaseSink* LogContext::FindFileSink(const char* sink_name) {
    BaseSink* sink = FindSink(sink_name != nullptr ? sink_name : "file");
    if (sink == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return nullptr;
    }
    auto* file_sink = dynamic_cast<FileBaseSink*>(sink);
    if (file_sink == nullptr) VNLOG_SET_ERROR(KX_EINVAL);
    return file_sink;
}

bool LogContext::SetFileSinkConfig(const std::string& file_name, uint64_t max_size,
                                   uint32_t rotate_num, const char* sink_name, bool enable) {
    if (max_size > max_file_size_.load()) {
        VNLOG_SET_ERROR(KX_E2BIG);
        return false;
    }
    if (rotate_num == 0 || rotate_num > max_rotate_num_) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    FileBaseSink* file_sink = FindFileSink(sink_name);
    if (file_sink == nullptr) return false;
    bool result = false;
    ResetErrorNo();
    if (AskedOn(file_sink)) {
        bool force = false;
        if (PendingSwitches(file_sink) > 0) {
            // Switches of it still pending, the records before the call not
            // handed on: they go to the device they were logged for, and the
            // file for those after it is made here, taken up where the call
            // stands in the queue. A cancel of the caller cuts none of it
            // short, as none cuts the change below short.
            os::utils::CancelOff no_cancel;
            if (!file_sink->SetFileParametersUnderLock(file_name, max_size, rotate_num))
                return false;
            NoteSinkSettingsChanged();
            bool failed = false;
            void* prepared = file_sink->PrepareReopen(failed);
            if (failed) {
                // No file for the records after the call: the sink is off.
                SwitchSink(file_sink, false);  // exit wait: kNotOnTheWayOut
                return false;
            }
            if (QueueReopen(file_sink, prepared)) return true;
            DropPrepared(file_sink, prepared);
            // Past the bound: changed here, the settings already set.
            force = true;
        }
        // The sink stays on through the change, records that arrive waiting
        // for it, so that none passes it by; a sink that cannot open its
        // file again is off.
        bool reopened = false;
        {
            PluginSinks::Guard guard(file_sink);
            result = file_sink->ChangeFileParameters(file_name, max_size, rotate_num, reopened,
                                                     force);
        }
        if (!reopened) {
            file_sink->enabled_.store(false);
            NoteAsked(file_sink, false);
        }
        return result && EnabledOrFailed(file_sink);
    }
    // A switch-off still pending: the records before it go on to the file
    // open, the new settings wait for the switch-on.
    result = file_sink->SetFileParametersUnderLock(file_name, max_size, rotate_num);
    if (result) NoteSettingsChanged(file_sink);
    if (!result || !enable) return result;
    os::utils::thread_sleep(1);   // exit wait: kFixedSleep
    SwitchSink(file_sink, true);  // exit wait: kNotOnTheWayOut
    return EnabledOrFailed(file_sink);
}

// A sink that was to be enabled and is not leaves a failure with a number:
// the one its enable recorded, or the lock or file it could not take.
bool LogContext::EnabledOrFailed(BaseSink* sink) {
    if (AskedOn(sink)) return true;
    if (GetLastErrorNo() == KX_ENOERROR) VNLOG_SET_ERROR(KX_EACCESS);
    return false;
}

bool LogContext::GetFileSinkConfig(std::string& file_name, uint64_t& max_size, uint32_t& rotate_num,
                                   const char* sink_name) {
    FileBaseSink* file_sink = FindFileSink(sink_name);
    if (file_sink == nullptr) return false;
    return file_sink->GetFileParameters(file_name, max_size, rotate_num);
}

bool LogContext::SetFilePolicy(const std::string& sink_name, const FilePolicyPtr& policy) {
    // The sink's own lock, which a fork takes, is held as the policy is set.
    InsideTheLibrary inside;
    BaseSink* sink = FindSink(sink_name);
    if (sink == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        SetLastErrorMsg("no such sink: " + sink_name);
        return false;
    }
    auto* file_sink = dynamic_cast<FileBaseSink*>(sink);
    if (file_sink == nullptr) {
        VNLOG_SET_ERROR(KX_EINVAL);
        SetLastErrorMsg("sink: " + sink_name + " is not a genric file sink");
        return false;
    }
    if (!policy) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    return file_sink->SetFilePolicy(policy);
}

bool LogContext::SetCustomFileNameFormat(const std::vector<std::string>& values,
                                         const std::vector<std::function<std::string()>>& funcs,
                                         const std::string& format) {
    // The sink's own lock, which a fork takes, is held as the format is set.
    InsideTheLibrary inside;
    auto* sink = dynamic_cast<CustomFileSink*>(FindSink("custom_file"));
    if (sink == nullptr || AskedOn(sink)) return false;
    sink->SetCustomFileNameFormat(values, funcs, format);
    NoteSettingsChanged(sink);
    return true;
}

bool LogContext::SetConsoleLogRedirectFunc(const ConsoleLogFunc& func,
                                           const LogFlushFunc& flush_func,
                                           bool keep_console_output) {
    auto* console = dynamic_cast<ConsoleSink*>(FindSink("console"));
    if (console == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    // A raw fork's child: a call of the functions under way is its parent's.
    const bool at_once = !InOwnProcess();
    if (!AskedOn(console)) return console->SetRedirectFunc(func, flush_func, keep_console_output, at_once);
    // The console stays on through the change, as a file sink does through
    // its settings: each record goes to the one function or the other (the
    // swap is made under the console's lock, which its writes hold), none
    // is dropped in between.
    os::utils::thread_sleep(1);  // exit wait: kFixedSleep
    const bool set = console->SetRedirectFunc(func, flush_func, keep_console_output, at_once);
    os::utils::thread_sleep(1);  // exit wait: kFixedSleep
    return set;
}

ConsoleLogFunc LogContext::GetConsoleLogRedirectFunc() {
    auto* console = dynamic_cast<ConsoleSink*>(FindSink("console"));
    if (console == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return {};
    }
    return console->GetRedirectFunc();
}

void LogContext::InitSinks() {
    RegisterBuiltinSinkCreators(*SinkFactory::Instance());
    // A default sink whose type this build lacks is simply not created.
    for (const char* type : {"file", "console", "tmg", "sd", "net", "custom_file"})
        CreateSink(type, type);
    CreateSink("plog", "plog");
}

void LogContext::Init(std::function<bool()>& init_hook) {
    CreateLogger(0, "default");
    InitSinks();
    if (init_hook && !init_hook()) ErrorOutput(__FILE__, __LINE__, "vnlog_init_by_user() failed\n");
    bool any_enabled = false;
    {
        std::lock_guard<std::mutex> lock(sink_mutex_);  // exit wait: kFewStores
        for (auto& sink : sinks_) any_enabled = any_enabled || sink->enabled_.load();
    }
    if (!any_enabled) {
        // exit wait: kNotOnTheWayOut
        if (BaseSink* console = FindSink("console")) SwitchAtOnce(console, true);
    }
    std::call_once(fork_handlers_registered, [] {
        ::pthread_atfork(&LogContext::BeforeFork, &LogContext::AfterForkInParent,
                         &LogContext::AfterForkInChild);
        // The exit's code reaches a handler registered with on_exit. Two
        // exits at once walk the C library's list of handlers together,
        // which it does not survive once one of them frees a block of the
        // list that the other still reads: the second to reach the library
        // waits at its first handler for the first to end the process, and
        // so each exit's first few handlers are this one.
        for (int i = 0; i < kExitGates; ++i) ::on_exit(&OnProcessExit, nullptr);
    });
    std::lock_guard<std::mutex> lock(fork_mutex);  // exit wait: kNotOnTheWayOut
    forking_context = this;
}

// The plug-in call lock comes first: a plug-in's call may log, find or
// switch a sink, or fork, and so take any lock below, the fork's own among
// them. The process-wide locks come last: each is held around one short
// step (a conversion to local time, a draw of a payload id, keeping a
// parent's object) that takes no other lock, by threads that may hold any
// of the others.
void LogContext::BeforeFork() {
    // A fork inside one of this thread's records or of its calls that take
    // a fork's lock (a signal handler's) takes none of the locks: the
    // thread may hold any of them and would wait for itself. Its child does
    // without the fork handlers, as a child of a raw fork does. The record's
    // mark stays set until the handlers after the fork, so that a handler's
    // record meanwhile is refused, not left waiting on a lock this thread
    // holds.
    if (InsideTheLibrary::ThisThread() || !Logger::BeginForkMark()) {
        ++forks_inside_records;
        return;
    }
    // In a child forked without the fork handlers any of these locks may
    // be a parent's thread's for good: such a process takes none, and its
    // own children are as it is, doing without the parent's threads.
    // Once a bound of the exit's passed, the process ends as soon as what
    // that leaves is done: a host's forks would hold it up (each holds the
    // producers' and the sinks' locks), and their children do without them.
    const LogContext* made = IfMade();
    fork_locks_taken = (made == nullptr || made->InOwnProcess()) && !ExitWatch::GaveUp();
    if (!fork_locks_taken) return;
    PluginSinks::LockForFork();
    ExitWait wait(ExitWaitId::kForkLocks);
    fork_mutex.lock();                                               // exit wait: kForkLocks
    if (forking_context != nullptr) forking_context->LockForFork();  // exit wait: kForkLocks
    DataSpiliter::LockIdsForFork();
    LockKeptForFork();
    os::utils::lock_time_for_fork();
}

void LogContext::AfterForkInParent() {
    if (ForkWasInsideARecord()) return;
    if (fork_locks_taken) {
        os::utils::unlock_time_after_fork();
        UnlockKeptAfterFork();
        DataSpiliter::UnlockIdsAfterFork();
        if (forking_context != nullptr) forking_context->UnlockAfterFork();
        fork_mutex.unlock();
        PluginSinks::UnlockAfterFork(false);
    }
    Logger::EndForkMark();
}

void LogContext::AfterForkInChild() {
    ForgetOtherThreadsReturnsAfterFork();
    if (ForkWasInsideARecord()) return;
    if (fork_locks_taken) {
        os::utils::unlock_time_after_fork();
        UnlockKeptAfterFork();
        DataSpiliter::UnlockIdsAfterFork();
        if (forking_context != nullptr) {
            forking_context->UnlockAfterFork();
            forking_context->BecomeForkedChild();
        }
        fork_mutex.unlock();
        PluginSinks::UnlockAfterFork(true);
    }
    Logger::EndForkMark();
}

// Only locks whose holders never wait on a sink's output device are taken
// here, so that a fork never waits on a stalled console: producers wait for
// room without the queue's lock, and the dispatcher is not held (in the
// child it is the parent's and takes none of its own locks). The order
// keeps every holder able to finish: a sink's own lock comes after the sink
// list's, whose holders never wait for it (the plug-in sinks' call lock,
// taken before all of these, stands for the own locks of sinks that have no
// fork hooks: a fork waits for a plug-in's call under way), then the white
// lists' one lock, whose holders take no other; a sink lock's holder may
// report an error and give records' blocks back, so the error channel's
// lock and then the store's follow. The producers' locks come
// after the error channel's, whose holder reads the settings: the module
// lock (its holder makes a logger, which reads them too), the loggers' one
// formatter lock (its holder reads them), the settings' lock, and the rate
// limits' (whose holders take nothing else). No lock is one a logger's or a
// module's own: their number stays the same however many modules log.
// Every holder takes these in this order and waits for none taken before the
// one it holds, so the forking thread, which waits for each in turn, waits
// only for holders that go on. A signal handler's record would break that:
// on a thread inside one of the library's calls (holding the module table's
// lock as it makes a logger, the file sink's as it reads its settings, the
// formatters' or the settings') it would wait for the queue's lock, which
// the forking thread takes second, while that thread waits for the lock the
// interrupted call holds. Such a record is refused and counted instead
// (InsideTheLibrary), and one of a thread in none of the library's calls
// holds none of these locks.
void LogContext::LockForFork() {
    // First: its holder only starts a thread, and a child never copies the
    // executor's list of threads half written.
    dispatcher_start_mutex_.lock();  // exit wait: kForkLocks
    log_queue_->queue_mutex.lock();  // exit wait: kForkLocks
    sink_mutex_.lock();              // exit wait: kForkLocks
    for (auto& sink : sinks_)
        // exit wait: kForkLocks
        if (ForkHookedSink* hooked = ForkHooksOf(sink.get())) hooked->LockForFork();
    BaseSink::LockWhiteListsForFork();
    error_output_->LockForFork();
    module_mutex_.lock();     // exit wait: kForkLocks
    formatter_mutex_.lock();  // exit wait: kForkLocks
    settings_mutex_.lock();   // exit wait: kForkLocks
    rate_limit_table_->LockForFork();
    main_store_->mutex.lock();  // exit wait: kForkLocks
}

void LogContext::UnlockAfterFork() {
    main_store_->mutex.unlock();
    rate_limit_table_->UnlockAfterFork();
    settings_mutex_.unlock();
    formatter_mutex_.unlock();
    module_mutex_.unlock();
    error_output_->UnlockAfterFork();
    BaseSink::UnlockWhiteListsAfterFork();
    for (auto it = sinks_.rbegin(); it != sinks_.rend(); ++it)
        if (ForkHookedSink* hooked = ForkHooksOf(it->get())) hooked->UnlockAfterFork();
    sink_mutex_.unlock();
    log_queue_->queue_mutex.unlock();
    dispatcher_start_mutex_.unlock();
}

ForkHookedSink* LogContext::ForkHooksOf(BaseSink* sink) {
    // A plug-in's sink is never cast: its class and its type information
    // are its library's.
    if (sink->outside_) return nullptr;
    return dynamic_cast<ForkHookedSink*>(sink);
}

void LogContext::BecomeForkedChild() {
    settling_switches_.store(false, std::memory_order_relaxed);
    settling_thread_.store(std::thread::id(), std::memory_order_relaxed);
    // The child's records and its command channel name the child: the
    // loggers' prefixes take the new pid at their next record.
    ForgetCallerThreadAfterFork();
    identity_.SetPid(static_cast<int32_t>(::getpid()));
    // The direct path of a process that left threading mode: every record
    // is written by the thread that logs it, flush markers and unbuffered
    // records among them. The parent may have been leaving threading mode
    // itself, its executor not yet gone: the child's is forgotten all the
    // same, for its threads are not the child's.
    quit_threading_.store(true, std::memory_order_release);
    error_output_->SetNoExecutorMode();
    if (executor_) executor_->ForgetThreadsAfterFork();
    // The exit's and the leaving's locks may be held by a parent's thread
    // the child lacks, or by the forking thread itself (an exit function
    // that forks): the child's own critical record ends it, its own
    // leaving finds threading mode left. What they guard is the child's
    // already (the exit settings are under a lock the fork takes).
    exit_mutex_.RenewAfterFork();
    // A child of an ending process ends at its own critical record; one
    // forked while an exit function ran has an exit of its own to ask for.
    // So does the child of a process whose exit has reached the library's
    // handlers, or whose use of the library has ended (a fork from an exit
    // handler or beside one): the rest of the parent's exit, which it
    // copied, may be mid-run.
    const bool parents_exit_begun = released_.load() || process_exiting.load();
    if (exit_phase_.load() >= 2) {
        child_of_ending_ = true;
    } else if (parents_exit_begun) {
        child_of_ending_ = true;
        ending_code_ = exit_code_;
    }
    process_exiting.store(false);
    exit_phase_.store(0);
    exit_thread_.store(std::thread::id());
    exit_state_process_ = 0;
    pending_exits_.clear();
    releasing_thread_.store(std::thread::id());
    // A release a thread of the parent's had begun never ends here: the
    // child's exit does not wait for it.
    VantorLogInit::ForgetReleaseUnderWay(parents_exit_begun);
    quit_mutex_.RenewAfterFork();
    dispatcher_->ForgetQueuedAfterFork();
    // Records the parent's sinks hold in their batches are the parent's too;
    // a plug-in sink's are its library's to know.
    for (auto& sink : sinks_)
        if (ForkHookedSink* hooked = ForkHooksOf(sink.get())) hooked->ForgetPendingAfterFork();
}

bool LogContext::LoadSinkLibrary(const std::string& path, void* arg) {
    auto plugin = std::make_unique<LogPlugin>();
    if (!plugin->Load(path, arg)) return false;
    std::string type = plugin->GetSinkType();
    if (type.empty()) {
        VNLOG_SET_ERROR(KX_EINVAL);
        SetLastErrorMsg(path + ": no sink type");
        return false;
    }
    LogPlugin* raw = plugin.get();
    SinkFactory::Instance()->RegisterCreator<BaseSink, const std::string&>(
        type, [raw](const std::string& name) { return raw->CreateSink(name); },
        [raw](BaseSink* sink) { raw->DestorySink(sink); });
    plugins_.push_back(std::move(plugin));
    return true;
}

bool LogContext::EnableCmdControl(bool enable) {
    // A channel inherited from the parent answers in the parent, never here:
    // it is let go (leaving the parent's server alone) for the child's own.
    if (enable && cmd_control_ && cmd_control_process_ != os::utils::process_token()) {
        cmd_control_->Stop();  // exit wait: kCommandChannelStop
        cmd_control_.reset();
    }
    if (enable && !cmd_control_) {
        cmd_control_process_ = os::utils::process_token();
        cmd_control_ = std::make_shared<CmdControl>(GetPid(), GetAppName());
        cmd_control_->Start();
    } else if (!enable && cmd_control_) {
        cmd_control_->Stop();  // exit wait: kCommandChannelStop
        cmd_control_.reset();
    }
    return true;
}

void LogContext::QuitThreadingMode() {
    // The leaving flushes the sinks under their locks, which a fork's
    // prepare handler takes: a signal handler's fork on this thread (an
    // exit on a critical record) meanwhile takes none of them.
    InsideTheLibrary inside;
    if (!InOwnProcess()) {
        EndWithoutTheParentsThreads();
        return;
    }
    std::lock_guard<ForkRenewedMutex> lock(quit_mutex_);  // exit wait: kQuitLock
    LeaveThreadingMode();
}

bool LogContext::StartDispatcher() {
    // A start that failed (the host at its limit of threads) is tried again
    // by a later record, not by each: a try maps and unmaps a thread's
    // stack, and the records meanwhile are written by their callers.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t now_ms = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (now_ms < next_dispatcher_try_ms_.load(std::memory_order_relaxed)) return false;
    // Blocked until the lock is let go: a handler that logs or exits on
    // this thread would wait for the lock this thread holds.
    kx_threads::AsynchronousSignalsBlocked blocked;
    std::lock_guard<std::mutex> lock(dispatcher_start_mutex_);  // exit wait: kFewStores
    if (dispatcher_started_.load(std::memory_order_relaxed)) return true;
    if (quit_threading_.load(std::memory_order_acquire)) return false;
    // Another thread's try failed while this one waited for the lock.
    if (now_ms < next_dispatcher_try_ms_.load(std::memory_order_relaxed)) return false;
    dispatcher_start_tries_.fetch_add(1, std::memory_order_relaxed);
    if (!dispatcher_->RegisterExecutorTask()) {
        next_dispatcher_try_ms_.store(now_ms + kDispatcherRetryMs, std::memory_order_relaxed);
        return false;
    }
    dispatcher_started_.store(true, std::memory_order_release);
    return true;
}

void LogContext::LeaveThreadingMode() {
    if (quit_threading_.load()) return;
    {
        std::lock_guard<std::mutex> lock(dispatcher_start_mutex_);  // exit wait: kFewStores
        quit_threading_.store(true, std::memory_order_release);
    }
    error_output_->SetNoExecutorMode();
    executor_->StopThreads();
    dispatcher_->DrainLeftBehind();  // exit wait: kDrain
    // The records are handed on: the switches still pending are made, and
    // later ones at once.
    ApplySwitchesLeft();  // exit wait: kDrain
    std::vector<std::shared_ptr<BaseSink>> sinks;
    {
        std::lock_guard<std::mutex> sinks_lock(sink_mutex_);  // exit wait: kFewStores
        sinks = sinks_;
    }
    for (auto& sink : sinks) {
        uint64_t saved = sink->stats_.saved.load(std::memory_order_acquire);
        if (sink->enabled_.load() && saved > sink->flushed_count_) {
            ExitWait wait(ExitWaitId::kFlush, sink->sink_name_.c_str());
            sink->FlushFromCore();
            sink->flushed_count_ = saved;
        }
        // A switch-off's stop begun on its own thread ends here too.
        if (sink->sink_type_ == "net") {
            ExitWait wait(ExitWaitId::kSinkDisable, sink->sink_name_.c_str());
            DisableSink(sink.get());
        }
    }
}

}  // namespace vantor::vnlog
