// The test command's sweep of what killed test programs left: inside an
// isolated run (fresh /dev/shm, /run and message queues), each kind of name
// it meets is made, and only those of a program no longer running that
// nothing holds and that have not changed lately go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "isolated_run.h"

namespace {

// No process of a fresh pid namespace has it (the machine's pid_max is far
// below), so its names are a dead program's.
const std::string kDead = "kxtest99999999_";

// What Make creates for a row. A listening socket is a kFile whose hold is kBound, since it too is
// one entry in a directory.
enum class Kind { kFile, kEmptyDirectory, kFullDirectory, kQueue };
// What still uses the name while the sweep runs: kOpen and kBound leave a descriptor in held,
// kMapped leaves only a mapping.
enum class Hold { kNone, kOpen, kMapped, kBound };

// One row of the table: kind, hold and old tell Make what to set up, and goes is compared after
// the sweep with whether the path still exists.
struct Name {
    const char* what;
    std::string directory;  // "" for a message queue
    std::string name;
    Kind kind;
    Hold hold;
    bool old;   // unchanged for twenty minutes
    bool goes;  // what the sweep does with it
};

// live has to be a process that runs for the whole sweep; the test passes its own pid, so the rows
// built from it must stay however old they are.
std::vector<Name> Names(pid_t live) {
    const std::string alive = "kxtest" + std::to_string(live) + "_";
    // The name with a newline holds a dead program's name after the break, so reading names line
    // by line would find one there that does not exist by itself.
    return {
        {"a dead program's old file", "/dev/shm", kDead + "counter.shm", Kind::kFile, Hold::kNone, true, true},
        {"a dead program's old lock", "/var/run", kDead + "flock_0", Kind::kFile, Hold::kNone, true, true},
        {"a dead program's old queue", "", kDead + "qvx_relay_s.pid", Kind::kQueue, Hold::kNone, true, true},
        {"a dead program's empty directory", "/dev/shm", kDead + "set-aside", Kind::kEmptyDirectory, Hold::kNone,
         true, true},
        {"a dead program's full directory", "/dev/shm", kDead + "full", Kind::kFullDirectory, Hold::kNone, true,
         false},
        {"a file changed lately", "/dev/shm", kDead + "young", Kind::kFile, Hold::kNone, false, false},
        {"a queue changed lately", "", kDead + "qvx_relay_c_7.pid", Kind::kQueue, Hold::kNone, false, false},
        {"a file held open", "/var/run", kDead + "held.lock", Kind::kFile, Hold::kOpen, true, false},
        {"a file mapped", "/dev/shm", kDead + "mapped.shm", Kind::kFile, Hold::kMapped, true, false},
        {"a listening socket", "/var/run", kDead + "qvx_relay_s.sock", Kind::kFile, Hold::kBound, true, false},
        {"a queue held open", "", kDead + "qvx_relay_r_7.pid", Kind::kQueue, Hold::kOpen, true, false},
        {"a live program's old file", "/dev/shm", alive + "counter.shm", Kind::kFile, Hold::kNone, true, false},
        {"a live program's old queue", "", alive + "qvx_relay_s.pid", Kind::kQueue, Hold::kNone, true, false},
        {"a name with a newline", "/dev/shm", alive + "x\n" + kDead + "y", Kind::kFile, Hold::kNone, true, false},
        {"another prefix's old file", "/dev/shm", "kxother99999999_counter.shm", Kind::kFile, Hold::kNone, true,
         false},
        // The lanes of the relay's and the service's stop tests, under the
        // test program's pid.
        {"a dead program's lane's old file", "/dev/shm", "kxstop99999999l3_counter.shm", Kind::kFile, Hold::kNone,
         true, true},
        {"a dead program's lane's old lock", "/var/run", "kxstart99999999l0_flock_0", Kind::kFile, Hold::kNone, true,
         true},
        {"a dead program's lane's old queue", "", "kxstop99999999l14_qvx_relay_s.pid", Kind::kQueue, Hold::kNone,
         true, true},
        {"a dead program's lane's queue changed lately", "", "kxstart99999999l2_qvx_relay_r_7.pid", Kind::kQueue,
         Hold::kNone, false, false},
        {"a live program's lane's old queue", "", "kxstop" + std::to_string(live) + "l1_qvx_relay_s.pid",
         Kind::kQueue, Hold::kNone, true, false},
        {"a lane's prefix without its lane", "/dev/shm", "kxstop99999999_counter.shm", Kind::kFile, Hold::kNone,
         true, false},
    };
}

// Where the queues' file system is seen inside the run: its own mount, in
// the run's mount namespace.
std::string QueuesMount() {
    // Mounted on the first call and kept, so every later path leads to the same place. A failure
    // is kept too, as an empty string, which the test checks before it makes any name.
    static const std::string where = [] {
        char path[] = "/tmp/sweep_queues_XXXXXX";
        if (mkdtemp(path) == nullptr || mount("mqueue", path, "mqueue", 0, nullptr) != 0) return std::string();
        return std::string(path);
    }();
    return where;
}

// A queue shows up as a plain entry at the root of the mounted file system, so the same path
// serves to set its times back and to look for it after the sweep.
std::string PathOf(const Name& name) {
    return (name.directory.empty() ? QueuesMount() : name.directory) + "/" + name.name;
}

// Makes name and holds it as it says; false, said, when it could not.
bool Make(const Name& name, std::vector<int>& held) {
    const std::string path = PathOf(name);
    int fd = -1;
    switch (name.kind) {
        case Kind::kQueue: {
            mq_attr small{};
            // One message of 8 bytes keeps each queue small, as the bytes of queues count against
            // a limit of the user's.
            small.mq_maxmsg = 1;
            small.mq_msgsize = 8;
            // mq_open takes a slash and the bare name, not the path in the mount; both lead to the
            // same queue.
            fd = mq_open(("/" + name.name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600, &small);
            break;
        }
        case Kind::kEmptyDirectory:
        case Kind::kFullDirectory:
            // Leaving with fd still -1 reaches the common failure message below, with mkdir's
            // errno.
            if (mkdir(path.c_str(), 0700) != 0) break;
            // The inner file is made before the times are set back: a new entry renews its
            // directory's modification time.
            if (name.kind == Kind::kFullDirectory) close(open((path + "/inside").c_str(), O_CREAT | O_WRONLY, 0600));
            // Opened only so that fd tells success as for the other kinds; with no hold asked for,
            // it is closed again below.
            fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            break;
        case Kind::kFile:
            if (name.hold == Hold::kBound) {
                fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
                // bind is what creates the entry in the directory, so a socket's path is never
                // opened here.
                if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) {
                    close(fd);
                    fd = -1;
                }
                break;
            }
            fd = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
            // The empty file first grows to 4096 bytes, so that the mapping has a page of the file
            // behind it. Nothing unmaps it, so it lasts as long as this process.
            if (fd >= 0 && name.hold == Hold::kMapped &&
                (ftruncate(fd, 4096) != 0 || mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)) {
                close(fd);
                fd = -1;
            }
            break;
    }
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s could not be made: %s\n", name.what, path.c_str(), std::strerror(errno));
        return false;
    }
    if (name.old) {
        // Sets access and modification times back 1200 seconds. It comes after every step that
        // writes to the name, since those would make it young again.
        const timespec then[2] = {{std::time(nullptr) - 20 * 60, 0}, {std::time(nullptr) - 20 * 60, 0}};
        utimensat(AT_FDCWD, path.c_str(), then, AT_SYMLINK_NOFOLLOW);
    }
    // The hold lasts only as long as the descriptor, so it goes to the caller, who closes it once
    // the sweep has been judged.
    if (name.hold == Hold::kOpen || name.hold == Hold::kBound) {
        held.push_back(fd);
    } else {
        close(fd);  // a mapping stays without its descriptor
    }
    return true;
}

// The body answers by its return value and by lines on standard error, and the expectation outside
// judges the code: 1 for a wrong outcome, 2 and 3 for a setup that failed before the sweep ran.
TEST(SweepTestNames, OnlyTheNamesOfAProgramGoneThatNothingHoldsAndNothingChangedLatelyGo) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] {
        if (QueuesMount().empty()) {
            std::fprintf(stderr, "the queues' file system could not be mounted inside: %s\n", std::strerror(errno));
            return 2;
        }
        // The pid is taken inside the run, where the sweep looks for it too; the number seen
        // outside a pid namespace can be another.
        const std::vector<Name> names = Names(getpid());
        std::vector<int> held;
        for (const Name& name : names)
            if (!Make(name, held)) return 3;
        const kx_test::ProgramOutput sweep =
            kx_test::RunForOutput(kx_test::ExecProgram(std::string(KX_PROJECT_SOURCE_DIR) + "/scripts/sweep-test-names"),
                                  std::chrono::seconds(60));
        int wrong = 0;
        // A good sweep ends with 0 and says nothing. A bad one is counted without stopping, so the
        // names below are still checked and reported.
        if (sweep.code != 0 || !sweep.output.empty()) {
            std::fprintf(stderr, "the sweep ended with %d and said: %s\n", sweep.code, sweep.output.c_str());
            ++wrong;
        }
        for (const Name& name : names) {
            struct stat info {};
            // lstat looks at the entry itself, and any failure counts as gone. A row with goes
            // false that is missing, or one with goes true that is still there, adds one to wrong.
            const bool gone = lstat(PathOf(name).c_str(), &info) != 0;
            if (gone != name.goes) {
                std::fprintf(stderr, "%s (%s): %s\n", name.what, PathOf(name).c_str(), gone ? "went" : "stayed");
                ++wrong;
            }
        }
        // Closed only now: closing before the sweep would turn the held rows into plain old names.
        for (const int fd : held) close(fd);
        return wrong == 0 ? 0 : 1;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0) << "a name went or stayed wrongly, as said on standard error (2, 3: the names could not be made)";
}

// Whether the run's mount namespace has a queues' file system mounted at
// path.
bool QueuesMountedAt(const std::string& path) {
    // The e in the mode closes the stream's descriptor on exec, so no program started meanwhile
    // inherits it.
    FILE* mounts = std::fopen("/proc/self/mountinfo", "re");
    if (mounts == nullptr) return false;
    char line[4096];
    bool mounted = false;
    while (!mounted && std::fgets(line, sizeof(line), mounts) != nullptr) {
        const std::string text(line);
        // The spaces around path make it match a whole field, so /tmp/a is not found in /tmp/ab.
        // The type follows the lone dash, which tells a queues' mount from another file system at
        // the same path.
        mounted = text.find(" " + path + " ") != std::string::npos && text.find(" - mqueue ") != std::string::npos;
    }
    std::fclose(mounts);
    return mounted;
}

// The sweep takes no argument but its help: any other is refused with its
// usage, before it does anything, and mounts nothing.
TEST(SweepTestNames, AnArgumentOfItsOwnIsRefusedAndMountsNothing) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] {
        // A real, empty directory, so that an argument naming it is refused for being an argument
        // and not because the place is missing.
        char place[] = "/tmp/sweep_refused_XXXXXX";
        if (mkdtemp(place) == nullptr) return 2;
        // said may stand anywhere in the output, so a refusal can print its usage as well; code
        // must match exactly.
        struct Case {
            std::vector<std::string> arguments;
            int code;
            std::string said;
        };
        // After the help, the argument named is the one it does not take.
        const Case cases[] = {
            {{"--help"}, 0, "Usage: scripts/sweep-test-names [-h | --help]"},
            {{"-h"}, 0, "Usage: scripts/sweep-test-names [-h | --help]"},
            {{"--queues-at"}, 2, "unknown argument '--queues-at'"},
            {{"--queues-at", place}, 2, "unknown argument '--queues-at'"},
            {{"-h", place}, 2, std::string("unknown argument '") + place + "'"},
            {{"--help", "x"}, 2, "unknown argument 'x'"},
            {{""}, 2, "unknown argument ''"},
        };
        int wrong = 0;
        for (const Case& c : cases) {
            // The program's own path comes first as argv[0], then the row's arguments as they are,
            // so the row with an empty string passes one empty argument rather than none.
            std::vector<std::string> argv = {std::string(KX_PROJECT_SOURCE_DIR) + "/scripts/sweep-test-names"};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            const kx_test::ProgramOutput said =
                kx_test::RunForOutput(kx_test::ExecProgram(argv.front(), argv), std::chrono::seconds(60));
            // Looked up after each run, so a mount is charged to the arguments that left it.
            const bool mounted = QueuesMountedAt(place);
            if (said.code != c.code || said.output.find(c.said) == std::string::npos || mounted) {
                std::fprintf(stderr, "%s ...: ended with %d%s and said: %s\n", c.arguments.front().c_str(), said.code,
                             mounted ? ", a mount left" : "", said.output.c_str());
                ++wrong;
            }
            // Without this the next rows would find the same mount and be counted as wrong too,
            // and rmdir would fail on a busy directory.
            if (mounted) umount(place);
        }
        rmdir(place);
        return wrong == 0 ? 0 : 1;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0) << "an argument was taken, as said on standard error (2: no place could be made)";
}

}  // namespace
