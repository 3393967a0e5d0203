/*
 * Computes the output descriptors of sliding-window and convolution operators from shapes, types
 * and attributes, and refuses unusable ones with a message. verifyStencilOperands sizes the
 * spatial axes; verifyConvOperands adds the channel, group, bias and type rules around it and
 * replaces the channel axis. The public configs check ranks first, then a required bias or the
 * weight rank, then call verifyConvOperands and put the operator's name before its error. The add
 * and deformable forms size a copy of fout, run further operand checks against that copy, and
 * assign fout last, so a refusal leaves the caller's descriptor as it was.
 */
#include "config/stencil_config.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/window_values.h"
#include "conv/deform_checks.h"
#include "conv/sumin_checks.h"
#include "kxtl/element_count.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kx_static/process_static.h"
#include "kxtl/strides.h"

namespace kxtl::native {

namespace {

LogicalResult failure(std::string message) { return LogicalResult::failure(std::move(message)); }

// A storage, a valid type and no dimension below 1.
const char *invalidText(const Tensor &tensor) { return tensor.hasData() ? "false" : "true"; }

// fout keeps an f16 preset, else takes fin's type.
ElementType stencilOutputType(const Tensor &fout, const Tensor &fin) {
  // Any preset other than f16 is dropped. The answer depends on the caller's fout, so it has to be
  // computed before fout is overwritten.
  return fout.type == ElementType::f16 ? ElementType::f16 : fin.type;
}

// A descriptor without storage, packed for its shape and type, with the
// listed axes made dynamic.
Tensor packedDescriptor(const std::vector<long> &shape, ElementType type, const std::vector<long> &dynamicAxes) {
  // The strides are computed from the sizes in shape before any axis is marked dynamic, so
  // getStrides works on real sizes.
  Tensor tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
  markDynamicDims(tensor, dynamicAxes);
  return tensor;
}

// (X - 1) * s + (K - 1) * d + 1 - P0 - P1 and the window count, in 64 bits;
// no value when a step leaves them.
std::optional<long> mulAdd(long a, long b, long c) {
  // An empty result covers an overflow in either step. For a kernel of 3 with dilation 2,
  // mulAdd(2, 2, 1) gives the window span 5.
  const std::optional<std::int64_t> product = checkedMultiply(a, b);
  return product ? checkedAdd(*product, c) : std::nullopt;
}

// Whether the packed output's byte size fits in 64 bits: its strides and
// every address a host computes from them follow from it.
bool packedBytesFit(const std::vector<long> &shape, ElementType type) {
  // The && asks whether each optional holds a value, not what the value is, so a byte size of 0
  // would still count as fitting.
  const std::optional<std::int64_t> count = checkedElementCount(shape);
  return count && checkedMultiply(*count, getElementByteWidth(type));
}

std::string overflowMessage(long axis) { return fmt::format("axis {} output size out of range", axis); }

} // namespace

// Sizes the stencilRank spatial axes of fin and copies its other axes; of weight only the type,
// rank and window sizes are used. pad lists all leading pads, then all trailing ones. Forward
// example: size 7, kernel 3, stride 2, dilation 1 and pads 1 and 1 give a padded size of 9, a
// window span of 3, a slack of 6 and 6 / 2 + 1 = 4 positions. fout is written in the last step.
LogicalResult verifyStencilOperands(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                    const std::vector<long> &stride, const std::vector<long> &pad,
                                    const std::vector<long> &dilation, long stencilRank, bool transposed,
                                    bool windowOnly, bool ceilMode, bool channelLast) {
  const long S = stencilRank;
  if (fin.type == ElementType::invalid || weight.type == ElementType::invalid)
    return failure(fmt::format("operands of stencil op must be valid, fin invalid? {} weight/kernel invalid? {}",
                               invalidText(fin), invalidText(weight)));
  // This must come before the size comparisons below, where a negative rank cast to size_t would
  // become a huge number.
  if (S < 1)
    return failure(fmt::format("stencilRank must be positive, got {}", S));
  // One axis besides the spatial ones is required. In the channel-last layout the first spatial
  // axis is R - S - 1, which would be negative for a smaller rank.
  if (fin.rank < S + 1)
    return failure(fmt::format("rank of fin must be at least {}", S + 1));
  if (stride.size() != static_cast<std::size_t>(S) || dilation.size() != static_cast<std::size_t>(S))
    return failure(fmt::format("size of stride and dilation must be {}", S));
  // The callers check the pad size first; the window reads 2S values.
  if (pad.size() != static_cast<std::size_t>(2 * S))
    return failure(fmt::format("size of pad must be {}", 2 * S));
  // The window sizes stand in the weight's last S axes (a kernel tensor) or
  // beside its channel axis (a convolution weight).
  const long weightRank = weight.rank;
  // A kernel tensor may consist of the window sizes alone, while a convolution weight needs at
  // least one more axis. With this minimum, kernelAxis below cannot become negative; the upper
  // bound keeps it within the shape array.
  const long minWeightRank = windowOnly ? S : S + 1;
  if (weightRank < minWeightRank || weightRank > Tensor::maxRank)
    return failure(fmt::format("rank of weight/kernel must be at least {}, got {}", minWeightRank, weightRank));

  // Sizes are computed from the static form of fin. The dynamic axes are read from fin itself at
  // the end and marked again on the output.
  const Tensor staticFin = getStaticTensorType(fin);
  std::vector<long> shape = staticFin.getShape().vec();
  const long R = fin.rank;
  for (long i = 0; i < S; ++i) {
    // For rank 4 and two spatial axes this gives axes 1 and 2 when the channel is last, otherwise
    // 2 and 3.
    const long axis = channelLast ? R - S - 1 + i : R - S + i;
    // A rank-4 channel-last convolution weight has its window in axes 1 and 2, a channel-first one
    // in 2 and 3. A rank-2 kernel tensor uses axes 0 and 1 in either layout.
    const long kernelAxis = windowOnly || !channelLast ? weightRank - S + i : weightRank - S - 1 + i;
    const long K = weight.shape[kernelAxis];
    const long X = staticFin.shape[axis];
    const long P0 = pad[i];
    // With two spatial axes, the first uses pad[0] and pad[2], the second pad[1] and pad[3].
    const long P1 = pad[S + i];
    const long s = stride[i];
    const long d = dilation[i];
    if (auto fault = windowExtentFault(axis, K))
      return failure(*fault);
    // The divisions by s below have no test of their own, so a zero stride has to be refused here.
    if (auto fault = windowStepFault(axis, s, d))
      return failure(*fault);
    if (X <= 0)
      return failure(fmt::format("axis {} fin size must be positive, got fin size: {}", axis, X));
    // P0 + X + P1 is added below with plain arithmetic, so a sum beyond 64 bits must be stopped at
    // this point.
    if (auto fault = paddedInputFault(axis, X, P0, P1))
      return failure(*fault);
    // Within 64 bits and positive: checked above.
    const long padded = P0 + X;
    const long T = padded + P1;
    // The span of the dilated window, (K - 1) * d + 1. It is tested for overflow in transposed
    // mode too, though only the forward branch uses the value.
    const auto window = mulAdd(K - 1, d, 1);
    if (!window)
      return failure(overflowMessage(axis));
    const long E = *window;
    long out = 0;
    if (transposed) {
      const TransposedExtent sized = transposedExtent(axis, X, K, s, d, P0, P1);
      if (sized.fault)
        return failure(*sized.fault);
      out = sized.extent;
    } else {
      // The slack is how far the window can move from its first position. A slack of 0 leaves
      // exactly one position.
      const long G = T - E;
      // A window larger than the padded input has no position in either
      // mode: ceil mode would give a size of 1, 0 or a negative (dynamic)
      // one, and a kernel would read past the padding.
      if (G < 0)
        return failure(fmt::format("axis {} input size (after padding) must be greater than or equal to kernel size "
                                   "(after dilation), got input: {}, kernel: {}",
                                   axis, T, E));
      if (ceilMode) {
        // Rounds the slack up to whole strides without adding s - 1 to it, which could overflow. G
        // = 5 and s = 2 give 3.
        const long q = G / s + (G % s != 0 ? 1 : 0);
        // A product beyond 64 bits lies past every padded start.
        long start = 0;
        // The extra ceil-mode window counts only if it starts before the end of the leading pad
        // plus the input. Without pads, size 4, kernel 2 and stride 3 give q = 1 and start 3,
        // which is below 4, so there are 2 windows. Size 3 with a trailing pad of 1 has the same q
        // and start, but 3 is not below 3, so 1 window remains. start is compared only when the
        // multiplication did not overflow.
        out = !__builtin_mul_overflow(q, s, &start) && padded > start ? q + 1 : q;
      } else {
        // Floor mode drops a partial last step: a slack of 5 with stride 2 gives 2 + 1 = 3.
        out = G / s + 1;
      }
    }
    // Axes outside the spatial range keep fin's sizes, the channel count included;
    // verifyConvOperands replaces that one afterwards.
    shape[static_cast<std::size_t>(axis)] = out;
  }
  if (!packedBytesFit(shape, stencilOutputType(fout, fin)))
    return failure("output byte size out of range");
  // The arguments are evaluated before the assignment, so the preset type in fout is still there
  // to be read.
  fout = packedDescriptor(shape, stencilOutputType(fout, fin), getDynamicDims(fin));
  return LogicalResult::success();
}

// Checks a convolution and sets fout with the new channel count. Channel-last example: fin {1, 8,
// 8, 16}, weight {32, 3, 3, 4}, 4 groups, strides and dilations 1, pads 1. The channels match as 4
// * 4 = 16, the 32 kernels divide by 4, each spatial axis gives 10 - 3 + 1 = 8, and the output is
// {1, 8, 8, 32}.
LogicalResult verifyConvOperands(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                 const std::vector<long> &stride, const std::vector<long> &pad,
                                 const std::vector<long> &dilation, long groups, long stencilRank, bool transposed,
                                 bool illegalWeight, bool channelLast) {
  const long S = stencilRank;
  // Dynamic inputs end here, which is why the final descriptor is built with an empty list of
  // dynamic axes.
  if (!allStaticShapes(ude::ArrayRef<Tensor>(fin)) || !allStaticShapes(ude::ArrayRef<Tensor>(weight)))
    return failure("Conv inputs should not have dynamic shape");
  if (weight.type != ElementType::invalid && weight.rank != 0 && weight.rank != S + 2)
    return failure(fmt::format("rank of conv weight must be stencilRank + 2, got weight rank: {}, stencilRank: {}",
                               weight.rank, S));
  if (S < 1 || pad.size() != static_cast<std::size_t>(2 * S))
    return failure(fmt::format("size of pad must be {}", 2 * S));
  // The channel axes below must exist before they are read: a weight of
  // rank 0 or of the invalid type passes the rank test above.
  if (fin.rank < S + 1 || fin.rank > Tensor::maxRank)
    return failure(fmt::format("rank of fin must be at least {}", S + 1));
  if (weight.rank != S + 2)
    return failure(fmt::format("rank of conv weight must be stencilRank + 2, got weight rank: {}, stencilRank: {}",
                               weight.rank, S));
  // For rank 4 and two spatial axes the channel is axis 3 when last and axis 1 otherwise. A
  // channel-first fin without a batch axis has rank 3 and its channel at axis 0.
  const long c = fin.shape[channelLast ? fin.rank - 1 : fin.rank - S - 1];
  const long w = weight.shape[channelLast ? weight.rank - 1 : weight.rank - S - 1];
  long O = 0;
  // The kernels split the weight's first axis into the groups.
  if (illegalWeight) {
    // In this layout the weight's first axis matches fin's channels and the output channels are
    // groups times w. A first axis of 16 with 4 groups and w = 8 gives 32 output channels.
    if (weight.shape[0] != c)
      return failure(fmt::format(
          "for illegal convTranspose, weight.n must equal to fin.c, got weight.n: {}, fin.c: {}", weight.shape[0], c));
    if (groups < 1 || weight.shape[0] % groups != 0)
      return failure(fmt::format("group number invalid: groups {} must be positive and divide weight.n {}", groups,
                                 weight.shape[0]));
    if (__builtin_mul_overflow(groups, w, &O))
      return failure("group number invalid, output channel number out of range");
  } else {
    long channels = 0;
    // The tests run from left to right: channels is compared only after a multiplication that did
    // not overflow, and groups is known to be at least 1 before the remainder below divides by it.
    if (groups < 1 || __builtin_mul_overflow(w, groups, &channels) || channels != c)
      return failure(fmt::format("group number invalid. Should be channel_num = kernel_num * group_num, got channel "
                                 "number: {}, kernel number: {}, group number: {}",
                                 c, w, groups));
    // In the usual layout the first weight axis counts the kernels, and each kernel makes one
    // output channel.
    O = weight.shape[0];
    if (O % groups != 0)
      return failure(fmt::format("group number invalid: groups {} must divide weight.n {}", groups, O));
  }
  // An invalid operand type is not refused at this point; verifyStencilOperands does that later.
  // The two flags keep such a type out of the comparisons below.
  const bool finValid = fin.type != ElementType::invalid;
  const bool weightValid = weight.type != ElementType::invalid;
  // The kernels check a typed bias of rank 1 or more, with data or without.
  if (bias.hasData() || (bias.type != ElementType::invalid && bias.rank >= 1)) {
    if (bias.rank > 1)
      return failure("conv bias must be rank 1");
    // The bias is compared with fin's type, or with the weight's when fin has none. When both are
    // valid they must also agree with each other.
    const ElementType operandType = finValid ? fin.type : weight.type;
    if (finValid && weightValid && fin.type != weight.type)
      return failure("fin, weight, bias type must be same");
    if ((finValid || weightValid) && bias.type != operandType)
      return failure("fin, weight, bias type must be same");
    // A rank-0 bias holds one value.
    const long biasSize = bias.rank == 0 ? 1 : bias.shape[0];
    if (biasSize != O)
      return failure("channel number for conv weight, bias must be same");
  } else if (finValid && weightValid && fin.type != weight.type) {
    // Without a bias to check, fin and weight must still agree in type.
    return failure("fin, weight type must be same");
  }
  // The spatial sizing works on a copy, so a later refusal leaves fout unchanged and its preset
  // type can still be read below.
  Tensor out = fout;
  LogicalResult stencil =
      verifyStencilOperands(out, fin, weight, stride, pad, dilation, S, transposed, false, false, channelLast);
  if (stencil.failed())
    return stencil;
  std::vector<long> shape = out.getShape().vec();
  shape[static_cast<std::size_t>(channelLast ? out.rank - 1 : out.rank - S - 1)] = O;
  // The byte size is tested again because O may exceed fin's channel count: going from 16 to 32
  // channels doubles the size that passed the first test.
  if (!packedBytesFit(shape, stencilOutputType(fout, fin)))
    return failure("output byte size out of range");
  fout = packedDescriptor(shape, stencilOutputType(fout, fin), {});
  return LogicalResult::success();
}

namespace {

// Puts the operator's name before a failure and passes success through. A result reads like
// "Conv2dNHWC config error: conv bias must be rank 1".
LogicalResult wrap(const char *prefix, LogicalResult result) {
  if (result.failed())
    return failure(fmt::format("{} config error: {}", prefix, result.message));
  return result;
}

// The empty bias of the convolutions without one, kept through the exit: a
// host's thread may still configure a kernel while another thread's exit
// runs.
const kx_static::ProcessStatic<const Tensor> noBiasKept;
// This must stay below noBiasKept: within one source file such objects are initialized from top to
// bottom, and the reference is taken from the object above.
const Tensor &noBias = noBiasKept.Get();

// The bias check of a config with a bias: a missing one is refused before
// anything else.
std::optional<LogicalResult> checkBias(const Tensor &bias, const char *name) {
  // A value in the optional is a refusal to return, and an empty one means go on. Callers return
  // it without wrap, so the message has to name the operator itself.
  if (bias.type == ElementType::invalid)
    return failure(fmt::format("{} cannot config without valid bias (may be NoneType)", name));
  return std::nullopt;
}

std::optional<LogicalResult> checkGenericWeight(const Tensor &weight) {
  // The generic configs use weight.rank - 2 as the stencil rank, so rank 3 is the smallest that
  // leaves one spatial axis.
  if (weight.rank <= 2)
    return failure("rank of conv weight must be greater than or equal to 3");
  return std::nullopt;
}

} // namespace

// Expands to statements that end the enclosing function and use its parameters by name, so a
// caller must name them fout, fin, weight, bias, stride, pad, dilation and groups. The missing
// bias is reported before the operands are checked.
#define KXTL_NATIVE_CONV_WITH_BIAS(biasName, prefix, S, transposedFlag, illegal, last)                                \
  if (auto refused = checkBias(bias, biasName))                                                                        \
    return *refused;                                                                                                   \
  return wrap(prefix, verifyConvOperands(fout, fin, weight, bias, stride, pad, dilation, groups, S, transposedFlag,   \
                                         illegal, last))
// The same call with the shared empty bias; the enclosing function needs no bias parameter.
#define KXTL_NATIVE_CONV_NO_BIAS(prefix, S, transposedFlag, illegal, last)                                             \
  return wrap(prefix, verifyConvOperands(fout, fin, weight, noBias, stride, pad, dilation, groups, S, transposedFlag, \
                                         illegal, last))

LogicalResult Conv2dNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                               const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                               long groups) {
  // The rank check comes before any shape is indexed, and its message is returned without the
  // operator prefix. The numbers follow the order of the inputs in the signature.
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  KXTL_NATIVE_CONV_WITH_BIAS("Conv2dNHWC", "Conv2dNHWC", 2, false, false, true);
}
LogicalResult Conv2dNHWCNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const LongVector &stride,
                                     const LongVector &pad, const LongVector &dilation, long groups) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}}); refused.failed())
    return refused;
  KXTL_NATIVE_CONV_NO_BIAS("Conv2dNHWCNoBias", 2, false, false, true);
}
LogicalResult Conv3dNDHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                                long groups) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  KXTL_NATIVE_CONV_WITH_BIAS("conv3dNDHWC", "Conv3dNDHWC", 3, false, false, true);
}
LogicalResult Conv3dNDHWCNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const LongVector &stride,
                                      const LongVector &pad, const LongVector &dilation, long groups) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}}); refused.failed())
    return refused;
  KXTL_NATIVE_CONV_NO_BIAS("Conv3dNDHWCNoBias", 3, false, false, true);
}
// Takes the number of spatial axes from the weight: rank 4 gives 2, rank 5 gives 3. The layout is
// the caller's choice, unlike in the fixed-rank configs, which are channel-last.
LogicalResult ConvConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                         const LongVector &stride, const LongVector &pad, const LongVector &dilation, long groups,
                         bool channelLast) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())
    return refused;
  if (auto refused = checkBias(bias, "ConvNHWC"))
    return *refused;
  if (auto refused = checkGenericWeight(weight))
    return *refused;
  return wrap("ConvNHWC", verifyConvOperands(fout, fin, weight, bias, stride, pad, dilation, groups, weight.rank - 2,
                                             false, false, channelLast));
}
LogicalResult ConvNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const LongVector &stride,
                               const LongVector &pad, const LongVector &dilation, long groups, bool channelLast) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}}); refused.failed())
    return refused;
  // Must precede the macro, whose stencil rank argument is weight.rank - 2.
  if (auto refused = checkGenericWeight(weight))
    return *refused;
  KXTL_NATIVE_CONV_NO_BIAS("ConvNHWCNoBias", weight.rank - 2, false, false, channelLast);
}
// Configures the convolution first, then checks sumin against the output it produced. A refusal
// from the convolution part carries ConvConfig's prefix; the ConvAdd prefix appears on sumin
// errors.
LogicalResult ConvAddConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                            const Tensor &bias, const LongVector &stride, const LongVector &pad,
                            const LongVector &dilation, long groups, bool channelLast) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, sumin}, {3, bias}});
      refused.failed())
    return refused;
  // Starting from fout instead of an empty tensor carries an f16 preset into the sizing.
  Tensor sized = fout;
  if (LogicalResult refused = ConvConfig(sized, fin, weight, bias, stride, pad, dilation, groups, channelLast);
      refused.failed())
    return refused;
  if (LogicalResult refused = wrap("ConvAdd", conv::checkSuminOperands(sized, fin, sumin, OperandData::unchecked));
      refused.failed())
    return refused;
  fout = sized;
  return LogicalResult::success();
}
// Follows the same order as ConvAddConfig, with ConvNoBiasConfig doing the sizing and no bias in
// the rank check.
LogicalResult ConvAddNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &sumin,
                                  const LongVector &stride, const LongVector &pad, const LongVector &dilation,
                                  long groups, bool channelLast) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, sumin}}); refused.failed())
    return refused;
  Tensor sized = fout;
  if (LogicalResult refused = ConvNoBiasConfig(sized, fin, weight, stride, pad, dilation, groups, channelLast);
      refused.failed())
    return refused;
  if (LogicalResult refused =
          wrap("ConvAddNoBias", conv::checkSuminOperands(sized, fin, sumin, OperandData::unchecked));
      refused.failed())
    return refused;
  fout = sized;
  return LogicalResult::success();
}
namespace {

// The deformable convolution's output, once its kernel's checks pass on it
// (the offsets and the mask are its alone).
LogicalResult configureDeform(const char *prefix, Tensor &fout, const Tensor &fin, const Tensor &weight,
                              const Tensor &offset, const Tensor &mask, const Tensor &bias, const LongVector &stride,
                              const LongVector &pad, const LongVector &dilation, long groups, long offsetGroups,
                              bool useMask) {
  Tensor sized = fout;
  // The deformable form is fixed to two spatial axes, a channel-last layout and a forward
  // convolution. It runs before the deform checks because they take the sized output as an
  // argument.
  if (LogicalResult refused = wrap(prefix, verifyConvOperands(sized, fin, weight, bias, stride, pad, dilation, groups,
                                                              2, false, false, true));
      refused.failed())
    return refused;
  // An untyped mask is refused only when useMask is set; otherwise it is passed on as it is.
  if (useMask && mask.type == ElementType::invalid)
    return failure(fmt::format("{} mask is valid when use mask (may be NoneType)", prefix));
  // A returned value is the error text itself, which goes out without the prefix that wrap would
  // add.
  if (auto refused = conv::checkDeformOperands(sized, fin, weight, offset, mask, bias, stride, pad, dilation, groups,
                                               offsetGroups, useMask, OperandData::unchecked))
    return failure(*refused);
  fout = sized;
  return LogicalResult::success();
}

} // namespace

LogicalResult DeformConv2dNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                                     const Tensor &mask, const Tensor &bias, const LongVector &stride,
                                     const LongVector &pad, const LongVector &dilation, long groups, long offsetGroups,
                                     bool useMask) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, offset}, {3, mask}, {4, bias}});
      refused.failed())
    return refused;
  // configureDeform also serves the form without a bias and cannot tell that one is required, so
  // the test belongs here.
  if (auto refused = checkBias(bias, "DeformConv2dNHWC"))
    return *refused;
  return configureDeform("DeformConv2dNHWC", fout, fin, weight, offset, mask, bias, stride, pad, dilation, groups,
                         offsetGroups, useMask);
}
LogicalResult DeformConv2dNHWCNoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &offset,
                                           const Tensor &mask, const LongVector &stride, const LongVector &pad,
                                           const LongVector &dilation, long groups, long offsetGroups, bool useMask) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, offset}, {3, mask}});
      refused.failed())
    return refused;
  // The temporary empty bias is bound to a const reference and lives until the call returns, which
  // is long enough because the callee keeps no reference to it in its own body.
  return configureDeform("DeformConv2dNHWCNoBias", fout, fin, weight, offset, mask, Tensor(), stride, pad, dilation,
                         groups, offsetGroups, useMask);
}

// Defines a pair of functions for one operator, with and without a bias, both transposed and
// channel-last. prefix must be a string literal, since the second function joins it to "NoBias" by
// placing the two literals side by side.
#define KXTL_NATIVE_DEFINE_CONV_TRANSPOSE_CONFIG(name, rank, prefix)                                                   \
  LogicalResult name##Config(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,                \
                             const LongVector &stride, const LongVector &pad, const LongVector &dilation, long groups, \
                             bool illegalWeight) {                                                                     \
    if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}, {2, bias}}); refused.failed())    \
      return refused;                                                                                                  \
    KXTL_NATIVE_CONV_WITH_BIAS(prefix, prefix, rank, true, illegalWeight, true);                                       \
  }                                                                                                                    \
  LogicalResult name##NoBiasConfig(Tensor &fout, const Tensor &fin, const Tensor &weight, const LongVector &stride,    \
                                   const LongVector &pad, const LongVector &dilation, long groups,                     \
                                   bool illegalWeight) {                                                               \
    if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, fin}, {1, weight}}); refused.failed())               \
      return refused;                                                                                                  \
    KXTL_NATIVE_CONV_NO_BIAS(prefix "NoBias", rank, true, illegalWeight, true);                                        \
  }
// Hands the defining macro to a list macro, which applies it to its entries. The conv helper
// macros are expanded in the process, so their #undef lines must stay below this one.
KXTL_NATIVE_CONV_TRANSPOSE_CONFIGS(KXTL_NATIVE_DEFINE_CONV_TRANSPOSE_CONFIG)
#undef KXTL_NATIVE_DEFINE_CONV_TRANSPOSE_CONFIG
#undef KXTL_NATIVE_CONV_WITH_BIAS
#undef KXTL_NATIVE_CONV_NO_BIAS

} // namespace kxtl::native
