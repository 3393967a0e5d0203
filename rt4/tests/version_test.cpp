#include <gtest/gtest.h>

#include <string>

#include "foundation/handle.hpp"
#include "foundation/version.hpp"
#include "kxrt4/kxrt4_version.h"

namespace {

using kxrt4::Version;

Kxrt4Version handle_of(const Version& v) { return kxrt4::handle::borrowed(&v); }

TEST(Rt4Version, RuntimeVersion) {
    Kxrt4Version first{}, second{};
    ASSERT_EQ(kxrt4GetToolkitVersion(&first), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4GetToolkitVersion(&second), KXRT4_STATUS_OK);
    EXPECT_EQ(first.object, second.object);
    EXPECT_EQ(first.owner & 7, 1u);
    const char* text = nullptr;
    ASSERT_EQ(kxrt4VersionGetCString(first, &text), KXRT4_STATUS_OK);
    EXPECT_STREQ(text, "4.8.0");
    Kxrt4SemanticVersion semantic{};
    ASSERT_EQ(kxrt4VersionGetSemantic(first, &semantic), KXRT4_STATUS_OK);
    EXPECT_EQ(semantic.major, 4u);
    EXPECT_EQ(semantic.minor, 8u);
    EXPECT_EQ(semantic.patch, 0u);
    EXPECT_EQ(semantic.reserved, 0u);
    EXPECT_STREQ(semantic.pre_release, "");
    EXPECT_STREQ(semantic.extra, "");
    const char* hash = nullptr;
    ASSERT_EQ(kxrt4VersionGetCommitHash(first, &hash), KXRT4_STATUS_OK);
    EXPECT_EQ(std::string(hash).size(), 40u);
    EXPECT_EQ(std::string(hash).find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Rt4Version, FullString) {
    EXPECT_EQ(Version(4, 7, 5, "", "", 0, "h").full_string(), "4.7.5");
    EXPECT_EQ(Version(4, 7, 5, "rc1", "", 0, "h").full_string(), "4.7.5rc1");
    EXPECT_EQ(Version(4, 7, 5, "rc1", "build7", 0, "h").full_string(), "4.7.5rc1.build7");
    EXPECT_EQ(Version(10, 0, 12, "", "x", 0, "h").full_string(), "10.0.12.x");
    Version bad(1, 2, 3, std::string("a\xFF" "b"), "", 0, "h");
    EXPECT_EQ(bad.full_string(), "1.2.3a\xEF\xBF\xBD" "b");
    EXPECT_EQ(bad.pre_release(), std::string("a\xFF" "b"));
}

TEST(Rt4Version, Comparison) {
    Kxrt4Version runtime{};
    ASSERT_EQ(kxrt4GetToolkitVersion(&runtime), KXRT4_STATUS_OK);
    const std::string hash(kxrt4_version::runtime_version().commit_hash());
    struct Case {
        Version lhs;
        Version rhs;
        int expected;
    };
    const Case cases[] = {
        {Version(4, 7, 5, "", "", 0, "a"), Version(4, 10, 0, "", "", 0, "a"), -1},
        {Version(4, 7, 5, "a", "", 0, "a"), Version(4, 7, 5, "", "", 0, "a"), 1},
        {Version(4, 7, 5, "", "", 0, "a"), Version(4, 7, 5, "", "", 0, "a"), 0},
        {Version(4, 7, 5, "", "", 1, "a"), Version(4, 7, 5, "", "", 0, "z"), 1},
        {Version(4, 7, 5, "", "b", 0, "a"), Version(4, 7, 5, "", "ba", 0, "a"), -1},
        {Version(4, 7, 5, "", "", 0, "a"), Version(4, 7, 5, "", "", 0, "b"), -1},
        {Version(4, 7, 4, "z", "z", 1, "z"), Version(4, 7, 5, "", "", 0, ""), -1},
    };
    for (const auto& c : cases) {
        int32_t result = 7;
        ASSERT_EQ(kxrt4VersionCompare(handle_of(c.lhs), handle_of(c.rhs), &result), KXRT4_STATUS_OK);
        EXPECT_EQ(result, c.expected) << c.lhs.full_string() << " vs " << c.rhs.full_string();
    }
    Version model(4, 8, 0, "", "", 0, hash);
    int32_t result = 7;
    ASSERT_EQ(kxrt4VersionCompare(runtime, runtime, &result), KXRT4_STATUS_OK);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(kxrt4VersionCompare(runtime, handle_of(model), &result), KXRT4_STATUS_OK);
    EXPECT_EQ(result, 1);
}

TEST(Rt4Version, NullObjectsAndNullOutParameters) {
    Kxrt4SemanticVersion semantic{9, 9, 9, 9, nullptr, nullptr};
    EXPECT_EQ(kxrt4VersionGetSemantic(Kxrt4Version{}, &semantic), KXRT4_STATUS_NULL_OBJECT);
    EXPECT_EQ(semantic.major + semantic.minor + semantic.patch + semantic.reserved, 0u);
    EXPECT_STREQ(semantic.pre_release, "");
    EXPECT_STREQ(semantic.extra, "");
    EXPECT_EQ(kxrt4VersionGetSemantic(Kxrt4Version{}, nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4GetToolkitVersion(nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    Kxrt4Version runtime{};
    ASSERT_EQ(kxrt4GetToolkitVersion(&runtime), KXRT4_STATUS_OK);
    int32_t result = 5;
    EXPECT_EQ(kxrt4VersionCompare(runtime, Kxrt4Version{}, &result), KXRT4_STATUS_NULL_OBJECT);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(kxrt4VersionCompare(runtime, runtime, nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    const char* text = nullptr;
    EXPECT_EQ(kxrt4VersionGetCommitHash(Kxrt4Version{}, &text), KXRT4_STATUS_NULL_OBJECT);
    EXPECT_STREQ(text, "");
}

TEST(Rt4Version, TagBytes) {
    EXPECT_EQ(std::string(KXRT4_VERSION.data, KXRT4_VERSION.length), "4.8.0");
    EXPECT_EQ(std::string(KXRT4_VERSION_WITH_TAG.data, KXRT4_VERSION_WITH_TAG.length),
              std::string("\0\nKXRT4_VERSION = \"4.8.0\"\n\0", 27));
    const std::string hash(KXRT4_GIT_HASH.data, KXRT4_GIT_HASH.length);
    EXPECT_EQ(hash.size(), 40u);
    EXPECT_EQ(std::string(KXRT4_GIT_HASH_WITH_TAG.data, KXRT4_GIT_HASH_WITH_TAG.length),
              std::string("\0\nKXRT4_GIT_HASH = \"", 20) + hash + std::string("\"\n\0", 3));
    EXPECT_EQ(KXRT4_GIT_HASH_WITH_TAG.length, 63u);
    const std::string epoch = std::to_string(KXRT4_SOURCE_DATE_EPOCH);
    EXPECT_EQ(std::string(KXRT4_SOURCE_DATE_EPOCH_WITH_TAG.data,
                          KXRT4_SOURCE_DATE_EPOCH_WITH_TAG.length),
              std::string("\0\nKXRT4_SOURCE_DATE_EPOCH = ", 28) + epoch + std::string("\n\0", 2));
}

}  // namespace
