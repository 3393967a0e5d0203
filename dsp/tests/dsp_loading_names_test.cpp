// The DSP client against what others put at its fixed names, each case in
// an isolated run (fresh /run and /dev/shm): a load table another user made
// first, which is refused before it is mapped (its owner could shorten it
// and kill the client at its next busy mark); an event FIFO with a second
// name, which is not written; and the messages its refusals are told by.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "dsp_loading.h"
#include "isolated_run.h"
#include "qvx/relay/fixed_name.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::dsp {
namespace {

constexpr uid_t kOtherUser = 65534;

// Codes of the run: 1 the table another user made was taken, 2 its owner's
// truncation then killed the client's next busy mark (signal number << 2);
// kBusyMarkDidNotEnd that mark did not end within its bound (the codes of a
// taken table are odd otherwise).
constexpr int kBusyMarkDidNotEnd = 98;

int PlantedTable() {
    const std::string file = qvx::SharedMemoryFile(LoadingTableName(0));
    const int planted = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (planted < 0 || fchown(planted, kOtherUser, kOtherUser) != 0 || fchmod(planted, 0666) != 0) return 100;
    close(planted);
    auto* loading = new DspLoading(0);
    int code = loading->registered() ? 1 : 0;
    std::fprintf(stderr, "a table of uid %u in /dev/shm: %s\n", kOtherUser, loading->registered() ? "taken" : "refused");
    if (!loading->registered()) return code;
    // Its owner, an ordinary user, truncates it.
    const pid_t owner = fork();
    if (owner == 0) {
        if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) _exit(3);
        const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
        _exit(fd >= 0 && ftruncate(fd, 0) == 0 ? 0 : 4);
    }
    const int truncated = kx_test::ChildProcess(owner).WaitExit();
    if (truncated != 0) {
        std::fprintf(stderr, "the table's owner's truncation ended with %d (-1: by a signal, or not within %lld ms)\n",
                     truncated, static_cast<long long>(kx_test::kChildBound.count()));
        return 101;
    }
    // The client's next request marks its core busy.
    const pid_t client = fork();
    if (client == 0) {
        loading->IncLoading();
        loading->DecLoading();
        _exit(0);
    }
    if (client < 0) return 102;
    kx_test::ChildProcess marking(client);
    const std::optional<int> status = marking.Wait();
    if (!status) {
        std::fprintf(stderr, "the client's next busy mark did not end within %lld ms: killed\n",
                     static_cast<long long>(kx_test::kChildBound.count()));
        return kBusyMarkDidNotEnd;
    }
    std::fprintf(stderr, "the client's next busy mark: %s\n",
                 WIFSIGNALED(*status) ? strsignal(WTERMSIG(*status)) : "no fault");
    if (WIFSIGNALED(*status)) code |= 2 | (WTERMSIG(*status) << 2);
    return code;
}

TEST(DspLoadingNames, ATableAnotherUserMadeFirstIsRefusedAndCanNotCrashTheClient) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(PlantedTable);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_LT(run.code, 100) << "the probe could not be set up: " << run.code;
    ASSERT_NE(run.code, kBusyMarkDidNotEnd) << "the client's next busy mark did not end after the table's owner (uid "
                                            << kOtherUser << ") truncated it";
    EXPECT_EQ(run.code & 2, 0) << "the client was killed by signal " << (run.code >> 2)
                               << " after the table's owner (uid " << kOtherUser << ") truncated it";
    EXPECT_EQ(run.code & 1, 0) << "a load table made by another user (uid " << kOtherUser << ") was taken";
}

// Code 1: the client wrote its event into a FIFO that has another name.
int EventIntoAFifoOfTwoNames() {
    const std::string fifo = DspEventFifoPath();
    const std::string other = "/run/someone_elses_fifo";
    if (mkfifo(other.c_str(), 0600) != 0 || link(other.c_str(), fifo.c_str()) != 0) return 100;
    const int reader = open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return 101;
    auto* loading = new DspLoading(0);
    if (!loading->registered()) return 102;
    char event[8] = {};
    const ssize_t got = read(reader, event, sizeof(event));
    std::fprintf(stderr, "the other FIFO's reader got %zd bytes\n", got);
    return got > 0 ? 1 : 0;
}

TEST(DspLoadingNames, AnEventFifoOfTwoNamesIsNotWritten) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated(EventIntoAFifoOfTwoNames);
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_LT(run.code, 100) << "the probe could not be set up: " << run.code;
    EXPECT_EQ(run.code, 0) << "the DSP client wrote its event into a FIFO that has a second name elsewhere";
}

// What the registration says when a full directory is at the lock's path
// and at the table's name. Where only their owner may write the
// directories holding them: the messages as they are known, with the
// system's error text, and after each a line of its own with the path and
// what was found there. Where anyone may write them: the full directory is
// set aside, said once, and the name made again. Code 1: a message is not
// as it should be.
int FullDirectoriesAreToldAsTheyAreKnown(bool anyone_may_write) {
    const std::string said = "/tmp/dsp_loading_said";
    const int output = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0) return 100;
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(output, STDOUT_FILENO);
    const std::string lock = LoadingLockPath(0);
    const std::string table = qvx::SharedMemoryFile(LoadingTableName(0));
    bool placed = true;
    for (const std::string& path : {lock, table}) {
        // The run's own fresh mounts: their mode is this case's alone.
        const std::string parent = std::filesystem::path(path).parent_path().string();
        placed = placed && chmod(parent.c_str(), anyone_may_write ? 01777 : 0755) == 0;
        placed = placed && mkdir(path.c_str(), 0700) == 0 && mkdir((path + "/inside").c_str(), 0700) == 0;
    }
    if (!placed) return 101;
    {
        DspLoading refused_lock(0);
        rmdir((lock + "/inside").c_str());
        rmdir(lock.c_str());
        DspLoading refused_table(0);
    }
    qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(output);
    std::ifstream in(said);
    std::stringstream text;
    text << in.rdbuf();
    const std::string coloured = text.str();
    std::fprintf(stderr, "%s", coloured.c_str());
    // The console's colours (their reset ends each record before its line
    // end) are not the messages'.
    std::string lines;
    for (size_t i = 0; i < coloured.size(); ++i) {
        if (coloured[i] == '\x1b' && i + 1 < coloured.size() && coloured[i + 1] == '[') {
            i += 2;
            while (i < coloured.size() && !std::isalpha(static_cast<unsigned char>(coloured[i]))) ++i;
            continue;
        }
        lines += coloured[i];
    }
    const std::string error = std::strerror(EISDIR);
    const std::string set_aside = " was a directory that is not empty, in a directory anyone may write: it is set aside as ";
    const std::vector<std::string> expected =
        anyone_may_write ? std::vector<std::string>{lock + set_aside, table + set_aside}
                         : std::vector<std::string>{
                               "Create file lock for dsp0 loading failed, " + error + "\n",
                               lock + " is not a regular file but a directory that is not empty",
                               "Create shm " + LoadingTableName(0) + " failed, " + error + "\n",
                               table + " is not a shared-memory object but a directory that is not empty",
                           };
    int code = 0;
    for (const std::string& line : expected) {
        if (lines.find(line) == std::string::npos) {
            std::fprintf(stderr, "not said: \"%s\"\n", line.c_str());
            code = 1;
        }
    }
    return code;
}

TEST(DspLoadingNames, RefusalsAreToldByTheirKnownMessagesAndWhatWasFound) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] { return FullDirectoriesAreToldAsTheyAreKnown(false); });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_LT(run.code, 100) << "the case could not be set up: " << run.code;
    EXPECT_EQ(run.code, 0) << "a refusal's message is not as it is known, or says nothing of what was found";
}

TEST(DspLoadingNames, FullDirectoriesWhereAnyoneMayWriteAreSetAsideAndSaid) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] { return FullDirectoriesAreToldAsTheyAreKnown(true); });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_LT(run.code, 100) << "the case could not be set up: " << run.code;
    EXPECT_EQ(run.code, 0) << "a full directory where anyone may write was not set aside and said";
}

}  // namespace
}  // namespace vantor::dsp
