#pragma once
// The selection of the mean scatter drivers of one index type, for the units
// that compile them: every update type with every output type of the mean
// value types.

#include "scatter/scatter_mean_v2_loop.h"

namespace kxtl::native::scatter {

template <ElementType I>
ScatterMeanV2Kernel selectScatterMeanV2Driver(ElementType update, ElementType output) {
  ScatterMeanV2Kernel kernel = nullptr;
  selectElementType(update, MeanValueTypes{}, [&](auto u) {
    selectElementType(output, MeanValueTypes{},
                      [&](auto o) { kernel = &ScatterMeanV2Driver<I, decltype(u)::value, decltype(o)::value>; });
  });
  return kernel;
}

} // namespace kxtl::native::scatter
