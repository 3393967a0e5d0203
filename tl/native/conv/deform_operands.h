#pragma once
// What the deformable convolution's entry hands to its loops after the
// checks: prepared tensors whose last dimension is dense.

#include "kxtl/tensor.h"

namespace kxtl::native::conv {

struct DeformOperands {
  // The caller's fout: its leading dimensions are the batch dimensions.
  const Tensor &fout;
  const Tensor &finC;
  // The weight as [KH, KW, OC, I].
  const Tensor &weightC;
  const Tensor &offsetC;
  // Read only when it has data; then of fin's type and fout's pixels.
  const Tensor &maskC;
  Tensor &foutC;
  const std::vector<long> &stride;
  const std::vector<long> &pad;
  const std::vector<long> &dilation;
  long coutPerGroup;
  long cinPerOffsetGroup;
  // Read only when it has data.
  const Tensor &bias;
};

// The members of one element type (float or half); they choose the bias,
// mask and traced forms.
template <typename T>
void runDeformMember(const DeformOperands &operands);

// The bilinear lines of a traced step.
void writeCornerLine(const char *corner, const std::string &coord, float value);
void writeInterpolationLine(const char *result, const char *low, const char *high, const char *fraction, float lowValue,
                            float highValue, float fractionValue, float resultValue);

} // namespace kxtl::native::conv
