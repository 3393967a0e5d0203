/*
 * Drives the C interface for values: a builder is made for a variable, given a buffer, sub-values
 * or run-time dims, and then turned into a value by the Into call, which consumes it. The fixture
 * checks each builder on creation and keeps the buffers and values for release after the test. The
 * tests cover which inputs a builder refuses, what the finished value's getters return, and how a
 * value exchanges shapes with a device through an attached dynamic info buffer. Refusals show up
 * as negative status codes, and a builder stays usable after a refused setter.
 */
#include "value.h"

#include <gtest/gtest.h>

#include <vector>

#include "kx_nmu.h"
#include "model_fixture.h"

namespace kxrt4_model {
namespace {

using namespace testing;

// Buffer and Into record what they create, so a test that stops early at an ASSERT still has its
// handles released. Builders are not recorded: each test has to consume its own.
class ValueTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureTestMarch(); }

    // The low three bits of owner are a tag, and a builder handle carries 3. The caller must end
    // the builder with Into or kxrt4ValueBuilderInto.
    Kxrt4ObjectHandle Builder(const Arc<Variable>& v) {
        Kxrt4ObjectHandle b{};
        EXPECT_EQ(kxrt4ValueBuilderCreate(SlotHandle(v), &b), 0);
        EXPECT_EQ(b.owner & 7, 3u);
        return b;
    }
    Kxrt4ObjectHandle Buffer(const Arc<Memspace>& m, uint64_t address) {
        Kxrt4ObjectHandle b{};
        EXPECT_EQ(kxrt4BufferCreate(SlotHandle(m), address, &b), 0);
        buffers.push_back(b);
        return b;
    }
    void TearDown() override {
        // Values go first, so none is still alive when the buffer handles it was built with are
        // destroyed.
        for (auto& v : values) kxrt4ValueDestroy(&v);
        for (auto& b : buffers) kxrt4BufferDestroy(&b);
    }
    // Takes the handle by value, so the zeroing checked below happens to the local copy and the
    // caller's copy is stale afterwards. The builder is consumed even when the build fails, which
    // is why a test needs a new one for another attempt.
    Kxrt4ObjectHandle Into(Kxrt4ObjectHandle builder, Kxrt4Status expected = 0) {
        Kxrt4ObjectHandle v{};
        EXPECT_EQ(kxrt4ValueBuilderInto(&builder, &v), expected);
        EXPECT_EQ(builder.object, 0u);
        EXPECT_EQ(builder.owner, 0u);
        if (v.object) values.push_back(v);
        return v;
    }

    std::vector<Kxrt4ObjectHandle> buffers;
    std::vector<Kxrt4ObjectHandle> values;
};

// The constant memspace brings its own buffer: a different one is refused with -3, and the value
// still builds and reports the memspace's constant_buffer.
TEST_F(ValueTest, ConstantVariablesCarryTheirBuffer) {
    auto weights = MakeTensorVariable("w", {KXRT4_TYPE_TAG_SI8, {64}}, MakeConstantMemspace("c", 0x4000, 64));
    auto b = Builder(weights);
    Kxrt4ObjectHandle other{};
    auto plain = MakeMemspace("p", 64, MemspaceUsage::Temporary);
    other = Buffer(plain, 0x8000);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, other), -3);
    auto v = Into(b);
    Kxrt4ObjectHandle buffer{};
    ASSERT_EQ(kxrt4ValueGetBuffer(v, &buffer), 0);
    EXPECT_EQ(buffer.object, reinterpret_cast<uint64_t>(weights->memspace->constant_buffer.get()));
}

// A second buffer is compared by address, not by handle: first and second are separate objects at
// 0x1000 and both pass, while third at 0x2000 gives -3. A null handle gives -2. None of the
// refusals spoils the builder, since Into succeeds at the end.
TEST_F(ValueTest, SameAddressBufferIsAccepted) {
    auto ms = MakeMemspace("in", 64, MemspaceUsage::GraphInput);
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_UI8, {64}}, ms);
    auto b = Builder(x);
    auto first = Buffer(ms, 0x1000);
    auto second = Buffer(ms, 0x1000);
    auto third = Buffer(ms, 0x2000);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, first), 0);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, first), 0);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, second), 0);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, third), -3);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, Kxrt4ObjectHandle{0, 0}), -2);
    Into(b);
}

// The variable in a memspace fails with -3 for want of a buffer; the one without a memspace builds
// with nothing set.
TEST_F(ValueTest, BufferRequiredWhenTheVariableHasAMemspace) {
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_UI8, {64}}, MakeMemspace("in", 64, MemspaceUsage::GraphInput));
    EXPECT_FALSE(Into(Builder(x), -3).object);
    auto loose = MakeTensorVariable("loose", {KXRT4_TYPE_TAG_UI8, {64}});
    EXPECT_TRUE(Into(Builder(loose)).object);
}

TEST_F(ValueTest, TupleSlotsMustAllBeFilled) {
    std::vector<Arc<Variable>> children;
    for (int i = 0; i < 3; ++i) children.push_back(MakeTensorVariable("c", {KXRT4_TYPE_TAG_F32, {1}}));
    auto tuple = MakeTupleVariable("t", children);
    std::vector<Kxrt4ObjectHandle> subs;
    for (const auto& c : children) subs.push_back(Into(Builder(c)));

    // Rounds with 0, 1 and 2 filled slots leave 3, 2 and 1 open, and a single open slot is enough
    // for -3.
    for (int filled = 0; filled < 3; ++filled) {
        auto b = Builder(tuple);
        for (int i = 0; i < filled; ++i) EXPECT_EQ(kxrt4ValueBuilderSetTupleSubValue(b, i, subs[i]), 0);
        EXPECT_FALSE(Into(b, -3).object) << filled;
    }
    auto b = Builder(tuple);
    // Index 3 is one past the last slot of a three-part tuple.
    EXPECT_EQ(kxrt4ValueBuilderSetTupleSubValue(b, 3, subs[0]), -3);
    EXPECT_EQ(kxrt4ValueBuilderSetTupleSubValue(b, 0, Kxrt4ObjectHandle{0, 0}), -2);
    // Fills in reverse, so slot 0 holds subs[2] and slot 2 holds subs[0]. After the replacement
    // below, subs[0] sits in both slot 0 and slot 2, and slot 1 keeps subs[1].
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kxrt4ValueBuilderSetSubValue(b, i, subs[2 - i]), 0);
    EXPECT_EQ(kxrt4ValueBuilderSetTupleSubValue(b, 0, subs[0]), 0);  // a later call replaces
    auto v = Into(b);
    uint64_t n = 0;
    EXPECT_EQ(kxrt4ValueGetNumSubValues(v, &n), 0);
    EXPECT_EQ(n, 3u);
    Kxrt4ObjectHandle sub{};
    ASSERT_EQ(kxrt4ValueGetSubValue(v, 0, &sub), 0);
    EXPECT_EQ(sub.object, subs[0].object);
    // Sub-value handles are tagged 1, unlike the 3 of a builder.
    EXPECT_EQ(sub.owner & 7, 1u);
    ASSERT_EQ(kxrt4ValueGetSubValue(v, 1, &sub), 0);
    EXPECT_EQ(sub.object, subs[1].object);
    EXPECT_EQ(kxrt4ValueGetSubValue(v, 3, &sub), -3);

    // Tensor dims and strides do not apply to a tuple builder, nor tuple slots to a tensor
    // builder; both mismatches give -3.
    auto tb = Builder(tuple);
    const int64_t dims[] = {1};
    EXPECT_EQ(kxrt4ValueBuilderSetTensorDims(tb, dims, 1), -3);
    EXPECT_EQ(kxrt4ValueBuilderSetTensorStrides(tb, dims, 1), -3);
    Kxrt4Array got{};
    auto leaf = Into(Builder(children[0]));
    Kxrt4ObjectHandle not_tuple = Builder(children[1]);
    EXPECT_EQ(kxrt4ValueBuilderSetTupleSubValue(not_tuple, 0, leaf), -3);
    // A null output discards the builder and still returns 0, which is how the unfinished builders
    // of this test are released.
    EXPECT_EQ(kxrt4ValueBuilderInto(&not_tuple, nullptr), 0);
    EXPECT_EQ(kxrt4ValueGetTensorDims(v, &got), -3);
    Kxrt4ObjectHandle discard = tb;
    EXPECT_EQ(kxrt4ValueBuilderInto(&discard, nullptr), 0);
    EXPECT_EQ(discard.object, 0u);
}

// Dims set on the builder end up in a type of the value's own, with a new id. The variable's type
// keeps kDynamic, so other values of the same variable can have other shapes.
TEST_F(ValueTest, RunTimeDimsLiveInAPrivateType) {
    auto shapes = MakeMemspace("shapes", 128, MemspaceUsage::Temporary);
    auto ms = MakeMemspace("x", 4096, MemspaceUsage::GraphInput);
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_F32, {1, kDynamic}, {kDynamic, 4}, {}, {}, DynamicInfo{{}, shapes, 16, 64}},
                                ms);
    auto b = Builder(x);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, Buffer(ms, 0x10000)), 0);
    // Three dims against a type of rank two are refused, and the builder still accepts the right
    // count afterwards.
    const int64_t three[] = {1, 2, 3};
    EXPECT_EQ(kxrt4ValueBuilderSetTensorDims(b, three, 3), -3);
    const int64_t dims[] = {1, 10};
    EXPECT_EQ(kxrt4ValueBuilderSetTensorDims(b, dims, 2), 0);
    // Strides are in bytes: a row of 10 four-byte elements needs 40, so 64 leaves padding.
    const int64_t strides[] = {64, 4};
    EXPECT_EQ(kxrt4ValueBuilderSetTensorStrides(b, strides, 2), 0);
    auto v = Into(b);
    const Value& value = *ObjectOf<Value>(v);
    EXPECT_NE(value.type.Get().id, x->type->id);
    EXPECT_EQ(x->type->tensor.dims[1], kDynamic);
    Kxrt4Array got{};
    ASSERT_EQ(kxrt4ValueGetTensorDims(v, &got), 0);
    ASSERT_EQ(got.len, 2u);
    EXPECT_EQ(static_cast<const int64_t*>(got.data)[1], 10);
    ASSERT_EQ(kxrt4ValueGetTensorStrides(v, &got), 0);
    EXPECT_EQ(static_cast<const int64_t*>(got.data)[0], 64);
}

TEST_F(ValueTest, DynamicInfoBufferReceivesAndGivesTheShapes) {
    auto shapes = MakeMemspace("shapes", 128, MemspaceUsage::Temporary);
    auto ms = MakeMemspace("x", 4096, MemspaceUsage::GraphInput);
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_F32, {1, kDynamic}, {kDynamic, 4}, {}, {}, DynamicInfo{{}, shapes, 16, 64}},
                                ms);
    auto b = Builder(x);
    EXPECT_EQ(kxrt4ValueBuilderSetBuffer(b, Buffer(ms, 0x10000)), 0);
    const int64_t dims[] = {1, 10};
    ASSERT_EQ(kxrt4ValueBuilderSetTensorDims(b, dims, 2), 0);
    const int64_t strides[] = {64, 4};
    ASSERT_EQ(kxrt4ValueBuilderSetTensorStrides(b, strides, 2), 0);
    auto v = Into(b);
    // ObjectOf gives const access here, but attaching a buffer changes the value.
    Value& value = *const_cast<Value*>(ObjectOf<Value>(v));

    alignas(64) static int64_t small_area[2];  // ends before the shape area at 16
    kxrt4_model::Buffer short_buffer(reinterpret_cast<uint64_t>(small_area), sizeof small_area, {});
    auto refused = value.AttachDynamicInfoBuffer(short_buffer);
    EXPECT_EQ(refused.buffer, nullptr);
    EXPECT_EQ(refused.error.message, "Dynamic info of shape is out of range");
    EXPECT_EQ(value.dynamic_info_buffer, nullptr);

    // 128 bytes cover both areas: the shape at byte offset 16 is area[2] and area[3], the stride
    // at 64 is area[8] and area[9].
    alignas(64) static int64_t area[16];
    kxrt4_model::Buffer device(reinterpret_cast<uint64_t>(area), sizeof area, {});
    // Clears the recorded cache operations, so the two counted below are the shape and the stride
    // write-back of this attachment.
    kx_nmu_test_reset();
    auto attached = value.AttachDynamicInfoBuffer(device);
    ASSERT_EQ(attached.buffer, &device);
    // The shapes are written back from the CPU cache for the device.
    ASSERT_EQ(kx_nmu_test_cache_op_count(), 2u);
    kx_nmu_test_cache_op_t op{};
    ASSERT_EQ(kx_nmu_test_cache_op(0, &op), 0);
    EXPECT_EQ(op.addr, reinterpret_cast<uint64_t>(&area[2]));
    EXPECT_EQ(op.size, 16u);
    EXPECT_EQ(op.operation, static_cast<uint32_t>(KX_NMU_CACHE_CLEAN));
    EXPECT_EQ(area[2], 1);
    EXPECT_EQ(area[3], 10);
    EXPECT_EQ(area[8], 64);
    EXPECT_EQ(area[9], 4);
    // The first attachment stays: a later buffer is ignored and the call returns the one already
    // attached.
    kxrt4_model::Buffer later(reinterpret_cast<uint64_t>(area), sizeof area, {});
    EXPECT_EQ(value.AttachDynamicInfoBuffer(later).buffer, &device);

    area[3] = 12;  // the device wrote the actual shape
    Kxrt4Array got{};
    // The getter invalidates the cached shape before it is read, recorded as operation 2 after the
    // two cleans; without that the CPU could see the old 10 instead of the device's 12. The result
    // points straight into the attached area, not at a copy.
    ASSERT_EQ(kxrt4ValueGetTensorDims(v, &got), 0);
    ASSERT_EQ(kx_nmu_test_cache_op(2, &op), 0);
    EXPECT_EQ(op.operation, static_cast<uint32_t>(KX_NMU_CACHE_INVALIDATE));
    EXPECT_EQ(op.addr, reinterpret_cast<uint64_t>(&area[2]));
    EXPECT_EQ(got.data, &area[2]);
    ASSERT_EQ(got.len, 2u);
    EXPECT_EQ(static_cast<const int64_t*>(got.data)[1], 12);
    ASSERT_EQ(kxrt4ValueGetTensorStrides(v, &got), 0);
    EXPECT_EQ(got.data, &area[8]);
}

// Both ranges must be checked before either is written. Here the 48-byte buffer has room for the
// shape alone, and the -1 marks prove that the shape was not stored before the stride was refused.
TEST_F(ValueTest, RefusedAttachmentWritesNothing) {
    auto shapes = MakeMemspace("shapes", 128, MemspaceUsage::Temporary);
    auto loose = MakeTensorVariable("x", {KXRT4_TYPE_TAG_F32, {1, kDynamic}, {kDynamic, 4}, {}, {}, DynamicInfo{{}, shapes, 16, 64}});
    auto b = Builder(loose);
    const int64_t dims[] = {1, 10};
    ASSERT_EQ(kxrt4ValueBuilderSetTensorDims(b, dims, 2), 0);
    const int64_t strides[] = {64, 4};
    ASSERT_EQ(kxrt4ValueBuilderSetTensorStrides(b, strides, 2), 0);
    auto v = Into(b);
    Value& value = *const_cast<Value*>(ObjectOf<Value>(v));
    // The shape area [16, 32) fits, the stride area [64, 80) does not.
    alignas(64) static int64_t area[6] = {-1, -1, -1, -1, -1, -1};
    kxrt4_model::Buffer small(reinterpret_cast<uint64_t>(area), sizeof area, {});
    auto refused = value.AttachDynamicInfoBuffer(small);
    EXPECT_EQ(refused.buffer, nullptr);
    EXPECT_EQ(refused.error.message, "Dynamic info of stride is out of range");
    EXPECT_EQ(area[2], -1);
    EXPECT_EQ(area[3], -1);
    EXPECT_EQ(value.dynamic_info_buffer, nullptr);
}

TEST_F(ValueTest, IntoEdgeCases) {
    auto loose = MakeTensorVariable("loose", {KXRT4_TYPE_TAG_F32, {}});
    EXPECT_EQ(kxrt4ValueBuilderInto(nullptr, nullptr), 0);
    Kxrt4ObjectHandle empty{}, out{5, 5};
    EXPECT_EQ(kxrt4ValueBuilderInto(&empty, &out), 0);
    EXPECT_EQ(out.object, 5u);  // left unwritten for an empty builder
    auto v = Into(Builder(loose));
    // Starts with junk, so the checks show that a tensor of rank zero yields null and 0 rather
    // than leaving the output alone.
    Kxrt4Array dims{reinterpret_cast<void*>(1), 1};
    EXPECT_EQ(kxrt4ValueGetTensorDims(v, &dims), 0);
    EXPECT_EQ(dims.data, nullptr);
    EXPECT_EQ(dims.len, 0u);
    Kxrt4ObjectHandle buffer{};
    // With no memspace and no buffer set, asking for the buffer gives -5.
    EXPECT_EQ(kxrt4ValueGetBuffer(v, &buffer), -5);
    EXPECT_EQ(kxrt4ValueDestroy(nullptr), 0);
    EXPECT_EQ(kxrt4ValueDestroy(&empty), 0);
    Kxrt4ObjectHandle b{};
    EXPECT_EQ(kxrt4ValueBuilderCreate(Kxrt4ObjectHandle{0, 0}, &b), -2);
    EXPECT_EQ(kxrt4ValueBuilderCreate(SlotHandle(loose), nullptr), -3);
    // A handle of the wrong kind ends the process instead of returning a status, unlike the null
    // handle above.
    EXPECT_DEATH(kxrt4ValueBuilderCreate(BorrowedHandle(loose.get()), &b), "bad arc or weak ref");
}

}  // namespace
}  // namespace kxrt4_model
