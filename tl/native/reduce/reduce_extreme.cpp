// ReduceMax, ReduceMin, ReduceArgMax and ReduceArgMin: the frame's callbacks,
// the element-type rules and the first level of the type dispatch.
#include "common/binary_checks.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "reduce/extreme_dispatch.h"
#include "reduce/extreme_traits.h"
#include "reduce/reduce_frame.h"
#include "reduce/reduce_rows.h"
#include "reduce/reduce_type_checks.h"

namespace kxtl::native {

namespace {

// fin's type selects the unit of its instances; a type outside the eleven
// is refused by name.
LogicalResult dispatchExtreme(Extreme extreme, ExtremeResult result, Tensor &fout, const Tensor &fin) {
  LogicalResult outcome = unknownElementType(fin.type);
  selectElementType(fin.type, ExtremeTypes{}, [&](auto in) {
    outcome = reduceExtremeByOutput<decltype(in)::value>(extreme, result, fout, fin);
  });
  return outcome;
}

// A bool8 fin goes into a one-byte integer fout; any other fin into its own
// type, either side possibly undescribed; fin one of the eleven.
LogicalResult valueTypes(Extreme extreme, const Tensor &fout, const Tensor &fin) {
  if (fin.type == ElementType::bool8) {
    const ElementKind kind = getElementKind(fout.type);
    const bool oneByteInteger = fout.type != ElementType::invalid &&
                                (kind == ElementKind::signedInteger || kind == ElementKind::unsignedInteger) &&
                                getElementByteWidth(fout.type) == 1;
    if (!oneByteInteger)
      return LogicalResult::failure("if fin is bool, fout must be the int8");
  } else if (fin.type != fout.type && fin.type != ElementType::invalid && fout.type != ElementType::invalid) {
    return LogicalResult::failure(extreme == Extreme::max ? "reduce max fin and fout must be the same"
                                                          : "reduce min fin and fout must be the same");
  }
  return isListed(fin.type, ExtremeTypes{}) ? LogicalResult::success() : unknownElementType(fin.type);
}

// A position goes into a signed or unsigned integer (or bool8) fout; fin
// one of the eleven.
LogicalResult positionTypes(Extreme extreme, const Tensor &fout, const Tensor &fin) {
  const ElementKind kind = getElementKind(fout.type);
  if (fout.type == ElementType::invalid ||
      (kind != ElementKind::signedInteger && kind != ElementKind::unsignedInteger))
    return LogicalResult::failure(extreme == Extreme::max ? "reduce arg max fout must be integer"
                                                          : "reduce arg min fout must be integer");
  return isListed(fin.type, ExtremeTypes{}) ? LogicalResult::success() : unknownElementType(fin.type);
}

template <Extreme extreme, ExtremeResult result>
LogicalResult extremeCallback(Tensor &fout, const Tensor &fin) {
  const LogicalResult typed =
      result == ExtremeResult::value ? valueTypes(extreme, fout, fin) : positionTypes(extreme, fout, fin);
  return typed.failed() ? typed : dispatchExtreme(extreme, result, fout, fin);
}

constexpr ReduceCallback reduceMaxCallback = &extremeCallback<Extreme::max, ExtremeResult::value>;
constexpr ReduceCallback reduceMinCallback = &extremeCallback<Extreme::min, ExtremeResult::value>;
constexpr ReduceCallback reduceArgMaxCallback = &extremeCallback<Extreme::max, ExtremeResult::position>;
constexpr ReduceCallback reduceArgMinCallback = &extremeCallback<Extreme::min, ExtremeResult::position>;

} // namespace

LogicalResult checkReduceMaxTypes(const Tensor &fout, const Tensor &fin) {
  return valueTypes(Extreme::max, fout, fin);
}
LogicalResult checkReduceMinTypes(const Tensor &fout, const Tensor &fin) {
  return valueTypes(Extreme::min, fout, fin);
}
LogicalResult checkReduceArgMaxTypes(const Tensor &fout, const Tensor &fin) {
  return positionTypes(Extreme::max, fout, fin);
}
LogicalResult checkReduceArgMinTypes(const Tensor &fout, const Tensor &fin) {
  return positionTypes(Extreme::min, fout, fin);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMaxApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceMax(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceMaxApart, fout, fin, dims, keepDim);
}

static LogicalResult reduceMaxApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return reduceWithCallback(fout, fin, dims.data(), dims.size(), keepDim, reduceMaxCallback);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceMinApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceMin(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceMinApart, fout, fin, dims, keepDim);
}

static LogicalResult reduceMinApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return reduceWithCallback(fout, fin, dims.data(), dims.size(), keepDim, reduceMinCallback);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceArgMaxApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceArgMax(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceArgMaxApart, fout, fin, dims, keepDim);
}

static LogicalResult reduceArgMaxApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return reduceWithCallback(fout, fin, dims.data(), dims.size(), keepDim, reduceArgMaxCallback);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult reduceArgMinApart(Tensor &, const Tensor &, const std::vector<long> &, bool);

LogicalResult ReduceArgMin(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return callBesideOutputs<InputReading::elements>(&reduceArgMinApart, fout, fin, dims, keepDim);
}

static LogicalResult reduceArgMinApart(Tensor &fout, const Tensor &fin, const std::vector<long> &dims, bool keepDim) {
  return reduceWithCallback(fout, fin, dims.data(), dims.size(), keepDim, reduceArgMinCallback);
}

} // namespace kxtl::native
