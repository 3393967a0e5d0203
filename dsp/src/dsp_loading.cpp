#include "dsp_loading.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "dsp_log.h"
#include "qvx/relay/fixed_name.h"

namespace vantor::dsp {

namespace {

constexpr uint32_t kAllFree = 0xFFFFFFFFu;

const char* ErrorText() { return std::strerror(errno); }

// Only the monitor's FIFO of one name, opened to write: anything else at the
// path, or a FIFO that is also another's under a second name, is never
// written (-1, logged).
int OpenEventFifo(const std::string& fifo) {
    std::string why;
    const int fd = qvx::OpenFixed(qvx::FixedNameId::kDspEvent, fifo, O_WRONLY, &why);
    // Looked at again right before the write: a second name put there since.
    if (fd >= 0 && qvx::IsOnlyNameOf(fd, fifo, &why)) return fd;
    const char* error = ErrorText();
    DSP_LOGD("open {} failed, error:{}\n", fifo, error);
    DSP_LOGD("dsp event fifo {} {}", fifo, why);
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace

std::string LoadingTableName(uint32_t core) { return qvx::FixedPath(qvx::FixedNameId::kDspLoadingTable, {core}); }

std::string LoadingLockPath(uint32_t core) { return qvx::FixedPath(qvx::FixedNameId::kDspLoadingLock, {core}); }

std::string DspEventFifoPath() { return qvx::FixedPath(qvx::FixedNameId::kDspEvent); }

DspLoading::DspLoading(uint32_t core) : core_(core) {
    DSP_LOGD("Start DSP loading");
    lock_path_ = LoadingLockPath(core);
    // Made when missing; a link, a pipe or another file's second name in
    // its place is neither followed nor waited on.
    std::string why;
    lock_fd_ = qvx::OpenFixed(qvx::FixedNameId::kDspLoadingLock, lock_path_, O_RDWR | O_CREAT, &why);
    if (lock_fd_ < 0) {
        const char* error = ErrorText();
        DSP_LOGE("Create file lock for dsp{} loading failed, {}", core, error);
        DSP_LOGE("dsp{} loading lock file {} {}", core, lock_path_, why);
        return;
    }
    DSP_LOGD("Attempting to acquire file lock for monitor shared memory");
    Lock();
    const int32_t pid = static_cast<int32_t>(getpid());
    DSP_LOGD("dsp {} loading locked by {}", core, pid);
    if (InitShm() != 0) {
        Unlock();
        close(lock_fd_);
        lock_fd_ = -1;
        return;
    }
    slot_ = GetValidIndex();
    if (slot_ < 0) {
        DSP_LOGE("no valid dsp pid index found, might too much qvx process, valid mask:{:X}",
                 table_->free_mask);
        Unlock();
        close(lock_fd_);
        lock_fd_ = -1;
        return;
    }
    slot_bit_ = 1u << slot_;
    clear_mask_ = ~slot_bit_;
    table_->pids[slot_] = pid;
    table_->free_mask &= clear_mask_;
    DSP_LOGD("dsp{} loading valid mask: {:X}", core, table_->free_mask);
    busy_ = &table_->busy_mask;
    DSP_LOGD("dsp busy is lock free: {}", std::atomic<uint32_t>::is_always_lock_free);
    Unlock();

    fifo_fd_ = OpenEventFifo(DspEventFifoPath());
    if (fifo_fd_ < 0) return;
    DSP_LOGD("dsp{} loading write msg pid:{}, idx:{}", core, pid, slot_);
    const int32_t event[2] = {pid, slot_};
    if (write(fifo_fd_, event, sizeof(event)) != static_cast<ssize_t>(sizeof(event))) {
        DSP_LOGE("dsp{} loading write faild, {}", core, ErrorText());
    }
}

DspLoading::~DspLoading() {
    bool remove_name = false;
    if (lock_fd_ >= 0 && table_ != nullptr) {
        Lock();
        if (slot_ >= 0) table_->free_mask |= slot_bit_;
        // The table's name goes only when no process holds a slot any more:
        // the others, and the monitor, keep using it.
        remove_name = table_->free_mask == kAllFree;
        // Only while the name is still this table: what was put there since
        // is another's.
        if (remove_name && NamesTable()) shm_unlink(table_name_.c_str());
        Unlock();
    }
    busy_ = nullptr;
    if (table_ != nullptr) munmap(table_, kLoadingTableSize);
    table_ = nullptr;
    if (table_fd_ >= 0) close(table_fd_);
    if (lock_fd_ >= 0) close(lock_fd_);
    if (fifo_fd_ >= 0) close(fifo_fd_);
}

void DspLoading::Lock() {
    lseek(lock_fd_, 0, SEEK_SET);
    while (lockf(lock_fd_, F_LOCK, 0) != 0 && errno == EINTR) {
    }
}

void DspLoading::Unlock() {
    lseek(lock_fd_, 0, SEEK_SET);
    lockf(lock_fd_, F_ULOCK, 0);
}

int DspLoading::InitShm() {
    table_name_ = LoadingTableName(core_);
    std::string why;
    const std::string file = qvx::SharedMemoryFile(table_name_);
    table_fd_ = qvx::OpenFixed(qvx::FixedNameId::kDspLoadingTable, table_name_, O_RDWR | O_CREAT, &why);
    if (table_fd_ < 0) {
        const char* error = ErrorText();
        DSP_LOGE("Create shm {} failed, {}", table_name_, error);
        DSP_LOGE("dsp loading table {} {}", file, why);
        return -1;
    }
    struct stat st {};
    if (fstat(table_fd_, &st) != 0) {
        DSP_LOGE("Get dsp node memory size failed, {}", ErrorText());
        return -1;
    }
    // Only a table this user or root made: its owner can shorten it at any
    // time, and every process that maps it then dies at its next busy mark.
    if (st.st_uid != geteuid() && st.st_uid != 0) {
        DSP_LOGE("Create shm {} failed, {}", table_name_, std::strerror(EPERM));
        DSP_LOGE("dsp loading table {} is owned by uid {}, neither this process's user (uid {}) nor root, and is "
                 "not taken",
                 file, static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
        close(table_fd_);
        table_fd_ = -1;
        return -1;
    }
    // A table of another size is taken for one that nobody has laid out
    // yet: it is sized before it is mapped, while its one name is this.
    const bool fresh = st.st_size != static_cast<off_t>(kLoadingTableSize);
    if (fresh && !qvx::IsOnlyNameOf(table_fd_, file, &why)) {
        const char* error = ErrorText();
        DSP_LOGE("Failed to truncate dsp node memory, {}", error);
        DSP_LOGE("dsp loading table {} {}", file, why);
        return -1;
    }
    if (fresh) {
        DSP_LOGD("first create dsp loading shared memeory");
        const int rc = ftruncate(table_fd_, kLoadingTableSize);
        if (rc != 0) {
            DSP_LOGE("Failed to truncate dsp node memory, {}", ErrorText());
            return rc;
        }
    }
    void* map = mmap(nullptr, kLoadingTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, table_fd_, 0);
    if (map == MAP_FAILED) {
        DSP_LOGE("Failed to map dsp node memory, {}", ErrorText());
        return -1;
    }
    table_ = static_cast<LoadingTable*>(map);
    if (fresh) {
        std::memset(map, 0, kLoadingTableSize);
        table_->magic = kLoadingMagic;
        table_->version = 1;
        table_->slot_count = kLoadingSlots;
        table_->free_mask = kAllFree;
    }
    return 0;
}

int DspLoading::GetValidIndex() {
    if (table_ == nullptr) return -1;
    DSP_LOGD("dsp loading valid mask: {:X}", table_->free_mask);
    if (table_->free_mask != 0) return __builtin_ctz(table_->free_mask);
    for (int i = 0; i < kLoadingSlots; ++i) {
        if (!CheckAlive(table_->pids[i])) {
            table_->free_mask |= 1u << i;
            return i;
        }
    }
    return -1;
}

bool DspLoading::NamesTable() const { return qvx::NamesFileOf(qvx::SharedMemoryFile(table_name_), table_fd_); }

bool DspLoading::CheckAlive(int32_t pid) {
    if (pid < 0) return false;
    struct stat st {};
    return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
}

void DspLoading::IncLoading() {
    if (busy_ == nullptr) return;
    // The count and the bit change together, so that the bit is set exactly
    // while an op is in flight even when sends and replies race.
    std::lock_guard<std::mutex> lock(count_mutex_);
    if (count_.fetch_add(1, std::memory_order_acq_rel) + 1 > 0) {
        busy_->fetch_or(slot_bit_, std::memory_order_relaxed);
    }
}

void DspLoading::DecLoading() {
    if (busy_ == nullptr) return;
    std::lock_guard<std::mutex> lock(count_mutex_);
    if (count_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
        busy_->fetch_and(clear_mask_, std::memory_order_relaxed);
    }
}

}  // namespace vantor::dsp
