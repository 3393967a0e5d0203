#pragma once

// A view laid out as the device entries take a tensor: typed data pointer,
// 32-bit extents and strides (narrowed once they are known to fit), rank.
// The arrays are shared read-only by all threads of a launch.

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kxtl/element_count.h"
#include "kxtl/element_type.h"
#include "kxtl/tensor.h"

#include "spu/ErrorHandle.h"
#include "spu/Tensor.h"

namespace vpu {

inline constexpr std::uint64_t maxDeviceRank = 6;

template <typename T>
struct DeviceTensor {
  T *data = nullptr;
  std::int32_t dims[maxDeviceRank] = {};
  std::int32_t strides[maxDeviceRank] = {};
  std::uint64_t rank = 0;
};

// Set once the thread's kept reason went, at the thread's end.
inline bool &refusalReasonGone() {
  static thread_local bool gone = false;
  return gone;
}

// A refusal: false, with its reason kept for the record's failure message.
// The reason lives until the thread's next refusal; the record takes it at
// once, on the thread that called the kernel. One after the reason's
// storage went (a kernel called from a later destructor of the thread's)
// is told without its reason.
inline bool refuse(std::string reason) {
  struct Kept {
    std::string text;
    ~Kept() { refusalReasonGone() = true; }
  };
  if (refusalReasonGone()) {
    spu::noteCheckFailure("refused at the thread's end");
    return false;
  }
  static thread_local Kept kept;
  kept.text = std::move(reason);
  spu::noteCheckFailure(kept.text.c_str());
  return false;
}

inline const char *typeName(spu::ElemType type) {
  return kxtl::getElementTypeName(static_cast<kxtl::ElementType>(type));
}

// Whether both views hold elements of the one type the device text reads
// and writes; a refusal otherwise. Another type, even of the same width,
// would be computed as this one, and a narrower one overrun.
inline bool holdsElementsOf(const spu::DynamicTensor &out, const spu::DynamicTensor &in, spu::ElemType type) {
  for (const auto &[role, view] : {std::pair<const char *, const spu::DynamicTensor *>{"output", &out}, {"input", &in}})
    if (view->getType() != type)
      return refuse(fmt::format("the {} has {} elements, where the kernel computes on {} elements", role,
                                typeName(view->getType()), typeName(type)));
  return true;
}

// Whether the view fits the device's 32-bit fields, a refusal otherwise: no
// extent negative (the element count would be 0 and nothing computed), the
// extents and strides within the int32 arrays, and the element count and
// the byte offset of the farthest element within the 32-bit counters and
// offsets the entries index with. Narrowed, a packed view of 2^32 + 2
// elements was bound as one of 2. The arrays are there for the rank.
inline bool fitsDeviceFields(const spu::DynamicTensor &view) {
  constexpr std::int64_t int32Max = INT32_MAX;
  constexpr std::int64_t int32Min = INT32_MIN;
  constexpr std::uint64_t uint32Max = UINT32_MAX;
  for (std::uint64_t i = 0; i < view.getRank(); ++i)
    if (view.dims[i] < 0)
      return refuse(fmt::format("extent {} of dimension {} is negative", view.dims[i], i));
  // An empty view addresses nothing: the entries do nothing with it,
  // whatever its other extents and strides.
  for (std::uint64_t i = 0; i < view.getRank(); ++i)
    if (view.dims[i] == 0)
      return true;
  std::uint64_t count = 1;
  std::uint64_t reach = 0;
  for (std::uint64_t i = 0; i < view.getRank(); ++i) {
    const std::int64_t extent = view.dims[i];
    const std::int64_t stride = view.strides[i];
    if (extent > int32Max)
      return refuse(fmt::format("extent {} of dimension {} does not fit the device's 32-bit extents", extent, i));
    // An axis of extent 1 is only ever at position 0: its stride, which
    // frameworks set to anything, addresses nothing and is bound as 0.
    if (extent > 1 && (stride > int32Max || stride < int32Min))
      return refuse(fmt::format("stride {} of dimension {} does not fit the device's 32-bit strides", stride, i));
    // Neither wraps: both are at most 2^32 - 1 before this dimension's
    // factors, each at most 2^31.
    count *= static_cast<std::uint64_t>(extent);
    const auto bits = static_cast<std::uint64_t>(stride);
    const std::uint64_t magnitude = stride < 0 ? 0 - bits : bits;
    if (extent > 1)
      reach += static_cast<std::uint64_t>(extent - 1) * magnitude;
    if (count > uint32Max)
      return refuse(fmt::format("the element count exceeds the {} of the device's 32-bit counters", uint32Max));
    if (reach > uint32Max)
      return refuse(fmt::format("an element lies more than the {} bytes of the device's 32-bit offsets from the first",
                                uint32Max));
  }
  return true;
}

// False for a rank the device arrays cannot hold, a view that does not fit
// their 32-bit fields, or data the entries cannot load a T from (a direct
// call passes no record's check).
template <typename T>
bool bindDeviceTensor(const spu::DynamicTensor &view, DeviceTensor<T> &device) {
  if (view.getRank() > maxDeviceRank)
    return refuse(fmt::format("rank {} is above the {} the device arrays hold", view.getRank(), maxDeviceRank));
  if (view.getRank() > 0 && (view.dims == nullptr || view.strides == nullptr))
    return refuse("the view has no extents or strides");
  if (!fitsDeviceFields(view))
    return false;
  if (reinterpret_cast<std::uintptr_t>(view.getData()) % alignof(T) != 0)
    return refuse(fmt::format("the data address is not a multiple of {}, the alignment of its elements", alignof(T)));
  device.data = static_cast<T *>(view.getData());
  device.rank = view.getRank();
  // The fields of an empty view are held within 32 bits: nothing reads
  // them, but nothing is narrowed to another value either.
  for (std::uint64_t i = 0; i < view.getRank(); ++i) {
    device.dims[i] = static_cast<std::int32_t>(std::min<std::int64_t>(view.dims[i], INT32_MAX));
    const bool addressing = view.dims[i] > 1 && view.strides[i] <= INT32_MAX && view.strides[i] >= INT32_MIN;
    device.strides[i] = addressing ? static_cast<std::int32_t>(view.strides[i]) : 0;
  }
  return true;
}

// Elements of a view, 1 at rank 0, none when an extent is below 1; no value
// when the count does not fit in 64 bits.
inline std::optional<std::int64_t> elementCount(const spu::DynamicTensor &view) {
  return kxtl::checkedElementCount(ude::ArrayRef<long>(view.dims, static_cast<std::size_t>(view.getRank())));
}

// Whether the view's extents are all at least 1 and its byte strides those
// of a packed layout of elements of the width (extents of 1 take any
// stride): the device texts read and write their tensors as packed arrays.
inline bool isPackedView(const spu::DynamicTensor &view, std::int64_t width) {
  if (view.getRank() > 0 && (view.dims == nullptr || view.strides == nullptr))
    return false;
  std::int64_t expected = width;
  for (std::uint64_t i = view.getRank(); i-- > 0;) {
    if (view.dims[i] < 1)
      return false;
    if (view.dims[i] > 1 && view.strides[i] != expected)
      return false;
    if (__builtin_mul_overflow(expected, view.dims[i], &expected))
      return false;
  }
  return true;
}

// Both configs: out takes in's extents, rank and element type, once the
// kernel's checks of shapes and types (checks, given out so sized and in,
// each over arrays of its own, extents not known yet at their bounds and
// packed strides) pass.
template <typename Checks>
bool copyShapeConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in, Checks &&checks) {
  if (in.getRank() > 0 && (out.dims == nullptr || in.dims == nullptr))
    return false;
  if (in.getRank() > static_cast<std::uint64_t>(kxtl::Tensor::maxRank))
    return refuse(fmt::format("rank {} is above the {} the device arrays hold", in.getRank(), maxDeviceRank));
  std::int64_t dims[kxtl::Tensor::maxRank] = {};
  std::int64_t strides[kxtl::Tensor::maxRank] = {};
  for (std::uint64_t i = 0; i < in.getRank(); ++i)
    dims[i] = in.dims[i] < 0 && in.dims[i] != INT64_MIN ? -in.dims[i] : in.dims[i];
  const spu::DynamicTensor sized{nullptr, in.getType(), dims, strides, in.getRank()};
  if (!checks(sized, sized))
    return false;
  for (std::uint64_t i = 0; i < in.getRank(); ++i)
    out.dims[i] = in.dims[i];
  out.rank = in.getRank();
  out.dtype = in.getType();
  return true;
}

// Whether a view without data fits the device arrays and their 32-bit
// fields, as a config sees its shape; a refusal otherwise.
inline bool fitsDevice(const spu::DynamicTensor &view) {
  if (view.getRank() > maxDeviceRank)
    return refuse(fmt::format("rank {} is above the {} the device arrays hold", view.getRank(), maxDeviceRank));
  return fitsDeviceFields(view);
}

} // namespace vpu
