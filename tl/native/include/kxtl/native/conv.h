#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Channel-last reference convolutions. fin and fout are [batch..., spatial
// axes..., channels], the weight [Cout, kernel extents..., Cin / groupNum]
// and the bias [Cout] (a tensor without data counts as no bias). stride and
// dilation hold one entry per spatial axis, pad the begin pads of every axis
// and then the end pads. fout's shape and element type (f32 or f16, either
// with f32 or f16 operands) are set beforehand, by the config functions in
// stencil_config.h. Every product and sum is rounded on its own; with a
// trace point set, the steps of that output element are logged.
KXTL_EXPORT LogicalResult Conv1dNLC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                    const std::vector<long> &stride, const std::vector<long> &pad,
                                    const std::vector<long> &dilation, long groupNum);
KXTL_EXPORT LogicalResult Conv2dNHWC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                     const std::vector<long> &stride, const std::vector<long> &pad,
                                     const std::vector<long> &dilation, long groupNum);
KXTL_EXPORT LogicalResult Conv2dNHWCNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                           const std::vector<long> &stride, const std::vector<long> &pad,
                                           const std::vector<long> &dilation, long groupNum);
KXTL_EXPORT LogicalResult Conv3dNDHWC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                      const std::vector<long> &stride, const std::vector<long> &pad,
                                      const std::vector<long> &dilation, long groupNum);
KXTL_EXPORT LogicalResult Conv3dNDHWCNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                            const std::vector<long> &stride, const std::vector<long> &pad,
                                            const std::vector<long> &dilation, long groupNum);

// The one-, two- or three-dimensional convolution, by the weight's rank (3,
// 4 or 5); only channelLast true is supported.
KXTL_EXPORT LogicalResult Conv(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                               const std::vector<long> &stride, const std::vector<long> &pad,
                               const std::vector<long> &dilation, long groupNum, bool channelLast);
KXTL_EXPORT LogicalResult ConvNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                     const std::vector<long> &stride, const std::vector<long> &pad,
                                     const std::vector<long> &dilation, long groupNum, bool channelLast);
// Conv into a partial sum of the promoted type of fin and fout, then the
// partial sum plus sumin (broadcast to fout's shape) into fout.
KXTL_EXPORT LogicalResult ConvAdd(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                                  const Tensor &bias, const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, long groupNum, bool channelLast);
KXTL_EXPORT LogicalResult ConvAddNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                                        const std::vector<long> &stride, const std::vector<long> &pad,
                                        const std::vector<long> &dilation, long groupNum, bool channelLast);

// Deformable two-dimensional convolution: every tap of every output pixel
// samples fin bilinearly at its position moved by the shift pair of the
// offset [batch..., OH, OW, 2 x offsetGroupNum x KH x KW] (row, column),
// scaled, when the mask [batch..., OH, OW, offsetGroupNum x KH x KW] has
// data, by its factor. fin, weight, offset, mask, bias and fout share one
// element type, f32 or f16.
KXTL_EXPORT LogicalResult DeformConv2dNHWC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                                           const Tensor &mask, const Tensor &bias, const std::vector<long> &stride,
                                           const std::vector<long> &pad, const std::vector<long> &dilation,
                                           long groupNum, long offsetGroupNum, bool useMask);
KXTL_EXPORT LogicalResult DeformConv2dNHWCNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                                 const Tensor &offset, const Tensor &mask,
                                                 const std::vector<long> &stride, const std::vector<long> &pad,
                                                 const std::vector<long> &dilation, long groupNum,
                                                 long offsetGroupNum, bool useMask);

// Transposed convolutions: each fin position scatters its products into
// the fout positions its kernel taps reach. The weight is [Cout, kernel
// extents..., Cin / group], or with illegalWeight [Cin, kernel extents...,
// Cout / group]; the other operands are laid out as above.
#define KXTL_NATIVE_CONV_TRANSPOSE_ENTRIES(X)                                                                          \
  X(Conv1dTransposeNWC)                                                                                                \
  X(Conv2dTransposeNHWC)                                                                                               \
  X(Conv3dTransposeNDHWC)
#define KXTL_NATIVE_DECLARE_CONV_TRANSPOSE(name)                                                                       \
  KXTL_EXPORT LogicalResult name(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,             \
                                 const std::vector<long> &stride, const std::vector<long> &pad,                        \
                                 const std::vector<long> &dilation, long group, bool illegalWeight);                   \
  KXTL_EXPORT LogicalResult name##NoBias(Tensor &fout, const Tensor &fin, const Tensor &weight,                         \
                                         const std::vector<long> &stride, const std::vector<long> &pad,                \
                                         const std::vector<long> &dilation, long group, bool illegalWeight);
KXTL_NATIVE_CONV_TRANSPOSE_ENTRIES(KXTL_NATIVE_DECLARE_CONV_TRANSPOSE)
#undef KXTL_NATIVE_DECLARE_CONV_TRANSPOSE

} // namespace kxtl::native
