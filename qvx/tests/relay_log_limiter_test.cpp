// The bound on the error lines that one client's requests make the service
// write, and the count of those held back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "relay/client_log_limiter.h"

namespace {

using vantor::qvx::relay::ClientLogLimiter;

struct Line {
    int32_t pid;
    int64_t now_ms;
    bool written;
    uint64_t suppressed;  // told with a written line
    int32_t counted_as;
};

constexpr int32_t kOther = ClientLogLimiter::kOtherClients;

void Expect(ClientLogLimiter& limiter, const std::vector<Line>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        uint64_t suppressed = 99;
        int32_t counted_as = line.pid;
        EXPECT_EQ(limiter.Allow(counted_as, line.now_ms, suppressed), line.written) << "line " << i;
        EXPECT_EQ(counted_as, line.counted_as) << "line " << i;
        if (line.written) {
            EXPECT_EQ(suppressed, line.suppressed) << "line " << i;
        }
    }
}

TEST(ClientLogLimiter, AClientWritesItsShareAPeriodAndThenTellsWhatWasHeldBack) {
    ClientLogLimiter limiter(3, 1000);
    Expect(limiter, {{7, 0, true, 0, 7},
                     {7, 10, true, 0, 7},
                     {7, 20, true, 0, 7},
                     {7, 30, false, 0, 7},
                     // Another client has a share of its own.
                     {8, 40, true, 0, 8},
                     {7, 999, false, 0, 7},
                     {7, 1000, true, 2, 7},
                     {7, 1001, true, 0, 7}});
}

TEST(ClientLogLimiter, ClientsBeyondTheBoundShareOneCount) {
    ClientLogLimiter limiter(1, 1000, 2);
    Expect(limiter, {{1, 0, true, 0, 1},
                     {2, 0, true, 0, 2},
                     // Counted together with every other id beyond the bound.
                     {3, 0, true, 0, kOther},
                     {4, 0, false, 0, kOther},
                     // Once their periods ended, quiet ids make room again;
                     // the shared count keeps what it held back.
                     {5, 2000, true, 0, 5},
                     {6, 2000, true, 1, kOther}});
}

TEST(ClientLogLimiter, AForgottenClientStartsAfresh) {
    ClientLogLimiter limiter(1, 1000);
    Expect(limiter, {{7, 0, true, 0, 7}, {7, 1, false, 0, 7}});
    limiter.Forget(7);
    Expect(limiter, {{7, 2, true, 0, 7}});
}

}  // namespace
