// The entries of the channel-last convolutions in one, two and three
// dimensions: operand checks in their fixed order, preparation of views with
// a dense last dimension, dispatch to the members and the write-back.
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/tensor_helpers.h"
#include "conv/conv_operands.h"
#include "conv/tap_positions.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/conv.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::native {

namespace {

// Data that a loop can address: a storage with memory behind it.
bool hasElements(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

// The first failing check of a convolution over S spatial axes.
std::optional<std::string> checkOperands(int S, const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                         const Tensor &bias, const std::vector<long> &stride,
                                         const std::vector<long> &pad, const std::vector<long> &dilation,
                                         long groupNum) {
  const ElementType invalid = ElementType::invalid;
  if (fin.type == invalid || fout.type == invalid || weight.type == invalid)
    return "operands for conv must be valid";
  if (!conv::isSingleOrHalf(fin.type))
    return "fin must be float32 or float16";
  if (weight.type != fin.type || (bias.type != invalid && bias.type != fin.type))
    return "fin, weight, bias type must be same type";
  if (fin.rank > 0 && fout.rank > 0 && fin.rank != fout.rank)
    return "rank of conv input and output must be same";
  if (weight.rank > 0 && weight.rank != S + 2)
    return fmt::format("rank of conv weight must be {}", S + 2);
  // A bias of rank 0 with data would be read once per output channel.
  if (bias.hasData() && bias.rank != 1)
    return "rank of conv bias must be 1";
  if (pad.size() != static_cast<std::size_t>(2 * S))
    return fmt::format("size of pad must be {}", 2 * S);
  if (stride.size() != static_cast<std::size_t>(S) || dilation.size() != static_cast<std::size_t>(S))
    return fmt::format("size of stride and dilation must be {}", S);
  // The loops split the spatial axes and channels off the end and need the
  // weight's channel axes.
  if (fin.rank < S + 1 || fout.rank < S + 1)
    return fmt::format("rank of conv input and output must be at least {}", S + 1);
  if (weight.rank != S + 2)
    return fmt::format("rank of conv weight must be {}", S + 2);
  // Every output channel's group must lie inside fin's channels.
  long groupChannels = 0;
  if (groupNum < 1 || __builtin_mul_overflow(groupNum, weight.shape[weight.rank - 1], &groupChannels) ||
      groupChannels != fin.shape[fin.rank - 1] || weight.shape[0] % groupNum != 0)
    return "tensor group number invalid";
  if (!commonDimWith(-1, weight.shape[0], bias, fout).second)
    return "channel number for conv weight, bias and output must be same";
  if (!conv::isEmptyOutput(fout) && (!hasElements(fout) || !hasElements(fin) || !hasElements(weight)))
    return "operands for conv must have data";
  // The loops read fin at fout's batch coordinates.
  for (long i = 0; i < fout.rank - (S + 1); ++i)
    if (fin.shape[i] != fout.shape[i])
      return "batch extents of conv input and output must be same";
  if (!conv::isSingleOrHalf(fout.type))
    return fmt::format("fout must be float32 or float16, got {}", getElementTypeName(fout.type));
  const bool fits = S == 1   ? conv::tapPositionsFit<1>(fout, fout.rank - 2, weight, 1, stride, pad, dilation)
                    : S == 2 ? conv::tapPositionsFit<2>(fout, fout.rank - 3, weight, 1, stride, pad, dilation)
                             : conv::tapPositionsFit<3>(fout, fout.rank - 4, weight, 1, stride, pad, dilation);
  if (!fits)
    return conv::tapPositionsOutOfRange;
  return std::nullopt;
}

template <int S>
LogicalResult convChannelLast(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                              const std::vector<long> &stride, const std::vector<long> &pad,
                              const std::vector<long> &dilation, long groupNum) {
  if (auto refused = checkOperands(S, fout, fin, weight, bias, stride, pad, dilation, groupNum))
    return LogicalResult::failure(*refused);
  if (conv::isEmptyOutput(fout))
    return LogicalResult::success();
  const long cinPerGroup = weight.shape[weight.rank - 1];
  const long coutPerGroup = fout.shape[fout.rank - 1] / groupNum;
  const bool isDepthwise = cinPerGroup == 1 && coutPerGroup == 1;

  // [Cout, kernel..., cinPerGroup] to [kernel..., Cout, cinPerGroup].
  std::vector<long> permutation;
  for (long i = 1; i <= S; ++i)
    permutation.push_back(i);
  permutation.push_back(0);
  permutation.push_back(S + 1);
  const Tensor finC = toInnerContiguous(fin);
  const Tensor weightC = toInnerContiguous(weight.permute(permutation));
  Tensor foutC = toInnerContiguous(fout);
  const conv::ConvOperands operands{fout, finC, weightC, foutC, stride, pad, dilation, coutPerGroup, isDepthwise,
                                    bias};
  conv::selectOutputAndInputTypes(fout.type, fin.type, [&](auto out, auto in) {
    conv::runConvMember<S, decltype(out), decltype(in)>(operands);
  });
  fillIfNotSameView(fout, foutC);
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does (no record calls it: an output over the
// bias read after it was written gave the loop's order).
static LogicalResult conv1dNLCApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                    const std::vector<long> &stride, const std::vector<long> &pad,
                                    const std::vector<long> &dilation, long groupNum) {
  return convChannelLast<1>(fout, fin, weight, bias, stride, pad, dilation, groupNum);
}

LogicalResult Conv1dNLC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                        const std::vector<long> &stride, const std::vector<long> &pad,
                        const std::vector<long> &dilation, long groupNum) {
  return callBesideOutputs<InputReading::elements>(&conv1dNLCApart, fout, fin, weight, bias, stride, pad, dilation,
                                                   groupNum);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult conv2dNHWCApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                     const std::vector<long> &, const std::vector<long> &, const std::vector<long> &,
                                     long);

LogicalResult Conv2dNHWC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                         const std::vector<long> &stride, const std::vector<long> &pad,
                         const std::vector<long> &dilation, long groupNum) {
  return callBesideOutputs<InputReading::elements>(&conv2dNHWCApart, fout, fin, weight, bias, stride, pad, dilation,
                                                   groupNum);
}

static LogicalResult conv2dNHWCApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                     const std::vector<long> &stride, const std::vector<long> &pad,
                                     const std::vector<long> &dilation, long groupNum) {
  return convChannelLast<2>(fout, fin, weight, bias, stride, pad, dilation, groupNum);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult conv2dNHWCNoBiasApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                           const std::vector<long> &, const std::vector<long> &, long);

LogicalResult Conv2dNHWCNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &stride,
                               const std::vector<long> &pad, const std::vector<long> &dilation, long groupNum) {
  return callBesideOutputs<InputReading::elements>(&conv2dNHWCNoBiasApart, fout, fin, weight, stride, pad, dilation,
                                                   groupNum);
}

static LogicalResult conv2dNHWCNoBiasApart(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                           const std::vector<long> &stride, const std::vector<long> &pad,
                                           const std::vector<long> &dilation, long groupNum) {
  return Conv2dNHWC(fout, fin, weight, Tensor(), stride, pad, dilation, groupNum);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult conv3dNDHWCApart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                      const std::vector<long> &, const std::vector<long> &, const std::vector<long> &,
                                      long);

LogicalResult Conv3dNDHWC(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                          const std::vector<long> &stride, const std::vector<long> &pad,
                          const std::vector<long> &dilation, long groupNum) {
  return callBesideOutputs<InputReading::elements>(&conv3dNDHWCApart, fout, fin, weight, bias, stride, pad, dilation,
                                                   groupNum);
}

static LogicalResult conv3dNDHWCApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                      const std::vector<long> &stride, const std::vector<long> &pad,
                                      const std::vector<long> &dilation, long groupNum) {
  return convChannelLast<3>(fout, fin, weight, bias, stride, pad, dilation, groupNum);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult conv3dNDHWCNoBiasApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                            const std::vector<long> &, const std::vector<long> &, long);

LogicalResult Conv3dNDHWCNoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &stride,
                                const std::vector<long> &pad, const std::vector<long> &dilation, long groupNum) {
  return callBesideOutputs<InputReading::elements>(&conv3dNDHWCNoBiasApart, fout, fin, weight, stride, pad, dilation,
                                                   groupNum);
}

static LogicalResult conv3dNDHWCNoBiasApart(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                            const std::vector<long> &stride, const std::vector<long> &pad,
                                            const std::vector<long> &dilation, long groupNum) {
  return Conv3dNDHWC(fout, fin, weight, Tensor(), stride, pad, dilation, groupNum);
}

} // namespace kxtl::native
