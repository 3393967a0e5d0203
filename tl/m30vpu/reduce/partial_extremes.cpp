// ReduceMaxWithPartialSum and ReduceMinWithPartialSum: the reference
// reduction, then the reference elementwise extreme with psum, in place; and
// their Configs, which make the checks of both on the output they size.
#include "binary/arithmetic.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"
#include "reduce/reduce_type_checks.h"
#include "reduce_config.h"

namespace kxtl::m30vpu {

namespace {

using Reduction = LogicalResult (*)(Tensor &, const Tensor &, const std::vector<long> &, bool);
using Elementwise = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &);

LogicalResult reduceThenCombine(Reduction reduce, Elementwise combine, Tensor &fout, const Tensor &fin,
                                const Tensor &psum, const std::vector<long> &axes, bool keepDim) {
  // Reduced and combined in a copy of fout that takes its place only when
  // both succeed: a psum the combination refuses leaves fout as it was. An
  // fout without elements in its storage goes to the reduction, which
  // refuses it before writing.
  const bool copyable = fout.storage != nullptr && fout.storage->data != nullptr && fout.getElementByteWidth() > 0 &&
                        checkedElementCount(fout).value_or(0) > 0 && viewFitsStorage(fout);
  if (!copyable) {
    if (LogicalResult reduced = reduce(fout, fin, axes, keepDim); reduced.failed())
      return reduced;
    return combine(fout, fout, psum);
  }
  Tensor work = makeContiguousCopy(fout);
  if (LogicalResult reduced = reduce(work, fin, axes, keepDim); reduced.failed())
    return reduced;
  if (LogicalResult combined = combine(work, work, psum); combined.failed())
    return combined;
  fillIfNotSameView(fout, work);
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMaxWithPartialSumApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                                  bool);

LogicalResult ReduceMaxWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                      const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceMaxWithPartialSumApart, fout, fin, psum, axes, keepDim);
}

static LogicalResult reduceMaxWithPartialSumApart(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                  const std::vector<long> &axes, bool keepDim) {
  return reduceThenCombine(&native::ReduceMax, &native::Max, fout, fin, psum, axes, keepDim);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMinWithPartialSumApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                                  bool);

LogicalResult ReduceMinWithPartialSum(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                      const std::vector<long> &axes, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceMinWithPartialSumApart, fout, fin, psum, axes, keepDim);
}

static LogicalResult reduceMinWithPartialSumApart(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                                  const std::vector<long> &axes, bool keepDim) {
  return reduceThenCombine(&native::ReduceMin, &native::Min, fout, fin, psum, axes, keepDim);
}

namespace {

using TypeChecks = LogicalResult (*)(const Tensor &, const Tensor &);

// The reduction's checks on the output sized, then the extreme's with psum
// over it (extents not known yet as 1, as they broadcast).
LogicalResult configureExtreme(const char *kernel, TypeChecks reductionTypes, Tensor &fout, const Tensor &fin,
                               const Tensor &psum, const std::vector<long> &axes, bool keepDim) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, psum}}); refused.failed())
    return refused;
  return detail::configureReduction(kernel, fout, fin, axes, keepDim, [&](const Tensor &sized, const Tensor &in) {
    if (LogicalResult checked = reductionTypes(sized, in); checked.failed())
      return checked;
    // The extreme reads psum's elements, which the invalid type has none of;
    // its config refuses such an operand in these words.
    if (psum.type == ElementType::invalid)
      return LogicalResult::failure("lhs and rhs must both valid");
    return native::arithmetic::checkOperands<native::arithmetic::AllTypes>(
        sized, sized, native::dynamicExtentsAsOne(psum), native::OperandData::unchecked);
  });
}

} // namespace

LogicalResult ReduceMaxWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                            const std::vector<long> &axes, bool keepDim, std::int64_t) {
  return configureExtreme("ReduceMaxWithPartialSum", &native::checkReduceMaxTypes, fout, fin, psum, axes, keepDim);
}

LogicalResult ReduceMinWithPartialSumConfig(Tensor &fout, const Tensor &fin, const Tensor &psum,
                                            const std::vector<long> &axes, bool keepDim, std::int64_t) {
  return configureExtreme("ReduceMinWithPartialSum", &native::checkReduceMinTypes, fout, fin, psum, axes, keepDim);
}

} // namespace kxtl::m30vpu
