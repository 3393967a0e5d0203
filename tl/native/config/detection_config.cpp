/*
 * Infers the shapes and element types of detection-operator outputs before the kernels run. Each
 * config function first refuses impossible ranks, then checks its own shape and type rules, then
 * sizes scratch tensors and passes them with the inputs to the kernel's operand checks. The
 * caller's outputs are written only once those checks accept, so a failed result leaves them as
 * they were. Where the row count depends on the data, the extent is stored as a negated upper
 * bound, which marks it dynamic while keeping its limit.
 */
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "config/sequence_sampling_config.h"
#include "gather/gather_checks.h"
#include "pool/bev_pool.h"
#include "pool/pool_types.h"
#include "scatter/point_pillar_types.h"
#include "kxtl/element_count.h"
#include "kxtl/negative_extent.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// True for a tensor that has both an element type and at least one axis. NonMaxSuppressionConfig
// skips its first rank test and the batch comparison for operands that fail this, and settles them
// with a later plain rank test.
bool counts(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; }


// An empty optional means the list is accepted; a filled one carries the refusal to return.
// Callers run this before setOutput, so a list longer than a tensor's maximum rank never becomes
// an output shape.
std::optional<LogicalResult> checkVectorShape(const std::vector<long> &shape, const char *name) {
  if (shape.size() > static_cast<std::size_t>(Tensor::maxRank))
    return failure(fmt::format("{} has {} entries, more than {}", name, shape.size(), Tensor::maxRank));
  return std::nullopt;
}

} // namespace

// Merges in two steps: a and b into an empty starting shape, then c into that result, with a
// default Tensor filling the unused second slot. If either merge finds no common shape the answer
// is nullopt, which BevPoolV2Config turns into a refusal.
std::optional<std::vector<long>> getCommonShape(const Tensor &a, const Tensor &b, const Tensor &c) {
  const auto first = mergeCommonShape({}, a, b);
  if (!first)
    return std::nullopt;
  return mergeCommonShape(*first, c, Tensor{});
}

// Sizes the four outputs for the worst case, in which every position of fin passes the filter. The
// last axis of fin holds the channels, and the product of the other axes bounds the rows.
LogicalResult FilterConfig(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data, const Tensor &fin,
                           long channelBegin, long channelEnd, double threshold) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const long r = fin.rank;
  if (r != 3 && r != 4)
    return failure(fmt::format("rank of filter input should only be 3 or 4, given {}.", r));
  // A dynamic batch extent is negative, so it is refused here too; only a literal 1 passes. A rank
  // 3 input has no batch axis and skips this test.
  if (r == 4 && fin.shape[0] != 1)
    return failure(fmt::format("do not support batch filter, 1st dim size must be 1 when rank of filter input is 4, "
                               "given batch size {}.",
                               fin.shape[0]));
  const long ch = fin.shape[r - 1];
  if (channelBegin >= channelEnd)
    return failure(fmt::format("filter op channelBegin {} must be less than channelEnd {}.", channelBegin,
                               channelEnd));
  // Besides checking the range, this proves ch is positive: no channelBegin satisfies 0 <=
  // channelBegin < ch when ch is zero or negative. The division by ch further down relies on it,
  // so a dynamic channel extent cannot get that far.
  if (channelBegin < 0 || channelBegin >= ch)
    return failure(fmt::format("filter op channelBegin must be in [0, {}), given {}.", ch, channelBegin));
  if (channelEnd <= 0 || channelEnd > ch)
    return failure(fmt::format("filter op channelEnd must be in (0, {}], given {}.", ch, channelEnd));
  // Written as a negated range test so that a NaN threshold, which fails both comparisons, is
  // refused as well. The int16 test below has the same form for the same reason.
  if (fin.type == ElementType::si8 && !(threshold >= -128 && threshold <= 127))
    return failure(fmt::format("filter op int8 input, threshold must be in [-128, 127], given {}.", threshold));
  if (fin.type == ElementType::si16 && !(threshold >= -32768 && threshold <= 32767))
    return failure(fmt::format("filter op int16 input, threshold must be in [-32768, 32767], given {}.", threshold));
  // Ch is at least 1 here. M is a bound: a dynamic extent counts by its
  // magnitude, so that the outputs stay dynamic whatever the signs.
  const std::optional<long> elements = checkedMagnitudeProduct(fin.getShape());
  if (!elements)
    return tooManyElements("fin");
  const long m = *elements / ch;
  // The kernel's checks on the outputs so sized, fin at its bounds.
  Tensor *outputs[] = {&maxValue, &maxIndex, &coord, &data};
  // For fin {1, 2, 50, 8} there are 800 elements and ch is 8, so m is 100 and the shapes are
  // {-100}, {-100}, {-100, 2} and {-100, 8}. An input with no elements gives m = 0, and since -0
  // is 0 the row extent is then a plain zero.
  const std::vector<long> shapes[] = {{-m}, {-m}, {-m, 2}, {-m, ch}};
  const ElementType types[] = {fin.type, ElementType::si16, ElementType::si16, fin.type};
  // Scratch copies take the sizes first, because the kernel's checks can still refuse and the
  // caller's tensors must not change in that case.
  Tensor sized[4];
  for (std::size_t o = 0; o < 4; ++o)
    setOutput(sized[o], shapes[o], types[o]);
  if (LogicalResult refused = checkFilterOperands(sized[0], sized[1], sized[2], sized[3], roomView(fin), channelBegin,
                                                  channelEnd, OperandData::unchecked);
      refused.failed())
    return refused;
  for (std::size_t o = 0; o < 4; ++o)
    setOutput(*outputs[o], shapes[o], types[o]);
  return LogicalResult::success();
}

// Bounds the number of selected boxes and stores it as fout's dynamic row count, with three si64
// indices per row. The two float parameters are unnamed because neither the checks nor the bound
// uses them.
LogicalResult NonMaxSuppressionConfig(Tensor &fout, const Tensor &boxesIn, const Tensor &scoresIn,
                                      const std::string &boxType, float, float, long maxOutputBoxesPerClass) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, boxesIn}, {1, scoresIn}}); refused.failed())
    return refused;
  const Tensor boxes = getStaticTensorType(boxesIn);
  const Tensor scores = getStaticTensorType(scoresIn);
  const char *rankMessage = "invalid rank. boxes and scores should have rank 3";
  if ((counts(boxes) && boxes.rank != 3) || (counts(scores) && scores.rank != 3))
    return failure(rankMessage);
  if (boxes.type != ElementType::invalid && boxes.rank == 3) {
    if (boxes.shape[2] != 4)
      return failure("invalid tensor shape. The most inner dimension in boxes must have 4 data");
    // Reading scores.shape[0] relies on the rank test above: a scores tensor that counts is known
    // to have rank 3 by now.
    if (counts(scores) && boxes.shape[0] != scores.shape[0])
      return failure("invalid tensor shape. boxes and scores should have same batches");
  }
  // An untyped or rank-0 operand skips the rank test but has no axes to read.
  if (boxes.rank != 3 || scores.rank != 3)
    return failure(rankMessage);
  if (boxes.shape[1] != scores.shape[2])
    return failure("invalid tensor shape. boxes and scores should have same spatial dimension");
  if (maxOutputBoxesPerClass <= 0)
    return failure("invalid maxOutputBoxesPerClass. maxOutputBoxesPerClass should greater than 0");
  const long spatial = scores.shape[2];
  // A class cannot yield more boxes than exist, so the per-class limit is capped by the spatial
  // extent. With scores {1, 80, 1000} and a limit of 50, selected is 50 and rows is 1 * 80 * 50 =
  // 4000, giving fout {-4000, 3}; a limit of 2000 is cut to 1000 and gives 80000 rows.
  const long selected = maxOutputBoxesPerClass < spatial ? maxOutputBoxesPerClass : spatial;
  const std::optional<long> rows = checkedMagnitudeProduct({scores.shape[0], scores.shape[1], selected});
  if (!rows)
    return tooManyElements("fout");
  // The kernel's checks on the indices so sized, at the inputs' bounds.
  Tensor sized;
  setOutput(sized, {-*rows, 3}, ElementType::si64);
  // Unlike the other kernel checks used here, this one hands back the refusal's message, so it is
  // wrapped in failure rather than returned directly.
  if (auto refused = pool::checkNonMaxSuppressionArguments(roomView(sized), roomView(boxesIn), roomView(scoresIn),
                                                          boxType, maxOutputBoxesPerClass, OperandData::unchecked))
    return failure(*refused);
  setOutput(fout, {-*rows, 3}, ElementType::si64);
  return LogicalResult::success();
}

// The output shape comes straight from bevFeatShape and its type from depth; the work here is
// proving that the inputs agree with each other and with that shape.
LogicalResult BevPoolV2Config(Tensor &fout, const Tensor &depth, const Tensor &feat, const Tensor &ranksDepth,
                              const Tensor &ranksFeat, const Tensor &ranksBev, const Tensor &intervalStarts,
                              const Tensor &intervalLengths, const std::vector<long> &bevFeatShape) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, depth},
                                                            {1, feat},
                                                            {2, ranksDepth},
                                                            {3, ranksFeat},
                                                            {4, ranksBev},
                                                            {5, intervalStarts},
                                                            {6, intervalLengths}});
      refused.failed())
    return refused;
  if (depth.type != ElementType::invalid && feat.type != ElementType::invalid && depth.type != feat.type)
    return failure("depth and feat type must be same");
  if (depth.rank < 4)
    return failure(fmt::format("depth must have rank larger than 4, got {}", depth.rank));
  if (feat.rank < 4)
    return failure(fmt::format("feat must have rank larger than 4, got {}", feat.rank));
  if (feat.rank != depth.rank)
    return failure(fmt::format("feat rank {} must be equal to depth rank {}", feat.rank, depth.rank));
  // Both ranks are equal and at least 4 from here on, so one r indexes both tensors and r - 3 is
  // never below 1.
  const long r = depth.rank;
  // Feat has its channels last, so its two spatial axes sit one place earlier than depth's. With
  // depth {1, 6, 59, 16, 44} and feat {1, 6, 16, 44, 80}, r is 5 and the pairs compared are 44
  // with 44 and 16 with 16.
  if (depth.shape[r - 1] != feat.shape[r - 2] || depth.shape[r - 2] != feat.shape[r - 3])
    return failure(fmt::format("depth's fh depth[{}]: {} and fw depth[{}]: {} must be the same as feat's fh "
                               "feat[{}]:{} and fw feat[{}]:{}",
                               r - 1, depth.shape[r - 1], r - 2, depth.shape[r - 2], r - 2, feat.shape[r - 2], r - 3,
                               feat.shape[r - 3]));
  // Compares the leading axes, 0 and 1 in the rank 5 example. Depth's axis r - 3, the 59 there,
  // has no counterpart in feat and is left out on purpose by the loop bound.
  for (long i = 0; i < r - 3; ++i)
    if (feat.shape[i] != depth.shape[i])
      return failure(fmt::format("feat[{}]:{} must be equal to depth[{}]:{}", i, feat.shape[i], i, depth.shape[i]));
  if (!getCommonShape(ranksDepth, ranksFeat, ranksBev))
    return failure("ranks_depth, ranks_feat and ranks_bev shape must be same");
  // Holds the type shared by the typed index tensors seen so far. Untyped ones are skipped, and a
  // mismatch returns at once, so overwriting it on each pass never changes an established type.
  // The interval tensors are held to the same type as the ranks.
  ElementType indexType = ElementType::invalid;
  for (const Tensor *tensor : {&ranksDepth, &ranksFeat, &ranksBev, &intervalStarts, &intervalLengths}) {
    if (tensor->type == ElementType::invalid)
      continue;
    if (indexType != ElementType::invalid && tensor->type != indexType)
      return failure("ranks_depth, ranks_feat and ranks_bev type must be same");
    indexType = tensor->type;
  }
  // The qualifier selects the two-operand helper from kxtl, as opposed to the three-operand
  // function defined above in this namespace.
  if (!kxtl::getCommonShape(intervalStarts, intervalLengths))
    return failure("interval_starts and interval_lengths shape must be same");
  // The channel count is bev_feat_shape's last entry: an empty one has none.
  if (bevFeatShape.empty())
    return failure("bev_feat_shape must not be empty");
  if (auto refused = checkVectorShape(bevFeatShape, "bev_feat_shape"))
    return *refused;
  if (bevFeatShape.back() != feat.shape[r - 1])
    return failure(fmt::format("bev_feat_shape's C:{} must be equal to feat_shape's C:{}", bevFeatShape.back(),
                               feat.shape[r - 1]));
  // The kernel's checks on the output so sized, at the inputs' bounds.
  Tensor sized;
  setOutput(sized, bevFeatShape, depth.type);
  if (LogicalResult refused =
          bev::checkBevPoolV2Operands(sized, roomView(depth), roomView(feat), roomView(ranksDepth), roomView(ranksFeat),
                                      roomView(ranksBev), roomView(intervalStarts), roomView(intervalLengths),
                                      OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, bevFeatShape, depth.type);
  return LogicalResult::success();
}

// Here coords is both input and output: its element type is read as a request, then its shape and
// type are set on success. Both output shapes are built from the two counts and the last extent of
// fin.
LogicalResult PointPillarPreProcessConfig(Tensor &fout, Tensor &coords, const Tensor &fin,
                                          const std::vector<double> &pointRange,
                                          const std::vector<double> &normValues, const std::vector<long> &normIndices,
                                          const std::vector<double> &voxelSize, const long &pillarCount,
                                          const long &pointsPerPillar) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // The feature count is fin's last extent.
  if (fin.rank <= 0)
    return failure("points must have rank larger than 0");
  const long features = fin.shape[fin.rank - 1];
  // With fin {5000, 4}, a pillarCount of 12000 and 32 points per pillar, the pillars are {1,
  // 12000, 32, 4} and the coords {12000, 4}. The number of points does not enter either shape.
  const std::vector<long> pillarsShape = {1, pillarCount, pointsPerPillar, features};
  const std::vector<long> coordsShape = {pillarCount, features};
  // A type the caller already set on coords is kept, and si64 is used only when there is none. It
  // is captured before anything is written to coords.
  const ElementType coordType = coords.type != ElementType::invalid ? coords.type : ElementType::si64;
  // The kernel's checks on the outputs so sized, at the points' bounds.
  Tensor sizedPillars, sizedCoords;
  setOutput(sizedPillars, pillarsShape, fin.type);
  setOutput(sizedCoords, coordsShape, coordType);
  // Exists only because the check takes it as an argument; nothing after the call reads it.
  std::vector<long> grid;
  if (auto refused = pillar::checkPreProcessArguments(roomView(sizedPillars), roomView(sizedCoords), roomView(fin),
                                                      pointRange, normValues, normIndices, voxelSize, pillarCount,
                                                      pointsPerPillar, grid, OperandData::unchecked))
    return *refused;
  setOutput(fout, pillarsShape, fin.type);
  setOutput(coords, coordsShape, coordType);
  return LogicalResult::success();
}

// The caller supplies the output shape whole, and fin supplies only the element type. With untyped
// coordinates the kernel's checks are skipped and the requested shape is accepted after the rank
// and length tests alone.
LogicalResult PointPillarScatterConfig(Tensor &fout, const Tensor &fin, const Tensor &coordinates,
                                       const std::vector<long> &outputShape) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, coordinates}}); refused.failed())
    return refused;
  if (auto refused = checkVectorShape(outputShape, "output shape"))
    return *refused;
  // The kernel's checks on the output so sized, at the inputs' bounds, once
  // the coordinates are described (the config's rule reads fin alone).
  Tensor sized;
  setOutput(sized, outputShape, fin.type);
  if (coordinates.type != ElementType::invalid)
    if (auto refused = pillar::checkScatterArguments(roomView(sized), roomView(fin), roomView(coordinates),
                                                     OperandData::unchecked))
      return *refused;
  setOutput(fout, outputShape, fin.type);
  return LogicalResult::success();
}

} // namespace kxtl::native
