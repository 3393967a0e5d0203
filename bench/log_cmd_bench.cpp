// The command channel's cost: a request (a level set, and a level read,
// whose reply names the level) through the channel to its reply, and the
// channel's stop at the end of a process. It links the log library's
// objects; another commit's side is this program built in that commit's
// tree: run the two in turn, the load logged (load1 at each case's end).
//
// BM_CmdRoundTrip/<kind>: one request sent to the channel's port and its
// reply received, a channel on a port of this process's own. BM_ChannelStopAtExit:
// a forked child starts a channel and exits; the time from the fork to the
// child reaped, and exit_us from the child's exit call to its reaping.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "bench_main.h"
#include "child_wait.h"
#include "cmd_control.h"
#include "vantor_log.h"

#if defined(__SANITIZE_ADDRESS__)
// A child of BM_ChannelStopAtExit ends with its channel's threads still
// running: what they hold at that moment is not leaked, and the leak check at
// its exit would fail it. The program itself is checked as ever.
static const pid_t bench_process = ::getpid();
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return ::getpid() != bench_process ? 1 : 0;
}
#endif

namespace {

using namespace vantor::vnlog;

constexpr const char* kModule = "cmdbench";

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// A port of this process's own: other programs' channels (the usual port)
// are not disturbed and do not answer. In a test build the program's own
// block's (which the channel's default reads); elsewhere one its pid gives.
uint16_t BenchPort() {
    const uint16_t own = CmdControl::GroupPort();
    if (own != CmdControl::kGroupPort && own != 0) return own;
    return static_cast<uint16_t>(20000 + getpid() % 20000);
}

// A UDP socket on 127.0.0.1 that sends requests to the channel and takes
// its replies.
class Tool {
  public:
    Tool() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(self);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&self), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length) != 0) {
            ok_ = false;
            return;
        }
        port_ = ntohs(self.sin_port);
        channel_.sin_family = AF_INET;
        channel_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        channel_.sin_port = htons(BenchPort());
    }
    ~Tool() {
        if (fd_ >= 0) ::close(fd_);
    }
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }

    // Sends request and waits up to 1 s for a reply; false without one.
    bool Ask(const std::string& request, std::string& reply) {
        if (::sendto(fd_, request.data(), request.size(), 0,
                     reinterpret_cast<const sockaddr*>(&channel_), sizeof(channel_)) < 0)
            return false;
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 1000) != 1) return false;
        char buffer[2048];
        ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        if (got <= 0) return false;
        reply.assign(buffer, static_cast<size_t>(got));
        return true;
    }

  private:
    int fd_ = -1;
    bool ok_ = true;
    int port_ = 0;
    sockaddr_in channel_{};
};

std::string Request(const char* type, int reply_port, int level) {
    std::string text = std::string(R"({"type":")") + type + R"(","reply_port":)" +
                       std::to_string(reply_port) + R"(,"pid":)" + std::to_string(getpid()) +
                       R"(,"module_name":")" + kModule + R"(")";
    if (level >= 0) text += R"(,"log_level":)" + std::to_string(level);
    return text + "}";
}

// kind 0: SetLogLevel (alternating two levels); 1: GetLogLevel.
void BM_CmdRoundTrip(benchmark::State& state) {
    VantorLog::Instance()->SetLogLevel(kModule, log_info);
    CmdControl channel(getpid(), "cmdbench", BenchPort());
    Tool tool;
    if (!tool.ok() || !channel.Start()) {
        state.SkipWithError("no channel or tool socket");
        return;
    }
    const bool set = state.range(0) == 0;
    const std::string requests[2] = {
        Request(set ? "SetLogLevel" : "GetLogLevel", tool.port(), set ? log_warn : -1),
        Request(set ? "SetLogLevel" : "GetLogLevel", tool.port(), set ? log_info : -1)};
    const char* expect = set ? "success" : R"("module":"cmdbench")";
    std::string reply;
    // The first request after the start may come before the server reads.
    for (int i = 0; i < 20 && !tool.Ask(requests[0], reply); ++i) {
    }
    int64_t n = 0;
    for (auto _ : state) {
        if (!tool.Ask(requests[n & 1], reply) || reply.find(expect) == std::string::npos) {
            state.SkipWithError(("no or a wrong reply: " + reply).c_str());
            break;
        }
        ++n;
    }
    channel.Stop();
    state.counters["load1"] = benchmark::Counter(LoadAverage());
}
BENCHMARK(BM_CmdRoundTrip)->ArgName("get")->Arg(0)->Arg(1)->UseRealTime();

double NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// The child's channel is its own (the shared watcher made in the child), so
// that its exit stops it; the parent's is started once before, as a
// program's would be.
void BM_ChannelStopAtExit(benchmark::State& state) {
    VantorLog::Instance()->SetLogLevel(kModule, log_info);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    double exit_us_total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe_fds[0]);
            static CmdControl channel(getpid(), "cmdbench", 0);
            bool ok = channel.Start();
            double at = NowUs();
            (void)!::write(pipe_fds[1], &at, sizeof(at));
            std::exit(ok ? 0 : 1);
        }
        double at = 0;
        const char* what = "log_cmd_bench: BM_ChannelStopAtExit";
        bool read_ok = child > 0 && kx_bench::ReadableWithin(pipe_fds[0], what) &&
                       ::read(pipe_fds[0], &at, sizeof(at)) == sizeof(at);
        const std::optional<int> status = kx_bench::WaitForChild(child, what);
        double end = NowUs();
        if (!read_ok || !status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            state.SkipWithError("the child did not start its channel or did not exit with 0");
            break;
        }
        exit_us_total += end - at;
        ++n;
    }
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (n > 0) state.counters["exit_us"] = benchmark::Counter(exit_us_total / static_cast<double>(n));
    state.counters["load1"] = benchmark::Counter(LoadAverage());
}
BENCHMARK(BM_ChannelStopAtExit)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kx_bench::RunBenchmarks(argc, argv);
}
