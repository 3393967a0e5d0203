// The picture of a mismatch mask: for each pair of adjacent dimensions, the
// mask reduced to those two by a maximum, shrunk by max pooling when a side
// is longer than 75 cells.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/pool.h"
#include "kxtl/native/reduce.h"
#include "kxtl/tensor_compare.h"
#include "kxtl/view_span.h"

namespace kxtl {

namespace {

constexpr long largestSide = 75;

std::string dimensionLabel(long i, long rank) {
  if (i == rank - 1)
    return "c";
  if (i == rank - 2)
    return "w";
  if (i == rank - 3)
    return "h";
  if (rank == 4 && i == 0)
    return "n";
  return fmt::format("n{}", rank - 4 - i);
}

Tensor zeroedMask(std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, ElementType::si8);
  const auto bytes = tensor.getMutableData<signed char>();
  if (!bytes.empty())
    std::memset(bytes.data(), 0, bytes.size());
  return tensor;
}

// The window of one side: (kernel, shrunk side, padding behind).
struct Shrink {
  long kernel = 1;
  long side = 0;
  long pad = 0;
};

Shrink shrinkSide(long side) {
  Shrink shrink{1, side, 0};
  if (side > largestSide) {
    shrink.kernel = (side + largestSide - 1) / largestSide;
    shrink.side = (side + shrink.kernel - 1) / shrink.kernel;
    shrink.pad = shrink.side * shrink.kernel - side;
  }
  return shrink;
}

// The [H, W] map of dimensions p and p + 1 as [1, H', W', 1], with the
// note of its shrinking appended to text.
Tensor drawnMap(const Tensor &mask, long p, std::string &text) {
  const long H = mask.shape[p];
  const long W = mask.shape[p + 1];
  Tensor view = mask;
  if (mask.rank != 2) {
    view = zeroedMask({H, W});
    // Without elements there is nothing to mark, nor to reduce.
    if (mask.getData<signed char>().empty())
      return reshape(view, {1, H, W, 1});
    std::vector<long> axes;
    for (long i = 0; i < mask.rank; ++i)
      if (i != p && i != p + 1)
        axes.push_back(i);
    // A map of zeros stays when the reduction refuses.
    (void)native::ReduceMax(view, mask, axes, false);
  }
  const Tensor packed = toContiguous(view);
  const Tensor map4 = reshape(packed, {1, H, W, 1});
  const Shrink rows = shrinkSide(H);
  const Shrink columns = shrinkSide(W);
  if (H <= largestSide && W <= largestSide)
    return map4;
  text += fmt::format(
      "the original view is too large, so we use kernel=stride={},{} max pool to compress {}x{} to {}x{}\n\n",
      rows.kernel, columns.kernel, H, W, rows.side, columns.side);
  Tensor pooled = zeroedMask({1, rows.side, columns.side, 1});
  (void)native::MaxPool(pooled, map4, {rows.kernel, columns.kernel}, {rows.kernel, columns.kernel},
                        {0, 0, rows.pad, columns.pad}, {1, 1}, false);
  return pooled;
}

void appendMap(const Tensor &map4, std::string &text) {
  const long H = map4.shape[1];
  const long W = map4.shape[2];
  const Tensor packed = toContiguous(map4);
  const auto cells = packed.getData<signed char>();
  const std::string prefix = H < 10 ? "  " : "   ";
  std::string tens = prefix;
  std::string units = prefix;
  std::string rule = prefix;
  for (long j = 0; j < W; ++j) {
    tens += j < 10 ? fmt::format(" {}", j) : fmt::format(" {}", j / 10);
    units += j < 10 ? std::string("  ") : fmt::format(" {}", j % 10);
    rule += "--";
  }
  text += tens + "\n";
  if (W > 9)
    text += units + "\n";
  text += rule + "-\n";
  for (long y = 0; y < H; ++y) {
    text += std::to_string(y);
    if (H > 9 && y < 10)
      text += " ";
    text += "|";
    for (long x = 0; x < W; ++x)
      text += cells[static_cast<std::size_t>(y * W + x)] > 0 ? " x" : " .";
    text += " |\n";
  }
  text += rule + "-\n";
}

} // namespace

std::string formatMismatchGrid(const Tensor &mask) {
  const long rank = mask.rank;
  // A rank the arrays cannot hold has no extents to read, nor maps to draw.
  if (rank < 0 || rank > Tensor::maxRank)
    return fmt::format("\ntensor rank {}\n'.' mean correct, 'x' mean wrong\n", rank);
  std::vector<std::string> labels;
  for (long i = 0; i < rank; ++i)
    labels.push_back(dimensionLabel(i, rank));
  std::string text = fmt::format("\ntensor shape({}): {}\n", fmt::join(labels, "x"), fmt::join(mask.getShape(), "x"));
  text += "'.' mean correct, 'x' mean wrong\n";
  // The maps read every element as an si8 byte: a mask of another type, or
  // with elements its bytes do not hold, is named instead of drawn.
  const std::int64_t elements = checkedElementCount(mask).value_or(-1);
  if (mask.type != ElementType::si8)
    return text + fmt::format("the mask is {}, not si8: no map drawn\n", getElementTypeName(mask.type));
  const auto shape = mask.getShape();
  if (std::any_of(shape.begin(), shape.end(), [](long extent) { return extent < 0; }))
    return text + "the mask has an extent below 0: no map drawn\n";
  if (elements < 0 || (elements > 0 && (!mask.hasData() || mask.storage->data == nullptr || !viewFitsStorage(mask))))
    return text + "the mask's bytes do not hold the elements its shape and strides address: no map drawn\n";
  for (long p = 0; p + 1 < rank; ++p) {
    text += "\\" + std::string(81, '-') + "\\";
    text += fmt::format("\n\nview: {}x{} -> {}x{} \n\n", labels[p], labels[p + 1], mask.shape[p], mask.shape[p + 1]);
    const Tensor map4 = drawnMap(mask, p, text);
    appendMap(map4, text);
  }
  return text;
}

} // namespace kxtl
