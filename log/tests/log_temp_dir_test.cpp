// The log tests' temporary directories leave nothing in the temporary
// directory once a test program ends: not the directory of a child that was
// killed, nor of one that ended without unwinding its TempDir, nor a file
// made in a TempDir after it went (a sink's records still queued).
#include <gtest/gtest.h>

#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "test_support.h"

extern char** environ;

namespace {

constexpr const char* kInnerVariable = "LOG_TEMP_DIR_TEST_INNER";

size_t EntriesOf(const std::string& directory) {
    size_t entries = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(directory, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++entries;
    return entries;
}

// What a test program's processes did that left directories behind, in a
// copy of this program that the test below starts.
TEST(TempDirs, LeftBehindInner) {
    if (std::getenv(kInnerVariable) == nullptr) GTEST_SKIP() << "run by NoneLeftOnceTheProgramEnds";
    const std::string root = log_test::temp_root.path();
    ASSERT_FALSE(root.empty());
    // A child killed while its TempDir holds a file.
    kx_test::CloseOnExecPipe ready;
    ASSERT_TRUE(ready.Made());
    kx_test::ChildProcess killed;
    ASSERT_TRUE(killed.Fork([&] {
        log_test::TempDir dir;
        std::ofstream(dir.File("records.log")) << "a record\n";
        [[maybe_unused]] ssize_t n = ::write(ready.write_end, "x", 1);
        for (;;) ::pause();
        return 0;
    }));
    ready.CloseWriteEnd();
    char byte = 0;
    ASSERT_EQ(::read(ready.read_end, &byte, 1), 1);
    killed.Kill();
    // A child that ends by exit, its TempDir never unwound.
    kx_test::ChildProcess exited;
    ASSERT_TRUE(exited.Fork([] {
        log_test::TempDir dir;
        std::ofstream(dir.File("records.log")) << "a record\n";
        std::exit(0);
        return 0;
    }));
    EXPECT_EQ(exited.WaitExit(), 0);
    // A file made again where a TempDir was, after it went.
    std::string gone;
    {
        log_test::TempDir dir;
        gone = dir.path();
    }
    std::filesystem::create_directories(gone);
    std::ofstream(gone + "/appending.log") << "a record queued before the removal\n";
    EXPECT_EQ(EntriesOf(root), 3u) << "the three directories left so far";
}

// The copy's temporary directory holds nothing once the copy has ended.
TEST(TempDirs, NoneLeftOnceTheProgramEnds) {
    log_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) == 0) continue;
        const std::string root_variable = std::string(log_test::TempRoot::kVariable) + "=";
        if (std::strncmp(*e, root_variable.c_str(), root_variable.size()) == 0) continue;
        env_text.emplace_back(*e);
    }
    env_text.push_back("TMPDIR=" + dir.path());
    env_text.push_back(std::string(kInnerVariable) + "=1");
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    std::string filter = "--gtest_filter=TempDirs.LeftBehindInner";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, self, nullptr, nullptr, argv, env.data()), 0);
    kx_test::ChildProcess copy(pid);
    EXPECT_EQ(copy.WaitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(EntriesOf(dir.path()), 0u) << "entries left in " << dir.path();
}

}  // namespace
