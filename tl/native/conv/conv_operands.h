#pragma once
// What a convolution entry hands to its accumulation loops, after checking
// the operands: prepared tensors whose last dimension is dense.

#include <string>
#include <vector>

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

// One member per spatial rank S, fout element type and fin element type
// (float or half); it chooses the bias, depthwise and traced forms.
template <int S, typename TOut, typename TIn>
void runConvMember(const ConvOperands &operands);

// The two trace lines of every convolution family.
void writeStepLine(const std::string &foutCoord, const std::string &finCoord, const std::string &weightCoord,
                   float before, float input, float weight, float after);
void writeBiasLine(const std::string &foutCoord, long channel, float before, float bias, float after);

} // namespace kxtl::native::conv
