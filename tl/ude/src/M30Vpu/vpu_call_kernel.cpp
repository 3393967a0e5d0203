// The VPU kernel library: two custom kernels of the vector unit, each
// registered with its device source text and the CPU build that runs on the
// host-thread emulation.
#include "libraries.h"
#include "spu/device_kernel.h"
#include "vpu/kernels.h"

namespace ude {

void registerVpuKernels(Library *library) {
  addDeviceKernel<1>(library, "vpu::MyAdd", &vpu::MyAddConfig, &vpu::MyAdd)->deviceSource = vpu::myAddSource;
  addDeviceKernel<1>(library, "vpu::RMSNorm", &vpu::RMSNormConfig, &vpu::RMSNorm)->deviceSource = vpu::rmsNormSource;
}

UDE_LIBRARY(vpuLibrary, VPU, registerVpuKernels);

} // namespace ude
