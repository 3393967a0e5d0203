// Attack probes of the monitor's fixed names: a FIFO of two names at the
// event FIFO's path, with a reader on its other name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dsp_monitor.h"

namespace vantor::qvx {
namespace {

// The monitor refuses to read a FIFO that has another name (a maker takes
// only a file of one name), but it then opens that FIFO for writing and, at
// its end, removes the name: the FIFO it refused is not its own.
TEST(AttackMonitorEventFifo, AFifoOfTwoNamesItRefusedIsNotRemovedAtItsEnd) {
    char pattern[] = "/tmp/attack_monitor_fifo.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string other = dir + "/someone_elses_fifo";
    const std::string path = dir + "/dsp_event";
    ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
    ASSERT_EQ(link(other.c_str(), path.c_str()), 0);
    // Its owner reads it.
    const int reader = open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        EventFifo fifo(path);
        EXPECT_LT(fifo.ReadFd(), 0) << "a FIFO of two names was taken for reading";
    }
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << "the monitor removed the name of a FIFO it had refused";
    close(reader);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantor::qvx
