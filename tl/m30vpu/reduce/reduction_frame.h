#pragma once

// The frame of the vector unit's reductions over a list of axes: checks,
// axis order, the permutation and merge that leave one innermost reduce
// axis, and the write-back into the caller's fout. A row driver owns the
// arithmetic of that last axis.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::m30vpu::detail {

// Called once the only reduce axis is fin's last: fout (and psum, when
// given) has fin's rank and extent 1 there, element types are f16 or f32,
// every tensor has its data. It writes every output element and reports
// success, or fails having written nothing.
using RowDriver = std::function<LogicalResult(Tensor &fout, const Tensor &fin, const Tensor *psum)>;

// Reduces fin over axes into fout through the driver; fout (and psum) has
// fin's rank with extent 1 on each reduce axis, or lacks those axes as
// keepDim false gives it. The kept dimensions are walked from the highest
// index down, then the reduce axes in list order merged into one (the last
// listed fastest); trace coordinates are those of the driver's tensors. An
// empty list reduces nothing: each output is the driver's rule over its one
// element. psum (may be null) follows fin's permutation and must be f32 of
// fout's shape, either form of it.
LogicalResult reduceFrame(Tensor &fout, const Tensor &fin, const Tensor *psum, const std::vector<long> &axes,
                          const RowDriver &driver);

// reduceFrame's checks, in order: the ranks, the axes, fout's extents, the
// element types, psum, and the data when asked. A config makes them on the
// fout it sized.
LogicalResult checkReduceFrame(const Tensor &fout, const Tensor &fin, const Tensor *psum, const std::vector<long> &axes,
                               native::OperandData data);

// The length of the one row the reduce axes merge into: the product of
// fin's extents along them, 1 for none; no value for an axis off fin's rank
// or a product past 64 bits.
std::optional<std::int64_t> reducedRowLength(const Tensor &fin, const std::vector<long> &axes);

// Each axis against fin's rank, in list order: in -rank .. rank - 1 and
// listed once (a repeat would merge a dimension twice). Failures read
// "invalid <noun> <axis>, finRank <rank>" and "repeated <noun> <axis>".
LogicalResult normaliseAxes(const std::vector<long> &axes, std::int64_t rank, const char *noun,
                            std::vector<long> &normalised);

// The axis order of a rank-r tensor: the dimensions not in reduceAxes
// (normalised, distinct) from the highest down, then reduceAxes.
std::vector<long> reduceAxisOrder(std::int64_t rank, const std::vector<long> &reduceAxes);

} // namespace kxtl::m30vpu::detail
