/*
 * Pins what a caller of the C interface can observe: the text of each error code, the version, the
 * SoC name and the layout of the scheduling parameters. Strings are checked by content and, where
 * stability matters, by pointer, so that repeated calls have to return the same storage. The
 * parameterised cases fix exact wordings, and a separate pairwise test covers the wider list of
 * known codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "kx_qvx.h"

namespace {

struct DescCase {
    int32_t code;
    const char* desc;
};

class QvxErrorDesc : public ::testing::TestWithParam<DescCase> {};

TEST_P(QvxErrorDesc, IsTheFixedText) {
    EXPECT_STREQ(kxQVXGetErrorDesc(GetParam().code), GetParam().desc);
    // Compares pointers, not text: a fresh copy for each call would fail here.
    EXPECT_EQ(kxQVXGetErrorDesc(GetParam().code), kxQVXGetErrorDesc(GetParam().code));
}

// Matched byte for byte with the library's fallback text, so the two have to change together.
constexpr const char* kUnknown = "ErrorCode dose not exist, please check error code.";

// Many of the unknown codes sit just past the end of a group, such as -300004 after -300003, so
// extending a group makes its row fail until it is updated.
INSTANTIATE_TEST_SUITE_P(QvxCodes, QvxErrorDesc,
    ::testing::Values(DescCase{0, "Runs successfully"},
                      DescCase{-100001, "Argument is invalid, please check error log"},
                      DescCase{-100004, "QVX unknown error, please check error log"},
                      DescCase{-200002, "Task is timeout, please check error log"},
                      DescCase{-400005, "Memory is Invalid, please check error log"},
                      DescCase{-700001, "The DSP backend is not avalid, please check error log"},
                      DescCase{-700004, "Idma copy failed in DSP backend, please check error log"},
                      DescCase{-700005, "Idma init failed in DSP backend, please check error log"},
                      DescCase{-900002,
                               "Cannot release a context that is being used by an unreleased task, please check "
                               "error log"},
                      DescCase{-100000, kUnknown}, DescCase{-100005, kUnknown}, DescCase{-300004, kUnknown},
                      DescCase{-400008, kUnknown}, DescCase{-500002, kUnknown}, DescCase{-600005, kUnknown},
                      DescCase{-700009, kUnknown}, DescCase{-800007, kUnknown}, DescCase{-900003, kUnknown},
                      DescCase{-1, kUnknown}, DescCase{1, kUnknown}),
    [](const auto& info) {
        // A test name cannot hold a minus sign, so -100001 becomes CodeMinus100001. Widening to 64
        // bits first keeps the negation from overflowing even for the lowest int32_t.
        const int64_t code = info.param.code;
        return std::string(code < 0 ? "CodeMinus" : "Code") + std::to_string(code < 0 ? -code : code);
    });

// A text copied from another code fails in the inner loop, and a code without a text fails against
// kUnknown. The list is kept by hand, so a new code is covered only once it is added here.
TEST(QvxErrorDesc, EveryKnownCodeHasItsOwnText) {
    const int32_t known[] = {0,       -100001, -100002, -100003, -100004, -200001, -200002, -200003, -200004, -300001,
                             -300002, -300003, -400001, -400002, -400003, -400004, -400005, -400006, -400007, -500001,
                             -600001, -600002, -600003, -600004, -700001, -700002, -700003, -700004, -700005, -700006,
                             -700007, -700008, -800001, -800002, -800003, -800004, -800005, -800006, -900001, -900002};
    for (int32_t a : known) {
        EXPECT_STRNE(kxQVXGetErrorDesc(a), kUnknown) << a;
        for (int32_t b : known) {
            if (a != b) {
                EXPECT_STRNE(kxQVXGetErrorDesc(a), kxQVXGetErrorDesc(b)) << a << " " << b;
            }
        }
    }
}

TEST(QvxVersion, IsFixedAndStable) {
    EXPECT_STREQ(kxQVXGetVersion(), "3.13.6");
    EXPECT_EQ(kxQVXGetVersion(), kxQVXGetVersion());
}

TEST(QvxSocName, IsFirstLineOfDeviceTreeModelOrEmpty) {
    std::ifstream model("/sys/firmware/devicetree/base/model");
    // Stays empty where the file cannot be opened. The library must then return an empty string
    // and not null, from which no std::string can be built.
    std::string expected;
    if (model.is_open()) std::getline(model, expected);
    EXPECT_EQ(std::string(kxQVXGetSocName()), expected);
    EXPECT_EQ(kxQVXGetSocName(), kxQVXGetSocName());
}

// Callers compile these offsets into their own binaries, so a moved field would be misread without
// any compile error. The checked fields start 8 bytes apart and the whole takes 32.
TEST(QvxSchedParam, LayoutIsFixed) {
    EXPECT_EQ(sizeof(kxQVXSchedParam), 32u);
    EXPECT_EQ(offsetof(kxQVXSchedParam, priority), 0u);
    EXPECT_EQ(offsetof(kxQVXSchedParam, customId), 8u);
    EXPECT_EQ(offsetof(kxQVXSchedParam, backend), 16u);
    EXPECT_EQ(offsetof(kxQVXSchedParam, deviceId), 24u);
}

}  // namespace
