/*
 * Replaces each element of out that an index reaches by the mean of its data value and the updates
 * that land on it; the other elements take data's value. Both exported entries hand their operands
 * through callBesideOutputs to a static counterpart, which runs the checks before anything is
 * written. With the scatter axis last, the work goes to scatterMeanAlongLastAxis; otherwise the
 * entry is called again on operands with that axis moved last. The V2 form also converts updates
 * of another type and can sum f16 in single precision.
 */
#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/native/scatter.h"
#include "kxtl/operand_separation.h"
#include "scatter/element_scatter_frame.h"
#include "scatter/scatter_checks.h"
#include "scatter/scatter_mean_v2_loop.h"

namespace kxtl::native {
namespace {

// The mean along out's last axis, once every check has passed: the working
// views, the count tensor, the single-precision row and any copy of data are
// allocated before out is written, so a refusal leaves it as it was.
LogicalResult scatterMeanAlongLastAxis(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                       bool accumulateF16InF32) {
  std::optional<scatter::WorkingTensors> work = scatter::makeWorkingTensors(out, indices, updates);
  std::optional<std::shared_ptr<Storage>> counts = scatter::makeRowCounts(out);
  std::optional<scatter::SinglePrecisionRow> row =
      scatter::SinglePrecisionRow::forOut(out, out.type == ElementType::f16 && accumulateF16InF32);
  // The copy of data is made against the working out, so it can only be asked for once the working
  // views exist; a missing view gives nullopt here and is refused below with the others.
  std::optional<Tensor> source = work ? scatter::copySourceFor(work->out, data) : std::nullopt;
  if (!work || !counts || !row || !source)
    return scatter::noRoomForWorkingCopies();
  scatter::ScatterMeanV2Kernel kernel = nullptr;
  // The index type becomes a template argument through the tag, while update and output types are
  // matched at run time inside the selected function.
  selectElementType(indices.type, scatter::IndexTypes{}, [&](auto index) {
    kernel = scatter::selectScatterMeanV2Driver<decltype(index)::value>(updates.type, out.type);
  });
  // The operand checks admit the listed types only, so a null kernel here means that the checks
  // and the type lists no longer agree.
  if (kernel == nullptr)
    trap("Unexpected value");
  // The kernel adds onto what a row already holds, so data must be in place first: data 4 with
  // updates 5 and 9 gives 18 over 3 hits, so 6.
  fillIfNotSameView(work->out, *source);
  kernel({work->indices, work->updates, work->out, static_cast<long *>((*counts)->data), out, accumulateF16InF32,
          row->elements().data()});
  // Needed when the kernel worked on a view other than out; without it the means would stay in the
  // working tensor.
  fillIfNotSameView(out, work->out);
  return LogicalResult::success();
}

// The empty body is enough, as only the returned match is used.
bool isMeanValueType(ElementType type) { return selectElementType(type, scatter::MeanValueTypes{}, [](auto) {}); }

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult scatterMeanApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                      const std::string &);

LogicalResult ScatterMean(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long dim,
                          const std::string &reduce) {
  return callBesideOutputs<InputReading::firstInPlace>(&scatterMeanApart, out, data, indices, updates, dim, reduce);
}

LogicalResult checkScatterMeanOperands(const Tensor &out, const Tensor &data, const Tensor &indices,
                                       const Tensor &updates, long dim, const std::string &reduce, bool converting,
                                       OperandData values) {
  if (auto refused = scatter::checkArguments(out, data, indices, updates, dim))
    return *refused;
  if (reduce != "mean")
    return LogicalResult::failure(
        converting ? "the kernel only support mean mode, because need to initialize the calculation tensor in kernel"
                   : "the kernel only support mean mode");
  // The selection's keys, tested before anything is written.
  if (!scatter::isIndexType(indices.type))
    return scatter::unknownElementType(indices.type);
  // Converted updates have a type of their own.
  if (converting && !isMeanValueType(updates.type))
    return scatter::unknownElementType(updates.type);
  // Tested in both forms; without conversion the updates are held to out's type by the operand
  // check below.
  if (!isMeanValueType(out.type))
    return scatter::unknownElementType(out.type);
  const long r = data.rank;
  // For rank 3, dim -1 becomes axis 2.
  const long axis = dim < 0 ? dim + r : dim;
  const scatter::UpdateType updateType = converting ? scatter::UpdateType::converted : scatter::UpdateType::ofOut;
  if (auto refused = scatter::checkOperands(out, data, indices, updates, axis, updateType, values))
    return *refused;
  return LogicalResult::success();
}

static LogicalResult scatterMeanApart(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                      long dim, const std::string &reduce) {
  if (LogicalResult refused =
          checkScatterMeanOperands(out, data, indices, updates, dim, reduce, false, OperandData::checked);
      refused.failed())
    return refused;
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  // The nested call arrives with its axis last, so it takes the direct path and the recursion ends
  // after one step.
  if (axis != r - 1)
    return scatter::scatterWithAxisLast(&ScatterMean, out, data, indices, updates, axis, reduce);
  return scatterMeanAlongLastAxis(out, data, indices, updates, false);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult scatterMeanV2Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                        const std::string &, bool);

LogicalResult ScatterMeanV2(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long dim,
                            const std::string &reduce, bool accumulateF16InF32) {
  return callBesideOutputs<InputReading::firstInPlace>(&scatterMeanV2Apart, out, data, indices, updates, dim, reduce,
                                                   accumulateF16InF32);
}

static LogicalResult scatterMeanV2Apart(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates,
                                        long dim, const std::string &reduce, bool accumulateF16InF32) {
  if (LogicalResult refused =
          checkScatterMeanOperands(out, data, indices, updates, dim, reduce, true, OperandData::checked);
      refused.failed())
    return refused;
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  if (axis != r - 1)
    return scatter::withAxisLast(out, data, indices, updates, axis,
                                 [&](Tensor &o, const Tensor &d, const Tensor &i, const Tensor &u) {
                                   // Passing -1 names the last axis of the moved operands,
                                   // whatever their rank; the lambda carries the flag along.
                                   return ScatterMeanV2(o, d, i, u, -1, reduce, accumulateF16InF32);
                                 });
  return scatterMeanAlongLastAxis(out, data, indices, updates, accumulateF16InF32);
}

} // namespace kxtl::native
