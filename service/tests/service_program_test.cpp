// The qvx_service program: its version option, its single instance and the
// direct error replies of a running service, seen from outside.
#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "compiled_paths.h"
#include "fixed_name_walk.h"
#include "isolated_run.h"
#include "kx_qvx.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"
#include "relay_names_left.h"

namespace {

using vantor::qvx::ClientMessageQueues;
using vantor::qvx::ServerMessageQueues;

constexpr auto kBound = std::chrono::seconds(20);

// Starts the program with the arguments given; its standard output and
// error go into *out_fd and *err_fd when those are given, both into one
// pipe (as with 2>&1) when they are the same.
pid_t Launch(const std::vector<const char*>& arguments, int* out_fd = nullptr, int* err_fd = nullptr) {
    const bool merged = out_fd != nullptr && err_fd == out_fd;
    if (merged) err_fd = nullptr;
    kx_test::OutputPipe out;
    kx_test::OutputPipe err;
    if (!out.Made() || !err.Made()) return -1;
    std::vector<std::string> argv{QVX_SERVICE_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = kx_test::ExecChild({QVX_SERVICE_PATH, argv}, [&] {
        if (out_fd != nullptr) {
            out.Attach(STDOUT_FILENO);
            if (merged) out.Attach(STDERR_FILENO);
        }
        if (err_fd != nullptr) err.Attach(STDERR_FILENO);
    });
    if (out_fd != nullptr) *out_fd = out.TakeReadEnd();
    if (err_fd != nullptr) *err_fd = err.TakeReadEnd();
    return pid;
}

// Exit status, or -1 when the program did not exit within the bound.
int WaitExit(pid_t pid) { return kx_test::WaitChildExit(pid, kBound); }

// What the program wrote into fd, once it closed it; fd is closed.
std::string ReadAll(int fd) {
    std::optional<std::string> text = kx_test::ReadToEnd(fd, kBound);
    if (fd >= 0) close(fd);
    EXPECT_TRUE(text) << "the output did not end within " << kBound.count() << " s";
    return text.value_or("");
}

constexpr const char* kLiveService =
    "a service holds the relay names of this test (QVX_TEST_NAME_PREFIX): a run of it with the same prefix is still up";

using names_left::RemoveFixedNames;

TEST(ServiceProgram, VersionOptionPrintsTheVersionLine) {
    for (const char* option : {"-V", "--version"}) {
        int out = -1;
        pid_t pid = Launch({option}, &out);
        ASSERT_GT(pid, 0);
        std::string text = ReadAll(out);
        // The libraries announce their log levels while they load; the
        // program's own output is the one version line after them.
        size_t own = text.rfind("\nQVX SERVICE version: ");
        own = own == std::string::npos ? 0 : own + 1;
        EXPECT_EQ(text.substr(own), "QVX SERVICE version: 3.13.6\n") << option;
        for (size_t line = 0; line < own; line = text.find('\n', line) + 1) {
            EXPECT_EQ(text[line], '[') << text;
        }
        EXPECT_EQ(WaitExit(pid), 0) << option;
    }
}

// Only the version and help options are taken; anything else is refused
// with the usage and a failure status, and no service starts.
TEST(ServiceProgram, HelpPrintsTheUsageAndOtherArgumentsAreRefused) {
    struct Case {
        std::vector<const char*> arguments;
        int status;
        const char* error;  // the first line on standard error; null: nothing there
    };
    const Case cases[] = {
        {{"--help"}, 0, nullptr},
        {{"-h"}, 0, nullptr},
        {{"--halp"}, 2, "qvx_service: unknown argument '--halp'"},
        {{"-v"}, 2, "qvx_service: unknown argument '-v'"},
        {{""}, 2, "qvx_service: unknown argument ''"},
        {{"-V", "--help"}, 2, "qvx_service: takes at most one argument, got 2"},
        {{"--version", "x"}, 2, "qvx_service: takes at most one argument, got 2"},
    };
    const std::string usage = "Usage: qvx_service [-V | --version | -h | --help]\n";
    for (const Case& c : cases) {
        int out = -1;
        int err = -1;
        pid_t pid = Launch(c.arguments, &out, &err);
        ASSERT_GT(pid, 0);
        // The output is small: it waits in the pipes until the program
        // has exited (or been stopped, had it started a service, which
        // then shows as status -1).
        const int status = WaitExit(pid);
        std::string output = ReadAll(out);
        std::string error = ReadAll(err);
        const std::string& shown = c.error == nullptr ? output : error;
        const std::string label = c.arguments[0];
        EXPECT_EQ(status, c.status) << label;
        if (c.error != nullptr) {
            EXPECT_EQ(error.substr(0, error.find('\n')), c.error) << label;
            EXPECT_EQ(output.find("Usage"), std::string::npos) << label;
        } else {
            EXPECT_EQ(error, "") << label;
        }
        // The same usage both ways, after whatever the libraries print.
        size_t at = shown.find(usage);
        ASSERT_NE(at, std::string::npos) << label << ": " << shown;
        EXPECT_NE(shown.find("  -V, --version  print the version and exit\n", at), std::string::npos) << label;
        EXPECT_NE(shown.find("  -h, --help     print this help and exit\n", at), std::string::npos) << label;
    }
}

// Stopped by a signal it can catch, the service removes its queue, lock
// file, start record and task-id counter: a client started later finds no
// names of a dead service to take for a live one's.
TEST(ServiceProgram, AStopSignalRemovesItsNames) {
    ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        kx_test::ChildProcess service(Launch({}));
        ASSERT_TRUE(service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service", kBound));
        ASSERT_TRUE(service.Signal(signal));
        const std::optional<int> status = service.Wait(kBound);
        ASSERT_TRUE(status) << "the service did not stop within " << kBound.count() << " s";
        EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status);
        const mqd_t queue = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(queue, static_cast<mqd_t>(-1)) << ServerMessageQueues::GetPidFile() << " is left";
        if (queue != static_cast<mqd_t>(-1)) mq_close(queue);
        EXPECT_NE(access(ServerMessageQueues::GetPidLock().c_str(), F_OK), 0) << "the lock file is left";
        EXPECT_NE(access(ServerMessageQueues::GetStartRecord().c_str(), F_OK), 0) << "the start record is left";
        const int counter = shm_open(vantor::qvx::UniqueTaskIdShmName().c_str(), O_RDONLY, 0);
        EXPECT_LT(counter, 0) << "the task-id counter is left";
        if (counter >= 0) close(counter);
        RemoveFixedNames();
    }
}

// A service started right after another's stop signal, as a restart by
// hand starts it: it waits for the first to let go of the names (saying
// so when it meets it still stopping) and then serves; the first stops
// with 0. Three restarts in a row, each the second's stop and a start.
TEST(ServiceProgram, AServiceStartedRightAfterAnothersStopSignalStartsOnceTheFirstHasGone) {
    ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
    const std::string outputs = "/tmp/service_restart_" + std::to_string(getpid()) + "_";
    const auto start = [&](int which) {
        kx_test::ChildProcess service;
        kx_test::SpawnOptions options;
        options.output = outputs + std::to_string(which);
        EXPECT_TRUE(service.Spawn({QVX_SERVICE_PATH}, options));
        return service;
    };
    kx_test::ChildProcess running = start(0);
    ASSERT_TRUE(running.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the first service", kBound));
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        ASSERT_TRUE(running.Signal(SIGTERM));
        kx_test::ChildProcess next = start(restart);
        const std::optional<int> stopped = running.Wait(kBound);
        ASSERT_TRUE(stopped) << "the stopped service did not end within " << kBound.count() << " s";
        EXPECT_EQ(kx_test::ExitCode(stopped), 0) << kx_test::StatusText(*stopped);
        const pid_t pid = next.pid();
        EXPECT_TRUE(next.AwaitReady(
            [pid] { return ServerMessageQueues::Serving() && names_left::RecordPid() == static_cast<uint64_t>(pid); },
            "the service started after the stop signal", kBound))
            << names_left::ReadText(outputs + std::to_string(restart));
        running = std::move(next);
        if (!running.Started()) break;
    }
    if (running.Started()) {
        ASSERT_TRUE(running.Signal(SIGTERM));
        const std::optional<int> status = running.Wait(kBound);
        ASSERT_TRUE(status);
        EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status);
    }
    EXPECT_EQ(names_left::NamesLeft(), "");
    RemoveFixedNames();
    for (int which = 0; which <= 3; ++which) unlink((outputs + std::to_string(which)).c_str());
}

// A start that fails names the cause it met, with the name and what is
// there, not a guess from the lock: the task-id counter and the lock file
// in the forms the service does not take. Its lock goes with it, so that a
// start once the cause is gone succeeds.
TEST(ServiceProgram, AStartThatFailsNamesWhatItFoundAtTheName) {
    namespace walk = kx_test::fixed_names;
    using vantor::qvx::FixedNameId;
    struct Case {
        FixedNameId id;
        walk::Form form;
        const char* said;  // after "qvx_service: not started: ", beside the name
    };
    const Case cases[] = {
        {FixedNameId::kServiceLock, walk::Form::kFullDirectory, "is not a regular file but a directory that is not empty"},
        {FixedNameId::kServiceLock, walk::Form::kFifo, "is not a regular file but a pipe"},
        {FixedNameId::kServiceLock, walk::Form::kHardLink, "is a regular file with 2 names"},
    };
    ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
    char pattern[] = "/tmp/service_start_fault.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    ASSERT_TRUE(walk::MakeWitnesses(dir));
    for (const Case& c : cases) {
        const vantor::qvx::FixedName& entry = vantor::qvx::FixedNameOf(c.id);
        const std::string name = vantor::qvx::FixedPath(c.id);
        const std::string file = walk::FileOf(entry, name);
        SCOPED_TRACE(file + " " + walk::FormName(c.form));
        ASSERT_TRUE(walk::PlaceForm(entry, name, c.form, dir));
        int output = -1;
        const pid_t service = Launch({}, &output, &output);
        ASSERT_GT(service, 0);
        EXPECT_EQ(WaitExit(service), 1);
        const std::string text = ReadAll(output);
        const std::string expected = "qvx_service: not started: ";
        const size_t said = text.find(expected);
        ASSERT_NE(said, std::string::npos) << text;
        const std::string line = text.substr(said, text.find('\n', said) - said);
        EXPECT_NE(line.find(file), std::string::npos) << line;
        EXPECT_NE(line.find(c.said), std::string::npos) << line;
        EXPECT_EQ(line.find("already running"), std::string::npos) << line;
        EXPECT_FALSE(ServerMessageQueues::Available()) << "the failed start holds the lock";
        EXPECT_TRUE(walk::FormLeft(entry, name, c.form, dir));
        EXPECT_TRUE(walk::WitnessesIntact(entry, name, c.form, dir));
        walk::Clear(file);
        walk::Clear(walk::OtherOf(file));
        RemoveFixedNames();
    }
    std::filesystem::remove_all(dir);
}

// The task-id counter's place, with a directory of witnesses of its own
// (removed at the end) for the forms put there.
struct CounterPlace {
    explicit CounterPlace(const char* what) {
        std::string pattern = std::string("/tmp/") + what + ".XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
        made = !dir.empty() && kx_test::fixed_names::MakeWitnesses(dir);
    }
    ~CounterPlace() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    std::string dir;
    bool made = false;
    const vantor::qvx::FixedName& entry = vantor::qvx::FixedNameOf(vantor::qvx::FixedNameId::kTaskIdCounter);
    const std::string name = vantor::qvx::UniqueTaskIdShmName();
    const std::string file = kx_test::fixed_names::FileOf(entry, name);
};

// A full directory put at the task-id counter's name (in /dev/shm, which
// anyone may write) is set aside whole, never read, and the service makes
// its counter and starts, saying so once; what was in the directory stays.
TEST(ServiceProgram, AFullDirectoryAtItsCounterIsSetAsideAndTheServiceStarts) {
    namespace walk = kx_test::fixed_names;
    ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
    const CounterPlace place("service_counter_aside");
    ASSERT_TRUE(place.made);
    const auto& [dir, made, entry, name, file] = place;
    ASSERT_TRUE(walk::SetAsideAt(file)) << file << " is not in a directory anyone may write";
    ASSERT_TRUE(walk::PlaceForm(entry, name, walk::Form::kFullDirectory, dir));
    int output = -1;
    const pid_t pid = Launch({}, &output, &output);
    ASSERT_GT(pid, 0);
    kx_test::ChildProcess service(pid);
    EXPECT_TRUE(service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service", kBound));
    EXPECT_TRUE(walk::WitnessesIntact(entry, name, walk::Form::kFullDirectory, dir));
    const std::vector<std::string> aside = walk::SetAsideOf(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(walk::ReadFile(aside[0] + "/inside"), "inside\n") << "what was set aside was changed";
    struct stat counter {};
    EXPECT_EQ(lstat(file.c_str(), &counter), 0);
    EXPECT_TRUE(S_ISREG(counter.st_mode)) << vantor::qvx::WhatIsAt(file);
    ASSERT_TRUE(service.Signal(SIGTERM));
    const std::optional<int> status = service.Wait(kBound);
    ASSERT_TRUE(status) << "the service did not stop within " << kBound.count() << " s";
    EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status);
    const std::string text = ReadAll(output);
    size_t said = 0;
    size_t times = 0;
    while ((said = text.find(file + " was a directory that is not empty", said)) != std::string::npos) {
        ++times;
        ++said;
    }
    EXPECT_EQ(times, 1u) << text;
    EXPECT_NE(text.find("set aside as " + aside[0]), std::string::npos) << text;
    EXPECT_EQ(text.find("not started"), std::string::npos) << text;
    walk::Clear(file);
    RemoveFixedNames();
}

// Whatever is put in the place of the task-id counter while the service
// runs, it stops at a signal within the bound (a FIFO there once kept it
// from ending), exits with 0 and leaves what it found there.
TEST(ServiceProgram, AStopEndsWhateverIsInItsCountersPlace) {
    namespace walk = kx_test::fixed_names;
    ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
    const CounterPlace place("service_stop_counter");
    ASSERT_TRUE(place.made);
    const auto& [dir, made, entry, name, file] = place;
    for (const walk::Form form : {walk::Form::kFifo, walk::Form::kFullDirectory, walk::Form::kSymlink,
                                  walk::Form::kHardLink, walk::Form::kSocket, walk::Form::kFile}) {
        SCOPED_TRACE(walk::FormName(form));
        kx_test::ChildProcess service(Launch({}));
        ASSERT_TRUE(service.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service", kBound));
        ASSERT_TRUE(walk::PlaceForm(entry, name, form, dir));
        ASSERT_TRUE(service.Signal(SIGTERM));
        const std::optional<int> status = service.Wait(kBound);
        if (!status && form == walk::Form::kFifo) {
            // A writer lets an open that waits for one go on.
            const int writer = open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        ASSERT_TRUE(status) << "the service did not stop within " << kBound.count() << " s";
        EXPECT_EQ(kx_test::ExitCode(status), 0) << kx_test::StatusText(*status);
        // Left as it was, or, when a pass of the monitor came first, made
        // anew by the service (what it replaces) and removed at its stop.
        if (const auto left = walk::FormLeft(entry, name, form, dir); !left) {
            EXPECT_TRUE(form != walk::Form::kFullDirectory && vantor::qvx::WhatIsAt(file) == "missing") << left.message();
        }
        EXPECT_TRUE(walk::WitnessesIntact(entry, name, form, dir));
        walk::Clear(file);
        walk::Clear(walk::OtherOf(file));
        RemoveFixedNames();
    }
}

// The identity of a file, or {0, 0} when the path names none.
std::pair<dev_t, ino_t> IdentityAt(const std::string& path) {
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) return {0, 0};
    return {named.st_dev, named.st_ino};
}

// Codes of the isolated run of a stop after a newer service took the names.
enum TakenOverStop {
    kStoppedAlone = 0,
    kOlderNotServing = 40,
    kNewerNotServing,
    kOlderNotStopped,
    kOlderExitNotZero,
    kNewerCounterRemoved,
    kNewerQueueRemoved,
    kNewerLockRemoved,
    kNewerRecordRemoved,
    kNewerStopped,
};

// Starts of the newer service, each after the lock file was removed.
constexpr int kTakeOverAttempts = 10;

// A service whose lock file went while it ran, and a newer one that took the
// path and made its own queue, counter and record: stopped by SIGTERM, the
// older one exits with 0 within the bound and leaves the newer one's names.
int OlderServiceStoppedAfterATakeOver() {
    kx_test::ChildProcess older(Launch({}));
    if (!older.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the older service", kBound)) {
        return kOlderNotServing;
    }
    const auto older_record = IdentityAt(ServerMessageQueues::GetStartRecord());
    const auto older_counter = IdentityAt("/dev/shm" + vantor::qvx::UniqueTaskIdShmName());
    const std::string counter_path = "/dev/shm" + vantor::qvx::UniqueTaskIdShmName();
    const auto newer_serves = [&] {
        const auto record = IdentityAt(ServerMessageQueues::GetStartRecord());
        const auto counter = IdentityAt(counter_path);
        return record.second != 0 && record != older_record && counter.second != 0 && counter != older_counter &&
               ServerMessageQueues::Serving();
    };
    // The older one makes its lock file again at each pass of its monitor:
    // a newer one that came after such a pass was turned away (it ended),
    // and is started again once the file is removed again.
    kx_test::ChildProcess newer;
    bool served = false;
    for (int attempt = 0; attempt < kTakeOverAttempts && !served; ++attempt) {
        unlink(ServerMessageQueues::GetPidLock().c_str());
        newer = kx_test::ChildProcess(Launch({}));
        served = newer.AwaitReady(newer_serves, "the newer service", kBound);
        if (!served && newer.Running()) break;
    }
    if (!served) return kNewerNotServing;
    const auto counter = IdentityAt(counter_path);
    const auto lock = IdentityAt(ServerMessageQueues::GetPidLock());
    const auto record = IdentityAt(ServerMessageQueues::GetStartRecord());
    older.Signal(SIGTERM);
    const std::optional<int> status = older.Wait(kBound);
    if (!status) return kOlderNotStopped;  // killed by the wait's end
    if (kx_test::ExitCode(status) != 0) return kOlderExitNotZero;
    if (IdentityAt(counter_path) != counter) return kNewerCounterRemoved;
    const mqd_t queue = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_WRONLY | O_NONBLOCK);
    if (queue == static_cast<mqd_t>(-1)) return kNewerQueueRemoved;
    mq_close(queue);
    if (IdentityAt(ServerMessageQueues::GetPidLock()) != lock) return kNewerLockRemoved;
    if (IdentityAt(ServerMessageQueues::GetStartRecord()) != record) return kNewerRecordRemoved;
    if (!newer.Running() || !ServerMessageQueues::Serving()) return kNewerStopped;
    newer.Signal(SIGTERM);
    newer.Wait(kBound);
    return kStoppedAlone;
}

TEST(ServiceProgram, AStopSignalAfterATakeOverEndsTheOlderOneAndLeavesTheNewerOnesNames) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(OlderServiceStoppedAfterATakeOver);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, kStoppedAlone);
}

class RunningService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RemoveFixedNames()) << kLiveService;
        service_ = kx_test::ChildProcess(Launch({}));
        ASSERT_TRUE(service_.AwaitReady([] { return ServerMessageQueues::Serving(); }, "the service", kBound));
    }
    void TearDown() override {
        // Without a service of its own (SetUp stopped early) the names
        // belong to the service that runs.
        if (!service_.Started()) return;
        service_.Kill();
        RemoveFixedNames();
    }

    kx_test::ChildProcess service_;
};

TEST_F(RunningService, SecondInstanceRefusesToStartAndExitsNonZero) {
    int output = -1;
    pid_t second = Launch({}, &output, &output);
    ASSERT_GT(second, 0);
    int status = WaitExit(second);
    std::string text = ReadAll(output);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    // It says why it stops, after the log records of what failed, naming
    // the process that holds the lock.
    const size_t said = text.find("qvx_service: not started: another qvx_service is already running (process " +
                                  std::to_string(service_.pid()) + " holds " + ServerMessageQueues::GetPidLock() +
                                  ")");
    const size_t logged = text.find("server msg queues create failed.");
    ASSERT_NE(said, std::string::npos) << text;
    ASSERT_NE(logged, std::string::npos) << text;
    EXPECT_GT(said, logged) << text;
    // The first one still holds the lock, and its lock file is still there.
    EXPECT_TRUE(ServerMessageQueues::Available());
    EXPECT_EQ(access(ServerMessageQueues::GetPidLock().c_str(), F_OK), 0);
    // Nor did the second take away the first's task-id counter.
    int counter = shm_open(vantor::qvx::UniqueTaskIdShmName().c_str(), O_RDONLY, 0);
    EXPECT_GE(counter, 0);
    if (counter >= 0) close(counter);
}

TEST_F(RunningService, AnswersBadRequestsWithDirectErrorReplies) {
    ClientMessageQueues client;
    const int32_t pid = getpid();
    ASSERT_EQ(client.Create(pid), 0);
    ASSERT_EQ(client.Connect(), 0);
    struct Case {
        int32_t type_id;
        int32_t code;  // 1: no reply
    };
    // The announcement goes through the service's queue, the requests
    // through the client's own.
    const Case cases[] = {{1, 1}, {0, KX_QVX_ERR_TASK_FAILED}, {12345, KX_QVX_ERR_TASK_LIMIT}};
    for (const Case& c : cases) {
        uint8_t request[88] = {};
        const uint64_t pointer = 0xabcdef0123456789ULL;
        std::memcpy(request, &c.type_id, 4);
        std::memcpy(request + 4, &pid, 4);
        std::memcpy(request + 8, &pointer, 8);
        if (c.type_id == 1) {
            ASSERT_EQ(client.Announce(request, sizeof(request)), 0);
            continue;
        }
        ASSERT_EQ(client.Send(request, sizeof(request), 0), 0);
        uint8_t reply[256];
        int32_t len = sizeof(reply);
        ASSERT_EQ(client.TimedRecv(reply, len, 10000), 0) << c.type_id;
        ASSERT_EQ(len, 72);
        uint8_t expected[72] = {};
        std::memcpy(expected, &c.code, 4);
        std::memcpy(expected + 4, &pid, 4);
        std::memcpy(expected + 8, &pointer, 8);
        // Only the service's time stamp is not known in advance.
        std::memcpy(expected + 16, reply + 16, 8);
        EXPECT_EQ(std::memcmp(reply, expected, sizeof(expected)), 0) << c.type_id;
    }
}

}  // namespace
