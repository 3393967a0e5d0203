// The sink that writes records to a file through a file store, leaving names,
// rotation and old files to its policy. Several processes may share a file:
// opening and rotating happen under the policy's lock file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fork_hooked_sink.h"
#include "data_process.h"
#include "file_policy.h"
#include "file_store.h"

namespace vantor::vnlog {

// One record on its way to the store; keeps the record alive until written.
class SimpleDataMsg : public DataMsg {
  public:
    explicit SimpleDataMsg(std::shared_ptr<LogMsg> msg) : log_msg_(std::move(msg)) {}
    void GetData(void*& data, unsigned long& size) override;

    // One is made and dropped for every record written: reuse the memory.
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);

    std::shared_ptr<LogMsg> log_msg_;
};

// Bytes of its own: a record wrapped in colour codes for this sink alone, so
// that the shared record stays as every other sink sees it.
class OwnedDataMsg : public DataMsg {
  public:
    explicit OwnedDataMsg(std::string bytes) : bytes_(std::move(bytes)) {}
    void GetData(void*& data, unsigned long& size) override {
        data = bytes_.data();
        size = bytes_.size();
    }

  private:
    std::string bytes_;
};

class FileBaseSink : public ForkHookedSink {
  public:
    static constexpr uint64_t kMiB = 1048576;

    explicit FileBaseSink(const std::string& name);
    ~FileBaseSink() override;

    bool Save(std::shared_ptr<LogMsg>& msg) override;
    bool Flush() override;
    bool FlushToDisk() override;
    bool OnSinkEnable() override;
    bool OnSinkDisable() override;
    bool CheckConfig() override;
    virtual bool OnRotateStart() { return true; }
    virtual bool OnRotateEnd() { return true; }
    virtual bool OnConfigCheck() { return true; }
    // Whether the names the sink makes from a file name the system takes
    // all fit as well.
    virtual bool FileNameFits(const std::string&) { return true; }

    bool SetFilePolicy(const FilePolicyPtr& policy);
    const FilePolicyPtr& GetFilePolicy() const { return file_policy_; }
    bool SetFileParameters(const std::string& file, uint64_t max_size_mb, uint32_t rotate);
    // The enabled sink's settings changed without a record passing it by:
    // under the sink's lock its pending batch is written and the file
    // closed, the settings applied and the file opened again, while records
    // that arrive wait for the lock. The settings in force change nothing.
    // reopened tells whether the sink has its file again.
    // force: the file opened again though the settings are those in force
    // (set already by the caller).
    bool ChangeFileParameters(const std::string& file, uint64_t max_size_mb, uint32_t rotate,
                              bool& reopened, bool force = false);
    // The settings of a sink that is off, under its lock, which their
    // readers take.
    bool SetFileParametersUnderLock(const std::string& file, uint64_t max_size_mb, uint32_t rotate);
    bool GetFileParameters(std::string& file, uint64_t& max_size_mb, uint32_t& rotate);
    bool SetIovNum(int n);
    bool ForceRotate();
    bool CheckRotate(int64_t now, bool force);
    bool WriteLogFile(std::shared_ptr<LogMsg>& msg, int64_t now, LogLevel level);
    void LockForFork() override { mutex_.lock(); }
    void UnlockAfterFork() override { mutex_.unlock(); }
    // The store's batch and what a processor caches are both the parent's.
    void ForgetPendingAfterFork() override;
    void FlushIfFree() override;
    // Until the switch-off is applied the open file takes the records
    // before it, with no size check: a host may move the file or change the
    // settings as soon as its call returns.
    void OnSwitchOffAsked() override { closing_.store(true, std::memory_order_relaxed); }
    // The lock file the enable takes.
    bool CanBeSwitchedOn() override;
    // A switch-on that found the switch-off pending: the file stays open.
    void OnSwitchOffWithdrawn() override { closing_.store(false, std::memory_order_relaxed); }
    // Unless the host moved or deleted it meanwhile (as it may once the
    // switch-off returned), or changed the settings: the switch-on makes a
    // file at the name then, for the records after it, taken up where the
    // switch-off stands.
    bool NeedsReopen() override;
    void* PrepareReopen(bool& failed) override;
    bool TakeUpPrepared(void* prepared) override;
    void DropPrepared(void* prepared) override;
    // The same, under mutex_, in a child made without the fork handlers, at
    // the sink's first call there: what it holds is still the parent's.
    // A process whose first record found it a child (its record locks
    // taken by try from then on) is one.
    void ForgetWhatAnotherProcessHeld();

    bool ConfigSetFileOption(const std::string& key, const std::string& value);
    bool ConfigGetFileOption(const std::string& key, std::string& value);

  protected:
    // The policy a sink type installs as it is made, before any other
    // thread reaches the sink: no lock, so that making a sink takes none.
    bool SetOwnFilePolicy(const FilePolicyPtr& policy);
    bool SetFileValue(const std::string& value);
    bool SetMaxSizeValue(const std::string& value);
    bool SetRotateValue(const std::string& value);
    bool SaveData(std::shared_ptr<LogMsg>& msg, bool& written);
    // Flush's work; the caller holds mutex_.
    bool FlushLocked();
    // Runs the size check of a write occasion; the caller holds mutex_.
    void RotateCheckAfterWrite(int64_t now);
    bool OpenLogFile(int64_t now, bool force_rotate, bool refresh_name);
    // CheckConfig's work; the caller holds mutex_.
    bool CheckConfigLocked();
    // OnSinkEnable's and OnSinkDisable's work; the caller holds mutex_.
    bool EnableLocked();
    void DisableLocked();
    // An enable refused for the lock file (reason): said, and the error set.
    void RefuseEnableForTheLock(const std::string& lock_name, int reason);
    void DoRotate();
    void FlushDataProcessCache(bool final);
    bool CloseFile();
    bool OpenFile();
    bool WriteStoreMsg(std::unique_ptr<DataMsg>&& msg, bool& written, bool counted = true);
    // Accounts for the records the store dropped since the last look: the
    // first loss of a run is reported with the reason, its end (a write that
    // reached the file again) with the number lost. what names the call.
    void NoteStoreLosses(const char* what, bool reached_file);
    // Ends a run of failed FlushToDisk calls, telling how many failed.
    void EndDiskFlushFailures(const char* what);
    // Keeps what failed to open and the system's reason, for the enable to
    // tell; called before anything else can change errno.
    void NoteOpenFailure(const std::string& path);
    // True for the first failure to open the file since it was last open:
    // retries stay silent until the file opens again.
    bool FirstOpenFailure();
    // While the sink is enabled without a file (a reopen failed), tries to
    // open it again at the pace of the size check.
    void RetryOpen(int64_t now);
    // The rotation left the live file where it was: empties it, so that the
    // size budget still holds, and says so at a bounded rate.
    void StartLiveFileAfresh();
    // The size check's rotation found the lock file refused (reason): the
    // records go on to the file open, emptied at its share; told once until
    // the lock is held again.
    void GoOnWithoutTheLock(int reason);
    static int64_t MonotonicMicros();

    std::string file_name_;
    int32_t rotate_num_ = 1;
    uint64_t max_size_ = 16 * kMiB;
    uint64_t rotate_size_ = 8 * kMiB;
    std::atomic<bool> show_color_{false};
    bool rotate_on_open_ = false;
    bool first_open_ = true;
    FilePolicyPtr file_policy_;
    DataProcess* data_process_ = nullptr;
    uint64_t last_check_count_ = 0;
    uint64_t write_count_ = 0;
    int64_t last_check_ts_ = 0;
    FileStore file_store_;
    std::mutex mutex_;
    bool flushed_ = false;
    // Set while enabled: the file is meant to be open.
    bool file_wanted_ = false;
    // A switch-off is asked and not yet applied (OnSwitchOffAsked).
    std::atomic<bool> closing_{false};
    bool open_failed_ = false;
    // Whether the size check could not look at the file's name (its
    // directory no longer searchable), told once until a look succeeds.
    bool name_look_failed_ = false;
    // Whether the last size check found the live file's name naming another
    // file (moved or deleted from outside).
    bool name_moved_ = false;
    // Whether the lock file was refused at a rotation since it was last held.
    bool lock_refused_ = false;
    uint64_t lost_records_ = 0;
    uint64_t disk_flush_failures_ = 0;
    std::string open_failure_path_;
    int open_failure_error_ = 0;
    uint64_t records_since_retry_ = 0;
    int64_t last_retry_ts_ = 0;
    uint64_t restarted_count_ = 0;
    // The process the batch and the processor's cache were last forgotten
    // in (0 for none): what they hold since is its own.
    uint64_t held_for_process_ = 0;
};

// Checks a path given as an option; on refusal records KX_EINVAL and the
// reason as the last error message.
bool CheckFileName(const std::string& value);

// The "file" sink type: a file sink with mono rotation.
class FileSink : public FileBaseSink {
  public:
    explicit FileSink(const std::string& name);
};

}  // namespace vantor::vnlog
