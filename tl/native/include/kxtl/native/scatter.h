#pragma once

#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Kernels that combine updates into a copy of data at positions read from an
// index tensor. Every check, index values included, comes before the first
// write: a refused call leaves out as it was.
namespace kxtl::native {

// out = data, then for every coordinate c of indices the element of out at
// c with c[dim] = indices[c] is combined with updates[c] by reduce ("none",
// "min", "max", "add" or "mul"; bool8 takes none, add and mul as copy, or,
// and). Index values lie in [0, extent of out along dim).
KXTL_EXPORT LogicalResult ScatterElement(Tensor &out, const Tensor &data, const Tensor &indices,
                                         const Tensor &updates, long dim, const std::string &reduce);

// As ScatterElement with reduce "mean": every element that updates reach
// becomes (data + their sum) / (1 + their number), the sum kept in out's
// type (integers wrap at their width), the quotient formed in single
// precision (f64 in double); elements no update reaches keep their value.
KXTL_EXPORT LogicalResult ScatterMean(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                      long dim, const std::string &reduce);

} // namespace kxtl::native
