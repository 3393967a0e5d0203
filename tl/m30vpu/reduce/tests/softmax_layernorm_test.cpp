// Softmax and Layernorm, the chains: groups whose results the exact steps
// decide (equal values, powers of two), the axes' normalisation and checks,
// the end of the chain at its first failing step, the Configs and a run by
// name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "host_run.h"
#include "kxtl/m30vpu/normalization.h"
#include "kxtl/strides.h"
#include "reduce_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

using Bits = std::vector<std::uint32_t>;

// Every group holds equal values, so every exponential is 1 and every
// output the reciprocal of the group's size (4 or 8).
TEST(Softmax, EqualGroupsGiveTheReciprocalOfTheirSize) {
  const Tensor fin = fromValues(ET::f16, {2, 4}, {1, 1, 1, 1, -2.5f, -2.5f, -2.5f, -2.5f});
  for (const std::vector<long> &dims : {std::vector<long>{1}, std::vector<long>{-1}}) {
    Tensor fout = poisoned(ET::f16, {2, 4});
    ASSERT_TRUE(Softmax(fout, fin, dims).succeeded) << formatDims(dims);
    EXPECT_EQ(bitsOf(fout), Bits(8, 0x3400)) << formatDims(dims);
  }
  const Tensor same = fromValues(ET::f16, {2, 4}, std::vector<float>(8, 0.75f));
  Tensor fout = poisoned(ET::f16, {2, 4});
  ASSERT_TRUE(Softmax(fout, same, {0, 1}).succeeded);
  EXPECT_EQ(bitsOf(fout), Bits(8, 0x3000));
}

// No axis: every element is a group of its own.
TEST(Softmax, EmptyDimsMakeGroupsOfOne) {
  const Tensor fin = fromValues(ET::f16, {2, 3}, {0.5f, -1.25f, 3, 2, 0, 1.5f});
  Tensor fout = poisoned(ET::f16, {2, 3});
  const LogicalResult result = Softmax(fout, fin, {});
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(bitsOf(fout), Bits(6, 0x3C00));
}

// Softmax over axis 0 is softmax over axis 1 of the transposed tensor, bit
// for bit: the axes reach every step.
TEST(Softmax, AxisZeroIsTheTransposedLastAxis) {
  const std::vector<float> values = {0.5f, -1.25f, 3, 2, 0, 1.5f};
  const Tensor fin = fromValues(ET::f16, {2, 3}, values);
  const Tensor transposed = makeContiguousCopy(fin.permute(std::vector<long>{1, 0}));
  Tensor byColumn = poisoned(ET::f16, {2, 3});
  Tensor byRow = poisoned(ET::f16, {3, 2});
  ASSERT_TRUE(Softmax(byColumn, fin, {0}).succeeded);
  ASSERT_TRUE(Softmax(byRow, transposed, {1}).succeeded);
  EXPECT_EQ(bitsOf(byColumn.permute(std::vector<long>{1, 0})), bitsOf(byRow));
}

// The axes are checked first; a failing step ends the chain with its own
// result, so a failure never comes back as success, and fout (written by
// the last step only) stays as it was.
TEST(Softmax, RefusalsAndFirstFailingStep) {
  const Tensor f16 = fromValues(ET::f16, {2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor f32 = fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6});
  struct Case {
    Tensor fin;
    std::vector<long> dims;
    std::string message;
  };
  const std::vector<Case> cases = {
      {f16, {2}, "invalid dim 2, finRank 2"},
      {f16, {-3}, "invalid dim -3, finRank 2"},
      {f16, {1, -1}, "repeated dim -1"},
      {f32, {1}, "reduce max fin and fout must be the same"},
  };
  for (const Case &c : cases) {
    Tensor fout = poisoned(ET::f16, {2, 3});
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(Softmax(fout, c.fin, c.dims).message, c.message);
    EXPECT_EQ(storageBytes(fout), before) << c.message;
  }
}

// The Configs size fin's shape and type (a set type kept), and refuse,
// naming the kernel, what its steps would refuse on the temporaries it makes.
TEST(Softmax, ConfigsSizeWhatTheKernelsComputeAndNameTheKernel) {
  using native::test::descriptor;
  const Tensor fin = fromValues(ET::f16, {2, 3}, {1, 2, 3, 4, 5, 6});
  const Tensor tail = fromValues(ET::f16, {2, 3}, {1, 2, 3, 4, 5, 6}).reinterpret(ET::si16);
  struct Case {
    const char *label;
    std::function<LogicalResult(Tensor &)> config;
    ET preset;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"softmax", [&](Tensor &o) { return SoftmaxConfig(o, fin, {1}); }, ET::invalid, ""},
      // The last step multiplies f16 temporaries into fout.
      {"softmax into f32", [&](Tensor &o) { return SoftmaxConfig(o, fin, {1}); }, ET::f32,
       "Softmax config error: BinaryEltwiseMul config error: type mismatch"},
      {"softmax dim past the rank", [&](Tensor &o) { return SoftmaxConfig(o, fin, {7}); }, ET::invalid,
       "Softmax config error: invalid dim 7, finRank 2"},
      // The temporaries are f16: the maximum of f32 elements has none.
      {"softmax of f32", [&](Tensor &o) { return SoftmaxConfig(o, fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6}), {1}); },
       ET::invalid, "Softmax config error: ReduceMax config error: reduce max fin and fout must be the same"},
      {"tail", [&](Tensor &o) { return SoftmaxTailConfig(o, tail, {1}); }, ET::invalid, ""},
      {"tail into f16", [&](Tensor &o) { return SoftmaxTailConfig(o, tail, {1}); }, ET::f16,
       "SoftmaxTail config error: type mismatch"},
      {"tail of f16", [&](Tensor &o) { return SoftmaxTailConfig(o, fin, {1}); }, ET::invalid,
       "SoftmaxTail config error: unknown element type: f16"},
      {"tail dims", [&](Tensor &o) { return SoftmaxTailConfig(o, tail, {7}); }, ET::invalid,
       "SoftmaxTail config error: invalid dims"},
      {"softmax untyped", [](Tensor &o) { return SoftmaxConfig(o, Tensor(), {}); }, ET::invalid,
       "Softmax config error: lhs and rhs must both valid"},
      {"tail untyped", [](Tensor &o) { return SoftmaxTailConfig(o, Tensor(), {}); }, ET::invalid,
       "SoftmaxTail config error: lhs and rhs must both valid"},
      {"layernorm", [&](Tensor &o) { return LayernormConfig(o, fin, descriptor({3}, ET::f16), descriptor({1, 3}, ET::f16), {1}, 0, 3, false); },
       ET::invalid, ""},
      {"layernorm weight past fin", [&](Tensor &o) { return LayernormConfig(o, fin, descriptor({4}, ET::f16), descriptor({3}, ET::f16), {1}, 0, 3, false); },
       ET::invalid, "Layernorm config error: weight shape [4] does not broadcast to fin shape [2,3]"},
      {"layernorm of f32", [&](Tensor &o) { return LayernormConfig(o, fromValues(ET::f32, {2, 3}, {1, 2, 3, 4, 5, 6}), descriptor({3}, ET::f16), descriptor({3}, ET::f16), {1}, 0, 3, false); },
       ET::invalid, "Layernorm config error: BinaryEltwiseSub config error: type mismatch"},
      {"layernorm of an untyped bias", [&](Tensor &o) { return LayernormConfig(o, fin, descriptor({3}, ET::f16), descriptor({3}, ET::invalid), {1}, 0, 3, false); },
       ET::invalid, "Layernorm config error: BinaryEltwiseAdd config error: lhs and rhs must both valid"},
      {"layernorm untyped", [](Tensor &o) { return LayernormConfig(o, Tensor(), Tensor(), Tensor(), {}, 0, 1, false); },
       ET::invalid, "Layernorm config error: lhs and rhs must both valid"},
  };
  for (const Case &c : cases) {
    Tensor fout;
    fout.type = c.preset;
    const LogicalResult result = c.config(fout);
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, c.message) << c.label;
      continue;
    }
    ASSERT_TRUE(result.succeeded) << c.label << ": " << result.message;
    EXPECT_EQ(fout.type, c.preset != ET::invalid ? c.preset : c.label[0] == 't' ? ET::si16 : ET::f16) << c.label;
    EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3})) << c.label;
  }
}

LogicalResult layernorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                        std::vector<long> dims, float eps, long reduceNum) {
  return Layernorm(fout, fin, weight, bias, dims, eps, reduceNum, false);
}

// A shape without data is refused before any temporary of its shape is
// made: at [16384, 16384] those took 1 GiB and over a second, at [2^31,
// 2^31] more processor time than any call may take.
TEST(SoftmaxAndLayernorm, ShapesWithoutDataAreRefusedBeforeTheirTemporaries) {
  const Tensor weight = fromValues(ET::f16, {1}, {1});
  const Tensor bias = fromValues(ET::f16, {1}, {0});
  struct Case {
    std::vector<long> shape;
    bool finHasData;
    const char *message;
  };
  const Case cases[] = {
      {{16384, 16384}, false, "fin has no data"},
      {{long{1} << 31, long{1} << 31}, false, "fin has no data"},
      {{2, 4}, true, "fout has no data"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(formatDims(c.shape));
    const std::vector<long> strides = getStrides(c.shape, 2);
    const Tensor fin = c.finHasData ? fromValues(ET::f16, c.shape, std::vector<float>(8, 1))
                                    : Tensor(c.shape, strides, ET::f16, 0, nullptr);
    // An output of the shape, without bytes.
    Tensor fout(c.shape, strides, ET::f16, 0, nullptr);
    EXPECT_EQ(Softmax(fout, fin, {1}).message, c.message);
    EXPECT_EQ(layernorm(fout, fin, weight, bias, {1}, 0, 4).message, c.message);
  }
  // A fin of the invalid type has no data, though real bytes stand behind
  // it: its huge extents sized 1 GiB of temporaries (Layernorm 2.5 GiB)
  // before the type was refused.
  for (const std::vector<long> &shape : {std::vector<long>{16384, 16384}, std::vector<long>{long{1} << 31, long{1} << 31}}) {
    SCOPED_TRACE(formatDims(shape));
    Tensor fin = fromValues(ET::f16, {2, 4}, std::vector<float>(8, 1));
    fin.type = ET::invalid;
    fin.shape[0] = shape[0];
    fin.shape[1] = shape[1];
    Tensor fout = poisoned(ET::f16, {2, 4});
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(Softmax(fout, fin, {1}).message, "fin has the invalid element type, and so no data");
    EXPECT_EQ(layernorm(fout, fin, weight, bias, {1}, 0, 4).message, "fin has the invalid element type, and so no data");
    EXPECT_EQ(storageBytes(fout), before);
  }
}

// Rows of variance 1 and 4 (rsqrt 1 and 0.5) normalise to +-1 exactly, then
// scale and shift elementwise; an eps below the smallest half adds nothing.
TEST(Layernorm, RowsNormaliseScaleAndShift) {
  const Tensor fin = fromValues(ET::f16, {2, 4}, {1, 3, 1, 3, 0, 4, 0, 4});
  const Tensor weight = fromValues(ET::f16, {4}, {1, 2, 0.5f, -1});
  const Tensor bias = fromValues(ET::f16, {4}, {0, 0.25f, 0, 1});
  const Bits row = bitsOf(fromValues(ET::f16, {4}, {-1, 2.25f, -0.5f, 0}));
  Bits expected = row;
  expected.insert(expected.end(), row.begin(), row.end());
  for (float eps : {0.0f, 1e-9f}) {
    Tensor fout = poisoned(ET::f16, {2, 4});
    ASSERT_TRUE(layernorm(fout, fin, weight, bias, {1}, eps, 4).succeeded) << eps;
    EXPECT_EQ(bitsOf(fout), expected) << eps;
  }
  // Over axis 0 of the transposed input: the same rows as columns.
  const Tensor columns = makeContiguousCopy(fin.permute(std::vector<long>{1, 0}));
  const Tensor columnWeight = fromValues(ET::f16, {4, 1}, {1, 2, 0.5f, -1});
  const Tensor columnBias = fromValues(ET::f16, {4, 1}, {0, 0.25f, 0, 1});
  Tensor fout = poisoned(ET::f16, {4, 2});
  ASSERT_TRUE(layernorm(fout, columns, columnWeight, columnBias, {0}, 0, 4).succeeded);
  EXPECT_EQ(bitsOf(fout.permute(std::vector<long>{1, 0})), expected);
}

// Only the first reduceNum elements enter the means, which divide by
// reduceNum; every element is centred, scaled and shifted. A group of
// equal values gives the bias.
TEST(Layernorm, ReduceNumAndEqualGroups) {
  const Tensor fin = fromValues(ET::f16, {1, 4}, {1, 3, 100, -7});
  const Tensor one = fromValues(ET::f16, {1}, {1});
  const Tensor zero = fromValues(ET::f16, {1}, {0});
  Tensor fout = poisoned(ET::f16, {1, 4});
  ASSERT_TRUE(layernorm(fout, fin, one, zero, {1}, 0, 2).succeeded);
  EXPECT_EQ(bitsOf(fout), bitsOf(fromValues(ET::f16, {4}, {-1, 1, 98, -9})));

  const Tensor equal = fromValues(ET::f16, {2, 3}, {1.5f, 1.5f, 1.5f, -3, -3, -3});
  const Tensor bias = fromValues(ET::f16, {3}, {0.5f, -2, 7});
  const Tensor weight = fromValues(ET::f16, {3}, {3, -1, 0.25f});
  Tensor shifted = poisoned(ET::f16, {2, 3});
  ASSERT_TRUE(layernorm(shifted, equal, weight, bias, {1}, 0.01f, 3).succeeded);
  EXPECT_EQ(bitsOf(shifted), bitsOf(fromValues(ET::f16, {6}, {0.5f, -2, 7, 0.5f, -2, 7})));
}

TEST(Layernorm, RefusalsAndFirstFailingStep) {
  const Tensor fin = fromValues(ET::f16, {2, 4}, {1, 3, 1, 3, 0, 4, 0, 4});
  const Tensor f32 = fromValues(ET::f32, {2, 4}, {1, 3, 1, 3, 0, 4, 0, 4});
  const Tensor weight = fromValues(ET::f16, {4}, {1, 1, 1, 1});
  const Tensor wide = fromValues(ET::f16, {3}, {1, 1, 1});
  const Tensor deep = fromValues(ET::f16, {1, 2, 4}, {1, 1, 1, 1, 1, 1, 1, 1});
  struct Case {
    Tensor fin;
    Tensor weight;
    Tensor bias;
    std::vector<long> dims;
    std::string message;
  };
  const std::vector<Case> cases = {
      {fin, weight, weight, {2}, "invalid dim 2, finRank 2"},
      {fin, weight, weight, {0, 0}, "repeated dim 0"},
      {fin, wide, weight, {1}, "weight shape [3] does not broadcast to fin shape [2,4]"},
      {fin, weight, deep, {1}, "bias shape [1,2,4] does not broadcast to fin shape [2,4]"},
      {f32, weight, weight, {1}, "type mismatch"},
      // Refused by the last steps, after fout's first ones.
      {fin, fromValues(ET::f32, {4}, {1, 1, 1, 1}), weight, {1}, "type mismatch"},
      {fin, weight, fromValues(ET::f32, {4}, {0, 0, 0, 0}), {1}, "type mismatch"},
  };
  for (const Case &c : cases) {
    Tensor fout = poisoned(ET::f16, {2, 4});
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(layernorm(fout, c.fin, c.weight, c.bias, c.dims, 0, 4).message, c.message);
    EXPECT_EQ(storageBytes(fout), before) << c.message;
  }
  // The scaling step refuses an f32 weight; before, fout was a temporary.
  Tensor fout = poisoned(ET::f16, {2, 4});
  EXPECT_EQ(layernorm(fout, fin, fromValues(ET::f32, {4}, {1, 1, 1, 1}), weight, {1}, 0, 4).message, "type mismatch");
}

using Halves = std::vector<std::uint16_t>;

TEST(Layernorm, SoftmaxAndLayernormRunByName) {
  using host::HostArray;
  const std::vector<long> dims = {1};
  HostArray fin =
      HostArray::of<std::uint16_t>(ET::f16, {2, 4}, {0x3C00, 0x3C00, 0x3C00, 0x3C00, 0x4200, 0x4200, 0x4200, 0x4200});
  const HostArray softmax =
      host::runRegistered("m30vpu::Softmax", {fin.value(), host::array(host::TypeTag::Int64Array, dims)});
  EXPECT_EQ(softmax.elements<std::uint16_t>(), Halves(8, 0x3400));

  // Rows [1, 3, 1, 3] and [0, 4, 0, 4] normalise to [-1, 1, -1, 1].
  HostArray rows =
      HostArray::of<std::uint16_t>(ET::f16, {2, 4}, {0x3C00, 0x4200, 0x3C00, 0x4200, 0, 0x4400, 0, 0x4400});
  HostArray weight = HostArray::of<std::uint16_t>(ET::f16, {4}, {0x3C00, 0x3C00, 0x3C00, 0x3C00});
  HostArray bias = HostArray::of<std::uint16_t>(ET::f16, {4}, {0, 0, 0, 0x3C00});
  const HostArray normalised = host::runRegistered(
      "m30vpu::Layernorm", {rows.value(), weight.value(), bias.value(), host::array(host::TypeTag::Int64Array, dims),
                            host::float32(0), host::int64(4), host::boolean(false)});
  EXPECT_EQ(normalised.elements<std::uint16_t>(),
            (Halves{0xBC00, 0x3C00, 0xBC00, 0x4000, 0xBC00, 0x3C00, 0xBC00, 0x4000}));
}

} // namespace
} // namespace kxtl::m30vpu::test
