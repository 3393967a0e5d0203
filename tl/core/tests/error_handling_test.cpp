/*
 * Checks how a trap reports and ends the process, and that the version functions agree with the
 * version data. Each trap runs in a death-test child, while the parent matches the signal that
 * ended it and the text on its stderr. The version tests run in the test process itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/version.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

// The logged position is inside the header, not at the caller, so moving the trapping line there
// breaks this pattern. The directory before Support may vary.
TEST(TrapDeathTest, LogsThePositionOfTheTrapHeaderThenTheMessageAndStopsWithSigtrap) {
  EXPECT_EXIT(
      {
        test::prepareTrapChild();
        trap("Unexpected value");
      },
      ::testing::KilledBySignal(SIGTRAP),
      ::testing::ContainsRegex("\\[2\\] trapped at [^\n]*Support/ErrorHandling\\.h, line 16\n\\[2\\] Unexpected value\n"));
}

// The default logger of the child, on stderr where the death test reads.
void useStderrDefaultLogger() {
  // spdlog throws when a logger name is registered twice; this is called only inside death-test
  // children, each its own process.
  auto logger = spdlog::stderr_logger_st("trap-test-stderr");
  // The fixed word "default" marks what went through this logger, and the later tests search for
  // it.
  logger->set_pattern("default %l|%v");
  spdlog::set_default_logger(logger);
}

// test::prepareTrapChild is left out so that the lines reach the default logger; the core file
// limit is therefore set to zero here by hand.
TEST(TrapDeathTest, WithoutCallbackBothLinesGoToTheDefaultLoggerAtCritical) {
  EXPECT_EXIT(
      {
        rlimit noCore = {};
        setrlimit(RLIMIT_CORE, &noCore);
        useStderrDefaultLogger();
        trap("Unexpected value");
      },
      ::testing::KilledBySignal(SIGTRAP),
      ::testing::ContainsRegex("default critical[|]trapped at [^\n]*Support/ErrorHandling\\.h, line 16\n"
                               "default critical[|]Unexpected value\n"));
}

TEST(TrapDeathTest, WithCallbackTheDefaultLoggerWritesNothing) {
  EXPECT_EXIT(
      {
        useStderrDefaultLogger();
        test::prepareTrapChild();
        trap("Unexpected value");
      },
      ::testing::KilledBySignal(SIGTRAP),
      ::testing::AllOf(::testing::HasSubstr("[2] Unexpected value\n"), ::testing::Not(::testing::HasSubstr("default"))));
}

// A std::string message works as well as a literal, and trapAt prints the position it is given,
// even a line of -3.
TEST(TrapDeathTest, BuiltMessagesAndTrapAtPositionsAreLoggedUnchanged) {
  EXPECT_KXTL_TRAP(trap(std::string("unknown element type: ") + "ui8"), "unknown element type: ui8");
  EXPECT_EXIT(
      {
        test::prepareTrapChild();
        trapAt("some/file.cpp", -3, "negative line");
      },
      ::testing::KilledBySignal(SIGTRAP), ::testing::HasSubstr("[2] trapped at some/file.cpp, line -3\n[2] negative line\n"));
}

// The handler returns, so raising the signal once would let the child run on; it must still die of
// SIGTRAP.
TEST(TrapDeathTest, StillStopsWhenTheTrapSignalIsCaught) {
  EXPECT_EXIT(
      {
        test::prepareTrapChild();
        std::signal(SIGTRAP, [](int) {});
        trap("caught");
      },
      ::testing::KilledBySignal(SIGTRAP), ::testing::HasSubstr("[2] caught\n"));
}

TEST(Version, FunctionsReturnTheDataSymbols) {
  // EXPECT_EQ on C strings compares addresses, so the function must return the symbol itself and
  // not an equal copy.
  EXPECT_EQ(getKXTLVersion(), KXTL_VERSION);
  EXPECT_EQ(getKXTLGitHash(), KXTL_GIT_HASH);
  EXPECT_EQ(getKXTLSourceDateEpoch(), KXTL_SOURCE_DATE_EPOCH);
}

TEST(Version, ValuesHaveTheirForms) {
  const std::string version = KXTL_VERSION;
  // MatchesRegex must match the whole string, so a suffix after the third number fails.
  EXPECT_TRUE(::testing::Matches(::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"))(version)) << version;
  const std::string hash = KXTL_GIT_HASH;
  EXPECT_TRUE(::testing::Matches(::testing::MatchesRegex("[0-9a-f]{40}"))(hash)) << hash;
  EXPECT_GE(KXTL_SOURCE_DATE_EPOCH, 0);
}

TEST(Version, TaggedLinesReadAsEmptyAndCarryNameAndValue) {
  struct Case {
    const char *tagged;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {KXTL_VERSION_WITH_TAG, std::string("\nKXTL_VERSION = \"") + KXTL_VERSION + "\"\n"},
      {KXTL_GIT_HASH_WITH_TAG, std::string("\nKXTL_GIT_HASH = \"") + KXTL_GIT_HASH + "\"\n"},
      {KXTL_SOURCE_DATE_EPOCH_WITH_TAG,
       "\nKXTL_SOURCE_DATE_EPOCH = " + std::to_string(getKXTLSourceDateEpoch()) + "\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.tagged[0], '\0');
    EXPECT_STREQ(c.tagged, "");
    // The text starts after the leading NUL, so reading from one byte further on gives the line up
    // to its own terminator.
    EXPECT_EQ(std::string(c.tagged + 1), c.expected);
  }
}

} // namespace
} // namespace kxtl
