#include "kxtl/native/lut.h"

#include "common/element_types.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "lut_loop.h"
#include "quantized_codes.h"
#include "tarsk_common.h"

namespace kxtl::native {

namespace {

// The code types of the lookup: output (and table) and input alike.
using LutCodeTypes = ElementTypes<ElementType::si8, ElementType::si16>;

bool isLutCodeType(ElementType type) {
  return selectElementType(type, LutCodeTypes{}, [](auto) {});
}

// Equal ranks and sizes where both tensors are typed and of rank 1 or more.
bool shapesAgree(const Tensor &fout, const Tensor &fin) {
  const bool compared =
      fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.rank >= 1 && fin.rank >= 1;
  return !compared || fout.getShape() == fin.getShape();
}

// The integer step's checks before it reads an entry, in its order;
// unchecked (its config), the data is not asked for and the table's
// entries are counted by its extents.
LogicalResult checkLutStep(const Tensor &fout, const Tensor &fin, const Tensor &table, OperandData data) {
  if (!shapesAgree(fout, fin))
    return LogicalResult::failure("shape mismatch");
  // An untyped table has no entries of fout's type either.
  if (table.type != fout.type)
    return LogicalResult::failure("type mismatch");
  if (!isLutCodeType(fout.type) || !isLutCodeType(fin.type))
    return LogicalResult::failure("fout and fin must be si8 or si16");
  // A rank-0 fin holds one element, which cannot cover a larger fout; a
  // rank-0 fout takes fin's first element, which must exist.
  const std::optional<std::int64_t> finCount = checkedElementCount(fin);
  const std::optional<std::int64_t> foutCount = checkedElementCount(fout);
  if (!finCount || !foutCount)
    return tooManyElements(!finCount ? "fin" : "fout");
  if (*finCount < *foutCount)
    return LogicalResult::failure("shape mismatch");
  const bool checked = data == OperandData::checked;
  if (checked && (!hasBytesForElements(fout) || !hasBytesForElements(fin)))
    return LogicalResult::failure(tarsk_text::kNoData);
  // The span's length counts elements of the table's own type, whatever T.
  if (checked ? table.getData<unsigned char>().empty() : checkedElementCount(table).value_or(1) == 0)
    return LogicalResult::failure("table must not be empty");
  return LogicalResult::success();
}

// The integer step: checks, then the loop of the code types.
LogicalResult lutCompute(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset) {
  if (LogicalResult checked = checkLutStep(fout, fin, table, OperandData::checked); checked.failed())
    return checked;

  const std::vector<long> tracePoint = copyTracePoint();
  selectElementType(fout.type, LutCodeTypes{}, [&](auto out) {
    using OutT = ElementOf<decltype(out)::value>;
    const ude::ArrayRef<OutT> entries = table.getData<OutT>();
    selectElementType(fin.type, LutCodeTypes{}, [&](auto in) {
      using InT = ElementOf<decltype(in)::value>;
      if (tracePoint.empty())
        lutLoop<OutT, InT, false>(fout, fin, entries, tableOffset, tracePoint);
      else
        lutLoop<OutT, InT, true>(fout, fin, entries, tableOffset, tracePoint);
    });
  });
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult lutApart(Tensor &, const Tensor &, const Tensor &, long, double, long, long, double, long, long);

LogicalResult Lut(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset, double foutScale,
                  long foutZeroPoint, long foutBits, double finScale, long finZeroPoint, long finBits) {
  return callBesideOutputs<InputReading::span>(&lutApart, fout, fin, table, tableOffset, foutScale, foutZeroPoint,
                                               foutBits, finScale, finZeroPoint, finBits);
}

static LogicalResult lutApart(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset, double foutScale,
                              long foutZeroPoint, long foutBits, double finScale, long finZeroPoint, long finBits) {
  const StepForm form = stepFormOf(fout.type, fin.type);
  if (form == StepForm::integer)
    return lutCompute(fout, fin, table, tableOffset);
  if (form == StepForm::refused)
    return LogicalResult::failure("");
  const QuantizedCodes codes{foutScale, foutZeroPoint, foutBits, finScale, finZeroPoint, finBits};
  return runOnQuantizedCodes(fout, fin, codes, [&](Tensor &codesOut, const Tensor &codesIn) {
    return lutCompute(codesOut, codesIn, table, tableOffset);
  });
}

LogicalResult LutConfig(Tensor &fout, const Tensor &fin, const Tensor &table, long, double foutScale,
                        long foutZeroPoint, long foutBits, double finScale, long finZeroPoint, long finBits) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, table}}); refused.failed())
    return refused;
  // The kernel's checks on the output so sized, at the inputs' bounds: the
  // integer step's, directly or over the codes of its float form, once the
  // table is described (the config's rule reads fin alone).
  if (table.type == ElementType::invalid)
    return configureLikeInput(fout, fin);
  const Tensor entries = roomView(table);
  return configureByStepForm(fout, fin, {foutScale, foutZeroPoint, foutBits, finScale, finZeroPoint, finBits},
                             [&](const Tensor &codesOut, const Tensor &codesIn) {
                               return checkLutStep(codesOut, codesIn, entries, OperandData::unchecked);
                             });
}

} // namespace kxtl::native
