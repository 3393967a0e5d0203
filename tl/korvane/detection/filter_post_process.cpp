// Anchor-based detection post-processing over the packed output of the
// hardware filter stage, and its config.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/korvane/detection.h"
#include "kxtl/korvane/detection_candidates.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "kxtl/view_span.h"
#include "packed_filter_output.h"

namespace kxtl::korvane {

namespace {

using native::OperandData;

// Positions in filterParams.
enum FilterPostProcessParam : std::size_t {
  fppScoreThreshold,
  fppNmsThreshold,
  fppNmsMargin,
  fppSeed,
  fppDeltaShift,
  fppDataOffset,
  fppMaxBoxNum,
  fppInputRank,
  fppParamCount,
};

struct FilterPostProcessArguments {
  const std::vector<Tensor> &inputs;
  const std::vector<std::int64_t> &anchors;
  const std::vector<std::int64_t> &anchorNums;
  const std::vector<std::int64_t> &classIdxOffset;
  const std::vector<std::int64_t> &clipToImage;
  const std::vector<std::int64_t> &imageStrides;
  const std::vector<std::int64_t> &imageSize;
  const std::vector<std::int64_t> &channelNums;
  const std::vector<std::int64_t> &filterParams;
};

// The config's checks in the host's order, then those the kernel needs to
// address its lists and the output safely. The kernel runs them all: it
// may be called without its config.
LogicalResult checkFilterPostProcess(const FilterPostProcessArguments &args) {
  const std::size_t branches = args.inputs.size();
  if (args.filterParams.size() != fppParamCount)
    return LogicalResult::failure("FilterPostProcess input param size error.");
  for (const Tensor &input : args.inputs)
    if (input.type != ElementType::si8 && input.type != ElementType::si16)
      return LogicalResult::failure("Invalid element type, should be int8 or int16");
  const LogicalResult lists = checkBranchLists(args.filterParams[fppSeed], args.anchors, args.anchorNums,
                                               args.classIdxOffset, args.imageStrides, branches);
  if (lists.failed())
    return lists;
  if (args.imageSize.size() != 2 || args.imageSize[0] == -1 || args.imageSize[1] == -1)
    return LogicalResult::failure("Image size must be set in FilterPostprocess.");

  const std::int64_t inputRank = args.filterParams[fppInputRank];
  if (inputRank < 3 || inputRank > Tensor::maxRank + 1)
    return LogicalResult::failure(fmt::format("inputRank should be in range [3, 12], given {}", inputRank));
  const std::int64_t maxBoxNum = args.filterParams[fppMaxBoxNum];
  if (maxBoxNum < 1 || maxBoxNum > CandidateStore::capacity)
    return LogicalResult::failure(fmt::format("maxBoxNum should be in range [1, 4096]., given {}", maxBoxNum));
  if (args.filterParams[fppDataOffset] < 0)
    return LogicalResult::failure(
        fmt::format("dataOffset should not be negative, given {}", args.filterParams[fppDataOffset]));
  if (args.clipToImage.size() != branches)
    return LogicalResult::failure("Number of clipToImage is not equal to number of inputs (branch)");
  if (args.channelNums.size() != branches)
    return LogicalResult::failure("Number of channelNums is not equal to number of inputs (branch)");
  const auto wholeAnchors = static_cast<std::int64_t>(args.anchors.size() / 4);
  std::int64_t anchorsBefore = 0;
  for (std::size_t b = 0; b < branches; ++b) {
    const std::int64_t anchorCount = args.anchorNums[b];
    if (anchorCount < 0)
      return LogicalResult::failure(fmt::format("branch {} has a negative anchor number {}", b, anchorCount));
    if (anchorCount > wholeAnchors - anchorsBefore)
      return LogicalResult::failure(
          fmt::format("anchors hold {} values, too few for the anchors of branch {}", args.anchors.size(), b));
    // Four deltas and at least one class score per anchor.
    if (anchorCount > 0 && args.channelNums[b] / anchorCount < 5)
      return LogicalResult::failure(fmt::format("branch {} has {} channels for {} anchors, at least 5 per anchor needed",
                                                b, args.channelNums[b], anchorCount));
    anchorsBefore += anchorCount;
  }
  return LogicalResult::success();
}

// The packed output's header: 16 bytes, or 64 when the items carry data at
// an offset.
std::int64_t headerBytes(std::int64_t dataOffset) { return dataOffset == 0 ? 16 : 64; }

// The bytes a branch's view reaches, from its first element to its last;
// none for a view without elements. Unchecked, an extent not known yet
// counts as its bound, the most it can turn out to be, and a reach past 64
// bits as enough: the storage check refuses such a view.
std::int64_t reachedBytes(const Tensor &input, OperandData data) {
  if (data == OperandData::checked)
    return static_cast<std::int64_t>(input.getData<std::int8_t>().size());
  const Tensor room = roomView(input);
  for (std::int64_t d = 0; d < room.rank; ++d)
    if (room.shape[d] < 1)
      return 0;
  const std::optional<ViewByteSpan> span = viewByteSpan(room);
  return span ? span->end - span->begin : std::numeric_limits<std::int64_t>::max();
}

// What the kernel needs of each branch before it reads its header: the
// output at its storage's start, and the header's bytes. Unchecked (the
// config's), the view's reach stands for the bytes it holds.
LogicalResult checkFilterInputs(const std::vector<Tensor> &inputs, std::int64_t dataOffset, OperandData data) {
  const std::int64_t alignment = headerBytes(dataOffset);
  for (std::size_t b = 0; b < inputs.size(); ++b) {
    const Tensor &input = inputs[b];
    if (input.type != ElementType::si8)
      return LogicalResult::failure("Invalid element type, must be int8");
    if (input.offset != 0)
      return LogicalResult::failure("Storage offset of filter's output should be 0");
    const std::int64_t available = reachedBytes(input, data);
    if (available < alignment)
      return LogicalResult::failure(
          fmt::format("fin{} holds {} bytes, fewer than its {}-byte header", b, available, alignment));
  }
  return LogicalResult::success();
}

struct FilterBranch {
  const unsigned char *firstItem = nullptr;
  std::uint32_t itemCount = 0;
  std::int64_t rowBytes = 0;
  std::int64_t dataOffset = 0;
  std::int64_t anchorCount = 0;
  // Channel bytes per anchor: four deltas, then the class scores.
  std::int64_t blockBytes = 0;
};

// Candidates enter the store anchor by anchor, each anchor's in item order.
void decodeFilterCandidates(CandidateStore &store, const FilterBranch &filter, const BranchDecoding &branch,
                            const ExpTable &expTable) {
  if (filter.anchorCount == 0)
    return;
  std::vector<std::vector<DetectionCandidate>> perAnchor(static_cast<std::size_t>(filter.anchorCount));
  for (std::uint32_t r = 0; r < filter.itemCount; ++r) {
    const unsigned char *item = filter.firstItem + r * filter.rowBytes;
    const std::int64_t h = packedItemField(item, 4);
    const std::int64_t w = packedItemField(item, 6);
    const auto *values = reinterpret_cast<const std::int8_t *>(item + packedItemHeadBytes + filter.dataOffset);
    for (std::int64_t k = 0; k < filter.anchorCount; ++k) {
      const std::int8_t *block = values + k * filter.blockBytes;
      DetectionCandidate candidate;
      if (decodeAnchorCell(branch, expTable, branch.anchors + 4 * k, block, block + 4, filter.blockBytes - 4, h, w,
                           candidate))
        perAnchor[static_cast<std::size_t>(k)].push_back(candidate);
    }
  }
  for (const std::vector<DetectionCandidate> &candidates : perAnchor)
    for (const DetectionCandidate &candidate : candidates)
      storeCandidate(store, candidate);
}

} // namespace

LogicalResult FilterPostProcessConfig(Tensor &fout, const std::vector<Tensor> &inputs, KXTL_KORVANE_FPP_ATTRIBUTES) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, inputs}}); refused.failed())
    return refused;
  const LogicalResult checked = checkFilterPostProcess(
      {inputs, anchors, anchorNums, classIdxOffset, clipToImage, imageStrides, imageSize, channelNums, filterParams});
  if (checked.failed())
    return checked;
  if (LogicalResult readable = checkFilterInputs(inputs, filterParams[fppDataOffset], OperandData::unchecked);
      readable.failed())
    return readable;
  shapeDetectionRows(fout, filterParams[fppInputRank] - 1, filterParams[fppMaxBoxNum]);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult filterPostProcessApart(Tensor &, const std::vector<Tensor> &, KXTL_KORVANE_FPP_ATTRIBUTES);

LogicalResult FilterPostProcess(Tensor &fout, const std::vector<Tensor> &inputs, KXTL_KORVANE_FPP_ATTRIBUTES) {
  return callBesideOutputs<InputReading::span>(&filterPostProcessApart, fout, inputs, anchors, anchorNums,
                                               classIdxOffset, clipToImage, imageStrides, imageSize, channelNums,
                                               filterParams);
}

static LogicalResult filterPostProcessApart(Tensor &fout, const std::vector<Tensor> &inputs,
                                            KXTL_KORVANE_FPP_ATTRIBUTES) {
  for (const Tensor &input : inputs)
    if (input.type != ElementType::si8)
      return LogicalResult::failure("Invalid element type, must be int8");
  const LogicalResult checked = checkFilterPostProcess(
      {inputs, anchors, anchorNums, classIdxOffset, clipToImage, imageStrides, imageSize, channelNums, filterParams});
  if (checked.failed())
    return checked;
  const std::int64_t dataOffset = filterParams[fppDataOffset];
  if (LogicalResult readable = checkFilterInputs(inputs, dataOffset, OperandData::checked); readable.failed())
    return readable;
  const std::int64_t alignment = headerBytes(dataOffset);
  const ExpTable expTable = buildExpTable(filterParams[fppDeltaShift]);
  CandidateStore store(static_cast<std::uint64_t>(filterParams[fppSeed]));
  std::int64_t anchorStart = 0;
  for (std::size_t b = 0; b < inputs.size(); ++b) {
    const Tensor &input = inputs[b];
    const std::int64_t available = static_cast<std::int64_t>(input.getData<std::int8_t>().size());
    FilterBranch filter;
    const auto *bytes = static_cast<const unsigned char *>(input.storage->data);
    filter.itemCount = packedItemCount(bytes);
    filter.anchorCount = anchorNums[b];
    if (filter.itemCount > 0) {
      const std::optional<std::int64_t> rowBytes = packedItemRowBytes(channelNums[b], dataOffset, alignment);
      if (!rowBytes || !packedItemsFit(alignment, filter.itemCount, *rowBytes, available))
        return LogicalResult::failure(
            fmt::format("fin{} holds {} bytes, too few for {} items of {} channel bytes", b,
                        available, filter.itemCount, channelNums[b]));
      filter.firstItem = bytes + alignment;
      filter.rowBytes = *rowBytes;
      filter.dataOffset = dataOffset;
      // A branch without anchors gives nothing and has no block size.
      filter.blockBytes = filter.anchorCount > 0 ? channelNums[b] / filter.anchorCount : 0;
      BranchDecoding branch;
      branch.anchors = anchors.data() + anchorStart;
      branch.anchorValueCount = 4 * filter.anchorCount;
      branch.scoreThreshold = filterParams[fppScoreThreshold];
      branch.classOffset = classIdxOffset[b];
      branch.clipToImage = clipToImage[b];
      branch.deltaShift = filterParams[fppDeltaShift];
      branch.strideY = imageStrides[2 * b];
      branch.strideX = imageStrides[2 * b + 1];
      branch.imageHeight = imageSize[0];
      branch.imageWidth = imageSize[1];
      decodeFilterCandidates(store, filter, branch, expTable);
    }
    anchorStart += 4 * filter.anchorCount;
  }
  return writeRankedCandidates(fout, store, filterParams[fppNmsThreshold], filterParams[fppNmsMargin],
                               filterParams[fppMaxBoxNum]);
}

} // namespace kxtl::korvane
