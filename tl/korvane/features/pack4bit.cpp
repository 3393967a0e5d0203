// Four-bit packing: pairs of si8 values along an axis into one byte (even
// position in bits 0-3), and packed bytes of opaque elements expanded into
// one byte per field.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "features_common.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/features.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"

namespace kxtl::korvane {

using features::requireAllStorage;

namespace {

// A view of t with dimension axis and the last exchanged.
Tensor swapAxisWithLast(const Tensor &t, long axis) {
  // The list starts as the identity and gets one exchange, so it is its own inverse and the same
  // call suits both fin and fout.
  std::vector<long> permutation(static_cast<std::size_t>(t.rank));
  for (std::size_t i = 0; i < permutation.size(); ++i)
    permutation[i] = static_cast<long>(i);
  // A negative axis counts from the end: -1 at rank 3 becomes 2, and the exchange then changes
  // nothing. The range is not tested here, so callers must have done it.
  const long at = axis < 0 ? axis + static_cast<long>(t.rank) : axis;
  std::swap(permutation[static_cast<std::size_t>(at)], permutation.back());
  Tensor view = t;
  // Only shape and strides are permuted. Storage and offset stay those of t, so the view names the
  // same elements in another order.
  for (std::size_t i = 0; i < permutation.size(); ++i) {
    view.shape[i] = t.shape[permutation[i]];
    view.strides[i] = t.strides[permutation[i]];
  }
  return view;
}

// The field must already be in 0 to 15. For 0x9, mode 0 gives 0x90, mode 1 gives 0x09 and mode 2
// extends bit 3 as a sign, giving 0xF9, which is -7.
std::uint8_t unpackField(std::uint8_t field, int mode) {
  switch (mode) {
  case 0: return static_cast<std::uint8_t>(field << 4);
  case 1: return field;
  default: return static_cast<std::uint8_t>((field & 0x8u) != 0 ? (field | 0xF0u) : field);
  }
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult pack4BitApart(Tensor &, const Tensor &, long);

LogicalResult Pack4Bit(Tensor &fout, const Tensor &fin, long axis) {
  return callBesideOutputs<InputReading::elements>(&pack4BitApart, fout, fin, axis);
}

// Every refusal comes before the first write. After that, each row along axis is packed on its
// own, through views that have axis as their last dimension.
static LogicalResult pack4BitApart(Tensor &fout, const Tensor &fin, long axis) {
  if (fout.type != ElementType::si8)
    return LogicalResult::failure("output 4bit tensor must be si8 type");
  if (fin.type != ElementType::si8)
    return LogicalResult::failure("aligned int8 input tensor must be si8 type");
  // The pairs are read at 2w and 2w + 1 of fin for each w of fout.
  if (fin.rank < 1 || fout.rank != fin.rank)
    return LogicalResult::failure("fin and fout should have same rank of at least 1");
  const long rank = static_cast<long>(fin.rank);
  // This must come before anything indexes a shape with axis; rank 3 accepts -3 to 2.
  if (axis < -rank || axis >= rank)
    return LogicalResult::failure(fmt::format("axis {} out of range for rank {}", axis, rank));
  const long at = axis < 0 ? axis + rank : axis;
  // One outer coordinate addresses both tensors below, so all the other dimensions have to agree.
  for (long i = 0; i < rank; ++i)
    if (i != at && fin.shape[i] != fout.shape[i])
      return LogicalResult::failure("fin and fout shapes should be the same but along axis");
  // The division rounds down: a fin length of 7 allows at most 3 output bytes, and element 6 is
  // never read. Negative lengths need their own test because -1 / 2 is 0.
  if (fout.shape[at] < 0 || fin.shape[at] < 0 || fout.shape[at] > fin.shape[at] / 2)
    return LogicalResult::failure("fout length along axis should be at most half of fin's");
  if (LogicalResult stored = requireAllStorage({{&fin, "fin"}, {&fout, "fout"}}); stored.failed())
    return stored;

  const Tensor input = swapAxisWithLast(fin, axis);
  const Tensor output = swapAxisWithLast(fout, axis);
  const std::vector<long> outer(output.shape, output.shape + rank - 1);
  const std::vector<long> strides = getStrides(outer, 1);
  const long total = image::outerCount(outer);
  // The length comes from fout, which may be shorter than half of fin; the surplus input is
  // ignored.
  const long n = output.shape[rank - 1];
  if (n <= 0)
    return LogicalResult::success();
  for (long i = 0; i < total; ++i) {
    const std::vector<long> pos = getCoord(i, outer, strides);
    // After the exchange a row may have gaps between its elements, while the loop below indexes it
    // as adjacent bytes.
    const Tensor inRow = toContiguous(input.getSubTensor(pos));
    Tensor outView = output.getSubTensor(pos);
    Tensor outRow = toContiguous(outView);
    const auto in = inRow.getData<std::uint8_t>();
    auto out = outRow.getMutableData<std::uint8_t>();
    // The pair 3 and -2 (bytes 0x03 and 0xFE) gives 0xE0 | 0x03 = 0xE3. Upper bits are dropped
    // without a check, so a value outside -8 to 7 does not survive: 17 packs as 1.
    for (long w = 0; w < n; ++w)
      out[static_cast<std::size_t>(w)] = static_cast<std::uint8_t>((in[static_cast<std::size_t>(2 * w + 1)] << 4) |
                                                                   (in[static_cast<std::size_t>(2 * w)] & 0x0Fu));
    // If outRow is a dense copy rather than the row itself, this is what carries the result into
    // fout.
    fillIfNotSameView(outView, outRow);
  }
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult unpack4BitApart(Tensor &, const Tensor &, const std::string &);

LogicalResult Unpack4Bit(Tensor &fout, const Tensor &fin, const std::string &mode) {
  return callBesideOutputs<InputReading::elements>(&unpack4BitApart, fout, fin, mode);
}

static LogicalResult unpack4BitApart(Tensor &fout, const Tensor &fin, const std::string &mode) {
  if (!isOpaqueType(fin.type))
    return LogicalResult::failure("4bit input tensor must be opaque type");
  if (!isOpaqueType(fout.type))
    return LogicalResult::failure("4bit output tensor must be opaque type");
  // The name is resolved once, before the loops, to the case number that unpackField switches on.
  int modeIndex = 0;
  if (mode == "LSB")
    modeIndex = 0;
  else if (mode == "MSB")
    modeIndex = 1;
  else if (mode == "SYMBOL")
    modeIndex = 2;
  else
    return LogicalResult::failure(fmt::format("unknow load4bit mode {}", mode));
  // Each output element reads the input block at its own coordinate.
  if (fout.rank > fin.rank)
    return LogicalResult::failure("fout shape should be a leading part of fin shape");
  // Dimensions of fin beyond fout's rank are not compared; together they form the block read for
  // one output element.
  for (std::int64_t i = 0; i < fout.rank; ++i)
    if (fout.shape[i] != fin.shape[i])
      return LogicalResult::failure("fout shape should be a leading part of fin shape");
  const long width = static_cast<long>(fout.getElementByteWidth());
  // A negative trailing extent counts as 0, which makes the block empty and so too small for the
  // test below.
  long blockBytes = static_cast<long>(fin.getElementByteWidth());
  for (std::int64_t i = fout.rank; i < fin.rank; ++i)
    blockBytes *= fin.shape[i] < 0 ? 0 : fin.shape[i];
  // Two fields come from each byte, rounded up: 5 output bytes need 3 input bytes. Longer blocks
  // pass, and their tail is not read.
  if (blockBytes < (width + 1) / 2)
    return LogicalResult::failure(fmt::format("fin blocks of {} bytes are too few for fout elements of {} bytes",
                                              blockBytes, width));
  if (LogicalResult stored = requireAllStorage({{&fin, "fin"}, {&fout, "fout"}}); stored.failed())
    return stored;

  const std::vector<long> shape(fout.shape, fout.shape + fout.rank);
  const std::vector<long> strides = getStrides(shape, 1);
  const long total = image::outerCount(shape);
  for (long i = 0; i < total; ++i) {
    const std::vector<long> pos = getCoord(i, shape, strides);
    const Tensor source = toContiguous(fin.getSubTensor(pos));
    Tensor view = fout.getSubTensor(pos);
    Tensor target = toContiguous(view);
    // The offset is added to a byte pointer, so it counts bytes, not elements.
    const auto *src = static_cast<const std::uint8_t *>(source.storage->data) + source.offset;
    auto *dst = static_cast<std::uint8_t *>(target.storage->data) + target.offset;
    for (long j = 0; j < width; ++j) {
      // Even j takes the low four bits, the order Pack4Bit writes. Byte 0xE3 in mode SYMBOL yields
      // 0x03 and 0xFE, the 3 and -2 it was packed from.
      const std::uint8_t packed = src[j >> 1];
      const std::uint8_t field = static_cast<std::uint8_t>((j & 1) == 0 ? packed & 0x0Fu : packed >> 4);
      dst[j] = unpackField(field, modeIndex);
    }
    fillIfNotSameView(view, target);
  }
  return LogicalResult::success();
}

} // namespace kxtl::korvane
