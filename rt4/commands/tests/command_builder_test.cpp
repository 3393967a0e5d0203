#include "command_builder.h"

#include "command_fixture.h"

namespace kxrt4_cmd::testing {
namespace {

struct TwoTensorNode {
    Arc<Memspace> in_space = MakeMemspace("in_space", 256, MemspaceUsage::GraphInput);
    Arc<Memspace> out_space = MakeMemspace("out_space", 256, MemspaceUsage::GraphOutput);
    Arc<Variable> in = MakeTensorVariable("in", TensorSpec(KXRT4_TYPE_TAG_UI8, {256}), in_space);
    Arc<Variable> out = MakeTensorVariable("out", TensorSpec(KXRT4_TYPE_TAG_UI8, {256}), out_space);
    Arc<Node> node;
    HostBlock block{8192};

    TwoTensorNode() {
        NodeSpec spec("conv");
        spec.inputs = {in};
        spec.outputs = {out};
        node = MakeNode(spec);
    }
};

TEST(CommandBuilderBindBuffer, RebindingFollowsTheBufferAddress) {
    TwoTensorNode t;
    auto builder = CommandBuilder::Create(t.node);
    auto first = BufferOver(t.in_space, t.block);
    auto same_address = BufferOver(t.in_space, t.block);
    auto other_address = BufferOver(t.in_space, t.block, 4096);

    ASSERT_TRUE(builder->BindBuffer(*first));
    ASSERT_TRUE(builder->BindBuffer(*first));
    ASSERT_TRUE(builder->BindBuffer(*same_address));
    EXPECT_EQ(builder->BoundBuffer(*t.in_space), same_address.get());

    LogCapture log;
    auto refused = builder->BindBuffer(*other_address);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InvalidArgument);
    const size_t position = *t.node->MemspaceIndex(*t.in_space);
    EXPECT_EQ(refused.error().message(),
              "memspace " + std::to_string(position) + " has been already bounded with different buffer");
    EXPECT_EQ(builder->BoundBuffer(*t.in_space), same_address.get()) << "the earlier binding stays";
}

TEST(CommandBuilderBindBuffer, ForeignAndPerfMemspaces) {
    TwoTensorNode t;
    auto builder = CommandBuilder::Create(t.node);
    auto foreign_space = MakeMemspace("elsewhere", 256, MemspaceUsage::Temporary);
    auto foreign = BufferOver(foreign_space, t.block);
    auto refused = builder->BindBuffer(*foreign);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "Invalid buffer for command binding whose memspace has name of elsewhere");

    ASSERT_FALSE(t.node->hardware_perf_memspaces.empty());
    auto perf = std::make_unique<Buffer>(t.block.address(), 4096, Weak<Memspace>(t.node->hardware_perf_memspaces[0]));
    ASSERT_TRUE(builder->BindBuffer(*perf));
    ASSERT_TRUE(builder->BindBuffer(*perf));
    EXPECT_EQ(builder->hardware_perf_buffers.size(), 2u) << "a perf buffer bound twice is kept twice";
}

TEST(CommandBuilderBindBuffer, BufferWhoseMemspaceIsGone) {
    TwoTensorNode t;
    auto builder = CommandBuilder::Create(t.node);
    std::unique_ptr<Buffer> orphan;
    {
        auto gone = MakeMemspace("gone", 256, MemspaceUsage::Temporary);
        orphan = BufferOver(gone, t.block);
    }
    LogCapture log;
    auto refused = builder->BindBuffer(*orphan);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(refused.error().message(), "Invalid buffer for command binding whose memspace no longer exists");
    EXPECT_TRUE(builder->memspace_buffers.empty());
}

TEST(CommandBuilderBindBuffer, PositionOutOfRange) {
    TwoTensorNode t;
    auto builder = CommandBuilder::Create(t.node);
    auto buffer = BufferOver(t.in_space, t.block);
    auto refused = builder->BindBufferAt(t.node->memspaces.size(), *buffer);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Out of bound: pos=2, buffer_begin=0, buffer_end=2");
    auto mismatch = builder->BindBufferAt(*t.node->MemspaceIndex(*t.out_space), *buffer);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message().rfind("buffer does not match memspace at ", 0), 0u);
}

TEST(CommandBuilderBindValue, ValuesAndTheirBuffers) {
    TwoTensorNode t;
    auto builder = CommandBuilder::Create(t.node);
    auto in_buffer = BufferOver(t.in_space, t.block);
    auto other_buffer = BufferOver(t.in_space, t.block, 4096);
    ASSERT_TRUE(builder->BindBuffer(*in_buffer));

    auto same = ValueOf(*t.in, in_buffer.get());
    ASSERT_TRUE(builder->BindValue(*same));

    LogCapture log;
    auto conflicting = ValueOf(*t.in, other_buffer.get());
    auto refused = builder->BindValue(*conflicting);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "Memspace of parameter in has been already bounded with different buffer");
    EXPECT_EQ(builder->parameter_values.at(t.in->id).value, same.get()) << "a refused binding changes nothing";

    auto second = ValueOf(*t.in, in_buffer.get());
    ASSERT_TRUE(builder->BindValue(*second));
    EXPECT_EQ(builder->parameter_values.at(t.in->id).value, second.get());
    EXPECT_TRUE(log.Has("kxrt4_cmd::command", "Parameter in has been already bounded with different value"));

    auto stranger_var = MakeTensorVariable("stranger", TensorSpec(KXRT4_TYPE_TAG_UI8, {4}));
    auto stranger = ValueOf(*stranger_var);
    auto not_param = builder->BindValue(*stranger);
    ASSERT_FALSE(not_param);
    EXPECT_EQ(not_param.error().message(), "Invalid value for command binding whose variable has name of stranger");
}

TEST(CommandBuilderBindValue, TupleBindsItsElements) {
    auto a = MakeTensorVariable("a", TensorSpec(KXRT4_TYPE_TAG_UI8, {64}));
    auto b = MakeTensorVariable("b", TensorSpec(KXRT4_TYPE_TAG_UI8, {64}));
    auto tuple = MakeTupleVariable("pair", {a, b});
    NodeSpec spec("tuple_node");
    spec.inputs = {tuple};
    auto node = MakeNode(spec);
    auto builder = CommandBuilder::Create(node);
    auto a_value = ValueOf(*a);
    auto b_value = ValueOf(*b);
    auto pair = ValueOf(*tuple, nullptr, {a_value.get(), b_value.get()});
    ASSERT_TRUE(builder->BindValue(*pair));
    EXPECT_EQ(builder->parameter_values.at(a->id).value, a_value.get());
    EXPECT_EQ(builder->parameter_values.at(b->id).value, b_value.get());

    // An element of another variable fails the tuple at that element.
    auto c = MakeTensorVariable("c", TensorSpec(KXRT4_TYPE_TAG_UI8, {64}));
    auto other_tuple = MakeTupleVariable("pair", {a, c});
    auto c_value = ValueOf(*c);
    auto mismatched = ValueOf(*other_tuple, nullptr, {a_value.get(), c_value.get()});
    LogCapture log;
    auto refused = builder->BindParameterValue(*tuple, *mismatched);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), kxrt4::Status::InvalidArgument);
}

}  // namespace
}  // namespace kxrt4_cmd::testing
