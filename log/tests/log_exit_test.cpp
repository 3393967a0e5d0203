// The way out of a process: every wait the library's exit handlers, static
// destructors, exit on a critical record and fork handlers reach is a row of
// the exit-wait table, found from the sources; each row's bound ends the
// process with the first exit's code and says what it waited for; and every
// way a process ends, beside other threads that log, ends with its code and
// writes every record a call was told was taken. Each case runs in processes
// of its own.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "core_test_support.h"
#include "exit_probe.h"
#include "exit_watch.h"
#include "log_context.h"
#include "log_dispatcher.h"
#include "log_error_no.h"
#include "logger.h"
#include "sink/base_sink.h"
#include "task_threads.h"
#include "test_support.h"
#include "thread_limit.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using log_test::ChildsOwnFileSink;
using log_test::NamedByWhat;
using log_test::ReadFile;
using log_test::TempDir;
using log_test::WaitFor;
using ::vantor::qvx::vnlog_wrapper::VantorLogWrapper;
using vantor::vnlog::ExitWaitId;
using vantor::vnlog::ExitWaitRow;
using vantor::vnlog::ExitWatch;
using vantor::vnlog::kExitWaitRows;
using vantor::vnlog::LogContext;
using vantor::vnlog::LogQueue;
using vantor::vnlog::RowOf;
using vantor::vnlog::VantorLog;
namespace wrapper = ::vantor::qvx::vnlog_wrapper;
namespace exit_end = ::vantor::vnlog::exit_end;

constexpr const char* kModule = "TST";
constexpr int kCriticalCode = 7;
constexpr int kOtherCode = 3;
constexpr int kSaveCode = 5;
constexpr int kSignalCode = 9;

int RowIndex(ExitWaitId id) {
    return static_cast<int>(id);
}

// The wait status of child pid, reaped within 10 s; -2 when it had to be
// killed, -3 when there was no child (pid not above 0).
int ReapWithin10s(pid_t pid) {
    if (pid <= 0) return -3;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

// ---------------------------------------------------------------------------
// The table against the sources.

// A source file, its comments and string literals blanked, line by line, and
// the rows its comments name.
struct Source {
    std::string path;
    std::vector<std::string> code;      // without comments and literals
    std::vector<std::string> comments;  // the comment text of each line
};

Source ReadSource(const std::string& path) {
    Source source{path, {}, {}};
    std::ifstream in(path);
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        std::string code, comment;
        for (size_t i = 0; i < line.size(); ++i) {
            if (in_block) {
                if (line.compare(i, 2, "*/") == 0) {
                    in_block = false;
                    ++i;
                } else {
                    comment += line[i];
                }
                continue;
            }
            if (line.compare(i, 2, "//") == 0) {
                comment += line.substr(i + 2);
                break;
            }
            if (line.compare(i, 2, "/*") == 0) {
                in_block = true;
                ++i;
                continue;
            }
            if (line[i] == '"' || line[i] == '\'') {
                const char quote = line[i];
                code += quote;
                for (++i; i < line.size() && line[i] != quote; ++i)
                    if (line[i] == '\\') ++i;
                code += quote;
                continue;
            }
            code += line[i];
        }
        source.code.push_back(code);
        source.comments.push_back(comment);
    }
    return source;
}

// The calls that wait, or that hand the exit to code that may (a sink's or
// a thread's): joins, condition and semaphore waits, pauses, locks, file
// locks, and the calls into sinks and the library's own waits.
const std::regex kWaitCall(
    R"(\.join\(\s*\)|\.wait\(|\.wait_for\(|\.wait_until\(|\bpause\(\s*\)|\bsem_wait\(|)"
    R"(\bsem_timedwait\(|\btimed_wait\(|\.lock\(\s*\)|\block_guard<|\bunique_lock<|)"
    R"(\bscoped_lock\b|\.try_lock_for\(|\.try_lock_until\(|\bflock\(|\bsink->Log\(|)"
    R"(FlushFromCore\(\)|\bDisableSink\(|\bEnableSink\(|->Stop\(\)|->OnSinkDisable\(\)|)"
    R"(->OnSinkEnable\(\)|\bWaitForRoom\(\)|\bWaitForTheEnd\(\)|\bLockShared\(\)|)"
    R"(\bLockWhole\(|\bDrainAfterStop\(\)|\bDrainBehindFrozenPass\(\)|\bDrainLeftBehind\(\)|)"
    R"(\bexit_func\(|)"
    R"(\bpthread_join\(|\bpthread_mutex_lock\(|\bpthread_cond_\w*wait\(|\bFUTEX_WAIT|)"
    R"(\bnanosleep\(|\busleep\(|\bsleep_for\(|\bsleep_until\(|\bthread_sleep\(|\bwaitpid\(|)"
    R"(\bpoll\(|\bepoll_wait\(|\bselect\(|\bsem_clockwait\(|\bsigwait\w*\(|\bsigsuspend\()");
// A line that declares or defines one of those, or a lock taken later.
const std::regex kNotAWait(
    R"(^\s*(static\s+|virtual\s+|\[\[noreturn\]\]\s+)*(void|bool|int)\s+[\w:]*\w+\(|defer_lock)");
const std::regex kScope(R"(\bExitWait\s+\w+\s*[({]\s*ExitWaitId::(k\w+))");
// A lock whose every take is a wait of its row.
const std::regex kMarkedLock(R"(\bForkRenewedMutex\s+\w+\s*\{\s*ExitWaitId::(k\w+))");
const std::regex kRowName(R"(\bk[A-Z]\w*)");

// The rows a comment names after the marker, or none.
std::vector<std::string> RowsNamed(const std::string& comment, const std::string& marker) {
    std::vector<std::string> rows;
    const size_t at = comment.find(marker);
    if (at == std::string::npos) return rows;
    const std::string rest = comment.substr(at + marker.size());
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), kRowName);
         it != std::sregex_iterator(); ++it)
        rows.push_back(it->str());
    return rows;
}

bool IsRow(const std::string& name) {
    for (const ExitWaitRow& row : kExitWaitRows)
        if (name == row.name) return true;
    return false;
}

std::vector<std::string> LibrarySources() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VNLOG_SOURCE_DIR)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every wait in the library's sources is a row of the table: inside a scope
// that marks it (ExitWait of the row), or named by a comment on its line or
// on a line of its own above it ("exit wait: <rows>": a wait that a scope
// inside the call or a caller's bounds, or one excluded with its reason), or
// in a file whose code the exit reaches only inside the rows its comment
// names ("exit waits: <rows>"). Every row so named exists; every row with a
// bound marks a wait somewhere, and every excluded row is named by a wait.
TEST(ExitWaitTable, EveryWaitInTheSourcesIsARowOfIt) {
    std::string unmarked;
    std::set<std::string> scoped, named;
    int waits = 0;
    for (const std::string& path : LibrarySources()) {
        const Source source = ReadSource(path);
        std::vector<std::string> file_rows;
        for (const std::string& comment : source.comments)
            for (const std::string& row : RowsNamed(comment, "exit waits:"))
                file_rows.push_back(row);
        // Scopes open at a brace depth, closed when it drops below.
        std::vector<std::pair<std::string, int>> open;
        int depth = 0;
        for (size_t n = 0; n < source.code.size(); ++n) {
            const std::string& code = source.code[n];
            std::smatch scope;
            if (std::regex_search(code, scope, kScope)) {
                open.emplace_back(scope[1].str(), depth);
                scoped.insert(scope[1].str());
            }
            if (std::regex_search(code, scope, kMarkedLock)) scoped.insert(scope[1].str());
            // A comment on the wait's line, or on a line of its own above it.
            std::vector<std::string> line_rows = RowsNamed(source.comments[n], "exit wait:");
            if (n > 0 && source.code[n - 1].find_first_not_of(" \t") == std::string::npos)
                for (const std::string& row : RowsNamed(source.comments[n - 1], "exit wait:"))
                    line_rows.push_back(row);
            for (const std::string& row : line_rows) named.insert(row);
            for (const std::string& row : file_rows) named.insert(row);
            if (std::regex_search(code, kWaitCall) && !std::regex_search(code, kNotAWait)) {
                ++waits;
                if (open.empty() && line_rows.empty() && file_rows.empty())
                    unmarked += std::filesystem::relative(path, VNLOG_SOURCE_DIR).string() + ":" +
                                std::to_string(n + 1) + ": " + code + "\n";
            }
            for (char c : code) {
                if (c == '{') ++depth;
                if (c == '}') {
                    --depth;
                    while (!open.empty() && open.back().second > depth) open.pop_back();
                }
            }
        }
    }
    EXPECT_GT(waits, 50) << "the scan found too few waits to be looking at the sources";
    EXPECT_EQ(unmarked, "") << "waits that are no row of the exit-wait table";
    for (const std::string& row : scoped) EXPECT_TRUE(IsRow(row)) << row << " is no row";
    for (const std::string& row : named) EXPECT_TRUE(IsRow(row)) << row << " is no row";
    for (const ExitWaitRow& row : kExitWaitRows) {
        if (row.excluded) {
            EXPECT_TRUE(named.count(row.name)) << row.name << " excludes no wait";
        } else {
            EXPECT_TRUE(scoped.count(row.name)) << row.name << " bounds no wait";
            EXPECT_GT(row.bound_ms, 0) << row.name;
            EXPECT_NE(row.ends, 0u) << row.name << " is reached by no end";
        }
    }
}

// ---------------------------------------------------------------------------
// Each row's bound, reached through a way to end that meets it.

// Takes every record, until armed; then its next Save (or its disable)
// waits for good, as a sink on a device that never drains.
class StallingSink : public vantor::vnlog::BaseSink {
  public:
    explicit StallingSink(const std::string& name) : BaseSink(name) {}
    bool Save(std::shared_ptr<vantor::vnlog::LogMsg>&) override {
        if (stall_save.exchange(false)) {
            saving.store(true);
            for (;;) ::pause();
        }
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override {
        if (stall_disable.load()) {
            disabling.store(true);
            for (;;) ::pause();
        }
        return true;
    }
    bool CheckConfig() override { return true; }

    std::atomic<bool> stall_save{false};
    std::atomic<bool> stall_disable{false};
    std::atomic<bool> saving{false};
    std::atomic<bool> disabling{false};
};

StallingSink* AddStallingSink() {
    LogContext* context = VantorLog::Instance()->GetContext();
    auto sink = std::make_shared<StallingSink>("stalling");
    StallingSink* raw = sink.get();
    if (!context->RegisterSink(std::move(sink)) || !LogContext::EnableSink(raw)) return nullptr;
    return raw;
}

void LogInfo(const char* text) {
    VNLOG_FMT(kModule, log_info, "{}", text);
}

void LogCritical(const char* text) {
    VNLOG_FMT(kModule, log_critical, "{}", text);
}

// The library set up with its file sink in dir and its exit on a critical
// record.
void Arrange(const TempDir& dir) {
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, wrapper::log_info);
    ChildsOwnFileSink(log, dir.File("probe.log"));
    VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
}

// A handler made before the library starts: it runs after the library's
// first exit handler, once the exit is under way there.
void (*late_handler)() = nullptr;
void RunLateHandler() {
    if (late_handler != nullptr) late_handler();
}
void BeforeTheLibraryStarts(void (*handler)()) {
    late_handler = handler;
    std::atexit(&RunLateHandler);
}

std::atomic<bool> flag{false};

using log_test::kGaveUp;

struct RowProbe {
    ExitWaitId row;
    const char* what;
    // The code the process ends with: the first exit's.
    int code;
    void (*reach)(const TempDir& dir);
};

void PrintTo(const RowProbe& probe, std::ostream* out) {
    *out << probe.what;
}

// An exit on a critical record from main, after a few records.
void MainsCriticalRecord(const TempDir& dir) {
    Arrange(dir);
    for (int i = 0; i < 10; ++i) LogInfo("before the end");
    LogCritical("the critical record");
}

// The plug-in sink's Save waits for good once armed.
std::atomic<bool> hold_plugin_save{false};
std::atomic<bool> plugin_saving{false};
void HoldSave(uint64_t) {
    if (!hold_plugin_save.load()) return;
    plugin_saving.store(true);
    for (;;) ::pause();
}

// The dispatcher inside the plug-in sink's Save for good.
bool PluginCallUnderWay(const TempDir& dir) {
    static ContractPluginHost host;
    host.after_save = &HoldSave;
    if (!log_test::ContractSinkOn(host, dir).empty()) return false;
    hold_plugin_save.store(true);
    LogInfo("held in the plug-in's Save");
    return WaitFor([] { return plugin_saving.load(); });
}

const RowProbe kRowProbes[] = {
    {ExitWaitId::kExitStateLock, "ExitStateLockAtTheLastHandler", kOtherCode,
     [](const TempDir& dir) {
         Arrange(dir);
         std::exit(kOtherCode);
     }},
    {ExitWaitId::kAnotherExitsLastRecords, "CriticalBesideAnotherThreadsLastRecords", kCriticalCode,
     [](const TempDir& dir) {
         Arrange(dir);
         StallingSink* sink = AddStallingSink();
         sink->stall_save.store(true);
         LogInfo("stalls the dispatcher");
         WaitFor([sink] { return sink->saving.load(); });
         std::thread([] { LogCritical("the first critical record"); }).detach();
         WaitFor([] { return !VantorLog::Instance()->GetContext()->InThreadingMode(); });
         LogCritical("the second critical record");
     }},
    {ExitWaitId::kTheEnd, "MainsCriticalRecordDuringAnotherThreadsExit", kOtherCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] {
             flag.store(true);
             for (;;) ::pause();
         });
         Arrange(dir);
         std::thread([] { std::exit(kOtherCode); }).detach();
         WaitFor([] { return flag.load(); });
         LogCritical("main's critical record");
     }},
    {ExitWaitId::kReleaseElsewhere, "ExitBesideAReleaseOnAnotherThread", kOtherCode,
     [](const TempDir& dir) {
         Arrange(dir);
         StallingSink* sink = AddStallingSink();
         sink->stall_disable.store(true);
         std::thread([] { VantorLog::Release(); }).detach();
         WaitFor([sink] { return sink->disabling.load(); });
         std::exit(kOtherCode);
     }},
    {ExitWaitId::kQuitLock, "CriticalLeavesThreadingMode", kCriticalCode, &MainsCriticalRecord},
    {ExitWaitId::kLibraryThreadJoin, "CriticalJoinsTheDispatcher", kCriticalCode,
     &MainsCriticalRecord},
    {ExitWaitId::kDrain, "CriticalDrainsTheQueue", kCriticalCode, &MainsCriticalRecord},
    {ExitWaitId::kFlush, "CriticalFlushesTheFileSink", kCriticalCode, &MainsCriticalRecord},
    {ExitWaitId::kSinkDisable, "ReleaseSwitchesTheSinksOff", kOtherCode,
     [](const TempDir& dir) {
         Arrange(dir);
         std::exit(kOtherCode);
     }},
    {ExitWaitId::kDirectWrite, "HandlerLogsAfterACriticalRecord", kCriticalCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] { LogInfo("from the handler"); });
         MainsCriticalRecord(dir);
     }},
    {ExitWaitId::kErrorOutput, "CriticalSaysItsBanner", kCriticalCode, &MainsCriticalRecord},
    {ExitWaitId::kRoomInQueue, "HandlerLogsIntoAFullQueue", kOtherCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] {
             for (int i = 0; i < 10; ++i) LogInfo("into the full queue");
         });
         Arrange(dir);
         VantorLogWrapper::Instance()->SetUnbufferedLevel(wrapper::log_never);
         VantorLog::Instance()->SetBufferedLogLimit(2);
         StallingSink* sink = AddStallingSink();
         sink->stall_save.store(true);
         LogInfo("stalls the dispatcher");
         WaitFor([sink] { return sink->saving.load(); });
         std::exit(kOtherCode);
     }},
    {ExitWaitId::kUnbufferedRecord, "HandlerLogsAnUnbufferedRecord", kOtherCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] { VNLOG_FMT(kModule, log_warn, "unbuffered"); });
         Arrange(dir);
         VantorLogWrapper::Instance()->SetUnbufferedLevel(wrapper::log_warn);
         std::exit(kOtherCode);
     }},
    // A switch-off is applied by the dispatcher, behind the held call; a
    // level's change calls the plug-in on the handler's thread.
    {ExitWaitId::kPluginCallShare, "HandlerSetsAPluginSinksLevelBesideAFork", kOtherCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] {
             VantorLog::Instance()->SetSinkLogLevel("appending", ::vantor::vnlog::log_info);
         });
         Arrange(dir);
         if (!PluginCallUnderWay(dir)) std::_Exit(1);
         // The fork waits for the plug-in's call for good.
         std::thread([] { ::fork(); }).detach();
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
         std::exit(kOtherCode);
     }},
    {ExitWaitId::kForkPluginCalls, "HandlerForksBesideAPluginCall", kOtherCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] { ::fork(); });
         Arrange(dir);
         if (!PluginCallUnderWay(dir)) std::_Exit(1);
         std::exit(kOtherCode);
     }},
    {ExitWaitId::kForkLocks, "HandlerForks", kOtherCode,
     [](const TempDir& dir) {
         BeforeTheLibraryStarts([] { ::fork(); });
         Arrange(dir);
         std::exit(kOtherCode);
     }},
};

// Every row with a bound has its probe here (the command channel's, which
// needs the channel's fixed port, in the command channel's tests).
TEST(ExitWaitTable, EveryBoundedRowHasAProbe) {
    std::set<int> probed;
    for (const RowProbe& probe : kRowProbes) probed.insert(RowIndex(probe.row));
    probed.insert(RowIndex(ExitWaitId::kCommandChannelStop));
    for (size_t i = 0; i < vantor::vnlog::kExitWaitCount; ++i) {
        if (kExitWaitRows[i].excluded) continue;
        EXPECT_TRUE(probed.count(static_cast<int>(i))) << kExitWaitRows[i].name << " has no probe";
    }
}

class ExitWaitBound : public ::testing::TestWithParam<RowProbe> {};

// The row's wait never ends: once its bound passes, the process ends with
// the code of the exit that came first, one line on standard error naming
// what it waited for.
TEST_P(ExitWaitBound, EndsTheProcessWithTheFirstExitsCode) {
    const RowProbe probe = GetParam();  // a copy, as the ways' below
    TempDir dir;
    EXPECT_EQ(log_test::BoundEndsTheProcess(probe.row, probe.code, [&] { probe.reach(dir); }), "");
}

INSTANTIATE_TEST_SUITE_P(EachRow, ExitWaitBound, ::testing::ValuesIn(kRowProbes),
                         NamedByWhat<RowProbe>);

// ---------------------------------------------------------------------------
// Another thread's exit function, beside main's critical record.

struct FunctionAnswer {
    const char* what;
    bool yes;
};

void PrintTo(const FunctionAnswer& answer, std::ostream* out) {
    *out << answer.what;
}

const FunctionAnswer kFunctionAnswers[] = {{"SaysYes", true}, {"SaysNo", false}};

class MainBesideAnotherThreadsExitFunction : public ::testing::TestWithParam<FunctionAnswer> {};

// Another thread's critical record runs the application's exit function,
// which works well past the bound main's wait for it once had (shortened to
// 100 ms here) and writes its file before it answers; main logs a critical
// record meanwhile. Nothing cuts the function off: its work is done, and the
// process ends as it answers: with the critical code on its yes; on its no
// (asked again for main's record, no again) main goes on and ends with its
// own code.
TEST_P(MainBesideAnotherThreadsExitFunction, IsNotCutOffAndTheProcessEndsAsItAnswers) {
    const FunctionAnswer answer = GetParam();
    TempDir dir;
    const std::string err = dir.File("err.txt");
    const std::string work = dir.File("work.txt");
    static bool says_yes = false;
    static std::string work_file;
    says_yes = answer.yes;
    work_file = work;
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        log_test::CapturedFd captured(2, err);
        ExitWatch::ShortenForTests(ExitWaitId::kAnotherExitFunction, 100);
        Arrange(dir);
        VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, [](const char*, const char*) {
            flag.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            std::ofstream(work_file, std::ios::app) << "asked\n";
            return says_yes;
        });
        std::thread([] {
            LogCritical("the first critical record");
            for (;;) ::pause();
        }).detach();
        WaitFor([] { return flag.load(); });
        LogCritical("main's critical record");
        LogInfo("main goes on");
        std::exit(kOtherCode);
        return 1;
    }));
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    if (!status) child.Kill();
    ASSERT_TRUE(status) << "no end within 60 s";
    const int code = answer.yes ? kCriticalCode : kOtherCode;
    EXPECT_EQ(kx_test::StatusText(*status), kx_test::StatusText(code << 8));
    const std::string said = ReadFile(err);
    EXPECT_EQ(said.find(kGaveUp), std::string::npos) << said;
    // Asked for the first record; on its no, asked again for main's.
    EXPECT_EQ(ReadFile(work), answer.yes ? "asked\n" : "asked\nasked\n");
    const std::string text = ReadFile(dir.File("probe.log"));
    EXPECT_NE(text.find("main's critical record"), std::string::npos) << text;
    EXPECT_EQ(text.find("main goes on") != std::string::npos, !answer.yes) << text;
}

INSTANTIATE_TEST_SUITE_P(EachAnswer, MainBesideAnotherThreadsExitFunction,
                         ::testing::ValuesIn(kFunctionAnswers), NamedByWhat<FunctionAnswer>);

// ---------------------------------------------------------------------------
// The ways a process ends while other threads log.

constexpr int kLoggers = 2;
// Each logger logs at most this many, then idles until the end. Under the
// thread sanitizer, whose records cost a hundred times more, fewer, through a
// shorter queue and at a pace, so that they still log as the process ends
// and a run's drain stays short.
constexpr int kMaxRecords = log_test::kThreadSanitizer ? 1000 : 5000;
constexpr uint32_t kQueueLimit = log_test::kThreadSanitizer ? 2048 : 32766;
constexpr bool kPaced = log_test::kThreadSanitizer;

// Written by a run's process, read by the test once it ended.
struct RunShared {
    // The last record number of each logger its call answered true for.
    std::atomic<int64_t> accepted[kLoggers];
    std::atomic<uint64_t> entered;
};

// One RunShared per run, shared with the runs' processes.
void NoneAccepted(RunShared& run) {
    for (auto& accepted : run.accepted) accepted.store(-1);
}
struct SharedRuns : log_test::SharedRuns<RunShared> {
    explicit SharedRuns(int runs) : log_test::SharedRuns<RunShared>(runs, &NoneAccepted) {}
};

RunShared* this_run = nullptr;
std::atomic<int> logged{0};

// Threads that log numbered records until the process ends (kMaxRecords
// each at most), SIGTERM blocked; returns once each has logged a hundred.
void StartLoggers() {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    for (int t = 0; t < kLoggers; ++t) {
        std::thread([t] {
            using namespace ::vantor::qvx::vnlog_wrapper;
            for (int i = 0; i < kMaxRecords; ++i) {
                if (detail::LogFmt(kModule, VNLOG_MODULE_ID(kModule), log_info, __FILE__, __LINE__,
                                   VNLOG_POS_ID, "rec {} {}", t, i))
                    this_run->accepted[t].store(i);
                logged.fetch_add(1);
                if (kPaced && i % 8 == 7)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            for (;;) ::pause();
        }).detach();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    WaitFor([] { return logged.load() >= 100 * kLoggers; });
}

// A thread that logs a critical record once let go, beside the end.
std::atomic<bool> critical_go{false};
void StartCriticalBeside() {
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &term, &previous);
    std::thread([] {
        while (!critical_go.load()) std::this_thread::yield();
        LogCritical("the critical record beside the end");
        for (;;) ::pause();
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
// How long the end follows the critical record beside it: runs differ, so
// that either comes first in some.
int delay_us = 0;
// Lets the critical record beside the end go (when there is one).
void Beside() {
    critical_go.store(true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us);
    while (std::chrono::steady_clock::now() < until) {
    }
}

void LogFromTheEnd() {
    LogInfo("from the end");
}

struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { LogFromTheEnd(); }
};

void ExitFromSave(uint64_t saved) {
    if (saved != 50) return;
    Beside();
    std::exit(kSaveCode);
}

void ExitOnTerm(int) {
    std::exit(kSignalCode);
}

struct Way {
    const char* what;
    // The ends it is, as the table's bits.
    uint32_t ends;
    // Run on the process's main thread once the file sink is on and the
    // loggers log; ends it.
    void (*end)(const TempDir& dir);
    // The codes it may end with.
    std::vector<int> codes;
    // A record the file sink holds at the end, or null.
    const char* written;
    // Run before the loggers start, or null.
    void (*before)(const TempDir& dir) = nullptr;
};

void PrintTo(const Way& way, std::ostream* out) {
    *out << way.what;
}

void ReturnFromMain(const TempDir&) {
    Beside();
    std::exit(0);
}

void ExitOnAnotherThread(const TempDir&) {
    std::thread([] {
        Beside();
        std::exit(kOtherCode);
    }).detach();
    for (int i = 0;; ++i) VNLOG_FMT(kModule, log_info, "main logs {}", i);
}

void ExitHandlerLogs(const TempDir&) {
    std::atexit(&LogFromTheEnd);
    Beside();
    std::exit(0);
}

void StaticDestructorLogs(const TempDir&) {
    static LogsWhenDestroyed logs;
    Beside();
    std::exit(0);
}

// The plug-in sink, on before the loggers start, ends the process in the
// Save of its 50th record.
void PluginSinkThatExits(const TempDir& dir) {
    static ContractPluginHost host;
    host.after_save = &ExitFromSave;
    if (!log_test::ContractSinkOn(host, dir).empty()) std::_Exit(1);
}

void ExitInsideAPluginsSave(const TempDir&) {
    WaitFor([] { return false; }, std::chrono::seconds(20));
    std::_Exit(2);
}

// A signal's exit on main beside a thread's exit: main waits, its handler
// ends the process as the other thread's exit runs.
void TwoExitsAtOnce(const TempDir&) {
    struct sigaction action {};
    action.sa_handler = &ExitOnTerm;
    sigaction(SIGTERM, &action, nullptr);
    const pid_t main_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread([main_thread] {
        Beside();
        ::syscall(SYS_tgkill, ::getpid(), main_thread, SIGTERM);
        std::exit(kOtherCode);
    }).detach();
    for (;;) ::pause();
}

using namespace exit_end;

const Way kWays[] = {
    {"ReturnFromMain", kMain, &ReturnFromMain, {0}, nullptr},
    {"ReturnFromMainBesideACriticalRecord",
     kMain | kCritical,
     &ReturnFromMain,
     {0, kCriticalCode},
     nullptr},
    {"ExitOnAnotherThread", kOther, &ExitOnAnotherThread, {kOtherCode}, nullptr},
    {"ExitOnAnotherThreadBesideACriticalRecord",
     kOther | kCritical,
     &ExitOnAnotherThread,
     {kOtherCode, kCriticalCode},
     nullptr},
    {"CriticalOnOneThread",
     kCritical,
     [](const TempDir&) {
         LogCritical("the critical record");
         std::exit(0);
     },
     {kCriticalCode},
     "the critical record"},
    {"CriticalOnTwoThreads",
     kCritical | kTwoCriticals,
     [](const TempDir&) {
         Beside();
         LogCritical("the critical record");
         std::exit(0);
     },
     {kCriticalCode},
     nullptr},
    // The main thread's critical record comes once the other's exit has
    // begun; let go at its exit handlers, it would return into main.
    {"CriticalOnMainDuringAnotherThreadsExit",
     kCritical | kTwoCriticals,
     [](const TempDir&) {
         std::thread([] { LogCritical("the first critical record"); }).detach();
         WaitFor([] { return !VantorLog::Instance()->GetContext()->InThreadingMode(); });
         LogCritical("the critical record");
         std::exit(0);
     },
     {kCriticalCode},
     nullptr},
    {"ExitHandlerLogs", kMain | kHandler, &ExitHandlerLogs, {0}, "from the end"},
    {"ExitHandlerLogsBesideACriticalRecord",
     kMain | kHandler | kCritical,
     &ExitHandlerLogs,
     {0, kCriticalCode},
     nullptr},
    {"StaticDestructorLogs", kMain | kDestructor, &StaticDestructorLogs, {0}, "from the end"},
    {"StaticDestructorLogsBesideACriticalRecord",
     kMain | kDestructor | kCritical,
     &StaticDestructorLogs,
     {0, kCriticalCode},
     nullptr},
    {"ExitInsideAPluginsSave",
     kSave,
     &ExitInsideAPluginsSave,
     {kSaveCode},
     nullptr,
     &PluginSinkThatExits},
    // A sink's Save ends the process as a critical record is logged: the
    // process ends with one of the two codes, never hangs (the critical
    // exit joining the dispatcher, whose exit waits for it).
    {"ExitInsideAPluginsSaveBesideACriticalRecord",
     kSave | kCritical,
     &ExitInsideAPluginsSave,
     {kSaveCode, kCriticalCode},
     nullptr,
     &PluginSinkThatExits},
    {"TwoExitsAtOnce", kTwoExits | kOther, &TwoExitsAtOnce, {kOtherCode, kSignalCode}, nullptr},
    {"TwoExitsAtOnceBesideACriticalRecord",
     kTwoExits | kOther | kCritical,
     &TwoExitsAtOnce,
     {kOtherCode, kSignalCode, kCriticalCode},
     nullptr},
};

// Whether a way has a critical record beside its end.
bool CriticalBeside(const Way& way) {
    return std::string(way.what).find("BesideACriticalRecord") != std::string::npos ||
           std::string(way.what) == "CriticalOnTwoThreads";
}

// The numbered records found in text, per logger.
void FindRecords(const std::string& text, std::vector<std::set<int64_t>>& found) {
    static const std::regex record(R"(rec (\d+) (\d+)\n)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record);
         it != std::sregex_iterator(); ++it) {
        const int t = std::stoi((*it)[1].str());
        if (t >= 0 && t < kLoggers)
            found[static_cast<size_t>(t)].insert(std::stoll((*it)[2].str()));
    }
}

class ProcessEndBesideLoggingThreads : public ::testing::TestWithParam<Way> {};

// Where two threads call exit at once, the C library (glibc 2.36) walks its
// exit-handler list from both and may free a block of it twice, with no log
// library loaded too: the library holds back a second exit only once it
// reaches one of the library's own handlers. Such a run ends by SIGSEGV or
// SIGABRT, or with the address sanitizer's report of that free; it says
// nothing of the library and is counted apart. Every other end is judged.
bool TwoExitCalls(const Way& way) {
    return (way.ends & kTwoExits) != 0 ||
           std::string(way.what).find("BesideACriticalRecord") != std::string::npos;
}

// In a run: whether a fault's stack passes through the C library's exit
// is written to the error output before the signal ends the run, so that
// a crash is counted apart only where the C library's exit is under it.
// exit's own address, as the C library has it (not a stub of this program).
uintptr_t c_library_exit = 0;
constexpr char kInTheCLibrarysExit[] = "fault stack: in the C library's exit\n";

void TellFaultStack(int signal) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        // A return address into exit, just past its call of the handlers' walk.
        if (reinterpret_cast<uintptr_t>(frames[i]) - c_library_exit < 0x100) {
            (void)!::write(2, kInTheCLibrarysExit, sizeof kInTheCLibrarysExit - 1);
            break;
        }
    }
    backtrace_symbols_fd(frames, count, 2);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void TellFaultStacks() {
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now, not in the handler
    void* libc = dlopen("libc.so.6", RTLD_NOLOAD | RTLD_LAZY);
    if (libc != nullptr) c_library_exit = reinterpret_cast<uintptr_t>(dlsym(libc, "exit"));
    if (c_library_exit == 0) return;
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = &TellFaultStack;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigaction(SIGSEGV, &action, nullptr);
    sigaction(SIGABRT, &action, nullptr);
}

std::string TwoExitsInTheCLibrary(int status, const std::string& said) {
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGSEGV || WTERMSIG(status) == SIGABRT) &&
        said.find(kInTheCLibrarysExit) != std::string::npos)
        return std::string("two exits at once ended by ") + strsignal(WTERMSIG(status)) +
               " in the C library's exit (its exit-handler list walked from two threads)";
    if (WIFEXITED(status) && said.find("__run_exit_handlers") != std::string::npos &&
        said.find("ERROR: AddressSanitizer: attempting double-free") != std::string::npos)
        return "two exits at once: the address sanitizer's double free in __run_exit_handlers";
    // Judged as any other end, its stack shown to tell why.
    if (WIFSIGNALED(status) && said.find("fault stack:") != std::string::npos)
        std::printf("a fault outside the C library's exit:\n%s\n", said.substr(said.find("fault stack:")).c_str());
    return "";
}

// The process ends with the code its end gives (or the critical record's
// beside it), never by a signal, within no bound of the exit-wait table;
// every record a logger's call answered true for is written (to the file
// sink, or to standard error past the release), and a record logged on
// the way out is written. The waits it met are rows that name its end.
TEST_P(ProcessEndBesideLoggingThreads, EndsWithItsCodeAndWritesWhatWasTaken) {
    // A copy: a run's exit destroys the test registry that holds the
    // parameter while the run's main thread still reads it.
    const Way way = GetParam();
    TempDir dir;
    SharedRuns shared(log_test::kLoopRuns);
    ASSERT_NE(shared[0], nullptr);
    auto path = [&](int run) { return dir.File("run" + std::to_string(run) + ".log"); };
    auto err = [&](int run) { return dir.File("run" + std::to_string(run) + ".err"); };
    std::vector<int64_t> written;
    EXPECT_EQ(log_test::RunMany(
                  [&](int run) {
                      log_test::CapturedFd captured(2, err(run));
                      this_run = shared[run];
                      if (TwoExitCalls(way)) TellFaultStacks();
                      delay_us = (run % 5) * 100;
                      ExitWatch::entered_for_tests = &this_run->entered;
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogLevel(kModule, wrapper::log_info);
                      if (!ChildsOwnFileSink(log, path(run), 64)) return 1;
                      VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
                      VantorLog::Instance()->SetBufferedLogLimit(kQueueLimit);
                      if (CriticalBeside(way)) StartCriticalBeside();
                      if (way.before != nullptr) way.before(dir);
                      StartLoggers();
                      way.end(dir);
                      return 1;
                  },
                  [&](int code) {
                      std::vector<int> codes = way.codes;
                      return std::find(codes.begin(), codes.end(), code) != codes.end();
                  },
                  [&](int run) {
                      std::string wrong;
                      const std::string text = ReadFile(path(run)) + ReadFile(path(run) + ".1");
                      const std::string said = ReadFile(err(run));
                      std::vector<std::set<int64_t>> found(kLoggers);
                      FindRecords(text, found);
                      FindRecords(said, found);
                      int64_t count = 0;
                      for (int t = 0; t < kLoggers; ++t) {
                          const int64_t accepted = shared[run]->accepted[t].load();
                          count += static_cast<int64_t>(found[static_cast<size_t>(t)].size());
                          for (int64_t i = 0; i <= accepted; ++i) {
                              if (found[static_cast<size_t>(t)].count(i) == 0) {
                                  wrong += "logger " + std::to_string(t) + "'s record " +
                                           std::to_string(i) + " of " +
                                           std::to_string(accepted + 1) + " not written; ";
                                  break;
                              }
                          }
                      }
                      written.push_back(count);
                      if (way.written != nullptr && text.find(way.written) == std::string::npos)
                          wrong += std::string("not written: ") + way.written + "; ";
                      if (said.find(kGaveUp) != std::string::npos)
                          wrong += "a bound passed: " + said.substr(said.find(kGaveUp), 200) + "; ";
                      const uint64_t entered = shared[run]->entered.load();
                      for (size_t i = 0; i < vantor::vnlog::kExitWaitCount; ++i) {
                          if ((entered & (uint64_t{1} << i)) != 0 &&
                              (kExitWaitRows[i].ends & way.ends) == 0)
                              wrong += std::string("met ") + kExitWaitRows[i].name +
                                       ", which names no end of this way; ";
                      }
                      std::error_code ignored;
                      for (const char* suffix : {"", ".1"})
                          std::filesystem::remove(path(run) + suffix, ignored);
                      std::filesystem::remove(err(run), ignored);
                      std::filesystem::remove(dir.File(".run" + std::to_string(run) + ".log.lock"),
                                              ignored);
                      return wrong;
                  },
                  way.what, log_test::kLoopRuns,
                  [&](int run, int status) {
                      return TwoExitCalls(way) ? TwoExitsInTheCLibrary(status, ReadFile(err(run)))
                                               : std::string();
                  }),
              "");
    std::sort(written.begin(), written.end());
    if (!written.empty())
        std::printf("%s: records written a run: %lld-%lld, median %lld\n", way.what,
                    static_cast<long long>(written.front()), static_cast<long long>(written.back()),
                    static_cast<long long>(written[written.size() / 2]));
}

INSTANTIATE_TEST_SUITE_P(EachWay, ProcessEndBesideLoggingThreads, ::testing::ValuesIn(kWays),
                         NamedByWhat<Way>);

// ---------------------------------------------------------------------------
// A child forked in its parent's last moments.

// Written by the parent of a run: how its child ended.
struct ChildEnding {
    std::atomic<int> status;
};

ChildEnding* child_ending = nullptr;
std::atomic<pid_t> grandchild{0};
std::atomic<bool> fork_now{false};

// The child forked while its parent's exit handlers run: 20 records, then
// its critical record, which ends it.
[[noreturn]] void GrandchildLogs() {
    for (int i = 0; i < 20; ++i) VNLOG_FMT(kModule, log_info, "from the child {}", i);
    LogCritical("the child's critical record");
    ::_exit(99);
}

// A thread forks, its fork handlers not run (as once they are gone at the
// end of a process), while its parent's exit handlers run after a critical
// record: the child, which copied an exit that is not its own, ends at its
// own critical record with the exit code, its records written, and never
// waits for that exit.
TEST(ChildOfAnEndingParent, ForkedWithoutTheForkHandlersEndsAtItsCriticalRecord) {
    TempDir dir;
    void* area = ::mmap(nullptr, sizeof(ChildEnding) * log_test::kLoopRuns, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* endings = static_cast<ChildEnding*>(area);
    auto path = [&](int run) { return dir.File("run" + std::to_string(run) + ".log"); };
    EXPECT_EQ(log_test::RunMany(
                  [&](int run) {
                      child_ending = &endings[run];
                      child_ending->status.store(-1);
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogLevel(kModule, wrapper::log_info);
                      if (!ChildsOwnFileSink(log, path(run))) return 1;
                      VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
                      std::thread([] {
                          while (!fork_now.load()) std::this_thread::yield();
                          const pid_t pid = ::_Fork();
                          if (pid == 0) GrandchildLogs();
                          grandchild.store(pid);
                          for (;;) ::pause();
                      }).detach();
                      // Runs among the exit handlers that follow the critical
                      // record's exit.
                      std::atexit([] {
                          fork_now.store(true);
                          WaitFor([] { return grandchild.load() != 0; });
                          const pid_t pid = grandchild.load();
                          child_ending->status.store(ReapWithin10s(pid));
                      });
                      LogCritical("the parent's critical record");
                      return 1;
                  },
                  [](int code) { return code == kCriticalCode; },
                  [&](int run) {
                      std::string wrong;
                      const int status = endings[run].status.load();
                      if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != kCriticalCode)
                          wrong += "the child ended with " +
                                   (status == -2 ? std::string("no end within 10 s")
                                    : status < 0 ? std::string("nothing")
                                                 : kx_test::StatusText(status)) +
                                   "; ";
                      const std::string text = ReadFile(path(run));
                      for (int i = 0; i < 20; ++i)
                          if (text.find("from the child " + std::to_string(i) + "\n") ==
                              std::string::npos) {
                              wrong += "the child's record " + std::to_string(i) + " not written; ";
                              break;
                          }
                      if (text.find("the child's critical record") == std::string::npos)
                          wrong += "the child's critical record not written; ";
                      std::error_code ignored;
                      std::filesystem::remove(path(run), ignored);
                      return wrong;
                  },
                  "a child forked without its fork handlers during its parent's exit"),
              "");
    ::munmap(area, sizeof(ChildEnding) * log_test::kLoopRuns);
}

// A thread forks, its fork handlers not run, while another of its parent's
// threads holds the exit's lock (the main thread's critical record waits,
// the lock held, for the exit function that another's critical record
// runs): the child ends at its own critical record with the exit code and
// never waits for that lock, which no thread of its own will give back.
TEST(ChildOfAnEndingParent, ForkedWhileAParentsThreadHoldsTheExitsLockEndsAtItsCriticalRecord) {
    TempDir dir;
    void* area = ::mmap(nullptr, sizeof(ChildEnding) * log_test::kLoopRuns, PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(area, MAP_FAILED);
    auto* endings = static_cast<ChildEnding*>(area);
    EXPECT_EQ(log_test::RunMany(
                  [&](int run) {
                      child_ending = &endings[run];
                      child_ending->status.store(-1);
                      static std::atomic<uint64_t> entered{0};
                      ExitWatch::entered_for_tests = &entered;
                      // The main thread's wait, with the lock held, lasts for
                      // good (nothing bounds the exit function it waits for):
                      // the process ends once the child has.
                      ExitWatch::StallForTests(ExitWaitId::kAnotherExitFunction, 60000);
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogLevel(kModule, wrapper::log_info);
                      // No sink: the dispatcher, idle, holds none of the
                      // locks a fork without its handlers would copy held.
                      if (!log->ToggleSinkEnable("console", false)) return 1;
                      VantorLog::Instance()->EnableExitOnCritical(
                          kCriticalCode, [](const char*, const char*) {
                              for (;;) ::pause();
                              return true;
                          });
                      std::thread([] { LogCritical("the first critical record"); }).detach();
                      WaitFor([] { return ExitWatch::EndingHere(); });
                      std::thread([] {
                          const uint64_t bit = uint64_t{1}
                                               << RowIndex(ExitWaitId::kAnotherExitFunction);
                          WaitFor([bit] { return (entered.load() & bit) != 0; });
                          LogQueue* queue = VantorLog::Instance()->GetContext()->GetLogQueue();
                          WaitFor([queue] {
                              return queue->head.load() == queue->tail.load() &&
                                     queue->dispatcher_sleeping.load();
                          });
                          const pid_t pid = ::_Fork();
                          if (pid == 0) {
                              LogCritical("the child's critical record");
                              ::_exit(99);
                          }
                          child_ending->status.store(ReapWithin10s(pid));
                          ::_exit(kCriticalCode);
                      }).detach();
                      LogCritical("the main thread's critical record");
                      return 1;
                  },
                  [](int code) { return code == kCriticalCode; },
                  [&](int run) {
                      const int status = endings[run].status.load();
                      if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == kCriticalCode)
                          return std::string();
                      return "the child ended with " +
                             (status == -2  ? std::string("no end within 10 s")
                              : status < 0 ? std::string("nothing")
                                           : kx_test::StatusText(status)) +
                             "; ";
                  },
                  "a child forked while its parent's thread holds the exit's lock"),
              "");
    ::munmap(area, sizeof(ChildEnding) * log_test::kLoopRuns);
}

// ---------------------------------------------------------------------------
// The sink factory during the exit.

// Another thread makes sinks while main's exit runs the static destructors:
// the factory it reads is kept for good, so every run ends with main's code
// (a factory destroyed under it is a crash, or a race the thread sanitizer
// reports with its own code). The thread asks for the core at each call, as
// the wrapper does: once the exit has released it there is none (null), and
// a call already inside goes on with the core, which is never freed.
TEST(SinkFactory, OutlivesTheStaticDestructors) {
    TempDir dir;
    EXPECT_EQ(log_test::RunMany(
                  [&](int run) {
                      Arrange(dir);
                      (void)run;
                      std::atomic<int> made{0};
                      std::thread([&made] {
                          for (int i = 0;; ++i) {
                              if (VantorLog* log = VantorLog::Instance())
                                  log->CreateSink("console", "extra" + std::to_string(i % 4));
                              made.fetch_add(1);
                          }
                      }).detach();
                      WaitFor([&made] { return made.load() >= 100; });
                      std::exit(0);
                      return 1;
                  },
                  [](int code) { return code == 0; }, [](int) { return std::string(); },
                  "sinks made during the exit", 50),
              "");
}

// ---------------------------------------------------------------------------
// A sink stalled in its write as the process ends.

struct StalledEnd {
    const char* what;
    int code;
    void (*end)();
};

void PrintTo(const StalledEnd& end, std::ostream* out) {
    *out << end.what;
}

const StalledEnd kStalledEnds[] = {
    {"Exit", kOtherCode, [] { std::exit(kOtherCode); }},
    {"CriticalRecord", kCriticalCode, [] { LogCritical("the critical record"); }},
};

class StalledConsoleAtTheEnd : public ::testing::TestWithParam<StalledEnd> {};

// The numbers of the records "record <n> x..." in text, each once.
std::set<int> NumberedRecords(const std::string& text) {
    std::set<int> numbers;
    const std::regex numbered("record (\\d+) x");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), numbered);
         it != std::sregex_iterator(); ++it)
        numbers.insert(std::stoi((*it)[1].str()));
    return numbers;
}

// The lines of text, each a record.
size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The console writes to a pipe nobody reads, the file sink beside it, when
// 1,500 records are queued and the process ends: the dispatcher stays in
// the console's write, and the wait for it passes its bound (shortened
// here). Before the process ends, what was queued behind the stalled write
// goes to the file, which gets every record; the one line of the bound
// counts the records the console never got: each one the file got and the
// pipe did not.
TEST_P(StalledConsoleAtTheEnd, TheFileGetsEveryRecordAndTheLineCountsTheConsolesLoss) {
    constexpr int kRecords = 1500;
    constexpr int kBoundMs = 300;
    const StalledEnd end = GetParam();
    TempDir dir;
    const std::string path = dir.File("all.log");
    const std::string err = dir.File("err.txt");
    int console[2] = {-1, -1};
    ASSERT_EQ(::pipe2(console, O_CLOEXEC | O_NONBLOCK), 0);
    // A page: stalled within the first few dozen records. The write end
    // blocks, as a terminal's or a reader's pipe does.
    ::fcntl(console[1], F_SETPIPE_SZ, 4096);
    ::fcntl(console[1], F_SETFL, 0);
    kx_test::ChildProcess child;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.Fork([&] {
        log_test::CapturedFd captured(2, err);
        if (::dup2(console[1], 1) != 1) return 1;
        ExitWatch::ShortenForTests(ExitWaitId::kLibraryThreadJoin, kBoundMs);
        auto* log = VantorLogWrapper::Instance();
        log->SetLogLevel(kModule, wrapper::log_info);
        if (!log->SetFileSinkConfig(path, 16, 1, nullptr, true)) return 1;
        VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
        const std::string filler(80, 'x');
        for (int i = 0; i < kRecords; ++i) VNLOG_FMT(kModule, log_info, "record {} {}", i, filler);
        end.end();
        return 1;
    }));
    ::close(console[1]);
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!status) child.Kill();
    ASSERT_TRUE(status) << "no end within 60 s";
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = ::read(console[0], buffer, sizeof(buffer))) > 0;)
        piped.append(buffer, static_cast<size_t>(n));
    ::close(console[0]);
    EXPECT_EQ(kx_test::StatusText(*status), kx_test::StatusText(end.code << 8));
    EXPECT_GE(took, std::chrono::milliseconds(kBoundMs));
    const std::string written = ReadFile(path);
    const std::set<int> numbers = NumberedRecords(written);
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kRecords)) << "records in the file";
    const std::string said = ReadFile(err);
    const size_t at = said.find(kGaveUp);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_EQ(said.find(kGaveUp, at + 1), std::string::npos) << said;
    const std::string line = said.substr(at, said.find('\n', at) - at);
    EXPECT_NE(line.find(RowOf(ExitWaitId::kLibraryThreadJoin).text), std::string::npos) << line;
    EXPECT_NE(line.find("LogDispacther"), std::string::npos) << line;
    EXPECT_NE(line.find("ends with " + std::to_string(end.code) + ","), std::string::npos) << line;
    ASSERT_LT(Lines(piped), static_cast<size_t>(kRecords)) << "the console did not stall";
    // The console took a record whole or not at all (a write of less than a
    // page is whole): what it lost is what the file has and the pipe has
    // not.
    const size_t lost = Lines(written) > Lines(piped) ? Lines(written) - Lines(piped) : 0;
    const std::string count = std::to_string(lost) + " records were lost on sink console";
    EXPECT_NE(line.find(count), std::string::npos) << "not \"" << count << "\" in: " << line;
}

INSTANTIATE_TEST_SUITE_P(EachEnd, StalledConsoleAtTheEnd, ::testing::ValuesIn(kStalledEnds),
                         NamedByWhat<StalledEnd>);

// ---------------------------------------------------------------------------
// What a passed bound leaves.

// A burst of records, then a critical record whose exit's drain stalls past
// its bound (shortened here): before the process ends the sinks write what
// they hold, and the line counts the records still queued, so that every
// record taken is in the file or counted. Read one by one.
TEST(APassedBound, LeavesEveryRecordTakenWrittenOrCounted) {
    constexpr int kRecords = 3000;
    constexpr int kBoundMs = 300;
    TempDir dir;
    const std::string path = dir.File("all.log");
    const std::string err = dir.File("err.txt");
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        log_test::CapturedFd captured(2, err);
        ExitWatch::StallForTests(ExitWaitId::kDrain, kBoundMs);
        auto* log = VantorLogWrapper::Instance();
        log->SetLogLevel(kModule, wrapper::log_info);
        if (!ChildsOwnFileSink(log, path)) return 1;
        VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
        const std::string filler(80, 'x');
        for (int i = 0; i < kRecords; ++i) VNLOG_FMT(kModule, log_info, "record {} {}", i, filler);
        LogCritical("the critical record");
        return 1;
    }));
    const std::optional<int> status = child.Wait(std::chrono::seconds(60));
    if (!status) child.Kill();
    ASSERT_TRUE(status) << "no end within 60 s";
    EXPECT_EQ(kx_test::StatusText(*status), kx_test::StatusText(kCriticalCode << 8));
    const std::set<int> numbers = NumberedRecords(ReadFile(path));
    const std::string said = ReadFile(err);
    ASSERT_NE(said.find(kGaveUp), std::string::npos) << said;
    const long counted =
        log_test::CountsBefore(said, " records taken were still queued and are lost");
    EXPECT_GE(static_cast<long>(numbers.size()) + counted, kRecords)
        << numbers.size() << " records in the file, " << counted << " counted lost: " << said;
}

// The work a passed bound leaves for the library (its hook) needs no thread
// made once the bound passed, whose making allocates where the allocator's
// lock may be held by the very thread that stalled: the hook's thread is
// there as soon as the exit is under way.
TEST(APassedBound, FindsItsHooksThreadMadeBeforehand) {
    TempDir dir;
    const std::string wrong = log_test::RunInChildProcess([&] {
        Arrange(dir);
        LogInfo("the library started");
        ExitWatch::SetEnding(kOtherCode);
        if (kx_test::AwaitTaskThread("LogExitHook")) return std::string();
        std::string names;
        for (const kx_test::TaskThread& thread : kx_test::TaskThreads()) names += thread.name + " ";
        return "no hook's thread: " + names;
    });
    EXPECT_EQ(wrong, "");
}

// ---------------------------------------------------------------------------
// An exit at the limit of threads.

// A process at its limit of threads ends with its code; that no thread
// watches the exit's waits is said once, however many of the library's exit
// handlers try to start one.
TEST(AtTheThreadLimit, AnExitSaysOnceThatNoThreadBoundsItsWaits) {
    if (::geteuid() != 0) GTEST_SKIP() << "the limit binds another user than root: needs root";
    TempDir dir;
    const std::string err = dir.File("limit.err");
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        log_test::CapturedFd captured(2, err);
        auto* log = VantorLogWrapper::Instance();
        log->SetLogLevel(kModule, wrapper::log_info);
        if (!ChildsOwnFileSink(log, dir.File("limit.log"))) return 1;
        LogInfo("before the limit");
        log->SendFlushMarker(__FILE__, __LINE__);
        if (!kx_test::ThreadLimit::Bind()) return 2;
        std::exit(kOtherCode);
    }));
    EXPECT_EQ(kx_test::ExitCode(child.Wait(std::chrono::seconds(60))), kOtherCode);
    const std::string said = ReadFile(err);
    int told = 0;
    for (size_t at = said.find("no thread to bound the exit's waits"); at != std::string::npos;
         at = said.find("no thread to bound the exit's waits", at + 1))
        ++told;
    EXPECT_EQ(told, 1) << said;
}

// ---------------------------------------------------------------------------
// The stream after the release.

// A stream made after the release, each the first call of its thread, makes
// no record and sets the release's error, as every other exported call.
TEST(AfterTheRelease, AStreamMakesNoRecordAndSaysWhy) {
    TempDir dir;
    auto path = [&](int run) { return dir.File("run" + std::to_string(run) + ".log"); };
    auto err = [&](int run) { return dir.File("run" + std::to_string(run) + ".err"); };
    EXPECT_EQ(log_test::RunMany(
                  [&](int run) {
                      log_test::CapturedFd captured(2, err(run));
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogLevel(kModule, wrapper::log_info);
                      if (!ChildsOwnFileSink(log, path(run))) return 1;
                      LogInfo("before the release");
                      std::atomic<bool> go{false};
                      std::atomic<int> said_why{0};
                      std::vector<std::thread> threads;
                      for (int t = 0; t < 3; ++t)
                          threads.emplace_back([&] {
                              while (!go.load()) std::this_thread::yield();
                              {
                                  wrapper::detail::StreamLogWrapper stream(
                                      kModule, VNLOG_MODULE_ID(kModule), wrapper::log_info,
                                      __FILE__, __LINE__, 0);
                                  stream.stream() << "after the release";
                                  if (vantor::vnlog::GetLastErrorMsg().find(
                                          "the log library has been released") != std::string::npos)
                                      said_why.fetch_add(1);
                              }
                          });
                      VantorLog::Release();
                      go.store(true);
                      for (auto& thread : threads) thread.join();
                      return said_why.load() == 3 ? 0 : 2;
                  },
                  [](int code) { return code == 0; },
                  [&](int run) {
                      std::string wrong;
                      const std::string text = ReadFile(path(run)) + ReadFile(err(run));
                      if (text.find("before the release") == std::string::npos)
                          wrong += "the record before the release not written; ";
                      if (text.find("after the release") != std::string::npos)
                          wrong += "a stream made after the release made a record; ";
                      std::error_code ignored;
                      std::filesystem::remove(path(run), ignored);
                      std::filesystem::remove(err(run), ignored);
                      return wrong;
                  },
                  "streams after the release"),
              "");
}

// ---------------------------------------------------------------------------
// File sink settings applied again.

struct Reapply {
    const char* what;
    // Whether every other application names another file.
    bool alternate;
};

void PrintTo(const Reapply& reapply, std::ostream* out) {
    *out << reapply.what;
}

const Reapply kReapplies[] = {
    {"TheSettingsInForce", false},
    {"AnotherFileEachTime", true},
};

class FileSinkSettingsAppliedAgain : public ::testing::TestWithParam<Reapply> {};

// While two threads log, the file sink's settings are applied ten times:
// every record reaches a file (the one in force when it was logged), and no
// loss is reported.
TEST_P(FileSinkSettingsAppliedAgain, LoseNoRecord) {
    const Reapply& reapply = GetParam();
    TempDir dir;
    auto file = [&](int run, char which) {
        return dir.File("run" + std::to_string(run) + which + ".log");
    };
    auto err = [&](int run) { return dir.File("run" + std::to_string(run) + ".err"); };
    constexpr int kRecords = 3000;
    EXPECT_EQ(
        log_test::RunMany(
            [&](int run) {
                log_test::CapturedFd captured(2, err(run));
                auto* log = VantorLogWrapper::Instance();
                log->SetLogLevel(kModule, wrapper::log_info);
                if (!ChildsOwnFileSink(log, file(run, 'a'))) return 1;
                std::atomic<int> started{0};
                std::vector<std::thread> threads;
                for (int t = 0; t < kLoggers; ++t)
                    threads.emplace_back([&, t] {
                        started.fetch_add(1);
                        for (int i = 0; i < kRecords; ++i)
                            VNLOG_FMT(kModule, log_info, "rec {} {}", t, i);
                    });
                WaitFor([&] { return started.load() == kLoggers; });
                bool applied = true;
                for (int i = 1; i <= 10; ++i) {
                    const char which = reapply.alternate && i % 2 == 1 ? 'b' : 'a';
                    applied =
                        log->SetFileSinkConfig(file(run, which), 16, 1, nullptr, true) && applied;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                for (auto& thread : threads) thread.join();
                log->SendFlushMarker(__FILE__, __LINE__);
                return applied ? 0 : 2;
            },
            [](int code) { return code == 0; },
            [&](int run) {
                std::string wrong;
                const std::string said = ReadFile(err(run));
                std::vector<std::set<int64_t>> found(kLoggers);
                FindRecords(ReadFile(file(run, 'a')) + ReadFile(file(run, 'a') + ".1"), found);
                FindRecords(ReadFile(file(run, 'b')) + ReadFile(file(run, 'b') + ".1"), found);
                for (int t = 0; t < kLoggers; ++t)
                    if (found[static_cast<size_t>(t)].size() != kRecords)
                        wrong += "logger " + std::to_string(t) + ": " +
                                 std::to_string(kRecords - found[static_cast<size_t>(t)].size()) +
                                 " of " + std::to_string(kRecords) + " records lost; ";
                if (said.find("lost") != std::string::npos) wrong += "said: " + said;
                std::error_code ignored;
                for (char which : {'a', 'b'}) {
                    std::filesystem::remove(file(run, which), ignored);
                    std::filesystem::remove(file(run, which) + ".1", ignored);
                    std::filesystem::remove(
                        dir.File(".run" + std::to_string(run) + which + ".log.lock"), ignored);
                }
                std::filesystem::remove(err(run), ignored);
                return wrong;
            },
            reapply.what),
        "");
}

INSTANTIATE_TEST_SUITE_P(EachWay, FileSinkSettingsAppliedAgain, ::testing::ValuesIn(kReapplies),
                         NamedByWhat<Reapply>);

}  // namespace
