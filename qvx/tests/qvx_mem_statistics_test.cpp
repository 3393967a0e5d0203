/*
 * Prints the table of recorded memory to a file in a temporary directory and compares that text
 * with rows built here in the same column widths. The tests share one statistics singleton, so
 * each calls Start first with its own file, often with an interval long enough that only explicit
 * Print calls write. Records come straight from Insert with made-up addresses, or through the
 * allocation functions once the configuration switch is on. The last tests cover Start itself:
 * interval limits, the printer thread and a path that cannot be opened at first.
 */
#include <sys/stat.h>

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kx_qvx_sys.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/mem_statistics.h"
#include "test_util.h"

using vantor::qvx::MemStatistics;

namespace {

// Long enough that the printer thread never prints while a test runs.
constexpr uint64_t kQuietInterval = 3600 * 1000;

std::string Row(const std::string& user, const std::string& usage, uint64_t total) {
    return fmt::format("{:<40}{:<20}{:<20}\n", user, usage, total);
}

// Only the first title is dropped, so this suits a file holding one table; tests that print more
// often read the file themselves.
std::string Table(const std::string& file) {
    std::string text = qvx_test::ReadFile(file);
    // Drop the title line, which carries the time.
    size_t eol = text.find('\n');
    EXPECT_EQ(text.rfind("[QVX][STATISTICS][", 0), 0u) << text;
    return eol == std::string::npos ? text : text.substr(eol + 1);
}

class QvxStatistics : public ::testing::Test {
protected:
    // Tests leave records behind in the singleton and still compare whole tables, so within one
    // process they rely on Start discarding what was recorded before.
    void SetUp() override { MemStatistics::GetInstance().Start(dir_.File("stats.txt"), kQuietInterval); }
    qvx_test::TempDir dir_;
    // Row takes a number for its last column, so only its first 60 characters (40 + 20) serve here
    // and the size title is added apart.
    const std::string header_ = Row("User", "Usage", 0).substr(0, 60) + fmt::format("{:<20}\n", "Size(Byte)");
};

TEST_F(QvxStatistics, EmptyTableHasTitleAndColumnsOnly) {
    MemStatistics::GetInstance().Print();
    EXPECT_EQ(Table(dir_.File("stats.txt")), header_);
}

TEST_F(QvxStatistics, GroupsByUserAndDetailUsage) {
    MemStatistics& s = MemStatistics::GetInstance();
    s.Insert(0x1000, 136, "Others", KX_QVX_MEM_DETAIL_OTHERS);
    s.Insert(0x2000, 120, "Others", KX_QVX_MEM_DETAIL_OTHERS);
    s.Insert(0x3000, 7, "User", KX_QVX_MEM_DETAIL_TEMPORARY);
    s.Insert(0x4000, 8, "User", KX_QVX_MEM_DETAIL_USER);
    s.Insert(0x5000, 9, "Odd", static_cast<kxQvxMemDetailUsage>(7));
    s.Print();
    // 136 and 120 share user and usage and merge into 256. Users come in text order, but usages
    // within a user do not: User precedes Temporary. Usage 7 has a blank name, yet its 9 bytes
    // count. Blank lines follow a table with rows, not an empty one.
    EXPECT_EQ(Table(dir_.File("stats.txt")), header_ + Row("Odd", "", 9) + Row("Others", "Others", 256) +
                                                 Row("User", "User", 8) + Row("User", "Temporary", 7) + "\n\n");
}

TEST_F(QvxStatistics, DuplicateInsertKeepsOneRecord) {
    MemStatistics& s = MemStatistics::GetInstance();
    s.Insert(0x1000, 10, "User", KX_QVX_MEM_DETAIL_USER);
    s.Insert(0x1000, 10, "User", KX_QVX_MEM_DETAIL_USER);
    s.Print();
    EXPECT_EQ(Table(dir_.File("stats.txt")), header_ + Row("User", "User", 10) + "\n\n");
}

TEST_F(QvxStatistics, ReusedAddressErasesOnlyNewestRecord) {
    MemStatistics& s = MemStatistics::GetInstance();
    s.Insert(0x1000, 10, "A", KX_QVX_MEM_DETAIL_USER);
    // Size and user differ from the record at this address, so a second record is kept beside the
    // first. The first Erase takes B's 20 bytes; A's 10 stay listed, though no longer reachable by
    // address.
    s.Insert(0x1000, 20, "B", KX_QVX_MEM_DETAIL_USER);
    s.Erase(0x1000);
    s.Erase(0x1000);   // no record left under the index
    s.Erase(0x99999);  // never recorded
    s.Print();
    EXPECT_EQ(Table(dir_.File("stats.txt")), header_ + Row("A", "User", 10) + "\n\n");
}

TEST_F(QvxStatistics, LongUserIsWrittenWhole) {
    std::string user(50, 'u');
    MemStatistics::GetInstance().Insert(0x1, 3, user.c_str(), KX_QVX_MEM_DETAIL_PADDING);
    MemStatistics::GetInstance().Print();
    EXPECT_EQ(Table(dir_.File("stats.txt")), header_ + user + fmt::format("{:<20}{:<20}\n", "Padding", 3) + "\n\n");
}

TEST_F(QvxStatistics, MemoryFunctionsRecordWhileSwitchIsOn) {
    vantor::qvx::Configuration::GetInstance().enable_mem_statistics_ = true;
    kxQVXSysMem a{}, b{};
    ASSERT_EQ(kxQVXMallocMem(&a, 136, false, KX_QVX_MEM_USAGE_DSP, 0, "Others", KX_QVX_MEM_DETAIL_OTHERS,
                             KX_QVX_MEM_LOCATION_DEFAULT),
              0);
    ASSERT_EQ(kxQVXMalloc(&b, 120, 0), 0);
    MemStatistics::GetInstance().Print();
    ASSERT_EQ(kxQVXFree(&a), 0);
    ASSERT_EQ(kxQVXFree(&b), 0);
    MemStatistics::GetInstance().Print();
    vantor::qvx::Configuration::GetInstance().enable_mem_statistics_ = false;
    std::string text = qvx_test::ReadFile(dir_.File("stats.txt"));
    // kxQVXMalloc takes no user or usage; its buffer is listed under User for both.
    EXPECT_NE(text.find(Row("Others", "Others", 136) + Row("User", "User", 120) + "\n\n"), std::string::npos) << text;
    // The second table is empty again.
    EXPECT_EQ(text.substr(text.size() - header_.size()), header_) << text;
}

TEST_F(QvxStatistics, FreeOfUnrecordedBufferStillSucceeds) {
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMalloc(&mem, 64, 0), 0);
    // Turned on only after the allocation, so the free finds no record to erase; it must still
    // release the buffer and clear the address.
    vantor::qvx::Configuration::GetInstance().enable_mem_statistics_ = true;
    EXPECT_EQ(kxQVXFree(&mem), 0);
    vantor::qvx::Configuration::GetInstance().enable_mem_statistics_ = false;
    EXPECT_EQ(mem.virAddr, nullptr);
}

TEST(QvxStatisticsStart, ZeroIntervalUsesDefault) {
    qvx_test::TempDir dir;
    MemStatistics::GetInstance().Start(dir.File("s.txt"), 0);
    EXPECT_EQ(MemStatistics::GetInstance().PrintIntervalMs(), 1000u);
}

// What a negative value read as unsigned becomes: the wait must still be
// a positive time, not one that wraps and prints back to back.
TEST(QvxStatisticsStart, IntervalBeyondTheClockIsCut) {
    qvx_test::TempDir dir;
    MemStatistics::GetInstance().Start(dir.File("s.txt"), std::numeric_limits<uint64_t>::max() - 4);
    const uint64_t interval = MemStatistics::GetInstance().PrintIntervalMs();
    EXPECT_EQ(interval, MemStatistics::kLongestPrintIntervalMs);
    // Converting to the clock's finer unit multiplies the count, so too large an interval would
    // overflow here, or later when added to the current time.
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::milliseconds(interval));
    EXPECT_GT(wait.count(), 0);
    EXPECT_GT(std::chrono::steady_clock::now() + wait, std::chrono::steady_clock::now());
}

TEST(QvxStatisticsStart, PrinterAppendsTablesAtItsInterval) {
    // Outlives the statistics singleton, whose printer runs until exit.
    static qvx_test::TempDir dir;
    MemStatistics::GetInstance().Start(dir.File("s.txt"), 5);
    // Bounded wait for two tables.
    for (int i = 0; i < 2000; ++i) {
        // Titles are counted because a table without rows has one too; 2000 sleeps of 5 ms bound
        // the wait near ten seconds.
        if (qvx_test::CountOccurrences(qvx_test::ReadFile(dir.File("s.txt")), "[QVX][STATISTICS][") >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(qvx_test::CountOccurrences(qvx_test::ReadFile(dir.File("s.txt")), "[QVX][STATISTICS]["), 2);
}

// The directory is made only after the first Print, so the row found after the second shows that a
// failed write drops no record.
TEST(QvxStatisticsStart, UnwritablePathKeepsRecords) {
    qvx_test::TempDir dir;
    const std::string later = dir.File("later");
    const std::string file = later + "/stats.txt";
    MemStatistics& s = MemStatistics::GetInstance();
    s.Start(file, kQuietInterval);
    s.Insert(0x10, 1, "User", KX_QVX_MEM_DETAIL_USER);
    s.Print();  // its directory is not there yet
    ASSERT_EQ(mkdir(later.c_str(), 0700), 0);
    s.Print();
    EXPECT_NE(qvx_test::ReadFile(file).find(Row("User", "User", 1)), std::string::npos);
    s.Erase(0x10);
}

}  // namespace
