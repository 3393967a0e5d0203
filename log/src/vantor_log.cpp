/*
 * Forwards the library's calls to one core context, made on first use and released when the last
 * VantorLogInit object is destroyed. Settings calls mostly clear the thread's last error, pass the
 * work to the context, a logger or a sink, and answer false on failure. Record calls look up the
 * module's logger, log through it and pass the outcome on for reporting. After the release
 * Instance answers null, while the context stays in memory for calls already inside it.
 */
#include "vantor_log.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "config_manager.h"
#include "inside_the_library.h"
#include "log_error_no.h"
#include "log_plugin.h"
#include "logger.h"
#include "module_id.h"
#include "os_utils.h"
#include "sink/base_sink.h"

extern "C" bool vnlog_init_by_user(vantor::vnlog::VantorLog*) {
    return true;
}

namespace vantor::vnlog {

namespace {

// Null until setup_vnlog_init_hook runs; a null hook counts as success.
bool (*vnlog_init_hook_func)(VantorLog*) = nullptr;
// True only while the init hook runs; InUserInitHook reads it.
std::atomic<bool> in_user_init_hook{false};
std::atomic<VantorLog*> vantor_log_instance{nullptr};
// Failures reported so far. Both ReportFailedCall and ReportNoLogger add to it, but only
// ReportFailedCall stops because of it.
std::atomic<uint32_t> false_count{0};
// Set when the facade was created before any VantorLogInit object existed; Release then leaves the
// facade and its context in place.
std::atomic<bool> skip_release_vantor_log{false};
// Starts true and is cleared for good by the first VantorLogInit. It is initialized at compile
// time, so it can be read even before this file's dynamic initialization has run.
std::atomic<bool> vantor_log_init_counter_is_zero{true};
std::once_flag create_once;
// Set once creation has finished: later calls skip call_once, which costs
// several thread-local stores on every call.
std::atomic<bool> instance_created{false};

// Counts this file among the holders of the library; its destructor may be the one that starts the
// release.
const VantorLogInit vantor_log_init;

// Takes a copy of the thread's last error when made and puts it back when it goes out of scope, so
// errors met in between do not show to the caller.
struct SavedLastError {
    int32_t number = errorno::log_errorno;
    int32_t line = errorno::line;
    std::string file = errorno::file;
    std::string message = errorno::log_error_msg;

    ~SavedLastError() {
        ResetErrorNo();
        // With no number, line or file saved there is no error to put back, and the reset above is
        // enough.
        if (number != 0 || line != 0 || !file.empty()) {
            SetLastErrorNoWithPos(file.c_str(), line, static_cast<LogErrorNo>(number));
        }
        if (!message.empty()) SetLastErrorMsg(message);
    }
};

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 15;
constexpr int kVersionPatch = 1;
constexpr const char* kVersionBuild = "vanilla-2024-11-05-13:11:17";

}  // namespace

// The facade for good, once made: it stays reachable (a leak checker counts
// it in use) after the release clears the instance. Not internal, so that
// no store to it is dropped as unread.
VantorLog* kept_vantor_log = nullptr;

std::atomic<LogLevel> VantorLog::global_level_{log_never};
// Starts at log_err and is only ever lowered by SetLogLevel, so it can stand below the level of
// every module after one has been raised again.
std::atomic<LogLevel> VantorLog::global_min_module_level_{log_err};
// VantorLogInit objects alive now. The destructor that takes it from 1 to 0 runs the release.
std::atomic<int32_t> VantorLogInit::counter_{0};
std::atomic<bool> VantorLogInit::release_ended_{false};
std::atomic<bool> VantorLogInit::release_forgotten_{false};

void setup_vnlog_init_hook() {
    vnlog_init_hook_func = &vnlog_init_by_user;
}

VantorLog::VantorLog() : log_context_(LogContext::Instance()) {}

// Creates the facade on the first call; threads that come meanwhile wait in call_once until it is
// ready. A null answer means the library has been released, so callers must test for it. Code run
// by the creation on the same thread must not call Instance again, for a nested call_once on the
// same flag does not return.
VantorLog* VantorLog::Instance() {
    if (instance_created.load(std::memory_order_acquire))
        return vantor_log_instance.load(std::memory_order_acquire);
    std::call_once(create_once, [] {
        // Creating the core is invisible to the caller's last error.
        SavedLastError saved;
        auto* log = new VantorLog();
        kept_vantor_log = log;
        setup_vnlog_init_hook();
        // Published before Init, because the hook given to Init reads the facade from here.
        // instance_created is still false, so other threads do not take the short way to a
        // half-made context.
        vantor_log_instance.store(log, std::memory_order_release);
        std::function<bool()> hook = [] {
            if (vnlog_init_hook_func == nullptr) return true;
            in_user_init_hook.store(true);
            bool result = vnlog_init_hook_func(vantor_log_instance.load());
            in_user_init_hook.store(false);
            return result;
        };
        log->log_context_->Init(hook);
        // No VantorLogInit has been constructed yet, so creation came too early in the static
        // initialization for the count to tell when the last user is gone.
        if (vantor_log_init_counter_is_zero.load()) skip_release_vantor_log.store(true);
        // Stored last and with release order: whoever reads true with acquire also sees the
        // finished context.
        instance_created.store(true, std::memory_order_release);
    });
    return vantor_log_instance.load(std::memory_order_acquire);
}

// Does nothing when the facade was never made or has already been released, so a second call is
// harmless. After a creation that came too early it only leaves threading mode, and the instance
// stays usable. On an abnormal exit it touches nothing.
void VantorLog::Release() {
    VantorLog* log = vantor_log_instance.load(std::memory_order_acquire);
    if (log == nullptr) return;
    if (skip_release_vantor_log.load()) {
        log->QuitThreadingMode();
        log->ErrorOutput(__FILE__, __LINE__, "skip to free vantor log due to bad link sequence");
        return;
    }
    if (LogContext::IsAbnormalExit()) return;
    // Later calls answer false; one already inside goes on with the core,
    // which is never freed: its record reaches the error output.
    vantor_log_instance.store(nullptr, std::memory_order_release);
    LogContext::Release(log->log_context_);
}

// Both tests are needed: a null instance alone would also be true before the first creation, when
// the library is not released but merely not made yet.
bool VantorLog::Released() {
    return instance_created.load(std::memory_order_acquire) &&
           vantor_log_instance.load(std::memory_order_acquire) == nullptr;
}

void VantorLog::SetReleasedError() {
    VNLOG_SET_ERROR(KX_EPERM);
    SetLastErrorMsg("the log library has been released");
}

bool VantorLog::ExitsAfterRelease(LogLevel level) {
    // Asks for the context directly, since Instance answers null by the time this is called.
    LogContext* context = LogContext::IfMade();
    return level == log_critical && context != nullptr && context->ExitOnCritical();
}

void VantorLog::RecordAfterRelease(const char* module_name, uint64_t module_id, LogLevel level) {
    // A true answer also proves that the context exists, so the pointer needs no test of its own
    // here.
    if (ExitsAfterRelease(level))
        LogContext::IfMade()->ExitRequestAfterRelease(module_name, module_id);
    SetReleasedError();
}

bool VantorLog::InUserInitHook() {
    return in_user_init_hook.load();
}

VantorLogInit::VantorLogInit() {
    // The flag is cleared for good and does not follow the counter back to zero: it tells that
    // some VantorLogInit was constructed, not that one is alive.
    vantor_log_init_counter_is_zero.store(false);
    counter_.fetch_add(1, std::memory_order_acq_rel);
}

VantorLogInit::~VantorLogInit() {
    // fetch_sub returns the value before the subtraction. With three objects the destructors see
    // 3, 2 and 1, and only the one that sees 1 releases.
    if (counter_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        VantorLog::Release();
        // Set after Release returns, also when Release chose to leave the instance alone; a reader
        // of true knows that the attempt is over.
        release_ended_.store(true, std::memory_order_release);
    }
    // Destroyed only by an exit: one beside another under way on another
    // thread goes no further.
    if (LogContext* context = LogContext::IfMade()) context->WaitIfASecondExit();
}

// Makes ReleaseNotEnded stop waiting for a release that will not finish here. With
// parents_exit_begun both flags are set, so it answers false whatever the counter says. Without it
// the release is marked ended only if the counter is already 0, when the last destructor has
// counted down but may not have finished; with objects still alive nothing changes, and their
// destructors will release as usual.
void VantorLogInit::ForgetReleaseUnderWay(bool parents_exit_begun) {
    if (parents_exit_begun) release_forgotten_.store(true, std::memory_order_release);
    if (parents_exit_begun || counter_.load(std::memory_order_acquire) == 0)
        release_ended_.store(true, std::memory_order_release);
}

bool VantorLogInit::ReleaseNotEnded() {
    // True while objects are alive, unless forgotten, or while no release has ended. With 2
    // objects alive it is true; with 0 alive and the last destructor still in Release it is true;
    // once that has ended it is false. An object made after an ended release makes it true again.
    return (counter_.load(std::memory_order_acquire) > 0 &&
            !release_forgotten_.load(std::memory_order_acquire)) ||
           !release_ended_.load(std::memory_order_acquire);
}

void VantorLog::ReportLastError() {
    ReportError(LastErrorCopy::OfThisThread());
}

void VantorLog::ReportError(const LastErrorCopy& error) {
    // Its text is made on the heap, and the C library's fork waits for the
    // allocator's lock once its prepare handler took the library's: a
    // signal handler's record here would wait for one of those while the
    // fork waits for this thread. Inside the library, it is refused.
    InsideTheLibrary inside;
    // The text goes through "%s", so a percent sign in it is printed and not taken for a format.
    ErrorOutput(__FILE__, __LINE__, "%s", error.Text().c_str());
}

bool VantorLog::SetAppName(const char* name) {
    // The reset comes first, here and in the other settings calls, so that an error found
    // afterwards belongs to this call.
    ResetErrorNo();
    // A null name is refused with no error set and nothing reported.
    if (name == nullptr) return false;
    bool result = log_context_->SetAppName(name);
    if (!result) ReportLastError();
    return result;
}

std::string VantorLog::GetAppName() {
    ResetErrorNo();
    return log_context_->GetAppName();
}

bool VantorLog::SetLogLevel(const char* module_name, LogLevel level) {
    ResetErrorNo();
    LogLevel current = global_min_module_level_.load(std::memory_order_relaxed);
    // Lowers the shared minimum without a lock. A failed exchange loads the newer value into
    // current, so the loop ends once this level is stored or another thread has stored one at
    // least as low. A higher level leaves the minimum as it is. This happens before the logger is
    // looked up, so the minimum stays lowered even if there is none.
    while (level < current && !global_min_module_level_.compare_exchange_weak(
                                  current, level, std::memory_order_relaxed)) {
    }
    Logger* logger = log_context_->GetLogger(module_name, true);
    if (logger == nullptr) return false;
    return logger->SetLogLevel(level);
}

LogLevel VantorLog::GetLogLevel(const char* module_name) {
    ResetErrorNo();
    Logger* logger = log_context_->GetLogger(module_name, false);
    // log_never is also the answer for a module without a logger.
    return logger != nullptr ? logger->GetLogLevel() : log_never;
}

bool VantorLog::LogLevelEnabled(const char* module_name, uint64_t module_id, LogLevel level) {
    ResetErrorNoOfRecord();
    // Tries the plain lookup first. The refusal test has to come before GetLoggerForRecord, which
    // may make a logger, something not to be done inside one of the library's own calls.
    Logger* logger = log_context_->FindLogger(module_id);
    if (logger == nullptr && Logger::RecordsRefusedOnThisThread()) {
        // Inside one of the library's calls on this thread, a signal
        // handler's check: answered with the level the module's logger will
        // have, without making it; a record that follows is refused and
        // counted.
        Logger* fallback = log_context_->GetDefaultLogger();
        return fallback != nullptr && level >= fallback->GetLogLevel();
    }
    if (logger == nullptr) logger = log_context_->GetLoggerForRecord(module_id, module_name);
    return logger != nullptr && level >= logger->GetLogLevel();
}

bool VantorLog::LogLevelEnabled(const char* module_name, LogLevel level) {
    // The id is worked out from the name on each call; the overload above spares that for callers
    // who have the id already.
    return LogLevelEnabled(module_name, ModuleId(module_name), level);
}

bool VantorLog::SetLogPrefixFormat(const std::string& pattern) {
    ResetErrorNo();
    bool result = log_context_->SetLogPrefixFormat(pattern);
    if (!result) ReportLastError();
    return result;
}

std::string VantorLog::GetLogPrefixFormat() {
    ResetErrorNo();
    return log_context_->GetLogPrefixFormat();
}

bool VantorLog::SetErrorOutputFile(const std::string& path) {
    ResetErrorNo();
    bool result = log_context_->SetErrorOutputFile(path);
    if (!result) ReportLastError();
    return result;
}

std::string VantorLog::GetErrorOutputFile() {
    ResetErrorNo();
    return log_context_->GetErrorOutputFile();
}

void VantorLog::SetErrorOutputConsoleEnable(bool enable) {
    ResetErrorNo();
    log_context_->SetErrorOutputConsoleEnable(enable);
}

void VantorLog::SetErrorOutputFunc(const ErrorOutputFunc& func) {
    ResetErrorNo();
    log_context_->SetErrorOutputFunc(func);
}

ErrorOutputFunc VantorLog::GetErrorOutputFunc() {
    ResetErrorNo();
    return log_context_->GetErrorOutputFunc();
}

bool VantorLog::SetFileSinkConfig(const std::string& file_name, uint64_t max_size,
                                  uint32_t rotate_num, const char* sink_name, bool enable) {
    ResetErrorNo();
    bool result =
        log_context_->SetFileSinkConfig(file_name, max_size, rotate_num, sink_name, enable);
    if (!result) ReportLastError();
    return result;
}

bool VantorLog::GetFileSinkConfig(std::string& file_name, uint64_t& max_size, uint32_t& rotate_num,
                                  const char* sink_name) {
    ResetErrorNo();
    return log_context_->GetFileSinkConfig(file_name, max_size, rotate_num, sink_name);
}

bool VantorLog::CreateSink(const std::string& type, const std::string& name) {
    ResetErrorNo();
    bool result = log_context_->CreateSink(type, name);
    if (!result) ReportLastError();
    return result;
}

bool VantorLog::SetFilePolicy(const std::string& sink_name, const FilePolicyPtr& policy) {
    ResetErrorNo();
    bool result = log_context_->SetFilePolicy(sink_name, policy);
    if (!result) ReportLastError();
    return result;
}

bool VantorLog::SetCustomFileNameFormat(const std::vector<std::string>& values,
                                        const std::vector<std::function<std::string()>>& funcs,
                                        const std::string& format) {
    // Each placeholder needs an entry of its own: "%str_%func_%str" needs at least two values and
    // one function. Extra entries are accepted, and too few are refused before the context sees
    // anything, without setting the last error.
    if (static_cast<size_t>(CountSubStr(format, "%str")) > values.size() ||
        static_cast<size_t>(CountSubStr(format, "%func")) > funcs.size()) {
        return false;
    }
    return log_context_->SetCustomFileNameFormat(values, funcs, format);
}

bool VantorLog::SetConsoleLogRedirectFunc(const ConsoleLogFunc& func,
                                          const LogFlushFunc& flush_func,
                                          bool keep_console_output) {
    ResetErrorNo();
    return log_context_->SetConsoleLogRedirectFunc(func, flush_func, keep_console_output);
}

ConsoleLogFunc VantorLog::GetConsoleLogRedirectFunc() {
    ResetErrorNo();
    return log_context_->GetConsoleLogRedirectFunc();
}

void VantorLog::GetLogStats(LogStats& stats) {
    ResetErrorNo();
    log_context_->GetLogStats(stats);
}

bool VantorLog::GetLogStats(const char* module_name, LogStats& stats) {
    ResetErrorNo();
    Logger* logger = log_context_->GetLogger(module_name, false);
    // For an unknown module stats keeps what the caller had in it.
    if (logger == nullptr) return false;
    stats = logger->stats();
    return true;
}

bool VantorLog::SetRateLimitOnSingleLog(int count, int period_ms, int max_dropped) {
    ResetErrorNo();
    return log_context_->SetRateLimitOnSingleLog(count, period_ms, max_dropped);
}

bool VantorLog::GetRateLimitOnSingleLog(int& count, int& period_ms, int& max_dropped) {
    ResetErrorNo();
    return log_context_->GetRateLimitOnSingleLog(count, period_ms, max_dropped);
}

bool VantorLog::SetLogRateLimit(const char* module_name, int count, int period_ms,
                                int max_dropped) {
    ResetErrorNo();
    Logger* logger = log_context_->GetLogger(module_name, true);
    return logger != nullptr && logger->SetLogRateLimit(count, period_ms, max_dropped);
}

bool VantorLog::GetLogRateLimit(const char* module_name, int& count, int& period_ms,
                                int& max_dropped) {
    ResetErrorNo();
    Logger* logger = log_context_->GetLogger(module_name, false);
    return logger != nullptr && logger->GetLogRateLimit(count, period_ms, max_dropped);
}

bool VantorLog::SetBufferedLogLimit(uint32_t limit) {
    ResetErrorNo();
    return log_context_->SetBufferedLogLimit(limit);
}

uint32_t VantorLog::GetBufferedLogLimit() {
    ResetErrorNo();
    return log_context_->GetBufferedLogLimit();
}

uint32_t VantorLog::GetMaxBufferedLogLimit() {
    ResetErrorNo();
    return log_context_->GetMaxBufferedLogLimit();
}

std::vector<std::string> VantorLog::GetModuleList() {
    ResetErrorNo();
    return log_context_->GetModuleList();
}

std::vector<std::string> VantorLog::GetSinkList() {
    ResetErrorNo();
    return log_context_->GetSinkList();
}

bool VantorLog::LoadSinkLibrary(const std::string& path, void* arg) {
    ResetErrorNo();
    return log_context_->LoadSinkLibrary(path, arg);
}

uint32_t VantorLog::GetErrorNo() {
    // No reset here or in GetErrorMsg: it would wipe out the very error being asked for.
    return static_cast<uint32_t>(log_context_->GetErrorNo());
}

std::string VantorLog::GetErrorMsg() {
    return log_context_->GetErrorMsg();
}

void VantorLog::SetBlockingMode(bool blocking) {
    log_context_->SetBlockingMode(blocking);
}

bool VantorLog::GetBlockingMode() {
    return log_context_->GetBlockingMode();
}

bool VantorLog::SendFlushMarker(const char* file, int line) {
    return log_context_->SendFlushMarker(file, line);
}

void VantorLog::SetUnbufferedLevel(LogLevel level) {
    log_context_->SetUnbufferedLevel(level);
}

void VantorLog::EnableExitOnCritical(int exit_code, const UserExitFunc& func) {
    log_context_->EnableExitOnCritical(exit_code, func);
}

void VantorLog::InitDone() {
    log_context_->InitDone();
}

void VantorLog::QuitThreadingMode() {
    log_context_->QuitThreadingMode();
}

bool VantorLog::EnableCmdControl(bool enable) {
    return log_context_->EnableCmdControl(enable);
}

void VantorLog::NotifyAbnormalExit() {
    LogContext::NotifyAbnormalExit();
}

bool VantorLog::SetMaxPayloadSize(int size) {
    // The setting below is made through a static call that needs no instance, so the release has
    // to be tested here.
    if (Released()) {
        SetReleasedError();
        return false;
    }
    return LogContext::SetMaxPayloadSize(size);
}

bool VantorLog::SetMaxFileSize(uint64_t size) {
    ResetErrorNo();
    // Accepts 1 to 1048576; 0 and 1048577 are refused with KX_EINVAL and the old limit stays.
    if (size < 1 || size > 0x100000) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    log_context_->SetMaxFileSizeValue(size);
    return true;
}

uint64_t VantorLog::GetMaxFileSize() {
    ResetErrorNo();
    return log_context_->GetMaxFileSize();
}

// A sink name that names none: the refusal names it and the sinks there are.
void VantorLog::RefuseUnknownSink(const std::string& sink_name) {
    VNLOG_SET_ERROR(KX_ENOENT);
    // At most 32 characters of the given name are quoted, which keeps an overlong one from
    // crowding out the list of sinks.
    std::string text = "no such sink: \"" + sink_name.substr(0, 32) + "\"; the sinks are";
    // The first name follows a space, later ones a comma, as in "the sinks are file, tmg".
    const char* between = " ";
    for (const std::string& name : log_context_->GetSinkList()) {
        text += between;
        text += name;
        between = ", ";
    }
    SetLastErrorMsg(text);
}

bool VantorLog::ToggleSinkEnable(const std::string& sink_name, bool enable) {
    ResetErrorNo();
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) {
        RefuseUnknownSink(sink_name);
        return false;
    }
    // Applied where the queue stands: the records taken before the call
    // find the sink as it was, never waiting here for the dispatcher.
    if (!log_context_->SwitchSink(sink, enable)) return false;  // exit wait: kNotOnTheWayOut
    os::utils::thread_sleep(1);  // exit wait: kFixedSleep
    return true;
}

bool VantorLog::IsSinkEnabled(const std::string& sink_name) {
    ResetErrorNo();
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) {
        RefuseUnknownSink(sink_name);
        return false;
    }
    // Tells what was last asked for; the dispatcher may not have reached that switch yet.
    return log_context_->AskedOn(sink);
}

bool VantorLog::SetSinkLogLevel(const std::string& sink_name, LogLevel level) {
    ResetErrorNo();
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    // The cast to unsigned covers both ends in one test: 0 to 6 pass, 7 is refused, and a negative
    // value such as -1 turns into 4294967295 and is refused too.
    if (static_cast<uint32_t>(level) > 6) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    // A plug-in's own code, its options' functions among it, runs under its
    // call lock, which a fork takes: a child never inherits a plug-in's lock
    // held by a thread it lacks.
    PluginSinks::Guard guard(sink);
    return sink->SetLogLevel(level);
}

LogLevel VantorLog::GetSinkLogLevel(const std::string& sink_name) {
    ResetErrorNo();
    BaseSink* sink = log_context_->FindSink(sink_name);
    // Read from an atomic, so the sink's call lock is not needed. An unknown sink answers
    // log_never and sets no error.
    return sink != nullptr ? sink->log_level_.load() : log_never;
}

bool VantorLog::GetSinkStats(const std::string& sink_name, LogStats& stats) {
    ResetErrorNo();
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) return false;
    stats = sink->stats_;
    return true;
}

bool VantorLog::SetSinkConfig(const std::string& sink_name, const std::string& key,
                              const std::string& value) {
    ResetErrorNo();
    // A setting holds the sink's own locks, which a fork takes: a signal
    // handler's record or fork on this thread meanwhile is refused, or takes
    // none of them. A plug-in's code it calls logs as ever.
    InsideTheLibrary inside;
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    // Settings are taken only while the sink is asked to be off. A caller has to switch it off
    // first, set the values and then switch it on, as SetConfigFromFile does for "tmg".
    if (log_context_->AskedOn(sink)) {
        VNLOG_SET_ERROR(KX_EPERM);
        return false;
    }
    bool set = false;
    {
        // The inner block ends the guard before NoteSettingsChanged, so the context is not called
        // with the plug-in's call lock held.
        PluginSinks::Guard guard(sink);
        set = sink->SetConfig(key, value);
    }
    // A switch-off still pending: the switch-on opens the sink with it.
    if (set) log_context_->NoteSettingsChanged(sink);
    return set;
}

SinkConfig VantorLog::GetSinkConfig(const std::string& sink_name) {
    ResetErrorNo();
    SinkConfig config;
    // As a setting: the readings hold the sink's own locks.
    InsideTheLibrary inside;
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return config;
    }
    PluginSinks::Guard guard(sink);
    for (const auto& [key, getter] : sink->config_get_funcs()) {
        std::string value;
        // A getter that answers false leaves its key out of the result. An empty result can
        // therefore mean that nothing was readable or, with KX_ENOENT set, that there is no such
        // sink.
        if (getter(key, value)) config.emplace(key, value);
    }
    return config;
}

bool VantorLog::SetModuleSink(const std::string& module_name, const std::string& sink_name) {
    ResetErrorNo();
    // The sink is looked up before the logger, so a wrong sink name leaves the module untouched.
    BaseSink* sink = log_context_->FindSink(sink_name);
    if (sink == nullptr) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    Logger* logger = log_context_->GetLogger(module_name.c_str(), true);
    if (logger == nullptr) return false;
    logger->SetSink(sink);
    return true;
}

int VantorLog::CountSubStr(const std::string& text, const std::string& pattern) {
    // An empty pattern matches at every position and would not move the search forward, so the
    // loop would never end.
    if (pattern.empty()) return 0;
    int count = 0;
    // Each search starts behind the last match, so matches do not overlap: "aa" is found twice in
    // "aaaa", at 0 and 2.
    for (size_t pos = text.find(pattern); pos != std::string::npos;
         pos = text.find(pattern, pos + pattern.size())) {
        ++count;
    }
    return count;
}

void VantorLog::GetVersion(int& major, int& minor, int& patch, std::string& build) {
    major = kVersionMajor;
    minor = kVersionMinor;
    patch = kVersionPatch;
    build = kVersionBuild;
}

std::string VantorLog::GetVersionString() {
    // Gives "1.15.1-" followed by the build text. The leading to_string makes the whole chain a
    // std::string concatenation.
    return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionPatch) + "-" + kVersionBuild;
}

void VantorLog::ErrorOutput(const char* file, int line, const char* format, ...) {
    // A fixed buffer on the stack: longer messages are cut to 255 characters and the terminator.
    // The finished text is passed on through "%s", so it is not formatted a second time.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log_context_->ErrorOutput(file, line, "%s", text);
}

// Answers false in every case, so that a failed record call can return its result directly.
// Whether anything is printed depends on the tests below, and only a report that is really made is
// counted.
bool VantorLog::ReportFailedCall(bool refused) {
    // Refused inside a record of its own thread (a signal handler's, or a
    // clone's sharing its memory): told by the dispatcher, for the error
    // output allocates and takes locks.
    if (refused || Logger::RecordsRefusedOnThisThread()) return false;
    // Counts 0 to 9 pass, which allows ten reports; after that failed calls answer false silently.
    // Reports by ReportNoLogger use up the same allowance.
    if (false_count.load() > 9) return false;
    // Read once: a clone sharing the thread's memory may have cleared or
    // changed it since, and then there is nothing of this call's to say.
    const LastErrorCopy error = LastErrorCopy::OfThisThread();
    if (error.changed || error.number == KX_ENOERROR) return false;
    false_count.fetch_add(1);
    ReportError(error);
    return false;
}

void VantorLog::ReportNoLogger() {
    // A record refused inside its thread's own call is told by the
    // dispatcher: the error output allocates and takes locks.
    if (Logger::RecordsRefusedOnThisThread()) return;
    // Counted but not held back by the limit: a missing logger is reported even after ten
    // failures.
    false_count.fetch_add(1);
    ReportLastError();
}

// In line in each record call, its rare failure out of line.
__attribute__((always_inline)) inline Logger* VantorLog::LoggerForCall(const char* module_name,
                                                                       uint64_t module_id) {
    // Cleared before the lookup, so that ReportNoLogger reads the error of this lookup and not of
    // an earlier call.
    ResetErrorNoOfRecord();
    Logger* logger = log_context_->GetLoggerForRecord(module_id, module_name);
    if (logger == nullptr) ReportNoLogger();
    return logger;
}

bool VantorLog::LogFmtInternal(const char* module_name, uint64_t module_id, LogLevel level,
                               const char* file, int line, uint64_t pos_id, fmt::string_view format,
                               fmt::format_args args) {
    Logger* logger = LoggerForCall(module_name, module_id);
    if (logger == nullptr) return false;
    // Filled in by the logger, so that a refused record can be told apart from one that failed
    // otherwise; the printf and binary calls below do the same.
    bool refused = false;
    const bool logged = logger->LogFmtInternal(level, file, line, pos_id, format, args, &refused);
    return ReportLogFailure(logged, refused);
}

// The caller owns args and must end it with va_end. It may be used up on return, so it must not be
// read again without a fresh va_start or a copy made beforehand.
VNLOG_RECORD_PATH bool VantorLog::LogPrintfC(const char* module_name, uint64_t module_id,
                                             LogLevel level, const char* file, int line,
                                             uint64_t pos_id, const char* format, va_list args) {
    Logger* logger = LoggerForCall(module_name, module_id);
    if (logger == nullptr) return false;
    bool refused = false;
    const bool logged = logger->LogPrintf(level, file, line, pos_id, format, args, &refused);
    return ReportLogFailure(logged, refused);
}

bool VantorLog::LogBinary(const char* module_name, uint64_t module_id, LogLevel level,
                          const char* file, int line, uint64_t pos_id, const char* description,
                          const uint8_t* data, int length) {
    Logger* logger = LoggerForCall(module_name, module_id);
    if (logger == nullptr) return false;
    bool refused = false;
    const bool logged =
        logger->LogBinary(level, file, line, pos_id, description, data, length, &refused);
    return ReportLogFailure(logged, refused);
}

bool VantorLog::CreatePrintBuffer(const char* module_name, uint64_t module_id, LogLevel level,
                                  const char* file, int line, uint64_t pos_id,
                                  PrintBuffer& buffer) {
    // Unlike the record calls, this neither clears the last error nor reports a missing logger;
    // the caller only gets false.
    Logger* logger = log_context_->GetLoggerForRecord(module_id, module_name);
    return logger != nullptr && logger->CreatePrintBuffer(level, file, line, pos_id, buffer);
}

void VantorLog::DestroyPrintBuffer(PrintBuffer* buffer, bool drop) {
    // A null buffer, or one that has no logger, is ignored. Otherwise the buffer goes back to the
    // logger it names.
    if (buffer == nullptr || buffer->GetLogger() == nullptr) return;
    buffer->GetLogger()->DestroyPrintBuffer(buffer, drop);
}

// Applies a configuration file step by step: prefix and names first, then module levels, sinks,
// and the command channel last. A file that does not load changes nothing, but a later failure
// undoes nothing, so after a false answer the earlier settings are still in force.
bool VantorLog::SetConfigFromFile(const std::string& path) {
    // Made once and kept for good; every call loads into the same manager.
    static ConfigManager* manager = new ConfigManager();
    if (!manager->Load(path)) return false;
    std::map<std::string, LogLevel> module_levels;
    GlobalJsonOptions global;
    std::vector<SinkJsonOptions> sinks;
    manager->GetConfigParams(module_levels, global, sinks);
    // An empty text or log_never counts as not given and leaves the current setting alone. The
    // results of these calls are not looked at, so a refused prefix does not stop the rest.
    if (!global.prefix_format.empty()) SetLogPrefixFormat(global.prefix_format);
    if (!global.app_name.empty()) SetAppName(global.app_name.c_str());
    if (global.global_level != log_never) SetGlobalLevel(global.global_level);
    for (const auto& [name, level] : module_levels) {
        if (!SetLogLevel(name.c_str(), level)) {
            log_context_->ErrorOutput("VantorLog::SetConfigFromFile SetLogLevel " + name + " " +
                                      std::to_string(static_cast<int>(level)) + " failed");
            return false;
        }
    }
    bool result = true;
    for (const auto& sink : sinks) {
        bool ok = true;
        // Any value but 1 switches the sink off, whatever its name. A name that matches no sink
        // fails here and ends the whole call, unlike an enabled unknown one, which is passed over.
        if (sink.enable != 1) {
            ok = ToggleSinkEnable(sink.sink_name, false);
        } else if (sink.sink_name == "console") {
            ok = ToggleSinkEnable("console", true);
        } else if (sink.sink_name == "sd") {
            ok = SetFileSinkConfig(sink.file_name, sink.max_size, sink.rotate_number, "sd", true);
        } else if (sink.sink_name == "file") {
            // The plain file sink is addressed with a null sink name.
            ok = SetFileSinkConfig(sink.file_name, sink.max_size, sink.rotate_number, nullptr,
                                   true);
        } else if (sink.sink_name == "tmg") {
            // Configured but not enabled yet, because SetSinkConfig refuses a sink that is on. The
            // store root and directory format follow, and the last step switches it on. Each step
            // runs only if the ones before it succeeded, so the sink is not switched on here with
            // half its settings.
            ok = SetFileSinkConfig(sink.file_name, sink.max_size, sink.rotate_number, "tmg",
                                   false);
            if (ok && !sink.store_path.empty())
                ok = SetSinkConfig("tmg", "StoreRoot", sink.store_path);
            if (ok && !sink.dir_format.empty())
                ok = SetSinkConfig("tmg", "DirFormat", sink.dir_format);
            if (ok) ok = ToggleSinkEnable("tmg", true);
        } else {
            // An enabled sink of another name makes the final answer false, but the remaining
            // sinks are still configured.
            result = false;
            continue;
        }
        if (!ok) return false;
    }
    // Skipped when an unknown sink was met, which leaves command control as it was.
    if (result) result = EnableCmdControl(manager->GetCmdControlEnable());
    return result;
}

}  // namespace vantor::vnlog
