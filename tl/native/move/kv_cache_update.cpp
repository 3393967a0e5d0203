// KvCacheUpdate: the cache's newest positions followed by the new entries,
// with every head repeated, built from Concat and Tile.
#include <algorithm>

#include <fmt/format.h>

#include "common/tensor_helpers.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/move.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "move/move_checks.h"

namespace kxtl::native {

using move::failure;

// A descriptor of the shape and type, packed, without storage.
Tensor describedAs(ude::ArrayRef<long> shape, ElementType type) {
  return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
}

LogicalResult move::checkKvCacheOperands(const Tensor &fout, const Tensor &cachedOut, const Tensor &cached,
                                         const Tensor &input, long axis, long headRepeat, OperandData data) {
  const Tensor *all[] = {&input, &cached, &fout, &cachedOut};
  for (const Tensor *tensor : all)
    if (tensor->type == ElementType::invalid)
      return failure("Invalid input");
  for (const Tensor *tensor : all)
    if (!isFloatType(tensor->type))
      return failure("input and cached input and fout must be float");
  const std::int64_t r = input.rank;
  if (r < 3)
    return failure("input rank must greater equal 3");
  // Every tensor is read or written on its last three axes: none may lack
  // them, rank 0 included.
  if (cached.rank != r || fout.rank != r || cachedOut.rank != r)
    return failure("input and output rank must equal");
  if (cached.shape[r - 1] != input.shape[r - 1])
    return failure("last dim must be equal");
  for (std::int64_t i = 0; i < r - 2; ++i)
    if (input.shape[i] != -1 && input.shape[i] != cached.shape[i])
      return failure("input and cached must same except last 2 dim");
  if (headRepeat < 1)
    return failure("cached head repeat num must greater equal 1");
  for (std::int64_t i = 0; i < r; ++i)
    if (i != r - 3 && cached.shape[i] != -1 && fout.shape[i] != cached.shape[i])
      return failure("fout and cached must same except dim -3");
  // fout is read back as the tiled heads: it must hold exactly them.
  const long heads = cached.shape[r - 3];
  const long outHeads = fout.shape[r - 3];
  if (heads != -1 && (outHeads % headRepeat != 0 || outHeads / headRepeat != heads))
    return failure("fout heads must be cached heads times head repeat");
  if (!getCommonShape(input, cachedOut))
    return failure("input and cached output must have same shape");
  if (move::normaliseAxis(axis, r) < 0)
    return failure("axis out of range");
  const long a = move::normaliseAxis(axis, r);
  // A dynamic size is no length to cut the window at.
  for (const Tensor *tensor : {&cached, &input})
    if (std::any_of(tensor->shape, tensor->shape + r, [](long size) { return size < 0; }))
      return failure("input and cached must not have dynamic shape");
  if (cached.shape[a] < input.shape[a])
    return failure("cacheLen must greater equal seqLen");
  if (LogicalResult fits = move::checkFill(cachedOut, input, data); fits.failed())
    return fits;
  // The updated cache: the newest positions and the new entries, in fout's
  // type, which must fit fout.
  const Tensor updated = describedAs(cached.getShape(), fout.type);
  const Tensor window = sliceAxisView(cached, a, input.shape[a], cached.shape[a]);
  if (move::checkConcatOperands(updated, {window, input}, a, OperandData::unchecked).failed())
    return failure("concat must be success");
  return move::checkFill(fout, updated, OperandData::unchecked);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult kvCacheUpdateApart(Tensor &, Tensor &, const Tensor &, const Tensor &, long, long);

LogicalResult KvCacheUpdate(Tensor &fout, Tensor &cachedOut, const Tensor &cached, const Tensor &input, long axis,
                            long headRepeat) {
  return callBesideOutputs<InputReading::firstInPlace>(&kvCacheUpdateApart, fout, cachedOut, cached, input, axis,
                                                   headRepeat);
}

static LogicalResult kvCacheUpdateApart(Tensor &fout, Tensor &cachedOut, const Tensor &cached, const Tensor &input,
                                        long axis, long headRepeat) {
  if (LogicalResult valid = move::checkKvCacheOperands(fout, cachedOut, cached, input, axis, headRepeat,
                                                      OperandData::checked);
      valid.failed())
    return valid;
  const std::int64_t r = input.rank;
  const long a = move::normaliseAxis(axis, r);
  const long seqLen = input.shape[a];
  const long cacheLen = cached.shape[a];

  // The newest positions and the new entries into a cache of its own, apart
  // from both: no copy of the window, and no rule for outputs beside inputs.
  const Tensor window = sliceAxisView(cached, a, seqLen, cacheLen);
  Tensor updated = makeTensor(cached.getShape(), fout.type);
  if (move::concatIntoOwnOutput(updated, {window, input}, a).failed())
    return failure("concat must be success");
  // The updated cache must fit fout before either output is written; the
  // tiled heads, which fout holds exactly, need its bytes as well.
  if (LogicalResult fits = move::checkFill(fout, updated); fits.failed())
    return fits;
  // Everything either output needs is made before the first is written:
  // the two writes that follow allocate nothing, so that a failure for want
  // of memory leaves both as given.
  if (headRepeat == 1) {
    fillIfNotSameView(cachedOut, input);
    fillIfNotSameView(fout, updated);
    return LogicalResult::success();
  }
  // An axis of length 1 before the sequence axis, tiled headRepeat times:
  // each head's block is copied whole, then the two head axes merge again.
  std::vector<long> inserted = updated.getShape().vec();
  inserted.insert(inserted.begin() + (r - 2), 1);
  const Tensor view = reshape(updated, inserted);
  std::vector<long> multiples(static_cast<std::size_t>(r + 1), 1);
  multiples[r - 2] = headRepeat;
  std::vector<long> tiledShape = inserted;
  tiledShape[r - 2] = headRepeat;
  Tensor tiled = makeTensor(tiledShape, fout.type);
  if (Tile(tiled, view, multiples).failed())
    return failure("tile must be success");
  const Tensor heads = reshape(tiled, fout.getShape());
  fillIfNotSameView(cachedOut, input);
  fillIfNotSameView(fout, heads);
  return LogicalResult::success();
}

} // namespace kxtl::native
