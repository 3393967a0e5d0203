#pragma once

// What the softmax family and the normalisations share: the operand checks
// that keep every row read inside fin, the axis lists, the f32/f16 dispatch
// and the row walk over contiguous row buffers.

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::native::norm {

inline bool isF32OrF16(ElementType type) { return type == ElementType::f32 || type == ElementType::f16; }

// Whether the tensor can be read as count elements of type: storage, that
// element type and at least count elements.
bool holdsElements(const Tensor &tensor, ElementType type, std::int64_t count);

// The first checks of the normalisations, in order: "input and output
// shape miss" (getCommonShape), "fin should be float32 or float16", "input
// and output type miss" (fout typed and not fin's type).
LogicalResult checkNormOperands(const Tensor &fout, const Tensor &fin);

// After a kernel's own checks: the shape check lets a fin of rank 0 or of
// the invalid type pass beside any fout, but the rows read fin at fout's
// coordinates. fin must have fout's shape ("<shapeMessage>"), fout's count
// must fit in 64 bits ("fout has too many elements"), and when fout has
// elements and the data is checked, both must hold them ("fout has no
// data", "fin has no data").
LogicalResult checkRowOperands(const Tensor &fout, const Tensor &fin, std::string_view shapeMessage,
                               OperandData data = OperandData::checked);

// One axis of a tensor of the rank: in [-rank, rank), and -1 for rank 0.
// On success axis holds the axis counted from the front (-1 for rank 0).
// Failure: "invalid axis <a>, rank <r>".
LogicalResult normaliseAxis(long &axis, std::int64_t rank);

// A list of axes, each counted from the front into normalised, once each
// (an axis listed again is left out). At least one, each in range: "axes
// must not be empty", "invalid axis <a>, rank <r>".
LogicalResult normaliseAxes(const std::vector<long> &axes, std::int64_t rank, std::vector<long> &normalised);

// What the kernels over a list of axes check after their own first checks:
// the axes (normaliseAxes), a typed fout ("unknown element type: <name>"),
// the row operands (checkRowOperands). On success normalised holds the axes
// and blockSize the product of their extents.
LogicalResult checkBlockOperands(const Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                 std::vector<long> &normalised, std::int64_t &blockSize,
                                 OperandData data = OperandData::checked);

// A parameter read as count elements of type (exactly count when exact):
// "<name> must hold <count> elements of type <type name>". Unchecked, its
// storage is not asked for.
LogicalResult checkParameter(const Tensor &parameter, const char *name, ElementType type, std::int64_t count,
                             bool exact, OperandData data = OperandData::checked);

// 0 .. rank - 1 with the entries at axis and rank - 1 exchanged.
std::vector<long> swapWithLast(std::int64_t rank, long axis);

// How a kernel over a list of axes brings them last: the permutation (the
// axes not listed, ascending, then the listed ones in their order), whether
// it is the identity, and the trailing axes the listed ones then occupy.
struct TrailingAxes {
  std::vector<long> permutation;
  bool identity = true;
  std::vector<long> trailing;
};
TrailingAxes arrangeTrailing(std::int64_t rank, const std::vector<long> &listed);

// Calls row(outer, out, in) for every outer coordinate of fout in row-major
// order, with out the writable span of that row of a packed working output
// and in the span of fin's row made contiguous; the working output is then
// written into fout at once. The copies each row takes may fail for want
// of memory: fout is then as it was, and fin (fout's very view, in place) is
// read before fout is written.
template <typename Out, typename In, typename Row>
void forEachRowPair(Tensor &fout, const Tensor &fin, Row &&row) {
  const Tensor work = allocateContiguousTensor(fout.getShape(), fout.type);
  forEachLine(work, [&](ude::ArrayRef<long> outer) {
    const Tensor finRow = toContiguous(fin.getSubTensor(outer));
    row(outer, work.getSubTensor(outer).getMutableData<Out>(), finRow.getData<In>());
  });
  fillIfNotSameView(fout, work);
}

} // namespace kxtl::native::norm
