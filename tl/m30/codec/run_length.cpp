// The current unit's run-length stream (a header block with the pair count,
// the pairs, zeros to whole blocks), its decoder and the post-processing
// that turns it into (value bits, count) pairs.
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "../../m25/codec/codec_common.h"
#include "../../m25/codec/run_length_scan.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/codec.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

namespace {

using m25::codec::bytesOf;
using m25::codec::elementsOf;
using m25::codec::isStored;
using m25::codec::loadLittle32;
using m25::codec::requireStored;
using m25::codec::unknownElementType;
using m25::codec::visitDataType;

const char *const rankOne = "invalid rank. fout and fin should have same rank 1";
const char *const finTypes = "The ElementType of fin should be in [si8, si16]";
const char *const foutTypes = "The ElementType of fout should be in [si8, si16]";
const char *const sameWidth = "fin and fout type must be identical bitwidth";

bool isRunType(ElementType type) { return type == ElementType::si8 || type == ElementType::si16; }

// The stream's length A x (ceil(2n / A) + 1); no value when it does not fit.
std::optional<std::int64_t> streamLength(std::int64_t n, long blockLength) {
  const std::optional<std::int64_t> doubled = checkedMultiply(n, 2);
  if (!doubled)
    return std::nullopt;
  const std::optional<std::int64_t> rounded = checkedAdd(*doubled, blockLength - 1);
  if (!rounded)
    return std::nullopt;
  return checkedMultiply(blockLength, *rounded / blockLength + 1);
}

// The pair count in a stream's first four bytes; none when the stream is
// shorter.
std::optional<std::uint32_t> headerCount(const Tensor &stream) {
  if (elementsOf(stream).value_or(0) * stream.getElementByteWidth() < 4)
    return std::nullopt;
  return loadLittle32(bytesOf(stream));
}

LogicalResult tooShortForHeader() { return LogicalResult::failure("fin is too short for its pair count"); }

// Pairs from element offset must lie in the stream's elements.
LogicalResult checkPairRange(std::int64_t elements, std::int64_t pairs, long offset) {
  if (offset < 0 || offset > elements || (elements - offset) / 2 < pairs)
    return LogicalResult::failure(
        fmt::format("fin holds {} elements, too few for {} pairs from element {}", elements, pairs, offset));
  return LogicalResult::success();
}

// The encoder over an input apart from its output.
LogicalResult runLengthEncodeApart(Tensor &fout, const Tensor &fin, long A) {
  if (fout.type != ElementType::invalid && fout.rank > 1)
    return LogicalResult::failure(rankOne);
  if (fin.type == ElementType::invalid)
    return LogicalResult::failure(finTypes);
  if (fin.rank > 1)
    return LogicalResult::failure(rankOne);
  if (!isRunType(fin.type))
    return LogicalResult::failure(finTypes);
  if (fout.getElementByteWidth() != fin.getElementByteWidth())
    return LogicalResult::failure(sameWidth);
  if (!isRunType(fout.type))
    return unknownElementType(fout.type);
  const std::int64_t n = elementsOf(fin).value_or(0);
  // The scan's first run is element 0: an empty input has no stream.
  if (n < 1)
    return LogicalResult::failure("fin has no elements to encode");
  // The header block holds the 32-bit pair count.
  const long least = fin.type == ElementType::si8 ? 4 : 2;
  if (A < least)
    return LogicalResult::failure(fmt::format("A must be at least {} for {}: the header block holds the pair count",
                                              least, getElementTypeName(fin.type)));
  const std::optional<std::int64_t> length = streamLength(n, A);
  if (!length)
    return tooManyElements("fout");
  if (LogicalResult stored = requireStored(fin, "fin"); stored.failed())
    return stored;
  const std::int64_t held = elementsOf(fout).value_or(0);
  if (fout.hasData() && held >= *length && !isStored(fout))
    return requireStored(fout, "fout");

  Tensor target = fout;
  if (!fout.hasData() || held < *length)
    target = allocateContiguousTensor({static_cast<long>(*length)}, fout.type);
  else if (held > *length)
    target = fout.crop({static_cast<long>(*length)}, {}, {});
  Tensor work = toContiguous(target);
  unsigned char *bytes = bytesOf(work);
  std::memset(bytes, 0, static_cast<std::size_t>(*length * work.getElementByteWidth()));
  const Tensor input = toContiguous(fin);
  const std::vector<long> tracePoint = m25::codec::copyTracePoint();
  const std::int64_t traced = tracePoint.size() == 1 ? tracePoint[0] : -1;
  std::int64_t pairs = 0;
  visitDataType(fin.type, [&]<typename Data>() {
    using Word = std::make_unsigned_t<Data>;
    const Data *values = input.getData<Data>().data();
    Word *out = work.getMutableData<Word>().data() + A;
    auto place = [A](std::int64_t k, long column) { return formatDims({static_cast<long>(A + 2 * k + column)}); };
    pairs = tracePoint.empty() ? m25::codec::encodeRuns<Data, false>(values, n, out, traced, place)
                               : m25::codec::encodeRuns<Data, true>(values, n, out, traced, place);
  });
  m25::codec::storeLittle32(bytes, static_cast<std::uint32_t>(pairs));
  fillIfNotSameView(target, work);
  fout = target;
  return LogicalResult::success();
}

// The decoder over a stream apart from its output.
LogicalResult runLengthDecodeApart(Tensor &fout, const Tensor &fin, long offset) {
  if (fout.type == ElementType::invalid)
    return LogicalResult::failure(fin.type == ElementType::invalid || fin.rank <= 1 ? foutTypes : rankOne);
  if (fout.rank > 1)
    return LogicalResult::failure(rankOne);
  if (fin.type == ElementType::invalid)
    return LogicalResult::failure(isRunType(fout.type) ? sameWidth : foutTypes);
  if (fin.rank > 1)
    return LogicalResult::failure(rankOne);
  if (!isRunType(fout.type))
    return LogicalResult::failure(foutTypes);
  if (fin.getElementByteWidth() != fout.getElementByteWidth())
    return LogicalResult::failure(sameWidth);
  if (!isRunType(fin.type))
    return unknownElementType(fin.type);
  if (LogicalResult stored = m25::codec::requireAllStored({{&fin, "fin"}, {&fout, "fout"}}); stored.failed())
    return stored;

  const Tensor input = toContiguous(fin);
  const std::optional<std::uint32_t> pairs = headerCount(input);
  if (!pairs)
    return tooShortForHeader();
  const std::int64_t elements = elementsOf(fin).value_or(0);
  if (LogicalResult inside = checkPairRange(elements, *pairs, offset); inside.failed())
    return inside;
  LogicalResult outcome = LogicalResult::success();
  visitDataType(fin.type, [&]<typename Data>() {
    outcome = m25::codec::expandPairs<Data>(input.getData<std::make_unsigned_t<Data>>().data() + offset, *pairs, fout);
  });
  return outcome;
}

// The post-processing over a stream apart from its outputs.
LogicalResult rlePostProcessApart(Tensor &count, Tensor &encodeData, const Tensor &fin, long offset) {
  if (fin.type != ElementType::invalid && fin.rank > 1)
    return LogicalResult::failure("invalid rank. fin should have rank 1");
  if (encodeData.type != ElementType::invalid && encodeData.rank > 0 && encodeData.rank != 2)
    return LogicalResult::failure("invalid rank. encodeData should have rank 2");
  if (!isRunType(fin.type))
    return unknownElementType(fin.type);
  // The rows are written at fin's width, two elements each.
  if (encodeData.rank != 2)
    return LogicalResult::failure("invalid rank. encodeData should have rank 2");
  if (encodeData.shape[1] != 2)
    return LogicalResult::failure("encodeData last axis must be 2");
  if (encodeData.getElementByteWidth() != fin.getElementByteWidth())
    return LogicalResult::failure("fin and encodeData type must be identical bitwidth");
  if (LogicalResult counted = m25::codec::checkCountTensor(count, "count", true); counted.failed())
    return counted;
  if (LogicalResult stored = m25::codec::requireAllStored({{&fin, "fin"}, {&encodeData, "encodeData"}});
      stored.failed())
    return stored;

  const Tensor input = toContiguous(fin);
  const std::optional<std::uint32_t> header = headerCount(input);
  if (!header)
    return tooShortForHeader();
  const auto pairs = static_cast<std::int32_t>(*header);
  // Without a pair there is no last run to cut.
  if (pairs < 1)
    return LogicalResult::failure(fmt::format("fin holds {} pairs, at least 1 is needed", pairs));
  const std::int64_t rows = encodeData.shape[0];
  if (pairs > rows)
    return LogicalResult::failure(fmt::format("encodeData has {} rows, too few for {} pairs", rows, pairs));
  if (LogicalResult inside = checkPairRange(elementsOf(fin).value_or(0), pairs, offset); inside.failed())
    return inside;

  Tensor work = toContiguous(encodeData);
  std::int64_t kept = pairs;
  visitDataType(fin.type, [&]<typename Data>() {
    using Word = std::make_unsigned_t<Data>;
    const Word *stream = input.getData<Word>().data() + offset;
    Word *out = work.getMutableData<Word>().data();
    std::uint32_t sum = 0;
    for (std::int32_t k = 0; k < pairs; ++k) {
      out[2 * k] = stream[2 * k];
      out[2 * k + 1] = stream[2 * k + 1];
      sum += stream[2 * k + 1];
    }
    // A final run of zeros is cut to the N encoded elements.
    Word &last = out[2 * pairs - 1];
    if (out[2 * pairs - 2] == 0) {
      last = static_cast<Word>(last + static_cast<std::uint32_t>(rows) - sum);
      if (last == 0)
        kept = pairs - 1;
    }
  });
  Tensor target = native::sliceAxisView(encodeData, 0, 0, kept);
  fillIfNotSameView(target, native::sliceAxisView(work, 0, 0, kept));
  encodeData = target;
  m25::codec::storeCount(count, kept);
  return LogicalResult::success();
}

// The trim over a count apart from its outputs.
LogicalResult runLengthEncodePostProcessApart(Tensor &newCount, Tensor &pairs, const Tensor &count,
                                              unsigned long trim) {
  if (LogicalResult counted = m25::codec::checkCountTensor(count, "count", false); counted.failed())
    return counted;
  if (pairs.type != ElementType::ui8 && pairs.type != ElementType::ui16)
    return unknownElementType(pairs.type);
  if (LogicalResult counted = m25::codec::checkCountTensor(newCount, "newCount", false); counted.failed())
    return counted;
  if (LogicalResult stored = requireStored(pairs, "pairs"); stored.failed())
    return stored;
  const std::uint32_t held = count.getData<std::uint32_t>()[0];
  if (held < 1)
    return LogicalResult::failure("count holds 0 pairs, at least 1 is needed");
  const std::int64_t elements = elementsOf(pairs).value_or(0);
  if (elements / 2 < held)
    return LogicalResult::failure(fmt::format("pairs holds {} elements, too few for {} pairs", elements, held));

  std::uint32_t kept = held;
  Tensor work = toContiguous(pairs);
  visitDataType(pairs.type == ElementType::ui8 ? ElementType::si8 : ElementType::si16, [&]<typename Data>() {
    using Word = std::make_unsigned_t<Data>;
    Word *out = work.getMutableData<Word>().data();
    if (out[2 * (held - 1)] != 0)
      return;
    Word &last = out[2 * (held - 1) + 1];
    last = static_cast<Word>(last - trim);
    if (last == 0)
      kept = held - 1;
  });
  fillIfNotSameView(pairs, work);
  // The count is written whatever the last value: a host reads it next.
  newCount.getMutableData<std::uint32_t>()[0] = kept;
  return LogicalResult::success();
}

} // namespace

LogicalResult RunLengthEncode(Tensor &fout, const Tensor &fin, long A) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  // The stream is cleared before the runs are read: an fin that meets
  // fout's bytes is read from a copy.
  return callBesideOutputs<InputReading::elements>(&runLengthEncodeApart, fout, fin, A);
}

LogicalResult RunLengthDecode(Tensor &fout, const Tensor &fin, long offset) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  // The header's count and each pair's say how far fout is written while
  // later pairs are still to be read: a stream that meets fout's bytes is
  // read from a copy of its span.
  return callBesideOutputs<InputReading::span>(&runLengthDecodeApart, fout, fin, offset);
}

LogicalResult RlePostProcess(Tensor &count, Tensor &encodeData, const Tensor &fin, long offset) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, count}, {1, encodeData}}, {{0, fin}}); refused.failed())
    return refused;
  // Pairs are copied while later ones are still to be read, and the count is
  // written last: outputs that meet are refused, a stream that meets them is
  // read from a copy of its span.
  return callBesideOutputs<InputReading::span>(&rlePostProcessApart, count, encodeData, fin, offset);
}

LogicalResult RunLengthEncodePostProcess(Tensor &newCount, Tensor &pairs, const Tensor &count, unsigned long trim) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, newCount}, {1, pairs}}, {{0, count}}); refused.failed())
    return refused;
  // The new count is written after the pairs: outputs that meet are refused.
  return callBesideOutputs<InputReading::elements>(&runLengthEncodePostProcessApart, newCount, pairs, count, trim);
}

} // namespace kxtl::m30::intrinsic
