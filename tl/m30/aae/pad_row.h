#pragma once

// The pad row of a gather or warp run: one element of fin's type per
// channel, each the pad value's low bits.

#include <cstdint>
#include <memory>

#include "aae_common.h"
#include "kxtl/element_count.h"
#include "kxtl/storage.h"
#include "kxtl/tensor.h"

namespace kxtl::m30::aae {

// A tensor without storage when its bytes cannot be had, for the caller to
// refuse before its walk.
template <typename T> Tensor makePadRow(long channels, long padValue) {
  const std::optional<std::int64_t> bytes = checkedMultiply(channels, static_cast<std::int64_t>(sizeof(T)));
  if (channels < 0 || !bytes)
    return Tensor();
  std::shared_ptr<Storage> storage = Storage::createUninit(static_cast<std::uint64_t>(*bytes), hostDevice, 0);
  if (!storage)
    return Tensor();
  const T element = static_cast<T>(padValue);
  for (long c = 0; c < channels; ++c)
    static_cast<T *>(storage->data)[c] = element;
  const long shape[1] = {channels}, strides[1] = {static_cast<long>(sizeof(T))};
  return Tensor(shape, strides, dataTypeOf<T>(), 0, std::move(storage));
}

} // namespace kxtl::m30::aae
