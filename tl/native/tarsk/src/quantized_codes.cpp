#include "quantized_codes.h"

#include <optional>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/strides.h"

namespace kxtl::native {

namespace {

// A dense code tensor of the shape over fresh storage; none when the buffer
// cannot be had.
std::optional<Tensor> codeTensor(ude::ArrayRef<long> shape, long bits) {
  const ElementType type = bits == 8 ? ElementType::si8 : ElementType::si16;
  const std::int64_t width = getElementByteWidth(type);
  const std::int64_t bytes = getContiguousByteExtent(shape, width);
  std::shared_ptr<Storage> storage =
      Storage::createUninit(static_cast<std::uint64_t>(bytes < 0 ? 0 : bytes), hostDevice, 0);
  if (storage == nullptr)
    return std::nullopt;
  const std::vector<long> strides = getStrides(shape, width);
  return Tensor(shape, strides, type, 0, std::move(storage));
}

} // namespace

LogicalResult runOnQuantizedCodes(Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                  const IntegerStep &step) {
  // Codes are made only for tensors that hold their bytes: a shape alone,
  // however large, would be allocated for nothing.
  if (hasElements(fout) && (!fout.hasData() || fout.storage->data == nullptr))
    return LogicalResult::failure("Quantize lut failed");
  if (hasElements(fin) && (!fin.hasData() || fin.storage->data == nullptr))
    return LogicalResult::failure("Lut fin quantize failed");
  std::optional<Tensor> codesOut = codeTensor(fout.getShape(), codes.foutBits);
  if (!codesOut)
    return LogicalResult::failure("Quantize lut failed");
  std::optional<Tensor> codesIn = codeTensor(fin.getShape(), codes.finBits);
  if (!codesIn)
    return LogicalResult::failure("Lut fin quantize failed");
  // Per tensor, rounded half to even through the f32 reciprocal of the scale.
  if (quant::Qcast(*codesIn, fin, {codes.finScale}, {codes.finZeroPoint}, false, 0, false, true).failed())
    return LogicalResult::failure("Lut fin quantize failed");
  if (step(*codesOut, *codesIn).failed())
    return LogicalResult::failure("Quantize lut failed");
  if (quant::Dcast(fout, *codesOut, {codes.foutScale}, {codes.foutZeroPoint}, false, 0).failed())
    return LogicalResult::failure("Lut fout quantized failed");
  return LogicalResult::success();
}

} // namespace kxtl::native
