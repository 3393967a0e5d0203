#pragma once
// LogicalNot's element rule and its dispatch on fin's type, one instance
// per output type (bool8 through UBool views, si8).

#include <string_view>
#include <type_traits>

#include "unary/unary_frame.h"

namespace kxtl::native {

using LogicalNotInputs = ElementTypes<ElementType::bool8, ElementType::si8, ElementType::si16, ElementType::si32,
                                      ElementType::si64, ElementType::f16, ElementType::f32>;

// 1 where the element is zero: all bits clear for integers and bool8's
// byte, an ordered equality with 0 for floats (so +-0; NaN is not zero).
template <typename Out, typename In>
struct LogicalNotElement {
  Out operator()(In x) const {
    bool zero;
    if constexpr (std::is_same_v<In, half>)
      zero = static_cast<float>(x) == 0.0f;
    else
      zero = x == 0;
    if constexpr (std::is_same_v<Out, UBool>)
      return UBool(zero);
    else
      return static_cast<Out>(zero ? 1 : 0);
  }
};

// fout bool8 or si8, fin one of the seven types: "unknown element type: "
// and the first that is not, as the kernel refuses them (fout first).
LogicalResult checkLogicalNotTypes(const Tensor &fout, const Tensor &fin);

// The walk for fin's type; any other is refused with its name.
template <typename Out>
LogicalResult LogicalNotDispatch(ElementType finType, Tensor &fout, const Tensor &fin, std::string_view name) {
  std::optional<LogicalResult> result;
  selectElementType(finType, LogicalNotInputs{}, [&](auto tag) {
    using In = ElementOf<decltype(tag)::value>;
    result = unary::runTyped<Out, In>(fout, fin, name, LogicalNotElement<Out, In>{});
  });
  return result ? *result : unknownElementType(finType);
}

// Instantiated in logical_not.cpp (bool8) and logical_not_si8.cpp.
extern template LogicalResult LogicalNotDispatch<UBool>(ElementType, Tensor &, const Tensor &, std::string_view);
extern template LogicalResult LogicalNotDispatch<signed char>(ElementType, Tensor &, const Tensor &,
                                                              std::string_view);

} // namespace kxtl::native
