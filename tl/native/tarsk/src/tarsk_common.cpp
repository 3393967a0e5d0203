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

bool hasBytesForElements(const Tensor &tensor) {
  // A count beyond 64 bits has elements too.
  return checkedElementCount(tensor) == 0 || (tensor.storage != nullptr && tensor.storage->data != nullptr);
}

bool sameShapeOrOneElement(const Tensor &fout, const Tensor &fin) {
  if (fout.isScalar() || fin.isScalar())
    return checkedElementCount(fout) == 1 && checkedElementCount(fin) == 1;
  return fout.getShape() == fin.getShape();
}

std::pair<const unsigned char *, std::int64_t> rawBytes(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.storage->data == nullptr)
    return {nullptr, 0};
  std::int64_t extent = tensor.getElementByteWidth();
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    extent += tensor.strides[i] * (tensor.shape[i] - 1);
  return {static_cast<const unsigned char *>(tensor.storage->data) + tensor.offset, extent};
}

Tensor oneElementView(const Tensor &tensor) {
  const long shape[] = {1};
  const long strides[] = {static_cast<long>(tensor.getElementByteWidth())};
  return Tensor(shape, strides, tensor.type, tensor.offset, tensor.storage);
}

std::optional<LogicalResult> checkTarskOperandTypes(const Tensor &fout, const Tensor &fin, const Tensor &ranges,
                                                    const Tensor &entries) {
  using namespace tarsk_text;
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure(kInvalidOperands);
  if (fout.rank >= 1 && fin.rank >= 1 && fout.rank != fin.rank)
    return LogicalResult::failure(kRankMismatch);
  if (entries.type == ElementType::invalid || ranges.type == ElementType::invalid)
    return LogicalResult::failure(kInvalidOperands);
  return std::nullopt;
}

std::optional<LogicalResult> checkTarskShapes(const Tensor &fout, const Tensor &fin) {
  using namespace tarsk_text;
  if (!sameShapeOrOneElement(fout, fin))
    return LogicalResult::failure(kShapeMismatch);
  if (!hasBytesForElements(fin) || !hasBytesForElements(fout))
    return LogicalResult::failure(kNoData);
  return std::nullopt;
}

std::optional<LogicalResult> viewTarskUnit(const Tensor &records, std::int64_t recordSize, const Tensor &tables,
                                           std::int64_t tableSize, const TarskUnitTexts &texts, TarskUnitData &unit) {
  if (tables.isScalar())
    return LogicalResult::failure(texts.noTableCount);
  unit.count = tables.shape[0];
  unit.records = toContiguous(records);
  unit.tables = toContiguous(tables);
  std::int64_t recordExtent = 0;
  std::int64_t tableExtent = 0;
  std::tie(unit.recordBytes, recordExtent) = rawBytes(unit.records);
  std::tie(unit.tableBytes, tableExtent) = rawBytes(unit.tables);
  // Divided, not multiplied: a large count must not overflow the test.
  if (recordExtent / recordSize < 2 || unit.count < 0 || unit.count > recordExtent / recordSize - 2)
    return LogicalResult::failure(texts.tooFewRecords);
  if (unit.count > tableExtent / tableSize)
    return LogicalResult::failure(texts.tooFewTables);
  return std::nullopt;
}

TarskViews makeTarskViews(const Tensor &fout, const Tensor &fin) {
  if (fin.isScalar() || fout.isScalar())
    return {oneElementView(fin), oneElementView(fout), true};
  return {toContiguous(fin, -1), toContiguous(fout, -1), false};
}

void writeBackTarskView(Tensor &fout, const TarskViews &views) {
  if (!views.oneElement)
    fillIfNotSameView(fout, views.fout);
}

LogicalResult configureLikeInput(Tensor &fout, const Tensor &fin) {
  // Copied first: fout and fin may be one tensor.
  const std::vector<long> shape(fin.getShape().begin(), fin.getShape().end());
  fout.rank = fin.rank;
  for (std::size_t i = 0; i < shape.size(); ++i)
    fout.shape[i] = shape[i];
  if (fout.type == ElementType::invalid)
    fout.type = fin.type;
  return LogicalResult::success();
}

} // namespace kxtl::native
