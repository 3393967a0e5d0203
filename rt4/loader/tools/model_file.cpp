#include "model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_logger.h"

extern char** environ;

namespace kxrt4_tools {
namespace {

std::mutex last_error_mutex;
// The error records since the last take, first first: the first names the
// cause, those after it its consequences.
std::string last_error;
size_t kept_errors = 0;
size_t dropped_errors = 0;
// Enough for a cause and what it led to; a flood of records stays bounded.
constexpr size_t kKeptErrors = 4;

// The message of a record: what follows "<file>:<line>: " after the thread id.
std::string_view MessageOf(std::string_view line) {
    size_t at = line.find("] pid:");
    if (at != std::string_view::npos) at = line.find(" tid:", at);
    if (at != std::string_view::npos) at = line.find(' ', at + 1);
    if (at != std::string_view::npos) at = line.find(": ", at + 1);
    return at == std::string_view::npos ? line : line.substr(at + 2);
}

// KXRT4_LOG_DEST=stderr: the runtime writes every record there itself.
bool copy_on_stderr = false;

int64_t KeepErrors(const char* line, size_t length, const char*, uint32_t level, uint64_t, uint64_t, uint64_t,
                   void*) {
    const std::string_view text(line, length);
    if (level >= KXRT4_LOG_LEVEL_ERROR) {
        std::lock_guard lock(last_error_mutex);
        if (kept_errors == kKeptErrors) {
            ++dropped_errors;
        } else {
            if (kept_errors++ > 0) last_error += "; ";
            last_error += MessageOf(text);
        }
    } else if (!copy_on_stderr) {
        // After what the tool has printed so far, also when both streams go
        // to one pipe or file (where standard output is block-buffered).
        std::fflush(stdout);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    }
    return 0;
}

// The tool's logger, alive until the process ends: the instance keeps it.
Kxrt4ObjectHandle capture_logger{};

}  // namespace

bool InstallErrorCapture(const char* tool) {
    const char* destination = std::getenv("KXRT4_LOG_DEST");
    copy_on_stderr = destination != nullptr && std::strcmp(destination, "stderr") == 0;
    Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_WARN, &KeepErrors, nullptr};
    Kxrt4ObjectHandle builder{}, pre_init{};
    if (kxrt4LoggerCreate(&config, &capture_logger) != KXRT4_STATUS_OK) return true;
    if (kxrt4PreInitBuilderCreate(&builder) != KXRT4_STATUS_OK ||
        kxrt4PreInitBuilderRegisterLogger(builder, capture_logger) != KXRT4_STATUS_OK)
        return true;
    // The runtime reads its settings here, and reports a refused one itself;
    // every later call would report it again.
    const Kxrt4Status status = kxrt4PreInitBuilderInto(&builder, &pre_init);
    if (status == KXRT4_STATUS_OK) return true;
    std::string settings;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, "KXRT4_", 6) != 0) continue;
        settings += settings.empty() ? "" : " ";
        settings += *entry;
    }
    if (settings.empty())
        std::fprintf(stderr, "%s: the model runtime does not start: %s\n", tool, StatusWithCause(status).c_str());
    else
        std::fprintf(stderr, "%s: the model runtime does not start with its settings from the environment: %s\n",
                     tool, settings.c_str());
    return false;
}

bool MakeInstance(int32_t march) {
    Kxrt4ObjectHandle builder{}, instance{};
    if (kxrt4InstanceBuilderCreate(march, &builder) != KXRT4_STATUS_OK) return false;
    if (capture_logger.object) kxrt4InstanceBuilderRegisterLogger(builder, capture_logger);
    return kxrt4InstanceBuilderInto(&builder, &instance) == KXRT4_STATUS_OK;
}

std::string TakeLastError() {
    std::lock_guard lock(last_error_mutex);
    std::string errors = std::exchange(last_error, std::string());
    if (dropped_errors > 0) errors += "; and " + std::to_string(dropped_errors) + " more";
    kept_errors = 0;
    dropped_errors = 0;
    return errors;
}

std::string StatusWithCause(Kxrt4Status status) {
    std::string text = std::string(kxrt4StatusGetCString(status)) + " (" + std::to_string(status) + ")";
    // An error the runtime recovered from is not the cause of a success.
    if (const std::string cause = TakeLastError(); !cause.empty() && status != KXRT4_STATUS_OK) text += ": " + cause;
    return text;
}

std::string UnreadableFile(const char* path) {
    // Not blocked by a named pipe that has no writer.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    std::string reason;
    if (::fstat(fd, &status) != 0) {
        reason = std::strerror(errno);
    } else if (S_ISDIR(status.st_mode)) {
        reason = std::strerror(EISDIR);
    } else if (S_ISREG(status.st_mode) && status.st_size == 0) {
        reason = "the file is empty";
    }
    ::close(fd);
    return reason;
}

std::string WriteWhole(const char* path, const uint8_t* bytes, size_t size) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    std::string reason;
    for (size_t done = 0; done < size && reason.empty();) {
        const ssize_t written = ::write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) reason = std::strerror(written < 0 ? errno : EIO);
        else done += static_cast<size_t>(written);
    }
    if (::close(fd) != 0 && reason.empty()) reason = std::strerror(errno);
    return reason;
}

bool IsHelp(const char* argument) { return std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0; }

}  // namespace kxrt4_tools
