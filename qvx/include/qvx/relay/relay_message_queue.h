// The POSIX message queues between relay clients and the service: the
// service's queue that every client announces itself through, two queues
// per client (its requests, which only the service reads, and its
// responses), and the single-instance lock whose being held tells a client
// that the service is up.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvx/relay/file_lock.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace relay {
struct Arrival;
class PendingArrivals;
}

inline constexpr long kRelayMsgSize = 256;
inline constexpr long kServiceQueueMsgNum = 64;
inline constexpr long kClientQueueMsgNum = 16;
// A client's request queue: the service takes each request out as soon as
// it comes, so a short queue serves, and costs the user's message-queue
// limit (RLIMIT_MSGQUEUE) little beside the response queue.
inline constexpr long kRequestQueueMsgNum = 2;
// A service-side task of a type id up to this one is given back to its pool
// right after its response; later ones stay until released.
inline constexpr int32_t kMaxFreedTypeId = 31;
// The message priorities of a client's requests: its task priority within
// the library's range, which orders only its own requests.
inline constexpr int32_t kMinRequestPriority = 0;
inline constexpr int32_t kMaxRequestPriority = 255;
// The service queue carries announcements only, all at the top message
// priority: whatever priority others write there, nothing that came later
// leaves it before an announcement.
inline constexpr int32_t kAnnouncePriority = 32767;
// How long a client waits for the service's answer to its announcement.
inline constexpr int kAnnounceAnswerMs = 1000;
// How long a client's request waits for room in its full request queue
// before its task fails; the service takes one from every client in turn.
inline constexpr int kServiceQueueSendWaitMs = 1000;
// The most sessions the service holds of one user at once, read by the
// service at its start: well below the some 127 clients that the kernel's
// default fs.mqueue.queues_max leaves the whole machine, so that one user
// cannot keep every other one out.
inline constexpr const char* kSessionsPerUserEnv = "KX_QVX_RELAY_SESSIONS_PER_USER";
inline constexpr int32_t kSessionsPerUserDefault = 32;
// Queues and the lock file are for the service's user and group only.
inline constexpr mode_t kRelayFileMode = 0660;
// A client's request queue is written by the client alone and read by the
// service: read-only for the group, so that no other client can write into
// it in the name of this one.
inline constexpr mode_t kRequestQueueMode = 0640;
// Responses that meet a client's full queue wait in that client's own
// backlog, never in the sending thread. A client whose backlog grows past
// this many, or that takes none of its responses for this long, is dropped
// as unresponsive: its backlog is discarded and its queue closed.
inline constexpr size_t kResponseBacklogMax = 1024;
inline constexpr int kUnresponsiveClientMs = 10000;

class QVX_EXPORT ClientMessageQueues {
public:
    ClientMessageQueues() = default;
    ~ClientMessageQueues();
    ClientMessageQueues(const ClientMessageQueues&) = delete;
    ClientMessageQueues& operator=(const ClientMessageQueues&) = delete;

    // The name of pid's response queue.
    static std::string GetPidFile(int32_t pid);
    // The name of pid's request queue.
    static std::string GetRequestQueueName(int32_t pid);
    // Removes both queue names of pid.
    static void RemoveNames(int32_t pid);

    // Creates this client's response and request queues, named by pid; when
    // another live process of that pid takes those names meanwhile, by a
    // number no process has. pid_ is the number they were made under.
    int Create(int32_t pid);
    // Waits about two seconds for a service to come up: one that holds its
    // lock and has yet to create its queue is starting, and waited for too.
    int Connect();
    // One look for a running service, without waiting.
    int ConnectOnce();
    // Sends a request into this client's request queue, waiting up to
    // wait_ms for room in it; 0 fails at once.
    int Send(const void* data, uint64_t len, int32_t priority, int wait_ms = 0);
    // Announces this client through the service's socket, handing its
    // queues over, and waits up to wait_ms (at least kAnnounceAnswerMs) to
    // be taken in: number_ is then the number it is known by. Refused for
    // its user's sessions, it announces itself again for about two seconds
    // as a place may free, and gives -2 if none did (the service's refusal,
    // relay/relay_identity.h); once, it tries once, nor does it wait for a
    // socket that is being made again. -1 on any other failure.
    int Announce(const void* data, uint64_t len, int wait_ms = 0, bool once = false);
    // Discards the requests still in this client's request queue: those a
    // service that has gone never took. The number discarded.
    int DiscardRequests();
    int Recv(void* buffer, int32_t& len);
    // As Recv, but gives up after timeout_ms: 1 then (or when a signal cut
    // the wait short), 0 on a message, -1 on failure.
    int TimedRecv(void* buffer, int32_t& len, int timeout_ms);
    // As TimedRecv, but takes only a message already queued.
    int TryRecv(void* buffer, int32_t& len);
    // Waits up to timeout_ms for a queued message without taking it: 1 when
    // one is there, 0 when none came, -1 on failure. A message handed to a
    // thread blocked in a receive meanwhile does not end the wait. With a
    // wake_fd, its becoming readable ends the wait too, adding 2.
    int WaitReadable(int timeout_ms, int wake_fd = -1);
    // Sends a message that names no process into this client's own
    // response queue: it ends a receive that waits there, and is taken for
    // nothing. False when it could not be sent (a full queue has messages
    // to end the wait anyway).
    bool Wake();
    int DisConnect();
    // Closes the service queue only; this client's queue stays.
    void CloseServiceQueue();
    // True while the service this end sends into runs: its queue is still
    // at its name and held, and the process that the record named at the
    // connection (when one could be had) has not exited. False once it
    // stopped, died or was replaced by a restart; what is done to the lock
    // file or the record alone never makes it false.
    bool ServiceUnchanged();

    int send_queue_ = -1;
    // Atomic: the receiving thread reads it while DisConnect closes it.
    std::atomic<int> recv_queue_{-1};
    // The number this client's queue names carry: its pid, or the one it
    // took when another process of its pid had its names (see Create).
    int32_t pid_ = 0;
    // This client's request queue, for writing (and for discarding).
    int request_queue_ = -1;
    // This client's own response queue, for writing its wake-ups; handed
    // over to the service, which answers into it.
    int wake_queue_ = -1;
    // This client's request queue for reading, handed over to the service.
    int handed_requests_ = -1;
    // The number the service knows this client by (0 before it was taken
    // in): its pid, or one of the service's own where the service does not
    // see this client's pid as the client does (another pid namespace).
    std::atomic<int32_t> number_{0};

private:
    // 0 when the service queue is open; 1, quietly, when there is none
    // yet; -1 on any other failure.
    int OpenServiceQueue();
    int SendOn(int queue, const void* data, uint64_t len, int32_t priority, int wait_ms);

    dev_t service_dev_ = 0;
    ino_t service_ino_ = 0;
    // A descriptor of the process that the service's record named when
    // this end connected (a pidfd), readable once it exits; -1 when none
    // could be had. Beside the queue's lock, which another process may
    // take once the service has died.
    int service_process_ = -1;
    // The connection this client was taken in through, held while it is
    // connected: the service may watch it for this client's end.
    int link_ = -1;
};

// One client's queue as the service writes it, with the responses that
// wait for room in it.
struct ClientQueue {
    explicit ClientQueue(int descriptor) : fd(descriptor) {}
    ~ClientQueue();
    ClientQueue(const ClientQueue&) = delete;
    ClientQueue& operator=(const ClientQueue&) = delete;

    struct Waiting {
        uint32_t len;
        int32_t priority;
        std::array<uint8_t, kRelayMsgSize> bytes;
    };

    const int fd;
    // The watch of the client process this queue was connected for: an
    // answer taken under another watch is not this client's.
    std::atomic<uint64_t> watch{0};
    // Guards the backlog and the time below.
    std::mutex mutex;
    std::deque<Waiting> backlog;
    // Whether the backlog holds responses, set under mutex with each change:
    // a send that finds it clear needs no lock (one held across a send that
    // wakes the client would be met by its next request's answer).
    std::atomic<bool> backlogged{false};
    // Steady-clock milliseconds of the last response the client took while
    // it had a backlog.
    int64_t last_progress_ms = 0;
};

// One client's request queue as the service reads it; shared with the
// receive thread that takes from it, so that it closes only after that.
struct RequestQueue {
    RequestQueue(int descriptor, int32_t client, uint64_t client_watch = 0)
        : fd(descriptor), pid(client), watch(client_watch) {}
    ~RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    const int fd;
    const int32_t pid;
    // The watch of the client process it was opened for: its requests are
    // that process's, and no later one's of the same pid.
    const uint64_t watch;
};

class QVX_EXPORT ServerMessageQueues {
public:
    ServerMessageQueues();
    ~ServerMessageQueues();
    ServerMessageQueues(const ServerMessageQueues&) = delete;
    ServerMessageQueues& operator=(const ServerMessageQueues&) = delete;

    static std::string GetPidFile();
    static std::string GetPidLock();
    // Beside the lock: which queue and task-id counter the service that
    // holds it created, written once both are there and held locked for
    // the service's life. A record nobody holds is a dead service's.
    static std::string GetStartRecord();
    // True when the queue or counter of that descriptor is the one the
    // running service's record names.
    static bool IsServiceQueue(int queue);
    // The counter's check: the running service's (also when no service
    // left a record at all, a counter made without the relay's queues),
    // another's, or not checked, for the record could not be opened at
    // this process's descriptor limit (said then): no later check fares
    // better until a descriptor is let go of.
    enum class CounterCheck { kServices, kAnothers, kAtTheDescriptorLimit };
    static CounterCheck CheckServiceCounter(int counter);
    // Probes the lock without creating, taking or removing it.
    static bool Available();
    // A service holds the lock and its queue is there, named by its start
    // record: what a client needs to be served (a starting service has
    // only the lock).
    static bool Serving();

    // Takes the single-instance lock, and removes a queue that a service
    // which died left behind: no client takes that for this one's. Held by
    // a service that is stopping, the lock is waited for, within
    // relay::kStoppingServiceWaitMs; one that runs on is refused at once.
    int Lock();
    // Says in the start record that this service is stopping: a service
    // started meanwhile waits for its names instead of being refused.
    void MarkStopping();
    // Takes the lock unless held already, and creates the service queue,
    // watched with the request queues (WaitForRequests).
    int Create();
    // Makes and takes the lock file again when it was removed or replaced
    // (once another process that held it lets go), puts its queue and
    // task-id counter back at their names when another service made its own
    // there meanwhile, then writes the start record again when it is no
    // longer in place; true when the record was written. While a live
    // service's record names another queue, new clients find that one:
    // this service leaves the names alone and serves its connected clients.
    bool KeepStartRecord();
    // The service queue's messages (announcements). With priority, the
    // message priority it was sent with is stored there.
    int Recv(void* buffer, int32_t& len, unsigned* priority = nullptr);
    // As Recv, but gives up after timeout_ms: 1 then, or when a signal cut
    // the wait short.
    int TimedRecv(void* buffer, int32_t& len, int timeout_ms, unsigned* priority = nullptr);
    // As Recv, but takes only a message already queued: 1 when there is none.
    int TryRecv(void* buffer, int32_t& len, unsigned* priority = nullptr);
    // Takes in one client waiting at the service's socket: 0 with arrival
    // (its queues kept aside for Connect and Watch under its number), 1
    // when none waits, -1 when one was refused (said, and answered).
    int TakeIn(relay::Arrival& arrival);
    // Tells a client taken in whether it is served (status 0) under its
    // number; false when it has gone meanwhile.
    static bool Answer(const relay::Arrival& arrival, int32_t status);
    // Closes what a client handed over and was not taken yet; a number left
    // neither connected nor watched counts no more against its user.
    void DropHanded(int32_t number);
    // Connects the response queue that the client of that number handed
    // over, for the client of that watch (0: none yet, see Bind).
    int Connect(int32_t pid, uint64_t watch = 0);
    // Gives the connected response queue of pid the watch of its client.
    void Bind(int32_t pid, uint64_t watch);
    bool IsConnected(int32_t pid);
    // True when pid's response queue is connected for the client of that
    // watch (not 0): a request taken under it needs no connection made.
    bool ConnectedUnder(int32_t pid, uint64_t watch);
    // Watches the request queue that the client of that number handed
    // over, from then on for the client of that watch; 0 also when it is
    // watched already.
    int Watch(int32_t pid, uint64_t watch = 0);
    bool IsWatched(int32_t pid);
    // Stops watching pid's request queue and closes it, leaving its name.
    void Unwatch(int32_t pid);
    // Watches a client process's descriptor (a pidfd, readable once the
    // process has exited) in the same wait as the queues: its exit is told
    // by the wait that would return its messages. The caller keeps the
    // descriptor open while watched.
    int WatchExit(int32_t pid, int process_fd);
    // Takes a descriptor of WatchExit out of the wait, before it closes: a
    // copy of it held elsewhere (a forked child's) keeps it in otherwise.
    void UnwatchExit(int process_fd);
    // Waits up to timeout_ms (0 only looks, -1 waits without limit) for a
    // message in the service queue or a watched request queue, or the exit
    // of a watched process. 0 when there is one: service_queue tells
    // whether the service queue has one, ready holds the request queues
    // that have, exited (when given) the pids whose process descriptor was
    // readable; 1 when none came (or a signal cut the wait short), -1 on
    // failure.
    int WaitForRequests(int timeout_ms, bool& service_queue, std::vector<std::shared_ptr<RequestQueue>>& ready,
                        std::vector<int32_t>* exited = nullptr);
    // Leaves the service queue out of WaitForRequests (false), or takes it
    // in again (true).
    void WatchServiceQueue(bool watched);
    // Takes one message from a request queue: 0 then, 1 when it holds none,
    // -1 on failure.
    int TakeRequest(const RequestQueue& queue, void* buffer, int32_t& len, unsigned* priority = nullptr);
    // Never waits: a response that finds the client's queue full (or older
    // responses waiting) joins the client's backlog, which a thread of its
    // own delivers as room appears. 0 when sent or queued. With a watch,
    // only a queue connected for the client of that watch takes it: the
    // answer of a client that has since been replaced goes to nobody.
    int Send(int32_t pid, const void* data, uint64_t len, int32_t priority, uint64_t watch = 0);
    // Closes both queues of pid and forgets them; each name is removed
    // unless it names another queue than the one closed (a new process of
    // the pid made its own), or, without a queue held, while pid lives.
    void DisConnect(int32_t pid);
    // Closes both queues of pid and forgets them, leaving their names.
    void Close(int32_t pid);
    // Removes the queue names of pid when no process of that id exists any
    // more; true then (also when the names had gone already, or could not be
    // removed, which is logged), false while pid lives.
    bool RemoveQueueOfExitedClient(int32_t pid);
    void DisConnect();
    int TriggerRecvBlockReturn(uint64_t count);
    // Responses of pid waiting in its backlog.
    size_t Backlog(int32_t pid);

    // A client's queue is shared with the sends under way, so that closing
    // it never lets a send reach a descriptor that was reused meanwhile.
    std::unordered_map<int32_t, std::shared_ptr<ClientQueue>> client_queues_;
    // The identity (device, inode) of the response queue of each client
    // dropped as unresponsive and not connected again: its name goes with
    // the client's cleanup even when another process has the pid by then.
    // Under mutex_.
    std::unordered_map<int32_t, std::pair<uint64_t, uint64_t>> dropped_queues_;
    // The watched request queues, by client; under mutex_.
    std::unordered_map<int32_t, std::shared_ptr<RequestQueue>> request_queues_;
    std::mutex mutex_;
    // Atomic: a service that takes its lock back after another service had
    // its names makes its queue anew while the receive threads read it.
    std::atomic<int> recv_queue_{-1};
    // Queues this service received on before it made its queue anew; they
    // close at its stop, after every receive thread has let go of them.
    std::vector<int> retired_queues_;
    // Tells a child this service forks which descriptors to let go of.
    void HoldForLife();

    std::shared_ptr<FileLock> lock_;
    // The start record, held locked while this service runs.
    int start_record_ = -1;
    // Set once this service is stopping: a record written again says so.
    bool stopping_ = false;
    // What the last monitor pass found in the way of the lock or the
    // record, so that each is reported once per change, not every pass.
    std::string lock_fault_;
    // Set while a live service's record names another queue: that one took
    // the lock path and serves new clients, and this one leaves its names
    // alone until it has gone.
    bool lock_lost_ = false;
    // Why the last Lock or Create failed, as what to say after "not started:"
    // ("another qvx_service is already running (process ... holds ...)").
    std::string fault_;
    struct PathState {
        uint64_t dev = 0;
        uint64_t ino = 0;
        unsigned type = 0;
        bool operator==(const PathState&) const = default;
    };
    // Set while the record could not be put in place (none otherwise).
    std::optional<PathState> record_fault_;
    // What was in the way of the task-id counter when it could not be made
    // anew, and whether the queue could not be: each is tried again once
    // that changes.
    std::optional<PathState> counter_fault_;
    bool queue_fault_ = false;
    // The bounds of a backlog; tests lower them.
    size_t backlog_max_ = kResponseBacklogMax;
    int unresponsive_ms_ = kUnresponsiveClientMs;

private:
    std::shared_ptr<ClientQueue> Find(int32_t pid);
    // Writes the start record of the queue just created; false on failure,
    // logged when report is set.
    bool PublishStart(bool report = true);
    // Holds the lock at its path (taken again when its file went, or once
    // the process that held it let go); false when this service for now
    // may not, or can not.
    bool KeepLock();
    // Makes the queue and the task-id counter anew where their names are no
    // longer this service's; true when one was.
    bool KeepNames();
    // True while this service's lock file is at its path and held by it:
    // looked at again before each name is made anew within a pass.
    bool LockStillHeld() const;
    // Makes the socket clients make themselves known through, and watches
    // it; false, with why, when it could not be made.
    bool MakeArrivals(std::string* why);
    // A queue handed over by the client of number, and not taken yet: its
    // response queue, or its request queue. -1 when there is none.
    int TakeHanded(int32_t number, bool response);

    struct Handed {
        int response = -1;
        int request = -1;
    };
    // What clients handed over, by number, until Connect and Watch take it;
    // under mutex_.
    std::unordered_map<int32_t, Handed> handed_;
    // The pid each client's queue names are made under (as it says), by the
    // number it is known by; under mutex_.
    std::unordered_map<int32_t, int32_t> claimed_;
    // The numbers of the service's own given to clients whose pid it sees
    // otherwise than they do, by the pid it sees; under mutex_.
    std::unordered_map<int32_t, int32_t> foreign_;
    // The user of each session taken in, by its number, until it ends; under
    // mutex_. One user holds at most sessions_per_user_ of them.
    std::unordered_map<int32_t, uid_t> session_users_;
    const size_t sessions_per_user_;
    // Connections taken from the socket whose announcement has yet to
    // come; under mutex_. Their earliest deadline, read without the lock by
    // the wait (INT64_MAX while none waits).
    std::unique_ptr<relay::PendingArrivals> pending_;
    std::atomic<int64_t> next_pending_deadline_{std::numeric_limits<int64_t>::max()};
    // The listening socket, and whether it is watched; under mutex_.
    int arrivals_ = -1;
    bool arrivals_watched_ = true;
    uint64_t arrivals_dev_ = 0;
    uint64_t arrivals_ino_ = 0;
    // Why the socket could not be made again, said once for each reason.
    std::string socket_fault_;
    // Unwatches and forgets pid's request queue; the caller holds mutex_.
    void UnwatchLocked(int32_t pid);
    // Sends what fits of a client's backlog; false when the client has to
    // be dropped. The caller holds the client's mutex.
    bool FlushLocked(ClientQueue& client, int64_t now_ms);
    void DropUnresponsive(int32_t pid, const std::shared_ptr<ClientQueue>& client, const char* why);
    void WakeFlusher();
    void FlushBacklogs();
    void StopFlusher();

    // The backlog thread, started with the first backlog; guarded by mutex_.
    std::thread flusher_;
    int flusher_event_ = -1;
    std::atomic<bool> flusher_stop_{false};
    // The clients with a backlog: the objects themselves, so that a client
    // connected anew under the same pid is never mistaken for the old one.
    std::vector<std::pair<int32_t, std::shared_ptr<ClientQueue>>> backlogged_;
    // Watches the service queue and the request queues.
    int epoll_ = -1;
};

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: hook runs in ServerMessageQueues::Lock once the lock is
// taken, before what an earlier service left is removed. Null removes it.
QVX_EXPORT void SetServiceLockedHookForTest(void (*hook)());
// Test builds only: hook runs at a pass of the monitor once the lock was
// found held at its path, before the names are looked at. Null removes it.
QVX_EXPORT void SetLockKeptHookForTest(void (*hook)());
// Test builds only: how long Lock waits for a service that is stopping, in
// place of relay::kStoppingServiceWaitMs; 0 restores it.
QVX_EXPORT void SetStoppingServiceWaitForTest(int wait_ms);
#endif

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
