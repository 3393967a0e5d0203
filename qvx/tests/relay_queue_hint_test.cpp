// The hint logged when a relay queue cannot be created for lack of
// fs.mqueue.msg_max.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qvx/relay/relay_message_queue.h"
#include "relay/queue_limit_hint.h"
#include "test_util.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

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

// Runs in the child, in an IPC namespace of its own whose message limit is
// the kernel's default, and without the capability that lifts the limit.
TEST(RelayQueueHintChild, CreateAClientQueue) {
    if (std::getenv("QVX_QUEUE_HINT_CHILD") == nullptr) GTEST_SKIP();
    // Namespaces and capabilities are the calling thread's: the library's
    // own threads keep theirs.
    if (unshare(CLONE_NEWIPC) != 0) {
        std::printf("no IPC namespace: %s\n", std::strerror(errno));
        return;
    }
    int limit = open(vantor::qvx::relay::kMsgMaxPath, O_WRONLY);
    ASSERT_GE(limit, 0);
    ASSERT_EQ(write(limit, "10\n", 3), 3);
    close(limit);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, caps), 0);
    caps[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    ASSERT_EQ(syscall(SYS_capset, &header, caps), 0);

    vantor::qvx::ClientMessageQueues queues;
    EXPECT_EQ(queues.Create(getpid()), -1);
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
}

TEST(RelayQueueHint, AQueueRefusedForTheLimitLogsTheHint) {
    if (geteuid() != 0) GTEST_SKIP() << "an IPC namespace of its own needs root";
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=RelayQueueHintChild.CreateAClientQueue"},
                                       {{"QVX_QUEUE_HINT_CHILD", "1"}});
    if (result.output.find("no IPC namespace") != std::string::npos) GTEST_SKIP() << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("mq_open failed, error: Invalid argument, errno 22."), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("fs.mqueue.msg_max (10) may be below the 16 messages of this queue"),
              std::string::npos)
        << result.output;
}

}  // namespace
