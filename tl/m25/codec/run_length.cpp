// The older unit's run-length codec: (value bits, count) pairs of a rank-1
// si8 or si16 vector, the registered encoder with its pair count, and the
// decoder.
#include <cstdint>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "codec_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/codec.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "run_length_scan.h"

namespace kxtl::m25::intrinsic {

namespace {

using codec::requireStored;

const char *const identicalWidths = "fin and fout type must be identical bitwidth";

// The encoder's checks that need no data, in its order: its config makes
// them on the fout it sized.
LogicalResult checkEncodeOperands(const Tensor &fout, const Tensor &fin) {
  if (fin.type != ElementType::invalid && fin.rank > 1)
    return LogicalResult::failure(fmt::format("fin must have rank of 1, got {}", fin.rank));
  if (fout.type != ElementType::invalid && fout.rank > 0) {
    if (fout.rank != 2)
      return LogicalResult::failure("fout must have rank of 2");
    if (fout.shape[1] != 2)
      return LogicalResult::failure("fout last axis must be 2");
    // An extent below 0 is a dynamic one, a size not known yet: its
    // magnitude is the room the pairs are written within.
    if (fin.type != ElementType::invalid && fin.rank > 0 && fout.shape[0] >= 0 && fout.shape[0] != fin.shape[0])
      return LogicalResult::failure("fout first axis size must same as that of fin");
  }
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return codec::unknownElementType(fin.type);
  // The pairs are written at fin's width.
  if (fout.getElementByteWidth() != fin.getElementByteWidth())
    return LogicalResult::failure(identicalWidths);
  if (fout.rank != 2)
    return LogicalResult::failure("fout must have rank of 2");
  return LogicalResult::success();
}

// The encoder over an input apart from its output.
LogicalResult runLengthEncodeApart(Tensor &fout, const Tensor &fin) {
  if (LogicalResult checked = checkEncodeOperands(fout, fin); checked.failed())
    return checked;
  if (LogicalResult stored = requireStored(fin, "fin"); stored.failed())
    return stored;

  const std::int64_t n = codec::elementsOf(fin).value_or(0);
  const Tensor room = roomView(fout);
  LogicalResult outcome = LogicalResult::success();
  codec::visitDataType(fin.type, [&]<typename Data>() {
    using Word = std::make_unsigned_t<Data>;
    const Tensor input = toContiguous(fin);
    const Data *values = n > 0 ? input.getData<Data>().data() : nullptr;
    // An empty input has no run: no pairs, and element 0 is never read.
    const std::int64_t pairs = n > 0 ? codec::countRuns(values, n) : 0;
    if (pairs > 0 && pairs > room.shape[0]) {
      outcome =
          LogicalResult::failure(namingDynamicExtent(fmt::format("fout has no room for {} pairs", pairs), fout, 0));
      return;
    }
    if (LogicalResult stored = requireStored(room, "fout"); stored.failed()) {
      outcome = stored;
      return;
    }
    Tensor target = native::sliceAxisView(room, 0, 0, pairs);
    if (pairs > 0) {
      const Tensor work = toContiguous(room);
      Word *out = work.getMutableData<Word>().data();
      const std::vector<long> tracePoint = codec::copyTracePoint();
      const std::int64_t traced = tracePoint.size() == 1 ? tracePoint[0] : -1;
      auto place = [](std::int64_t k, long column) { return formatDims({static_cast<long>(k), column}); };
      if (tracePoint.empty())
        codec::encodeRuns<Data, false>(values, n, out, traced, place);
      else
        codec::encodeRuns<Data, true>(values, n, out, traced, place);
      fillIfNotSameView(target, native::sliceAxisView(work, 0, 0, pairs));
    }
    fout = target;
  });
  return outcome;
}

} // namespace

LogicalResult RunLengthEncode(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  // Runs read fin ahead of the pairs written: an fin that meets fout's bytes
  // is read from a copy.
  return callBesideOutputs<InputReading::elements>(&runLengthEncodeApart, fout, fin);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult runLengthEncodePyBindingApart(Tensor &, Tensor &, const Tensor &);

LogicalResult RunLengthEncodePyBinding(Tensor &count, Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&runLengthEncodePyBindingApart, count, fout, fin);
}

static LogicalResult runLengthEncodePyBindingApart(Tensor &count, Tensor &fout, const Tensor &fin) {
  // Checked first, so that a count that cannot take P leaves fout as it was.
  if (LogicalResult counted = codec::checkCountTensor(count, "count", true); counted.failed())
    return counted;
  // The registered form reports a refused encoding without its text.
  if (RunLengthEncode(fout, fin).failed())
    return LogicalResult::failure("");
  codec::storeCount(count, fout.shape[0]);
  return LogicalResult::success();
}

LogicalResult RunLengthEncodePyBindingInfer(Tensor &count, Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  count.rank = 1;
  count.shape[0] = 1;
  count.type = ElementType::ui32;
  if (fin.type != ElementType::si8 && fin.type != ElementType::si16)
    return LogicalResult::failure("unsupported fin type");
  Tensor sized;
  sized.rank = 2;
  sized.shape[0] = fin.rank > 0 ? fin.shape[0] : 1;
  sized.shape[1] = 2;
  sized.type = fin.type == ElementType::si8 ? ElementType::ui8 : ElementType::ui16;
  // What the encoder refuses (a fin of rank 2 among them) is refused here
  // with its message, which the registered encoder does not report.
  if (LogicalResult refused = checkEncodeOperands(sized, fin); refused.failed())
    return refused;
  fout.rank = sized.rank;
  fout.shape[0] = sized.shape[0];
  fout.shape[1] = sized.shape[1];
  fout.type = sized.type;
  return LogicalResult::success();
}

namespace {

// The decoder over a stream apart from its output.
LogicalResult runLengthDecodeApart(Tensor &fout, const Tensor &fin) {
  if (fout.type != ElementType::invalid && fout.rank > 1)
    return LogicalResult::failure("fout must have rank of 1");
  if (fin.type != ElementType::invalid && fin.rank > 0 && fin.rank != 2)
    return LogicalResult::failure("fin must have rank of 2");
  if (fin.rank == 2 && fin.shape[1] != 2)
    return LogicalResult::failure("fin last axis must be 2");
  if (fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return codec::unknownElementType(fout.type);
  // The pairs are read at fout's width.
  if (fin.getElementByteWidth() != fout.getElementByteWidth())
    return LogicalResult::failure(identicalWidths);
  if (fin.rank != 2)
    return LogicalResult::failure("fin must have rank of 2");
  // A pair count below 0 is no stream to expand: its success would write nothing.
  if (std::optional<std::string> negative = negativeExtentText(fin, "fin"))
    return LogicalResult::failure(*negative);
  if (LogicalResult stored = codec::requireAllStored({{&fin, "fin"}, {&fout, "fout"}}); stored.failed())
    return stored;

  const std::int64_t pairs = fin.shape[0] > 0 ? fin.shape[0] : 0;
  LogicalResult outcome = LogicalResult::success();
  codec::visitDataType(fout.type, [&]<typename Data>() {
    const Tensor input = toContiguous(fin);
    outcome = codec::expandPairs<Data>(pairs > 0 ? input.getData<std::make_unsigned_t<Data>>().data() : nullptr,
                                       pairs, fout);
  });
  return outcome;
}

} // namespace

LogicalResult RunLengthDecode(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  // Each pair's count says how far its value is written, while later pairs
  // are still to be read: a stream that meets fout's bytes is read from a
  // copy of its span.
  return callBesideOutputs<InputReading::span>(&runLengthDecodeApart, fout, fin);
}

} // namespace kxtl::m25::intrinsic
