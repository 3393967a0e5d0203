#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "eltwise/cast_rules.h"
#include "kxtl/contiguous.h"
#include "kxtl/tensor.h"

// The conversion routine of Cast, one instance per destination type; the
// units cast_to_<type>.cpp instantiate one each, so that the build runs them
// in parallel.
namespace kxtl::native {

struct CastCall {
  Tensor &fout;
  const Tensor &fin;
  bool saturate;
};

bool isCastType(ElementType type);

// Cast's refusal of its types, fout's first: "unknown element type:
// <name>" for a type it converts neither to nor from (equal types are
// copied whatever they are). Its kernel and its config make it.
std::optional<std::string> castTypeFault(ElementType to, ElementType from);

// Converts every element of call.fin, of type source (one of the twelve),
// into call.fout's first elements; fout holds at least as many.
template <ElementType D>
void CastTo(ElementType source, const CastCall &call);

namespace cast {

template <ElementType S, ElementType D, bool Saturate>
void convertAll(const ElementOf<S> *in, ElementOf<D> *out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = convert<S, D, Saturate>(in[i]);
}

template <ElementType S, ElementType D>
void convertTensor(const CastCall &call) {
  Tensor out = toContiguous(call.fout);
  ElementOf<D> *destination = out.getMutableData<ElementOf<D>>().data();
  const Tensor in = toContiguous(call.fin);
  const ude::ArrayRef<ElementOf<S>> source = in.getData<ElementOf<S>>();
  if (call.saturate)
    convertAll<S, D, true>(source.data(), destination, source.size());
  else
    convertAll<S, D, false>(source.data(), destination, source.size());
  fillIfNotSameView(call.fout, out);
}

} // namespace cast

template <ElementType D>
void CastTo(ElementType source, const CastCall &call) {
  switch (source) {
#define KXTL_CAST_SOURCE(name)                                                                                         \
  case ElementType::name:                                                                                              \
    cast::convertTensor<ElementType::name, D>(call);                                                                   \
    return;
    KXTL_ELTWISE_TYPES(KXTL_CAST_SOURCE)
#undef KXTL_CAST_SOURCE
  default:
    return;
  }
}

} // namespace kxtl::native
