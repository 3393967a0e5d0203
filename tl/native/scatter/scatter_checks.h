#pragma once
// The checks of the scatters that need no index values: the kernels make
// them, and their configs on the output they size (fin's shape and type).

#include <string>

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// ScatterElement's, in order: the ranks and dim, bool8 beside another type,
// the index and value types, the reduction ("Unexpected value" for one it
// has no rows for), then the frame's operand checks; the data and the index
// values when asked.
LogicalResult checkScatterElementOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                          const Tensor &updates, long dim, const std::string &reduce,
                                          OperandData values);

// ScatterElementV2's, which converts updates of another value type.
LogicalResult checkScatterElementV2Operands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, long dim, const std::string &reduce,
                                            OperandData values);

// ScatterMean's and ScatterMeanV2's (which converts updates of another
// value type): the ranks and dim, the mean reduction alone, the index type,
// the value types that have a quotient, then the frame's operand checks.
LogicalResult checkScatterMeanOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                       const Tensor &updates, long dim, const std::string &reduce, bool converting,
                                       OperandData values);

// ScatterND's, in order: the index and value types, the reduction, bool8's
// reductions, one element type for out, data and updates, out of data's
// shape, and where out has elements the tuple length and updates' shape.
// The data and the index values are the walk's to check.
LogicalResult checkScatterNDOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                     const Tensor &updates, const std::string &reduce);

// KorvaneScatterND's, in order: the index and value types, the reduction,
// bool8's reductions, the element types (f16 updates of an f32 add, none
// read by count), out of data's shape, and where out has elements the tuple
// length, the batch dimensions and updates' shape. The layout of indices,
// the data and the index values are the kernel's to check.
LogicalResult checkKorvaneScatterNDOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, const std::string &reduce);

} // namespace kxtl::native
