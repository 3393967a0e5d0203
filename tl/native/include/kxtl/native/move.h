#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Kernels that move elements without looking at them: every copy goes
// through views and Tensor::fill as raw values of the element width, so
// every element type is served alike. Checks come before the first write:
// a refused call leaves its outputs as they were.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// The view of tensor narrowed to [begin, end) on axis (negative counts from
// the end); the storage is shared. An axis outside the rank stops the
// process: callers pass a checked one.
Tensor sliceAxisView(const Tensor &tensor, long axis, long begin, long end);

KXTL_EXPORT LogicalResult Identical(Tensor &fout, const Tensor &fin);
// fin's elements, in row-major order, under fout's shape; one -1 in shape
// stands for the size that keeps the element count.
KXTL_EXPORT LogicalResult Reshape(Tensor &fout, const Tensor &fin, const std::vector<long> &shape);
// fout's axis i is fin's axis permutes[i].
KXTL_EXPORT LogicalResult Transpose(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes);
// The slab of fin at index on dim (both may count from the end).
KXTL_EXPORT LogicalResult Select(Tensor &fout, const Tensor &fin, long dim, long index);

// The box of fout's shape starting at begin (negative counts from the end)
// with the given steps.
KXTL_EXPORT LogicalResult Slice(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                const std::vector<long> &step, const std::vector<long> &end);
// A slice whose bounds come from one-dimensional si8-si64 tensors; fout's
// rank and shape are written here. A negative step walks down from its start.
KXTL_EXPORT LogicalResult DynamicSlice(Tensor &fout, const Tensor &fin, const Tensor &starts, const Tensor &ends,
                                       const Tensor &axes, const Tensor &steps);
// fout = fin with src written at start, start + step, ... (short of end) on dim.
KXTL_EXPORT LogicalResult SliceScatter(Tensor &fout, const Tensor &fin, const Tensor &src, long dim, long start,
                                       long end, long step);

KXTL_EXPORT LogicalResult Concat(Tensor &fout, const std::vector<Tensor> &fins, long axis);
// fins joined along a new axis dim of fout.
KXTL_EXPORT LogicalResult Stack(Tensor &fout, const std::vector<Tensor> &fins, long dim);

// fin placed at padBegin in fout; the rest holds value (converted to fout's
// type) or, for PadBorder, the nearest element of fin.
KXTL_EXPORT LogicalResult PadConst(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                   const std::vector<long> &padEnd, long value);
KXTL_EXPORT LogicalResult PadConstF(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                    const std::vector<long> &padEnd, double value);
KXTL_EXPORT LogicalResult PadBorder(Tensor &fout, const Tensor &fin, const std::vector<long> &padBegin,
                                    const std::vector<long> &padEnd);

KXTL_EXPORT LogicalResult Tile(Tensor &fout, const Tensor &fin, const std::vector<long> &multiples);
KXTL_EXPORT LogicalResult Flip(Tensor &fout, const Tensor &fin, const std::vector<long> &dims);
// Entry k rotates axis dims[k] by shifts[k]; a later entry acts inside each
// range the earlier ones formed.
KXTL_EXPORT LogicalResult Roll(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                               const std::vector<long> &dims);

// The cache without its oldest positions along axis, with input appended and
// every head repeated headRepeat times, into fout; input into cachedOut.
KXTL_EXPORT LogicalResult KvCacheUpdate(Tensor &fout, Tensor &cachedOut, const Tensor &cached, const Tensor &input,
                                        long axis, long headRepeat);

// The sub-tensors (BoolIndex) or elements (MaskedSelect) that a bool8 mask
// marks, packed into the front of fout, whose first dimension then shrinks
// to their count.
KXTL_EXPORT LogicalResult BoolIndex(Tensor &fout, const Tensor &fin, const Tensor &mask);
KXTL_EXPORT LogicalResult MaskedSelect(Tensor &fout, const Tensor &fin, const Tensor &mask);

} // namespace kxtl::native
