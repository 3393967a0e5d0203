#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Correlation of feature maps, fully connected layers and the recurrent
// networks built from them. Every check comes before the first write, so a
// refused call leaves its outputs as they were.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// For each pixel of channel-last maps and each displacement of a
// (2 * (maxDisplacement / stride2) + 1)^2 grid, the sum over a kernelSize
// window and the channels of fin1 * fin2 (isMultiply) or |fin1 - fin2|,
// divided by kernelSize * C * kernelSize. Computed in fout's type when that
// is f32 or f16, else in f32 and cast into fout.
KXTL_EXPORT LogicalResult Correlation(Tensor &fout, const Tensor &fin1, const Tensor &fin2, long kernelSize, long pad,
                                      long stride1, long stride2, long maxDisplacement, bool isMultiply);

// fout[p..., m, o] = bias[o] + sum over i of fin[p..., m, i] * weight[o, i],
// a running sum in fout's type taken in ascending i. fin, weight and bias
// share f32 or f16; fout is f32 or f16. A bias without data is no bias.
KXTL_EXPORT LogicalResult Linear(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias);
KXTL_EXPORT LogicalResult LinearNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight);

// Multi-layer, optionally bidirectional recurrent networks over an f32
// sequence [T, B, I] ([B, T, I] with batchFirst). The eight lists hold, per
// layer, the forward input weights, input biases, recurrent weights and
// recurrent biases, then the same four for the reverse direction. State
// tensors are [layers * directions, B, H]; the output is [T, B, directions * H].
KXTL_EXPORT LogicalResult Rnn(Tensor &output, Tensor &finalHidden, const Tensor &input,
                              const std::vector<Tensor> &inputWeights, const std::vector<Tensor> &inputBiases,
                              const std::vector<Tensor> &recurrentWeights, const std::vector<Tensor> &recurrentBiases,
                              const std::vector<Tensor> &reverseInputWeights,
                              const std::vector<Tensor> &reverseInputBiases,
                              const std::vector<Tensor> &reverseRecurrentWeights,
                              const std::vector<Tensor> &reverseRecurrentBiases, const Tensor &initialHidden,
                              long layers, const std::string &activation, bool batchFirst, bool bidirectional);

// Gate blocks r, z, n.
KXTL_EXPORT LogicalResult Gru(Tensor &output, Tensor &finalHidden, const Tensor &input,
                              const std::vector<Tensor> &inputWeights, const std::vector<Tensor> &inputBiases,
                              const std::vector<Tensor> &recurrentWeights, const std::vector<Tensor> &recurrentBiases,
                              const std::vector<Tensor> &reverseInputWeights,
                              const std::vector<Tensor> &reverseInputBiases,
                              const std::vector<Tensor> &reverseRecurrentWeights,
                              const std::vector<Tensor> &reverseRecurrentBiases, const Tensor &initialHidden,
                              long layers, bool batchFirst, bool bidirectional);

// Gate blocks i, f, g, o.
KXTL_EXPORT LogicalResult Lstm(Tensor &output, Tensor &finalHidden, Tensor &finalCell, const Tensor &input,
                               const std::vector<Tensor> &inputWeights, const std::vector<Tensor> &inputBiases,
                               const std::vector<Tensor> &recurrentWeights, const std::vector<Tensor> &recurrentBiases,
                               const std::vector<Tensor> &reverseInputWeights,
                               const std::vector<Tensor> &reverseInputBiases,
                               const std::vector<Tensor> &reverseRecurrentWeights,
                               const std::vector<Tensor> &reverseRecurrentBiases, const Tensor &initialHidden,
                               const Tensor &initialCell, long layers, bool batchFirst, bool bidirectional);

} // namespace kxtl::native
