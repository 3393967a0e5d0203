#pragma once
// What the direct sweeps of exported functions share: the tensors their base
// calls take, and the lists each family of functions keeps in a file of its
// own (exported_<family>_calls.cpp), joined by exportedCalls().
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "exported.h"
#include "kxtl/contiguous.h"
#include "kxtl/storage.h"
#include "kxtl/tensor_compare.h"

namespace sweep {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using Tensors = std::vector<Tensor>;
using Longs = std::vector<long>;

template <typename Sig> inline const void *address(Sig *function) { return reinterpret_cast<const void *>(function); }

// A packed tensor of small values (byte k holds k % 7): the same every call.
inline Tensor small(std::vector<long> shape, ElementType type) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, type);
  auto *bytes = static_cast<unsigned char *>(tensor.storage->data);
  for (std::uint64_t k = 0; k < tensor.storage->size; ++k)
    bytes[k] = static_cast<unsigned char>(k % 7);
  return tensor;
}

// A packed tensor of those integer element values (each cut to its width).
inline Tensor valued(std::vector<long> shape, ElementType type, const std::vector<long> &values) {
  Tensor tensor = small(std::move(shape), type);
  const auto width = static_cast<std::size_t>(tensor.getElementByteWidth());
  auto *bytes = static_cast<unsigned char *>(tensor.storage->data);
  for (std::size_t k = 0; k < values.size() && (k + 1) * width <= tensor.storage->size; ++k)
    std::memcpy(bytes + k * width, &values[k], width);
  return tensor;
}

// Tensors of those shapes and types, in order.
inline std::function<Tensors()> tensorsOf(std::vector<std::pair<Longs, ElementType>> specs) {
  return [specs] {
    Tensors tensors;
    for (const auto &[shape, type] : specs)
      tensors.push_back(small(shape, type));
    return tensors;
  };
}

inline LogicalResult ofMetric(const kxtl::MetricResult &metric) {
  return metric.succeeded ? LogicalResult::success() : LogicalResult::failure(metric.message);
}

constexpr ElementType f32 = ElementType::f32;
constexpr ElementType f16 = ElementType::f16;
constexpr ElementType si8 = ElementType::si8;
constexpr ElementType si16 = ElementType::si16;
constexpr ElementType si64 = ElementType::si64;
constexpr ElementType ui8 = ElementType::ui8;
constexpr ElementType ui32 = ElementType::ui32;

// The base calls of each family.
std::vector<ExportedCall> exportedConvCalls();
std::vector<ExportedCall> exportedTaeCalls();
std::vector<ExportedCall> exportedEltCalls();
std::vector<ExportedCall> exportedCodecCalls();
std::vector<ExportedCall> exportedNativeCalls();
std::vector<ExportedCall> exportedVpuCalls();

} // namespace sweep
