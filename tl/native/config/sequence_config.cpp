#include <climits>
#include <cstdint>

#include <fmt/format.h>

#include "config/axis_lists.h"
#include "config/sequence_sampling_config.h"
#include "kxtl/native/config/elementwise_config.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "matmul/rope_checks.h"
#include "move/move_checks.h"
#include "kxtl/negative_extent.h"
#include "reduce/along_axis.h"
#include "sort/sort_checks.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

std::uint64_t code(ElementType type) { return static_cast<std::uint64_t>(type); }

// The axis of dim on fin: (dim + r) % r. A rank-0 fin has no axis (the
// remainder would divide by zero) and a dim below -r gives a negative one.
std::optional<long> sortedAxis(const Tensor &fin, long dim) {
  const long r = fin.rank;
  if (r <= 0 || dim < -r)
    return std::nullopt;
  return wrappedAxis(dim, r);
}

LogicalResult noSortedAxis(const Tensor &fin, long dim) {
  return failure(fmt::format("dim {} out of range for fin rank {}", dim, fin.rank));
}

// The narrowest signed index type that holds c.
ElementType signedIndexType(long c, long low8, long low16, long low32) {
  if (c >= low8 && c <= 127)
    return ElementType::si8;
  if (c >= low16 && c <= 32767)
    return ElementType::si16;
  if (c >= low32 && c <= 2147483647L)
    return ElementType::si32;
  return ElementType::si64;
}

ElementType unsignedIndexType(long c) {
  if (c < 256)
    return ElementType::ui8;
  if (c < 65536)
    return ElementType::ui16;
  if (c < 4294967296L)
    return ElementType::ui32;
  return ElementType::ui64;
}

} // namespace

LogicalResult SortConfig(Tensor &values, Tensor &indices, const Tensor &fin, const long &dim, const bool &,
                         const bool &) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // Sort names one of fin's axes (TopK's dim wraps past them).
  const auto axis = axisInRange(dim, fin.rank);
  if (!axis)
    return noSortedAxis(fin, dim);
  const long c = fin.shape[*axis];
  const ElementType candidate = signedIndexType(c, LONG_MIN, LONG_MIN, LONG_MIN);
  const std::int64_t bits = getElementByteWidth(candidate) * 8;
  const bool keep = indices.type != ElementType::invalid && getElementByteWidth(indices.type) * 8 >= bits;
  const std::vector<long> shape = fin.getShape().vec();
  // The kernel's checks on the outputs so sized.
  Tensor sizedValues;
  Tensor sizedIndices;
  setOutput(sizedValues, shape, fin.type);
  setOutput(sizedIndices, shape, keep ? indices.type : candidate);
  if (LogicalResult refused = checkSortOperands(sizedValues, sizedIndices, fin); refused.failed())
    return refused;
  setOutput(values, shape, sizedValues.type);
  setOutput(indices, shape, sizedIndices.type);
  return LogicalResult::success();
}

LogicalResult TopKConfig(Tensor &values, Tensor &indices, const Tensor &fin, const long &k, const long &dim,
                         const bool &, const bool &) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const auto axis = sortedAxis(fin, dim);
  if (!axis)
    return noSortedAxis(fin, dim);
  const long c = fin.shape[*axis];
  const ElementType preset = indices.type;
  const bool signedPreset = preset == ElementType::invalid || getElementKind(preset) == ElementKind::signedInteger;
  const ElementType candidate =
      signedPreset ? signedIndexType(c, -128, -32768, -2147483648L) : unsignedIndexType(c);
  const bool keep = preset != ElementType::invalid && code(preset) >= code(candidate);
  std::vector<long> shape = fin.getShape().vec();
  shape[static_cast<std::size_t>(*axis)] = k;
  // The kernel's checks on the outputs so sized, extents not known yet at
  // their bounds.
  Tensor sizedValues;
  Tensor sizedIndices;
  setOutput(sizedValues, shape, fin.type);
  setOutput(sizedIndices, shape, keep ? preset : candidate);
  if (LogicalResult refused = checkTopKOperands(roomView(sizedValues), roomView(sizedIndices), roomView(fin), k,
                                                *axis, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(values, shape, sizedValues.type);
  setOutput(indices, shape, sizedIndices.type);
  return LogicalResult::success();
}

LogicalResult CumSumConfig(Tensor &fout, const Tensor &fin, long dim, bool, bool) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  const ElementType type = fout.type != ElementType::invalid ? fout.type : fin.type;
  // The kernel sums fin's type into fout's along an axis of fin.
  Tensor sized;
  setOutput(sized, fin.getShape().vec(), type);
  long axis = 0;
  if (LogicalResult refused = checkAxisScan(sized, fin, dim, "cumsum", axis, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, fin.getShape().vec(), type);
  return LogicalResult::success();
}

LogicalResult RopeConfig(Tensor &fout, const Tensor &fin, const Tensor &positionId) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, positionId}}); refused.failed())
    return refused;
  if (fin.type != ElementType::f32 && fin.type != ElementType::f16)
    return failure("dtype of fin should be float32 or float16");
  if (fin.rank != 3 && fin.rank != 4)
    return failure("rank of tensor must be 3 or 4 [batch, n_kv_head, seq_len, n_kv_dim]");
  if (positionId.type != ElementType::si64)
    return failure("dtype of position_id should be int64");
  if (positionId.rank != fin.rank - 2)
    return failure("rank of position should be 1 or 2 [batch, position_id]");
  const long seqLen = fin.shape[fin.rank - 2];
  if (positionId.shape[positionId.rank - 1] != seqLen)
    return failure(fmt::format("last dim of position_id must be equal to seq_len {}, got {}", seqLen,
                               positionId.shape[positionId.rank - 1]));
  // The forms it admits that the kernel does not compute (batched, f16, an
  // odd last extent) are refused here with the kernel's own message; the
  // fout it gives is fin itself.
  if (LogicalResult refused = checkRopeOperands(fin, fin, positionId); refused.failed())
    return refused;
  fout = fin;
  return LogicalResult::success();
}

LogicalResult KvCacheUpdateConfig(Tensor &fout, Tensor &cachedOut, const Tensor &cached, const Tensor &input,
                                  long position, long headRepeat) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, cached}, {1, input}}); refused.failed())
    return refused;
  if (input.type == ElementType::invalid || cached.type == ElementType::invalid)
    return failure("Invalid input");
  if (!isFloatType(input.type) || !isFloatType(cached.type))
    return failure("input and cached input must be float");
  if (input.rank < 3)
    return failure("input rank must greater equal 3");
  // A rank-0 cached has no last extent to compare nor head axis to repeat.
  if (cached.rank != input.rank)
    return failure("input rank must equal");
  const long r = input.rank;
  if (cached.shape[r - 1] != input.shape[r - 1])
    return failure("last dim must be equal");
  for (long i = 0; i < r - 2; ++i)
    if (input.shape[i] != -1 && input.shape[i] != cached.shape[i])
      return failure("input and cached must same except last 2 dim");
  std::vector<long> shape = cached.getShape().vec();
  const std::size_t headAxis = static_cast<std::size_t>(r - 3);
  // Wraps in unsigned arithmetic rather than overflowing.
  shape[headAxis] = static_cast<long>(static_cast<unsigned long>(shape[headAxis]) *
                                      static_cast<unsigned long>(headRepeat));
  // The kernel's checks on the outputs so sized, at the inputs' bounds.
  Tensor sizedFout, sizedCachedOut;
  setOutput(sizedFout, shape, cached.type);
  setOutput(sizedCachedOut, input.getShape().vec(), cached.type);
  if (LogicalResult refused =
          move::checkKvCacheOperands(roomView(sizedFout), roomView(sizedCachedOut), roomView(cached), roomView(input),
                                     position, headRepeat, OperandData::unchecked);
      refused.failed())
    return refused;
  setOutput(fout, shape, cached.type);
  setOutput(cachedOut, input.getShape().vec(), cached.type);
  return LogicalResult::success();
}

} // namespace kxtl::native
