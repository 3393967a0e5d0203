#include <gtest/gtest.h>

#include <cstring>

#include "foundation/any_error.hpp"
#include "foundation/enum_names.hpp"
#include "foundation/errors.hpp"

namespace {

TEST(Rt4EnumNames, StatusConstantAndDisplayNames) {
    auto not_found = kxrt4::status_names::CName(-5);
    ASSERT_TRUE(not_found.has_value());
    EXPECT_STREQ(not_found->text, "KXRT4_STATUS_NOT_FOUND");
    EXPECT_EQ(not_found->length_with_nul, 23u);
    EXPECT_FALSE(kxrt4::status_names::CName(1).has_value());
    EXPECT_FALSE(kxrt4::status_names::CName(-17).has_value());
    EXPECT_STREQ(kxrt4::status_names::DisplayName(kxrt4::Status::Ok), "Ok");
    EXPECT_STREQ(kxrt4::status_names::DisplayName(kxrt4::Status::NotImplemented),
                 "NotImplemented");
    EXPECT_STREQ(kxrt4::status_names::DisplayName(kxrt4::Status::Unknown), "Unknown");
}

TEST(Rt4EnumNames, TypeTags) {
    struct Row {
        int32_t value;
        const char* display;
        const char* cname;
    };
    const Row rows[] = {
        {0x10000, "Tensor", "KXRT4_TYPE_TAG_TENSOR"},
        {0x10101, "Si4x2", "KXRT4_TYPE_TAG_SI4X2"},
        {0x10205, "Bool", "KXRT4_TYPE_TAG_BOOL"},
        {0x20005, "VpuBf16", "KXRT4_TYPE_TAG_VPU_BF16"},
        {0x40105, "Si32BigEndian", "KXRT4_TYPE_TAG_SI32_BIG_ENDIAN"},
        {0x80204, "Ui64", "KXRT4_TYPE_TAG_UI64"},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(kxrt4::type_tag_display_name(r.value), r.display);
        auto c = kxrt4::type_tag_cname(r.value);
        ASSERT_TRUE(c.has_value());
        EXPECT_STREQ(c->text, r.cname);
        EXPECT_EQ(c->length_with_nul, std::strlen(r.cname) + 1);
    }
    EXPECT_EQ(kxrt4::type_tag_display_name(0x10005), nullptr);
}

TEST(Rt4EnumNames, LogLevelNames) {
    EXPECT_EQ(kxrt4::log_level_from_name("Warn"), 3u);
    EXPECT_EQ(kxrt4::log_level_from_name("Off"), 6u);
    EXPECT_FALSE(kxrt4::log_level_from_name("warn").has_value());
    EXPECT_EQ(kxrt4::log_level_display_name(5), nullptr);
    EXPECT_STREQ(kxrt4::log_level_display_name(0), "Trace");
}

TEST(Rt4EnumNames, EnumerationsNumberedFromOne) {
    EXPECT_STREQ(kxrt4::display_name(kxrt4::Kxrt4MemspaceUsage::Internal), "Internal");
    EXPECT_EQ(static_cast<int>(kxrt4::Kxrt4MemspaceUsage::Internal), 7);
    EXPECT_STREQ(kxrt4::display_name(kxrt4::Kxrt4CacheAction::DependOnExternalDataFlow),
                 "DependOnExternalDataFlow");
    EXPECT_STREQ(kxrt4::display_name(kxrt4::Kxrt4InputSemantic::ImageRoi), "ImageRoi");
    EXPECT_STREQ(kxrt4::display_name(kxrt4::Kxrt4TimingKind::SimpleTime), "SimpleTime");
    EXPECT_EQ(kxrt4::display_name(static_cast<kxrt4::Kxrt4MemspaceLocation>(0)), nullptr);
    EXPECT_EQ(kxrt4::display_name(static_cast<kxrt4::Kxrt4MemspaceLocation>(4)), nullptr);
    EXPECT_STREQ(kxrt4::display_name(kxrt4::Kxrt4MemspaceLocation::L2m), "L2m");
}

TEST(Rt4EnumNames, MemoryRequirementText) {
    EXPECT_EQ(kxrt4::Kxrt4MemoryRequirement{}.to_string(),
              "min memory requirement: 0\nstatic memory: 0\ndynamic memory: 0\ninput memory: "
              "0\noutput memory: 0\ntemporary memory: 0\nintermediate memory: 0\n");
    EXPECT_EQ((kxrt4::Kxrt4MemoryRequirement{1, 2, 3, 4, 5, 6, 7}.to_string()),
              "min memory requirement: 1\nstatic memory: 2\ndynamic memory: 3\ninput memory: "
              "4\noutput memory: 5\ntemporary memory: 6\nintermediate memory: 7\n");
}

TEST(Rt4Errors, ErrorTexts) {
    EXPECT_EQ((kxrt4::OutOfBoundError{10, 0, 8}.to_string()),
              "Out of bound: pos=10, buffer_begin=0, buffer_end=8");
    EXPECT_EQ((kxrt4::BadCastError{"u32", 4, 3, 16, "size mismatch"}.to_string()),
              "Fail to cast u32, pos=4, number=3, end_pos=16: size mismatch");
    EXPECT_EQ(kxrt4::UnsupportedMarch{kxrt4::NmuMarch::Nmu30a2p}.to_string(),
              "Unsupported march Nmu30a2p");
    EXPECT_EQ(kxrt4::MultiMarchInstanceError{}.debug_string(), "MultiMarchInstanceError");
}

TEST(Rt4Errors, AnyErrorDisplaysOnlyTheOutermostMessage) {
    kxrt4::AnyError error(kxrt4::Status::BadData, "inner cause");
    error.context("middle").context("outer message");
    EXPECT_EQ(error.to_string(), "outer message");
    EXPECT_EQ(error.status(), kxrt4::Status::BadData);
    ASSERT_EQ(error.chain().size(), 3u);
    EXPECT_EQ(error.chain()[2], "inner cause");
}

}  // namespace
