/*
 * Works out the output's rank, extents and element type for the gather and scatter kernels from
 * the descriptors of their inputs. Each config first refuses ranks no tensor can have, because the
 * later lines index the extent arrays by rank, then makes its own shape tests and hands the shape
 * to sizeChecked. That helper runs the kernel's operand checks on a scratch descriptor and writes
 * fout once they pass. The element scatters share configureElementScatter, which the mean variants
 * reach through configureMeanScatter. The first refusal is returned at once, so the order of the
 * tests decides which message a caller sees.
 */
#include "config/gather_scatter_config.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "gather/gather_checks.h"
#include "scatter/scatter_checks.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

bool isStatic(const Tensor &tensor) { return allStaticShapes(ude::ArrayRef<Tensor>(tensor)); }

// A tensor takes part in a rank test when it is typed and not a scalar.
bool counts(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; }

// No value lets the config carry on; a value is the refusal to return. For a bool8 fin a name that
// parses to unknown is refused here too, while for other types it goes on to the kernel's checks.
std::optional<LogicalResult> checkBoolReduction(const Tensor &fin, const std::string &reduction) {
  const ScatterReduceMode mode = parseScatterReduceMode(reduction);
  if (fin.type == ElementType::bool8 && mode != ScatterReduceMode::none && mode != ScatterReduceMode::add &&
      mode != ScatterReduceMode::mul)
    return failure("Bool only supports reductions: none, add, mul.");
  return std::nullopt;
}

// fout of shape and type once the kernel's checks (check, given the output
// so sized and the inputs' extents not known yet at their bounds) pass.
template <typename Check>
LogicalResult sizeChecked(Tensor &fout, const std::vector<long> &shape, ElementType type, Check &&check) {
  // The checks see a separate descriptor, so fout is written only when nothing can fail any more.
  Tensor sized;
  setOutput(sized, shape, type);
  if (LogicalResult refused = check(roomView(sized)); refused.failed())
    return refused;
  // fout takes the shape as computed and not the roomView the checks were given, so extents not
  // known yet stay marked as such in the result.
  setOutput(fout, shape, type);
  return LogicalResult::success();
}

// Must be used before the shape reaches setOutput, which copies every extent into the fixed shape
// array without a bound of its own. Only configs that add ranks together need it; the others reuse
// the rank of an input.
LogicalResult outputRankTooLarge(long rank) {
  return failure(fmt::format("output rank {} exceeds {}", rank, Tensor::maxRank));
}

} // namespace

ScatterReduceMode parseScatterReduceMode(const std::string &reduction) {
  // The position in this list is the enum's value, so it must keep the order of ScatterReduceMode:
  // "add" is found at index 3, which is ScatterReduceMode::add.
  static constexpr std::array<std::string_view, 7> names = {"none", "min", "max", "add", "mul", "mean", "count"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (reduction == names[i])
      return static_cast<ScatterReduceMode>(i);
  return ScatterReduceMode::unknown;
}

// The output is indices without its last axis, followed by the axes of fin that an index tuple
// does not reach. With fin [2, 3, 4], indices [2, 5, 1] and batchDim 1, v is 1, the rank is 3 + 3
// - 1 - 1 - 1 = 3 and the shape is [2, 5, 4].
LogicalResult GatherNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, long batchDim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}}); refused.failed())
    return refused;
  // Only fin has to be static. Leading extents of indices may be not known yet and pass into the
  // output shape as they stand.
  if (!isStatic(fin))
    return failure("GatherND input should not have dynamic shape");
  // A negative batchDim would take fin's extents from before its first axis;
  // it also keeps a rank-0 indices from having its last extent read.
  if (batchDim < 0 || batchDim >= fin.rank || batchDim >= indices.rank)
    return failure("invalid batchDim attribute");
  const long v = indices.shape[indices.rank - 1];
  // v is how many axes of fin one index tuple names. The output rank depends on it, so it must be
  // known here, and 0 is refused along with the negative extents.
  if (v <= 0)
    return failure("the size of the last dimension of index cannot be dynamic");
  // The tuple covers axes batchDim to batchDim + v - 1 of fin, so those must exist. This also
  // keeps the start of the copy loop below within fin's rank.
  if (fin.rank - batchDim < v)
    return failure("invalid input rank or indices shape");
  const long outRank = indices.rank + fin.rank - batchDim - v - 1;
  // A single tuple that picks one element leaves no output axis: fin [4] with indices [1] gives 1
  // + 1 - 0 - 1 - 1 = 0, which is refused and not sized as a scalar.
  if (indices.rank <= 0 || fin.rank <= 0 || outRank <= 0)
    return failure("input, indices and output tensors need to have rank larger than 0.");
  if (outRank > Tensor::maxRank)
    return outputRankTooLarge(outRank);
  std::vector<long> shape(indices.shape, indices.shape + indices.rank - 1);
  for (long axis = batchDim + v; axis < fin.rank; ++axis)
    shape.push_back(fin.shape[axis]);
  return sizeChecked(fout, shape, fin.type, [&](const Tensor &sized) {
    // fin is static by now, so indices is the only input that goes through roomView.
    return checkGatherNDOperands(sized, fin, roomView(indices), batchDim, OperandData::unchecked);
  });
}

namespace {

// The checks GatherElements and IndexSelect share: a dim on an axis of fin.
std::optional<LogicalResult> checkGatherDim(const Tensor &fin, long dim) {
  if (fin.rank <= 0)
    return failure("input rank0 tensor error");
  // Negative dims count from the end, so a rank-3 fin takes -3 to 2. The dim itself is not
  // normalised here; a caller that needs the axis does that.
  if (dim < -fin.rank || dim >= fin.rank)
    return failure("dim out of range");
  return std::nullopt;
}

} // namespace

// The output has the shape of index, with its extents not known yet carried over. Only the element
// type comes from fin.
LogicalResult GatherElementsConfig(Tensor &fout, const Tensor &fin, const Tensor &index, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, index}}); refused.failed())
    return refused;
  if (auto refused = checkGatherDim(fin, dim))
    return *refused;
  if (!isStatic(fin))
    return failure("GatherElements input should not have dynamic shape");
  // The ranks are compared only when both tensors are typed and have axes; an untyped or rank-0
  // index goes on to the kernel's checks.
  if (fin.type != ElementType::invalid && index.type != ElementType::invalid && fin.rank > 0 && index.rank > 0 &&
      fin.rank != index.rank)
    return failure("input and index ranks do not match");
  return sizeChecked(fout, index.getShape().vec(), fin.type, [&](const Tensor &sized) {
    return checkGatherElementsOperands(sized, fin, roomView(index), dim, OperandData::unchecked);
  });
}

// The selected axis of fin is replaced by all the axes of index. With fin [2, 3, 4], index [5, 6]
// and dim -2 the axis is 1 and the output is [2, 5, 6, 4]; a rank-0 index drops the axis and gives
// [2, 4].
LogicalResult IndexSelectConfig(Tensor &fout, const Tensor &fin, const Tensor &index, long dim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, index}}); refused.failed())
    return refused;
  if (auto refused = checkGatherDim(fin, dim))
    return *refused;
  if (!isStatic(fin))
    return failure("IndexSelect input should not have dynamic shape");
  const long axis = dim < 0 ? dim + fin.rank : dim;
  const long outRank = fin.rank - 1 + index.rank;
  if (outRank > Tensor::maxRank)
    return outputRankTooLarge(outRank);
  std::vector<long> shape(fin.shape, fin.shape + axis);
  for (long extent : index.getShape())
    shape.push_back(extent);
  for (long i = axis + 1; i < fin.rank; ++i)
    shape.push_back(fin.shape[i]);
  return sizeChecked(fout, shape, fin.type, [&](const Tensor &sized) {
    return checkIndexSelectOperands(sized, fin, roomView(index), dim, OperandData::unchecked);
  });
}

// updates must have the leading axes of indices followed by the axes of fin that the index depth
// leaves whole. With fin [4, 5, 6] and indices [7, 2], n is 3, k is 2 and q is 1, so updates must
// be [7, 6]. The output has fin's shape whatever the other two hold.
LogicalResult ScatterNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                              const std::string &reduction) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}, {2, updates}}); refused.failed())
    return refused;
  if (!isStatic(fin))
    return failure("ScatterND inputs should not have dynamic shape");
  if (auto refused = checkBoolReduction(fin, reduction))
    return *refused;
  const long n = fin.rank;
  // The index depth k must name axes of fin (0..n), and indices must have a
  // last axis to hold it, or the shape tests read outside the shapes.
  const long k = indices.rank > 0 ? indices.shape[indices.rank - 1] : -1;
  if (k < 0 || k > n)
    return failure("indices shape invalid");
  const long q = indices.rank - 1;
  // This has to come before the two loops, which read updates.shape up to index q + n - k - 1.
  if (updates.rank != q + n - k)
    return failure("invalid update rank");
  // Extents are compared as stored, so one not known yet must have the same negative value in both
  // tensors.
  for (long i = 0; i < q; ++i)
    if (updates.shape[i] != indices.shape[i])
      return failure("updates shape invalid");
  for (long i = 0; i < n - k; ++i)
    if (updates.shape[q + i] != fin.shape[k + i])
      return failure("updates shape invalid");
  return sizeChecked(fout, fin.getShape().vec(), fin.type, [&](const Tensor &sized) {
    return checkScatterNDOperands(sized, fin, roomView(indices), roomView(updates), reduction);
  });
}

// The flag has no bearing on the output's descriptor, so it is dropped here.
LogicalResult InplaceScatterNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                     const std::string &reduction, bool) {
  return ScatterNDConfig(fout, fin, indices, updates, reduction);
}

// The index depth v is 1 or 2, and the last axis of fin is carried whole by updates. With fin [2,
// 5, 6, 8] and indices [2, 9, 2], v is 2, so axis 0 of both must agree (n - v - 1 = 1 leading
// axis) and updates must be [2, 9, 8].
LogicalResult KorvaneScatterNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                     const std::string &reduction) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}, {2, updates}}); refused.failed())
    return refused;
  if (!isStatic(fin))
    return failure("KorvaneScatterND inputs should not have dynamic shape");
  if (auto refused = checkBoolReduction(fin, reduction))
    return *refused;
  const long n = fin.rank;
  // A rank-0 indices has no last axis; it reads as a depth of 0.
  const long v = indices.rank > 0 ? indices.shape[indices.rank - 1] : 0;
  if (v != 1 && v != 2)
    return failure(fmt::format("The size of the last axis of indices can only be equal to 1 or 2, but get {}.", v));
  if (n < v + 1)
    return failure(fmt::format("finRank={} should greater than or equal to indicesShape[-1]+1={}.", n, v + 1));
  // Keeps the loop below inside indices: it reads n - v - 1 leading extents, and the depth axis
  // has to follow them.
  if (indices.rank < n - v)
    return failure(fmt::format("indicesRank={} should greater than or equal to finRank-indicesShape[-1]={}.",
                               indices.rank, n - v));
  for (long i = 0; i < n - v - 1; ++i)
    if (fin.shape[i] != indices.shape[i])
      return failure(fmt::format("finShape[{}]={} disagrees with indicesShape[{}]={}.", i, fin.shape[i], i,
                                 indices.shape[i]));
  // Under count the updates are not compared at all, which is what lets
  // KorvaneScatterNDNoUpdateConfig pass an empty tensor.
  if (parseScatterReduceMode(reduction) != ScatterReduceMode::count) {
    const long q = indices.rank - 1;
    // An updates tensor without the axes 0..q compared below (an absent one
    // included) is refused before they are read.
    if ((counts(updates) && counts(indices) && updates.rank != indices.rank) || updates.rank <= q)
      return failure(fmt::format("update's rank={} disagrees with indices's rank={}", updates.rank, indices.rank));
    for (long j = 0; j < q; ++j)
      if (updates.shape[j] != indices.shape[j])
        return failure(fmt::format("updateShape[{}]={} disagrees with indicesShape[{}]={}.", j, updates.shape[j], j,
                                   indices.shape[j]));
    if (updates.shape[q] != fin.shape[n - 1])
      return failure(fmt::format("updateShape[{}]={} disagrees with finShape[{}]={}.", q, updates.shape[q], n - 1,
                                 fin.shape[n - 1]));
  }
  return sizeChecked(fout, fin.getShape().vec(), fin.type, [&](const Tensor &sized) {
    return checkKorvaneScatterNDOperands(sized, fin, roomView(indices), roomView(updates), reduction);
  });
}

// With any reduction but count, the empty updates passed here are refused by
// KorvaneScatterNDConfig's rank test, if no earlier test fails.
LogicalResult KorvaneScatterNDNoUpdateConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                             const std::string &reduction) {
  return KorvaneScatterNDConfig(fout, fin, indices, Tensor{}, reduction);
}

namespace {

// ScatterElementConfig's checks, then check (the kernel's) on the output
// sized.
template <typename Check>
LogicalResult configureElementScatter(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                      const std::string &reduction, Check &&check) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}, {2, updates}}); refused.failed())
    return refused;
  // The reverse of the ND configs: indices and updates must be static, while fin may have extents
  // not known yet. The callers' checks therefore take fin through roomView and the other two as
  // they are.
  if (!isStatic(indices) || !isStatic(updates))
    return failure("Scatter inputs should not have dynamic shape");
  if (auto refused = checkBoolReduction(fin, reduction))
    return *refused;
  if (counts(fin) && counts(indices) && fin.rank != indices.rank)
    return failure("data, indices and update rank miss");
  if (counts(updates)) {
    // updates is measured against fin where fin counts, otherwise against indices; with neither
    // there is no rank to meet.
    const Tensor *reference = counts(fin) ? &fin : counts(indices) ? &indices : nullptr;
    if (reference != nullptr && updates.rank != reference->rank)
      return failure("data, indices and update rank miss");
  }
  // Tested ahead of the full shapes so that a differing last axis gets its own message. counts
  // ensures that rank - 1 is an axis.
  if (counts(indices) && counts(updates) && indices.shape[indices.rank - 1] != updates.shape[updates.rank - 1])
    return failure("Invalid tensor shape, indices and update must have same C axis");
  if (!mergeCommonShape({}, indices, updates))
    return failure("indices and updates should have the same shape.");
  return sizeChecked(fout, fin.getShape().vec(), fin.type, check);
}

} // namespace

// dim is not tested here, not even for its range; it goes to the kernel's check as given.
LogicalResult ScatterElementConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                   long dim, const std::string &reduction) {
  return configureElementScatter(fout, fin, indices, updates, reduction, [&](const Tensor &sized) {
    return checkScatterElementOperands(sized, roomView(fin), indices, updates, dim, reduction, OperandData::unchecked);
  });
}

LogicalResult ScatterElementV2Config(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                     long dim, const std::string &reduction, bool) {
  // Made before the mode test so that a bad rank is reported first; configureElementScatter makes
  // it again.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}, {2, updates}}); refused.failed())
    return refused;
  if (parseScatterReduceMode(reduction) == ScatterReduceMode::mean)
    return failure("mean mode use 'ScatterMeanV2' kernel");
  return configureElementScatter(fout, fin, indices, updates, reduction, [&](const Tensor &sized) {
    return checkScatterElementV2Operands(sized, roomView(fin), indices, updates, dim, reduction, OperandData::unchecked);
  });
}

namespace {

// ScatterMeanConfig's checks; converting tells the kernel whose checks
// follow on the output sized.
LogicalResult configureMeanScatter(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                   long dim, const std::string &reduction, bool converting) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}, {2, updates}}); refused.failed())
    return refused;
  if (parseScatterReduceMode(reduction) != ScatterReduceMode::mean)
    return failure("the kernel only support mean mode");
  // configureElementScatter would refuse bool8 with mean as well, but with its general message
  // about the supported reductions.
  if (fin.type == ElementType::bool8)
    return failure("Bool do not support mean mode");
  return configureElementScatter(fout, fin, indices, updates, reduction, [&](const Tensor &sized) {
    return checkScatterMeanOperands(sized, roomView(fin), indices, updates, dim, reduction, converting, OperandData::unchecked);
  });
}

} // namespace

LogicalResult ScatterMeanConfig(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                long dim, const std::string &reduction) {
  return configureMeanScatter(fout, fin, indices, updates, dim, reduction, false);
}

// Differs from ScatterMeanConfig only in passing converting as true; the unnamed flag does not
// affect the output's descriptor.
LogicalResult ScatterMeanV2Config(Tensor &fout, const Tensor &fin, const Tensor &indices, const Tensor &updates,
                                  long dim, const std::string &reduction, bool) {
  return configureMeanScatter(fout, fin, indices, updates, dim, reduction, true);
}

} // namespace kxtl::native
