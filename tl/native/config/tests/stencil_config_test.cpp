// Output descriptors of the convolution and pooling configs, their messages
// in check order, and the operands they must refuse instead of dividing by
// a zero stride or reading axes a tensor does not have.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/stencil_config.h"
#include "kxtl/strides.h"

#include "common/tests/descriptor.h"
#include "config/tests/config_cases.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::descriptor;
using Shape = std::vector<long>;
using Case = test::ConfigCase;

// A fresh fout for the tests that call a config directly. Such a test reuses one fout over several
// calls, and calls this again where the result of an earlier call must not carry over into the
// next check.
Tensor output() { return test::presetOutput(); }

// An operand with storage, as a bias the config must compare.
Tensor withData(Shape shape, ElementType type) {
  // The descriptor supplies the shape and type, and storage is attached afterwards. The plain
  // descriptor serves the cases where a bias has a type but no storage.
  Tensor tensor = descriptor(shape, type);
  // The contents stay uninitialised because the cases compare descriptors and messages, not bias
  // values. The largest bias built here has 32 f32 elements, 128 bytes, which the fixed 256
  // covers.
  tensor.storage = Storage::createUninit(256, hostDevice, 0);
  // The tensor returned holds the storage, so a bias captured by a case lambda has it for as long
  // as the tensor lives.
  return tensor;
}

// A config's output is a packed descriptor without storage.
void expectCases(const std::vector<Case> &cases) {
  // This callback adds the stride, storage and offset checks to the shared helper. It does not
  // look at the shape, the type or the message, so a case that needs those compared relies on the
  // helper.
  test::expectConfigCases(cases, [](const Case &c, const Tensor &fout) {
    // A copy, because the case is const and the loop below changes the signs in place.
    Shape sizes = c.expected;
    // A dynamic axis is written as a negative size, and its strides are laid out from the
    // magnitude. An expected {1, -2, 2, 8} in f32 becomes {1, 2, 2, 8}, which packs to byte
    // strides {128, 64, 32, 4}.
    for (long &size : sizes)
      size = size < 0 ? -size : size;
    // The width comes from the expected type, not from fout.type, so strides computed for a type
    // of another width fail here. For {1, 2, 2, 8} in si8 the expected strides are {32, 16, 8, 1}.
    EXPECT_EQ(fout.getStrides().vec(), getStrides(sizes, getElementByteWidth(c.type))) << c.what;
    // A config describes the output and must not allocate it; a non-null storage here would mean
    // that it did.
    EXPECT_EQ(fout.storage, nullptr) << c.what;
    // Compared on its own because correct sizes and strides would not reveal an offset other than
    // 0.
    EXPECT_EQ(fout.offset, 0) << c.what;
  });
}

// Channel-last input with axes batch, height, width, channels. Its 16 channels match the last axis
// of weight3, so the pair is valid with one group and a case can break a single argument at a
// time.
const Tensor fin8 = descriptor({1, 8, 8, 16}, ET::f32);
// 32 filters of 3 by 3 over 16 channels. The first axis gives the output channels, so convolving
// fin8 with it yields a last axis of 32.
const Tensor weight3 = descriptor({32, 3, 3, 16}, ET::f32);
// One element per output channel, so 32 to agree with the first axis of weight3, and with storage
// attached.
const Tensor bias32 = withData({32}, ET::f32);
// Serves as stride and as dilation for two window axes. Some cases also pass it as a pad, where
// two entries are too few for a 2d window and must be refused.
const Shape one2{1, 1};
// Pads list the begin values of the window axes first, then the end values: {-3, 0, -2, 0} gives
// axis 1 a begin of -3 and an end of -2. With 1 everywhere a 3 by 3 window at stride 1 keeps the
// size, 8 + 2 - 3 + 1 = 8.
const Shape pad1{1, 1, 1, 1};
// Four zeros rather than an empty list, since the pad must have two entries per window axis even
// when nothing is padded.
const Shape pad0{0, 0, 0, 0};

// A case holds its name, the call, the expected shape and type, and the message, which is empty on
// success. A refused case has an empty shape and the exact text to expect, so rewording a config
// message means editing it here too. An optional last entry presets the element type of fout
// before the call, as the f16 case of AvgPool does. Axes in messages count from the batch axis, so
// the first window axis is axis 1.
TEST(StencilConfigs, Poolings) {
  // Max pooling accepts si8 but average pooling does not. The average cases that break a size or a
  // value on this fin still expect the message about that argument, which fixes the order:
  // arguments and output sizes are checked before the element type. Moving the type check forward
  // would change those messages.
  const Tensor fin5 = descriptor({1, 5, 5, 8}, ET::si8);
  // A size is (input + pads - dilated kernel) / stride + 1, the division rounded by the mode. From
  // 5 with kernel 3, stride 2 gives 2 either way, while stride 3 gives 2/3, so 1 with floor and 2
  // with ceil. In the dilated case the kernel spans 2 * (3 - 1) + 1 = 5, and 10 + 1 - 5 + 1 = 7. A
  // dynamic -5 is computed as 5 and made negative again, giving -2. A dilation of 2^62 makes the
  // span 2^63 + 1, beyond a 64-bit long, so it is refused as out of range.
  expectCases({
      {"max floor", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {3, 3}, {2, 2}, pad0, one2, false); },
       {1, 2, 2, 8}, ET::si8, ""},
      {"max ceil", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {3, 3}, {2, 2}, pad0, one2, true); },
       {1, 2, 2, 8}, ET::si8, ""},
      {"max ceil stride 3", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {3, 3}, {3, 3}, pad0, one2, true); },
       {1, 2, 2, 8}, ET::si8, ""},
      {"max floor stride 3", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {3, 3}, {3, 3}, pad0, one2, false); },
       {1, 1, 1, 8}, ET::si8, ""},
      {"max 1d dilated", [](Tensor &o) { return MaxPoolConfig(o, descriptor({2, 10, 4}, ET::f32), {3}, {1}, {1, 0}, {2}, false); },
       {2, 7, 4}, ET::f32, ""},
      {"max 3d", [](Tensor &o) { return MaxPoolConfig(o, descriptor({1, 4, 6, 8, 2}, ET::f32), {2, 2, 2}, {2, 2, 2}, {0, 0, 0, 0, 0, 0}, {1, 1, 1}, false); },
       {1, 2, 3, 4, 2}, ET::f32, ""},
      {"dynamic axis kept", [](Tensor &o) { return AvgPoolConfig(o, descriptor({1, -5, 5, 8}, ET::f32), {3, 3}, {2, 2}, pad0, one2, false); },
       {1, -2, 2, 8}, ET::f32, ""},
      {"window too large", [](Tensor &o) { return AvgPoolConfig(o, descriptor({1, 2, 2, 8}, ET::f32), {3, 3}, one2, pad0, one2, false); },
       {}, ET::f32, "AvgPool config error: axis 1 input size (after padding) must be greater than or equal to kernel size (after dilation), got input: 2, kernel: 3"},
      {"dim", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {}, {}, {}, {}, false); }, {}, ET::f32,
       "AvgPool config error: Invalid dim for this op"},
      {"dim 4", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {1, 1, 1, 1}, {1, 1, 1, 1}, Shape(8, 0), {1, 1, 1, 1}, false); }, {}, ET::f32,
       "MaxPool config error: Invalid dim for this op"},
      {"stride size", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {3, 3}, {2}, pad0, one2, false); }, {}, ET::f32,
       "AvgPool config error: Invalid stride, size of stride must be the same as dim"},
      {"pad size", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {3, 3}, one2, {0, 0}, one2, false); }, {}, ET::f32,
       "AvgPool config error: Invalid pad, size of pad must be double of dim"},
      {"dilation size", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {3, 3}, one2, pad0, {1}, false); }, {}, ET::f32,
       "AvgPool config error: Invalid dilation, size of dilation must be the same as dim"},
      {"invalid fin", [](Tensor &o) { return MaxPoolConfig(o, descriptor({1, 5, 5, 8}, ET::invalid), {3, 3}, one2, pad0, one2, false); }, {}, ET::f32,
       "MaxPool config error: operands of stencil op must be valid, fin invalid? true weight/kernel invalid? true"},
      {"fin rank", [](Tensor &o) { return MaxPoolConfig(o, descriptor({5, 5}, ET::f32), {3, 3}, one2, pad0, one2, false); }, {}, ET::f32,
       "MaxPool config error: rank of fin must be at least 3"},
      {"zero stride", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {3, 3}, {1, 0}, pad0, one2, true); }, {}, ET::f32,
       "MaxPool config error: axis 2 stride must be positive, got 0"},
      {"zero kernel", [&](Tensor &o) { return MaxPoolConfig(o, fin5, {0, 3}, one2, pad0, one2, false); }, {}, ET::f32,
       "MaxPool config error: axis 1 kernel must be positive, got 0"},
      {"zero fin size", [](Tensor &o) { return AvgPoolConfig(o, descriptor({1, 5, 0, 8}, ET::f32), {3, 3}, one2, pad0, one2, false); }, {}, ET::f32,
       "AvgPool config error: axis 2 fin size must be positive, got fin size: 0"},
      {"negative pad", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {1, 1}, one2, {-3, 0, -2, 0}, one2, false); }, {}, ET::f32,
       "AvgPool config error: axis 1 fin size must be positive after pad, got fin size: 5, padBegin: -3, padEnd: -2"},
      // Ceil mode refuses a window larger than the padded input rather than
      // giving it a size of 1, 0 or a negative (dynamic) one.
      {"ceil window too large", [](Tensor &o) { return AvgPoolConfig(o, descriptor({1, 2, 2, 8}, ET::f32), {3, 3}, {2, 2}, pad0, one2, true); },
       {}, ET::f32, "AvgPool config error: axis 1 input size (after padding) must be greater than or equal to kernel size (after dilation), got input: 2, kernel: 3"},
      {"huge dilation", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {3, 3}, one2, pad0, {1L << 62, 1}, false); }, {}, ET::f32,
       "AvgPool config error: axis 1 output size out of range"},
      // The kernels' element types, checked on the fout sized.
      {"avg si8", [&](Tensor &o) { return AvgPoolConfig(o, fin5, {3, 3}, {2, 2}, pad0, one2, false); }, {}, ET::f32,
       "AvgPool config error: unknown element type: si8"},
      {"avg f32 into a preset f16", [](Tensor &o) { return AvgPoolConfig(o, descriptor({1, 5, 5, 8}, ET::f32), {3, 3}, {2, 2}, pad0, one2, false); },
       {}, ET::f32, "AvgPool config error: unknown element type: f16", ET::f16},
      {"max cf8", [](Tensor &o) { return MaxPoolConfig(o, descriptor({1, 5, 5, 8}, ET::cf8), {3, 3}, {2, 2}, pad0, one2, false); }, {}, ET::f32,
       "MaxPool config error: unknown element type: cf8"},
      {"max si32", [](Tensor &o) { return MaxPoolConfig(o, descriptor({1, 5, 5, 8}, ET::si32), {3, 3}, {2, 2}, pad0, one2, false); }, {}, ET::f32,
       "MaxPool config error: unknown element type: si32"},
      {"lp si16", [](Tensor &o) { return LpPoolChannelLastConfig(o, descriptor({1, 5, 5, 8}, ET::si16), {3, 3}, {2, 2}, pad0, one2, 2.0f, false); }, {}, ET::f32,
       "LpPoolChannelLast config error: unknown element type: si16"},
  });
}

// Drives the pooling configs directly because what matters is the state of fout and indices before
// a call and what remains of it after success or refusal. One fout passes through several calls,
// so the order of the statements matters.
TEST(StencilConfigs, PoolingOutputTypesAndIndices) {
  Tensor fout = output();
  // f16 is the preset that the average pooling config keeps; here it also agrees with fin, so the
  // call must succeed.
  fout.type = ET::f16;
  ASSERT_TRUE(AvgPoolConfig(fout, descriptor({1, 4, 4, 2}, ET::f16), {2, 2}, {2, 2}, pad0, one2, false).succeeded);
  EXPECT_EQ(fout.type, ET::f16);
  // The channel stride is 2 bytes, the width of f16, so the strides are computed from the type
  // that fout ends up with.
  EXPECT_EQ(fout.strides[3], 2);
  // The kernel pools into fin's own type: an f16 preset over f32 is refused.
  fout = output();
  // The same preset as above, now over an f32 fin, so that the element types of fin and fout
  // disagree.
  fout.type = ET::f16;
  EXPECT_EQ(AvgPoolConfig(fout, descriptor({1, 4, 4, 2}, ET::f32), {2, 2}, {2, 2}, pad0, one2, false).message,
            "AvgPool config error: unknown element type: f16");
  // A refusal leaves the preset type in place; the config does not fall back to the type of fin.
  EXPECT_EQ(fout.type, ET::f16);
  fout.type = ET::si8; // any other preset is replaced
  ASSERT_TRUE(AvgPoolConfig(fout, descriptor({1, 4, 4, 2}, ET::f32), {2, 2}, {2, 2}, pad0, one2, false).succeeded);
  // The si8 preset gives way to the type of fin, unlike f16, which is retained and then checked
  // against fin.
  EXPECT_EQ(fout.type, ET::f32);

  // The Lp config treats the f16 preset differently from average pooling: over an f32 fin it
  // succeeds and replaces the preset with the type of fin.
  fout.type = ET::f16;
  // The -4 is a dynamic height, so this call covers the replaced type and a dynamic axis together.
  ASSERT_TRUE(LpPoolChannelLastConfig(fout, descriptor({1, -4, 4, 2}, ET::f32), {2, 2}, {2, 2}, pad0, one2, 2.0f, false)
                  .succeeded);
  EXPECT_EQ(fout.type, ET::f32);
  // (4 - 2) / 2 + 1 = 2 on both window axes, with the minus sign carried over to the dynamic one.
  EXPECT_EQ(fout.getShape().vec(), (Shape{1, -2, 2, 2}));
  // Strides use the magnitude of the dynamic axis: 4 bytes for f32, then 4 * 2 = 8, 8 * 2 = 16 and
  // 16 * 2 = 32. A negative size multiplied in unchanged would give a negative stride.
  EXPECT_EQ(fout.getStrides().vec(), (Shape{32, 16, 8, 4}));

  // Starts with a rank, size and type that all differ from the expected result, so leftovers from
  // this descriptor cannot pass for values the config wrote.
  Tensor indices = descriptor({7}, ET::f32);
  // A marker no packed layout of the expected shape would produce: with si64 elements {1, 2, 2, 2}
  // would have 64 as its first stride.
  indices.strides[0] = 77;
  fout = output();
  // This config fills two descriptors in one call, fout for the pooled values and indices for
  // their positions.
  ASSERT_TRUE(MaxPoolWithIndicesChannelLastConfig(fout, indices, descriptor({1, 4, 4, 2}, ET::f16), {2, 2}, {2, 2},
                                                  pad0, one2, false)
                  .succeeded);
  // Both outputs take the pooled shape, one index per pooled value: (4 - 2) / 2 + 1 = 2 on each
  // window axis.
  EXPECT_EQ(fout.getShape().vec(), (Shape{1, 2, 2, 2}));
  EXPECT_EQ(indices.getShape().vec(), (Shape{1, 2, 2, 2}));
  // The index type is si64 whatever the type of fin, here f16, and replaces the f32 set above.
  EXPECT_EQ(indices.type, ET::si64);
  EXPECT_EQ(indices.strides[0], 77) << "only rank, shape and type of indices are written";

  // Its kernel pools into fin's own type too.
  fout = output();
  // f16 against the f32 fin below makes the types disagree. This config reports that with a
  // message of its own, not the unknown element type that average pooling gives.
  fout.type = ET::f16;
  // Reset, since the successful call above gave indices the pooled shape and the check for an
  // untouched shape would prove nothing.
  indices = descriptor({7}, ET::f32);
  EXPECT_EQ(MaxPoolWithIndicesChannelLastConfig(fout, indices, descriptor({1, 4, 4, 2}, ET::f32), {2, 2}, {2, 2},
                                                pad0, one2, false)
                .message,
            "MaxPoolWithIndicesChannelLast config error: Invalid tensor type, fin and fout must have same element type");
  // A refused call must leave indices alone, so a caller never sees a new shape beside an error.
  EXPECT_EQ(indices.getShape().vec(), (Shape{7}));

  // Fresh indices again for a second kind of refusal. The fin below is f16, like the preset above,
  // so the stride with one entry for two window axes is the mismatch under test.
  indices = descriptor({7}, ET::f32);
  EXPECT_EQ(MaxPoolWithIndicesChannelLastConfig(fout, indices, descriptor({1, 4, 4, 2}, ET::f16), {2, 2}, {2}, pad0,
                                                one2, false)
                .message,
            "MaxPoolWithIndicesChannelLast config error: Invalid stride, size of stride must be the same as dim");
  // A refusal over the argument sizes leaves indices untouched as well, so they are written after
  // those checks.
  EXPECT_EQ(indices.getShape().vec(), (Shape{7}));
}

// The Lp config has its own size checks and wording, tested apart from the other poolings. It
// takes the number of window axes from the rank of fin, not from the kernel: one kernel entry with
// a rank 4 fin is an invalid kernel size, and a rank 2 fin leaves no window axis at all.
TEST(StencilConfigs, LpPoolMessages) {
  // Two window axes of 4, so two entries are right for kernel, stride and dilation, and four for
  // pad. A case over this fin departs from that in one argument.
  const Tensor fin = descriptor({1, 4, 4, 2}, ET::f32);
  // The last case has the right number of entries everywhere but a stride of 0. It passes the size
  // checks and reaches the value check that max pooling also reports, here under the Lp name,
  // which must come before any division by the stride.
  expectCases({
      {"rank", [](Tensor &o) { return LpPoolChannelLastConfig(o, descriptor({4, 2}, ET::f32), {2}, {1}, {0, 0}, {1}, 2, false); }, {}, ET::f32,
       "LpPoolChannelLast config error: only 1d/2d/3d pooling supported"},
      {"kernel", [&](Tensor &o) { return LpPoolChannelLastConfig(o, fin, {2}, one2, pad0, one2, 2, false); }, {}, ET::f32,
       "LpPoolChannelLast config error: invalid kernel size"},
      {"stride", [&](Tensor &o) { return LpPoolChannelLastConfig(o, fin, {2, 2}, {1}, pad0, one2, 2, false); }, {}, ET::f32,
       "LpPoolChannelLast config error: invalid stride size"},
      {"pad", [&](Tensor &o) { return LpPoolChannelLastConfig(o, fin, {2, 2}, one2, one2, one2, 2, false); }, {}, ET::f32,
       "LpPoolChannelLastConfig error: invalid pad size"},
      {"dilation", [&](Tensor &o) { return LpPoolChannelLastConfig(o, fin, {2, 2}, one2, pad0, {1}, 2, false); }, {}, ET::f32,
       "LpPoolChannelLast config error: invalid dilation size"},
      {"stencil", [&](Tensor &o) { return LpPoolChannelLastConfig(o, fin, {2, 2}, {0, 1}, pad0, one2, 2, false); }, {}, ET::f32,
       "LpPoolChannelLast config error: axis 1 stride must be positive, got 0"},
  });
}

// Covers the plain, generic, summing and deformable configs. Where two operands are wrong at once,
// the case fixes which one is reported: a missing bias comes before a bad weight rank, a bad group
// count or weight rank before a missing sum-in, and a wrong pad size before missing offsets. A
// Tensor{} stands for a missing operand, whereas a typed descriptor without storage counts as
// present and is checked.
TEST(StencilConfigs, Convolutions) {
  // The same shape as fin8 with another element type, so a refusal can only come from the type
  // comparison. With a bias the message names three operands, without one it names two.
  const Tensor si8Fin = descriptor({1, 8, 8, 16}, ET::si8);
  // Sizes follow the floor formula of the poolings: at stride 2 without pad, (8 - 3) / 2 + 1 = 3.
  // Input channels must equal the weight's channels times the groups, so 16 with 2 groups fails
  // for weight3 (16 * 2 = 32) but holds for a weight with 8. A sum-in must broadcast to fout and
  // have a type that can join the partial sum: over f32 inputs an f16 fout takes an f32 sum-in but
  // not an f16 one. A 3 by 3 deformable kernel needs 9 offset pairs, 18 channels, and 9 mask
  // channels; 16 offset channels are refused.
  expectCases({
      {"conv2d", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, bias32, one2, pad1, one2, 1); },
       {1, 8, 8, 32}, ET::f32, ""},
      {"conv2d groups", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, bias32, one2, pad1, one2, 2); }, {}, ET::f32,
       "Conv2dNHWC config error: group number invalid. Should be channel_num = kernel_num * group_num, got channel number: 16, kernel number: 16, group number: 2"},
      {"conv2d no bias", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, weight3, {2, 2}, pad0, one2, 1); },
       {1, 3, 3, 32}, ET::f32, ""},
      {"missing bias", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, Tensor{}, one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWC cannot config without valid bias (may be NoneType)"},
      // A typed bias without storage is checked, as the kernel checks it.
      {"bias without storage", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, descriptor({5, 5}, ET::si8), one2, pad1, one2, 1); },
       {}, ET::f32, "Conv2dNHWC config error: conv bias must be rank 1"},
      {"bias of another type without storage", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, descriptor({32}, ET::si8), one2, pad1, one2, 1); },
       {}, ET::f32, "Conv2dNHWC config error: fin, weight, bias type must be same"},
      {"bias rank", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, withData({32, 1}, ET::f32), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWC config error: conv bias must be rank 1"},
      {"bias type", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, withData({32}, ET::f16), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWC config error: fin, weight, bias type must be same"},
      {"fin weight type with bias", [&](Tensor &o) { return Conv2dNHWCConfig(o, si8Fin, weight3, bias32, one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWC config error: fin, weight, bias type must be same"},
      {"bias size", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, withData({16}, ET::f32), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWC config error: channel number for conv weight, bias must be same"},
      {"fin weight type", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, si8Fin, weight3, one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: fin, weight type must be same"},
      {"dynamic", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, descriptor({1, -8, 8, 16}, ET::f32), weight3, one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: Conv inputs should not have dynamic shape"},
      {"weight rank", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, descriptor({32, 3, 16}, ET::f32), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: rank of conv weight must be stencilRank + 2, got weight rank: 3, stencilRank: 2"},
      {"pad", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, weight3, one2, one2, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: size of pad must be 4"},
      {"stencil message", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, weight3, {1}, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: size of stride and dilation must be 2"},
      {"conv3d", [](Tensor &o) { return Conv3dNDHWCNoBiasConfig(o, descriptor({1, 4, 4, 4, 2}, ET::f32), descriptor({6, 3, 3, 3, 2}, ET::f32), {1, 1, 1}, Shape(6, 0), {1, 1, 1}, 1); },
       {1, 2, 2, 2, 6}, ET::f32, ""},
      {"conv3d missing bias", [](Tensor &o) { return Conv3dNDHWCConfig(o, descriptor({1, 4, 4, 4, 2}, ET::f32), descriptor({6, 3, 3, 3, 2}, ET::f32), Tensor{}, {1, 1, 1}, Shape(6, 0), {1, 1, 1}, 1); }, {}, ET::f32,
       "conv3dNDHWC cannot config without valid bias (may be NoneType)"},
      {"generic channel first", [](Tensor &o) { return ConvNoBiasConfig(o, descriptor({1, 16, 8, 8}, ET::f32), descriptor({4, 8, 3, 3}, ET::f32), one2, pad0, one2, 2, false); },
       {1, 4, 6, 6}, ET::f32, ""},
      {"generic 1d channel last", [](Tensor &o) { return ConvConfig(o, descriptor({2, 10, 3}, ET::f32), descriptor({5, 3, 3}, ET::f32), withData({5}, ET::f32), {2}, {1, 1}, {1}, 1, true); },
       {2, 5, 5}, ET::f32, ""},
      {"generic weight rank", [&](Tensor &o) { return ConvConfig(o, fin8, descriptor({32, 16}, ET::f32), bias32, one2, pad1, one2, 1, true); }, {}, ET::f32,
       "rank of conv weight must be greater than or equal to 3"},
      {"generic bias first", [&](Tensor &o) { return ConvConfig(o, fin8, descriptor({32, 16}, ET::f32), Tensor{}, one2, pad1, one2, 1, true); }, {}, ET::f32,
       "ConvNHWC cannot config without valid bias (may be NoneType)"},
      {"generic no bias prefix", [&](Tensor &o) { return ConvNoBiasConfig(o, fin8, weight3, one2, one2, one2, 1, true); }, {}, ET::f32,
       "ConvNHWCNoBias config error: size of pad must be 4"},
      {"conv add", [&](Tensor &o) { return ConvAddConfig(o, fin8, weight3, descriptor({1, 8, 8, 32}, ET::f32), bias32, one2, pad1, one2, 1, true); },
       {1, 8, 8, 32}, ET::f32, ""},
      // The sum-in is checked as the kernel adds it to the partial sum.
      {"conv add broadcast sum-in", [&](Tensor &o) { return ConvAddNoBiasConfig(o, fin8, weight3, descriptor({32}, ET::f32), one2, pad1, one2, 1, true); },
       {1, 8, 8, 32}, ET::f32, ""},
      {"conv add without a sum-in", [&](Tensor &o) { return ConvAddConfig(o, fin8, weight3, Tensor{}, bias32, one2, pad1, one2, 1, true); }, {}, ET::f32,
       "ConvAdd config error: Conv sumin error"},
      {"conv add sum-in cf8", [&](Tensor &o) { return ConvAddNoBiasConfig(o, fin8, weight3, descriptor({32}, ET::cf8), one2, pad1, one2, 1, true); }, {}, ET::f32,
       "ConvAddNoBias config error: Conv sumin error"},
      {"conv add sum-in of other channels", [&](Tensor &o) { return ConvAddConfig(o, fin8, weight3, descriptor({1, 8, 8, 16}, ET::f32), bias32, one2, pad1, one2, 1, true); }, {}, ET::f32,
       "ConvAdd config error: rhs shape does not broadcast to fout"},
      {"conv add sum-in of a higher rank", [&](Tensor &o) { return ConvAddNoBiasConfig(o, fin8, weight3, descriptor({1, 1, 8, 8, 32}, ET::f32), one2, pad1, one2, 1, true); }, {}, ET::f32,
       "ConvAddNoBias config error: rank of fout is less than lhs and rhs"},
      {"conv add f16 sum-in into an f16 fout over f32", [&](Tensor &o) { return ConvAddNoBiasConfig(o, fin8, weight3, descriptor({32}, ET::f16), one2, pad1, one2, 1, true); }, {}, ET::f32,
       "ConvAddNoBias config error: Conv sumin error", ET::f16},
      {"conv add f32 sum-in into an f16 fout over f32", [&](Tensor &o) { return ConvAddNoBiasConfig(o, fin8, weight3, descriptor({32}, ET::f32), one2, pad1, one2, 1, true); },
       {1, 8, 8, 32}, ET::f16, "", ET::f16},
      {"conv add prefix", [&](Tensor &o) { return ConvAddConfig(o, fin8, weight3, Tensor{}, bias32, one2, pad1, one2, 3, true); }, {}, ET::f32,
       "ConvNHWC config error: group number invalid. Should be channel_num = kernel_num * group_num, got channel number: 16, kernel number: 16, group number: 3"},
      {"conv add no bias", [&](Tensor &o) { return ConvAddNoBiasConfig(o, fin8, descriptor({32, 16}, ET::f32), Tensor{}, one2, pad1, one2, 1, true); }, {}, ET::f32,
       "rank of conv weight must be greater than or equal to 3"},
      {"deform", [&](Tensor &o) { return DeformConv2dNHWCConfig(o, fin8, weight3, descriptor({1, 8, 8, 18}, ET::f32), descriptor({1, 8, 8, 9}, ET::f32), bias32, one2, pad1, one2, 1, 1, true); },
       {1, 8, 8, 32}, ET::f32, ""},
      // The offsets and the mask, which only the kernel reads, checked as it checks them.
      {"deform without mask", [&](Tensor &o) { return DeformConv2dNHWCConfig(o, fin8, weight3, descriptor({1, 8, 8, 18}, ET::f32), Tensor{}, bias32, one2, pad1, one2, 1, 1, true); },
       {}, ET::f32, "DeformConv2dNHWC mask is valid when use mask (may be NoneType)"},
      {"deform offset width", [&](Tensor &o) { return DeformConv2dNHWCConfig(o, fin8, weight3, descriptor({1, 8, 7, 18}, ET::f32), Tensor{}, bias32, one2, pad1, one2, 1, 1, false); },
       {}, ET::f32, "width of fout and offset must be same"},
      {"deform offset pairs", [&](Tensor &o) { return DeformConv2dNHWCNoBiasConfig(o, fin8, weight3, descriptor({1, 8, 8, 16}, ET::f32), Tensor{}, one2, pad1, one2, 1, 1, false); },
       {}, ET::f32, "offset group number invalid"},
      {"deform no bias prefix", [&](Tensor &o) { return DeformConv2dNHWCNoBiasConfig(o, fin8, weight3, Tensor{}, Tensor{}, one2, {1}, one2, 1, 1, true); }, {}, ET::f32,
       "DeformConv2dNHWCNoBias config error: size of pad must be 4"},
      {"deform missing bias", [&](Tensor &o) { return DeformConv2dNHWCConfig(o, fin8, weight3, Tensor{}, Tensor{}, Tensor{}, one2, pad1, one2, 1, 1, true); }, {}, ET::f32,
       "DeformConv2dNHWC cannot config without valid bias (may be NoneType)"},
  });
}

// Transposed sizes grow with the stride, the reverse of the convolutions above. The final flag
// selects the weight layout that the messages call illegal, in which the first weight axis must
// match the channels of fin instead of giving the output channels.
TEST(StencilConfigs, TransposedConvolutions) {
  // 4 by 4 with 8 channels: the ordinary 2d weights match the 8 with their last axis, the illegal
  // ones with their first.
  const Tensor fin = descriptor({1, 4, 4, 8}, ET::f32);
  // A size is (input - 1) * stride - pads + dilated kernel. For 4 with stride 2 and kernel 3 that
  // is 3 * 2 + 3 = 9, and a pad of 1 at both ends takes it to 7. In 1d, 5 with stride 3 and kernel
  // 2 gives 4 * 3 + 2 = 14. The illegal weight {8, 3, 3, 4} with 2 groups matches the 8 channels
  // of fin, and a first axis of 6 is refused. A stride of 0 is refused here too, although this
  // formula does not divide by it.
  expectCases({
      {"2d", [&](Tensor &o) { return Conv2dTransposeNHWCNoBiasConfig(o, fin, descriptor({16, 3, 3, 8}, ET::f32), {2, 2}, pad0, one2, 1, false); },
       {1, 9, 9, 16}, ET::f32, ""},
      {"2d pad", [&](Tensor &o) { return Conv2dTransposeNHWCConfig(o, fin, descriptor({16, 3, 3, 8}, ET::f32), withData({16}, ET::f32), {2, 2}, pad1, one2, 1, false); },
       {1, 7, 7, 16}, ET::f32, ""},
      {"illegal weight", [&](Tensor &o) { return Conv2dTransposeNHWCNoBiasConfig(o, fin, descriptor({8, 3, 3, 4}, ET::f32), one2, pad0, one2, 2, true); },
       {1, 6, 6, 8}, ET::f32, ""},
      {"illegal weight n", [&](Tensor &o) { return Conv2dTransposeNHWCNoBiasConfig(o, fin, descriptor({6, 3, 3, 4}, ET::f32), one2, pad0, one2, 2, true); }, {}, ET::f32,
       "Conv2dTransposeNHWCNoBias config error: for illegal convTranspose, weight.n must equal to fin.c, got weight.n: 6, fin.c: 8"},
      {"1d", [](Tensor &o) { return Conv1dTransposeNWCNoBiasConfig(o, descriptor({1, 5, 2}, ET::f32), descriptor({3, 2, 2}, ET::f32), {3}, {0, 0}, {1}, 1, false); },
       {1, 14, 3}, ET::f32, ""},
      {"1d missing bias", [](Tensor &o) { return Conv1dTransposeNWCConfig(o, descriptor({1, 5, 2}, ET::f32), descriptor({3, 2, 2}, ET::f32), Tensor{}, {3}, {0, 0}, {1}, 1, false); }, {}, ET::f32,
       "Conv1dTransposeNHWC cannot config without valid bias (may be NoneType)"},
      {"1d prefix", [](Tensor &o) { return Conv1dTransposeNWCConfig(o, descriptor({1, 5, 2}, ET::f32), descriptor({3, 2, 2}, ET::f32), withData({3}, ET::f32), {0}, {0, 0}, {1}, 1, false); }, {}, ET::f32,
       "Conv1dTransposeNHWC config error: axis 1 stride must be positive, got 0"},
      {"3d no bias prefix", [](Tensor &o) { return Conv3dTransposeNDHWCNoBiasConfig(o, descriptor({1, 2, 2, 2, 2}, ET::f32), descriptor({3, 2, 2, 2, 2}, ET::f32), {1, 1, 1}, {0}, {1, 1, 1}, 1, false); }, {}, ET::f32,
       "Conv3dTransposeNDHWCNoBias config error: size of pad must be 6"},
      {"3d", [](Tensor &o) { return Conv3dTransposeNDHWCConfig(o, descriptor({1, 2, 2, 2, 2}, ET::f32), descriptor({3, 2, 2, 2, 2}, ET::f32), withData({3}, ET::f32), {1, 1, 1}, Shape(6, 0), {1, 1, 1}, 1, false); },
       {1, 3, 3, 3, 3}, ET::f32, ""},
  });
}

// Operands too small for the axes the checks read are refused before any
// read: a weight of rank 0 or of the invalid type passes the weight-rank
// test, and a fin may have fewer axes than the window.
TEST(StencilConfigs, RefusesOperandsWithoutTheAxesRead) {
  // The rank asked of fin is the number of window axes plus one, 3 in 2d and 4 in 3d. The group
  // cases need more than the channel equation: with no channels 0 = 0 * 0 holds, yet 0 groups are
  // refused, and 8 * 2 = 16 holds while 5 filters cannot be split in 2. In the overflow case 2^40
  // channels times 2^40 groups would not fit 64 bits, so the groups are first tested against the
  // 16 of the first axis. A typed bias of size 0 gets the size message, not the one for a missing
  // bias.
  expectCases({
      {"rank-0 weight", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, descriptor({}, ET::f32), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: rank of conv weight must be stencilRank + 2, got weight rank: 0, stencilRank: 2"},
      {"invalid rank-1 weight", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, descriptor({16}, ET::invalid), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: rank of conv weight must be stencilRank + 2, got weight rank: 1, stencilRank: 2"},
      {"rank-0 fin", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, descriptor({}, ET::f32), weight3, one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: rank of fin must be at least 3"},
      {"small fin", [&](Tensor &o) { return Conv3dNDHWCNoBiasConfig(o, descriptor({4, 16}, ET::f32), descriptor({2, 1, 1, 1, 16}, ET::f32), {1, 1, 1}, Shape(6, 0), {1, 1, 1}, 1); }, {}, ET::f32,
       "Conv3dNDHWCNoBias config error: rank of fin must be at least 4"},
      {"invalid weight of right rank", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, descriptor({32, 3, 3, 16}, ET::invalid), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: operands of stencil op must be valid, fin invalid? true weight/kernel invalid? true"},
      {"zero stride conv", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, weight3, {1, 0}, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: axis 2 stride must be positive, got 0"},
      {"group overflow", [&](Tensor &o) { return Conv2dTransposeNHWCNoBiasConfig(o, fin8, descriptor({16, 3, 3, 1L << 40}, ET::f32), one2, pad1, one2, 1L << 40, true); }, {}, ET::f32,
       "Conv2dTransposeNHWCNoBias config error: group number invalid: groups 1099511627776 must be positive and divide weight.n 16"},
      // The kernels split the weight's first axis into the groups, and check
      // a typed bias with or without its data.
      {"illegal weight, groups below 1", [&](Tensor &o) { return Conv2dTransposeNHWCNoBiasConfig(o, fin8, descriptor({16, 3, 3, 4}, ET::f32), one2, pad1, one2, -1, true); }, {}, ET::f32,
       "Conv2dTransposeNHWCNoBias config error: group number invalid: groups -1 must be positive and divide weight.n 16"},
      {"illegal weight, groups not dividing", [&](Tensor &o) { return Conv2dTransposeNHWCNoBiasConfig(o, fin8, descriptor({16, 3, 3, 4}, ET::f32), one2, pad1, one2, 3, true); }, {}, ET::f32,
       "Conv2dTransposeNHWCNoBias config error: group number invalid: groups 3 must be positive and divide weight.n 16"},
      {"groups of 0 over no channels", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, descriptor({1, 4, 4, 0}, ET::f32), descriptor({4, 3, 3, 0}, ET::f32), one2, pad1, one2, 0); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: group number invalid. Should be channel_num = kernel_num * group_num, got channel number: 0, kernel number: 0, group number: 0"},
      {"groups not dividing the output channels", [&](Tensor &o) { return Conv2dNHWCNoBiasConfig(o, fin8, descriptor({5, 3, 3, 8}, ET::f32), one2, pad1, one2, 2); }, {}, ET::f32,
       "Conv2dNHWCNoBias config error: group number invalid: groups 2 must divide weight.n 5"},
      {"typed bias without elements", [&](Tensor &o) { return Conv2dNHWCConfig(o, fin8, weight3, descriptor({0}, ET::f32), one2, pad1, one2, 1); }, {}, ET::f32,
       "Conv2dNHWC config error: channel number for conv weight, bias must be same"},
      {"transposed, typed bias without elements", [&](Tensor &o) { return Conv2dTransposeNHWCConfig(o, fin8, descriptor({16, 3, 3, 16}, ET::f32), descriptor({0}, ET::f32), one2, pad1, one2, 1, false); }, {}, ET::f32,
       "Conv2dTransposeNHWC config error: channel number for conv weight, bias must be same"},
  });
}

// Unlike average pooling, a convolution accepts an f16 fout over f32 operands, so this test fixes
// which presets survive. The same fout goes through both calls, and the second therefore starts
// from an output that is already filled in.
TEST(StencilConfigs, ConvolutionOutputType) {
  Tensor fout = output();
  // The operands below are f32, so an f16 result can only come from this preset.
  fout.type = ET::f16;
  ASSERT_TRUE(Conv2dNHWCConfig(fout, fin8, weight3, bias32, one2, pad1, one2, 1).succeeded);
  EXPECT_EQ(fout.type, ET::f16);
  // Packed with the 2 bytes of f16 and not the 4 of the operands, which gives {4096, 512, 64, 2}.
  EXPECT_EQ(fout.getStrides().vec(), getStrides(Shape{1, 8, 8, 32}, 2));
  // A preset the convolution does not keep. It has the same width as f32, so the strides could not
  // show the difference and the type itself is compared.
  fout.type = ET::si32;
  ASSERT_TRUE(Conv2dNHWCConfig(fout, fin8, weight3, bias32, one2, pad1, one2, 1).succeeded);
  // The output falls back to the type of the operands.
  EXPECT_EQ(fout.type, ET::f32);
}

// Unpooling restores the larger size. The two lists after indices are the requested output size
// and the kernel, followed by stride and pad. Zeros in the output size ask for it to be inferred,
// positive values are taken as given, and a mix of the two is refused. The messages carry no
// operator name in front, unlike those of the pooling configs.
TEST(StencilConfigs, MaxUnpool) {
  // Two window axes of 2, which kernel 2 and stride 2 expand to 4.
  const Tensor fin = descriptor({1, 2, 2, 8}, ET::f32);
  // Has the shape of fin and type si64, as the checks require. In the dynamic case its axis of 2
  // is accepted beside the -2 of fin.
  const Tensor indices = descriptor({1, 2, 2, 8}, ET::si64);
  // An inferred size is (input - 1) * stride - pad + kernel, with one pad entry per window axis
  // taken off once: 1 * 2 + 2 = 4, and a pad of 1 leaves 3, written -3 on a dynamic axis. A pad of
  // 4 leaves 0 and is refused. A stride of {2, 0} still gives a positive size, 0 + 2 = 2, so it
  // passes that test and is caught by the later stride check. A fin of rank 5 likewise passes the
  // test for at least 4 axes before the later one demands exactly 4.
  expectCases({
      {"inferred", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0, 0}, {2, 2}, {2, 2}, {0, 0}); },
       {1, 4, 4, 8}, ET::f32, ""},
      {"given", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {5, 5}, {2, 2}, {2, 2}, {0, 0}); },
       {1, 5, 5, 8}, ET::f32, ""},
      {"dynamic kept", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, descriptor({1, -2, 2, 8}, ET::si8), indices, {0, 0}, {2, 2}, {2, 2}, {1, 0}); },
       {1, -3, 4, 8}, ET::si8, ""},
      {"mixed", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0, 5}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "Invalid outputShape, values must be all zero or all greater than zero"},
      {"dim", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {}, {}, {}, {}); }, {}, ET::f32,
       "Invalid dim for this op"},
      {"output size", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "Invalid outputShape, size of outputShape must be the same as dim"},
      {"stride size", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0, 0}, {2, 2}, {2}, {0, 0}); }, {}, ET::f32,
       "Invalid stride, size of stride must be the same as dim"},
      {"pad size", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0, 0}, {2, 2}, {2, 2}, {0, 0, 0, 0}); }, {}, ET::f32,
       "Invalid pad, size of pad must be double of dim"},
      {"fin rank", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, descriptor({2, 8}, ET::f32), indices, {0, 0}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "Invalid fin, rank of fin must be at least 4"},
      {"non-positive size", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0, 0}, {2, 2}, {2, 2}, {0, 4}); }, {}, ET::f32,
       "Invalid output size on axis 2, must be greater than zero"},
      // The kernel's checks that need no data, on the output so sized.
      {"fin type", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, descriptor({1, 2, 2, 8}, ET::ui8), indices, {0, 0}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "unknown element type: ui8"},
      {"stride 0", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, indices, {0, 0}, {2, 2}, {2, 0}, {0, 0}); }, {}, ET::f32,
       "Invalid stride, values of stride must be at least 1"},
      {"indices type", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, descriptor({1, 2, 2, 8}, ET::si32), {0, 0}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "Invalid indices, element type of indices must be si64"},
      {"indices shape", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, fin, descriptor({1, 2, 1, 8}, ET::si64), {0, 0}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "Invalid indices, shape of indices must be the same as fin"},
      {"fin of rank 5", [&](Tensor &o) { return MaxUnpoolChannelLastConfig(o, descriptor({1, 1, 2, 2, 8}, ET::f32), descriptor({1, 1, 2, 2, 8}, ET::si64), {0, 0}, {2, 2}, {2, 2}, {0, 0}); }, {}, ET::f32,
       "Invalid tensor shape, rank of fin and fout must be 4"},
  });
}

} // namespace
} // namespace kxtl::native
