// Two runs of the tests on one machine at once: the DSP engine's tests of
// each, every case a process of its own as CTest runs it, the two runs at
// the same moment and each process taking its own names as another run's
// programs do, all pass: neither run takes, nor clears, the other's
// channel locks and load tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "runtime_limits.h"
#include "test_names.h"

namespace {

// This process's environment without what names this program's own things:
// a program started with it takes names, a port and a test of its own, as
// a program of another run does.
std::vector<std::string> AnotherRunsEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool own = false;
        for (const char* variable :
             {kx_test::kNamePrefixVariable, kx_test::kCommandPortVariable, kx_test::kCurrentTestNameVariable}) {
            const size_t length = std::strlen(variable);
            own = own || (std::strncmp(*entry, variable, length) == 0 && (*entry)[length] == '=');
        }
        if (!own) environment.emplace_back(*entry);
    }
    return environment;
}

// The engine program's cases, "Suite.Case", as --gtest_list_tests gives
// them.
std::vector<std::string> EngineCases() {
    const kx_test::ProgramOutput listed = kx_test::RunForOutput({DSP_ENGINE_TEST, {DSP_ENGINE_TEST, "--gtest_list_tests"}});
    std::vector<std::string> cases;
    std::istringstream lines(listed.output);
    std::string suite;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find("  #"));
        if (name.empty() || name.rfind("Running main()", 0) == 0) continue;
        if (name[0] != ' ') {
            suite = name;
        } else {
            cases.push_back(suite + name.substr(name.find_first_not_of(' ')));
        }
    }
    return cases;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(TwoRuns, TheDspEngineTestsOfTwoRunsAtOnceBothPass) {
    const std::vector<std::string> cases = EngineCases();
    ASSERT_GT(cases.size(), 10u) << "the engine program listed too few cases";
    char pattern[] = "/tmp/dsp_two_runs.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::vector<std::string> environment = AnotherRunsEnvironment();
    std::mutex mutex;
    std::string failures;
    int passed = 0;
    const auto run = [&](int which) {
        for (const std::string& name : cases) {
            kx_test::SpawnOptions options;
            options.output = dir + "/run" + std::to_string(which) + ".out";
            options.environment = environment;
            kx_test::ChildProcess program;
            const bool started = program.Spawn({DSP_ENGINE_TEST, "--gtest_filter=" + name}, options);
            const int code = started ? program.WaitExit(std::chrono::minutes(2)) : -1;
            std::lock_guard lock(mutex);
            if (code == 0) {
                ++passed;
            } else {
                const std::string said = ReadFile(options.output);
                failures += "run " + std::to_string(which) + ", " + name + ": code " + std::to_string(code) + "\n" +
                            said.substr(said.size() > 3000 ? said.size() - 3000 : 0) + "\n";
            }
        }
    };
    std::thread first(run, 0);
    std::thread second(run, 1);
    first.join();
    second.join();
    std::filesystem::remove_all(dir);
    std::printf("%d of %zu cases passed in two runs at once\n", passed, 2 * cases.size());
    EXPECT_EQ(failures, "");
}

}  // namespace
