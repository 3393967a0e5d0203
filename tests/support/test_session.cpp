// Linked into every test program: each test ends every process it made
// (see process_ending.h), and a test that fails shows what its children
// wrote.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "process_ending.h"
#include "runtime_limits.h"
#include "test_names.h"

namespace {

class EveryProcessEndsWithItsTest : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override {
        if (!kx_test::BecomeTheTestProcess())
            std::fprintf(stderr, "kx_test: not a child subreaper (%s): orphans of this test's children go to init\n",
                         std::strerror(errno));
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        kx_test::SetCurrentTestName(test.test_suite_name(), test.name());
        kx_test::BeginRunOutput();
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const int ended = kx_test::EndLeftoverProcesses();
        if (ended > 0) std::printf("kx_test: %d processes the test left were ended with it\n", ended);
        const ::testing::TestResult* result = test.result();
        if (result != nullptr && result->Failed()) {
            const std::string tail = kx_test::RunOutputTail(8192);
            if (!tail.empty()) std::printf("kx_test: the test's children wrote (the last 8 KiB):\n%s\n", tail.c_str());
        }
    }
    // Nothing outlives the program, held or not, and nothing is left under
    // its own names.
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        kx_test::EndLeftoverProcesses(true);
        kx_test::RemoveOwnNames();
    }
};

// The listener is in place before main runs any test; it owns nothing that
// a static destructor could reach after the test program ends.
const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EveryProcessEndsWithItsTest);
    return true;
}();

}  // namespace

#if defined(__SANITIZE_THREAD__)
// The runtime sleeps a second at every exit with a live thread, by default:
// most of a test program's time in this tree. A test's own TSAN_OPTIONS
// still take precedence.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
    return "atexit_sleep_ms=50";
}
#endif
