/*
 * Prepares the operands of the Tarsk kernels: it checks types, shapes and byte extents, then
 * supplies dense views and raw byte pointers for the loops. The optional checks return nothing to
 * let the caller go on, or the failure to return. Record and table sizes are measured either from
 * real bytes or, for a config, from packed shapes, and both ways end in the same count test. After
 * the loops the views must go through writeBackTarskView, or results written into a dense copy
 * never reach fout.
 */
#include "tarsk_common.h"

#include <tuple>

#include "kxtl/context.h"
#include "kxtl/contiguous.h"

namespace kxtl::native {

int parseTarskSymmetry(const std::string &text) {
  if (text == "ASYM")
    return static_cast<int>(TarskSymmetry::ASYM);
  if (text == "YSYM")
    return static_cast<int>(TarskSymmetry::YSYM);
  if (text == "CSYM")
    return static_cast<int>(TarskSymmetry::CSYM);
  return kTarskNoSymmetry;
}

std::vector<long> copyTracePoint() {
  const ude::ArrayRef<long> point = Context::get().getTracePoint();
  return std::vector<long>(point.begin(), point.end());
}

// An overflowing count comes back as an empty optional, which compares unequal to 0, so such a
// tensor must still show a buffer.
bool hasBytesForElements(const Tensor &tensor) {
  // A count beyond 64 bits has elements too.
  return checkedElementCount(tensor) == 0 || (tensor.storage != nullptr && tensor.storage->data != nullptr);
}

bool sameShapeOrOneElement(const Tensor &fout, const Tensor &fin) {
  // A plain shape comparison would reject a scalar beside shape {1}, since their ranks differ.
  // Here a scalar pairs with {1} or {1, 1}, but not with {2}.
  if (fout.isScalar() || fin.isScalar())
    return checkedElementCount(fout) == 1 && checkedElementCount(fin) == 1;
  return fout.getShape() == fin.getShape();
}

std::pair<const unsigned char *, std::int64_t> rawBytes(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.storage->data == nullptr)
    return {nullptr, 0};
  // One element's width plus the distance to the last element. Shape {2, 3} of 2-byte elements
  // with strides {8, 2} gives 2 + 8 * 1 + 2 * 2 = 14, so gaps between rows count but padding after
  // the last row does not.
  std::int64_t extent = tensor.getElementByteWidth();
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    extent += tensor.strides[i] * (tensor.shape[i] - 1);
  return {static_cast<const unsigned char *>(tensor.storage->data) + tensor.offset, extent};
}

Tensor oneElementView(const Tensor &tensor) {
  // A scalar has no dimension to loop over, so it is given one of length 1. Storage and offset are
  // kept, so a write through the view lands in the tensor itself.
  const long shape[] = {1};
  const long strides[] = {static_cast<long>(tensor.getElementByteWidth())};
  return Tensor(shape, strides, tensor.type, tensor.offset, tensor.storage);
}

std::optional<LogicalResult> checkTarskOperandTypes(const Tensor &fout, const Tensor &fin, const Tensor &ranges,
                                                    const Tensor &entries) {
  using namespace tarsk_text;
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure(kInvalidOperands);
  // Rank 0 passes here because a scalar may pair with a one-element tensor; sameShapeOrOneElement
  // settles that case later.
  if (fout.rank >= 1 && fin.rank >= 1 && fout.rank != fin.rank)
    return LogicalResult::failure(kRankMismatch);
  if (entries.type == ElementType::invalid || ranges.type == ElementType::invalid)
    return LogicalResult::failure(kInvalidOperands);
  return std::nullopt;
}

std::optional<LogicalResult> checkTarskShapes(const Tensor &fout, const Tensor &fin, OperandData data) {
  using namespace tarsk_text;
  if (!sameShapeOrOneElement(fout, fin))
    return LogicalResult::failure(kShapeMismatch);
  // Any other data value skips the byte test, which suits a caller that has only shapes.
  if (data == OperandData::checked && (!hasBytesForElements(fin) || !hasBytesForElements(fout)))
    return LogicalResult::failure(kNoData);
  return std::nullopt;
}

namespace {

// The records hold count + 2 records and the tables count tables, over
// their extents in bytes.
std::optional<LogicalResult> checkUnitCounts(std::int64_t count, std::int64_t recordExtent, std::int64_t recordSize,
                                             std::int64_t tableExtent, std::int64_t tableSize,
                                             const TarskUnitTexts &texts) {
  // Divided, not multiplied: a large count must not overflow the test.
  if (recordExtent / recordSize < 2 || count < 0 || count > recordExtent / recordSize - 2)
    return LogicalResult::failure(texts.tooFewRecords);
  // The division counts whole tables only: 300 bytes hold two tables of 128 bytes, so a count of 3
  // is refused.
  if (count > tableExtent / tableSize)
    return LogicalResult::failure(texts.tooFewTables);
  return std::nullopt;
}

// The bytes of a tensor's elements packed; 0 without elements or past 64
// bits (which no host holds either).
std::int64_t packedBytes(const Tensor &tensor) {
  const std::optional<std::int64_t> count = checkedElementCount(tensor);
  // Overflow of either the count or the byte product leaves this empty. The 0 returned for it then
  // fails the two-record minimum when the tensor is the records operand.
  const std::optional<std::int64_t> bytes = count ? checkedMultiply(*count, tensor.getElementByteWidth()) : std::nullopt;
  return bytes && *bytes > 0 ? *bytes : 0;
}

} // namespace

// With 10-byte records and 128-byte tables, a count of 3 needs 50 record bytes and 384 table
// bytes. A count of 0 still needs two records but no table bytes.
std::optional<LogicalResult> viewTarskUnit(const Tensor &records, std::int64_t recordSize, const Tensor &tables,
                                           std::int64_t tableSize, const TarskUnitTexts &texts, TarskUnitData &unit) {
  // Must come before shape[0] is read, since a scalar has no first dimension.
  if (tables.isScalar())
    return LogicalResult::failure(texts.noTableCount);
  unit.count = tables.shape[0];
  unit.records = toContiguous(records);
  unit.tables = toContiguous(tables);
  std::int64_t recordExtent = 0;
  std::int64_t tableExtent = 0;
  // The pointers are taken from the dense forms held in unit, not from the operands, so they are
  // good only while unit keeps those tensors.
  std::tie(unit.recordBytes, recordExtent) = rawBytes(unit.records);
  std::tie(unit.tableBytes, tableExtent) = rawBytes(unit.tables);
  // unit is already filled when this refuses, so a caller may use it only after an empty result.
  return checkUnitCounts(unit.count, recordExtent, recordSize, tableExtent, tableSize, texts);
}

std::optional<LogicalResult> checkTarskUnitExtents(const Tensor &records, std::int64_t recordSize,
                                                   const Tensor &tables, std::int64_t tableSize,
                                                   const TarskUnitTexts &texts) {
  if (tables.isScalar())
    return LogicalResult::failure(texts.noTableCount);
  // Packed sizes match what viewTarskUnit measures after making both operands contiguous; gaps in
  // the operands' strides play no part.
  return checkUnitCounts(tables.shape[0], packedBytes(records), recordSize, packedBytes(tables), tableSize, texts);
}

TarskViews makeTarskViews(const Tensor &fout, const Tensor &fin) {
  // One scalar turns both operands into one-element views. This relies on checkTarskShapes having
  // passed, as a larger partner would otherwise be cut to its first element.
  if (fin.isScalar() || fout.isScalar())
    return {oneElementView(fin), oneElementView(fout), true};
  // The order is fin, then fout, as TarskViews declares them and the reverse of the parameters.
  return {toContiguous(fin, -1), toContiguous(fout, -1), false};
}

void writeBackTarskView(Tensor &fout, const TarskViews &views) {
  // One-element views share fout's storage, so their result is already in place.
  if (!views.oneElement)
    fillIfNotSameView(fout, views.fout);
}

LogicalResult configureLikeInput(Tensor &fout, const Tensor &fin) {
  // Copied first: fout and fin may be one tensor.
  const std::vector<long> shape(fin.getShape().begin(), fin.getShape().end());
  fout.rank = fin.rank;
  for (std::size_t i = 0; i < shape.size(); ++i)
    fout.shape[i] = shape[i];
  // A type that fout already has is kept: an si16 fout beside an si8 fin stays si16.
  if (fout.type == ElementType::invalid)
    fout.type = fin.type;
  return LogicalResult::success();
}

} // namespace kxtl::native
