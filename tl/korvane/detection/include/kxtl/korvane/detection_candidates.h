#pragma once

// The candidate record, store, ranking, suppression and row writer shared by
// the quantized detection kernels.

#include <array>
#include <cstdint>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::korvane {

// One decoded box in quarter pixels, inclusive corners. The si8 output form
// copies these 10 bytes as they lie in memory, so the layout is fixed.
#pragma pack(push, 1)
struct DetectionCandidate {
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  std::int16_t x2 = 0;
  std::int16_t y2 = 0;
  std::int8_t score = 0;
  std::uint8_t classId = 0;
};
#pragma pack(pop)
static_assert(sizeof(DetectionCandidate) == 10);

// Candidates of one call: a fixed number of slots, replaced pseudo-randomly
// once full.
struct CandidateStore {
  static constexpr std::int32_t capacity = 4096;
  std::vector<DetectionCandidate> slots = std::vector<DetectionCandidate>(capacity);
  std::int32_t fillCount = 0;
  // A 16-bit generator state; 0 would never advance.
  std::uint64_t generatorState = 1;

  explicit CandidateStore(std::uint64_t seed) : generatorState(seed) {}
};

// Fixed-point exponentials of q / 2^shift for q = -128..127 (entry q + 128).
// Each call builds its own, so calls with different shifts may overlap.
struct ExpTable {
  std::array<std::int32_t, 256> entries{};
  std::int64_t fracBits = 0;
};

ExpTable buildExpTable(std::int64_t shift);

void storeCandidate(CandidateStore &store, const DetectionCandidate &candidate);

// The first fill-count slots of the store.
std::vector<DetectionCandidate> storedCandidates(const CandidateStore &store);

// Stable, highest signed score first.
void orderByScore(std::vector<DetectionCandidate> &candidates);

// Class-wise suppression with an IoU threshold in 1/256 units and a score
// margin; kept receives the survivors in ranked order.
void suppressCandidates(std::vector<DetectionCandidate> &kept, std::vector<DetectionCandidate> &ranked,
                        std::int32_t iouThreshold, std::int32_t margin);

// Rows of x1, y1, x2, y2, score, class (si16) or the 10 record bytes (si8);
// maxBoxNum 4096 sets the row dimension to the kept count, any other value
// pads with (-1, -1, -1, -1, 0, 0) rows or drops the lowest ranked.
LogicalResult writeCandidateRows(Tensor &fout, std::vector<DetectionCandidate> kept, std::int64_t maxBoxNum);

// Decodes one branch's cells into the store, anchors then rows then columns.
// deltas: si8 [n, H, W, 4] (dx, dy, dw, dh); scores: si8 [n, H, W, K], both
// packed. anchors holds 4n values (height, width, centre y, centre x) in
// quarter pixels; strides and imageSize are (y, x) pairs in pixels.
struct BranchDecoding {
  const std::int64_t *anchors = nullptr;
  std::int64_t anchorValueCount = 0;
  std::int64_t scoreThreshold = 0;
  std::int64_t classOffset = 0;
  std::int64_t clipToImage = 0;
  std::int64_t deltaShift = 0;
  std::int64_t strideY = 0;
  std::int64_t strideX = 0;
  std::int64_t imageHeight = 0;
  std::int64_t imageWidth = 0;
};

void decodeBranchCandidates(CandidateStore &store, const Tensor &deltas, const Tensor &scores,
                            const BranchDecoding &branch, const ExpTable &expTable);

// The box of one anchor at grid cell (row, column) from its four deltas and
// its classCount scores; false when the best score lies below the threshold
// or the box comes out empty.
bool decodeAnchorCell(const BranchDecoding &branch, const ExpTable &expTable, const std::int64_t *anchor,
                      const std::int8_t *deltas, const std::int8_t *scores, std::int64_t classCount,
                      std::int64_t row, std::int64_t column, DetectionCandidate &candidate);

// The checks both quantized detection kernels make of their seed and their
// per-branch lists, in this order: seed, anchor value count, anchor counts,
// class offsets, stride pairs, at most 127 anchors.
LogicalResult checkBranchLists(std::int64_t seed, const std::vector<std::int64_t> &anchors,
                               const std::vector<std::int64_t> &anchorNums,
                               const std::vector<std::int64_t> &classIdxOffset,
                               const std::vector<std::int64_t> &imageStrides, std::size_t branches);

// The si16 output [1, ..., 1, maxBoxNum, 6] of the given rank; 4096 rows
// make a dynamic dimension of at most 4096.
void shapeDetectionRows(Tensor &fout, std::int64_t rank, std::int64_t maxBoxNum);

// The store's candidates ranked, suppressed and written into fout.
LogicalResult writeRankedCandidates(Tensor &fout, const CandidateStore &store, std::int64_t nmsThreshold,
                                    std::int64_t nmsMargin, std::int64_t maxBoxNum);

} // namespace kxtl::korvane
