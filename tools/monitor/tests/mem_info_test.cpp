// The ION heap file and the processes' status files.
#include "mem_info.h"

#include <gtest/gtest.h>

#include <string>

#include "monitor_test_util.h"

namespace vantor::qvx {
namespace {

using test::FakeRoot;

// The path as the program knows it; FakeRoot places it under the test's own root.
const char* const kIonFile = "/sys/kernel/debug/ion/heaps/all_heap_info";
// Heap id 4 is read into index 1 of the ion arrays. Its two clients add up to 4096 + 8192 = 12288
// bytes.
const std::string kClientSection =
    "the heap id is 4\n"
    "----------------------------------------\n"
    "heap total size 1048576\n"
    "  client camera 100 4096\n"
    "  client vision 200 8192\n";
// Header of the allocation table and one valid row. The tests append what follows, so that each
// chooses how the table ends.
const std::string kAllocations =
    "allocations\n"
    "  client    tgid     size    type\n"
    "  camera    100      2048    system\n";

class MemInfoTest : public ::testing::Test {
protected:
    // Both processes need a status file, because a process without one is dropped from the result.
    void SetUp() override {
        root.Write("/proc/100/status", "Name:\tcamera\nVmRSS:\t    2048 kB\n");
        root.Write("/proc/200/status", "Name:\tvision\nVmRSS:\t    512 kB\n");
    }
    // Replaces the heap file and reads it into a fresh MemInfo, so nothing carries over from one
    // case to the next.
    MemInfo Read(const std::string& text) {
        root.Write(kIonFile, text);
        MemInfo info;
        info.ReadMemInfo();
        return info;
    }
    FakeRoot root;
};

TEST_F(MemInfoTest, ClientLinesSumPerProcessAndHeap) {
    const MemInfo info = Read(kClientSection);
    EXPECT_EQ(info.ion_total[1], 1048576u);
    EXPECT_EQ(info.ion_used[1], 12288u);
    ASSERT_EQ(info.processes.size(), 2u);
    EXPECT_EQ(info.processes.at(100).ion_bytes, 4096u);
    EXPECT_STREQ(info.processes.at(100).name, "camera");
    EXPECT_EQ(info.processes.at(100).rss_kb, 2048u);
    EXPECT_EQ(info.processes.at(200).ion_bytes, 8192u);
}

// The table lists 2048 bytes for process 100 alone. The 12288 bytes of the client lines are
// replaced, not added to, and process 200, which has no row, disappears although its status file
// exists.
TEST_F(MemInfoTest, AllocationTableSupersedesTheClientLines) {
    const MemInfo info = Read(kClientSection + kAllocations + "  total 2048\n");
    EXPECT_EQ(info.ion_used[1], 2048u);
    ASSERT_EQ(info.processes.size(), 1u);
    EXPECT_EQ(info.processes.at(100).ion_bytes, 2048u);
}

// The table here has no total line, so the 2048 bytes come from the valid camera row. Reading on
// after the bad row would give 2148 and bring back process 200.
TEST_F(MemInfoTest, MalformedRowEndsTheTableAfterValidOnes) {
    // The row after 12a would add 100 more bytes if the table went on.
    const MemInfo info = Read(kClientSection + kAllocations +
                              "  vision    12a      512     system\n"
                              "  vision    200      100     system\n");
    EXPECT_EQ(info.ion_used[1], 2048u);
    EXPECT_EQ(info.processes.count(200), 0u);
}

// In the clamped case 8192 used bytes exceed a total of 4096, so 4096 is reported. In the last
// case the ghost's 1024 bytes still count as used although the process itself is left out.
TEST_F(MemInfoTest, HeapsAndProcessesThatAreNotShown) {
    struct Case {
        const char* what;
        std::string text;
        uint64_t total;  // of heap index 1 (id 4)
        uint64_t used;
        size_t processes;
    };
    const Case cases[] = {
        {"heap id 3 is not read",
         "the heap id is 3\nheap total size 1048576\n  client camera 100 4096\n", 0, 0, 0},
        {"end of file before the total", "the heap id is 4\n  client camera 100 4096\n", 0, 0, 0},
        {"used above the total is clamped",
         "the heap id is 4\nheap total size 4096\n  client camera 100 8192\n", 4096, 4096, 1},
        {"a process without a status file is dropped",
         "the heap id is 4\nheap total size 4096\n  client ghost 300 1024\n", 4096, 1024, 0},
    };
    for (const Case& c : cases) {
        const MemInfo info = Read(c.text);
        EXPECT_EQ(info.ion_total[1], c.total) << c.what;
        EXPECT_EQ(info.ion_used[1], c.used) << c.what;
        EXPECT_EQ(info.processes.size(), c.processes) << c.what;
        // Index 1 is checked above; a total at another index would mean that an id was put in the
        // wrong place.
        for (int heap = 0; heap < kIonHeapCount; ++heap) {
            if (heap != 1) {
                EXPECT_EQ(info.ion_total[heap], 0u) << c.what;
            }
        }
    }
}

// No heap file is written here, so the fields must keep their initial zero and empty values.
TEST_F(MemInfoTest, MissingFileReadsNothing) {
    MemInfo info;
    info.ReadMemInfo();
    EXPECT_TRUE(info.processes.empty());
    EXPECT_EQ(info.ion_total[1], 0u);
}

}  // namespace
}  // namespace vantor::qvx
