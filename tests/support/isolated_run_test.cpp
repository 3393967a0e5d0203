// An isolated run keeps a program's own directory in sight wherever it is:
// the fixtures run the service and the test programs by their paths in a
// build tree, which may lie under /tmp, /run or a path with spaces.
#include "isolated_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "isolated_run_probe.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh directory in base, whatever TMPDIR says, with a space in its
// name; removed with everything in it.
class FreshDirectory {
public:
    explicit FreshDirectory(const std::string& base) {
        std::string pattern = base + "/kx isolated run XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~FreshDirectory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    FreshDirectory(const FreshDirectory&) = delete;
    FreshDirectory& operator=(const FreshDirectory&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};


// A program copied under /tmp or /var/run (a link to /run, or /run's
// twin) runs itself again by its path inside the isolated run; the rest of
// the directory stays hidden there, and its TMPDIR, beside it, is a fresh
// one whose files stay inside.
TEST(IsolatedRun, AProgramUnderAHiddenDirectoryRunsItselfByItsPathInside) {
    // Where the namespaces cannot be made at all there is nothing to keep;
    // where they can, the probe must run in them, not skip.
    const kx_test::IsolatedRun here = kx_test::RunIsolated([] { return 0; });
    if (!here.skipped.empty()) GTEST_SKIP() << here.skipped;
    ASSERT_EQ(here.code, 0);

    std::string unprobed;
    for (const std::string base : {"/tmp", "/var/run"}) {
        SCOPED_TRACE(base);
        struct statvfs mount_options {};
        ASSERT_EQ(statvfs(base.c_str(), &mount_options), 0) << std::strerror(errno);
        // No program runs from there, inside or out: no build tree either.
        if ((mount_options.f_flag & ST_NOEXEC) != 0) {
            unprobed += " " + base;
            continue;
        }
        const FreshDirectory dir(base);
        ASSERT_FALSE(dir.path().empty()) << "mkdtemp: " << std::strerror(errno);
        const std::string bin = dir.path() + "/program dir";
        const std::string program = bin + "/isolated_run_probe";
        const std::string tmpdir = dir.path() + "/tmpdir";
        const std::string output = dir.path() + "/output";
        ASSERT_TRUE(fs::create_directory(bin));
        ASSERT_TRUE(fs::create_directory(tmpdir));
        ASSERT_TRUE(fs::copy_file(ISOLATED_RUN_PROBE, program));
        fs::permissions(program, fs::perms::owner_all);
        std::ofstream(tmpdir + "/outside") << "outside\n";
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);

        kx_test::ChildProcess probe;
        // Its argument, the output beside its directory, must stay hidden
        // inside.
        const ::testing::AssertionResult started =
            probe.Exec({program, {program, output}, kx_test::EnvironmentWith({{"TMPDIR", tmpdir}})}, [fd] {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
            });
        close(fd);
        ASSERT_TRUE(started);
        const int code = probe.WaitExit(std::chrono::seconds(60));
        const std::string text = ReadFile(output);
        EXPECT_EQ(code, kx_test::probe::kPassed) << text;
        EXPECT_EQ(text, std::string(kx_test::probe::kAnswer) + "\n");
        EXPECT_TRUE(fs::exists(tmpdir + "/outside"));
        EXPECT_FALSE(fs::exists(tmpdir + "/" + kx_test::probe::kMadeInside));
    }
    // A pass must have run the probe somewhere.
    if (unprobed == " /tmp /var/run") GTEST_SKIP() << "/tmp and /var/run are both mounted noexec";
    if (!unprobed.empty()) RecordProperty("noexec", unprobed);
}

// Inside, the source and build trees are where they were, whatever their
// paths (under /tmp, with blanks): a fixture reads the checkout's files and
// runs the build tree's programs by the paths it was built with.
TEST(IsolatedRun, TheTreesStayInSightAtTheirPaths) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] {
        if (access((std::string(KX_PROJECT_SOURCE_DIR) + "/CMakeLists.txt").c_str(), R_OK) != 0) return 10;
        if (access((std::string(KX_PROJECT_BINARY_DIR) + "/CMakeCache.txt").c_str(), R_OK) != 0) return 11;
        kx_test::ChildProcess probe;
        const ::testing::AssertionResult started = probe.Exec({ISOLATED_RUN_PROBE, {ISOLATED_RUN_PROBE, "--answer"}});
        if (!started) {
            std::fprintf(stderr, "%s\n", started.message());
            return 12;
        }
        return probe.WaitExit() == 0 ? 0 : 13;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    // 10, 11: the source or the build tree is hidden; 12, 13: a program of
    // the build tree does not run by its path.
    EXPECT_EQ(run.code, 0) << "source tree " << KX_PROJECT_SOURCE_DIR << ", build tree " << KX_PROJECT_BINARY_DIR;
}

}  // namespace
