// A convolution's output with a dynamic (negative) extent is no empty
// output: directly and through the record, the kernel writes it or refuses,
// never succeeds unwritten.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "config/stencil_config.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/conv.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

Tensor convFloats(std::vector<long> shape, ET type = ET::f32) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  if (type == ET::f32) {
    const auto data = tensor.getMutableData<float>();
    for (std::size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<float>(i) * 0.5f + 1;
  }
  return tensor;
}

// Empty batch, conv: a fout of an extent below 0 is no empty output.
TEST(ConvDynamicOutput, ConvOverNegativeBatch) {
  const Tensor weight = convFloats({3, 3, 3, 2});
  const Tensor bias = convFloats({3});
  for (long batch : {-1L, LONG_MIN, -(1L << 31)}) {
    Tensor fout = descriptor({batch, 3, 3, 3}, ET::f32);
    const LogicalResult k =
        Conv(fout, descriptor({batch, 5, 5, 2}, ET::f32), weight, bias, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, true);
    EXPECT_FALSE(k.succeeded) << batch;
    Tensor fout2 = descriptor({0, 3, 3, 3}, ET::f32);
    const LogicalResult k2 =
        Conv(fout2, descriptor({batch, 5, 5, 2}, ET::f32), weight, bias, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, true);
    EXPECT_FALSE(k2.succeeded) << batch << ": fin batch below 0 beside an empty fout";
  }
}

// A dynamic batch extent on fout (room for one batch) beside a batch of one
// with data: the kernel must write the batch or refuse, not succeed unwritten.
TEST(ConvDynamicOutput, ConvDynamicBatchOutputIsNoEmptyOutput) {
  const Tensor weight = convFloats({3, 3, 3, 2});
  const Tensor bias = convFloats({3});
  const Tensor fin = convFloats({1, 5, 5, 2});
  Tensor fout = allocateContiguousTensor({1, 3, 3, 3}, ET::f32);
  for (float &v : fout.getMutableData<float>())
    v = -7;
  fout.shape[0] = -1;
  for (int axis : {1, 2}) {
    // A dynamic spatial extent (room 3) over a batch of one with data.
    Tensor spatial = allocateContiguousTensor({1, 3, 3, 3}, ET::f32);
    for (float &v : spatial.getMutableData<float>())
      v = -7;
    spatial.shape[axis] = -3;
    const LogicalResult ks = Conv(spatial, fin, weight, bias, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, true);
    const float *bytes =
        reinterpret_cast<const float *>(static_cast<const char *>(spatial.storage->data) + spatial.offset);
    EXPECT_FALSE(ks.succeeded && bytes[0] == -7)
        << "axis " << axis << ": a dynamic extent of fout taken as an empty output, nothing written";
    std::printf("dynamic axis %d: %d '%s' first %g\n", axis, ks.succeeded, ks.message.c_str(), bytes[0]);
  }
  {
    Tensor dfout = descriptor({-1, 3, 3, 3}, ET::f32);
    const LogicalResult kd =
        DeformConv2dNHWC(dfout, descriptor({-1, 5, 5, 2}, ET::f32), weight, descriptor({-1, 3, 3, 18}, ET::f32),
                         Tensor(), bias, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, 1, false);
    EXPECT_FALSE(kd.succeeded) << "DeformConv2dNHWC over inputs of batch -1";
  }
  const LogicalResult k = Conv(fout, fin, weight, bias, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, true);
  Tensor packed = convFloats({1, 3, 3, 3});
  ASSERT_TRUE(Conv(packed, fin, weight, bias, {1, 1}, {0, 0, 0, 0}, {1, 1}, 1, true).succeeded);
  const float *written = reinterpret_cast<const float *>(static_cast<const char *>(fout.storage->data) + fout.offset);
  if (k.succeeded) {
    EXPECT_EQ(written[0], packed.getData<float>()[0]) << "success left the dynamic batch unwritten (extent "
                                                       << fout.shape[0] << ")";
  }
  std::printf("dynamic batch: %d '%s' extent now %ld, first %g (packed %g)\n", k.succeeded, k.message.c_str(),
              fout.shape[0], written[0], packed.getData<float>()[0]);
}

// Through the record: native::Conv2dNHWC into an output whose height is a
// dynamic extent (room 3), over an image of one batch with data.
TEST(ConvDynamicOutput, ConvRecordIntoADynamicHeight) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "native::Conv2dNHWC");
  ASSERT_NE(kernel, nullptr);
  std::vector<float> image(50, 1.0f), taps(54, 1.0f);
  host::HostArray fin = host::HostArray::of<float>(ET::f32, {1, 5, 5, 2}, image);
  host::HostArray weight = host::HostArray::of<float>(ET::f32, {3, 3, 3, 2}, taps);
  host::HostArray bias = host::HostArray::of<float>(ET::f32, {3}, {0, 0, 0});
  const std::vector<long> ones{1, 1}, pads{0, 0, 0, 0};
  std::vector<host::Value> values = {fin.value(),
                                     weight.value(),
                                     bias.value(),
                                     host::array(ude::TypeTag::Int64Array, ones),
                                     host::array(ude::TypeTag::Int64Array, pads),
                                     host::array(ude::TypeTag::Int64Array, ones),
                                     host::int64(1)};
  std::vector<host::Value *> inputs;
  for (host::Value &value : values)
    inputs.push_back(&value);
  // The config over an image of a dynamic height gives that output.
  Tensor sized;
  const LogicalResult config = Conv2dNHWCConfig(sized, descriptor({1, -5, 5, 2}, ET::f32),
                                                descriptor({3, 3, 3, 2}, ET::f32), descriptor({3}, ET::f32), {1, 1},
                                                {0, 0, 0, 0}, {1, 1}, 1);
  std::printf("config over a dynamic height: %d '%s' rank %ld [%ld,%ld,%ld,%ld]\n", config.succeeded,
              config.message.c_str(), static_cast<long>(sized.rank), sized.shape[0], sized.shape[1], sized.shape[2],
              sized.shape[3]);
  host::HostArray out = host::HostArray::of<float>(ET::f32, {1, 3, 3, 3}, std::vector<float>(27, -7.0f));
  out.shape[1] = -3;
  host::Value outValue = out.value();
  const host::Result impl = host::invokeImpl(*kernel, {&outValue}, inputs);
  float first = 0;
  std::memcpy(&first, out.bytes.data(), sizeof first);
  EXPECT_FALSE(impl.success && first == -7.0f)
      << "the record succeeds over a dynamic output height and writes nothing (each element is 18)";
  std::printf("record, dynamic height: %d '%s' first %g extent %ld\n", impl.success, impl.message.c_str(), first,
              out.shape[1]);
}

} // namespace
} // namespace kxtl::native::test
