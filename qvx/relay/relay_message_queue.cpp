#include "qvx/relay/relay_message_queue.h"

#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "kx_threads/thread_start.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/task_id.h"
#include "relay/client_log_limiter.h"
#include "relay/fixed_name.h"
#include "relay/pending_arrivals.h"
#include "relay/queue_limit_hint.h"
#include "relay/queue_util.h"
#include "relay/relay_identity.h"
#include "relay/relay_service_identity.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace relay {

void LogErrno(const char* what) {
    int err = errno;
    QVX_LOGE("{} failed, error: {}, errno {}.", what, std::strerror(err), err);
}

// Closes a queue's descriptor by the close that every tool sees: an mqd_t is
// a file descriptor on Linux, and the thread sanitizer, which sees close but
// not mq_close, takes a number it thinks still open that another thread's
// open reuses for a race.
void CloseQueue(mqd_t queue) { close(queue); }

// Removes the name when it still names that queue; a client's is logged.
void RemoveNameOf(const std::string& name, int access, const FileIdentity& held, bool client) {
    if (held.ino == 0) return;
    mqd_t queue = OpenMessageQueue(name, access | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) return;
    const FileIdentity named = IdentityOf(queue);
    CloseQueue(queue);
    if (named.dev != held.dev || named.ino != held.ino) return;
    if (mq_unlink(name.c_str()) == 0 && client) QVX_LOGW("Msg queue {} of an exited client is removed.", name);
}

std::string TakeDescriptorLimitHint() {
    if (!TakeNotedDescriptorRefusal()) return {};
    QueueLimits limits;
    limits.open_files = SoftLimit(RLIMIT_NOFILE);
    limits.open_now = limits.open_files;
    return QueueLimitRowOf("RLIMIT_NOFILE").hint(0, limits);
}

}  // namespace relay

namespace {

// The epoll key of the service queue; a request queue's is its client's
// pid, and a client process's descriptor is its pid under kExitKey.
constexpr uint64_t kServiceQueueKey = uint64_t{1} << 32;
constexpr uint64_t kExitKey = uint64_t{2} << 32;
// The epoll key of the socket clients make themselves known through.
constexpr uint64_t kArrivalKey = uint64_t{4} << 32;
// Ready queues reported by one wait; the kernel reports the others next.
constexpr int kMaxReadyPerWait = 64;

// What the fixed names' makers set aside is logged in every process of the
// platform core (the monitor, which has no log, gives its own teller).
void LogSetAside(const char* name, const char* aside) {
    QVX_LOGW("{} was a directory that is not empty, in a directory anyone may write: it is set aside as {} (not "
             "read) and the name is made again.",
             name, aside);
}

const bool set_aside_logged = (SetSetAsideTeller(LogSetAside), true);

timespec DeadlineAfterMs(long ms) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += ms / 1000;
    now.tv_nsec += (ms % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

using relay::CloseQueue;
using relay::FileIdentity;
using relay::IdentityOf;
using relay::LogErrno;
using relay::ProcessExited;
using relay::RemoveNameOf;
using relay::lock_file_held;
using relay::service_queue_held;
using relay::start_record_held;

// Creates a queue exclusively, replacing one that an earlier process left
// behind, and gives it exactly the table's permissions whatever the umask.
// The lines of a queue that could not be made (why, with the error err).
void ReportCreateFailure(const std::string& name, const std::string& why, int err, long max_msg) {
    // The one left behind could not be removed, or the new one not made.
    errno = err;
    LogErrno(why.rfind("is in the way", 0) == 0 ? "mq_unlink" : "mq_open");
    QVX_LOGE("Msg queue {} {}.", name, why);
    std::string hint = relay::QueueLimitHint(err, max_msg, relay::ReadQueueLimits());
    if (hint.empty()) return;
    QVX_LOGE("{}", hint);
    // Said here, with the limit a queue's EMFILE met: not again for the step.
    relay::TakeDescriptorLimitHint();
}

int CreateQueue(FixedNameId id, const std::string& name, long max_msg, int access = O_RDONLY,
                std::string* refusal = nullptr, bool report = true, int* error = nullptr) {
    mq_attr attr{};
    attr.mq_maxmsg = max_msg;
    attr.mq_msgsize = kRelayMsgSize;
    std::string why;
    const mqd_t queue = OpenFixedQueue(id, name, O_CREAT | access, &attr, &why);
    if (refusal != nullptr) *refusal = why;
    if (queue == static_cast<mqd_t>(-1)) {
        const int err = errno;
        if (error != nullptr) *error = err;
        if (report) ReportCreateFailure(name, why, err, max_msg);
        return -1;
    }
    return queue;
}

int ReceiveOn(int queue, void* buffer, int32_t& len, const timespec* deadline, unsigned* priority = nullptr) {
    if (queue < 0) {
        QVX_LOGE("Local msg queue has not been created.");
        return -1;
    }
    ssize_t got = deadline == nullptr ? mq_receive(queue, static_cast<char*>(buffer), static_cast<size_t>(len), priority)
                                      : mq_timedreceive(queue, static_cast<char*>(buffer), static_cast<size_t>(len),
                                                        priority, deadline);
    if (got < 0) {
        // A bounded receive that a signal cut short is one whose bound came:
        // its caller looks again. A queue opened without blocking answers
        // at once that it is empty.
        if (deadline != nullptr && (errno == ETIMEDOUT || errno == EINTR || errno == EAGAIN)) return 1;
        LogErrno("mq_recv");
        return -1;
    }
    len = static_cast<int32_t>(got);
    return 0;
}

// A send that never waits for room, whatever the queue's own flags say: a
// client's queue is the client's open file, whose O_NONBLOCK it can clear.
// A full queue is EAGAIN.
int SendNowOn(int queue, const void* data, uint64_t len, unsigned priority) {
    const timespec past{0, 0};
    if (mq_timedsend(queue, static_cast<const char*>(data), len, priority, &past) == 0) return 0;
    if (errno == ETIMEDOUT) errno = EAGAIN;
    return -1;
}

int TryReceiveOn(int queue, void* buffer, int32_t& len, unsigned* priority = nullptr) {
    // A deadline already past: the receive answers from the queue as it is,
    // without arming a timer (the kernel returns at once for a zero time).
    const timespec past{0, 0};
    return ReceiveOn(queue, buffer, len, &past, priority);
}

// Where the message-queue file system is mounted: there a queue's name is a
// file that can be looked at without opening the queue. Empty when it is
// not mounted (a mount point with an escaped character is passed over).
const std::string& QueueDirectory() {
    static const ProcessStatic<const std::string> directory([] {
        std::string found;
        FILE* mounts = std::fopen("/proc/self/mounts", "re");
        if (mounts == nullptr) return found;
        // Whole lines, however long (an overlay's options run past any fixed
        // buffer, and a line's tail must not be read as a line of its own).
        char* line = nullptr;
        size_t capacity = 0;
        while (found.empty() && getline(&line, &capacity, mounts) != -1) {
            char source[256];
            char point[768];
            char type[32];
            if (std::sscanf(line, "%255s %767s %31s", source, point, type) == 3 && std::strcmp(type, "mqueue") == 0 &&
                std::strchr(point, '\\') == nullptr) {
                found = point;
            }
        }
        std::free(line);
        std::fclose(mounts);
        return found;
    }());
    return directory.Get();
}

// Whether the queue's name still names the queue. Looked at in the queue's
// file system where it is mounted for the queue's own namespace, without a
// descriptor; else by an open of the name, closed again at once.
bool NamesQueue(const std::string& name, int queue) {
    struct stat held {};
    if (queue < 0 || fstat(queue, &held) != 0) return false;
    const std::string& directory = QueueDirectory();
    struct stat mount {};
    if (!directory.empty() && stat(directory.c_str(), &mount) == 0 && mount.st_dev == held.st_dev) {
        struct stat named {};
        return lstat((directory + name).c_str(), &named) == 0 && named.st_dev == held.st_dev &&
               named.st_ino == held.st_ino;
    }
    const mqd_t named = OpenMessageQueue(name, O_WRONLY | O_NONBLOCK);
    if (named == static_cast<mqd_t>(-1)) return false;
    const bool same = relay::SameFile(named, queue);
    CloseQueue(named);
    return same;
}

// A service holds its queue locked for its life: anyone who may open the
// queue may hold it shared for a moment meanwhile (a look of a client's, or
// of another process of the group), so it is tried for a while.
constexpr int64_t kQueueLockWaitMs = 1000;

bool LockForLife(int queue) {
    const int64_t until = relay::SteadyMs() + kQueueLockWaitMs;
    for (;;) {
        if (flock(queue, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK || relay::SteadyMs() >= until) return false;
        relay::SleepMs(1);
    }
}

// The service's queue, made anew and held locked for the service's life:
// its clients, and a service started after it, tell by the hold that it
// runs. -1 when it can not be made or held, with why.
int CreateServiceQueue(std::string* why, bool report = true) {
    const std::string name = ServerMessageQueues::GetPidFile();
    const int queue = CreateQueue(FixedNameId::kServiceQueue, name, kServiceQueueMsgNum, O_RDWR, why, report);
    if (queue < 0) return -1;
    if (LockForLife(queue)) return queue;
    const int err = errno;
    if (report) LogErrno("flock of the service queue");
    if (why != nullptr) *why = std::string("can not be locked: ") + std::strerror(err);
    RemoveNameOf(name, O_WRONLY, IdentityOf(queue), false);
    CloseQueue(queue);
    return -1;
}

// An empty directory put at one of the service's paths is cleared, at its
// start as while it runs; a full one stays, for the caller to report.
void ClearEmptyDirectory(const std::string& path) {
    struct stat named {};
    if (lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode)) rmdir(path.c_str());
}

}  // namespace

ClientMessageQueues::~ClientMessageQueues() { DisConnect(); }

std::string ClientMessageQueues::GetPidFile(int32_t pid) {
    return FixedPath(FixedNameId::kClientResponseQueue, {pid});
}

std::string ClientMessageQueues::GetRequestQueueName(int32_t pid) {
    return FixedPath(FixedNameId::kClientRequestQueue, {pid});
}

void ClientMessageQueues::RemoveNames(int32_t pid) {
    mq_unlink(GetPidFile(pid).c_str());
    mq_unlink(GetRequestQueueName(pid).c_str());
}

namespace {

// Opens the queue at name again, when it is still the one of held: a client
// of another pid namespace that has the same pid may have put its own
// there meanwhile. -1 otherwise, with err the open's error when that was
// not the name's being gone (0 when it was, or named another's queue).
mqd_t ReopenOwn(const std::string& name, int access, int held, int& err) {
    err = 0;
    const mqd_t queue = OpenMessageQueue(name, access | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) {
        if (errno != ENOENT) err = errno;
        return queue;
    }
    const FileIdentity named = IdentityOf(queue);
    const FileIdentity own = IdentityOf(held);
    if (named.dev == own.dev && named.ino == own.ino) return queue;
    CloseQueue(queue);
    return static_cast<mqd_t>(-1);
}

constexpr int kCreateRounds = 8;

// No process has a pid of 2^22 or more (the kernel's largest pid_max).
constexpr uint32_t kFirstNumberBeyondPids = uint32_t{1} << 22;

// A number for a client's queue names that no process has: another one at
// each call, so that clients that lost their pid's names to each other do
// not meet again at the next.
int32_t NameNumberBeyondPids() {
    uint32_t drawn = 0;
    if (getrandom(&drawn, sizeof(drawn), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(drawn))) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        drawn = static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(getpid()) * 2654435761U;
    }
    const uint32_t span = static_cast<uint32_t>(INT32_MAX) - kFirstNumberBeyondPids;
    return static_cast<int32_t>(kFirstNumberBeyondPids + drawn % span);
}

}  // namespace

int ClientMessageQueues::Create(int32_t pid) {
    if (recv_queue_ >= 0) {
        QVX_LOGW("Client Recv Msg queue has been already created.");
        return 0;
    }
    int32_t number = pid;
    for (int round = 0; round < kCreateRounds; ++round) {
        // What another process of the same pid does at the same names (it
        // removes what it finds there, and makes its own) is a race this
        // client lost, not a failure: only the last round says why.
        const bool last = round + 1 == kCreateRounds;
        const auto lost_race = [](int err) { return err == ENOENT || err == EEXIST; };
        int err = 0;
        std::string why;
        int queue = CreateQueue(FixedNameId::kClientResponseQueue, GetPidFile(number), kClientQueueMsgNum, O_RDONLY,
                                &why, false, &err);
        if (queue < 0) {
            if (!last && lost_race(err)) {
                number = NameNumberBeyondPids();
                continue;
            }
            ReportCreateFailure(GetPidFile(number), why, err, kClientQueueMsgNum);
            return -1;
        }
        // Read and written by this client: it discards what a service that
        // went left in it.
        int requests = CreateQueue(FixedNameId::kClientRequestQueue, GetRequestQueueName(number), kRequestQueueMsgNum,
                                   O_RDWR, &why, false, &err);
        if (requests < 0) {
            RemoveNameOf(GetPidFile(number), O_WRONLY, IdentityOf(queue), false);
            CloseQueue(queue);
            if (!last && lost_race(err)) {
                number = NameNumberBeyondPids();
                continue;
            }
            ReportCreateFailure(GetRequestQueueName(number), why, err, kRequestQueueMsgNum);
            return -1;
        }
        // The ends the service gets: its response queue for writing (this
        // client's wake-ups go the same way), its request queue for reading.
        int wake_err = 0;
        int handed_err = 0;
        const mqd_t wake = ReopenOwn(GetPidFile(number), O_WRONLY, queue, wake_err);
        const mqd_t handed = ReopenOwn(GetRequestQueueName(number), O_RDONLY, requests, handed_err);
        if (wake != static_cast<mqd_t>(-1) && handed != static_cast<mqd_t>(-1)) {
            pid_ = number;
            recv_queue_ = queue;
            request_queue_ = requests;
            wake_queue_ = wake;
            handed_requests_ = handed;
            return 0;
        }
        // A queue that could not be opened again (at the descriptor limit)
        // is no race lost: other names would fail the same way. Said while
        // what it holds is open, so that the limit's look sees it met.
        const bool reopen_failed = wake_err != 0 || handed_err != 0;
        if (reopen_failed) {
            const bool wake_failed = wake_err != 0;
            const int failed = wake_failed ? wake_err : handed_err;
            ReportCreateFailure(wake_failed ? GetPidFile(number) : GetRequestQueueName(number),
                                std::string("can not be opened again: ") + std::strerror(failed), failed,
                                wake_failed ? kClientQueueMsgNum : kRequestQueueMsgNum);
        }
        if (wake != static_cast<mqd_t>(-1)) CloseQueue(wake);
        if (handed != static_cast<mqd_t>(-1)) CloseQueue(handed);
        // Its names go with it (only those still of its own queues), each
        // looked at once the descriptors are free again.
        const FileIdentity made = IdentityOf(queue);
        const FileIdentity made_requests = IdentityOf(requests);
        CloseQueue(queue);
        CloseQueue(requests);
        RemoveNameOf(GetPidFile(number), O_WRONLY, made, false);
        RemoveNameOf(GetRequestQueueName(number), O_RDONLY, made_requests, false);
        if (reopen_failed) return -1;
        // Another live process of this pid (pid 1 of another pid namespace
        // that shares this IPC namespace) made its queues at these names
        // meanwhile: this client takes names of a number no process has.
        number = NameNumberBeyondPids();
    }
    QVX_LOGE("Client msg queues of pid {} keep being replaced while they are made.", pid);
    return -1;
}

bool ClientMessageQueues::Wake() {
    if (wake_queue_ < 0) return false;
    // All zero: no process has pid 0, so no response looks like it.
    const char zeros[kRelayResponseSize] = {};
    return mq_send(wake_queue_, zeros, sizeof(zeros), 0) == 0;
}

int ClientMessageQueues::Send(const void* data, uint64_t len, int32_t priority, int wait_ms) {
    if (request_queue_ < 0) {
        QVX_LOGE("Local msg queue has not been created.");
        return -1;
    }
    return SendOn(request_queue_, data, len, priority, wait_ms);
}

int ClientMessageQueues::DiscardRequests() {
    int discarded = 0;
    char message[kRelayMsgSize];
    int32_t len = sizeof(message);
    while (request_queue_ >= 0 && TryReceiveOn(request_queue_, message, len) == 0) {
        ++discarded;
        len = sizeof(message);
    }
    return discarded;
}

int ClientMessageQueues::SendOn(int queue, const void* data, uint64_t len, int32_t priority, int wait_ms) {
    if (send_queue_ < 0) {
        QVX_LOGE("Relay server has not been connected.");
        return -1;
    }
    // A deadline already past makes a full queue fail at once: the usual
    // send, to a queue with room, reads no clock. Only a full one is waited
    // for, up to wait_ms.
    timespec deadline{0, 0};
    int sent;
    for (bool waiting = false;;) {
        sent = mq_timedsend(queue, static_cast<const char*>(data), len, static_cast<unsigned>(priority), &deadline);
        if (sent == 0) break;
        if (errno == EINTR) continue;
        if (errno != ETIMEDOUT || waiting || wait_ms <= 0) break;
        waiting = true;
        deadline = DeadlineAfterMs(wait_ms);
    }
    if (sent != 0) {
        LogErrno("mq_send");
        return -1;
    }
    return 0;
}

int ClientMessageQueues::Recv(void* buffer, int32_t& len) { return ReceiveOn(recv_queue_, buffer, len, nullptr); }

int ClientMessageQueues::TimedRecv(void* buffer, int32_t& len, int timeout_ms) {
    timespec deadline = DeadlineAfterMs(timeout_ms);
    return ReceiveOn(recv_queue_, buffer, len, &deadline);
}

int ClientMessageQueues::TryRecv(void* buffer, int32_t& len) { return TryReceiveOn(recv_queue_, buffer, len); }

int ClientMessageQueues::WaitReadable(int timeout_ms, int wake_fd) {
    const int queue = recv_queue_.load();
    if (queue < 0) {
        QVX_LOGE("Local msg queue has not been created.");
        return -1;
    }
    pollfd readable[2] = {{queue, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = poll(readable, wake_fd >= 0 ? 2 : 1, timeout_ms);
    if (ready < 0) {
        if (errno == EINTR) return 0;
        LogErrno("poll");
        return -1;
    }
    if (ready == 0) return 0;
    return ((readable[0].revents & POLLIN) != 0 ? 1 : 0) | ((readable[1].revents & POLLIN) != 0 ? 2 : 0);
}

void ClientMessageQueues::CloseServiceQueue() {
    if (send_queue_ >= 0) {
        CloseQueue(send_queue_);
        send_queue_ = -1;
    }
    if (service_process_ >= 0) {
        close(service_process_);
        service_process_ = -1;
    }
    if (link_ >= 0) {
        close(link_);
        link_ = -1;
    }
}

int ClientMessageQueues::DisConnect() {
    if (recv_queue_.load() >= 0) {
        // Wakes this client's receive thread, which then sees its stop flag.
        Wake();
        // Only names still of its own queues: one put there since is another's.
        const int queue = recv_queue_.exchange(-1);
        RemoveNameOf(GetPidFile(pid_), O_WRONLY, IdentityOf(queue), false);
        CloseQueue(queue);
    }
    if (wake_queue_ >= 0) {
        CloseQueue(wake_queue_);
        wake_queue_ = -1;
    }
    if (request_queue_ >= 0) {
        RemoveNameOf(GetRequestQueueName(pid_), O_RDONLY, IdentityOf(request_queue_), false);
        CloseQueue(request_queue_);
        request_queue_ = -1;
    }
    if (handed_requests_ >= 0) {
        CloseQueue(handed_requests_);
        handed_requests_ = -1;
    }
    CloseServiceQueue();
    return 0;
}

ServerMessageQueues::ServerMessageQueues()
    : sessions_per_user_(static_cast<size_t>(
          env::PositiveIntOr(kSessionsPerUserEnv, static_cast<int32_t>(kSessionsPerUserDefault)))),
      pending_(std::make_unique<relay::PendingArrivals>()) {}

ServerMessageQueues::~ServerMessageQueues() { DisConnect(); }

std::string ServerMessageQueues::GetPidFile() { return FixedPath(FixedNameId::kServiceQueue); }

bool ServerMessageQueues::KeepNames() {
    bool renewed = false;
    // Its socket too: clients make themselves known there. Made anew only
    // while this service holds the lock at its path, once for each thing
    // found in the way.
    {
        struct stat named {};
        const bool there = lstat(FixedPath(FixedNameId::kServiceSocket).c_str(), &named) == 0;
        bool own_socket;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            own_socket = there && S_ISSOCK(named.st_mode) && named.st_ino == arrivals_ino_ && named.st_dev == arrivals_dev_;
        }
        if (!own_socket && LockStillHeld()) {
            std::string why;
            // What was found is said before it goes; the start record names
            // no socket, so it stays as it is.
            const std::string found = WhatIsAt(FixedPath(FixedNameId::kServiceSocket));
            if (MakeArrivals(&why)) {
                QVX_LOGW("Socket {} of the running service {}, it is made anew.", FixedPath(FixedNameId::kServiceSocket),
                         found == "missing" ? std::string("is gone") : "was replaced by " + found);
                socket_fault_.clear();
            } else if (why != socket_fault_) {
                QVX_LOGE("Socket {} of the running service can not be made again: {}.",
                         FixedPath(FixedNameId::kServiceSocket), why);
                socket_fault_ = why;
            }
        }
    }
    // A service that took the lock path meanwhile removed this one's queue
    // name and made its own, which died with it, or a hand removed it: the
    // clients that come now need a queue this service reads.
    const bool own = NamesQueue(GetPidFile(), recv_queue_);
    // A queue that could not be made is tried again at each pass, said once.
    // The lock is looked at again right before: a service started since
    // this pass took it (its file removed meanwhile) made the queue at the
    // name, and replacing it would take its clients from a live service.
    if (!own && !LockStillHeld()) return false;
    if (!own) {
        const int queue = CreateServiceQueue(nullptr, !queue_fault_);
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.u64 = kServiceQueueKey;
        if (queue >= 0 && epoll_ctl(epoll_, EPOLL_CTL_ADD, queue, &watch) == 0) {
            // The old one stays open, unwatched, until the stop: a receive
            // thread may still be taking from it.
            const int old = recv_queue_.exchange(queue);
            epoll_ctl(epoll_, EPOLL_CTL_DEL, old, nullptr);
            retired_queues_.push_back(old);
            HoldForLife();
            QVX_LOGW("Msg queue {} of the running service is gone or was replaced, it is made anew.", GetPidFile());
            renewed = true;
            queue_fault_ = false;
        } else {
            if (queue >= 0) {
                LogErrno("epoll_ctl");
                CloseQueue(queue);
            }
            queue_fault_ = true;
        }
    } else {
        queue_fault_ = false;
    }
    // Its task-id counter too: the clients that come now draw ids from the
    // one the record names. What is in the way is tried once for each thing
    // found there (a directory that is not empty stays).
    TaskIdDisptacher& ids = TaskIdDisptacher::GetInstance();
    if (ids.ServiceCounterNamed()) {
        counter_fault_.reset();
        return renewed;
    }
    const std::string counter = SharedMemoryFile(UniqueTaskIdShmName());
    struct stat there {};
    PathState now{};
    if (lstat(counter.c_str(), &there) == 0) now = {there.st_dev, there.st_ino, static_cast<unsigned>(there.st_mode & S_IFMT)};
    if (counter_fault_ == now) return renewed;
    if (!LockStillHeld()) return renewed;
    if (ids.RenewServiceCounter()) {
        QVX_LOGW("Task id counter {} of the running service is gone or was replaced, it is made anew.", counter);
        counter_fault_.reset();
        return true;
    }
    counter_fault_ = now;
    return renewed;
}

int ServerMessageQueues::Create() {
    if (recv_queue_ >= 0) {
        QVX_LOGW("Server Recv Msg queue has been already created.");
        return 0;
    }
    if (Lock() != 0) return -1;
    // Read-write: the service wakes its own receive threads through it.
    std::string why;
    int queue = CreateServiceQueue(&why);
    if (queue < 0) {
        fault_ = "its queue " + GetPidFile() + " " + why;
        lock_.reset();
        HoldForLife();
        return -1;
    }
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = kServiceQueueKey;
    if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, queue, &watch) != 0) {
        LogErrno("epoll");
        if (epoll_ >= 0) close(epoll_);
        epoll_ = -1;
        CloseQueue(queue);
        mq_unlink(GetPidFile().c_str());
        lock_.reset();
        HoldForLife();
        return -1;
    }
    recv_queue_ = queue;
    // Clients make themselves known through the socket.
    if (!MakeArrivals(&why)) {
        fault_ = "its socket " + FixedPath(FixedNameId::kServiceSocket) + " " + why;
        DisConnect();
        return -1;
    }
    HoldForLife();
    // A rename replaces anything but a directory.
    ClearEmptyDirectory(GetStartRecord());
    // Once the queue and the counter are there: clients take neither before.
    if (!PublishStart()) {
        DisConnect();
        return -1;
    }
    return 0;
}

int ServerMessageQueues::Recv(void* buffer, int32_t& len, unsigned* priority) {
    return ReceiveOn(recv_queue_, buffer, len, nullptr, priority);
}

int ServerMessageQueues::TimedRecv(void* buffer, int32_t& len, int timeout_ms, unsigned* priority) {
    timespec deadline = DeadlineAfterMs(timeout_ms);
    return ReceiveOn(recv_queue_, buffer, len, &deadline, priority);
}

int ServerMessageQueues::TryRecv(void* buffer, int32_t& len, unsigned* priority) {
    return TryReceiveOn(recv_queue_, buffer, len, priority);
}

int ServerMessageQueues::Connect(int32_t pid, uint64_t watch) {
    if (IsConnected(pid)) return 0;
    QVX_LOGD("Connect to client, pid: {}", pid);
    // Only a queue the client handed over: a name is never opened, as a
    // client of another pid namespace may share it.
    const int queue = TakeHanded(pid, true);
    if (queue < 0) {
        QVX_LOGE_CLIENT(pid, "Client {} handed over no response queue.", pid);
        return -1;
    }
    // A second descriptor of a client connected meanwhile closes with it.
    auto client = std::make_shared<ClientQueue>(queue);
    client->watch = watch;
    std::lock_guard<std::mutex> lock(mutex_);
    if (client_queues_.emplace(pid, std::move(client)).second) dropped_queues_.erase(pid);
    return 0;
}

void ServerMessageQueues::Bind(int32_t pid, uint64_t watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = client_queues_.find(pid);
    if (it != client_queues_.end()) it->second->watch = watch;
}

RequestQueue::~RequestQueue() { CloseQueue(fd); }

int ServerMessageQueues::Watch(int32_t pid, uint64_t client_watch) {
    if (IsWatched(pid)) return 0;
    const int queue = TakeHanded(pid, false);
    if (queue < 0) {
        QVX_LOGE_CLIENT(pid, "Client {} handed over no request queue.", pid);
        return -1;
    }
    auto requests = std::make_shared<RequestQueue>(queue, pid, client_watch);
    std::lock_guard<std::mutex> lock(mutex_);
    // Watched meanwhile by another thread: this descriptor closes again.
    if (request_queues_.count(pid) != 0) return 0;
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = static_cast<uint32_t>(pid);
    if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, queue, &watch) != 0) {
        int err = errno;
        QVX_LOGE_CLIENT(pid, "epoll_ctl failed, error: {}, errno {}.", std::strerror(err), err);
        return -1;
    }
    request_queues_.emplace(pid, std::move(requests));
    return 0;
}

bool ServerMessageQueues::IsWatched(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return request_queues_.count(pid) != 0;
}

void ServerMessageQueues::Unwatch(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    UnwatchLocked(pid);
}

void ServerMessageQueues::UnwatchLocked(int32_t pid) {
    auto it = request_queues_.find(pid);
    if (it == request_queues_.end()) return;
    // Taken out of the set before it closes: a descriptor of the same
    // number opened later is never watched in its place.
    epoll_ctl(epoll_, EPOLL_CTL_DEL, it->second->fd, nullptr);
    request_queues_.erase(it);
}

int ServerMessageQueues::WatchExit(int32_t pid, int process_fd) {
    epoll_event watch{};
    watch.events = EPOLLIN;
    watch.data.u64 = kExitKey | static_cast<uint32_t>(pid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, process_fd, &watch) != 0) {
        int err = errno;
        QVX_LOGE_CLIENT(pid, "epoll_ctl of the process of pid {} failed, error: {}, errno {}.", pid,
                        std::strerror(err), err);
        return -1;
    }
    return 0;
}

void ServerMessageQueues::UnwatchExit(int process_fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, process_fd, nullptr);
}

int ServerMessageQueues::WaitForRequests(int timeout_ms, bool& service_queue,
                                         std::vector<std::shared_ptr<RequestQueue>>& ready,
                                         std::vector<int32_t>* exited) {
    service_queue = false;
    ready.clear();
    if (exited != nullptr) exited->clear();
    bool exits = false;
    if (epoll_ < 0) {
        QVX_LOGE("Local msg queue has not been created.");
        return -1;
    }
    // A connection that waits for its announcement ends the wait at its
    // deadline, to be closed; the clock is read only while one waits.
    const int64_t deadline = next_pending_deadline_.load(std::memory_order_relaxed);
    const bool pending = deadline != std::numeric_limits<int64_t>::max();
    if (pending) {
        const int64_t left = std::max<int64_t>(deadline - relay::SteadyMs(), 0);
        if (timeout_ms < 0 || left < timeout_ms) timeout_ms = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
    epoll_event events[kMaxReadyPerWait];
    const int count = epoll_wait(epoll_, events, kMaxReadyPerWait, timeout_ms);
    if (count < 0) {
        if (errno == EINTR) return 1;
        LogErrno("epoll_wait");
        return -1;
    }
    if (count == 0) {
        if (!pending || relay::SteadyMs() < deadline) return 1;
        service_queue = true;
        return 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) {
        const uint64_t key = events[i].data.u64;
        if (key == kServiceQueueKey || key == kArrivalKey || (key >> 32) == (relay::kPendingArrivalKey >> 32)) {
            service_queue = true;
            continue;
        }
        if ((events[i].data.u64 & kExitKey) != 0) {
            exits = true;
            if (exited != nullptr) exited->push_back(static_cast<int32_t>(static_cast<uint32_t>(events[i].data.u64)));
            continue;
        }
        // A queue unwatched meanwhile is left out.
        auto it = request_queues_.find(static_cast<int32_t>(static_cast<uint32_t>(events[i].data.u64)));
        if (it != request_queues_.end()) ready.push_back(it->second);
    }
    // A loop kept busy by requests closes waiting connections at their
    // deadlines too.
    if (pending && !service_queue && relay::SteadyMs() >= deadline) service_queue = true;
    return service_queue || !ready.empty() || exits ? 0 : 1;
}

void ServerMessageQueues::WatchServiceQueue(bool watched) {
    epoll_event watch{};
    watch.events = watched ? static_cast<uint32_t>(EPOLLIN) : 0U;
    watch.data.u64 = kServiceQueueKey;
    if (epoll_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_MOD, recv_queue_, &watch) != 0) LogErrno("epoll_ctl");
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_watched_ = watched;
    watch.data.u64 = kArrivalKey;
    if (epoll_ >= 0 && arrivals_ >= 0 && epoll_ctl(epoll_, EPOLL_CTL_MOD, arrivals_, &watch) != 0) {
        LogErrno("epoll_ctl");
    }
    // The connections that wait for their announcement pause with it.
    for (const relay::PendingArrivals::Entry& entry : pending_->Entries()) {
        watch.events = watched ? static_cast<uint32_t>(EPOLLIN | EPOLLRDHUP) : 0U;
        watch.data.u64 = relay::kPendingArrivalKey | entry.serial;
        if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_MOD, entry.connection, &watch);
    }
}

bool ServerMessageQueues::MakeArrivals(std::string* why) {
    const int listening = MakeSocket(FixedNameId::kServiceSocket, FixedPath(FixedNameId::kServiceSocket),
                                     relay::kArrivalBacklog, why);
    if (listening < 0) return false;
    if (!relay::AskForSenders(listening)) {
        const int err = errno;
        if (why != nullptr) *why = std::string("can not ask for its senders' credentials: ") + std::strerror(err);
        close(listening);
        return false;
    }
    epoll_event watch{};
    std::lock_guard<std::mutex> lock(mutex_);
    watch.events = arrivals_watched_ ? static_cast<uint32_t>(EPOLLIN) : 0U;
    watch.data.u64 = kArrivalKey;
    if (epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, listening, &watch) != 0) {
        const int err = errno;
        if (why != nullptr) *why = std::string("can not be watched: ") + std::strerror(err);
        close(listening);
        return false;
    }
    if (arrivals_ >= 0) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, arrivals_, nullptr);
        close(arrivals_);
    }
    arrivals_ = listening;
    // The socket's file, by which its path is told apart from one put there
    // since (the descriptor's own is of the socket, not of its file).
    struct stat named {};
    const bool looked = lstat(FixedPath(FixedNameId::kServiceSocket).c_str(), &named) == 0 && S_ISSOCK(named.st_mode);
    arrivals_dev_ = looked ? named.st_dev : 0;
    arrivals_ino_ = looked ? named.st_ino : 0;
    return true;
}

int ServerMessageQueues::TakeRequest(const RequestQueue& queue, void* buffer, int32_t& len, unsigned* priority) {
    return TryReceiveOn(queue.fd, buffer, len, priority);
}

bool ServerMessageQueues::IsConnected(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    return client_queues_.count(pid) != 0;
}

bool ServerMessageQueues::ConnectedUnder(int32_t pid, uint64_t watch) {
    if (watch == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = client_queues_.find(pid);
    return it != client_queues_.end() && it->second->watch.load() == watch;
}

ClientQueue::~ClientQueue() { CloseQueue(fd); }

std::shared_ptr<ClientQueue> ServerMessageQueues::Find(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = client_queues_.find(pid);
    return it == client_queues_.end() ? nullptr : it->second;
}

int ServerMessageQueues::Send(int32_t pid, const void* data, uint64_t len, int32_t priority, uint64_t watch) {
    std::shared_ptr<ClientQueue> client = Find(pid);
    if (!client) {
        QVX_LOGE_CLIENT(pid, "Client not exist, pid: {}", pid);
        return -1;
    }
    // The queue of a new process of the pid: the one that asked has gone.
    if (watch != 0 && client->watch.load() != watch) {
        QVX_LOGW("Client {} of watch {} has been replaced by the process of watch {}, its answer is dropped.", pid,
                 watch, client->watch.load());
        return -1;
    }
    // 0 when sent, 1 when the queue is full, -1 on any other failure.
    auto send_now = [&] {
        int sent;
        do {
            sent = SendNowOn(client->fd, data, len, static_cast<unsigned>(priority));
        } while (sent != 0 && errno == EINTR);
        if (sent == 0) return 0;
        if (errno == EAGAIN) return 1;
        LogErrno("mq_send");
        return -1;
    };
    // No backlog: sent at once without the lock. Earlier responses of this
    // thread, or of one it follows, that wait in a backlog are seen here.
    if (!client->backlogged.load(std::memory_order_acquire)) {
        const int sent = send_now();
        if (sent <= 0) return sent;
    }
    std::unique_lock<std::mutex> lock(client->mutex);
    // Responses that waited go first; a client that stopped taking them
    // is dropped here as well as by the backlog thread. The clock is read
    // only when there is a backlog.
    if (!client->backlog.empty() && !FlushLocked(*client, relay::SteadyMs())) {
        lock.unlock();
        DropUnresponsive(pid, client, "takes none of its responses");
        return -1;
    }
    if (client->backlog.empty()) {
        const int sent = send_now();
        if (sent <= 0) return sent;
        client->last_progress_ms = relay::SteadyMs();
    } else if (client->backlog.size() >= backlog_max_) {
        lock.unlock();
        DropUnresponsive(pid, client, "lets its responses pile up");
        return -1;
    }
    if (len > static_cast<uint64_t>(kRelayMsgSize)) {
        errno = EMSGSIZE;
        LogErrno("mq_send");
        return -1;
    }
    ClientQueue::Waiting waiting{static_cast<uint32_t>(len), priority, {}};
    std::memcpy(waiting.bytes.data(), data, len);
    client->backlog.push_back(waiting);
    client->backlogged.store(true, std::memory_order_release);
    if (client->backlog.size() == 1) {
        std::lock_guard<std::mutex> guard(mutex_);
        backlogged_.emplace_back(pid, client);
        if (!flusher_.joinable()) {
            flusher_event_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            flusher_stop_ = false;
            // Without it the backlog waits for the next one to try again.
            if (kx_threads::StartThread(kx_threads::ThreadRow::kServerBacklog, flusher_,
                                        [this] { FlushBacklogs(); }) != 0) {
                close(flusher_event_);
                flusher_event_ = -1;
            }
        }
    }
    lock.unlock();
    WakeFlusher();
    return 0;
}

bool ServerMessageQueues::FlushLocked(ClientQueue& client, int64_t now_ms) {
    while (!client.backlog.empty()) {
        const ClientQueue::Waiting& waiting = client.backlog.front();
        if (SendNowOn(client.fd, waiting.bytes.data(), waiting.len, static_cast<unsigned>(waiting.priority)) == 0) {
            client.backlog.pop_front();
            client.last_progress_ms = now_ms;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        // A response the queue refuses for good is not retried.
        LogErrno("mq_send");
        client.backlog.pop_front();
    }
    client.backlogged.store(!client.backlog.empty(), std::memory_order_release);
    return client.backlog.empty() || now_ms - client.last_progress_ms < unresponsive_ms_;
}

void ServerMessageQueues::DropUnresponsive(int32_t pid, const std::shared_ptr<ClientQueue>& client,
                                           const char* why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = client_queues_.find(pid);
        if (it != client_queues_.end() && it->second == client) {
            client_queues_.erase(it);
            const FileIdentity identity = IdentityOf(client->fd);
            dropped_queues_[pid] = {identity.dev, identity.ino};
        }
        std::erase_if(backlogged_, [&](const auto& entry) { return entry.second == client; });
    }
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        dropped = client->backlog.size();
        client->backlog.clear();
        client->backlogged.store(false, std::memory_order_release);
    }
    // Its queue stays: a client that reads again is connected anew by its
    // next request.
    QVX_LOGE_CLIENT(pid, "Client {} {}, dropped as unresponsive with {} responses.", pid, why, dropped);
}

size_t ServerMessageQueues::Backlog(int32_t pid) {
    std::shared_ptr<ClientQueue> client = Find(pid);
    if (!client) return 0;
    std::lock_guard<std::mutex> lock(client->mutex);
    return client->backlog.size();
}

void ServerMessageQueues::WakeFlusher() {
    const uint64_t one = 1;
    int event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        event = flusher_event_;
    }
    if (event >= 0 && write(event, &one, sizeof(one)) < 0 && errno != EAGAIN) {
        // Not lost: the backlog thread looks again within its period.
        QVX_LOGW("wake of the backlog thread failed, errno {}", errno);
    }
}

void ServerMessageQueues::FlushBacklogs() {
    pthread_setname_np(pthread_self(), "Server-Backlog");
    constexpr int kFlushPeriodMs = 100;
    std::vector<std::pair<int32_t, std::shared_ptr<ClientQueue>>> clients;
    std::vector<pollfd> ready;
    while (!flusher_stop_) {
        clients.clear();
        ready.clear();
        int event;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            event = flusher_event_;
            clients = backlogged_;
        }
        ready.push_back({event, POLLIN, 0});
        for (auto& [pid, client] : clients) ready.push_back({client->fd, POLLOUT, 0});
        // Woken by a new backlog or room in a queue; the period bounds how
        // late an unresponsive client is noticed.
        poll(ready.data(), ready.size(), clients.empty() ? -1 : kFlushPeriodMs);
        if ((ready[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            if (read(event, &count, sizeof(count)) < 0 && errno != EAGAIN) QVX_LOGW("backlog wake read failed");
        }
        if (flusher_stop_) return;
        const int64_t now = relay::SteadyMs();
        for (auto& [pid, client] : clients) {
            std::unique_lock<std::mutex> lock(client->mutex);
            bool keep = FlushLocked(*client, now);
            if (keep && client->backlog.empty()) {
                // Still under the client's lock, so that a send that starts
                // a new backlog lists the client again after this.
                std::lock_guard<std::mutex> guard(mutex_);
                const auto& flushed = client;  // a structured binding cannot be captured by every compiler
                std::erase_if(backlogged_, [&flushed](const auto& entry) { return entry.second == flushed; });
            }
            lock.unlock();
            if (!keep) DropUnresponsive(pid, client, "takes none of its responses");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Clients that went meanwhile need no more looks.
        std::erase_if(backlogged_, [this](const auto& entry) {
            auto it = client_queues_.find(entry.first);
            return it == client_queues_.end() || it->second != entry.second;
        });
    }
}

void ServerMessageQueues::StopFlusher() {
    std::thread flusher;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flusher = std::move(flusher_);
    }
    if (!flusher.joinable()) return;
    flusher_stop_ = true;
    WakeFlusher();
    flusher.join();
    std::lock_guard<std::mutex> lock(mutex_);
    close(flusher_event_);
    flusher_event_ = -1;
}

void ServerMessageQueues::Close(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    session_users_.erase(pid);
    client_queues_.erase(pid);
    UnwatchLocked(pid);
    std::erase_if(backlogged_, [pid](const auto& entry) { return entry.first == pid; });
}

bool ServerMessageQueues::RemoveQueueOfExitedClient(int32_t pid) {
    if (!ProcessExited(pid)) return false;
    for (const std::string& name : {ClientMessageQueues::GetPidFile(pid), ClientMessageQueues::GetRequestQueueName(pid)}) {
        if (mq_unlink(name.c_str()) == 0) {
            QVX_LOGW("Client {} has exited, its msg queue {} is removed.", pid, name);
            continue;
        }
        if (errno == ENOENT) continue;
        int err = errno;
        QVX_LOGE("Client {} has exited, its msg queue {} can not be removed, error: {}, errno {}.", pid, name,
                 std::strerror(err), err);
    }
    return true;
}

void ServerMessageQueues::DisConnect(int32_t pid) {
    std::shared_ptr<ClientQueue> client;
    FileIdentity response{};
    FileIdentity requests{};
    int32_t named = pid;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto claimed = claimed_.find(pid); claimed != claimed_.end()) {
            if (claimed->second > 0) named = claimed->second;
            claimed_.erase(claimed);
        }
        session_users_.erase(pid);
        // A number of the service's own is given anew once its client went.
        for (auto it = foreign_.begin(); it != foreign_.end();) {
            it = it->second == pid ? foreign_.erase(it) : std::next(it);
        }
        // A client dropped as unresponsive is still watched.
        auto watched = request_queues_.find(pid);
        if (watched != request_queues_.end()) requests = IdentityOf(watched->second->fd);
        UnwatchLocked(pid);
        auto it = client_queues_.find(pid);
        if (it != client_queues_.end()) {
            response = IdentityOf(it->second->fd);
            client = std::move(it->second);
            client_queues_.erase(it);
            std::erase_if(backlogged_, [pid](const auto& entry) { return entry.first == pid; });
        }
        auto dropped = dropped_queues_.find(pid);
        if (dropped != dropped_queues_.end()) {
            if (!client) response = {static_cast<dev_t>(dropped->second.first), static_cast<ino_t>(dropped->second.second)};
            dropped_queues_.erase(dropped);
        }
    }
    if (!client) QVX_LOGW("Can not find send qid of pid {}", pid);
    // The queue closes when the last send under way lets go of it.
    client.reset();
    if (named == pid && ProcessExited(pid)) {
        ClientMessageQueues::RemoveNames(pid);
        return;
    }
    // A live process of this pid, or a client known by another number than
    // the pid its names are made under (one of another pid namespace, whose
    // pid may be a process's of its own there): only a name still of the
    // queue that was closed is the client's; one that another made is its
    // own.
    RemoveNameOf(ClientMessageQueues::GetPidFile(named), O_WRONLY, response);
    RemoveNameOf(ClientMessageQueues::GetRequestQueueName(named), O_RDONLY, requests);
}

void ServerMessageQueues::DisConnect() {
    // Nothing of this service's is held from here on.
    service_queue_held.store(-1, std::memory_order_relaxed);
    start_record_held.store(-1, std::memory_order_relaxed);
    lock_file_held.store(-1, std::memory_order_relaxed);
    if (recv_queue_ >= 0) {
        // Only names still of this service's: a service that took the lock
        // path after its file went made its own queue and record.
        RemoveNameOf(GetPidFile(), O_WRONLY, IdentityOf(recv_queue_), false);
        CloseQueue(recv_queue_);
        recv_queue_ = -1;
    }
    for (int retired : retired_queues_) CloseQueue(retired);
    retired_queues_.clear();
    if (start_record_ >= 0) {
        if (NamesFileOf(GetStartRecord(), start_record_)) unlink(GetStartRecord().c_str());
        close(start_record_);
        start_record_ = -1;
    }
    StopFlusher();
    std::unordered_map<int32_t, std::shared_ptr<ClientQueue>> clients;
    std::unordered_map<int32_t, std::shared_ptr<RequestQueue>> requests;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (arrivals_ >= 0) {
            // Only a path still of this service's socket goes.
            const std::string socket_path = FixedPath(FixedNameId::kServiceSocket);
            struct stat named {};
            if (lstat(socket_path.c_str(), &named) == 0 && S_ISSOCK(named.st_mode) && named.st_ino == arrivals_ino_ &&
                named.st_dev == arrivals_dev_) {
                unlink(socket_path.c_str());
            }
            close(arrivals_);
            arrivals_ = -1;
        }
        std::vector<relay::PendingArrivals::Entry> waiting;
        pending_->TakeAll(waiting);
        for (const relay::PendingArrivals::Entry& entry : waiting) close(entry.connection);
        next_pending_deadline_.store(std::numeric_limits<int64_t>::max(), std::memory_order_relaxed);
        for (auto& [number, handed] : handed_) {
            if (handed.response >= 0) CloseQueue(handed.response);
            if (handed.request >= 0) CloseQueue(handed.request);
        }
        handed_.clear();
        claimed_.clear();
        clients.swap(client_queues_);
        requests.swap(request_queues_);
        dropped_queues_.clear();
        backlogged_.clear();
        if (epoll_ >= 0) close(epoll_);
        epoll_ = -1;
    }
    // Last: a service waiting for this one to stop starts once it is let
    // go, and finds none of this one's names left to race it for.
    if (lock_) {
        lock_->UnLock();
        lock_.reset();
    }
}

int ServerMessageQueues::TriggerRecvBlockReturn(uint64_t count) {
    // Through this service's own descriptor, never by name: a newer service
    // that took the lock path after its file went has its own queue under
    // the name, and wake-ups sent there would leave these threads waiting.
    if (recv_queue_ < 0) return -1;
    char wake_up[kRelayRequestSize] = {};
    std::memcpy(wake_up, &relay::kAnnounceTypeId, sizeof(relay::kAnnounceTypeId));
    // A deadline already past: a full queue wakes the threads by itself, and
    // nothing here waits for room.
    const timespec past{0, 0};
    for (uint64_t i = 0; i < count; ++i) {
        if (mq_timedsend(recv_queue_, wake_up, sizeof(wake_up), 0, &past) != 0) break;
    }
    return 0;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
