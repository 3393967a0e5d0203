#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Kernels that move elements by indices read from tensors. Elements are never
// interpreted: they move as raw values of the element width. Every check,
// index values included, comes before the first write, so a refused call
// leaves its outputs as they were.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Slices of fin along dim at the positions index lists (si8-si64; a negative
// value counts from the end); fout is fin with dim replaced by index's shape.
KXTL_EXPORT LogicalResult IndexSelect(Tensor &fout, const Tensor &fin, const Tensor &index, long dim);

// The slices of fin that the tuples of indices' last dimension address, after
// batchDim leading dimensions that fin and indices share.
KXTL_EXPORT LogicalResult GatherND(Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim);

// fout[c] = fin[c with c[dim] = index[c]], for every coordinate c of index.
KXTL_EXPORT LogicalResult GatherElements(Tensor &fout, const Tensor &fin, const Tensor &index, long dim);

// For every position of a channel-last fin whose maximum over channels
// [channelBegin, channelEnd) reaches threshold: the maximum, its channel, the
// position (h, w) and the whole channel vector, appended to the four outputs,
// whose first dimensions then shrink to the number of entries.
KXTL_EXPORT LogicalResult Filter(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data, const Tensor &fin,
                                 long channelBegin, long channelEnd, double threshold);

} // namespace kxtl::native
