// The relay fixture's start of a service: a service that ends before its
// queues are made fails the start at once, saying so and with its status,
// instead of a wait for queues that never come.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "dsp_test_util.h"

namespace {

class ServiceStart : public dsp_test::RelayServiceTest {
protected:
    // The failures that StartService reported, kept from this test's own
    // result.
    std::vector<std::string> StartFailures(const std::function<void()>& configure, const char* program) {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            StartService(configure, program);
        }
        std::vector<std::string> messages;
        for (int i = 0; i < failures.size(); ++i) messages.emplace_back(failures.GetTestPartResult(i).message());
        return messages;
    }
};

TEST_F(ServiceStart, AServiceThatEndsBeforeItsQueuesFailsTheStartWithItsStatus) {
    struct Case {
        const char* name;
        std::function<void()> configure;
        const char* program;
        const char* status;
    };
    const Case cases[] = {
        {"forked, exits", [] { _exit(5); }, nullptr, "exit code 5"},
        {"forked, aborts", [] { std::abort(); }, nullptr, "signal 6"},
        {"a program that exits", {}, "/bin/false", "exit code 1"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> failures = StartFailures(c.configure, c.program);
        ASSERT_EQ(failures.size(), 1u) << c.name;
        const std::string expected = std::string("the service ended before it was ready, with ") + c.status;
        EXPECT_NE(failures[0].find(expected), std::string::npos) << c.name << ": " << failures[0];
        EXPECT_FALSE(service_.Started()) << c.name << ": the ended service is reaped";
    }
}

}  // namespace
