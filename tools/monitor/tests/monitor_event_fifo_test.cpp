// The monitor's event FIFO against what others put at its path: a FIFO of
// two names, with a reader on its other name, and a full directory; and the
// messages its refusals are told by.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dsp_monitor.h"

namespace vantor::qvx {
namespace {

// How many of this process's descriptors are of the file at path.
int DescriptorsOf(const std::string& path) {
    struct stat file {};
    if (stat(path.c_str(), &file) != 0) return -1;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat info {};
        if (stat(entry.path().c_str(), &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino) ++count;
    }
    return count;
}

// The monitor refuses to read a FIFO that has another name (a maker takes
// only a file of one name); it neither writes it nor, at its end, removes
// the name: the FIFO it refused is not its own.
TEST(MonitorEventFifo, AFifoOfTwoNamesItRefusedIsNeitherWrittenNorRemoved) {
    char pattern[] = "/tmp/monitor_event_fifo.XXXXXX";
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
        EXPECT_EQ(DescriptorsOf(other), 1) << "a FIFO of two names was taken for writing (the test's reader is one)";
    }
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << "the monitor removed the name of a FIFO it had refused";
    close(reader);
    std::filesystem::remove_all(dir);
}

// A full directory at the path: the message as it is known, with the
// system's error text, and a line of its own with the path and what was
// found there.
TEST(MonitorEventFifo, ARefusalIsToldByItsKnownMessageAndWhatWasFound) {
    char pattern[] = "/tmp/monitor_event_fifo.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string path = dir + "/dsp_event";
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((path + "/inside").c_str(), 0700), 0);
    ::testing::internal::CaptureStderr();
    { EventFifo fifo(path); }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("open " + path + " failed, error:" + std::strerror(EISDIR) + "\n\n"), std::string::npos)
        << said;
    EXPECT_NE(said.find(path + " is not a FIFO but a directory that is not empty"), std::string::npos) << said;
    struct stat info {};
    EXPECT_EQ(lstat((path + "/inside").c_str(), &info), 0) << "the directory was removed";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantor::qvx
