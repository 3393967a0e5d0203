// The older unit's filter score: records of 16-byte alignment, one row of
// fout per position of fin.
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "codec_common.h"
#include "filter_score_scan.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/codec.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m25::intrinsic {

namespace {

constexpr codec::FilterRecordForm olderRecord{8, 16, false};

} // namespace

// The kernel over inputs apart from its outputs: records are written
// straight into fout while scores and features are still read.
static LogicalResult filterScoreApart(Tensor &, const Tensor &, const Tensor &, ude::ArrayRef<long>, short, bool);

LogicalResult FilterScore(Tensor &fout, const Tensor &score, const Tensor &fin, ude::ArrayRef<long> offsets,
                          short threshold, bool compareFirst) {
  return callBesideOutputs<InputReading::elements>(&filterScoreApart, fout, score, fin, offsets, threshold,
                                                   compareFirst);
}

static LogicalResult filterScoreApart(Tensor &given, const Tensor &score, const Tensor &fin,
                                      ude::ArrayRef<long> offsets, short threshold, bool compareFirst) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, given}}, {{0, score}, {1, fin}}); refused.failed())
    return refused;
  // The records are written within the room of fout's extents, a dynamic
  // one's magnitude; fout becomes the rows written.
  Tensor fout = roomView(given);
  if (fout.type != ElementType::invalid && fout.rank > 0 && fout.rank != 2)
    return LogicalResult::failure("fout must be rank of 2");
  const bool finRankPasses = fin.rank == 3 || (fin.rank == 4 && fin.shape[0] == 1);
  if (fin.type != ElementType::invalid && fin.rank > 0 && !finRankPasses)
    return LogicalResult::failure("fin must be rank of 3");
  // Without a valid type or rank, neither has the axes the scan walks.
  if (!finRankPasses)
    return LogicalResult::failure("fin must be rank of 3");
  if (fout.rank != 2)
    return LogicalResult::failure("fout must be rank of 2");
  // One row per position: H x W for both accepted ranks.
  const std::optional<std::int64_t> positions = codec::filterPositions(fin);
  if (!positions || *positions > fout.shape[0])
    return LogicalResult::failure(namingDynamicExtent(
        "fout axis 0 size must greater or equal to the multiplication of size of fin axis 0 & 1", given, 0));
  if (LogicalResult operands = codec::checkFilterOperands(fout, score, fin, offsets.size()); operands.failed())
    return operands;
  // Records lie recordBytes apart and each row holds one.
  const std::optional<std::int64_t> recordBytes = olderRecord.recordBytesOf(fin);
  if (!recordBytes)
    return tooManyElements("fin");
  const std::optional<std::int64_t> rowBytes = checkedMultiply(fout.shape[1], fout.getElementByteWidth());
  if (rowBytes != recordBytes)
    return LogicalResult::failure(fmt::format("fout axis 1 size must be {} elements, one record of {} bytes",
                                              *recordBytes / fout.getElementByteWidth(), *recordBytes));

  const Tensor scores = toContiguous(score);
  const Tensor work = toContiguous(fout);
  const std::vector<long> tracePoint = codec::copyTracePoint();
  const codec::FilterScan scan{fin,
                               scores.getData<std::int16_t>().data(),
                               compareFirst,
                               threshold,
                               offsets[0],
                               offsets[1],
                               tracePoint,
                               olderRecord,
                               work.hasData() ? codec::bytesOf(work) : nullptr};
  std::uint32_t count = 0;
  codec::visitDataType(fin.type, [&]<typename Fin>() { count = codec::runFilterScore<Fin>(scan); });
  Tensor target = native::sliceAxisView(fout, 0, 0, count);
  fillIfNotSameView(target, native::sliceAxisView(work, 0, 0, count));
  given = target;
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
