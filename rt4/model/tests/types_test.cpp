/*
 * Checks the type descriptions: their byte sizes, tags, shared instances, kind-specific getters,
 * quantization data, and the changing of dims and strides. Types are built as plain local values
 * and passed to the C getters through borrowed handles, while element types come from a
 * process-wide table and can be compared by address. A getter used on the wrong kind reports a
 * status and clears its result. Broken internal assumptions, such as a composite element type, end
 * the process instead.
 */
#include "types.h"

#include <gtest/gtest.h>

#include "kxrt4/kxrt4_model.h"
#include "model_fixture.h"

namespace kxrt4_model {
namespace {

using namespace testing;

// The handle borrows the address of the value and holds no share, so the type must outlive every
// use of the handle.
Kxrt4ObjectHandle H(const Type& t) { return BorrowedHandle(&t); }

// The size of a tensor is one element plus (dim - 1) * stride for each dimension. For 2x3 with
// strides 12 and 4 that is 4 + 12 + 8 = 24, and with rows padded to 16 it is 28. A dimension of 0
// adds nothing, leaving 4 + 8 = 12. A dynamic dim, a negative stride, strides that are all zero or
// a wrong stride count leave the size unknown, unless a size was recorded.
TEST(TypesTest, StaticSizes) {
    struct Case {
        const char* what;
        Type type;
        std::optional<uint64_t> size;
    };
    // Fills the tensor field by field, so that a stride count that does not match the rank reaches
    // StaticSize as given.
    auto tensor = [](std::vector<int64_t> dims, std::vector<int64_t> strides, std::optional<uint64_t> recorded = {}) {
        Type::Tensor t;
        t.dims = std::move(dims);
        t.strides = std::move(strides);
        t.memory_size = recorded;
        t.element_type = TypeForTag(KXRT4_TYPE_TAG_F32);
        return Type::MakeTensor(std::move(t));
    };
    // The overflow rows fail at different steps. In the first a single product is too big. In the
    // second each product, 2 * INT64_MAX, still fits in 64 unsigned bits, and their sum does not.
    const Case cases[] = {
        {"2x3 f32", tensor({2, 3}, {12, 4}), 24},
        {"padded rows", tensor({2, 3}, {16, 4}), 28},
        {"all strides zero", tensor({2, 3}, {0, 0}), std::nullopt},
        {"dynamic dim", tensor({kDynamic, 3}, {12, 4}), std::nullopt},
        {"negative stride", tensor({2, 3}, {-12, 4}), std::nullopt},
        {"zero dim skipped", tensor({0, 3}, {12, 4}), 12},
        {"rank 0", tensor({}, {}), std::nullopt},
        {"count mismatch", tensor({2, 3}, {4}), std::nullopt},
        {"recorded size wins", tensor({kDynamic}, {4}, 100), 100},
        {"extent beyond 64 bits", tensor({INT64_MAX, 2}, {8, 4}), std::nullopt},
        {"sum beyond 64 bits", tensor({3, 3}, {INT64_MAX, INT64_MAX}), std::nullopt},
        {"array beyond 64 bits", Type::Array(KXRT4_TYPE_TAG_F64, UINT64_MAX / 4), std::nullopt},
        {"si8 array", Type::Array(KXRT4_TYPE_TAG_SI8, 10), 10},
        {"f16 array", Type::Array(KXRT4_TYPE_TAG_F16, 10), 20},
        {"string", Type::String(7), 7},
        {"tuple", Type::Tuple(2), std::nullopt},
        {"memory", Type::Memory(), std::nullopt},
        {"scalar", Type::Simple(KXRT4_TYPE_TAG_F64), 8},
        {"tensor placeholder", *TypeForTag(KXRT4_TYPE_TAG_TENSOR), std::nullopt},
    };
    // Compares optionals, so an unknown size matches nullopt alone and is not taken for 0.
    for (const Case& c : cases) EXPECT_EQ(c.type.StaticSize(), c.size) << c.what;
}

// The five composite kinds have the fixed tags 0x10000 to 0x10004, whatever they contain. A simple
// type reports the tag that it was made with.
TEST(TypesTest, TagsOfEveryKind) {
    struct Case {
        Type type;
        int32_t tag;
    };
    const Case cases[] = {
        {Type::MakeTensor({}), 0x10000}, {Type::Tuple(1), 0x10001},     {Type::Memory(), 0x10002},
        {Type::Array(KXRT4_TYPE_TAG_UI8, 2), 0x10003}, {Type::String(1), 0x10004},
        {Type::Simple(KXRT4_TYPE_TAG_SI32_BIG_ENDIAN), 0x40105},
    };
    for (const Case& c : cases) {
        int32_t tag = 0;
        EXPECT_EQ(kxrt4TypeGetTag(H(c.type), &tag), 0);
        EXPECT_EQ(tag, c.tag);
    }
    int32_t tag = 0;
    EXPECT_EQ(kxrt4TypeGetTag(Kxrt4ObjectHandle{0, 0}, &tag), -2);
    EXPECT_EQ(tag, -1);
    // Both arguments are bad here, and -3 instead of -2 shows that the result pointer is checked
    // before the handle.
    EXPECT_EQ(kxrt4TypeGetTag(Kxrt4ObjectHandle{0, 0}, nullptr), -3);
}

// Looking up a scalar tag twice must give the same object, so callers may compare types by
// address. The handle has kind 1, and the test releases none of them.
TEST(TypesTest, TypeTableGivesProcessWideTypes) {
    const int32_t scalar_tags[] = {0x10101, 0x10102, 0x10201, 0x10205, 0x20002, 0x20005, 0x20103, 0x20202,
                                   0x40003, 0x40006, 0x40104, 0x40105, 0x40203, 0x80004, 0x80105, 0x80204};
    for (int32_t tag : scalar_tags) {
        Kxrt4ObjectHandle first{}, second{};
        ASSERT_EQ(KXRT4_TYPE_IAPI.type_for_tag(tag, &first), 0) << tag;
        ASSERT_EQ(KXRT4_TYPE_IAPI.type_for_tag(tag, &second), 0) << tag;
        EXPECT_EQ(first.object, second.object);
        EXPECT_EQ(first.owner & 7, 1u);
        int32_t got = 0;
        EXPECT_EQ(kxrt4TypeGetTag(first, &got), 0);
        EXPECT_EQ(got, tag);
        // Bits 16 to 23 of a scalar tag hold its size in bytes: 0x40105 gives 4 and 0x80004 gives
        // 8.
        EXPECT_EQ(ObjectOf<Type>(first)->StaticSize(), static_cast<uint64_t>((tag >> 16) & 0xFF));
    }
    // The composite tags above 0x10000 need contents that a tag cannot supply, so the table has no
    // entry for them, just as for unknown numbers.
    for (int32_t tag : {0x10001, 0x10002, 0x10003, 0x10004, 0, 0x10103, -1}) {
        Kxrt4ObjectHandle h{5, 5};
        EXPECT_EQ(KXRT4_TYPE_IAPI.type_for_tag(tag, &h), -5) << tag;
        EXPECT_EQ(h.object, 0u);
    }
    // The bare tensor tag is the exception among the composites: it has a placeholder that reports
    // its tag but has no dims to give, hence -3.
    Kxrt4ObjectHandle placeholder{};
    ASSERT_EQ(KXRT4_TYPE_IAPI.type_for_tag(0x10000, &placeholder), 0);
    int32_t tag = 0;
    EXPECT_EQ(kxrt4TypeGetTag(placeholder, &tag), 0);
    EXPECT_EQ(tag, 0x10000);
    Kxrt4Array dims{};
    EXPECT_EQ(kxrt4TypeGetTensorDims(placeholder, &dims), -3);
}

TEST(TypesTest, KindSpecificGetters) {
    // The strides are left empty, so the helper packs them from the last dimension outwards: 2
    // bytes per element, then 8 * 2 = 16, then 3 * 16 = 48.
    Type tensor = *MakeTensorType({KXRT4_TYPE_TAG_SI16, {1, 3, 8}, {}, {}, {}, {}, KXRT4_TENSOR_ENCODING_RLE});
    Type array = Type::Array(KXRT4_TYPE_TAG_UI16, 9);
    Type simple = Type::Simple(KXRT4_TYPE_TAG_F32);

    Kxrt4Array dims{};
    ASSERT_EQ(kxrt4TypeGetTensorDims(H(tensor), &dims), 0);
    ASSERT_EQ(dims.len, 3u);
    EXPECT_EQ(static_cast<const int64_t*>(dims.data)[2], 8);
    Kxrt4Array strides{};
    ASSERT_EQ(kxrt4TypeGetTensorStrides(H(tensor), &strides), 0);
    EXPECT_EQ(static_cast<const int64_t*>(strides.data)[0], 48);
    EXPECT_EQ(static_cast<const int64_t*>(strides.data)[2], 2);
    int32_t encoding = 0;
    EXPECT_EQ(kxrt4TypeGetTensorEncoding(H(tensor), &encoding), 0);
    EXPECT_EQ(encoding, 2);
    int32_t method = 0;
    EXPECT_EQ(kxrt4TypeGetQuantizationMethod(H(tensor), &method), 0);
    EXPECT_EQ(method, 1);

    Kxrt4ObjectHandle element{};
    EXPECT_EQ(kxrt4TypeGetTensorElementType(H(tensor), &element), 0);
    // Comparing addresses is enough, because the element type is the table's own instance and not
    // a copy.
    EXPECT_EQ(element.object, reinterpret_cast<uint64_t>(TypeForTag(KXRT4_TYPE_TAG_SI16)));
    EXPECT_EQ(kxrt4TypeGetElementType(H(array), &element), 0);
    EXPECT_EQ(element.object, reinterpret_cast<uint64_t>(TypeForTag(KXRT4_TYPE_TAG_UI16)));
    uint64_t n = 0;
    EXPECT_EQ(kxrt4TypeGetArrayNumElements(H(array), &n), 0);
    EXPECT_EQ(n, 9u);

    // Wrong kinds: the element-type getter says "not found", the others "invalid".
    EXPECT_EQ(kxrt4TypeGetElementType(H(simple), &element), -5);
    EXPECT_EQ(element.object, 0u);
    EXPECT_EQ(kxrt4TypeGetTensorElementType(H(simple), &element), -3);
    EXPECT_EQ(kxrt4TypeGetArrayNumElements(H(tensor), &n), -3);
    EXPECT_EQ(kxrt4TypeGetTensorDims(H(array), &dims), -3);
    EXPECT_EQ(dims.data, nullptr);
    EXPECT_EQ(dims.len, 0u);
    EXPECT_EQ(kxrt4TypeGetQuantizationMethod(H(array), &method), -3);

    // Rank 0 and a wrong kind both give null data and length 0. The status is what separates them:
    // 0 here, -3 for the array above.
    Type rank0 = *MakeTensorType({KXRT4_TYPE_TAG_F32, {}});
    ASSERT_EQ(kxrt4TypeGetTensorDims(H(rank0), &dims), 0);
    EXPECT_EQ(dims.data, nullptr);
    EXPECT_EQ(dims.len, 0u);
}

// The upper end of the range is stored exclusive and reported inclusive: 128 becomes 127 and 256
// becomes 255. Quantization for the whole tensor has no channel axis and reports -1.
TEST(TypesTest, DefaultQuantizationInfo) {
    QuantInfo per_tensor{TypeForTag(KXRT4_TYPE_TAG_F32), {0.5f}, {3}, std::nullopt, -128, 128};
    QuantInfo per_channel{TypeForTag(KXRT4_TYPE_TAG_F32), {0.25f, 0.5f}, {0, 1}, 1, 0, 256};
    Type a = *MakeTensorType({KXRT4_TYPE_TAG_SI8, {1, 2}, {}, {}, per_tensor});
    Type b = *MakeTensorType({KXRT4_TYPE_TAG_UI8, {1, 2}, {}, {}, per_channel});

    // The struct holds 64-bit members, yet 60 is not a multiple of 8, so it has to be packed. Any
    // padding would move the fields that callers read.
    static_assert(sizeof(Kxrt4DefaultQuantizationInfo) == 60);
    Kxrt4DefaultQuantizationInfo info{};
    ASSERT_EQ(kxrt4TypeGetDefaultQuantizationInfo(H(a), &info), 0);
    EXPECT_EQ(info.channel_axis, -1);
    EXPECT_EQ(info.range_min, -128);
    EXPECT_EQ(info.range_max, 127);
    ASSERT_EQ(info.num_scales, 1u);
    EXPECT_EQ(info.scales[0], 0.5f);
    EXPECT_EQ(info.zero_points[0], 3);
    EXPECT_EQ(info.element_type.object, reinterpret_cast<uint64_t>(TypeForTag(KXRT4_TYPE_TAG_F32)));
    EXPECT_EQ(info.element_type.owner & 7, 1u);
    int32_t method = 0;
    EXPECT_EQ(kxrt4TypeGetQuantizationMethod(H(a), &method), 0);
    EXPECT_EQ(method, 2);

    ASSERT_EQ(kxrt4TypeGetDefaultQuantizationInfo(H(b), &info), 0);
    EXPECT_EQ(info.channel_axis, 1);
    EXPECT_EQ(info.num_zero_points, 2u);
    EXPECT_EQ(info.range_max, 255);

    Type plain = *MakeTensorType({KXRT4_TYPE_TAG_F32, {2}});
    EXPECT_EQ(kxrt4TypeGetDefaultQuantizationInfo(H(plain), &info), -5);
    // INT32_MIN marks the absence of quantization data, so it cannot be confused with -1, which
    // means valid data without an axis.
    EXPECT_EQ(info.channel_axis, INT32_MIN);
    EXPECT_EQ(info.scales, nullptr);
    EXPECT_EQ(info.num_scales, 0u);
    Type array = Type::Array(KXRT4_TYPE_TAG_SI8, 1);
    EXPECT_EQ(kxrt4TypeGetDefaultQuantizationInfo(H(array), &info), -3);

    QuantInfo wide = per_channel;
    // 2^31 is one more than the signed 32-bit field can hold. The getter stops the process instead
    // of reporting a wrapped axis.
    wide.channel_axis = uint64_t{1} << 31;
    Type c = *MakeTensorType({KXRT4_TYPE_TAG_UI8, {1, 2}, {}, {}, wide});
    EXPECT_DEATH(kxrt4TypeGetDefaultQuantizationInfo(H(c), &info), "channel axis");
}

// The dims are copied, so changing the clone leaves the source alone. The element type stays a
// pointer to the same shared instance.
TEST(TypesTest, CloneTakesANewIdAndCopiesTheShape) {
    Type t = *MakeTensorType({KXRT4_TYPE_TAG_F32, {2, 2}});
    Type copy = t.CloneWithNewId();
    EXPECT_GT(copy.id, t.id);
    copy.tensor.dims[0] = 9;
    EXPECT_EQ(t.tensor.dims[0], 2);
    EXPECT_EQ(copy.tensor.element_type, t.tensor.element_type);
}

class SetShapeTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTestMarch(); }
};

// The number of dims must equal the rank, but fixed dims are not protected: the declared 1 and 4s
// are replaced along with the dynamic one. For rank 0 a null pointer with count 0 is accepted.
TEST_F(SetShapeTest, SetDimsNeedsTheRank) {
    Type t = *MakeTensorType({KXRT4_TYPE_TAG_F32, {1, kDynamic, 4, 4}});
    const int64_t three[] = {1, 2, 3};
    auto e = t.SetDims(three, 3);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, -3);
    EXPECT_EQ(e->message, "Expect dims of 4, but 3");
    const int64_t four[] = {2, 5, 6, 7};
    EXPECT_FALSE(t.SetDims(four, 4));
    EXPECT_EQ(t.tensor.dims, (std::vector<int64_t>{2, 5, 6, 7}));
    Type rank0 = *MakeTensorType({KXRT4_TYPE_TAG_F32, {}});
    EXPECT_FALSE(rank0.SetDims(nullptr, 0));
}

// A dynamic position must be a multiple of the given alignment first and of the bus word second: 6
// fails the first for 4, 48 passes it and fails the second, 64 passes both. A fixed position takes
// any value, so 12 may become 6.
TEST_F(SetShapeTest, SetStridesChecksOnlyDynamicPositions) {
    struct Case {
        std::vector<int64_t> declared;
        std::vector<int64_t> given;
        uint64_t alignment;
        const char* error;
        std::vector<int64_t> after;
    };
    // The row with 256 and 40 shows that strides are stored one by one: index 0 already holds 256
    // when index 1 is refused and stays dynamic. A wrong count is refused before anything is
    // stored.
    const Case cases[] = {
        {{kDynamic, 4}, {6, 4}, 4,
         "Require the dynamic stride at index 0 to be multiple of 4, but the provided strides are [6, 4]",
         {kDynamic, 4}},
        {{kDynamic, 4}, {48, 4}, 4,
         "Require the dynamic stride at index 0 to be multiple of bus word, but the provided strides are [48, 4]",
         {kDynamic, 4}},
        {{12, 4}, {6, 4}, 4, nullptr, {6, 4}},
        {{128, kDynamic}, {256, 40}, 8,
         "Require the dynamic stride at index 1 to be multiple of bus word, but the provided strides are [256, 40]",
         {256, kDynamic}},
        {{kDynamic, 4}, {64, 4}, 4, nullptr, {64, 4}},
        {{kDynamic, 4}, {64}, 4, "Expect strides of 2, but 1", {kDynamic, 4}},
    };
    for (const Case& c : cases) {
        Type t = *MakeTensorType({KXRT4_TYPE_TAG_F32, {2, 3}, c.declared});
        auto e = t.SetStrides(c.given.data(), c.given.size(), c.alignment);
        if (c.error) {
            ASSERT_TRUE(e) << c.error;
            EXPECT_EQ(e->status, -3);
            EXPECT_EQ(e->message, c.error);
        } else {
            // The message is streamed only if the expectation fails, and then e holds an error, so
            // the access is valid.
            EXPECT_FALSE(e) << e->message;
        }
        // Checked for refused rows as well, since what a failed call leaves behind is part of the
        // rule.
        EXPECT_EQ(t.tensor.strides, c.after);
    }
}

// A tensor can be built with a composite element type, and the process ends once its element size
// is asked for. An array refuses such an element already when it is made.
TEST(TypesTest, ElementSizeOfAComposite) {
    Type::Tensor t;
    t.element_type = TypeForTag(KXRT4_TYPE_TAG_TENSOR);
    t.dims = {2};
    t.strides = {4};
    Type bad = Type::MakeTensor(t);
    EXPECT_DEATH(bad.ElementSize(), "Element type is not simple type\\?");
    EXPECT_DEATH(Type::Array(KXRT4_TYPE_TAG_TUPLE, 2), "composite");
}

}  // namespace
}  // namespace kxrt4_model
