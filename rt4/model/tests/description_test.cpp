/*
 * Drives the description function table as a caller would: a handle is created from a string or a
 * byte block, read back through the public getters, then destroyed. Non-empty data is borrowed, so
 * a getter returns the caller's own pointer and the bytes must outlive the handle. Bad arguments
 * come back as a status, except a misaligned handle pointer, which stops the process.
 */
#include "description.h"

#include <gtest/gtest.h>

#include "kxrt4/kxrt4_model.h"

namespace {

TEST(DescriptionTest, CreateStringAndReadBack) {
    static const char text[] = "abc";
    Kxrt4ObjectHandle d{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string(text, &d), 0);
    EXPECT_EQ(d.owner & 7, 3u);
    int32_t category = 0;
    EXPECT_EQ(kxrt4DescriptionGetCategory(d, &category), 0);
    EXPECT_EQ(category, 1);
    Kxrt4Array data{};
    EXPECT_EQ(kxrt4DescriptionGetData(d, &data), 0);
    EXPECT_EQ(data.data, text);
    EXPECT_EQ(data.len, 3u);
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&d), 0);
    // Destroy zeroes both words, so a repeated destroy would see the empty handle that
    // DestroyOfNothing accepts.
    EXPECT_EQ(d.object, 0u);
    EXPECT_EQ(d.owner, 0u);
}

TEST(DescriptionTest, EmptyStringGivesTheDefault) {
    Kxrt4ObjectHandle d{};
    ASSERT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("", &d), 0);
    Kxrt4Array data{};
    EXPECT_EQ(kxrt4DescriptionGetData(d, &data), 0);
    EXPECT_EQ(data.len, 0u);
    ASSERT_NE(data.data, nullptr);
    EXPECT_EQ(*static_cast<const char*>(data.data), '\0');
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&d), 0);
}

TEST(DescriptionTest, BinaryMustEndWithNul) {
    static const uint8_t good[] = {1, 2, 3, 0};
    static const uint8_t bad[] = {1, 2, 3};
    struct Case {
        const uint8_t* data;
        uint64_t size;
        Kxrt4Status status;
    };
    // The reported length leaves out the closing NUL: 4 bytes give 3. Size 0 has no last byte to
    // check and is refused.
    const Case cases[] = {{good, 4, 0}, {bad, 3, -11}, {good, 0, -11}};
    for (const Case& c : cases) {
        // The handle starts non-zero so that the zero seen after a refusal must have been written
        // by the call.
        Kxrt4ObjectHandle d{1, 1};
        EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.create_binary(c.data, c.size, &d), c.status);
        if (c.status != 0) {
            EXPECT_EQ(d.object, 0u);
            continue;
        }
        int32_t category = 0;
        EXPECT_EQ(kxrt4DescriptionGetCategory(d, &category), 0);
        EXPECT_EQ(category, 2);
        Kxrt4Array data{};
        EXPECT_EQ(kxrt4DescriptionGetData(d, &data), 0);
        EXPECT_EQ(data.data, good);
        EXPECT_EQ(data.len, 3u);
        EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&d), 0);
    }
}

TEST(DescriptionTest, DestroyOfNothing) {
    Kxrt4ObjectHandle empty{};
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(&empty), 0);
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.destroy(nullptr), 0);
    EXPECT_EQ(KXRT4_DESCRIPTION_IAPI.create_string("x", nullptr), -3);
    alignas(8) char storage[24];
    EXPECT_DEATH(KXRT4_DESCRIPTION_IAPI.create_string("x", reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4)),
                 "misaligned pointer: address must be a multiple of 8");
}

}  // namespace
