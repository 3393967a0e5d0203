// One log file opened for appending, written in batches with writev, and the
// lock file that serialises opening and rotation between processes.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vantor::vnlog {

// The bytes of one pending write; they stay valid until the message goes.
class DataMsg {
  public:
    virtual ~DataMsg() = default;
    virtual void GetData(void*& data, unsigned long& size) = 0;
};

class FileStore {
  public:
    static constexpr int kMaxIovs = 128;

    FileStore() = default;
    virtual ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    void SetFileName(const std::string& name) { file_name_ = name; }
    void SetLockFileName(const std::string& name) { lock_file_name_ = name; }
    const std::string& GetFileName() const { return file_name_; }
    const std::string& GetLockFileName() const { return lock_file_name_; }
    // 1 to 128 records per batch; other values are refused.
    bool SetIovNum(int64_t num);

    bool OpenFile();
    // Takes up a file opened for appending at name (by open_file), no file
    // being open.
    void AdoptFile(FILE* file, const std::string& name);
    void CloseFile();
    // counted: whether the record counts among the records lost should it
    // never reach the file (a flush marker does not: no host logged it).
    bool WriteMsg(std::unique_ptr<DataMsg>&& msg, bool& written, bool counted = true);
    bool WriteFile(const char* data, int len);
    bool FlushFile();
    bool FlushToDisk();
    int64_t GetFileSize();
    bool IsFileOpened() const { return file_ != nullptr; }
    uint64_t PendingCount() const { return iov_count_; }
    // Records dropped since the last call (a failed write, or a complete
    // batch, a flush or a close with no file open), and the errno of the
    // last failed write (0 when no file was open).
    uint64_t TakeLostRecords();
    bool HasLostRecords() const { return lost_records_ != 0; }
    int LastWriteError() const { return last_write_error_; }
    // Whether the file's name still names the open file (it was not moved
    // or deleted by someone else); a name that cannot be looked at for
    // another reason (no search permission) is taken to still name it, the
    // system's reason in look_error when given (0 where the look was made).
    // size, when given, gets the open file's size from the same look.
    bool NameNamesOpenFile(int64_t* size = nullptr, int* look_error = nullptr) const;
    // Empties the open file.
    bool Truncate();
    // Lets the pending batch go unwritten and uncounted.
    void ForgetPending();
    // The same in a child after a fork, whose batch is its parent's: unfreed
    // here, for the fork may be a signal handler's, whose interrupted code
    // may be inside the allocator. The messages go with the child's first
    // batch written, dropped or closed, as a batch's do.
    void ForgetPendingAfterFork() { iov_count_ = 0; }
    // LastWriteError where the open file was taken away: its descriptor
    // closed by someone else, or its number given to another file. The store
    // then writes nothing more there, never closes that number, and is
    // without a file until it is opened again.
    static constexpr int kTakenAway = -1;
    // True at once while the lock is held.
    bool LockFile();
    void UnlockFile();

    static bool AccessFile(const std::string& path);
    static bool RemoveFile(const std::string& path);
    static bool RenameFile(const std::string& from, const std::string& to);

  private:
    // Bytes written before the kernel is asked to start writing them out.
    // The ask is made on the writing thread and costs it the kernel's
    // mapping and queueing of those pages, plus a fixed part per call: on
    // two processors shared with the logging thread, asks of 4 MiB left it
    // the most time (1.9-2.4M records/s against 1.4-1.9M at 128 KiB), and
    // the sync that ends a run still finds most pages written.
    static constexpr size_t kWritebackBytes = 4 << 20;

    bool WritePending();
    // Drops the pending batch, counting its records as lost.
    void DropPending();
    // The same with no file open, which is then the reason of the loss.
    void DropPendingWithoutFile();
    void StartWriteback(int fd, size_t written);
    // Whether the open descriptor still names the file opened; if not, the
    // file is let go (not closed) and the batch counted lost.
    bool StillItsFile();
    // Lets the taken file go, unclosed.
    void LetGoOfTakenFile();

    std::string file_name_;
    std::string lock_file_name_;
    FILE* file_ = nullptr;
    FILE* lock_file_ = nullptr;
    int64_t iov_num_ = 64;
    uint64_t iov_count_ = 0;
    // The places that hold a message: the batch's, and after a fork those of
    // its parent's batch not yet freed.
    uint64_t held_msgs_ = 0;
    size_t unsynced_bytes_ = 0;
    uint64_t lost_records_ = 0;
    int last_write_error_ = 0;
    // A failed write left the file's last record cut off.
    bool torn_ = false;
    // The opened file's device and inode.
    dev_t open_device_ = 0;
    ino_t open_inode_ = 0;
    // Files let go without a close: their descriptors are someone else's.
    std::vector<FILE*> taken_files_;
    struct iovec iovs_[kMaxIovs] = {};
    std::unique_ptr<DataMsg> data_msgs_[kMaxIovs];
    // Whether each record of the batch counts among those lost.
    bool counted_[kMaxIovs] = {};
    // The records among the batch's from first on that count.
    uint64_t CountedFrom(uint64_t first) const;
};

}  // namespace vantor::vnlog
