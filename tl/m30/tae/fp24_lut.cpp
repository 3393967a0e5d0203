// The tensor engine's fp24 piecewise-linear lookup table: each value
// narrowed to fp24, placed in the left, interpolated or right range and
// mapped by it, then stored as one of five output types.
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "fpp_pipeline.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/tae.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::tae {

namespace {

using fpp::even;
using fpp::fp24Mask;
using fpp::fp24Value;

constexpr std::uint32_t fp24One = 0x3F8000;
constexpr std::uint32_t fp24Zero = 0x000000;
constexpr std::uint32_t fp24Infinity = 0x7F8000;
// The table covers the span from 2.0 up to 4.0, where the fp24 exponent field stays constant, so
// the top mantissa bits alone number the segments.
constexpr std::uint32_t clampLow = 0x400000;  // 2.0
constexpr std::uint32_t clampHigh = 0x407FFF; // the largest fp24 value below 4.0
// The table is 32 slopes followed by 32 offsets. The range words are three for the left range,
// three for the interpolated one and two for the right, which has no bound of its own.
constexpr std::size_t lutWords = 64;
constexpr std::size_t rangeWords = 8;

// One range as fp24 patterns: max is an exclusive upper bound, and k and b turn an input v into
// the index v * k + b.
struct Fp24LutRange {
  std::uint32_t max;
  std::uint32_t k;
  std::uint32_t b;
};

struct Fp24LutRanges {
  Fp24LutRange left, interp, right;
};

// Patterns can't be compared as plain integers, because the sign is the top bit: -1.0 is 0xBF8000,
// which is numerically above 1.0 at 0x3F8000.
bool fp24Less(std::uint32_t a, std::uint32_t b) { return softFloatLessF24(a, b, false); }

// Not a fused operation: the product is rounded to fp24 before b is added, and the sum is rounded
// again. The rounded product is handed back for the trace lines.
std::uint32_t mulAdd(std::uint32_t value, std::uint32_t k, std::uint32_t b, std::uint32_t &product) {
  product = softFloatMulF24(value, k, even, false);
  return softFloatAddF24(product, b, even, false);
}

// The table and ranges a value passes through, and its result res.
std::uint32_t lutResult(std::uint32_t v, const Fp24LutRanges &ranges, ude::ArrayRef<int> lut, bool traced,
                        const std::string &coord) {
  if (traced) {
    spdlog::info("TaeFP24Lut fin{} = ({})(0x{:x})", coord, fp24Value(v), v);
    spdlog::info("leftRange.max, interpRange.max, rightRange.max: {} {} {}", fp24Value(ranges.left.max),
                 fp24Value(ranges.interp.max), fp24Value(ranges.right.max));
  }
  // The right range is the fallback, so a value for which neither comparison holds, such as
  // positive infinity, ends there. The comparisons are strict: a v equal to left.max already
  // belongs to the interpolated range.
  int which = 2;
  if (fp24Less(v, ranges.left.max))
    which = 0;
  else if (fp24Less(v, ranges.interp.max))
    which = 1;
  const Fp24LutRange &range = which == 0 ? ranges.left : which == 1 ? ranges.interp : ranges.right;
  std::uint32_t product = 0;
  const std::uint32_t index = mulAdd(v, range.k, range.b, product);
  if (traced) {
    spdlog::info(" range {}", which);
    spdlog::info("lut trans: value={}(0x{:x}), max={}(0x{:x}), k={}(0x{:x}), b={}(0x{:x})", fp24Value(v), v,
                 fp24Value(range.max), range.max, fp24Value(range.k), range.k, fp24Value(range.b), range.b);
    spdlog::info("          index = value*k = {}(0x{:x})", fp24Value(product), product);
    spdlog::info("          index += b = {}(0x{:x})", fp24Value(index), index);
  }
  // The outer ranges never touch the table, yet still go through a second multiply-add, by one and
  // plus zero. That is not the same as returning index: in IEEE arithmetic -0 + 0 gives +0.
  if (which != 1) {
    const std::uint32_t res = mulAdd(index, fp24One, fp24Zero, product);
    if (traced)
      spdlog::info("res = index*1+0 = {}({})", fp24Value(res), res);
    return res;
  }
  // A NaN index is neither below nor above the bounds: it passes unchanged.
  const std::uint32_t idxClamp = fp24Less(index, clampLow) ? clampLow : fp24Less(clampHigh, index) ? clampHigh : index;
  // An fp24 value has 15 mantissa bits, and the top five pick one of 32 segments, each 0.0625 wide
  // between 2.0 and 4.0. An index of 2.5 is 0x402000, which gives segment 8; clampLow gives 0 and
  // clampHigh gives 31.
  const std::uint32_t lutIdx = (idxClamp >> 10) & 31;
  // Slopes sit in words 0 to 31 and the matching offsets 32 words later, so the five-bit segment
  // number can't reach past word 63. Only the low 24 bits of a table word count.
  const std::uint32_t k = static_cast<std::uint32_t>(lut[lutIdx]) & fp24Mask;
  const std::uint32_t b = static_cast<std::uint32_t>(lut[32 + lutIdx]) & fp24Mask;
  // The line is evaluated at the unclamped index; the clamp only selects the segment. An index of
  // 1.5 therefore uses entry 0 and extends its line below 2.0.
  const std::uint32_t res = mulAdd(index, k, b, product);
  if (traced) {
    spdlog::info("lut interp: ");
    spdlog::info("  index={}(0x{:x})", fp24Value(index), index);
    spdlog::info("  idxClamp = clamp(index,2,4) = {}(0x{:x})", fp24Value(idxClamp), idxClamp);
    spdlog::info("  lutIdx=idxClamp[14:10]={}, k = {}(0x{:x}), b = {}(0x{:x})", lutIdx, fp24Value(k), k,
                 fp24Value(b), b);
    spdlog::info("  res = index*k = {}(0x{:x})", fp24Value(product), product);
    spdlog::info("  res += b = {}(0x{:x})", fp24Value(res), res);
  }
  return res;
}

// The output conversions of res, with their lines.
template <typename T>
struct LutInteger {
  using Stored = T;
  // Rounds to a 32-bit integer first and saturates to T afterwards, so the cast at the end can't
  // wrap: for int8, 300.0 becomes 300 and then 127. For int32 the limits span the whole type and
  // the clamp changes nothing.
  static Stored store(std::uint32_t res, bool traced, const std::string &coord) {
    constexpr std::int32_t low = std::numeric_limits<T>::min(), high = std::numeric_limits<T>::max();
    const std::int32_t n = fpp::fp24ToInt(res);
    const std::int32_t stored = n < low ? low : n > high ? high : n;
    if (traced) {
      spdlog::info("fout{}({}, 0x{:x}) = f24ToInt32(res) = {}", coord, fp24Value(res), res, n);
      spdlog::info("fout{}(0x{:x}) = clamp(fout) = {}", coord, static_cast<std::uint32_t>(n), stored);
    }
    return static_cast<T>(stored);
  }
};
struct LutF16 {
  using Stored = std::uint16_t;
  static Stored store(std::uint32_t res, bool traced, const std::string &coord) {
    // Going through f32 adds no second rounding: f32 has the same exponent width as fp24 and more
    // mantissa bits, so only the step to f16 narrows.
    const std::uint32_t f = fpp::fp24ToF32(res);
    const auto stored = static_cast<std::uint16_t>(fpp::convert(kFloatCodeF32, f, kFloatCodeF16));
    if (traced) {
      spdlog::info("fout{}({}, 0x{:x}) = fp24ToFp32(res) = {}(0x{:x})", coord, fp24Value(res), res,
                   fpp::f32Value(f), f);
      spdlog::info("fout{}({}, 0x{:x}) = fp32ToFp16(res) = {}(0x{:x})", coord, fpp::f32Value(f), f,
                   std::bit_cast<float>(fpp::convert(kFloatCodeF16, stored, kFloatCodeF32)), stored);
    }
    return stored;
  }
};
struct LutF32 {
  using Stored = std::uint32_t;
  static Stored store(std::uint32_t res, bool traced, const std::string &coord) {
    const std::uint32_t f = fpp::fp24ToF32(res);
    // The pattern takes one more f32 to f32 pass through the soft float, the same pass f32Value
    // shows, and that result is stored. The trace line prints the stored value next to the bits
    // from before this pass.
    const std::uint32_t stored = fpp::convert(kFloatCodeF32, f, kFloatCodeF32);
    if (traced)
      spdlog::info("fout{}({}, 0x{:x}) = fp24ToFp32(res) = {}(0x{:x})", coord, fp24Value(res), res,
                   std::bit_cast<float>(stored), f);
    return stored;
  }
};

// Out supplies the stored type and the conversion, and Traced = false compiles the coordinate
// checks away. The output needs a rank of at least 1, and both views must be dense along the last
// axis, since rows are stepped through with plain pointers.
template <typename Out, bool Traced>
void lutLoop(const Tensor &foutView, const Tensor &finView, ude::ArrayRef<int> lut, const Fp24LutRanges &ranges,
             ude::ArrayRef<long> tracePoint) {
  using Stored = typename Out::Stored;
  const std::int64_t rank = foutView.rank;
  const long length = foutView.shape[rank - 1];
  const LeadingWalk rowsWalk(foutView, rank - 1);
  for (std::int64_t index = 0; index < rowsWalk.count; ++index) {
    const std::vector<long> row = rowsWalk.at(index);
    auto *out = reinterpret_cast<Stored *>(firstByte(foutView) + leadBytes(foutView, row));
    const auto *in = reinterpret_cast<const float *>(firstByte(finView) + leadBytes(finView, row));
    bool rowTraced = false;
    // The rank comparison has to come first: it guarantees that the trace point holds enough
    // coordinates for the row prefix compared next, and that back() below is the column. A point
    // of another rank matches no row.
    if constexpr (Traced)
      rowTraced = tracePoint.size() == static_cast<std::size_t>(rank) &&
                  ude::ArrayRef<long>(tracePoint.data(), row.size()) == ude::ArrayRef<long>(row);
    for (long j = 0; j < length; ++j) {
      bool traced = false;
      std::string coord;
      if constexpr (Traced) {
        traced = rowTraced && tracePoint.back() == j;
        if (traced)
          coord = formatCoord(row, {j});
      }
      const std::uint32_t v = softFloatF32ToF24(in[j]);
      out[j] = Out::store(lutResult(v, ranges, lut, traced, coord), traced, coord);
    }
  }
}

using LutLoop = void (*)(const Tensor &, const Tensor &, ude::ArrayRef<int>, const Fp24LutRanges &,
                         ude::ArrayRef<long>);

// One supported output type with its two loops. The entry searches these by fout.type and fails
// when none matches.
struct LutInstance {
  ElementType fout;
  LutLoop plain;
  LutLoop traced;
};

// The single list of output types. A new one needs an entry here and a struct with Stored and
// store(), as lutLoop uses nothing else of Out.
#define KXTL_TAE_LUT_OUTPUTS(X)                                                                                      \
  X(si8, LutInteger<std::int8_t>) X(si16, LutInteger<std::int16_t>) X(si32, LutInteger<std::int32_t>)             \
      X(f16, LutF16) X(f32, LutF32)
#define KXTL_TAE_LUT_INSTANCE(FOUT, OUT) {ElementType::FOUT, &lutLoop<OUT, false>, &lutLoop<OUT, true>},
const LutInstance lutInstances[] = {KXTL_TAE_LUT_OUTPUTS(KXTL_TAE_LUT_INSTANCE)};
#undef KXTL_TAE_LUT_INSTANCE
#undef KXTL_TAE_LUT_OUTPUTS

} // namespace

} // namespace kxtl::m30::tae

namespace kxtl::m30::intrinsic {

// Validates the operands, unpacks the range words, runs the matching loop on working views and
// copies the result back if needed. The refusals come before the first write, so a failed call
// leaves fout unchanged.
LogicalResult TaeFP24Lut(Tensor &fout, const Tensor &fin, ude::ArrayRef<int> lut, ude::ArrayRef<int> ranges,
                         bool /*unused*/) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, fin}}); refused.failed())
    return refused;
  using namespace tae;
  const LutInstance *instance = nullptr;
  for (const LutInstance &candidate : lutInstances)
    if (candidate.fout == fout.type)
      instance = &candidate;
  if (instance == nullptr)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fout.type));
  if (fin.type != ElementType::f32)
    return LogicalResult::failure(std::string("unknown element type: ") + getElementTypeName(fin.type));
  // What the rows read, refused instead of read past.
  if (lut.size() < lutWords || ranges.size() < rangeWords)
    return LogicalResult::failure("fp24 lut needs 64 table words and 8 range words");
  if (fin.getShape() != fout.getShape())
    return LogicalResult::failure("fin and fout of the fp24 lut must have the same shape");
  const std::optional<std::int64_t> count = checkedElementCount(fout);
  if (!count)
    return tooManyElements("fout");
  // A rank-0 output has no row length: nothing is written.
  if (*count == 0 || fout.rank == 0)
    return LogicalResult::success();
  // Checked only after the empty case has returned, so a tensor without elements succeeds without
  // needing storage.
  if (!viewFitsStorage(fout) || !viewFitsStorage(fin))
    return LogicalResult::failure("fin and fout must hold their elements");

  // Range words are stored as b, k, max for each range, the reverse of the struct's order. The
  // right range supplies only b and k; its max is filled with infinity, which is used for trace
  // output alone.
  const auto word = [&](std::size_t i) { return static_cast<std::uint32_t>(ranges[i]) & fpp::fp24Mask; };
  const Fp24LutRanges unpacked{
      {word(2), word(1), word(0)}, {word(5), word(4), word(3)}, {fp24Infinity, word(7), word(6)}};
  const Tensor finView = toContiguous(fin, -1);
  Tensor foutView = toContiguous(fout, -1);
  // The trace point is copied once, so the whole call works from one value. An empty one selects
  // the loop without trace code.
  const std::vector<long> tracePoint = copyTracePoint();
  (tracePoint.empty() ? instance->plain : instance->traced)(foutView, finView, lut, unpacked, tracePoint);
  // The working view may be a separate buffer, in which case the results still have to be written
  // back to fout.
  fillIfNotSameView(fout, foutView);
  return LogicalResult::success();
}

} // namespace kxtl::m30::intrinsic
