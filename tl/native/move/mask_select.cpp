// Picking by a bool8 mask: whole sub-tensors (BoolIndex) or single elements
// of a broadcast mask (MaskedSelect), packed into the front of fout.
#include <fmt/format.h>

#include "common/element_types.h"
#include "common/tensor_helpers.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::failure;

namespace {

using SelectableTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                     ElementType::f16, ElementType::f32>;

const char *const cannotBroadcast = "can not broadcast, please check mask shape";

// The first axis whose extent is dynamic (below 0), or the rank.
std::int64_t firstDynamicAxis(const Tensor &tensor) {
  std::int64_t axis = 0;
  while (axis < tensor.rank && tensor.shape[axis] >= 0)
    ++axis;
  return axis;
}

// The marked elements of every row of fin, in row-major order, to out from
// element 0; returns their count. Rows are fin's last axis, dense; the
// mask's rows are read through their step (0 where it is broadcast along
// them). Nothing is allocated from the first write on: out may be the
// caller's output itself, which a failure must leave as given.
template <typename T>
long packMarkedElements(const Tensor &out, const Tensor &fin, const Tensor &mask) {
  const auto written = out.getMutableData<T>();
  const std::int64_t leadingRank = fin.rank > 1 ? fin.rank - 1 : 0;
  const ude::ArrayRef<long> leading(fin.shape, static_cast<std::size_t>(leadingRank));
  // fin has data, so its rows fit.
  const long rows = checkedElementCount(leading).value_or(0);
  const long length = fin.rank >= 1 ? fin.shape[fin.rank - 1] : 1;
  const long markStep = mask.rank >= 1 ? mask.strides[mask.rank - 1] : 0;
  long coord[Tensor::maxRank] = {};
  const ude::ArrayRef<long> at(coord, static_cast<std::size_t>(leadingRank));
  long count = 0;
  for (long i = 0; i < rows; ++i) {
    const auto row = fin.getSubTensor(at).getData<T>();
    const auto marks = mask.getSubTensor(at).getData<unsigned char>();
    for (long u = 0; u < length; ++u)
      if (marks[static_cast<std::size_t>(u * markStep)] != 0)
        written[static_cast<std::size_t>(count++)] = row[static_cast<std::size_t>(u)];
    for (std::int64_t d = leadingRank; d-- > 0;) {
      if (++coord[d] < leading[static_cast<std::size_t>(d)])
        break;
      coord[d] = 0;
    }
  }
  return count;
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult boolIndexApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult BoolIndex(Tensor &fout, const Tensor &fin, const Tensor &mask) {
  return callBesideOutputs<InputReading::elements>(&boolIndexApart, fout, fin, mask);
}

LogicalResult move::checkBoolIndexOperands(const Tensor &fout, const Tensor &fin, const Tensor &mask,
                                           OperandData data) {
  if (mask.type != ElementType::bool8)
    return move::unknownElementType(mask.type);
  if (fout.rank < 1)
    return failure("fout rank must greater equal 1");
  if (move::typesDisagree(fout, fin))
    return failure("fin and fout type must be same");
  // fin is read as the mask's rows, each of fout's later extents: a static
  // fout holds a row for every entry of the mask, a dynamic first extent is
  // the room of the rows the mask marks.
  std::vector<long> shape = roomView(fout).getShape().vec();
  const std::optional<std::int64_t> maskCount = checkedElementCount(roomView(mask));
  if (!maskCount)
    return tooManyElements("mask");
  if (fout.shape[0] >= 0 && *maskCount != fout.shape[0])
    return failure(fmt::format("mask holds {} entries, fout's first dimension is {}", *maskCount, fout.shape[0]));
  shape[0] = *maskCount;
  const std::optional<std::int64_t> finCount = checkedElementCount(roomView(fin));
  const std::optional<std::int64_t> foutCount = checkedElementCount(shape);
  if (!finCount || !foutCount)
    return tooManyElements(finCount ? "fout" : "fin");
  if (*finCount != *foutCount)
    return failure("fin and fout element count must be equal");
  if (data == OperandData::checked && *maskCount > 0 && !mask.hasData())
    return failure("mask must have data");
  return LogicalResult::success();
}

static LogicalResult boolIndexApart(Tensor &fout, const Tensor &fin, const Tensor &mask) {
  if (LogicalResult refused = move::checkBoolIndexOperands(fout, fin, mask, OperandData::checked); refused.failed())
    return refused;
  const Tensor room = roomView(fout);
  std::vector<long> shape = room.getShape().vec();
  const bool dynamic = fout.shape[0] < 0;
  shape[0] = checkedElementCount(mask).value_or(0);
  const long n = shape[0];
  const Tensor rows = reshape(fin, shape);
  const long flat[] = {n};
  const Tensor marks = reshape(mask, flat);
  const auto entries = marks.getData<unsigned char>();
  long marked = 0;
  for (long i = 0; i < n && static_cast<std::size_t>(i) < entries.size(); ++i)
    marked += entries[i] != 0 ? 1 : 0;
  if (dynamic && marked > room.shape[0])
    return failure(namingDynamicExtent(fmt::format("mask marks {} entries, more than fout's rows", marked), fout, 0));
  // The rows written: fout's first ones, as many as the mask marks where
  // its first extent is dynamic.
  Tensor written = room;
  written.shape[0] = dynamic ? marked : n;
  if (LogicalResult fits = move::checkFill(written, sliceAxisView(rows, 0, 0, written.shape[0])); fits.failed())
    return failure(namingDynamicExtent(fits.message, fout, firstDynamicAxis(fout)));

  // The marked rows go into a packed working output, then into fout's first
  // rows at once: each row's copy may fail for want of memory, which then
  // leaves fout as given.
  const Tensor target = sliceAxisView(written, 0, 0, marked);
  if (checkedElementCount(target).value_or(0) > 0) {
    Tensor work = allocateContiguousTensor(target.getShape(), target.type);
    long row = 0;
    for (long i = 0; i < n && static_cast<std::size_t>(i) < entries.size(); ++i) {
      if (entries[i] == 0)
        continue;
      Tensor slot = getSubTensorAlongDim(work, 0, row++);
      fillIfNotSameView(slot, getSubTensorAlongDim(rows, 0, i));
    }
    Tensor destination = target;
    fillIfNotSameView(destination, work);
  }
  const long count = marked;
  settleDynamicExtents(fout, room);
  fout.shape[0] = count;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult maskedSelectApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult MaskedSelect(Tensor &fout, const Tensor &fin, const Tensor &mask) {
  return callBesideOutputs<InputReading::elements>(&maskedSelectApart, fout, fin, mask);
}

LogicalResult move::checkMaskedSelectOperands(const Tensor &fout, const Tensor &fin, const Tensor &mask,
                                              OperandData data) {
  if (fout.type != fin.type)
    return failure("fin and fout type must be same");
  if (fout.rank != 1)
    return failure("fout rank must be 1");
  std::vector<long> common;
  if (inferBroadcastShape({fin, mask}, common).failed())
    return failure(cannotBroadcast);
  // The rows are addressed by fin's leading coordinates, which a mask of
  // higher rank would not line up with.
  if (mask.rank > fin.rank)
    return failure(cannotBroadcast);
  const std::int64_t lead = static_cast<std::int64_t>(common.size()) - mask.rank;
  // An empty mask axis beside one of fin's with elements has no mark for
  // them: the broadcast would be empty where fin's rows are not.
  for (std::int64_t j = 0; j < mask.rank; ++j)
    if ((mask.shape[j] != common[lead + j] && mask.shape[j] != 1) ||
        (mask.shape[j] == 0 && fin.shape[fin.rank - mask.rank + j] != 0))
      return failure(cannotBroadcast);
  if (!selectElementType(fin.type, SelectableTypes{}, [](auto) {}))
    return move::unknownElementType(fin.type);
  if (mask.type != ElementType::bool8)
    return move::unknownElementType(mask.type);
  // Every element of fin may be picked.
  const std::optional<std::int64_t> elements = checkedElementCount(roomView(fin));
  if (!elements)
    return tooManyElements("fin");
  const bool picks = data == OperandData::unchecked || fin.hasData();
  const Tensor room = roomView(fout);
  if (picks && ((data == OperandData::checked && !room.hasData()) || room.shape[0] < *elements))
    return failure(namingDynamicExtent("fout has no room for every element of fin", fout, 0));
  if (data == OperandData::checked && fin.hasData() && !mask.hasData())
    return failure("mask must have data");
  return LogicalResult::success();
}

static LogicalResult maskedSelectApart(Tensor &fout, const Tensor &fin, const Tensor &mask) {
  if (LogicalResult refused = move::checkMaskedSelectOperands(fout, fin, mask, OperandData::checked);
      refused.failed())
    return refused;
  // A dynamic extent's magnitude is the room the elements are packed into.
  const Tensor room = roomView(fout);
  Tensor out = toInnerContiguous(room);
  const Tensor in = toInnerContiguous(fin);
  const Tensor marks = toInnerContiguous(mask);
  std::vector<long> common;
  inferBroadcastShape({fin, mask}, common);
  long count = 0;
  if (fin.hasData()) {
    const Tensor broadcastMask = broadcastView(marks, common, -1);
    selectElementType(in.type, SelectableTypes{}, [&](auto tag) {
      count = packMarkedElements<ElementOf<decltype(tag)::value>>(out, in, broadcastMask);
    });
  }
  Tensor written = room;
  fillIfNotSameView(written, out);
  fout.shape[0] = count;
  return LogicalResult::success();
}

} // namespace kxtl::native
