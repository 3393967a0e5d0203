// The file policies on their own: names, lock files, rename plans, removals,
// and the files they find again after a restart.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "log_context.h"
#include "log_error_no.h"
#include "os_utils.h"
#include "sink/custom_policy.h"
#include "sink/file_policy.h"
#include "sink/sd_policy.h"
#include "sink/tmg_policy.h"
#include "sink_test_support.h"
#include "test_support.h"

namespace vantor::vnlog {
namespace {

using log_test::TempDir;

// The temporary stream is destroyed at the end of the statement, so the text is in the file when
// this returns. An existing file is truncated, and a failed open is not reported.
void Touch(const std::string& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary) << text;
}

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The list is newest first, and the suffix counter wraps after 9998. In the third case 9997 and
// 9998 were written before 0, 1 and 2, so the order is 2, 1, 0, 9998, 9997 and not the numeric
// one. Suffixes 9999 and 10000 are out of range and skipped, "007" reads as 7, and a suffix with a
// trailing letter is no index at all.
TEST(FilePolicyTest, IndexListReadsOnlyRotatedSuffixes) {
    struct Case {
        std::vector<std::string> files;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{"app.log.5", "app.log.7", "app.log.6"}, {7, 6, 5}},
        {{"app.log.01x", "app.log.lock", "app.log.", "app.log.10000", "other.3", "app.log.007"},
         {7}},
        {{"app.log.9997", "app.log.9998", "app.log.0", "app.log.1", "app.log.2"},
         {2, 1, 0, 9998, 9997}},
        {{"app.log.9999", "app.log.3"}, {3}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : c.files) Touch(dir.File(name));
        EXPECT_EQ(GetIndexList(dir.File("app.log")), c.expected) << c.files.size();
    }
}

// Both policies put a dot before the base name and ".lock" after it, leaving the directory part
// alone. A rotated-file scan for "app.log.N" therefore cannot take the lock for a log.
TEST(FilePolicyTest, LockFileIsHiddenBesideTheLogFile) {
    FixedRotatePolicy fixed;
    MonoRotatePolicy mono;
    const std::pair<std::string, std::string> cases[] = {
        {"/log/app.log", "/log/.app.log.lock"},
        {"app.log", ".app.log.lock"},
        {"a/b/c", "a/b/.c.lock"},
    };
    for (const auto& [file, lock] : cases) {
        fixed.file_name_ = file;
        mono.file_name_ = file;
        EXPECT_EQ(fixed.GetLockFileName(), lock);
        EXPECT_EQ(mono.GetLockFileName(), lock);
    }
    EXPECT_EQ(fixed.policy_name_, "FixedRotate");
    EXPECT_EQ(mono.policy_name_, "MonoRotate");
}

// The plan runs from the live file to the oldest one. Carried out in that order, F -> F.0 would
// overwrite F.0 before it had moved on, so whoever applies the list has to start at its end.
TEST(FilePolicyTest, FixedRotationShiftsSuffixes) {
    FixedRotatePolicy policy;
    policy.file_name_ = "F";
    policy.rotate_num_ = 3;
    using Plan = FilePolicy::RenameList;
    EXPECT_EQ(policy.GetRotateFileList(), (Plan{{"F", "F.0"}, {"F.0", "F.1"}, {"F.1", "F.2"}}));
    EXPECT_EQ(policy.GetMatchedFileList(), (std::vector<std::string>{"F", "F.0", "F.1", "F.2"}));
    // With one rotated file the plan is a single rename onto F.0, which replaces the previous F.0;
    // no suffix above it comes into play.
    policy.rotate_num_ = 1;
    EXPECT_EQ(policy.GetRotateFileList(), (Plan{{"F", "F.0"}}));
    policy.rotate_num_ = 0;
    EXPECT_EQ(policy.GetMatchedFileList(), (std::vector<std::string>{"F"}));
    EXPECT_TRUE(policy.GetRemovedFileList().empty());
}

// The live file takes the newest suffix plus one, and the existing files are left alone. With F.5,
// F.6 and F.7 and a rotate count of 2 the target is F.8, so of the old files F.7 alone may stay
// and F.6 and F.5 are dropped. After 9998 the next suffix is 0.
TEST(FilePolicyTest, MonoRotationRenamesLiveFileAndDropsOldest) {
    struct Case {
        std::vector<std::string> existing;
        int rotate;
        std::string target;
        std::vector<std::string> removed;
    };
    const Case cases[] = {
        {{"F.5", "F.6", "F.7"}, 2, "F.8", {"F.6", "F.5"}},
        {{}, 3, "F.0", {}},
        {{"F.9998"}, 3, "F.0", {}},
        {{"F.1", "F.2"}, 1, "F.3", {"F.2", "F.1"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& name : c.existing) Touch(dir.File(name));
        MonoRotatePolicy policy;
        policy.file_name_ = dir.File("F");
        policy.rotate_num_ = c.rotate;
        // The plan is not carried out here. The removal list asked for below still sees the old
        // files alone and must leave one place for the file about to be renamed.
        auto plan = policy.GetRotateFileList();
        ASSERT_EQ(plan.size(), 1u);
        EXPECT_EQ(plan[0].first, dir.File("F"));
        EXPECT_EQ(plan[0].second, dir.File(c.target));
        std::vector<std::string> removed;
        for (const auto& name : c.removed) removed.push_back(dir.File(name));
        EXPECT_EQ(policy.GetRemovedFileList(), removed);
    }
}

// The path is judged after its ".." parts are resolved: "/store/a/../../x" is really "/x" and so
// outside. The directory itself does not count as inside it, "..x" is an ordinary name, and an
// empty directory stands for relative paths, which rules out an absolute one.
TEST(FilePolicyTest, PathInsideRefusesEscapes) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"/store/a/b.log", "/store/", true},    {"/store/../etc/passwd", "/store/", false},
        {"/other/b.log", "/store/", false},     {"/store/", "/store/", false},
        {"/store/a/../../x", "/store/", false}, {"x.log", "", true},
        {"/abs.log", "", false},                {"/store/..x/y", "/store/", true},
        {"/store//a.log", "/store/", true},     {"/store//", "/store/", false},
    };
    for (const auto& [path, dir, inside] : cases) EXPECT_EQ(PathInside(path, dir), inside) << path;
}

// --- SD policy -------------------------------------------------------------

TEST(SdPolicyTest, NamesCarrySessionFileIndexAndTime) {
    TempDir dir;
    SdPolicy policy;
    policy.file_name_ = dir.File("app");
    EXPECT_EQ(policy.GetLockFileName(), dir.File(".app.lock"));
    std::string before = policy.GetLogFileName();  // before any listing: session -1
    EXPECT_EQ(before.rfind(dir.File("app.-1.0."), 0), 0u) << before;
    // The listing is what fixes the session number: one above the highest session found, so 0 in
    // an empty directory. Until it has run, names carry -1.
    EXPECT_TRUE(policy.GetMatchedFileList().empty());
    EXPECT_EQ(policy.session_index_, 0);
    // The file index is 1 because the call before the listing already used 0; the listing changes
    // the session and leaves the file counter alone.
    std::string name = policy.GetLogFileName();
    EXPECT_EQ(name.rfind(dir.File("app.0.1."), 0), 0u) << name;
    std::string stamp = name.substr(dir.File("app.0.1.").size());
    // Four digits for the year, five fields of two digits and five dashes make 4 + 10 + 5 = 19
    // characters.
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    for (size_t dash : {4, 7, 10, 13, 16}) EXPECT_EQ(stamp[dash], '-') << stamp;
}

// Files are ordered by session and then by file index, newest first. With a rotate count of 3 the
// files of 4.0, 3.1 and 2.3 stay. The highest session is 4, so the next one is 5; had a foreign
// name with 9.9 been counted, it would be 10.
TEST(SdPolicyTest, MatchedListKeepsNewestAndNextSessionGoesAbove) {
    TempDir dir;
    const char* files[] = {"app.0.0.2024-05-06-08-09-10", "app.0.1.2024-05-06-08-09-11",
                           "app.1.0.2024-05-06-08-09-12", "app.2.0.2024-05-06-08-09-13",
                           "app.2.3.2024-05-06-08-09-14", "app.3.1.2024-05-06-08-09-15",
                           "app.4.0.2024-05-06-08-09-16"};
    for (const char* name : files) Touch(dir.File(name));
    // Not ours: too few parts, no digits, or another base name.
    const char* foreign[] = {"app.1.2", "app.x.1.2024-05-06-08-09-10", "apple.1.2.x",
                             "apple.9.9.2024-05-06-08-09-10", "app.9.9.notatime"};
    for (const char* name : foreign) Touch(dir.File(name));
    SdPolicy policy;
    policy.file_name_ = dir.File("app");
    policy.rotate_num_ = 3;
    auto kept = policy.GetMatchedFileList();
    EXPECT_EQ(policy.session_index_, 5);
    EXPECT_EQ(kept, (std::vector<std::string>{dir.File(files[6]), dir.File(files[5]),
                                              dir.File(files[4])}));
    // The listing deletes the surplus files itself, whereas a rotation, tested next, names them in
    // GetRemovedFileList and leaves the deletion to its caller.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(Exists(dir.File(files[i]))) << files[i];
    for (const char* name : foreign) EXPECT_TRUE(Exists(dir.File(name))) << name;
}

// OnRotateStart reads the files in the directory into log_files_, newest first, and moves those
// beyond the rotate count to the removal list. Of three files with a count of 2, index 0 goes and
// indices 2 and 1 stay.
TEST(SdPolicyTest, RotationTakesInFilesOnceAndTrims) {
    TempDir dir;
    SdPolicy policy;
    policy.file_name_ = dir.File("app");
    policy.rotate_num_ = 2;
    Touch(dir.File("app.0.0.2024-01-01-00-00-00"));
    Touch(dir.File("app.0.1.2024-01-01-00-00-01"));
    Touch(dir.File("app.0.2.2024-01-01-00-00-02"));
    policy.OnRotateStart();
    EXPECT_EQ(policy.GetRemovedFileList(),
              (std::vector<std::string>{dir.File("app.0.0.2024-01-01-00-00-00")}));
    ASSERT_EQ(policy.log_files_.size(), 2u);
    EXPECT_EQ(policy.log_files_[0].file_index, 2);
    std::filesystem::remove(dir.File("app.0.0.2024-01-01-00-00-00"));  // the sink's part
    // A second start must not take the two known files in again: doubled entries would exceed the
    // count of 2 and push a file still wanted onto the removal list.
    policy.OnRotateStart();  // nothing new
    EXPECT_TRUE(policy.GetRemovedFileList().empty());
    EXPECT_EQ(policy.log_files_.size(), 2u);
    // There is nothing to rename, since each SD file is opened under a name of its own and keeps
    // it.
    EXPECT_TRUE(policy.GetRotateFileList().empty());
}

TEST(SdPolicyTest, RelativePathScansWorkingDirectoryShape) {
    SdPolicy policy;
    policy.file_name_ = "app";
    EXPECT_EQ(policy.GetLockFileName(), ".app.lock");
    // With a trailing slash the base name is empty, so the lock name is just the dot followed by
    // ".lock".
    policy.file_name_ = "/data/log/";
    EXPECT_EQ(policy.GetLockFileName(), "/data/log/..lock");
}

// --- TMG policy ------------------------------------------------------------

// A child process that holds a lock file, as a running writer would, until
// this is destroyed.
class LockHeldElsewhere {
  public:
    // The constructor returns after the child has reported its lock through ready_, so a test that
    // finds Held() true can rely on the lock being in place. The other pipe, release_, carries the
    // order to let go.
    explicit LockHeldElsewhere(const std::string& path) {
        // On this early return child_ stays -1 and held_ keeps its initial failure, so the test's
        // check of Held() stops it.
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
        child_ = kx_test::ForkChild([&] {
            // The lock is never released explicitly; it ends with the child process.
            FILE* holder = os::utils::lock_file(path);
            if (holder == nullptr) return 1;
            char c = 1;
            [[maybe_unused]] ssize_t w = ::write(ready_[1], &c, 1);
            [[maybe_unused]] ssize_t r = ::read(release_[0], &c, 1);
            return 0;
        });
        // With our write end closed, a child that fails to lock ends the read.
        CloseFd(ready_[1]);
        CloseFd(release_[0]);
        char c = 0;
        if (child_ > 0) held_ = kx_test::ReadFromChild(ready_[0], &c, 1, child_, "the lock's holder");
    }
    // The byte has to be written, not just the pipe closed: the child inherited a copy of the
    // write end, so its read would not see an end of file while it waits. Waiting for the child's
    // exit afterwards guarantees that the lock is free once the destructor returns.
    ~LockHeldElsewhere() {
        if (release_[1] >= 0) {
            char c = 1;
            [[maybe_unused]] ssize_t w = ::write(release_[1], &c, 1);
        }
        CloseFd(release_[1]);
        kx_test::WaitChildExit(child_);
        CloseFd(ready_[0]);
    }
    // A copy would close the same descriptors and wait for the same child a second time.
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    const ::testing::AssertionResult& Held() const { return held_; }

  private:
    // Resetting the descriptor to -1 lets the destructor call this for ends the constructor has
    // already closed, without closing an unrelated descriptor that has since got the same number.
    static void CloseFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    ::testing::AssertionResult held_ = ::testing::AssertionFailure() << "no holder was started";
};

// Gives each test a live directory and a store, and a policy set up by writing its fields
// directly. Tests call the policy's hooks in the order they need, without a sink around it. The
// library's error lines are collected in reports_.
class TmgPolicyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = LogContext::Instance();
        context_->SetErrorOutputConsoleEnable(false);
        context_->SetErrorOutputFunc(
            [this](const char* text, int length) { reports_.emplace_back(text, length); });
        // Both directory strings end in a slash, because the tests and the policy append names to
        // them directly.
        live_dir_ = dir_.File("live") + "/";
        store_ = dir_.File("store") + "/";
        std::filesystem::create_directories(live_dir_);
        std::filesystem::create_directories(store_);
        policy_.file_name_ = live_dir_ + "main";
        policy_.store_root_path_ = store_;
    }
    // The context is shared by the whole process and its callback holds this fixture's address, so
    // it must be cleared before the fixture is destroyed.
    void TearDown() override { context_->SetErrorOutputFunc(nullptr); }

    // Writes the meta file's layout: one stored file per line, newest first, then the live file's
    // configured name as the last line without a newline. LoadMetaFile checks that last line
    // before it accepts the entries.
    void WriteMeta(const std::vector<std::string>& entries, const std::string& last) {
        std::ofstream out(live_dir_ + ".main.meta", std::ios::binary);
        for (const auto& e : entries) out << e << "\n";
        out << last;
    }

    TempDir dir_;
    LogContext* context_ = nullptr;
    std::vector<std::string> reports_;
    std::string live_dir_;
    std::string store_;
    TmgPolicy policy_;
};

TEST_F(TmgPolicyTest, StoreRootFormats) {
    const std::pair<const char*, int> cases[] = {{"none", 1},         {"date", 2},
                                                 {"process", 3},      {"process/date", 4},
                                                 {"date/process", 5}, {"Date", 0},
                                                 {"", 0}};
    // One policy goes through all the cases, so "Date" after "date/process" shows that a refused
    // format resets the code from 5 to 0 and does not keep the former one. The match is
    // case-sensitive.
    for (const auto& [text, code] : cases) {
        EXPECT_EQ(policy_.SetStoreRootFormat(text), code != 0) << text;
        EXPECT_EQ(policy_.store_root_format_, code) << text;
    }
    context_->SetAppName("demo");
    std::string dir;
    policy_.SetStoreRootFormat("none");
    policy_.AssembleDirPath("", dir);
    EXPECT_EQ(dir, store_);
    policy_.SetStoreRootFormat("process");
    policy_.AssembleDirPath("", dir);
    EXPECT_EQ(dir, store_ + context_->GetAppName());
    // A file's own last change dates it.
    Touch(live_dir_ + "old.log");
    struct timespec times[2] = {{946728000, 0}, {946728000, 0}};  // 2000-01-01 12:00 UTC
    ASSERT_EQ(utimensat(AT_FDCWD, (live_dir_ + "old.log").c_str(), times, 0), 0);
    std::string date;
    std::string time;
    // The expected date comes from the same helper, as local time may put this instant on another
    // calendar day.
    ASSERT_TRUE(os::utils::get_file_last_change_str(live_dir_ + "old.log", date, time));
    policy_.SetStoreRootFormat("date/process");
    policy_.AssembleDirPath(live_dir_ + "old.log", dir);
    EXPECT_EQ(dir, store_ + date + "/" + context_->GetAppName());
}

// The share of a file is the total divided by the rotate count plus one for the live file. 10 MiB
// with 4 gives exactly 2 MiB and passes; with 3 it gives 2.5 MiB and is refused.
TEST_F(TmgPolicyTest, ConfigCheckOrder) {
    struct Case {
        uint64_t max_mib;
        int rotate;
        bool root;
        bool ok;
        uint32_t error;
        const char* report;
    };
    const Case cases[] = {
        {10, 4, true, true, 0, nullptr},
        {10, 3, true, false, KX_E2BIG,
         "TmgPolicy::OnConfigCheck each rotate file size cannot be bigger than 2M\n"},
        {2, 1, false, false, KX_ENOENT,
         "TmgPolicy::OnConfigCheck please set the re-store log path first\n"},
    };
    for (const auto& c : cases) {
        reports_.clear();
        // The error number outlasts a call, so it is cleared for each case; the reports are
        // cleared too, which makes the count of one below exact.
        ResetErrorNo();
        policy_.max_size_ = c.max_mib * 1048576;
        policy_.rotate_num_ = c.rotate;
        policy_.store_root_path_ = c.root ? store_ : "";
        EXPECT_EQ(policy_.OnConfigCheck(), c.ok);
        EXPECT_EQ(GetLastErrorNo(), c.error);
        if (c.report != nullptr) {
            ASSERT_EQ(reports_.size(), 1u);
            EXPECT_NE(reports_[0].find(c.report), std::string::npos) << reports_[0];
        }
    }
    // The last case left 2 MiB with a rotate count of 1, a share of 1 MiB, so the size check
    // passes and the unreachable path is what gets refused.
    policy_.store_root_path_ = "/proc/no_such_place/";
    EXPECT_FALSE(policy_.OnConfigCheck());
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EACCESS));
    EXPECT_STREQ(errorno::log_error_msg, "/proc/no_such_place/ cannot be accessed");
}

// With a format set, the live name is the base name, the time, the process id and the sequence.
// Its own lock is a dot, that name without ".log", and ".lock". This is a second lock beside
// .main.lock, and it exists from enable to disable.
TEST_F(TmgPolicyTest, FirstEnableNamesLiveFileAndLocks) {
    ASSERT_TRUE(policy_.SetStoreRootFormat("date"));
    ASSERT_TRUE(policy_.OnSinkEnable());
    EXPECT_EQ(policy_.seq_, 0);
    EXPECT_EQ(policy_.GetLockFileName(), live_dir_ + ".main.lock");
    EXPECT_EQ(policy_.meta_file_name_, live_dir_ + ".main.meta");
    std::string pid = std::to_string(::getpid());
    std::string live = BasePart(policy_.log_file_name_);
    EXPECT_EQ(live.rfind("main_", 0), 0u);
    EXPECT_NE(live.find("_" + pid + "_0.log"), std::string::npos) << live;
    // Dropping four characters takes off ".log".
    std::string lock = live_dir_ + "." + live.substr(0, live.size() - 4) + ".lock";
    EXPECT_EQ(policy_.file_lock_name_, lock);
    EXPECT_TRUE(Exists(lock));
    EXPECT_FALSE(Exists(policy_.log_file_name_));  // only probed
    policy_.OnSinkDisable();
    EXPECT_FALSE(Exists(lock));
    policy_.OnSinkDisable();  // without a held lock: no failure
}

// Without a format the process id comes before the time. Repeated calls must return the same name
// although it contains a time, since the sink would otherwise change files with every call.
TEST_F(TmgPolicyTest, CodeZeroNameKeepsPidFirstAndStays) {
    ASSERT_TRUE(policy_.OnSinkEnable());
    std::string live = BasePart(policy_.log_file_name_);
    EXPECT_EQ(live.rfind("main_" + std::to_string(::getpid()) + "_", 0), 0u) << live;
    EXPECT_EQ(policy_.GetLogFileName(), policy_.log_file_name_);
    EXPECT_EQ(policy_.GetLogFileName(), policy_.log_file_name_);
    policy_.OnSinkDisable();
}

// Enabling moves files left by ended runs into the store and takes the next free sequence: the
// highest left is 5, so this run gets 6. Files that merely resemble the name shape, such as one
// that already has an index, are left where they are.
TEST_F(TmgPolicyTest, LeftoversMoveIntoStoreHighestSequenceFirst) {
    ASSERT_TRUE(policy_.SetStoreRootFormat("none"));
    Touch(live_dir_ + "main_20240101-101010_99_3.log", "three");
    Touch(live_dir_ + "main_20240101-111111_120_5.log", "five");
    // Not leftovers of ours.
    const char* foreign[] = {"main.log", "main_x.log", "main_20240101-101010_99_3.2.log",
                             "mainx_20240101-101010_99_3.log"};
    for (const char* name : foreign) Touch(live_dir_ + name);
    ASSERT_TRUE(policy_.OnSinkEnable());
    EXPECT_EQ(policy_.seq_, 6);
    for (const char* name : foreign) EXPECT_TRUE(Exists(live_dir_ + name)) << name;
    auto entries = policy_.LoadMetaFile();
    ASSERT_EQ(entries.size(), 2u);
    // Sequence 5 went first, so sequence 3 is the newest entry; it follows
    // the index of the run just before (seq_ - 1 = 5).
    EXPECT_EQ(entries[0], store_ + "/" + "main_20240101-101010_99_3.1.log");
    // store_ already ends in a slash and the policy adds another, so the entries contain two. They
    // are compared as text, and the expected strings need both.
    EXPECT_EQ(entries[1], store_ + "/" + "main_20240101-111111_120_5.0.log");
    EXPECT_EQ(log_test::ReadFile(entries[0]), "three");
    EXPECT_FALSE(Exists(live_dir_ + "main_20240101-101010_99_3.log"));
    policy_.OnSinkDisable();
}

// A stored name ends in its sequence, a dot and an index. The meta file's newest entry is index 4
// of sequence 7, and the leftover also has sequence 7, so it becomes index 5. The new run has
// sequence 8 and counts from 0 again.
TEST_F(TmgPolicyTest, LeftoverOfPreviousRunContinuesItsIndex) {
    ASSERT_TRUE(policy_.SetStoreRootFormat("none"));
    WriteMeta({store_ + "/main_20240101-000000_1_7.4.log"}, policy_.file_name_);
    Touch(live_dir_ + "main_20240101-000001_1_7.log");
    ASSERT_TRUE(policy_.OnSinkEnable());
    EXPECT_EQ(policy_.seq_, 8);
    auto entries = policy_.LoadMetaFile();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0], store_ + "/main_20240101-000001_1_7.5.log");
    int next = -1;
    policy_.GetTmgRotateInfo(entries, false, next);
    EXPECT_EQ(next, 0);  // the run's own first rotation starts at 0
    policy_.OnSinkDisable();
}

// Enabling sweeps lock files of ended writers. The file's existence says nothing, as a crashed
// writer leaves its lock file behind; what counts is whether a process still holds the lock.
TEST_F(TmgPolicyTest, HeldLocksStayStaleLocksGo) {
    std::string stale = live_dir_ + ".main_20240101-101010_99_3.lock";
    std::string held = live_dir_ + ".main_20240101-101010_98_2.lock";
    std::string foreign = live_dir_ + ".other_program.lock";
    Touch(stale);
    Touch(foreign);
    {
        // Another process holds one lock while we enable.
        LockHeldElsewhere holder(held);
        ASSERT_TRUE(holder.Held());
        ASSERT_TRUE(policy_.OnSinkEnable());
        EXPECT_FALSE(Exists(stale));
        EXPECT_TRUE(Exists(held));
        EXPECT_TRUE(Exists(foreign));  // not our name shape: never swept
    }
    policy_.OnSinkDisable();
}

// A leftover may be moved only if its writer is gone. The writer is recognised by process id and
// sequence, 4242 and 3 here, because the times in the lock's name and in the live file's name
// differ. Matching whole names would move a file still being written.
TEST_F(TmgPolicyTest, LiveFileOfARunningWriterStays) {
    // The writer holds its lock under the name of its first live file; its
    // current file carries a later time but the same process and sequence.
    std::string lock = live_dir_ + ".main_20240101-000000_4242_3.lock";
    std::string live = live_dir_ + "main_20240101-000500_4242_3.log";
    Touch(live, "still written");
    {
        LockHeldElsewhere holder(lock);
        ASSERT_TRUE(holder.Held());
        ASSERT_TRUE(policy_.OnSinkEnable());
        EXPECT_EQ(log_test::ReadFile(live), "still written");
        EXPECT_TRUE(policy_.LoadMetaFile().empty());
        // Looking for the writer must not leave a lock file made from the live file's own name.
        EXPECT_FALSE(Exists(live_dir_ + ".main_20240101-000500_4242_3.log.lock"));
    }
    policy_.OnSinkDisable();
    // Once the writer is gone, the next enable moves its file.
    TmgPolicy next;
    // A fresh policy with the same settings stands for the next start of the program.
    next.file_name_ = policy_.file_name_;
    next.store_root_path_ = store_;
    ASSERT_TRUE(next.OnSinkEnable());
    EXPECT_FALSE(Exists(live));
    EXPECT_EQ(next.LoadMetaFile().size(), 1u);
    next.OnSinkDisable();
}

// With a rotate count of 3, the new file and the two newest entries stay and the other three are
// removed. Their directories go as well, each named once: 2024-01-03 held two of the removed
// files, and no kept file lies in it.
TEST_F(TmgPolicyTest, RotationListsTrimMetaAndRemoveOldest) {
    ASSERT_TRUE(policy_.SetStoreRootFormat("date"));
    policy_.rotate_num_ = 3;
    std::vector<std::string> listed;
    const char* dirs[] = {"2024-01-05", "2024-01-04", "2024-01-03", "2024-01-03", "2024-01-02"};
    for (int i = 0; i < 5; ++i) {
        std::string d = store_ + dirs[i];
        std::filesystem::create_directories(d);
        listed.push_back(d + "/main_20240101-000000_1_1." + std::to_string(4 - i) + ".log");
        Touch(listed.back());
    }
    WriteMeta(listed, policy_.file_name_);
    ASSERT_TRUE(policy_.OnSinkEnable());
    Touch(policy_.GetLogFileName(), "live");
    auto created = policy_.GetCreateDirList();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(policy_.GetRemovedFileList(),
              (std::vector<std::string>{listed[2], listed[3], listed[4]}));
    EXPECT_EQ(policy_.GetRemovedDirList(),
              (std::vector<std::string>{store_ + "2024-01-03/", store_ + "2024-01-02/"}));
    auto plan = policy_.GetRotateFileList();
    ASSERT_EQ(plan.size(), 1u);
    // The target is the live name with an index put before "log": cutting three characters leaves
    // the dot, and "0.log" follows. The index is 0 because the entries belong to sequence 1 and
    // this run has sequence 0.
    EXPECT_EQ(plan[0].first, policy_.log_file_name_);
    EXPECT_EQ(plan[0].second, created[0] + BasePart(policy_.log_file_name_).substr(
                                               0, BasePart(policy_.log_file_name_).size() - 3) +
                                  "0.log");
    auto entries = policy_.LoadMetaFile();
    // The meta file already names the target although no rename has taken place in this test, and
    // the entries to be removed are gone from it.
    EXPECT_EQ(entries, (std::vector<std::string>{plan[0].second, listed[0], listed[1]}));
    EXPECT_TRUE(Exists(live_dir_ + ".main.meta.back"));
    policy_.OnSinkDisable();
}

// The meta file is plain text that could name any path, and its entries end up in a removal list.
// An entry counts only if it lies inside the store once ".." is resolved and its name has the
// policy's shape; of these four, the last alone meets both conditions.
TEST_F(TmgPolicyTest, MetaEntriesOutsideTheStoreAreNeverRemoved) {
    policy_.rotate_num_ = 1;
    std::string victim = dir_.File("victim.txt");
    Touch(victim);
    WriteMeta({victim, store_ + "../victim.txt", store_ + "x/unrelated.txt",
               store_ + "x/main_1_20240101-000000_0.log.0"},
              policy_.file_name_);
    ASSERT_TRUE(policy_.OnSinkEnable());
    EXPECT_EQ(policy_.GetMatchedFileList(),
              (std::vector<std::string>{store_ + "x/main_1_20240101-000000_0.log.0"}));
    // Called for its place in the order of a rotation: the directory list is asked for before the
    // removals. With a count of 1 the coming file takes the single place, so the listed one must
    // go.
    policy_.GetCreateDirList();
    EXPECT_EQ(policy_.GetRemovedFileList(),
              (std::vector<std::string>{store_ + "x/main_1_20240101-000000_0.log.0"}));
    for (const auto& dir : policy_.GetRemovedDirList())
        EXPECT_TRUE(PathInside(dir, store_)) << dir;
    policy_.OnSinkDisable();
}

TEST_F(TmgPolicyTest, MetaFileReadRules) {
    // Set by hand, since OnSinkEnable, which normally leaves it filled in, is not called here.
    policy_.meta_file_name_ = live_dir_ + ".main.meta";
    const std::string long_entry = store_ + std::string(300, 'a') + "/main_1_2_3.log.0";
    struct Case {
        std::vector<std::string> meta;
        std::string meta_last;
        std::vector<std::string> back;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"a", "b"}, policy_.file_name_, {}, {"a", "b"}},
        {{"a"}, "/other/name", {"c"}, {"c"}},           // another file name: backup
        {{}, policy_.file_name_, {"d"}, {"d"}},         // only the name: backup
        {{long_entry, "e"}, policy_.file_name_, {}, {long_entry, "e"}},  // any length
    };
    // The backup is read when the main file ends in another live name or lists nothing. In the
    // second case "/other/name" makes "a" invalid, so "c" from the backup is returned.
    for (const auto& c : cases) {
        WriteMeta(c.meta, c.meta_last);
        {
            std::ofstream out(live_dir_ + ".main.meta.back", std::ios::binary);
            for (const auto& e : c.back) out << e << "\n";
            out << policy_.file_name_;
        }
        EXPECT_EQ(policy_.LoadMetaFile(), c.expected);
    }
    // With neither file present the list is simply empty, which is the state of a first run.
    std::filesystem::remove(live_dir_ + ".main.meta");
    std::filesystem::remove(live_dir_ + ".main.meta.back");
    EXPECT_TRUE(policy_.LoadMetaFile().empty());
}

// The entry reads as sequence 8, index 3. A run continues the index only of its own sequence,
// giving 4; any other sequence starts at 0.
TEST_F(TmgPolicyTest, RotateInfoFollowsSequence) {
    int next = 0;
    policy_.GetTmgRotateInfo({"/s/main_x_8.3.log"}, false, next);
    EXPECT_EQ(next, 0);  // sequence 8 is not 0
    policy_.seq_ = 8;
    policy_.GetTmgRotateInfo({"/s/main_x_8.3.log"}, false, next);
    EXPECT_EQ(next, 4);
}

// --- Custom policy ---------------------------------------------------------

class CustomPolicyTest : public ::testing::Test {
  protected:
    // GetLockFileName also sets sort_file_name_, so it has to be called before a log name is asked
    // for or the sort file is read.
    void SetUp() override {
        policy_.file_name_ = dir_.File("app");
        policy_.GetLockFileName();
    }
    // The lines keep their trailing newline, which the expected values must include.
    std::vector<std::string> SortLines() {
        std::vector<std::string> lines;
        for (auto& entry : policy_.ReadStrFromSortFile()) lines.push_back(entry);
        return lines;
    }
    TempDir dir_;
    CustomPolicy policy_;
};

TEST_F(CustomPolicyTest, CompanionFileNames) {
    EXPECT_EQ(policy_.GetLockFileName(), dir_.File(".app.lock"));
    EXPECT_EQ(policy_.sort_file_name_, dir_.File(".app.sort"));
    CustomPolicy relative;
    relative.file_name_ = "app";
    EXPECT_EQ(relative.GetLockFileName(), ".app.lock");
    EXPECT_EQ(relative.sort_file_name_, ".app.sort");
}

// The index grows by one with each name, whatever the format, so each case gets its own position
// as its index. A format without %rotate gets the index in front, and one without %name gets the
// base name in front: "%name.log" becomes "5.app.log" and "run.log" becomes "app.3.run.log".
// Placeholders match as prefixes, so "%strong" is "cam" plus "ong", and unknown ones stay as they
// are.
TEST_F(CustomPolicyTest, FormatExpansion) {
    struct Case {
        std::string format;
        std::string expected;
    };
    const std::string d = dir_.path() + "/";
    const Case cases[] = {
        {"", d + "app.0"},
        {"%name_%rotate.log", d + "app_1.log"},
        {"%str-%func.log", d + "app.2.cam-east.log"},
        {"run.log", d + "app.3.run.log"},
        {"%rotate.log", d + "app.4.log"},
        {"%name.log", d + "5.app.log"},
        {"%strong", d + "app.6.camong"},
        {"%%x%y", d + "app.7.%%x%y"},
    };
    for (const auto& c : cases) {
        policy_.SetCustomFileNameFormat({"cam"}, {[] { return std::string("east"); }}, c.format);
        EXPECT_EQ(policy_.GetLogFileName(), c.expected) << c.format;
    }
    // Each name handed out is appended to the sort file, oldest first; this record is what later
    // rotations and restarts go by.
    auto lines = SortLines();
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0], d + "app.0\n");
}

// A null function must not be called. It expands to nothing, which leaves the two dots side by
// side in "app.0..log".
TEST_F(CustomPolicyTest, EmptyFunctionIsEmptyText) {
    policy_.SetCustomFileNameFormat({}, {nullptr}, "%func.log");
    EXPECT_EQ(policy_.GetLogFileName(), dir_.File("app.0..log"));
}

// A new policy counts from 0 again and arrives at a name already used. The suffix ".appendage.N"
// keeps it from writing into the earlier run's file, with N rising by one per restart. The test
// creates no log file itself; the earlier names stand in the sort file.
TEST_F(CustomPolicyTest, RestartGetsAppendage) {
    policy_.SetCustomFileNameFormat({}, {}, "%name_%rotate.log");
    EXPECT_EQ(policy_.GetLogFileName(), dir_.File("app_0.log"));
    CustomPolicy restarted;
    restarted.file_name_ = dir_.File("app");
    restarted.GetLockFileName();
    restarted.SetCustomFileNameFormat({}, {}, "%name_%rotate.log");
    EXPECT_EQ(restarted.GetLogFileName(), dir_.File("app_0.log.appendage.0"));
    CustomPolicy again;
    again.file_name_ = dir_.File("app");
    again.GetLockFileName();
    again.SetCustomFileNameFormat({}, {}, "%name_%rotate.log");
    EXPECT_EQ(again.GetLogFileName(), dir_.File("app_0.log.appendage.1"));
}

TEST_F(CustomPolicyTest, RotationKeepsRotateCountAndTrimsSortFile) {
    policy_.rotate_num_ = 2;
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) names.push_back(policy_.GetLogFileName());
    policy_.OnRotateStart();  // not more than the rotate count: nothing
    EXPECT_TRUE(policy_.GetRemovedFileList().empty());
    EXPECT_EQ(SortLines().size(), 2u);
    names.push_back(policy_.GetLogFileName());
    names.push_back(policy_.GetLogFileName());
    // Four names with a count of 2: the two oldest go to the removal list and leave the sort file
    // in the same step, so the next rotation does not name them again.
    policy_.OnRotateStart();
    EXPECT_EQ(policy_.GetRemovedFileList(), (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(SortLines(), (std::vector<std::string>{names[2] + "\n", names[3] + "\n"}));
    // The matched list is newest first, the reverse of the sort file's order.
    EXPECT_EQ(policy_.GetMatchedFileList(), (std::vector<std::string>{names[3], names[2]}));
}

TEST_F(CustomPolicyTest, SortEntriesOutsideTheDirectoryAreNeverRemoved) {
    policy_.rotate_num_ = 1;
    {
        std::ofstream out(policy_.sort_file_name_, std::ios::binary);
        out << "/etc/passwd\n" << dir_.File("../escape") << "\n" << dir_.File("a.0") << "\n"
            << dir_.File("a.1") << "\n";
    }
    policy_.OnRotateStart();
    EXPECT_EQ(policy_.GetRemovedFileList(), (std::vector<std::string>{dir_.File("a.0")}));
    EXPECT_EQ(policy_.GetMatchedFileList(),
              (std::vector<std::string>{dir_.File("a.1")}));
}

}  // namespace
}  // namespace vantor::vnlog
