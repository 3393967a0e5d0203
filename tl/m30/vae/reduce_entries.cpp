// The m30 reduce entries: the channel models over any list of axes, on the
// native axis frame (reduced axes last in list order, psum permuted
// alongside, a strided fout written back through its copy).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../../m25/dsu/avg_pool_pp_checks.h"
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

// Whether an entry's steps run, or are judged on the extents alone as a
// config judges them.
enum class Step { run, judge };

// An entry's steps judged on a config's fout, psum and fin.
using JudgedKernel = std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>;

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
  // The kept axes are the unit's n, h, w; a psum takes part with elements
  // or without, as it does in the unit.
  const bool hasPsum = psum.type != ElementType::invalid;
  for (long i = 0; i < rank; ++i) {
    if (listed[static_cast<std::size_t>(i)])
      continue;
    if ((fout.shape[i] != -1 && fout.shape[i] != fin.shape[i]) || (hasPsum && psum.shape[i] != fin.shape[i]))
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

// Channel 0 of out's last dimension, where the mean of each position goes.
Tensor firstChannelOf(const Tensor &out) {
  Tensor firstChannel = out;
  if (firstChannel.shape[firstChannel.rank - 1] > 1)
    firstChannel.shape[firstChannel.rank - 1] = 1;
  return firstChannel;
}

// The shape of the si32 sums behind a mean, one per position of the first
// channel.
std::vector<long> sumsShapeOf(const Tensor &firstChannel) {
  std::vector<long> shape(firstChannel.getShape().begin(), firstChannel.getShape().end());
  for (long &extent : shape)
    if (extent < 0)
      extent = 0;
  return shape;
}

// The integer sum into int32 sums, then the post-processing into out: both
// on channel 0 of out's last dimension only, the one element per position
// the sum writes, so that the others keep their values.
LogicalResult meanOfSums(Tensor &out, const Tensor &psum, const Tensor &fin, RoundMode round, bool saturate,
                         unsigned int shift, long scale, long meanShift) {
  // The sum's own refusals come first, and an out that passes them bounds
  // the temporary.
  if (std::optional<std::string> refusal =
          intrinsic::vae::checkSumShapes(out, psum, fin, intrinsic::vae::Judged::extentsAndStorage))
    return failure(std::move(*refusal));
  Tensor firstChannel = firstChannelOf(out);
  const std::vector<long> shape = sumsShapeOf(firstChannel);
  Tensor sums = allocateContiguousTensor(shape, ElementType::si32);
  if (const std::int64_t bytes = getContiguousByteExtent(shape, 4); bytes > 0 && sums.storage != nullptr)
    std::memset(sums.storage->data, 0, static_cast<std::size_t>(bytes));
  if (LogicalResult summed = intrinsic::VaeReduceSum(sums, psum, fin, round, saturate, shift); summed.failed())
    return summed;
  return intrinsic::AaeVaeAvgPoolPP(firstChannel, sums, 0, scale, meanShift, round, saturate);
}

// The mean's refusals on the views the frame hands its unit, in the order
// meanOfSums meets them: the sum's into the si32 sums, then the
// post-processing's of its arguments and of out's type.
std::optional<std::string> meanRefusal(const Tensor &out, const Tensor &psum, const Tensor &fin, long meanShift) {
  using intrinsic::vae::Judged;
  if (std::optional<std::string> refusal = intrinsic::vae::checkSumShapes(out, psum, fin, Judged::extents))
    return refusal;
  const Tensor firstChannel = firstChannelOf(out);
  const std::vector<long> shape = sumsShapeOf(firstChannel);
  const Tensor sums(shape, getStrides(shape, 4), ElementType::si32, 0, nullptr);
  if (std::optional<std::string> refusal = intrinsic::vae::sumRefusal(sums, psum, fin, Judged::extents))
    return refusal;
  return m25::intrinsic::avgPoolPPArgumentRefusal(0, meanShift, firstChannel.type);
}

LogicalResult judged(std::optional<std::string> refusal) {
  return refusal ? failure(std::move(*refusal)) : LogicalResult::success();
}

// The sum's unit on the views the frame hands it: run, or judged on their
// extents as a config judges them.
UnitCall sumUnit(Step step, RoundMode round, bool saturate, unsigned int shift, bool mean, long scale, long meanShift,
                 bool sixLanes) {
  return [=](Tensor &out, const Tensor &partial, const Tensor &in) {
    using intrinsic::vae::Judged;
    const ElementKind kind = getElementKind(in.type);
    if (kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger) {
      if (step == Step::judge)
        return judged(mean ? meanRefusal(out, partial, in, meanShift)
                           : intrinsic::vae::sumRefusal(out, partial, in, Judged::extents));
      if (!mean)
        return intrinsic::VaeReduceSum(out, partial, in, round, saturate, shift);
      return meanOfSums(out, partial, in, round, saturate, shift, scale, meanShift);
    }
    if (step == Step::judge)
      return judged(intrinsic::vae::sumFpRefusal(out, partial, in, Judged::extents));
    const auto scaleBits = static_cast<short>(static_cast<std::uint16_t>(static_cast<std::uint64_t>(scale)));
    return intrinsic::VaeReduceSumFp(out, partial, in, round, scaleBits, sixLanes);
  };
}

UnitCall maxUnit(Step step, intrinsic::ReduceMaxFunc func, long startC) {
  return [=](Tensor &out, const Tensor &partial, const Tensor &in) {
    if (step == Step::judge)
      return judged(intrinsic::vae::maxRefusal(out, partial, in, static_cast<std::int32_t>(func),
                                               intrinsic::vae::Judged::extents));
    return intrinsic::VaeReduceMax(out, partial, in, func, startC);
  };
}

} // namespace

LogicalResult reduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes, long shift,
                        bool mean, long scale, long meanShift, const std::string &roundMode, bool saturate,
                        bool sixLanes, Step step) {
  if (LogicalResult ranks = checkRanks(fout, fin, psum); ranks.failed())
    return ranks;
  const RoundMode round = parseReduceRoundMode(roundMode);
  const auto lowShift = static_cast<unsigned int>(static_cast<std::uint64_t>(shift));
  return reduceAlongAxes(fout, psum, fin, axes,
                         sumUnit(step, round, saturate, lowShift, mean, scale, meanShift, sixLanes));
}

LogicalResult reduceMax(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes, long startC,
                        intrinsic::ReduceMaxFunc func, Step step) {
  if (LogicalResult ranks = checkRanks(fout, fin, psum); ranks.failed())
    return ranks;
  return reduceAlongAxes(fout, psum, fin, axes, maxUnit(step, func, startC));
}

// A config's view of a tensor: its extents, type and strides without its
// elements, which the kernel's steps then judge and never read.
Tensor extentsOf(const Tensor &tensor) {
  Tensor extents = tensor;
  extents.storage = nullptr;
  return extents;
}

namespace {

// fin and psum as a config judges them, with each extent not known yet
// taken as what it may become: on a kept axis, psum's or fin's known extent
// beside it where its bound holds that extent (the kernel compares them
// once known), the smaller bound beside another such extent; else its
// bound, the room the kernel is given.
void settleExtentsNotKnownYet(Tensor &fin, Tensor &psum, const std::vector<bool> &listed) {
  if (psum.type != ElementType::invalid && psum.rank == fin.rank)
    for (std::int64_t axis = 0; axis < fin.rank; ++axis) {
      if (listed[static_cast<std::size_t>(axis)])
        continue;
      long &own = fin.shape[axis];
      long &partial = psum.shape[axis];
      if (own < 0 && partial < 0)
        own = partial = std::min(extentMagnitude(own), extentMagnitude(partial));
      else if (own < 0 && partial <= extentMagnitude(own))
        own = partial;
      else if (partial < 0 && own <= extentMagnitude(partial))
        partial = own;
    }
  fin = roomView(fin);
  if (psum.type != ElementType::invalid)
    psum = roomView(psum);
}

} // namespace

// The kernel's own refusal of an axis comes first: a config that passes a
// repeated one would shape an output the kernel then refuses. Then every
// refusal the kernel makes of the output so sized beside psum and fin, on
// their extents (settleExtentsNotKnownYet): its steps judged, none run.
LogicalResult configure(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                        const JudgedKernel &judgedKernel) {
  ReducedAxes admitted;
  if (LogicalResult listedOnce = listReducedAxes(axes, fin.rank, admitted); listedOnce.failed())
    return listedOnce;
  Tensor sized = fout;
  if (LogicalResult verified = native::verifyReduceAxes(sized, fin, axes, true, false); verified.failed())
    return verified;
  Tensor judgedIn = extentsOf(fin);
  Tensor judgedPartial = extentsOf(psum);
  settleExtentsNotKnownYet(judgedIn, judgedPartial, admitted.listed);
  Tensor judgedOut = extentsOf(fout);
  if (LogicalResult verified = native::verifyReduceAxes(judgedOut, judgedIn, axes, true, false); verified.failed())
    return verified;
  if (LogicalResult refused = judgedKernel(judgedOut, judgedPartial, judgedIn); refused.failed())
    return refused;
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
  return reduce_entries::reduceSum(fout, psum, fin, axes, shift, mean, scale, meanShift, roundMode, saturate, sixLanes,
                                   reduce_entries::Step::run);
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
                                   sixLanes, reduce_entries::Step::run);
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
  return reduce_entries::reduceMax(fout, psum, fin, axes, startC, intrinsic::ReduceMaxFunc::V,
                                   reduce_entries::Step::run);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMaxVNoPsumApart(Tensor &, const Tensor &, const std::vector<long> &, long);

LogicalResult ReduceMaxVNoPsum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long startC) {
  return callBesideOutputs<InputReading::elements>(&reduceMaxVNoPsumApart, fout, fin, axes, startC);
}

static LogicalResult reduceMaxVNoPsumApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                           long startC) {
  return reduce_entries::reduceMax(fout, Tensor(), fin, axes, startC, intrinsic::ReduceMaxFunc::V,
                                   reduce_entries::Step::run);
}

LogicalResult ReduceMaxI(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                         long startC) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return reduce_entries::reduceMax(fout, psum, fin, axes, startC, intrinsic::ReduceMaxFunc::I,
                                   reduce_entries::Step::run);
}

// The kernel over inputs apart from its outputs: each position reads its
// row of fin channels and its psum word.
static LogicalResult reduceMaxVIApart(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                      const std::vector<long> &axes, long startC) {
  return reduce_entries::reduceMax(fout, psum, fin, axes, startC, intrinsic::ReduceMaxFunc::VI,
                                   reduce_entries::Step::run);
}

LogicalResult ReduceMaxVI(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                          long startC) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, fout}}, {{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return callBesideOutputs<InputReading::elements>(&reduceMaxVIApart, fout, psum, fin, axes, startC);
}

LogicalResult ReduceSumConfig(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                              long shift, bool mean, long scale, long meanShift, const std::string &roundMode,
                              bool saturate, bool sixLanes) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(fout, psum, fin, axes, [&](Tensor &out, const Tensor &partial, const Tensor &in) {
    return reduce_entries::reduceSum(out, partial, in, axes, shift, mean, scale, meanShift, roundMode, saturate,
                                     sixLanes, reduce_entries::Step::judge);
  });
}

LogicalResult ReduceSumNoPsumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long shift,
                                    bool mean, long scale, long meanShift, const std::string &roundMode, bool saturate,
                                    bool sixLanes) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(
      fout, Tensor(), fin, axes, [&](Tensor &out, const Tensor &partial, const Tensor &in) {
        return reduce_entries::reduceSum(out, partial, in, axes, shift, mean, scale, meanShift, roundMode, saturate,
                                         sixLanes, reduce_entries::Step::judge);
      });
}

LogicalResult ReduceMaxVConfig(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                               long startC) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, psum}, {1, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(fout, psum, fin, axes, [&](Tensor &out, const Tensor &partial, const Tensor &in) {
    return reduce_entries::reduceMax(out, partial, in, axes, startC, intrinsic::ReduceMaxFunc::V,
                                     reduce_entries::Step::judge);
  });
}

LogicalResult ReduceMaxVNoPsumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long startC) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return reduce_entries::configure(
      fout, Tensor(), fin, axes, [&](Tensor &out, const Tensor &partial, const Tensor &in) {
        return reduce_entries::reduceMax(out, partial, in, axes, startC, intrinsic::ReduceMaxFunc::V,
                                         reduce_entries::Step::judge);
      });
}

} // namespace kxtl::m30
