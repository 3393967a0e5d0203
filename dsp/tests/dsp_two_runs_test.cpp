// Two runs of the tests on one machine at once: the DSP engine's tests of
// each, run whole at the same moment as two runs' programs are (each
// taking its own names), both pass: neither takes, nor clears, the other's
// channel locks and load tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

std::string Tail(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

TEST(TwoRuns, TheDspEngineTestsOfTwoRunsAtOnceBothPass) {
    char pattern[] = "/tmp/dsp_two_runs.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    constexpr int kRounds = 2;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kx_test::ChildProcess runs[2];
        std::string outputs[2];
        for (int run = 0; run < 2; ++run) {
            kx_test::SpawnOptions options;
            outputs[run] = dir + "/run" + std::to_string(run) + ".out";
            options.output = outputs[run];
            options.environment = AnotherRunsEnvironment();
            ASSERT_TRUE(runs[run].Spawn({DSP_ENGINE_TEST}, options));
        }
        for (int run = 0; run < 2; ++run) {
            const int code = runs[run].WaitExit(std::chrono::minutes(4));
            EXPECT_EQ(code, 0) << "run " << run << " (the last of its output):\n" << Tail(outputs[run]);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
