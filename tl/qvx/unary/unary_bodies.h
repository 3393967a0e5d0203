#pragma once

// The fast bodies behind the entries of kxtl/qvx/unary.h, with the entries'
// arguments: success when the output holds the result, otherwise a refusal
// with its reason and the output untouched. Only the entries and the tests
// call them.

#include <cstdint>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::qvx {

LogicalResult AbsImpl(Tensor &fout, const Tensor &fin);
LogicalResult ReLUImpl(Tensor &fout, const Tensor &fin);
LogicalResult LeakyReLUImpl(Tensor &fout, const Tensor &fin, double slope);
LogicalResult ExpImpl(Tensor &fout, const Tensor &fin);
LogicalResult SigmoidImpl(Tensor &fout, const Tensor &fin);
LogicalResult TanhImpl(Tensor &fout, const Tensor &fin);
LogicalResult SoftmaxImpl(Tensor &fout, const Tensor &fin, long axis);
// axis already normalised to 0 .. rank - 1.
LogicalResult SoftmaxLastDimF32(Tensor &fout, const Tensor &fin, long axis);
LogicalResult ClampImpl(Tensor &fout, const Tensor &fin, long lower, long upper);
LogicalResult ClampFImpl(Tensor &fout, const Tensor &fin, double lower, double upper);
LogicalResult QuantizeImpl(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                           const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange);
LogicalResult QcastImpl(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                        const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                        bool useScaleDivFactor);
LogicalResult DcastImpl(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                        const std::vector<long> &zeroPoints, bool perAxis, long axis);
LogicalResult TransposeImpl(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes);

// The channels-first to channels-last tile kernels, by element width: each
// batch of a C x (H W) matrix becomes its (H W) x C transpose. 0 when done.
template <typename T>
std::int32_t NCHWToNHWC(const T *in, T *out, std::int32_t n, std::int32_t c, std::int32_t h, std::int32_t w);

} // namespace kxtl::qvx
