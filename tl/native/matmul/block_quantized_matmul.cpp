// The block-quantized matmul: an si32 MatMul of lhs and the transposed rhs,
// then the fused dynamic dequantize by the row scales.
#include <cstdint>
#include <numeric>
#include <vector>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/matmul.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/strides.h"

namespace kxtl::native {

namespace {

bool isFloatKind(ElementType type) { return type != ElementType::invalid && isFloatType(type); }

// The checks the config and the kernel share, in the config's order.
LogicalResult checkOperands(const Tensor &lhs, const Tensor &rhs, const Tensor &lscales, const Tensor &rscales) {
  if (lscales.type == ElementType::invalid)
    return LogicalResult::failure("scales must have float dtype");
  if (rscales.type != ElementType::invalid && rscales.type != lscales.type)
    return LogicalResult::failure("scales must have same dtype");
  if (!isFloatKind(lscales.type))
    return LogicalResult::failure("scales must have float dtype");
  const auto si8OrInvalid = [](const Tensor &t) { return t.type == ElementType::si8 || t.type == ElementType::invalid; };
  if (!si8OrInvalid(lhs) || !si8OrInvalid(rhs))
    return LogicalResult::failure("inputs must all be si8");
  if ((lscales.rank >= 1 && lscales.shape[lscales.rank - 1] != 1) ||
      (rscales.type != ElementType::invalid && rscales.rank >= 1 && rscales.shape[rscales.rank - 1] != 1))
    return LogicalResult::failure("lscales and rscales axis -1 must be 1");
  // The transpose exchanges rhs's last two axes.
  if (rhs.rank < 2)
    return LogicalResult::failure("rhs must have rank 2 or more");
  return LogicalResult::success();
}

Tensor swappedCopy(const Tensor &rhs) {
  Tensor swapped = rhs.hasData() ? makeContiguousCopy(rhs) : rhs;
  swapLastTwoAxes(swapped);
  return swapped;
}

} // namespace

void swapLastTwoAxes(Tensor &tensor) {
  std::vector<long> permutation(static_cast<std::size_t>(tensor.rank));
  std::iota(permutation.begin(), permutation.end(), 0L);
  std::swap(permutation[permutation.size() - 1], permutation[permutation.size() - 2]);
  tensor = toContiguous(tensor.permute(permutation));
}

LogicalResult BlockQuantizedTransRhsMatmulConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                 const Tensor &lscales, const Tensor &rscales) {
  if (LogicalResult checked = checkOperands(lhs, rhs, lscales, rscales); checked.failed())
    return checked;
  Tensor shaped = fout;
  if (LogicalResult shape = MatMulConfig(shaped, lhs, swappedCopy(rhs)); shape.failed())
    return shape;
  shaped.type = lscales.type;
  fout = shaped;
  return LogicalResult::success();
}

LogicalResult BlockQuantizedTransRhsMatmul(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &lscales,
                                           const Tensor &rscales) {
  if (LogicalResult checked = checkOperands(lhs, rhs, lscales, rscales); checked.failed())
    return checked;
  // The dequantize step writes f16 and f32 only: refuse other scale types
  // before any work.
  if (lscales.type != ElementType::f16 && lscales.type != ElementType::f32)
    return unknownElementType(fout.type);
  const Tensor swapped = swappedCopy(rhs);

  const std::vector<long> strides = getStrides(fout.getShape(), 4);
  std::uint64_t bytes = 4;
  for (long i = 0; i < fout.rank; ++i) {
    if (fout.shape[i] <= 0) {
      bytes = 0;
      break;
    }
    bytes += static_cast<std::uint64_t>(fout.shape[i] - 1) * static_cast<std::uint64_t>(strides[i]);
  }
  std::shared_ptr<Storage> storage = Storage::createUninit(bytes, hostDevice, 0);
  if (!storage)
    return LogicalResult::failure("cannot allocate the accumulator of the integer product");
  Tensor accumulator(fout.getShape(), strides, ElementType::si32, 0, std::move(storage));

  if (LogicalResult product = MatMul(accumulator, lhs, swapped); product.failed())
    return product;
  return quant::FuseDynamicDequantize(fout, accumulator, lscales, rscales, lscales.type);
}

} // namespace kxtl::native
