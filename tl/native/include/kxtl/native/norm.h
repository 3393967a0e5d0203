#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// The softmax family and the normalisations: fin and fout f32 or f16 of one
// type and one shape (see reduction_config.h and unary_config.h for the
// configs that shape fout). f16 elements are computed in binary32 and the
// result rounded once, unless a kernel says otherwise.

// Along one axis (negative counts from the end; a rank-0 tensor takes -1).
// Softmax: exp(x - max) / sum; LogSoftmax: (x - max) - log(max(sum, 1e-20));
// SoftmaxTail: x / sum. Softmax and LogSoftmax warn once per element whose
// exponential reports a range error.
KXTL_EXPORT LogicalResult Softmax(Tensor &fout, const Tensor &fin, long axis);
KXTL_EXPORT LogicalResult LogSoftmax(Tensor &fout, const Tensor &fin, long axis);
KXTL_EXPORT LogicalResult SoftmaxTail(Tensor &fout, const Tensor &fin, long axis);

// x / max(Lp norm of its row along axis, eps), in binary64.
KXTL_EXPORT LogicalResult LpNormalize(Tensor &fout, const Tensor &fin, float p, long axis, float eps);

// Each block spanned by axes (distinct, at least one) shifted by its mean
// and divided by sqrt(variance + eps); the affine form then scales element j
// of every block by weight[j] and adds bias[j] (weight and bias read flat, at
// least one element per block element; no bias data counts as 0).
KXTL_EXPORT LogicalResult LayerNorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                    const std::vector<long> &axes, float eps);
KXTL_EXPORT LogicalResult LayerNormNoAffine(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, float eps);

// x / sqrt(mean of squares over axes + eps), times weight[j] when a weight
// holds data (read flat, one element per block element).
KXTL_EXPORT LogicalResult RmsNorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &axes,
                                  float eps);
KXTL_EXPORT LogicalResult RmsNormNoAffine(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, float eps);

// Channel-last inference batch normalisation: (x - mean[c]) / sqrt(var[c] +
// eps), then * weight[c] + bias[c] when a weight holds data. mean and var
// (and weight, bias) hold one element of fin's type per channel.
KXTL_EXPORT LogicalResult BatchNormChannelLast(Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var,
                                               const Tensor &weight, const Tensor &bias, float eps);
KXTL_EXPORT LogicalResult BatchNormChannelLastNoAffine(Tensor &fout, const Tensor &fin, const Tensor &mean,
                                                       const Tensor &var, float eps);

// Local response normalisation across the last (channel) axis: x /
// powf(sum of squares of channels i - size/2 .. i + size/2 - 1 * alpha /
// size + bias, beta). size at least 1. Called directly; no library
// registers it.
KXTL_EXPORT LogicalResult LRN(Tensor &fout, const Tensor &fin, long size, float alpha, float beta, float bias);

} // namespace kxtl::native
