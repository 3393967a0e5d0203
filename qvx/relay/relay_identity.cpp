#include "relay/relay_identity.h"

#include <fcntl.h>
#include <mqueue.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "relay/client_log_limiter.h"
#include "relay/pending_arrivals.h"
#include "relay/queue_util.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

namespace {

#ifndef SYS_pidfd_open
constexpr long kPidfdOpen = 434;
#else
constexpr long kPidfdOpen = SYS_pidfd_open;
#endif

// The descriptors an announcement carries: its two queues. Room for more,
// so that one with more is seen and refused, not cut short.
constexpr size_t kHandedQueues = 2;
// Where the C library's headers are older than the kernel: the sender's
// pidfd with each message (asm-generic/socket.h, linux/socket.h).
#ifdef SO_PASSPIDFD
constexpr int kPassPidfd = SO_PASSPIDFD;
#else
constexpr int kPassPidfd = 76;
#endif
#ifdef SCM_PIDFD
constexpr int kScmPidfd = SCM_PIDFD;
#else
constexpr int kScmPidfd = 0x04;
#endif
// The message-queue file system's type (linux/magic.h).
constexpr long kMqueueMagic = 0x19800202;
constexpr size_t kHandedRoom = 8;

bool WaitFor(int descriptor, short events, int timeout_ms) {
    pollfd ready{descriptor, events, 0};
    const int64_t end = SteadyMs() + timeout_ms;
    for (;;) {
        const int64_t left = end - SteadyMs();
        const int polled = poll(&ready, 1, left > 0 ? static_cast<int>(left) : 0);
        if (polled > 0) return (ready.revents & events) != 0;
        if (polled == 0 || errno != EINTR || left <= 0) return false;
    }
}

std::atomic<int32_t> next_foreign{kForeignClientNumber};

// One announcement, as Announce, connecting again until the steady-clock
// millisecond until while the socket can not be connected to.
int AnnounceOnce(const std::string& socket_path, const void* message, size_t len, int response_queue,
                 int request_queue, int wait_ms, int64_t until, int32_t& number, int& link) {
    // A socket removed or replaced by a hand is made again by the service's
    // monitor: a client that comes meanwhile tries again within its bound.
    constexpr int kConnectRetryMs = 10;
    int connection = ConnectSocket(socket_path, wait_ms);
    while (connection < 0 && SteadyMs() + kConnectRetryMs < until) {
        SleepMs(kConnectRetryMs);
        connection = ConnectSocket(socket_path, wait_ms);
    }
    if (connection < 0) return -1;
    iovec data{const_cast<void*>(message), len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kHandedQueues)] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    cmsghdr* rights = CMSG_FIRSTHDR(&header);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof(int) * kHandedQueues);
    const int queues[kHandedQueues] = {response_queue, request_queue};
    std::memcpy(CMSG_DATA(rights), queues, sizeof(queues));
    ArrivalAnswer answer{-1, 0};
    const bool sent = sendmsg(connection, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
    const bool answered = sent && WaitFor(connection, POLLIN, wait_ms) &&
                          recv(connection, &answer, sizeof(answer), 0) == static_cast<ssize_t>(sizeof(answer));
    if (!answered || answer.status != 0 || answer.number == 0) {
        close(connection);
        return answered && answer.status == kRefusedAtItsUsersSessions ? answer.status : -1;
    }
    number = answer.number;
    link = connection;
    return 0;
}

}  // namespace

int Announce(const std::string& socket_path, const void* message, size_t len, int response_queue, int request_queue,
             int wait_ms, int connect_ms, int32_t& number, int& link) {
    link = -1;
    // A client refused for its user's sessions tries again this often
    // within its bound: a place frees as soon as one of them ends.
    constexpr int kPlaceRetryMs = 20;
    const int64_t until = SteadyMs() + connect_ms;
    for (;;) {
        const int announced =
            AnnounceOnce(socket_path, message, len, response_queue, request_queue, wait_ms, until, number, link);
        if (announced != kRefusedAtItsUsersSessions || SteadyMs() + kPlaceRetryMs >= until) return announced;
        SleepMs(kPlaceRetryMs);
    }
}

bool HandedQueueFits(int descriptor, uid_t uid, int access, long max_messages, std::string& why) {
    struct statfs where {};
    struct stat info {};
    mq_attr attr{};
    if (fstatfs(descriptor, &where) != 0 || where.f_type != kMqueueMagic || fstat(descriptor, &info) != 0 ||
        mq_getattr(descriptor, &attr) != 0) {
        why = "is not a message queue";
        return false;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) != access) {
        why = access == O_WRONLY ? "is not open for writing only" : "is not open for reading only";
        return false;
    }
    if (info.st_uid != uid) {
        why = "belongs to uid " + std::to_string(info.st_uid) + ", not to the client's " + std::to_string(uid);
        return false;
    }
    if (attr.mq_msgsize != kRelayMsgSize || attr.mq_maxmsg != max_messages) {
        why = "holds " + std::to_string(attr.mq_maxmsg) + " messages of " + std::to_string(attr.mq_msgsize) +
              " bytes, not " + std::to_string(max_messages) + " of " + std::to_string(kRelayMsgSize);
        return false;
    }
    return true;
}

bool AnswerArrival(const Arrival& arrival, int32_t status) {
    const ArrivalAnswer answer{status, status == 0 ? arrival.number : 0};
    return send(arrival.connection, &answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(sizeof(answer));
}

int32_t NextForeignNumber() {
    int32_t number = next_foreign.fetch_add(1, std::memory_order_relaxed);
    if (number < kForeignClientNumber) {
        // Past the largest: from the first again (a number long given back).
        next_foreign.store(kForeignClientNumber + 1, std::memory_order_relaxed);
        number = kForeignClientNumber;
    }
    return number;
}

bool AskForSenders(int socket) {
    const int on = 1;
    if (setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) return false;
    // A descriptor of the sender too, where the kernel gives one: its pid
    // may be another process's by the time it is read.
    setsockopt(socket, SOL_SOCKET, kPassPidfd, &on, sizeof(on));
    return true;
}

int AcceptArrival(int listening, uid_t& uid) {
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (connection < 0) return -1;
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    // Whose connection it is counts only for its user's share of the
    // waiting places: the announcement brings its own sender.
    uid = getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.uid
                                                                                     : static_cast<uid_t>(-1);
    AskForSenders(connection);
    return connection;
}

int ReadAnnouncement(Arrival& arrival, std::string& why) {
    const auto refuse = [&](std::string text) {
        why = std::move(text);
        return -1;
    };
    iovec data{arrival.message, sizeof(arrival.message)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kHandedRoom) + CMSG_SPACE(sizeof(ucred)) +
                                  CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t got = recvmsg(arrival.connection, &header, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 1;
    const int read_error = errno;
    // Every descriptor that came is taken first, so that none is left open
    // whatever is refused.
    int handed[kHandedRoom];
    size_t count = 0;
    bool other = false;
    bool credited = false;
    ucred sender{};
    // The sender's pidfd; negative when none came or the kernel could not
    // make one (then its error, negated).
    int sender_process = -1;
    bool sender_process_came = false;
    for (cmsghdr* part = got >= 0 ? CMSG_FIRSTHDR(&header) : nullptr; part != nullptr;
         part = CMSG_NXTHDR(&header, part)) {
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_CREDENTIALS &&
            part->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            std::memcpy(&sender, CMSG_DATA(part), sizeof(sender));
            credited = true;
            continue;
        }
        if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == kScmPidfd && part->cmsg_len >= CMSG_LEN(sizeof(int))) {
            if (sender_process >= 0) close(sender_process);
            std::memcpy(&sender_process, CMSG_DATA(part), sizeof(int));
            sender_process_came = true;
            continue;
        }
        if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS) {
            other = true;
            continue;
        }
        const size_t in_part = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < in_part; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(part) + i * sizeof(int), sizeof(int));
            if (count < kHandedRoom) {
                handed[count++] = descriptor;
            } else {
                close(descriptor);
            }
        }
    }
    if (count > 0) arrival.response_queue = handed[0];
    if (count > 1) arrival.request_queue = handed[1];
    for (size_t i = kHandedQueues; i < count; ++i) close(handed[i]);
    // Kept by the arrival from here on, whatever is refused.
    if (sender_process >= 0) arrival.process = sender_process;
    if (got < 0) return refuse("its announcement can not be read: " + std::string(std::strerror(read_error)));
    if (got == 0 && count == 0 && !credited) return refuse("it closed its connection before it announced itself");
    arrival.len = static_cast<int32_t>(got);
    if ((header.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0 || other) return refuse("it sent more than an announcement");
    if (!credited) return refuse("its announcement came without its sender's credentials");
    arrival.seen_pid = sender.pid;
    arrival.uid = sender.uid;
    if (count != kHandedQueues) {
        return refuse("it handed over " + std::to_string(count) + " descriptors, not its " +
                      std::to_string(kHandedQueues) + " queues");
    }
    if (arrival.len < static_cast<int32_t>(kRelayRequestSize)) {
        return refuse("its announcement of " + std::to_string(arrival.len) + " bytes is too short");
    }
    std::memcpy(&arrival.claimed_pid, arrival.message + 4, sizeof(arrival.claimed_pid));
    std::string unfit;
    if (!HandedQueueFits(arrival.response_queue, arrival.uid, O_WRONLY, kClientQueueMsgNum, unfit)) {
        return refuse("the response queue it handed over " + unfit);
    }
    if (!HandedQueueFits(arrival.request_queue, arrival.uid, O_RDONLY, kRequestQueueMsgNum, unfit)) {
        return refuse("the request queue it handed over " + unfit);
    }
    if (arrival.seen_pid <= 0) {
        // Its process is not seen here: its end of the connection, held
        // while it is connected, tells its end.
        if (arrival.process >= 0) close(Arrival::Take(arrival.process));
        arrival.process = fcntl(arrival.connection, F_DUPFD_CLOEXEC, 0);
        if (arrival.process < 0) return refuse("its connection can not be kept: " + std::string(std::strerror(errno)));
        return 0;
    }
    if (sender_process_came && arrival.process < 0) {
        arrival.gone = -sender_process == ESRCH;
        return refuse("no descriptor of its process: " + std::string(std::strerror(-sender_process)));
    }
    if (arrival.process < 0) {
        arrival.process = static_cast<int>(syscall(kPidfdOpen, arrival.seen_pid, 0));
        if (arrival.process < 0) {
            arrival.gone = errno == ESRCH;
            return refuse("no descriptor of its process: " + std::string(std::strerror(errno)));
        }
        // The pid could have been another's by the time of the pidfd had the
        // client ended meanwhile; a client waits on its connection for the
        // answer, so one still there is the process the kernel named.
        pollfd ended{arrival.connection, POLLRDHUP, 0};
        if (poll(&ended, 1, 0) != 0 && (ended.revents & (POLLRDHUP | POLLHUP)) != 0) {
            pollfd exited{arrival.process, POLLIN, 0};
            arrival.gone = poll(&exited, 1, 0) > 0;
            return refuse("it has gone before it was taken in");
        }
        return 0;
    }
    // The kernel's descriptor is of the sender itself.
    pollfd exited{arrival.process, POLLIN, 0};
    if (poll(&exited, 1, 0) > 0) {
        arrival.gone = true;
        return refuse("it has gone before it was taken in");
    }
    return 0;
}

// True when no process of this id runs any more: none exists, or only its
// zombie, which its parent has not reaped yet.
bool ProcessExited(int32_t pid) {
    // Never a process group: kill() reads 0 and negative ids as groups.
    if (pid <= 0) return false;
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* stat = std::fopen(path.c_str(), "re");
    if (stat == nullptr) return false;
    char line[512];
    bool exited = false;
    if (std::fgets(line, sizeof(line), stat) != nullptr) {
        // The state follows the command name, which may itself hold ')'.
        const char* end = std::strrchr(line, ')');
        exited = end != nullptr && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
    }
    std::fclose(stat);
    return exited;
}

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

using relay::CloseQueue;
using relay::FileIdentity;
using relay::IdentityOf;
using relay::RemoveNameOf;

}  // namespace

int ClientMessageQueues::Announce(const void* data, uint64_t len, int wait_ms, bool once) {
    if (send_queue_ < 0 || wake_queue_ < 0 || handed_requests_ < 0) {
        QVX_LOGE("Relay server has not been connected.");
        return -1;
    }
    int32_t number = 0;
    int link = -1;
    // The service answers as it takes the client in: a bound of its own
    // even for an announcement that waits for no room.
    const int bound = std::max(wait_ms, kAnnounceAnswerMs);
    const int connect_bound = once ? 0 : std::max(bound, relay::kServiceConnectBoundMs);
    const int announced = relay::Announce(FixedPath(FixedNameId::kServiceSocket), data, len, wake_queue_,
                                          handed_requests_, bound, connect_bound, number, link);
    if (announced == relay::kRefusedAtItsUsersSessions) return announced;
    if (announced != 0) return -1;
    if (link_ >= 0) close(link_);
    link_ = link;
    number_ = number;
    return 0;
}

namespace {

// Connections taken from the socket in one round at most: the rest wait
// there for the next, after the round's requests.
constexpr int kAcceptsPerRound = 16;

// Answers and closes connections that brought no announcement.
void CloseUnannounced(const std::vector<relay::PendingArrivals::Entry>& closing, const char* why) {
    if (closing.empty()) return;
    for (const relay::PendingArrivals::Entry& entry : closing) {
        const relay::ArrivalAnswer refused{-1, 0};
        send(entry.connection, &refused, sizeof(refused), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(entry.connection);
    }
    // One line for all of them: each costs a peer no more than a connect.
    QVX_LOGE_CLIENT(0, "{} connections to the service's socket (the first of uid {}) {}.", closing.size(),
                    closing.front().uid, why);
}

}  // namespace

int ServerMessageQueues::TakeIn(relay::Arrival& arrival) {
    using Entry = relay::PendingArrivals::Entry;
    int listening;
    bool watched;
    std::vector<Entry> overdue;
    std::vector<pollfd> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        listening = arrivals_;
        watched = arrivals_watched_;
        if (pending_->Size() > 0) {
            pending_->TakeOverdue(relay::SteadyMs(), overdue);
            for (const Entry& entry : overdue) epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.connection, nullptr);
            for (const Entry& entry : pending_->Entries()) waiting.push_back({entry.connection, POLLIN, 0});
            next_pending_deadline_.store(pending_->NextDeadline(), std::memory_order_relaxed);
        }
    }
    CloseUnannounced(overdue, "sent no announcement within its time");
    if (listening < 0 || !watched) return 1;
    std::string why;
    int taken = 1;
    // What came on a connection that waited, before any new one: the
    // oldest first.
    if (!waiting.empty() && poll(waiting.data(), waiting.size(), 0) > 0) {
        for (const pollfd& looked : waiting) {
            if (looked.revents == 0) continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const auto it = std::find_if(pending_->Entries().begin(), pending_->Entries().end(),
                                             [&](const Entry& entry) { return entry.connection == looked.fd; });
                if (it == pending_->Entries().end()) continue;
                epoll_ctl(epoll_, EPOLL_CTL_DEL, looked.fd, nullptr);
                pending_->Take(it->serial);
                next_pending_deadline_.store(pending_->NextDeadline(), std::memory_order_relaxed);
            }
            arrival.connection = looked.fd;
            taken = relay::ReadAnnouncement(arrival, why);
            // Readable, yet nothing to read: it is refused, not waited for
            // again.
            if (taken == 1) {
                taken = -1;
                why = "it was readable with nothing to read";
            }
            break;
        }
    }
    for (int round = 0; taken == 1 && round < kAcceptsPerRound; ++round) {
        uid_t uid = 0;
        const int connection = relay::AcceptArrival(listening, uid);
        if (connection < 0) break;
        arrival.connection = connection;
        taken = relay::ReadAnnouncement(arrival, why);
        if (taken != 1) break;
        // Nothing yet: it waits in the table with its deadline, in the
        // loop's wait, and holds up nobody meanwhile.
        relay::Arrival::Take(arrival.connection);
        std::vector<Entry> evicted;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const uint32_t serial =
                pending_->Add(connection, uid, relay::SteadyMs() + relay::kArrivalDeadlineMs, evicted);
            for (const Entry& entry : evicted) epoll_ctl(epoll_, EPOLL_CTL_DEL, entry.connection, nullptr);
            epoll_event watch{};
            watch.events = EPOLLIN | EPOLLRDHUP;
            watch.data.u64 = relay::kPendingArrivalKey | serial;
            if (epoll_ctl(epoll_, EPOLL_CTL_ADD, connection, &watch) != 0) {
                pending_->Take(serial);
                evicted.push_back({connection, uid, 0, serial});
            }
            next_pending_deadline_.store(pending_->NextDeadline(), std::memory_order_relaxed);
        }
        CloseUnannounced(evicted, "was closed to make room for newer ones");
    }
    if (taken < 0) {
        QVX_LOGE_CLIENT(arrival.claimed_pid, "A client (pid {} here, {} as it says) is not taken in: {}.",
                        arrival.seen_pid, arrival.claimed_pid, why);
        relay::AnswerArrival(arrival, -1);
        // A client that died before it was taken in leaves nobody else to
        // remove its queues' names, made under the pid it has where it
        // runs: only names still of the queues it handed over go.
        if (arrival.gone && arrival.claimed_pid > 0) {
            RemoveNameOf(ClientMessageQueues::GetPidFile(arrival.claimed_pid), O_WRONLY,
                         IdentityOf(arrival.response_queue));
            RemoveNameOf(ClientMessageQueues::GetRequestQueueName(arrival.claimed_pid), O_RDONLY,
                         IdentityOf(arrival.request_queue));
        }
        return -1;
    }
    size_t users_sessions = 0;
    if (taken == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Known by its pid where the service sees it as it does itself;
        // else by a number of the service's own, one for each process the
        // kernel named (announcements of one process under other pids get
        // no more of the service).
        // Queues watched already are known by the number they were taken
        // in under: one request queue is never watched twice.
        const FileIdentity requests = IdentityOf(arrival.request_queue);
        int32_t watched_as = 0;
        for (const auto& [number, queue] : request_queues_) {
            const FileIdentity held = IdentityOf(queue->fd);
            if (held.dev == requests.dev && held.ino == requests.ino) watched_as = number;
        }
        arrival.known_queues = watched_as != 0;
        // One user holds at most its share of the sessions, so that one
        // member of the socket's group cannot take the machine's queues
        // from every other client (a session announced again keeps its own).
        // Root is not held to it: it may stop the service anyway, and a
        // device that starts its applications as root starts many at once.
        const bool bound = watched_as == 0 && arrival.uid != 0;
        if (bound) {
            for (const auto& [number, uid] : session_users_) users_sessions += uid == arrival.uid ? 1 : 0;
        }
        if (bound && users_sessions >= sessions_per_user_) {
            taken = relay::kRefusedAtItsUsersSessions;
        } else if (watched_as != 0) {
            arrival.number = watched_as;
        } else if (arrival.seen_pid > 0 && arrival.seen_pid == arrival.claimed_pid) {
            arrival.number = arrival.seen_pid;
        } else if (auto known = foreign_.find(arrival.seen_pid); arrival.seen_pid > 0 && known != foreign_.end()) {
            arrival.number = known->second;
        } else {
            arrival.number = relay::NextForeignNumber();
            if (arrival.seen_pid > 0) foreign_[arrival.seen_pid] = arrival.number;
        }
        // Its names are of the pid it has where it runs: they go with its
        // session, whatever number it is known by (the first session's
        // stays while that lasts).
        if (taken == 0) {
            claimed_.try_emplace(arrival.number, arrival.claimed_pid);
            session_users_[arrival.number] = arrival.uid;
            Handed& handed = handed_[arrival.number];
            if (handed.response >= 0) CloseQueue(handed.response);
            if (handed.request >= 0) CloseQueue(handed.request);
            handed.response = relay::Arrival::Take(arrival.response_queue);
            handed.request = relay::Arrival::Take(arrival.request_queue);
        }
    }
    if (taken == relay::kRefusedAtItsUsersSessions) {
        QVX_LOGE_CLIENT(arrival.claimed_pid,
                        "A client (pid {} here, {} as it says) of uid {} is not taken in: its user holds {} sessions, "
                        "the most one user may ({}={}).",
                        arrival.seen_pid, arrival.claimed_pid, arrival.uid, users_sessions, kSessionsPerUserEnv,
                        sessions_per_user_);
        relay::AnswerArrival(arrival, relay::kRefusedAtItsUsersSessions);
        return -1;
    }
    return taken;
}

bool ServerMessageQueues::Answer(const relay::Arrival& arrival, int32_t status) {
    return relay::AnswerArrival(arrival, status);
}

void ServerMessageQueues::DropHanded(int32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A number that was not connected after all has no names to remove,
    // and is no session of its user's.
    if (client_queues_.count(number) == 0 && request_queues_.count(number) == 0) {
        claimed_.erase(number);
        session_users_.erase(number);
    }
    auto it = handed_.find(number);
    if (it == handed_.end()) return;
    if (it->second.response >= 0) CloseQueue(it->second.response);
    if (it->second.request >= 0) CloseQueue(it->second.request);
    handed_.erase(it);
}

int ServerMessageQueues::TakeHanded(int32_t number, bool response) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handed_.find(number);
    if (it == handed_.end()) return -1;
    int& descriptor = response ? it->second.response : it->second.request;
    const int taken = descriptor;
    descriptor = -1;
    if (it->second.response < 0 && it->second.request < 0) handed_.erase(it);
    return taken;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
