// FileLock excludes every other holder, in this process and in others, and
// its file removal never lets two holders own the same path.
#include "child_process.h"
#include "qvx/relay/file_lock.h"
#include "soak.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <ios>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using vantor::qvx::FileLock;

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/file_lock_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/unit.lock";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    bool Exists() const { return std::filesystem::exists(path_); }

    // Runs fn in a child process; its exit status.
    static int InChild(const std::function<int()>& fn) { return kx_test::WaitChildExit(kx_test::ForkChild(fn)); }

    std::string dir_;
    std::string path_;
};

// A lock that other users of a group probe gets exactly its mode; a plain
// one keeps the umask's say.
TEST_F(FileLockTest, ExactModeHoldsWhateverTheUmask) {
    struct Case {
        bool exact;
        mode_t expected;
    };
    const mode_t old_mask = umask(077);
    for (const Case& c : {Case{true, 0660}, Case{false, 0600}}) {
        auto lock = c.exact ? std::make_unique<FileLock>(path_, 0660) : std::make_unique<FileLock>(path_);
        ASSERT_TRUE(lock->TryLock());
        struct stat info {};
        ASSERT_EQ(stat(path_.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.expected) << c.exact;
        lock->UnLock();
    }
    umask(old_mask);
}

TEST_F(FileLockTest, LockCreatesTheFileAndUnlockRemovesIt) {
    FileLock lock(path_);
    EXPECT_FALSE(Exists());  // construction touches nothing
    ASSERT_TRUE(lock.TryLock());
    ASSERT_TRUE(Exists());
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
    lock.UnLock();
    EXPECT_FALSE(Exists());
}

TEST_F(FileLockTest, SecondHolderIsRefusedInThisAndAnotherProcess) {
    FileLock first(path_);
    ASSERT_TRUE(first.TryLock());
    FileLock second(path_);
    EXPECT_FALSE(second.TryLock());
    EXPECT_EQ(InChild([&] {
                  FileLock other(path_);
                  return other.TryLock() ? 1 : 0;
              }),
              0);
}

// A refusal tells a held lock from a file that cannot be opened, so that the
// caller can say which.
TEST_F(FileLockTest, RefusalNamesItsReason) {
    FileLock holder(path_);
    ASSERT_TRUE(holder.TryLock());
    EXPECT_EQ(holder.RefusalErrno(), 0);
    FileLock second(path_);
    EXPECT_FALSE(second.TryLock());
    EXPECT_EQ(second.RefusalErrno(), EWOULDBLOCK);
    FileLock nowhere(dir_ + "/missing/unit.lock");
    EXPECT_FALSE(nowhere.TryLock());
    EXPECT_EQ(nowhere.RefusalErrno(), ENOENT);
    holder.UnLock();
    EXPECT_TRUE(second.TryLock());
    EXPECT_EQ(second.RefusalErrno(), 0);
}

TEST_F(FileLockTest, RefusedObjectLeavesTheFileOnUnlock) {
    FileLock first(path_);
    ASSERT_TRUE(first.TryLock());
    {
        FileLock second(path_);
        EXPECT_FALSE(second.TryLock());
        second.UnLock();
        EXPECT_TRUE(Exists());
    }
    EXPECT_TRUE(Exists());
    FileLock third(path_);
    EXPECT_FALSE(third.TryLock());  // still held by first
}

// Open descriptors of this process.
long OpenDescriptors() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
}

// Taking a held lock again keeps its one descriptor, which UnLock closes.
TEST_F(FileLockTest, TryingAHeldLockAgainKeepsItsOneDescriptor) {
    const long before = OpenDescriptors();
    FileLock lock(path_);
    ASSERT_TRUE(lock.TryLock());
    ASSERT_TRUE(lock.TryLock());
    lock.UnLock();
    EXPECT_FALSE(Exists());
    EXPECT_EQ(OpenDescriptors(), before);
    FileLock next(path_);
    EXPECT_TRUE(next.TryLock());
}

// A caller polling a lock someone else holds keeps no descriptor per try.
TEST_F(FileLockTest, RefusedTriesLeaveNoDescriptorOpen) {
    FileLock holder(path_);
    ASSERT_TRUE(holder.TryLock());
    FileLock poller(path_);
    const long before = OpenDescriptors();
    for (int i = 0; i < 50; ++i) EXPECT_FALSE(poller.TryLock());
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileLockTest, UnlockOfAnUntriedObjectDoesNothing) {
    FileLock holder(path_);
    ASSERT_TRUE(holder.TryLock());
    FileLock idle(path_);
    idle.UnLock();
    EXPECT_TRUE(Exists());
    FileLock again(path_);
    EXPECT_FALSE(again.TryLock());
}

TEST_F(FileLockTest, KilledHolderReleasesTheLockButLeavesTheFile) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    kx_test::ChildProcess holder;
    ASSERT_TRUE(holder.Fork([&] {
        FileLock lock(path_);
        char ok = lock.TryLock() ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        pause();
        return 0;
    }));
    close(ready[1]);
    char ok = 0;
    ASSERT_TRUE(kx_test::ReadFromChild(ready[0], &ok, 1, holder.pid(), "the holder"));
    ASSERT_EQ(ok, 1);
    FileLock mine(path_);
    EXPECT_FALSE(mine.TryLock());
    mine.UnLock();
    holder.Kill();
    close(ready[0]);
    EXPECT_TRUE(Exists());
    EXPECT_TRUE(mine.TryLock());
}

// Only a regular file at the path is opened, created or locked: a pipe in
// its place never holds the caller up, and a symbolic link is not followed
// (its target is neither created, locked nor given the lock's mode). The
// refusal says what is there.
TEST_F(FileLockTest, OnlyARegularFileIsTakenAndNoLinkIsFollowed) {
    const std::string target = dir_ + "/target";
    const struct Case {
        const char* form;
        std::function<int(const std::string&)> make;
        const char* said;
    } cases[] = {
        {"a pipe", [](const std::string& path) { return mkfifo(path.c_str(), 0600); }, "is not a regular file but a pipe"},
        {"a directory that is not empty",
         [](const std::string& path) {
             if (mkdir(path.c_str(), 0700) != 0) return -1;
             const int file = open((path + "/inside").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             if (file < 0) return -1;
             return close(file);
         },
         "is not a regular file but a directory that is not empty"},
        {"a second name of a file",
         [&](const std::string& path) {
             const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             if (file < 0) return -1;
             close(file);
             chmod(target.c_str(), 0600);
             return link(target.c_str(), path.c_str());
         },
         "is a regular file with 2 names"},
        {"a link to a file",
         [&](const std::string& path) {
             const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
             if (file < 0) return -1;
             close(file);
             chmod(target.c_str(), 0600);
             return symlink(target.c_str(), path.c_str());
         },
         "is not a regular file but a symbolic link"},
        {"a link to nothing", [&](const std::string& path) { return symlink(target.c_str(), path.c_str()); },
         "is not a regular file but a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        ASSERT_EQ(c.make(path_), 0);
        FileLock lock(path_, 0660);
        auto tried = std::async(std::launch::async, [&] { return lock.TryLock(); });
        if (tried.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "TryLock waits on " << c.form;
            // A writer lets the open that waits for one go on.
            const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
        EXPECT_FALSE(tried.get());
        EXPECT_NE(lock.RefusalErrno(), 0);
        EXPECT_NE(lock.Refusal().find(c.said), std::string::npos) << lock.Refusal();
        EXPECT_FALSE(lock.HeldAtPath());
        struct stat info {};
        if (lstat(target.c_str(), &info) == 0) {
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            const int file = open(target.c_str(), O_RDONLY);
            ASSERT_GE(file, 0);
            EXPECT_EQ(flock(file, LOCK_EX | LOCK_NB), 0) << "the link's target is locked";
            close(file);
        } else {
            EXPECT_EQ(errno, ENOENT);
        }
        lock.UnLock();
        EXPECT_EQ(lstat(path_.c_str(), &info), 0) << "a refused lock removes what is at the path";
        std::filesystem::remove_all(path_);
        std::filesystem::remove(target);
    }
}

// An empty directory in the lock's place holds nothing: it is cleared and
// the lock made and taken there.
TEST_F(FileLockTest, AnEmptyDirectoryInItsPlaceIsClearedAndTheLockTaken) {
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    FileLock lock(path_, 0660);
    EXPECT_TRUE(lock.TryLock()) << lock.Refusal();
    EXPECT_TRUE(lock.HeldAtPath());
    struct stat info {};
    ASSERT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}

// A held lock whose path is made a link to its own file is no longer held
// at its path (a client does not follow the link), and its unlock removes
// nothing that the link names.
TEST_F(FileLockTest, HeldLockIsNotAtItsPathOnceALinkReplacesIt) {
    FileLock lock(path_);
    ASSERT_TRUE(lock.TryLock());
    const std::string moved = dir_ + "/moved.lock";
    ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(moved.c_str(), path_.c_str()), 0);
    EXPECT_FALSE(lock.HeldAtPath());
    lock.UnLock();
    struct stat info {};
    EXPECT_EQ(lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(stat(moved.c_str(), &info), 0);
}

// Several processes take and give back the lock as fast as they can; a
// shared counter of current holders must never exceed one. Removing the file
// after unlocking lets a process lock the removed file while another locks
// the new one, which this catches.
TEST_F(FileLockTest, ChurningProcessesNeverHoldTogether) {
    auto* shared = static_cast<std::atomic<int>*>(mmap(nullptr, 2 * sizeof(std::atomic<int>),
                                                       PROT_READ | PROT_WRITE,
                                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<int>& holders = shared[0];
    std::atomic<int>& overlaps = shared[1];
    holders = 0;
    overlaps = 0;
    constexpr int kProcesses = 4;
    const int kRounds = kx_test::SoakRuns(3000);
    std::vector<kx_test::ChildProcess> children(kProcesses);
    for (kx_test::ChildProcess& child : children) {
        ASSERT_TRUE(child.Fork([&] {
            for (int i = 0; i < kRounds; ++i) {
                FileLock lock(path_);
                if (!lock.TryLock()) continue;
                if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
                for (int y = 0; y < 20; ++y) sched_yield();  // widen the holding window
                holders.fetch_sub(1);
                lock.UnLock();
            }
            return 0;
        }));
    }
    for (kx_test::ChildProcess& child : children) EXPECT_EQ(child.WaitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(overlaps.load(), 0);
    munmap(shared, 2 * sizeof(std::atomic<int>));
}

// A file of another mode found at the path is not changed: the lock puts
// one of its own in its place, held before it is named, and the found file
// keeps its mode and its contents under any other name it has.
TEST_F(FileLockTest, AFoundFileOfAnotherModeIsReplacedNotChanged) {
    const int found = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0604);
    ASSERT_GE(found, 0);
    ASSERT_EQ(write(found, "found\n", 6), 6);
    ASSERT_EQ(fchmod(found, 0604), 0);
    struct stat before {};
    ASSERT_EQ(fstat(found, &before), 0);
    FileLock lock(path_, 0660);
    ASSERT_TRUE(lock.TryLock());
    EXPECT_TRUE(lock.HeldAtPath());
    struct stat named {};
    ASSERT_EQ(lstat(path_.c_str(), &named), 0);
    EXPECT_EQ(named.st_mode & 0777, 0660u);
    EXPECT_EQ(named.st_nlink, 1u);
    EXPECT_NE(named.st_ino, before.st_ino) << "the found file was taken and changed";
    struct stat after {};
    ASSERT_EQ(fstat(found, &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0604u);
    // Another process is refused at the path it now names.
    EXPECT_EQ(InChild([&] { return FileLock(path_, 0660).TryLock() ? 1 : 0; }), 0);
    close(found);
}

// Another file's second name is at the lock's path, goes and comes again,
// as fast as a thread can, while a FileLock of exact mode is taken there
// again and again: the name is gone when the lock looks at its count of
// names (one), and back when it checks that the path still names its file.
// The other file's mode must never change (a mode set on a found file
// changed it within a few thousand tries, well under a second).
TEST(FileLockSecondName, ASecondNameThatComesAndGoesNeverGetsTheLocksMode) {
    char pattern[] = "/tmp/file_lock_hardlink.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string other = dir + "/someone_elses_file";
    const std::string path = dir + "/the.lock";
    const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "mine\n", 5), 5);
    fchmod(fd, 0600);
    close(fd);
    std::atomic<bool> stop{false};
    std::thread racer([&] {
        while (!stop) {
            if (link(other.c_str(), path.c_str()) != 0) {}
            unlink(path.c_str());
        }
    });
    const auto start = std::chrono::steady_clock::now();
    long tries = 0;
    long taken = 0;
    mode_t mode = 0600;
    while (std::chrono::steady_clock::now() < start + std::chrono::seconds(3)) {
        FileLock lock(path, 0660);
        lock.ReportRefusals(false);
        ++tries;
        if (lock.TryLock()) ++taken;
        struct stat info {};
        if (stat(other.c_str(), &info) == 0 && (info.st_mode & 0777) != 0600) {
            mode = info.st_mode & 0777;
            break;
        }
    }
    stop = true;
    racer.join();
    std::printf("%ld tries, %ld taken, %.1f s\n", tries, taken,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    EXPECT_EQ(mode, 0600u) << "the other file's mode became " << std::oct << mode << " after " << std::dec << tries
                           << " tries";
    std::filesystem::remove_all(dir);
}

}  // namespace
