// The hint logged when a relay queue cannot be created at one of the
// kernel's limits of message queues.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "qvx/relay/relay_message_queue.h"
#include "relay/queue_limit_hint.h"
#include "test_util.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using vantor::qvx::relay::kQueueLimits;
using vantor::qvx::relay::QueueLimitHint;
using vantor::qvx::relay::QueueLimits;
using vantor::qvx::relay::ReadMsgMax;

// Limits with room everywhere, changed by a case.
QueueLimits Roomy() {
    QueueLimits limits;
    limits.msg_max = 64;
    limits.queues_max = 256;
    limits.queue_bytes = 819200;
    limits.open_files = 1024;
    limits.open_now = 10;
    return limits;
}

TEST(RelayQueueHint, EachLimitIsNamedWithTheSettingThatRaisesIt) {
    struct Case {
        int err;
        long wanted;
        QueueLimits limits;
        // The row of kQueueLimits whose hint it gets; nullptr for none.
        const char* limit;
    };
    QueueLimits low_msg_max = Roomy();
    low_msg_max.msg_max = 10;
    QueueLimits unread_msg_max = Roomy();
    unread_msg_max.msg_max = -1;
    QueueLimits every_descriptor = Roomy();
    every_descriptor.open_now = 1023;
    const Case cases[] = {
        {EINVAL, 64, low_msg_max, "fs.mqueue.msg_max"},     // the kernel's default against the service queue
        {EINVAL, 16, low_msg_max, "fs.mqueue.msg_max"},     // and against a client's
        {EINVAL, 16, unread_msg_max, "fs.mqueue.msg_max"},  // limit unreadable: the likely cause still named
        {EINVAL, 64, Roomy(), nullptr},                     // the limit suffices: some other cause
        {ENOSPC, 16, Roomy(), "fs.mqueue.queues_max"},      // the machine's queues
        {EMFILE, 16, Roomy(), "RLIMIT_MSGQUEUE"},           // the user's bytes of queues
        {EMFILE, 16, every_descriptor, "RLIMIT_NOFILE"},    // the process's descriptors
        {EACCES, 64, low_msg_max, nullptr},                 // not a limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(std::strerror(c.err)) + " for " + std::to_string(c.wanted) + " messages");
        const std::string hint = QueueLimitHint(c.err, c.wanted, c.limits);
        if (c.limit == nullptr) {
            EXPECT_EQ(hint, "");
            continue;
        }
        const auto row = std::find_if(std::begin(kQueueLimits), std::end(kQueueLimits),
                                      [&](const auto& limit) { return std::string(limit.limit) == c.limit; });
        ASSERT_NE(row, std::end(kQueueLimits)) << c.limit;
        EXPECT_NE(hint.find(row->limit), std::string::npos) << hint;
        EXPECT_NE(hint.find(row->setting), std::string::npos) << hint;
    }
}

TEST(RelayQueueHint, NamesTheLimitTheQueueAndHowToRaiseIt) {
    QueueLimits limits = Roomy();
    limits.msg_max = 10;
    EXPECT_EQ(QueueLimitHint(EINVAL, 16, limits),
              "fs.mqueue.msg_max (10) may be below the 16 messages of this queue: the relay needs at least 64; "
              "raise it as root with 'sysctl -w fs.mqueue.msg_max=64' (or write 64 to /proc/sys/fs/mqueue/msg_max).");
    limits.msg_max = -1;
    EXPECT_NE(QueueLimitHint(EINVAL, 64, limits).find("fs.mqueue.msg_max (unreadable)"), std::string::npos);
    limits = Roomy();
    EXPECT_NE(QueueLimitHint(ENOSPC, 16, limits).find("fs.mqueue.queues_max (256)"), std::string::npos);
    EXPECT_NE(QueueLimitHint(EMFILE, 16, limits).find("RLIMIT_MSGQUEUE (819200 bytes"), std::string::npos);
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

// Runs in the child, in an IPC namespace of its own, without the capability
// that lifts the limits there, one limit of QVX_QUEUE_HINT_CHILD met: the
// message limit at the kernel's default, the machine's queues at none, or
// the user's bytes of queues at fewer than a queue takes.
TEST(RelayQueueHintChild, CreateAClientQueue) {
    const char* met = std::getenv("QVX_QUEUE_HINT_CHILD");
    if (met == nullptr) GTEST_SKIP();
    // Namespaces and capabilities are the calling thread's: the library's
    // own threads keep theirs.
    if (unshare(CLONE_NEWIPC) != 0) {
        std::printf("no IPC namespace: %s\n", std::strerror(errno));
        return;
    }
    const std::string limit = met;
    const auto write_limit = [](const char* path, const char* value) {
        const int file = open(path, O_WRONLY);
        ASSERT_GE(file, 0) << path;
        ASSERT_EQ(write(file, value, std::strlen(value)), static_cast<ssize_t>(std::strlen(value))) << path;
        close(file);
    };
    // A fresh namespace has the kernel's default message limit, which the
    // other cases raise out of the way.
    write_limit(vantor::qvx::relay::kMsgMaxPath, limit == "msg_max" ? "10\n" : "64\n");
    if (limit == "queues_max") write_limit(vantor::qvx::relay::kQueuesMaxPath, "0\n");
    if (limit == "msgqueue") {
        const rlimit few{1024, 1024};
        ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &few), 0);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, caps), 0);
    caps[CAP_TO_INDEX(CAP_SYS_RESOURCE)].effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    ASSERT_EQ(syscall(SYS_capset, &header, caps), 0);

    vantor::qvx::ClientMessageQueues queues;
    EXPECT_EQ(queues.Create(getpid()), -1);
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
}

struct MetLimit {
    const char* name;
    // What the child's log says: the system's text, then the hint.
    const char* error;
    const char* hint;
};

void PrintTo(const MetLimit& met, std::ostream* os) { *os << met.name; }

class RelayQueueHintMet : public ::testing::TestWithParam<MetLimit> {};

TEST_P(RelayQueueHintMet, AQueueRefusedForALimitLogsWhichAndHowToRaiseIt) {
    if (geteuid() != 0) GTEST_SKIP() << "an IPC namespace of its own needs root";
    const MetLimit& met = GetParam();
    auto result = qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=RelayQueueHintChild.CreateAClientQueue"},
                                       {{"QVX_QUEUE_HINT_CHILD", met.name}});
    if (result.output.find("no IPC namespace") != std::string::npos) GTEST_SKIP() << result.output;
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find(met.error), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(met.hint), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RelayQueueHintMet,
    ::testing::Values(
        MetLimit{"msg_max", "mq_open failed, error: Invalid argument, errno 22.",
                 "fs.mqueue.msg_max (10) may be below the 16 messages of this queue"},
        MetLimit{"queues_max", "mq_open failed, error: No space left on device, errno 28.",
                 "the machine has its fs.mqueue.queues_max (0) message queues"},
        MetLimit{"msgqueue", "mq_open failed, error: Too many open files, errno 24.",
                 "this user's message queues would take more than its RLIMIT_MSGQUEUE (1024 bytes"}),
    [](const ::testing::TestParamInfo<MetLimit>& info) { return std::string(info.param.name); });

}  // namespace
