#include "log_error_output.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "exit_watch.h"
#include "inside_the_library.h"
#include "log_error_no.h"
#include "log_msg.h"
#include "log_report.h"
#include "os_utils.h"

namespace vantor::vnlog {

namespace {
const char kErrorPrefixPattern[] = "[%P:%n %H:%M:%S:%e] ";
}

LogErrorOutput::LogErrorOutput(const ProcessIdentity* identity, Executor* executor)
    : executor_(executor), identity_(identity) {
    app_name_version_ = identity_->Version();
    SetErrorOutputPrefix(identity_->AppName(), identity_->Pid());
}

LogErrorOutput::~LogErrorOutput() {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
    file_store_.CloseFile();
}

void LogErrorOutput::SetOutputFunc(const ErrorOutputFunc& func) {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
    output_func_ = func;
    has_output_func_.store(static_cast<bool>(output_func_));
}

ErrorOutputFunc LogErrorOutput::GetOutputFunc() {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
    return output_func_;
}

void LogErrorOutput::SetErrorOutputPrefix(const std::string& app_name, int pid) {
    formatter_.SetPattern(kErrorPrefixPattern);
    formatter_.SetAppName(app_name);
    formatter_.SetPid(pid);
}

bool LogErrorOutput::SetOutputFile(const std::string& path) {
    char bad = 0;
    if (!os::utils::valid_file_name(path.c_str(), bad)) {
        VNLOG_SET_ERROR(KX_EINVAL);
        SetBadFileNameMsg(bad == 'a', bad);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
    if (file_output_enabled_.load()) {
        VNLOG_SET_ERROR(KX_EEXIST);
        SetLastErrorMsg(path);
        return false;
    }
    if (!FileStore::AccessFile(path)) {
        VNLOG_SET_ERROR(KX_EACCESS);
        SetLastErrorMsg(path);
        return false;
    }
    file_store_.SetFileName(path);
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    file_store_.SetLockFileName(directory + "." + base + ".lock");
    if (!OpenFile()) {
        SetLastErrorMsg(path);
        return false;
    }
    file_output_enabled_.store(true);
    return true;
}

std::string LogErrorOutput::GetOutputFile() {
    std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
    return file_store_.GetFileName();
}

bool LogErrorOutput::OpenFile() {
    if (!file_store_.LockFile()) {
        VNLOG_SET_ERROR(KX_EACCESS);
        return false;
    }
    if (!file_store_.OpenFile()) {
        file_store_.UnlockFile();
        VNLOG_SET_ERROR(KX_EACCESS);
        return false;
    }
    if (file_store_.GetFileSize() >= max_file_size_) {
        file_store_.CloseFile();
        const std::string& name = file_store_.GetFileName();
        if (!FileStore::RenameFile(name, name + ".1")) {
            FileStore::RemoveFile(name);
            FileStore::RemoveFile(name + ".1");
        }
        file_store_.OpenFile();
    }
    file_store_.UnlockFile();
    return true;
}

void LogErrorOutput::SaveFile(std::string_view text) {
    file_store_.WriteFile(text.data(), static_cast<int>(text.size()));
    if (file_store_.IsFileOpened() && file_store_.GetFileSize() >= max_file_size_) {
        file_store_.CloseFile();
        OpenFile();
    }
}

namespace {
// The room of a report line on the stack: a report of ReportError's (255
// characters at most) with its source position and line end.
constexpr size_t kLineRoom = 512;
}  // namespace

void LogErrorOutput::Output(const char* file, int line, std::string_view text) {
    char positioned[kLineRoom];
    const int head = std::snprintf(positioned, sizeof(positioned), "%s:%d ", BaseName(file), line);
    if (head < 0) return;
    size_t size = std::min(static_cast<size_t>(head), sizeof(positioned) - 2);
    const size_t body = std::min(text.size(), sizeof(positioned) - 1 - size);
    std::memcpy(positioned + size, text.data(), body);
    size += body;
    if (positioned[size - 1] != '\n') positioned[size++] = '\n';
    Output(std::string_view(positioned, size));
}

void LogErrorOutput::Output(std::string_view text) {
    // Its locks, the conversion to local time's among them, are a fork's:
    // a host's thread reporting a refusal here is inside the library.
    InsideTheLibrary inside;
    // Standard error, a file and the application's function may each wait.
    ExitWait wait(ExitWaitId::kErrorOutput, nullptr, ExitWait::kDuringAnExit);
    struct timeval now {};
    gettimeofday(&now, nullptr);
    LogInfo info{};
    info.system_ts = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    time_t seconds = now.tv_sec;
    // From the offsets kept while they hold, as a record's time is: the C
    // library's conversion may allocate. A child forked without the fork
    // handlers does not wait for a lock its parent's threads may hold.
    os::utils::record_local_time(seconds, &info.system_tm, identity_->InOwnProcess());

    char message[128 + kLineRoom];
    size_t prefix_length = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
        uint64_t version = identity_->Version();
        if (version != app_name_version_) {
            SetErrorOutputPrefix(identity_->AppName(), identity_->Pid());
            app_name_version_ = version;
        }
        if (formatter_.max_len() <= 128) {
            prefix_length = static_cast<size_t>(formatter_.Format(&info, message, 128) - message);
        }
    }
    // A text longer than the room (a caller's own) is joined on the heap.
    std::string joined;
    std::string_view whole;
    if (text.size() <= sizeof(message) - prefix_length) {
        std::memcpy(message + prefix_length, text.data(), text.size());
        whole = std::string_view(message, prefix_length + text.size());
    } else {
        joined.assign(message, prefix_length);
        joined.append(text);
        whole = joined;
    }
    if (console_output_enabled_.load()) {
        [[maybe_unused]] ssize_t written = ::write(2, whole.data(), whole.size());
    }
    if (has_output_func_.load() || file_output_enabled_.load()) {
        std::lock_guard<std::mutex> lock(mutex_);  // exit wait: kErrorOutput kNotOnTheWayOut
        if (output_func_) output_func_(whole.data(), static_cast<int>(whole.size()));
        if (file_output_enabled_.load()) SaveFile(whole);
    }
}

}  // namespace vantor::vnlog
