/*
 * Gives runAccumulatingPool a float buffer to sum into, so that an f16 output is rounded to half
 * only once, in the cast that follows the loops.
 */
#include "pool/accumulate_pool.h"

#include "kxtl/strides.h"

namespace kxtl::native::pool {

std::optional<Tensor> makeSingleAccumulator(const Tensor &fout) {
  if (fout.type == ElementType::f32)
    return toContiguous(fout);
  // Whatever fout's layout: packed, 4 bytes per element.
  const std::vector<long> shape = fout.getShape().vec();
  // An empty shape leaves 1.
  long count = 1;
  for (long extent : shape)
    count *= extent;
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(count) * sizeof(float), hostDevice, 0);
  if (!storage)
    return std::nullopt;
  return Tensor(shape, getStrides(shape, sizeof(float)), ElementType::f32, 0, std::move(storage));
}

} // namespace kxtl::native::pool
