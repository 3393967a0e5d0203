#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/native/scatter.h"
#include "scatter/element_scatter_frame.h"
#include "scatter/scatter_element_loop.h"

namespace kxtl::native {
namespace {

bool isBoolOrUntyped(ElementType type) { return type == ElementType::bool8 || type == ElementType::invalid; }

} // namespace

LogicalResult ScatterElement(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long dim,
                             const std::string &reduce) {
  if (auto refused = scatter::checkArguments(out, data, indices, updates, dim))
    return *refused;
  if (data.type == ElementType::bool8 && !(isBoolOrUntyped(out.type) && isBoolOrUntyped(updates.type)))
    return LogicalResult::failure("if bool, input, output and update should be all bool");
  // The selection's keys, tested before anything is written.
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  if (auto refused = scatter::checkSelection(indices, out, mode, scatter::ReduceModes{}))
    return *refused;
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  if (auto refused = scatter::checkOperands(out, data, indices, updates, axis))
    return *refused;

  if (axis != r - 1)
    return scatter::scatterWithAxisLast(&ScatterElement, out, data, indices, updates, axis, reduce);
  std::optional<scatter::WorkingTensors> work = scatter::makeWorkingTensors(out, indices, updates);
  if (!work)
    return scatter::noRoomForWorkingCopies();
  scatter::ElementScatterLoop loop = nullptr;
  selectElementType(indices.type, scatter::IndexTypes{},
                    [&](auto index) { loop = scatter::selectScatterElementLoop<decltype(index)::value>(out.type, mode); });
  if (loop == nullptr)
    trap("Unexpected value");
  fillIfNotSameView(work->out, data);
  loop(work->indices, work->updates, work->out);
  fillIfNotSameView(out, work->out);
  return LogicalResult::success();
}

} // namespace kxtl::native
