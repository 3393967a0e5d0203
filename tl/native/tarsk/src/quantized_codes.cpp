/*
 * Lets a kernel's integer step serve float tensors through temporary integer codes, and offers the
 * same checks to a config that has no data. The run path quantizes fin into fresh codes, passes
 * them to the caller's step and dequantizes the result into fout. The check path takes the same
 * three stages in the same order over code tensors without storage, so a failing stage gives the
 * same message on both paths. A config chooses between the plain integer checks and this float
 * form by the operand types.
 */
#include "quantized_codes.h"

#include <optional>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/negative_extent.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/strides.h"
#include "quant_kernel.h"
#include "tarsk_common.h"

namespace kxtl::native {

namespace {

ElementType codeType(long bits) { return bits == 8 ? ElementType::si8 : ElementType::si16; }

// A dense code tensor of the shape over fresh storage; none when the buffer
// cannot be had.
std::optional<Tensor> codeTensor(ude::ArrayRef<long> shape, long bits) {
  const ElementType type = codeType(bits);
  const std::int64_t width = getElementByteWidth(type);
  const std::int64_t bytes = getContiguousByteExtent(shape, width);
  // Cast to unsigned, a negative extent would ask for a huge buffer, so it is held at 0.
  std::shared_ptr<Storage> storage =
      Storage::createUninit(static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes), hostDevice, 0);
  if (storage == nullptr)
    return std::nullopt;
  const std::vector<long> strides = getStrides(shape, width);
  return Tensor(shape, strides, type, 0, std::move(storage));
}

} // namespace

StepForm stepFormOf(ElementType fout, ElementType fin) {
  if (isIntegerType(fout) && isIntegerType(fin))
    return StepForm::integer;
  // Mixed operands are refused: an si8 fout beside a float fin passes neither test.
  return isFloatType(fout) && isFloatType(fin) ? StepForm::quantized : StepForm::refused;
}

LogicalResult checkOnQuantizedCodes(const Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                    const IntegerStepCheck &step) {
  // Carries only shape, dense strides and type; the null storage is enough because these checks
  // read no elements.
  const auto described = [](const Tensor &like, ElementType type) {
    return Tensor(like.getShape(), getStrides(like.getShape(), getElementByteWidth(type)), type, 0, nullptr);
  };
  const Tensor codesOut = described(fout, codeType(codes.foutBits));
  const Tensor codesIn = described(fin, codeType(codes.finBits));
  quant::QuantCallPlan plan;
  if (quant::checkQcastOperands(codesIn, fin, {codes.finScale}, {codes.finZeroPoint}, false, 0, plan,
                                quant::StorageCheck::left)
          .failed())
    return LogicalResult::failure("Lut fin quantize failed");
  // The step's own message is dropped here in favour of the wrapper's.
  if (step(codesOut, codesIn).failed())
    return LogicalResult::failure("Quantize lut failed");
  if (quant::checkDcastOperands(fout, codesOut, {codes.foutScale}, {codes.foutZeroPoint}, false, 0, plan,
                                quant::StorageCheck::left)
          .failed())
    return LogicalResult::failure("Lut fout quantized failed");
  return LogicalResult::success();
}

LogicalResult configureByStepForm(Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                  const IntegerStepCheck &step) {
  // Sizing a copy first leaves fout unsized when a check refuses. It also gives an untyped fout
  // fin's type before the form is chosen.
  Tensor sized = fout;
  configureLikeInput(sized, fin);
  const Tensor out = roomView(sized);
  const Tensor in = roomView(fin);
  // Starts as a failure because the refused form runs no check and returns this value unchanged.
  LogicalResult checked = LogicalResult::failure("");
  switch (stepFormOf(out.type, in.type)) {
  case StepForm::integer:
    checked = step(out, in);
    break;
  case StepForm::quantized:
    checked = checkOnQuantizedCodes(out, in, codes, step);
    break;
  case StepForm::refused:
    break;
  }
  if (checked.failed())
    return checked;
  return configureLikeInput(fout, fin);
}

LogicalResult runOnQuantizedCodes(Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                  const IntegerStep &step) {
  // Codes are made only for tensors that hold their bytes: a shape alone,
  // however large, would be allocated for nothing.
  if (hasElements(fout) && (!fout.hasData() || fout.storage->data == nullptr))
    return LogicalResult::failure("Quantize lut failed");
  if (hasElements(fin) && (!fin.hasData() || fin.storage->data == nullptr))
    return LogicalResult::failure("Lut fin quantize failed");
  // The buffer starts uninitialised, so the step must write every code that Dcast later reads.
  std::optional<Tensor> codesOut = codeTensor(fout.getShape(), codes.foutBits);
  if (!codesOut)
    return LogicalResult::failure("Quantize lut failed");
  std::optional<Tensor> codesIn = codeTensor(fin.getShape(), codes.finBits);
  if (!codesIn)
    return LogicalResult::failure("Lut fin quantize failed");
  // Per tensor, rounded half to even through the f32 reciprocal of the scale.
  if (quant::Qcast(*codesIn, fin, {codes.finScale}, {codes.finZeroPoint}, false, 0, false, true).failed())
    return LogicalResult::failure("Lut fin quantize failed");
  // The step works on two separate buffers even when fout and fin share one, so writing output
  // codes cannot overwrite input codes still to be read.
  if (step(*codesOut, *codesIn).failed())
    return LogicalResult::failure("Quantize lut failed");
  if (quant::Dcast(fout, *codesOut, {codes.foutScale}, {codes.foutZeroPoint}, false, 0).failed())
    return LogicalResult::failure("Lut fout quantized failed");
  return LogicalResult::success();
}

} // namespace kxtl::native
