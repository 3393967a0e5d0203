// Units of the log core that stand alone: error numbers, OS utilities,
// prefix formatter, rate-limit entries, executor, file store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "executor.h"
#include "log_error_no.h"
#include "os_utils.h"
#include "prefix_formatter.h"
#include "rate_limit.h"
#include "record_block_pool.h"
#include "sink/file_store.h"
#include "test_support.h"

namespace vantor::vnlog {
namespace {

namespace utils = os::utils;

// The error state is taken to be per thread: on a new thread the first text is the empty one,
// whatever earlier tests have set. Without the thread the result would hang on the order in which
// the tests run.
TEST(LogErrorNoTest, ComposedTexts) {
    std::thread([] {
        EXPECT_EQ(GetLastErrorMsg(), "error: :0 0 [no error] \n");
        // The position keeps what follows the last '/', so "a/b/gamma" and 7 show as "gamma:7",
        // followed by the number and its description in brackets. The message slot after the
        // brackets stays empty until SetLastErrorMsg fills it.
        SetLastErrorNoWithPos("a/b/gamma", 7, KX_EPERM);
        EXPECT_EQ(GetLastErrorMsg(), "error: gamma:7 12 [operation is not permitted] \n");
        SetLastErrorMsg("boom");
        EXPECT_EQ(GetLastErrorMsg(), "error: gamma:7 12 [operation is not permitted] boom\n");
        SetLastErrorNoWithPos("x/y/zeta", 84, KX_ENOENT);  // the message stays
        EXPECT_EQ(GetLastErrorMsg(), "error: zeta:84 4 [no such resource exists] boom\n");
        // The reset clears number, position and message together: the text is again the one a new
        // thread starts with, with no "boom" left over.
        ResetErrorNo();
        EXPECT_EQ(GetLastErrorNo(), 0u);
        EXPECT_EQ(GetLastErrorMsg(), "error: :0 0 [no error] \n");
    }).join();
}

TEST(LogErrorNoTest, OutOfRangeNumbersAndCuts) {
    std::thread([] {
        // 17 lies just past the guard value 16, -1 below the range and 1000 far above it. All
        // three are stored as 16, so a number outside the table does not reach the lookup of
        // descriptions.
        for (int value : {17, -1, 1000}) {
            SetLastErrorNoWithPos("f", 1, static_cast<LogErrorNo>(value));
            EXPECT_EQ(GetLastErrorNo(), 16u) << value;
        }
        EXPECT_NE(GetLastErrorMsg().find("[the guard: not a valid log error number]"),
                  std::string::npos);
        // Even a named error number may have no description, and the answer is then a null
        // pointer, which a caller must check before making a string of it.
        EXPECT_EQ(GetErrorNoDescription(KX_EBLOCKSIZEINVALID), nullptr);
        EXPECT_STREQ(GetErrorNoDescription(KX_ETIMEOUT), "operation timeouts");
        // The directory is dropped before the cut: the 31 characters kept are all 'f', where
        // cutting first would have kept "dir/" as part of them.
        SetLastErrorNoWithPos(("dir/" + std::string(40, 'f')).c_str(), 2, KX_EINVAL);
        EXPECT_EQ(std::string(errorno::file), std::string(31, 'f'));
        // A message of 200 characters is cut to its first 127, not refused.
        SetLastErrorMsg(std::string(200, 'm'));
        EXPECT_EQ(std::string(errorno::log_error_msg), std::string(127, 'm'));
    }).join();
}

TEST(LogOsUtils, ValidFileName) {
    struct Case {
        const char* name;
        bool valid;
        // What the check reports for a refused name: the offending character itself, 'a' for an
        // empty name, or 'b' for a byte that cannot start a UTF-8 sequence. It is 0 here for names
        // that pass.
        char bad;
    };
    // 0xC3 0xA9 is a whole two-byte UTF-8 character and passes. 0xC0, 0xF5 and 0xFF begin no UTF-8
    // character and are refused, while a three-byte character cut off by the end of the name (0xE2
    // 0x82) is let through.
    const Case cases[] = {
        {"log/app_1.txt", true, 0}, {"caf\xC3\xA9.log", true, 0}, {"a b", false, ' '},
        {"", false, 'a'},           {"x\xC0y", false, 'b'},       {"x\xFF", false, 'b'},
        {"x\xF5", false, 'b'},      {"a:b", false, ':'},          {"back\\slash-.", true, 0},
        {"cut\xE2\x82", true, 0},
    };
    for (const auto& c : cases) {
        // Cleared for each name, so a character reported for an earlier case cannot satisfy this
        // one.
        char bad = 0;
        EXPECT_EQ(utils::valid_file_name(c.name, bad), c.valid) << c.name;
        if (!c.valid) {
            EXPECT_EQ(bad, c.bad) << c.name;
        }
    }
}

// The three tests that start this program again select this test by name in their filter, and rely
// on its last expectation. A rename must be carried into those filters: by default a filter that
// matches no test also ends with status 0, and they would then pass without checking a thing.
TEST(LogOsUtils, SleepAndThreadId) {
    auto start = std::chrono::steady_clock::now();
    // Zero and a negative time must both return at once. A negative value taken as unsigned would
    // become a very long sleep, which the one-second bound below would show.
    utils::thread_sleep(0);
    utils::thread_sleep(-5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    int tid = utils::get_tid();
    EXPECT_GT(tid, 0);
    EXPECT_LT(tid, 1000000);
    EXPECT_EQ(utils::get_tid(), tid);
    int other = 0;
    // The join comes before the read of other, so the plain int needs no lock. The calling thread
    // is alive throughout, so the system cannot have given its id to the new thread.
    std::thread([&] { other = utils::get_tid(); }).join();
    EXPECT_NE(other, tid);
    // This is the name of the built program, so the expectation must follow a change of the
    // target's name.
    EXPECT_EQ(utils::get_process_name(), "log_units_test");
}

// The first argument is whole up to its NUL: blanks in a program's path
// belong to the path, so the name is what follows its last '/'.
TEST(LogOsUtils, ProcessNameIsTheBaseNameOfTheWholeFirstArgument) {
    using namespace std::string_literals;
    // The command lines are std::string and written with the s suffix because they hold NUL bytes:
    // as plain C strings they would end at the first one and the later arguments would be lost
    // from the case.
    struct Case {
        std::string command_line;  // the bytes of /proc/self/cmdline
        std::string name;
    };
    // In the second row the name is "my demo": the blank stays and the NUL ends it, so "a b" is
    // not looked at. A path that ends in '/' gives an empty name, and one without a closing NUL is
    // read up to the length given.
    const Case cases[] = {
        {"/home/sp ace/my tools/kx_demo\0--flag\0"s, "kx_demo"},
        {"/opt/sp ace/bin/my demo\0a b\0"s, "my demo"},
        {"./kx_demo\0"s, "kx_demo"},
        {"kx_demo\0x\0"s, "kx_demo"},
        {"/usr/bin/"s, ""},
        {"/no/nul/at/end"s, "end"},
        {""s, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utils::process_name_of_command_line(c.command_line.data(), c.command_line.size()),
                  c.name)
            << c.command_line;
}

// A program started by a path with blanks (a checkout under "sp ace") knows
// its name: the test above, run so, finds "log_units_test".
TEST(LogOsUtils, ProgramStartedByAPathWithBlanksKnowsItsName) {
    // readlink writes no NUL. The zeroed array and the byte held back from the size leave the path
    // terminated however long it is.
    char self[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    kx_test::ChildProcess child;
    // The file executed and the first argument are given apart: the program run is this one, while
    // "/opt/sp ace/my tools" need not exist, since it is seen only as text in the child's command
    // line.
    ASSERT_TRUE(child.Exec(kx_test::ExecProgram(
        std::string(self, static_cast<size_t>(length)),
        {"/opt/sp ace/my tools/log_units_test", "--gtest_filter=LogOsUtils.SleepAndThreadId"})));
    EXPECT_EQ(child.WaitExit(), 0);
}

// Started through a path longer than the first 511 bytes of the command
// line (five directories of 120 bytes and a link to this program), the
// program still finds its base name, "log_units_test", in the test above.
TEST(LogOsUtils, ProgramStartedThroughALongPathKnowsItsName) {
    char self[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    log_test::TempDir dir;
    std::string path = dir.path();
    // The directories are named by 120 times 'a' to 'e'. They add 5 * 121 = 605 bytes and the
    // link's name another 15, so the path passes 600 whatever the temporary directory is, while
    // each component stays below the usual limit of 255 bytes for a name.
    for (char part = 'a'; part < 'f'; ++part) {
        path += "/" + std::string(120, part);
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
    }
    path += "/log_units_test";
    ASSERT_GT(path.size(), 600u);
    // With a link, /proc/self/exe in the child leads to the real program, and the long path is in
    // the first argument alone. That argument is what the child has to read its name from.
    ASSERT_EQ(::symlink(self, path.c_str()), 0);
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Exec(
        kx_test::ExecProgram(path, {path, "--gtest_filter=LogOsUtils.SleepAndThreadId"})));
    EXPECT_EQ(child.WaitExit(), 0);
}

// A first argument longer than any path (the bytes read of it end inside a
// middle component) gives way to the program's file: the test above, run so,
// finds "log_units_test".
TEST(LogOsUtils, ProgramWithAFirstArgumentLongerThanAPathKnowsItsName) {
    char self[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    std::string first;
    while (first.size() <= PATH_MAX) first += "/d";
    // The loop ends at the first even length above PATH_MAX, 4098 where PATH_MAX is 4096, so the
    // real name begins beyond the bytes a path-sized buffer can hold.
    first += "/log_units_test";
    kx_test::ChildProcess child;
    // The long text can be passed because the limit on paths applies to the file executed, which
    // is given here by its ordinary path, and not to an argument.
    ASSERT_TRUE(child.Exec(kx_test::ExecProgram(std::string(self, static_cast<size_t>(length)),
                                                {first, "--gtest_filter=LogOsUtils.SleepAndThreadId"})));
    EXPECT_EQ(child.WaitExit(), 0);
}

TEST(LogOsUtils, PathsAndFiles) {
    log_test::TempDir dir;
    // The doubled and the trailing slash are part of the case: access_path has to make the three
    // missing directories from such a path as well.
    std::string nested = dir.File("a/b//c/");
    EXPECT_TRUE(utils::access_path(nested));
    EXPECT_TRUE(utils::exist_path(dir.File("a/b/c")));
    EXPECT_TRUE(utils::get_file_list(dir.File("a/b/c")).empty());  // probe removed

    std::string missing = dir.File("a/new.log");
    // With false a missing file is simply not accessible. With true the question is whether it
    // could be made, and the answer leaves no file behind, as the next expectation checks.
    EXPECT_FALSE(utils::access_file(missing, false));
    EXPECT_TRUE(utils::access_file(missing, true));
    EXPECT_FALSE(utils::exist_file(missing));
    // open_file follows the same flag: without leave to create it returns null and must not make
    // the file as a side effect.
    EXPECT_EQ(utils::open_file(missing, false), nullptr);
    EXPECT_FALSE(utils::exist_file(missing));

    FILE* file = utils::open_file(missing, true);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(utils::write_file(file, "12345", 5));
    EXPECT_EQ(utils::get_file_size(file), 5);
    utils::close_file(file);
    EXPECT_TRUE(utils::access_file(missing, false));

    // A regular file stands where a directory is needed, so "plain/sub" cannot be made however
    // often it is tried.
    std::string blocker = dir.File("plain");
    utils::close_file(utils::open_file(blocker, true));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(utils::access_path(blocker + "/sub"));
    // The lower bound shows that access_path does not give up at its first failure but spends some
    // time before it answers false. A caller on a hot path has to reckon with that wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(14));

    for (const char* name : {"app.log", "app.log.1", "other.log"}) {
        utils::close_file(utils::open_file(dir.File(name), true));
    }
    // A directory whose name has the prefix as well. It must be missing from the list, which is of
    // files: of the names made here, "app.log" and "app.log.1" are left.
    utils::create_path(dir.File("app.d"));
    auto listed = utils::get_prefix_file_list(dir.path(), "app");
    // The order in which a directory is read is not fixed, so the list is sorted before it is
    // compared.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"app.log", "app.log.1"}));

    EXPECT_TRUE(utils::copy_file(dir.File("a/new.log"), dir.File("copy.log")));
    EXPECT_EQ(log_test::ReadFile(dir.File("copy.log")), "12345");
    std::string date, time;
    // The moment of the copy is not known beforehand, so only the widths of the two texts are
    // checked.
    EXPECT_TRUE(utils::get_file_last_change_str(dir.File("copy.log"), date, time));
    EXPECT_EQ(date.size(), 10u);
    EXPECT_EQ(time.size(), 8u);
}

// Each kind of name, as the looks for a file and a directory tell it: only
// a regular file is a file and only a directory a directory (a socket's
// mode shares a bit with each).
TEST(LogOsUtils, ExistFileAndPathTellTheKindOfTheName) {
    // File types are values and not flags: a socket's 0140000 is the regular file's 0100000 plus
    // the directory's 0040000. A test of single bits would call the socket both, so the whole type
    // field has to be compared.
    log_test::TempDir dir;
    utils::close_file(utils::open_file(dir.File("file"), true));
    ASSERT_TRUE(utils::create_path(dir.File("dir")));
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir.File("socket");
    // sun_path is a short array. With a long temporary directory the test stops here instead of
    // copying past its end; the comparison is strict because the copy below takes the NUL too.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding is what makes the socket's name in the directory. It needs neither listen nor a
    // peer.
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    struct Case {
        const char* name;
        bool file;
        bool directory;
    };
    const Case cases[] = {
        {"file", true, false}, {"dir", false, true}, {"fifo", false, false},
        {"socket", false, false}, {"missing", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utils::exist_file(dir.File(c.name)), c.file) << c.name;
        EXPECT_EQ(utils::exist_path(dir.File(c.name)), c.directory) << c.name;
    }
    ::close(sock);
}

// A FIFO where a file is looked for, with its other end open or not: each
// open and look refuses it at once with its reason, never waiting for the
// other end.
TEST(LogOsUtils, AFifoIsRefusedByEveryOpenAtOnce) {
    struct Case {
        const char* what;
        // Calls one utility and tells whether it refused. Both paths are handed over because the
        // copies need a regular file as their other side, while the remaining cases leave plain
        // unused.
        std::function<bool(const std::string& fifo, const std::string& plain)> refused;
    };
    const Case cases[] = {
        {"open_to_read", [](const std::string& fifo, const std::string&) { return utils::open_to_read(fifo) == nullptr; }},
        {"open_to_write", [](const std::string& fifo, const std::string&) { return utils::open_to_write(fifo) == nullptr; }},
        {"open_file", [](const std::string& fifo, const std::string&) { return utils::open_file(fifo, true) == nullptr; }},
        {"copy_file from it", [](const std::string& fifo, const std::string& plain) { return !utils::copy_file(fifo, plain + ".copy"); }},
        {"copy_file to it", [](const std::string& fifo, const std::string& plain) { return !utils::copy_file(plain, fifo); }},
        {"get_file_last_change_str", [](const std::string& fifo, const std::string&) {
             std::string date, time;
             return !utils::get_file_last_change_str(fifo, date, time);
         }},
    };
    for (const Case& c : cases) {
        for (const int other_end : {0, O_RDONLY, O_WRONLY}) {
            // Each case runs in a child with a limit of 10 seconds: an open that waits for the
            // FIFO's other end would otherwise hang the whole test program. The text that comes
            // back names what went wrong and is empty when nothing did.
            const std::string wrong = log_test::RunInChildProcess(
                [&c, other_end] {
                    log_test::TempDir dir;
                    const std::string fifo = dir.File("fifo");
                    const std::string plain = dir.File("plain");
                    // The regular file must exist before the copies, or "copy_file to it" could
                    // fail for want of a source and hide whether the FIFO was refused.
                    utils::close_file(utils::open_file(plain, true));
                    if (::mkfifo(fifo.c_str(), 0600) != 0) return std::string("no FIFO");
                    // A writer's open waits for a reader: one is opened first.
                    const int keep = other_end == O_WRONLY ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
                    const int end = other_end != 0 ? ::open(fifo.c_str(), other_end | O_NONBLOCK) : -1;
                    // Cleared so that the reason read after the call is the utility's own and not
                    // one left by the opens above.
                    errno = 0;
                    std::string said;
                    if (!c.refused(fifo, plain)) said += "not refused; ";
                    else if (errno != utils::kNotRegularFile) said += std::string("reason ") + utils::reason_text(errno) + "; ";
                    if (end >= 0) ::close(end);
                    if (keep >= 0) ::close(keep);
                    return said;
                },
                std::chrono::seconds(10));
            EXPECT_EQ(wrong, "") << c.what << " with the other end " << other_end;
        }
    }
}

// The second attempt comes from the same process, so the lock has to belong to the open file. A
// POSIX record lock belongs to the process, and a second one from here would be granted instead of
// refused.
TEST(LogOsUtils, TryLockFileSeesAHeldLock) {
    log_test::TempDir dir;
    std::string lock = dir.File(".x.lock");
    FILE* held = utils::lock_file(lock);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(utils::try_lock_file(lock), nullptr);
    utils::unlock_file(held);
    FILE* again = utils::try_lock_file(lock);
    EXPECT_NE(again, nullptr);
    utils::unlock_file(again);
}

// The record the prefix tests share. Their expected texts repeat these values, so a change here
// has to be made there too. The broken-down time and system_ts are set independently: the fields
// down to the second come from the first, milliseconds and microseconds from the second.
LogInfo SampleInfo() {
    LogInfo info{};
    info.level = log_warn;
    info.tid = 4711;
    info.pid = 1234;
    // struct tm counts years from 1900 and months from 0, so these values show as 2026 and, for
    // the month 2, as "03".
    info.system_tm.tm_year = 2026 - 1900;
    info.system_tm.tm_mon = 2;
    info.system_tm.tm_mday = 7;
    info.system_tm.tm_hour = 14;
    info.system_tm.tm_min = 5;
    info.system_tm.tm_sec = 9;
    // The last six digits are the part below a second: 042123 microseconds, shown as "042" by %e
    // and as "042123" by %E.
    info.system_ts = 1700000000042123;
    // Wider than 32 bits on purpose: %K shows the low eight hexadecimal digits, "000000ff", and
    // the 0x123 above them must not appear.
    info.mono_ts = 0x12300000000ff;
    std::strcpy(info.file_name, "main_loop");
    info.file_line = 120;
    info.module_name = "default";
    return info;
}

// Formats into a local buffer and takes the text from the start up to the end returned, so no
// closing NUL is needed. A formatter that finds too little room returns the start, which gives an
// empty string.
std::string Render(const PrefixFormatter& formatter, const LogInfo& info) {
    char area[512];
    char* end = formatter.Format(&info, area, sizeof(area));
    return std::string(area, end);
}

// A caller that may not wait finds the lock held (as a child forked without
// the fork handlers may): the time made by arithmetic from the last offset
// is the C library's, across leap days, century years and dates before 1970.
TEST(LogOsUtils, LocalTimeThatMayNotWaitGivesTheCLibrarysTime) {
    struct tm seeded {};
    const time_t now = ::time(nullptr);
    // This call must come before the lock is taken: it leaves behind the offset from which the
    // calls that may not wait work out their time.
    os::utils::local_time(now, &seeded);
    // From here to the unlock the lock is held by this very thread. A local_time call that may
    // wait would wait for itself, which is why the loop passes false, and why its checks are
    // EXPECTs that cannot leave the test with the lock held.
    os::utils::lock_time_for_fork();
    // -1 is the last second before 1970 in UTC. 951868800 is one day after the leap day noted
    // beside it, so 2000-03-01, and 4107542400 is one day after 2100-02-28, which is 2100-03-01
    // because 2100 has no leap day.
    const time_t kCases[] = {now,        0,          -1,         951782400 /* 2000-02-29 */,
                             951868800,  4107456000 /* 2100-02-28 */, 4107542400,
                             -2208988800 /* 1900-01-01 */, 1709251199, 1735689599};
    for (time_t seconds : kCases) {
        struct tm held {};
        os::utils::local_time(seconds, &held, false);
        // The expected fields are those of UTC for the shifted second. One offset, the one in
        // force now, serves every date, so the zone's own rules for 1900 or 2100 play no part and
        // localtime_r would be the wrong thing to compare with.
        const time_t shifted = seconds + seeded.tm_gmtoff;
        struct tm expected {};
        ::gmtime_r(&shifted, &expected);
        EXPECT_EQ(std::make_tuple(held.tm_year, held.tm_mon, held.tm_mday, held.tm_hour,
                                  held.tm_min, held.tm_sec, held.tm_wday, held.tm_yday,
                                  held.tm_gmtoff),
                  std::make_tuple(expected.tm_year, expected.tm_mon, expected.tm_mday,
                                  expected.tm_hour, expected.tm_min, expected.tm_sec,
                                  expected.tm_wday, expected.tm_yday, seeded.tm_gmtoff))
            << seconds;
    }
    os::utils::unlock_time_after_fork();
}

TEST(LogPrefixFormatter, DefaultPatternWorkedExample) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%L][%t][%m-%d][%H:%M:%S:%e][%s:%#][%n][%k]"));
    EXPECT_EQ(formatter.max_len(), 124);
    // The pattern has 12 directives and 13 pieces of plain text around and between them, such as
    // "[" and "][".
    EXPECT_EQ(formatter.tokens().size(), 25u);
    formatter.SetAppName("demo");
    formatter.SetModuleName("default");
    // Once both names are set they are plain text, and the last five tokens, "][", name, "][",
    // name and "]", join into one: 25 - 4 = 21.
    EXPECT_EQ(formatter.tokens().size(), 21u);
    EXPECT_EQ(Render(formatter, SampleInfo()),
              "[W][4711][03-07][14:05:09:042][main_loop:120][demo][default]");
}

TEST(LogPrefixFormatter, Directives) {
    struct Case {
        const char* pattern;
        const char* expected;
    };
    // %y gives the year in four digits, %l the level's whole word and %L its letter. A pattern
    // without directives comes out as it is, and an empty one is accepted and gives an empty
    // prefix.
    const Case cases[] = {
        {"%L%l", "Wwarning"},
        {"%y", "2026"},
        {"%K", "000000ff"},
        {"%e|%E", "042|042123"},
        {"%P", "1234"},
        {"no directive", "no directive"},
        {"", ""},
        {"%s:%#", "main_loop:120"},
    };
    for (const auto& c : cases) {
        PrefixFormatter formatter;
        ASSERT_TRUE(formatter.SetPattern(c.pattern)) << c.pattern;
        EXPECT_EQ(Render(formatter, SampleInfo()), c.expected) << c.pattern;
    }
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("%L%l%S%e%E"));
    LogInfo info = SampleInfo();
    // A level without a name of its own shows as 'N' and "unknown".
    info.level = log_never;
    // A leap second: 60 lies outside the two-digit texts for 0 to 59 and shows as "00". With the 7
    // microseconds below, the digits are "00", "000" and "000007".
    info.system_tm.tm_sec = 60;
    info.system_ts = 1700000000000007;
    EXPECT_EQ(Render(formatter, info), "Nunknown00000000007");
    // A negative level must not become an index before the start of the level names. It falls back
    // to the same text as a level that is too high.
    info.level = static_cast<LogLevel>(-1);
    EXPECT_EQ(Render(formatter, info).substr(0, 8), "Nunknown");
}

TEST(LogPrefixFormatter, RejectedPatternKeepsTheFormatter) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%L]"));
    // "%%" is no escape for a percent sign here, 'q' is no directive, and the last pattern ends
    // right after its '%'. In each case the refusal must leave pattern, length and tokens as
    // "[%L]" made them, not half replaced.
    for (const char* bad : {"%%", "a%q", "end%"}) {
        EXPECT_FALSE(formatter.SetPattern(bad)) << bad;
        EXPECT_EQ(formatter.pattern(), "[%L]");
        EXPECT_EQ(formatter.max_len(), 3);
        EXPECT_EQ(formatter.tokens().size(), 3u);
    }
}

TEST(LogPrefixFormatter, ValueSetters) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%n]"));
    formatter.SetAppName("demo");
    // "[", the name and "]" have become one piece of text, so the longest prefix is now exactly
    // its 6 characters.
    ASSERT_EQ(formatter.tokens().size(), 1u);
    EXPECT_EQ(formatter.max_len(), 6);
    EXPECT_EQ(Render(formatter, SampleInfo()), "[demo]");
    // The first name has already taken the directive's place, so a second one finds nothing to
    // replace. Another name needs SetPattern first, which brings the directive back.
    formatter.SetAppName("other");
    EXPECT_EQ(Render(formatter, SampleInfo()), "[demo]");

    ASSERT_TRUE(formatter.SetPattern("%n|%k|%P"));
    // The set values are cut, not refused: the application's name to 32 characters, the module's
    // to 16 and the process id to 6, so 1234567 shows as "123456". The id set here also wins over
    // the 1234 of the record.
    formatter.SetAppName(std::string(40, 'a'));
    formatter.SetModuleName(std::string(20, 'm'));
    formatter.SetPid(1234567);
    EXPECT_EQ(Render(formatter, SampleInfo()),
              std::string(32, 'a') + "|" + std::string(16, 'm') + "|123456");
    ASSERT_TRUE(formatter.SetPattern("%P"));
    formatter.SetPid(-5);
    EXPECT_EQ(Render(formatter, SampleInfo()), "-5");
}

TEST(LogPrefixFormatter, NoRoomNoPrefix) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%k]"));
    LogInfo info = SampleInfo();
    char area[32];
    // The room is measured against the longest prefix the pattern can give, 2 brackets and 16
    // characters of name, not against this record's. 17 bytes are refused although "[default]"
    // needs 9; with 18 it is written and the end is area + 9.
    EXPECT_EQ(formatter.Format(&info, area, 17), area);  // max_len 18
    EXPECT_EQ(formatter.Format(&info, area, 18), area + 9);
}

// The date-time text is reused within a second; every field that moves must
// still show at once, on the same thread and through the same formatter.
TEST(LogPrefixFormatter, ReusedTextFollowsEveryChange) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%L][%t][%y-%m-%d][%H:%M:%S:%e][%P]"));
    struct Case {
        const char* what;
        // Changes one thing in a fresh sample record, so that a wrong text points to the field
        // whose change was missed.
        void (*change)(LogInfo&);
        const char* expected;
    };
    const Case cases[] = {
        {"same second", [](LogInfo&) {}, "[W][4711][2026-03-07][14:05:09:042][1234]"},
        {"millisecond", [](LogInfo& i) { i.system_ts += 1000; },
         "[W][4711][2026-03-07][14:05:09:043][1234]"},
        {"second", [](LogInfo& i) { i.system_tm.tm_sec = 10; },
         "[W][4711][2026-03-07][14:05:10:042][1234]"},
        {"minute", [](LogInfo& i) { i.system_tm.tm_min = 6; },
         "[W][4711][2026-03-07][14:06:09:042][1234]"},
        {"hour", [](LogInfo& i) { i.system_tm.tm_hour = 15; },
         "[W][4711][2026-03-07][15:05:09:042][1234]"},
        {"day", [](LogInfo& i) { i.system_tm.tm_mday = 8; },
         "[W][4711][2026-03-08][14:05:09:042][1234]"},
        {"month", [](LogInfo& i) { i.system_tm.tm_mon = 3; },
         "[W][4711][2026-04-07][14:05:09:042][1234]"},
        {"year", [](LogInfo& i) { i.system_tm.tm_year = 2027 - 1900; },
         "[W][4711][2027-03-07][14:05:09:042][1234]"},
        {"level", [](LogInfo& i) { i.level = log_err; },
         "[E][4711][2026-03-07][14:05:09:042][1234]"},
        {"thread", [](LogInfo& i) { i.tid = 42; }, "[W][42][2026-03-07][14:05:09:042][1234]"},
        {"process", [](LogInfo& i) { i.pid = 7; }, "[W][4711][2026-03-07][14:05:09:042][7]"},
    };
    for (const auto& c : cases) {
        LogInfo info = SampleInfo();
        c.change(info);
        EXPECT_EQ(Render(formatter, info), c.expected) << c.what;
        // And back: the earlier text is not left behind either.
        EXPECT_EQ(Render(formatter, SampleInfo()), "[W][4711][2026-03-07][14:05:09:042][1234]")
            << c.what;
    }
}

TEST(LogPrefixFormatter, ReusedTextAcrossASecondBoundary) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%H:%M:%S:%e]"));
    LogInfo info = SampleInfo();
    // The last millisecond of 14:05:59 is followed by the first of 14:06:00. Minute, second and
    // millisecond change together, and the step after it stays within the new second, where the
    // text may be reused again.
    info.system_tm.tm_sec = 59;
    info.system_ts = 1700000000999000;
    EXPECT_EQ(Render(formatter, info), "[14:05:59:999]");
    info.system_tm.tm_min = 6;
    info.system_tm.tm_sec = 0;
    info.system_ts = 1700000001000000;
    EXPECT_EQ(Render(formatter, info), "[14:06:00:000]");
    info.system_ts = 1700000001001000;
    EXPECT_EQ(Render(formatter, info), "[14:06:00:001]");
}

// A reused text keeps the fields that move with every record (milli- and
// microseconds, the monotonic counter) in place: each record shows its own,
// wherever they stand among the reused fields, and matches the token walk.
TEST(LogPrefixFormatter, ReusedTextShowsEachRecordsOwnClockFields) {
    struct Case {
        const char* what;
        // Gets the number of the record, 0 to 5, and moves the clock fields by it while the second
        // in system_tm stays the same, so the date-time text can be reused.
        void (*change)(LogInfo&, int);
    };
    const Case cases[] = {
        {"microseconds", [](LogInfo& i, int r) { i.system_ts += r; }},
        {"milliseconds", [](LogInfo& i, int r) { i.system_ts += 1000 * r; }},
        {"monotonic", [](LogInfo& i, int r) { i.mono_ts += 17 * r; }},
        {"thread and clock",
         [](LogInfo& i, int r) {
             // The id changes between one digit and six with each record, so the fields after it
             // stand at another place each time. A clock field written at the place it had in the
             // last record would land in the wrong column.
             i.tid = static_cast<size_t>(r % 2 == 0 ? 7 : 123456);
             i.system_ts += 999 * r;
         }},
        {"line width and clock",
         [](LogInfo& i, int r) {
             i.file_line = r % 2 == 0 ? 5 : 99999;
             i.mono_ts += r;
         }},
    };
    for (const char* pattern :
         {"[%L][%H:%M:%S:%e][%s:%#][%E]", "[%t][%K][%e%E][%s:%#]", "%e%E%K%e%E[%L]"}) {
        PrefixFormatter formatter;
        ASSERT_TRUE(formatter.SetPattern(pattern));
        for (const auto& c : cases) {
            for (int r = 0; r < 6; ++r) {
                LogInfo info = SampleInfo();
                c.change(info, r);
                char walked[256];
                char* pos = walked;
                // Each token writes at pos and returns where the next begins. The walk keeps
                // nothing from one record to the next, which makes it the measure for the text
                // Format puts together with reuse.
                for (PrefixToken* token : formatter.tokens()) pos = token->FormatTo(&info, pos);
                EXPECT_EQ(Render(formatter, info), std::string(walked, pos))
                    << pattern << ", " << c.what << ", record " << r;
            }
        }
    }
}

// The call site is reused with the date-time text: another file or line
// shows at once, also across a second boundary, and the bytes a record holds
// after its file name never show.
TEST(LogPrefixFormatter, ReusedTextFollowsTheCallSite) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%L][%H:%M:%S:%e][%s:%#]"));
    struct Case {
        const char* what;
        void (*change)(LogInfo&);
        const char* expected;
    };
    // "main_loop" ends with its NUL at index 9, and the 'x' bytes start at 10, so the name is the
    // same although the array differs. The shorter name puts a NUL at index 4 and leaves "loop"
    // behind it, which must not show.
    const Case cases[] = {
        {"same site", [](LogInfo&) {}, "[W][14:05:09:042][main_loop:120]"},
        {"line", [](LogInfo& i) { i.file_line = 121; }, "[W][14:05:09:042][main_loop:121]"},
        {"negative line", [](LogInfo& i) { i.file_line = -3; }, "[W][14:05:09:042][main_loop:-3]"},
        {"file", [](LogInfo& i) { std::strcpy(i.file_name, "other.cpp"); },
         "[W][14:05:09:042][other.cpp:120]"},
        {"longer name", [](LogInfo& i) { std::strcpy(i.file_name, "main_loop2"); },
         "[W][14:05:09:042][main_loop2:120]"},
        {"shorter name", [](LogInfo& i) { i.file_name[4] = '\0'; }, "[W][14:05:09:042][main:120]"},
        {"bytes after the name", [](LogInfo& i) { std::memset(i.file_name + 10, 'x', 21); },
         "[W][14:05:09:042][main_loop:120]"},
        {"next second",
         [](LogInfo& i) {
             // Both clocks are moved by a second because the record holds them separately; the
             // part below the second, 042, stays.
             i.system_tm.tm_sec = 10;
             i.system_ts += 1000000;
         },
         "[W][14:05:10:042][main_loop:120]"},
    };
    for (const auto& c : cases) {
        LogInfo info = SampleInfo();
        c.change(info);
        EXPECT_EQ(Render(formatter, info), c.expected) << c.what;
        EXPECT_EQ(Render(formatter, SampleInfo()), "[W][14:05:09:042][main_loop:120]") << c.what;
    }
}

TEST(LogPrefixFormatter, NewPatternOrNamesNeverShowOldText) {
    // Two formatters used in turn on one thread: text kept from one must not be shown by the
    // other, even for the very same record.
    PrefixFormatter first;
    PrefixFormatter second;
    ASSERT_TRUE(first.SetPattern("[%m-%d][%n]"));
    ASSERT_TRUE(second.SetPattern("<%d/%m>"));
    const LogInfo info = SampleInfo();
    first.SetAppName("demo");
    EXPECT_EQ(Render(first, info), "[03-07][demo]");
    EXPECT_EQ(Render(second, info), "<07/03>");
    EXPECT_EQ(Render(first, info), "[03-07][demo]");
    // The same pattern as before, with another name. Kept text recognised by the formatter and its
    // pattern alone would still show "demo".
    ASSERT_TRUE(first.SetPattern("[%m-%d][%n]"));
    first.SetAppName("other");
    EXPECT_EQ(Render(first, info), "[03-07][other]");
    ASSERT_TRUE(first.SetPattern("%d.%m"));
    EXPECT_EQ(Render(first, info), "07.03");
}

TEST(LogPrefixFormatter, ThreadsKeepTheirOwnText) {
    PrefixFormatter formatter;
    ASSERT_TRUE(formatter.SetPattern("[%L][%t][%H:%M:%S:%e]"));
    constexpr int kThreads = 4;
    constexpr int kRecords = 2000;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t) {
        pool.emplace_back([&, t] {
            for (int r = 0; r < kRecords; ++r) {
                LogInfo info = SampleInfo();
                info.tid = static_cast<size_t>(100 + t);
                info.level = r % 3 == 0 ? log_info : log_warn;
                // Each thread moves through its own seconds, several records each.
                int second = (t * 7 + r / 5) % 60;
                // Five records in a row share a second, so text is both reused and replaced.
                // Thread 1 begins at second 7 and reaches 8 with its record 5, which keeps the
                // threads on different seconds for the same record number.
                info.system_tm.tm_sec = second;
                info.system_ts = 1700000000000000 + (r % 1000) * 1000;
                char expected[64];
                std::snprintf(expected, sizeof(expected), "[%c][%d][14:05:%02d:%03d]",
                              r % 3 == 0 ? 'I' : 'W', 100 + t, second, r % 1000);
                // The threads only count. The one expectation is made after all of them have been
                // joined.
                if (Render(formatter, info) != expected) mismatches.fetch_add(1);
            }
        });
    }
    for (auto& thread : pool) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Times are in microseconds and the interval in milliseconds. Decide returns true for a record to
// drop, and sets ended to the number dropped when a drop phase is over.
TEST(LogRateLimitEntry, TenPerSecondThenADropPhase) {
    RateLimiter limiter;
    limiter.Resize(1);
    RateLimitEntry& entry = limiter.entries[0];
    int64_t now = 1000000;
    entry.Arm(now, 10, 1000, 0);
    int32_t ended = 0;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(entry.Decide(now + i, ended)) << i;
    // The eleventh record within the interval starts the drop phase, at now + 10.
    EXPECT_TRUE(entry.Decide(now + 10, ended));
    // These times run from now to now + 980000, all before the phase ends. The first is even
    // earlier than the record that began the phase, and a clock that steps back must not end it.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(entry.Decide(now + 20000 * i, ended));
    EXPECT_EQ(ended, 0);
    // One whole interval after the phase began the record passes, and it reports 1 + 50 = 51
    // dropped ones.
    EXPECT_FALSE(entry.Decide(now + 10 + 1000000, ended));
    EXPECT_EQ(ended, 51);
}

TEST(LogRateLimitEntry, SecondHalfGetsWhatTheFirstLeft) {
    RateLimiter limiter;
    limiter.Resize(1);
    RateLimitEntry& entry = limiter.entries[0];
    int64_t now = 0;
    entry.Arm(now, 10, 1000, 0);
    int32_t ended = 0;
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(entry.Decide(now + i, ended));
    int passed = 0;
    // 600000 microseconds is past the middle of the 1000 ms interval. Six of the ten were used
    // before it, so four of these pass; a fresh allowance for the second half would let all ten
    // through.
    for (int i = 0; i < 10; ++i) passed += entry.Decide(now + 600000 + i, ended) ? 0 : 1;
    EXPECT_EQ(passed, 4);
}

TEST(LogRateLimitEntry, MaxDroppedEndsThePhaseEarly) {
    RateLimiter limiter;
    limiter.Resize(1);
    RateLimitEntry& entry = limiter.entries[0];
    // The interval of 100000 ms is far beyond the times used here, so it cannot end the phase. The
    // limit of 3 does: records 2, 3 and 4 are dropped, and the one at 5 passes and reports them.
    entry.Arm(0, 1, 100000, 3);
    int32_t ended = 0;
    EXPECT_FALSE(entry.Decide(1, ended));
    EXPECT_TRUE(entry.Decide(2, ended));
    EXPECT_TRUE(entry.Decide(3, ended));
    EXPECT_TRUE(entry.Decide(4, ended));
    EXPECT_FALSE(entry.Decide(5, ended));
    EXPECT_EQ(ended, 3);
}

TEST(LogExecutor, PersistentTaskLimitAndStop) {
    std::atomic<int> stops{0};
    {
        // The second argument allows two persistent tasks. The first is the room for one-shot
        // tasks, which this test does not use.
        Executor executor(1024, 2);
        std::atomic<bool> stop{false};
        // The body returns false and so is done after one run, but its place stays taken: the
        // third push is refused whether or not this task has ended by then.
        EXPECT_TRUE(executor.PushPersistentTask([] { return false; },
                                                [&] {
                                                    ++stops;
                                                    return true;
                                                },
                                                kx_threads::ThreadRow::kLogDispatcher));
        EXPECT_TRUE(executor.PushPersistentTask(
            [&] {
                utils::thread_sleep(100);
                return !stop.load();
            },
            [&] {
                stop = true;
                ++stops;
                return true;
            },
            kx_threads::ThreadRow::kLogDispatcher));
        // Clears the number so that the KX_EAGAIN read below can only come from the refused push.
        ResetErrorNo();
        EXPECT_FALSE(executor.PushPersistentTask([] { return false; },
                                                 [&] {
                                                     ++stops;
                                                     return true;
                                                 },
                                                 kx_threads::ThreadRow::kLogDispatcher));
        EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EAGAIN));
    }
    // Checked after the block because the executor's end is what calls the stop functions: one for
    // each accepted task, even the one that had already finished, and none for the refused one.
    EXPECT_EQ(stops.load(), 2);
}

TEST(LogExecutor, ThreadCarriesItsName) {
    // Lives outside the block, so it outlasts the task that writes it. It is read once the
    // executor is gone, without a lock, which relies on the executor's end having waited for the
    // thread.
    std::string name;
    {
        Executor executor(1, 1);
        executor.PushPersistentTask(
            [&] {
                char text[32] = {};
                pthread_getname_np(pthread_self(), text, sizeof(text));
                name = text;
                return false;
            },
            [] { return true; }, kx_threads::ThreadRow::kLogDispatcher);
    }
    // The expected text is spelled as the thread row gives it. Changing the spelling here alone
    // makes the test fail.
    EXPECT_EQ(name, "LogDispacther");
}

#if defined(__x86_64__)
// Opens trapped in a child, each answered EPERM and counted.
std::atomic<int> trapped_opens{0};
// Runs on SIGSYS in place of the refused system call. The kernel skips the call and resumes behind
// it, so the value put in RAX is taken as its result: the C library sees -EPERM and returns -1. An
// atomic add and a store are all a signal handler needs to do here.
void CountTrappedOpen(int, siginfo_t*, void* context) {
    trapped_opens.fetch_add(1);
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}

// A thread the start names opens no descriptor, on either side: naming
// another thread opens its comm file under /proc without close-on-exec, for
// a program started meanwhile to inherit. Every open of a child is trapped
// before it starts the thread, whose body sees its name.
TEST(ThreadStart, NamesTheThreadWithoutOpeningADescriptor) {
    // A seccomp filter cannot be taken off again, so it is installed in a child and leaves the
    // other tests' opens alone. Findings come back as text.
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  struct sigaction action {};
                  action.sa_sigaction = &CountTrappedOpen;
                  action.sa_flags = SA_SIGINFO;
                  // The handler has to be in place before the filter: a trapped call without one
                  // ends the process by SIGSYS.
                  if (sigaction(SIGSYS, &action, nullptr) != 0) return std::string("no handler");
                  // The jumps count the instructions to skip. openat skips two and open skips one,
                  // and both land on the trap in the last line; any other call falls through to
                  // the allow.
                  sock_filter filter[] = {
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 2, 0),
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 1, 0),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
                  };
                  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])),
                                     filter};
                  // Without new privileges ruled out first, the kernel refuses a filter from a
                  // process that lacks the right to administer the system.
                  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                      return std::string("no filter");
                  std::thread thread;
                  char name[16] = {};
                  // The thread is started after the filter, and a new thread inherits its
                  // creator's, so an open on either side is counted. The body reads its own name
                  // through prctl, which opens no file.
                  if (kx_threads::StartThreadNamed("Probe-Named", thread, [&name] {
                          ::prctl(PR_GET_NAME, name, 0, 0, 0);
                      }) != 0)
                      return std::string("no thread");
                  // The join makes the name written by the thread readable here, and no open of
                  // its body can come after the count is read.
                  thread.join();
                  std::string wrong;
                  if (trapped_opens.load() != 0)
                      wrong += std::to_string(trapped_opens.load()) + " opens; ";
                  if (std::string(name) != "Probe-Named") wrong += "named " + std::string(name);
                  return wrong;
              }),
              "");
}

// Every file the library's own utilities open is closed on exec: a program
// the host starts beside a record must not inherit it. Each open or openat
// without O_CLOEXEC in a child is trapped and counted.
TEST(OsUtils, EveryFileTheUtilitiesOpenIsClosedOnExec) {
    // The directory and the source file are made in the parent, before the filter exists, so that
    // their opens are not counted against the utilities.
    const log_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string from = dir.File("from");
    std::FILE* made = std::fopen(from.c_str(), "we");
    ASSERT_NE(made, nullptr);
    std::fputs("kept", made);
    std::fclose(made);
    // The child counts in its own copy of trapped_opens, so what another test's child trapped does
    // not show here.
    EXPECT_EQ(log_test::RunInChildProcess([&] {
                  struct sigaction action {};
                  action.sa_sigaction = &CountTrappedOpen;
                  action.sa_flags = SA_SIGINFO;
                  if (sigaction(SIGSYS, &action, nullptr) != 0) return std::string("no handler");
                  // The flags are the third argument of openat, the second of open.
                  sock_filter filter[] = {
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 4, 0),
                      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 1, 0),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
                      BPF_JUMP(BPF_JMP | BPF_JA, 1, 0, 0),
                      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
                      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CLOEXEC, 0, 1),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
                  };
                  // openat jumps to the load of its third argument and open to the load of its
                  // second, and both then meet at the test of O_CLOEXEC. With the bit set the next
                  // line allows the call, without it one line is skipped and the call is trapped.
                  // Adding an instruction means counting these jumps again.
                  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])),
                                     filter};
                  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
                      return std::string("no filter");
                  std::string date;
                  std::string time;
                  // The results are ignored, since the way the files are opened is all that
                  // counts. A trapped open fails with EPERM and may cut its utility short, but it
                  // has been counted by then.
                  os::utils::get_process_name();
                  os::utils::get_file_last_change_str(from, date, time);
                  os::utils::copy_file(from, dir.File("to"));
                  os::utils::access_file(dir.File("made"), true);
                  os::utils::access_file(from, false);
                  return trapped_opens.load() == 0 ? std::string()
                                                   : std::to_string(trapped_opens.load()) + " opens without close-on-exec";
              }),
              "");
}
#endif

TEST(LogExecutor, OneShotTasksRunInOrderAndDrainOnStop) {
    std::vector<int> order;
    std::mutex mutex;
    {
        // Room for three one-shot tasks. No worker runs yet, so the queue cannot drain meanwhile
        // and the fourth push is certain to find it full.
        Executor executor(3, 4);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(executor.PushOneShotTask([&, i] {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                return true;
            }));
        }
        ResetErrorNo();
        EXPECT_FALSE(executor.PushOneShotTask([] { return true; }));
        EXPECT_EQ(GetLastErrorNo(), static_cast<uint32_t>(KX_EAGAIN));
        // The stop is asked for before a worker is launched, with all three tasks still queued.
        // They must run nonetheless, in the order they were pushed.
        executor.StopOneShotWorker();
        executor.LaunchOneShotWorker();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// A message that hands out a pointer into its own string, without a copy. The pointer is good only
// as long as the message lives, so the store that takes it over must keep it until its batch is
// written.
class TextMsg : public DataMsg {
  public:
    explicit TextMsg(std::string text) : text_(std::move(text)) {}
    void GetData(void*& data, unsigned long& size) override {
        data = text_.data();
        size = text_.size();
    }

  private:
    std::string text_;
};

TEST(LogFileStore, BatchesOfSixtyFour) {
    log_test::TempDir dir;
    FileStore store;
    store.SetFileName(dir.File("batch.log"));
    ASSERT_TRUE(store.LockFile());
    EXPECT_EQ(store.GetLockFileName(), dir.File("batch.log") + ".lock");
    ASSERT_TRUE(store.OpenFile());
    // The file is already open, and the lock was needed only around the opening. Releasing it a
    // second time must do no harm.
    store.UnlockFile();
    store.UnlockFile();
    std::string expected;
    for (int i = 1; i <= 64; ++i) {
        // Starts as true so that WriteMsg has to set it to false itself for the 63 records that
        // only join the batch.
        bool written = true;
        std::string line = std::to_string(i) + "\n";
        expected += line;
        EXPECT_TRUE(store.WriteMsg(std::make_unique<TextMsg>(line), written));
        EXPECT_EQ(written, i == 64) << i;
        // One record short of the batch nothing has reached the file. A crash of the process here
        // would lose all 63.
        if (i == 63) {
            EXPECT_EQ(store.GetFileSize(), 0);
        }
    }
    EXPECT_EQ(log_test::ReadFile(dir.File("batch.log")), expected);
    // Ten records are far from a full batch, so it takes the flush below to bring them to the
    // file. A second flush with nothing pending succeeds as well.
    for (int i = 0; i < 10; ++i) {
        bool written = false;
        store.WriteMsg(std::make_unique<TextMsg>("x"), written);
    }
    EXPECT_TRUE(store.FlushFile());
    EXPECT_EQ(store.GetFileSize(), static_cast<int64_t>(expected.size() + 10));
    EXPECT_TRUE(store.FlushFile());
    bool written = false;
    // Still pending when the file is closed, and the close must write it: 10 bytes of 'x' and 4 of
    // "tail" make the 14 checked below. The second close finds nothing to do.
    store.WriteMsg(std::make_unique<TextMsg>("tail"), written);
    store.CloseFile();
    store.CloseFile();
    EXPECT_EQ(log_test::ReadFile(dir.File("batch.log")).size(), expected.size() + 14);
    // After the close a direct write and a flush to disk both answer false instead of using the
    // closed file.
    EXPECT_FALSE(store.WriteFile("no", 2));
    EXPECT_FALSE(store.FlushToDisk());
}

// The whole batch goes, counted: kept, it would be completed again by every
// later record, each of which would then fail alone.
TEST(LogFileStore, CompleteBatchWithoutAFileIsDroppedAndCounted) {
    FileStore store;
    // A batch of two: the first record is merely gathered and succeeds, the second completes the
    // batch and meets the missing file.
    ASSERT_TRUE(store.SetIovNum(2));
    bool written = false;
    EXPECT_TRUE(store.WriteMsg(std::make_unique<TextMsg>("a"), written));
    EXPECT_FALSE(store.WriteMsg(std::make_unique<TextMsg>("b"), written));
    // Set although the write failed: it tells that the batch was completed and dealt with by this
    // call, and the return value tells how that went.
    EXPECT_TRUE(written);
    EXPECT_EQ(store.PendingCount(), 0u);
    // Taking the count also clears it, as the second call shows, so a loss is reported once.
    EXPECT_EQ(store.TakeLostRecords(), 2u);
    EXPECT_EQ(store.LastWriteError(), 0);
    EXPECT_EQ(store.TakeLostRecords(), 0u);
    EXPECT_TRUE(store.FlushFile());
}

// A message that counts its frees.
class CountedMsg : public TextMsg {
  public:
    CountedMsg(std::string text, int& freed) : TextMsg(std::move(text)), freed_(freed) {}
    ~CountedMsg() override { ++freed_; }

  private:
    // The counter belongs to the test and must outlive the message, and with it any store that
    // still holds the message.
    int& freed_;
};

// A child after a fork lets its parent's batch go without freeing it (the
// fork may be a signal handler's, which may have interrupted the
// allocator): the parent's messages are freed with the child's first batch
// that is written, flushed or dropped, or at the close, never written there
// and never counted lost.
TEST(LogFileStore, AParentsBatchForgottenAfterAForkIsFreedWithTheChildsFirstBatch) {
    struct Way {
        const char* name;
        bool file;        // a file open
        int child_lines;  // the child's own, before the end
        void (*end)(FileStore&);
    };
    // The batch holds four. The child's fourth line completes it in the rows without a closing
    // step; if the parent's three still counted, the child's first line would have done so.
    const Way ways[] = {
        {"a full batch", true, 4, [](FileStore&) {}},
        {"a flush", true, 1, [](FileStore& store) { store.FlushFile(); }},
        {"a close", true, 0, [](FileStore& store) { store.CloseFile(); }},
        {"a close without a file", false, 0, [](FileStore& store) { store.CloseFile(); }},
        {"a full batch without a file", false, 4, [](FileStore&) {}},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        log_test::TempDir dir;
        FileStore store;
        ASSERT_TRUE(store.SetIovNum(4));
        store.SetFileName(dir.File("a.log"));
        if (way.file) {
            ASSERT_TRUE(store.OpenFile());
        }
        int freed = 0;
        bool written = false;
        for (int i = 0; i < 3; ++i)
            store.WriteMsg(std::make_unique<CountedMsg>("parent\n", freed), written);
        // Called directly, without a fork: what matters is what the store does with a batch it has
        // been told to forget. The three messages leave the count at once but are not freed yet.
        store.ForgetPendingAfterFork();
        EXPECT_EQ(freed, 0) << "freed inside the fork's handler";
        EXPECT_EQ(store.PendingCount(), 0u);
        int child_freed = 0;
        for (int i = 0; i < way.child_lines; ++i)
            store.WriteMsg(std::make_unique<CountedMsg>("child\n", child_freed), written);
        way.end(store);
        EXPECT_EQ(freed, 3) << "the parent's messages outlive the child's batch";
        // With no file open the child's own lines are the ones lost, 4 for the full batch and 0
        // for the bare close. The parent's three must not be added.
        EXPECT_EQ(store.TakeLostRecords(), way.file ? 0u : static_cast<uint64_t>(way.child_lines));
        // Both counters are declared after the store and go before it. Closing here makes the
        // messages still held count their frees while the counters exist.
        store.CloseFile();
        EXPECT_EQ(child_freed, way.child_lines);
        if (way.file) {
            std::string expected;
            for (int i = 0; i < way.child_lines; ++i) expected += "child\n";
            EXPECT_EQ(log_test::ReadFile(dir.File("a.log")), expected);
        }
    }
}

TEST(LogFileStore, RenameAndRemove) {
    log_test::TempDir dir;
    // A missing source is no failure: the rename answers true and makes no target. Removing a
    // missing file, further down, does answer false.
    EXPECT_TRUE(FileStore::RenameFile(dir.File("missing"), dir.File("to")));
    EXPECT_FALSE(utils::exist_file(dir.File("to")));
    utils::close_file(utils::open_file(dir.File("from"), true));
    EXPECT_TRUE(FileStore::RenameFile(dir.File("from"), dir.File("to")));
    EXPECT_TRUE(utils::exist_file(dir.File("to")));
    EXPECT_TRUE(FileStore::RemoveFile(dir.File("to")));
    EXPECT_FALSE(FileStore::RemoveFile(dir.File("to")));
    // The directory "sub" does not exist beforehand, so the answer is true only if the missing
    // directory is dealt with too.
    EXPECT_TRUE(FileStore::AccessFile(dir.File("sub/new.log")));
}

}  // namespace
// ---------------------------------------------------------------------------
// The pool of record blocks: a pool of the test's own, beside the process's.

TEST(RecordBlockPool, BlocksAreDistinctOfTheSizeAndComeBackForTheNextTake) {
    static RecordBlockPool pool;
    EXPECT_EQ(pool.Take(), nullptr) << "a block before the size is set";
    ASSERT_TRUE(pool.SetBlockSize(1500));
    // Setting the same size again is accepted, so several users may each set it as long as they
    // agree. Another size is refused once it is fixed.
    EXPECT_TRUE(pool.SetBlockSize(1500));
    EXPECT_FALSE(pool.SetBlockSize(1501)) << "the size is set once";
    // Enough for four whole slabs, so the pool has to map further slabs while earlier blocks are
    // still held.
    constexpr int kBlocks = 4 * RecordBlockPool::kSlabBlocks;
    std::vector<char*> taken;
    for (int i = 0; i < kBlocks; ++i) {
        char* block = pool.Take();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        // Fills the whole block with its number's low byte. Neighbouring blocks differ in it,
        // since the value repeats only after 256 blocks.
        std::memset(block, i & 0xff, 1500);
        taken.push_back(block);
    }
    // Looked at after all blocks are filled: had a later block begun inside an earlier one, the
    // last byte would show the later number. The cast is needed because a plain char may be signed
    // and 200 would then read as -56.
    for (int i = 0; i < kBlocks; ++i)
        EXPECT_EQ(static_cast<unsigned char>(taken[i][1499]), i & 0xff) << "blocks overlap";
    EXPECT_EQ(pool.MappedSlabs(), 4u);
    for (char* block : taken) pool.Give(block);
    std::vector<char*> again;
    for (int i = 0; i < kBlocks; ++i) again.push_back(pool.Take());
    // The pool may hand the blocks out in another order than they came back. Sorted, the two lists
    // compare as sets, and the unchanged counts below show that no new block was made.
    std::sort(taken.begin(), taken.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, taken) << "the blocks given back are the next ones taken";
    EXPECT_EQ(pool.MadeBlocks(), static_cast<uint64_t>(kBlocks));
    EXPECT_EQ(pool.MappedSlabs(), 4u);
    for (char* block : again) pool.Give(block);
}

TEST(RecordBlockPool, LeavesAloneWhatIsNotOneOfItsBlocks) {
    static RecordBlockPool pool;
    ASSERT_TRUE(pool.SetBlockSize(256));
    char* own = pool.Take();
    ASSERT_NE(own, nullptr);
    // A buffer whose line before it looks like a header of block 0.
    alignas(64) static char foreign[64 + 256] = {};
    pool.Give(foreign + 64);
    pool.Give(nullptr);
    char* next = pool.Take();
    EXPECT_NE(next, foreign + 64) << "a foreign buffer was put on the list";
    // The block given back last is the next one taken, and nothing else is on the list at this
    // point.
    pool.Give(own);
    EXPECT_EQ(pool.Take(), own);
}

// Threads take and give back blocks at once, each stamping the blocks it
// holds: a block handed to two threads at a time (a list whose exchange
// missed a take between another thread's look and its own) shows another's
// stamp.
TEST(RecordBlockPool, ThreadsTakingAndGivingBackNeverHoldOneBlockAtOnce) {
    static RecordBlockPool pool;
    ASSERT_TRUE(pool.SetBlockSize(128));
    constexpr int kThreads = 8;
#if defined(__SANITIZE_THREAD__)
    // Fewer rounds, because the thread sanitizer slows each memory access down considerably.
    const int rounds = 2000;
#else
    const int rounds = 20000;
#endif
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            char* held[4];
            for (int round = 0; round < rounds; ++round) {
                // Between one and four blocks, shifted by the thread's number, so neighbouring
                // threads hold different counts in the same round and their takes and gives mix.
                const int n = 1 + (round + t) % 4;
                for (int i = 0; i < n; ++i) {
                    held[i] = pool.Take();
                    if (held[i] == nullptr) {
                        wrong.fetch_add(1);
                        return;
                    }
                    std::memset(held[i], t, 128);
                }
                for (int i = 0; i < n; ++i) {
                    // Looks at bytes 0, 37, 74 and 111, spread over the block. The check must come
                    // before the Give, after which another thread may stamp the block.
                    for (int b = 0; b < 128; b += 37)
                        if (held[i][b] != static_cast<char>(t)) wrong.fetch_add(1);
                    pool.Give(held[i]);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Eight threads hold at most four blocks each, 32 together. More made blocks would mean that
    // some given back were lost from the list.
    EXPECT_LE(pool.MadeBlocks(), static_cast<uint64_t>(kThreads * 4));
}

}  // namespace vantor::vnlog
