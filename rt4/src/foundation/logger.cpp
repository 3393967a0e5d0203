/*
 * Turns log records into text lines and passes them to one process-wide slot, which writes a copy
 * to a configured descriptor and calls the installed callback. Loggers made through the C
 * functions only hold settings: Install copies these into the slot and publishes it in g_sink, and
 * until then records are dropped. A record goes through kxrt4_log::log to LoggerSlot::log, which
 * takes the slot's mutex and lets deliver build the line in a reused buffer. What a callback logs
 * on the same thread is queued and delivered before that mutex is released. Panic reports take the
 * same path, through the hook that Install sets.
 */
#include "logger.hpp"

#include <execinfo.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <optional>

#include "fork_locks.hpp"
#include "handle.hpp"
#include "log.hpp"
#include "os.hpp"
#include "panic.hpp"
#include "version.hpp"

extern char** environ;

namespace kxrt4 {

namespace {
// Both the size reserved up front and the size the line buffer is cut back to after a longer
// record.
constexpr size_t kLineCapacity = 4096;
// Includes the terminating NUL: a module path of 255 bytes fits, one of 256 is replaced by a
// placeholder.
constexpr size_t kModuleNameCapacity = 256;
// Records a callback logs while it runs are delivered after it returns, up
// to this many per outermost record; more are dropped.
constexpr size_t kMaxNestedRecords = 64;
}  // namespace

Kxrt4Logger::Kxrt4Logger(LogFilter level, Kxrt4LogCallback callback, void* user_data)
    : level_(level), callback_(callback), user_data_(user_data) {
    line_.reserve(kLineCapacity);
    module_name_.reserve(kModuleNameCapacity);
}

// The one process-wide logger that the facade points to.
struct LoggerSlot {
    Kxrt4Logger logger{LogFilter::Off, nullptr, nullptr};
    // Descriptor that gets a copy of each line; -1 means no copy. Guarded by the logger's mutex,
    // like the callback.
    int32_t dest_fd = -1;

    // A record as the facade hands it over: views into the caller's data.
    struct RecordView {
        LogFilter level;
        std::string_view target;
        std::optional<std::string_view> module_path;
        std::string_view file;
        uint32_t line;
        std::string_view message;
    };
    // A record that waits for the callback that logged it to return.
    struct Record {
        LogFilter level;
        std::string target;
        std::optional<std::string> module_path;
        std::string file;
        uint32_t line;
        std::string message;
        // The view borrows this record's strings, so the record must outlive the delivery.
        RecordView view() const {
            return RecordView{level, target,
                              module_path ? std::optional<std::string_view>(*module_path)
                                          : std::nullopt,
                              file, line, message};
        }
    };

    static LoggerSlot& get() {
        static LoggerSlot* slot = new LoggerSlot();  // lives as long as any logging thread
        return *slot;
    }
    static std::mutex& lock() { return get().logger.mutex_; }

    void deliver(const RecordView& record);
    void log(const RecordView& record);
};

// Gives the fork code the mutex of the slot, the one held during delivery, not that of a logger a
// host created.
std::mutex& fork::lock_of_Logger() { return LoggerSlot::lock(); }

namespace {

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] LoggerSlot& g_slot_made_at_load = LoggerSlot::get();

// Read without the slot's mutex, so a record that is switched off costs no locking.
std::atomic<LogFilter> g_max_level{LogFilter::Off};
// Null until the first install, then the slot for the rest of the process.
std::atomic<LoggerSlot*> g_sink{nullptr};

// True while this thread holds the slot's mutex inside LoggerSlot::log; a record logged then must
// not lock again.
thread_local bool t_in_delivery = false;
// Points to a deque on the stack of the outermost LoggerSlot::log, so it is valid only while that
// call runs.
thread_local std::deque<LoggerSlot::Record>* t_nested = nullptr;

int64_t default_callback(const char* line, size_t length, const char*, Kxrt4LogLevel, uint64_t,
                         uint64_t, uint64_t, void*) {
    ssize_t written = kxrt4_os::write_stderr(std::string_view(line, length));
    // The newline follows only a line that was written whole, so a failed or short write is not
    // ended as if complete.
    if (written == static_cast<ssize_t>(length)) kxrt4_os::write_stderr("\n");
    return 0;
}

std::string backtrace_text() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, n);
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += fmt::format("{:4}: {}\n", i, symbols ? symbols[i] : "?");
    }
    // backtrace_symbols returns one block for the array and its strings, so one free releases
    // both; freeing null does nothing.
    std::free(symbols);
    return text;
}

void panic_report(const source_location& location, const std::string& message) {
    const std::string where = fmt::format("file '{}' at line '{}' at column '{}'",
                                          location.file_name(), location.line(),
                                          location.column());
    const std::string text = message.empty() ? std::string("NO PANIC MESSAGE") : message;
    const std::string trace = backtrace_text();
    if (g_max_level.load(std::memory_order_relaxed) == LogFilter::Off) return;
    // Calls the facade function directly, since the text is already built and the location is the
    // panic's, not this line's.
    kxrt4_log::log(LogFilter::Error, "kxrt4_log::panic", std::string_view("kxrt4_log::panic"),
                   location.file_name(), location.line(),
                   "FATAL_ERROR: Panic occurs at location " + where + ": " + text +
                       "\nBacktrace:\n" + trace);
}

}  // namespace

// The caller must hold the slot's mutex: line_, module_name_ and sequence_ are shared by all
// logging threads.
void LoggerSlot::deliver(const RecordView& record) {
    Kxrt4Logger& l = logger;
    const pid_t pid = kxrt4_os::process_id();
    const int64_t tid = kxrt4_os::thread_id();
    const uint64_t now = kxrt4_os::time::now_unix_ns();

    const char* module_name = "unknown_module";
    if (record.module_path) {
        const std::string_view path = *record.module_path;
        if (path.size() > kModuleNameCapacity - 1) {
            // The callback receives the module name as a C string, so a path that is too long or
            // that a NUL would cut short is replaced by a fixed text.
            module_name = "module_name_too_long";
        } else if (path.find('\0') != std::string::npos) {
            module_name = "module_name_has_nul";
        } else {
            l.module_name_.assign(path);
            module_name = l.module_name_.c_str();
        }
    }

    std::string& line = l.line_;
    line.clear();
    if (record.level == LogFilter::Error) {
        line += kxrt4_version::runtime_version_text();
        line += ": ";
    }
    line += '[';
    kxcore_time::Span(now).append_to(line);
    fmt::format_to(std::back_inserter(line), " {} {}] pid:{} tid:{} {}:{}: ",
                   log_filter_name(record.level), record.target, pid, tid, record.file,
                   record.line);
    line += record.message;

    // The default logger's callback writes to standard error itself: with
    // standard error as the copy descriptor too, that line is the copy.
    const bool copy_is_the_callbacks = dest_fd == 2 && l.callback_ == &default_callback;
    if (dest_fd != -1 && !copy_is_the_callbacks) {
        kxrt4_os::write_fd(dest_fd, line);
        kxrt4_os::write_fd(dest_fd, "\n");
    }
    if (l.callback_) {
        // The line and a copied module name lie in buffers that the next record overwrites, so a
        // callback must copy what it wants to keep. Its return value is ignored.
        l.callback_(line.data(), line.size(), module_name, log_level_to_c(record.level),
                    l.sequence_, 0, 0, l.user_data_);
    }
    line.clear();
    // One long record must not hold its memory for good: after a line of 10000 bytes the buffer is
    // released and 4096 bytes are reserved again.
    if (line.capacity() > kLineCapacity) {
        line.shrink_to_fit();
        line.reserve(kLineCapacity);
    }
    ++l.sequence_;
}

void LoggerSlot::log(const RecordView& record) {
    // Checked here as well as in enabled, because kxrt4_log::log can be called without the macro.
    // More detailed levels compare greater, so Info is dropped when the level is Warn.
    if (record.level > logger.level()) return;
    if (t_in_delivery) {
        // The host callback logged through the runtime: the slot's lock is
        // already held by this thread, so the record waits for the callback.
        if (t_nested && t_nested->size() < kMaxNestedRecords) {
            // The strings are copied because the views refer to data of the callback's own log
            // call, which ends before the record is delivered.
            t_nested->push_back(Record{
                record.level, std::string(record.target),
                record.module_path ? std::optional<std::string>(std::string(*record.module_path))
                                   : std::nullopt,
                std::string(record.file), record.line, std::string(record.message)});
        }
        return;
    }
    std::deque<Record> nested;
    // Declared before the lock, so the step ends only after the mutex has been released.
    const fork::Step step;
    std::lock_guard lock(logger.mutex_);
    t_in_delivery = true;
    t_nested = &nested;
    size_t delivered_nested = 0;
    try {
        deliver(record);
        // Delivering a nested record may queue another, so the count bounds the loop. A callback
        // that logs one record per call is called 65 times, once for the outer record and 64 times
        // for nested ones; the record still waiting is dropped.
        while (!nested.empty() && delivered_nested < kMaxNestedRecords) {
            Record next = std::move(nested.front());
            nested.pop_front();
            ++delivered_nested;
            deliver(next.view());
        }
    } catch (...) {
        // Formatting and writing never fail the caller.
    }
    // Also reached after an exception. Left set, these would make the thread's later records go
    // into a deque that no longer exists.
    t_nested = nullptr;
    t_in_delivery = false;
}

// Copies the source's settings, so the source may be destroyed afterwards, but user_data is copied
// as a bare pointer and must stay valid while installed. Not to be called from a log callback,
// where this thread already holds the slot's mutex.
void Kxrt4Logger::Install(Kxrt4Logger& source) {
    // One step: the source's lock and the slot's are taken inside.
    const fork::Step step;
    const EnvConfig& config = EnvConfig::Get();
    // The environment's level wins over the source's: with Error in the environment and Info in
    // the source, Error applies.
    const LogFilter effective = config.log_level.value_or(source.level());
    g_max_level.store(effective, std::memory_order_relaxed);

    // Re-installing replaces the hook: the report never runs twice.
    set_panic_report_hook(&panic_report);

    LoggerSlot& slot = LoggerSlot::get();
    slot.logger.level_.store(LogFilter::Off, std::memory_order_relaxed);
    Kxrt4LogCallback callback;
    void* user_data;
    uint64_t sequence;
    {
        // The source's mutex is released before the slot's is taken, so the two are never held
        // together here and need no lock order.
        std::lock_guard lock(source.mutex_);
        callback = source.callback_;
        user_data = source.user_data_;
        sequence = source.sequence_;
    }
    slot.logger.level_.store(effective, std::memory_order_relaxed);
    {
        // Callback, user data, sequence and descriptor change under one lock, so a delivery sees
        // either the old set or the new one, never a mix.
        std::lock_guard lock(slot.logger.mutex_);
        slot.logger.callback_ = callback;
        slot.logger.user_data_ = user_data;
        slot.logger.sequence_ = sequence;
        slot.logger.line_.clear();
        slot.logger.module_name_.clear();
        slot.dest_fd = config.log_dest_fd;
    }
    LoggerSlot* expected = nullptr;
    // Only the first install changes the pointer; later ones find the same slot there. It comes
    // after the slot is filled, so a thread that sees the pointer also sees the settings.
    g_sink.compare_exchange_strong(expected, &slot);

    // Must follow the publication above, since enabled refuses every record while g_sink is null.
    if (effective >= LogFilter::Info) {
        KXRT4_LOG_INFO("kxrt4_log::logger", "Logger of KXRT4 initialized, version = {}",
                       kxrt4_version::runtime_version().full_string());
    }
    if (config.log_level &&
        (*config.log_level == LogFilter::Debug || *config.log_level == LogFilter::Trace)) {
        KXRT4_LOG_WARN("kxrt4_log::logger",
                       "The current level is {}, but the max level that can be set is {}, and "
                       "more detailed information will not be printed",
                       log_filter_name(*config.log_level), "INFO");
    }
    // The settings are read once per process, so their dump is written once
    // too, by the first install: a host's pre-initialisation and instance
    // each install a logger.
    static std::atomic<bool> dumped{false};
    // The exchange lets one thread win when two install at once.
    if (config.log_dest && !dumped.exchange(true)) {
        // Sorted by name, so the dump does not depend on the order of the environment.
        std::map<std::string, std::string> variables;
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string_view text(*entry);
            if (text.substr(0, 5) != "KXRT4") continue;
            const size_t eq = text.find('=');
            std::string name(text.substr(0, eq));
            // Split at the first '=', so "KXRT4_A=b=c" gives the value "b=c"; an entry without one
            // gives an empty value.
            std::string value(eq == std::string_view::npos ? "" : text.substr(eq + 1));
            variables[name] = value;
        }
        std::string dump = "KXRT4 env values: ";
        for (const auto& [name, value] : variables) dump += name + "=" + value + "\n";
        dump += kxrt4_cfg::dump_env_config(config);
        // Written straight to the descriptor, so the dump appears even when the level is Off.
        kxrt4_os::write_fd(config.log_dest_fd, dump);
        kxrt4_os::write_fd(config.log_dest_fd, "\n");
    }
}

void Kxrt4Logger::InstallDefault() {
    Kxrt4Logger logger(LogFilter::Info, &default_callback, nullptr);
    Install(logger);
}

// False for a value outside the enumeration, which a C caller can pass; out is then left
// untouched.
bool log_filter_from_c(Kxrt4LogLevel level, LogFilter& out) {
    switch (level) {
        case KXRT4_LOG_LEVEL_TRACE: out = LogFilter::Trace; return true;
        case KXRT4_LOG_LEVEL_DEBUG: out = LogFilter::Debug; return true;
        case KXRT4_LOG_LEVEL_INFO: out = LogFilter::Info; return true;
        case KXRT4_LOG_LEVEL_WARN: out = LogFilter::Warn; return true;
        case KXRT4_LOG_LEVEL_ERROR: out = LogFilter::Error; return true;
        case KXRT4_LOG_LEVEL_OFF: out = LogFilter::Off; return true;
        default: return false;
    }
}

Kxrt4LogLevel log_level_to_c(LogFilter level) {
    switch (level) {
        case LogFilter::Trace: return KXRT4_LOG_LEVEL_TRACE;
        case LogFilter::Debug: return KXRT4_LOG_LEVEL_DEBUG;
        case LogFilter::Info: return KXRT4_LOG_LEVEL_INFO;
        case LogFilter::Warn: return KXRT4_LOG_LEVEL_WARN;
        case LogFilter::Error: return KXRT4_LOG_LEVEL_ERROR;
        case LogFilter::Off: return KXRT4_LOG_LEVEL_OFF;
    }
    // Reached only by a value that is none of the enumerators.
    return KXRT4_LOG_LEVEL_OFF;
}

}  // namespace kxrt4

namespace kxrt4_log {

bool enabled(LogFilter level) {
    return level != LogFilter::Off && level <= kxrt4::g_max_level.load(std::memory_order_relaxed) &&
           kxrt4::g_sink.load(std::memory_order_acquire) != nullptr;
}

void log(LogFilter level, std::string_view target, std::optional<std::string_view> module_path,
         const char* file, uint32_t line, std::string_view message) {
    // The acquire pairs with the exchange in Install, making the slot's settings visible here.
    kxrt4::LoggerSlot* sink = kxrt4::g_sink.load(std::memory_order_acquire);
    if (!sink || level == LogFilter::Off) return;
    sink->log(kxrt4::LoggerSlot::RecordView{level, target, module_path,
                                            file ? std::string_view(file) : "unknown_file",
                                            file ? line : 0, message});
}

}  // namespace kxrt4_log

using kxrt4::handle::check_aligned;

extern "C" {

// Creates a logger without installing it. The out handle is emptied before config is checked, so a
// rejected config or level leaves an empty handle there. A null callback is accepted, and deliver
// then skips the call.
KXRT4_API Kxrt4Status kxrt4LoggerCreate(const Kxrt4LoggerConfig* config, Kxrt4ObjectHandle* out) {
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    check_aligned(out, 8);
    *out = kxrt4::handle::empty();
    if (!config) return KXRT4_STATUS_INVALID_ARGUMENT;
    kxrt4::LogFilter level;
    if (!kxrt4::log_filter_from_c(config->level, level)) return KXRT4_STATUS_INVALID_ARGUMENT;
    return kxrt4::guard([&] {
        auto* logger = new kxrt4::Kxrt4Logger(level, config->callback, config->user_data);
        *out = kxrt4::handle::owned(logger);
        return KXRT4_STATUS_OK;
    });
}

// A null pointer or an empty handle counts as success. Destroying a logger that was installed does
// not stop logging: the slot goes on using its copied callback and user data.
KXRT4_API Kxrt4Status kxrt4LoggerDestroy(Kxrt4ObjectHandle* handle) {
    if (!handle) return KXRT4_STATUS_OK;
    check_aligned(handle, 8);
    if (handle->object == 0) return KXRT4_STATUS_OK;
    return kxrt4::handle::destroy_owned<kxrt4::Kxrt4Logger>(handle);
}

}  // extern "C"
