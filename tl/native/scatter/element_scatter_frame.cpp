/*
 * Checks the operands of an elementwise scatter and prepares the dense tensors and scratch rows
 * that its loops work on. The two check functions return nullopt when the operands pass and a
 * failure otherwise, while for the functions that make views, copies or scratch storage nullopt
 * means that the size overflowed or the allocation failed. checkOperands reads shapes at axis, so
 * a negative dim has to be resolved between the two checks. Views share the caller's storage
 * wherever the layout allows, and copies are made where rows are not dense or where reading and
 * writing would overlap.
 */
#include "scatter/element_scatter_frame.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "common/index_rows.h"
#include "kxtl/element_count.h"
#include "kxtl/strides.h"

namespace kxtl::native::scatter {
namespace {

// A tensor of rank 0 counts as absent here, just like one without a type.
bool isPresent(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

// Index values do not count from the end: negative ones are refused.
template <typename I>
bool indexValuesInRange(const Tensor &indices, long extent) {
  // The callback gives up on the first value outside 0 to extent - 1, so for an extent of 3 both
  // -1 and 3 are refused.
  return forEachIndexRow<I>(indices, [&](ude::ArrayRef<long>, ude::ArrayRef<I> values) {
    for (I value : values)
      if (value < 0 || static_cast<long>(value) >= extent)
        return false;
    return true;
  });
}

} // namespace

std::optional<LogicalResult> checkArguments(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, long dim) {
  const long r = data.rank;
  if (r < 1)
    return LogicalResult::failure("input rank0 tensor error");
  // For rank 3 this admits -3 to 2. The value is only checked here, not made non-negative.
  if (dim < -r || dim >= r)
    return LogicalResult::failure("dim out of range");
  long commonRank = -1;
  // Each present operand is compared with the one before it. Absent ones are passed over and do
  // not break the chain.
  for (const Tensor *tensor : {&out, &data, &indices, &updates}) {
    if (!isPresent(*tensor))
      continue;
    if (commonRank >= 0 && tensor->rank != commonRank)
      return LogicalResult::failure("inputs rank miss");
    commonRank = tensor->rank;
  }
  return std::nullopt;
}

// Expects a non-negative axis, as it is compared with the loop's dimensions and used as an index
// into out's shape.
std::optional<LogicalResult> checkOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, long axis, UpdateType updateType,
                                           OperandData values) {
  // data is copied into out and updates are read as out's elements: any
  // other width would read or write past them.
  if (updateType == UpdateType::converted && data.type != out.type)
    return LogicalResult::failure("data and out element types differ");
  // The converted form leaves the type of updates open; this form takes it to be out's.
  if (updateType == UpdateType::ofOut && (data.type != out.type || updates.type != out.type))
    return LogicalResult::failure("data, updates and out element types differ");
  // The check of present ranks passes over rank-0 operands.
  const long r = data.rank;
  if (out.rank != r || indices.rank != r || updates.rank != r)
    return LogicalResult::failure("inputs rank miss");
  if (out.getShape() != data.getShape())
    return LogicalResult::failure("out and data shape miss");
  for (long d = 0; d < r; ++d) {
    // Each index position needs an update. Updates may be larger, and the surplus is then not
    // used.
    if (indices.shape[d] > updates.shape[d])
      return LogicalResult::failure("indices larger than updates");
    // Off the axis an index's own position is also its position in out, so it has to fit. Along
    // the axis the value decides, so indices may be longer than out: with axis 0, indices of 5 x 4
    // can scatter into 3 x 4.
    if (d != axis && indices.shape[d] > out.shape[d])
      return LogicalResult::failure("indices larger than out off the scatter axis");
  }
  // Comes before the counts are compared with zero below, where an overflowed count would pass as
  // "not zero". data needs no check of its own, having out's shape.
  for (const Tensor *tensor : {&out, &indices, &updates})
    if (!checkedElementCount(*tensor))
      return tooManyElements(tensor == &out ? "out" : tensor == &indices ? "indices" : "updates");
  const bool written = checkedElementCount(out) != 0;
  const bool scattered = checkedElementCount(indices) != 0;
  // Every index value would name a position of an axis that has none.
  if (scattered && out.shape[axis] == 0)
    return LogicalResult::failure("index value out of range");
  // Shapes and types are settled by now. Everything below needs the data itself.
  if (values == OperandData::unchecked)
    return std::nullopt;
  // Storage is required only where elements exist: empty indices may come without data as long as
  // out and data have theirs.
  if ((written && !(out.hasData() && data.hasData())) || (scattered && !(indices.hasData() && updates.hasData())))
    return LogicalResult::failure("out, data, indices and updates must have data");
  bool inRange = true;
  // The callback's argument serves only to carry the C++ type that matches the index tensor.
  withIndexType(indices.type, false,
                        [&](auto zero) { inRange = indexValuesInRange<decltype(zero)>(indices, out.shape[axis]); });
  if (!inRange)
    return LogicalResult::failure("index value out of range");
  return std::nullopt;
}

LogicalResult unknownElementType(ElementType type) {
  return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(type));
}

// Keeps the other dimensions in order and moves axis to the end: rank 4 with axis 1 gives 0, 2, 3,
// 1. The axis must be non-negative, or no dimension would be left out of the loop.
std::vector<long> axisLastPermutation(long rank, long axis) {
  std::vector<long> permutation;
  for (long i = 0; i < rank; ++i)
    if (i != axis)
      permutation.push_back(i);
  permutation.push_back(axis);
  return permutation;
}

// Asks for density in the last dimension only, which is enough for loops that walk one row at a
// time.
std::optional<Tensor> innerDenseView(const Tensor &tensor) { return denseView(tensor, tensor.rank - 1); }

// The result is either the tensor itself or a separate copy. Writes to a copy do not reach the
// original, so a caller that writes has to bring them back.
std::optional<Tensor> denseView(const Tensor &tensor, long fromDim) {
  if (!tensor.hasData() || tensor.isContiguous(fromDim))
    return tensor;
  return denseCopy(tensor);
}

std::optional<Tensor> denseCopy(const Tensor &tensor) {
  if (!tensor.hasData())
    return tensor;
  const std::int64_t width = tensor.getElementByteWidth();
  const std::optional<std::int64_t> count = checkedElementCount(tensor);
  // Both the element count and the byte count are guarded against overflow, as a wrapped size
  // would allocate too little for the fill below.
  const std::optional<std::int64_t> bytes = count ? checkedMultiply(*count, width) : std::nullopt;
  if (!bytes)
    return std::nullopt;
  // Uninitialized storage will do, because the fill overwrites every element before the copy is
  // returned.
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(*bytes), hostDevice, 0);
  if (!storage)
    return std::nullopt;
  Tensor copy(tensor.getShape(), getStrides(tensor.getShape(), width), tensor.type, 0, std::move(storage));
  copy.fill(tensor, {}, {});
  return copy;
}

} // namespace kxtl::native::scatter

namespace kxtl::native::scatter {

LogicalResult scatterWithAxisLast(ElementScatterKernel kernel, Tensor &out, const Tensor &data, const Tensor &indices,
                                  const Tensor &updates, long axis, const std::string &reduce) {
  return withAxisLast(out, data, indices, updates, axis,
                      [&](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u) {
                        // The axis is the last dimension of the tensors handed in here, so the
                        // kernel gets -1 and not the caller's axis.
                        return kernel(o, d, i, u, -1, reduce);
                      });
}

std::optional<WorkingTensors> makeWorkingTensors(const Tensor &out, const Tensor &indices, const Tensor &updates) {
  // Must come first: the overlap test below is made against this tensor. If out had to be copied,
  // the copy has bytes of its own and the operands need no copies on its account.
  std::optional<Tensor> workOut = innerDenseView(out);
  if (!workOut)
    return std::nullopt;
  // The loops read indices and updates while they write the working out,
  // into which data is copied first: an operand sharing its bytes is read
  // from a copy taken now, so that every index is the value checked.
  const auto operandView = [&](const Tensor &operand) {
    return workOut->mayShareBytes(operand) ? denseCopy(operand) : innerDenseView(operand);
  };
  std::optional<Tensor> workIndices = operandView(indices);
  std::optional<Tensor> workUpdates = operandView(updates);
  if (!workIndices || !workUpdates)
    return std::nullopt;
  return WorkingTensors{std::move(*workOut), std::move(*workIndices), std::move(*workUpdates)};
}

// Room for one 8-byte entry per element of out's last dimension, 40 bytes for a length of 5. The
// contents are not set, so they must be written before they are read.
std::optional<std::shared_ptr<Storage>> makeRowCounts(const Tensor &out) {
  // Rank 0 and an empty last dimension still get one entry, so the storage is never of size zero.
  const long length = out.rank > 0 ? std::max(out.shape[out.rank - 1], 1L) : 1;
  const std::optional<std::int64_t> bytes = checkedMultiply(length, 8);
  if (!bytes)
    return std::nullopt;
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(*bytes), hostDevice, 0);
  if (!storage)
    return std::nullopt;
  return storage;
}

// Picks what to copy into target from. Another view of the same storage could be overwritten
// before it is read, so it is copied first. An identical view only writes each element onto itself
// and can stay.
std::optional<Tensor> copySourceFor(const Tensor &target, const Tensor &data) {
  const bool sameView = target.getShape() == data.getShape() && target.getStrides() == data.getStrides() &&
                        target.offset == data.offset;
  if (!data.hasData() || data.storage != target.storage || sameView)
    return data;
  return denseCopy(data);
}

// Has three outcomes: a row without storage when none is needed or out's rows are empty, a row
// with storage, and nullopt when the storage could not be made.
std::optional<SinglePrecisionRow> SinglePrecisionRow::forOut(const Tensor &out, bool needed) {
  SinglePrecisionRow row;
  if (!needed || out.rank < 1 || out.shape[out.rank - 1] <= 0)
    return row;
  const std::optional<std::int64_t> bytes = checkedMultiply(out.shape[out.rank - 1], 4);
  // An overflowed size leaves storage null, so it ends in the same nullopt as a failed allocation.
  if (bytes)
    row.storage = Storage::createUninit(static_cast<std::uint64_t>(*bytes), hostDevice, 0);
  if (!row.storage)
    return std::nullopt;
  row.length = out.shape[out.rank - 1];
  return row;
}

// The span points into the row's storage and does not keep it alive. Without storage it is empty.
ude::MutableArrayRef<float> SinglePrecisionRow::elements() const {
  if (!storage)
    return {};
  return {static_cast<float *>(storage->data), static_cast<std::size_t>(length)};
}

LogicalResult noRoomForWorkingCopies() { return LogicalResult::failure("cannot allocate the working copies"); }

} // namespace kxtl::native::scatter
