#include <fmt/format.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/native/scatter.h"
#include "kxtl/operand_separation.h"
#include "scatter/element_scatter_frame.h"
#include "scatter/nd_scatter_frame.h"
#include "scatter/scatter_checks.h"

namespace kxtl::native {
namespace {

// f32 data takes f16 updates in add, summed in single precision.
bool addsHalfUpdates(const Tensor &out, const Tensor &updates, ScatterReduceMode mode) {
  return mode == ScatterReduceMode::add && out.type == ElementType::f32 && updates.type == ElementType::f16;
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult korvaneScatterNDApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                           const std::string &);

LogicalResult KorvaneScatterND(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                               const std::string &reduce) {
  return callBesideOutputs<InputReading::firstInPlace>(&korvaneScatterNDApart, out, data, indices, updates, reduce);
}

LogicalResult checkKorvaneScatterNDOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, const std::string &reduce) {
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  if (auto refused = scatter::checkSelection(indices, out, mode, scatter::NDModes{}))
    return *refused;
  const bool counting = mode == ScatterReduceMode::count;
  const bool halfUpdates = addsHalfUpdates(out, updates, mode);
  if (data.type != out.type || (!counting && !halfUpdates && updates.type != out.type))
    return LogicalResult::failure("data, updates and out element types differ");
  if (out.rank != data.rank || out.getShape() != data.getShape())
    return LogicalResult::failure("out and data shape miss");
  if (checkedElementCount(out) == 0)
    return LogicalResult::success();
  // A tuple names the dimensions after the batch ones and before the last,
  // along which its update row runs.
  const long r = out.rank;
  // Tuples name one or two dimensions; a rank-0 indices names none.
  const long k = indices.rank > 0 ? indices.shape[indices.rank - 1] : 0;
  if (k != 1 && k != 2)
    return LogicalResult::failure(
        fmt::format("The size of the last axis of indices can only be equal to 1 or 2, but get {}.", k));
  if (k > r - 1)
    return LogicalResult::failure("index tuples are longer than the input rank.");
  const long batch = r - k - 1;
  const long leading = indices.rank == 0 ? 0 : indices.rank - 1;
  if (batch > leading)
    return LogicalResult::failure("indices lack the batch dimensions of out");
  for (long d = 0; d < batch; ++d)
    if (indices.shape[d] > out.shape[d])
      return LogicalResult::failure("batch dimensions of indices exceed out");
  if (!counting) {
    bool fits = updates.rank == leading + 1 && updates.shape[leading] == out.shape[r - 1];
    for (long d = 0; fits && d < leading; ++d)
      fits = updates.shape[d] == indices.shape[d];
    if (!fits)
      return LogicalResult::failure("updates shape invalid");
  }
  return LogicalResult::success();
}

static LogicalResult korvaneScatterNDApart(Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, const std::string &reduce) {
  if (LogicalResult refused = checkKorvaneScatterNDOperands(out, data, indices, updates, reduce); refused.failed())
    return refused;
  if (checkedElementCount(out) == 0)
    return LogicalResult::success();
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  const bool counting = mode == ScatterReduceMode::count;
  const bool halfUpdates = addsHalfUpdates(out, updates, mode);
  const long r = out.rank;
  const long k = indices.shape[indices.rank - 1];
  const long batch = r - k - 1;
  const long leading = indices.rank - 1;
  // One row runs per tuple position: a stride of 0 would have a few stored
  // tuples walked as many times as the host's extent says.
  for (long d = 0; d < leading; ++d)
    if (indices.strides[d] == 0 && indices.shape[d] > 1)
      return LogicalResult::failure("indices must not reach one index tuple from two positions");
  const scatter::NDScatterWalk walk = scatter::selectNDScatterWalkFor(indices.type, out.type, mode, halfUpdates);
  if (walk == nullptr)
    trap("Unexpected value");
  return scatter::runNDScatter(walk, out, data, indices, updates, batch, !counting);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult korvaneScatterNDNoUpdateApart(Tensor &, const Tensor &, const Tensor &, const std::string &);

LogicalResult KorvaneScatterNDNoUpdate(Tensor &out, const Tensor &data, const Tensor &indices,
                                       const std::string &reduce) {
  return callBesideOutputs<InputReading::firstInPlace>(&korvaneScatterNDNoUpdateApart, out, data, indices, reduce);
}

static LogicalResult korvaneScatterNDNoUpdateApart(Tensor &out, const Tensor &data, const Tensor &indices,
                                                   const std::string &reduce) {
  // Every other mode reads update rows, which this form has none of.
  if (parseScatterReduceMode(reduce) != ScatterReduceMode::count)
    return LogicalResult::failure("KorvaneScatterNDNoUpdate only supports count");
  return KorvaneScatterND(out, data, indices, Tensor{}, reduce);
}

} // namespace kxtl::native
