// Two runs of the tests on one machine at once: the cases of test programs,
// each a process of its own as CTest runs it, each case started in both
// runs at the same moment, each process taking its own names, port and test
// as another run's programs do. A name that two runs would meet at is met
// while both cases use it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kx_test {

// This process's environment without what names this program's own things:
// a program started with it takes names, a port and a test of its own, as
// a program of another run does.
std::vector<std::string> AnotherRunsEnvironment();

// The cases of a test program, "Suite.Case", as --gtest_list_tests gives
// them; none when it could not list them (a test failure then).
std::vector<std::string> ProgramCases(const std::string& program);

struct TwoRunsOutcome {
    int cases = 0;   // listed, of every program
    int passed = 0;  // of the 2 * cases processes
    // Each process that did not pass: its run, program, case and code, and
    // the end of what it wrote.
    std::string failures;
};

// Every case of programs in two runs at once: a case's two processes
// start together, the next case's once both ended (each within bound).
TwoRunsOutcome RunInTwoRunsAtOnce(const std::vector<std::string>& programs,
                                  std::chrono::milliseconds bound = std::chrono::minutes(2));

}  // namespace kx_test
