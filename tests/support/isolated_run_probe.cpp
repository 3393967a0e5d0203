// Runs itself again by its path inside an isolated run, as the fixtures run
// the service and the test programs from a build tree: copied under /tmp,
// it shows whether the isolated run keeps a program's directory in sight
// there. Its one argument is a path beside that directory, which must stay
// hidden inside; TMPDIR, set, must be there, empty and private.
//
//   isolated_run_probe <hidden path>   exits with a Probe code
//   isolated_run_probe --answer        prints "answered" and exits 0
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process.h"
#include "isolated_run.h"
#include "isolated_run_probe.h"

namespace {

// Entries of dir other than . and ..; -1 when it cannot be read.
int CountEntries(const char* dir) {
    DIR* stream = opendir(dir);
    if (stream == nullptr) return -1;
    int count = 0;
    while (const dirent* entry = readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    }
    closedir(stream);
    return count;
}

int Inside(const std::string& self, const char* hidden) {
    using namespace kx_test::probe;
    if (access(hidden, F_OK) == 0) return kHiddenSeen;
    kx_test::ChildProcess answer;
    const ::testing::AssertionResult started = answer.Exec({self, {self, "--answer"}});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.message());
        return kNotExecuted;
    }
    if (answer.WaitExit() != 0) return kAnswerFailed;
    if (const char* tmpdir = std::getenv("TMPDIR")) {
        const int entries = CountEntries(tmpdir);
        if (entries != 0) return entries < 0 ? kTmpdirMissing : kTmpdirNotFresh;
        const std::string made = std::string(tmpdir) + "/" + kMadeInside;
        const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return kTmpdirNotWritable;
        close(fd);
    }
    return kPassed;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kx_test::probe;
    if (argc == 2 && std::strcmp(argv[1], "--answer") == 0) {
        std::printf("%s\n", kAnswer);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: isolated_run_probe <hidden path> | --answer\n");
        return kUsage;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return kUsage;
    self[length] = '\0';
    const kx_test::IsolatedRun run = kx_test::RunIsolated([&] { return Inside(self, argv[1]); });
    if (!run.skipped.empty()) {
        std::fprintf(stderr, "skipped: %s\n", run.skipped.c_str());
        return kSkipped;
    }
    return run.code;
}
