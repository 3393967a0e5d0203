// One task round trip through the relay: this program, a relay-mode client,
// submits, waits for and releases a task that a service process forked from
// it rebuilds and runs. Against it, two raw round trips of 256-byte
// messages over POSIX message queues between this program and an echoing
// process: a relayed task costs two exchanges with the service, one for its
// run and one for its release. Each runs on the idle machine and beside a
// load of busy threads on half the processors. Last, what the service costs
// while it has nothing to do: its processor time over an idle period
// (--idle_seconds=N, 10 by default).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.h"
#include "busy_load.h"
#include "kx_qvx.h"
#include "one_op_task.h"
#include "paired_samples.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"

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

// Removes what an earlier run of this program's service left; false,
// touching nothing, while a running service holds the names.
bool RemoveFixedNames() {
    if (ServerMessageQueues::Available()) return false;
    mq_unlink(ServerMessageQueues::GetPidFile().c_str());
    unlink(ServerMessageQueues::GetPidLock().c_str());
    shm_unlink(vantor::qvx::UniqueTaskIdShmName().c_str());
    return true;
}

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

// The processes of the comparison, started once before this program turns
// into a relay client: forking before then keeps the children free of the
// client session's threads.
class Processes {
  public:
    static Processes& Get() {
        // Never destroyed: the exit-time cleanup still reads it.
        static Processes* processes = new Processes;
        return *processes;
    }

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    mqd_t request_queue() const { return request_queue_; }
    mqd_t reply_queue() const { return reply_queue_; }
    pid_t service() const { return service_; }

  private:
    Processes() {
        const pid_t self = getpid();
        request_name_ = "/kx_bench_relay_req_" + std::to_string(self);
        reply_name_ = "/kx_bench_relay_rsp_" + std::to_string(self);
        if (!RemoveFixedNames()) {
            error_ = "a qvx_service runs with the relay's names (" + ServerMessageQueues::GetPidLock() +
                     "): this program plays the service, stop it first";
            return;
        }
        // Cleanup runs after the client session's destructor, which is
        // registered later: the session goes before its service.
        std::atexit(Cleanup);
        if (!StartEcho(self)) return;
        if (!StartService(self)) return;
        Configuration::GetInstance().relay_mode_ = true;
        if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) {
            error_ = "relay client session did not start";
            return;
        }
        ok_ = true;
    }

    static void Cleanup() {
        Processes& p = Get();
        StopChild(p.service_);
        StopChild(p.echo_);
        for (mqd_t queue : {p.request_queue_, p.reply_queue_}) {
            if (queue != static_cast<mqd_t>(-1)) mq_close(queue);
        }
        mq_unlink(p.request_name_.c_str());
        mq_unlink(p.reply_name_.c_str());
        ClientMessageQueues::RemoveNames(getpid());
        RemoveFixedNames();
    }

    bool StartEcho(pid_t self) {
        mq_attr attr{};
        attr.mq_maxmsg = kRawQueueMsgNum;
        attr.mq_msgsize = vantor::qvx::kRelayMsgSize;
        request_queue_ = mq_open(request_name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &attr);
        reply_queue_ = mq_open(reply_name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600, &attr);
        if (request_queue_ == static_cast<mqd_t>(-1) || reply_queue_ == static_cast<mqd_t>(-1)) {
            error_ = std::string("raw queues did not open: ") + std::strerror(errno);
            return false;
        }
        echo_ = fork();
        if (echo_ == 0) {
            if (!TieToParent(self)) _exit(0);
            char message[vantor::qvx::kRelayMsgSize];
            for (;;) {
                const ssize_t got = mq_receive(request_queue_, message, sizeof(message), nullptr);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0 || mq_send(reply_queue_, message, static_cast<size_t>(got), 0) != 0) _exit(1);
            }
        }
        if (echo_ < 0) {
            error_ = "echo process did not start";
            return false;
        }
        return true;
    }

    bool StartService(pid_t self) {
        service_ = fork();
        if (service_ == 0) {
            if (!TieToParent(self)) _exit(0);
            Configuration::GetInstance().server_session_recv_thread_num_ = 1;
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
    std::string error_;
    pid_t echo_ = -1;
    pid_t service_ = -1;
    std::string request_name_;
    std::string reply_name_;
    mqd_t request_queue_ = static_cast<mqd_t>(-1);
    mqd_t reply_queue_ = static_cast<mqd_t>(-1);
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

// Two raw exchanges of one 256-byte message each way.
bool RawRoundTrips(const Processes& processes) {
    static char request[vantor::qvx::kRelayMsgSize] = {1};
    char reply[vantor::qvx::kRelayMsgSize];
    for (int trip = 0; trip < 2; ++trip) {
        if (mq_send(processes.request_queue(), request, sizeof(request), 0) != 0) return false;
        const timespec deadline = DeadlineAfterMs(kBoundMs);
        ssize_t got;
        do {
            got = mq_timedreceive(processes.reply_queue(), reply, sizeof(reply), nullptr, &deadline);
        } while (got < 0 && errno == EINTR);
        if (got != static_cast<ssize_t>(sizeof(request))) return false;
    }
    benchmark::DoNotOptimize(reply);
    return true;
}

bool Ready(benchmark::State& state) {
    const Processes& processes = Processes::Get();
    if (!processes.ok()) state.SkipWithError(processes.error().c_str());
    return processes.ok();
}

void BM_RawRoundTrips(benchmark::State& state) {
    if (!Ready(state)) return;
    const Processes& processes = Processes::Get();
    kx_bench::BusyLoad load(state.range(0));
    for (auto _ : state) {
        if (!RawRoundTrips(processes)) {
            state.SkipWithError("raw round trip failed");
            break;
        }
    }
}

void BM_RelayTaskRoundTrip(benchmark::State& state) {
    if (!Ready(state)) return;
    kx_bench::BusyLoad load(state.range(0));
    RelayBenchTask task;
    for (auto _ : state) {
        if (!RunTask(PrepareTask(task))) {
            state.SkipWithError("relayed task did not run to its end");
            break;
        }
    }
}

// Both sides call by call in turn, so that the load of a shared machine
// weighs on both alike; the ratio of the medians is the goal's measure.
void BM_RelayVsRawRoundTrips(benchmark::State& state) {
    if (!Ready(state)) return;
    const Processes& processes = Processes::Get();
    kx_bench::BusyLoad load(state.range(0));
    RelayBenchTask task;
    kx_bench::PairedSamples samples;
    for (auto _ : state) {
        // Only submit, wait and release are timed.
        const kxQVXTaskHandle handle = PrepareTask(task);
        if (!samples.RunPair([&] { return RunTask(handle); }, [&] { return RawRoundTrips(processes); })) {
            state.SkipWithError("relayed task or raw round trip failed");
            break;
        }
    }
    samples.Report(state, "relay", "raw");
}

// The service's processor time, all its threads, while no client sends
// anything: it should stay near zero, whatever ran before.
void BM_IdleServiceCpu(benchmark::State& state) {
    if (!Ready(state)) return;
    clockid_t service_clock;
    if (clock_getcpuclockid(Processes::Get().service(), &service_clock) != 0) {
        state.SkipWithError("the service's processor-time clock cannot be read");
        return;
    }
    auto cpu_seconds = [&] {
        timespec used{};
        clock_gettime(service_clock, &used);
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    };
    double used = 0;
    for (auto _ : state) {
        const double before = cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(g_idle_seconds));
        used = cpu_seconds() - before;
    }
    state.counters["idle_s"] = g_idle_seconds;
    state.counters["service_cpu_s"] = used;
}

BENCHMARK(BM_RawRoundTrips)->Apply(kx_bench::BusyLoad::Cases)->UseRealTime();
BENCHMARK(BM_RelayTaskRoundTrip)->Apply(kx_bench::BusyLoad::Cases)->UseRealTime();
BENCHMARK(BM_RelayVsRawRoundTrips)->Apply(kx_bench::BusyLoad::Cases)->UseRealTime();
BENCHMARK(BM_IdleServiceCpu)->Iterations(1)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    g_idle_seconds = kx_bench::TakeIntFlag(argc, argv, "--idle_seconds=", g_idle_seconds);
    return kx_bench::RunBenchmarks(argc, argv);
}
