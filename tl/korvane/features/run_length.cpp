// Run-length pairs of si8 and si16 data: the encoder with its traced twin,
// and the post-processing of a raw encoder buffer.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "features_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/korvane/features.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"

namespace kxtl::korvane {

using features::requireAllStorage;

namespace {

const char *const finTypes = "fin should be in [si8, si16]";

// Dispatch on the data width: si8 data pairs in bytes, si16 data in 16-bit words.
template <typename Visit>
bool dispatchRunLengthType(ElementType type, Visit &&visit) {
  if (type == ElementType::si8)
    return visit.template operator()<std::int8_t>(), true;
  if (type == ElementType::si16)
    return visit.template operator()<std::int16_t>(), true;
  return false;
}

void setPairShape(Tensor &fout, long rows) {
  fout.rank = 2;
  fout.shape[0] = rows;
  fout.shape[1] = 2;
}

// The elements of a fin of rank 0 or 1 (the kernels refuse others first).
long elementsOf(const Tensor &fin) { return checkedElementCount(fin).value_or(0); }

template <typename Data>
long countRuns(const Data *values, long n) {
  using Count = std::make_unsigned_t<Data>;
  long rows = 0;
  long count = 0;
  for (long i = 0; i < n; ++i) {
    if (i > 0 && values[i] == values[i - 1] && count < std::numeric_limits<Count>::max()) {
      ++count;
      continue;
    }
    ++rows;
    count = 1;
  }
  return rows;
}

template <typename Data, bool Traced>
void encodeRuns(const Data *values, long n, std::make_unsigned_t<Data> *out, long traced) {
  using Count = std::make_unsigned_t<Data>;
  auto logRow = [&](long row) {
    spdlog::info("emplace new fout! previous fout:");
    spdlog::info(" fout{} = {}", formatDims({row, 0}), static_cast<long>(static_cast<Data>(out[2 * row])));
    spdlog::info(" fout{} = {}", formatDims({row, 1}), static_cast<unsigned long>(out[2 * row + 1]));
  };
  Data current = values[0];
  Count count = 0;
  long rows = 0;
  for (long i = 0; i < n; ++i) {
    const Data v = values[i];
    const bool hit = Traced && i == traced;
    if (hit)
      spdlog::info("val = fin{} // {}", formatDims({i}), static_cast<long>(v));
    if (v == current && count < std::numeric_limits<Count>::max()) {
      ++count;
      if (hit) {
        spdlog::info("append to:");
        spdlog::info(" fout{} = {}", formatDims({rows, 0}), static_cast<long>(current));
        spdlog::info(" fout{}++ // {}", formatDims({rows, 1}), static_cast<unsigned long>(count));
      }
      continue;
    }
    out[2 * rows] = static_cast<Count>(current);
    out[2 * rows + 1] = count;
    ++rows;
    if (hit)
      logRow(rows - 1);
    current = v;
    count = 1;
  }
  out[2 * rows] = static_cast<Count>(current);
  out[2 * rows + 1] = count;
  if (Traced && traced == n - 1)
    logRow(rows);
}

// The encoder's checks that need no data, in its order: its config makes
// them on the fout it sized.
LogicalResult checkEncodeOperands(const Tensor &fout, const Tensor &fin) {
  if ((fin.type == ElementType::si8 && fout.getElementByteWidth() != 1) ||
      (fin.type == ElementType::si16 && fout.getElementByteWidth() != 2))
    return LogicalResult::failure("fin and fout type must be identical bitwidth");
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return LogicalResult::failure(finTypes);
  if (fin.rank > 1)
    return LogicalResult::failure(fmt::format("fin must have rank of 1, got {}", fin.rank));
  if (fout.rank > 0 && fout.rank != 2)
    return LogicalResult::failure("fout must have rank of 2");
  if (fout.rank == 2 && fout.shape[1] != 2)
    return LogicalResult::failure("fout last axis must be 2");
  return LogicalResult::success();
}

} // namespace

LogicalResult RunLengthEncodeConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return LogicalResult::failure(finTypes);
  // At most one row per element: the magnitudes' product, dynamic extents
  // being marked negative.
  const std::optional<long> bound = checkedMagnitudeProduct(fin.getShape());
  if (!bound)
    return tooManyElements("fin");
  Tensor sized;
  setPairShape(sized, -*bound);
  sized.type = fout.type != ElementType::invalid ? fout.type
                                                 : fin.type == ElementType::si8 ? ElementType::ui8 : ElementType::ui16;
  if (LogicalResult refused = checkEncodeOperands(sized, fin); refused.failed())
    return refused;
  setPairShape(fout, -*bound);
  fout.type = sized.type;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult runLengthEncodeApart(Tensor &, const Tensor &);

LogicalResult RunLengthEncode(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&runLengthEncodeApart, fout, fin);
}

static LogicalResult runLengthEncodeApart(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkEncodeOperands(fout, fin); checked.failed())
    return checked;
  const long n = elementsOf(fin);
  if (LogicalResult stored = requireAllStorage({{&fin, "fin"}}); stored.failed())
    return stored;

  const Tensor input = toContiguous(fin);
  LogicalResult outcome = LogicalResult::success();
  dispatchRunLengthType(fin.type, [&]<typename Data>() {
    const Data *values = n > 0 ? input.getData<Data>().data() : nullptr;
    const long rows = countRuns(values, n);
    // The rows are counted first so that a short fout is refused before any write.
    // A dynamic extent's magnitude bounds the rows; INT64_MIN's, past 64
    // bits, bounds nothing but fout's bytes, checked below.
    const long room = fout.rank == 2 ? (fout.shape[0] < 0 ? checkedSubtract(0, fout.shape[0]).value_or(LONG_MAX)
                                                          : fout.shape[0])
                                     : rows;
    Tensor target = fout;
    setPairShape(target, rows);
    if (fout.rank != 2) {
      const std::vector<long> strides = getStrides(target.getShape(), fout.getElementByteWidth());
      std::copy(strides.begin(), strides.end(), target.strides);
    }
    if (rows > room || !image::viewFitsStorage(target)) {
      outcome = LogicalResult::failure(namingDynamicExtent(fmt::format("fout has no room for {} rows", rows), fout, 0));
      return;
    }
    if (rows > 0) {
      Tensor dense = toContiguous(target);
      auto *out = dense.getMutableData<std::make_unsigned_t<Data>>().data();
      // One copy per call: another thread may set a new trace point meanwhile.
      const std::vector<long> tracePoint = image::copyTracePoint();
      const long traced = tracePoint.size() == 1 ? tracePoint[0] : -1;
      if (tracePoint.empty())
        encodeRuns<Data, false>(values, n, out, traced);
      else
        encodeRuns<Data, true>(values, n, out, traced);
      fillIfNotSameView(target, dense);
    }
    setPairShape(fout, rows);
  });
  return outcome;
}

namespace {

using native::OperandData;

// The kernel's checks before it reads the pair count, in its order, and
// that fin holds the count. Unchecked (its config's), the storage is not
// asked for and an extent not known yet counts as its bound.
LogicalResult checkRlePostProcess(const Tensor &fout, const Tensor &fin, OperandData data) {
  if (fin.type != ElementType::invalid && fin.rank > 1)
    return LogicalResult::failure("invalid rank. fin should have rank 1");
  if (fout.type != ElementType::invalid && fout.rank > 0 && fout.rank != 2)
    return LogicalResult::failure("invalid rank. encodeData should have rank 2");
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return image::unknownElementType(fin.type);
  // The rows are written in place: fout needs the pair layout of fin's width.
  if (fout.rank != 2)
    return LogicalResult::failure("invalid rank. encodeData should have rank 2");
  if (fout.shape[1] != 2)
    return LogicalResult::failure("fout last axis must be 2");
  if (fout.getElementByteWidth() != fin.getElementByteWidth())
    return LogicalResult::failure("fin and fout type must be identical bitwidth");
  if (data == OperandData::checked)
    if (LogicalResult stored = requireAllStorage({{&fin, "fin"}, {&fout, "fout"}}); stored.failed())
      return stored;
  // The pair count's four bytes.
  const long headerElements = 4 / fin.getElementByteWidth();
  if (elementsOf(data == OperandData::checked ? fin : roomView(fin)) < headerElements)
    return LogicalResult::failure("fin is too short for its pair count");
  return LogicalResult::success();
}

} // namespace

LogicalResult RlePostProcessConfig(Tensor &fout, const Tensor &fin, long data_len, long pair_offset) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  (void)pair_offset;
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return LogicalResult::failure(finTypes);
  Tensor sized = fout;
  setPairShape(sized, data_len);
  if (sized.type == ElementType::invalid)
    sized.type = fin.type == ElementType::si8 ? ElementType::ui8 : ElementType::ui16;
  // The kernel's checks on the output so sized.
  if (LogicalResult checked = checkRlePostProcess(roomView(sized), fin, OperandData::unchecked); checked.failed())
    return checked;
  fout = sized;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rlePostProcessApart(Tensor &, const Tensor &, long, long);

LogicalResult RlePostProcess(Tensor &fout, const Tensor &fin, long data_len, long pair_offset) {
  return callBesideOutputs<InputReading::elements>(&rlePostProcessApart, fout, fin, data_len, pair_offset);
}

static LogicalResult rlePostProcessApart(Tensor &given, const Tensor &fin, long data_len, long pair_offset) {
  // The rows are written within the room of fout's extents, a dynamic one's
  // magnitude, and fout's first extent becomes the rows kept.
  Tensor fout = roomView(given);
  if (LogicalResult checked = checkRlePostProcess(fout, fin, OperandData::checked); checked.failed())
    return checked;

  const Tensor input = toContiguous(fin);
  const long length = elementsOf(fin);
  LogicalResult outcome = LogicalResult::success();
  dispatchRunLengthType(fin.type, [&]<typename Data>() {
    using Word = std::make_unsigned_t<Data>;
    constexpr long headerElements = 4 / static_cast<long>(sizeof(Word));
    const Word *words = input.getData<Word>().data();
    std::uint32_t header = 0;
    for (long k = headerElements - 1; k >= 0; --k)
      header = static_cast<std::uint32_t>((static_cast<std::uint64_t>(header) << (8 * sizeof(Word))) | words[k]);
    const long room = fout.shape[0];
    long rows = std::min<long>(header, room);
    if (rows > 0 && (pair_offset < 0 || pair_offset > length || (length - pair_offset) / 2 < rows)) {
      outcome = LogicalResult::failure(
          fmt::format("fin holds {} elements, too few for {} pairs from element {}", length, rows, pair_offset));
      return;
    }
    Tensor dense = toContiguous(fout);
    auto out = dense.getMutableData<Word>();
    std::fill(out.data(), out.data() + 2 * room, Word{0});
    std::uint32_t sum = 0;
    for (long i = 0; i < rows; ++i) {
      out[static_cast<std::size_t>(2 * i)] = words[pair_offset + 2 * i];
      out[static_cast<std::size_t>(2 * i + 1)] = words[pair_offset + 2 * i + 1];
      sum += words[pair_offset + 2 * i + 1];
    }
    // Without rows there is no last run to adjust.
    if (rows > 0 && out[static_cast<std::size_t>(2 * rows - 2)] == 0) {
      const std::uint32_t excess = sum - static_cast<std::uint32_t>(data_len);
      const Word adjusted = static_cast<Word>(out[static_cast<std::size_t>(2 * rows - 1)] - excess);
      out[static_cast<std::size_t>(2 * rows - 1)] = adjusted;
      if (adjusted == 0)
        --rows;
    }
    fillIfNotSameView(fout, dense);
    setPairShape(given, rows);
  });
  return outcome;
}

} // namespace kxtl::korvane
