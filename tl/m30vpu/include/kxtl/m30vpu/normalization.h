#pragma once

#include <cstdint>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The vector unit's quantize and dequantize, softmax (whole, head and tail)
// and layer normalisation (whole and head), bit for bit. The composite
// kernels (Quant, Dequant, Softmax, Layernorm) are chains of the unit's
// elementwise kernels and reductions and end at the first failing step.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30vpu {

// Quant: fout (si8, si16 or si32) = cast(fin x scale + zero), fin f16 or f32
// of fout's shape. Dequant: fout (f16 or f32) = (fin - zero) x scale, in f32.
// scales (and zeros, when one of them is not 0) hold the product of
// scaleShape values, row-major; scaleShape broadcasts to fout's shape
// aligned at the end. castFlag is the casts' subnormal flag.
KXTL_EXPORT LogicalResult Quant(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeros, const std::vector<long> &scaleShape, bool castFlag);
KXTL_EXPORT LogicalResult Dequant(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                  const std::vector<long> &zeros, const std::vector<long> &scaleShape, bool castFlag);

// f16 softmax over dims: exp(x - max) times the reciprocal of the group's
// sum of exponentials. The Config gives fout fin's shape and, when fout has
// none, fin's type.
KXTL_EXPORT LogicalResult Softmax(Tensor &fout, const Tensor &fin, const std::vector<long> &dims);
KXTL_EXPORT LogicalResult SoftmaxConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims);

// si16 rows in units of 1e-4 divided by their sum, in units of 1e-4 again:
// dims is [rank - 1], or [1, 3] for rank-5 tensors (the two axes form one
// row, axis 1 slower).
KXTL_EXPORT LogicalResult SoftmaxTail(Tensor &fout, const Tensor &fin, const std::vector<long> &dims);
KXTL_EXPORT LogicalResult SoftmaxTailConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims);

// fout = exp of every f16 element; fsum (extent 1 on the reduced axes) = the
// f16 reciprocal of each row's sum of exponentials, summed as the unit's
// threads do: reduceNum elements of each row (0 .. row length) in a row
// buffer padded to 4 x laneNum (padMode 1) or 2 x laneNum halves, threadNum
// threads (a power of two, a multiple of laneNum >= 1) with f32
// accumulators. Negative dims count from the end; the dims are distinct and
// at least one.
KXTL_EXPORT LogicalResult SoftmaxHead(Tensor &fout, Tensor &fsum, const Tensor &fin, const std::vector<long> &dims,
                                      std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                                      std::int64_t padMode);
KXTL_EXPORT LogicalResult SoftmaxHeadConfig(Tensor &fout, Tensor &fsum, const Tensor &fin,
                                            const std::vector<long> &dims, std::int64_t reduceNum,
                                            std::int64_t threadNum, std::int64_t laneNum, std::int64_t padMode);

// f16 layer normalisation over dims: ((rsqrt(var + eps) x (x - mean)) x
// weight) + bias, the means over the first reduceNum elements of each group
// divided by reduceNum; weight and bias broadcast to fin's shape.
KXTL_EXPORT LogicalResult Layernorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                    const std::vector<long> &dims, float eps, std::int64_t reduceNum,
                                    bool flushSubnormalEps);
KXTL_EXPORT LogicalResult LayernormConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                          const std::vector<long> &dims, float eps, std::int64_t reduceNum,
                                          bool flushSubnormalEps);

// fmean and frstd (f16, extent 1 on the reduced axes) = each row's mean and
// the reciprocal square root of its variance plus eps, with the thread
// layout of SoftmaxHead.
KXTL_EXPORT LogicalResult LayernormHead(Tensor &fmean, Tensor &frstd, const Tensor &fin, const std::vector<long> &dims,
                                        float eps, std::int64_t reduceNum, std::int64_t threadNum, std::int64_t laneNum,
                                        std::int64_t padMode);
KXTL_EXPORT LogicalResult LayernormHeadConfig(Tensor &fmean, Tensor &frstd, const Tensor &fin,
                                              const std::vector<long> &dims, float eps, std::int64_t reduceNum,
                                              std::int64_t threadNum, std::int64_t laneNum, std::int64_t padMode);

} // namespace kxtl::m30vpu
