/*
 * Works out the output descriptor of convolutions, transposed convolutions and poolings from the
 * operands' descriptors and the window parameters. Each function writes its result through fout
 * and reports success or a failure message in the returned LogicalResult. fout is also an input:
 * an f16 type left in it from an earlier use survives the call, so a reused tensor needs its type
 * reset when f16 is not wanted. The two verify functions hold the shared rules, sizes first and
 * convolution rules on top, while the exported configs are the per-operation entry points.
 */
#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Sliding-window outputs. A config writes fout as a descriptor without
// storage: rank, shape (fin's dynamic axes kept negative), packed strides and
// element type (an f16 preset stays, else fin's type). An absent bias is a
// default Tensor.

// The spatial output sizes of a window operation over stencilRank axes.
// pad holds the begin values of every axis, then the end values.
LogicalResult verifyStencilOperands(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                    const std::vector<long> &stride, const std::vector<long> &pad,
                                    const std::vector<long> &dilation, long stencilRank, bool transposed,
                                    bool windowOnly, bool ceilMode, bool channelLast);
// The convolution rules on top: static shapes, weight rank, pad size,
// channels and groups, bias; sets the output channel count.
LogicalResult verifyConvOperands(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                 const std::vector<long> &stride, const std::vector<long> &pad,
                                 const std::vector<long> &dilation, long groups, long stencilRank, bool transposed,
                                 bool illegalWeight, bool channelLast);

using LongVector = std::vector<long>;

// Two spatial axes, so pad has four values: {1, 2, 3, 4} pads height by 1 before and 3 after,
// width by 2 and 4. By the usual convolution arithmetic, a height of 32 with kernel 3, stride 2,
// dilation 1 and pads 1 and 1 gives (32 + 2 - 3) / 2 + 1 = 16, the division rounding down.
KXTL_EXPORT LogicalResult Conv2dNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                           const LongVector &stride, const LongVector &pad,
                                           const LongVector &dilation, long groups);
// stride, pad and dilation share one type, so a call that swaps them still compiles; keep the
// order the same as in the form with bias.
KXTL_EXPORT LogicalResult Conv2dNHWCNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                 const LongVector &stride, const LongVector &pad,
                                                 const LongVector &dilation, long groups);
// The parameter types equal those of the 2d config, so the compiler cannot catch a call to the
// wrong rank. With three spatial axes the end value of axis i sits at pad[i + 3]: in {1, 2, 3, 4,
// 5, 6} height gets 2 and 5.
KXTL_EXPORT LogicalResult Conv3dNDHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                            const LongVector &stride, const LongVector &pad,
                                            const LongVector &dilation, long groups);
KXTL_EXPORT LogicalResult Conv3dNDHWCNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                  const LongVector &stride, const LongVector &pad,
                                                  const LongVector &dilation, long groups);
// No argument states the number of spatial axes, so it has to follow from the operands or the
// vector lengths. channelLast tells {1, 32, 32, 3} from {1, 3, 32, 32}. long and bool convert to
// each other implicitly, so swapping groups and channelLast compiles and turns true into one
// group.
KXTL_EXPORT LogicalResult ConvConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                     const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                                     long groups, bool channelLast);
KXTL_EXPORT LogicalResult ConvNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                           const LongVector &stride, const LongVector &pad,
                                           const LongVector &dilation, long groups, bool channelLast);
// sumin comes before bias and both are plain Tensor references, so exchanging them is not a
// compile error.
KXTL_EXPORT LogicalResult ConvAddConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                                        const Tensor &bias, const LongVector &stride, const LongVector &pad,
                                        const LongVector &dilation, long groups, bool channelLast);
// This has the same function type as ConvConfig, but the fourth tensor is sumin here and bias
// there. A table of function pointers accepts either one, so the caller must know which it holds.
KXTL_EXPORT LogicalResult ConvAddNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                              const Tensor &sumin, const LongVector &stride, const LongVector &pad,
                                              const LongVector &dilation, long groups, bool channelLast);
// mask is a reference and must be supplied even when useMask is false; the flag, not the tensor,
// says whether there is one. By the usual definition of deformable convolution, a 3x3 kernel with
// 2 offset groups needs 2 * 3 * 3 * 2 = 36 offset channels and 18 mask channels. groups and
// offsetGroups are neighbouring longs, easily swapped.
KXTL_EXPORT LogicalResult DeformConv2dNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                 const Tensor &offset, const Tensor &mask, const Tensor &bias,
                                                 const LongVector &stride, const LongVector &pad,
                                                 const LongVector &dilation, long groups, long offsetGroups,
                                                 bool useMask);
// Dropping bias leaves offset and mask in their places, directly before stride.
KXTL_EXPORT LogicalResult DeformConv2dNHWCNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                       const Tensor &offset, const Tensor &mask,
                                                       const LongVector &stride, const LongVector &pad,
                                                       const LongVector &dilation, long groups, long offsetGroups,
                                                       bool useMask);
// The transposed convolutions: with illegalWeight the weight's axis 0 holds
// fin's channels and its channel axis the output channels per group.
#define KXTL_NATIVE_CONV_TRANSPOSE_CONFIGS(X)                                                                          \
  X(Conv1dTransposeNWC, 1, "Conv1dTransposeNHWC")                                                                      \
  X(Conv2dTransposeNHWC, 2, "Conv2dTransposeNHWC")                                                                     \
  X(Conv3dTransposeNDHWC, 3, "Conv3dTransposeNDHWC")
// rank and prefix go unused here but must stay, because the list passes three arguments to
// whatever X it is given. As an example of illegalWeight, fin with 6 channels, 2 groups and a
// weight of shape {6, 3, 3, 4} gives 4 * 2 = 8 output channels.
#define KXTL_NATIVE_DECLARE_CONV_TRANSPOSE_CONFIG(name, rank, prefix)                                                  \
  KXTL_EXPORT LogicalResult name##Config(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,    \
                                         const LongVector &stride, const LongVector &pad, const LongVector &dilation,  \
                                         long groups, bool illegalWeight);                                             \
  KXTL_EXPORT LogicalResult name##NoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight,                  \
                                               const LongVector &stride, const LongVector &pad,                        \
                                               const LongVector &dilation, long groups, bool illegalWeight);
// Expands to a bias and a no-bias declaration per row, each ending in its own semicolon, so none
// follows here. The list macro stays defined after this header, so a new row also reaches any
// other place that expands it. These configs share their function types with ConvConfig and
// ConvNoBiasConfig, yet the last bool means illegalWeight instead of channelLast.
KXTL_NATIVE_CONV_TRANSPOSE_CONFIGS(KXTL_NATIVE_DECLARE_CONV_TRANSPOSE_CONFIG)
#undef KXTL_NATIVE_DECLARE_CONV_TRANSPOSE_CONFIG

// Channel-last poolings; the window is the kernel vector.
KXTL_EXPORT LogicalResult AvgPoolConfig(Tensor &fout, const Tensor &fin, const LongVector &kernel,
                                        const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                                        bool ceilMode);
// ceilMode rounds the size division up: an axis of 6 with kernel 3, stride 2 and no padding gives
// 2 outputs when rounding down and 3 when rounding up, the last window running past the end.
KXTL_EXPORT LogicalResult MaxPoolConfig(Tensor &fout, const Tensor &fin, const LongVector &kernel,
                                        const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                                        bool ceilMode);
// fout always takes fin's element type.
KXTL_EXPORT LogicalResult LpPoolChannelLastConfig(Tensor &fout, const Tensor &fin, const LongVector &kernel,
                                                  const LongVector &stride, const LongVector &pad,
                                                  const LongVector &dilation, float p, bool ceilMode);
// indices gets fout's rank and shape and si64, nothing else.
KXTL_EXPORT LogicalResult MaxPoolWithIndicesChannelLastConfig(Tensor &fout, Tensor &indices, const Tensor &fin,
                                                              const LongVector &kernel, const LongVector &stride,
                                                              const LongVector &pad, const LongVector &dilation,
                                                              bool ceilMode);
// pad holds one value per spatial axis; outputShape all zero asks for the
// sizes the window gives.
KXTL_EXPORT LogicalResult MaxUnpoolChannelLastConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                                     const LongVector &outputShape, const LongVector &kernel,
                                                     const LongVector &stride, const LongVector &pad);

} // namespace kxtl::native
