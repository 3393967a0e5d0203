// The vector engine's lookup tables: integer work to the older unit's
// tables, f16 work to the float table, whose element evaluation is the f16
// Tarsk unit's over the engine's record layout; kernels into f16, or times
// a per-element f16 scale into si8 and si16, traced or not.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "elt_fp_common.h"
#include "kxtl/element_count.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m30/vae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"
#include "tarsk/src/tarsk_f16_element.h"

namespace kxtl::m30::intrinsic {

namespace vae {

namespace {

// One of the eight range records as the engine lays them out.
struct LutFpRange {
  std::uint32_t b;
  std::uint16_t k;
  std::uint16_t max;
};
static_assert(sizeof(LutFpRange) == 8 && offsetof(LutFpRange, k) == 4 && offsetof(LutFpRange, max) == 6,
              "b, k and max lie where the engine reads them");

enum class LutFpMode : int { NORMAL = 0, RCP = 1, RSQRT = 2 };

LutFpMode parseLutFpMode(const std::string &name) {
  if (name == "RCP")
    return LutFpMode::RCP;
  if (name == "RSQRT")
    return LutFpMode::RSQRT;
  return LutFpMode::NORMAL;
}

// The float table's own names: NINF for any name it lacks.
FloatRoundMode parseLutRoundMode(const std::string &name) {
  if (name == "EVEN")
    return FloatRoundMode::EVEN;
  if (name == "ZERO")
    return FloatRoundMode::ZERO;
  if (name == "PINF")
    return FloatRoundMode::PINF;
  return FloatRoundMode::NINF;
}

using native::TarskFltF16ElementCtx;
using native::TarskSpecialFunc;
using native::TarskSymmetry;
using Evaluate = std::uint16_t (*)(const TarskFltF16ElementCtx &, std::uint16_t, ude::ArrayRef<long>, long, long);

// [symmetry][mode][traced], from the Tarsk unit's one template.
template <TarskSymmetry S, TarskSpecialFunc F> constexpr std::array<Evaluate, 2> evaluations() {
  return {&native::tarskF16Evaluate<S, F, false>, &native::tarskF16Evaluate<S, F, true>};
}
template <TarskSymmetry S> constexpr std::array<std::array<Evaluate, 2>, 3> evaluationsOf() {
  return {evaluations<S, TarskSpecialFunc::none>(), evaluations<S, TarskSpecialFunc::rcp>(),
          evaluations<S, TarskSpecialFunc::rsqrt>()};
}
constexpr std::array<std::array<std::array<Evaluate, 2>, 3>, 3> evaluateTable = {
    evaluationsOf<TarskSymmetry::ASYM>(), evaluationsOf<TarskSymmetry::YSYM>(), evaluationsOf<TarskSymmetry::CSYM>()};

std::uint32_t exactSingle(std::uint16_t half) { return std::bit_cast<std::uint32_t>(exactValue(half)); }

// The engine's records in the Tarsk unit's form (three f32 words: b, k and
// max widened exactly, which read back as the same halves; a NaN may come
// back quiet, which no comparison or product notices).
std::array<std::uint32_t, 24> tarskRecords(const char *ranges) {
  std::array<std::uint32_t, 24> words{};
  for (int r = 0; r < 8; ++r) {
    const LutFpRange range = loadElement<LutFpRange>(ranges + 8 * r);
    words[3 * r] = range.b;
    words[3 * r + 1] = exactSingle(range.k);
    words[3 * r + 2] = exactSingle(range.max);
  }
  return words;
}

struct LutFpCall {
  TarskFltF16ElementCtx ctx;
  Evaluate evaluate;
  LutFpMode mode;
  std::uint16_t saturation; // record 7's max, sign cleared
  bool saturate;
};

// One element: the Tarsk evaluation, except the value of a zero or
// subnormal under RCP and RSQRT, taken from the record's own bits (the
// translation may have quietened a NaN there).
template <bool Traced> std::uint16_t evaluate(const LutFpCall &call, std::uint16_t x, const ElementSite &site) {
  const bool tiny = ((x >> 10) & 31) == 0;
  const bool negative = (x & 0x8000) != 0;
  if (tiny && (call.mode == LutFpMode::RCP || (call.mode == LutFpMode::RSQRT && !negative))) {
    if constexpr (Traced) {
      const long inner[2] = {site.row, site.column};
      call.ctx.trace.active = matchesTracePoint(call.ctx.trace.tracePoint, site.outer, inner);
      if (call.ctx.trace.active)
        spdlog::info("{}", fmt::format("val = fin{} // {} {}", site.coord(), unsigned{x}, softValue(x)));
    }
    return static_cast<std::uint16_t>((call.mode == LutFpMode::RCP ? (x & 0x8000) : 0) | call.saturation);
  }
  return call.evaluate(call.ctx, x, site.outer, site.row, site.column);
}

template <ElementType Out> struct LutOutput;
template <> struct LutOutput<ElementType::si8> {
  using Type = std::int8_t;
};
template <> struct LutOutput<ElementType::si16> {
  using Type = std::int16_t;
};

template <ElementType Out, bool Traced>
void integerElement(const LutFpCall &call, char *out, const std::array<const char *, 2> &in, const ElementSite &site) {
  using Type = typename LutOutput<Out>::Type;
  const std::uint16_t c = evaluate<Traced>(call, loadElement<std::uint16_t>(in[0]), site);
  const auto s = static_cast<std::uint16_t>(loadElement<std::uint32_t>(in[1]) >> 16);
  const FloatRoundMode rm = call.ctx.roundMode;
  const bool traced = Traced && call.ctx.trace.active;
  const std::int32_t r32 = halfScaleToInt32(c, s, rm);
  if (traced) {
    if (isNan16(c)) {
      spdlog::info("{} (std::numeric_limits<int32_t>::min()) // Nan", r32);
    } else {
      const std::uint16_t r = softFloatMulF16(c, s, rm, true);
      // The flat form names the value c, the row form a.
      spdlog::info("{}({},{}) * scale({},{}) = r({},{})", site.rank1 ? 'c' : 'a', unsigned{c}, softValue(c),
                   unsigned{s}, softValue(s), unsigned{r}, softValue(r));
      spdlog::info("cast<int32>(r) = {}", r32);
    }
    logIntegerOutput<Type>(site, r32, call.saturate);
  }
  const Type stored = storeInteger<Type>(r32, call.saturate);
  storeElement<Type>(out, stored);
  if (traced && !site.rank1)
    spdlog::info("fout{} = {}", formatDims(ude::ArrayRef<long>(&site.column, 1)), std::int32_t{stored});
}

template <bool Traced>
void halfElement(const LutFpCall &call, char *out, const std::array<const char *, 2> &in, const ElementSite &site) {
  const std::uint16_t c = evaluate<Traced>(call, loadElement<std::uint16_t>(in[0]), site);
  storeElement<std::uint16_t>(out, c);
  if (Traced && call.ctx.trace.active)
    spdlog::info("fout{} = half({})", site.outCoord(), unsigned{c});
}

template <ElementType Out> void lutKernel(const LutFpCall &call, const Tensor &out, const Tensor &in,
                                          const Tensor &scale) {
  const std::array<const Tensor *, 2> operands = {&in, &scale};
  runWalk(out, operands, call.ctx.trace.tracePoint,
          [&]<bool Traced>(char *o, const std::array<const char *, 2> &values, const ElementSite &site) {
            if constexpr (Out == ElementType::f16)
              halfElement<Traced>(call, o, values, site);
            else
              integerElement<Out, Traced>(call, o, values, site);
          });
}

std::optional<std::string> checkTables(const Tensor &entries, const Tensor &ranges) {
  const auto bytes = [](const Tensor &t) { return checkedElementCount(t).value_or(0) * t.getElementByteWidth(); };
  if (bytes(entries) < 768 || bytes(ranges) < 64 || !viewFitsStorage(entries) || !viewFitsStorage(ranges) ||
      firstByteOf(entries) == nullptr || firstByteOf(ranges) == nullptr)
    return "entries must hold 768 bytes and ranges 64 bytes";
  return std::nullopt;
}

// A scale word per element of fout: 32-bit elements whose extents are
// fout's or 1.
std::optional<std::string> checkScale(const Tensor &scale, const Tensor &fout) {
  if (scale.getElementByteWidth() != 4)
    return "scale must hold 32-bit elements";
  if (std::optional<std::string> refusal = checkOperand(scale, fout, "scale"))
    return refusal;
  for (long d = 0; d < scale.rank; ++d) {
    const long extent = scale.shape[d];
    if (extent != 1 && extent != fout.shape[fout.rank - scale.rank + d])
      return "scale must broadcast to fout";
  }
  return std::nullopt;
}

} // namespace

} // namespace vae

// The kernel over inputs apart from its outputs: every element reads the
// segment table, which an output over its bytes would change under the
// later elements.
static LogicalResult eltLutFpApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                   const std::string &, const std::string &, const std::string &, bool);

LogicalResult EltLutFp(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                       const Tensor &scale, const std::string &symmetry, const std::string &roundMode,
                       const std::string &lutMode, bool saturate) {
  return callBesideOutputs<InputReading::elements>(&eltLutFpApart, fout, fin, entries, ranges, scale, symmetry,
                                                   roundMode, lutMode, saturate);
}

static LogicalResult eltLutFpApart(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                   const Tensor &scale, const std::string &symmetry, const std::string &roundMode,
                                   const std::string &lutMode, bool saturate) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}, {1, entries}, {2, ranges}, {3, scale}});
      refused.failed())
    return refused;
  const FloatRoundMode round = vae::parseLutRoundMode(roundMode);
  const int sym = native::parseTarskSymmetry(symmetry);
  const vae::LutFpMode mode = vae::parseLutFpMode(lutMode);
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure("fout, fin ,entries and ranges must be all valid.");
  if (fout.rank >= 1 && fin.rank >= 1 && fout.rank != fin.rank)
    return LogicalResult::failure("fout and fin should have same rank.");
  if (entries.type == ElementType::invalid || ranges.type == ElementType::invalid)
    return LogicalResult::failure("fout, fin ,entries and ranges must be all valid.");
  const bool halfOut = fout.type == ElementType::f16;
  if (!halfOut && fout.type != ElementType::si8 && fout.type != ElementType::si16)
    return LogicalResult::failure(vae::unknownType(fout.type));
  if (sym == native::kTarskNoSymmetry)
    return LogicalResult::failure("Unexpected value");
  // What the kernels rely on: an f16 fin of fout's shape with a dimension
  // at least, the whole table, and scale words for the integer outputs.
  if (fin.type != ElementType::f16)
    return LogicalResult::failure("fin should be f16 type");
  if (std::optional<std::string> refusal = vae::checkOutput(fout))
    return LogicalResult::failure(std::move(*refusal));
  if (fin.rank != fout.rank || fin.getShape() != fout.getShape())
    return LogicalResult::failure("fout and fin should have same shape.");
  if (std::optional<std::string> refusal = vae::checkOperand(fin, fout, "fin"))
    return LogicalResult::failure(std::move(*refusal));
  if (std::optional<std::string> refusal = vae::checkTables(entries, ranges))
    return LogicalResult::failure(std::move(*refusal));
  if (!halfOut)
    if (std::optional<std::string> refusal = vae::checkScale(scale, fout))
      return LogicalResult::failure(std::move(*refusal));

  const Tensor entryTable = toContiguous(entries, 0);
  const Tensor rangeTable = toContiguous(ranges, 0);
  const char *rangeBytes = vae::firstByteOf(rangeTable);
  const std::array<std::uint32_t, 24> records = vae::tarskRecords(rangeBytes);
  native::TraceState trace{vae::copyTracePoint(), false};
  const std::uint16_t recordMax = vae::loadElement<vae::LutFpRange>(rangeBytes + 8 * 7).max;
  const vae::LutFpCall call{
      native::TarskFltF16ElementCtx{trace, reinterpret_cast<const unsigned char *>(records.data()), 6, round,
                                    reinterpret_cast<const unsigned char *>(vae::firstByteOf(entryTable))},
      vae::evaluateTable[static_cast<std::size_t>(sym)][static_cast<std::size_t>(mode)][!trace.tracePoint.empty()],
      mode, static_cast<std::uint16_t>(recordMax & 0x7FFF), saturate};

  const Tensor in = vae::prepare(fin, fout);
  Tensor out = toInnerContiguous(fout);
  const Tensor words = halfOut ? in : vae::prepare(scale, fout);
  switch (fout.type) {
  case ElementType::f16:
    vae::lutKernel<ElementType::f16>(call, out, in, words);
    break;
  case ElementType::si8:
    vae::lutKernel<ElementType::si8>(call, out, in, words);
    break;
  default:
    vae::lutKernel<ElementType::si16>(call, out, in, words);
    break;
  }
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult vaeLutApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                 const std::string &, const std::string &, const std::string &, bool);

LogicalResult VaeLut(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges, const Tensor &scale,
                     const std::string &symmetry, const std::string &roundMode, const std::string &lutMode,
                     bool saturate) {
  return callBesideOutputs<InputReading::elements>(&vaeLutApart, fout, fin, entries, ranges, scale, symmetry, roundMode,
                                                   lutMode, saturate);
}

static LogicalResult vaeLutApart(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                 const Tensor &scale, const std::string &symmetry, const std::string &roundMode,
                                 const std::string &lutMode, bool saturate) {
  const auto isInteger = [](ElementType type) {
    const ElementKind kind = getElementKind(type);
    return kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger;
  };
  if (isInteger(fout.type) && isInteger(fin.type))
    return m25::intrinsic::EltLut(fout, fin, entries, ranges, symmetry, roundMode, saturate);
  if (fin.type == ElementType::f16)
    return EltLutFp(fout, fin, entries, ranges, scale, symmetry, roundMode, lutMode, saturate);
  return LogicalResult::failure("fin should be f16 type");
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult vaeLutSimpleApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult VaeLutSimple(Tensor &fout, const Tensor &fin, const Tensor &entries) {
  return callBesideOutputs<InputReading::elements>(&vaeLutSimpleApart, fout, fin, entries);
}

static LogicalResult vaeLutSimpleApart(Tensor &fout, const Tensor &fin, const Tensor &entries) {
  return m25::intrinsic::EltLutSimple(fout, fin, entries);
}

} // namespace kxtl::m30::intrinsic
