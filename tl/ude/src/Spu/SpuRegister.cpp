// The SPU kernel library: seven kernels, each registered with its device
// source text and the CPU build of its entry and config function.
#include "libraries.h"
#include "spu/device_kernel.h"
#include "spu/kernels.h"

namespace ude {

namespace {

template <std::size_t NumOutputs, DeviceSharing Sharing = DeviceSharing::refused, typename ConfigSig,
          typename ImplSig>
void addSpuKernel(Library *library, const char *name, ConfigSig *config, ImplSig *impl, const char *source) {
  addDeviceKernel<NumOutputs, Sharing>(library, name, config, impl)->deviceSource = source;
}

} // namespace

void registerSpuKernels(Library *library) {
  // The scatters skip their copy of fin when fout is fin and write only the
  // slices, and Sigmoid reads each element before it writes its position and
  // reads no other: in place, the result of separate buffers.
  constexpr DeviceSharing inPlace = DeviceSharing::firstOutputIsFirstInput;
  addSpuKernel<1>(library, "spu::NonZero", &spu::NonZeroConfig, &spu::NonZero, spu::nonZeroSource);
  addSpuKernel<2>(library, "spu::STopK", &spu::STopKConfig, &spu::STopK, spu::sTopKSource);
  addSpuKernel<1, inPlace>(library, "spu::Sigmoid", &spu::SigmoidConfig, &spu::Sigmoid, spu::sigmoidSource);
  addSpuKernel<2>(library, "spu::Sort", &spu::SortConfig, &spu::Sort, spu::sortSource);
  addSpuKernel<2>(library, "spu::TopK", &spu::TopKConfig, &spu::TopK, spu::topKSource);
  addSpuKernel<1, inPlace>(library, "spu::ScatterND", &spu::ScatterNDConfig, &spu::ScatterND, spu::scatterNDSource);
  addSpuKernel<1, inPlace>(library, "spu::InplaceScatterND", &spu::InplaceScatterNDConfig, &spu::InplaceScatterND,
                           spu::inplaceScatterNDSource);
}

UDE_LIBRARY(spuLibrary, SPU, registerSpuKernels);

} // namespace ude
