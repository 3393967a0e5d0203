// The quantized anchor-based detection post-processing kernel and its config.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection.h"
#include "kxtl/korvane/detection_candidates.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"

namespace kxtl::korvane {

namespace {

struct QuantizedDetectionArguments {
  const std::vector<Tensor> &inputs;
  const std::vector<std::int64_t> &anchors;
  const std::vector<std::int64_t> &anchorNums;
  const std::vector<std::int64_t> &classIdxOffset;
  std::int64_t seed;
  const std::vector<std::int64_t> &clipToImage;
  const std::vector<std::int64_t> &imageStrides;
  const std::vector<std::int64_t> &imageSize;
  std::int64_t maxBoxNum;
};

// Channels per anchor of a branch; 0 when the branch has no anchors.
std::int64_t channelsPerAnchor(std::int64_t channels, std::int64_t anchorCount) {
  return anchorCount > 0 ? channels / anchorCount : 0;
}

// Every check, in the order the host sees them from the config. The kernel
// runs them all too: it may be called without its config.
LogicalResult checkQuantizedDetection(const QuantizedDetectionArguments &args) {
  const std::size_t branches = args.inputs.size();
  for (const Tensor &input : args.inputs)
    if (input.type != ElementType::si8)
      return LogicalResult::failure("Invalid element type, must be int8");
  const LogicalResult lists =
      checkBranchLists(args.seed, args.anchors, args.anchorNums, args.classIdxOffset, args.imageStrides, branches);
  if (lists.failed())
    return lists;
  if (args.imageSize.size() != 2)
    return LogicalResult::failure("The size of imageSize vector should be 2 (image height and width).");
  if (branches == 0)
    return LogicalResult::failure("inputs should hold at least one branch");
  if (args.inputs[0].rank < 3)
    return LogicalResult::failure(fmt::format("inputs must have rank larger than 3, got {}", args.inputs[0].rank));
  if (args.maxBoxNum < 1 || args.maxBoxNum > CandidateStore::capacity)
    return LogicalResult::failure(fmt::format("maxBoxNum should be in range [1, 4096]., given {}", args.maxBoxNum));
  __int128 anchorTotal = 0;
  for (std::size_t b = 0; b < branches; ++b) {
    const Tensor &input = args.inputs[b];
    const std::int64_t n = args.anchorNums[b];
    if (input.rank < 3)
      return LogicalResult::failure(fmt::format("inputs must have rank larger than 3, got {}", input.rank));
    const std::int64_t channels = input.shape[input.rank - 1];
    const std::int64_t remainder = n > 0 ? channels % n : channels;
    if (remainder != 0)
      return LogicalResult::failure(fmt::format(
          "input c dim must be the multiply of anchor box number, got c dim {}, box number {}", channels, n));
    // The class count in 128 bits: a channel extent near INT64_MIN has none
    // in 64.
    const __int128 classes = static_cast<__int128>(channelsPerAnchor(channels, n)) - 4;
    if (classes < 1)
      return LogicalResult::failure(fmt::format("c dim must have class larger than 0, got {}", classes));
    // Each n is at most a fifth of a 64-bit extent here; a few branches of
    // them leave 64 bits, not 128.
    anchorTotal += n;
  }
  if (anchorTotal * 4 > static_cast<__int128>(args.anchors.size()))
    return LogicalResult::failure(fmt::format("anchors hold {} values, the branches need {}", args.anchors.size(),
                                              anchorTotal * 4));
  if (args.clipToImage.size() != branches)
    return LogicalResult::failure("Number of clipToImage is not equal to number of inputs (branch)");
  return LogicalResult::success();
}

// The branch's anchor-major delta [n, H, W, 4] and score [n, H, W, K] planes,
// read from the first position of every leading dimension.
void splitBranch(const Tensor &input, std::int64_t anchorCount, Tensor &deltas, Tensor &scores) {
  const Tensor packed = toContiguous(input);
  const long rows = input.shape[input.rank - 3];
  const long columns = input.shape[input.rank - 2];
  const long channels = input.shape[input.rank - 1];
  const long perAnchor = channels / anchorCount;
  const long classes = perAnchor - 4;
  deltas = allocateContiguousTensor({anchorCount, rows, columns, 4}, ElementType::si8);
  scores = allocateContiguousTensor({anchorCount, rows, columns, classes}, ElementType::si8);
  const std::int8_t *source = packed.getData<std::int8_t>().data();
  std::int8_t *deltaData = deltas.getMutableData<std::int8_t>().data();
  std::int8_t *scoreData = scores.getMutableData<std::int8_t>().data();
  for (long a = 0; a < anchorCount; ++a)
    for (long cell = 0; cell < rows * columns; ++cell) {
      const std::int8_t *channel = source + cell * channels + a * perAnchor;
      std::copy(channel, channel + 4, deltaData + (a * rows * columns + cell) * 4);
      std::copy(channel + 4, channel + perAnchor, scoreData + (a * rows * columns + cell) * classes);
    }
}

} // namespace

LogicalResult DetectionPostProcessQuantizedConfig(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t, std::int64_t, std::int64_t,
    const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed, const std::vector<std::int64_t> &clipToImage,
    const std::vector<std::int64_t> &imageStrides, const std::vector<std::int64_t> &imageSize, std::int64_t,
    std::int64_t maxBoxNum) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, inputs}}); refused.failed())
    return refused;
  const LogicalResult checked = checkQuantizedDetection(
      {inputs, anchors, anchorNums, classIdxOffset, seed, clipToImage, imageStrides, imageSize, maxBoxNum});
  if (checked.failed())
    return checked;
  // The kernel reads every branch's cells: a branch of an empty extent has
  // none (one not known yet may hold up to its bound).
  for (const Tensor &input : inputs)
    if (std::find(input.shape, input.shape + input.rank, 0) != input.shape + input.rank)
      return LogicalResult::failure("inputs should hold data");
  shapeDetectionRows(fout, inputs[0].rank - 1, maxBoxNum);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult detectionPostProcessQuantizedApart(Tensor &, const std::vector<Tensor> &,
                                                        const std::vector<std::int64_t> &,
                                                        const std::vector<std::int64_t> &, std::int64_t, std::int64_t,
                                                        std::int64_t, const std::vector<std::int64_t> &, std::int64_t,
                                                        const std::vector<std::int64_t> &,
                                                        const std::vector<std::int64_t> &,
                                                        const std::vector<std::int64_t> &, std::int64_t, std::int64_t);

LogicalResult DetectionPostProcessQuantized(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, std::int64_t nmsThreshold,
    std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed,
    const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides,
    const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum) {
  return callBesideOutputs<InputReading::elements>(&detectionPostProcessQuantizedApart, fout, inputs, anchors,
                                                   anchorNums, scoreThreshold, nmsThreshold, nmsMargin, classIdxOffset,
                                                   seed, clipToImage, imageStrides, imageSize, deltaShift, maxBoxNum);
}

static LogicalResult detectionPostProcessQuantizedApart(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, std::int64_t nmsThreshold,
    std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed,
    const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides,
    const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum) {
  const LogicalResult checked = checkQuantizedDetection(
      {inputs, anchors, anchorNums, classIdxOffset, seed, clipToImage, imageStrides, imageSize, maxBoxNum});
  if (checked.failed())
    return checked;
  for (const Tensor &input : inputs)
    if (!input.hasData() || input.storage->data == nullptr)
      return LogicalResult::failure("inputs should hold data");
  std::int64_t imageHeight = imageSize[0];
  std::int64_t imageWidth = imageSize[1];
  if (imageHeight == -1 || imageWidth == -1) {
    const Tensor &first = inputs[0];
    // Wrapping like the decoding that reads it: a host's stride near the
    // 64-bit ends gives wrong clipping, not undefined behaviour.
    const auto wrapMul = [](std::int64_t a, std::int64_t b) {
      return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
    };
    imageHeight = wrapMul(imageStrides[0], first.shape[first.rank - 3]);
    imageWidth = wrapMul(imageStrides[1], first.shape[first.rank - 2]);
  }
  const ExpTable expTable = buildExpTable(deltaShift);
  CandidateStore store(static_cast<std::uint64_t>(seed));
  std::int64_t anchorStart = 0;
  for (std::size_t b = 0; b < inputs.size(); ++b) {
    const std::int64_t n = anchorNums[b];
    Tensor deltas;
    Tensor scores;
    splitBranch(inputs[b], n, deltas, scores);
    BranchDecoding branch;
    branch.anchors = anchors.data() + anchorStart;
    branch.anchorValueCount = 4 * n;
    branch.scoreThreshold = scoreThreshold;
    branch.classOffset = classIdxOffset[b];
    branch.clipToImage = clipToImage[b];
    branch.deltaShift = deltaShift;
    branch.strideY = imageStrides[2 * b];
    branch.strideX = imageStrides[2 * b + 1];
    branch.imageHeight = imageHeight;
    branch.imageWidth = imageWidth;
    decodeBranchCandidates(store, deltas, scores, branch, expTable);
    anchorStart += 4 * n;
  }
  return writeRankedCandidates(fout, store, nmsThreshold, nmsMargin, maxBoxNum);
}

} // namespace kxtl::korvane
