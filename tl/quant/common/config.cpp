/*
 * Picks the output element type for each quantizing and dequantizing config and checks the call's
 * operands before any kernel runs. Each of these configs hands configureChecked an output type and
 * a callback; the callback runs the shared operand check from quant_kernel.cpp on the sized output
 * and fills a QuantCallPlan. All of them pass StorageCheck::left, so missing buffers are no reason
 * for refusal at this stage. Scast has its config and its kernel here, and both take their type
 * rule from scastTypeFault so that they cannot disagree.
 */
#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kxtl/quant/kernels.h"
#include "quant_common.h"
#include "quant_kernel.h"

#include "kxtl/contiguous.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"

namespace kxtl::quant {

namespace {

// fin's rank and shape into fout; strides, offset and storage stay. A rank
// no tensor has is refused before its shape is read.
LogicalResult copyShape(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  fout.rank = fin.rank;
  // Only the first fin.rank extents are written, so entries of fout.shape beyond the new rank keep
  // their old values and must not be read.
  std::copy(fin.shape, fin.shape + fin.rank, fout.shape);
  return LogicalResult::success();
}

// dtype's type when it names one, else the fallback.
ElementType dtypeOr(const std::string &dtype, ElementType fallback) {
  // The lookup is exact, so a name such as "F32" is unknown and gives the fallback rather than an
  // error.
  const ElementType parsed = parseElementType(dtype);
  return parsed != ElementType::invalid ? parsed : fallback;
}

// Keeps f16 when the caller chose it; every other type, an unset one included, becomes f32.
ElementType f16OrF32(const Tensor &fout) {
  return fout.type == ElementType::f16 ? ElementType::f16 : ElementType::f32;
}

} // namespace

LogicalResult QuantizeConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                             const std::vector<long> &zeros, bool perAxis, long axis, bool) {
  // The type stays the one the caller set on fout, and the check refuses it unless it is si8, si16
  // or si32. The unnamed last bool has no effect here.
  return configureChecked<QuantCallPlan>(fout, fin, fout.type, [&](const Tensor &sized, QuantCallPlan &plan) {
    return checkQcastOperands(sized, fin, scales, zeros, perAxis, axis, plan, StorageCheck::left);
  });
}

LogicalResult QuantizeV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                               const std::vector<long> &zeros, bool perAxis, long axis, bool, std::string &dtype) {
  // A known dtype wins over the type already on fout: "si8" beside an si16 fout asks for si8.
  const ElementType type = dtypeOr(dtype, fout.type);
  return configureChecked<QuantCallPlan>(fout, fin, type, [&](const Tensor &sized, QuantCallPlan &plan) {
    return checkQuantizeV2Operands(sized, fin, scales, zeros, perAxis, axis, dtype, plan, StorageCheck::left);
  });
}

LogicalResult QcastConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeros, bool perAxis, long axis, bool, bool) {
  return configureChecked<QuantCallPlan>(fout, fin, fout.type, [&](const Tensor &sized, QuantCallPlan &plan) {
    return checkQcastOperands(sized, fin, scales, zeros, perAxis, axis, plan, StorageCheck::left);
  });
}

LogicalResult DequantizeConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                               const std::vector<long> &zeros, bool perAxis, long axis) {
  return configureChecked<QuantCallPlan>(fout, fin, f16OrF32(fout), [&](const Tensor &sized, QuantCallPlan &plan) {
    return checkDcastOperands(sized, fin, scales, zeros, perAxis, axis, plan, StorageCheck::left);
  });
}

LogicalResult DequantizeV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeros, bool perAxis, long axis, const std::string &dtype) {
  // Three choices in order: the named dtype, then f16 if fout already has it, then f32.
  const ElementType type = dtypeOr(dtype, f16OrF32(fout));
  return configureChecked<QuantCallPlan>(fout, fin, type, [&](const Tensor &sized, QuantCallPlan &plan) {
    return checkDequantizeV2Operands(sized, fin, scales, zeros, perAxis, axis, dtype, plan, StorageCheck::left);
  });
}

LogicalResult DcastConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeros, bool perAxis, long axis) {
  // The output type is fixed at f32, so unlike DequantizeConfig an f16 fout is not kept as f16.
  return configureChecked<QuantCallPlan>(fout, fin, ElementType::f32, [&](const Tensor &sized, QuantCallPlan &plan) {
    return checkDcastOperands(sized, fin, scales, zeros, perAxis, axis, plan, StorageCheck::left);
  });
}

namespace {

// Scast's rule of its types: integer elements of one width, copied bit for
// bit; its kernel and its config make it.
std::optional<std::string> scastTypeFault(const Tensor &fout, const Tensor &fin) {
  // Tested before the widths, since f32 and si32 are equally wide and would pass a width test
  // alone.
  if (!isIntegerType(fout.type) || !isIntegerType(fin.type))
    return fmt::format("scast casts integer elements only, got fout: {}, fin: {}", getElementTypeName(fout.type),
                       getElementTypeName(fin.type));
  if (fout.getElementByteWidth() != fin.getElementByteWidth())
    return std::string("input and output element widths differ");
  return std::nullopt;
}

} // namespace

// The host names fout's type; the config sizes it and judges the types.
LogicalResult ScastConfig(Tensor &fout, const Tensor &fin) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  // The types are judged before copyShape runs, so a refused call leaves fout's rank and shape as
  // they were.
  if (std::optional<std::string> fault = scastTypeFault(fout, fin))
    return LogicalResult::failure(*fault);
  return copyShape(fout, fin);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult scastApart(Tensor &, const Tensor &);

LogicalResult Scast(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&scastApart, fout, fin);
}

static LogicalResult scastApart(Tensor &fout, const Tensor &fin) {
  // This repeats the first test of scastTypeFault, so the optional dereferenced below always holds
  // a message. Type faults are thus reported before shape faults.
  if (!isIntegerType(fout.type) || !isIntegerType(fin.type))
    return LogicalResult::failure(*scastTypeFault(fout, fin));
  // The raw copy needs both views to cover the same elements of one width.
  if (fout.rank != fin.rank || !std::equal(fin.shape, fin.shape + fin.rank, fout.shape))
    return LogicalResult::failure("Invalid tensor shape, input and output must have same shape");
  // Both types are known to be integers by now, so only a width mismatch can be reported here,
  // after the shapes have matched.
  if (std::optional<std::string> fault = scastTypeFault(fout, fin))
    return LogicalResult::failure(*fault);
  // An extent of zero or less means nothing to copy, and returning before the storage test lets
  // empty tensors come without buffers.
  if (findNonPositiveDim(fin.getShape()) != fin.getShape().end())
    return LogicalResult::success();
  if (!fin.hasData() || !fout.hasData())
    return LogicalResult::failure("fin and fout must have storage");
  fillIfNotSameView(fout, fin);
  return LogicalResult::success();
}

} // namespace kxtl::quant
