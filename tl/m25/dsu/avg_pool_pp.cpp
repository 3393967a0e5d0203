// The average pool's second stage: shift, 16-bit limit, scale, shift and the
// conversion of every partial sum.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "../conv/unit_common.h"
#include "avg_pool_pp_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/rank_check.h"
#include "kxtl/round_shift.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"

namespace kxtl::m25::intrinsic {

namespace {

// Both shifts: the amount is 0 to 31, checked by the entry.
std::int32_t shifted(std::int32_t value, long amount, RoundMode mode) {
  return static_cast<std::int32_t>(shiftRightRounded(value, static_cast<std::uint64_t>(amount), mode));
}

// Narrows to T by clamping or by keeping the low bits. For int8, 300 becomes 127 when saturating
// and 44 when cast. For int32 neither limit can be passed and the value comes back unchanged.
template <typename T, bool Saturate>
T converted(std::int32_t value) {
  if constexpr (Saturate) {
    if (value < std::numeric_limits<T>::min())
      return std::numeric_limits<T>::min();
    if (value > std::numeric_limits<T>::max())
      return std::numeric_limits<T>::max();
  }
  return static_cast<T>(value);
}

struct Stages {
  long preRShift, scale, postRShift;
  RoundMode mode;
};

// Takes each partial sum through pre-shift, 16-bit limit, scale, post-shift and output conversion.
// A sum of 1600 with preRShift 2, scale 3 and postRShift 4 goes 400, 400, 1200, 75. The caller
// must have matched the shapes and ruled out zero extents, since psum is read at out's coordinates
// without a check. Saturate and Traced are template arguments, so an untraced loop carries no
// trace test.
template <typename Out, bool Saturate, bool Traced>
void postProcessLoop(const Tensor &out, const Tensor &psum, const Stages &stages, ude::ArrayRef<long> tracePoint) {
  const long rank = out.rank;
  // A rank-0 tensor is one row of one element, a rank-1 tensor one row; the
  // trace names their elements by (0, k).
  const long columns = rank >= 1 ? out.shape[rank - 1] : 1;
  // Strides count bytes: they are added to char pointers here and below. The zero step of a rank-0
  // tensor is harmless because its only k is 0.
  const long outStep = rank >= 1 ? out.strides[rank - 1] : 0;
  const long psumStep = rank >= 1 ? psum.strides[rank - 1] : 0;
  const detail::LeadingWalk leading(out, rank >= 1 ? rank - 1 : 0);
  const std::vector<long> rowOfVector{0};
  for (std::int64_t index = 0; index < leading.count; ++index) {
    const std::vector<long> lead = leading.at(index);
    std::int64_t outBase = 0, psumBase = 0;
    // Each tensor gets its own base, because equal shapes do not imply equal strides on the
    // leading axes.
    for (std::size_t d = 0; d < lead.size(); ++d) {
      outBase += lead[d] * out.strides[d];
      psumBase += lead[d] * psum.strides[d];
    }
    const std::vector<long> &tracedLead = rank >= 2 ? lead : rowOfVector;
    bool rowTraced = false;
    // Matches all but the last coordinate of the trace point once per row; the element loop
    // compares only the last one. The size test comes first, so the pointer range stays inside
    // tracePoint and a point of another rank traces nothing.
    if constexpr (Traced)
      rowTraced = tracePoint.size() == tracedLead.size() + 1 &&
                  ude::ArrayRef<long>(tracePoint.data(), tracedLead.size()) == ude::ArrayRef<long>(tracedLead);
    char *outRow = detail::firstByte(out) + outBase;
    const char *psumRow = detail::firstByte(psum) + psumBase;
    for (long k = 0; k < columns; ++k) {
      const std::int32_t input = *reinterpret_cast<const std::int32_t *>(psumRow + k * psumStep);
      const std::int32_t first = shifted(input, stages.preRShift, stages.mode);
      // The limit is 16 bits whatever Out is, so it also binds for an si32 output. A first value
      // of 50000 becomes 32767 when saturating and -15536 when cast.
      const std::int32_t limited = converted<std::int16_t, Saturate>(first);
      // Multiplying as unsigned makes the product wrap modulo 2^32, where signed overflow would be
      // undefined. Only the low 32 bits of scale count. For example, 32767 * 131072 wraps to
      // -131072, and the saturating conversion after it cannot undo that.
      const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(limited) *
                                                     static_cast<std::uint32_t>(stages.scale));
      const std::int32_t second = shifted(product, stages.postRShift, stages.mode);
      Out &slot = *reinterpret_cast<Out *>(outRow + k * outStep);
      slot = converted<Out, Saturate>(second);
      if constexpr (Traced) {
        if (rowTraced && tracePoint.back() == k) {
          const std::string coord = formatCoordOfIndex(tracedLead, std::vector<long>{k}, {});
          const char *name = roundModeName(stages.mode);
          spdlog::info("psum32 = psum{} // {}", coord, input);
          spdlog::info("psum32 >>=({}) {} // {}", name, stages.preRShift, first);
          if constexpr (Saturate)
            spdlog::info("psum32 = clamp16(psum32) // {}", limited);
          else
            spdlog::info("psum32 = cast(psum32) // {}", limited);
          spdlog::info("psum32 *= scale({}) // {}", stages.scale, product);
          spdlog::info("psum32 >>=({}) {} // {}", name, stages.postRShift, second);
          if constexpr (Saturate)
            spdlog::info("vo{} = clamp{}(psum32) // {}", coord, sizeof(Out) * 8, static_cast<std::int32_t>(slot));
          else
            spdlog::info("vo{} = cast{}(psum32) // {}", coord, sizeof(Out) * 8, static_cast<std::int32_t>(slot));
        }
      }
    }
  }
}

// Copies the trace point once, so the whole run works from one value, and turns the two run-time
// choices into one of four loop instantiations. An empty trace point means no tracing.
template <typename Out>
void runPostProcess(const Tensor &out, const Tensor &psum, const Stages &stages, bool saturate) {
  const std::vector<long> tracePoint = detail::copyTracePoint();
  if (tracePoint.empty()) {
    if (saturate)
      postProcessLoop<Out, true, false>(out, psum, stages, {});
    else
      postProcessLoop<Out, false, false>(out, psum, stages, {});
  } else {
    if (saturate)
      postProcessLoop<Out, true, true>(out, psum, stages, tracePoint);
    else
      postProcessLoop<Out, false, true>(out, psum, stages, tracePoint);
  }
}

// A negative amount would turn into a huge unsigned one in shifted, so this range has to be
// checked before any loop starts.
bool validShift(long amount) { return amount >= 0 && amount <= 31; }

} // namespace

// Returns the first refusal only, or nullopt when the arguments are accepted. It needs no tensor,
// so it can run before the operands exist.
std::optional<std::string> avgPoolPPArgumentRefusal(long preRShift, long postRShift, ElementType out) {
  if (!validShift(preRShift))
    return "invalid preRShift. Should be in 0-31";
  if (!validShift(postRShift))
    return "invalid postRShift. Should be in 0-31";
  if (out != ElementType::si8 && out != ElementType::si16 && out != ElementType::si32)
    return std::string("unknown element type: ") + getElementTypeName(out);
  return std::nullopt;
}

// Works on views with a dense innermost axis and writes the result back at the end. Every check
// comes before the first write, so a refused call leaves fout as it was. Adding a new output type
// means extending both avgPoolPPArgumentRefusal and the dispatch below.
LogicalResult DsuEltAvgPoolPP(Tensor &fout, const Tensor &psum, long preRShift, long scale, long postRShift,
                              RoundMode roundMode, bool saturate) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}}); refused.failed())
    return refused;
  const char *shapeMessage = "Invalid tensor shape. fout and psum should have same shape";
  if (!mergeCommonShape({}, fout, psum))
    return LogicalResult::failure(shapeMessage);
  // The partial sums are read at fout's coordinates: a psum the merge skips
  // (rank 0, no type) must still have fout's shape.
  if (fout.rank != psum.rank || fout.getShape() != psum.getShape())
    return LogicalResult::failure(shapeMessage);
  if (psum.type != ElementType::si32)
    return LogicalResult::failure("invalid psum element type. Should be si32");
  if (std::optional<std::string> refusal = avgPoolPPArgumentRefusal(preRShift, postRShift, fout.type))
    return LogicalResult::failure(std::move(*refusal));
  if (!detail::isAddressable(fout) || !detail::isAddressable(psum))
    return LogicalResult::failure("invalid tensor. fout and psum should hold their elements");
  // One zero extent means there is no element to compute. Returning here also keeps empty tensors
  // out of the loops.
  for (std::int64_t d = 0; d < fout.rank; ++d)
    if (fout.shape[d] == 0)
      return LogicalResult::success();
  // A scalar has no innermost axis to make dense.
  const Tensor out = fout.rank == 0 ? fout : toContiguous(fout, -1);
  const Tensor sums = psum.rank == 0 ? psum : toContiguous(psum, -1);
  const Stages stages{preRShift, scale, postRShift, roundMode};
  // The argument check has let through only si8, si16 and si32, so the last branch is si32.
  if (fout.type == ElementType::si8)
    runPostProcess<std::int8_t>(out, sums, stages, saturate);
  else if (fout.type == ElementType::si16)
    runPostProcess<std::int16_t>(out, sums, stages, saturate);
  else
    runPostProcess<std::int32_t>(out, sums, stages, saturate);
  // When out is not fout's own view, the results exist only in out until this copy.
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
