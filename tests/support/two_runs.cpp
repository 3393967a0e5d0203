/*
 * Runs each case of the given test programs as two processes side by side and tallies how they
 * ended. RunInTwoRunsAtOnce makes a scratch directory, takes one environment from
 * AnotherRunsEnvironment and the case names from ProgramCases, then spawns each case twice and
 * waits for both before the next. Failed spawns and nonzero codes are gathered as text in the
 * outcome for the caller to judge, while a program that cannot list its cases is a test failure at
 * once.
 */
#include "two_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "runtime_limits.h"
#include "test_names.h"

namespace kx_test {
namespace {

// The tail of what a process wrote into the file at path.
std::string TailOf(const std::string& path, size_t most) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "(no output: " + std::string(std::strerror(errno)) + ")";
    const std::string text = FileText(fd);
    close(fd);
    // The sizes are unsigned, so a text shorter than most must start at 0 and not at a wrapped
    // difference: with most 3000, 5000 bytes start at 2000 and 200 bytes at 0.
    return text.substr(text.size() > most ? text.size() - most : 0);
}

}  // namespace

std::vector<std::string> AnotherRunsEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool own = false;
        for (const char* variable : {kNamePrefixVariable, kCommandPortVariable, kCurrentTestNameVariable}) {
            const size_t length = std::strlen(variable);
            // The '=' must follow the name directly, so a longer variable that merely begins with
            // one of these names is kept.
            own = own || (std::strncmp(*entry, variable, length) == 0 && (*entry)[length] == '=');
        }
        if (!own) environment.emplace_back(*entry);
    }
    return environment;
}

std::vector<std::string> ProgramCases(const std::string& program) {
    const ProgramOutput listed = RunForOutput({program, {program, "--gtest_list_tests"}});
    if (listed.code != 0) {
        ADD_FAILURE() << program << " could not list its cases (code " << listed.code << "):\n" << listed.output;
        return {};
    }
    std::vector<std::string> cases;
    std::istringstream lines(listed.output);
    std::string suite;
    for (std::string line; std::getline(lines, line);) {
        // Cuts the parameter note gtest appends: "  Case/0  # GetParam() = 3" becomes "  Case/0".
        // Without a note, find gives npos and the whole line stays.
        const std::string name = line.substr(0, line.find("  #"));
        if (name.empty() || name.rfind("Running main()", 0) == 0) continue;
        if (name[0] != ' ') {
            suite = name;
        } else {
            // The suite's line already ends in a dot, so "Suite." and "  Case" join to
            // "Suite.Case".
            cases.push_back(suite + name.substr(name.find_first_not_of(' ')));
        }
    }
    return cases;
}

TwoRunsOutcome RunInTwoRunsAtOnce(const std::vector<std::string>& programs, std::chrono::milliseconds bound) {
    TwoRunsOutcome outcome;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/two_runs.XXXXXX";
    // mkdtemp writes the real name over the X's, so pattern is the directory's path only after
    // this call.
    if (mkdtemp(pattern.data()) == nullptr) {
        outcome.failures = "mkdtemp: " + std::string(std::strerror(errno));
        return outcome;
    }
    const std::string dir = pattern;
    const std::vector<std::string> environment = AnotherRunsEnvironment();
    for (const std::string& program : programs) {
        const std::vector<std::string> cases = ProgramCases(program);
        outcome.cases += static_cast<int>(cases.size());
        for (const std::string& name : cases) {
            ChildProcess runs[2];
            SpawnOptions options[2];
            bool started[2] = {false, false};
            for (int which = 0; which < 2; ++which) {
                options[which].output = dir + "/run" + std::to_string(which) + ".out";
                options[which].environment = environment;
                const ::testing::AssertionResult spawned =
                    runs[which].Spawn({program, "--gtest_filter=" + name}, options[which]);
                started[which] = spawned;
                if (!spawned) outcome.failures += spawned.message() + std::string("\n");
            }
            for (int which = 0; which < 2; ++which) {
                // A run that never started counts as code -1, and its partner is still waited for.
                const int code = started[which] ? runs[which].WaitExit(bound) : -1;
                if (code == 0) {
                    ++outcome.passed;
                    continue;
                }
                outcome.failures += "run " + std::to_string(which) + ", " + program + " " + name + ": code " +
                                    std::to_string(code) + "\n" + TailOf(options[which].output, 3000) + "\n";
            }
        }
    }
    // With an error code passed, a failed cleanup does not throw and the outcome is still
    // returned.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return outcome;
}

}  // namespace kx_test
