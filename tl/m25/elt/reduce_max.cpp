// The channel max reduction: value and first index of the maximum, started
// from the type's minimum or continued from a packed partial result.
#include <cstdint>
#include <string>
#include <vector>

#include "elt_common.h"
#include "kxtl/m25/elt.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::m25::intrinsic {

namespace {

// Holds what differs between si8 and si16 input: the value a reduction starts from, how the value
// is taken out of a packed psum word, and the top bit number the trace prints. The primary
// template has no definition, so using any other input type fails to compile.
template <typename In> struct MaxInput;
template <> struct MaxInput<std::int8_t> {
  static constexpr std::int32_t minimum = -128;
  static constexpr int valueTopBit = 23;
  // An si8 value occupies bits 23 to 16 only, and the cast drops bits 31 to 24. The word
  // 0xFF800005 shifts to 0xFF80, narrows to 0x80 and reads as -128.
  static std::int32_t unpackValue(std::uint32_t word) { return static_cast<std::int8_t>(word >> 16); }
};
template <> struct MaxInput<std::int16_t> {
  static constexpr std::int32_t minimum = -32768;
  static constexpr int valueTopBit = 31;
  // An si16 value fills the whole upper half, so 0x80000003 gives 0x8000, which is -32768.
  static std::int32_t unpackValue(std::uint32_t word) { return static_cast<std::int16_t>(word >> 16); }
};

// Borrows everything by reference, so it must not outlive the call that builds it. The trace point
// in particular is a local of eltReduceMaxApart.
struct MaxCall {
  Tensor &fout;
  const Tensor &psum;
  const Tensor &fin;
  ReduceMaxFunc func;
  std::int64_t startC;
  const std::vector<long> &tracePoint;
};

// One position: ReduceMaxStep without psum, ReduceMaxPackedStep with it.
template <typename In, typename Out, bool HasPsum, bool Traced>
void reduceMaxStep(const MaxCall &call, const std::vector<long> &position) {
  const std::vector<long> channelZero{0};
  const bool traced = Traced && matchesTracePoint(call.tracePoint, position, channelZero);
  // A row holding nothing but the minimum never passes the strict comparison below, so arg stays
  // at startC, which is also the right index for channel 0.
  std::int32_t val = MaxInput<In>::minimum;
  auto arg = static_cast<std::uint32_t>(call.startC);
  if constexpr (HasPsum) {
    const auto word = static_cast<std::uint32_t>(call.psum.getSubTensor(position).getData<std::int32_t>()[0]);
    // The low half carries the index as it was stored. startC is not added to it, so a partial
    // result keeps the index an earlier call gave it, while channels found here are numbered from
    // startC.
    arg = word & 0xFFFF;
    val = MaxInput<In>::unpackValue(word);
    if (traced) {
      const std::string coord = formatCoord(position, channelZero);
      spdlog::info("arg = psum{}[15:0] // {}", coord, arg);
      spdlog::info("val = psum{}[{}:16] // {}", coord, MaxInput<In>::valueTopBit, val);
    }
  }
  // The row is made contiguous so that values[c] is channel c even when fin's channels are
  // strided.
  const Tensor row = toContiguous(call.fin.getSubTensor(position));
  const In *values = row.getData<In>().data();
  const long channels = call.fin.shape[call.fin.rank - 1];
  for (long c = 0; c < channels; ++c) {
    const std::int32_t v = values[c];
    // The first channel holding the maximum wins, and a partial result
    // equal to it keeps its earlier index.
    if (v > val) {
      // The channel number is offset by startC, so with startC 16 a maximum at c = 3 is reported
      // as 19. The sum is unsigned and wraps instead of overflowing.
      arg = static_cast<std::uint32_t>(c) + static_cast<std::uint32_t>(call.startC);
      val = v;
    }
    if (traced)
      spdlog::info("val = max(vi{}, val) // {}", formatCoord(position, std::vector<long>{c}), val);
  }
  const Tensor target = call.fout.getSubTensor(position);
  Tensor outRow = toContiguous(target);
  const auto out = outRow.getMutableData<Out>();
  // Narrowing to Out keeps the low bits: for an si8 fout, index 200 is stored as -56 and index 300
  // as 44. The value is narrowed the same way when si16 input goes to si8 output.
  const auto indexBits = static_cast<Out>(arg);
  const auto valueBits = static_cast<Out>(val);
  switch (call.func) {
  case ReduceMaxFunc::VALUE:
    out[0] = valueBits;
    if (traced)
      spdlog::info("fout{} = val // {}", formatCoord(position, channelZero), static_cast<int>(out[0]));
    break;
  case ReduceMaxFunc::INDEX:
    out[0] = indexBits;
    if (traced)
      spdlog::info("fout{} = arg // {}", formatCoord(position, channelZero), static_cast<int>(out[0]));
    break;
  // Only INDEX_AND_VALUE arrives here, because eltReduceMaxApart refuses values outside the enum.
  // Writing out[1] relies on its check that fout's last axis holds at least two elements.
  default:
    out[0] = indexBits;
    out[1] = valueBits;
    if (traced) {
      spdlog::info("fout{} = arg // {}", formatCoord(position, channelZero), static_cast<int>(out[0]));
      spdlog::info("fout{} = val // {}", formatCoord(position, std::vector<long>{1}), static_cast<int>(out[1]));
    }
  }
  Tensor destination = target;
  // The results were written to outRow, which need not be the same view as fout's row. Without
  // this step a strided fout could miss them.
  fillIfNotSameView(destination, outRow);
}

template <typename In, typename Out, bool HasPsum> void reduceMaxPositions(const MaxCall &call) {
  // The choice is made once per call. With an empty trace point the untraced instantiation runs
  // and never compares positions.
  const bool traced = !call.tracePoint.empty();
  elt::forEachLeading(elt::rowsOf(call.fin), [&](const std::vector<long> &position) {
    if (traced)
      reduceMaxStep<In, Out, HasPsum, true>(call, position);
    else
      reduceMaxStep<In, Out, HasPsum, false>(call, position);
  });
}

// By now psum is either si32 or invalid, so the else branch means that no partial result was given
// and the step starts from the minimum.
template <typename In, typename Out> void reduceMaxWithPsum(const MaxCall &call) {
  if (call.psum.type == ElementType::si32)
    reduceMaxPositions<In, Out, true>(call);
  else
    reduceMaxPositions<In, Out, false>(call);
}

bool isMaxType(ElementType type) { return type == ElementType::si8 || type == ElementType::si16; }

// The channel max over inputs apart from fout: each position reads its
// whole row of fin channels, which an output over their bytes would change
// under the positions after it.
LogicalResult eltReduceMaxApart(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func,
                                std::int64_t startC) {
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure("fout and fin must be valid.");
  // Without an axis there is no channel to reduce or to write.
  if (fout.rank < 1 || fin.rank < 1 || fout.rank != fin.rank)
    return LogicalResult::failure("fout and fin should have same rank.");
  // A psum of rank 0 counts as having no shape here, so its extents are not compared in the loop
  // below.
  const bool psumShaped = psum.type != ElementType::invalid && psum.rank > 0;
  // The last axis is left out because fin holds channels there and fout holds results, so the two
  // may differ.
  for (long axis = 0; axis < fout.rank - 1; ++axis) {
    long extent = fout.shape[axis];
    // An extent still unknown takes fin's.
    if (extent == -1)
      extent = fin.shape[axis];
    else if (fin.shape[axis] != extent)
      return LogicalResult::failure("n,h,w of fin and fout must be identical");
    // psum is held to the extent settled above. With fout {-1,4,2} and fin {3,4,16} the first
    // extent becomes 3, so a psum starting with 2 is refused, as is one with too few axes.
    if (psumShaped && extent != -1 && (axis >= psum.rank || psum.shape[axis] != extent))
      return LogicalResult::failure("n,h,w of fin and fout must be identical");
  }
  if (!isMaxType(fout.type))
    return LogicalResult::failure(elt::unknownType(fout.type));
  if (!isMaxType(fin.type))
    return LogicalResult::failure(elt::unknownType(fin.type));
  if (psum.type != ElementType::si32 && psum.type != ElementType::invalid)
    return LogicalResult::failure(elt::unknownType(psum.type));
  if (func != ReduceMaxFunc::VALUE && func != ReduceMaxFunc::INDEX && func != ReduceMaxFunc::INDEX_AND_VALUE)
    return LogicalResult::failure("Unexpected value");
  const Tensor inputs[] = {fin};
  if (std::string refusal = elt::checkReduceOperands(fout, psum, inputs); !refusal.empty())
    return LogicalResult::failure(std::move(refusal));
  // The step writes out[0] and out[1] for this mode, and a last axis of one element would put the
  // second write outside the row.
  if (func == ReduceMaxFunc::INDEX_AND_VALUE && fout.shape[fout.rank - 1] < 2)
    return LogicalResult::failure("last axis of fout must hold the index and the value");

  const std::vector<long> tracePoint = detail::copyTracePoint();
  const MaxCall call{fout, psum, fin, func, startC, tracePoint};
  // The type checks left only si8 and si16, so each else branch stands for si16.
  if (fin.type == ElementType::si8)
    fout.type == ElementType::si8 ? reduceMaxWithPsum<std::int8_t, std::int8_t>(call)
                                  : reduceMaxWithPsum<std::int8_t, std::int16_t>(call);
  else
    fout.type == ElementType::si8 ? reduceMaxWithPsum<std::int16_t, std::int8_t>(call)
                                  : reduceMaxWithPsum<std::int16_t, std::int16_t>(call);
  return LogicalResult::success();
}

} // namespace

// Ranks are refused before any shape is read. The reduction then runs through callBesideOutputs,
// since eltReduceMaxApart writes fout position by position while later rows of fin are still to be
// read.
LogicalResult EltReduceMax(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func,
                           std::int64_t startC) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&eltReduceMaxApart, fout, psum, fin, func, startC);
}

} // namespace kxtl::m25::intrinsic
