// The log core facade: the single object through which the wrapper and the
// stream logging reach the process's log context.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>

#include "log_context.h"
#include "log_level.h"
#include "log_msg.h"

namespace vantor::vnlog {

class Logger;
class PrintBuffer;
struct LastErrorCopy;

using SinkConfig = std::unordered_map<std::string, std::string>;

class VantorLog {
  public:
    static VantorLog* Instance();
    static void Release();
    // Whether the process's use of the library has ended; a call refused
    // for it sets the last error with SetReleasedError.
    static bool Released();
    static void SetReleasedError();
    // Whether a record of level after the release asks for an exit (a
    // critical record with exit on critical on): its call is still made.
    static bool ExitsAfterRelease(LogLevel level);
    // A record call after the release: a critical record still asks for
    // its exit, as before the release; where the call returns, the last
    // error says the library was released.
    static void RecordAfterRelease(const char* module_name, uint64_t module_id, LogLevel level);
    static bool InUserInitHook();

    static void SetGlobalLevel(LogLevel level) {
        global_level_.store(level, std::memory_order_relaxed);
    }
    static LogLevel GetGlobalLevel() { return global_level_.load(std::memory_order_relaxed); }
    static LogLevel GetGlobalMinLevel() {
        return global_min_module_level_.load(std::memory_order_relaxed);
    }

    bool SetAppName(const char* name);
    std::string GetAppName();
    bool SetLogLevel(const char* module_name, LogLevel level);
    LogLevel GetLogLevel(const char* module_name);
    bool LogLevelEnabled(const char* module_name, uint64_t module_id, LogLevel level);
    bool LogLevelEnabled(const char* module_name, LogLevel level);
    bool SetLogPrefixFormat(const std::string& pattern);
    std::string GetLogPrefixFormat();
    bool SetErrorOutputFile(const std::string& path);
    std::string GetErrorOutputFile();
    void SetErrorOutputConsoleEnable(bool enable);
    void SetErrorOutputFunc(const ErrorOutputFunc& func);
    ErrorOutputFunc GetErrorOutputFunc();
    bool SetFileSinkConfig(const std::string& file_name, uint64_t max_size, uint32_t rotate_num,
                           const char* sink_name, bool enable);
    bool GetFileSinkConfig(std::string& file_name, uint64_t& max_size, uint32_t& rotate_num,
                           const char* sink_name);
    bool CreateSink(const std::string& type, const std::string& name);
    bool SetFilePolicy(const std::string& sink_name, const FilePolicyPtr& policy);
    bool SetCustomFileNameFormat(const std::vector<std::string>& values,
                                 const std::vector<std::function<std::string()>>& funcs,
                                 const std::string& format);
    bool SetConsoleLogRedirectFunc(const ConsoleLogFunc& func, const LogFlushFunc& flush_func,
                                   bool keep_console_output);
    ConsoleLogFunc GetConsoleLogRedirectFunc();
    void GetLogStats(LogStats& stats);
    bool GetLogStats(const char* module_name, LogStats& stats);
    bool SetRateLimitOnSingleLog(int count, int period_ms, int max_dropped);
    bool GetRateLimitOnSingleLog(int& count, int& period_ms, int& max_dropped);
    bool SetLogRateLimit(const char* module_name, int count, int period_ms, int max_dropped);
    bool GetLogRateLimit(const char* module_name, int& count, int& period_ms, int& max_dropped);
    bool SetBufferedLogLimit(uint32_t limit);
    uint32_t GetBufferedLogLimit();
    uint32_t GetMaxBufferedLogLimit();
    std::vector<std::string> GetModuleList();
    std::vector<std::string> GetSinkList();
    bool LoadSinkLibrary(const std::string& path, void* arg);

    uint32_t GetErrorNo();
    std::string GetErrorMsg();
    void SetBlockingMode(bool blocking);
    bool GetBlockingMode();
    bool SendFlushMarker(const char* file, int line);
    void SetUnbufferedLevel(LogLevel level);
    void EnableExitOnCritical(int exit_code, const UserExitFunc& func);
    void InitDone();
    void QuitThreadingMode();
    bool EnableCmdControl(bool enable);
    LogContext* GetContext() { return log_context_; }
    static void NotifyAbnormalExit();
    static bool SetMaxPayloadSize(int size);

    bool SetMaxFileSize(uint64_t size);
    uint64_t GetMaxFileSize();

    bool ToggleSinkEnable(const std::string& sink_name, bool enable);
    bool IsSinkEnabled(const std::string& sink_name);
    bool SetSinkLogLevel(const std::string& sink_name, LogLevel level);
    LogLevel GetSinkLogLevel(const std::string& sink_name);
    bool GetSinkStats(const std::string& sink_name, LogStats& stats);
    bool SetSinkConfig(const std::string& sink_name, const std::string& key,
                       const std::string& value);
    SinkConfig GetSinkConfig(const std::string& sink_name);
    bool SetModuleSink(const std::string& module_name, const std::string& sink_name);
    // Applies the JSON configuration file: levels, prefix, application name
    // and sinks.
    bool SetConfigFromFile(const std::string& path);

    static int CountSubStr(const std::string& text, const std::string& pattern);
    void GetVersion(int& major, int& minor, int& patch, std::string& build);
    std::string GetVersionString();

    void ErrorOutput(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    bool LogFmtInternal(const char* module_name, uint64_t module_id, LogLevel level,
                        const char* file, int line, uint64_t pos_id, fmt::string_view format,
                        fmt::format_args args);
    bool LogPrintfC(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                    int line, uint64_t pos_id, const char* format, va_list args);
    bool LogBinary(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                   int line, uint64_t pos_id, const char* description, const uint8_t* data,
                   int length);
    bool CreatePrintBuffer(const char* module_name, uint64_t module_id, LogLevel level,
                           const char* file, int line, uint64_t pos_id, PrintBuffer& buffer);
    void DestroyPrintBuffer(PrintBuffer* buffer, bool drop);

    // Never destroyed: see Release.
    ~VantorLog() = delete;

  private:
    void RefuseUnknownSink(const std::string& sink_name);
    VantorLog();
    // Reports the failure of a logging call, at most ten times per process.
    // refused: the record was refused inside its thread's own record or
    // call, which the dispatcher tells: no failure to report.
    // In line: a call that logged, nearly every one, has nothing to report.
    bool ReportLogFailure(bool result, bool refused) { return result || ReportFailedCall(refused); }
    bool ReportFailedCall(bool refused);
    // Clears the error number and finds the module's logger, reporting when there is none.
    Logger* LoggerForCall(const char* module_name, uint64_t module_id);
    void ReportNoLogger();
    void ReportLastError();
    // The error's text on the error output, made inside the library.
    void ReportError(const LastErrorCopy& error);

    static std::atomic<LogLevel> global_level_;
    static std::atomic<LogLevel> global_min_module_level_;

    LogContext* log_context_;
};

// One per translation unit that uses the library: the last one destroyed at
// process exit releases the core.
class VantorLogInit {
  public:
    VantorLogInit();
    ~VantorLogInit();

    // Whether the release at the end is still to come or under way: a
    // destructor the C library's list of handlers gave another exit's
    // thread has not yet counted itself, or the last one's release has not
    // ended.
    static bool ReleaseNotEnded();
    // In a child of a fork: a release the parent had begun (its last
    // counter gone) is over for the child, which has not its thread. So is
    // one still to come where the parent's exit had begun
    // (parents_exit_begun): the destructor that would count itself may be
    // one the parent's exit had already taken from the list of handlers the
    // child copied, which the child's exit never runs, however far the
    // parent was inside it.
    static void ForgetReleaseUnderWay(bool parents_exit_begun);

    static std::atomic<int32_t> counter_;
    static std::atomic<bool> release_ended_;
    // Set in such a child: its exit waits for no count of the parent's.
    static std::atomic<bool> release_forgotten_;
};

void setup_vnlog_init_hook();

}  // namespace vantor::vnlog

extern "C" bool vnlog_init_by_user(vantor::vnlog::VantorLog* log);
