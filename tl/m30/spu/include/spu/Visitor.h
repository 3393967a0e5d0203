#pragma once

// Element-type dispatch: calls the body once with a tag whose member type is
// the candidate whose code matches, or prints that no candidate matched.

#include <cstdint>

#include "spu/Half.h"
#include "spu/Tensor.h"
#include "spu/TensorIterator.h"

namespace spu {

template <typename T>
struct TypeTag {
  using type = T;
};

template <typename T>
struct ElemTypeOf;
template <> struct ElemTypeOf<std::int8_t> { static constexpr ElemType value = ElemType::si8; };
template <> struct ElemTypeOf<std::int16_t> { static constexpr ElemType value = ElemType::si16; };
template <> struct ElemTypeOf<std::int32_t> { static constexpr ElemType value = ElemType::si32; };
template <> struct ElemTypeOf<std::int64_t> { static constexpr ElemType value = ElemType::si64; };
template <> struct ElemTypeOf<std::uint8_t> { static constexpr ElemType value = ElemType::ui8; };
template <> struct ElemTypeOf<std::uint16_t> { static constexpr ElemType value = ElemType::ui16; };
template <> struct ElemTypeOf<std::uint32_t> { static constexpr ElemType value = ElemType::ui32; };
template <> struct ElemTypeOf<std::uint64_t> { static constexpr ElemType value = ElemType::ui64; };
template <> struct ElemTypeOf<Fp16> { static constexpr ElemType value = ElemType::f16; };
template <> struct ElemTypeOf<float> { static constexpr ElemType value = ElemType::f32; };

// "run By ElemType failed, type is not found"
void reportTypeNotFound();

template <typename... Candidates, typename Body>
void runByElemType(ElemType type, Body &&body) {
  const bool found = ((type == ElemTypeOf<Candidates>::value ? (body(TypeTag<Candidates>{}), true) : false) || ...);
  if (!found)
    reportTypeNotFound();
}

} // namespace spu
