// A host's switch of a sink, and the setting calls that take a sink out of
// the records' way for a moment: each record taken before a call is written
// once or counted (switch_records.def), a record goes to the sinks on when it
// was logged (switch_between.def), and no call waits for the dispatcher,
// however the host holds it (switch_holds.def); settings changed while a
// switch-off is pending are those the switch-on opens with
// (switch_settings.def).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "leaks_unchecked.h"
#include "log_context.h"
#include "net_test_support.h"
#include "plugins/contract_plugin.h"
#include "sink/net_sink.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace vl = ::vantor::vnlog;
namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::ReadFile;
using log_test::TempDir;
using vl::VantorLog;

// How long a switch may take before it counts as waiting for the dispatcher:
// generous, for it takes microseconds.
constexpr auto kSwitchBound = std::chrono::seconds(10);

// Whether fn returned within bound, run on a thread of its own that is left
// behind when it did not (the case's process then ends without it).
bool ReturnsWithin(const std::function<void()>& fn,
                   std::chrono::milliseconds bound = kSwitchBound) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([fn, done] {
        fn();
        done->store(true);
    }).detach();
    return log_test::WaitFor([&] { return done->load(); }, bound);
}

// The case's host: its own process, whose standard error (and output, where
// asked) go to files of the case's directory.
struct Host {
    TempDir dir;
    const std::string err_path = dir.File("stderr");
    const std::string out_path = dir.File("stdout");
    const std::string log_path = dir.File("app.log");

    // Runs body in a child of its own and gives its exit code.
    int Run(const std::function<int()>& body, bool own_output,
            std::chrono::seconds bound = std::chrono::seconds(120)) const {
        kx_test::ChildProcess child;
        if (!child.Fork([&] {
                const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err < 0 || ::dup2(err, 2) != 2) return 2;
                if (own_output) {
                    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    if (out < 0 || ::dup2(out, 1) != 1) return 2;
                }
                VantorLog::Instance()->SetLogLevel("HOST", vl::log_info);
                return body();
            }))
            return -1;
        return child.WaitExit(bound);
    }

    // Every file of the directory whose name starts with prefix, joined.
    std::string FilesStartingWith(const std::string& prefix) const {
        std::string all;
        DIR* listing = ::opendir(dir.path().c_str());
        if (listing == nullptr) return all;
        while (dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0) all += ReadFile(dir.File(name));
        }
        ::closedir(listing);
        return all;
    }
};

// The contract plug-in's host, for a process that loads it: it outlives
// every call of the plug-in's sinks.
ContractPluginHost& PluginHost(const std::string& directory) {
    static ContractPluginHost host;
    static std::string kept;
    kept = directory;
    host.directory = kept.c_str();
    return host;
}

bool LoadAppendingSink(const std::string& directory) {
    auto* log = VantorLog::Instance();
    return log->LoadSinkLibrary(PLUGIN_CONTRACT, &PluginHost(directory)) &&
           log->CreateSink("appending", "appending") && log->ToggleSinkEnable("appending", true);
}

// One host thread that does, one at a time, what the dispatcher's thread
// (inside a host's function) hands it, and waits for it: the first hand-off
// runs first_call on the helper before the hand-off returns.
class Helper {
  public:
    explicit Helper(std::function<void()> first_call) : first_call_(std::move(first_call)) {
        std::thread([this] { Serve(); }).detach();
    }
    // On the dispatcher's thread.
    void HandOff() {
        std::unique_lock<std::mutex> lock(mutex_);
        const int mine = ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return done_ >= mine; });
    }

  private:
    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (bool first = true;; first = false) {
            changed_.wait(lock, [&] { return asked_ > done_; });
            lock.unlock();
            if (first) first_call_();
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    std::function<void()> first_call_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    int done_ = 0;
};

// The switch-off's own checks, on the case's host: it returned within the
// bound, and the record logged before it reached the file.
struct SwitchOffChecks {
    const Host& host;
    log_test::Checks checks;
    std::atomic<bool> returned{false};

    void SwitchOff(const std::string& sink, const std::string& where) {
        const bool back =
            ReturnsWithin([&] { VantorLog::Instance()->ToggleSinkEnable(sink, false); });
        returned.store(back);
        checks.Expect(back,
                      "the switch-off of " + sink + " " + where + " returned within the bound");
        checks.Expect(!VantorLog::Instance()->IsSinkEnabled(sink),
                      "the sink " + sink + " is off as asked");
    }
    // Once the dispatcher goes on.
    void RecordReachedTheFile(const std::string& record) {
        checks.Expect(
            log_test::WaitFor(
                [&] { return ReadFile(host.log_path).find(record + "\n") != std::string::npos; }),
            "the record logged before the switch-off (\"" + record + "\") reached the file");
    }
};

int HostsLockInTheRedirect(const Host& host, SwitchOffChecks& run) {
    auto* log = VantorLog::Instance();
    static std::mutex host_mutex;
    static std::atomic<int> calls{0};
    log->SetConsoleLogRedirectFunc(
        [](vl::LogLevel, const char*, const char*, int) {
            calls.fetch_add(1);
            std::lock_guard<std::mutex> lock(host_mutex);
        },
        nullptr, false);
    if (!log->ToggleSinkEnable("console", true) ||
        !log->SetFileSinkConfig(host.log_path, 1024, 1, nullptr, true))
        return 3;
    VNLOG_FMT("HOST", log_info, "first");
    if (!log_test::WaitFor([] { return calls.load() == 1; })) return 4;
    {
        std::lock_guard<std::mutex> lock(host_mutex);
        VNLOG_FMT("HOST", log_info, "queued before the switch-off");
        if (!log_test::WaitFor([] { return calls.load() == 2; })) return 5;
        run.SwitchOff("file", "under the lock the redirect function waits for");
    }
    if (run.returned.load()) run.RecordReachedTheFile("queued before the switch-off");
    return 0;
}

// Once the dispatcher has handed the helper its first call.
int HelpersSwitchOffChecked(SwitchOffChecks& run) {
    if (!log_test::WaitFor([&] { return run.returned.load() || !run.checks.failures.empty(); }))
        return 4;
    if (run.returned.load()) run.RecordReachedTheFile("queued before the switch-off");
    return 0;
}

int HelperOfTheRedirect(const Host& host, SwitchOffChecks& run) {
    auto* log = VantorLog::Instance();
    static Helper* helper =
        new Helper([&run] { run.SwitchOff("file", "by the redirect's helper"); });
    log->SetConsoleLogRedirectFunc(
        [](vl::LogLevel, const char*, const char*, int) { helper->HandOff(); }, nullptr, false);
    if (!log->ToggleSinkEnable("console", true) ||
        !log->SetFileSinkConfig(host.log_path, 1024, 1, nullptr, true))
        return 3;
    VNLOG_FMT("HOST", log_info, "queued before the switch-off");
    return HelpersSwitchOffChecked(run);
}

int HelperOfAPluginsSave(const Host& host, SwitchOffChecks& run) {
    auto* log = VantorLog::Instance();
    static Helper* helper = new Helper([&run] {
        run.SwitchOff("appending", "by the plug-in's helper");
        if (run.returned.load()) run.SwitchOff("file", "by the plug-in's helper, the plug-in off");
    });
    ContractPluginHost& plugin = PluginHost(host.dir.path());
    plugin.after_save = [](uint64_t) { helper->HandOff(); };
    if (!log->ToggleSinkEnable("console", false) ||
        !log->SetFileSinkConfig(host.log_path, 1024, 1, nullptr, true) ||
        !LoadAppendingSink(host.dir.path()))
        return 3;
    VNLOG_FMT("HOST", log_info, "queued before the switch-off");
    return HelpersSwitchOffChecked(run);
}

int StalledConsole(const Host& host, SwitchOffChecks& run) {
    auto* log = VantorLog::Instance();
    int ends[2];
    // The reading end stays open, unread.
    if (::pipe(ends) != 0 || ::dup2(ends[1], 1) != 1) return 2;
    if (!log->ToggleSinkEnable("console", true) ||
        !log->SetFileSinkConfig(host.log_path, 1024, 1, nullptr, true))
        return 3;
    VNLOG_FMT("HOST", log_info, "queued before the switch-off");
    // Far more than the pipe holds: the dispatcher stalls in the console's write.
    const std::string pad(200, 'x');
    for (int i = 0; i < 2000; ++i) VNLOG_FMT("HOST", log_info, "record {} {}", i, pad);
    run.SwitchOff("console", "beside the stalled console");
    run.SwitchOff("file", "beside the stalled console");
    // The record before the stall may have reached the file; the stall keeps
    // the rest, which the exit's lines count.
    return 0;
}

enum SwitchHoldId {
#define SWITCH_HOLD(id, held_by) k##id,
#include "switch_holds.def"
#undef SWITCH_HOLD
};

struct SwitchHold {
    const char* name;
    int (*body)(const Host&, SwitchOffChecks&);
    const char* held_by;
};

constexpr SwitchHold kSwitchHolds[] = {
#define SWITCH_HOLD(id, held_by) {#id, &id, held_by},
#include "switch_holds.def"
#undef SWITCH_HOLD
};

void PrintTo(const SwitchHold& row, std::ostream* out) {
    *out << row.name;
}

class SwitchBesideAHeldDispatcher : public ::testing::TestWithParam<SwitchHold> {};

TEST_P(SwitchBesideAHeldDispatcher, ReturnsAtOnceAndKeepsTheRecordsBeforeIt) {
    const SwitchHold& row = GetParam();
    EXPECT_EQ(
        log_test::RunInChildProcess([&] {
            Host host;
            std::string result;
            // The case's verdict comes back through a pipe: its process
            // ends without the library's exit, which a held dispatcher
            // would keep waiting.
            kx_test::CloseOnExecPipe pipe;
            if (const ::testing::AssertionResult made = pipe.Made(); !made)
                return std::string(made.message());
            const int code = host.Run(
                [&] {
                    ::close(pipe.read_end);
                    SwitchOffChecks run{host, {}, {}};
                    const int body = row.body(host, run);
                    const std::string said = run.checks.failures;
                    [[maybe_unused]] ssize_t n = ::write(pipe.write_end, said.data(), said.size());
                    ::_exit(body);
                    return body;
                },
                false);
            pipe.CloseWriteEnd();
            result = kx_test::ReadToEnd(pipe.read_end, std::chrono::seconds(60)).value_or("");
            log_test::Checks checks;
            checks.ExpectEq(code, 0,
                            std::string("the host's end, the dispatcher held by ") + row.held_by);
            if (checks.failures.empty() && result.empty()) return std::string();
            return checks.failures + result + "error output:\n" +
                   ReadFile(host.err_path).substr(0, 2000);
        }),
        "");
}

INSTANTIATE_TEST_SUITE_P(EachHold, SwitchBesideAHeldDispatcher, ::testing::ValuesIn(kSwitchHolds),
                         [](const ::testing::TestParamInfo<SwitchHold>& info) {
                             return std::string(info.param.name);
                         });

// Where the numbered records of a row land.
enum Output { kFileSink, kPluginSink, kConsole };

// A row's setting calls, in its host: before the bursts, after each.
struct RecordsCase {
    std::function<bool(const Host&)> before;
    std::function<bool(int round)> after_burst;
};

bool SwitchOffAndOn(const std::string& sink) {
    auto* log = VantorLog::Instance();
    return log->ToggleSinkEnable(sink, false) && log->ToggleSinkEnable(sink, true);
}

bool FileSinkOnly(const Host& host, const char* sink, uint32_t rotate) {
    auto* log = VantorLog::Instance();
    return log->ToggleSinkEnable("console", false) &&
           log->SetFileSinkConfig(host.log_path, 256, rotate, sink, true);
}

// The records the slowed console has taken.
std::atomic<int> slow_console_records{0};

// A switch-off behind a dispatcher slowed to 1 ms a record, on a thread of
// its own; then, once the dispatcher has handed on 100 more records,
// another thread takes it away with stop.
RecordsCase SwitchOffThenTheDispatcherStops(void (*stop)()) {
    return {[](const Host& host) {
                auto* log = VantorLog::Instance();
                log->SetConsoleLogRedirectFunc(
                    [](vl::LogLevel, const char*, const char*, int) {
                        slow_console_records.fetch_add(1);
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    },
                    nullptr, false);
                return log->ToggleSinkEnable("console", true) &&
                       log->SetFileSinkConfig(host.log_path, 256, 1, nullptr, true);
            },
            [stop](int) {
                std::atomic<bool> off{false};
                const int handed = slow_console_records.load();
                std::thread switching(
                    [&] { off.store(VantorLog::Instance()->ToggleSinkEnable("file", false)); });
                const bool went_on =
                    log_test::WaitFor([&] { return slow_console_records.load() >= handed + 100; });
                std::thread([stop] { stop(); }).join();
                switching.join();
                return off.load() && went_on;
            }};
}

RecordsCase FileSinkOffAndOn() {
    return {[](const Host& host) { return FileSinkOnly(host, nullptr, 1); },
            [](int) { return SwitchOffAndOn("file"); }};
}

RecordsCase FileSinkOffAndOnBesideAPlugin() {
    return {[](const Host& host) {
                return FileSinkOnly(host, nullptr, 1) && LoadAppendingSink(host.dir.path());
            },
            [](int) { return SwitchOffAndOn("file"); }};
}

RecordsCase PluginSinkOffAndOn() {
    return {[](const Host& host) {
                return VantorLog::Instance()->ToggleSinkEnable("console", false) &&
                       LoadAppendingSink(host.dir.path());
            },
            [](int) { return SwitchOffAndOn("appending"); }};
}

RecordsCase SdSinkOffAndOn() {
    return {[](const Host& host) { return FileSinkOnly(host, "sd", 30); },
            [](int) { return SwitchOffAndOn("sd"); }};
}

// While the dispatcher still hands the burst's records to the file sink.
RecordsCase WhiteListAddedBetweenOffAndOn() {
    return {[](const Host& host) { return FileSinkOnly(host, nullptr, 1); },
            [](int round) {
                auto* log = VantorLog::Instance();
                return log->ToggleSinkEnable("file", false) &&
                       log->SetSinkConfig("file", "WhiteList",
                                          round == 0 ? "HOST" : "OTHER" + std::to_string(round)) &&
                       log->ToggleSinkEnable("file", true);
            }};
}

RecordsCase ConsoleRedirectSet() {
    return {[](const Host&) { return VantorLog::Instance()->ToggleSinkEnable("console", true); },
            [](int) {
                // A function of its own each round, the console's output kept.
                return VantorLog::Instance()->SetConsoleLogRedirectFunc(
                    [](vl::LogLevel, const char*, const char*, int) {}, nullptr, true);
            }};
}

RecordsCase LeavingThreadingModeBesideASwitchOff() {
    return SwitchOffThenTheDispatcherStops([] { VantorLog::Instance()->QuitThreadingMode(); });
}

RecordsCase ReleaseBesideASwitchOff() {
    return SwitchOffThenTheDispatcherStops([] { VantorLog::Release(); });
}

struct SwitchRecords {
    const char* name;
    RecordsCase (*make)();
    int rounds;
    int burst;
    Output output;
    const char* call;
};

constexpr SwitchRecords kSwitchRecords[] = {
#define SWITCH_RECORDS(id, rounds, burst, output, call) {#id, &id, rounds, burst, output, call},
#include "switch_records.def"
#undef SWITCH_RECORDS
};

// The losses the error output tells, each once: a run of losses is told as
// it starts and again, with its whole count, as it ends ("... records were
// lost"), so only the ends are summed; and the records an exit found queued.
long LossesTold(const std::string& errors) {
    return log_test::CountsBefore(errors, " records were lost") +
           log_test::CountsBefore(errors, " records taken were still queued and are lost");
}

void PrintTo(const SwitchRecords& row, std::ostream* out) {
    *out << row.name;
}

class SettingCallsBetweenBursts : public ::testing::TestWithParam<SwitchRecords> {};

TEST_P(SettingCallsBetweenBursts, EachRecordTakenBeforeACallIsWrittenOnceOrCounted) {
    const SwitchRecords& row = GetParam();
    EXPECT_EQ(
        log_test::RunInChildProcess([&] {
            Host host;
            const int code = host.Run(
                [&] {
                    const RecordsCase run = row.make();
                    if (!run.before(host)) return 3;
                    for (int round = 0; round < row.rounds; ++round) {
                        for (int i = 0; i < row.burst; ++i)
                            VNLOG_FMT("HOST", log_info, "burst {} record {}", round, i);
                        if (!run.after_burst(round)) return 4;
                    }
                    // (Null once a row released the library.)
                    if (VantorLog* log = VantorLog::Instance())
                        log->SendFlushMarker(__FILE__, __LINE__);
                    VantorLog::Release();
                    return 0;
                },
                row.output == kConsole);
            const std::string text = row.output == kConsole ? ReadFile(host.out_path)
                                     : row.output == kPluginSink
                                         ? ReadFile(host.dir.File("appending.log"))
                                         : host.FilesStartingWith("app.log");
            const int total = row.rounds * row.burst;
            std::vector<int> seen(static_cast<size_t>(total), 0);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                int round = -1;
                int i = -1;
                const size_t at = line.find("burst ");
                if (at != std::string::npos &&
                    std::sscanf(line.c_str() + at, "burst %d record %d", &round, &i) == 2 &&
                    round >= 0 && round < row.rounds && i >= 0 && i < row.burst)
                    ++seen[static_cast<size_t>(round * row.burst + i)];
            }
            const std::string errors = ReadFile(host.err_path);
            const long told = LossesTold(errors);
            const long written =
                std::count_if(seen.begin(), seen.end(), [](int n) { return n > 0; });
            const long twice = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; });
            log_test::Checks checks;
            checks.ExpectEq(code, 0, std::string("the host's end, ") + row.call);
            checks.ExpectEq(written + told, long{total},
                            "records written (" + std::to_string(written) + ") and told lost (" +
                                std::to_string(told) + "), " + row.call);
            checks.ExpectEq(twice, 0L, "records written twice");
            if (checks.failures.empty()) return checks.failures;
            return checks.failures + "error output:\n" + errors.substr(0, 2000);
        }),
        "");
}

INSTANTIATE_TEST_SUITE_P(EachCall, SettingCallsBetweenBursts, ::testing::ValuesIn(kSwitchRecords),
                         [](const ::testing::TestParamInfo<SwitchRecords>& info) {
                             return std::string(info.param.name);
                         });

// The file the records of a round go to: each round's own.
std::string RoundsFile(const Host& host, int round) {
    return host.dir.File("round" + std::to_string(round) + ".log");
}

bool FileNameSetThenSwitchedOn(const Host& host, int next_round) {
    auto* log = VantorLog::Instance();
    return log->ToggleSinkEnable("file", false) &&
           log->SetFileSinkConfig(RoundsFile(host, next_round), 256, 1, nullptr, false) &&
           log->ToggleSinkEnable("file", true);
}

bool FileNameSetEnabling(const Host& host, int next_round) {
    auto* log = VantorLog::Instance();
    return log->ToggleSinkEnable("file", false) &&
           log->SetFileSinkConfig(RoundsFile(host, next_round), 256, 1, nullptr, true);
}

bool FileSetByItsKeyThenSwitchedOn(const Host& host, int next_round) {
    auto* log = VantorLog::Instance();
    return log->ToggleSinkEnable("file", false) &&
           log->SetSinkConfig("file", "File", RoundsFile(host, next_round)) &&
           log->ToggleSinkEnable("file", true);
}

// The file named as it was is moved to the file of the round just logged.
bool FileMovedThenSwitchedOn(const Host& host, int next_round) {
    auto* log = VantorLog::Instance();
    std::string name;
    uint64_t max_size = 0;
    uint32_t rotate = 0;
    return log->GetFileSinkConfig(name, max_size, rotate, nullptr) &&
           log->ToggleSinkEnable("file", false) &&
           std::rename(name.c_str(), RoundsFile(host, next_round - 1).c_str()) == 0 &&
           log->ToggleSinkEnable("file", true);
}

struct SwitchSettings {
    const char* name;
    bool (*after_burst)(const Host&, int next_round);
    int rounds;
    int burst;
    int first_file;
    long misplaced;
    const char* calls;
};

constexpr SwitchSettings kSwitchSettings[] = {
#define SWITCH_SETTINGS(id, after_burst, rounds, burst, first_file, misplaced, calls) \
    {#id, &after_burst, rounds, burst, first_file, misplaced, calls},
#include "switch_settings.def"
#undef SWITCH_SETTINGS
};

void PrintTo(const SwitchSettings& row, std::ostream* out) {
    *out << row.name;
}

// The dispatcher held inside the console's redirect function until the
// lock given back is let go; 0, or the host's exit code for what failed.
int HoldTheDispatcher(std::unique_lock<std::mutex>& hold) {
    auto* log = VantorLog::Instance();
    static std::mutex held;
    static std::atomic<int> console_calls{0};
    // Held in this process alone: a forked child's copy of the lock is held
    // for good.
    static pid_t holder = 0;
    holder = ::getpid();
    log->SetConsoleLogRedirectFunc(
        [](vl::LogLevel, const char*, const char*, int) {
            console_calls.fetch_add(1);
            if (::getpid() == holder) std::lock_guard<std::mutex> lock(held);
        },
        nullptr, false);
    if (!log->ToggleSinkEnable("console", true)) return 3;
    hold = std::unique_lock<std::mutex>(held);
    VNLOG_FMT("HOST", log_info, "the dispatcher held");
    if (!log_test::WaitFor([] { return console_calls.load() > 0; })) return 5;
    return 0;
}

// The row's host: bursts of numbered records, the row's calls after each,
// the dispatcher held by the console until the last burst is logged.
int SettingsRounds(const Host& host, const SwitchSettings& row) {
    if (!VantorLog::Instance()->SetFileSinkConfig(RoundsFile(host, row.first_file), 256, 1,
                                                  nullptr, true))
        return 3;
    std::unique_lock<std::mutex> hold;
    if (const int failed = HoldTheDispatcher(hold)) return failed;
    for (int round = 0; round < row.rounds; ++round) {
        for (int i = 0; i < row.burst; ++i)
            VNLOG_FMT("HOST", log_info, "burst {} record {}", round, i);
        if (round + 1 < row.rounds && !row.after_burst(host, round + 1)) return 4;
    }
    hold.unlock();
    VantorLog::Release();
    return 0;
}

class SettingsChangedWhileASwitchOffIsPending : public ::testing::TestWithParam<SwitchSettings> {};

TEST_P(SettingsChangedWhileASwitchOffIsPending, TheSwitchOnOpensTheSinkWithThem) {
    const SwitchSettings& row = GetParam();
    // The known fault's outcome comes back on a first line of its own.
    std::string said = log_test::RunInChildProcess([&] {
            Host host;
            const int code = host.Run([&] { return SettingsRounds(host, row); }, false);
            log_test::Checks checks;
            checks.ExpectEq(code, 0, std::string("the host's end, ") + row.calls);
            // Each round's records, counted in the file of each round.
            long in_its_file = 0;
            long elsewhere = 0;
            std::string first_elsewhere;
            for (int file = 0; file < row.rounds; ++file) {
                std::istringstream lines(ReadFile(RoundsFile(host, file)));
                for (std::string line; std::getline(lines, line);) {
                    int round = -1;
                    int i = -1;
                    const size_t at = line.find("burst ");
                    if (at == std::string::npos ||
                        std::sscanf(line.c_str() + at, "burst %d record %d", &round, &i) != 2)
                        continue;
                    if (round == file) {
                        ++in_its_file;
                    } else if (elsewhere++ == 0) {
                        first_elsewhere = "round " + std::to_string(round) +
                                          "'s record in round " + std::to_string(file) +
                                          "'s file";
                    }
                }
            }
            const long told = LossesTold(ReadFile(host.err_path));
            checks.ExpectEq(elsewhere, row.misplaced,
                            "records in another round's file (the first: " + first_elsewhere +
                                "), " + row.calls);
            checks.ExpectEq(in_its_file + elsewhere + told, long{row.rounds} * row.burst,
                            "records in their round's file (" + std::to_string(in_its_file) +
                                "), in another's and told lost (" + std::to_string(told) + ")");
            const std::string outcome =
                row.misplaced > 0 ? "known fault, " + std::string(row.name) + ": " +
                                        std::to_string(elsewhere) +
                                        " records in another round's file (the first: " +
                                        first_elsewhere + ")\n"
                                  : std::string();
            if (checks.failures.empty()) return outcome;
            return outcome + checks.failures + "error output:\n" +
                   ReadFile(host.err_path).substr(0, 2000);
        });
    if (row.misplaced > 0 && said.rfind("known fault, ", 0) == 0) {
        const size_t end = said.find('\n') + 1;
        std::printf("%s", said.substr(0, end).c_str());
        said.erase(0, end);
    }
    EXPECT_EQ(said, "");
}

INSTANTIATE_TEST_SUITE_P(EachCall, SettingsChangedWhileASwitchOffIsPending,
                         ::testing::ValuesIn(kSwitchSettings),
                         [](const ::testing::TestParamInfo<SwitchSettings>& info) {
                             return std::string(info.param.name);
                         });

// The net sink's switch-off behind a dispatcher the console holds: the
// records queued before it are sent to the receiver it has, or told lost.
constexpr long kNetSwitchOffRecords = 500;

// The receiver: a plain socket on a local address, made the sender's by a
// heartbeat handed to it as its endpoint would; false when none can be.
bool NetReceiverAnnounced(net_test::UdpPeer& peer, const std::string& local) {
    auto* net = dynamic_cast<vl::NetSink*>(vl::LogContext::Instance()->FindSink("net"));
    if (net == nullptr || !peer.bound()) return false;
    const int buffer = 8 << 20;
    if (::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer)) != 0)
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    vl::HeartbeatMessage message;
    const std::string id = "switch-1";
    const std::string target = local + ":" + std::to_string(::getpid());
    std::memcpy(message.receiver_id, id.data(), id.size());
    std::memcpy(message.ip, local.data(), std::min(local.size(), sizeof(message.ip) - 1));
    std::memcpy(message.target, target.data(), std::min(target.size(), sizeof(message.target) - 1));
    message.port = peer.port();
    message.module_id = vl::LogSender::kAnyModule;
    std::string bytes = message.SerilializeTo();
    vl::LogSender* sender = net->GetLogSender();
    sender->ProcessIncommingMessage(bytes.data(), static_cast<int>(bytes.size()), local);
    return sender->GetReceivers().count(id) == 1;
}

TEST(NetSinkSwitchOff, RecordsQueuedBeforeItAreSentOrTold) {
    const std::vector<std::string> addresses = vl::GetIp();
    if (addresses.empty()) GTEST_SKIP() << "no multicast-capable interface";
    const std::string local = addresses.front();
    EXPECT_EQ(log_test::RunInChildProcess([&] {
        Host host;
        const std::string got_path = host.dir.File("received");
        const int code = host.Run(
            [&] {
                auto* log = VantorLog::Instance();
                net_test::UdpPeer peer(0, local.c_str());
                if (!log->ToggleSinkEnable("net", true) || !NetReceiverAnnounced(peer, local))
                    return 3;
                std::unique_lock<std::mutex> hold;
                if (const int failed = HoldTheDispatcher(hold)) return failed;
                for (long i = 0; i < kNetSwitchOffRecords; ++i)
                    VNLOG_FMT("HOST", log_info, "net record {}", i);
                if (!log->ToggleSinkEnable("net", false)) return 4;
                hold.unlock();
                // The release hands on what is queued and ends the sender:
                // what it sent is in the peer's buffer by then.
                VantorLog::Release();
                std::string contents;
                // A datagram is the endpoint's frame around one record's
                // text, which is found in it as it is.
                for (std::string bytes; peer.Receive(bytes, 200);) contents += bytes + "\n";
                std::ofstream(got_path) << contents;
                return 0;
            },
            false);
        std::vector<int> seen(static_cast<size_t>(kNetSwitchOffRecords), 0);
        std::istringstream lines(ReadFile(got_path));
        for (std::string line; std::getline(lines, line);) {
            long i = -1;
            const size_t at = line.find("net record ");
            if (at != std::string::npos && std::sscanf(line.c_str() + at, "net record %ld", &i) == 1 &&
                i >= 0 && i < kNetSwitchOffRecords)
                ++seen[static_cast<size_t>(i)];
        }
        const long received = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 0; });
        const long twice = std::count_if(seen.begin(), seen.end(), [](int n) { return n > 1; });
        const std::string errors = ReadFile(host.err_path);
        const long told = LossesTold(errors);
        const long untold = kNetSwitchOffRecords - received - told;
        log_test::Checks checks;
        checks.ExpectEq(code, 0, "the host's end");
        checks.ExpectEq(untold, 0L,
                        "records neither received (" + std::to_string(received) +
                            ") nor told lost (" + std::to_string(told) + ")");
        checks.ExpectEq(twice, 0L, "records received twice");
        if (checks.failures.empty()) return std::string();
        return checks.failures + "error output:\n" + errors.substr(0, 2000);
    }), "");
}

// How many times what is found in text.
long Occurrences(const std::string& text, const std::string& what) {
    long n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct SwitchBetween {
    const char* name;
    Output sink;
    bool fork;
    const char* calls;
};

constexpr SwitchBetween kSwitchBetween[] = {
#define SWITCH_BETWEEN(id, sink, fork, calls) {#id, sink, fork, calls},
#include "switch_between.def"
#undef SWITCH_BETWEEN
};

void PrintTo(const SwitchBetween& row, std::ostream* out) {
    *out << row.name;
}

const char* SinkOf(Output output) {
    return output == kConsole ? "console" : output == kPluginSink ? "appending" : "file";
}

// The dispatcher held behind a host's records: inside the plug-in sink's
// Save (for the console's rows, whose console cannot hold it) or the
// console's redirect while the lock is held; or, where the host forks (a
// fork waits for a sink's call in progress), slowed to 500 us a record in
// them while slow is set, 5,000 records queued before.
struct DispatcherBehind {
    static inline std::mutex held;
    static inline std::atomic<uint64_t> calls{0};
    static inline std::atomic<bool> slow{false};
    static inline pid_t holder = 0;
    std::unique_lock<std::mutex> hold{held, std::defer_lock};

    // In this process alone: a forked child's copy of the lock is held.
    static void Wait() {
        calls.fetch_add(1);
        if (::getpid() != holder) return;
        if (slow.load()) std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::lock_guard<std::mutex> lock(held);
    }
    int Start(const Host& host, bool in_a_plugin, bool slowed, int filler = 5000) {
        holder = ::getpid();
        slow.store(slowed);
        auto* log = VantorLog::Instance();
        if (in_a_plugin) {
            PluginHost(host.dir.path()).after_save = [](uint64_t) { Wait(); };
            if (!LoadAppendingSink(host.dir.path())) return 3;
        } else {
            log->SetConsoleLogRedirectFunc([](vl::LogLevel, const char*, const char*, int) { Wait(); },
                                           nullptr, false);
            if (!log->ToggleSinkEnable("console", true)) return 3;
        }
        if (!slowed) return Hold() ? 0 : 5;
        SlowBehind(filler);
        return 0;
    }
    // Slowed behind records logged now.
    void SlowBehind(int records) {
        slow.store(true);
        for (int i = 0; i < records; ++i) VNLOG_FMT("HOST", log_info, "filler {}", i);
    }
    // Held inside a record logged now.
    bool Hold() {
        hold.lock();
        const uint64_t before = calls.load();
        VNLOG_FMT("HOST", log_info, "the dispatcher held");
        return log_test::WaitFor([&] { return calls.load() > before; });
    }
    void LetGo() {
        if (hold.owns_lock()) hold.unlock();
        slow.store(false);
    }
};

constexpr int kBetweenRounds = 10;
constexpr int kBetweenBurst = 20;

void LogBurst(const char* what, int round) {
    for (int i = 0; i < kBetweenBurst; ++i)
        VNLOG_FMT("HOST", log_info, "{} round {} record {}", what, round, i);
}

int BetweenRounds(const Host& host, const SwitchBetween& row) {
    auto* log = VantorLog::Instance();
    const std::string sink = SinkOf(row.sink);
    if (row.sink == kConsole && !log->ToggleSinkEnable("console", true)) return 3;
    if (row.sink == kFileSink && !log->SetFileSinkConfig(host.log_path, 256, 1, nullptr, true))
        return 3;
    if (row.sink == kPluginSink && !LoadAppendingSink(host.dir.path())) return 3;
    DispatcherBehind behind;
    // Where the host forks the lock is never held: a fork takes the locks
    // the dispatcher holds while it waits for it.
    if (const int failed = behind.Start(host, row.sink == kConsole, row.fork, 0)) return failed;
    vl::BaseSink* switched = vl::LogContext::Instance()->FindSink(sink);
    for (int round = 0; round < kBetweenRounds; ++round) {
        LogBurst("before", round);
        if (!log->ToggleSinkEnable(sink, false)) return 4;
        // The switch-off made before the dispatcher is held again, inside a
        // record ahead of those between, or slowed behind 200 records.
        behind.LetGo();
        log->SendFlushMarker(__FILE__, __LINE__);
        if (vl::LogContext::Instance()->PendingSwitches(switched) != 0) return 9;
        if (!row.fork && !behind.Hold()) return 5;
        if (row.fork) behind.SlowBehind(200);
        LogBurst("between", round);
        if (row.fork && round == 0) {
            std::fflush(stdout);
            const pid_t child = ::fork();
            if (child == 0) {
                LogBurst("child between", round);
                if (!log->ToggleSinkEnable(sink, true)) ::_exit(6);
                LogBurst("child after", round);
                log->SendFlushMarker(__FILE__, __LINE__);
                LeaksUnchecked();
                ::_exit(0);
            }
            if (child < 0) return 7;
            kx_test::ChildProcess forked(child);
            if (forked.WaitExit(std::chrono::seconds(60)) != 0) return 8;
        }
        if (!log->ToggleSinkEnable(sink, true)) return 4;
        LogBurst("after", round);
    }
    behind.LetGo();
    log->SendFlushMarker(__FILE__, __LINE__);
    VantorLog::Release();
    return 0;
}

class RecordsLoggedBetweenASwitchOffAndOn : public ::testing::TestWithParam<SwitchBetween> {};

TEST_P(RecordsLoggedBetweenASwitchOffAndOn, NeverReachTheSink) {
    const SwitchBetween& row = GetParam();
    EXPECT_EQ(log_test::RunInChildProcess([&] {
                  Host host;
                  const int code = host.Run([&] { return BetweenRounds(host, row); },
                                            row.sink == kConsole);
                  const std::string text = row.sink == kConsole ? ReadFile(host.out_path)
                                           : row.sink == kPluginSink
                                               ? ReadFile(host.dir.File("appending.log"))
                                               : ReadFile(host.log_path);
                  auto count = [&](const std::string& what) { return Occurrences(text, what); };
                  const long all = long{kBetweenRounds} * kBetweenBurst;
                  log_test::Checks checks;
                  checks.ExpectEq(code, 0, std::string("the host's end, ") + row.calls);
                  checks.ExpectEq(count("] between round"), 0L,
                                  std::string("records logged between, in the sink, ") + row.calls);
                  checks.ExpectEq(count("] before round"), all, "records logged before the switch-off");
                  checks.ExpectEq(count("] after round"), all, "records logged after the switch-on");
                  if (row.fork) {
                      checks.ExpectEq(count("] child between round"), 0L,
                                      "the child's records logged between, in the sink");
                      checks.ExpectEq(count("] child after round"), long{kBetweenBurst},
                                      "the child's records after its switch-on");
                  }
                  if (checks.failures.empty()) return std::string();
                  return checks.failures + "error output:\n" +
                         ReadFile(host.err_path).substr(0, 2000);
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachSink, RecordsLoggedBetweenASwitchOffAndOn,
                         ::testing::ValuesIn(kSwitchBetween),
                         [](const ::testing::TestParamInfo<SwitchBetween>& info) {
                             return std::string(info.param.name);
                         });

// A forked child's 20,000 records and end, timed from the fork: its
// exit code, or -1.
long ChildsEndMs(long& code) {
    const auto forked = std::chrono::steady_clock::now();
    kx_test::ChildProcess child;
    code = -1;
    if (!child.Fork([] {
            for (int i = 0; i < 20000; ++i) VNLOG_FMT("HOST", log_info, "child record {}", i);
            VantorLog::Instance()->ToggleSinkEnable("appending", true);
            VNLOG_FMT("HOST", log_info, "child record after");
            return 0;
        }))
        return -1;
    code = child.WaitExit(std::chrono::seconds(120));
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - forked)
                                 .count());
}

// A host that switches a sink off and on 20,000 times, logging between,
// behind a dispatcher slowed to 500 us a record: what the sink holds
// pending stays one switch-off at most beside the one being made (an off
// and an on fold), and a child forked then writes its records and ends as
// fast as one forked before the switches (within 3 times its time and
// 2 s), where a walk of the switches for each record and sink costs seconds.
TEST(SwitchesBehindADispatcher, HoldOneSwitchOffASinkAndCostAChildNothing) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  Host host;
                  const std::string said_path = host.dir.File("said");
                  const int code = host.Run(
                      [&] {
                          auto* log = VantorLog::Instance();
                          if (!LoadAppendingSink(host.dir.path())) return 3;
                          long before_code = -1;
                          const long before = ChildsEndMs(before_code);
                          DispatcherBehind behind;
                          if (const int failed = behind.Start(host, false, true)) return failed;
                          vl::LogContext* context = vl::LogContext::Instance();
                          vl::BaseSink* sink = context->FindSink("appending");
                          size_t most = 0;
                          for (int i = 0; i < 20000; ++i) {
                              if (i % 2 == 0) VNLOG_FMT("HOST", log_info, "toggled {}", i);
                              if (!log->ToggleSinkEnable("appending", i % 2 != 0)) return 4;
                              most = std::max(most, context->PendingSwitches(sink));
                          }
                          if (!log->ToggleSinkEnable("appending", false)) return 4;
                          most = std::max(most, context->PendingSwitches(sink));
                          long after_code = -1;
                          const long after = ChildsEndMs(after_code);
                          std::ofstream(said_path) << most << " " << before_code << " " << before
                                                   << " " << after_code << " " << after << " "
                                                   << context->PendingSwitches(sink) << "\n";
                          behind.LetGo();
                          VantorLog::Release();
                          return 0;
                      },
                      false);
                  long most = -1, before_code = -1, before = -1, after_code = -1, after = -1, left = -1;
                  std::istringstream(ReadFile(said_path)) >> most >> before_code >> before >>
                      after_code >> after >> left;
                  std::printf("OUTCOME most pending %ld; a child's end before the switches %ld ms, "
                              "beside them %ld ms\n",
                              most, before, after);
                  log_test::Checks checks;
                  checks.ExpectEq(code, 0, "the host's end");
                  checks.Expect(most >= 1 && most <= 3,
                                "the switches the sink held pending: at most one switch-off beside "
                                "the one being made and its opening again (" +
                                    std::to_string(most) + ")");
                  checks.ExpectEq(before_code, 0L, "the first child's exit code");
                  checks.ExpectEq(after_code, 0L, "the second child's exit code");
                  checks.Expect(after >= 0 && after <= 3 * before + 2000,
                                "the second child's end (" + std::to_string(after) +
                                    " ms) within 3 times the first's (" + std::to_string(before) +
                                    " ms) and 2 s");
                  // Behind still as the child ended: the switch-off pending.
                  checks.ExpectEq(left, 1L, "the switch-off pending at the second child's end");
                  const std::string text = ReadFile(host.dir.File("appending.log"));
                  checks.Expect(text.find("child record after\n") != std::string::npos,
                                "a child's record after its switch-on reached the sink");
                  if (checks.failures.empty()) return std::string();
                  return checks.failures + "error output:\n" + ReadFile(host.err_path).substr(0, 2000);
              }),
              "");
}

// A white list set between a switch-off and a switch-on judges the records
// logged after it: those of other modules logged before it, still queued,
// reach the sink.
TEST(WhiteListSetWhileOff, JudgesOnlyTheRecordsLoggedAfterIt) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  Host host;
                  const int code = host.Run(
                      [&] {
                          auto* log = VantorLog::Instance();
                          log->SetLogLevel("OTHER", vl::log_info);
                          if (!log->SetFileSinkConfig(host.log_path, 256, 1, nullptr, true))
                              return 3;
                          std::unique_lock<std::mutex> hold;
                          if (const int failed = HoldTheDispatcher(hold)) return failed;
                          for (int i = 0; i < 2000; ++i)
                              VNLOG_FMT("OTHER", log_info, "other before {}", i);
                          if (!log->ToggleSinkEnable("file", false) ||
                              !log->SetSinkConfig("file", "WhiteList", "HOST") ||
                              !log->ToggleSinkEnable("file", true))
                              return 4;
                          for (int i = 0; i < 100; ++i) {
                              VNLOG_FMT("OTHER", log_info, "other after {}", i);
                              VNLOG_FMT("HOST", log_info, "host after {}", i);
                          }
                          hold.unlock();
                          log->SendFlushMarker(__FILE__, __LINE__);
                          VantorLog::Release();
                          return 0;
                      },
                      false);
                  const std::string text = ReadFile(host.log_path);
                  auto count = [&](const std::string& what) { return Occurrences(text, what); };
                  log_test::Checks checks;
                  checks.ExpectEq(code, 0, "the host's end");
                  checks.ExpectEq(count("other before "), 2000L,
                                  "the other module's records logged before the list");
                  checks.ExpectEq(count("other after "), 0L,
                                  "the other module's records logged after it");
                  checks.ExpectEq(count("host after "), 100L, "the listed module's records");
                  if (checks.failures.empty()) return std::string();
                  return checks.failures + "error output:\n" + ReadFile(host.err_path).substr(0, 2000);
              }),
              "");
}

// A switch of a sink no sink is named: the refusal names the name asked
// and the sinks there are.
TEST(SwitchOfAnUnknownSink, NamesItAndTheSinks) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  auto* log = wrapper::VantorLogWrapper::Instance();
                  log_test::Checks checks;
                  for (const char* name : {"File", "default", "", "bogus"}) {
                      checks.Expect(!log->ToggleSinkEnable(name, true),
                                    std::string("the switch of \"") + name + "\" refused");
                      const std::string said = log->GetErrorMsg();
                      checks.Expect(said.find("[no such resource exists] no such sink: \"" +
                                              std::string(name) + "\"; the sinks are file, "
                                              "console, tmg, sd, net, custom_file, plog") !=
                                        std::string::npos,
                                    "the refusal names \"" + std::string(name) +
                                        "\" and the sinks: " + said);
                      checks.Expect(!log->IsSinkEnabled(name), "its look refused");
                      checks.Expect(log->GetErrorMsg().find("no such sink: \"" + std::string(name)) !=
                                        std::string::npos,
                                    "the look's refusal names it");
                  }
                  checks.Expect(log->IsSinkEnabled("console"), "the console is on by name");
                  return checks.failures;
              }),
              "");
}

}  // namespace
