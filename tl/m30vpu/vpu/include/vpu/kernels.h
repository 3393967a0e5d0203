#pragma once

// The VPU library's kernels: their CPU builds, which run the device entries
// on the host-thread emulation, their config functions and device texts.

#include "spu/Tensor.h"

namespace vpu {

// out = in + 1 elementwise (binary32), on 64 threads. False for a shape
// beyond the emulation (rank above 6, more than 4096 elements), data not
// aligned for binary32 or an input with fewer elements than the output.
bool MyAdd(spu::DynamicTensor &out, const spu::DynamicTensor &in);
bool MyAddConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in);

// Rows of a binary16 tensor scaled by the inverse root of their mean square
// plus eps, on 1024 threads. False for rank 0 or above 6, data not aligned
// for binary16, an input with fewer elements than the output, or a shape
// the threads cannot be split over.
bool RMSNorm(spu::DynamicTensor &out, const spu::DynamicTensor &in, float eps);
bool RMSNormConfig(spu::DynamicTensor &out, const spu::DynamicTensor &in, float eps);

extern const char myAddSource[];
extern const char rmsNormSource[];

} // namespace vpu
