/*
 * Checks the arguments of a pooling window and packs them into a PoolWindow. runPoolWindow calls
 * this before it builds its working views, and poolLoop then goes through raw pointers, testing
 * only row and column against fin. Ranks, leading extents, channels and storage therefore have to
 * be settled here. The first failed check decides the message, and window is filled only after the
 * last one passes.
 */
#include "pool_window.h"

#include <optional>

namespace kxtl::m25::dsu {

namespace {
// A tensor the rank and channel checks look at.
bool takesPart(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank >= 1; }
} // namespace

LogicalResult checkPoolWindow(const Tensor &fout, const Tensor &fin, ude::ArrayRef<long> kernel,
                              ude::ArrayRef<long> stride, ude::ArrayRef<long> pad, long padValue,
                              bool clampToEdge, PoolWindow &window) {
  if (kernel.size() != 2)
    return LogicalResult::failure("invalid kernel info. Should contain 2 elements: kerH and kerW");
  if (stride.size() != 2)
    return LogicalResult::failure("invalid stride info. Should contain 2 elements: strH and strW");
  if (pad.size() != 2 && pad.size() != 4)
    return LogicalResult::failure(
        "invalid pad info. Should contain 2/4 elements: padTop, padLeft, {padBot, padRight}");
  const char *rankMessage = "invalid tensor shape. Fin and fout should have same rank";
  const char *channelMessage = "invalid tensor shape. Fin and fout should have same C axis";
  // These early tests fix which message wins. Typed tensors of rank 4 and 2 report differing
  // ranks, while two of rank 2 report the minimum rank of 3.
  const bool bothTakePart = takesPart(fin) && takesPart(fout);
  if (bothTakePart && fin.rank != fout.rank)
    return LogicalResult::failure(rankMessage);
  if (bothTakePart && fin.shape[fin.rank - 1] != -1 && fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure(channelMessage);
  // The loops read fin at fout's leading coordinates and channels: anything
  // else would leave fin.
  if (fin.rank < 3 || fout.rank < 3)
    return LogicalResult::failure("invalid tensor shape. Fin and fout should have rank 3 or more");
  if (fin.rank != fout.rank)
    return LogicalResult::failure(rankMessage);
  // Leaves out the last three axes: height and width may differ between fin and fout, and channels
  // are compared next. At rank 4 only axis 0 is tested.
  for (std::int64_t d = 0; d + 3 < fout.rank; ++d)
    if (fin.shape[d] != fout.shape[d])
      return LogicalResult::failure("invalid tensor shape. Fin and fout should have same leading dims");
  if (fin.shape[fin.rank - 1] != fout.shape[fout.rank - 1])
    return LogicalResult::failure(channelMessage);
  if (!detail::isAddressable(fin) || !detail::isAddressable(fout))
    return LogicalResult::failure("invalid tensor. Fin and fout should hold their elements");
  // Every output element takes kerH x kerW steps: a count beyond 64 bits
  // would keep the loops running for ever.
  if (kernel[0] > 0 && kernel[1] > 0) {
    // A kernel extent of 0 or less skips this, as it yields no steps. If fout's own element count
    // overflows, outputs is empty and runPoolWindow refuses the tensor afterwards.
    const std::optional<std::int64_t> steps = checkedMultiply(kernel[0], kernel[1]);
    const std::optional<std::int64_t> outputs = checkedElementCount(fout);
    if (!steps || (outputs && !checkedMultiply(*steps, *outputs)))
      return LogicalResult::failure("invalid kernel info. The window steps do not fit in 64 bits");
  }
  window.kerH = kernel[0];
  window.kerW = kernel[1];
  window.strH = stride[0];
  window.strW = stride[1];
  // Only the top and left pads are kept. They shift where a window starts, while fout's extents
  // set how many windows there are.
  window.padTop = pad[0];
  window.padLeft = pad[1];
  window.padValue = padValue;
  window.clampToEdge = clampToEdge;
  return LogicalResult::success();
}

} // namespace kxtl::m25::dsu
