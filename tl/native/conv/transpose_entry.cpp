// The entries of the transposed convolutions in one, two and three
// dimensions: operand checks in their fixed order, conversion of a weight
// given with input and output channels swapped, dispatch to the scatter
// members and the write-back.
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/tensor_helpers.h"
#include "common/window_values.h"
#include "conv/conv_operands.h"
#include "conv/tap_positions.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/conv.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"

namespace kxtl::native {

namespace {

// Elements that the scatter would read or write without memory behind them
// (an extent of 0 leaves nothing to address; a negative one is no shape).
bool lacksData(const Tensor &tensor) {
  const ude::ArrayRef<long> shape = tensor.getShape();
  for (long extent : shape)
    if (extent < 0)
      return true;
  if (findNonPositiveDim(shape) != shape.end())
    return false;
  return !kxtl::storageHasBytes(tensor);
}

// The wordings differ between the spatial ranks.
struct TransposeMessages {
  std::string weightRank, pad, strideDilation;
};
TransposeMessages messagesFor(int S) {
  if (S == 3)
    return {"rank of transposed conv weight must be 5", "size of pad must be 6", "size of stride and dilation must be 3"};
  return {fmt::format("rank of transposed conv weight must be {}", S + 2), "wrong size of pad",
          "wrong size of stride, dilation"};
}

// The checks up to the group steps, which need the weight in the legal layout.
std::optional<std::string> checkOperands(int S, const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                         const Tensor &bias, const std::vector<long> &stride,
                                         const std::vector<long> &pad, const std::vector<long> &dilation) {
  const ElementType invalid = ElementType::invalid;
  const TransposeMessages messages = messagesFor(S);
  if (fin.type == invalid || fout.type == invalid || weight.type == invalid)
    return "operands for transposed conv must be valid";
  if (!conv::isSingleOrHalf(fin.type))
    return "fin must be float32 or float16";
  if (weight.type != fin.type || (bias.type != invalid && bias.type != fin.type))
    return "fin, weight, bias type must be same type";
  if (fin.rank >= 1 && fout.rank >= 1 && fin.rank != fout.rank)
    return "rank of transposed conv input and output must be same";
  if (weight.rank >= 1 && weight.rank != S + 2)
    return messages.weightRank;
  // The three-dimensional kernel refuses a bias of rank 2 as well; a bias of
  // rank 0 with data would be read once per output channel in every kernel.
  if (bias.hasData() && (bias.rank == 0 || (S == 3 && bias.rank > 1)))
    return "rank of transposed conv bias must be 1";
  if (pad.size() != static_cast<std::size_t>(2 * S))
    return messages.pad;
  if (stride.size() != static_cast<std::size_t>(S) || dilation.size() != static_cast<std::size_t>(S))
    return messages.strideDilation;
  // The scatter splits the spatial axes and the channels off the end.
  if (fin.rank < S + 1 || fout.rank < S + 1)
    return fmt::format("rank of transposed conv input and output must be at least {}", S + 1);
  if (weight.rank != S + 2)
    return messages.weightRank;
  // fin's spatial axes precede its channels, the weight's window axes
  // follow its first; an empty axis of fin is no input the pads could take
  // away. Pads that take the whole output away would leave a scatter that
  // writes what they remove.
  for (int i = 0; i < S; ++i) {
    const long axis = fin.rank - S - 1 + i;
    const long extent = fin.shape[axis];
    const long window = weight.shape[1 + i];
    if (auto fault = windowExtentFault(axis, window))
      return fault;
    if (auto fault = windowStepFault(axis, stride[i], dilation[i]))
      return fault;
    if (extent <= 0)
      continue;
    if (auto fault = paddedInputFault(axis, extent, pad[i], pad[S + i]))
      return fault;
    if (auto fault = transposedExtent(axis, extent, window, stride[i], dilation[i], pad[i], pad[S + i]).fault)
      return fault;
  }
  return std::nullopt;
}

// The legal layout [Cout, kernel..., Cin / group] of a weight given as
// [Cin, kernel..., Cout / group]: W[g Cout/group + b, k..., a] is
// weight[g Cin/group + a, k..., b].
Tensor legalWeight(const Tensor &weight, long group) {
  const long rank = weight.rank;
  const long finPerGroup = weight.shape[0] / group;
  const long foutPerGroup = weight.shape[rank - 1];
  std::vector<long> shape = weight.getShape().vec();
  shape.front() = group * foutPerGroup;
  shape.back() = finPerGroup;
  Tensor legal = makeTensor(shape, weight.type);
  long taps = 1;
  for (long i = 1; i < rank - 1; ++i)
    taps *= weight.shape[i];
  const std::vector<long> tapShape(weight.shape + 1, weight.shape + rank - 1);
  const std::vector<long> tapStrides = getStrides(tapShape, 1);
  const long width = weight.getElementByteWidth();
  const auto *source = static_cast<const char *>(weight.storage->data) + weight.offset;
  auto *target = static_cast<char *>(legal.storage->data);
  for (long g = 0; g < group; ++g)
    for (long a = 0; a < finPerGroup; ++a)
      for (long t = 0; t < taps; ++t) {
        const std::vector<long> tap = getCoord(t, tapShape, tapStrides);
        long from = (g * finPerGroup + a) * weight.strides[0];
        long to = (g * foutPerGroup) * legal.strides[0] + a * legal.strides[rank - 1];
        for (std::size_t i = 0; i < tap.size(); ++i) {
          from += tap[i] * weight.strides[i + 1];
          to += tap[i] * legal.strides[i + 1];
        }
        for (long b = 0; b < foutPerGroup; ++b)
          std::memcpy(target + to + b * legal.strides[0], source + from + b * weight.strides[rank - 1],
                      static_cast<std::size_t>(width));
      }
  return legal;
}

template <int S>
LogicalResult convTranspose(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                            const std::vector<long> &stride, const std::vector<long> &pad,
                            const std::vector<long> &dilation, long group, bool illegalWeight) {
  if (auto refused = checkOperands(S, fout, fin, weight, bias, stride, pad, dilation))
    return LogicalResult::failure(*refused);
  const long foutChannels = fout.shape[fout.rank - 1];
  const long finChannels = fin.shape[fin.rank - 1];
  long product = 0;
  // The conversion splits the weight's first axis into the groups.
  if (illegalWeight &&
      (group < 1 || weight.shape[0] % group != 0 ||
       __builtin_mul_overflow(group, weight.shape[weight.rank - 1], &product) || product != foutChannels))
    return LogicalResult::failure("tensor group number invalid for illegalWeight");
  // Every output channel's group must lie inside fin's channels.
  const long legalCout = illegalWeight ? group * weight.shape[weight.rank - 1] : weight.shape[0];
  const long legalCin = illegalWeight ? (group < 1 ? 0 : weight.shape[0] / group) : weight.shape[weight.rank - 1];
  if (group < 1 || __builtin_mul_overflow(group, legalCin, &product) || product != finChannels ||
      legalCout % group != 0)
    return LogicalResult::failure("tensor group number invalid for legalWeight");
  if (!commonDimWith(-1, legalCout, bias, fout).second)
    return LogicalResult::failure("channel number for transposed conv, bias and output must be same");
  if (lacksData(fout) || lacksData(fin) || lacksData(weight))
    return LogicalResult::failure("operands for transposed conv must have data");
  // The scatter reads fin at fout's batch coordinates.
  for (long i = 0; i < fout.rank - (S + 1); ++i)
    if (fin.shape[i] != fout.shape[i])
      return LogicalResult::failure("batch extents of transposed conv input and output must be same");
  if (!conv::isSingleOrHalf(fout.type))
    return LogicalResult::failure(
        fmt::format("fout must be float32 or float16, got {}", getElementTypeName(fout.type)));
  // The scatter walks fin's positions over the kernel's taps.
  if (!conv::tapPositionsFit<S>(fin, fin.rank - S - 1, weight, 1, stride, pad, dilation))
    return LogicalResult::failure(conv::tapPositionsOutOfRange);

  const Tensor W = illegalWeight && weight.hasData() ? legalWeight(weight, group) : weight;
  const long foutPerGroup = foutChannels / group;
  const long finPerGroup = finChannels / group;
  const bool isDepthwise = group > 1 && foutPerGroup == 1 && finPerGroup == 1;
  const Tensor finC = toInnerContiguous(fin);
  const Tensor weightC = toInnerContiguous(W);
  // Computed densely, so that neither a strided channel axis nor the bytes
  // between fout's elements are touched; then written into fout's view.
  Tensor foutC = toContiguous(fout);
  const conv::ConvOperands operands{fout, finC, weightC, foutC, stride, pad, dilation, foutPerGroup, isDepthwise,
                                    bias};
  conv::selectOutputAndInputTypes(fout.type, fin.type, [&](auto out, auto in) {
    conv::runTransposeMember<S, decltype(out), decltype(in)>(operands);
  });
  fillIfNotSameView(fout, foutC);
  return LogicalResult::success();
}

} // namespace

#define KXTL_NATIVE_DEFINE_CONV_TRANSPOSE(name, S)                                                                     \
  LogicalResult name(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,                        \
                     const std::vector<long> &stride, const std::vector<long> &pad, const std::vector<long> &dilation, \
                     long group, bool illegalWeight) {                                                                 \
    return callBesideOutputs<InputReading::elements>(&convTranspose<S>, fout, fin, weight, bias, stride, pad,          \
                                                     dilation, group, illegalWeight);                                  \
  }                                                                                                                    \
  LogicalResult name##NoBias(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &stride,   \
                             const std::vector<long> &pad, const std::vector<long> &dilation, long group,              \
                             bool illegalWeight) {                                                                     \
    return name(fout, fin, weight, Tensor(), stride, pad, dilation, group, illegalWeight);                             \
  }
KXTL_NATIVE_DEFINE_CONV_TRANSPOSE(Conv1dTransposeNWC, 1)
KXTL_NATIVE_DEFINE_CONV_TRANSPOSE(Conv2dTransposeNHWC, 2)
KXTL_NATIVE_DEFINE_CONV_TRANSPOSE(Conv3dTransposeNDHWC, 3)
#undef KXTL_NATIVE_DEFINE_CONV_TRANSPOSE

} // namespace kxtl::native
