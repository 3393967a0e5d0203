#pragma once

// The filter-score scan both generations share: every position of a
// channel-last feature tensor whose chosen 16-bit score reaches the
// threshold gives one record (the score pair, the shifted coordinates, the
// features, zeros to the record alignment). The generations differ in the
// record's header, its alignment and one trace line.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "codec_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/strides.h"

namespace kxtl::m25::codec {

// The fields before a record's features, as the unit stores them
// (little-endian): the score pair as read, then the shifted H and W
// coordinates cut to 16 bits.
struct FilterScoreRecord {
  std::int16_t firstScore;
  std::int16_t secondScore;
  std::uint16_t h;
  std::uint16_t w;
};
static_assert(offsetof(FilterScoreRecord, secondScore) == 2 && offsetof(FilterScoreRecord, h) == 4 &&
              offsetof(FilterScoreRecord, w) == 6 && sizeof(FilterScoreRecord) == 8);
static_assert(std::endian::native == std::endian::little, "records are copied in the unit's byte order");

// The generation's record: header bytes before the features (8, or 16 with
// eight zero bytes after the coordinates), the alignment of the record
// length, and whether a traced position also logs the running count.
struct FilterRecordForm {
  std::int64_t headerBytes;
  std::int64_t alignment;
  bool logsCount;

  std::int64_t recordBytes(std::int64_t featureBytes) const {
    return (headerBytes + featureBytes + alignment - 1) / alignment * alignment;
  }
  // The record of fin's features [..., C]; no value when it does not fit in
  // 64 bits, as C may be any extent when another is 0.
  std::optional<std::int64_t> recordBytesOf(const Tensor &fin) const {
    const std::optional<std::int64_t> featureBytes = checkedMultiply(fin.shape[fin.rank - 1], fin.getElementByteWidth());
    if (!featureBytes || !checkedAdd(*featureBytes, headerBytes + alignment - 1))
      return std::nullopt;
    return recordBytes(*featureBytes);
  }
};

// Everything a scan reads; records go to out, back to back.
struct FilterScan {
  const Tensor &fin;
  const std::int16_t *score;
  bool compareFirst;
  std::int16_t threshold;
  long offsetH;
  long offsetW;
  const std::vector<long> &tracePoint;
  FilterRecordForm form;
  unsigned char *out;
};

// The positions of a feature tensor [..., W, C]: the product of all its
// axes but the last; no value when it does not fit in 64 bits.
inline std::optional<std::int64_t> filterPositions(const Tensor &fin) {
  return checkedElementCount(ude::ArrayRef<long>(fin.shape, static_cast<std::size_t>(fin.rank - 1)));
}

inline bool keeps(const FilterScan &scan, std::int16_t first, std::int16_t second) {
  return (scan.compareFirst ? first : second) >= scan.threshold;
}

// The number of positions the scan keeps.
inline std::int64_t countKept(const FilterScan &scan, std::int64_t positions) {
  std::int64_t kept = 0;
  for (std::int64_t n = 0; n < positions; ++n)
    kept += keeps(scan, scan.score[2 * n], scan.score[2 * n + 1]) ? 1 : 0;
  return kept;
}

// Writes the records and returns their number (a 32-bit counter, as the
// unit keeps it). Fin is the feature type; Traced logs the steps of the
// kept position at the trace point.
template <typename Fin, bool Traced>
std::uint32_t scanFilterScore(const FilterScan &scan) {
  const Tensor &fin = scan.fin;
  const std::vector<long> outerShape(fin.shape, fin.shape + fin.rank - 2);
  const std::vector<long> outerStrides = getStrides(outerShape, 1);
  const std::int64_t outerCount = checkedElementCount(outerShape).value_or(0);
  const long width = fin.shape[fin.rank - 2];
  const long channels = fin.shape[fin.rank - 1];
  const std::int64_t featureBytes = channels * static_cast<std::int64_t>(sizeof(Fin));
  const std::int64_t recordBytes = scan.form.recordBytes(featureBytes);
  const std::int64_t zeroBytes = recordBytes - scan.form.headerBytes - featureBytes;
  std::uint32_t count = 0;
  std::int64_t pair = 0;
  unsigned char *out = scan.out;
  for (std::int64_t k = 0; k < outerCount; ++k) {
    const std::vector<long> outer = getCoord(k, outerShape, outerStrides);
    const long h = outer.back();
    const Tensor block = toContiguous(fin.getSubTensor(outer));
    const Fin *features = block.getData<Fin>().data();
    for (long w = 0; w < width; ++w, ++pair) {
      const std::int16_t first = scan.score[2 * pair];
      const std::int16_t second = scan.score[2 * pair + 1];
      if (!keeps(scan, first, second))
        continue;
      ++count;
      const Fin *feature = features + w * channels;
      if constexpr (Traced)
        if (matchesTracePoint(scan.tracePoint, outer, {w})) {
          spdlog::info("curScore = {0}, {1}", first, second);
          spdlog::info("thisH = {0} + {1}", scan.offsetH, h);
          spdlog::info("thisW = {0} + {1}", scan.offsetW, w);
          spdlog::info("curFin = {}", formatValues(feature, channels));
          if (scan.form.logsCount)
            spdlog::info("cur cnt = {}", count);
        }
      const FilterScoreRecord record{first, second,
                                     static_cast<std::uint16_t>(static_cast<unsigned long>(scan.offsetH) + h),
                                     static_cast<std::uint16_t>(static_cast<unsigned long>(scan.offsetW) + w)};
      std::memcpy(out, &record, sizeof record);
      std::memset(out + sizeof record, 0, static_cast<std::size_t>(scan.form.headerBytes) - sizeof record);
      if (featureBytes > 0)
        std::memcpy(out + scan.form.headerBytes, feature, static_cast<std::size_t>(featureBytes));
      std::memset(out + scan.form.headerBytes + featureBytes, 0, static_cast<std::size_t>(zeroBytes));
      out += recordBytes;
    }
  }
  return count;
}

// The scan of fin's type, traced when the trace point is set.
template <typename Fin>
std::uint32_t runFilterScore(const FilterScan &scan) {
  return scan.tracePoint.empty() ? scanFilterScore<Fin, false>(scan) : scanFilterScore<Fin, true>(scan);
}

// Refusals of the operands both generations check alike, after their own
// rank rules: element types, two scores per position, two offsets, storage.
inline LogicalResult checkFilterOperands(const Tensor &fout, const Tensor &score, const Tensor &fin,
                                         std::size_t offsetCount) {
  for (const Tensor *tensor : {&fout, &fin})
    if (tensor->type != ElementType::si8 && tensor->type != ElementType::si16)
      return unknownElementType(tensor->type);
  if (score.type != ElementType::si16)
    return unknownElementType(score.type);
  // A negative extent would count as no element here, yet the scan steps
  // its pointers by it.
  for (const auto &[tensor, name] : {std::pair{&fin, "fin"}, std::pair{&score, "score"}, std::pair{&fout, "fout"}})
    for (long extent : tensor->getShape())
      if (extent < 0)
        return LogicalResult::failure(fmt::format("{} dimensions must not be negative", name));
  const std::optional<std::int64_t> positions = filterPositions(fin);
  if (!positions)
    return tooManyElements("fin");
  if (elementsOf(score).value_or(0) / 2 < *positions)
    return LogicalResult::failure("score must hold two values per position of fin");
  if (offsetCount < 2)
    return LogicalResult::failure("offsets must hold two values");
  return requireAllStored({{&fin, "fin"}, {&score, "score"}, {&fout, "fout"}});
}

} // namespace kxtl::m25::codec
