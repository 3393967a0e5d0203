#pragma once
// The selection of the element scatter drivers with converted updates of
// one index type, for the units that compile them: every pair of the value
// types that are both bool8 or neither.

#include "scatter/scatter_element_v2_loop.h"

namespace kxtl::native::scatter {

template <ElementType I>
ScatterElementV2Kernel selectScatterElementV2Driver(ElementType update, ElementType output) {
  ScatterElementV2Kernel kernel = nullptr;
  selectElementType(update, ElementValueTypes{}, [&](auto u) {
    constexpr ElementType U = decltype(u)::value;
    selectElementType(output, ElementValueTypes{}, [&](auto o) {
      constexpr ElementType O = decltype(o)::value;
      if constexpr ((U == ElementType::bool8) == (O == ElementType::bool8))
        kernel = &ScatterElementV2Driver<I, U, O>;
    });
  });
  return kernel;
}

} // namespace kxtl::native::scatter
