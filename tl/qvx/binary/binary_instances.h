#pragma once

// The element types of the fast binary kernels and the table of their
// ComputerHelper instances, listed once and expanded for the explicit
// instantiations and for the type dispatch of the entries.

#include <cstdint>

#include "binary_functors.h"
#include "broadcast_frame.h"

// ElementType name, storage type: bool8 and the integers, then the floats;
// Pow's f32 has a path of its own.
#define KXTL_QVX_BOOL_AND_INTEGER_TYPES(X)                                                                             \
  X(bool8, ::kxtl::qvx::Bool8)                                                                                         \
  X(si8, std::int8_t)                                                                                                  \
  X(ui8, std::uint8_t)                                                                                                 \
  X(si16, std::int16_t)                                                                                                \
  X(ui16, std::uint16_t)                                                                                               \
  X(si32, std::int32_t)                                                                                                \
  X(ui32, std::uint32_t)                                                                                               \
  X(si64, std::int64_t)                                                                                                \
  X(ui64, std::uint64_t)
#define KXTL_QVX_BINARY_TYPES(X) KXTL_QVX_BOOL_AND_INTEGER_TYPES(X) X(f32, float) X(f64, double)
#define KXTL_QVX_POW_TYPES(X) KXTL_QVX_BOOL_AND_INTEGER_TYPES(X) X(f64, double)

namespace kxtl::qvx {

template <template <typename> class Op, typename T> using InstanceOutput = ResultOf<Op<T>, T>;

} // namespace kxtl::qvx

// The explicit instantiation of functor op over one storage type; expanded
// inside namespace kxtl::qvx.
#define KXTL_QVX_INSTANTIATE_ONE(op, storage)                                                                          \
  template LogicalResult ComputerHelper<op<storage>, storage, InstanceOutput<op, storage>>(Tensor &, const Tensor &,   \
                                                                                           const Tensor &);
