// A host that blocks its signals in main and takes them itself (sigwait, or
// a signalfd) keeps every one of them with any of the runtime's libraries
// linked: no library starts a thread while it loads, before main has set
// the mask that its threads inherit.

#include <gtest/gtest.h>

#include <string>

#include "compiled_paths.h"
#include "test_util.h"

namespace {

struct HostCase {
    const char* name;
    const char* host;
    const char* mode;
};

#define THREADS_HOST(library, path)                                   \
    HostCase{#library "_sigwait", path, "sigwait"},                   \
        HostCase{#library "_signalfd", path, "signalfd"},
const HostCase kHosts[] = {
#include "signal_hosts.def"
};
#undef THREADS_HOST

class SignalPattern : public ::testing::TestWithParam<HostCase> {};

TEST_P(SignalPattern, EverySignalReachesTheHostsMain) {
    const HostCase& host = GetParam();
    if (std::string(host.host) == "not-built") GTEST_SKIP() << "this tree does not build the library";
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        const qvx_test::ProcessResult result = qvx_test::RunProcess(host.host, {host.mode}, {}, 60000);
        ASSERT_EQ(result.exit_code, 0) << host.name << ", run " << run << " (-1: ended by a signal or "
                                       << "did not end):\n" << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(EachLibrary, SignalPattern, ::testing::ValuesIn(kHosts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
