// Optional driver functions are looked up once in the global scope; each
// case loads a different test driver into a fresh process.
#include <gtest/gtest.h>

#include "compiled_paths.h"
#include "test_util.h"

using qvx_test::CountOccurrences;
using qvx_test::ProbePath;
using qvx_test::RunProcess;

namespace {

// One row of the table: the library handed to the probe, the text the probe must print, and
// whether the pairing error must be logged.
struct SymbolCase {
    const char* name;
    std::string library;  // "-" for none
    const char* expect;
    bool pairing_error;
};

class QvxNmuSymbols : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(QvxNmuSymbols, HolderKeepsWhatTheLookupFound) {
    const SymbolCase& c = GetParam();
    auto result = RunProcess(ProbePath(), {"nmu-symbols", c.library}, {{"KX_NN_LOG_LEVEL", "1"}});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // Matched as one string, so the four lines must follow each other in the order bind, lock,
    // unlock, iova.
    EXPECT_NE(result.output.find(c.expect), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("same=1"), std::string::npos);
    const char* pairing =
        "kx_nmu_core_lock_func_ or kx_nmu_core_unlock_func_ must appear in pairs, please check your system software "
        "version.";
    // Counted rather than searched for, so a row that expects the error also fails if it is logged
    // twice.
    EXPECT_EQ(CountOccurrences(result.output, pairing), c.pairing_error ? 1 : 0) << result.output;
}

// The error depends on the two functions differing: LockWithoutUnlock has lock=1 and unlock=0 and
// expects one message, while Absent has both at 0 and expects none.
INSTANTIATE_TEST_SUITE_P(QvxDriver, QvxNmuSymbols,
    ::testing::Values(SymbolCase{"Absent", "-", "bind=0\nlock=0\nunlock=0\niova=0\n", false},
                      SymbolCase{"AllPresent", NMU_ALL_SO, "bind=1\nlock=1\nunlock=1\niova=1\n", false},
                      SymbolCase{"LockWithoutUnlock", NMU_LOCK_ONLY_SO, "bind=0\nlock=1\nunlock=0\niova=0\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QvxNmuSymbols, AbsentSymbolIsNamedAtDebugLevel) {
    auto with_debug = RunProcess(ProbePath(), {"nmu-symbols", "-"}, {{"KX_NN_LOG_LEVEL", "1"}});
    // The match ends at the prefix, leaving the loader's own text after it unchecked.
    EXPECT_NE(with_debug.output.find("dlsym kx_nmu_map_iova_info failed! Message: "), std::string::npos)
        << with_debug.output;
    auto quiet = RunProcess(ProbePath(), {"nmu-symbols", "-"}, {});
    EXPECT_EQ(quiet.output.find("dlsym kx_nmu_map_iova_info failed"), std::string::npos) << quiet.output;
}

TEST(QvxKxmemSymbol, LevelTwoRequestWithoutLabelledAllocatorUsesCommonOne) {
    auto result = RunProcess(ProbePath(), {"l2m-alloc"}, {});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    // The request must succeed (ret=0) although labelled=0, and with exactly these flags.
    EXPECT_NE(result.output.find("labelled=0\nret=0\nflags=0x204040011\n"), std::string::npos) << result.output;
}

}  // namespace
