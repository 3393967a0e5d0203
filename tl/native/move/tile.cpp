// Tile: the input repeated along each axis by block copies that double the
// filled part.
#include <algorithm>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::failure;

namespace {

// Bytes from a view's first element to one past its last.
std::int64_t byteSpan(const Tensor &tensor) {
  std::int64_t extent = tensor.getElementByteWidth();
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    extent += (tensor.shape[i] - 1) * tensor.strides[i];
  return extent;
}

// A copy between two disjoint blocks of one tensor. Tensor::fill refuses a
// source whose byte span meets the destination's, which interleaved blocks
// of an inner axis do (spans that touch count as meeting); such a block goes through a dense copy.
void copyBlock(Tensor &destination, const Tensor &source) {
  const bool spansMeet = std::max(destination.offset, source.offset) <=
                         std::min(destination.offset + byteSpan(destination), source.offset + byteSpan(source));
  fillIfNotSameView(destination, spansMeet ? makeContiguousCopy(source) : source);
}

// fin repeated by multiples into box, of fin's extents times them: fin
// into its origin, then along each axis from the last, copies that double
// the filled part.
void tileInto(Tensor &box, const Tensor &fin, const std::vector<long> &multiples) {
  std::vector<long> shape = fin.getShape().vec();
  Tensor origin = box.crop(shape, {}, {});
  fillIfNotSameView(origin, fin);
  for (std::int64_t a = static_cast<std::int64_t>(multiples.size()) - 1; a >= 0; --a) {
    shape[a] *= multiples[a];
    Tensor part = box.crop(shape, {}, {});
    const long h = part.shape[a];
    // Each copy doubles the filled part; the last may be shorter.
    for (long filled = h / multiples[a]; filled < h;) {
      const long n = std::min(filled, h - filled);
      Tensor destination = sliceAxisView(part, a, filled, filled + n);
      copyBlock(destination, sliceAxisView(part, a, 0, n));
      filled += n;
    }
  }
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult tileApart(Tensor &, const Tensor &, const std::vector<long> &);

LogicalResult Tile(Tensor &fout, const Tensor &fin, const std::vector<long> &multiples) {
  return callBesideOutputs<InputReading::elements>(&tileApart, fout, fin, multiples);
}

static LogicalResult tileApart(Tensor &fout, const Tensor &fin, const std::vector<long> &multiples) {
  if (move::typesDisagree(fout, fin))
    return failure("element type disagrees");
  const auto count = static_cast<std::int64_t>(multiples.size());
  if (fout.type != ElementType::invalid && fout.rank > 0 && count != fout.rank)
    return failure("rank disagrees");
  if (fin.type != ElementType::invalid && fin.rank > 0 && count != fin.rank)
    return failure("rank disagrees");
  // Every multiple scales one of fin's axes.
  if (count > fin.rank)
    return failure("rank disagrees");
  std::vector<long> shape = fin.getShape().vec();
  for (std::int64_t a = 0; a < count; ++a) {
    if (multiples[a] < 1)
      return failure(fmt::format("multiple number must be positive, got {}", multiples[a]));
    if (__builtin_mul_overflow(shape[a], multiples[a], &shape[a]))
      return failure("illegal exclusive end when cropping tensor");
  }
  // The tiled box must lie within fout.
  if (LogicalResult fits = move::checkCrop(fout, shape, {}, {}); fits.failed())
    return fits;
  // fin's box is checked before it is cut: an extent such as INT64_MIN has
  // no last position.
  if (LogicalResult fits = move::checkCrop(fout, fin.getShape(), {}, {}); fits.failed())
    return fits;
  if (LogicalResult fits = move::checkFill(fout.crop(fin.getShape(), {}, {}), fin); fits.failed())
    return fits;

  // The copies that double the filled part may allocate (blocks whose spans
  // meet go through a dense copy): they run in a packed working box, which
  // is then written into fout at once, so that a failure for want of memory
  // leaves fout as given. fin repeated nowhere is written directly.
  const std::vector<long> tiled = shape;
  Tensor target = fout.crop(tiled, {}, {});
  const bool repeated = std::any_of(multiples.begin(), multiples.end(), [](long m) { return m > 1; });
  if (!repeated || !target.hasData() || !fin.hasData()) {
    tileInto(target, fin, multiples);
    return LogicalResult::success();
  }
  Tensor work = allocateContiguousTensor(tiled, target.type);
  tileInto(work, fin, multiples);
  fillIfNotSameView(target, work);
  return LogicalResult::success();
}

} // namespace kxtl::native
