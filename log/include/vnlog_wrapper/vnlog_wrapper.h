// The logging interface of the KX runtime: every library of the system logs
// through these functions, naming its module by name and 64-bit module id.
// A signal handler may log once a record has been queued, within the
// limits the library's README gives (a module that logged or was set
// before, "{}" fields of integers and texts, below the unbuffered level): a
// handler's record that interrupted one of the library's own calls on its
// thread is refused and counted, never waited on. The settings are not for
// a handler, nor is a long jump out of one that interrupted the library. A
// child made by fork may log; it writes its records itself, as the process
// has no log thread of its own there.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>

#include <fmt/core.h>
#include <fmt/printf.h>

#define VNLOG_WRAPPER_API __attribute__((visibility("default")))

namespace vantor::qvx::vnlog_wrapper {

enum LogLevel : int32_t {
    log_trace = 0,
    log_debug = 1,
    log_info = 2,
    log_warn = 3,
    log_err = 4,
    log_critical = 5,
    log_never = 6,
};

// The largest max_size (MiB) and rotate_num SetFileSinkConfig accepts.
inline constexpr uint64_t kMaxLogFileSizeMiB = 8192;
inline constexpr uint32_t kMaxLogRotateNum = 2048;

// Process-wide handle on the log core; it holds no data.
class VantorLogWrapper {
  public:
    VNLOG_WRAPPER_API static VantorLogWrapper* Instance();

    VNLOG_WRAPPER_API bool SetLogLevel(const char* module_name, LogLevel level);
    VNLOG_WRAPPER_API LogLevel GetLogLevel(const char* module_name) const;

    VNLOG_WRAPPER_API bool SetLogPrefixFormat(const std::string& pattern);
    VNLOG_WRAPPER_API std::string GetLogPrefixFormat() const;

    // sink_name null selects the default file sink.
    VNLOG_WRAPPER_API bool SetFileSinkConfig(const std::string& file_name, uint64_t max_size,
                                             uint32_t rotate_num, const char* sink_name,
                                             bool enable);
    VNLOG_WRAPPER_API bool GetFileSinkConfig(std::string& file_name, uint64_t& max_size,
                                             uint32_t& rotate_num, const char* sink_name) const;

    // The sinks by name: "file" (the one SetFileSinkConfig sets without a
    // name), "console", "tmg", "sd", "net", "custom_file", "plog". Each record
    // goes to the sinks on when it was logged. Another name is refused, its
    // message naming it and the sinks there are.
    VNLOG_WRAPPER_API bool ToggleSinkEnable(const std::string& sink_name, bool enable);
    VNLOG_WRAPPER_API bool IsSinkEnabled(const std::string& sink_name) const;

    // Returns when every record logged before it has been written.
    VNLOG_WRAPPER_API void SendFlushMarker(const char* file, int line);
    // Records at or above this level are written before the log call returns.
    VNLOG_WRAPPER_API void SetUnbufferedLevel(LogLevel level);

    // The calling thread's last error.
    VNLOG_WRAPPER_API std::string GetErrorMsg();
    VNLOG_WRAPPER_API uint32_t GetErrorNo();

    // Payload capacity of a record (default 1024). The core's first call
    // sizes its record blocks: from then on a larger size is refused (false,
    // with the size they hold in GetErrorMsg), a smaller one cuts records.
    VNLOG_WRAPPER_API static bool SetMaxPayloadSize(int bytes);
};

namespace detail {

inline constexpr uint32_t MAGIC_HASH_FUSE_NUMBER1 = 0xDEADBEAF;
inline constexpr uint32_t MAGIC_HASH_FUSE_NUMBER2 = 0x5A5A5A5A;

// The module-id hash, for compile-time use; get_module_id computes the same.
constexpr uint64_t ModuleIdHash(const char* name) {
    if (name == nullptr) return 0;
    constexpr char kDefault[] = "default";
    bool is_default = true;
    for (int i = 0; i < 8; ++i) {
        if (name[i] != kDefault[i]) {
            is_default = false;
            break;
        }
    }
    if (is_default) return 0;
    uint32_t n = 0;
    while (name[n] != '\0') ++n;
    if (n == 0) return MAGIC_HASH_FUSE_NUMBER1;
    auto byte = [name](uint32_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(name[i]));
    };
    if (n == 1) return static_cast<uint64_t>(byte(0)) * MAGIC_HASH_FUSE_NUMBER2;
    uint32_t first = byte(n - 1);
    for (uint32_t i = n - 1; i-- > 0;) first = (byte(i) * first) ^ first ^ MAGIC_HASH_FUSE_NUMBER1;
    uint32_t second = byte(0);
    for (uint32_t k = 1; k < n; ++k) second = (byte(k) * second) ^ second ^ MAGIC_HASH_FUSE_NUMBER2;
    return (static_cast<uint64_t>(first) << 32) | second;
}

// A per-call-site constant for the rate limits, whose low 14 bits depend on
// both file and line; never 0 (0 exempts a record from the limits).
constexpr uint64_t PositionId(const char* file, int line) {
    uint64_t h = 1469598103934665603ull;
    for (const char* p = file; *p != '\0'; ++p)
        h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
    uint64_t id = (h ^ static_cast<uint64_t>(static_cast<uint32_t>(line))) * 0x9E3779B97F4A7C15ull;
    id ^= id >> 29;
    return id == 0 ? 1 : id;
}

VNLOG_WRAPPER_API uint64_t get_module_id(const char* module_name);

VNLOG_WRAPPER_API bool LogLevelEnabled(const char* module_name, uint64_t module_id, LogLevel level);

// No level check: the caller asks LogLevelEnabled first.
VNLOG_WRAPPER_API bool LogFmtImpl(const char* module_name, uint64_t module_id, LogLevel level,
                                  const char* file, int line, uint64_t pos_id,
                                  fmt::string_view format, fmt::format_args&& args);

VNLOG_WRAPPER_API bool LogPrintfC(const char* module_name, uint64_t module_id, LogLevel level,
                                  const char* file, int line, uint64_t pos_id, const char* format,
                                  ...) __attribute__((format(printf, 7, 8)));

VNLOG_WRAPPER_API bool LogPrintfImpl(const char* module_name, uint64_t module_id, LogLevel level,
                                     const char* file, int line, uint64_t pos_id,
                                     fmt::string_view format, fmt::printf_args&& args);

// prefix may be null.
VNLOG_WRAPPER_API bool LogBinary(const char* module_name, uint64_t module_id, LogLevel level,
                                 const char* file, int line, uint64_t pos_id, const char* prefix,
                                 const uint8_t* data, int length);

// One record built with stream operators; logged when the last copy goes.
class StreamLogWrapper {
  public:
    VNLOG_WRAPPER_API StreamLogWrapper(const char* module_name, uint64_t module_id, LogLevel level,
                                       const char* file, int line, uint64_t pos_id);

    std::ostream& stream() { return *stream_log_ptr_; }

  private:
    std::shared_ptr<std::ostream> stream_log_ptr_;
};

// Typed front ends over the exported functions.
template <typename... Args>
inline bool LogFmt(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                   int line, uint64_t pos_id, fmt::format_string<Args...> format, Args&&... args) {
    return LogFmtImpl(module_name, module_id, level, file, line, pos_id, format,
                      fmt::make_format_args(args...));
}

template <typename... Args>
inline bool LogPrintf(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                      int line, uint64_t pos_id, fmt::string_view format, const Args&... args) {
    return LogPrintfImpl(module_name, module_id, level, file, line, pos_id, format,
                         fmt::make_printf_args(args...));
}

}  // namespace detail
}  // namespace vantor::qvx::vnlog_wrapper

// Call-site helpers: the module id and the position id are compile-time
// constants; the record is built only when the level check passes.
#define VNLOG_MODULE_ID(module_name)                                                      \
    (std::integral_constant<uint64_t, ::vantor::qvx::vnlog_wrapper::detail::ModuleIdHash( \
                                          module_name)>::value)
#define VNLOG_POS_ID                                                                    \
    (std::integral_constant<uint64_t, ::vantor::qvx::vnlog_wrapper::detail::PositionId( \
                                          __FILE__, __LINE__)>::value)

// fmt-style: VNLOG_FMT("VP", log_warn, "size {} too big", n);
#define VNLOG_FMT(module_name, level, ...)                                                        \
    do {                                                                                          \
        using namespace ::vantor::qvx::vnlog_wrapper;                                             \
        constexpr uint64_t vnlog_mid_ = VNLOG_MODULE_ID(module_name);                             \
        if (::vantor::qvx::vnlog_wrapper::detail::LogLevelEnabled(module_name, vnlog_mid_,        \
                                                                  (level)))                       \
            ::vantor::qvx::vnlog_wrapper::detail::LogFmt(                                         \
                module_name, vnlog_mid_, (level), __FILE__, __LINE__, VNLOG_POS_ID, __VA_ARGS__); \
    } while (0)

// printf-style: VNLOG_PRINTF("VP", log_warn, "size %d too big", n);
#define VNLOG_PRINTF(module_name, level, ...)                                                     \
    do {                                                                                          \
        using namespace ::vantor::qvx::vnlog_wrapper;                                             \
        constexpr uint64_t vnlog_mid_ = VNLOG_MODULE_ID(module_name);                             \
        if (::vantor::qvx::vnlog_wrapper::detail::LogLevelEnabled(module_name, vnlog_mid_,        \
                                                                  (level)))                       \
            ::vantor::qvx::vnlog_wrapper::detail::LogPrintfC(                                     \
                module_name, vnlog_mid_, (level), __FILE__, __LINE__, VNLOG_POS_ID, __VA_ARGS__); \
    } while (0)

// Binary: VNLOG_BINARY("VP", log_info, "header", bytes, length);
#define VNLOG_BINARY(module_name, level, prefix, data, length)                                \
    do {                                                                                      \
        using namespace ::vantor::qvx::vnlog_wrapper;                                         \
        constexpr uint64_t vnlog_mid_ = VNLOG_MODULE_ID(module_name);                         \
        if (::vantor::qvx::vnlog_wrapper::detail::LogLevelEnabled(module_name, vnlog_mid_,    \
                                                                  (level)))                   \
            ::vantor::qvx::vnlog_wrapper::detail::LogBinary(module_name, vnlog_mid_, (level), \
                                                            __FILE__, __LINE__, VNLOG_POS_ID, \
                                                            prefix, data, length);            \
    } while (0)

// Stream-style (the level is a qualified LogLevel expression):
// VNLOG_STREAM("VP", vantor::qvx::vnlog_wrapper::log_info) << "size " << n;
#define VNLOG_STREAM(module_name, level)                                                          \
    if (!::vantor::qvx::vnlog_wrapper::detail::LogLevelEnabled(                                   \
            module_name, VNLOG_MODULE_ID(module_name), (level))) {                                \
    } else                                                                                        \
        ::vantor::qvx::vnlog_wrapper::detail::StreamLogWrapper(                                   \
            module_name, VNLOG_MODULE_ID(module_name), (level), __FILE__, __LINE__, VNLOG_POS_ID) \
            .stream()
