// The m30 reduce entries: the channel models over any list of axes, on the
// native axis frame (reduced axes last in list order, psum permuted
// alongside, a strided fout written back through its copy).
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "elt_fp_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/aae.h"
#include "kxtl/m30/vae.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "reduce/reduce_frame.h"
#include "reduce_checks.h"

namespace kxtl::m30 {

namespace reduce_entries {

namespace {

using UnitCall = native::ReduceBodyWithPartial;

bool hasKnownRank(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

RoundMode parseReduceRoundMode(const std::string &name) {
  static const char *const names[] = {"FLOOR", "ROUND", "CEIL", "EVEN", "ZERO", "PINF", "NINF"};
  for (int i = 0; i < 7; ++i)
    if (name == names[i])
      return static_cast<RoundMode>(i);
  // No shift, and rounding like ZERO in the float model.
  return static_cast<RoundMode>(7);
}

// The axes counted from 0 and whether each of fin's is among them; every
// axis inside fin's rank and listed once (a permutation needs each axis at
// most once), else the refusal of the first that is not.
struct ReducedAxes {
  std::vector<bool> listed;
  std::vector<long> reduced;
};
LogicalResult listReducedAxes(const std::vector<long> &axes, long rank, ReducedAxes &result) {
  result.listed.assign(static_cast<std::size_t>(rank > 0 ? rank : 0), false);
  result.reduced.clear();
  for (long axis : axes) {
    const long normalised = axis < 0 ? axis + rank : axis;
    if (normalised < 0 || normalised >= rank)
      return failure(fmt::format("invalid reduce axis {}, finRank {}", axis, rank));
    if (result.listed[static_cast<std::size_t>(normalised)])
      return failure(fmt::format("repeated reduce axis {}", axis));
    result.listed[static_cast<std::size_t>(normalised)] = true;
    result.reduced.push_back(normalised);
  }
  return LogicalResult::success();
}

// The steps every entry shares: equal known ranks, the axes as
// listReducedAxes admits them, the direct call for no axis or the last one
// alone, else the axis frame.
LogicalResult reduceAlongAxes(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                              const UnitCall &unit) {
  // An extent below 0 holds nothing to reduce, along any axis.
  if (std::optional<std::string> negative = negativeExtentText(fin, "fin"))
    return failure(*negative);
  const long rank = fin.rank;
  ReducedAxes admitted;
  if (LogicalResult listedOnce = listReducedAxes(axes, rank, admitted); listedOnce.failed())
    return listedOnce;
  const std::vector<bool> &listed = admitted.listed;
  const std::vector<long> &reduced = admitted.reduced;
  if (reduced.empty() || (reduced.size() == 1 && reduced[0] == fout.rank - 1))
    return unit(fout, psum, fin);
  // Permuted views need typed operands of one rank.
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return failure("fout and fin must be valid.");
  if (fout.rank != rank)
    return failure("fout, fin and psum should have same rank.");
  // The kept axes are the unit's n, h, w.
  for (long i = 0; i < rank; ++i) {
    if (listed[static_cast<std::size_t>(i)])
      continue;
    if ((fout.shape[i] != -1 && fout.shape[i] != fin.shape[i]) || (psum.hasData() && psum.shape[i] != fin.shape[i]))
      return failure("n,h,w of fin and fout must be identical");
  }
  return native::reduceWithPartial(fout, psum, fin, axes.data(), axes.size(), unit);
}

LogicalResult checkRanks(const Tensor &fout, const Tensor &fin, const Tensor &psum) {
  std::optional<std::int64_t> rank;
  for (const Tensor *tensor : {&fout, &fin, &psum}) {
    if (!hasKnownRank(*tensor))
      continue;
    if (rank && *rank != tensor->rank)
      return failure("fout, fin and psum should have same rank.");
    rank = tensor->rank;
  }
  return LogicalResult::success();
}

// The integer sum into int32 sums, then the post-processing into out: both
// on channel 0 of out's last dimension only, the one element per position
// the sum writes, so that the others keep their values.
LogicalResult meanOfSums(Tensor &out, const Tensor &psum, const Tensor &fin, RoundMode round, bool saturate,
                         unsigned int shift, long scale, long meanShift) {
  // The sum's own refusals come first, and an out that passes them bounds
  // the temporary.
  if (std::optional<std::string> refusal = intrinsic::vae::checkSumShapes(out, psum, fin))
    return failure(std::move(*refusal));
  Tensor firstChannel = out;
  if (firstChannel.shape[firstChannel.rank - 1] > 1)
    firstChannel.shape[firstChannel.rank - 1] = 1;
  std::vector<long> shape(firstChannel.getShape().begin(), firstChannel.getShape().end());
  for (long &extent : shape)
    if (extent < 0)
      extent = 0;
  Tensor sums = allocateContiguousTensor(shape, ElementType::si32);
  if (const std::int64_t bytes = getContiguousByteExtent(shape, 4); bytes > 0 && sums.storage != nullptr)
    std::memset(sums.storage->data, 0, static_cast<std::size_t>(bytes));
  if (LogicalResult summed = intrinsic::VaeReduceSum(sums, psum, fin, round, saturate, shift); summed.failed())
    return summed;
  return intrinsic::AaeVaeAvgPoolPP(firstChannel, sums, 0, scale, meanShift, round, saturate);
}

} // namespace

LogicalResult reduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes, long shift,
                        bool mean, long scale, long meanShift, const std::string &roundMode, bool saturate,
                        bool sixLanes) {
  if (LogicalResult ranks = checkRanks(fout, fin, psum); ranks.failed())
    return ranks;
  const RoundMode round = parseReduceRoundMode(roundMode);
  const auto lowShift = static_cast<unsigned int>(static_cast<std::uint64_t>(shift));
  return reduceAlongAxes(fout, psum, fin, axes, [&](Tensor &out, const Tensor &partial, const Tensor &in) {
    const ElementKind kind = getElementKind(in.type);
    if (kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger) {
      if (!mean)
        return intrinsic::VaeReduceSum(out, partial, in, round, saturate, lowShift);
      return meanOfSums(out, partial, in, round, saturate, lowShift, scale, meanShift);
    }
    const auto scaleBits = static_cast<short>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(scale)));
    return intrinsic::VaeReduceSumFp(out, partial, in, round, scaleBits, sixLanes);
  });
}

LogicalResult reduceMax(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                        long startC, intrinsic::ReduceMaxFunc func) {
  if (LogicalResult ranks = checkRanks(fout, fin, psum); ranks.failed())
    return ranks;
  return reduceAlongAxes(fout, psum, fin, axes, [&](Tensor &out, const Tensor &partial, const Tensor &in) {
    return intrinsic::VaeReduceMax(out, partial, in, func, startC);
  });
}

// The unit's refusal of the element types of the output so sized and of
// psum (a word of si32 for the integer sum, f32 for the float sum, either
// for the max): the integer sum's pair (a mean sums into si32 first), the
// float sum's, the max's.
enum class UnitKind { sum, mean, max };
std::optional<std::string> unitTypeRefusal(UnitKind unit, const Tensor &fout, const Tensor &psum, const Tensor &fin) {
  const bool hasPsum = psum.type != ElementType::invalid;
  if (unit == UnitKind::max) {
    if (std::optional<std::string> refusal = intrinsic::vae::maxPairRefusal(fout.type, fin.type))
      return refusal;
    if (hasPsum && psum.type != ElementType::si32 && psum.type != ElementType::f32)
      return intrinsic::vae::unknownType(psum.type);
    return std::nullopt;
  }
  const ElementKind kind = getElementKind(fin.type);
  const bool integral = kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger;
  if (hasPsum && psum.type != (integral ? ElementType::si32 : ElementType::f32))
    return intrinsic::vae::unknownType(psum.type);
  if (integral)
    return intrinsic::vae::sumPairRefusal(unit == UnitKind::mean ? ElementType::si32 : fout.type, fin.type);
  return intrinsic::vae::sumFpPairRefusal(fout.type, fin.type);
}

// The kernel's own refusal of an axis comes first: a config that passes a
// repeated one would shape an output the kernel then refuses. Then the
// unit's refusal of the types of the output so sized.
LogicalResult configure(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                        UnitKind unit) {
  ReducedAxes admitted;
  if (LogicalResult listedOnce = listReducedAxes(axes, fin.rank, admitted); listedOnce.failed())
    return listedOnce;
  Tensor sized = fout;
  if (LogicalResult verified = native::verifyReduceAxes(sized, fin, axes, true, false); verified.failed())
    return verified;
  if (std::optional<std::string> refusal = unitTypeRefusal(unit, sized, psum, fin))
    return failure(std::move(*refusal));
  fout = sized;
  return LogicalResult::success();
}

} // namespace reduce_entries

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, long, bool,
                                    long, long, const std::string &, bool, bool);

LogicalResult ReduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes, long shift,
                        bool mean, long scale, long meanShift, const std::string &roundMode, bool saturate,
                        bool sixLanes) {
  return callBesideOutputs<InputReading::elements>(&reduceSumApart, fout, psum, fin, axes, shift, mean, scale,
                                                   meanShift, roundMode, saturate, sixLanes);
}

static LogicalResult reduceSumApart(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                                    long shift, bool mean, long scale, long meanShift, const std::string &roundMode,
                                    bool saturate, bool sixLanes) {
  return reduce_entries::reduceSum(fout, psum, fin, axes, shift, mean, scale, meanShift, roundMode, saturate,
                                   sixLanes);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceSumNoPsumApart(Tensor &, const Tensor &, const std::vector<long> &, long, bool, long, long,
                                          const std::string &, bool, bool);

LogicalResult ReduceSumNoPsum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long shift, bool mean,
                              long scale, long meanShift, const std::string &roundMode, bool saturate, bool sixLanes) {
  return callBesideOutputs<InputReading::elements>(&reduceSumNoPsumApart, fout, fin, axes, shift, mean, scale,
                                                   meanShift, roundMode, saturate, sixLanes);
}

static LogicalResult reduceSumNoPsumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long shift,
                                          bool mean, long scale, long meanShift, const std::string &roundMode,
                                          bool saturate, bool sixLanes) {
  return reduce_entries::reduceSum(fout, Tensor(), fin, axes, shift, mean, scale, meanShift, roundMode, saturate,
                                   sixLanes);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMaxVApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, long);

LogicalResult ReduceMaxV(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                         long startC) {
  return callBesideOutputs<InputReading::elements>(&reduceMaxVApart, fout, psum, fin, axes, startC);
}

static LogicalResult reduceMaxVApart(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                                     long startC) {
  return reduce_entries::reduceMax(fout, psum, fin, axes, startC, intrinsic::ReduceMaxFunc::V);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMaxVNoPsumApart(Tensor &, const Tensor &, const std::vector<long> &, long);

LogicalResult ReduceMaxVNoPsum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long startC) {
  return callBesideOutputs<InputReading::elements>(&reduceMaxVNoPsumApart, fout, fin, axes, startC);
}

static LogicalResult reduceMaxVNoPsumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                           long startC) {
  return reduce_entries::reduceMax(fout, Tensor(), fin, axes, startC, intrinsic::ReduceMaxFunc::V);
}

LogicalResult ReduceMaxI(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                         long startC) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return reduce_entries::reduceMax(fout, psum, fin, axes, startC, intrinsic::ReduceMaxFunc::I);
}

// The kernel over inputs apart from its outputs: each position reads its
// row of fin channels and its psum word.
static LogicalResult reduceMaxVIApart(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                      const std::vector<long> &axes, long startC) {
  return reduce_entries::reduceMax(fout, psum, fin, axes, startC, intrinsic::ReduceMaxFunc::VI);
}

LogicalResult ReduceMaxVI(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                          long startC) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&reduceMaxVIApart, fout, psum, fin, axes, startC);
}

LogicalResult ReduceSumConfig(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes, long,
                              bool mean, long, long, const std::string &, bool, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(fout, psum, fin, axes,
                                   mean ? reduce_entries::UnitKind::mean : reduce_entries::UnitKind::sum);
}

LogicalResult ReduceSumNoPsumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long, bool mean,
                                    long, long, const std::string &, bool, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(fout, Tensor(), fin, axes,
                                   mean ? reduce_entries::UnitKind::mean : reduce_entries::UnitKind::sum);
}

LogicalResult ReduceMaxVConfig(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes, long) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(fout, psum, fin, axes, reduce_entries::UnitKind::max);
}

LogicalResult ReduceMaxVNoPsumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(fout, Tensor(), fin, axes, reduce_entries::UnitKind::max);
}

} // namespace kxtl::m30
