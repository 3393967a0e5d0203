#pragma once
// The operand checks that the data-movement kernels share. The box and fill
// checks refuse, as a failed result with the core's own text, exactly the
// boxes that Tensor::crop and Tensor::fill would stop the process for, so
// that a host's bad shapes come back as an error before anything is written.

#include <string>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native::move {

inline LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// Both element types are valid and they differ.
bool typesDisagree(const Tensor &a, const Tensor &b);

// "unknown element type: " and the type's name.
LogicalResult unknownElementType(ElementType type);

// Whether tensor.crop(box, begin, step) lies within the tensor.
LogicalResult checkCrop(const Tensor &tensor, ude::ArrayRef<long> box, ude::ArrayRef<long> begin,
                        ude::ArrayRef<long> step);

// The steps with 1 on every axis where the box takes at most one element: a
// step matters only between two taken positions, and a single one keeps the
// view's stride, which a step such as INT64_MAX would overflow.
std::vector<long> cropSteps(ude::ArrayRef<long> box, ude::ArrayRef<long> step);

// "fin has no data" for an input with elements but no bytes behind them.
LogicalResult requireData(const Tensor &fin);

// Whether dst.fill(src) with no begin and no steps stays within dst, and src
// has the bytes of its elements ("fin has no data": the kernels' sources are
// their inputs). Unchecked, the bytes are not asked for, a tensor with
// elements counts as holding them, and an extent below 0 on either side
// (one not known yet) is not compared.
LogicalResult checkFill(const Tensor &dst, const Tensor &src, OperandData data = OperandData::checked);

// The element types PadConst writes its integer constant in (its bit
// pattern, truncated to the width; half precision rounded) and PadConstF its
// real one: "unknown element type: <t>" for any other fout.
LogicalResult checkPadConstType(const Tensor &fout);
LogicalResult checkPadConstFType(const Tensor &fout);

// PadBorder's check of the axes it pads, made once fout has elements to
// receive (by its config on the fout it sized): each padded axis of fin has
// a border element to repeat. The lists have fin's rank. Unchecked (a
// config), an extent below 0 is one not known yet, which may hold elements.
LogicalResult checkBorders(const Tensor &fin, const std::vector<long> &padBegin, const std::vector<long> &padEnd,
                           OperandData data = OperandData::checked);

// Select's checks of its operands but the fill of fout (which the shape its
// config gives passes): the types, the axis and the index on it. Unchecked
// (a config), an extent below 0 is one not known yet, whose magnitude
// bounds it: only an index beyond that bound is refused.
LogicalResult checkSelectOperands(const Tensor &fout, const Tensor &fin, long dim, long index,
                                  OperandData data = OperandData::checked);

// Flip's and Roll's checks of their operands, in the kernels' order;
// unchecked, those of the data are left out (their configs make the others
// on the fout they sized).
LogicalResult checkFlipOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &dims,
                                OperandData data);
LogicalResult checkRollOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                                const std::vector<long> &dims, OperandData data);

// Concat's checks of its operands, in the kernel's order; unchecked, those
// of the data are left out (its config makes the others on the fout it
// sized), and an extent below 0 is one not known yet: not compared, and
// counted by its magnitude along the axis.
LogicalResult checkConcatOperands(const Tensor &fout, const std::vector<Tensor> &fins, long axis, OperandData data);

// DynamicSlice's checks of its index tensors that need no data (ranks,
// lengths, then element types in the order the kernel reads them), which
// its config makes too.
LogicalResult checkDynamicSliceIndices(const Tensor &starts, const Tensor &ends, const Tensor &axes,
                                       const Tensor &steps);

// KvCacheUpdate's checks of its operands, in the kernel's order, through
// the concat of the updated cache and its fit in fout; unchecked (its
// config, on the outputs it sized), the data is not asked for.
LogicalResult checkKvCacheOperands(const Tensor &fout, const Tensor &cachedOut, const Tensor &cached,
                                   const Tensor &input, long axis, long headRepeat, OperandData data);

// SliceScatter's checks of its operands, in the kernel's order, through
// the box that receives src; unchecked (its config, on the fout it sized),
// the data is not asked for.
LogicalResult checkSliceScatterOperands(const Tensor &fout, const Tensor &fin, const Tensor &src, long dim,
                                        long start, long end, long step, OperandData data);

// BoolIndex's and MaskedSelect's checks of their operands that need no
// mask values, in the kernels' order; unchecked (a config, on the fout it
// sized), the data is not asked for, and fout's extent below 0 is the
// room of the entries the mask will mark.
LogicalResult checkBoolIndexOperands(const Tensor &fout, const Tensor &fin, const Tensor &mask, OperandData data);
LogicalResult checkMaskedSelectOperands(const Tensor &fout, const Tensor &fin, const Tensor &mask, OperandData data);

// Concat's kernel without the rule for outputs beside inputs: for a caller
// whose fout is a tensor of its own, apart from every fin.
LogicalResult concatIntoOwnOutput(Tensor &fout, const std::vector<Tensor> &fins, long axis);

// Stack's axis for inputs of rank inputRank: a position in [0, inputRank]
// of the output's axes, a negative one counted from the end (-1 is the
// last, as for Concat); the config's and the kernel's one rule. On success
// dim is counted from the front.
LogicalResult normaliseStackDim(long &dim, std::int64_t inputRank);

// An axis, negative counting from the end, normalised into [0, rank); -1
// when it names no axis.
long normaliseAxis(long axis, std::int64_t rank);

} // namespace kxtl::native::move
