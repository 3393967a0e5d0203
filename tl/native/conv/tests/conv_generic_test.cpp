// The generic convolution and the convolution with sum-in.
#include <gtest/gtest.h>

#include <cstring>

#include <functional>

#include "common/tests/descriptor.h"
#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;

// fin [1, 2, 2, 1] = 1, 2, 3, 4 with a 1 x 1 weight 2: psum 2, 4, 6, 8.
struct Call {
  Tensor fin = floats({1, 2, 2, 1}, ET::f32, {1, 2, 3, 4});
  Tensor weight = floats({1, 1, 1, 1}, ET::f32, {2});
  Tensor bias;
  std::vector<long> stride{1, 1}, pad{0, 0, 0, 0}, dilation{1, 1};
  bool channelLast = true;

  LogicalResult conv(Tensor &fout) const {
    return Conv(fout, fin, weight, bias, stride, pad, dilation, 1, channelLast);
  }
  LogicalResult convAdd(Tensor &fout, const Tensor &sumin) const {
    return ConvAdd(fout, fin, weight, sumin, bias, stride, pad, dilation, 1, channelLast);
  }
};

TEST(ConvGeneric, ConvRefusalsAndForwardedMessages) {
  struct Case {
    const char *what;
    std::function<void(Call &)> change;
    const char *message;
    const char *addMessage;
  };
  const std::vector<Case> cases = {
      // Checked before anything else, even with invalid operands.
      {"channelLast false",
       [](Call &c) {
         c.channelLast = false;
         c.fin.type = ET::invalid;
       },
       "Conv channelLast=false is not supported yet", "Conv psum error"},
      {"weight rank 2", [](Call &c) { c.weight = floats({1, 1}, ET::f32, {2}); }, "rank of conv weight must be 3 or 4 or 5",
       "Conv psum error"},
      {"weight rank 6", [](Call &c) { c.weight = floats({1, 1, 1, 1, 1, 1}, ET::f32, {2}); },
       "rank of conv weight must be 3 or 4 or 5", "Conv psum error"},
      {"empty weight", [](Call &c) { c.weight = Tensor(); }, "rank of conv weight must be 3 or 4 or 5",
       "Conv psum error"},
      // The two-dimensional entry's own message comes back unchanged.
      {"bad pad", [](Call &c) { c.pad = {0, 0}; }, "size of pad must be 4", "Conv psum error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Call call;
    c.change(call);
    Tensor fout = output({1, 2, 2, 1}, ET::f32);
    EXPECT_EQ(call.conv(fout).message, c.message);
    EXPECT_EQ(call.convAdd(fout, floats({1}, ET::f32, {1})).message, c.addMessage);
    EXPECT_TRUE(std::isnan(values(fout)[0]));
  }
}

TEST(ConvGeneric, WeightRankPicksTheDimension) {
  // The same numbers as a one-, two- and three-dimensional problem.
  Tensor out1 = output({1, 4, 1}, ET::f32);
  ASSERT_TRUE(Conv(out1, floats({1, 4, 1}, ET::f32, {1, 2, 3, 4}), floats({1, 1, 1}, ET::f32, {2}), Tensor(), {1},
                   {0, 0}, {1}, 1, true)
                  .succeeded);
  EXPECT_EQ(values(out1), (std::vector<float>{2, 4, 6, 8}));
  Tensor out3 = output({1, 1, 2, 2, 1}, ET::f32);
  ASSERT_TRUE(ConvNoBias(out3, floats({1, 1, 2, 2, 1}, ET::f32, {1, 2, 3, 4}), floats({1, 1, 1, 1, 1}, ET::f32, {2}),
                         {1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, 1, true)
                  .succeeded);
  EXPECT_EQ(values(out3), (std::vector<float>{2, 4, 6, 8}));
  Call call;
  call.bias = floats({1}, ET::f32, {0.5f});
  Tensor out2 = output({1, 2, 2, 1}, ET::f32);
  ASSERT_TRUE(call.conv(out2).succeeded);
  EXPECT_EQ(values(out2), (std::vector<float>{2.5f, 4.5f, 6.5f, 8.5f}));
}

TEST(ConvGeneric, ConvAddPathsByElementType) {
  struct Case {
    ET fin, fout, sumin;
    bool ok;
    const char *message;
  };
  const std::vector<Case> cases = {
      {ET::f32, ET::f32, ET::f32, true, ""},
      // Converted to f32 first.
      {ET::f32, ET::f32, ET::f16, true, ""},
      {ET::f16, ET::f16, ET::f16, true, ""},
      {ET::f16, ET::f16, ET::f32, true, ""},
      {ET::f16, ET::f32, ET::f16, true, ""},
      // psum + sumin in f32, narrowed into fout.
      {ET::f32, ET::f16, ET::f32, true, ""},
      {ET::f32, ET::f16, ET::f16, false, "Conv sumin error"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << getElementTypeName(c.fin) << " " << getElementTypeName(c.fout) << " "
                                    << getElementTypeName(c.sumin));
    Call call;
    call.fin = floats({1, 2, 2, 1}, c.fin, {1, 2, 3, 4});
    call.weight = floats({1, 1, 1, 1}, c.fin, {2});
    Tensor fout = output({1, 2, 2, 1}, c.fout);
    // Broadcast along the width.
    const LogicalResult result = call.convAdd(fout, floats({2, 1}, c.sumin, {0.25f, -1}));
    EXPECT_EQ(result.succeeded, c.ok);
    EXPECT_EQ(result.message, c.message);
    if (c.ok)
      EXPECT_EQ(values(fout), (std::vector<float>{2.25f, 3, 6.25f, 7}));
    else
      EXPECT_TRUE(std::isnan(values(fout)[0]));
  }
}

// Called without its config: an output type the sum cannot be converted to
// is refused before any work, never a stop of the process.
TEST(ConvGeneric, ConvAddRefusesAnOutputTypeWithoutConversion) {
  for (ET type : {ET::ui8, ET::ui16, ET::ui32, ET::ui64, ET::bool8, ET::cf8}) {
    Call call;
    Tensor fout = allocateContiguousTensor({1, 2, 2, 1}, type);
    EXPECT_EQ(call.convAdd(fout, floats({1}, ET::f32, {1})).message,
              std::string("unknown element type: ") + getElementTypeName(type));
  }
}

// The convolution computes in single or half precision only. Any other fin
// is refused before the promotion with fout, which stops the process on
// some pairs (cf8 with f32, ui64 with si32).
TEST(ConvGeneric, ConvAddRefusesAnInputTypeItCannotCompute) {
  for (ET type : {ET::cf8, ET::f64, ET::vbf16, ET::vf32, ET::tf32, ET::si4x2, ET::si8, ET::si16, ET::si32, ET::si64,
                  ET::ui8, ET::ui16, ET::ui32, ET::ui64, ET::bool8, ET::opaque8, ET::opaque32, ET::opaque2048}) {
    SCOPED_TRACE(getElementTypeName(type));
    Call call;
    // Views of the type over bytes that hold them, as a record gives them.
    call.fin = allocateContiguousTensor({1, 2, 2, 1}, type);
    call.weight = allocateContiguousTensor({1, 1, 1, 1}, type);
    for (Tensor *tensor : {&call.fin, &call.weight})
      std::memset(tensor->storage->data, 0, tensor->storage->size);
    Tensor fout = output({1, 2, 2, 1}, ET::f32);
    EXPECT_EQ(call.convAdd(fout, floats({1}, ET::f32, {1})).message, "Conv psum error");
    EXPECT_TRUE(std::isnan(values(fout)[0]));
    Tensor integerOut = allocateContiguousTensor({1, 2, 2, 1}, ET::si32);
    EXPECT_EQ(ConvAddNoBias(integerOut, call.fin, call.weight, floats({1}, ET::f32, {1}), call.stride, call.pad,
                            call.dilation, 1, true)
                  .message,
              "Conv psum error");
  }
}

// Every other fout type beside an f32 fin: the signed integers take the
// narrowed f32 sum, the rest have no partial sum.
TEST(ConvGeneric, ConvAddOtherOutputTypes) {
  for (ET type : {ET::si8, ET::si16, ET::si32, ET::si64}) {
    SCOPED_TRACE(getElementTypeName(type));
    Call call;
    Tensor fout = allocateContiguousTensor({1, 2, 2, 1}, type);
    ASSERT_TRUE(call.convAdd(fout, floats({2, 1}, ET::f32, {0.25f, -1})).succeeded);
    EXPECT_EQ(values(fout.cast(ET::f32)), (std::vector<float>{2, 3, 6, 7}));
  }
  for (ET type : {ET::f64, ET::vbf16, ET::vf32, ET::tf32, ET::si4x2, ET::opaque8, ET::opaque64}) {
    SCOPED_TRACE(getElementTypeName(type));
    Call call;
    Tensor fout = allocateContiguousTensor({1, 2, 2, 1}, type);
    EXPECT_EQ(call.convAdd(fout, floats({1}, ET::f32, {1})).message, "Conv psum error");
  }
}

TEST(ConvGeneric, ConvAddRefusesASuminItCannotUse) {
  // Each would reach a conversion that stops the process, or read nothing.
  Tensor invalidType = floats({1}, ET::f32, {1});
  invalidType.type = ET::invalid;
  Tensor bool8 = floats({1}, ET::f32, {1});
  bool8.type = ET::bool8;
  const std::vector<std::pair<const char *, Tensor>> sumins = {
      {"invalid type", invalidType}, {"bool8", bool8}, {"no data", descriptor({1}, ET::f16)}, {"absent", Tensor()}};
  for (const auto &entry : sumins) {
    Call call;
    Tensor fout = output({1, 2, 2, 1}, ET::f32);
    EXPECT_EQ(call.convAdd(fout, entry.second).message, "Conv sumin error") << entry.first;
    EXPECT_TRUE(std::isnan(values(fout)[0])) << entry.first;
  }
}

TEST(ConvGeneric, ConvAddMessagesOfTheAddition) {
  Call call;
  Tensor fout = output({1, 2, 2, 1}, ET::f32);
  EXPECT_EQ(call.convAdd(fout, floats({1, 1, 2, 2, 1}, ET::f32, {1, 2, 3, 4})).message,
            "rank of fout is less than lhs and rhs");
  Tensor halfOut = output({1, 2, 2, 1}, ET::f16);
  EXPECT_EQ(call.convAdd(halfOut, floats({1, 1, 2, 2, 1}, ET::f32, {1, 2, 3, 4})).message, "Conv sumin error");
  // An unconfigured fout gives no partial sum.
  Tensor unconfigured;
  EXPECT_EQ(call.convAdd(unconfigured, floats({1}, ET::f32, {1})).message, "Conv psum error");
  // A configured fout without storage.
  Tensor noStorage = descriptor({1, 2, 2, 1}, ET::f32);
  EXPECT_EQ(call.convAdd(noStorage, floats({1}, ET::f32, {1})).message, "operands for conv must have data");
}

// An empty batch gives the empty output, the sum-in's shape still checked.
TEST(ConvGeneric, ConvAddOverAnEmptyBatch) {
  Call call;
  call.fin = descriptor({0, 2, 2, 1}, ET::f32);
  Tensor fout = descriptor({0, 2, 2, 1}, ET::f32);
  EXPECT_TRUE(call.convAdd(fout, descriptor({0, 2, 2, 1}, ET::f32)).succeeded);
  Tensor halfOut = descriptor({0, 2, 2, 1}, ET::f16);
  EXPECT_TRUE(call.convAdd(halfOut, floats({1}, ET::f32, {1})).succeeded);
  EXPECT_EQ(call.convAdd(fout, descriptor({3, 2, 2, 1}, ET::f32)).message, "rhs shape does not broadcast to fout");
}

TEST(ConvGeneric, NoBiasTwinsEqualAnAbsentBias) {
  Call call;
  Tensor twin = output({1, 2, 2, 1}, ET::f32);
  Tensor plain = output({1, 2, 2, 1}, ET::f32);
  const Tensor sumin = floats({1}, ET::f32, {3});
  ASSERT_TRUE(
      ConvAddNoBias(twin, call.fin, call.weight, sumin, call.stride, call.pad, call.dilation, 1, true).succeeded);
  ASSERT_TRUE(call.convAdd(plain, sumin).succeeded);
  EXPECT_EQ(values(twin), values(plain));
  EXPECT_EQ(values(twin), (std::vector<float>{5, 7, 9, 11}));
}

} // namespace
} // namespace kxtl::native
