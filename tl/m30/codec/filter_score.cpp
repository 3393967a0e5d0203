// The current unit's filter score (64-byte aligned records with a 16-byte
// header) and the filter op's whole buffer: a 64-byte count header, the
// records, zeros.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "../../m25/codec/codec_common.h"
#include "../../m25/codec/filter_score_scan.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/codec.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"

namespace kxtl::m30::intrinsic {

namespace {

using m25::codec::elementsOf;
using m25::codec::requireStored;

constexpr m25::codec::FilterRecordForm currentRecord{16, 64, true};
// The buffer's first 64 bytes: the record count, then zeros.
struct FilterOpHeader {
  std::uint32_t count;
  std::uint8_t zeros[60];
};
static_assert(offsetof(FilterOpHeader, zeros) == 4 && sizeof(FilterOpHeader) == 64);
constexpr std::int64_t filterHeaderBytes = sizeof(FilterOpHeader);

// Whether baseCount holds the 32 bits of a count from its first element.
bool holdsCount(const Tensor &baseCount) {
  if (elementsOf(baseCount).value_or(0) < 1 || !m25::codec::isStored(baseCount))
    return false;
  const std::int64_t width = baseCount.getElementByteWidth();
  return static_cast<std::int64_t>(baseCount.getData<unsigned char>().size()) * width >= 4;
}

} // namespace

// The kernel over inputs apart from its outputs: records are written
// straight into fout while scores and features are still read.
static LogicalResult filterScoreApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, short,
                                      bool);

LogicalResult FilterScore(Tensor &fout, const Tensor &score, const Tensor &fin, const std::vector<long> &offsets,
                          short threshold, bool compareFirst) {
  return callBesideOutputs<InputReading::elements>(&filterScoreApart, fout, score, fin, offsets, threshold,
                                                   compareFirst);
}

static LogicalResult filterScoreApart(Tensor &given, const Tensor &score, const Tensor &fin,
                                      const std::vector<long> &offsets, short threshold, bool compareFirst) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, given}}, {{0, score}, {1, fin}}); refused.failed())
    return refused;
  // The records are written within the room of fout's extents, a dynamic
  // one's magnitude; fout becomes the rows written.
  Tensor fout = roomView(given);
  if (fout.type != ElementType::invalid && fout.rank > 0 && fout.rank != 2)
    return LogicalResult::failure("fout must be rank of 2");
  if (fin.rank <= 2)
    return LogicalResult::failure("fin must be at least rank of 3");
  if (fout.rank != 2)
    return LogicalResult::failure("fout must be rank of 2");
  if (LogicalResult operands = m25::codec::checkFilterOperands(fout, score, fin, offsets.size()); operands.failed())
    return operands;

  const Tensor scores = toContiguous(score);
  const Tensor features = toContiguous(fin);
  const std::vector<long> tracePoint = m25::codec::copyTracePoint();
  m25::codec::FilterScan scan{features,  scores.getData<std::int16_t>().data(),
                              compareFirst, threshold,
                              offsets[0], offsets[1],
                              tracePoint, currentRecord,
                              nullptr};
  // Counted first: records that would not fit are refused before any write.
  const std::int64_t kept = m25::codec::countKept(scan, m25::codec::filterPositions(fin).value_or(0));
  const std::optional<std::int64_t> recordBytes = currentRecord.recordBytesOf(fin);
  if (!recordBytes)
    return tooManyElements("fin");
  // Extents are not negative here; a row may still be too long to count.
  const std::int64_t rows = fout.shape[0];
  const std::optional<std::int64_t> rowBytes = checkedMultiply(fout.shape[1], fout.getElementByteWidth());
  if (!rowBytes)
    return tooManyElements("fout");
  const std::optional<std::int64_t> needed = checkedMultiply(kept, *recordBytes);
  const std::optional<std::int64_t> held = checkedMultiply(rows, *rowBytes);
  if (kept > rows || !needed || !held || *needed > *held)
    return LogicalResult::failure(
        namingDynamicExtent(fmt::format("fout holds {} rows of {} bytes, too few for {} records of {} bytes", rows,
                                        *rowBytes, kept, *recordBytes),
                            given, 0));

  const Tensor work = toContiguous(fout);
  scan.out = kept > 0 ? m25::codec::bytesOf(work) : nullptr;
  std::uint32_t count = 0;
  m25::codec::visitDataType(fin.type, [&]<typename Fin>() { count = m25::codec::runFilterScore<Fin>(scan); });
  Tensor target = native::sliceAxisView(fout, 0, 0, count);
  fillIfNotSameView(target, native::sliceAxisView(work, 0, 0, count));
  given = target;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult filterOpApart(Tensor &, const Tensor &, const Tensor &, Tensor &, const std::vector<long> &, long,
                                   bool, bool);

LogicalResult FilterOp(Tensor &fout, const Tensor &score, const Tensor &fin, Tensor &baseCount,
                       const std::vector<long> &offsets, long threshold, bool flag, bool addBaseCount) {
  return callBesideOutputs<InputReading::span>(&filterOpApart, fout, score, fin, baseCount, offsets, threshold, flag,
                                               addBaseCount);
}

static LogicalResult filterOpApart(Tensor &fout, const Tensor &score, const Tensor &fin, Tensor &baseCount,
                                   const std::vector<long> &offsets, long threshold, bool flag, bool addBaseCount) {
  (void)flag;
  if (fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return m25::codec::unknownElementType(fout.type);
  if (addBaseCount && !holdsCount(baseCount))
    return LogicalResult::failure("baseCount must hold a 32-bit count");
  const std::optional<std::int64_t> total = elementsOf(fout);
  if (!total || *total > INT32_MAX)
    return tooManyElements("fout");
  const std::int64_t width = fout.getElementByteWidth();
  const long channels = fin.rank > 0 && fin.shape[fin.rank - 1] > 0 ? fin.shape[fin.rank - 1] : 0;
  // A row of the body: the record of fin's features at fout's width. fin's
  // extents are a host's and may be any, with data or without.
  const std::optional<std::int64_t> featureBytes = checkedMultiply(width, channels);
  const std::optional<std::int64_t> paddedBytes = featureBytes ? checkedAdd(*featureBytes, 16 + 63) : std::nullopt;
  if (!paddedBytes)
    return tooManyElements("fin");
  const std::int64_t recordLen = *paddedBytes / 64 * 64 / width;
  // The header takes the place of one row: the buffer must hold at least
  // that, and the body is the rows that remain.
  if (*total < recordLen)
    return LogicalResult::failure(
        fmt::format("fout holds {} elements, fewer than the {} of the header and one record row", *total, recordLen));
  if (LogicalResult stored = requireStored(fout, "fout"); stored.failed())
    return stored;

  const long elements = static_cast<long>(*total);
  Tensor work = allocateContiguousTensor({elements}, fout.type);
  unsigned char *bytes = m25::codec::bytesOf(work);
  std::memset(bytes, 0, static_cast<std::size_t>(elements * width));
  const long rows = static_cast<long>(*total / recordLen - 1);
  const std::vector<long> bodyShape{rows, static_cast<long>(recordLen)};
  Tensor body(bodyShape, getStrides(bodyShape, width), fout.type, filterHeaderBytes, work.storage);
  const std::uint32_t base = addBaseCount ? m25::codec::loadLittle32(m25::codec::bytesOf(baseCount)) : 0;
  const LogicalResult result = FilterScore(body, score, fin, offsets, static_cast<short>(threshold), false);
  // A refused scan leaves the body's rows as the count, as the unit does.
  const FilterOpHeader header{base + static_cast<std::uint32_t>(body.shape[0]), {}};
  std::memcpy(bytes, &header, sizeof header);
  const Tensor shaped(fout.getShape(), getStrides(fout.getShape(), width), fout.type, 0, work.storage);
  fillIfNotSameView(fout, shaped);
  return result;
}

} // namespace kxtl::m30::intrinsic
