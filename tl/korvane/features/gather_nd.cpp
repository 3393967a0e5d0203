// KorvaneGatherND: innermost rows of fin gathered by index tuples. Rows are
// copied as raw elements; only the index type is dispatched on.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "features_common.h"
#include "kxtl/contiguous.h"
#include "common/binary_checks.h"
#include "kxtl/korvane/features.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"

namespace kxtl::korvane {

using features::requireAllStorage;
using native::OperandData;

namespace {

template <typename Index>
std::vector<long> readTuple(const Tensor &indices, const std::vector<long> &at, long length) {
  const Tensor tuple = toContiguous(indices.getSubTensor(at));
  const auto values = tuple.getData<Index>();
  std::vector<long> widened(static_cast<std::size_t>(length));
  for (long k = 0; k < length; ++k)
    widened[static_cast<std::size_t>(k)] = static_cast<long>(values[static_cast<std::size_t>(k)]);
  return widened;
}

template <typename Visit>
bool dispatchIndexType(ElementType type, Visit &&visit) {
  switch (type) {
  case ElementType::si8: visit.template operator()<std::int8_t>(); return true;
  case ElementType::si16: visit.template operator()<std::int16_t>(); return true;
  case ElementType::si32: visit.template operator()<std::int32_t>(); return true;
  case ElementType::si64: visit.template operator()<std::int64_t>(); return true;
  default: return false;
  }
}

const char *const sameRank = "fin and indices should have same rank";
const char *const batchCount = "the num of the batch dimension of input should greater or equal 0";
const char *const batchShape = "fin and indices's batch shape miss";
const char *const tupleLength = "the size of the last dimension of index cannot be dynamic";

// The kernel's checks that need no index values, in order: the ranks, the
// tuple length and batch extents, fout's shape and type, the index type, an
// addressed dimension without positions beside tuples to read (every index
// out of range), and, when the data is checked, storage for all three.
LogicalResult checkOperands(const Tensor &fout, const Tensor &fin, const Tensor &indices, OperandData data) {
  if (indices.rank != fin.rank)
    return LogicalResult::failure(sameRank);
  const long r = static_cast<long>(fin.rank);
  // A tuple of no entries would address a whole data block, not a row.
  if (r <= 0 || indices.shape[r - 1] <= 0)
    return LogicalResult::failure(tupleLength);
  const long length = indices.shape[r - 1];
  const long batches = r - 1 - length;
  if (batches < 0)
    return LogicalResult::failure(batchCount);
  for (long i = 0; i < batches; ++i)
    if (indices.shape[i] != fin.shape[i])
      return LogicalResult::failure(batchShape);
  if (fout.rank != r)
    return LogicalResult::failure("fout and indices's shape miss");
  for (long i = 0; i < r - 1; ++i)
    if (indices.shape[i] != fout.shape[i])
      return LogicalResult::failure("fout and indices's shape miss");
  // The row copy is raw: a different last extent or element type would cut
  // rows short or reinterpret them.
  if (fout.shape[r - 1] != fin.shape[r - 1])
    return LogicalResult::failure("fout and fin's last dimension miss");
  if (fout.type != fin.type)
    return LogicalResult::failure("fout and fin should have same element type");
  if (!dispatchIndexType(indices.type, []<typename>() {}))
    return image::unknownElementType(indices.type);
  const std::vector<long> tupleShape(indices.shape, indices.shape + r - 1);
  if (image::outerCount(tupleShape) != 0)
    for (long k = 0; k < length; ++k)
      if (fin.shape[batches + k] == 0)
        return LogicalResult::failure(
            fmt::format("index 0 out of range for dimension {} of size 0", batches + k));
  if (data == OperandData::checked)
    return requireAllStorage({{&fin, "fin"}, {&indices, "indices"}, {&fout, "fout"}});
  return LogicalResult::success();
}

} // namespace

LogicalResult KorvaneGatherNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}}); refused.failed())
    return refused;
  if (!allStaticShapes({fin}))
    return LogicalResult::failure("KorvaneGatherND input should not have dynamic shape");
  if (indices.rank <= 0 || indices.shape[indices.rank - 1] <= 0)
    return LogicalResult::failure(tupleLength);
  if (indices.rank != fin.rank)
    return LogicalResult::failure(sameRank);
  const long r = static_cast<long>(fin.rank);
  const long batches = r - 1 - indices.shape[r - 1];
  if (batches < 0)
    return LogicalResult::failure(batchCount);
  for (long i = 0; i < batches; ++i)
    if (indices.shape[i] != fin.shape[i])
      return LogicalResult::failure(batchShape);
  Tensor sized;
  sized.rank = r;
  for (long i = 0; i < r - 1; ++i)
    sized.shape[i] = indices.shape[i];
  sized.shape[r - 1] = fin.shape[r - 1];
  sized.type = fin.type;
  // The kernel's checks on the output so sized, extents not known yet at
  // their bounds.
  if (LogicalResult refused = checkOperands(roomView(sized), fin, roomView(indices), OperandData::unchecked);
      refused.failed())
    return refused;
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult korvaneGatherNDApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult KorvaneGatherND(Tensor &fout, const Tensor &fin, const Tensor &indices) {
  return callBesideOutputs<InputReading::elements>(&korvaneGatherNDApart, fout, fin, indices);
}

static LogicalResult korvaneGatherNDApart(Tensor &fout, const Tensor &fin, const Tensor &indices) {
  if (LogicalResult refused = checkOperands(fout, fin, indices, OperandData::checked); refused.failed())
    return refused;
  const long r = static_cast<long>(fin.rank);
  const long length = indices.shape[r - 1];
  const long batches = r - 1 - length;

  const std::vector<long> tupleShape(indices.shape, indices.shape + r - 1);
  const std::vector<long> strides = getStrides(tupleShape, 1);
  const long tuples = image::outerCount(tupleShape);
  LogicalResult outcome = LogicalResult::success();
  dispatchIndexType(indices.type, [&]<typename Index>() {
    // Every index is checked before the first row is written.
    for (long p = 0; p < tuples && outcome.succeeded; ++p) {
      const std::vector<long> at = getCoord(p, tupleShape, strides);
      const std::vector<long> tuple = readTuple<Index>(indices, at, length);
      for (long k = 0; k < length; ++k) {
        const long size = fin.shape[batches + k];
        if (tuple[static_cast<std::size_t>(k)] < 0 || tuple[static_cast<std::size_t>(k)] >= size) {
          outcome = LogicalResult::failure(fmt::format("index {} out of range for dimension {} of size {}",
                                                       tuple[static_cast<std::size_t>(k)], batches + k, size));
          break;
        }
      }
    }
    if (outcome.failed())
      return;
    for (long p = 0; p < tuples; ++p) {
      const std::vector<long> at = getCoord(p, tupleShape, strides);
      const std::vector<long> tuple = readTuple<Index>(indices, at, length);
      Tensor destination = fout.getSubTensor(at);
      const Tensor source =
          fin.getSubTensor(ude::ArrayRef<long>(at.data(), static_cast<std::size_t>(batches))).getSubTensor(tuple);
      fillIfNotSameView(destination, source);
    }
  });
  return outcome;
}

} // namespace kxtl::korvane
