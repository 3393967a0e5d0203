/*
 * Sizes the outputs of the pooling and unpooling kernels. A forward pooling is treated as a
 * stencil whose window is described by kernelTensor: verifyStencilOperands works on a copy of
 * fout, an element-type rule is then applied to the sized result, and fout is assigned after both
 * pass. configurePool does this for average, max and indexed max pooling, while the Lp pooling
 * takes the same steps with its own messages and rebuilds fout with new strides. Unpooling works
 * out its sizes itself or takes them from the caller. Throughout, the lengths of the attribute
 * vectors are tested before they are indexed.
 */
#include <optional>
#include <string>

#include <fmt/format.h>

#include "config/stencil_config.h"
#include "pool/pool_types.h"
#include "kxtl/negative_extent.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// The window of a pooling as the stencil check reads it: rank S, the kernel
// sizes as shape, fin's type, no storage.
Tensor kernelTensor(const Tensor &fin, const LongVector &kernel) {
  Tensor tensor;
  tensor.rank = static_cast<std::int64_t>(kernel.size());
  // The second bound keeps the copy inside the fixed extent array whatever the length of kernel;
  // the configs here pass at most 3 sizes.
  for (std::size_t i = 0; i < kernel.size() && i < Tensor::maxRank; ++i)
    tensor.shape[i] = kernel[i];
  tensor.type = fin.type;
  return tensor;
}

// A pooling kernel's element-type rule, made on the fout its config sized.
using TypeFault = std::optional<std::string> (*)(const Tensor &fout, const Tensor &fin);



// The number of spatial axes is the length of kernel, and the other vectors must follow it: a 2d
// window needs 2 strides, 2 dilations and 4 pads. name goes into each message, so a stencil
// failure reads as one of the pooling that was asked for.
LogicalResult configurePool(const char *name, Tensor &fout, const Tensor &fin, const LongVector &kernel,
                   const LongVector &stride, const LongVector &pad, const LongVector &dilation, bool ceilMode,
                   TypeFault typeFault) {
  const auto refuse = [name](const char *text) { return failure(fmt::format("{} config error: {}", name, text)); };
  if (kernel.empty() || kernel.size() > 3)
    return refuse("Invalid dim for this op");
  if (stride.size() != kernel.size())
    return refuse("Invalid stride, size of stride must be the same as dim");
  if (pad.size() != 2 * kernel.size())
    return refuse("Invalid pad, size of pad must be double of dim");
  if (dilation.size() != kernel.size())
    return refuse("Invalid dilation, size of dilation must be the same as dim");
  // Starting from fout and not from an empty tensor lets the stencil check see what the caller
  // preset there, and a later refusal leaves fout as it was.
  Tensor sized = fout;
  LogicalResult result = verifyStencilOperands(sized, fin, kernelTensor(fin, kernel), stride, pad, dilation,
                                               static_cast<long>(kernel.size()), false, true, ceilMode, true);
  if (result.failed())
    return refuse(result.message.c_str());
  // Comes after the stencil check because the rule is about the output as sized, not as the caller
  // passed it.
  if (auto fault = typeFault(sized, fin))
    return refuse(fault->c_str());
  fout = sized;
  return result;
}

} // namespace

LogicalResult AvgPoolConfig(Tensor &fout, const Tensor &fin, const LongVector &kernel, const LongVector &stride,
                            const LongVector &pad, const LongVector &dilation, bool ceilMode) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configurePool("AvgPool", fout, fin, kernel, stride, pad, dilation, ceilMode, &pool::accumulatingPoolTypeFault);
}

LogicalResult MaxPoolConfig(Tensor &fout, const Tensor &fin, const LongVector &kernel, const LongVector &stride,
                            const LongVector &pad, const LongVector &dilation, bool ceilMode) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  return configurePool("MaxPool", fout, fin, kernel, stride, pad, dilation, ceilMode, &pool::maxPoolTypeFault);
}

LogicalResult MaxPoolWithIndicesChannelLastConfig(Tensor &fout, Tensor &indices, const Tensor &fin,
                                                  const LongVector &kernel, const LongVector &stride,
                                                  const LongVector &pad, const LongVector &dilation, bool ceilMode) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  LogicalResult result =
      configurePool("MaxPoolWithIndicesChannelLast", fout, fin, kernel, stride, pad, dilation, ceilMode, &pool::indexedMaxPoolTypeFault);
  if (result.failed())
    return result;
  // Written only after fout has been settled, so a refusal leaves both outputs alone. The indices
  // match the values extent for extent, including those not known yet, and are si64 whatever type
  // the caller had set.
  indices.rank = fout.rank;
  for (std::int64_t i = 0; i < fout.rank; ++i)
    indices.shape[i] = fout.shape[i];
  indices.type = ElementType::si64;
  return result;
}

LogicalResult LpPoolChannelLastConfig(Tensor &fout, const Tensor &fin, const LongVector &kernel,
                                      const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                                      float, bool ceilMode) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}}); refused.failed())
    return refused;
  if (fin.rank < 3 || fin.rank > 5)
    return failure("LpPoolChannelLast config error: only 1d/2d/3d pooling supported");
  // Here fin's rank sets the number of spatial axes, less one batch and one channel axis, where
  // configurePool takes it from kernel. A rank-4 fin gives S = 2, so kernel needs 2 sizes and pad
  // 4.
  const std::size_t S = static_cast<std::size_t>(fin.rank - 2);
  if (kernel.size() != S)
    return failure("LpPoolChannelLast config error: invalid kernel size");
  if (stride.size() != S)
    return failure("LpPoolChannelLast config error: invalid stride size");
  if (pad.size() != 2 * S)
    return failure("LpPoolChannelLastConfig error: invalid pad size");
  if (dilation.size() != S)
    return failure("LpPoolChannelLast config error: invalid dilation size");
  Tensor out = fout;
  LogicalResult result = verifyStencilOperands(out, fin, kernelTensor(fin, kernel), stride, pad, dilation,
                                               static_cast<long>(S), false, true, ceilMode, true);
  if (result.failed())
    return failure(fmt::format("LpPoolChannelLast config error: {}", result.message));
  // The kernel writes fin's type.
  Tensor typed = out;
  typed.type = fin.type;
  if (auto fault = pool::accumulatingPoolTypeFault(typed, fin))
    return failure(fmt::format("LpPoolChannelLast config error: {}", *fault));
  // fin's type whatever fout held, the strides following it.
  std::vector<long> sizes = out.getShape().vec();
  // This changes the extents of out, which is why sizes was copied first. The strides have to be
  // computed from static extents.
  makeShapeStatic(out);
  fout = Tensor(out.getShape(), getStrides(out.getShape(), fin.getElementByteWidth()), fin.type, 0, nullptr);
  // Puts back the extents as the stencil check left them, so those not known yet are marked again,
  // beside strides laid out for the static shape.
  for (std::size_t i = 0; i < sizes.size(); ++i)
    fout.shape[i] = sizes[i];
  return result;
}

// outputShape is either all positive and taken as given, or all zero, which asks for each spatial
// size to be derived as (X - 1) * stride + kernel - pad. With X = 4, stride 2, kernel 3 and pad 1
// that is 3 * 2 + 3 - 1 = 8. Batch and channel extents come from fin.
LogicalResult MaxUnpoolChannelLastConfig(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                         const LongVector &outputShape, const LongVector &kernel,
                                         const LongVector &stride, const LongVector &pad) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, indices}}); refused.failed())
    return refused;
  const std::size_t S = kernel.size();
  if (S < 1 || S > 3)
    return failure("Invalid dim for this op");
  if (outputShape.size() != S)
    return failure("Invalid outputShape, size of outputShape must be the same as dim");
  if (stride.size() != S)
    return failure("Invalid stride, size of stride must be the same as dim");
  if (pad.size() != S)
    return failure("Invalid pad, size of pad must be double of dim");
  bool allZero = true;
  bool allPositive = true;
  // The two flags tell the accepted forms apart; a mix such as {0, 8} clears both and is refused,
  // as is any negative size.
  for (long size : outputShape) {
    allZero = allZero && size == 0;
    allPositive = allPositive && size > 0;
  }
  if (!allZero && !allPositive)
    return failure("Invalid outputShape, values must be all zero or all greater than zero");
  // Axes 1..S are written: fin needs a batch axis before them and a channel
  // axis after.
  if (fin.rank < static_cast<std::int64_t>(S) + 2 || fin.rank > Tensor::maxRank)
    return failure(fmt::format("Invalid fin, rank of fin must be at least {}", S + 2));
  // The size arithmetic and the strides need static extents. Which axes were not known yet is read
  // from fin again when the output is marked below.
  const Tensor staticFin = getStaticTensorType(fin);
  std::vector<long> shape = staticFin.getShape().vec();
  for (std::size_t i = 0; i < S; ++i) {
    long size = outputShape[i];
    if (allZero) {
      const long X = staticFin.shape[1 + i];
      long spread = 0;
      // A size of 0 or less, or one that overflows, would read as no or a
      // dynamic dimension.
      if (__builtin_mul_overflow(X - 1, stride[i], &spread) || __builtin_add_overflow(spread, kernel[i], &size) ||
          __builtin_sub_overflow(size, pad[i], &size) || size <= 0)
        return failure(fmt::format("Invalid output size on axis {}, must be greater than zero", 1 + i));
    }
    shape[1 + i] = size;
  }
  Tensor out(shape, getStrides(shape, fin.getElementByteWidth()), fin.type, 0, nullptr);
  // Has to follow the construction: the strides were taken from the static shape, and marking it
  // earlier would feed them negative extents.
  markDynamicDims(out, getDynamicDims(fin));
  // The kernel's checks on the output so sized, at the inputs' bounds.
  if (auto refused = pool::checkUnpoolArguments(roomView(out), roomView(fin), roomView(indices), outputShape, kernel,
                                                stride, pad, OperandData::unchecked))
    return failure(*refused);
  fout = out;
  return LogicalResult::success();
}

} // namespace kxtl::native
