// One task round trip through the relay: a relay-mode client submits,
// waits for and releases a task that a service process forked from it
// rebuilds and runs. Against it, two raw round trips of 256-byte messages
// over POSIX message queues between the client and an echoing process: a
// relayed task costs two exchanges with the service, one for its run and
// one for its release. Each runs on the idle machine and beside a load of
// busy threads on half the processors. Then what a busy service costs the
// other programs on its processors: how late an ordinary thread that
// sleeps 1 ms at a time wakes, beside a client that keeps the service busy
// and beside an idle one. Last, what the service costs while it has
// nothing to do: its processor time over an idle period (--idle_seconds=N,
// 10 by default). And what each side's steps cost the kernel: the system
// calls and wake-ups of each thread per relayed task and per raw pair, and
// the raw pair against one whose echo waits as the service does (in
// epoll_wait over two queues, then a read). And the floor of the relay's
// own design: a program that makes its five hand-offs and nothing else, a
// relayed task's round trip and two raw ones alternated call by call.
//
// The relayed task and the bystander run beside two services in the same
// run: ".../priority:1" is the service as built (KX_QVX_SCHEDULE_PRIORITY
// at its default, 1: its relay threads SCHED_FIFO), ".../priority:0" the
// same service with ordinary threads. A client session serves one service,
// so each service has a client process of its own, forked from this
// program before anything of the runtime runs here: it starts its service
// and echoing process, becomes a relay client, and runs the loops this
// program asks of it, timing them itself (the rows' time is that, given to
// Google Benchmark as manual time). The second service's names take a
// prefix of their own, which only a build with the tests reads
// (QVX_TEST_NAME_PREFIX); elsewhere its cases are refused. The raw pair
// alone and the idle service's time are taken beside the first.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/perf_event.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "bench_main.h"
#include "busy_load.h"
#include "kx_qvx.h"
#include "one_op_task.h"
#include "paired_samples.h"
#include "step_counters.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "relay_names_left.h"
#include "relay_step_bounds.h"

namespace {

using vantor::qvx::ClientMessageQueues;
using vantor::qvx::Configuration;
using vantor::qvx::QVXTask;
using vantor::qvx::ServerMessageQueues;

// Above the ids the service frees right after their response, so that the
// task stays in the service until the client's release, as a user's does.
constexpr int kBenchTypeId = 60;
constexpr size_t kServicePoolSize = 16;
constexpr long kRawQueueMsgNum = 16;
// Bound for every wait on another process.
constexpr int kBoundMs = 10000;
int g_idle_seconds = 10;

// The services' scheduling priorities (their KX_QVX_SCHEDULE_PRIORITY),
// whatever this program's environment says, and the name prefix each adds
// to the one it inherits: the first keeps the program's names.
struct ServiceSide {
    int priority;
    const char* prefix_suffix;
};
constexpr ServiceSide kServiceSides[] = {{1, ""}, {0, "prio0_"}};
constexpr size_t kSideCount = std::size(kServiceSides);
// The priority of the service that this client process starts.
int g_service_priority = 1;

// The client reuses its one task after each release; the service rebuilds
// requests into tasks of its pool.
class RelayBenchTask : public kx_bench::OneOpTask {
  public:
    int GetTypeId() override { return kBenchTypeId; }
    const char* GetType() override { return "RelayBenchTask"; }
};

// Registered at load, so that the forked service can rebuild the task.
[[maybe_unused]] const bool registered = [] {
    vantor::qvx::QVXTaskFactory::GetIns().Register(
        kBenchTypeId,
        [] { return vantor::qvx::MsgPoolSingle<RelayBenchTask, kServicePoolSize>::Alloc(); },
        "RelayBenchTask");
    return true;
}();

timespec DeadlineAfterMs(int ms) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

template <typename Pred>
bool WaitUntil(Pred pred, int bound_ms = kBoundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What an earlier run of this program's service left is removed as the
// relay's tests remove theirs.
using names_left::RemoveFixedNames;

// A child that dies with this program, so that nothing outlives a run that
// was killed; false in the child when the parent is already gone.
bool TieToParent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    return getppid() == parent;
}

// Kills a child and reaps it within the bound.
void StopChild(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; });
    pid = -1;
}

// Two queues and the process that echoes each message of the first into the
// second. A polling echo waits as the service's receive thread does: in
// epoll_wait, over its request queue and a second queue that stays empty
// (as the service's announcement queue mostly is), and then takes the
// message without waiting; a plain one waits in its receive.
struct EchoPair {
    std::string request_name;
    std::string reply_name;
    mqd_t request = static_cast<mqd_t>(-1);
    mqd_t reply = static_cast<mqd_t>(-1);
    mqd_t idle = static_cast<mqd_t>(-1);
    std::string idle_name;
    pid_t echo = -1;
};

// A new queue of this program's, read and written by its processes.
mqd_t OpenBenchQueue(const std::string& name) {
    mq_attr attr{};
    attr.mq_maxmsg = kRawQueueMsgNum;
    attr.mq_msgsize = vantor::qvx::kRelayMsgSize;
    return mq_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &attr);
}

// An epoll descriptor over the two queues, as the service's receive thread
// waits over a client's queue and the announcements; -1 on a failure.
int EpollOver(mqd_t first, mqd_t second) {
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    for (mqd_t queue : {first, second}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, queue, &watch) != 0) return -1;
    }
    return epoll;
}

// The floor of the relay's design: a process that makes the relay's five
// hand-offs and nothing else. Its receiving thread waits as the service's
// does, in epoll_wait over the request queue and one that stays empty (the
// announcements), then reads without waiting. A request it hands to a
// worker thread by a condition variable, and the worker sends the answer;
// a release it answers itself. The receiving thread has the policy of the
// service's "Server-Recv" beside it, the worker an ordinary one, as the
// service's workers are.
struct FloorProgram {
    std::string request_name;
    std::string idle_name;
    std::string answer_name;
    mqd_t request = static_cast<mqd_t>(-1);
    mqd_t idle = static_cast<mqd_t>(-1);
    mqd_t answer = static_cast<mqd_t>(-1);
    pid_t process = -1;
};

// The first byte of a floor message: what it asks.
constexpr char kFloorRequest = 1;
constexpr char kFloorRelease = 2;

[[noreturn]] void RunFloorProgram(const FloorProgram& floor, int priority) {
    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    char handed[vantor::qvx::kRelayMsgSize];
    std::thread worker([&] {
        prctl(PR_SET_NAME, "Floor-Worker");
        char message[vantor::qvx::kRelayMsgSize];
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return pending; });
                pending = false;
                std::memcpy(message, handed, sizeof(message));
            }
            if (mq_send(floor.answer, message, sizeof(message), 0) != 0) _exit(1);
        }
    });
    worker.detach();
    prctl(PR_SET_NAME, "Floor-Recv");
    if (priority > 0) {
        sched_param param{};
        param.sched_priority = priority;
        // As the library's threads: without the right it stays ordinary.
        (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
    const int epoll = EpollOver(floor.request, floor.idle);
    if (epoll < 0) _exit(2);
    const timespec past{0, 0};
    char message[vantor::qvx::kRelayMsgSize];
    for (;;) {
        epoll_event ready[2];
        if (epoll_wait(epoll, ready, 2, -1) < 0 && errno != EINTR) _exit(1);
        const ssize_t got = mq_timedreceive(floor.request, message, sizeof(message), nullptr, &past);
        if (got < 0 && (errno == ETIMEDOUT || errno == EINTR)) continue;
        if (got != static_cast<ssize_t>(sizeof(message))) _exit(1);
        if (message[0] == kFloorRelease) {
            if (mq_send(floor.answer, message, sizeof(message), 0) != 0) _exit(1);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::memcpy(handed, message, sizeof(handed));
            pending = true;
        }
        wake.notify_one();
    }
}

// The processes of one client's comparison, started once in the client
// process before it turns into a relay client: forking before then keeps
// the children free of the client session's threads.
class Processes {
  public:
    static Processes& Get() {
        // Never destroyed: the client process leaves by _exit.
        static Processes* processes = new Processes;
        return *processes;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const EchoPair& raw() const { return plain_; }
    const EchoPair& polling() const { return polling_; }
    const FloorProgram& floor() const { return floor_; }
    pid_t service() const { return service_; }

    // Stops the service and the echo and removes their names; the client
    // process leaves by _exit after it, its session's threads with it.
    void Cleanup() {
        if (!cleanup_due_) return;
        cleanup_due_ = false;
        StopChild(service_);
        for (EchoPair* pair : {&plain_, &polling_}) {
            StopChild(pair->echo);
            for (mqd_t queue : {pair->request, pair->reply, pair->idle}) {
                if (queue != static_cast<mqd_t>(-1)) mq_close(queue);
            }
            for (const std::string& name : {pair->request_name, pair->reply_name, pair->idle_name}) {
                if (!name.empty()) mq_unlink(name.c_str());
            }
        }
        StopChild(floor_.process);
        for (mqd_t queue : {floor_.request, floor_.idle, floor_.answer}) {
            if (queue != static_cast<mqd_t>(-1)) mq_close(queue);
        }
        for (const std::string& name : {floor_.request_name, floor_.idle_name, floor_.answer_name}) {
            if (!name.empty()) mq_unlink(name.c_str());
        }
        ClientMessageQueues::RemoveNames(getpid());
        RemoveFixedNames();
    }

  private:
    Processes() {
        const pid_t self = getpid();
        plain_.request_name = "/kx_bench_relay_req_" + std::to_string(self);
        plain_.reply_name = "/kx_bench_relay_rsp_" + std::to_string(self);
        polling_.request_name = "/kx_bench_relay_preq_" + std::to_string(self);
        polling_.reply_name = "/kx_bench_relay_prsp_" + std::to_string(self);
        polling_.idle_name = "/kx_bench_relay_pidle_" + std::to_string(self);
        floor_.request_name = "/kx_bench_relay_freq_" + std::to_string(self);
        floor_.idle_name = "/kx_bench_relay_fidle_" + std::to_string(self);
        floor_.answer_name = "/kx_bench_relay_frsp_" + std::to_string(self);
        if (!RemoveFixedNames()) {
            error_ = "a qvx_service runs with the relay's names (" + ServerMessageQueues::GetPidLock() +
                     "): this program plays the service, stop it first";
            return;
        }
        cleanup_due_ = true;
        if (!StartEcho(self, plain_) || !StartEcho(self, polling_) || !StartFloor(self)) return;
        if (!StartService(self)) return;
        Configuration::GetInstance().relay_mode_ = true;
        if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) {
            error_ = "relay client session did not start";
            return;
        }
        ok_ = true;
    }

    bool StartEcho(pid_t self, EchoPair& pair) {
        pair.request = OpenBenchQueue(pair.request_name);
        pair.reply = OpenBenchQueue(pair.reply_name);
        const bool polling = !pair.idle_name.empty();
        if (polling) pair.idle = OpenBenchQueue(pair.idle_name);
        if (pair.request == static_cast<mqd_t>(-1) || pair.reply == static_cast<mqd_t>(-1) ||
            (polling && pair.idle == static_cast<mqd_t>(-1))) {
            error_ = std::string("raw queues did not open: ") + std::strerror(errno);
            return false;
        }
        pair.echo = fork();
        if (pair.echo == 0) {
            if (!TieToParent(self)) _exit(0);
            char message[vantor::qvx::kRelayMsgSize];
            const int epoll = polling ? EpollOver(pair.request, pair.idle) : -1;
            if (polling && epoll < 0) _exit(2);
            const timespec past{0, 0};
            for (;;) {
                ssize_t got;
                if (polling) {
                    epoll_event ready[2];
                    if (epoll_wait(epoll, ready, 2, -1) < 0 && errno != EINTR) _exit(1);
                    got = mq_timedreceive(pair.request, message, sizeof(message), nullptr, &past);
                    if (got < 0 && errno == ETIMEDOUT) continue;
                } else {
                    got = mq_receive(pair.request, message, sizeof(message), nullptr);
                }
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 || mq_send(pair.reply, message, static_cast<size_t>(got), 0) != 0) _exit(1);
            }
        }
        if (pair.echo < 0) {
            error_ = "echo process did not start";
            return false;
        }
        return true;
    }

    bool StartFloor(pid_t self) {
        floor_.request = OpenBenchQueue(floor_.request_name);
        floor_.idle = OpenBenchQueue(floor_.idle_name);
        floor_.answer = OpenBenchQueue(floor_.answer_name);
        for (mqd_t queue : {floor_.request, floor_.idle, floor_.answer}) {
            if (queue == static_cast<mqd_t>(-1)) {
                error_ = std::string("floor queues did not open: ") + std::strerror(errno);
                return false;
            }
        }
        floor_.process = fork();
        if (floor_.process == 0) {
            if (!TieToParent(self)) _exit(0);
            RunFloorProgram(floor_, g_service_priority);
        }
        if (floor_.process < 0) {
            error_ = "floor process did not start";
            return false;
        }
        return true;
    }

    bool StartService(pid_t self) {
        service_ = fork();
        if (service_ == 0) {
            if (!TieToParent(self)) _exit(0);
            Configuration::GetInstance().server_session_recv_thread_num_ = 1;
            Configuration::GetInstance().schedule_priority_ = g_service_priority;
            _exit(vantor::qvx::ServiceInit() ? 0 : 3);
        }
        if (service_ < 0) {
            error_ = "service process did not start";
            return false;
        }
        int status = 0;
        bool exited = false;
        const bool up = WaitUntil([&] {
            exited = waitpid(service_, &status, WNOHANG) == service_;
            return exited || ServerMessageQueues::Serving();
        });
        if (exited) service_ = -1;
        if (!up || exited) {
            error_ = "service did not come up (is fs.mqueue.msg_max at least 64?)";
            return false;
        }
        return true;
    }

    bool ok_ = false;
    bool cleanup_due_ = false;
    std::string error_;
    pid_t service_ = -1;
    EchoPair plain_;
    EchoPair polling_;
    FloorProgram floor_;
};

// Hands the task afresh, as an operation function does from its pool.
kxQVXTaskHandle PrepareTask(RelayBenchTask& task) {
    task.Reset();
    kxQVXTaskHandle handle = nullptr;
    return QVXTask::StashOrSyncRun(&handle, &task, "RelayBenchTask") == 0 ? handle : nullptr;
}

// Submit, wait, release; false on any failure.
bool RunTask(kxQVXTaskHandle handle) {
    static kxQVXSchedParam param{};
    if (handle == nullptr) return false;
    int32_t rc = kxQVXSubmitTask(handle, &param);
    if (rc == 0) rc = kxQVXWaitTaskDone(handle, kBoundMs);
    const int32_t release_rc = kxQVXReleaseTask(handle);
    return rc == 0 && release_rc == 0;
}

// One message of kRelayMsgSize bytes sent, and one received within the
// bound; false unless the answer has the message's length.
bool Exchange(mqd_t to, mqd_t from, const char* message, char* answer) {
    if (mq_send(to, message, vantor::qvx::kRelayMsgSize, 0) != 0) return false;
    const timespec deadline = DeadlineAfterMs(kBoundMs);
    ssize_t got;
    do {
        got = mq_timedreceive(from, answer, vantor::qvx::kRelayMsgSize, nullptr, &deadline);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(vantor::qvx::kRelayMsgSize);
}

// Two raw exchanges of one 256-byte message each way.
bool RawRoundTrips(const EchoPair& pair) {
    static char request[vantor::qvx::kRelayMsgSize] = {1};
    char reply[vantor::qvx::kRelayMsgSize];
    for (int trip = 0; trip < 2; ++trip) {
        if (!Exchange(pair.request, pair.reply, request, reply)) return false;
    }
    benchmark::DoNotOptimize(reply);
    return true;
}

// A relayed task's exchanges through the floor program: the request and its
// answer, then the release and its answer.
bool FloorRoundTrip(const FloorProgram& floor) {
    static char message[vantor::qvx::kRelayMsgSize] = {};
    char answer[vantor::qvx::kRelayMsgSize];
    for (char kind : {kFloorRequest, kFloorRelease}) {
        message[0] = kind;
        if (!Exchange(floor.request, floor.answer, message, answer) || answer[0] != kind) return false;
    }
    return true;
}

// Three sides timed call by call in turn, each round in an order rotated
// from the last, so that each side follows each other as often; the
// medians of each and the ratios of the first to the second and of the
// second to the third. Beside them the second's own spread (its 10th and
// 90th percentiles: a yardstick that falls into a slower mode for a while
// shows there), and the median of the first-to-second ratios of each
// round, which such a mode moves less when it slows both alike.
class TripleSamples {
  public:
    template <typename First, typename Second, typename Third>
    bool RunRound(First&& first, Second&& second, Third&& third) {
        bool ok = true;
        // Rounds 0-2 rotate the order forward, 3-5 backward.
        static constexpr int kOrders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
        for (int side : kOrders[round_++ % 6]) {
            if (!ok) break;
            // The calling thread's time on a processor, read outside the
            // time of the round trip.
            const int64_t cpu_before = ThreadCpuNs();
            const auto start = std::chrono::steady_clock::now();
            ok = side == 0 ? first() : side == 1 ? second() : third();
            samples_[side].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
            cpu_ns_[side] += ThreadCpuNs() - cpu_before;
        }
        return ok;
    }

    // The calling thread's time on a processor in the side's calls so far.
    int64_t CpuNs(int side) const { return cpu_ns_[side]; }

    void Report(benchmark::UserCounters& counters, const char* const (&names)[3]) {
        const size_t rounds = std::min({samples_[0].size(), samples_[1].size(), samples_[2].size()});
        if (rounds == 0) return;
        std::vector<double> paired(rounds);
        for (size_t i = 0; i < rounds; ++i) paired[i] = samples_[1][i] > 0 ? samples_[0][i] / samples_[1][i] : 0;
        double medians[3];
        for (int side = 0; side < 3; ++side) {
            medians[side] = kx_bench::Percentile(samples_[side], 0.5);
            counters[std::string(names[side]) + "_ns"] = medians[side];
        }
        const std::string first_second = std::string(names[0]) + "_" + names[1];
        counters[first_second] = medians[1] > 0 ? medians[0] / medians[1] : 0;
        counters[first_second + "_paired"] = kx_bench::Percentile(paired, 0.5);
        counters[std::string(names[1]) + "_p10_ns"] = kx_bench::Percentile(samples_[1], 0.1);
        counters[std::string(names[1]) + "_p90_ns"] = kx_bench::Percentile(samples_[1], 0.9);
        counters[std::string(names[1]) + "_" + names[2]] = medians[2] > 0 ? medians[1] / medians[2] : 0;
    }

  private:
    static int64_t ThreadCpuNs() {
        timespec used{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        return static_cast<int64_t>(used.tv_sec) * 1000000000 + used.tv_nsec;
    }

    std::vector<double> samples_[3];
    int64_t cpu_ns_[3] = {};
    int round_ = 0;
};

// The system calls and the wake-ups of every thread of some processes over
// a stretch of work, its time on a processor, and the locks, allocations and
// clock reads it made (step_counters.h). The calls are counted by the
// kernel's tracepoint at the entry of each, one counter per thread (where the
// kernel offers none, as without tracefs or the right to use it, only the
// wake-ups are counted); the wake-ups are the thread's voluntary context
// switches, each of which ends in one. Threads started meanwhile are not
// counted.
class ThreadCounts {
  public:
    struct Count {
        std::string process;
        std::string thread;
        pid_t tid;
        double syscalls;
        double wakeups;
        // Time on a processor, in microseconds.
        double cpu_us;
        double locks;
        double allocations;
        double clock_reads;
        // Where the steps came from, with KX_BENCH_STEP_SITES.
        std::vector<kx_bench::StepSite> sites_before;
        std::vector<kx_bench::StepSite> sites_after;
    };

    ~ThreadCounts() { Close(); }

    // Takes in the threads of the processes, each with the name it is
    // reported under.
    void Start(const std::vector<std::pair<pid_t, std::string>>& processes) {
        Close();
        const int64_t event = SysEnterEvent();
        for (const auto& [pid, process] : processes) {
            const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
            DIR* dir = opendir(tasks.c_str());
            if (dir == nullptr) continue;
            while (const dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                Thread thread{pid, static_cast<pid_t>(std::atol(entry->d_name)), process, {}, -1, 0, 0, {}, {}};
                std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
                std::getline(comm, thread.name);
                thread.switches = VoluntarySwitches(thread);
                thread.cpu_ns = CpuNs(thread);
                if (event >= 0) thread.perf = OpenCounter(event, thread.tid);
                threads_.push_back(thread);
            }
            closedir(dir);
        }
        // Last, so that what the reads above cost the calling thread is not
        // counted.
        for (Thread& thread : threads_) thread.steps = kx_bench::StepsOfThread(thread.tid);
        for (Thread& thread : threads_) thread.sites = kx_bench::SitesOfThread(thread.tid);
    }

    // Each thread's counts since Start, per unit of work; the threads that
    // made neither a call nor a wake-up are left out.
    std::vector<Count> Stop(int64_t units) {
        std::vector<Count> counts;
        const double per = units > 0 ? 1.0 / static_cast<double>(units) : 0;
        // First, before the reads below cost the calling thread anything.
        std::vector<kx_bench::StepTally> stepped;
        stepped.reserve(threads_.size());
        for (const Thread& thread : threads_) stepped.push_back(kx_bench::StepsOfThread(thread.tid));
        std::vector<std::vector<kx_bench::StepSite>> sited;
        for (const Thread& thread : threads_) sited.push_back(kx_bench::SitesOfThread(thread.tid));
        for (size_t i = 0; i < threads_.size(); ++i) {
            const Thread& thread = threads_[i];
            uint64_t calls = 0;
            if (thread.perf >= 0 && read(thread.perf, &calls, sizeof(calls)) != sizeof(calls)) calls = 0;
            const uint64_t switches = VoluntarySwitches(thread);
            const uint64_t woken = switches >= thread.switches ? switches - thread.switches : 0;
            const uint64_t cpu_ns = CpuNs(thread);
            const uint64_t ran = cpu_ns >= thread.cpu_ns ? cpu_ns - thread.cpu_ns : 0;
            const kx_bench::StepTally& steps = stepped[i];
            auto since = [&](uint64_t now, uint64_t then) { return static_cast<double>(now >= then ? now - then : 0) * per; };
            if (calls == 0 && woken == 0 && ran == 0) continue;
            counts.push_back({thread.process, thread.name, thread.tid, static_cast<double>(calls) * per,
                              static_cast<double>(woken) * per, static_cast<double>(ran) * per / 1000.0,
                              since(steps.locks, thread.steps.locks),
                              since(steps.allocations, thread.steps.allocations),
                              since(steps.clock_reads, thread.steps.clock_reads), thread.sites, sited[i]});
        }
        Close();
        return counts;
    }

    bool syscalls_counted() const { return SysEnterEvent() >= 0; }

  private:
    struct Thread {
        pid_t pid;
        pid_t tid;
        std::string process;
        std::string name;
        int perf;
        uint64_t switches;
        uint64_t cpu_ns;
        kx_bench::StepTally steps;
        std::vector<kx_bench::StepSite> sites;
    };

    static int64_t SysEnterEvent() {
        static const int64_t id = [] {
            for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
                std::ifstream file(std::string(root) + "/events/raw_syscalls/sys_enter/id");
                int64_t value = -1;
                if (file >> value) return value;
            }
            return int64_t{-1};
        }();
        return id;
    }

    static int OpenCounter(int64_t event, pid_t tid) {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof(attr);
        attr.config = static_cast<uint64_t>(event);
        return static_cast<int>(syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    }

    // The thread's time on a processor so far, by the scheduler's account.
    static uint64_t CpuNs(const Thread& thread) {
        std::ifstream schedstat("/proc/" + std::to_string(thread.pid) + "/task/" + std::to_string(thread.tid) +
                                "/schedstat");
        uint64_t ns = 0;
        schedstat >> ns;
        return ns;
    }

    static uint64_t VoluntarySwitches(const Thread& thread) {
        std::ifstream status("/proc/" + std::to_string(thread.pid) + "/task/" + std::to_string(thread.tid) +
                             "/status");
        std::string line;
        const std::string key = "voluntary_ctxt_switches:";
        while (std::getline(status, line)) {
            if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
        }
        return 0;
    }

    void Close() {
        for (Thread& thread : threads_) {
            if (thread.perf >= 0) close(thread.perf);
        }
        threads_.clear();
    }

    std::vector<Thread> threads_;
};

// An ordinary thread that sleeps 1 ms at a time, as a program sharing the
// service's processors does, and how late each of its wake-ups came.
class Bystander {
  public:
    static constexpr int64_t kSleepNs = 1000000;
    static constexpr int64_t kLateNs = 100000;

    Bystander() : thread_([this] { Run(); }) {}
    ~Bystander() { Stop(); }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    void Stop() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

    // Counters late_100us_pct, late_p50_us, late_p99_us, late_max_us and
    // wakeups; call after Stop.
    void Report(benchmark::UserCounters& counters) {
        if (late_ns_.empty()) return;
        std::sort(late_ns_.begin(), late_ns_.end());
        auto at = [&](double fraction) {
            const size_t index = std::min(late_ns_.size() - 1, static_cast<size_t>(fraction * late_ns_.size()));
            return static_cast<double>(late_ns_[index]) / 1000.0;
        };
        const auto late = std::count_if(late_ns_.begin(), late_ns_.end(), [](int64_t ns) { return ns > kLateNs; });
        counters["wakeups"] = static_cast<double>(late_ns_.size());
        counters["late_100us_pct"] = 100.0 * static_cast<double>(late) / static_cast<double>(late_ns_.size());
        counters["late_p50_us"] = at(0.5);
        counters["late_p99_us"] = at(0.99);
        counters["late_max_us"] = static_cast<double>(late_ns_.back()) / 1000.0;
    }

  private:
    static int64_t NowNs() {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    void Run() {
        // Without it an ordinary thread's sleep may end up to 50 us late by
        // design: what is left is how soon it got a processor.
        prctl(PR_SET_TIMERSLACK, 1UL);
        while (!stop_.load()) {
            const int64_t start = NowNs();
            const timespec nap{0, kSleepNs};
            clock_nanosleep(CLOCK_MONOTONIC, 0, &nap, nullptr);
            late_ns_.push_back(std::max<int64_t>(0, NowNs() - start - kSleepNs));
        }
    }

    std::atomic<bool> stop_{false};
    std::vector<int64_t> late_ns_;
    std::thread thread_;
};

// The loops a client process runs for this program, one per benchmark.
enum class Case : int32_t {
    kRawRoundTrips,
    kRelayTaskRoundTrip,
    kRelayVsRawRoundTrips,
    kBystander,
    kIdleServiceCpu,
    kStepCounts,
    kPollingVsRawRoundTrips,
    kRelayVsFloorVsRawRoundTrips
};

struct Command {
    Case loop;
    // Busy threads; for the bystander, whether the service is kept busy.
    int64_t arg;
    int64_t iterations;
};

// A client's answer: the time of its loop and its counters, or why it gave
// up. One write of it through a pipe is never split.
struct Answer {
    // The counts row's three sides by thread group, and the relay's busiest
    // thread of each group beside them.
    static constexpr size_t kMaxCounters = 112;
    struct Counter {
        char name[24];
        double value;
    };
    bool ok;
    char error[256];
    double seconds;
    uint32_t counter_count;
    Counter counters[kMaxCounters];
};
static_assert(std::is_trivially_copyable_v<Answer> && sizeof(Answer) <= PIPE_BUF);

void SetError(Answer& answer, const std::string& error) {
    answer.ok = false;
    std::snprintf(answer.error, sizeof(answer.error), "%s", error.c_str());
}

// The loop under the clock, as Google Benchmark times its own: false at the
// first step that fails.
template <typename Step>
bool TimedLoop(int64_t iterations, Answer& answer, Step step) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (int64_t i = 0; ok && i < iterations; ++i) ok = step();
    answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok;
}

// The service's processor time, all its threads, while no client sends
// anything: it should stay near zero, whatever ran before.
bool IdleServiceCpu(const Processes& processes, int64_t iterations, Answer& answer,
                    benchmark::UserCounters& counters) {
    clockid_t service_clock;
    if (clock_getcpuclockid(processes.service(), &service_clock) != 0) {
        SetError(answer, "the service's processor-time clock cannot be read");
        return false;
    }
    auto cpu_seconds = [&] {
        timespec used{};
        clock_gettime(service_clock, &used);
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    };
    double used = 0;
    TimedLoop(iterations, answer, [&] {
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
        used = cpu_seconds() - before;
        return true;
    });
    counters["idle_s"] = g_idle_seconds;
    counters["service_cpu_s"] = used;
    return true;
}

// Which of a side's threads a counted one is: the thread that runs the
// loop ("wait"), the client's receive thread, the receiving and the
// working threads of the other process, or the rest of either.
std::string GroupOf(const ThreadCounts::Count& count, pid_t looping) {
    if (count.tid == looping) return "wait";
    if (count.thread == relay_steps::kClientReceiver) return "crecv";
    if (count.thread == relay_steps::kServiceReceiver) return "srecv";
    if (count.thread.rfind("CPU-OP-Proces", 0) == 0) return "work";
    if (count.thread == "Floor-Recv") return "recv";
    if (count.thread == "Floor-Worker") return "work";
    if (count.process == "echo") return "echo";
    return "rest";
}

// Whether a thread is one of the relay's own (the loop's calling thread of
// the relay's side among them), whose steps a task have their bounds.
bool OwnRelayThread(const std::string& group) { return group == "wait" || group == "crecv" || group == "srecv"; }

// Each thread's counts on the standard error, and as counters the sums by
// group and over the side: <side>_<group>_<what>, what one of cpu (us on a
// processor), sys (calls), wake (wake-ups), lock, alloc and clock (reads).
// For the relay, per thread too: the busiest thread of each group a task,
// <side>_<group>_<what>_most for lock, alloc and clock, and the steps of its
// own threads above their bounds, relay_over_bounds (0 when all keep to
// them).
void ReportSide(const std::vector<ThreadCounts::Count>& all, const char* side, pid_t looping, bool syscalls_counted,
                double per_unit, benchmark::UserCounters& counters) {
    struct Sum {
        double cpu = 0, sys = 0, wake = 0, lock = 0, alloc = 0, clock = 0;
        double most_lock = 0, most_alloc = 0, most_clock = 0;
        void Add(const ThreadCounts::Count& count) {
            cpu += count.cpu_us;
            sys += count.syscalls;
            wake += count.wakeups;
            lock += count.locks;
            alloc += count.allocations;
            clock += count.clock_reads;
            most_lock = std::max(most_lock, count.locks);
            most_alloc = std::max(most_alloc, count.allocations);
            most_clock = std::max(most_clock, count.clock_reads);
        }
    };
    const bool relay = std::strcmp(side, "relay") == 0;
    std::map<std::string, Sum> groups;
    int over_bounds = 0;
    for (const ThreadCounts::Count& count : all) {
        const std::string group = GroupOf(count, looping);
        groups[group].Add(count);
        groups["all"].Add(count);
        if (relay && OwnRelayThread(group)) {
            over_bounds += (count.locks > relay_steps::kMaxLocks) + (count.allocations > relay_steps::kMaxAllocations) +
                           (count.clock_reads > relay_steps::kMaxClockReads);
        }
        std::fprintf(stderr,
                     "%s %-7s %-16s %-5s %7.2f calls %6.2f wake-ups %7.2f us %6.2f locks %6.2f allocations %6.2f "
                     "clock reads a task\n",
                     side, count.process.c_str(), count.thread.c_str(), group.c_str(), count.syscalls, count.wakeups,
                     count.cpu_us, count.locks, count.allocations, count.clock_reads);
        if (kx_bench::StepSitesOn()) kx_bench::PrintSiteGrowth(count.sites_before, count.sites_after, per_unit, 60, stderr);
    }
    for (const auto& [group, sum] : groups) {
        const std::string prefix = std::string(side) + "_" + group + "_";
        counters[prefix + "cpu"] = sum.cpu;
        if (syscalls_counted) counters[prefix + "sys"] = sum.sys;
        counters[prefix + "wake"] = sum.wake;
        if (kx_bench::StepCountingOn()) {
            counters[prefix + "lock"] = sum.lock;
            counters[prefix + "alloc"] = sum.alloc;
            counters[prefix + "clock"] = sum.clock;
            if (relay && group != "all") {
                counters[prefix + "lock_most"] = sum.most_lock;
                counters[prefix + "alloc_most"] = sum.most_alloc;
                counters[prefix + "clock_most"] = sum.most_clock;
            }
        }
    }
    if (relay && kx_bench::StepCountingOn()) counters["relay_over_bounds"] = over_bounds;
}

// Each side's time on a processor a task over the alternated round trips,
// in microseconds: the loop's own thread in that side's calls, and the
// other threads of the side's processes (the client's others count for
// the relay): <side>_cpu_us, by thread <side>_<group>_cpu, and the relay's
// to the floor's, relay_floor_cpu.
void ReportCpuBySide(const std::vector<ThreadCounts::Count>& used, const TripleSamples& samples, int64_t iterations,
                     benchmark::UserCounters& counters) {
    if (iterations <= 0) return;
    const auto looping = static_cast<pid_t>(syscall(SYS_gettid));
    const double per = 1.0 / static_cast<double>(iterations);
    std::map<std::string, double> by_group;
    double sides[3] = {};
    const char* const kSides[] = {"relay", "floor", "raw"};
    for (int side = 0; side < 3; ++side) {
        const double own = static_cast<double>(samples.CpuNs(side)) * per / 1000.0;
        by_group[std::string(kSides[side]) + "_wait_cpu"] += own;
        sides[side] += own;
    }
    for (const ThreadCounts::Count& count : used) {
        if (count.tid == looping) continue;
        const int side = count.process == "floor" ? 1 : count.process == "echo" ? 2 : 0;
        by_group[std::string(kSides[side]) + "_" + GroupOf(count, looping) + "_cpu"] += count.cpu_us;
        sides[side] += count.cpu_us;
        std::fprintf(stderr, "%s %-7s %-16s %7.2f us on a processor a task\n", kSides[side], count.process.c_str(),
                     count.thread.c_str(), count.cpu_us);
    }
    for (const auto& [group, cpu_us] : by_group) {
        if (group.rfind("raw_", 0) != 0) counters[group] = cpu_us;
    }
    for (int side = 0; side < 3; ++side) counters[std::string(kSides[side]) + "_cpu_us"] = sides[side];
    counters["relay_floor_cpu"] = sides[1] > 0 ? sides[0] / sides[1] : 0;
}

// The system calls, wake-ups, time on a processor, locks, allocations and
// clock reads a relayed task costs each thread, against those of its floor
// and of two raw round trips: the relay's client process and service, the
// floor's and the raw pair's client thread and their other process. The
// relayed tasks first, then as many through the floor, then as many raw
// pairs, each after a few unmeasured ones.
bool StepCounts(const Processes& processes, RelayBenchTask& task, int64_t iterations, Answer& answer,
                benchmark::UserCounters& counters) {
    constexpr int kWarmUp = 200;
    const pid_t self = getpid();
    const auto looping = static_cast<pid_t>(syscall(SYS_gettid));
    ThreadCounts counts;
    bool ok = true;
    kx_bench::ArmStepCounting(true);
    for (int i = 0; ok && i < kWarmUp; ++i) ok = RunTask(PrepareTask(task));
    counts.Start({{self, "client"}, {processes.service(), "service"}});
    ok = ok && TimedLoop(iterations, answer, [&] { return RunTask(PrepareTask(task)); });
    const std::vector<ThreadCounts::Count> relay = counts.Stop(iterations);
    for (int i = 0; ok && i < kWarmUp; ++i) ok = FloorRoundTrip(processes.floor());
    counts.Start({{self, "client"}, {processes.floor().process, "floor"}});
    for (int64_t i = 0; ok && i < iterations; ++i) ok = FloorRoundTrip(processes.floor());
    const std::vector<ThreadCounts::Count> floor = counts.Stop(iterations);
    for (int i = 0; ok && i < kWarmUp; ++i) ok = RawRoundTrips(processes.raw());
    counts.Start({{self, "client"}, {processes.raw().echo, "echo"}});
    for (int64_t i = 0; ok && i < iterations; ++i) ok = RawRoundTrips(processes.raw());
    const std::vector<ThreadCounts::Count> raw = counts.Stop(iterations);
    kx_bench::ArmStepCounting(false);
    if (!ok) {
        SetError(answer, "relayed task, floor or raw round trip failed");
        return false;
    }
    if (!counts.syscalls_counted()) std::fprintf(stderr, "system calls not counted: no raw_syscalls tracepoint\n");
    if (!kx_bench::StepCountingOn()) std::fprintf(stderr, "locks, allocations and clock reads not counted\n");
    const double per_unit = 1.0 / static_cast<double>(iterations);
    ReportSide(relay, "relay", looping, counts.syscalls_counted(), per_unit, counters);
    ReportSide(floor, "floor", looping, counts.syscalls_counted(), per_unit, counters);
    ReportSide(raw, "raw", looping, counts.syscalls_counted(), per_unit, counters);
    return true;
}

// Runs one loop in the client process.
Answer RunLoop(const Command& command) {
    const Processes& processes = Processes::Get();
    Answer answer{};
    answer.ok = true;
    benchmark::UserCounters counters;
    RelayBenchTask task;
    switch (command.loop) {
        case Case::kRawRoundTrips: {
            kx_bench::BusyLoad load(command.arg);
            if (!TimedLoop(command.iterations, answer, [&] { return RawRoundTrips(processes.raw()); })) {
                SetError(answer, "raw round trip failed");
            }
            break;
        }
        case Case::kRelayTaskRoundTrip: {
            kx_bench::BusyLoad load(command.arg);
            if (!TimedLoop(command.iterations, answer, [&] { return RunTask(PrepareTask(task)); })) {
                SetError(answer, "relayed task did not run to its end");
            }
            break;
        }
        case Case::kRelayVsRawRoundTrips: {
            // Both sides call by call in turn, so that the load of a shared
            // machine weighs on both alike; the ratio of the medians is the
            // goal's measure. Only submit, wait and release are timed.
            kx_bench::BusyLoad load(command.arg);
            kx_bench::PairedSamples samples;
            const bool ok = TimedLoop(command.iterations, answer, [&] {
                const kxQVXTaskHandle handle = PrepareTask(task);
                return samples.RunPair([&] { return RunTask(handle); }, [&] { return RawRoundTrips(processes.raw()); });
            });
            if (!ok) SetError(answer, "relayed task or raw round trip failed");
            samples.Report(counters, "relay", "raw");
            break;
        }
        case Case::kBystander: {
            // Busy: relayed tasks back to back while the bystander sleeps;
            // else the service idles, the bystander's own lateness here.
            const bool busy = command.arg != 0;
            Bystander bystander;
            const bool ok = TimedLoop(command.iterations, answer, [&] {
                if (busy) return RunTask(PrepareTask(task));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return true;
            });
            if (!ok) SetError(answer, "relayed task did not run to its end");
            bystander.Stop();
            bystander.Report(counters);
            break;
        }
        case Case::kIdleServiceCpu:
            IdleServiceCpu(processes, command.iterations, answer, counters);
            break;
        case Case::kPollingVsRawRoundTrips: {
            // What waiting over several queues and then reading costs each
            // of the echo's steps against a wait that reads.
            kx_bench::BusyLoad load(command.arg);
            kx_bench::PairedSamples samples;
            const bool ok = TimedLoop(command.iterations, answer, [&] {
                return samples.RunPair([&] { return RawRoundTrips(processes.polling()); },
                                       [&] { return RawRoundTrips(processes.raw()); });
            });
            if (!ok) SetError(answer, "raw round trip failed");
            samples.Report(counters, "polling", "raw");
            break;
        }
        case Case::kRelayVsFloorVsRawRoundTrips: {
            // The relay, its floor and the raw pair call by call in turn,
            // and each side's time on a processor a task; the busy threads,
            // started after the count began, count for none of them.
            TripleSamples samples;
            ThreadCounts counts;
            counts.Start({{getpid(), "client"},
                          {processes.service(), "service"},
                          {processes.floor().process, "floor"},
                          {processes.raw().echo, "echo"}});
            kx_bench::BusyLoad load(command.arg);
            const bool ok = TimedLoop(command.iterations, answer, [&] {
                const kxQVXTaskHandle handle = PrepareTask(task);
                return samples.RunRound([&] { return RunTask(handle); },
                                        [&] { return FloorRoundTrip(processes.floor()); },
                                        [&] { return RawRoundTrips(processes.raw()); });
            });
            const std::vector<ThreadCounts::Count> used = counts.Stop(command.iterations);
            if (!ok) SetError(answer, "relayed task, floor or raw round trip failed");
            samples.Report(counters, {"relay", "floor", "raw"});
            ReportCpuBySide(used, samples, command.iterations, counters);
            break;
        }
        case Case::kStepCounts:
            StepCounts(processes, task, command.iterations, answer, counters);
            break;
    }
    for (const auto& [name, counter] : counters) {
        if (answer.counter_count == Answer::kMaxCounters) break;
        Answer::Counter& out = answer.counters[answer.counter_count++];
        std::snprintf(out.name, sizeof(out.name), "%s", name.c_str());
        out.value = counter.value;
    }
    return answer;
}

bool ReadWhole(int fd, void* data, size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteWhole(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = write(fd, bytes, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A client process: its service of one priority, its echo and its relay
// session, then this program's loops until the program closes its end.
class ClientProcess {
  public:
    // Forks the client. first_lock: the first service's lock file, which
    // this one's must not be; others: descriptors of the clients started
    // before, which this one must not hold open.
    bool Start(const ServiceSide& side, const std::string& first_lock, const std::vector<int>& others) {
        priority_ = side.priority;
        int commands[2], answers[2];
        if (pipe(commands) != 0) return Refuse(std::string("pipe: ") + std::strerror(errno));
        if (pipe(answers) != 0) {
            close(commands[0]);
            close(commands[1]);
            return Refuse(std::string("pipe: ") + std::strerror(errno));
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            if (!TieToParent(parent)) _exit(0);
            for (int fd : others) close(fd);
            close(commands[1]);
            close(answers[0]);
            Serve(side, first_lock, commands[0], answers[1]);
        }
        close(commands[0]);
        close(answers[1]);
        if (pid_ < 0) {
            close(commands[1]);
            close(answers[0]);
            return Refuse("client process did not start");
        }
        commands_ = commands[1];
        answers_ = answers[0];
        return true;
    }

    // The answer to one loop; false, the reason in answer.error, when the
    // client could not run it.
    bool Run(const Command& command, Answer& answer) {
        answer = Answer{};
        if (!Ready()) {
            SetError(answer, error_);
            return false;
        }
        if (!WriteWhole(commands_, &command, sizeof(command)) || !ReadWhole(answers_, &answer, sizeof(answer))) {
            SetError(answer, "the client process of priority:" + std::to_string(priority_) + " is gone");
            return false;
        }
        answer.error[sizeof(answer.error) - 1] = '\0';
        answer.counter_count = std::min<uint32_t>(answer.counter_count, Answer::kMaxCounters);
        return answer.ok;
    }

    // Closes this program's end: the client cleans up and leaves, or is
    // killed after the bound.
    void Stop() {
        for (int* fd : {&commands_, &answers_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
        if (pid_ <= 0) return;
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; })) StopChild(pid_);
        pid_ = -1;
    }

    std::vector<int> descriptors() const { return {commands_, answers_}; }

  private:
    bool Refuse(const std::string& error) {
        error_ = error;
        ready_ = 0;
        return false;
    }

    // Its first answer tells whether the client is up.
    bool Ready() {
        if (ready_ < 0) {
            Answer hello{};
            if (!ReadWhole(answers_, &hello, sizeof(hello))) {
                SetError(hello, "the client process of priority:" + std::to_string(priority_) + " did not start");
            }
            hello.error[sizeof(hello.error) - 1] = '\0';
            ready_ = hello.ok ? 1 : 0;
            error_ = hello.error;
        }
        return ready_ == 1;
    }

    [[noreturn]] static void Serve(const ServiceSide& side, const std::string& first_lock, int commands, int answers) {
        Answer hello{};
        hello.ok = true;
        if (*side.prefix_suffix != '\0') {
            const char* inherited = std::getenv("QVX_TEST_NAME_PREFIX");
            const std::string prefix = std::string(inherited != nullptr ? inherited : "") + side.prefix_suffix;
            if (setenv("QVX_TEST_NAME_PREFIX", prefix.c_str(), 1) != 0) {
                SetError(hello, "QVX_TEST_NAME_PREFIX could not be set");
            } else if (ServerMessageQueues::GetPidLock() == first_lock) {
                SetError(hello, "the service of priority:" + std::to_string(side.priority) +
                                    " would take the names of " + first_lock +
                                    " (only a build with the tests reads QVX_TEST_NAME_PREFIX, up to 32 characters)");
            }
        }
        g_service_priority = side.priority;
        Processes* processes = nullptr;
        if (hello.ok) {
            processes = &Processes::Get();
            if (!processes->ok()) SetError(hello, processes->error());
        }
        if (WriteWhole(answers, &hello, sizeof(hello)) && hello.ok) {
            Command command{};
            while (ReadWhole(commands, &command, sizeof(command))) {
                const Answer answer = RunLoop(command);
                if (!WriteWhole(answers, &answer, sizeof(answer))) break;
            }
        }
        if (processes != nullptr) processes->Cleanup();
        // The library's exit-time destructors would wait for threads of the
        // program that this process never had.
        _exit(0);
    }

    int priority_ = 0;
    pid_t pid_ = -1;
    int commands_ = -1;
    int answers_ = -1;
    // -1 until the client's first answer is read.
    int ready_ = -1;
    std::string error_;
};

// The client processes, one per service, in the order of kServiceSides.
class Clients {
  public:
    static Clients& Get() {
        static Clients clients;
        return clients;
    }

    // Called first in main, before anything of the runtime runs here; the
    // clients are stopped when this program exits.
    void Start() {
        std::atexit([] { Get().Stop(); });
        const std::string first_lock = ServerMessageQueues::GetPidLock();
        std::vector<int> started;
        for (size_t i = 0; i < kSideCount; ++i) {
            clients_[i].Start(kServiceSides[i], first_lock, started);
            for (int fd : clients_[i].descriptors()) {
                if (fd >= 0) started.push_back(fd);
            }
        }
    }

    void Stop() {
        for (ClientProcess& client : clients_) client.Stop();
    }

    // Runs the benchmark's loop in the client of the service of that
    // priority and gives Google Benchmark its time and counters.
    void Run(benchmark::State& state, Case loop, int64_t priority, int64_t arg) {
        ClientProcess* client = nullptr;
        for (size_t i = 0; i < kSideCount; ++i) {
            if (kServiceSides[i].priority == priority) client = &clients_[i];
        }
        Answer answer{};
        if (client == nullptr) {
            state.SkipWithError("no service of that priority");
            return;
        }
        if (!client->Run(Command{loop, arg, state.max_iterations}, answer)) {
            state.SkipWithError(answer.error);
            return;
        }
        const double per_iteration = answer.seconds / static_cast<double>(state.max_iterations);
        for (auto _ : state) state.SetIterationTime(per_iteration);
        for (uint32_t i = 0; i < answer.counter_count; ++i) {
            answer.counters[i].name[sizeof(answer.counters[i].name) - 1] = '\0';
            state.counters[answer.counters[i].name] = answer.counters[i].value;
        }
    }

  private:
    ClientProcess clients_[kSideCount];
};

constexpr int64_t kAsBuilt = kServiceSides[0].priority;

void BM_RawRoundTrips(benchmark::State& state) {
    Clients::Get().Run(state, Case::kRawRoundTrips, kAsBuilt, state.range(0));
}

void BM_RelayTaskRoundTrip(benchmark::State& state) {
    Clients::Get().Run(state, Case::kRelayTaskRoundTrip, state.range(1), state.range(0));
}

void BM_RelayVsRawRoundTrips(benchmark::State& state) {
    Clients::Get().Run(state, Case::kRelayVsRawRoundTrips, state.range(1), state.range(0));
}

// The relay against its floor and two raw round trips, alternated.
void BM_RelayVsFloorVsRaw(benchmark::State& state) {
    Clients::Get().Run(state, Case::kRelayVsFloorVsRawRoundTrips, state.range(1), state.range(0));
}

// service:1 keeps the service busy with relayed tasks back to back while
// the bystander sleeps; service:0 leaves it idle.
void BM_BystanderBesideService(benchmark::State& state) {
    Clients::Get().Run(state, Case::kBystander, state.range(1), state.range(0));
}

void BM_PollingEchoVsRawRoundTrips(benchmark::State& state) {
    Clients::Get().Run(state, Case::kPollingVsRawRoundTrips, kAsBuilt, state.range(0));
}

void BM_RelayStepCounts(benchmark::State& state) {
    Clients::Get().Run(state, Case::kStepCounts, state.range(0), 0);
}

void BM_IdleServiceCpu(benchmark::State& state) {
    Clients::Get().Run(state, Case::kIdleServiceCpu, kAsBuilt, 0);
}

// The idle and the loaded case, each beside both services.
void BusyBesideEitherService(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"busy", "priority"});
    for (int64_t busy : {int64_t{0}, kx_bench::BusyLoad::HalfTheProcessors()}) {
        for (const ServiceSide& side : kServiceSides) bench->Args({busy, side.priority});
    }
}

void BystanderBesideEitherService(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"service", "priority"});
    for (int64_t busy : {0, 1}) {
        for (const ServiceSide& side : kServiceSides) bench->Args({busy, side.priority});
    }
}

BENCHMARK(BM_RawRoundTrips)->Apply(kx_bench::BusyLoad::Cases)->UseManualTime();
BENCHMARK(BM_RelayTaskRoundTrip)->Apply(BusyBesideEitherService)->UseManualTime();
BENCHMARK(BM_RelayVsRawRoundTrips)->Apply(BusyBesideEitherService)->UseManualTime();
BENCHMARK(BM_RelayVsFloorVsRaw)->Apply(BusyBesideEitherService)->UseManualTime();
BENCHMARK(BM_BystanderBesideService)->Apply(BystanderBesideEitherService)->MinTime(1.0)->UseManualTime();
BENCHMARK(BM_PollingEchoVsRawRoundTrips)->Apply(kx_bench::BusyLoad::Cases)->UseManualTime();
BENCHMARK(BM_RelayStepCounts)->ArgName("priority")->Arg(1)->Arg(0)->Iterations(5000)->UseManualTime();
BENCHMARK(BM_IdleServiceCpu)->Iterations(1)->Repetitions(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    g_idle_seconds = kx_bench::TakeIntFlag(argc, argv, "--idle_seconds=", g_idle_seconds);
    // Before the clients are forked: they, their services and their other
    // processes count into the same table.
    kx_bench::StartStepCounting();
    // A client that is gone shows as a failed write, not as this signal.
    signal(SIGPIPE, SIG_IGN);
    Clients::Get().Start();
    return kx_bench::RunBenchmarks(argc, argv);
}
