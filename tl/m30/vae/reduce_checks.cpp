// The operand checks the channel reductions share.
#include "reduce_checks.h"

#include <cstdint>

#include "kxtl/element_count.h"
#include "kxtl/view_span.h"

namespace kxtl::m30::intrinsic::vae {

namespace {

// An extent of 0 passes: it counts as known, just empty.
bool hasNegativeDimension(const Tensor &tensor) {
  for (long extent : tensor.getShape())
    if (extent < 0)
      return true;
  return false;
}

} // namespace

std::optional<std::string> checkChannelOperands(const Tensor &fout, const Tensor &psum, const Tensor &fin,
                                                Judged judged) {
  // Used below both as an index and as the number of leading dimensions, so the caller must have
  // made sure the rank is at least 1. A rank of 0 would give -1, which becomes a huge std::size_t.
  const long last = fout.rank - 1;
  const bool hasPsum = psum.type != ElementType::invalid;
  if (hasPsum && psum.rank != fin.rank)
    return "psum and fin should have same rank.";
  // Indexing psum with fout's last axis relies on the rank comparison above.
  if (hasPsum && psum.shape[last] < 1)
    return "last dimension of psum must not be empty";
  // A fout extent of -1 that checkSumShapes let pass is still refused here, ahead of the counts.
  if (hasNegativeDimension(fout) || hasNegativeDimension(fin) || (hasPsum && hasNegativeDimension(psum)))
    return "fout, fin and psum must have known dimensions";
  if (!checkedElementCount(fout))
    return "fout has too many elements";
  // The leading extents are counted on their own because a channel extent of 0 makes the whole
  // product 0: 2^40 x 2^40 x 0 has no elements, yet its 2^80 positions overflow.
  if (!checkedElementCount(fin) || !checkedProduct(fin.getShape().take_front(static_cast<std::size_t>(last))))
    return "fin has too many elements";
  if (hasPsum && !checkedElementCount(psum))
    return "psum has too many elements";
  // No position: nothing is read or written.
  if (judged == Judged::extents ||
      checkedElementCount(fin.getShape().take_front(static_cast<std::size_t>(last))).value_or(0) == 0)
    return std::nullopt;
  if (!viewFitsStorage(fout))
    return "fout must hold data";
  if (hasPsum && !viewFitsStorage(psum))
    return "psum must hold data";
  // Without channels fin has no element to read, so it may lack storage, while fout still needs
  // its own for the positions.
  if (fin.shape[last] > 0 && !viewFitsStorage(fin))
    return "fin must hold data";
  return std::nullopt;
}

// The unit's checks of the channel sums, in its order: valid types, equal
// ranks, equal leading dimensions (a fout extent of -1 takes psum's), then
// the dimensions every loop needs.
std::optional<std::string> checkSumShapes(const Tensor &fout, const Tensor &psum, const Tensor &fin, Judged judged) {
  if (fout.type == ElementType::invalid || fin.type == ElementType::invalid)
    return "fout and fin must be valid.";
  if (fout.rank >= 1) {
    if (fin.rank >= 1 && fin.rank != fout.rank)
      return "fout and lhs should have same rank.";
    const bool psumTakesPart = psum.type != ElementType::invalid && psum.rank >= 1;
    // Stops before the last dimension, since channel extents may differ.
    for (long i = 0; i + 1 < fout.rank; ++i) {
      long d = fout.shape[i];
      if (psumTakesPart && i < psum.rank) {
        // Only the local d changes. With fout {-1, 4, 8} and psum {2, 4, 1}, d becomes 2 and fin's
        // first extent must be 2; without psum, d stays -1 and fin is not compared.
        if (d == -1)
          d = psum.shape[i];
        else if (psum.shape[i] != d)
          return "n,h,w of fin and fout must be identical";
      }
      if (fin.rank >= 1 && d != -1 && fin.shape[i] != d)
        return "n,h,w of fin and fout must be identical";
    }
  }
  // Without a dimension there is no channel row to sum and no position.
  if (fout.rank < 1 || fin.rank < 1)
    return "fout and fin must have at least one dimension.";
  // Also refuses a channel extent of -1.
  if (fout.shape[fout.rank - 1] < 1)
    return "last dimension of fout must not be empty";
  return checkChannelOperands(fout, psum, fin, judged);
}

std::optional<std::string> channelSumRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin,
                                             ElementType word, PairRefusal pairRefusal, Judged judged) {
  if (std::optional<std::string> refusal = checkSumShapes(fout, psum, fin, judged))
    return refusal;
  if (psum.type != ElementType::invalid && psum.type != word)
    return unknownType(psum.type);
  return pairRefusal(fout.type, fin.type);
}

} // namespace kxtl::m30::intrinsic::vae
