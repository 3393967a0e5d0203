// The number forms of the environment variables: a value is a number, with
// blanks around it at most, or it is not read at all.
#include "qvx/utils/env_util.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace {

using vantor::qvx::env::ParseInt;
using vantor::qvx::env::IsNegativeNumber;
using vantor::qvx::env::ParseUnsigned;

struct IntCase {
    const char* text;
    std::optional<int32_t> value;
};

TEST(QvxEnvNumbers, SignedReadsOnlyAWholeNumber) {
    const IntCase cases[] = {
        {"5", 5},
        {"+7", 7},
        {" -3", -3},
        {"\t12\n", 12},
        {"5 ", 5},
        {"0", 0},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        // A number followed by anything but blanks is not read as the number.
        {"2x", std::nullopt},
        {"5MB", std::nullopt},
        {" -3abc", std::nullopt},
        {"5 5", std::nullopt},
        {"1e3", std::nullopt},
        {"3.5", std::nullopt},
        {"0x10", std::nullopt},
        // No number, or one outside 32 bits.
        {"", std::nullopt},
        {" ", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"abc", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const IntCase& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(ParseInt(nullptr), std::nullopt);
}

struct UnsignedCase {
    const char* text;
    std::optional<uint64_t> value;
};

TEST(QvxEnvNumbers, UnsignedReadsOnlyAWholeNumber) {
    const UnsignedCase cases[] = {
        {"1000", 1000},
        {" 1000 ", 1000},
        {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {"0", 0},
        // A negative number is none: it would wrap around to a huge one.
        {"-1", std::nullopt},
        {" -5", std::nullopt},
        {"-18446744073709551615", std::nullopt},
        {"1G", std::nullopt},
        {"10ms", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"ms", std::nullopt},
    };
    for (const UnsignedCase& c : cases) EXPECT_EQ(ParseUnsigned(c.text), c.value) << '"' << c.text << '"';
}

// Tells a refused negative value from one that is no number at all.
TEST(QvxEnvNumbers, NegativeNumberIsAWholeNumberWithAMinus) {
    const std::pair<const char*, bool> cases[] = {
        {"-5", true}, {" -1 ", true}, {"-99999999999999999999", true}, {"-0", true},
        {"5", false}, {"+5", false},  {"-5ms", false}, {"-", false},  {"", false}, {"--5", false},
    };
    for (const auto& [text, negative] : cases) EXPECT_EQ(IsNegativeNumber(text), negative) << '"' << text << '"';
    EXPECT_FALSE(IsNegativeNumber(nullptr));
}

}  // namespace
