// A window extent of 0 or less (a pooling kernel entry, a transposed
// convolution weight's window axis) is refused by every pooling and
// transposed convolution config and by its kernel alike, in the same words:
// a window of no element averages over nothing and scatters no tap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/stencil_config.h"
#include "config/tests/config_cases.h"
#include "conv/tests/conv_support.h"
#include "kxtl/native/pool.h"

namespace kxtl::native {
namespace window_extent_cases {

using namespace test;
using Longs = std::vector<long>;

// One record's config and kernel over fin [1, 4 (S times), 2], with the
// window's extent on one spatial axis given.
struct WindowRecord {
  // Used in traces, and also tested for the prefix "transposed" to choose the extents to try and
  // the output shape, so a new transposed record has to keep that beginning.
  const char *name;
  // Number of spatial axes, 1 to 3.
  int S;
  // The axis counts spatial axes from 0; in the channel-last tensors and in the messages it is 1 +
  // axis. The output comes from the caller, so the test can look at it after a refusal.
  std::function<LogicalResult(Tensor &fout, long axis, long extent)> config;
  std::function<LogicalResult(Tensor &fout, long axis, long extent)> kernel;
};

// S must be 1, 2 or 3, as it indexes the array directly. The tensors are built once and shared,
// which works because configs and kernels take fin as const.
const Tensor &fin(int S) {
  static const Tensor fins[] = {ones(spatialShape(1, 1, 4, 2), ET::f32), ones(spatialShape(2, 1, 4, 2), ET::f32),
                                ones(spatialShape(3, 1, 4, 2), ET::f32)};
  return fins[S - 1];
}

// The pooling window: 2 on every axis, extent on the one given.
Longs poolKernel(int S, long axis, long extent) {
  // For S = 3, axis 1 and extent 0 this gives [2, 0, 2]: one bad entry among valid ones, so the
  // message has to name the right axis.
  Longs kernel(static_cast<std::size_t>(S), 2);
  kernel[static_cast<std::size_t>(axis)] = extent;
  return kernel;
}

using Pool = LogicalResult (*)(Tensor &, const Tensor &, const Longs &, const Longs &, const Longs &, const Longs &,
                               bool);

// Fits the poolings that share the Pool signature. The lambdas capture by value because the
// vectors and function pointers are locals here, while the record is called long after this
// returns. Padding has two entries per spatial axis, hence 2 * S zeros.
WindowRecord pooling(const char *name, int S, Pool config, Pool kernel) {
  const Longs one(static_cast<std::size_t>(S), 1);
  const Longs pad(static_cast<std::size_t>(2 * S), 0);
  return {name, S,
          [=](Tensor &fout, long axis, long extent) {
            return config(fout, fin(S), poolKernel(S, axis, extent), one, pad, one, false);
          },
          [=](Tensor &fout, long axis, long extent) {
            return kernel(fout, fin(S), poolKernel(S, axis, extent), one, pad, one, false);
          }};
}

// Separate from pooling() because this config and kernel take one more argument, the 2.0f, ahead
// of the final flag.
WindowRecord lpPooling(int S) {
  const Longs one(static_cast<std::size_t>(S), 1);
  const Longs pad(static_cast<std::size_t>(2 * S), 0);
  return {"LpPoolChannelLast", S,
          [=](Tensor &fout, long axis, long extent) {
            return LpPoolChannelLastConfig(fout, fin(S), poolKernel(S, axis, extent), one, pad, one, 2.0f, false);
          },
          [=](Tensor &fout, long axis, long extent) {
            return LpPoolChannelLast(fout, fin(S), poolKernel(S, axis, extent), one, pad, one, 2.0f, false);
          }};
}

// Separate because this pooling fills a second output. The record's signature has room for one, so
// each lambda makes the indices itself and drops them after the call.
WindowRecord indexedPooling(int S) {
  const Longs one(static_cast<std::size_t>(S), 1);
  const Longs pad(static_cast<std::size_t>(2 * S), 0);
  return {"MaxPoolWithIndicesChannelLast", S,
          [=](Tensor &fout, long axis, long extent) {
            Tensor indices = test::presetOutput();
            return MaxPoolWithIndicesChannelLastConfig(fout, indices, fin(S), poolKernel(S, axis, extent), one, pad,
                                                       one, false);
          },
          [=](Tensor &fout, long axis, long extent) {
            // Shaped from the fout passed in, so that the indices always agree with it and cannot
            // be the reason for a refusal.
            Tensor indices = allocateContiguousTensor(fout.getShape().vec(), ET::si64);
            return MaxPoolWithIndicesChannelLast(fout, indices, fin(S), poolKernel(S, axis, extent), one, pad, one,
                                                 false);
          }};
}

// A weight [3, 2 (S times), 2] with the window extent on the axis given.
Tensor transposedWeight(int S, long axis, long extent) {
  // Storage is allocated for extents of 2 and the descriptor is changed afterwards. An extent of 0
  // or 1 therefore stays within the allocation.
  Tensor weight = ones(spatialShape(S, 3, 2, 2), ET::f32);
  // Skips the leading axis of 3, so spatial axis 0 is the weight's axis 1, the same number the
  // refusal names.
  weight.shape[1 + axis] = extent;
  return weight;
}

// Covers six configs and one kernel: the configs are split by spatial rank and by bias, while
// convolveTransposed takes the rank as an argument.
WindowRecord transposed(int S, bool withBias) {
  const Longs one(static_cast<std::size_t>(S), 1);
  const Longs pad(static_cast<std::size_t>(2 * S), 0);
  // Three entries, one for each of the weight's leading extent of 3. Without bias a
  // default-constructed tensor is captured: the no-bias configs do not receive it, but the kernel
  // call still passes it on.
  const Tensor bias = withBias ? ones({3}, ET::f32) : Tensor();
  return {withBias ? "transposed convolution" : "transposed convolution without bias", S,
          [=](Tensor &fout, long axis, long extent) {
            const Tensor weight = transposedWeight(S, axis, extent);
            if (S == 1)
              return withBias ? Conv1dTransposeNWCConfig(fout, fin(S), weight, bias, one, pad, one, 1, false)
                              : Conv1dTransposeNWCNoBiasConfig(fout, fin(S), weight, one, pad, one, 1, false);
            if (S == 2)
              return withBias ? Conv2dTransposeNHWCConfig(fout, fin(S), weight, bias, one, pad, one, 1, false)
                              : Conv2dTransposeNHWCNoBiasConfig(fout, fin(S), weight, one, pad, one, 1, false);
            return withBias ? Conv3dTransposeNDHWCConfig(fout, fin(S), weight, bias, one, pad, one, 1, false)
                            : Conv3dTransposeNDHWCNoBiasConfig(fout, fin(S), weight, one, pad, one, 1, false);
          },
          [=](Tensor &fout, long axis, long extent) {
            // The weight is rebuilt for each call, as its shape depends on the axis and extent
            // asked for.
            return convolveTransposed(S, fout, fin(S), transposedWeight(S, axis, extent), bias, one, pad, one, 1,
                                      false);
          }};
}

TEST(WindowExtent, ZeroOrLessIsRefusedByEveryConfigAndKernel) {
  // Six records for each of three spatial ranks. The ranks have 1 + 2 + 3 = 6 axes between them,
  // so the four poolings give 4 * 6 * 3 = 72 combinations and the two transposed ones, tried with
  // extent 0 alone, 2 * 6 = 12.
  std::vector<WindowRecord> records;
  for (int S = 1; S <= 3; ++S) {
    records.push_back(pooling("AvgPool", S, AvgPoolConfig, AvgPool));
    records.push_back(pooling("MaxPool", S, MaxPoolConfig, MaxPool));
    records.push_back(lpPooling(S));
    records.push_back(indexedPooling(S));
    records.push_back(transposed(S, true));
    records.push_back(transposed(S, false));
  }
  for (const WindowRecord &record : records)
    for (long axis = 0; axis < record.S; ++axis)
      for (long extent : {0L, -1L, -(1L << 40)}) {
        // A weight's extent below 0 is no shape: the conversion and the
        // convolution configs refuse it as such.
        if (extent < 0 && std::string(record.name).starts_with("transposed"))
          continue;
        SCOPED_TRACE(testing::Message() << record.name << " S=" << record.S << " axis " << axis << " extent "
                                        << extent);
        // Written once and used for both sides: the config must end with this text behind its own
        // prefix, the kernel must return exactly this text.
        const std::string refusal = fmt::format("axis {} kernel must be positive, got {}", 1 + axis, extent);
        Tensor sized = test::presetOutput();
        const LogicalResult config = record.config(sized, axis, extent);
        EXPECT_FALSE(config.succeeded);
        // Compared by ending because the record's name is not always the operator's name, as with
        // "transposed convolution".
        EXPECT_TRUE(config.message.ends_with(" config error: " + refusal)) << config.message;
        EXPECT_EQ(sized.rank, test::presetOutput().rank);
        // The output a window of 1 gives there, which the kernel must not
        // take as the extent's.
        const bool transposedRecord = std::string(record.name).starts_with("transposed");
        // Extents that the window of 2 gives over 4 elements: pooling yields 4 - 2 + 1 = 3 with
        // fin's 2 channels, transposed convolution (4 - 1) + 2 = 5 with the weight's 3.
        std::vector<long> outShape =
            spatialShape(record.S, 1, transposedRecord ? 5 : 3, transposedRecord ? 3 : 2);
        // A window of 1 gives 4 in both cases: 4 - 1 + 1 for pooling and (4 - 1) + 1 for the
        // transposed convolution.
        outShape[1 + axis] = 4;
        Tensor fout = test::output(outShape, ET::f32);
        // Taken before the call so that a kernel which writes part of its output and then refuses
        // is caught.
        const std::vector<unsigned char> before = storageBytes(fout);
        EXPECT_EQ(record.kernel(fout, axis, extent).message, refusal);
        EXPECT_EQ(storageBytes(fout), before);
      }
}

// The smallest extent allowed, to pin the boundary from the accepting side. The config sizes the
// output and the kernel then has to accept exactly that shape, so the two must agree on the
// arithmetic as well.
TEST(WindowExtent, AWindowOfOneComputes) {
  for (int S = 1; S <= 3; ++S) {
    for (const WindowRecord &record : {pooling("AvgPool", S, AvgPoolConfig, AvgPool), lpPooling(S),
                                       indexedPooling(S), transposed(S, true)}) {
      SCOPED_TRACE(testing::Message() << record.name << " S=" << S);
      Tensor sized = test::presetOutput();
      // An assertion, since the kernel's output is allocated from the shape this call sets. For
      // AvgPool with S = 2 the window [1, 2] gives [1, 4, 3, 2].
      ASSERT_TRUE(record.config(sized, 0, 1).succeeded);
      Tensor fout = test::output(sized.getShape().vec(), ET::f32);
      const LogicalResult kernel = record.kernel(fout, 0, 1);
      EXPECT_TRUE(kernel.succeeded) << kernel.message;
    }
  }
}

} // namespace window_extent_cases
} // namespace kxtl::native
