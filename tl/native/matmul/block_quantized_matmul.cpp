// The block-quantized matmul: an si32 MatMul of lhs and the transposed rhs,
// then the fused dynamic dequantize by the row scales.
#include <cstdint>
#include <numeric>
#include <vector>

#include "common/binary_checks.h"
#include "fuse_dequantize_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/matmul.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"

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
  // Nothing to swap below rank 2, no arrays for a rank above them, and a
  // view with data outside its storage cannot be read to be copied.
  if (tensor.rank < 2 || tensor.rank > Tensor::maxRank || (tensor.hasData() && !viewFitsStorage(tensor)))
    return;
  std::vector<long> permutation(static_cast<std::size_t>(tensor.rank));
  std::iota(permutation.begin(), permutation.end(), 0L);
  std::swap(permutation[permutation.size() - 1], permutation[permutation.size() - 2]);
  tensor = toContiguous(tensor.permute(permutation));
}

LogicalResult BlockQuantizedTransRhsMatmulConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                 const Tensor &lscales, const Tensor &rscales) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, lhs}, {1, rhs}, {2, lscales}, {3, rscales}});
      refused.failed())
    return refused;
  if (LogicalResult checked = checkOperands(lhs, rhs, lscales, rscales); checked.failed())
    return checked;
  // The integer product's shape; then the dequantize's checks of the
  // scales on it and on the output so sized.
  Tensor product = fout;
  product.type = ElementType::invalid;
  if (LogicalResult shape = MatMulConfig(product, lhs, swappedCopy(rhs)); shape.failed())
    return shape;
  product.type = ElementType::si32;
  Tensor shaped = product;
  shaped.type = lscales.type;
  if (LogicalResult refused =
          quant::checkFuseDynamicDequantizeOperands(shaped, product, lscales, rscales, lscales.type);
      refused.failed())
    return refused;
  fout = shaped;
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult blockQuantizedTransRhsMatmulApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                                       const Tensor &);

LogicalResult BlockQuantizedTransRhsMatmul(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &lscales,
                                           const Tensor &rscales) {
  return callBesideOutputs<InputReading::elements>(&blockQuantizedTransRhsMatmulApart, fout, lhs, rhs, lscales,
                                                   rscales);
}

static LogicalResult blockQuantizedTransRhsMatmulApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                       const Tensor &lscales, const Tensor &rscales) {
  if (LogicalResult checked = checkOperands(lhs, rhs, lscales, rscales); checked.failed())
    return checked;
  // The dequantize step writes f16 and f32 only: refuse other scale types
  // before any work.
  if (lscales.type != ElementType::f16 && lscales.type != ElementType::f32)
    return unknownElementType(fout.type);
  const Tensor swapped = swappedCopy(rhs);
  // The accumulator takes fout's shape: one unlike the product's (a host's
  // shape without data, of any size) is refused before it is sized.
  Tensor product = fout;
  product.type = ElementType::invalid;
  if (LogicalResult shape = MatMulConfig(product, lhs, swapped); shape.failed())
    return shape;
  if (product.getShape().vec() != fout.getShape().vec())
    return LogicalResult::failure("output shape miss");

  // Packed si32 strides and the byte extent; a shape too large for memory
  // must fail the allocation, not wrap around to a small buffer.
  std::vector<long> strides(static_cast<std::size_t>(fout.rank));
  constexpr std::uint64_t tooLarge = ~std::uint64_t{0};
  std::uint64_t running = 4;
  std::uint64_t bytes = 4;
  bool empty = false;
  for (long i = fout.rank; i-- > 0;) {
    strides[static_cast<std::size_t>(i)] = static_cast<long>(running);
    const std::uint64_t extent = fout.shape[i] < 0 ? 0 : static_cast<std::uint64_t>(fout.shape[i]);
    empty = empty || extent == 0;
    std::uint64_t span = 0;
    if (extent > 0 && (__builtin_mul_overflow(extent - 1, running, &span) || __builtin_add_overflow(bytes, span, &bytes)))
      bytes = tooLarge;
    if (__builtin_mul_overflow(running, extent, &running))
      running = tooLarge;
  }
  if (empty)
    bytes = 0;
  std::shared_ptr<Storage> storage = Storage::createUninit(bytes, hostDevice, 0);
  if (!storage)
    return LogicalResult::failure("cannot allocate the accumulator of the integer product");
  Tensor accumulator(fout.getShape(), strides, ElementType::si32, 0, std::move(storage));

  if (LogicalResult product = MatMul(accumulator, lhs, swapped); product.failed())
    return product;
  return quant::FuseDynamicDequantize(fout, accumulator, lscales, rscales, lscales.type);
}

} // namespace kxtl::native
