/*
 * Fills out with data, then combines updates into it at the positions indices names along one
 * axis. Each exported function passes its kernel through callBesideOutputs; the kernel checks its
 * operands, moves the scatter axis last if needed, takes working tensors, picks a loop by type,
 * and copies the result back to out. The second variant also converts updates of another type and
 * can accumulate f16 results in single precision. The loops index by raw position, so they rely on
 * the checks having run with the index values included.
 */
#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/native/scatter.h"
#include "kxtl/operand_separation.h"
#include "scatter/element_scatter_frame.h"
#include "scatter/scatter_checks.h"
#include "scatter/scatter_element_loop.h"
#include "scatter/scatter_element_v2_loop.h"

namespace kxtl::native {
namespace {

// An operand of invalid type passes this test and is left to the checks that follow.
bool isBoolOrUntyped(ElementType type) { return type == ElementType::bool8 || type == ElementType::invalid; }

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult scatterElementApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                         const std::string &);

// data is read into out before anything is combined, which lets it be out itself; indices and
// updates are still read during the walk.
LogicalResult ScatterElement(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long dim,
                             const std::string &reduce) {
  return callBesideOutputs<InputReading::firstInPlace>(&scatterElementApart, out, data, indices, updates, dim, reduce);
}

// Writes nothing and returns the first refusal. checkArguments goes first because the axis below
// is worked out from data's rank and dim.
LogicalResult checkScatterElementOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                          const Tensor &updates, long dim, const std::string &reduce,
                                          OperandData values) {
  if (auto refused = scatter::checkArguments(out, data, indices, updates, dim))
    return *refused;
  // Tests one direction only: bool8 data with an f32 out is refused here, while f32 data with a
  // bool8 out goes on to the later checks.
  if (data.type == ElementType::bool8 && !(isBoolOrUntyped(out.type) && isBoolOrUntyped(updates.type)))
    return LogicalResult::failure("if bool, input, output and update should be all bool");
  // The selection's keys, tested before anything is written.
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  if (auto refused = scatter::checkSelection(indices, out, mode, scatter::ReduceModes{}))
    return *refused;
  const long r = data.rank;
  // With rank 3, dim -1 becomes axis 2.
  const long axis = dim < 0 ? dim + r : dim;
  // ofOut, because the loop reads updates as out's own value type without converting.
  if (auto refused = scatter::checkOperands(out, data, indices, updates, axis, scatter::UpdateType::ofOut, values))
    return *refused;
  return LogicalResult::success();
}

static LogicalResult scatterElementApart(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                         long dim, const std::string &reduce) {
  if (LogicalResult refused =
          checkScatterElementOperands(out, data, indices, updates, dim, reduce, OperandData::checked);
      refused.failed())
    return refused;
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  // The loop walks the last dimension alone, so any other axis is moved there and ScatterElement
  // runs again on the rearranged tensors.
  if (axis != r - 1)
    return scatter::scatterWithAxisLast(&ScatterElement, out, data, indices, updates, axis, reduce);
  std::optional<scatter::WorkingTensors> work = scatter::makeWorkingTensors(out, indices, updates);
  if (!work)
    return scatter::noRoomForWorkingCopies();
  scatter::ElementScatterLoop loop = nullptr;
  selectElementType(indices.type, scatter::IndexTypes{},
                    [&](auto index) { loop = scatter::selectScatterElementLoop<decltype(index)::value>(out.type, mode); });
  // Both requests for room come before the first fill, so a failure returns before data is copied.
  std::optional<Tensor> source = scatter::copySourceFor(work->out, data);
  if (!source)
    return scatter::noRoomForWorkingCopies();
  // The checks admitted this type and mode, so a null loop means they disagree with the compiled
  // instances; trap stops before it is called.
  if (loop == nullptr)
    trap("Unexpected value");
  // Must precede the loop, which combines with what out holds. For data [1, 2, 3], indices [0, 0],
  // updates [10, 20] and add, element 0 goes 1, 11, 31 and the others keep data's values.
  fillIfNotSameView(work->out, *source);
  loop(work->indices, work->updates, work->out);
  fillIfNotSameView(out, work->out);
  return LogicalResult::success();
}

namespace {

// Whether indices' extents off the scatter axis leave a row for the walk to
// visit once that axis is moved last.
bool walksARow(const Tensor &indices, long axis) {
  // With axis 1, extents [0, 5] leave no row, while [4, 0] leave four rows that are each empty and
  // still count.
  for (long d = 0; d < indices.rank && d < Tensor::maxRank; ++d)
    if (d != axis && indices.shape[d] == 0)
      return false;
  return true;
}

bool isValueType(ElementType type) { return selectElementType(type, scatter::ElementValueTypes{}, [](auto) {}); }

// bool8 on one side of out and updates alone.
bool mixesBool(const Tensor &out, const Tensor &updates) {
  // True for bool8 beside f32; false for two bool8 and for si8 beside f32.
  return (updates.type == ElementType::bool8) != (out.type == ElementType::bool8);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult scatterElementV2Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                           const std::string &, bool);

LogicalResult ScatterElementV2(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long dim,
                               const std::string &reduce, bool accumulateInF32) {
  return callBesideOutputs<InputReading::firstInPlace>(&scatterElementV2Apart, out, data, indices, updates, dim, reduce,
                                                   accumulateInF32);
}

// Unlike the first variant, updates may differ in type from out, so each is tested against the
// value types by itself.
LogicalResult checkScatterElementV2Operands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                            const Tensor &updates, long dim, const std::string &reduce,
                                            OperandData values) {
  if (auto refused = scatter::checkArguments(out, data, indices, updates, dim))
    return *refused;
  if (data.type == ElementType::bool8 && !(isBoolOrUntyped(out.type) && isBoolOrUntyped(updates.type)))
    return LogicalResult::failure("if bool, input, output and update should be all bool");
  // The selection's keys, tested before anything is written.
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  if (!scatter::isIndexType(indices.type))
    return scatter::unknownElementType(indices.type);
  // updates comes first, so it is the type reported when both are unknown.
  for (ElementType type : {updates.type, out.type})
    if (!isValueType(type))
      return scatter::unknownElementType(type);
  if (!scatter::selectMode(mode, scatter::ReduceModes{}, [](auto) {}))
    return LogicalResult::failure("Unexpected value");
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  // bool8 beside another type has no conversion; a walk without rows never
  // meets it.
  if (mixesBool(out, updates) && walksARow(indices, axis))
    return LogicalResult::failure("unsupported type yet");
  // Refused even when indices has no rows, unlike the mixed types above.
  if (out.type == ElementType::bool8 && (mode == ScatterReduceMode::min || mode == ScatterReduceMode::max))
    return LogicalResult::failure("Bool only supports reductions: none, add, mul.");
  if (auto refused =
          scatter::checkOperands(out, data, indices, updates, axis, scatter::UpdateType::converted, values))
    return *refused;
  return LogicalResult::success();
}

static LogicalResult scatterElementV2Apart(Tensor &out, const Tensor &data, const Tensor &indices,
                                           const Tensor &updates, long dim, const std::string &reduce,
                                           bool accumulateInF32) {
  if (LogicalResult refused =
          checkScatterElementV2Operands(out, data, indices, updates, dim, reduce, OperandData::checked);
      refused.failed())
    return refused;
  const ScatterReduceMode mode = parseScatterReduceMode(reduce);
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  // The inner call passes -1, which resolves to the last axis, so this branch is not taken a
  // second time.
  if (axis != r - 1)
    return scatter::withAxisLast(out, data, indices, updates, axis,
                                 [&](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u) {
                                   return ScatterElementV2(o, d, i, u, -1, reduce, accumulateInF32);
                                 });
  std::optional<scatter::WorkingTensors> work = scatter::makeWorkingTensors(out, indices, updates);
  if (!work)
    return scatter::noRoomForWorkingCopies();
  // Matters for repeated targets: in f16, 2048 + 1 rounds back to 2048, so adding 1 twice changes
  // nothing, while in f32 the sum reaches 2050, which f16 can hold.
  const bool inF32 = out.type == ElementType::f16 && accumulateInF32 &&
                     (mode == ScatterReduceMode::add || mode == ScatterReduceMode::mul);
  std::optional<scatter::SinglePrecisionRow> row = scatter::SinglePrecisionRow::forOut(out, inF32);
  std::optional<Tensor> source = scatter::copySourceFor(work->out, data);
  // A missing row means no room; where single precision is not used, the row is present but empty.
  if (!row || !source)
    return scatter::noRoomForWorkingCopies();
  scatter::ScatterElementV2Kernel kernel = nullptr;
  // Mixed bool8 gets past the checks only when there is no row to walk. The kernel then stays null
  // and the call just copies data to out.
  if (!mixesBool(out, updates)) {
    selectElementType(indices.type, scatter::IndexTypes{}, [&](auto index) {
      kernel = scatter::selectScatterElementV2Driver<decltype(index)::value>(updates.type, out.type);
    });
    if (kernel == nullptr)
      trap("Unexpected value");
  }
  fillIfNotSameView(work->out, *source);
  if (kernel != nullptr) {
    // args holds pointers to locals and parameters, so it is valid only during this call. The flag
    // goes in as given, since the row template tests type and mode itself.
    const scatter::ScatterElementV2Args args{&work->indices, &work->updates, &work->out, &out, &accumulateInF32};
    kernel(mode, args, row->elements());
  }
  // Runs without a kernel too, so out receives data even when nothing was scattered.
  fillIfNotSameView(out, work->out);
  return LogicalResult::success();
}

} // namespace kxtl::native
