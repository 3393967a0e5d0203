// Integer post-processing of the tensor engine: bias, sumin rescale, relu,
// the rescale stage and the rounding post-shift on one signed 64-bit
// working value per element, saturated into the output type.
#include "post_process.h"

#include <limits>
#include <string>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../../m25/conv/post_process_steps.h"
#include "kxtl/element_count.h"
#include "kxtl/m30/tae.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"
#include "tae_common.h"

namespace kxtl::m30::tae {

namespace {

// The older unit's working value; here shift counts are checked to 0..63
// (the sumin's to -63..63) before a loop runs.
using m25::add64;
using m25::mul64;
using m25::negated;
using m25::NoSumin;
using m25::PPFlags;
using m25::shiftLeft64;
using m25::shiftRight64;

// The sumin rescaled by the record: an si32 sumin only shifted, an si8 one
// multiplied by the whole suminScale word first.
template <typename Sumin>
std::int64_t rescaleSumin(Sumin element, std::int64_t suminScale, std::int64_t suminRShift, bool traced,
                          const std::string &coord) {
  std::int64_t rescaledSumin = 0;
  // The si32 branch never reads suminScale, so a record for a 32-bit sumin may hold any value
  // there.
  if constexpr (std::is_same_v<Sumin, std::int32_t>) {
    const std::int64_t sumin32 = element;
    if (traced)
      spdlog::info("sumin32 = sumin{} // {}", coord, sumin32);
    // The sign of suminRShift picks the direction: a sumin of 1000 with a count of 3 becomes 125,
    // and with -3 it becomes 8000.
    if (suminRShift >= 0) {
      rescaledSumin = shiftRight64(sumin32, suminRShift);
      if (traced)
        spdlog::info("rescaledSumin = sumin32 >> suminRShift //  {}", rescaledSumin);
    } else {
      rescaledSumin = shiftLeft64(sumin32, negated(suminRShift));
      if (traced)
        spdlog::info("rescaledSumin = sumin32 << (-1 * suminRShift) //  {}", rescaledSumin);
    }
  } else {
    const std::int32_t sumin8 = element;
    // The product is formed in 64 bits before any shift, so the low bits of the scaled value
    // survive until then: a sumin of 5 with scale 3 and shift 1 gives 15 >> 1 = 7.
    rescaledSumin = mul64(sumin8, suminScale);
    if (traced) {
      spdlog::info("rescaledSumin = sumin8{} * suminScale //  {} * {} -> {}", coord, sumin8,
                   static_cast<std::uint64_t>(suminScale), rescaledSumin);
      spdlog::info("suminRShift {}", suminRShift);
    }
    if (suminRShift >= 0) {
      rescaledSumin = shiftRight64(rescaledSumin, suminRShift);
      if (traced)
        spdlog::info("rescaledSumin = rescaledSumin >> suminRShift //  {}", rescaledSumin);
    } else {
      // checkShiftCounts has bounded suminRShift below by -63, so the negated count is at most 63.
      rescaledSumin = shiftLeft64(rescaledSumin, negated(suminRShift));
      if (traced)
        spdlog::info("rescaledSumin = rescaledSumin << (-1 * suminRShift) //  {}", rescaledSumin);
    }
  }
  return rescaledSumin;
}

// One element, from its partial sum to the value before the saturation.
// q is its record: bias, suminScale, suminRShift, preRShift, scale,
// postRShift.
template <typename Sumin>
std::int64_t pipeline(std::int32_t psum, Sumin sumin, const std::int64_t *q, PPFlags flags, bool traced,
                      const std::string &coord) {
  std::int64_t psum64 = psum;
  if (traced)
    spdlog::info("psum64 = psum{} // {}", coord, psum64);
  // The bias is added at full 64-bit width and without a saturation, so the sum may leave the
  // 32-bit range of psum here; the narrowing comes later, in the rescale stage or in ppLoop.
  psum64 = add64(psum64, q[0]);
  if (traced)
    spdlog::info("psum64 += bias({}) // {}", q[0], psum64);
  // With NoSumin this block is discarded at compile time, so q[1] and q[2] are not read and
  // rescaleSumin is never instantiated for that type.
  if constexpr (!std::is_same_v<Sumin, NoSumin>) {
    psum64 = add64(psum64, rescaleSumin(sumin, q[1], q[2], traced, coord));
    if (traced)
      spdlog::info("psum64 += rescaledSumin //  {}", psum64);
  }
  // Relu acts on the full sum of psum, bias and sumin, before the rescale stage. A negative scale
  // can therefore still turn a value that passed relu into a negative result.
  if (flags.relu) {
    psum64 = psum64 < 0 ? 0 : psum64;
    if (traced)
      spdlog::info("psum64 = relu(psum64) //  {}", psum64);
  }
  // Without the scale flag q[3] and q[4] are ignored, and the sum goes at full width to the
  // post-shift, which runs either way.
  if (flags.scale) {
    psum64 = shiftRight64(psum64, q[3]);
    if (traced)
      spdlog::info("psum64 >>= preRShift({}) // {}", static_cast<std::uint64_t>(q[3]), psum64);
    // The clamp must come between the pre-shift and the multiplication: a 16-bit value times a
    // 32-bit scale stays within 2^46 in magnitude, so the product fits the 64-bit working value.
    psum64 = psum64 < -32768 ? -32768 : psum64 > 32767 ? 32767 : psum64;
    if (traced)
      spdlog::info("psum64 = clamp16(psum64) // {}", psum64);
    // Only the low 32 bits of the scale word count, and they are read as signed: a word of
    // 0xFFFFFFFF multiplies by -1.
    psum64 = mul64(psum64, static_cast<std::int32_t>(static_cast<std::uint32_t>(q[4])));
    if (traced)
      spdlog::info("psum64 *= scale({}) // {}", static_cast<std::uint64_t>(q[4]), psum64);
  }
  const std::int64_t postRShift = q[5];
  // With a count of 1, a value of 5 shifts to 2 and rounding makes it 3, while -5 shifts to -3 and
  // rounding makes it -2. A count of 0 shifts nothing out, and leaving it out of the rounding step
  // keeps that step from asking for a shift by -1.
  std::int64_t v = shiftRight64(psum64, postRShift);
  // The last bit shifted out rounds halves up, negative values too.
  if (flags.rounding && postRShift != 0)
    v = v + (shiftRight64(psum64, postRShift - 1) & 1);
  if (traced) {
    if (flags.rounding)
      spdlog::info("psum64 >>~= postRShift({}) // {}", static_cast<std::uint64_t>(postRShift), v);
    else
      spdlog::info("psum64 >>= postRShift({}) // {}", static_cast<std::uint64_t>(postRShift), v);
    spdlog::info("fout{} = clamp(psum64) // {}", coord, v);
  }
  return v;
}

// One instance exists for each output type, sumin type and tracing choice; psum is read as a
// 32-bit integer in all of them.
template <typename Out, typename Sumin, bool Traced>
void ppLoop(const LoopViews &views, PPFlags flags, ude::ArrayRef<long> tracePoint) {
  // The limits are held in 64 bits so that the comparison happens before the value is narrowed.
  constexpr std::int64_t low = std::numeric_limits<Out>::min();
  constexpr std::int64_t high = std::numeric_limits<Out>::max();
  // The 6 is the number of 64-bit values in a channel's record and must agree with the indexes
  // q[0] to q[5] that pipeline reads.
  forEachElement<Out, Sumin, !std::is_same_v<Sumin, NoSumin>, std::int64_t, 6, Traced>(
      views, tracePoint,
      [&](Out &out, std::int32_t psum, Sumin sumin, const std::int64_t *q, bool traced, const std::string &coord) {
        const std::int64_t v = pipeline(psum, sumin, q, flags, traced, coord);
        // Saturating before the cast matters: 300 becomes 127 in an si8 output, where a bare cast
        // would wrap it to 44.
        out = static_cast<Out>(v < low ? low : v > high ? high : v);
      });
}

using PPLoop = void (*)(const LoopViews &, PPFlags, ude::ArrayRef<long>);

// One row of the dispatch table: a type pair and its two loops, of which the call picks one by
// whether its trace point is empty.
struct PPInstance {
  ElementType fout;
  ElementType sumin;
  PPLoop plain;
  PPLoop traced;
};

// The nine (fout, sumin) pairs, in the order the dispatch compares them;
// an absent sumin has element type invalid.
#define KXTL_TAE_PP_PAIRS(X)                                                                                         \
  X(si8, std::int8_t, si8, std::int8_t)                                                                              \
  X(si8, std::int8_t, si32, std::int32_t)                                                                            \
  X(si8, std::int8_t, invalid, NoSumin)                                                                              \
  X(si16, std::int16_t, si8, std::int8_t)                                                                            \
  X(si16, std::int16_t, si32, std::int32_t)                                                                          \
  X(si16, std::int16_t, invalid, NoSumin)                                                                            \
  X(si32, std::int32_t, si8, std::int8_t)                                                                            \
  X(si32, std::int32_t, si32, std::int32_t)                                                                          \
  X(si32, std::int32_t, invalid, NoSumin)

// The trailing comma is part of the expansion, so the pair list turns directly into the table's
// initializers; a new pair needs only a new line in that list.
#define KXTL_TAE_PP_INSTANCE(FOUT, OUT, SUMIN, SUMIN_TYPE)                                                           \
  {ElementType::FOUT, ElementType::SUMIN, &ppLoop<OUT, SUMIN_TYPE, false>, &ppLoop<OUT, SUMIN_TYPE, true>},
const PPInstance ppInstances[] = {KXTL_TAE_PP_PAIRS(KXTL_TAE_PP_INSTANCE)};
#undef KXTL_TAE_PP_INSTANCE
#undef KXTL_TAE_PP_PAIRS

// The shift counts the call applies lie in 0..63 (the sumin's in
// -63..63): the engine defines no others.
LogicalResult checkShiftCounts(const LoopViews &views, long pages, PPFlags flags, bool hasSumin) {
  // The channel count comes from the output's last axis, so each output channel needs its own
  // record in every page.
  const long channels = views.fout.shape[views.fout.rank - 1];
  // A broadcast page is one page.
  if (views.quantInfo.strides[0] == 0)
    pages = 1;
  for (long p = 0; p < pages; ++p) {
    // The page stride is in bytes, while records inside a page are stepped by 6 values without
    // consulting a stride. The view must therefore hold a page's records back to back.
    const auto *page =
        reinterpret_cast<const std::int64_t *>(firstByte(views.quantInfo) + p * views.quantInfo.strides[0]);
    for (long c = 0; c < channels; ++c) {
      const std::int64_t *q = page + c * 6;
      const auto refuse = [&](const char *field, std::int64_t value, const char *range) {
        return LogicalResult::failure(
            fmt::format("{} of quantInfo channel {} must lie in {}, but got {}", field, c, range, value));
      };
      // Only counts that pipeline will use are checked: suminRShift needs a sumin and preRShift
      // needs the scale flag, so unused fields may hold anything.
      if (hasSumin && (q[2] < -63 || q[2] > 63))
        return refuse("suminRShift", q[2], "[-63, 63]");
      // The unsigned cast folds both bounds into one comparison, since a negative count becomes a
      // huge number: -1 turns into 2^64 - 1 and is refused.
      if (flags.scale && static_cast<std::uint64_t>(q[3]) > 63)
        return refuse("preRShift", q[3], "[0, 63]");
      // This check has no condition because pipeline shifts by postRShift whatever the flags are.
      if (static_cast<std::uint64_t>(q[5]) > 63)
        return refuse("postRShift", q[5], "[0, 63]");
    }
  }
  return LogicalResult::success();
}

} // namespace

LogicalResult convPPWithTracePoint(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                   bool rescaleEn, bool roundEn, bool reluEn, ude::ArrayRef<long> tracePoint) {
  if (LogicalResult head = checkPostProcessHead(fout, psum, quantInfo, ElementType::si64,
                                                "decoded quantInfo must be si64", 6, "decoded quantInfo axis -1 be 6");
      head.failed())
    return head;
  // The lookup fails for a type pair outside the table, and that failure returns at once, so the
  // pointer is set by the time a loop is chosen.
  const PPInstance *instance = nullptr;
  if (LogicalResult known = findPairInstance<PPInstance>({ppInstances}, fout.type, sumin.type, instance);
      known.failed())
    return known;
  if (LogicalResult operands =
          checkLoopOperands(fout, psum, sumin, quantInfo, ElementType::si64, "decoded quantInfo must be si64");
      operands.failed())
    return operands;
  // An empty output succeeds here, before any record is read, so shift counts are not examined for
  // it.
  if (checkedElementCount(fout) == 0)
    return LogicalResult::success();

  const PPFlags flags{rescaleEn, roundEn, reluEn};
  LoopViews views = prepareLoopViews(fout, psum, sumin, quantInfo);
  // This runs before the loop writes its first element, because a bad count found midway would
  // leave the output partly computed.
  if (LogicalResult shifts = checkShiftCounts(views, pagesRead(fout), flags, sumin.type != ElementType::invalid);
      shifts.failed())
    return shifts;
  (tracePoint.empty() ? instance->plain : instance->traced)(views, flags, tracePoint);
  // The loop writes through views.fout, which may be a working form of the output; its values must
  // then be carried back to the caller's tensor.
  fillIfNotSameView(fout, views.fout);
  return LogicalResult::success();
}

} // namespace kxtl::m30::tae

namespace kxtl::m30::intrinsic {

// The kernel over inputs apart from its output: fout is written element by
// element while the records, sumin and psum are still read.
static LogicalResult taeConvPPApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, bool, bool, bool);

LogicalResult TaeConvPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                        bool rescaleEn, bool roundEn, bool reluEn) {
  return callBesideOutputs<InputReading::elements>(&taeConvPPApart, fout, psum, sumin, quantInfo, rescaleEn, roundEn,
                                                   reluEn);
}

static LogicalResult taeConvPPApart(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                    bool rescaleEn, bool roundEn, bool reluEn) {
  // The trace point is copied once, so the choice between the plain and traced loop and the
  // matching of elements use the same value throughout the call.
  const std::vector<long> tracePoint = tae::copyTracePoint();
  return tae::convPPWithTracePoint(fout, psum, sumin, quantInfo, rescaleEn, roundEn, reluEn, tracePoint);
}

} // namespace kxtl::m30::intrinsic
