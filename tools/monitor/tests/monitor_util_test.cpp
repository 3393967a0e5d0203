// Field splitting, unsigned parsing, the display timer and byte scaling.
#include "monitor_util.h"

#include <gtest/gtest.h>
#include <sys/timerfd.h>

#include <string>
#include <vector>

#include "display.h"

namespace vantor::qvx {
namespace {

// Copies the pieces into strings so that they compare by value with the expected lists.
std::vector<std::string> Fields(const std::string& text, char delimiter) {
    std::vector<std::string> out;
    for (std::string_view field : Split(text, delimiter)) out.emplace_back(field);
    return out;
}

// Empty pieces at the start or in the middle are dropped, but an empty last piece is kept: "a|"
// gives "a" and "". A blank between two delimiters isn't empty, so "a| |b" keeps " " as a field.
TEST(SplitTest, CutsTrimsAndSkipsEmptyPieces) {
    struct Case {
        std::string text;
        char delimiter;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {" Read | 12 | 34 \r\n", '|', {"Read", "12", "34"}},
        {"a||b", '|', {"a", "b"}},
        {"a|", '|', {"a", ""}},
        {"a| |b", '|', {"a", " ", "b"}},
        {"", '|', {""}},
        {"a   b", ' ', {"a", "b"}},
        {"|x", '|', {"x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Fields(c.text, c.delimiter), c.fields) << c.text;
}

// The limit is 2^64 - 1; one more is refused rather than wrapped. Signs, surrounding blanks and
// fractions are refused too, while leading zeros pass.
TEST(ParseUint64Test, AcceptsOnlyPlainDecimalThatFits) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"+5", false, 0},
        {"-5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"15.3", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a parser that returned true without storing would
        // fail even for "0".
        uint64_t value = 12345;
        EXPECT_EQ(ParseUint64(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(TimerFdTest, PeriodIsSecondsAndMilliseconds) {
    TimerFd timer;
    EXPECT_EQ(timer.Fd(), -1);
    ASSERT_EQ(timer.Create(), 0);
    ASSERT_EQ(timer.SetPeriodMs(1500), 0);
    itimerspec spec{};
    ASSERT_EQ(timerfd_gettime(timer.Fd(), &spec), 0);
    EXPECT_EQ(spec.it_interval.tv_sec, 1);
    EXPECT_EQ(spec.it_interval.tv_nsec, 500000000L);
    // This is the time left until the first expiry, already counting down from 1.5 s; the bound
    // leaves half a second for a slow test machine.
    EXPECT_GE(spec.it_value.tv_sec * 1000000000L + spec.it_value.tv_nsec, 1000000000L);
}

TEST(VersionTest, ReadsTwoTwoFour) { EXPECT_EQ(GetVersion(), "2.2.4"); }

// 1536 / 1024 = 1.5 gives 1, 5 and K. For 1048575 the tenths round up to ten and carry into the
// value, giving 1024 K: the unit is not raised to M afterwards.
TEST(ScaleBytesTest, UnitsAndRoundedTenths) {
    struct Case {
        uint64_t bytes;
        uint64_t value;
        uint32_t tenths;
        char unit;
    };
    const Case cases[] = {
        {0, 0, 0, ' '},
        {1023, 1023, 0, ' '},
        {1536, 1, 5, 'K'},
        {1048575, 1024, 0, 'K'},  // 1023.99.. K rounds up to the next whole
        {1073741824, 1, 0, 'G'},
        {2048ull * 1024, 2, 0, 'M'},
        {1036288, 1012, 0, 'K'},
    };
    for (const Case& c : cases) {
        const ScaledValue v = ScaleBytes(c.bytes);
        EXPECT_EQ(v.value, c.value) << c.bytes;
        EXPECT_EQ(v.tenths, c.tenths) << c.bytes;
        EXPECT_EQ(v.unit, c.unit) << c.bytes;
    }
}

}  // namespace
}  // namespace vantor::qvx
