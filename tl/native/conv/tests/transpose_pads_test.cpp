// Pads of a transposed convolution that take its whole output away are
// refused by the configs and the kernels alike, with or without a bias, on
// every spatial axis of every rank; pads that leave an element compute.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <fmt/format.h>

#include "config/stencil_config.h"
#include "config/tests/config_cases.h"
#include "conv/tests/conv_support.h"

namespace kxtl::native {
namespace {

using namespace test;

using Config = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                           const std::vector<long> &, const std::vector<long> &,
                                           const std::vector<long> &)>;

// The config of rank S, with a bias or without.
Config configOf(int S, bool withBias) {
  return [S, withBias](Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                       const std::vector<long> &stride, const std::vector<long> &pad,
                       const std::vector<long> &dilation) {
    switch (S * 2 + withBias) {
    case 2:
      return Conv1dTransposeNWCNoBiasConfig(fout, fin, weight, stride, pad, dilation, 1, false);
    case 3:
      return Conv1dTransposeNWCConfig(fout, fin, weight, bias, stride, pad, dilation, 1, false);
    case 4:
      return Conv2dTransposeNHWCNoBiasConfig(fout, fin, weight, stride, pad, dilation, 1, false);
    case 5:
      return Conv2dTransposeNHWCConfig(fout, fin, weight, bias, stride, pad, dilation, 1, false);
    case 6:
      return Conv3dTransposeNDHWCNoBiasConfig(fout, fin, weight, stride, pad, dilation, 1, false);
    default:
      return Conv3dTransposeNDHWCConfig(fout, fin, weight, bias, stride, pad, dilation, 1, false);
    }
  };
}

struct PadCase {
  const char *what;
  long stride;
  long padBegin, padEnd;
  // The output extent along the padded axis, or 0 where it is refused.
  long extent;
};

// fin of 4 along each spatial axis, a window of 3: 6 output elements at
// stride 1, 9 at stride 2, before the pads take theirs.
const PadCase kCases[] = {
    {"pads past the output", 1, 4, 4, 0},
    {"pads of the whole output", 1, 3, 3, 0},
    {"all at the start", 1, 6, 0, 0},
    {"pads past the output, stride 2", 2, 5, 4, 0},
    {"pads leaving one", 1, 2, 3, 1},
    {"pads leaving one, stride 2", 2, 4, 4, 1},
    {"no pads", 1, 0, 0, 6},
};

TEST(ConvTransposePads, PadsThatLeaveNoOutputAreRefusedByConfigAndKernel) {
  for (int S = 1; S <= 3; ++S)
    for (const bool withBias : {false, true})
      for (int padded = 0; padded < S; ++padded)
        for (const PadCase &c : kCases) {
          SCOPED_TRACE(testing::Message() << "S=" << S << (withBias ? " bias" : "") << " axis " << padded << ": "
                                          << c.what);
          const long axis = 1 + padded;
          const Tensor fin = ones(spatialShape(S, 1, 4, 2), ET::f32);
          const Tensor weight = ones(spatialShape(S, 3, 3, 2), ET::f32);
          const Tensor bias = withBias ? ones({3}, ET::f32) : Tensor();
          std::vector<long> stride(static_cast<std::size_t>(S), 1);
          std::vector<long> pad(static_cast<std::size_t>(2 * S), 0);
          const std::vector<long> dilation(static_cast<std::size_t>(S), 1);
          stride[padded] = c.stride;
          pad[padded] = c.padBegin;
          pad[S + padded] = c.padEnd;
          const std::string refusal = fmt::format("pads leave no output on axis {}", axis);

          Tensor sized = presetOutput();
          const LogicalResult config = configOf(S, withBias)(sized, fin, weight, bias, stride, pad, dilation);
          // The kernel on an output of 2 along the axis, where the config
          // gives none, and of the config's extent where it gives one.
          std::vector<long> outShape = spatialShape(S, 1, 6, 3);
          for (int i = 0; i < S; ++i)
            if (i != padded)
              outShape[1 + i] = 3 * (stride[i] - 1) + 6;
          outShape[axis] = c.extent > 0 ? c.extent : 2;
          Tensor fout = output(outShape, ET::f32);
          const std::vector<unsigned char> before = storageBytes(fout);
          const LogicalResult kernel = convolveTransposed(S, fout, fin, weight, bias, stride, pad, dilation, 1, false);
          if (c.extent == 0) {
            EXPECT_FALSE(config.succeeded);
            EXPECT_TRUE(config.message.ends_with(" config error: " + refusal)) << config.message;
            EXPECT_EQ(sized.rank, presetOutput().rank);
            EXPECT_EQ(kernel.message, refusal);
            EXPECT_EQ(storageBytes(fout), before);
            continue;
          }
          ASSERT_TRUE(config.succeeded) << config.message;
          EXPECT_EQ(sized.getShape().vec(), outShape);
          EXPECT_TRUE(kernel.succeeded) << kernel.message;
        }
}

} // namespace
} // namespace kxtl::native
