#pragma once
// What a convolution entry hands to its accumulation loops, after checking
// the operands: prepared tensors whose last dimension is dense.

#include <string>
#include <vector>

#include "common/element_types.h"
#include "kxtl/element_count.h"
#include "kxtl/tensor.h"

namespace kxtl::native::conv {

struct ConvOperands {
  // The caller's fout: its leading dimensions are the batch dimensions.
  const Tensor &fout;
  const Tensor &finC;
  // The weight as [kernel extents..., Cout, cinPerGroup].
  const Tensor &weightC;
  // Written by the loops; the entry copies it into fout when it is a copy.
  Tensor &foutC;
  const std::vector<long> &stride;
  const std::vector<long> &pad;
  const std::vector<long> &dilation;
  long coutPerGroup;
  bool isDepthwise;
  // Read only when it has data.
  const Tensor &bias;
};

inline bool isSingleOrHalf(ElementType type) { return type == ElementType::f32 || type == ElementType::f16; }

// An fout without elements (an empty batch, no output channels): the
// convolution checks its operands, asks for no data and writes nothing. A
// negative (dynamic) extent is no empty output: its size is not known.
inline bool isEmptyOutput(const Tensor &fout) {
  bool empty = false;
  for (long extent : fout.getShape()) {
    if (extent < 0)
      return false;
    empty = empty || extent == 0;
  }
  return empty;
}

// Calls body with the C++ types of fout's and fin's element types, both f32
// or f16 (the entries have refused any other).
template <typename Body>
void selectOutputAndInputTypes(ElementType out, ElementType in, Body &&body) {
  using FloatTypes = ElementTypes<ElementType::f32, ElementType::f16>;
  selectElementType(out, FloatTypes{}, [&](auto outTag) {
    selectElementType(in, FloatTypes{}, [&](auto inTag) {
      body(ElementOf<decltype(outTag)::value>{}, ElementOf<decltype(inTag)::value>{});
    });
  });
}

// One member per spatial rank S, fout element type and fin element type
// (float or half); it chooses the bias, depthwise and traced forms.
template <int S, typename TOut, typename TIn>
void runConvMember(const ConvOperands &operands);

// One member of the transposed convolutions (a scatter), per spatial rank S,
// fout element type and fin element type; the weight is in the legal
// layout, foutC is dense and coutPerGroup is Cout / group.
template <int S, typename TOut, typename TIn>
void runTransposeMember(const ConvOperands &operands);

// The two trace lines of every convolution family.
void writeStepLine(const std::string &foutCoord, const std::string &finCoord, const std::string &weightCoord,
                   float before, float input, float weight, float after);
void writeBiasLine(const std::string &foutCoord, long channel, float before, float bias, float after);
// The lines of the transposed convolutions, which print no coordinates.
void writeScatterStepLine(float before, float input, float weight, float after);
void writeScatterBiasLine(float before, float bias, float after);

} // namespace kxtl::native::conv
