#pragma once

// The axis-reduction frame shared by every reduction over a list of axes
// (sum-type, mean, max/min and the normalisations built on them). The frame
// owns the axes and the shapes; a callback owns element types, arithmetic and
// tracing, and only ever reduces along the last axis.

#include <cstddef>
#include <functional>
#include <utility>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// What the frame hands a callback, once per kernel call and only after its
// own checks passed:
//  - fout and fin views of one rank r; the reduced elements lie along fin's
//    last axis (its extent m may be 0), fout's last extent is 1, and every
//    other axis agrees as commonDim says;
//  - the caller's element types, unchecked;
//  - any strides: the caller's own tensors, permuted views of them or
//    contiguous copies of merged axes.
// For every coordinate c of the first r - 1 axes the callback reduces fin
// (c, 0) ... (c, m - 1) in index order into fout (c, 0), visible through the
// fout view it received when it returns. A failure writes nothing; the frame
// returns it unchanged. Trace coordinates are those of the views.
using ReduceCallback = LogicalResult (*)(Tensor &fout, const Tensor &fin);
// The same contract for a body that carries an argument of its own.
using ReduceBody = std::function<LogicalResult(Tensor &fout, const Tensor &fin)>;

// Reduces fin over axes (negative counts from the end) into fout. Each axis
// of fin may be listed once; the listed order is the order of the merged
// row (first listed outermost). An empty list reduces nothing: each output
// element is the operation over its one element. With keepDim false fout
// lacks the reduced axes, whatever their order in the list, as the config
// shapes it.
// Failures before the callback: "invalid reduce axis <a>, finRank <r>",
// "repeated reduce axis <a>", "shape mismatch", "non reduced axis should
// identical to fin", "reduced axis should be 1".
LogicalResult reduceWithCallback(Tensor &fout, const Tensor &fin, const long *axes, std::size_t count, bool keepDim,
                                 ReduceCallback callback);
LogicalResult reduceWithBody(Tensor &fout, const Tensor &fin, const long *axes, std::size_t count, bool keepDim,
                             const ReduceBody &body);

// The same with keepDim true and a partial result beside fin that the body
// reads (an earlier reduction's psum, shaped like fout): when its type is
// valid it is permuted and merged as fout is, with elements or without,
// otherwise handed over as it is. Such a partial must have fin's rank
// ("shape mismatch").
using ReduceBodyWithPartial = std::function<LogicalResult(Tensor &fout, const Tensor &partial, const Tensor &fin)>;
LogicalResult reduceWithPartial(Tensor &fout, const Tensor &partial, const Tensor &fin, const long *axes,
                                std::size_t count, const ReduceBodyWithPartial &body);

// Whether x and y agree on an axis (negative counts from the end of each):
// the extent that holds and the verdict. An undescribed side (invalid type
// or rank 0) takes the other's extent; x's -1 matches any extent of y, y's
// -1 matches only itself.
std::pair<long, bool> commonDim(long axis, const Tensor &x, const Tensor &y);

} // namespace kxtl::native
