/*
 * Checks variables through their C getters and through the C++ calls that make, copy and look them
 * up. Records or tensor specs go in through the fixture's helpers or Variable::Make, and handles
 * to the results are passed to the getters. Besides the plain answers, the tests pin down what a
 * getter leaves in its output when it fails: outputs are loaded with junk or earlier results
 * first, so that clearing is visible. Across the getters, -2 answers a null handle, -5 a property
 * the variable does not have, and -3 a bad index or the wrong kind of variable.
 */
#include "variable.h"

#include <gtest/gtest.h>

#include "model_fixture.h"

namespace kxrt4_model {
namespace {

using namespace testing;

Kxrt4ObjectHandle H(const Arc<Variable>& v) { return SlotHandle(v); }

// The size comes from the recorded size if there is one, else from the static type, else from the
// room left in a fixed memspace. UINT64_MAX means that nothing bounds it.
TEST(VariableTest, MaximumSizes) {
    auto fixed = MakeMemspace("fixed", 1024, MemspaceUsage::Intermediate);
    auto dynamic = MakeMemspace({"dyn", 1024, MemspaceUsage::Intermediate, MemspaceLocation::Ddr, 64, true, {}});
    const TensorSpec dynamic_dim{KXRT4_TYPE_TAG_F32, {kDynamic, 4}, {16, 4}};
    struct Case {
        const char* what;
        Arc<Variable> variable;
        uint64_t size;
    };
    // Worked sizes: "a" starts at 64 in 1024 bytes, leaving 960. "d" is 2 * 3 elements of 4 bytes,
    // so 24, whatever room is left. "e" is static, so its 16 bytes hold even in the dynamic
    // memspace. "f" reports its recorded 77 although 1024 bytes are free.
    const Case cases[] = {
        {"dynamic dim in a fixed memspace", MakeTensorVariable("a", dynamic_dim, fixed, 64), 960},
        {"dynamic dim in a dynamic memspace", MakeTensorVariable("b", dynamic_dim, dynamic, 64), UINT64_MAX},
        {"dynamic dim without memspace", MakeTensorVariable("c", dynamic_dim), UINT64_MAX},
        {"static tensor", MakeTensorVariable("d", {KXRT4_TYPE_TAG_F32, {2, 3}}, fixed), 24},
        {"si8 array", MakeVariable("e", Arc<Type>::Make(Type::Array(KXRT4_TYPE_TAG_SI8, 16)), dynamic), 16},
        {"recorded size", MakeTensorVariable("f", {KXRT4_TYPE_TAG_F32, {kDynamic}, {4}, 77}, fixed), 77},
        // An offset past the memspace's end leaves no room, rather than wrapping around.
        {"offset past the memspace", MakeTensorVariable("g", dynamic_dim, fixed, 2048), 0},
    };
    for (const Case& c : cases) {
        // No case expects 1, so an output left unwritten would fail the check.
        uint64_t size = 1;
        EXPECT_EQ(kxrt4VariableGetMaximumSize(H(c.variable), &size), 0) << c.what;
        EXPECT_EQ(size, c.size) << c.what;
    }
}

TEST(VariableTest, TupleAndTensorGetters) {
    auto ms = MakeMemspace("m", 256, MemspaceUsage::GraphInput);
    auto x = MakeTensorVariable("x", {KXRT4_TYPE_TAG_F32, {4}}, ms, 32);
    auto y = MakeTensorVariable("y", {KXRT4_TYPE_TAG_F32, {4}}, ms, 64);
    auto t = MakeTupleVariable("t", {x, y});

    // A tensor has no child count: the call fails and still replaces the 9 with 0.
    uint64_t n = 9;
    EXPECT_EQ(kxrt4VariableGetTupleNumChildren(H(x), &n), -5);
    EXPECT_EQ(n, 0u);
    Kxrt4ObjectHandle child{};
    EXPECT_EQ(kxrt4VariableGetTupleChild(H(x), 0, &child), -3);
    EXPECT_EQ(kxrt4VariableGetTupleNumChildren(H(t), &n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(kxrt4VariableGetTupleChild(H(t), 1, &child), 0);
    EXPECT_EQ(child.object, reinterpret_cast<uint64_t>(y.get()));
    // Children and memspaces come back with tag 5, and such a handle can be turned into an Arc of
    // the very same variable. The type handle further down has tag 1.
    EXPECT_EQ(child.owner & 7, 5u);
    EXPECT_EQ(ShareFromHandle<Variable>(child).get(), y.get());
    // Index 2 is one past the end. The handle still holds y from the call above, so the next check
    // shows that a failure clears it.
    EXPECT_EQ(kxrt4VariableGetTupleChild(H(t), 2, &child), -3);
    EXPECT_EQ(child.object, 0u);

    uint8_t constant = 7;
    EXPECT_EQ(kxrt4VariableIsConstant(H(t), &constant), 0);
    EXPECT_EQ(constant, 0);
    Kxrt4ObjectHandle memspace{};
    // The tuple has no memspace itself, although both of its children lie in one.
    EXPECT_EQ(kxrt4VariableGetMemspace(H(t), &memspace), -5);
    ASSERT_EQ(kxrt4VariableGetMemspace(H(y), &memspace), 0);
    EXPECT_EQ(memspace.object, reinterpret_cast<uint64_t>(ms.get()));
    EXPECT_EQ(memspace.owner & 7, 5u);
    uint64_t offset = 0;
    EXPECT_EQ(kxrt4VariableGetOffsetInMemspace(H(y), &offset), 0);
    EXPECT_EQ(offset, 64u);

    auto weights = MakeTensorVariable("w", {KXRT4_TYPE_TAG_SI8, {16}}, MakeConstantMemspace("c", 0x4000, 16));
    EXPECT_EQ(kxrt4VariableIsConstant(H(weights), &constant), 0);
    EXPECT_EQ(constant, 1);

    Kxrt4ObjectHandle type{};
    ASSERT_EQ(kxrt4VariableGetType(H(x), &type), 0);
    EXPECT_EQ(type.object, reinterpret_cast<uint64_t>(x->type.get()));
    EXPECT_EQ(type.owner & 7, 1u);
    const char* name = nullptr;
    EXPECT_EQ(kxrt4VariableGetName(H(x), &name), 0);
    EXPECT_STREQ(name, "x");
}

TEST(VariableTest, SemanticsOperatorsAndReservedGetters) {
    auto plain = MakeTensorVariable("p", {KXRT4_TYPE_TAG_UI8, {8}});
    // A made-up pointer and length, which the refused call must replace with null and 0.
    Kxrt4Array dims{reinterpret_cast<void*>(1), 5};
    EXPECT_EQ(kxrt4VariableGetResizerDestDims(H(plain), &dims), -3);
    EXPECT_EQ(dims.data, nullptr);
    EXPECT_EQ(dims.len, 0u);

    Variable::Record r;
    r.name = "resized";
    r.type = MakeTensorType({KXRT4_TYPE_TAG_UI8, {1, 3, 8, 8}});
    r.input_semantic = InputSemantic::Resizer;
    r.resizer_dest_dims = {1, 3, 224, 224};
    r.special_operator = KXRT4_SPECIAL_OPERATOR_TUPLE_UNPACK;
    auto resizer = Variable::Make(r).variable;
    ASSERT_EQ(kxrt4VariableGetResizerDestDims(H(resizer), &dims), 0);
    ASSERT_EQ(dims.len, 4u);
    EXPECT_EQ(static_cast<const int64_t*>(dims.data)[3], 224);
    int32_t value = 0;
    EXPECT_EQ(kxrt4VariableGetInputSemantic(H(resizer), &value), 0);
    // C callers see the bare numbers, 3 for the resizer semantic and 2 for tuple unpack, so
    // renumbering either enum would break them.
    EXPECT_EQ(value, 3);
    EXPECT_EQ(kxrt4VariableGetDefiningSpecialOperator(H(resizer), &value), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(kxrt4VariableGetDefiningSpecialOperator(H(plain), &value), -5);
    EXPECT_EQ(value, 0);

    // Returns -15 even for a null handle and a null output, where the other getters would report
    // the handle with -2.
    EXPECT_EQ(kxrt4VariableGetConstValue(Kxrt4ObjectHandle{0, 0}, nullptr), -15);
    // A variable with no batch information counts as one batch, [0, 1). For a null handle the
    // range is emptied instead.
    Kxrt4BatchRange range{9, 9};
    EXPECT_EQ(kxrt4VariableGetBatchRange(H(plain), &range), 0);
    EXPECT_EQ(range.begin, 0u);
    EXPECT_EQ(range.end, 1u);
    EXPECT_EQ(kxrt4VariableGetBatchRange(Kxrt4ObjectHandle{0, 0}, &range), -2);
    EXPECT_EQ(range.end, 0u);
    uint64_t stride = 9;
    EXPECT_EQ(kxrt4VariableGetBatchStride(Kxrt4ObjectHandle{0, 0}, &stride), -2);
    EXPECT_EQ(stride, 0u);

    Kxrt4ObjectHandle info{};
    EXPECT_EQ(kxrt4VariableGetTensorDynamicInfo(H(plain), &info), -5);
    auto holder = MakeMemspace("shapes", 128, MemspaceUsage::Temporary);
    // The last two numbers of DynamicInfo are the byte offsets of the shape and of the stride in
    // the holder memspace, read back below as 8 and 40.
    auto dynamic = MakeTensorVariable("d", {KXRT4_TYPE_TAG_F32, {kDynamic}, {4}, {}, {}, DynamicInfo{{}, holder, 8, 40}});
    ASSERT_EQ(kxrt4VariableGetTensorDynamicInfo(H(dynamic), &info), 0);
    uint64_t offset = 0;
    EXPECT_EQ(kxrt4DynamicInfoGetShapeOffset(info, &offset), 0);
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(kxrt4DynamicInfoGetStrideOffset(info, &offset), 0);
    EXPECT_EQ(offset, 40u);
    Kxrt4ObjectHandle memspace{};
    ASSERT_EQ(kxrt4DynamicInfoGetMemspace(info, &memspace), 0);
    EXPECT_EQ(memspace.object, reinterpret_cast<uint64_t>(holder.get()));
}

TEST(VariableTest, Description) {
    // Static because the variable keeps the pointer and does not copy the text: the getter below
    // returns this same address.
    static const char text[] = "input image";
    Variable::Record r;
    r.name = "described";
    r.type = MakeTensorType({KXRT4_TYPE_TAG_UI8, {1}});
    r.description = Description{{}, Description::Kind::String, reinterpret_cast<const uint8_t*>(text), sizeof text};
    auto v = Variable::Make(r).variable;
    Kxrt4ObjectHandle d{};
    ASSERT_EQ(kxrt4VariableGetDescription(H(v), &d), 0);
    EXPECT_EQ(d.owner & 7, 1u);
    Kxrt4Array data{};
    EXPECT_EQ(kxrt4DescriptionGetData(d, &data), 0);
    EXPECT_EQ(data.data, text);
    // The stored size is 12 with the terminating zero; for a string description the getter leaves
    // that zero out and reports 11.
    EXPECT_EQ(data.len, sizeof text - 1);
    auto plain = MakeTensorVariable("plain", {KXRT4_TYPE_TAG_UI8, {1}});
    EXPECT_EQ(kxrt4VariableGetDescription(H(plain), &d), -5);
    EXPECT_EQ(d.object, 0u);
}

// Children and type must agree: a tuple type without children and a tensor type with one are both
// refused, with an empty variable and a message.
TEST(VariableTest, MalformedTuplesAreRefused) {
    Variable::Record empty_tuple;
    empty_tuple.name = "t";
    empty_tuple.type = Arc<Type>::Make(Type::Tuple(0));
    auto made = Variable::Make(empty_tuple);
    EXPECT_FALSE(made.variable);
    EXPECT_EQ(made.error.message, "tuple variable should have children");

    Variable::Record tensor_with_children;
    tensor_with_children.name = "x";
    tensor_with_children.type = MakeTensorType({KXRT4_TYPE_TAG_F32, {1}});
    tensor_with_children.children = {MakeTensorVariable("c", {KXRT4_TYPE_TAG_F32, {1}})};
    made = Variable::Make(tensor_with_children);
    EXPECT_FALSE(made.variable);
    EXPECT_EQ(made.error.message, "Non-tuple variable should not have children");
}

// The copy takes its memspace and offset from the arguments and its name from the source plus
// "_resizer". It gets new ids for itself and its type, so changing the copy's type leaves the
// source alone.
TEST(VariableTest, ResizerCopy) {
    auto ms = MakeMemspace("in", 256, MemspaceUsage::GraphInput);
    auto other = MakeMemspace("other", 256, MemspaceUsage::Temporary);
    auto source = MakeTensorVariable("image", {KXRT4_TYPE_TAG_UI8, {1, 8}}, ms, 0);
    auto copy = source->MakeResizerCopy(other, 32);
    ASSERT_TRUE(copy.variable);
    EXPECT_EQ(copy.variable->name, "image_resizer");
    EXPECT_NE(copy.variable->id, source->id);
    EXPECT_NE(copy.variable->type->id, source->type->id);
    EXPECT_EQ(copy.variable->memspace.get(), other.get());
    EXPECT_EQ(copy.variable->offset, 32u);

    // With type_shared set, the copy keeps the same type object instead of getting its own.
    Variable::Record shared;
    shared.name = "s";
    shared.type = source->type;
    shared.type_shared = true;
    auto with_shared = Variable::Make(shared).variable;
    EXPECT_EQ(with_shared->MakeResizerCopy(other, 0).variable->type.get(), source->type.get());

    Variable::Record bad;
    // The explicit length keeps the zero byte inside the name; a plain literal would stop at "a".
    // Variable::Make accepts such a name, and the refusal with -12 comes from the resizer copy.
    bad.name = std::string("a\0b", 3);
    bad.type = MakeTensorType({KXRT4_TYPE_TAG_UI8, {1}});
    auto refused = Variable::Make(bad).variable->MakeResizerCopy(other, 0);
    EXPECT_FALSE(refused.variable);
    EXPECT_EQ(refused.error.status, -12);
    // Finding the text at position 0 makes this a prefix check, so the rest of the message may
    // vary.
    EXPECT_EQ(refused.error.message.rfind("invalid name for resizer variable, ", 0), 0u);
}

TEST(VariableTest, FromHandleKinds) {
    auto v = MakeTensorVariable("v", {KXRT4_TYPE_TAG_F32, {1}});
    EXPECT_FALSE(Variable::FromHandle(Kxrt4ObjectHandle{0, 0}));
    EXPECT_EQ(Variable::FromHandle(SlotHandle(v)).get(), v.get());
    Kxrt4ObjectHandle owned = ShareIntoHandle(v);
    EXPECT_EQ(Variable::FromHandle(owned).get(), v.get());
    // FromHandle does not use up the reference that ShareIntoHandle put into the handle. The
    // temporary Arc takes it over and drops it at the end of this statement; without it the
    // variable would leak.
    Arc<Variable>::Adopt(const_cast<Variable*>(ObjectOf<Variable>(owned)));
    EXPECT_DEATH(Variable::FromHandle(BorrowedHandle(v.get())), "bad arc or weak ref");
}

}  // namespace
}  // namespace kxrt4_model
