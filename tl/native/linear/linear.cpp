// Linear and LinearNoBias: the checks and the dispatch on the bias and
// fout's type.
#include "kxtl/native/linear.h"
#include "common/tensor_helpers.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/operand_separation.h"
#include "linear/linear_checks.h"
#include "linear/linear_loop.h"
#include "linear/operand_checks.h"

namespace kxtl::native {

namespace {

bool isLinearType(ElementType type) { return type == ElementType::f32 || type == ElementType::f16; }

long lastDim(const Tensor &tensor) { return tensor.rank > 0 ? tensor.shape[tensor.rank - 1] : 0; }
long firstDim(const Tensor &tensor) { return tensor.rank > 0 ? tensor.shape[0] : 0; }

} // namespace

LogicalResult checkLinearOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                  bool hasBias, OperandData data) {
  using LR = LogicalResult;
  if (fin.type == ElementType::invalid || fout.type == ElementType::invalid || weight.type == ElementType::invalid)
    return LR::failure("operands for conv must be valid");
  if (fin.type != weight.type)
    return LR::failure("fin and weight type must be same");
  if (!isLinearType(fin.type))
    return LR::failure("fin and weight can be f32, f16");
  if (hasBias && bias.type != weight.type)
    return LR::failure("bias must be same with fin");
  if (fin.rank > 0 && fout.rank > 0 && fin.rank != fout.rank)
    return LR::failure("rank of linear input and output must be same");
  if (weight.rank > 0 && weight.rank != 2)
    return LR::failure("rank of linear weight must be 2");
  if (lastDim(weight) != lastDim(fin))
    return LR::failure("channel number for linear weight and input must be same");
  if (lastDim(fout) != firstDim(weight))
    return LR::failure("channel number for linear weight and output must be same");
  // The loops address rows of the last two dimensions and write f32 or f16.
  if (fin.rank < 2 || fout.rank < 2 || weight.rank != 2)
    return LR::failure("rank of linear input and output must be at least 2");
  if (!isLinearType(fout.type))
    return LR::failure("fout can be f32, f16");
  for (long d = 0; d + 1 < fout.rank; ++d)
    if (fout.shape[d] != fin.shape[d])
      return LR::failure("leading dims of linear input and output must be same");
  if (hasBias && checkedElementCount(bias).value_or(0) < firstDim(weight))
    return LR::failure("bias must hold one value per output channel");
  if (data == OperandData::checked && (lacksStorage(fout) || lacksStorage(fin) || lacksStorage(weight)))
    return LR::failure("operands for linear must have storage");
  return LR::success();
}

namespace {

// On the bias (inside the instances), fout's type, then fin's.
void LinearDispatch(bool hasBias, const Tensor &fout, const LinearOperands &operands) {
  const bool singleIn = operands.in.type == ElementType::f32;
  if (fout.type == ElementType::f32) {
    if (singleIn)
      runLinearInstance<float, float>(operands, hasBias);
    else
      runLinearInstance<float, half>(operands, hasBias);
  } else if (singleIn) {
    runLinearInstance<half, float>(operands, hasBias);
  } else {
    runLinearInstance<half, half>(operands, hasBias);
  }
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult linearApart(Tensor &, const Tensor &, const Tensor &, const Tensor &);

LogicalResult Linear(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias) {
  return callBesideOutputs<InputReading::elements>(&linearApart, fout, fin, weight, bias);
}

static LogicalResult linearApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias) {
  const bool hasBias = bias.hasData() && bias.storage->data != nullptr;
  if (LogicalResult checked = checkLinearOperands(fout, fin, weight, bias, hasBias, OperandData::checked);
      !checked.succeeded)
    return checked;
  Tensor out = toInnerContiguous(fout);
  const Tensor in = toInnerContiguous(fin);
  const Tensor denseWeight = toInnerContiguous(weight);
  // The bias is read as O values in row-major order.
  const Tensor denseBias = hasBias ? toContiguous(bias) : Tensor();
  LinearDispatch(hasBias, fout, {out, in, denseWeight, denseBias});
  fillIfNotSameView(fout, out);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult linearNoBiasApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult LinearNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight) {
  return callBesideOutputs<InputReading::elements>(&linearNoBiasApart, fout, fin, weight);
}

static LogicalResult linearNoBiasApart(Tensor &fout, const Tensor &fin, const Tensor &weight) {
  return Linear(fout, fin, weight, Tensor());
}

} // namespace kxtl::native
