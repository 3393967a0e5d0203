// What the command line turns into: defaults, the run length from a number
// or a time, argument forms, and the unit list as typed.
#include "monitor_option.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor::qvx {
namespace {

MonitorOption Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "zrt_qvx_monitor");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ParseOptions(static_cast<int>(args.size()), argv.data());
}

TEST(MonitorOptionTest, ValidCommandLines) {
    struct Case {
        std::vector<std::string> args;
        uint32_t delay, iterations, freq, duration;
        bool batch;
        std::vector<std::string> units;
    };
    const Case cases[] = {
        {{}, 1000, kIterateForever, 500, 0, false, {}},
        {{"-t", "10", "-d", "3000"}, 3000, 3, 500, 10, false, {}},
        {{"-t", "2", "-d", "500"}, 500, 4, 500, 2, false, {}},
        {{"--delay=250", "-f1000", "--number", "7", "-b"}, 250, 7, 1000, 0, true, {}},
        {{"-d", "100", "-d", "200"}, 200, kIterateForever, 500, 0, false, {}},
        {{"-e", "nmu,DSP", "--enable", ",Gdc,,", "stray"}, 1000, kIterateForever, 500, 0, false,
         {"nmu", "DSP", "Gdc"}},
        {{"-e", "gdc,gdc"}, 1000, kIterateForever, 500, 0, false, {"gdc", "gdc"}},
    };
    for (const Case& c : cases) {
        const MonitorOption option = Parse(c.args);
        std::string shown;
        for (const std::string& a : c.args) shown += "[" + a + "]";
        ASSERT_TRUE(option.valid) << shown;
        EXPECT_EQ(option.delay, c.delay) << shown;
        EXPECT_EQ(option.iterations, c.iterations) << shown;
        EXPECT_EQ(option.sample_freq, c.freq) << shown;
        EXPECT_EQ(option.duration, c.duration) << shown;
        EXPECT_EQ(option.batch, c.batch) << shown;
        EXPECT_EQ(option.units, c.units) << shown;
    }
}

// A run time whose milliseconds do not fit in 32 bits still gives the
// number of updates it holds.
TEST(MonitorOptionTest, LongDurationCountsInSixtyFourBits) {
    const MonitorOption option = Parse({"-t", "5000000", "-d", "10000"});
    ASSERT_TRUE(option.valid);
    EXPECT_EQ(option.iterations, 500000u);
}

// Every numeric option is read in 64 bits: a value that 32 bits would cut
// into the range is refused, and the option keeps its default.
TEST(MonitorOptionTest, ValuesBeyondThirtyTwoBitsAreRefused) {
    const std::vector<std::string> cases[] = {
        {"-d", "4294967396"},  {"--delay=-4294966296"}, {"-f", "4294967306"}, {"-f", "-4294966796"},
        {"-n", "4294967297"},  {"-n", "2147483648"},    {"-t", "4294967297"}, {"--time=-4294967295"},
    };
    for (const std::vector<std::string>& args : cases) {
        const MonitorOption option = Parse(args);
        EXPECT_FALSE(option.valid) << args[0] << " " << args.back();
        EXPECT_EQ(option.delay, 1000u);
        EXPECT_EQ(option.sample_freq, 500u);
    }
}

TEST(MonitorOptionTest, VerboseFlagIsSet) {
    g_verbose = false;
    EXPECT_TRUE(Parse({"--verbose"}).valid);
    EXPECT_TRUE(g_verbose);
    g_verbose = false;
}

}  // namespace
}  // namespace vantor::qvx
