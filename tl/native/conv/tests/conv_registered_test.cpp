// The registered convolutions as a host reaches them: by name through the
// reference library, config first, then the kernel.
#include <gtest/gtest.h>

#include <optional>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;

// Runs the kernel with the tensors, then stride, pad, dilation, the integer
// scalars (the group numbers) and the trailing flag of the entries that have
// one.
HostArray runByName(const std::string &name, std::vector<HostArray> tensors, const std::vector<long> &stride,
                    const std::vector<long> &pad, const std::vector<long> &dilation, std::vector<long> scalars,
                    std::optional<bool> flag) {
  std::vector<host::Value> values;
  for (HostArray &tensor : tensors)
    values.push_back(tensor.value());
  values.push_back(host::array(ude::TypeTag::Int64Array, stride));
  values.push_back(host::array(ude::TypeTag::Int64Array, pad));
  values.push_back(host::array(ude::TypeTag::Int64Array, dilation));
  for (long scalar : scalars)
    values.push_back(host::int64(scalar));
  if (flag)
    values.push_back(host::boolean(*flag));
  return host::runRegistered(name, values);
}

TEST(RegisteredConvKernels, ConfigThenKernelByName) {
  // One image of 3 pixels along the last axis, 2 channels in 2 groups, a
  // kernel of 2 taps: out[x, c] = fin[x, c] * w[c, 0] + fin[x + 1, c] * w[c, 1].
  const std::vector<float> fin{1, 10, 2, 20, 3, 30};
  const std::vector<float> weight{1, 2, 3, 4};
  const std::vector<float> noBias{5, 110, 8, 180};
  const std::vector<float> withBias{5.5f, 109, 8.5f, 179};
  const HostArray bias = HostArray::of<float>(ET::f32, {2}, {0.5f, -1});
  const HostArray sumin = HostArray::of<float>(ET::f32, {1}, {100});
  struct Case {
    const char *name;
    int S;
    bool hasBias, hasSumin, generic;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"native::Conv2dNHWC", 2, true, false, false, withBias},
      {"native::Conv2dNHWCNoBias", 2, false, false, false, noBias},
      {"native::Conv3dNDHWC", 3, true, false, false, withBias},
      {"native::Conv3dNDHWCNoBias", 3, false, false, false, noBias},
      {"native::Conv", 1, true, false, true, withBias},
      {"native::ConvNoBias", 3, false, false, true, noBias},
      {"native::ConvAdd", 2, true, true, true, {105.5f, 209, 108.5f, 279}},
      {"native::ConvAddNoBias", 1, false, true, true, {105, 210, 108, 280}},
  };
  for (const Case &c : cases) {
    std::vector<long> finShape{1}, weightShape{2};
    for (int i = 1; i < c.S; ++i) {
      finShape.push_back(1);
      weightShape.push_back(1);
    }
    finShape.insert(finShape.end(), {3, 2});
    weightShape.insert(weightShape.end(), {2, 1});
    std::vector<HostArray> tensors{HostArray::of<float>(ET::f32, finShape, fin),
                                   HostArray::of<float>(ET::f32, weightShape, weight)};
    if (c.hasSumin)
      tensors.push_back(sumin);
    if (c.hasBias)
      tensors.push_back(bias);
    const HostArray out = runByName(c.name, tensors, std::vector<long>(c.S, 1), std::vector<long>(2 * c.S, 0),
                                    std::vector<long>(c.S, 1), {2}, c.generic ? std::optional<bool>(true) : std::nullopt);
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.rank, c.S + 2) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

TEST(RegisteredConvKernels, TransposedByName) {
  // fin [1, 2, 1] = 1, 2 scattered by a kernel of 2 taps (3, 4): 3, 10, 8.
  const HostArray bias = HostArray::of<float>(ET::f32, {1}, {0.5f});
  for (int S = 1; S <= 3; ++S) {
    const std::string base = S == 1 ? "native::Conv1dTransposeNWC"
                             : S == 2 ? "native::Conv2dTransposeNHWC"
                                      : "native::Conv3dTransposeNDHWC";
    std::vector<long> finShape{1}, weightShape{1};
    for (int i = 1; i < S; ++i) {
      finShape.push_back(1);
      weightShape.push_back(1);
    }
    finShape.insert(finShape.end(), {2, 1});
    weightShape.insert(weightShape.end(), {2, 1});
    for (bool withBias : {true, false}) {
      const std::string name = withBias ? base : base + "NoBias";
      std::vector<HostArray> tensors{HostArray::of<float>(ET::f32, finShape, {1, 2}),
                                     HostArray::of<float>(ET::f32, weightShape, {3, 4})};
      if (withBias)
        tensors.push_back(bias);
      // The trailing flag is illegalWeight.
      const HostArray out = runByName(name, tensors, std::vector<long>(S, 1), std::vector<long>(2 * S, 0),
                                      std::vector<long>(S, 1), {1}, false);
      EXPECT_EQ(out.rank, S + 2) << name;
      EXPECT_EQ(out.elements<float>(), withBias ? (std::vector<float>{3.5f, 10.5f, 8.5f})
                                                : (std::vector<float>{3, 10, 8}))
          << name;
    }
  }
}

TEST(RegisteredConvKernels, DeformableByName) {
  // fin [1, 1, 2, 1] = 1, 3 and a 1 x 1 tap of weight 2: pixel 0 samples
  // half a column right, 2, times the mask factor 0.5 and the weight: 2;
  // pixel 1 samples 3 in place: 6.
  for (bool withBias : {true, false}) {
    const std::string name = withBias ? "native::DeformConv2dNHWC" : "native::DeformConv2dNHWCNoBias";
    std::vector<HostArray> tensors{HostArray::of<float>(ET::f32, {1, 1, 2, 1}, {1, 3}),
                                   HostArray::of<float>(ET::f32, {1, 1, 1, 1}, {2}),
                                   HostArray::of<float>(ET::f32, {1, 1, 2, 2}, {0, 0.5f, 0, 0}),
                                   HostArray::of<float>(ET::f32, {1, 1, 2, 1}, {0.5f, 1})};
    if (withBias)
      tensors.push_back(HostArray::of<float>(ET::f32, {1}, {0.25f}));
    const HostArray out = runByName(name, tensors, {1, 1}, {0, 0, 0, 0}, {1, 1}, {1, 1}, true);
    EXPECT_EQ(out.rank, 4) << name;
    EXPECT_EQ(out.elements<float>(), withBias ? (std::vector<float>{2.25f, 6.25f}) : (std::vector<float>{2, 6}))
        << name;
  }
}

} // namespace
} // namespace kxtl::native
