#pragma once

#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Kernels that combine updates into a copy of data at positions read from an
// index tensor. Every check, index values included, comes before the first
// write: a refused call leaves out as it was.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// out = data, then for every coordinate c of indices the element of out at
// c with c[dim] = indices[c] is combined with updates[c] by reduce ("none",
// "min", "max", "add" or "mul"; bool8 takes none, add and mul as copy, or,
// and). Index values lie in [0, extent of out along dim).
KXTL_EXPORT LogicalResult ScatterElement(Tensor &out, const Tensor &data, const Tensor &indices,
                                         const Tensor &updates, long dim, const std::string &reduce);

// ScatterElement with updates of any of its value types, each converted to
// out's type before reduce combines it (the conversion of ScatterMeanV2
// below; bool8 only with bool8). With accumulateInF32 an f16 out's add and
// mul combine each row in single precision and round every element they
// reach once.
KXTL_EXPORT LogicalResult ScatterElementV2(Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, long dim, const std::string &reduce,
                                           bool accumulateInF32);

// As ScatterElement with reduce "mean": every element that updates reach
// becomes (data + their sum) / (1 + their number), the sum kept in out's
// type (integers wrap at their width), the quotient formed in single
// precision (f64 in double); elements no update reaches keep their value.
KXTL_EXPORT LogicalResult ScatterMean(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                      long dim, const std::string &reduce);

// ScatterMean with updates of any of its value types, each converted to
// out's type before it is added: an integer modulo out's width, a float
// truncated toward zero into a saturating integer of out's signedness (16
// bits for f16, 32 for f32 and f64, 64 for 64-bit outputs) whose low bits are
// kept, and into a float output rounded once. With accumulateF16InF32 an f16
// out sums each row in single precision and rounds once at the row's end.
KXTL_EXPORT LogicalResult ScatterMeanV2(Tensor &out, const Tensor &data, const Tensor &indices,
                                        const Tensor &updates, long dim, const std::string &reduce,
                                        bool accumulateF16InF32);

// out = data, then for every index tuple (the last dimension of indices, K
// components) the update slice at the tuple's coordinate is combined by
// reduce ("none", "min", "max", "add", "mul") into the slice of out the
// tuple names. A component i of a dimension of extent d names
// (i + d) - d * trunc((i + d) / d): negative ones count from the end, ones
// at or past d wrap. min and max replace only by a strictly smaller (larger)
// update, so ties and NaNs keep out. out and data may be one tensor.
KXTL_EXPORT LogicalResult ScatterND(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                    const std::string &reduce);
// ScatterND under the in-place form's registration; the flag is not read.
LogicalResult InplaceScatterND(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                               const std::string &reduce, bool inplace);

// ScatterND along out's last dimension: with R = rank(data) and K tuple
// components (1 or 2), the update row at coordinate c goes to out's row at
// (c[0], ..., c[R - K - 2], the normalised tuple). reduce also takes
// "count", which adds 1 per tuple and reads no updates; f32 data takes f16
// updates in "add".
KXTL_EXPORT LogicalResult KorvaneScatterND(Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, const std::string &reduce);
// KorvaneScatterND without updates: "count" only.
KXTL_EXPORT LogicalResult KorvaneScatterNDNoUpdate(Tensor &out, const Tensor &data, const Tensor &indices,
                                                   const std::string &reduce);

} // namespace kxtl::native
