#include "log_error_no.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "inside_the_library.h"

namespace vantor::vnlog {

namespace errorno {
thread_local int32_t log_errorno = 0;
thread_local int32_t line = 0;
thread_local char file[32] = {};
thread_local char log_error_msg[128] = {};
}  // namespace errorno

namespace {

// Whether this thread's last error holds anything: every API call resets it,
// and most find nothing to reset. It keeps the default thread-local model:
// the initial-exec one would mark the library STATIC_TLS, and a program
// could then no longer load it with dlopen after its start.
thread_local bool error_set = false;

const std::pair<int, const char*> errno_map[] = {
    {KX_ENOERROR, "no error"},
    {KX_E2BIG, "value is too big"},
    {KX_EINVAL, "invalid arguments"},
    {KX_EEXIST, "resource already exists"},
    {KX_ENOENT, "no such resource exists"},
    {KX_EACCESS, "resource is denied to access"},
    {KX_ENORESOURCE, "resource is used out"},
    {KX_ENODATA, "no data available"},
    {KX_ENOMEM, "cannot allocate memory"},
    {KX_EAGAIN, "resource temporarily unavailable"},
    {KX_EBUSY, "resource is busy and unavailable"},
    {KX_ENOTSUP, "operation is not supported"},
    {KX_EPERM, "operation is not permitted"},
    {KX_ETIMEOUT, "operation timeouts"},
    {KX_ECANCELED, "operation is cancelled"},
    {KX_EINTERNAL, "internal error"},
    {KX_ENOTLOGERROR, "the guard: not a valid log error number"},
};

void CopyCut(char* dst, size_t capacity, const char* src, size_t length) {
    size_t n = length < capacity - 1 ? length : capacity - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

void ResetErrorNo() {
    if (!error_set) return;
    error_set = false;
    errorno::log_errorno = 0;
    errorno::line = 0;
    errorno::file[0] = '\0';
    errorno::log_error_msg[0] = '\0';
}

bool ThisThreadKeepsItsLastError() {
    return InsideACall::ThisThread();
}

void ResetErrorNoOfRecord() {
    if (!error_set) return;
    if (ThisThreadKeepsItsLastError()) return;
    ResetErrorNo();
}

uint32_t GetLastErrorNo() {
    return static_cast<uint32_t>(errorno::log_errorno);
}

void SetLastErrorNoWithPos(const char* file, int line, LogErrorNo no) {
    error_set = true;
    uint32_t value = static_cast<uint32_t>(no);
    errorno::log_errorno = value <= KX_ENOTLOGERROR ? static_cast<int32_t>(value) : KX_ENOTLOGERROR;
    const char* base = BaseName(file);
    CopyCut(errorno::file, sizeof(errorno::file), base, std::strlen(base));
    errorno::line = line;
}

void SetLastErrorMsg(const std::string& msg) {
    error_set = true;
    CopyCut(errorno::log_error_msg, sizeof(errorno::log_error_msg), msg.data(), msg.size());
}

void SetLastErrorMsg(const char* msg) {
    error_set = true;
    CopyCut(errorno::log_error_msg, sizeof(errorno::log_error_msg), msg, std::strlen(msg));
}

void SetLastErrorMsgFormat(const char* format, ...) {
    error_set = true;
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(errorno::log_error_msg, sizeof(errorno::log_error_msg), format, args) < 0)
        errorno::log_error_msg[0] = '\0';
    va_end(args);
}

void SetBadFileNameMsg(bool empty, char bad) {
    if (empty) {
        SetLastErrorMsg("filename is empty");
    } else if (bad == 'b') {
        SetLastErrorMsg("filename is bad-encoded");
    } else {
        // A control character is shown escaped: a line end or a terminal
        // control sequence would break the text it is printed in.
        const unsigned char c = static_cast<unsigned char>(bad);
        char shown[8];
        if (c == '\n') {
            std::snprintf(shown, sizeof(shown), "\\n");
        } else if (c == '\t') {
            std::snprintf(shown, sizeof(shown), "\\t");
        } else if (c == '\r') {
            std::snprintf(shown, sizeof(shown), "\\r");
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(shown, sizeof(shown), "\\x%02x", c);
        } else {
            std::snprintf(shown, sizeof(shown), "%c", bad);
        }
        SetLastErrorMsgFormat("filename includes unsupported char: [0x%02x/%s]", c, shown);
    }
}

std::string GetLastErrorMsg() {
    return LastErrorCopy::OfThisThread().Text();
}

LastErrorCopy LastErrorCopy::OfThisThread() {
    LastErrorCopy copy{};
    copy.number = errorno::log_errorno;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy.line = errorno::line;
    std::memcpy(copy.file, errorno::file, sizeof(copy.file));
    std::memcpy(copy.message, errorno::log_error_msg, sizeof(copy.message));
    copy.file[sizeof(copy.file) - 1] = '\0';
    copy.message[sizeof(copy.message) - 1] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    copy.changed = errorno::log_errorno != copy.number;
    return copy;
}

void LastErrorCopy::Restore() const {
    ResetErrorNo();
    if (number == 0 && line == 0 && file[0] == '\0' && message[0] == '\0') return;
    error_set = true;
    errorno::log_errorno = number;
    std::memcpy(errorno::file, file, sizeof(errorno::file));
    errorno::line = line;
    std::memcpy(errorno::log_error_msg, message, sizeof(errorno::log_error_msg));
}

std::string LastErrorCopy::Text() const {
    // The C library's fork takes the allocator's lock after its prepare
    // handlers took the library's: a signal handler's record that landed in
    // an allocation here would wait for those while the fork waits for this
    // thread's. Inside the library it is refused (GetErrorMsg's text among
    // these).
    const InsideTheLibrary heap;
    std::string text = "error: ";
    text += BaseName(file);
    // Appended one by one: joining temporaries here trips GCC's -Wrestrict.
    text += ':';
    text += std::to_string(line);
    text += ' ';
    text += std::to_string(number);
    const char* description = GetErrorNoDescription(static_cast<LogErrorNo>(number));
    text += " [";
    text += description != nullptr ? description : "";
    text += "] ";
    text += message;
    text += "\n";
    return text;
}

const char* GetErrorNoDescription(LogErrorNo no) {
    for (const auto& [value, text] : errno_map) {
        if (value == no) return text;
    }
    return nullptr;
}

}  // namespace vantor::vnlog
