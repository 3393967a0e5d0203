// The hint logged when a relay queue cannot be created for lack of
// fs.mqueue.msg_max.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "relay/queue_limit_hint.h"

namespace {

using vantor::qvx::relay::QueueLimitHint;
using vantor::qvx::relay::ReadMsgMax;

TEST(RelayQueueHint, OnlyALimitBelowTheQueueSizeGetsTheHint) {
    struct Case {
        int err;
        long wanted;
        long limit;
        bool hint;
    };
    const Case cases[] = {
        {EINVAL, 64, 10, true},    // the kernel's default against the service queue
        {EINVAL, 16, 10, true},    // and against a client's
        {EINVAL, 16, -1, true},    // limit unreadable: the likely cause still named
        {EINVAL, 64, 64, false},   // the limit suffices: some other cause
        {EACCES, 64, 10, false},   // not a size refusal
        {EMFILE, 64, 10, false},
    };
    for (const Case& c : cases) {
        std::string hint = QueueLimitHint(c.err, c.wanted, c.limit);
        EXPECT_EQ(!hint.empty(), c.hint) << c.err << " " << c.wanted << " " << c.limit;
    }
}

TEST(RelayQueueHint, NamesTheLimitTheQueueAndHowToRaiseIt) {
    EXPECT_EQ(QueueLimitHint(EINVAL, 16, 10),
              "fs.mqueue.msg_max (10) may be below the 16 messages of this queue: the relay needs at least 64; "
              "raise it as root with 'sysctl -w fs.mqueue.msg_max=64' (or write 64 to /proc/sys/fs/mqueue/msg_max).");
    EXPECT_NE(QueueLimitHint(EINVAL, 64, -1).find("fs.mqueue.msg_max (unreadable)"), std::string::npos);
}

TEST(RelayQueueHint, ReadsTheLimitOrAnswersMinusOne) {
    char path[] = "/tmp/qvx_msg_max_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "10\n", 3), 3);
    close(fd);
    EXPECT_EQ(ReadMsgMax(path), 10);
    ASSERT_EQ(truncate(path, 0), 0);
    EXPECT_EQ(ReadMsgMax(path), -1);
    unlink(path);
    EXPECT_EQ(ReadMsgMax(path), -1);
}

}  // namespace
