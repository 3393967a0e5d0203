// Steps shared by the quantized detection kernels: argument checks, the
// output shape and the ranking tail.
#include "kxtl/korvane/detection_candidates.h"

namespace kxtl::korvane {

// Runs before the lists are used per branch, and the first failing check picks the message.
// anchors is flat with four values per anchor, while imageStrides holds two values per branch, so
// three branches go with six strides.
LogicalResult checkBranchLists(std::int64_t seed, const std::vector<std::int64_t> &anchors,
                               const std::vector<std::int64_t> &anchorNums,
                               const std::vector<std::int64_t> &classIdxOffset,
                               const std::vector<std::int64_t> &imageStrides, std::size_t branches) {
  if (seed < 1 || seed > 65535)
    return LogicalResult::failure("Invalid seed value, must be between 1 and 65535");
  if (anchors.size() % 4 != 0)
    return LogicalResult::failure("Anchor element numbers must be multiply of 4");
  if (anchorNums.size() != branches)
    return LogicalResult::failure("Number of Anchor table is not equal to number of inputs (branch)");
  if (classIdxOffset.size() != branches)
    return LogicalResult::failure("Number of ClassIdxOffset is not equal to number of inputs (branch)");
  if (imageStrides.size() / 2 != branches)
    return LogicalResult::failure("Number of imageStrides is not equal to number of inputs (branch)");
  // 127 anchors at most, whatever the message says.
  if (anchors.size() > 508)
    return LogicalResult::failure("Anchor number exceeds maximum 128 limit");
  return LogicalResult::success();
}

// Sets only the shape and type, no data. The rank must be at least 2, since the last two extents
// are written without a check; a rank of 3 gives [1, rows, 6].
void shapeDetectionRows(Tensor &fout, std::int64_t rank, std::int64_t maxBoxNum) {
  fout.rank = rank;
  for (std::int64_t i = 0; i < rank; ++i)
    fout.shape[i] = 1;
  fout.shape[rank - 1] = 6;
  // A bound equal to the store's capacity becomes a negative extent, which marks the row count as
  // dynamic with that bound. A bound of 200 stays a fixed 200.
  fout.shape[rank - 2] = maxBoxNum == CandidateStore::capacity ? -CandidateStore::capacity : maxBoxNum;
  fout.type = ElementType::si16;
}

LogicalResult writeRankedCandidates(Tensor &fout, const CandidateStore &store, std::int64_t nmsThreshold,
                                    std::int64_t nmsMargin, std::int64_t maxBoxNum) {
  std::vector<DetectionCandidate> ranked = storedCandidates(store);
  orderByScore(ranked);
  // Sized for the case that nothing is suppressed; suppressCandidates cuts it down to the
  // survivors.
  std::vector<DetectionCandidate> kept(ranked.size());
  // Both settings are used as their low 32 bits.
  suppressCandidates(kept, ranked, static_cast<std::int32_t>(nmsThreshold), static_cast<std::int32_t>(nmsMargin));
  return writeCandidateRows(fout, std::move(kept), maxBoxNum);
}

} // namespace kxtl::korvane
