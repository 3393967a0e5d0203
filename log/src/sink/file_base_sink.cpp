#include "file_base_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../log_error_no.h"
#include "../os_utils.h"
#include "../recycled_alloc.h"
#include "ansi_color.h"
#include "console_sink.h"
#include "sink_host.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kForkLocks

namespace vantor::vnlog {

namespace {

constexpr int kMaxRenameReports = 10;
constexpr int64_t kCheckPeriodMicros = 9999;
constexpr uint64_t kCheckOccasions = 19;
// After the first reports, one in this many of a repeating failure.
constexpr uint64_t kReportEvery = 100;

// One count for all file sinks of the process.
std::atomic<int> rename_reports{0};

void SetError(const char* file, int line, LogErrorNo no, const std::string& message) {
    SetLastErrorNoWithPos(file, line, no);
    SetLastErrorMsg(message);
}

// A path and the system's reason, as "path (reason)". The last error's
// message is short: a long path gives up its start, never the reason.
std::string PathAndReason(const std::string& path, int error) {
    const std::string reason = std::string(" (") + os::utils::reason_text(error) + ")";
    const size_t room = sizeof(errorno::log_error_msg) - 1;
    if (path.size() + reason.size() <= room || reason.size() + 3 >= room) return path + reason;
    return "..." + path.substr(path.size() - (room - reason.size() - 3)) + reason;
}

// A file's name in a report line, which the error output cuts at 255
// bytes: a long one gives up its start, so that the line's reason and
// counts after it are read.
std::string ShownName(const std::string& path) {
    constexpr size_t kShownBytes = 96;
    if (path.size() <= kShownBytes) return path;
    return "..." + path.substr(path.size() - (kShownBytes - 3));
}

}  // namespace

bool CheckFileName(const std::string& value) {
    char bad = 0;
    if (!os::utils::valid_file_name(value.c_str(), bad)) {
        VNLOG_SET_ERROR(KX_EINVAL);
        SetBadFileNameMsg(value.empty(), bad);
        return false;
    }
    if (!os::utils::file_name_fits(value)) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsg("filename is too long");
        return false;
    }
    return true;
}

void* SimpleDataMsg::operator new(size_t size) {
    if (size != sizeof(SimpleDataMsg)) return ::operator new(size);
    return RecycledBlocks<sizeof(SimpleDataMsg)>::Allocate();
}

void SimpleDataMsg::operator delete(void* block, size_t size) {
    if (size != sizeof(SimpleDataMsg)) {
        ::operator delete(block);
        return;
    }
    RecycledBlocks<sizeof(SimpleDataMsg)>::Free(block);
}

void SimpleDataMsg::GetData(void*& data, unsigned long& size) {
    data = log_msg_->log_buf.header_addr;
    size = static_cast<unsigned long>(
        static_cast<uint32_t>(log_msg_->log_buf.header_size + log_msg_->log_buf.payload_size));
}

FileBaseSink::FileBaseSink(const std::string& name) : ForkHookedSink(name) {
    using namespace std::placeholders;
    for (const char* key : {"ShowColor", "MaxSize", "Rotate", "File", "RotateOnOpen"})
        RegConfigSetFunc(key, std::bind(&FileBaseSink::ConfigSetFileOption, this, _1, _2));
    for (const char* key : {"ShowColor", "MaxSize", "Rotate", "File", "RotateOnOpen", "FilePolicy"})
        RegConfigGetFunc(key, std::bind(&FileBaseSink::ConfigGetFileOption, this, _1, _2));
}

FileBaseSink::~FileBaseSink() {
    file_store_.CloseFile();
}

int64_t FileBaseSink::MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Under the lock the settings take, which read the policy: two hosts'
// threads setting it at once have one of them refused.
bool FileBaseSink::SetFilePolicy(const FilePolicyPtr& policy) {
    std::lock_guard<std::mutex> lock(mutex_);
    return SetOwnFilePolicy(policy);
}

bool FileBaseSink::SetOwnFilePolicy(const FilePolicyPtr& policy) {
    if (file_policy_) {
        VNLOG_SET_ERROR(KX_EEXIST);
        return false;
    }
    file_policy_ = policy;
    return true;
}

// The settings are read and changed under the sink's lock, as its writes
// read them: a read beside a change sees the one or the other.
bool FileBaseSink::ConfigSetFileOption(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (key == "ShowColor") {
        bool show = false;
        if (!ParseBoolOption(value, show)) {
            VNLOG_SET_ERROR(KX_EINVAL);
            return false;
        }
        show_color_.store(show, std::memory_order_relaxed);
        return true;
    }
    if (key == "MaxSize") return SetMaxSizeValue(value);
    if (key == "Rotate") return SetRotateValue(value);
    if (key == "File") return SetFileValue(value);
    if (key == "RotateOnOpen") return ParseBoolOption(value, rotate_on_open_);
    VNLOG_SET_ERROR(KX_ENOENT);
    return false;
}

bool FileBaseSink::ConfigGetFileOption(const std::string& key, std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (key == "ShowColor") {
        value = show_color_.load(std::memory_order_relaxed) ? "true" : "false";
    } else if (key == "MaxSize") {
        value = std::to_string(max_size_ / kMiB);
    } else if (key == "Rotate") {
        value = std::to_string(rotate_num_);
    } else if (key == "File") {
        value = file_name_;
    } else if (key == "RotateOnOpen") {
        value = rotate_on_open_ ? "true" : "false";
    } else if (key == "FilePolicy") {
        value = file_policy_ ? file_policy_->policy_name_ : "None";
    } else {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    return true;
}

bool FileBaseSink::SetMaxSizeValue(const std::string& value) {
    uint64_t n = std::strtoul(value.c_str(), nullptr, 10);
    if (n == 0) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    if (n > SinkHost::MaxFileSize()) {
        VNLOG_SET_ERROR(KX_E2BIG);
        return false;
    }
    if (!file_policy_) {
        SetError(__FILE__, __LINE__, KX_ENOENT, "please set file policy first");
        return false;
    }
    max_size_ = n * kMiB;
    rotate_size_ = max_size_ / static_cast<uint64_t>(rotate_num_ + 1);
    file_policy_->max_size_ = max_size_;
    return true;
}

bool FileBaseSink::SetRotateValue(const std::string& value) {
    uint64_t n = std::strtoul(value.c_str(), nullptr, 10);
    if (n == 0 || n > SinkHost::MaxRotateNum()) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    if (!file_policy_) {
        SetError(__FILE__, __LINE__, KX_ENOENT, "please set file policy first");
        return false;
    }
    rotate_num_ = static_cast<int32_t>(n);
    file_policy_->rotate_num_ = rotate_num_;
    rotate_size_ = max_size_ / static_cast<uint64_t>(rotate_num_ + 1);
    return true;
}

bool FileBaseSink::SetFileValue(const std::string& value) {
    if (!CheckFileName(value)) return false;
    if (!FileNameFits(value)) {
        VNLOG_SET_ERROR(KX_E2BIG);
        SetLastErrorMsg("filename is too long");
        return false;
    }
    if (!file_policy_) {
        SetError(__FILE__, __LINE__, KX_ENOENT, "please set file policy first");
        return false;
    }
    std::string probe = file_policy_->GetLogFileNameForTest(value);
    if (!FileStore::AccessFile(probe)) {
        // The system's reason tells a missing directory, a file in the way,
        // a directory of that name and a permission apart.
        int reason = errno;
        ErrorOutput(__FILE__, __LINE__, "cannot access file: %s\n", ShownName(probe).c_str());
        SetError(__FILE__, __LINE__, KX_EACCESS, PathAndReason(probe, reason));
        return false;
    }
    file_name_ = value;
    file_policy_->file_name_ = value;
    return true;
}

bool FileBaseSink::SetFileParameters(const std::string& file, uint64_t max_size_mb,
                                     uint32_t rotate) {
    return SetFileValue(file) && SetMaxSizeValue(std::to_string(max_size_mb)) &&
           SetRotateValue(std::to_string(rotate));
}

bool FileBaseSink::SetFileParametersUnderLock(const std::string& file, uint64_t max_size_mb,
                                              uint32_t rotate) {
    std::lock_guard<std::mutex> lock(mutex_);
    return SetFileParameters(file, max_size_mb, rotate);
}

bool FileBaseSink::GetFileParameters(std::string& file, uint64_t& max_size_mb, uint32_t& rotate) {
    std::lock_guard<std::mutex> lock(mutex_);
    file = file_name_;
    max_size_mb = max_size_ / kMiB;
    rotate = static_cast<uint32_t>(rotate_num_);
    return true;
}

bool FileBaseSink::SetIovNum(int n) {
    return file_store_.SetIovNum(n);
}

bool FileBaseSink::ForceRotate() {
    if (!first_open_) return false;
    first_open_ = false;
    return rotate_on_open_;
}

// The settings are read under the lock their changes take: a setting call
// on another thread may be changing them beside the enable.
bool FileBaseSink::CheckConfig() {
    std::lock_guard<std::mutex> lock(mutex_);
    return CheckConfigLocked();
}

bool FileBaseSink::CheckConfigLocked() {
    if (file_name_.empty()) {
        SetError(__FILE__, __LINE__, KX_EINVAL, "no file name related argument");
        return false;
    }
    if (!file_policy_) {
        VNLOG_SET_ERROR(KX_ENOENT);
        return false;
    }
    if (!file_policy_->OnConfigCheck()) return false;
    return OnConfigCheck();
}

bool FileBaseSink::WriteStoreMsg(std::unique_ptr<DataMsg>&& msg, bool& written, bool counted) {
    bool ok = file_store_.WriteMsg(std::move(msg), written, counted);
    // Every record passes here; the bookkeeping of losses only when one is
    // new or a run of them is open.
    if (file_store_.HasLostRecords() || lost_records_ > 0)
        NoteStoreLosses("write log failed", ok && written);
    return ok;
}

void FileBaseSink::NoteStoreLosses(const char* what, bool reached_file) {
    // The name is built only for a report.
    uint64_t lost = file_store_.TakeLostRecords();
    if (lost > 0) {
        if (lost_records_ == 0) {
            int error = file_store_.LastWriteError();
            ErrorOutput(__FILE__, __LINE__,
                        "%s. log file %s: %s; %llu records lost, later losses are counted "
                        "until writing resumes",
                        what, ShownName(file_store_.GetFileName()).c_str(),
                        error == FileStore::kTakenAway
                            ? "the file was taken away (its descriptor closed, or given to "
                              "another file), it is opened again by its name"
                        : error != 0 ? std::strerror(error)
                                     : "the file is not open",
                        static_cast<unsigned long long>(lost));
        }
        lost_records_ += lost;
        return;
    }
    if (reached_file && lost_records_ > 0) {
        ErrorOutput(__FILE__, __LINE__, "write log resumed. log file %s: %llu records were lost",
                    ShownName(file_store_.GetFileName()).c_str(),
                    static_cast<unsigned long long>(lost_records_));
        lost_records_ = 0;
    }
}

void FileBaseSink::NoteOpenFailure(const std::string& path) {
    open_failure_error_ = errno;
    open_failure_path_ = path;
}

bool FileBaseSink::FirstOpenFailure() {
    if (open_failed_) return false;
    open_failed_ = true;
    return true;
}

void FileBaseSink::RetryOpen(int64_t now) {
    if (file_store_.IsFileOpened() || !file_wanted_ || closing_.load(std::memory_order_relaxed))
        return;
    if (++records_since_retry_ <= kCheckOccasions &&
        static_cast<uint64_t>(now - last_retry_ts_) <= kCheckPeriodMicros)
        return;
    records_since_retry_ = 0;
    last_retry_ts_ = now;
    OpenLogFile(now, false, false);
}

void FileBaseSink::StartLiveFileAfresh() {
    int64_t dropped = file_store_.GetFileSize();
    if (!file_store_.Truncate()) return;
    uint64_t count = ++restarted_count_;
    if (count <= static_cast<uint64_t>(kMaxRenameReports) || count % kReportEvery == 0) {
        ErrorOutput(__FILE__, __LINE__,
                    "cannot rotate log file %s: it is started afresh, %lld bytes dropped "
                    "(%llu times so far)",
                    ShownName(file_store_.GetFileName()).c_str(), static_cast<long long>(dropped),
                    static_cast<unsigned long long>(count));
    }
}

bool FileBaseSink::SaveData(std::shared_ptr<LogMsg>& msg, bool& written) {
    written = false;
    std::unique_ptr<DataMsg> data;
    bool colour = show_color_.load(std::memory_order_relaxed);
    std::string coloured;
    if (colour) {
        const LogBuf& buf = msg->log_buf;
        coloured = ansi_color::Coloured(msg->log_info.level, buf.header_addr,
                                        static_cast<uint32_t>(buf.header_size + buf.payload_size));
    }
    if (data_process_ != nullptr) {
        if (colour) {
            // The processor copies the bytes at once: a view of the coloured
            // text stands in for the record.
            auto view = std::make_shared<LogMsg>(*msg);
            view->log_buf.header_addr = coloured.data();
            view->log_buf.header_size = static_cast<int32_t>(coloured.size());
            view->log_buf.payload_size = 0;
            data = data_process_->ProcessData(view);
        } else {
            data = data_process_->ProcessData(msg);
        }
        if (!data) return true;
    } else if (colour) {
        data = std::make_unique<OwnedDataMsg>(std::move(coloured));
    } else {
        data = std::make_unique<SimpleDataMsg>(msg);
    }
    return WriteStoreMsg(std::move(data), written, !msg->log_info.flush_marker);
}

bool FileBaseSink::CheckRotate(int64_t now, bool force) {
    write_count_ += 1;
    if (!force && static_cast<uint64_t>(now - last_check_ts_) <= kCheckPeriodMicros &&
        write_count_ - last_check_count_ <= kCheckOccasions)
        return false;
    last_check_count_ = write_count_;
    last_check_ts_ = now;
    // A live file moved or deleted from outside is reopened by its name.
    int64_t size = 0;
    int look_error = 0;
    bool named = file_store_.NameNamesOpenFile(&size, &look_error);
    // A name that cannot be looked at (a host that gave up the permission
    // to search its directory) cannot be told from a moved file: the
    // records go on to the file open, and that is said once, with why.
    if (look_error != 0 && !name_look_failed_) {
        ErrorOutput(__FILE__, __LINE__,
                    "cannot check the name of log file %s (%s); records go on to the file "
                    "open, which may have been moved",
                    ShownName(file_store_.GetFileName()).c_str(),
                    os::utils::reason_text(look_error));
    }
    name_look_failed_ = look_error != 0;
    name_moved_ = !named;
    return static_cast<uint64_t>(size) >= rotate_size_ || !named;
}

void FileBaseSink::RotateCheckAfterWrite(int64_t now) {
    if (closing_.load(std::memory_order_relaxed) || !CheckRotate(now, false)) return;
    // The lock is taken before the file is let go: a host that can no
    // longer open the lock file (one that dropped root, its log in a
    // directory of root's alone) could not open the live file again either.
    // A file moved from outside is let go all the same: it is no longer
    // the live file.
    if (!name_moved_) {
        if (!file_store_.LockFile()) {
            GoOnWithoutTheLock(errno);
            return;
        }
        lock_refused_ = false;
    }
    file_store_.CloseFile();
    OpenLogFile(now, false, false);
}

void FileBaseSink::GoOnWithoutTheLock(int reason) {
    if (!lock_refused_) {
        lock_refused_ = true;
        ErrorOutput(__FILE__, __LINE__,
                    "cannot hold file lock: %s (%s); records go on to the file open, emptied at "
                    "its share of the size",
                    ShownName(file_store_.GetLockFileName()).c_str(),
                    os::utils::reason_text(reason));
    }
    StartLiveFileAfresh();
}

bool FileBaseSink::WriteLogFile(std::shared_ptr<LogMsg>& msg, int64_t now, LogLevel) {
    RetryOpen(now);
    bool written = false;
    bool result = SaveData(msg, written);
    if (result && (written || flushed_)) {
        flushed_ = false;
        RotateCheckAfterWrite(now);
    }
    return result;
}

bool FileBaseSink::Save(std::shared_ptr<LogMsg>& msg) {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!LockForRecord(lock)) return false;
    ForgetWhatAnotherProcessHeld();
    // A record that reached the sink as it was switched off comes after the
    // switch-off: it is refused as the sink off refuses it, and neither
    // waits in the batch for a later file nor opens this one again.
    if (!file_wanted_) return false;
    return WriteLogFile(msg, msg->log_info.mono_ts, msg->log_info.level);
}

bool FileBaseSink::Flush() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!LockForRecord(lock)) return false;
    return FlushLocked();
}

void FileBaseSink::FlushIfFree() {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (lock.owns_lock()) FlushLocked();
}

bool FileBaseSink::FlushLocked() {
    ForgetWhatAnotherProcessHeld();
    RetryOpen(MonotonicMicros());
    if (data_process_ != nullptr) FlushDataProcessCache(false);
    bool pending = file_store_.PendingCount() > 0;
    // Without a file (the retry above failed) the batch is counted lost.
    bool result = file_store_.FlushFile();
    NoteStoreLosses("flush file failed", result && pending);
    flushed_ = true;
    return result;
}

bool FileBaseSink::FlushToDisk() {
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    if (!LockForRecord(lock)) return false;
    bool opened = file_store_.IsFileOpened();
    bool result = file_store_.FlushToDisk();
    int error = errno;
    // Every unbuffered record asks for this: a run of failures is told
    // once when it starts and once when it ends, as the losses are.
    if (!result) {
        if (disk_flush_failures_++ == 0) {
            ErrorOutput(__FILE__, __LINE__,
                        "FlushToDisk failed. log file %s: %s; later failures are counted until "
                        "it succeeds",
                        ShownName(file_store_.GetFileName()).c_str(),
                        opened ? std::strerror(error) : "the file is not open");
        }
    } else {
        EndDiskFlushFailures("FlushToDisk resumed");
    }
    return result;
}

void FileBaseSink::EndDiskFlushFailures(const char* what) {
    if (disk_flush_failures_ == 0) return;
    ErrorOutput(__FILE__, __LINE__, "%s. log file %s: FlushToDisk failed %llu times", what,
                ShownName(file_store_.GetFileName()).c_str(),
                static_cast<unsigned long long>(disk_flush_failures_));
    disk_flush_failures_ = 0;
}

void FileBaseSink::FlushDataProcessCache(bool final) {
    for (auto& data : data_process_->FlushCachedData(final)) {
        bool written = false;
        WriteStoreMsg(std::move(data), written);
    }
}

void FileBaseSink::ForgetPendingAfterFork() {
    // Nothing freed or allocated: a signal handler's fork runs this in its
    // child inside the handler.
    file_store_.ForgetPendingAfterFork();
    if (data_process_ != nullptr) data_process_->ForgetCachedAfterFork();
    // The parent reports its own losses; the child counts only its own.
    file_store_.TakeLostRecords();
    lost_records_ = 0;
    disk_flush_failures_ = 0;
    held_for_process_ = os::utils::process_token();
}

void FileBaseSink::ForgetWhatAnotherProcessHeld() {
    // Only a child made without the fork handlers writes itself with what
    // the sink held at the fork: it takes its record locks by try.
    if (!RecordLocksTakenByTry() || held_for_process_ == os::utils::process_token()) return;
    ForgetPendingAfterFork();
}

bool FileBaseSink::CloseFile() {
    if (data_process_ != nullptr) FlushDataProcessCache(true);
    file_store_.CloseFile();
    return true;
}

bool FileBaseSink::OpenFile() {
    if (!file_store_.OpenFile()) return false;
    if (data_process_ != nullptr) data_process_->OnFileOpen();
    return true;
}

bool FileBaseSink::OpenLogFile(int64_t now, bool force_rotate, bool refresh_name) {
    // A cancel acted on between the lock and its let-go would leave the
    // lock held while the sink sits idle: it waits until the open is done.
    os::utils::CancelOff no_cancel;
    if (!file_store_.LockFile()) {
        NoteOpenFailure(file_store_.GetLockFileName());
        if (FirstOpenFailure()) {
            ErrorOutput(__FILE__, __LINE__, "cannot hold file lock: %s (%s)",
                        ShownName(file_store_.GetLockFileName()).c_str(),
                        os::utils::reason_text(open_failure_error_));
        }
        return false;
    }
    if (refresh_name) file_store_.SetFileName(file_policy_->GetLogFileName());
    if (!OpenFile()) {
        NoteOpenFailure(file_store_.GetFileName());
        file_store_.UnlockFile();
        if (FirstOpenFailure()) {
            ErrorOutput(__FILE__, __LINE__, "cannot open file: %s (%s)",
                        ShownName(file_store_.GetFileName()).c_str(),
                        os::utils::reason_text(open_failure_error_));
        }
        return false;
    }
    if (open_failed_) {
        open_failed_ = false;
        ErrorOutput(__FILE__, __LINE__, "log file %s is open again",
                    ShownName(file_store_.GetFileName()).c_str());
    }
    if (!(force_rotate && file_store_.GetFileSize() > 0)) {
        write_count_ += 1;
        last_check_count_ = write_count_;
        last_check_ts_ = now;
        if (static_cast<uint64_t>(file_store_.GetFileSize()) < rotate_size_) {
            file_store_.UnlockFile();
            return true;
        }
    }
    CloseFile();
    DoRotate();
    file_store_.SetFileName(file_policy_->GetLogFileName());
    bool opened = OpenFile();
    if (!opened) NoteOpenFailure(file_store_.GetFileName());
    if (opened && static_cast<uint64_t>(file_store_.GetFileSize()) >= rotate_size_)
        StartLiveFileAfresh();
    file_store_.UnlockFile();
    if (!opened) {
        if (FirstOpenFailure()) {
            ErrorOutput(__FILE__, __LINE__, "cannot open file: %s (%s)",
                        ShownName(file_store_.GetFileName()).c_str(),
                        os::utils::reason_text(open_failure_error_));
        }
        return false;
    }
    return true;
}

void FileBaseSink::DoRotate() {
    file_policy_->OnRotateStart();
    OnRotateStart();
    for (const auto& dir : file_policy_->GetCreateDirList()) os::utils::access_path(dir);
    auto plan = file_policy_->GetRotateFileList();
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
        if (FileStore::RenameFile(it->first, it->second)) continue;
        int reason = errno;
        if (rename_reports.fetch_add(1) < kMaxRenameReports) {
            ErrorOutput(__FILE__, __LINE__, "rename file: %s -> %s failed (%s)",
                        ShownName(it->first).c_str(), ShownName(it->second).c_str(),
                        std::strerror(reason));
        }
    }
    for (const auto& path : file_policy_->GetRemovedFileList()) FileStore::RemoveFile(path);
    for (const auto& dir : file_policy_->GetRemovedDirList()) os::utils::remove_path(dir);
    OnRotateEnd();
    file_policy_->OnRotateEnd();
}

// A host's switch and settings write what the sink held, and take and let
// go of the file's lock, on the host's thread: a cancel waits until they end,
// so that no batch is left to be written again and no lock stays held.
bool FileBaseSink::OnSinkEnable() {
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    return EnableLocked();
}

bool FileBaseSink::ChangeFileParameters(const std::string& file, uint64_t max_size_mb,
                                        uint32_t rotate, bool& reopened, bool force) {
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!force && file == file_name_ && max_size_mb > 0 && max_size_mb <= SinkHost::MaxFileSize() &&
        max_size_mb * kMiB == max_size_ && rotate == static_cast<uint32_t>(rotate_num_)) {
        reopened = true;
        return true;
    }
    DisableLocked();
    const bool result = SetFileParameters(file, max_size_mb, rotate);
    reopened = CheckConfigLocked() && EnableLocked();
    return result;
}

bool FileBaseSink::EnableLocked() {
    closing_.store(false, std::memory_order_relaxed);
    if (!file_policy_ || !file_policy_->OnSinkEnable()) return false;
    if (file_store_.IsFileOpened()) {
        file_wanted_ = true;
        return true;
    }
    // An enable that fails is reported whatever failed before.
    open_failed_ = false;
    file_store_.SetLockFileName(file_policy_->GetLockFileName());
    if (!file_store_.LockFile()) {
        RefuseEnableForTheLock(file_store_.GetLockFileName(), errno);
        return false;
    }
    std::vector<std::string> files = file_policy_->GetMatchedFileList();
    uint64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        bool remove = i >= static_cast<size_t>(rotate_num_ > 0 ? rotate_num_ : 0);
        if (!remove) {
            FILE* file = os::utils::open_file(files[i], false);
            if (file == nullptr) continue;
            total += static_cast<uint64_t>(os::utils::get_file_size(file));
            os::utils::close_file(file);
            remove = total >= max_size_;
        }
        if (remove) {
            for (size_t j = i; j < files.size(); ++j) ::unlink(files[j].c_str());
            break;
        }
    }
    file_store_.UnlockFile();
    bool force = first_open_ ? rotate_on_open_ : false;
    first_open_ = false;
    file_wanted_ = OpenLogFile(MonotonicMicros(), force, true);
    if (!file_wanted_)
        SetError(__FILE__, __LINE__, KX_EACCESS,
                 PathAndReason(open_failure_path_, open_failure_error_));
    return file_wanted_;
}

void FileBaseSink::RefuseEnableForTheLock(const std::string& lock_name, int reason) {
    // Its records from now on reach no file, though they are taken.
    ErrorOutput(__FILE__, __LINE__,
                "cannot hold file lock: %s (%s); the file sink stays off until an enable "
                "succeeds",
                ShownName(lock_name).c_str(), os::utils::reason_text(reason));
    SetError(__FILE__, __LINE__, KX_EACCESS, PathAndReason(lock_name, reason));
}

bool FileBaseSink::CanBeSwitchedOn() {
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_policy_) return false;
    const std::string lock_name = file_policy_->GetLockFileName();
    FILE* held = os::utils::lock_file(lock_name);
    if (held == nullptr) {
        RefuseEnableForTheLock(lock_name, errno);
        return false;
    }
    os::utils::unlock_file(held);
    return true;
}

namespace {
// A file a switch-on made at the sink's name.
struct PreparedFile {
    FILE* file;
    std::string name;
};
}  // namespace

bool FileBaseSink::NeedsReopen() {
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    return !file_store_.IsFileOpened() || !file_store_.NameNamesOpenFile();
}

void* FileBaseSink::PrepareReopen(bool& failed) {
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    failed = false;
    if (!file_policy_) return nullptr;
    std::string name = file_policy_->GetLogFileName();
    FILE* file = os::utils::open_file(name, true);
    if (file == nullptr) {
        failed = true;
        SetError(__FILE__, __LINE__, KX_EACCESS, PathAndReason(name, errno));
        return nullptr;
    }
    return new PreparedFile{file, std::move(name)};
}

bool FileBaseSink::TakeUpPrepared(void* prepared) {
    std::unique_ptr<PreparedFile> made(static_cast<PreparedFile*>(prepared));
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_wanted_ && (!file_policy_ || !file_policy_->OnSinkEnable())) {
        os::utils::close_file(made->file);
        return false;
    }
    // The records before the switch-off went to the file open; those after
    // the switch-on go to the one it made.
    CloseFile();
    file_store_.AdoptFile(made->file, made->name);
    if (data_process_ != nullptr) data_process_->OnFileOpen();
    closing_.store(false, std::memory_order_relaxed);
    file_wanted_ = true;
    first_open_ = false;
    write_count_ += 1;
    last_check_count_ = write_count_;
    last_check_ts_ = MonotonicMicros();
    return true;
}

void FileBaseSink::DropPrepared(void* prepared) {
    std::unique_ptr<PreparedFile> made(static_cast<PreparedFile*>(prepared));
    os::utils::close_file(made->file);
}

bool FileBaseSink::OnSinkDisable() {
    os::utils::CancelOff no_cancel;
    std::lock_guard<std::mutex> lock(mutex_);
    DisableLocked();
    return true;
}

void FileBaseSink::DisableLocked() {
    closing_.store(false, std::memory_order_relaxed);
    ForgetWhatAnotherProcessHeld();
    if (file_policy_) file_policy_->OnSinkDisable();
    file_wanted_ = false;
    // Records a processor holds belong to this file: write them before it closes.
    CloseFile();
    NoteStoreLosses("write log failed", false);
    // A run of losses still open ends here: the next enable starts counting
    // afresh, against whatever file it opens.
    EndDiskFlushFailures("sink disabled");
    if (lost_records_ > 0) {
        ErrorOutput(__FILE__, __LINE__, "sink disabled. log file %s: %llu records were lost",
                    ShownName(file_store_.GetFileName()).c_str(),
                    static_cast<unsigned long long>(lost_records_));
        lost_records_ = 0;
    }
}

FileSink::FileSink(const std::string& name) : FileBaseSink(name) {
    SetOwnFilePolicy(std::make_shared<MonoRotatePolicy>());
}

}  // namespace vantor::vnlog
