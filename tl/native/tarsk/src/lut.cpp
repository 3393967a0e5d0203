#include "kxtl/native/lut.h"

#include "common/element_types.h"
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

// The integer step: checks, then the loop of the code types.
LogicalResult lutCompute(Tensor &fout, const Tensor &fin, const Tensor &table, long tableOffset) {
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
  if (!hasBytesForElements(fout) || !hasBytesForElements(fin))
    return LogicalResult::failure(tarsk_text::kNoData);
  // The span's length counts elements of the table's own type, whatever T.
  if (table.getData<unsigned char>().empty())
    return LogicalResult::failure("table must not be empty");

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
  if (isIntegerType(fout.type) && isIntegerType(fin.type))
    return lutCompute(fout, fin, table, tableOffset);
  if (!isFloatType(fout.type) || !isFloatType(fin.type))
    return LogicalResult::failure("");
  const QuantizedCodes codes{foutScale, foutZeroPoint, foutBits, finScale, finZeroPoint, finBits};
  return runOnQuantizedCodes(fout, fin, codes, [&](Tensor &codesOut, const Tensor &codesIn) {
    return lutCompute(codesOut, codesIn, table, tableOffset);
  });
}

LogicalResult LutConfig(Tensor &fout, const Tensor &fin, const Tensor &table, long, double, long, long, double, long,
                        long) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, table}}); refused.failed())
    return refused;
  return configureLikeInput(fout, fin);
}

} // namespace kxtl::native
