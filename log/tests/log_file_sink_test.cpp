// The file sinks end to end on real files: options, batching, rotation,
// colour, the data cache, the SD and TMG sinks, processes sharing one file,
// and the system-log sink.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <kx_plog.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "counted_allocations.h"
#include "isolated_run.h"
#include "log_context.h"
#include "log_error_no.h"
#include "sink/ansi_color.h"
#include "sink/custom_file_sink.h"
#include "sink/data_cache_sink.h"
#include "sink/file_base_sink.h"
#include "sink/plog_sink.h"
#include "sink/sd_policy.h"
#include "sink/sd_sink.h"
#include "sink/tmg_sink.h"
#include "sink_test_support.h"
#include "test_support.h"
#include "vnlog_wrapper/vnlog_wrapper.h"


namespace vantor::vnlog {
namespace {

using log_test::MakeRecord;
using log_test::ReadFile;
using log_test::TempDir;

std::string LastMessage() {
    return errorno::log_error_msg;
}

// Keeps the library's own reports off the test output and collects them.
class QuietErrors {
  public:
    QuietErrors() {
        LogContext::Instance()->SetErrorOutputConsoleEnable(false);
        LogContext::Instance()->SetErrorOutputFunc(
            [this](const char* text, int length) { texts.emplace_back(text, length); });
    }
    ~QuietErrors() { LogContext::Instance()->SetErrorOutputFunc(nullptr); }
    std::vector<std::string> texts;
};

// Saves count records of one line each, 10 ms apart, stopping at the first one refused.
template <typename Sink>
::testing::AssertionResult SaveLines(Sink& sink, const std::string& line, int count) {
    int64_t now = 0;
    for (int i = 0; i < count; ++i) {
        auto record = MakeRecord("", line + "\n", log_info, "cam", now += 10000);
        if (!sink.Save(record)) return ::testing::AssertionFailure() << "record " << i << " refused";
    }
    return ::testing::AssertionSuccess();
}

// Waits for a child with a bound; kills it when the bound passes.
int WaitChild(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(60)) {
    return kx_test::WaitChildExit(pid, bound);
}

int CountTexts(const std::vector<std::string>& texts, const std::string& part) {
    int count = 0;
    for (const auto& text : texts)
        if (text.find(part) != std::string::npos) ++count;
    return count;
}

// A path under base of exactly length characters, in directories of 200.
std::string PathOfLength(const std::string& base, size_t length) {
    std::string path = base;
    while (length - path.size() > 201) path += "/" + std::string(200, 'd');
    return path + "/" + std::string(length - path.size() - 1, 'f');
}

// Every name and path the system takes for the log file is written, its
// lock file beside it included; longer ones are refused before any file.
TEST(FileSinkTest, NamesAndPathsAtTheSystemsLimitsAreWritten) {
    QuietErrors quiet;
    TempDir dir;
    const std::string paths[] = {
        dir.File(std::string(249, 'n')),
        dir.File(std::string(250, 'n')),
        dir.File(std::string(NAME_MAX, 'n')),
        PathOfLength(dir.path(), PATH_MAX - 6),
        PathOfLength(dir.path(), PATH_MAX - 1),
        // A short name at the longest path: its lock's path is longer still.
        PathOfLength(dir.path(), PATH_MAX - 3) + "/a",
    };
    for (const std::string& path : paths) {
        ResetErrorNo();
        FileSink sink("file");
        ASSERT_TRUE(sink.SetFileParameters(path, 16, 1)) << path.size() << ": " << LastMessage();
        ASSERT_TRUE(LogContext::EnableSink(&sink)) << path.size() << ": " << LastMessage();
        EXPECT_TRUE(SaveLines(sink, "at the limit", 2));
        ASSERT_TRUE(LogContext::DisableSink(&sink));
        EXPECT_EQ(ReadFile(path), "at the limit\nat the limit\n") << path.size();
    }
    EXPECT_EQ(CountTexts(quiet.texts, "cannot"), 0);
    const std::string refused[] = {dir.File(std::string(NAME_MAX + 1, 'n')),
                                   PathOfLength(dir.path(), PATH_MAX)};
    for (const std::string& path : refused) {
        ResetErrorNo();
        FileSink sink("file");
        EXPECT_FALSE(sink.SetFileParameters(path, 16, 1));
        EXPECT_EQ(GetLastErrorNo(), KX_E2BIG);
        EXPECT_EQ(LastMessage(), "filename is too long");
    }
    // The lock of the short name at the longest path is named by its
    // directory; it would be left behind by the directory's removal.
    const std::string short_path = paths[5];
    const std::string short_dir = short_path.substr(0, short_path.rfind('/'));
    int fd = ::open(short_dir.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::unlinkat(fd, ".a.lock", 0), 0);
    ::close(fd);
}

// Two long names that differ only past where their locks cut them still
// have locks of their own.
TEST(FileSinkTest, LongNamesKeepLocksOfTheirOwn) {
    TempDir dir;
    MonoRotatePolicy first;
    MonoRotatePolicy second;
    first.file_name_ = dir.File(std::string(NAME_MAX - 1, 'n') + "a");
    second.file_name_ = dir.File(std::string(NAME_MAX - 1, 'n') + "b");
    const std::string lock = first.GetLockFileName();
    EXPECT_NE(lock, second.GetLockFileName());
    EXPECT_EQ(lock, first.GetLockFileName());
    EXPECT_LE(lock.size() - dir.path().size() - 1, static_cast<size_t>(NAME_MAX));
    // Names that fit keep the usual lock.
    MonoRotatePolicy usual;
    usual.file_name_ = dir.File("app.log");
    EXPECT_EQ(usual.GetLockFileName(), dir.File(".app.log.lock"));
}

// A refusal for want of permission tells it, as the other causes do.
TEST(FileSinkTest, PathWithoutPermissionIsRefusedWithTheReason) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  // As another user than root, whom permissions do not stop.
                  if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                      return std::string("cannot leave root");
                  QuietErrors quiet;
                  TempDir dir;
                  const std::string sub = dir.File("sub");
                  std::filesystem::create_directory(sub);
                  ::chmod(sub.c_str(), 0500);
                  log_test::Checks checks;
                  FileSink sink("file");
                  ResetErrorNo();
                  checks.Expect(!sink.SetFileParameters(sub + "/app.log", 16, 1), "refused");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EACCESS), "number");
                  checks.ExpectEq(LastMessage(), sub + "/app.log (Permission denied)", "message");
                  ::chmod(sub.c_str(), 0700);
                  return checks.failures;
              }),
              "");
}

TEST(FileSinkTest, OptionTable) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    struct Case {
        const char* key;
        std::string value;
        bool ok;
        uint32_t error;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"MaxSize", "0", false, KX_EINVAL, std::nullopt},
        {"MaxSize", "abc", false, KX_EINVAL, std::nullopt},
        {"MaxSize", "8193", false, KX_E2BIG, std::nullopt},
        {"MaxSize", "-1", false, KX_E2BIG, std::nullopt},
        {"MaxSize", "16MB", true, 0, std::nullopt},
        {"Rotate", "0", false, KX_EINVAL, std::nullopt},
        {"Rotate", "2049", false, KX_EINVAL, std::nullopt},
        {"Rotate", "3", true, 0, std::nullopt},
        {"ShowColor", "yes", false, KX_EINVAL, std::nullopt},
        {"ShowColor", "TRUE", true, 0, std::nullopt},
        {"RotateOnOpen", "yes", false, 0, std::nullopt},
        {"RotateOnOpen", "True", true, 0, std::nullopt},
        {"File", "", false, KX_EINVAL, "filename is empty"},
        {"File", "a b", false, KX_EINVAL, "filename includes unsupported char: [0x20/ ]"},
        {"File", "\xff", false, KX_EINVAL, "filename is bad-encoded"},
        {"File", "a\nb", false, KX_EINVAL, "filename includes unsupported char: [0x0a/\\n]"},
        {"File", "a\x1b", false, KX_EINVAL, "filename includes unsupported char: [0x1b/\\x1b]"},
        // Names the system takes are taken, up to its limits: a probe of
        // their place must fit wherever they do.
        {"File", dir.File(std::string(244, 'n')), true, 0, std::nullopt},
        {"File", dir.File(std::string(NAME_MAX, 'n')), true, 0, std::nullopt},
        {"File", PathOfLength(dir.path(), PATH_MAX - 1), true, 0, std::nullopt},
        {"File", dir.File(std::string(NAME_MAX + 1, 'n')), false, KX_E2BIG, "filename is too long"},
        {"File", PathOfLength(dir.path(), PATH_MAX), false, KX_E2BIG, "filename is too long"},
        // Each refusal tells the system's reason.
        {"File", "/proc/no_such/dir/app.log", false, KX_EACCESS,
         "/proc/no_such/dir/app.log (No such file or directory)"},
        {"File", "/dev/null/app.log", false, KX_EACCESS, "/dev/null/app.log (Not a directory)"},
        {"File", dir.path(), false, KX_EACCESS, dir.path() + " (Is a directory)"},
        {"File", dir.File("sub/app.log"), true, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        ResetErrorNo();
        EXPECT_EQ(sink.SetConfig(c.key, c.value), c.ok) << c.key << "=" << c.value;
        EXPECT_EQ(GetLastErrorNo(), c.error) << c.key << "=" << c.value;
        if (c.message) {
            EXPECT_EQ(LastMessage(), *c.message) << c.key;
        }
    }
    std::map<std::string, std::string> expected = {
        {"MaxSize", "16"},    {"Rotate", "3"},         {"ShowColor", "true"},
        {"RotateOnOpen", "true"}, {"File", dir.File("sub/app.log")}, {"FilePolicy", "MonoRotate"}};
    for (const auto& [key, value] : expected) {
        std::string got;
        ASSERT_TRUE(sink.config_get_funcs().at(key)(key, got)) << key;
        EXPECT_EQ(got, value) << key;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("sub")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("sub/app.log")));  // probed, not created
    EXPECT_FALSE(std::filesystem::exists(dir.File(std::string(NAME_MAX, 'n'))));
}

TEST(FileSinkTest, GenericSinkNeedsItsPolicyFirst) {
    QuietErrors quiet;
    TempDir dir;
    FileBaseSink sink("generic");
    for (const char* key : {"File", "MaxSize", "Rotate"}) {
        ResetErrorNo();
        EXPECT_FALSE(sink.SetConfig(key, key == std::string("File") ? dir.File("a") : "1"));
        EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOENT)) << key;
        EXPECT_EQ(LastMessage(), "please set file policy first") << key;
    }
    std::string policy;
    sink.config_get_funcs().at("FilePolicy")("FilePolicy", policy);
    EXPECT_EQ(policy, "None");
    ResetErrorNo();
    EXPECT_FALSE(sink.CheckConfig());
    EXPECT_EQ(LastMessage(), "no file name related argument");
    auto first = std::make_shared<FixedRotatePolicy>();
    EXPECT_TRUE(sink.SetFilePolicy(first));
    EXPECT_FALSE(sink.SetFilePolicy(std::make_shared<MonoRotatePolicy>()));
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EEXIST));
    EXPECT_EQ(sink.GetFilePolicy(), first);
    EXPECT_TRUE(sink.SetFileParameters(dir.File("a"), 2, 4));
    EXPECT_EQ(first->file_name_, dir.File("a"));
    EXPECT_EQ(first->max_size_, 2u * 1048576);
    EXPECT_EQ(first->rotate_num_, 4);
}

TEST(FileSinkTest, BatchesReachTheFileOnFlushAndClose) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    for (int i = 0; i < 3; ++i) {
        auto record = MakeRecord("[p]", "line " + std::to_string(i) + "\n");
        ASSERT_TRUE(sink.Save(record));
    }
    EXPECT_EQ(ReadFile(dir.File("app.log")), "");
    ASSERT_TRUE(sink.Flush());
    EXPECT_EQ(ReadFile(dir.File("app.log")), "[p]line 0\n[p]line 1\n[p]line 2\n");
    auto last = MakeRecord("[p]", "last\n");
    sink.Save(last);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("app.log")), "[p]line 0\n[p]line 1\n[p]line 2\n[p]last\n");
    EXPECT_TRUE(std::filesystem::exists(dir.File(".app.log.lock")));
}

// A record on its way to a file that takes it allocates nothing, however
// long the file's name (a report's shortened name is built only for a report).
TEST(FileSinkTest, SavingARecordAllocatesNothing) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File(std::string(120, 'n') + ".log"), 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    constexpr int kRecords = 1000;
    std::vector<std::shared_ptr<LogMsg>> records;
    for (int i = 0; i < 2 * kRecords; ++i) records.push_back(MakeRecord("[p]", "a line\n"));
    // The first records fill the recycled blocks the later ones reuse.
    for (int i = 0; i < kRecords; ++i) ASSERT_TRUE(sink.Save(records[i]));
    log_test::counted_allocations = 0;
    log_test::counting_allocations = true;
    bool saved = true;
    for (int i = kRecords; i < 2 * kRecords; ++i) saved = sink.Save(records[i]) && saved;
    log_test::counting_allocations = false;
    EXPECT_TRUE(saved);
    EXPECT_LT(log_test::counted_allocations, kRecords / 100) << "allocations for " << kRecords << " records";
    ASSERT_TRUE(LogContext::DisableSink(&sink));
}

TEST(FileSinkTest, RotatesWhenTheLiveFileReachesItsShare) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 1, 2));  // 1 MiB / 3 per file
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const std::string line(999, 'x');
    ASSERT_TRUE(SaveLines(sink, line, 1100));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    auto names = log_test::SortedFileNames(dir.path());
    EXPECT_EQ(names, (std::vector<std::string>{".app.log.lock", "app.log", "app.log.1",
                                               "app.log.2"}));
    uint64_t total = 0;
    for (const char* name : {"app.log", "app.log.1", "app.log.2"}) {
        auto size = std::filesystem::file_size(dir.File(name));
        EXPECT_LE(size, 1048576u / 3 + 1000) << name;
        total += size;
    }
    EXPECT_EQ(total % 1000, 0u);  // whole records only
}

TEST(FileSinkTest, RotateOnOpenOnlyAtTheFirstEnable) {
    QuietErrors quiet;
    TempDir dir;
    std::ofstream(dir.File("app.log")) << "old\n";
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 3));
    ASSERT_TRUE(sink.SetConfig("RotateOnOpen", "true"));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("app.log.0")), "old\n");
    auto record = MakeRecord("", "new\n");
    sink.Save(record);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("app.log")), "new\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("app.log.1")));
}

TEST(FileSinkTest, EnableWithRotateOneKeepsOnlyTheLiveFile) {
    QuietErrors quiet;
    for (bool fixed : {false, true}) {
        TempDir dir;
        for (const char* name : {"app.log", "app.log.0", "app.log.1", "app.log.7"})
            std::ofstream(dir.File(name)) << name;
        FileBaseSink sink("generic");
        if (fixed) {
            sink.SetFilePolicy(std::make_shared<FixedRotatePolicy>());
        } else {
            sink.SetFilePolicy(std::make_shared<MonoRotatePolicy>());
        }
        ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
        ASSERT_TRUE(LogContext::EnableSink(&sink));
        ASSERT_TRUE(LogContext::DisableSink(&sink));
        EXPECT_TRUE(std::filesystem::exists(dir.File("app.log")));
        EXPECT_FALSE(std::filesystem::exists(dir.File("app.log.0"))) << fixed;
        // The fixed policy lists only the suffixes it keeps (.0 with Rotate 1);
        // the mono one lists every suffix it finds.
        EXPECT_EQ(std::filesystem::exists(dir.File("app.log.1")), fixed);
        EXPECT_EQ(std::filesystem::exists(dir.File("app.log.7")), fixed);
    }
}

TEST(FileSinkTest, ColourWrapsOnlyWhatThisSinkWrites) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
    ASSERT_TRUE(sink.SetConfig("ShowColor", "true"));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    auto record = MakeRecord("[W]", "warned\n", log_warn);
    char* header = record->log_buf.header_addr;
    ASSERT_TRUE(sink.Save(record));
    // The record stays as every other sink will see it.
    EXPECT_EQ(record->log_buf.header_addr, header);
    EXPECT_EQ(record->log_buf.header_size, 3);
    EXPECT_EQ(record->log_buf.payload_size, 7);
    EXPECT_EQ(std::string(header, 10), "[W]warned\n");
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("app.log")),
              std::string(ansi_color::GetColor(log_warn)) + "[W]warned" + ansi_color::Reset() + "\n");
}

// A policy whose renames can never succeed.
class UnmovablePolicy : public MonoRotatePolicy {
  public:
    RenameList GetRotateFileList() override {
        return {{file_name_, "/proc/no_such_place/" + BasePart(file_name_)}};
    }
};

// A rotation that cannot move the live file away starts it afresh: the size
// budget holds, and the failures are reported a bounded number of times.
TEST(FileSinkTest, FailedRenamesAreReportedTenTimesAtMost) {
    QuietErrors quiet;
    TempDir dir;
    FileBaseSink sink("generic");
    ASSERT_TRUE(sink.SetFilePolicy(std::make_shared<UnmovablePolicy>()));
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 1, 15));  // 64 KiB per file
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const std::string line(1023, 'x');
    ASSERT_TRUE(SaveLines(sink, line, 1000));  // 15 rotations; writing goes on
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(CountTexts(quiet.texts, "rename file: " + dir.File("app.log") + " -> "), 10);
    // With the system's reason after the line's own text.
    EXPECT_EQ(CountTexts(quiet.texts, "rename file: " + dir.File("app.log") +
                                          " -> /proc/no_such_place/app.log failed (No such file "
                                          "or directory)"),
              10);
    EXPECT_EQ(CountTexts(quiet.texts, "cannot rotate log file " + dir.File("app.log") +
                                          ": it is started afresh, 65536 bytes dropped"),
              10);
    EXPECT_EQ(std::filesystem::file_size(dir.File("app.log")), (1000u - 15 * 64) * 1024);
}

// A live file that cannot be opened is told with the system's reason.
TEST(FileSinkTest, FailedOpenTellsTheSystemsReason) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
    std::filesystem::create_directory(dir.File("app.log"));
    EXPECT_FALSE(LogContext::EnableSink(&sink));
    EXPECT_EQ(CountTexts(quiet.texts,
                         "cannot open file: " + dir.File("app.log") + " (Is a directory)"),
              1);
}

// Names of 250 to 255 bytes rotate through every index the count allows:
// a rotated name that would not fit is shortened (the start of the name and
// a hash of all of it), so the history kept is the one configured. The
// file sink's indices grow past 100, the data cache's shift up to 14.
TEST(FileSinkTest, LongestNamesRotateThroughEveryIndex) {
    struct Case {
        bool data_cache;
        size_t length;
    };
    std::vector<Case> cases;
    for (bool data_cache : {false, true})
        for (size_t length = 250; length <= NAME_MAX; ++length) cases.push_back({data_cache, length});
    for (const Case& c : cases) {
        SCOPED_TRACE((c.data_cache ? "data cache, " : "file sink, ") + std::to_string(c.length));
        QuietErrors quiet;
        TempDir dir;
        const std::string name = std::string(c.length - 4, 'n') + ".log";
        std::unique_ptr<FileBaseSink> sink;
        if (c.data_cache)
            sink = std::make_unique<DataCacheSink>("cache");
        else
            sink = std::make_unique<FileSink>("file");
        ASSERT_TRUE(sink->SetFileParameters(dir.File(name), 1, 15));  // 64 KiB per file
        ASSERT_TRUE(sink->SetIovNum(1));
        ASSERT_TRUE(LogContext::EnableSink(sink.get()));
        const std::string line(1023, 'x');
        ASSERT_TRUE(SaveLines(*sink, line, 64 * 110 + 32));  // 110 rotations
        ASSERT_TRUE(LogContext::DisableSink(sink.get()));
        EXPECT_EQ(CountTexts(quiet.texts, "cannot rotate"), 0);
        EXPECT_EQ(CountTexts(quiet.texts, "rename file"), 0);
        uint64_t total = 0;
        size_t logs = 0;
        for (const auto& file : log_test::SortedFileNames(dir.path())) {
            EXPECT_LE(file.size(), static_cast<size_t>(NAME_MAX)) << file;
            if (file[0] == '.') continue;
            ++logs;
            const uint64_t size = std::filesystem::file_size(dir.File(file));
            EXPECT_LE(size, 65u * 1024) << file;
            total += size;
        }
        EXPECT_EQ(logs, 16u) << "the live file and 15 rotated ones";
        EXPECT_GE(total, 15u * 63 * 1024) << "the history of 15 rotated files of 64 KiB";
    }
}

// A report about a name of 255 bytes keeps its reason and counts: the
// error output cuts a line at 255 characters, and the name gives up its
// start.
TEST(FileSinkTest, ReportsOfTheLongestNamesKeepTheirReason) {
    QuietErrors quiet;
    TempDir dir;
    const std::string name = std::string(NAME_MAX - 4, 'n') + ".log";
    FileBaseSink sink("generic");
    ASSERT_TRUE(sink.SetFilePolicy(std::make_shared<UnmovablePolicy>()));
    ASSERT_TRUE(sink.SetFileParameters(dir.File(name), 1, 15));  // 64 KiB per file
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const std::string line(1023, 'x');
    ASSERT_TRUE(SaveLines(sink, line, 64 * 3));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(CountTexts(quiet.texts, "nn.log: it is started afresh, 65536 bytes dropped (1 times "
                                      "so far)"),
              1);
}

// The next rotated name is a directory: the mono policy finds no rotated
// file and asks for the same name at every rotation.
TEST(FileSinkTest, RotatedNameTakenByADirectoryKeepsTheSizeCap) {
    QuietErrors quiet;
    TempDir dir;
    std::filesystem::create_directory(dir.File("app.log.0"));
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 1, 1));  // 512 KiB per file
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const std::string line(999, 'x');
    ASSERT_TRUE(SaveLines(sink, line, 1100));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    auto size = std::filesystem::file_size(dir.File("app.log"));
    EXPECT_LE(size, 1048576u / 2 + 1000);
    EXPECT_EQ(size % 1000, 0u);
    EXPECT_EQ(CountTexts(quiet.texts, "cannot rotate log file " + dir.File("app.log")), 2);
}

// Moved or deleted from outside, the live file is found gone at the next
// size check and opened again by its name.
TEST(FileSinkTest, LiveFileMovedFromOutsideIsOpenedAgain) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    ASSERT_TRUE(SaveLines(sink, "before", 3));
    std::filesystem::rename(dir.File("app.log"), dir.File("moved.log"));
    ASSERT_TRUE(SaveLines(sink, "after", 3));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    // The first record after the move is the one whose check finds it.
    EXPECT_EQ(ReadFile(dir.File("moved.log")), "before\nbefore\nbefore\nafter\n");
    EXPECT_EQ(ReadFile(dir.File("app.log")), "after\nafter\n");
}

// A name of the sink's that is no regular file (a FIFO, with a reader or
// without, at the log file's name, its lock's or the custom file sink's sort
// file's) is refused with its reason at the setting or the enable, never
// waited on: an open for writing waits for a FIFO's reader, one for reading
// for its writer.
TEST(FileSinkTest, ANameThatIsNoRegularFileIsRefusedWithItsReason) {
    struct Case {
        const char* what;
        bool custom;       // the custom file sink, else the file sink
        const char* fifo;  // the name made a FIFO, in the sink's directory
        bool reader;
        bool refused_by_the_setting;
    };
    const Case cases[] = {
        {"a FIFO at the log file's name", false, "app.log", false, true},
        {"a FIFO with a reader at the log file's name", false, "app.log", true, true},
        {"a FIFO at the lock file's name", false, ".app.log.lock", false, false},
        {"a FIFO with a reader at the lock file's name", false, ".app.log.lock", true, false},
        {"a FIFO at the custom sink's lock file's name", true, ".app.log.lock", false, false},
        {"a FIFO at the custom sink's sort file's name", true, ".app.log.sort", false, false},
        {"a FIFO with a reader at the custom sink's sort file's name", true, ".app.log.sort", true,
         false},
    };
    for (const Case& c : cases) {
        const std::string wrong = log_test::RunInChildProcess(
            [&c] {
                QuietErrors quiet;
                TempDir dir;
                const std::string fifo = dir.File(c.fifo);
                if (::mkfifo(fifo.c_str(), 0600) != 0) return std::string("no FIFO");
                const int reader = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                log_test::Checks checks;
                std::unique_ptr<FileBaseSink> sink;
                if (c.custom)
                    sink = std::make_unique<CustomFileSink>("custom_file");
                else
                    sink = std::make_unique<FileSink>("file");
                ResetErrorNo();
                const bool set = sink->SetFileParameters(dir.File("app.log"), 16, 1);
                checks.ExpectEq(set, !c.refused_by_the_setting, "the setting taken");
                if (set) checks.Expect(!LogContext::EnableSink(sink.get()), "the enable refused");
                checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EACCESS), "number");
                checks.ExpectEq(LastMessage(), fifo + " (Not a regular file)", "message");
                if (reader >= 0) ::close(reader);
                return checks.failures;
            },
            std::chrono::seconds(20));
        EXPECT_EQ(wrong, "") << c.what;
    }
}

// The custom file sink's sort file replaced by a FIFO while the sink
// writes through its rotations: never waited on, told once, every record
// written.
TEST(CustomFileSinkTest, SortFileReplacedByAFifoIsNotWaitedOn) {
    EXPECT_EQ(log_test::RunInChildProcess(
                  [] {
                      QuietErrors quiet;
                      TempDir dir;
                      log_test::Checks checks;
                      CustomFileSink sink("custom_file");
                      checks.Expect(sink.SetFileParameters(dir.File("app.log"), 1, 8), "set");
                      checks.Expect(LogContext::EnableSink(&sink), "enabled");
                      const std::string sort = dir.File(".app.log.sort");
                      ::unlink(sort.c_str());
                      checks.Expect(::mkfifo(sort.c_str(), 0600) == 0, "FIFO made");
                      // About three rotations of 1 MiB.
                      constexpr int kLines = 3200;
                      checks.Expect(SaveLines(sink, std::string(999, 'x'), kLines), "saved");
                      checks.Expect(LogContext::DisableSink(&sink), "disabled");
                      uintmax_t bytes = 0;
                      for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
                          if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                              bytes += entry.file_size();
                      checks.ExpectEq(bytes, static_cast<uintmax_t>(kLines) * 1000, "every record written");
                      checks.ExpectEq(CountTexts(quiet.texts, "cannot use sort file: " + sort + " (Not a regular file)"),
                                      1, "the refusal told once");
                      return checks.failures;
                  },
                  std::chrono::seconds(30)),
              "");
}

// The live file replaced by a FIFO while the sink writes: the reopen by its
// name is refused, not waited on; the records meanwhile are counted lost,
// each line told once; with the FIFO gone the file is opened again.
TEST(FileSinkTest, LiveFileReplacedByAFifoIsNotWaitedOn) {
    EXPECT_EQ(log_test::RunInChildProcess(
                  [] {
                      QuietErrors quiet;
                      TempDir dir;
                      const std::string path = dir.File("app.log");
                      log_test::Checks checks;
                      FileSink sink("file");
                      checks.Expect(sink.SetFileParameters(path, 16, 1), "set");
                      checks.Expect(sink.SetIovNum(1), "batch of one");
                      checks.Expect(LogContext::EnableSink(&sink), "enabled");
                      checks.Expect(SaveLines(sink, "before", 3), "before");
                      std::filesystem::rename(path, dir.File("moved.log"));
                      checks.Expect(::mkfifo(path.c_str(), 0600) == 0, "FIFO made");
                      constexpr int kDuring = 30;
                      int64_t now = 1000000;
                      // Every record offered, whether the sink takes it or not.
                      auto save = [&](const std::string& line, int count) {
                          for (int i = 0; i < count; ++i) {
                              auto record = MakeRecord("", line + "\n", log_info, "cam", now += 10000);
                              sink.Save(record);
                          }
                      };
                      save("during", kDuring);
                      ::unlink(path.c_str());
                      save("after", 3);
                      checks.Expect(LogContext::DisableSink(&sink), "disabled");
                      // The first record after the move is the one whose check finds it.
                      checks.ExpectEq(ReadFile(dir.File("moved.log")), std::string("before\nbefore\nbefore\nduring\n"),
                                      "the moved file");
                      checks.ExpectEq(ReadFile(path), std::string("after\nafter\nafter\n"), "the file again");
                      checks.ExpectEq(CountTexts(quiet.texts, "cannot open file: " + path + " (Not a regular file)"), 1,
                                      "the failed open told once");
                      checks.ExpectEq(CountTexts(quiet.texts, "write log failed. log file " + path), 1,
                                      "the loss told once");
                      checks.ExpectEq(CountTexts(quiet.texts, "write log resumed. log file " + path + ": " +
                                                                  std::to_string(kDuring - 1) + " records were lost"),
                                      1, "the loss's count told");
                      return checks.failures;
                  },
                  std::chrono::seconds(20)),
              "");
}

// The same beside the library's other sinks: the dispatcher never waits on
// the FIFO, the console gets every record, a flush marker returns and the
// process ends at once.
TEST(FileSinkTest, LiveFileReplacedByAFifoStopsNoOtherSink) {
    TempDir dir;
    const std::string path = dir.File("app.log");
    constexpr int kRecords = 200;
    const std::string wrong = log_test::RunInChildProcess(
        [&] {
            QuietErrors quiet;
            auto* log = ::vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance();
            log->SetLogLevel("FIFO", ::vantor::qvx::vnlog_wrapper::log_info);
            std::atomic<int> console{0};
            LogContext::Instance()->SetConsoleLogRedirectFunc(
                [&console](LogLevel, const char*, const char* text, int length) {
                    if (std::string(text, static_cast<size_t>(length)).find("record ") != std::string::npos)
                        console.fetch_add(1);
                },
                nullptr, false);
            if (!log->SetFileSinkConfig(path, 16, 1, nullptr, true)) return std::string("no file sink");
            if (!log->ToggleSinkEnable("console", true)) return std::string("no console");
            VNLOG_FMT("FIFO", ::vantor::qvx::vnlog_wrapper::log_info, "record {}", -1);
            log->SendFlushMarker(__FILE__, __LINE__);
            std::filesystem::rename(path, dir.File("moved.log"));
            if (::mkfifo(path.c_str(), 0600) != 0) return std::string("no FIFO");
            for (int i = 0; i < kRecords; ++i) {
                VNLOG_FMT("FIFO", ::vantor::qvx::vnlog_wrapper::log_info, "record {}", i);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            log->SendFlushMarker(__FILE__, __LINE__);
            std::string result;
            if (console.load() != kRecords + 1)
                result += "the console got " + std::to_string(console.load()) + " records; ";
            if (CountTexts(quiet.texts, "cannot open file: " + path + " (Not a regular file)") != 1)
                result += "the failed open not told once; ";
            return result;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(wrong, "");
}

// A program the process starts does not inherit the log file or its lock.
TEST(FileSinkTest, LogFileIsClosedOnExec) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app.log"), 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != dir.File("app.log")) continue;
        ++found;
        int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target;
    }
    EXPECT_EQ(found, 1);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
}

// A rotation whose reopen fails (the directory is gone) leaves the sink
// without a file; it opens it again once the directory is back, and the
// loss is reported twice: when it starts and, with its count, when it ends.
TEST(FileSinkTest, SinkWhoseReopenFailedResumesWhenTheCauseIsGone) {
    QuietErrors quiet;
    TempDir dir;
    const std::string sub = dir.File("sub");
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(sub + "/app.log", 1, 2048));  // 511 bytes per file
    ASSERT_TRUE(sink.SetIovNum(4));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const int kPerPhase = 40;
    int64_t now = 0;
    auto save = [&](int first) {
        for (int k = first; k < first + kPerPhase; ++k) {
            std::string text = "record " + std::to_string(k);
            text.resize(63, '.');
            auto record = MakeRecord("", text + "\n", log_info, "cam", now += 10000);
            sink.Save(record);
        }
    };
    save(0);
    std::filesystem::rename(sub, dir.File("gone"));
    save(kPerPhase);
    std::filesystem::rename(dir.File("gone"), sub);
    save(2 * kPerPhase);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    std::set<int> seen;
    for (const auto& name : log_test::SortedFileNames(sub)) {
        if (name.rfind("app.log", 0) != 0) continue;
        std::istringstream text(ReadFile(sub + "/" + name));
        std::string line;
        while (std::getline(text, line)) {
            ASSERT_EQ(line.size(), 63u) << name;
            seen.insert(std::stoi(line.substr(7)));
        }
    }
    for (int k = 2 * kPerPhase; k < 3 * kPerPhase; ++k) EXPECT_EQ(seen.count(k), 1u) << k;
    const size_t lost = 3 * kPerPhase - seen.size();
    EXPECT_GT(lost, 0u);
    EXPECT_EQ(CountTexts(quiet.texts, "cannot hold file lock: " + sub +
                                          "/.app.log.lock (No such file or directory)"),
              1);
    EXPECT_EQ(CountTexts(quiet.texts, "write log failed. log file " + sub + "/app.log"), 1);
    EXPECT_EQ(CountTexts(quiet.texts, "write log resumed. log file " + sub + "/app.log: " +
                                          std::to_string(lost) + " records were lost"),
              1);
    EXPECT_EQ(CountTexts(quiet.texts, "log file " + sub + "/app.log is open again"), 1);
}

// Losses still open when the sink is disabled are reported then, with their
// count, and not again against the file a later enable opens.
TEST(FileSinkTest, LossesOpenAtDisableAreReportedThen) {
    QuietErrors quiet;
    TempDir dir;
    const std::string sub = dir.File("sub");
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(sub + "/app.log", 16, 1));
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    ASSERT_TRUE(SaveLines(sink, "before", 2));
    std::filesystem::rename(sub, dir.File("gone"));
    // Records reach the moved file until a size check finds it gone and the
    // reopen fails; the rest are lost.
    constexpr int kMoved = 6;
    int64_t now = 100000;
    for (int i = 0; i < kMoved; ++i) {
        auto record = MakeRecord("", "moved\n", log_info, "cam", now += 10000);
        sink.Save(record);
    }
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    const std::string moved = ReadFile(dir.File("gone/app.log"));
    const auto reached = std::count(moved.begin(), moved.end(), '\n') - 2;
    ASSERT_LT(reached, kMoved);
    const std::string lost = std::to_string(kMoved - reached);
    EXPECT_EQ(CountTexts(quiet.texts, "sink disabled. log file " + sub + "/app.log: " + lost +
                                          " records were lost"),
              1);
    std::filesystem::rename(dir.File("gone"), sub);
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    ASSERT_TRUE(SaveLines(sink, "after", 2));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(CountTexts(quiet.texts, "write log resumed"), 0);
    EXPECT_EQ(ReadFile(sub + "/app.log"), moved + "after\nafter\n");
}

// A record that reaches the sink after its switch-off (the dispatcher's,
// that found it on a moment before) opens no file: the sink holds no file
// while it is off, and the next enable opens the one its settings name
// then, the later records going there.
TEST(FileSinkTest, RecordAfterTheSwitchOffOpensNoFile) {
    QuietErrors quiet;
    TempDir dir;
    FileSink sink("file");
    auto save = [&sink](const char* text, int64_t now) {
        auto record = MakeRecord("", text, log_info, "cam", now);
        return sink.Save(record);
    };
    ASSERT_TRUE(sink.SetFileParameters(dir.File("first.log"), 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink) && save("before\n", 10000) && sink.Flush());
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    // Past the pace of the size check.
    EXPECT_FALSE(save("late\n", 100000));
    ASSERT_TRUE(sink.SetFileParameters(dir.File("second.log"), 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink) && save("after\n", 110000));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("first.log")), "before\n");
    EXPECT_EQ(ReadFile(dir.File("second.log")), "after\n");
    EXPECT_EQ(CountTexts(quiet.texts, "records lost") + CountTexts(quiet.texts, "records were lost"), 0);
}

// While the sink has no file, a flush lets no record wait for it: an
// unbuffered record (whose caller waits until the sink lets it go) and the
// partial batch before it are counted lost at once, and the count is exact.
// A file sink of batches of 4 records whose directory was moved away once
// it was on: records reach the moved file until a size check finds it gone
// and the reopen fails (failed, once said).
struct SinkWhoseDirectoryWentAway {
    QuietErrors quiet;
    TempDir dir;
    const std::string sub = dir.File("sub");
    FileSink sink{"file"};
    const std::string failed = "cannot hold file lock: " + sub + "/.app.log.lock";

    ::testing::AssertionResult Start() {
        if (!sink.SetFileParameters(sub + "/app.log", 16, 1) || !sink.SetIovNum(4) ||
            !LogContext::EnableSink(&sink))
            return ::testing::AssertionFailure() << "the sink did not start";
        std::filesystem::rename(sub, dir.File("gone"));
        return ::testing::AssertionSuccess();
    }
};

TEST(FileSinkTest, UnbufferedRecordWithoutAFileIsLetGoAndCounted) {
    SinkWhoseDirectoryWentAway gone;
    ASSERT_TRUE(gone.Start());
    QuietErrors& quiet = gone.quiet;
    TempDir& dir = gone.dir;
    const std::string& sub = gone.sub;
    FileSink& sink = gone.sink;
    const std::string& failed = gone.failed;
    int64_t now = 0;
    int saved = 0;
    while (CountTexts(quiet.texts, failed) == 0 && saved < 1000) {
        auto record = MakeRecord("", "record\n", log_info, "cam", now += 10000);
        sink.Save(record);
        sink.Flush();
        ++saved;
    }
    ASSERT_EQ(CountTexts(quiet.texts, failed), 1);
    auto buffered = MakeRecord("", "buffered\n", log_info, "cam", now += 1);
    sink.Log(buffered);
    auto unbuffered = MakeRecord("", "unbuffered\n", log_err, "cam", now += 1);
    unbuffered->log_info.un_buffered = true;
    sink.Log(unbuffered);
    EXPECT_EQ(buffered.use_count(), 1) << "the sink still holds the buffered record";
    EXPECT_EQ(unbuffered.use_count(), 1) << "the sink still holds the unbuffered record";
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    const std::string moved = ReadFile(dir.File("gone/app.log"));
    const auto reached = std::count(moved.begin(), moved.end(), '\n');
    EXPECT_EQ(moved.find("buffered"), std::string::npos);
    const std::string lost = std::to_string(saved + 2 - reached);
    EXPECT_EQ(CountTexts(quiet.texts, "sink disabled. log file " + sub + "/app.log: " + lost +
                                          " records were lost"),
              1)
        << lost;
}

// While the sink has no file, records and flush markers alike are let go:
// the loss told counts the records alone, so that what was written and what
// was told lost add up to what the host logged.
TEST(FileSinkTest, LostFlushMarkersAreNoLostRecords) {
    SinkWhoseDirectoryWentAway gone;
    ASSERT_TRUE(gone.Start());
    QuietErrors& quiet = gone.quiet;
    FileSink& sink = gone.sink;
    int64_t now = 0;
    int records = 0;
    // Each record followed by a flush marker, as a host that flushes after
    // every record sends.
    for (int i = 0; i < 60 || CountTexts(quiet.texts, gone.failed) == 0; ++i) {
        ASSERT_LT(i, 1000) << "the sink never found its file gone";
        auto record = MakeRecord("", "record\n", log_info, "cam", now += 10000);
        sink.Log(record);
        ++records;
        auto marker = MakeRecord("", "flush marker\n", log_warn, "cam", now += 1);
        marker->log_info.un_buffered = true;
        marker->log_info.flush_marker = true;
        sink.Log(marker);
    }
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    const std::string moved = ReadFile(gone.dir.File("gone/app.log"));
    long written = 0;
    for (size_t at = moved.find("record\n"); at != std::string::npos;
         at = moved.find("record\n", at + 1))
        ++written;
    long told = 0;
    for (const std::string& text : quiet.texts)
        told += log_test::CountsBefore(text, " records were lost");
    EXPECT_EQ(written + told, records) << written << " written, " << told << " told lost";
}

// Every unbuffered record asks for a disk flush: while the file is away the
// failures are told once when they start and once when the file is back,
// not once a record.
TEST(FileSinkTest, FailedDiskFlushesAreToldOncePerRun) {
    QuietErrors quiet;
    TempDir dir;
    const std::string sub = dir.File("sub");
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(sub + "/app.log", 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    int64_t now = 0;
    auto log_unbuffered = [&](int count, int64_t step) {
        for (int i = 0; i < count; ++i) {
            auto record = MakeRecord("", "unbuffered\n", log_err, "cam", now += step);
            record->log_info.un_buffered = true;
            sink.Log(record);
        }
    };
    log_unbuffered(3, 1);
    const std::string failed = "FlushToDisk failed. log file " + sub + "/app.log: ";
    EXPECT_EQ(CountTexts(quiet.texts, "FlushToDisk"), 0);
    // The live file's name taken by a directory: the next size check closes
    // the file and cannot open it again.
    std::filesystem::remove(sub + "/app.log");
    std::filesystem::create_directory(sub + "/app.log");
    log_unbuffered(2000, 10000);
    EXPECT_EQ(CountTexts(quiet.texts, failed), 1);
    EXPECT_EQ(CountTexts(quiet.texts, "FlushToDisk"), 1);
    std::filesystem::remove(sub + "/app.log");
    log_unbuffered(200, 10000);
    EXPECT_EQ(CountTexts(quiet.texts,
                         "FlushToDisk resumed. log file " + sub + "/app.log: FlushToDisk failed "),
              1);
    EXPECT_EQ(CountTexts(quiet.texts, "FlushToDisk"), 2);
    // A second run is told again, and one still open at disable then.
    std::filesystem::remove(sub + "/app.log");
    std::filesystem::create_directory(sub + "/app.log");
    log_unbuffered(100, 10000);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(CountTexts(quiet.texts, failed), 2);
    EXPECT_EQ(
        CountTexts(quiet.texts, "sink disabled. log file " + sub + "/app.log: FlushToDisk failed "),
        1);
    EXPECT_EQ(CountTexts(quiet.texts, "FlushToDisk"), 4);
}

// A child forked during a run of failed flushes is in no run of its own:
// its first failure is told, and its count leaves out the parent's.
TEST(FileSinkTest, ChildForkedDuringFailedDiskFlushesTellsItsOwnRun) {
    QuietErrors quiet;
    TempDir dir;
    const std::string sub = dir.File("sub");
    FileSink sink("file");
    ASSERT_TRUE(sink.SetFileParameters(sub + "/app.log", 16, 1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    int64_t now = 0;
    auto log_unbuffered = [&](int count) {
        for (int i = 0; i < count; ++i) {
            auto record = MakeRecord("", "unbuffered\n", log_err, "cam", now += 10000);
            record->log_info.un_buffered = true;
            sink.Log(record);
        }
    };
    const std::string failed = "FlushToDisk failed. log file " + sub + "/app.log: ";
    std::filesystem::remove(sub + "/app.log");
    std::filesystem::create_directory(sub + "/app.log");
    log_unbuffered(2000);
    ASSERT_EQ(CountTexts(quiet.texts, failed), 1);
    constexpr int kChildRecords = 3;
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        quiet.texts.clear();
        sink.ForgetPendingAfterFork();
        log_unbuffered(kChildRecords);
        if (CountTexts(quiet.texts, failed) != 1) return 2;
        if (!LogContext::DisableSink(&sink)) return 3;
        const std::string own = "sink disabled. log file " + sub + "/app.log: FlushToDisk failed " +
                                std::to_string(kChildRecords) + " times";
        return CountTexts(quiet.texts, own) == 1 ? 0 : 4;
    }));
    EXPECT_EQ(child.WaitExit(), 0);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
}

// A live file whose name can no longer be looked at (its directory lost the
// search permission), but which is still open and writable, stays open: it
// may not have been moved, and a reopen could not succeed. That the name
// could not be checked is said once, with the system's reason.
TEST(FileSinkTest, LiveFileBehindADeniedDirectoryStaysOpen) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  // As another user than root, whom permissions do not stop.
                  if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                      return std::string("cannot leave root");
                  QuietErrors quiet;
                  TempDir dir;
                  const std::string sub = dir.File("sub");
                  std::filesystem::create_directory(sub);
                  log_test::Checks checks;
                  FileSink sink("file");
                  if (!sink.SetFileParameters(sub + "/app.log", 16, 1) || !sink.SetIovNum(1) ||
                      !LogContext::EnableSink(&sink))
                      return std::string("enable");
                  checks.Expect(SaveLines(sink, "before", 2), "before");
                  ::chmod(sub.c_str(), 0600);
                  checks.Expect(SaveLines(sink, "denied", 40), "while denied");
                  ::chmod(sub.c_str(), 0700);
                  LogContext::DisableSink(&sink);
                  std::string expected = "before\nbefore\n";
                  for (int i = 0; i < 40; ++i) expected += "denied\n";
                  checks.ExpectEq(ReadFile(sub + "/app.log"), expected, "file");
                  checks.ExpectEq(CountTexts(quiet.texts, "records lost"), 0, "loss reports");
                  // The name could not be looked at: said once, with why.
                  checks.ExpectEq(CountTexts(quiet.texts, "cannot check the name of log file " +
                                                              sub + "/app.log (Permission denied)"),
                                  1, "the failed look told once");
                  return checks.failures;
              }),
              "");
}

namespace wrapper = ::vantor::qvx::vnlog_wrapper;

// Runs body in a host process of its own (the test's process leaves the
// library unstarted), its standard error into err_path, the console sink
// off and the module HOST at info: the host's exit code (body's), -1 where
// it could not start.
int RunHost(const std::string& err_path, const std::function<int(wrapper::VantorLogWrapper&)>& body,
            std::chrono::seconds bound) {
    kx_test::ChildProcess host;
    if (!host.Fork([&] {
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || ::dup2(err, 2) != 2) return 2;
            auto* log = wrapper::VantorLogWrapper::Instance();
            log->ToggleSinkEnable("console", false);
            log->SetLogLevel("HOST", wrapper::log_info);
            return body(*log);
        }))
        return -1;
    return host.WaitExit(bound);
}

// A host's log in a directory of root's alone, and its standard error's file.
struct LogInRootsOwnDirectory {
    TempDir dir;
    const std::string sub = dir.File("sub");
    const std::string log_path = sub + "/app.log";
    const std::string err_path = dir.File("stderr");
    LogInRootsOwnDirectory() {
        std::filesystem::create_directory(sub);
        ::chmod(sub.c_str(), 0700);
    }
};

// Leaves root for good, as a host that drops its privileges does.
bool DropRoot() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
           ::setresuid(65534, 65534, 65534) == 0;
}

// A host that sets its log as root, in a directory of root's alone, and then
// drops to another user while its threads log: the lock file cannot be
// opened again at the first rotation, nor can the live file be moved aside.
// The records go on to the file open, emptied at the size cap, to the end of
// the run; the lock's refusal is said once.
TEST(FileSinkTest, HostThatDropsRootGoesOnLoggingPastItsRotations) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  if (::geteuid() != 0) return std::string("the host drops root: needs root");
                  const LogInRootsOwnDirectory files;
                  const std::string& sub = files.sub;
                  const std::string& log_path = files.log_path;
                  const std::string& err_path = files.err_path;
                  constexpr int kThreads = 4;
                  constexpr int kBefore = 200;
                  constexpr int kAfter = 4000;
                  const int code = RunHost(err_path, [&](wrapper::VantorLogWrapper& log) {
                      if (!log.SetFileSinkConfig(log_path, 1, 2, nullptr, true)) return 3;
                      std::atomic<int> started{0};
                      std::atomic<bool> dropped{false};
                      std::vector<std::thread> threads;
                      for (int t = 0; t < kThreads; ++t)
                          threads.emplace_back([&, t] {
                              const std::string pad(60, '.');
                              for (int i = 0; i < kBefore + kAfter; ++i) {
                                  if (i == kBefore) {
                                      started.fetch_add(1);
                                      while (!dropped.load()) std::this_thread::yield();
                                  }
                                  VNLOG_FMT("HOST", wrapper::log_info, "thread {} record {} {}", t, i, pad);
                              }
                          });
                      // Dropped while the threads are inside their runs,
                      // before the live file reaches its share.
                      while (started.load() != kThreads) std::this_thread::yield();
                      const bool left_root = DropRoot();
                      dropped.store(true);
                      for (auto& thread : threads) thread.join();
                      if (!left_root) return 4;
                      log.SetUnbufferedLevel(wrapper::log_err);
                      VNLOG_FMT("HOST", wrapper::log_err, "end of the run");
                      return 0;
                  }, std::chrono::seconds(120));
                  log_test::Checks checks;
                  checks.ExpectEq(code, 0, "the host's end");
                  const std::string text = ReadFile(log_path);
                  const std::string errors = ReadFile(err_path);
                  checks.Expect(text.find("end of the run\n") != std::string::npos,
                                "the run's last record is in the file");
                  checks.Expect(text.size() <= 1048576, "the size cap holds: " + std::to_string(text.size()));
                  checks.Expect(errors.find("started afresh") != std::string::npos,
                                "the file is started afresh at its share");
                  auto count = [&](const std::string& part) {
                      int n = 0;
                      for (size_t at = errors.find(part); at != std::string::npos; at = errors.find(part, at + 1)) ++n;
                      return n;
                  };
                  checks.ExpectEq(count("cannot hold file lock: " + sub + "/.app.log.lock (Permission denied)"), 1,
                                  "the lock's refusal told once");
                  checks.ExpectEq(count("records were lost") + count("write log failed"), 0,
                                  "no record lost");
                  if (checks.failures.empty()) return checks.failures;
                  return checks.failures + "error output:\n" + errors.substr(0, 2000);
              }),
              "");
}

// A host that sets its file sink's file on one thread while another
// switches the sink off and on: the enable's check reads the settings
// whole, under the lock their change takes (the thread sanitizer tells a
// read beside the change).
TEST(FileSinkTest, SettingsChangedBesideAnEnableAreReadWhole) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  TempDir dir;
                  const std::string err_path = dir.File("stderr");
                  const int code = RunHost(err_path, [&](wrapper::VantorLogWrapper& log) {
                      if (!log.SetFileSinkConfig(dir.File("a.log"), 8, 3, nullptr, true)) return 3;
                      constexpr int kRounds = 500;
                      std::thread setting([&] {
                          for (int k = 0; k < kRounds; ++k)
                              log.SetFileSinkConfig(dir.File(k % 2 ? "a.log" : "b.log"), 8, 3, nullptr,
                                                    true);
                      });
                      std::thread switching([&] {
                          for (int k = 0; k < kRounds; ++k) {
                              log.ToggleSinkEnable("file", false);
                              log.ToggleSinkEnable("file", true);
                          }
                      });
                      for (int i = 0; i < kRounds; ++i) VNLOG_FMT("HOST", wrapper::log_info, "record {}", i);
                      setting.join();
                      switching.join();
                      return 0;
                  }, std::chrono::seconds(120));
                  log_test::Checks checks;
                  checks.ExpectEq(code, 0, "the host's end");
                  if (checks.failures.empty()) return checks.failures;
                  return checks.failures + "error output:\n" + ReadFile(err_path).substr(0, 3000);
              }),
              "");
}

// A host that dropped root, its log in a directory of root's alone: its
// switch-off and on is refused at the enable, which needs the lock file,
// and the refusal's line says that the sink stays off: the host's records
// reach no file until an enable succeeds.
TEST(FileSinkTest, DroppedRootHostsRefusedEnableSaysTheSinkStaysOff) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  if (::geteuid() != 0) return std::string("the host drops root: needs root");
                  const LogInRootsOwnDirectory files;
                  const int code = RunHost(files.err_path, [&](wrapper::VantorLogWrapper& log) {
                      if (!log.SetFileSinkConfig(files.log_path, 1, 2, nullptr, true)) return 3;
                      VNLOG_FMT("HOST", wrapper::log_info, "as root");
                      if (!DropRoot()) return 4;
                      if (!log.ToggleSinkEnable("file", false)) return 5;
                      if (log.ToggleSinkEnable("file", true)) return 6;
                      VNLOG_FMT("HOST", wrapper::log_info, "after the refusal");
                      log.SendFlushMarker(__FILE__, __LINE__);
                      return 0;
                  }, std::chrono::seconds(60));
                  log_test::Checks checks;
                  checks.ExpectEq(code, 0, "the host's end");
                  const std::string errors = ReadFile(files.err_path);
                  checks.Expect(errors.find("cannot hold file lock: " + files.sub +
                                            "/.app.log.lock (Permission denied); the file sink stays off "
                                            "until an enable succeeds") != std::string::npos,
                                "the refusal's line; error output:\n" + errors.substr(0, 2000));
                  checks.Expect(ReadFile(files.log_path).find("as root\n") != std::string::npos,
                                "the record before the switch-off is in the file");
                  return checks.failures;
              }),
              "");
}

// A full disk (a small file system of the test's own): the loss is counted
// and reported when it starts and, with its count, when writing resumes; the
// record the disk cut off ends its line, so the next one starts its own.
TEST(FileSinkTest, FullDiskLossIsCountedAndEndsAtALineBoundary) {
    const kx_test::IsolatedRun run = kx_test::RunIsolated([] {
        TempDir dir;
        const std::string disk = dir.File("disk");
        std::filesystem::create_directory(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
            std::perror("mount");
            return 2;
        }
        const std::string filler = disk + "/filler";
        std::ofstream(filler) << std::string(32768, 'f');
        log_test::Checks checks;
        {
            QuietErrors quiet;
            FileSink sink("file");
            const std::string path = disk + "/app.log";
            if (!sink.SetFileParameters(path, 16, 1) || !sink.SetIovNum(4) ||
                !LogContext::EnableSink(&sink))
                return 3;
            int64_t now = 0;
            int next = 0;
            auto save = [&](int count) {
                for (int end = next + count; next < end; ++next) {
                    char text[24];
                    std::snprintf(text, sizeof(text), "record %06d", next);
                    std::string line = text;
                    line.resize(99, '.');
                    auto record = MakeRecord("", line + "\n", log_info, "cam", now += 10000);
                    sink.Save(record);
                }
            };
            save(600);  // 60000 bytes for some 32000 free: the disk fills
            std::filesystem::remove(filler);
            save(100);
            LogContext::DisableSink(&sink);
            std::istringstream text(ReadFile(path));
            std::string line;
            size_t whole = 0;
            int cut = 0;
            int last = -1;
            while (std::getline(text, line)) {
                checks.Expect(line.size() <= 99, "a line of two records: " + line);
                if (line.size() == 99) {
                    ++whole;
                    last = std::stoi(line.substr(7, 6));
                } else {
                    ++cut;
                }
            }
            checks.ExpectEq(cut, 1, "records cut off by the full disk");
            checks.ExpectEq(last, 699, "the last record");
            const std::string lost = std::to_string(700 - whole);
            checks.ExpectEq(CountTexts(quiet.texts, "write log failed. log file " + path +
                                                        ": No space left on device;"),
                            1, "reports of the loss");
            checks.ExpectEq(CountTexts(quiet.texts, "write log resumed. log file " + path + ": " +
                                                        lost + " records were lost"),
                            1, "reports of the resumption with " + lost + " lost");
        }
        ::umount(disk.c_str());
        if (!checks.failures.empty()) std::fprintf(stderr, "%s", checks.failures.c_str());
        return checks.failures.empty() ? 0 : 1;
    });
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.code, 0);
}

TEST(FileSinkTest, ShortWriteIsFinishedOrReported) {
    TempDir dir;
    std::string path = dir.File("limited.log");
    pid_t pid = kx_test::ForkChild([&] {
        // A file size limit makes the kernel write only part of the batch.
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        FileStore store;
        store.SetFileName(path);
        if (!store.OpenFile() || !store.SetIovNum(3)) ::_exit(2);
        auto a = MakeRecord("", std::string(59, 'a') + "\n");
        auto b = MakeRecord("", std::string(59, 'b') + "\n");
        bool written = false;
        store.WriteMsg(std::make_unique<SimpleDataMsg>(a), written);
        store.WriteMsg(std::make_unique<SimpleDataMsg>(b), written);
        bool ok = store.WriteMsg(std::make_unique<SimpleDataMsg>(a), written);
        return written && !ok ? 0 : 1;
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid), 0) << "a partly written batch was reported as success";
    EXPECT_EQ(std::filesystem::file_size(path), 100u);
}

// Two processes append to one file and rotate it; no line is lost, doubled
// or torn, and every rotation happens once.
TEST(FileSinkTest, TwoProcessesShareOneRotatingFile) {
    TempDir dir;
    const std::string path = dir.File("shared.log");
    const int kLines = 3000;
    auto writer = [&](int id) {
        LogContext::Instance()->SetErrorOutputConsoleEnable(false);
        FileSink sink("file");
        if (!sink.SetFileParameters(path, 1, 60) || !sink.SetIovNum(4)) ::_exit(2);
        if (!LogContext::EnableSink(&sink)) ::_exit(3);
        int64_t now = 0;
        for (int k = 0; k < kLines; ++k) {
            std::string text = "writer " + std::to_string(id) + " line " + std::to_string(k);
            text.resize(60, '.');
            auto record = MakeRecord("", text + "\n", log_info, "cam", now += 10000);
            if (!sink.Save(record)) ::_exit(4);
        }
        LogContext::DisableSink(&sink);
        ::_exit(0);
    };
    kx_test::ChildProcess first;
    ASSERT_TRUE(first.Fork([&] { return writer(1), 0; }));
    kx_test::ChildProcess second;
    ASSERT_TRUE(second.Fork([&] { return writer(2), 0; }));
    EXPECT_EQ(first.WaitExit(std::chrono::seconds(60)), 0);
    EXPECT_EQ(second.WaitExit(std::chrono::seconds(60)), 0);
    std::set<std::string> seen;
    size_t lines = 0;
    size_t rotated = 0;
    for (const auto& name : log_test::SortedFileNames(dir.path())) {
        if (name.rfind("shared.log", 0) != 0) continue;
        if (name != "shared.log") ++rotated;
        std::istringstream text(ReadFile(dir.File(name)));
        std::string line;
        while (std::getline(text, line)) {
            ++lines;
            EXPECT_EQ(line.size(), 60u) << name;
            EXPECT_TRUE(seen.insert(line).second) << "twice: " << line;
        }
    }
    EXPECT_EQ(lines, 2u * kLines);
    EXPECT_EQ(seen.size(), 2u * kLines);
    EXPECT_GT(rotated, 5u);
    EXPECT_LE(rotated, 60u);
}

// --- Data cache ---------------------------------------------------------------

TEST(DataCacheTest, BlocksHoldWholeRecords) {
    DataCacheProcess process;
    auto exact = MakeRecord("", std::string(16384 - 100, 'a'));
    auto fill = MakeRecord("", std::string(100, 'b'));
    EXPECT_EQ(process.ProcessData(exact), nullptr);
    EXPECT_EQ(process.ProcessData(fill), nullptr);
    EXPECT_EQ(process.free_size(), 0);
    auto next = MakeRecord("", "c");
    auto block = process.ProcessData(next);
    ASSERT_NE(block, nullptr);
    void* data = nullptr;
    unsigned long size = 0;
    block->GetData(data, size);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(static_cast<char*>(data)[16383], 'b');
    auto held = process.FlushCachedData(false);
    ASSERT_EQ(held.size(), 1u);
    held[0]->GetData(data, size);
    EXPECT_EQ(std::string(static_cast<char*>(data), size), "c");
    EXPECT_TRUE(process.FlushCachedData(true).empty());
    // Longer than a block: written together with what was held, in order.
    auto small = MakeRecord("", "d");
    auto huge = MakeRecord("", std::string(20000, 'e'));
    EXPECT_EQ(process.ProcessData(small), nullptr);
    auto both = process.ProcessData(huge);
    ASSERT_NE(both, nullptr);
    both->GetData(data, size);
    EXPECT_EQ(size, 20001u);
    EXPECT_EQ(static_cast<char*>(data)[0], 'd');
    EXPECT_TRUE(process.FlushCachedData(true).empty());
}

TEST(DataCacheTest, DisablingWritesTheHeldRecords) {
    QuietErrors quiet;
    TempDir dir;
    DataCacheSink sink("cache");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("cache.log"), 16, 2));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    for (int i = 0; i < 3; ++i) {
        auto record = MakeRecord("[c]", std::to_string(i) + "\n");
        ASSERT_TRUE(sink.Save(record));
    }
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("cache.log")), "[c]0\n[c]1\n[c]2\n");
    std::string policy;
    sink.config_get_funcs().at("FilePolicy")("FilePolicy", policy);
    EXPECT_EQ(policy, "FixedRotate");
}

TEST(DataCacheTest, DestroyingAnEnabledSinkLosesNothing) {
    QuietErrors quiet;
    TempDir dir;
    {
        DataCacheSink sink("cache");
        ASSERT_TRUE(sink.SetFileParameters(dir.File("cache.log"), 16, 2));
        ASSERT_TRUE(LogContext::EnableSink(&sink));
        auto record = MakeRecord("", "held\n");
        ASSERT_TRUE(sink.Save(record));
    }
    EXPECT_EQ(ReadFile(dir.File("cache.log")), "held\n");
}

TEST(DataCacheTest, RotationWritesHeldRecordsIntoTheOldFile) {
    QuietErrors quiet;
    TempDir dir;
    DataCacheSink sink("cache");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("cache.log"), 1, 1));  // 512 KiB per file
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const std::string line(1023, 'x');
    ASSERT_TRUE(SaveLines(sink, line, 600));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    auto old_size = std::filesystem::file_size(dir.File("cache.log.0"));
    auto live_size = std::filesystem::file_size(dir.File("cache.log"));
    EXPECT_EQ(old_size + live_size, 600u * 1024);
    EXPECT_EQ(old_size % 1024, 0u);
}

// A child made by fork leaves the records its parent's cache holds to the
// parent: each is written once, by the parent, and the child's own record too.
TEST(DataCacheTest, ForkedChildDoesNotWriteTheParentsHeldRecords) {
    QuietErrors quiet;
    TempDir dir;
    DataCacheSink sink("cache");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("cache.log"), 16, 2));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    for (int i = 0; i < 3; ++i) {
        auto record = MakeRecord("[c]", std::to_string(i) + "\n");
        ASSERT_TRUE(sink.Save(record));
    }
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        sink.ForgetPendingAfterFork();
        auto record = MakeRecord("[c]", "child\n");
        sink.Save(record);
        sink.Flush();
        return 0;
    }));
    EXPECT_EQ(child.WaitExit(), 0);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(ReadFile(dir.File("cache.log")), "[c]child\n[c]0\n[c]1\n[c]2\n");
}

// --- SD and TMG sinks ---------------------------------------------------------

TEST(SdSinkTest, EveryEnableStartsANewFile) {
    QuietErrors quiet;
    TempDir dir;
    SdSink sink("sd");
    std::string policy;
    sink.config_get_funcs().at("FilePolicy")("FilePolicy", policy);
    EXPECT_EQ(policy, "sd");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app"), 16, 5));
    ASSERT_TRUE(sink.SetConfig("RotateOnOpen", "true"));
    ResetErrorNo();
    EXPECT_FALSE(LogContext::EnableSink(&sink));
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL));
    EXPECT_EQ(LastMessage(), "cannot support rotate on open, as each time new log file created");
    ASSERT_TRUE(sink.SetConfig("RotateOnOpen", "false"));
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(LogContext::EnableSink(&sink));
        auto record = MakeRecord("", "run " + std::to_string(run) + "\n");
        sink.Save(record);
        ASSERT_TRUE(LogContext::DisableSink(&sink));
    }
    std::vector<std::string> logs;
    for (const auto& name : log_test::SortedFileNames(dir.path()))
        if (name.rfind("app.", 0) == 0) logs.push_back(name);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("app.0.0.", 0), 0u) << logs[0];
    EXPECT_EQ(logs[1].rfind("app.1.1.", 0), 0u) << logs[1];
    EXPECT_EQ(ReadFile(dir.File(logs[1])), "run 1\n");
}

// Names of 231 and 255 bytes through 13 files a session (the file count
// reaches two digits, the name 256 bytes unshortened) and three restarts:
// a name that would not fit is shortened with a hash, every record of the
// last session is kept, and each restart finds the files before it.
TEST(SdSinkTest, LongestNamesLastThroughManyFilesAndRestarts) {
    for (const size_t length : {size_t{231}, size_t{NAME_MAX}}) {
        SCOPED_TRACE(length);
        QuietErrors quiet;
        TempDir dir;
        const std::string path = dir.File(std::string(length, 'n'));
        constexpr int kRestarts = 3;
        constexpr int kLines = 64 * 12 + 32;  // 12 rotations at 64 KiB a file
        const std::string line(1023, 'x');
        for (int run = 0; run < kRestarts; ++run) {
            SdSink sink("sd");
            ASSERT_TRUE(sink.SetFileParameters(path, 1, 15)) << LastMessage();
            ASSERT_TRUE(sink.SetIovNum(1));
            ASSERT_TRUE(LogContext::EnableSink(&sink)) << LastMessage();
            ASSERT_TRUE(SaveLines(sink, line, kLines));
            ASSERT_TRUE(LogContext::DisableSink(&sink));
        }
        EXPECT_EQ(CountTexts(quiet.texts, "cannot"), 0);
        for (const auto& file : log_test::SortedFileNames(dir.path()))
            EXPECT_LE(file.size(), static_cast<size_t>(NAME_MAX)) << file;
        const std::vector<SdPolicy::LogFileItem> items = SdPolicy::GetTargetFileList(path);
        ASSERT_EQ(items.size(), 16u) << "the live file and 15 kept before it";
        EXPECT_EQ(items.front().session_index, kRestarts - 1) << "each restart found the last";
        uint64_t last_session = 0;
        int last_files = 0;
        for (const auto& item : items) {
            if (item.session_index != kRestarts - 1) continue;
            ++last_files;
            last_session += std::filesystem::file_size(item.file_name);
        }
        EXPECT_EQ(last_files, 13);
        EXPECT_EQ(last_session, uint64_t{kLines} * 1024) << "every record of the last session";
    }
}

TEST(TmgSinkTest, StoreRootAndFormatOptions) {
    QuietErrors quiet;
    TempDir dir;
    TmgSink sink("tmg");
    auto get = [&](const std::string& key) {
        std::string value;
        sink.config_get_funcs().at(key)(key, value);
        return value;
    };
    EXPECT_EQ(get("FilePolicy"), "Tmg");
    EXPECT_TRUE(sink.SetConfig("StoreRoot", dir.File("data/log")));
    EXPECT_EQ(get("StoreRoot"), dir.File("data/log") + "/");
    EXPECT_TRUE(sink.SetConfig("StoreRoot", dir.File("data/log2/")));
    EXPECT_EQ(get("StoreRoot"), dir.File("data/log2/"));
    ResetErrorNo();
    EXPECT_FALSE(sink.SetConfig("StoreRoot", ""));
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL));
    EXPECT_EQ(LastMessage(), "filename is empty");
    EXPECT_FALSE(sink.SetConfig("StoreRoot", "/proc/no_such/store"));
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EACCESS));
    EXPECT_EQ(LastMessage(), "cannot access path: /proc/no_such/store");
    EXPECT_EQ(get("StoreRoot"), dir.File("data/log2/"));
    EXPECT_FALSE(sink.SetConfig("DirFormat", "Date"));
    EXPECT_EQ(get("DirFormat"), "Date");
    EXPECT_TRUE(sink.SetConfig("DirFormat", "none"));
}

// A name is refused at the setting when a name the sink makes of it (pid,
// time and sequence added) could be too long for the system; one that
// leaves room is switched on and written.
TEST(TmgSinkTest, NamesWithoutRoomForTheSinksOwnAreRefusedAtTheSetting) {
    QuietErrors quiet;
    TempDir dir;
    struct Case {
        size_t length;
        bool accepted;
    };
    const Case cases[] = {{210, true}, {211, false}, {227, false}, {NAME_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ResetErrorNo();
        TmgSink sink("tmg");
        bool set = sink.SetFileParameters(dir.File(std::string(c.length, 'n')), 1, 1);
        ASSERT_EQ(set, c.accepted) << LastMessage();
        if (!c.accepted) {
            EXPECT_EQ(LastMessage(), "filename is too long");
            continue;
        }
        ASSERT_TRUE(sink.SetConfig("StoreRoot", dir.File("store")));
        ASSERT_TRUE(LogContext::EnableSink(&sink)) << LastMessage();
        EXPECT_TRUE(SaveLines(sink, "fits", 2));
        ASSERT_TRUE(LogContext::DisableSink(&sink));
    }
    EXPECT_EQ(CountTexts(quiet.texts, "too long"), 0);
}

TEST(TmgSinkTest, RotationMovesTheLiveFileIntoTheStore) {
    QuietErrors quiet;
    TempDir dir;
    std::filesystem::create_directories(dir.File("live"));
    TmgSink sink("tmg");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("live/main"), 1, 1));
    ASSERT_TRUE(sink.SetConfig("StoreRoot", dir.File("store")));
    ASSERT_TRUE(sink.SetConfig("DirFormat", "none"));
    ASSERT_TRUE(sink.SetIovNum(1));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    const std::string line(1023, 'x');
    ASSERT_TRUE(SaveLines(sink, line, 700));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    std::vector<std::string> stored;
    for (const auto& name : log_test::SortedFileNames(dir.File("store")))
        stored.push_back(name);
    ASSERT_EQ(stored.size(), 1u);
    std::string pid = std::to_string(::getpid());
    EXPECT_NE(stored[0].find("_" + pid + "_0.0.log"), std::string::npos) << stored[0];
    std::string meta = ReadFile(dir.File("live/.main.meta"));
    EXPECT_NE(meta.find(stored[0] + "\n"), std::string::npos) << meta;
    EXPECT_EQ(meta.substr(meta.size() - dir.File("live/main").size()), dir.File("live/main"));
    // Disabling let go of the per-file lock and deleted it.
    for (const auto& name : log_test::SortedFileNames(dir.File("live")))
        EXPECT_FALSE(name.find("_" + pid + "_0.lock") != std::string::npos) << name;
    // The next enable moves the live file of this run into the store too.
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    EXPECT_EQ(log_test::SortedFileNames(dir.File("store")).size(), 1u);  // Rotate 1 keeps one
}

TEST(CustomFileSinkTest, FormatOptionIsReadOnly) {
    QuietErrors quiet;
    TempDir dir;
    CustomFileSink sink("custom_file");
    std::string value = "untouched";
    sink.config_get_funcs().at("CustomFileFormat")("CustomFileFormat", value);
    EXPECT_EQ(value, "");
    ResetErrorNo();
    EXPECT_FALSE(sink.SetConfig("CustomFileFormat", "%name.log"));
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOENT));
    sink.SetCustomFileNameFormat({"cam"}, {}, "%name_%str.log");
    sink.config_get_funcs().at("CustomFileFormat")("CustomFileFormat", value);
    EXPECT_EQ(value, "%name_%str.log");
    ASSERT_TRUE(sink.SetFileParameters(dir.File("app"), 16, 2));
    ASSERT_TRUE(LogContext::EnableSink(&sink));
    auto record = MakeRecord("", "hello\n");
    sink.Save(record);
    ASSERT_TRUE(LogContext::DisableSink(&sink));
    // Without "%rotate" the index and a dot come first.
    EXPECT_EQ(ReadFile(dir.File("0.app_cam.log")), "hello\n");
    EXPECT_EQ(ReadFile(dir.File(".app.sort")), dir.File("0.app_cam.log") + "\n");
}

// --- System-log sink ----------------------------------------------------------

class PlogSinkTest : public ::testing::Test {
  protected:
    void SetUp() override { kx_plog_reset(); }
    struct Entry {
        int buffer;
        int priority;
        std::string tag;
        std::string text;
    };
    static std::vector<Entry> Entries() {
        std::vector<Entry> out;
        for (size_t i = 0; i < kx_plog_entry_count(); ++i) {
            Entry e;
            char tag[64];
            std::string text(kx_plog_entry_text_length(i) + 1, '\0');
            kx_plog_get_entry(i, &e.buffer, &e.priority, tag, sizeof(tag), text.data(),
                              text.size());
            e.tag = tag;
            text.pop_back();
            e.text = text;
            out.push_back(e);
        }
        return out;
    }
    PlogSink sink_{"plog"};
};

TEST_F(PlogSinkTest, BindSyntax) {
    const std::pair<const char*, bool> cases[] = {
        {"cam:3", true},  {"cam:1,3", true}, {"cam:1,", true},   {"cam", false},
        {":3", false},    {"cam:", false},   {"cam:,3", false},  {"cam:1,,3", false},
        {"cam:3x", false}, {"a:b:1", false}, {"cam:12,255", true},
    };
    for (const auto& [value, ok] : cases) EXPECT_EQ(PlogSink::CheckParam(value), ok) << value;
    ResetErrorNo();
    EXPECT_FALSE(sink_.SetConfig("bind", "cam:"));
    EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL));
    std::string value;
    EXPECT_TRUE(sink_.ConfigGetModuleBind("bind", value));
    EXPECT_EQ(value, "");
}

TEST_F(PlogSinkTest, PriorityTagAndBuffers) {
    for (int level = log_trace; level <= log_critical; ++level) {
        auto record = MakeRecord("[p]", "text\n", static_cast<LogLevel>(level), "cam");
        EXPECT_TRUE(sink_.Save(record));
    }
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 6u);
    for (int level = 0; level < 6; ++level) {
        EXPECT_EQ(entries[level].priority, level + 2);
        EXPECT_EQ(entries[level].buffer, KX_PLOG_DEFAULT_BUFFER);
        EXPECT_EQ(entries[level].tag, "cam");
        EXPECT_EQ(entries[level].text, "[p]text\n");
    }
    kx_plog_reset();
    ASSERT_TRUE(sink_.SetConfig("bind", "cam:3,0"));
    auto cam = MakeRecord("", "c\n", log_warn, "cam");
    auto other = MakeRecord("", "o\n", log_warn, "other");
    sink_.Save(cam);
    sink_.Save(other);
    entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].buffer, 3);
    EXPECT_EQ(entries[1].buffer, KX_PLOG_DEFAULT_BUFFER);
    EXPECT_EQ(entries[1].tag, "cam");
    EXPECT_EQ(entries[2].tag, "other");
    ASSERT_TRUE(sink_.SetConfig("bind", "cam:259"));
    std::string value;
    sink_.ConfigGetModuleBind("bind", value);
    EXPECT_EQ(value, "cam:3 ");
    ASSERT_TRUE(sink_.SetConfig("bind", "cam:1,"));
    value.clear();
    sink_.ConfigGetModuleBind("bind", value);
    EXPECT_EQ(value, "cam:1,0 ");
}

TEST_F(PlogSinkTest, BinaryRecordIsDescribedNotDumped) {
    auto record = log_test::MakeBinaryRecord("[b]", "frame", 100, std::string(100, '\x01'));
    sink_.Save(record);
    auto entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "[b]frame (BIN: 100/100)\n");
}

}  // namespace
}  // namespace vantor::vnlog
