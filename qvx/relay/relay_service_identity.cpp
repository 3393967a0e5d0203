#include "relay/relay_service_identity.h"

#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"
#include "relay/fixed_name.h"
#include "relay/queue_limit_hint.h"
#include "relay/queue_util.h"
#include "relay/relay_identity.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace relay {

// The descriptors whose locks tell that this service runs: its queue, its
// start record and its lock file. A child it forks (a helper of a task or
// of a plug-in) lets go of them at once, or their locks would outlive the
// service: its clients would take it for one that runs, and no new service
// could start.
std::atomic<int> service_queue_held{-1};
std::atomic<int> start_record_held{-1};
std::atomic<int> lock_file_held{-1};

}  // namespace relay

namespace {

constexpr long kConnectCheckMs = 100;
constexpr int kConnectChecks = static_cast<int>(relay::kServiceConnectBoundMs / kConnectCheckMs);
// A client's probe may hold the lock shared for a moment; a starting
// service looks a few times before it concludes another one runs.
constexpr int kLockAttempts = 5;
constexpr long kLockRetryMs = 20;

using relay::CloseQueue;
using relay::FileIdentity;
using relay::IdentityOf;
using relay::LogErrno;
using relay::lock_file_held;
using relay::service_queue_held;
using relay::start_record_held;

// What the start record holds: the identities of the service's queue and
// task-id counter (all zero without a counter), the process of the service,
// which its clients watch for its exit, and whether it is stopping (1) or
// runs (0). The writer holds the record locked for its life: what it says
// is a live service's word, whichever pid namespace the pid is of.
struct StartRecord {
    uint64_t queue_dev;
    uint64_t queue_ino;
    uint64_t counter_dev;
    uint64_t counter_ino;
    uint64_t pid;
    uint64_t stopping;
};

enum class RecordState { kNone, kStale, kHeld };

// True while the writer of the record of that descriptor still holds it.
bool RecordHeld(int descriptor) {
    if (descriptor < 0) return false;
    if (flock(descriptor, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    // Taken for the look only: nobody else is kept from it.
    flock(descriptor, LOCK_UN);
    return false;
}

// Reads the start record; kHeld only when its writer still holds it, which
// a service that died no longer does. Without waiting or following a link:
// a pipe put at the path must not hold a client up. With kept, a held
// record's descriptor is handed over there (-1 otherwise).
RecordState ReadStartRecord(StartRecord& record, std::string* fault = nullptr, int* kept = nullptr) {
    if (kept) *kept = -1;
    const std::string path = ServerMessageQueues::GetStartRecord();
    std::string why;
    const int descriptor = OpenFixed(FixedNameId::kStartRecord, path, O_RDONLY, &why);
    if (descriptor < 0) {
        const int err = errno;
        if (fault) *fault = err == ENOENT ? "is missing" : why;
        return err == ENOENT ? RecordState::kNone : RecordState::kStale;
    }
    const bool held = RecordHeld(descriptor);
    // A record without the last word (a service that does not say it
    // stops) is a running one's.
    record.stopping = 0;
    const bool read_whole =
        held && pread(descriptor, &record, sizeof(record), 0) >= static_cast<ssize_t>(offsetof(StartRecord, stopping));
    if (kept && read_whole) {
        *kept = descriptor;
    } else {
        close(descriptor);
    }
    if (fault) {
        if (!held) {
            *fault = "is held by no running service (an earlier service's, or another program's)";
        } else if (!read_whole) {
            *fault = "is short";
        } else {
            *fault = "names another queue than " + ServerMessageQueues::GetPidFile();
        }
    }
    return read_whole ? RecordState::kHeld : RecordState::kStale;
}

bool SameObject(int descriptor, uint64_t dev, uint64_t ino) {
    const FileIdentity identity = IdentityOf(descriptor);
    return identity.ino != 0 && identity.dev == dev && identity.ino == ino;
}

// True when the lock path names a regular file; otherwise false, with why
// saying what is there instead, or empty when nothing is.
bool LockFileThere(std::string& why) {
    const int descriptor = OpenFixed(FixedNameId::kServiceLock, ServerMessageQueues::GetPidLock(), O_RDONLY, &why);
    if (descriptor >= 0) {
        close(descriptor);
        why.clear();
        return true;
    }
    if (errno == ENOENT) why.clear();
    return false;
}

// The process /proc/locks lists as holding a lock on the file of info, as
// this process's pid namespace numbers it (0 for one it does not see);
// -1 when it lists none. It names each locked file by its device and
// inode, which takes no access to the file itself; a line of a process
// that waits for the lock ("->") comes after its holder's.
long ListedHolderOf(const struct stat& info) {
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return -1;
    char* line = nullptr;
    size_t capacity = 0;
    long holder = -1;
    while (holder < 0 && getline(&line, &capacity, locks) != -1) {
        char* save = nullptr;
        const char* before = "";
        bool waits = false;
        for (char* word = strtok_r(line, " \t\n", &save); word != nullptr && holder < 0;
             word = strtok_r(nullptr, " \t\n", &save)) {
            waits = waits || std::strcmp(word, "->") == 0;
            unsigned major_number = 0;
            unsigned minor_number = 0;
            unsigned long inode = 0;
            int used = 0;
            if (!waits && std::sscanf(word, "%x:%x:%lu%n", &major_number, &minor_number, &inode, &used) == 3 &&
                word[used] == '\0' && major_number == major(info.st_dev) && minor_number == minor(info.st_dev) &&
                inode == info.st_ino) {
                char* end = nullptr;
                const long pid = std::strtol(before, &end, 10);
                holder = end != before && *end == '\0' && pid > 0 ? pid : 0;
            }
            before = word;
        }
    }
    std::free(line);
    std::fclose(locks);
    return holder;
}

// True when some process holds a lock on the file of info. /proc/locks is
// read a page at a time, each read going on from its place in a list that
// other processes' locks come and go in: a lock held throughout is skipped
// where locks listed before it went between two reads (a busy machine's
// list fills many pages). A look that finds none is made again, within a
// bound of time as well as of looks: the kernel walks the list from its
// start for every page, so one look at a machine of a great many locks
// takes long by itself.
// The holder found as ListedHolderOf gives it; -1 when none.
long HolderOf(const struct stat& info) {
    constexpr int kLooks = 32;
    constexpr auto kLookingBound = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    for (int look = 0; look < kLooks; ++look) {
        if (const long holder = ListedHolderOf(info); holder >= 0) return holder;
        if (std::chrono::steady_clock::now() - start >= kLookingBound) break;
    }
    return -1;
}

bool LockedByAnyone(const struct stat& info) { return HolderOf(info) >= 0; }

// Who holds the service's lock file, as what follows "(" in a refusal:
// "process 1234 holds /var/run/qvx_relay_s.lock" by the kernel's list of
// locks, never by a pid a record gives (another namespace's, or reused);
// "it holds ..." where that list names no process of this namespace.
std::string HolderOfTheLock() {
    const std::string path = ServerMessageQueues::GetPidLock();
    struct stat info {};
    const long holder = lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? HolderOf(info) : -1;
    return (holder > 0 ? "process " + std::to_string(holder) : std::string("it")) + " holds " + path;
}

// What a client is told when the service's lock file is there and not its
// to open: whether a service holds it, whose it is, and what the client
// must be to reach it. Empty when that is not so.
std::string ServiceOutOfReach() {
    const std::string path = ServerMessageQueues::GetPidLock();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const int descriptor = OpenFixed(FixedNameId::kServiceLock, path, O_RDONLY);
    if (descriptor >= 0) {
        close(descriptor);
        return {};
    }
    if (errno != EACCES && errno != EPERM) return {};
    const int err = errno;
    return std::string(LockedByAnyone(info) ? "qvx_service runs" : "qvx_service's lock file is there") + " as uid " +
           std::to_string(info.st_uid) + ", group " + std::to_string(info.st_gid) + " (its lock file " + path + ": " +
           std::strerror(err) + "), out of reach of this client (uid " + std::to_string(geteuid()) +
           "): a client must run as the service's user or in its group.";
}

// The descriptor of the running service's record when it names this queue,
// with what it says in record; -1 otherwise.
int RecordNaming(int queue, StartRecord& record) {
    int held = -1;
    if (ReadStartRecord(record, nullptr, &held) != RecordState::kHeld) return -1;
    if (SameObject(queue, record.queue_dev, record.queue_ino)) return held;
    close(held);
    return -1;
}

// True while the service that created the queue runs: it holds the queue
// locked for its life, and the lock goes with its process, whatever is
// done to its files and whatever its record says of it.
bool QueueHeld(int queue) {
    if (queue < 0) return false;
    if (flock(queue, LOCK_SH | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    // Taken for the look only: a dead service's queue, held by nobody.
    flock(queue, LOCK_UN);
    return false;
}

// A descriptor of the process that wrote a record that holder still holds,
// readable once that process exits; -1 when none can be had. The record is
// looked at after the process is: held then, its writer was alive, so the
// number named no process that took it over since.
int OpenWriterOf(const StartRecord& record, int holder) {
    if (record.pid == 0 || record.pid > static_cast<uint64_t>(INT32_MAX)) return -1;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(record.pid), 0));
    if (process < 0) relay::NoteDescriptorRefusal(errno);
    if (process < 0 || RecordHeld(holder)) return process;
    close(process);
    return -1;
}

bool Exited(int process) {
    pollfd watch{process, POLLIN, 0};
    return poll(&watch, 1, 0) > 0;
}

// Whether a running service other than the one of own_queue holds the
// service's names: the record in place is held by its writer and names the
// queue now at the queue's name, the service that made that queue holds it,
// and the lock at its path is held. A record or a lock that a plain process
// holds is no service. Else false, with why saying what was found. With
// found, what that service's record says is stored there.
bool AnotherServiceRuns(int own_queue, std::string& why, StartRecord* found = nullptr) {
    StartRecord record{};
    int held = -1;
    std::string fault;
    if (ReadStartRecord(record, &fault, &held) != RecordState::kHeld) {
        why = "its start record " + ServerMessageQueues::GetStartRecord() + " " + fault;
        return false;
    }
    close(held);
    const std::string name = ServerMessageQueues::GetPidFile();
    const mqd_t queue = OpenMessageQueue(name, O_WRONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) {
        why = "the queue " + name + " its start record " + ServerMessageQueues::GetStartRecord() + " names is missing";
        return false;
    }
    const bool named = SameObject(queue, record.queue_dev, record.queue_ino);
    const bool own = own_queue >= 0 && relay::SameFile(queue, own_queue);
    const bool queue_held = QueueHeld(queue);
    CloseQueue(queue);
    if (!named) {
        why = "its start record " + ServerMessageQueues::GetStartRecord() + " names another queue than " + name;
    } else if (own) {
        why = "its start record " + ServerMessageQueues::GetStartRecord() + " names this service's queue " + name;
    } else if (!queue_held) {
        why = "the queue " + name + " its start record names is held by no running service";
    } else if (!ServerMessageQueues::Available()) {
        why = "nobody holds its lock file " + ServerMessageQueues::GetPidLock();
    } else {
        if (found) *found = record;
        return true;
    }
    return false;
}

void LetGoOfServiceLocksInChild() {
    for (std::atomic<int>* held : {&service_queue_held, &start_record_held, &lock_file_held}) {
        const int descriptor = held->exchange(-1, std::memory_order_relaxed);
        if (descriptor < 0) continue;
        // Put over the number rather than closed: the child's own copies of
        // the service's objects close that number later.
        const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing < 0) continue;
        dup3(nothing, descriptor, O_CLOEXEC);
        close(nothing);
    }
}

#ifdef KX_QVX_TEST_SEAMS
std::atomic<void (*)()> service_locked_hook{nullptr};

void ServiceLockedStep() {
    if (auto hook = service_locked_hook.load(std::memory_order_acquire)) hook();
}
std::atomic<void (*)()> lock_kept_hook{nullptr};

void LockKeptStep() {
    if (auto hook = lock_kept_hook.load(std::memory_order_acquire)) hook();
}
std::atomic<int> stopping_service_wait_ms{0};

int StoppingServiceWaitMs() {
    const int wait_ms = stopping_service_wait_ms.load(std::memory_order_relaxed);
    return wait_ms > 0 ? wait_ms : relay::kStoppingServiceWaitMs;
}
#else
void ServiceLockedStep() {}
void LockKeptStep() {}
constexpr int StoppingServiceWaitMs() { return relay::kStoppingServiceWaitMs; }
#endif

}  // namespace

#ifdef KX_QVX_TEST_SEAMS
void SetServiceLockedHookForTest(void (*hook)()) { service_locked_hook.store(hook, std::memory_order_release); }
void SetLockKeptHookForTest(void (*hook)()) { lock_kept_hook.store(hook, std::memory_order_release); }
void SetStoppingServiceWaitForTest(int wait_ms) { stopping_service_wait_ms.store(wait_ms, std::memory_order_relaxed); }
#endif

int ClientMessageQueues::ConnectOnce() {
    if (!ServerMessageQueues::Available()) return -1;
    // A service that is starting is looked at again later.
    return OpenServiceQueue() == 0 ? 0 : -1;
}

int ClientMessageQueues::OpenServiceQueue() {
    // Blocking, so that a send may wait a bounded while for room in a full
    // queue (Send): a waiting sender gets the next place that frees, before
    // a client that keeps trying without waiting.
    mqd_t queue = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_WRONLY | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) {
        // The service takes its lock before it creates its queue.
        if (errno == ENOENT) return 1;
        relay::NoteDescriptorRefusal(errno);
        LogErrno("mq_open");
        return -1;
    }
    // A dead service's queue stays until a new one removes it: only the
    // queue that the running service's record names, and that its service
    // still holds, is its own.
    StartRecord content{};
    const int record = RecordNaming(queue, content);
    int process = -1;
    if (record >= 0) {
        process = OpenWriterOf(content, record);
        close(record);
    }
    // A queue that its service no longer holds is a dead one's, whatever
    // record names it.
    if (record < 0 || !QueueHeld(queue) || (process >= 0 && Exited(process))) {
        if (process >= 0) close(process);
        CloseQueue(queue);
        return 1;
    }
    if (service_process_ >= 0) close(service_process_);
    service_process_ = process;
    // Remembered so that a restart, which replaces the queue, is noticed.
    struct stat info {};
    fstat(queue, &info);
    service_dev_ = info.st_dev;
    service_ino_ = info.st_ino;
    send_queue_ = queue;
    // A service of another user reads the requests and writes the answers
    // through the group it shares with this client: give this client's
    // queues the service's group.
    for (int own_queue : {recv_queue_.load(), request_queue_}) {
        struct stat own {};
        if (own_queue >= 0 && fstat(own_queue, &own) == 0 && own.st_gid != info.st_gid &&
            fchown(own_queue, static_cast<uid_t>(-1), info.st_gid) != 0) {
            QVX_LOGW("Client msg queue can not join group {} of the relay server, errno {}.", info.st_gid, errno);
        }
    }
    return 0;
}

int ClientMessageQueues::Connect() {
    if (send_queue_ >= 0) {
        QVX_LOGW("Client Send Msg queue has been already created.");
        return 0;
    }
    QVX_LOGD("Connect to relay server");
    // A service that holds its lock but has no queue yet is starting: it is
    // waited for within the same bound as one that has not started.
    bool starting = false;
    for (int check = 0; check < kConnectChecks; ++check) {
        starting = ServerMessageQueues::Available();
        if (starting) {
            const int opened = OpenServiceQueue();
            if (opened <= 0) return opened;
        } else if (const std::string out_of_reach = ServiceOutOfReach(); !out_of_reach.empty()) {
            // A client of another user is told at once: no wait makes the
            // service's files its own.
            QVX_LOGE("Connect to relay server failed.");
            QVX_LOGE("{}", out_of_reach);
            return -1;
        }
        relay::SleepMs(kConnectCheckMs);
    }
    QVX_LOGE("Connect to relay server failed.");
    StartRecord record{};
    const mqd_t queue = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const bool queue_missing = queue == static_cast<mqd_t>(-1) && errno == ENOENT;
    if (queue != static_cast<mqd_t>(-1)) CloseQueue(queue);
    if (starting && queue_missing) {
        QVX_LOGE("qvx_service holds {} but has not created its queue {} within {} ms: its queue {} is missing.",
                 ServerMessageQueues::GetPidLock(), ServerMessageQueues::GetPidFile(),
                 kConnectChecks * kConnectCheckMs, ServerMessageQueues::GetPidFile());
    } else if (std::string fault; starting && ReadStartRecord(record, &fault) == RecordState::kNone) {
        QVX_LOGE("qvx_service holds {} and its queue {} is there, but its start record {} is missing: not written "
                 "within {} ms.",
                 ServerMessageQueues::GetPidLock(), ServerMessageQueues::GetPidFile(),
                 ServerMessageQueues::GetStartRecord(), kConnectChecks * kConnectCheckMs);
    } else if (starting) {
        QVX_LOGE("qvx_service holds {}, but its start record {} {}: it has named no queue {} of it within {} ms.",
                 ServerMessageQueues::GetPidLock(), ServerMessageQueues::GetStartRecord(), fault,
                 ServerMessageQueues::GetPidFile(), kConnectChecks * kConnectCheckMs);
    } else if (std::string why; !LockFileThere(why) && why.empty()) {
        QVX_LOGE("No qvx_service runs: nothing serves its queue {} (its lock file {} is missing).",
                 ServerMessageQueues::GetPidFile(), ServerMessageQueues::GetPidLock());
    } else if (const std::string out_of_reach = ServiceOutOfReach(); !out_of_reach.empty()) {
        QVX_LOGE("{}", out_of_reach);
    } else if (!why.empty()) {
        QVX_LOGE("No qvx_service can be found: its lock file {} {}; a client takes only a regular file there for "
                 "the lock.",
                 ServerMessageQueues::GetPidLock(), why);
    } else {
        QVX_LOGE("No qvx_service runs: nothing serves its queue {} (none holds {}).",
                 ServerMessageQueues::GetPidFile(), ServerMessageQueues::GetPidLock());
    }
    return -1;
}

bool ClientMessageQueues::ServiceUnchanged() {
    if (send_queue_ < 0) return false;
    // A restarted service removes the old queue and creates a new one; one
    // that stopped removes its queue; one that died lets go of its lock on
    // it, and its process ends. The pid its record named may be another
    // process's (a record put in place by a hand, pid 1 of another pid
    // namespace), and another process may lock a dead service's queue:
    // either alone tells the service gone. What is done to the lock file
    // or the record never does: a service that took the path since made
    // its own queue.
    mqd_t current = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (current == static_cast<mqd_t>(-1)) return false;
    const bool unchanged = SameObject(current, service_dev_, service_ino_) && QueueHeld(send_queue_) &&
                           (service_process_ < 0 || !Exited(service_process_));
    CloseQueue(current);
    return unchanged;
}

std::string ServerMessageQueues::GetPidLock() { return FixedPath(FixedNameId::kServiceLock); }

std::string ServerMessageQueues::GetStartRecord() { return FixedPath(FixedNameId::kStartRecord); }

bool ServerMessageQueues::IsServiceQueue(int queue) {
    StartRecord content{};
    const int record = RecordNaming(queue, content);
    if (record < 0) return false;
    close(record);
    return true;
}

namespace {

// Set once a check of the counter was said to meet the descriptor limit,
// until a check reads the record again: the check that each task's id
// makes says it once.
std::atomic<bool> counter_check_limit_said{false};

}  // namespace

ServerMessageQueues::CounterCheck ServerMessageQueues::CheckServiceCounter(int counter) {
    // What an earlier step met is no cause of this check's failure.
    relay::TakeDescriptorLimitHint();
    StartRecord record{};
    std::string fault;
    const RecordState state = ReadStartRecord(record, &fault);
    // A record that could not be opened for the descriptor limit tells
    // nothing of the counter: the limit is said, with what raises it.
    if (const std::string hint = relay::TakeDescriptorLimitHint(); !hint.empty()) {
        if (!counter_check_limit_said.exchange(true, std::memory_order_relaxed)) {
            QVX_LOGE("task id counter {} can not be checked: the relay server's start record {} {}.",
                     UniqueTaskIdShmName(), GetStartRecord(), fault);
            QVX_LOGE("{}", hint);
        }
        return CounterCheck::kAtTheDescriptorLimit;
    }
    counter_check_limit_said.store(false, std::memory_order_relaxed);
    if (state == RecordState::kNone) return CounterCheck::kServices;
    return state == RecordState::kHeld && SameObject(counter, record.counter_dev, record.counter_ino)
               ? CounterCheck::kServices
               : CounterCheck::kAnothers;
}

bool ServerMessageQueues::PublishStart(bool report) {
    StartRecord record{};
    const FileIdentity queue = IdentityOf(recv_queue_);
    record.queue_dev = queue.dev;
    record.queue_ino = queue.ino;
    record.pid = static_cast<uint64_t>(getpid());
    record.stopping = stopping_ ? 1 : 0;
    // Also on the monitor's thread, which must never wait on what is put
    // in the counter's place.
    const int counter = OpenFixed(FixedNameId::kTaskIdCounter, UniqueTaskIdShmName(), O_RDONLY);
    if (counter >= 0) {
        const FileIdentity identity = IdentityOf(counter);
        record.counter_dev = identity.dev;
        record.counter_ino = identity.ino;
        close(counter);
    }
    // Written whole under another name, locked, then put in place: a client
    // never reads half a record, nor one whose writer does not hold it.
    const std::string path = GetStartRecord();
    const std::string written = FixedPath(FixedNameId::kStartRecordNew);
    // Made anew, with exactly its mode: whatever an earlier start left
    // there is replaced.
    std::string why;
    const int descriptor = OpenFixed(FixedNameId::kStartRecordNew, written, O_WRONLY | O_CREAT, &why);
    if (descriptor < 0) {
        if (report) QVX_LOGE("Start record {} can not be written: {} {}.", path, written, why);
        fault_ = "its start record " + path + " can not be written: " + written + " " + why;
        return false;
    }
    const auto renamed = [&] {
        if (rename(written.c_str(), path.c_str()) == 0) return true;
        // A directory in its place goes as one at a maker's name would.
        const int err = errno;
        if ((err == EISDIR || err == ENOTEMPTY || err == EEXIST) && ClearDirectoryAt(path)) {
            return rename(written.c_str(), path.c_str()) == 0;
        }
        errno = err;
        return false;
    };
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 ||
        pwrite(descriptor, &record, sizeof(record), 0) != static_cast<ssize_t>(sizeof(record)) || !renamed()) {
        // A full directory in its place among the reasons: the path says where.
        const int err = errno;
        if (report) QVX_LOGE("Start record {} can not be written: {}.", path, std::strerror(err));
        fault_ = "its start record " + path + " can not be written: " + WhatIsAt(path) + ", " + std::strerror(err);
        close(descriptor);
        unlink(written.c_str());
        return false;
    }
    // A record written again replaces the one that was removed.
    if (start_record_ >= 0) close(start_record_);
    start_record_ = descriptor;
    HoldForLife();
    return true;
}

void ServerMessageQueues::MarkStopping() {
    stopping_ = true;
    if (start_record_ < 0) return;
    // In place, in the record its readers hold open: one word, which a
    // reader sees whole or not yet.
    const uint64_t stopping = 1;
    if (pwrite(start_record_, &stopping, sizeof(stopping), offsetof(StartRecord, stopping)) !=
        static_cast<ssize_t>(sizeof(stopping))) {
        LogErrno("pwrite");
    }
}

bool ServerMessageQueues::KeepLock() {
    if (!lock_) return false;
    if (lock_->HeldAtPath()) {
        lock_fault_.clear();
        return true;
    }
    // Another service took the path meanwhile and made its own queue: while
    // it lives, taking the lock or the record from it would only turn its
    // clients away. Once it has gone its queue and its record are held by
    // nobody; a record or a lock a plain process holds is no service.
    std::string why;
    if (AnotherServiceRuns(recv_queue_, why)) {
        if (!lock_lost_) {
            QVX_LOGW("Lock file {} is held by another qvx_service now, whose start record {} names its own queue: "
                     "new clients are served by that one, this service serves its connected clients until it "
                     "has gone.",
                     GetPidLock(), GetStartRecord());
        }
        lock_lost_ = true;
        return false;
    }
    // Removed or replaced, or let go by the process that held it: clients
    // ask the lock at its path whether a service runs, so this one takes it
    // there again. Nothing in the way is followed or waited on.
    auto again = std::make_shared<FileLock>(GetPidLock(), kRelayFileMode);
    again->ReportRefusals(false);
    if (again->TryLock()) {
        if (lock_lost_) {
            QVX_LOGW("Lock file {} is taken back: the qvx_service that held it has gone.", GetPidLock());
        } else {
            QVX_LOGW("Lock file {} of the running service is gone, it is made and taken again.", GetPidLock());
        }
        // The old file is no longer named: letting it go unlinks nothing.
        lock_ = std::move(again);
        HoldForLife();
        lock_fault_.clear();
        lock_lost_ = false;
        return true;
    }
    // Reported once for each thing in the way, and taken again once it goes
    // (a process that holds the lock for a while, a pipe, a link).
    if (again->Refusal() != lock_fault_) {
        // A file of the lock's kind that another process holds still tells a
        // client that a service runs, and it is served by this one: only
        // what leaves the path looking unheld turns new clients away.
        if (again->RefusalErrno() == EWOULDBLOCK) {
            QVX_LOGW("The running service can not take its lock file again: {} {}. New clients still find it held "
                     "and are served, until the lock can be taken.",
                     GetPidLock(), again->Refusal());
        } else {
            QVX_LOGW("The running service can not take its lock file again: {} {}. It serves its connected "
                     "clients; new ones are refused until the lock can be taken.",
                     GetPidLock(), again->Refusal());
        }
    }
    lock_fault_ = again->Refusal();
    return false;
}

bool ServerMessageQueues::LockStillHeld() const { return lock_ && lock_->HeldAtPath(); }

bool ServerMessageQueues::KeepStartRecord() {
    if (start_record_ < 0 || !KeepLock()) return false;
    LockKeptStep();
    // Its queue and counter at their names too, whether another service
    // had them (a lock taken back) or a hand removed or replaced them.
    const bool renewed = KeepNames();
    const std::string path = GetStartRecord();
    struct stat held {};
    struct stat named {};
    const bool present = lstat(path.c_str(), &named) == 0;
    if (!renewed && fstat(start_record_, &held) == 0 && present && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
        record_fault_.reset();
        return false;
    }
    PathState now{};
    if (present) now = {named.st_dev, named.st_ino, static_cast<unsigned>(named.st_mode & S_IFMT)};
    if (present && S_ISDIR(named.st_mode)) {
        // A rename can not replace a directory; an empty one is cleared, a
        // full one set aside where anyone may write (said as it is).
        const bool emptied = rmdir(path.c_str()) == 0;
        if (!emptied && !ClearDirectoryAt(path)) {
            if (record_fault_ != now) {
                QVX_LOGW("Start record {} of the running service is a directory that can not be removed ({}): new "
                         "clients are refused until it goes.",
                         path, std::strerror(errno));
            }
            record_fault_ = now;
            return false;
        }
        if (emptied) {
            QVX_LOGW("Start record {} of the running service was made an empty directory, which is removed.", path);
        }
        now = {};
    }
    const bool still_there = present && !S_ISDIR(named.st_mode);
    // Reported once for each thing found in its place, not every pass.
    const bool report = record_fault_ != now;
    // Removed or replaced (a cleaner of the directory, a hand): new clients
    // would take this service for one that is starting, and give up. Still
    // in place, it names a queue or counter made anew.
    const bool in_place = still_there && fstat(start_record_, &held) == 0 && held.st_dev == named.st_dev &&
                          held.st_ino == named.st_ino;
    if (report && in_place) {
        QVX_LOGW("Start record {} of the running service is written again: its queue or task id counter was made "
                 "anew.",
                 path);
    } else if (report && still_there) {
        QVX_LOGW("Start record {} of the running service was replaced by {}, it is written again.", path,
                 WhatIsAt(path));
    } else if (report) {
        QVX_LOGW("Start record {} of the running service is gone, it is written again.", path);
    }
    if (!LockStillHeld()) return false;
    if (PublishStart(report)) {
        record_fault_.reset();
        return true;
    }
    record_fault_ = now;
    return false;
}

bool ServerMessageQueues::Available() {
    // Taking the lock, even briefly, could turn a starting service away, and
    // creating or removing the file could let two services run: only ask.
    int descriptor = OpenFixed(FixedNameId::kServiceLock, GetPidLock(), O_RDONLY);
    if (descriptor < 0) return false;
    bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);
    return held;
}

bool ServerMessageQueues::Serving() {
    if (!Available()) return false;
    mqd_t queue = OpenMessageQueue(GetPidFile(), O_WRONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) return false;
    // A queue is served once the record of the service that holds the lock names it.
    const bool served = IsServiceQueue(queue);
    CloseQueue(queue);
    return served;
}

int ServerMessageQueues::Lock() {
    if (lock_) return 0;
    lock_ = std::make_shared<FileLock>(GetPidLock(), kRelayFileMode);
    lock_->ReportRefusals(false);
    bool locked = false;
    bool runs = false;
    StartRecord holder{};
    std::string why;
    // A service that is stopping holds its names until its stop is done: a
    // start that finds it so waits for them, within a bound. Once the wait
    // began, the holder may have let go of its record and queue before its
    // lock: the lock alone is waited for then.
    const int wait_ms = StoppingServiceWaitMs();
    std::optional<std::chrono::steady_clock::time_point> waiting_until;
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            lock_->UnLock();
            relay::SleepMs(kLockRetryMs);
        }
        locked = lock_->TryLock();
        if (locked) break;
        why.clear();
        runs = lock_->RefusalErrno() == EWOULDBLOCK && AnotherServiceRuns(-1, why, &holder);
        const bool stopping = runs && holder.stopping != 0;
        const auto now = std::chrono::steady_clock::now();
        if (stopping && !waiting_until) {
            waiting_until = now + std::chrono::milliseconds(wait_ms);
            QVX_LOGW("Another qvx_service is stopping ({}): this one waits up to {} ms for it to end.",
                     HolderOfTheLock(), wait_ms);
        }
        if (waiting_until) {
            // One that took the names meanwhile runs on: no wait for it.
            if ((runs && !stopping) || now >= *waiting_until || relay::ServiceStopAsked()) break;
        } else if (attempt + 1 >= kLockAttempts) {
            break;
        }
    }
    if (locked && waiting_until) QVX_LOGW("The qvx_service that was stopping has ended: this one starts.");
    if (!locked) {
        const int reason = lock_->RefusalErrno();
        const std::string refusal = lock_->Refusal();
        lock_.reset();
        if (waiting_until && relay::ServiceStopAsked()) {
            QVX_LOGE("Server file lock failed. This service was stopped while it waited for another qvx_service "
                     "to stop.");
            fault_ = "it was stopped while it waited for another qvx_service to stop (" + HolderOfTheLock() + ")";
        } else if (runs && holder.stopping != 0) {
            QVX_LOGE("Server file lock failed. {} is held by a qvx_service that is still stopping after {} ms.",
                     GetPidLock(), wait_ms);
            fault_ = "another qvx_service is still stopping after " + std::to_string(wait_ms) + " ms (" +
                     HolderOfTheLock() + ")";
        } else if (runs) {
            QVX_LOGE("Server file lock failed. {} is held by another qvx_service.", GetPidLock());
            fault_ = "another qvx_service is already running (" + HolderOfTheLock() + ")";
        } else if (reason == EWOULDBLOCK) {
            // A plain process that holds a lock on the file, or a service
            // that is still starting: no running service is found.
            QVX_LOGE("Server file lock failed. {} is held by another process, and no running qvx_service is found: "
                     "{}.",
                     GetPidLock(), why);
            fault_ = "its lock file " + GetPidLock() + " is held by another process, and no running qvx_service is "
                     "found (" + why + ")";
        } else {
            QVX_LOGE("Server file lock failed. {} {}.", GetPidLock(), refusal);
            fault_ = "its lock file " + GetPidLock() + " " + refusal;
        }
        return -1;
    }
    HoldForLife();
    ServiceLockedStep();
    // A client that finds the lock held waits for the queue; one that a
    // service which died left must not look like this one's.
    if (mq_unlink(GetPidFile().c_str()) == 0) QVX_LOGW("Msg queue {} of an earlier service is removed.", GetPidFile());
    return 0;
}

void ServerMessageQueues::HoldForLife() {
    static const bool registered = pthread_atfork(nullptr, nullptr, LetGoOfServiceLocksInChild) == 0;
    if (!registered) return;
    service_queue_held.store(recv_queue_, std::memory_order_relaxed);
    start_record_held.store(start_record_, std::memory_order_relaxed);
    lock_file_held.store(lock_ ? lock_->Descriptor() : -1, std::memory_order_relaxed);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
