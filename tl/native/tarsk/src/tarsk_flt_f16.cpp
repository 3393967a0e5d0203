#include "kxtl/native/tarsk_flt_f16.h"

#include <vector>

#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "tarsk_f16_loop.h"

namespace kxtl::native {

namespace {

constexpr const char *kInvalidOperands = "fout, fin ,entries and ranges must be all valid.";
constexpr const char *kRankMismatch = "fout and fin should have same rank.";
constexpr const char *kTypePair = "fout and fin must be f32 or f16.";
constexpr const char *kSymmetry = "symmetryMode must be ASYM, YSYM or CSYM.";
constexpr const char *kShapeMismatch = "fout and fin should have same shape.";
constexpr const char *kNoData = "fout and fin must have data.";
constexpr const char *kNoTableCount = "ranges must have a first dimension, the number of tables.";
constexpr const char *kTooFewRecords = "entries must hold count + 2 range records of three words.";
constexpr const char *kTooFewTables = "ranges must hold count tables of 128 bytes.";

constexpr int kNoSymmetry = 3;

FloatRoundMode parseRoundMode(const std::string &text) {
  if (text == "EVEN")
    return FloatRoundMode::EVEN;
  if (text == "ZERO")
    return FloatRoundMode::ZERO;
  if (text == "PINF")
    return FloatRoundMode::PINF;
  return FloatRoundMode::NINF;
}

int parseSymmetry(const std::string &text) {
  if (text == "ASYM")
    return static_cast<int>(TarskSymmetry::ASYM);
  if (text == "YSYM")
    return static_cast<int>(TarskSymmetry::YSYM);
  if (text == "CSYM")
    return static_cast<int>(TarskSymmetry::CSYM);
  return kNoSymmetry;
}

TarskSpecialFunc parseSpecialFunc(const std::string &text) {
  if (text == "rcp")
    return TarskSpecialFunc::rcp;
  if (text == "rsqrt")
    return TarskSpecialFunc::rsqrt;
  return TarskSpecialFunc::none;
}

std::int64_t elementCount(const Tensor &tensor) {
  std::int64_t count = 1;
  for (long extent : tensor.getShape())
    count *= extent < 0 ? 0 : extent;
  return count;
}

// The loops write fout at fin's positions: one shape, or a scalar beside a
// one-element tensor.
bool sameShape(const Tensor &fout, const Tensor &fin) {
  if (fout.isScalar() || fin.isScalar())
    return elementCount(fout) == 1 && elementCount(fin) == 1;
  return fout.getShape() == fin.getShape();
}

bool hasBytes(const Tensor &tensor) { return tensor.storage != nullptr && tensor.storage->data != nullptr; }

// The first viewed byte and the bytes up to the last viewed element.
std::pair<const unsigned char *, std::int64_t> rawData(const Tensor &tensor) {
  if (!tensor.hasData() || !hasBytes(tensor))
    return {nullptr, 0};
  std::int64_t extent = tensor.getElementByteWidth();
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    extent += tensor.strides[i] * (tensor.shape[i] - 1);
  return {static_cast<const unsigned char *>(tensor.storage->data) + tensor.offset, extent};
}

// A rank-1 view of the one element of a scalar or one-element tensor, over
// its own storage: the loops then see two views of one shape.
Tensor oneElementView(const Tensor &tensor) {
  const long shape[] = {1};
  const long strides[] = {static_cast<long>(tensor.getElementByteWidth())};
  return Tensor(shape, strides, tensor.type, tensor.offset, tensor.storage);
}

} // namespace

LogicalResult TarskFltF16(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                          const std::string &symmetryMode, const std::string &roundMode,
                          const std::string &specialFunc) {
  const FloatRoundMode mode = parseRoundMode(roundMode);
  const int symmetry = parseSymmetry(symmetryMode);
  const TarskSpecialFunc function = parseSpecialFunc(specialFunc);

  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure(kInvalidOperands);
  if (!fout.isScalar() && !fin.isScalar() && fout.rank != fin.rank)
    return LogicalResult::failure(kRankMismatch);
  if (ranges.type == ElementType::invalid || entries.type == ElementType::invalid)
    return LogicalResult::failure(kInvalidOperands);
  if (!isTarskF16TypePair(fout.type, fin.type))
    return LogicalResult::failure(kTypePair);
  if (symmetry == kNoSymmetry)
    return LogicalResult::failure(kSymmetry);
  if (!sameShape(fout, fin))
    return LogicalResult::failure(kShapeMismatch);
  if (elementCount(fin) > 0 && (!hasBytes(fin) || !hasBytes(fout)))
    return LogicalResult::failure(kNoData);
  if (ranges.isScalar())
    return LogicalResult::failure(kNoTableCount);

  const std::int64_t count = ranges.shape[0];
  const Tensor records = toContiguous(entries);
  const Tensor tables = toContiguous(ranges);
  const auto [recordBytes, recordExtent] = rawData(records);
  const auto [tableBytes, tableExtent] = rawData(tables);
  // Divided, not multiplied: a large count must not overflow the test.
  if (recordExtent / 12 < 2 || count < 0 || count > recordExtent / 12 - 2)
    return LogicalResult::failure(kTooFewRecords);
  if (count > tableExtent / 128)
    return LogicalResult::failure(kTooFewTables);

  const bool oneElement = fin.isScalar() || fout.isScalar();
  const Tensor finView = oneElement ? oneElementView(fin) : toContiguous(fin, -1);
  Tensor foutView = oneElement ? oneElementView(fout) : toContiguous(fout, -1);

  const ude::ArrayRef<long> point = Context::get().getTracePoint();
  TarskFltF16TraceState trace{std::vector<long>(point.begin(), point.end()), false};
  const TarskFltF16ElementCtx element{trace, recordBytes, count, mode, tableBytes};
  const TarskFltF16Params params{static_cast<TarskSymmetry>(symmetry), function, {element, foutView, finView}};
  if (trace.tracePoint.empty())
    runTarskF16Loops<false>(params);
  else
    runTarskF16Loops<true>(params);

  // A one-element view is fout's own element; a dense copy goes back.
  if (!oneElement)
    fillIfNotSameView(fout, foutView);
  return LogicalResult::success();
}

LogicalResult TarskFltF16Config(Tensor &fout, const Tensor &fin, const Tensor &, const Tensor &,
                                const std::string &, const std::string &, const std::string &) {
  const std::vector<long> shape(fin.getShape().begin(), fin.getShape().end());
  fout.rank = fin.rank;
  for (std::size_t i = 0; i < shape.size(); ++i)
    fout.shape[i] = shape[i];
  if (fout.type == ElementType::invalid)
    fout.type = fin.type;
  return LogicalResult::success();
}

} // namespace kxtl::native
