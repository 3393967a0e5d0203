// The exported wrapper: thin forwards to the log core facade. After the core
// has been released at process exit every call answers false (or its
// documented default) and sets the last error saying why. A call that takes
// a lock a fork takes marks its thread inside the library for its length
// (locking_calls.def), every other call but the records and the flush marker
// (a record too) inside a call: a signal handler's record in either leaves
// the thread the call's last error. Every call's use of the heap is inside
// the library, where such a record is refused: the C library's fork takes
// the allocator's lock after the library's.
#include "vnlog_wrapper/vnlog_wrapper.h"

#include <cstdarg>
#include <exception>
#include <memory>
#include <stdexcept>

#include "../inside_the_library.h"
#include "../log_error_no.h"
#include "../logger.h"
#include "../recycled_alloc.h"
#include "../stream_log.h"
#include "../vantor_log.h"

template <typename Lift>
struct fmt::printf_formatter<vantor::vnlog::HostsField<fmt::printf_context, Lift>>
    : vantor::vnlog::HostsFieldFormatter<fmt::printf_context> {};

namespace vantor::qvx::vnlog_wrapper {

namespace {

using vantor::vnlog::VantorLog;

const vantor::vnlog::VantorLogInit wrapper_log_init;

vantor::vnlog::LogLevel Core(LogLevel level) {
    return static_cast<vantor::vnlog::LogLevel>(level);
}

// The core, or null once it has been released, with the last error saying so.
VantorLog* Live() {
    VantorLog* log = VantorLog::Instance();
    if (log == nullptr) VantorLog::SetReleasedError();
    return log;
}

// The answer of a record call after the release; a critical record's exit
// is asked for all the same.
bool RefusedAfterRelease(const char* module_name, uint64_t module_id, LogLevel level) {
    VantorLog::RecordAfterRelease(module_name, module_id, Core(level));
    return false;
}

// Blocks of the heap taken and given back inside the library, for the
// stream record's object: the C library's fork waits for the allocator's
// lock once its prepare handler took the library's, and a signal handler's
// record that interrupted the allocation or the free would wait for one of
// those while the fork waits for this thread. There it is refused.
template <size_t Size>
struct HeapBlocksInsideTheLibrary {
    static void* Allocate() {
        const vantor::vnlog::InsideTheLibrary inside;
        return ::operator new(Size);
    }
    static void Free(void* block) {
        const vantor::vnlog::InsideTheLibrary inside;
        ::operator delete(block);
    }
};

// Whether a printf field is of a type of the host's own.
bool HasHostsOwnField(fmt::printf_args args) {
    for (int i = 0;; ++i) {
        const auto arg = args.get(i);
        if (!arg) return false;
        if (arg.type() == fmt::detail::type::custom_type) return true;
    }
}

// A field of a type of the host's own is formatted by the host's code,
// which may log as anywhere else: called out to, for that field only.
struct CallOutToTheHost {
    struct State {};
    explicit CallOutToTheHost(State&) {}
    vantor::vnlog::CallingOut calling_out;
};
using HostsPrintfFields = vantor::vnlog::HostsFieldsApart<fmt::printf_context, CallOutToTheHost>;

void FormatWithHostsFields(vantor::vnlog::PrintBuffer& buffer, fmt::string_view format,
                           fmt::printf_args args) {
    CallOutToTheHost::State state;
    const HostsPrintfFields fields(args, state);
    if (fields.Made()) {
        fmt::detail::vprintf(buffer, format, fields.Args());
        return;
    }
    const vantor::vnlog::CallingOut hosts_code;
    fmt::detail::vprintf(buffer, format, args);
}

}  // namespace

VantorLogWrapper* VantorLogWrapper::Instance() {
    static VantorLogWrapper wrapper;
    return &wrapper;
}

bool VantorLogWrapper::SetLogLevel(const char* module_name, LogLevel level) {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr && log->SetLogLevel(module_name, Core(level));
}

LogLevel VantorLogWrapper::GetLogLevel(const char* module_name) const {
    const vantor::vnlog::InsideACall inside;
    VantorLog* log = Live();
    return log != nullptr ? static_cast<LogLevel>(log->GetLogLevel(module_name)) : log_never;
}

bool VantorLogWrapper::SetLogPrefixFormat(const std::string& pattern) {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr && log->SetLogPrefixFormat(pattern);
}

std::string VantorLogWrapper::GetLogPrefixFormat() const {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr ? log->GetLogPrefixFormat() : std::string();
}

bool VantorLogWrapper::SetFileSinkConfig(const std::string& file_name, uint64_t max_size,
                                         uint32_t rotate_num, const char* sink_name, bool enable) {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr &&
           log->SetFileSinkConfig(file_name, max_size, rotate_num, sink_name, enable);
}

bool VantorLogWrapper::GetFileSinkConfig(std::string& file_name, uint64_t& max_size,
                                         uint32_t& rotate_num, const char* sink_name) const {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr && log->GetFileSinkConfig(file_name, max_size, rotate_num, sink_name);
}

bool VantorLogWrapper::ToggleSinkEnable(const std::string& sink_name, bool enable) {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr && log->ToggleSinkEnable(sink_name, enable);
}

bool VantorLogWrapper::IsSinkEnabled(const std::string& sink_name) const {
    const vantor::vnlog::InsideTheLibrary inside;  // locking_calls.def
    VantorLog* log = Live();
    return log != nullptr && log->IsSinkEnabled(sink_name);
}

void VantorLogWrapper::SendFlushMarker(const char* file, int line) {
    if (VantorLog* log = Live()) log->SendFlushMarker(file, line);
}

void VantorLogWrapper::SetUnbufferedLevel(LogLevel level) {
    const vantor::vnlog::InsideACall inside;
    if (VantorLog* log = Live()) log->SetUnbufferedLevel(Core(level));
}

std::string VantorLogWrapper::GetErrorMsg() {
    const vantor::vnlog::InsideACall inside;
    VantorLog* log = VantorLog::Instance();
    return log != nullptr ? log->GetErrorMsg() : vantor::vnlog::GetLastErrorMsg();
}

uint32_t VantorLogWrapper::GetErrorNo() {
    const vantor::vnlog::InsideACall inside;
    VantorLog* log = VantorLog::Instance();
    return log != nullptr ? log->GetErrorNo() : vantor::vnlog::GetLastErrorNo();
}

bool VantorLogWrapper::SetMaxPayloadSize(int bytes) {
    const vantor::vnlog::InsideACall inside;
    return VantorLog::SetMaxPayloadSize(bytes);
}

namespace detail {

uint64_t get_module_id(const char* module_name) {
    return ModuleIdHash(module_name);
}

bool LogLevelEnabled(const char* module_name, uint64_t module_id, LogLevel level) {
    vantor::vnlog::LogLevel global = VantorLog::GetGlobalLevel();
    if (global != vantor::vnlog::log_never) return Core(level) >= global;
    if (Core(level) < VantorLog::GetGlobalMinLevel()) return false;
    VantorLog* log = Live();
    // After the release a critical record's call is still made: it asks
    // for the exit.
    if (log == nullptr) return VantorLog::ExitsAfterRelease(Core(level));
    return log->LogLevelEnabled(module_name, module_id, Core(level));
}

bool LogFmtImpl(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                int line, uint64_t pos_id, fmt::string_view format, fmt::format_args&& args) {
    VantorLog* log = Live();
    if (log == nullptr) return RefusedAfterRelease(module_name, module_id, level);
    return log->LogFmtInternal(module_name, module_id, Core(level), file, line, pos_id, format,
                               args);
}

VNLOG_RECORD_PATH bool LogPrintfC(const char* module_name, uint64_t module_id, LogLevel level,
                                  const char* file, int line, uint64_t pos_id, const char* format,
                                  ...) {
    VantorLog* log = Live();
    if (log == nullptr) return RefusedAfterRelease(module_name, module_id, level);
    va_list args;
    va_start(args, format);
    bool result =
        log->LogPrintfC(module_name, module_id, Core(level), file, line, pos_id, format, args);
    va_end(args);
    return result;
}

bool LogPrintfImpl(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                   int line, uint64_t pos_id, fmt::string_view format, fmt::printf_args&& args) {
    vantor::vnlog::ResetErrorNoOfRecord();
    VantorLog* log = Live();
    if (log == nullptr) return RefusedAfterRelease(module_name, module_id, level);
    vantor::vnlog::PrintBuffer buffer;
    if (!log->CreatePrintBuffer(module_name, module_id, Core(level), file, line, pos_id, buffer)) {
        return false;
    }
    const bool says_its_error = !vantor::vnlog::ThisThreadKeepsItsLastError();
    bool mismatched = false;
    {
        // The formatting's end at the record's room and its refusal of a
        // format are exceptions, made and freed on the heap: inside the
        // library, where a signal handler's record is refused.
        const vantor::vnlog::InsideTheLibrary heap;
        try {
            if (HasHostsOwnField(args)) {
                FormatWithHostsFields(buffer, format, args);
            } else {
                fmt::detail::vprintf(buffer, format, args);
            }
        } catch (const std::overflow_error&) {
            // The text that fits is logged.
        } catch (const std::exception&) {
            mismatched = true;
            if (says_its_error)
                vantor::vnlog::SetLastErrorNoWithPos(__FILE__, __LINE__, vantor::vnlog::KX_EINVAL);
            std::string text(format.data(), format.size());
            log->ErrorOutput(file, line, " mismatched format: %s\n", text.c_str());
        }
    }
    log->DestroyPrintBuffer(&buffer, mismatched);
    return !mismatched;
}

bool LogBinary(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
               int line, uint64_t pos_id, const char* prefix, const uint8_t* data, int length) {
    VantorLog* log = Live();
    if (log == nullptr) return RefusedAfterRelease(module_name, module_id, level);
    return log->LogBinary(module_name, module_id, Core(level), file, line, pos_id, prefix, data,
                          length);
}

StreamLogWrapper::StreamLogWrapper(const char* module_name, uint64_t module_id, LogLevel level,
                                   const char* file, int line, uint64_t pos_id)
    : stream_log_ptr_(std::allocate_shared<vantor::vnlog::StreamLog>(
          vantor::vnlog::OneObjectAllocator<vantor::vnlog::StreamLog, HeapBlocksInsideTheLibrary>(),
          module_name, module_id, Core(level), file, line, pos_id)) {}

}  // namespace detail
}  // namespace vantor::qvx::vnlog_wrapper
