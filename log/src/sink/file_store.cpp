#include "file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "../os_utils.h"

namespace vantor::vnlog {

FileStore::~FileStore() {
    CloseFile();
    UnlockFile();
}

bool FileStore::SetIovNum(int64_t num) {
    if (num < 1 || num > kMaxIovs || iov_count_ != 0) return false;
    iov_num_ = num;
    return true;
}

bool FileStore::OpenFile() {
    AdoptFile(os::utils::open_file(file_name_, true), file_name_);
    return file_ != nullptr;
}

void FileStore::AdoptFile(FILE* file, const std::string& name) {
    if (&name != &file_name_) file_name_ = name;
    file_ = file;
    unsynced_bytes_ = 0;
    struct stat opened {};
    if (file_ != nullptr && ::fstat(fileno(file_), &opened) == 0) {
        open_device_ = opened.st_dev;
        open_inode_ = opened.st_ino;
    }
    // A cut-off record is ended only where it lies: a new file has none.
    if (file_ != nullptr && GetFileSize() == 0) torn_ = false;
}

void FileStore::StartWriteback(int fd, size_t written) {
    // Asks the kernel to start writing out what is written so far, without
    // waiting for it: a later sync then finds most pages on disk already and
    // waits for the last stretch alone. Whole pages only, so that the page
    // still being filled is not written twice. A hint: its failure changes
    // nothing, the sync reports its own.
    unsynced_bytes_ += written;
    if (unsynced_bytes_ < kWritebackBytes) return;
    unsynced_bytes_ = 0;
#ifdef __linux__
    static const off_t page = static_cast<off_t>(::sysconf(_SC_PAGESIZE));
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    const off_t whole = page > 0 ? end - end % page : 0;
    if (whole > 0) ::sync_file_range(fd, 0, whole, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

bool FileStore::StillItsFile() {
    struct stat now {};
    if (::fstat(fileno(file_), &now) == 0 && now.st_dev == open_device_ &&
        now.st_ino == open_inode_)
        return true;
    LetGoOfTakenFile();
    last_write_error_ = kTakenAway;
    DropPending();
    return false;
}

void FileStore::LetGoOfTakenFile() {
    // A host that closes every descriptor it did not open, and then opens
    // its own files, may have been given this number again.
    taken_files_.push_back(file_);
    file_ = nullptr;
    torn_ = false;
}

bool FileStore::WritePending() {
    // Checked before each batch: the descriptor must still be the file's.
    if (!StillItsFile()) return false;
    // A short write is finished with further writes; only a write that
    // fails outright (disk full, file size limit) loses the records not yet
    // written whole.
    int fd = fileno(file_);
    if (torn_) {
        // The record an earlier failure cut off gets its line end first, so
        // that the next record starts a line of its own.
        ssize_t ended;
        do {
            ended = ::write(fd, "\n", 1);
        } while (ended < 0 && errno == EINTR);
        if (ended != 1) {
            last_write_error_ = ended < 0 ? errno : ENOSPC;
            DropPending();
            return false;
        }
        torn_ = false;
    }
    struct iovec* next = iovs_;
    int left = static_cast<int>(iov_count_);
    bool ok = true;
    bool cut = false;  // part of *next is written
    bool taken = false;
    size_t total = 0;
    while (left > 0) {
        ssize_t written = ::writev(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            // Closed by someone else since the look above.
            taken = errno == EBADF;
            last_write_error_ = taken ? kTakenAway : errno;
            ok = false;
            break;
        }
        size_t remaining = static_cast<size_t>(written);
        total += remaining;
        while (left > 0 && remaining >= next->iov_len) {
            remaining -= next->iov_len;
            ++next;
            --left;
            cut = false;
        }
        if (left > 0 && written == 0) {
            last_write_error_ = ENOSPC;
            ok = false;  // no progress: give up rather than spin
            break;
        }
        if (left > 0 && remaining > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + remaining;
            next->iov_len -= remaining;
            cut = true;
        }
    }
    if (!ok) {
        lost_records_ += CountedFrom(iov_count_ - static_cast<uint64_t>(left));
        torn_ = cut;
    }
    ForgetPending();
    if (taken) {
        LetGoOfTakenFile();
        return false;
    }
    if (total > 0) StartWriteback(fd, total);
    return ok;
}

uint64_t FileStore::CountedFrom(uint64_t first) const {
    uint64_t counted = 0;
    for (uint64_t k = first; k < iov_count_; ++k) counted += counted_[k] ? 1 : 0;
    return counted;
}

void FileStore::DropPending() {
    lost_records_ += CountedFrom(0);
    ForgetPending();
}

void FileStore::DropPendingWithoutFile() {
    last_write_error_ = 0;
    DropPending();
}

void FileStore::ForgetPending() {
    for (uint64_t k = 0; k < held_msgs_; ++k) data_msgs_[k].reset();
    held_msgs_ = 0;
    iov_count_ = 0;
}

uint64_t FileStore::TakeLostRecords() {
    uint64_t lost = lost_records_;
    lost_records_ = 0;
    return lost;
}

bool FileStore::NameNamesOpenFile(int64_t* size, int* look_error) const {
    if (size != nullptr) *size = 0;
    if (look_error != nullptr) *look_error = 0;
    if (file_ == nullptr) return false;
    struct stat named {};
    struct stat open {};
    if (::fstat(fileno(file_), &open) != 0) return true;  // cannot tell: keep it
    if (size != nullptr) *size = open.st_size;
    if (::stat(file_name_.c_str(), &named) != 0) {
        const int reason = errno;
        if (reason == ENOENT || reason == ENOTDIR) return false;
        if (look_error != nullptr) *look_error = reason;
        return true;
    }
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

bool FileStore::Truncate() {
    if (file_ == nullptr) return false;
    torn_ = false;
    return ::ftruncate(fileno(file_), 0) == 0;
}

void FileStore::CloseFile() {
    if (file_ == nullptr) {
        // Records kept for a file that never came back are lost.
        DropPendingWithoutFile();
        return;
    }
    if (iov_count_ > 0) {
        WritePending();
    } else {
        ForgetPending();  // a parent's messages, held since a fork
    }
    if (file_ == nullptr || !StillItsFile()) return;
    ::fsync(fileno(file_));
    os::utils::close_file(file_);
    file_ = nullptr;
}

bool FileStore::WriteMsg(std::unique_ptr<DataMsg>&& msg, bool& written, bool counted) {
    uint64_t k = iov_count_;
    void* data = nullptr;
    unsigned long size = 0;
    msg->GetData(data, size);
    iovs_[k].iov_base = data;
    iovs_[k].iov_len = size;
    counted_[k] = counted;
    data_msgs_[k] = std::move(msg);
    iov_count_ = k + 1;
    held_msgs_ = std::max(held_msgs_, iov_count_);
    if (static_cast<int64_t>(iov_count_) != iov_num_) {
        written = false;
        return true;
    }
    written = true;
    if (file_ == nullptr) {
        // The whole batch goes: keeping it would make every later record
        // complete it again and fail alone.
        DropPendingWithoutFile();
        return false;
    }
    return WritePending();
}

bool FileStore::WriteFile(const char* data, int len) {
    if (file_ == nullptr || !StillItsFile()) return false;
    os::utils::write_file(file_, data, len);
    return true;
}

bool FileStore::FlushFile() {
    if (iov_count_ == 0) return true;
    if (file_ == nullptr) {
        // A flush promises its records written or lost: an unbuffered
        // record or a flush marker in the batch waits until then.
        DropPendingWithoutFile();
        return false;
    }
    return WritePending();
}

bool FileStore::FlushToDisk() {
    if (file_ == nullptr || !StillItsFile()) return false;
    return ::fsync(fileno(file_)) == 0;
}

int64_t FileStore::GetFileSize() {
    if (file_ == nullptr) return 0;
    return os::utils::get_file_size(file_);
}

bool FileStore::LockFile() {
    // Held already: a second open of the lock file would wait for this one.
    if (lock_file_ != nullptr) return true;
    if (lock_file_name_.empty()) lock_file_name_ = file_name_ + ".lock";
    lock_file_ = os::utils::lock_file(lock_file_name_);
    return lock_file_ != nullptr;
}

void FileStore::UnlockFile() {
    if (lock_file_ == nullptr) return;
    os::utils::unlock_file(lock_file_);
    lock_file_ = nullptr;
}

bool FileStore::AccessFile(const std::string& path) {
    return os::utils::access_file(path, true);
}

bool FileStore::RemoveFile(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool FileStore::RenameFile(const std::string& from, const std::string& to) {
    if (!os::utils::exist_file(from)) return true;
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    // A failure leaves errno at the reason of the step that failed: the
    // rename's, unless the copy or the unlink after it tells another.
    const int reason = errno;
    errno = 0;
    if (os::utils::copy_file(from, to)) return ::unlink(from.c_str()) == 0;
    if (errno == 0) errno = reason;
    return false;
}

}  // namespace vantor::vnlog
