/*
 * Keeps a per-core view of which table slots are in use and ends sampling when the last client
 * process has gone. The constructor watches the event FIFO and then scans the tables; both paths
 * register clients through AddDspProcess, which opens a pidfd and watches it. When a pidfd fires,
 * OnProcessExit releases the slots the dead process still held and, if no client is left, stops
 * sampling and closes the nodes. The next FIFO message then rescans and starts again. Table
 * changes are made under a file lock shared with other processes, while process_mutex guards the
 * two maps keyed by pid.
 */
#include "dsp_monitor.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qvx/relay/fixed_name.h"
#include "system_paths.h"
#include "watch_task_runner.h"

namespace vantor::qvx {

namespace {

// lockf counts its range from the current file offset, and length 0 means up to any future end of
// file, so the seek to 0 makes the lock cover the whole file. A wait cut short by a signal is
// begun again; any other error returns without the lock.
void LockTable(int fd) {
    lseek(fd, 0, SEEK_SET);
    while (lockf(fd, F_LOCK, 0) != 0 && errno == EINTR) {
    }
}

// The offset must be 0 again so that the released range is the one LockTable took.
void UnlockTable(int fd) {
    lseek(fd, 0, SEEK_SET);
    lockf(fd, F_ULOCK, 0);
}

// Called by number, so no libc wrapper is needed. The descriptor turns readable when the process
// ends, which is what lets the runner watch for exits; a pid that no longer exists gives -1.
int PidfdOpen(int32_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Device and inode together identify a file whatever its path. If either fstat fails the two count
// as different, so the caller drops the write end.
bool SameFile(int one, int other) {
    struct stat first {};
    struct stat second {};
    return fstat(one, &first) == 0 && fstat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

}  // namespace

EventFifo::EventFifo(const std::string& fifo_path) : path(fifo_path) {
    // Made when missing; another monitor's FIFO is shared. Anything else at
    // the path (a file, a link, a second name of a FIFO elsewhere) is
    // neither read nor written, nor removed at the end.
    std::string why;
    read_fd = OpenFixed(FixedNameId::kDspEvent, path, O_RDONLY | O_CREAT, &why);
    if (read_fd < 0) {
        // Saved at once, because the string and stdio calls that follow may change errno.
        const int err = errno;
        // rfind with position 0 can match only at the start, so this is a prefix test on the
        // reason given by OpenFixed.
        if (why.rfind("can not be made", 0) == 0) {
            std::fprintf(stderr, "mkfifo %s failed, %d error:%s\n\n", path.c_str(), err, std::strerror(err));
        } else {
            std::fprintf(stderr, "open %s failed, error:%s\n\n", path.c_str(), std::strerror(err));
            std::fprintf(stderr, "dsp event fifo %s %s\n", path.c_str(), why.c_str());
        }
        // Not its own FIFO: neither written nor removed.
        path.clear();
        return;
    }
    // Holding a writer keeps the read end from reporting hang-up when the
    // clients close theirs. The same FIFO only: one put at the path between
    // the two opens is another's.
    write_fd = OpenFixed(FixedNameId::kDspEvent, path, O_WRONLY, &why);
    if (write_fd < 0) {
        std::fprintf(stderr, "open %s failed, error:%s\n\n", path.c_str(), std::strerror(errno));
        std::fprintf(stderr, "dsp event fifo %s %s\n", path.c_str(), why.c_str());
    } else if (!SameFile(write_fd, read_fd)) {
        // No call has failed at this point, so errno holds nothing useful and EAGAIN supplies the
        // error text.
        std::fprintf(stderr, "open %s failed, error:%s\n\n", path.c_str(), std::strerror(EAGAIN));
        std::fprintf(stderr, "dsp event fifo %s was replaced between its two opens\n", path.c_str());
        close(write_fd);
        write_fd = -1;
    }
}

// The comparison needs read_fd open, so it is made before the closes. A path cleared by a failed
// constructor makes it false, and nothing is unlinked.
EventFifo::~EventFifo() {
    // Only the FIFO it reads, and only while the path is still that FIFO:
    // what was put there since is another's.
    const bool still = !path.empty() && NamesFileOf(path, read_fd);
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
    if (still) unlink(path.c_str());
}

// Takes one 8-byte message, pid in bytes 0 to 3 and slot in bytes 4 to 7. A short or failed read
// gives pid -1, which AddProcessFd refuses, so callers need no separate error path.
DSPEventMsg EventFifo::ReadMessage(int fd) {
    DSPEventMsg msg{-1, 0};
    if (fd < 1) return msg;
    unsigned char bytes[sizeof(DSPEventMsg)];
    if (read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) return msg;
    std::memcpy(&msg.pid, bytes, 4);
    std::memcpy(&msg.slot, bytes + 4, 4);
    return msg;
}

// The FIFO is watched before the tables are scanned, so a client that arrives during the scan
// still leaves a message. A client seen both ways does no harm, since AddDspProcess only sets its
// slot bit again.
DSPMonitor::DSPMonitor(const MonitorConfig& config,
                       const std::shared_ptr<monitor::WatchTaskRunner>& runner)
    : StatusMonitor(config, runner) {
    const uint32_t n = static_cast<uint32_t>(config.nodes.size());
    if (n == 0 && g_verbose)
        std::fprintf(stderr, "No loading node found for %s\n", config.name.c_str());
    SetCoreNum(n);
    dsp_nodes = std::vector<DspNode>(n);
    SetSamplingTasks({[this] { Run(); }});
    event_fifo = std::make_unique<EventFifo>(SystemPath(FixedPath(FixedNameId::kDspEvent)));
    AddDspEvent();
    if (!ScanNodes() && g_verbose)
        std::fprintf(stderr, "No dsp node found, not start dsp monitor\n");
    // Set whatever the scan found, because clients may still announce themselves through the FIFO
    // later.
    ready.store(true);
}

// The FIFO watch goes first, so that no later message restarts sampling during teardown. Sampling
// must be joined before CloseNodes, because IsCoreBusy reads through the mapping that is unmapped
// there. The pidfds left in process_fds belong to clients that are still running.
DSPMonitor::~DSPMonitor() {
    if (event_fifo && event_fifo->ReadFd() > 0) RemoveWatchTask(event_fifo->ReadFd());
    Stop();
    Join();
    CloseNodes();
    std::lock_guard lock(process_mutex);
    for (const auto& [pid, fd] : process_fds) {
        RemoveWatchTask(fd);
        close(fd);
    }
    process_fds.clear();
}

// Does nothing until a client process has been registered, so a monitor without clients runs no
// sampling.
void DSPMonitor::Start() {
    if (has_process) StatusMonitor::Start();
}

// busy stays null until OpenNode has accepted the core's table, and such a core counts as idle.
// The index is not checked, so core must be below core_num.
bool DSPMonitor::IsCoreBusy(uint32_t core) {
    std::atomic<uint32_t>* busy = dsp_nodes[core].busy;
    return busy != nullptr && busy->load(std::memory_order_acquire) != 0;
}

void DSPMonitor::AddDspEvent() {
    const int fd = event_fifo->ReadFd();
    if (fd <= 0) return;
    AddWatchTask(fd, [this](int ready_fd) { UpdateDspProcess(EventFifo::ReadMessage(ready_fd)); });
}

// While sampling runs, the message itself names the process to add. Once stopped, it serves only
// as a wake-up: its pid and slot are not used, because ScanNodes reads all slots from the tables
// afresh.
void DSPMonitor::UpdateDspProcess(DSPEventMsg msg) {
    if (!stopped.load()) {
        AddDspProcess(msg);
        return;
    }
    Join();  // a stopped sampling thread may not have ended yet
    ScanNodes();
    Start();
}

bool DSPMonitor::ScanNodes() {
    for (uint32_t core = 0; core < core_num; ++core) {
        if (OpenNode(core)) has_process = true;
    }
    return has_process;
}

// Attaches to one core's table and registers the processes in its used slots. node.busy is set
// last, so IsCoreBusy and ReleaseSlot pass over a node whose opening failed half-way. Descriptors
// or a mapping left by such a failure are released by the next OpenNode or by CloseNodes.
bool DSPMonitor::OpenNode(uint32_t core) {
    DspNode& node = dsp_nodes[core];
    const bool batch = Config().batch;
    // A node opened by an earlier scan is opened afresh.
    if (node.table != nullptr) munmap(node.table, kDspTableSize);
    if (node.shm_fd >= 0) close(node.shm_fd);
    if (node.lock_fd >= 0) close(node.lock_fd);
    node.table = nullptr;
    node.busy = nullptr;
    node.shm_fd = node.lock_fd = -1;

    node.lock_path = SystemPath(FixedPath(FixedNameId::kDspLoadingLock, {core}));
    // Only a lock file the DSP client made: a link or a pipe in its place is
    // neither followed nor waited on.
    std::string why;
    node.lock_fd = OpenFixed(FixedNameId::kDspLoadingLock, node.lock_path, O_RDWR, &why);
    if (node.lock_fd < 0) {
        if (batch && g_verbose) {
            std::fprintf(stderr, "dsp%u loading flock open failed, %s\n", core, std::strerror(errno));
            std::fprintf(stderr, "dsp%u loading lock file %s %s\n", core, node.lock_path.c_str(), why.c_str());
        }
        return false;
    }
    // Held from before the table is opened until its slots are read, so that other holders of this
    // lock can not change it in between. Each return below has to unlock first.
    LockTable(node.lock_fd);
    const std::string table = ShmName(Config().nodes[core]);
    node.shm_fd = OpenFixed(FixedNameId::kDspLoadingTable, table, O_RDWR, &why);
    if (node.shm_fd < 0) {
        if (batch && g_verbose) {
            std::fprintf(stderr, "shm open failed\n");
            std::fprintf(stderr, "dsp%u loading table %s %s\n", core, SharedMemoryFile(table).c_str(), why.c_str());
        }
        UnlockTable(node.lock_fd);
        return false;
    }
    struct stat st {};
    void* map = MAP_FAILED;
    // A shorter object would fault when read past its end.
    if (fstat(node.shm_fd, &st) == 0 && st.st_size >= static_cast<off_t>(kDspTableSize))
        map = mmap(nullptr, kDspTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, node.shm_fd, 0);
    if (map == MAP_FAILED) {
        close(node.shm_fd);
        node.shm_fd = -1;
        if (batch) std::fprintf(stderr, "mmap node addr failed\n");
        UnlockTable(node.lock_fd);
        return false;
    }
    node.table = static_cast<DspTable*>(map);
    // Checked before the masks and pids are used, since an object of sufficient size may still
    // have another layout.
    if (node.table->magic != kDspTableMagic) {
        if (batch)
            std::fprintf(stderr,
                         "wrong dsp node, please check whether monitor version match qvx version\n");
        UnlockTable(node.lock_fd);
        return false;
    }
    // A clear bit in free_mask marks a used slot: with 0xfffffffa, bits 0 and 2 are clear, so
    // pids[0] and pids[2] are registered. AddDspProcess fails for a process that has already
    // ended, and such a slot does not count as a client.
    for (uint32_t slot = 0; slot < kDspTableSlots; ++slot) {
        if (node.table->free_mask & (1u << slot)) continue;
        if (AddDspProcess(DSPEventMsg{node.table->pids[slot], slot})) has_process = true;
    }
    UnlockTable(node.lock_fd);
    // has_process belongs to the whole monitor, so a table without a live client still gets its
    // busy pointer once another core has registered one.
    if (!has_process) return false;
    node.busy = &node.table->busy_mask;
    return true;
}

// Each field is reset after its release, so a second call is harmless; the destructor makes one
// after OnProcessExit may already have closed the nodes. Sampling has to be joined beforehand.
void DSPMonitor::CloseNodes() {
    for (DspNode& node : dsp_nodes) {
        if (node.table != nullptr) munmap(node.table, kDspTableSize);
        node.table = nullptr;
        node.busy = nullptr;
        if (node.shm_fd >= 0) close(node.shm_fd);
        node.shm_fd = -1;
        if (node.lock_fd >= 0) close(node.lock_fd);
        node.lock_fd = -1;
    }
}

bool DSPMonitor::AddDspProcess(DSPEventMsg msg) {
    // Anyone may write the FIFO: a slot outside the table is refused.
    if (msg.slot >= kDspTableSlots) return false;
    {
        // A process already watched only gains a bit: slot 3 and then slot 5 give 0x08 | 0x20 =
        // 0x28. The mutex is dropped before AddProcessFd and FindProcessFd, which lock it
        // themselves and would otherwise deadlock.
        std::lock_guard lock(process_mutex);
        auto it = process_slots.find(msg.pid);
        if (it != process_slots.end() && process_fds.count(msg.pid) != 0) {
            it->second |= 1u << msg.slot;
            return true;
        }
    }
    if (!AddProcessFd(msg.pid)) return false;
    const int fd = FindProcessFd(msg.pid);
    {
        std::lock_guard lock(process_mutex);
        // Assigned rather than merged, so a reused pid starts without bits from an earlier
        // process.
        process_slots[msg.pid] = 1u << msg.slot;
    }
    const int32_t pid = msg.pid;
    // The pid is captured by value because msg is gone when the task runs. The watch is removed
    // before the close, as the kernel may give the same descriptor number to the next file opened.
    AddWatchTask(fd, [this, pid](int ready_fd) {
        OnProcessExit(pid);
        RemoveWatchTask(ready_fd);
        close(ready_fd);
    });
    return true;
}

void DSPMonitor::OnProcessExit(int32_t pid) {
    uint32_t slots = 0;
    {
        // The bits are copied out so that process_mutex is not held while ReleaseSlot waits for a
        // file lock that another process may hold.
        std::lock_guard lock(process_mutex);
        auto it = process_slots.find(pid);
        if (it != process_slots.end()) slots = it->second;
    }
    // The bits do not say which core a slot was seen on, so each core is tried and ReleaseSlot
    // checks the owner.
    for (uint32_t core = 0; core < core_num; ++core) {
        for (uint32_t slot = 0; slot < kDspTableSlots; ++slot) {
            if (slots & (1u << slot)) ReleaseSlot(core, slot, pid);
        }
    }
    RemoveProcess(pid);
    // With no process left to watch, the tables are let go; UpdateDspProcess reopens them on the
    // next message.
    if (Empty()) {
        Stop();
        Join();
        CloseNodes();
    }
}

void DSPMonitor::ReleaseSlot(uint32_t core, uint32_t slot, int32_t pid) {
    DspNode& node = dsp_nodes[core];
    if (node.busy == nullptr || node.lock_fd < 0) return;
    LockTable(node.lock_fd);
    // The slot is freed only in tables where the exiting process holds it:
    // elsewhere it belongs to another client.
    const uint32_t bit = 1u << slot;
    const bool held = (node.table->free_mask & bit) == 0 && node.table->pids[slot] == pid;
    // Starts non-zero so that a slot which was not held can not reset the core's load.
    uint32_t busy_left = 1;
    if (held) {
        // fetch_and returns the mask before the change, hence the second & ~bit. With busy 0x9 and
        // slot 3, bit is 0x8 and busy_left is 0x1: slot 0 is still working, so the load is kept.
        busy_left = node.busy->fetch_and(~bit, std::memory_order_acq_rel) & ~bit;
        node.table->free_mask |= bit;
    }
    UnlockTable(node.lock_fd);
    if (held && busy_left == 0) SetLoading(core, 0.0f);
}

// Fails for a negative pid and for a process that has already ended. The entry is overwritten
// without closing an older descriptor, so the pid must not be in the map yet; AddDspProcess checks
// that first.
bool DSPMonitor::AddProcessFd(int32_t pid) {
    if (pid < 0) return false;
    const int fd = PidfdOpen(pid);
    if (fd < 0) return false;
    std::lock_guard lock(process_mutex);
    process_fds[pid] = fd;
    return true;
}

int DSPMonitor::FindProcessFd(int32_t pid) {
    std::lock_guard lock(process_mutex);
    auto it = process_fds.find(pid);
    return it == process_fds.end() ? -1 : it->second;
}

// Only forgets the process. The descriptor is closed by the exit task, and with the entry gone the
// destructor does not close it a second time.
void DSPMonitor::RemoveProcess(int32_t pid) {
    std::lock_guard lock(process_mutex);
    process_fds.erase(pid);
    process_slots.erase(pid);
}

bool DSPMonitor::Empty() {
    std::lock_guard lock(process_mutex);
    return process_fds.empty();
}

}  // namespace vantor::qvx
