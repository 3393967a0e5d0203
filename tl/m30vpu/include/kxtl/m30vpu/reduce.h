#pragma once

#include <cstdint>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Bit-exact CPU models of the m30 vector unit's reductions. fin and fout are
// f16 or f32 (any of the four pairs unless said otherwise); the sums run in
// one f32 soft-float accumulator per output, rounding to nearest even with
// subnormals flushed. The kernels expect fout to keep fin's rank with extent
// 1 on the reduce axes (what the Configs give with keepDim true); keepDim
// shapes the Configs' output only. Negative axes count from the end.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30vpu {

// fout = the sum of fin over axes, the elements of the merged reduce axis
// from index reduceNum on taken as +0; the mean multiplies the sum by the
// single-precision 1 / reduceNum. The kept axes are walked from the highest
// down, so a trace point names [kept axes descending..., 0].
KXTL_EXPORT LogicalResult ReduceSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                    std::int64_t reduceNum);
KXTL_EXPORT LogicalResult ReduceMean(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                     std::int64_t reduceNum);
KXTL_EXPORT LogicalResult ReduceSumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                          bool keepDim, std::int64_t reduceNum);
KXTL_EXPORT LogicalResult ReduceMeanConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                           bool keepDim, std::int64_t reduceNum);

// The same sums started from psum (f32, fout's shape) instead of +0.
KXTL_EXPORT LogicalResult ReduceSumWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                  const std::vector<long> &axes, bool keepDim,
                                                  std::int64_t reduceNum);
KXTL_EXPORT LogicalResult ReduceMeanWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                   const std::vector<long> &axes, bool keepDim,
                                                   std::int64_t reduceNum);
KXTL_EXPORT LogicalResult ReduceSumWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                        const std::vector<long> &axes, bool keepDim,
                                                        std::int64_t reduceNum);
KXTL_EXPORT LogicalResult ReduceMeanWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                         const std::vector<long> &axes, bool keepDim,
                                                         std::int64_t reduceNum);

// The reference maximum (minimum) of fin over axes, then its elementwise
// maximum (minimum) with psum, which broadcasts to fout.
KXTL_EXPORT LogicalResult ReduceMaxWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                  const std::vector<long> &axes, bool keepDim);
KXTL_EXPORT LogicalResult ReduceMinWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                  const std::vector<long> &axes, bool keepDim);
KXTL_EXPORT LogicalResult ReduceMaxWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                        const std::vector<long> &axes, bool keepDim,
                                                        std::int64_t unused);
KXTL_EXPORT LogicalResult ReduceMinWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                        const std::vector<long> &axes, bool keepDim,
                                                        std::int64_t unused);

// The sum (or, with isMean, the sum times the single-precision 1 / divisor)
// of fin over axes as the unit spreads it over threads: the inside and
// outside layouts (negative axes of reduced dimensions, sizes of at least 1)
// split the reduced dimensions into a thread row of P elements, zero-padded;
// each of the P (f32) or P / 2 (f16, two lanes each) threads, a power of two,
// sums its column, and a halving tree adds the threads. fin and fout share
// one element type.
KXTL_EXPORT LogicalResult ReduceSumOrMeanParallelReduction(Tensor &fout, const Tensor &fin,
                                                           const std::vector<long> &axes,
                                                           const std::vector<long> &insideAxes,
                                                           const std::vector<long> &insideSizes,
                                                           const std::vector<long> &outsideAxes,
                                                           const std::vector<long> &outsideSizes, bool isMean,
                                                           std::int64_t divisor);
KXTL_EXPORT LogicalResult ReduceSumOrMeanParallelReductionConfig(
    Tensor &fout, const Tensor &fin, const std::vector<long> &axes, const std::vector<long> &insideAxes,
    const std::vector<long> &insideSizes, const std::vector<long> &outsideAxes,
    const std::vector<long> &outsideSizes, bool isMean, std::int64_t divisor);

// Each reduced row summed over parallelSize f32 lanes (normalSplit full lane
// rows first, then tiles and a remainder), the lanes then added by a halving
// tree; the mean multiplies by the single-precision 1 / divisor.
// parallelSize is at least 1 and a power of two unless the row is shorter.
KXTL_EXPORT LogicalResult ReduceSumParallelC(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                             bool keepDim, std::int64_t divisor, std::int64_t parallelSize,
                                             std::int64_t normalSplit);
KXTL_EXPORT LogicalResult ReduceMeanParallelC(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                              bool keepDim, std::int64_t divisor, std::int64_t parallelSize,
                                              std::int64_t normalSplit);
KXTL_EXPORT LogicalResult ReduceSumParallelCConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                                   bool keepDim, std::int64_t divisor, std::int64_t parallelSize,
                                                   std::int64_t normalSplit);
KXTL_EXPORT LogicalResult ReduceMeanParallelCConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                                    bool keepDim, std::int64_t divisor, std::int64_t parallelSize,
                                                    std::int64_t normalSplit);

// The k largest f16 elements of each block of the reduce axes (merged in
// list order, the largest axis listed last when k > 1), in descending order,
// equal values by ascending position; positions count modulo 65536 as
// signed 16-bit values. fout (f16 or si16) has extent k on the largest
// reduce axis and 1 on the others; keepDim must be true. ReduceMaxK writes
// the values (si16: toward zero, saturated, NaN as 0), ReduceArgMaxK the
// positions (f16: rounded to nearest even). The fifth parameter is not read.
KXTL_EXPORT LogicalResult ReduceMaxK(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                     std::int64_t unused, std::int64_t k);
KXTL_EXPORT LogicalResult ReduceArgMaxK(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool keepDim,
                                        std::int64_t unused, std::int64_t k);
KXTL_EXPORT LogicalResult ReduceMaxKConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                           bool keepDim, std::int64_t unused, std::int64_t k);
KXTL_EXPORT LogicalResult ReduceArgMaxKConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                              bool keepDim, std::int64_t unused, std::int64_t k);

// values (si32 or f32, fin's type) and indices (si32) = fin sorted along
// axis with finIndices carried along, by the unit's bitonic network over
// rows padded to N >= 1024 elements: equal values end where the network
// puts them, and values that sort beyond the pads (+infinity ascending,
// -infinity descending) give their places to pads with index -1. axis
// counts from the end when negative and wraps when r or more.
KXTL_EXPORT LogicalResult Sort(Tensor &values, Tensor &indices, const Tensor &fin, const Tensor &finIndices,
                               long axis, bool descending);
KXTL_EXPORT LogicalResult SortConfig(Tensor &values, Tensor &indices, const Tensor &fin, const Tensor &finIndices,
                                     long axis, bool descending);

// fout (fin's type, f16 or f32) = the inclusive forward sum of fin along
// axes, merged in list order (the first listed slowest; none: the last
// axis), run in f32; partialSum starts and totalSum (f32, fin's shape with
// 1 on the summed axes) receives each row's sum. The two trailing booleans
// are accepted and ignored.
KXTL_EXPORT LogicalResult CumSum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, bool, bool);
KXTL_EXPORT LogicalResult CumSumWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &partialSum,
                                               const std::vector<long> &axes, bool, bool);
KXTL_EXPORT LogicalResult CumSumWithTotalSum(Tensor &fout, Tensor &totalSum, const Tensor &fin,
                                             const std::vector<long> &axes, bool, bool);
KXTL_EXPORT LogicalResult CumSumWithPartialSumAndTotalSum(Tensor &fout, Tensor &totalSum, const Tensor &fin,
                                                          const Tensor &partialSum, const std::vector<long> &axes,
                                                          bool, bool);

} // namespace kxtl::m30vpu
