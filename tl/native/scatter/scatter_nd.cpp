#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/native/scatter.h"
#include "kxtl/operand_separation.h"
#include "scatter/element_scatter_frame.h"
#include "scatter/nd_scatter_frame.h"
#include "scatter/scatter_checks.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult scatterNDApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::string &);

LogicalResult ScatterND(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                        const std::string &reduce) {
  return callBesideOutputs<InputReading::firstInPlace>(&scatterNDApart, out, data, indices, updates, reduce);
}

LogicalResult checkScatterNDOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                     const Tensor &updates, const std::string &reduce) {
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  if (auto refused = scatter::checkSelection(indices, out, mode, scatter::ReduceModes{}))
    return *refused;
  if (data.type != out.type || updates.type != out.type)
    return LogicalResult::failure("data, updates and out element types differ");
  if (out.rank != data.rank || out.getShape() != data.getShape())
    return LogicalResult::failure("out and data shape miss");
  // Nothing to write, and no dimension to normalise a component against.
  if (checkedElementCount(out) == 0)
    return LogicalResult::success();
  const long k = scatter::tupleLength(indices);
  if (k > out.rank)
    return LogicalResult::failure("index tuples are longer than the input rank.");
  // A tuple has no negative length; the rank rule subtracts it.
  if (k < 0)
    return LogicalResult::failure("index tuples should not have a negative length.");
  // updates: indices' leading shape, then out's dimensions after the tuple.
  const long leading = indices.rank == 0 ? 0 : indices.rank - 1;
  if (updates.rank != leading + out.rank - k)
    return LogicalResult::failure("invalid update rank");
  for (long d = 0; d < updates.rank; ++d)
    if (updates.shape[d] != (d < leading ? indices.shape[d] : out.shape[d - leading + k]))
      return LogicalResult::failure("updates shape invalid");
  return LogicalResult::success();
}

static LogicalResult scatterNDApart(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                    const std::string &reduce) {
  if (LogicalResult refused = checkScatterNDOperands(out, data, indices, updates, reduce); refused.failed())
    return refused;
  if (checkedElementCount(out) == 0)
    return LogicalResult::success();
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  const scatter::NDScatterWalk walk = scatter::selectNDScatterWalkFor(indices.type, out.type, mode, false);
  if (walk == nullptr)
    trap("Unexpected value");
  return scatter::runNDScatter(walk, out, data, indices, updates, 0, true);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult inplaceScatterNDApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                           const std::string &, bool);

LogicalResult InplaceScatterND(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                               const std::string &reduce, bool flag1) {
  return callBesideOutputs<InputReading::firstInPlace>(&inplaceScatterNDApart, out, data, indices, updates, reduce, flag1);
}

static LogicalResult inplaceScatterNDApart(Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, const std::string &reduce, bool) {
  return scatterNDApart(out, data, indices, updates, reduce);
}

} // namespace kxtl::native
