#pragma once
// The checks of the gathers that need no index values: the kernels make
// them, and their configs on the output they size. An axis the index values
// address that has no positions, beside index values to read, is refused as
// every such value would be ("index value out of tensor range.").

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// GatherND's, in order: the output rank, the batch and position extents,
// the tuple length, the index type, fout's slice extents and element width,
// an addressed axis without positions, and, when the data is checked and
// fout has elements, "fout, input and indices must have data".
LogicalResult checkGatherNDOperands(const Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim,
                                    OperandData data);

// GatherElements', in order: fin's rank, dim, the ranks and shapes of fout
// and index, the index type, index's extents off the axis, the element
// width, an axis without positions, and the data as GatherND's.
LogicalResult checkGatherElementsOperands(const Tensor &fout, const Tensor &fin, const Tensor &index, long dim,
                                          OperandData data);

// IndexSelect's, in order: fin's rank, dim, fout's rank, the index type,
// fout's shape, the element width, an axis without positions, and the data
// as GatherND's.
LogicalResult checkIndexSelectOperands(const Tensor &fout, const Tensor &fin, const Tensor &index, long dim,
                                       OperandData data);

// Filter's, in order: the outputs' ranks and shapes, fin's type and rank,
// the channel range, the outputs' types, and, for positions to write, their
// room and (checked) the data and dense outputs. The outputs' extents below
// 0 are their rooms.
LogicalResult checkFilterOperands(const Tensor &maxValue, const Tensor &maxIndex, const Tensor &coord,
                                  const Tensor &data, const Tensor &fin, long channelBegin, long channelEnd,
                                  OperandData operandData);

} // namespace kxtl::native
