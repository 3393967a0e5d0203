// The cross-process load table: its bytes, slot choice and reclaim, the busy
// bit, the event FIFO records and the life of the table's name.
#include "dsp_loading.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsp_child.h"
#include "dsp_test_util.h"
#include "qvx/relay/fixed_name.h"
#include "test_names.h"

namespace vantor::dsp {
namespace {

class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override { test::RemoveFixedNames(); }
    void TearDown() override {
        if (fifo_reader_ >= 0) close(fifo_reader_);
        unlink(DspEventFifoPath().c_str());
        test::RemoveFixedNames();
    }

    // Plays the monitor: creates the FIFO and keeps it open for reading.
    void OpenFifo() {
        unlink(DspEventFifoPath().c_str());
        ASSERT_EQ(mkfifo(DspEventFifoPath().c_str(), 0666), 0);
        fifo_reader_ = open(DspEventFifoPath().c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(fifo_reader_, 0);
    }
    bool ReadEvent(int32_t* pid, int32_t* slot) {
        int32_t event[2];
        if (read(fifo_reader_, event, sizeof(event)) != static_cast<ssize_t>(sizeof(event))) {
            return false;
        }
        *pid = event[0];
        *slot = event[1];
        return true;
    }

    // The table of core 0 as another process maps it; null when no name.
    struct Mapped {
        LoadingTable* table = nullptr;
        ~Mapped() {
            if (table != nullptr) munmap(table, kLoadingTableSize);
        }
    };
    static bool MapTable(Mapped* out) {
        const int fd = shm_open(LoadingTableName(0).c_str(), O_RDWR, 0);
        if (fd < 0) return false;
        void* map = mmap(nullptr, kLoadingTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) return false;
        out->table = static_cast<LoadingTable*>(map);
        return true;
    }
    static bool TableNameExists() {
        const int fd = shm_open(LoadingTableName(0).c_str(), O_RDONLY, 0);
        if (fd < 0) return false;
        close(fd);
        return true;
    }
    // Makes a table in which every slot is held by `pid`, except the slots
    // given by `dead_slot` (held by an exited process).
    static void MakeFullTable(int32_t pid, int dead_slot, int32_t dead_pid) {
        const int fd = shm_open(LoadingTableName(0).c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kLoadingTableSize), 0);
        void* map = mmap(nullptr, kLoadingTableSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        ASSERT_NE(map, MAP_FAILED);
        auto* table = static_cast<LoadingTable*>(map);
        table->magic = kLoadingMagic;
        table->version = 1;
        table->slot_count = 32;
        table->free_mask = 0;
        table->busy_mask = 0;
        for (int i = 0; i < kLoadingSlots; ++i) table->pids[i] = i == dead_slot ? dead_pid : pid;
        munmap(map, kLoadingTableSize);
    }
    static int32_t DeadPid() {
        const pid_t pid = kx_test::ForkChild([] { return 0; });
        kx_test::WaitChild(pid);
        return pid;
    }

    int fifo_reader_ = -1;
};

TEST_F(LoadingTest, FirstProcessCreatesTheTableTakesSlot0AndAnnouncesIt) {
    OpenFifo();
    DspLoading loading(0);
    ASSERT_TRUE(loading.registered());
    EXPECT_EQ(loading.slot(), 0);
    Mapped mapped;
    ASSERT_TRUE(MapTable(&mapped));
    const auto* bytes = reinterpret_cast<const uint8_t*>(mapped.table);
    uint64_t magic;
    uint32_t words[4];
    int32_t pid0;
    std::memcpy(&magic, bytes, 8);
    std::memcpy(words, bytes + 8, 16);
    std::memcpy(&pid0, bytes + 24, 4);
    EXPECT_EQ(magic, 0xAFAF3B8A40992FD3ull);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 32u);
    EXPECT_EQ(words[2], 0xFFFFFFFEu);
    EXPECT_EQ(words[3], 0u);
    EXPECT_EQ(pid0, getpid());
    for (int i = 1; i < kLoadingSlots; ++i) EXPECT_EQ(mapped.table->pids[i], 0);
    int32_t pid = 0;
    int32_t slot = -1;
    ASSERT_TRUE(ReadEvent(&pid, &slot));
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(slot, 0);
    struct stat st {};
    ASSERT_EQ(stat(LoadingLockPath(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoadingTest, SecondProcessTakesSlot1AndItsExitKeepsTheTable) {
    OpenFifo();
    DspLoading first(0);
    ASSERT_EQ(first.slot(), 0);
    int32_t pid = 0;
    int32_t slot = -1;
    ASSERT_TRUE(ReadEvent(&pid, &slot));
    int32_t child_pid = 0;
    const int child_slot = test::RunInChild([] {
        DspLoading second(0);
        return second.slot();
    });
    EXPECT_EQ(child_slot, 1);
    ASSERT_TRUE(ReadEvent(&child_pid, &slot));
    EXPECT_EQ(slot, 1);
    EXPECT_NE(child_pid, getpid());

    // The second process has ended: its slot is free again, its id stays, and
    // the table is still there for this process and the monitor.
    ASSERT_TRUE(TableNameExists());
    Mapped mapped;
    ASSERT_TRUE(MapTable(&mapped));
    EXPECT_EQ(mapped.table->free_mask, 0xFFFFFFFEu);
    EXPECT_EQ(mapped.table->pids[1], child_pid);
    // A third process reuses slot 1 of the same table.
    EXPECT_EQ(test::RunInChild([] { return DspLoading(0).slot(); }), 1);
}

TEST_F(LoadingTest, LastHolderRemovesTheTableName) {
    {
        DspLoading only(0);
        ASSERT_TRUE(TableNameExists());
    }
    EXPECT_FALSE(TableNameExists());
    DspLoading next(0);  // the next process creates a new table
    EXPECT_EQ(next.slot(), 0);
}

TEST_F(LoadingTest, FullTableReclaimsTheSlotOfADeadHolder) {
    const int32_t dead = DeadPid();
    MakeFullTable(getpid(), 5, dead);
    DspLoading loading(0);
    EXPECT_EQ(loading.slot(), 5);
    Mapped mapped;
    ASSERT_TRUE(MapTable(&mapped));
    EXPECT_EQ(mapped.table->pids[5], getpid());
    EXPECT_EQ(mapped.table->free_mask, 0u);
}

TEST_F(LoadingTest, FullTableOfLivingHoldersLeavesTheProcessUnregistered) {
    MakeFullTable(getpid(), -1, 0);
    OpenFifo();
    {
        DspLoading loading(0);
        EXPECT_EQ(loading.slot(), -1);
        EXPECT_FALSE(loading.registered());
        loading.IncLoading();  // no busy word: nothing happens
        loading.DecLoading();
        int32_t pid = 0;
        int32_t slot = 0;
        EXPECT_FALSE(ReadEvent(&pid, &slot));  // no event without a slot
    }
    // An unregistered process leaves the others' table in place.
    EXPECT_TRUE(TableNameExists());
}

// A DSP client of another run (another test program's prefix) holds its
// load table and channel while this run clears and takes its own: it keeps
// every name, and this run's client is the first of its own table and
// channels, as though the other were not there.
TEST_F(LoadingTest, AnotherRunsClientKeepsItsNamesWhileThisRunClearsAndTakesItsOwn) {
    const std::string other = "kxother" + std::to_string(getpid()) + "_";
    std::vector<std::string> others;
    std::unique_ptr<DspLoading> other_loading;
    std::unique_ptr<DirectClientIPCF> other_channel;
    {
        const kx_test::ScopedVariable prefix(kx_test::kNamePrefixVariable, other.c_str());
        other_loading = std::make_unique<DspLoading>(0);
        other_channel = std::make_unique<DirectClientIPCF>(0);
        others = {qvx::SharedMemoryFile(LoadingTableName(0)), LoadingLockPath(0), ChannelLockPath(0, 0)};
    }
    ASSERT_TRUE(other_loading->registered());
    ASSERT_EQ(other_channel->channel_index(), 0);
    for (const std::string& name : others) EXPECT_NE(name.find(other), std::string::npos) << name;
    test::RemoveFixedNames();
    {
        DspLoading own(0);
        DirectClientIPCF own_channel(0);
        EXPECT_EQ(own.slot(), 0) << "this run's table is the other run's";
        EXPECT_EQ(own_channel.channel_index(), 0) << "this run's channel locks are the other run's";
        for (const std::string& name : others) {
            struct stat st {};
            EXPECT_EQ(lstat(name.c_str(), &st), 0) << name << " of the other run went";
        }
    }
    other_channel.reset();
    other_loading.reset();
    // The load table's lock stays by design; the test's other run ends here.
    unlink(others[1].c_str());
}

TEST_F(LoadingTest, WithoutMonitorRegistrationStillWorks) {
    unlink(DspEventFifoPath().c_str());
    DspLoading loading(0);
    EXPECT_TRUE(loading.registered());
    EXPECT_EQ(loading.slot(), 0);
}

TEST_F(LoadingTest, BusyBitFollowsTheInFlightCount) {
    DspLoading first(0);
    Mapped mapped;
    ASSERT_TRUE(MapTable(&mapped));
    first.IncLoading();
    EXPECT_EQ(mapped.table->busy_mask.load(), 1u);
    first.IncLoading();
    first.DecLoading();
    EXPECT_EQ(mapped.table->busy_mask.load(), 1u);
    first.DecLoading();
    EXPECT_EQ(mapped.table->busy_mask.load(), 0u);
    // A reply counted out before its send was counted in: the count dips to
    // -1, the bit stays clear and the late increment brings it back to 0.
    first.DecLoading();
    EXPECT_EQ(mapped.table->busy_mask.load(), 0u);
    first.IncLoading();
    EXPECT_EQ(first.in_flight(), 0);
    EXPECT_EQ(mapped.table->busy_mask.load(), 0u);
}

TEST_F(LoadingTest, BusyBitIsSetWhileAnyThreadHasAnOpInFlight) {
    DspLoading first(0);
    Mapped mapped;
    ASSERT_TRUE(MapTable(&mapped));
    std::atomic<int> unset_while_in_flight{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                first.IncLoading();
                if ((mapped.table->busy_mask.load() & 1u) == 0) ++unset_while_in_flight;
                first.DecLoading();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unset_while_in_flight.load(), 0);
    EXPECT_EQ(first.in_flight(), 0);
    EXPECT_EQ(mapped.table->busy_mask.load(), 0u);
}

TEST_F(LoadingTest, CheckAlive) {
    EXPECT_TRUE(DspLoading::CheckAlive(getpid()));
    EXPECT_FALSE(DspLoading::CheckAlive(-1));
    EXPECT_FALSE(DspLoading::CheckAlive(DeadPid()));
}

}  // namespace
}  // namespace vantor::dsp
