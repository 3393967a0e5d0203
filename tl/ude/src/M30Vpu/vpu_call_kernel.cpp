// The VPU kernel library. Its kernels register here as they are built; until
// then the library is empty.
#include "libraries.h"

namespace ude {

void registerVpuKernels(Library *) {}

UDE_LIBRARY(vpuLibrary, VPU, registerVpuKernels);

} // namespace ude
