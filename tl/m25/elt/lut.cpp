// The elementwise unit's lookup tables: the simple one (one byte of a
// 256-entry si16 table per element) and the piecewise one (left linear,
// six interpolated segments, right linear) with its symmetry modes; each
// walk one template over (fin, fout, traced).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "elt_common.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m25/elt.h"
#include "kxtl/native/tarsk_flt.h"
#include "kxtl/operand_separation.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/trace.h"
#include "kxtl/view_span.h"

namespace kxtl::m25::intrinsic {

static_assert(sizeof(EltLutRange) == 8, "a range record is 8 bytes");
static_assert(offsetof(EltLutRange, k) == 2 && offsetof(EltLutRange, s2) == 4 && offsetof(EltLutRange, s1) == 5 &&
                  offsetof(EltLutRange, max) == 6,
              "the record's fields lie where the unit reads them");

namespace lut {

namespace {

template <typename T> T load(const char *at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
template <typename T> void store(char *at, T value) { std::memcpy(at, &value, sizeof value); }

char *firstByteOf(const Tensor &tensor) {
  return !kxtl::storageHasBytes(tensor) ? nullptr : static_cast<char *>(tensor.storage->data) + tensor.offset;
}

bool isByte(ElementType type) { return type == ElementType::si8 || type == ElementType::ui8; }

// The bytes of the tensor's elements, 0 when their count or the product
// does not fit (a shape without data may have any extents).
std::int64_t byteCount(const Tensor &tensor) {
  const std::optional<std::int64_t> count = checkedElementCount(tensor);
  return count ? checkedMultiply(*count, tensor.getElementByteWidth()).value_or(0) : 0;
}

// Whether fin has fout's extents where the walk reads one per element of
// fout; a rank-0 fout takes fin's first element.
bool sameShape(const Tensor &fout, const Tensor &fin) {
  return fout.rank == 0 || (fin.rank == fout.rank && fin.getShape() == fout.getShape());
}

// Every element of fout in row-major order with the byte of fin's element
// at the same coordinate and the coordinate the trace compares: [0, 0] for
// rank 0, [0, k] for rank 1, the full coordinate otherwise.
template <class Visit> void forEachElement(const Tensor &fout, const Tensor &fin, Visit &&visit) {
  char *out = firstByteOf(fout);
  const char *in = firstByteOf(fin);
  if (fout.rank == 0) {
    const long coord[2] = {0, 0};
    visit(out, in, ude::ArrayRef<long>(coord, 2));
    return;
  }
  const std::int64_t count = checkedElementCount(fout).value_or(0);
  std::vector<long> coordinate(static_cast<std::size_t>(fout.rank), 0);
  std::vector<long> traced(fout.rank == 1 ? 2 : static_cast<std::size_t>(fout.rank), 0);
  for (std::int64_t n = 0; n < count; ++n) {
    long outOffset = 0, inOffset = 0;
    for (std::int64_t d = 0; d < fout.rank; ++d) {
      outOffset += coordinate[d] * fout.strides[d];
      inOffset += coordinate[d] * fin.strides[d];
    }
    std::copy(coordinate.begin(), coordinate.end(), traced.end() - static_cast<long>(coordinate.size()));
    visit(out + outOffset, in + inOffset, ude::ArrayRef<long>(traced));
    for (auto d = static_cast<long>(coordinate.size()) - 1; d >= 0; --d) {
      if (++coordinate[d] < fout.shape[d])
        break;
      coordinate[d] = 0;
    }
  }
}

std::string coordText(ude::ArrayRef<long> coord) { return formatDims(coord); }

// --- simple table ---

template <bool Traced>
void lutSimpleWalk(const Tensor &fout, const Tensor &fin, const char *table, ude::ArrayRef<long> tracePoint) {
  forEachElement(fout, fin, [&](char *out, const char *in, ude::ArrayRef<long> coord) {
    const auto index = static_cast<std::uint8_t>(load<std::int8_t>(in));
    const std::int16_t entry = load<std::int16_t>(table + 2 * index);
    const int shift = (coord.back() & 1) != 0 ? 8 : 0;
    const auto value = static_cast<std::int8_t>(entry >> shift);
    if constexpr (Traced) {
      if (tracePoint == coord)
        spdlog::info("lut value = {} // (table[{}][{}]({}) >> {}) & 255 -> {} ", value, index >> 6, index & 63, entry,
                     shift, value);
    }
    store<std::int8_t>(out, value);
  });
}

// --- piecewise table ---

bool unitRounds(std::int32_t mode) { return mode >= 0 && mode <= 2; }

// The unit's rounding shift; other codes pass the value unshifted. Counts
// of 32 or more shift every bit out.
std::int32_t shiftRounded(std::int32_t value, std::uint32_t count, std::int32_t mode) {
  return unitRounds(mode) ? native::roundingShiftRight(value, static_cast<std::int32_t>(count), mode) : value;
}

const char *modeName(std::int32_t mode) {
  return mode == 0 ? "floor" : mode == 1 ? "round" : mode == 2 ? "ceil" : "unknown";
}

EltLutRange loadRange(const char *ranges, int record) { return load<EltLutRange>(ranges + 8 * record); }

int selectRange(const char *ranges, std::int32_t v) {
  for (int r = 0; r < 7; ++r)
    if (std::int32_t{loadRange(ranges, r).max} >= v)
      return r;
  return 7;
}

// (b << s1) + k * v in 32 bits, then the rounding shift by s2; a b shifted
// by 32 or more loses every bit.
template <bool Traced> std::int32_t lutRangeTransform(std::int32_t v, const EltLutRange &range, std::int32_t mode,
                                                      bool traced) {
  const std::uint32_t bias = range.s1 < 32 ? static_cast<std::uint32_t>(std::int32_t{range.b}) << range.s1 : 0u;
  const std::uint32_t t = bias + static_cast<std::uint32_t>(std::int32_t{range.k}) * static_cast<std::uint32_t>(v);
  const std::int32_t result = shiftRounded(static_cast<std::int32_t>(t), range.s2, mode);
  if (Traced && traced) {
    spdlog::info("lut trans: ");
    spdlog::info(" val = {}, max = {}, k = {}, b = {}, s1 = {}, s2 = {}", v, range.max, range.k, range.b,
                 unsigned{range.s1}, unsigned{range.s2});
    spdlog::info(" val = k * val + (b << s1) >>({}) s2 // {}", modeName(mode), result);
  }
  return result;
}

template <bool Traced> std::int32_t lutInterpolate(std::int32_t value, const char *segment, std::int32_t mode,
                                                   bool traced) {
  const std::int32_t index = value < 0 ? 0 : (value > 16128 ? 16128 : value);
  const std::int32_t select = (index >> 8) & 127;
  const bool odd = (select & 1) != 0;
  const std::int32_t oddIdx = select / 2 * 2 + 1;
  const bool nextPair = odd && select < 63;
  const std::int32_t evenIdx = select / 2 * 2 + (nextPair ? 2 : 0);
  const std::int32_t oddVal = load<std::int16_t>(segment + 2 * oddIdx);
  const std::int32_t evenVal = load<std::int16_t>(segment + 2 * evenIdx);
  const std::int32_t diff = static_cast<std::int16_t>(static_cast<std::uint16_t>(oddVal - evenVal));
  const std::int32_t low = index & 0xFF;
  const std::int32_t weight = odd ? 256 - low : low;
  const std::int32_t result = evenVal + shiftRounded(diff * weight, 8, mode);
  if (Traced && traced) {
    spdlog::info("lut interp:");
    spdlog::info(" index = clamp(val, 0, {}) // {}", 16128, index);
    spdlog::info(" select = index[14:8] // {}", select);
    spdlog::info(" oddIdx = select / 2 * 2 + 1 // {}", oddIdx);
    if (nextPair)
      spdlog::info(" evenIdx = select / 2 * 2 + 2 // {}", evenIdx);
    else
      spdlog::info(" evenIdx = select / 2 * 2 // {}", evenIdx);
    spdlog::info(" oddVal = entry[oddIdx] // {}", oddVal);
    spdlog::info(" evenVal = entry[evenIdx] // {}", evenVal);
    spdlog::info(" diff = odd - even // {}", diff);
    spdlog::info(" interp = index[7:0] // {}", low);
    if (odd)
      spdlog::info(" interp = 256 - interp // {} select is odd", weight);
    spdlog::info(" val = diff * interp >>({}) 8 + even // {}", modeName(mode), result);
  }
  return result;
}

enum class Symmetry : int { ASYM = 0, YSYM = 1, CSYM = 2, UNKNOWN = 3 };

Symmetry parseSymmetry(const std::string &text) {
  if (text == "ASYM")
    return Symmetry::ASYM;
  if (text == "YSYM")
    return Symmetry::YSYM;
  if (text == "CSYM")
    return Symmetry::CSYM;
  return Symmetry::UNKNOWN;
}

struct LutCall {
  const char *entries;
  const char *ranges;
  std::int32_t mode;
  Symmetry symmetry;
  bool clamp;
  ude::ArrayRef<long> tracePoint;
};

template <typename Out> std::int32_t clampTo(std::int32_t y) {
  constexpr std::int32_t low = -(1 << (8 * sizeof(Out) - 1)), high = (1 << (8 * sizeof(Out) - 1)) - 1;
  return y < low ? low : (y > high ? high : y);
}

template <typename In, typename Out, bool Traced> void lutWalk(const Tensor &fout, const Tensor &fin, const LutCall &call) {
  constexpr int width = 8 * sizeof(Out);
  forEachElement(fout, fin, [&](char *out, const char *in, ude::ArrayRef<long> coord) {
    const bool traced = Traced && call.tracePoint == coord;
    const std::int32_t x = load<In>(in);
    if (traced)
      spdlog::info("val = fin{} // {}", coordText(coord), x);
    const bool symmetric = call.symmetry != Symmetry::ASYM;
    const bool negative = symmetric && x < 0;
    const bool mirror = negative && call.symmetry == Symmetry::CSYM;
    std::int32_t v = x;
    if (symmetric) {
      if (negative) {
        v = -x;
        if (traced)
          spdlog::info("val = -val // {} due to symmetric", v);
      }
      v = v > 32767 ? 32767 : v;
      if (traced)
        spdlog::info("val = clamp16(res) // {} shall not overflow", v);
    }
    const int r = selectRange(call.ranges, v);
    if (traced) {
      if (r == 0)
        spdlog::info("left linear");
      else if (r == 7)
        spdlog::info("right linear");
      else
        spdlog::info("range {}", r - 1);
    }
    std::int32_t y = lutRangeTransform<Traced>(v, loadRange(call.ranges, r), call.mode, traced);
    if (r == 0 || r == 7) {
      if (call.clamp) {
        y = clampTo<Out>(y);
        if (traced)
          spdlog::info("val = clamp{}(val) // {}", width, y);
      }
      if (mirror) {
        y = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(y));
        if (traced)
          spdlog::info("val = -val // {} center symmetric", y);
      }
      if (call.clamp) {
        y = clampTo<Out>(y);
        if (traced)
          spdlog::info("val = clamp{}(val) // {}", width, y);
      }
    } else {
      y = lutInterpolate<Traced>(y, call.entries + 128 * (r - 1), call.mode, traced);
      if (mirror) {
        y = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(y));
        if (traced)
          spdlog::info("val = -val // {} center symmetric", y);
      }
      if (call.clamp) {
        y = clampTo<Out>(y);
        if (traced)
          spdlog::info("val = clamp{}(val) // {}", width, y);
      }
    }
    store<Out>(out, static_cast<Out>(y));
    if (traced)
      spdlog::info("fout{} = val // {}", coordText(coord), std::int32_t{load<Out>(out)});
  });
}

using LutWalk = void (*)(const Tensor &, const Tensor &, const LutCall &);

// The (fin, fout) pairs of the unit.
#define KXTL_M25_LUT_PAIRS(X)                                                                                          \
  X(si8, std::int8_t, si8, std::int8_t)                                                                                \
  X(si16, std::int16_t, si8, std::int8_t)                                                                              \
  X(si8, std::int8_t, si16, std::int16_t)                                                                              \
  X(si16, std::int16_t, si16, std::int16_t)

struct LutRow {
  ElementType in, out;
  LutWalk plain, traced;
};

constexpr LutRow lutRows[] = {
#define KXTL_M25_LUT_ROW(in, In, out, Out)                                                                             \
  {ElementType::in, ElementType::out, &lutWalk<In, Out, false>, &lutWalk<In, Out, true>},
    KXTL_M25_LUT_PAIRS(KXTL_M25_LUT_ROW)
#undef KXTL_M25_LUT_ROW
};

// What the unit leaves unchecked and the walks rely on: fin with fout's
// extents (fin's first element for a rank-0 fout), and every element read
// or written inside its storage.
std::optional<std::string> checkElements(const Tensor &fout, const Tensor &fin) {
  if (!sameShape(fout, fin))
    return "fout and fin should have same shape.";
  for (long extent : fout.getShape())
    if (extent < 0)
      return "fout and fin must have known dimensions";
  if (!checkedElementCount(fout) || !checkedElementCount(fin))
    return "fout has too many elements";
  if (checkedElementCount(fout).value_or(0) == 0)
    return std::nullopt;
  // Repetition is only meaningful for a view inside its storage, so the
  // storage checks come first.
  if (firstByteOf(fout) == nullptr)
    return "fout must hold data";
  if (!viewFitsStorage(fout))
    return "fout lies outside its storage";
  if (reachesAnElementTwice(fout))
    return "fout must not reach one element from two positions";
  if (checkedElementCount(fin).value_or(0) == 0 || !viewFitsStorage(fin) || firstByteOf(fin) == nullptr)
    return "fin must hold data";
  return std::nullopt;
}

// A table of at least bytes bytes as its packed form.
std::optional<Tensor> tableOf(const Tensor &table, std::int64_t bytes) {
  if (byteCount(table) < bytes || !viewFitsStorage(table) || firstByteOf(table) == nullptr)
    return std::nullopt;
  return toContiguous(table, 0);
}

} // namespace

} // namespace lut

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eltLutSimpleApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult EltLutSimple(Tensor &fout, const Tensor &fin, const Tensor &entries) {
  return callBesideOutputs<InputReading::elements>(&eltLutSimpleApart, fout, fin, entries);
}

static LogicalResult eltLutSimpleApart(Tensor &fout, const Tensor &fin, const Tensor &entries) {
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure("fout, fin and entries must be all valid.");
  if (fout.rank > 0 && fin.rank > 0 && fin.rank != fout.rank)
    return LogicalResult::failure("fout and fin should have same rank.");
  if (entries.type == ElementType::invalid)
    return LogicalResult::failure("fout, fin and entries must be all valid.");
  if (!lut::isByte(fout.type) || !lut::isByte(fin.type))
    return LogicalResult::failure("fout and fin must have one byte per element");
  if (entries.type != ElementType::si16)
    return LogicalResult::failure("entries must be si16");
  const std::optional<Tensor> table = lut::tableOf(entries, 512);
  if (!table)
    return LogicalResult::failure("entries must hold 256 values");
  if (std::optional<std::string> refusal = lut::checkElements(fout, fin))
    return LogicalResult::failure(std::move(*refusal));

  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  if (tracePoint.empty())
    lut::lutSimpleWalk<false>(fout, fin, lut::firstByteOf(*table), tracePoint);
  else
    lut::lutSimpleWalk<true>(fout, fin, lut::firstByteOf(*table), tracePoint);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult eltLutApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::string &,
                                 const std::string &, bool);

LogicalResult EltLut(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                     const std::string &symmetry, const std::string &roundMode, bool clamp) {
  return callBesideOutputs<InputReading::elements>(&eltLutApart, fout, fin, entries, ranges, symmetry, roundMode,
                                                   clamp);
}

static LogicalResult eltLutApart(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                 const std::string &symmetry, const std::string &roundMode, bool clamp) {
  const auto mode = static_cast<std::int32_t>(elt::parseRoundModeName(roundMode));
  const lut::Symmetry code = lut::parseSymmetry(symmetry);
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return LogicalResult::failure("fout, fin ,entries and ranges must be all valid.");
  if (fout.rank > 0 && fin.rank > 0 && fin.rank != fout.rank)
    return LogicalResult::failure("fout and fin should have same rank.");
  if (entries.type == ElementType::invalid || ranges.type == ElementType::invalid)
    return LogicalResult::failure("fout, fin ,entries and ranges must be all valid.");
  const lut::LutRow *row = nullptr;
  bool knownOutput = false;
  for (const lut::LutRow &candidate : lut::lutRows) {
    knownOutput = knownOutput || candidate.out == fout.type;
    if (candidate.out == fout.type && candidate.in == fin.type)
      row = &candidate;
  }
  if (!knownOutput)
    return LogicalResult::failure(elt::unknownType(fout.type));
  if (row == nullptr)
    return LogicalResult::failure(elt::unknownType(fin.type));
  if (code == lut::Symmetry::UNKNOWN)
    return LogicalResult::failure("Unexpected value");
  const std::optional<Tensor> entryTable = lut::tableOf(entries, 768);
  const std::optional<Tensor> rangeTable = lut::tableOf(ranges, 64);
  if (!entryTable || !rangeTable)
    return LogicalResult::failure("entries must hold 768 bytes and ranges 64 bytes");
  if (std::optional<std::string> refusal = lut::checkElements(fout, fin))
    return LogicalResult::failure(std::move(*refusal));

  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  const lut::LutCall call{lut::firstByteOf(*entryTable), lut::firstByteOf(*rangeTable), mode, code, clamp, tracePoint};
  (tracePoint.empty() ? row->plain : row->traced)(fout, fin, call);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
