// The SPU kernel library. Its kernels (device source text and CPU builds)
// register here as they are built; until then the library is empty.
#include "libraries.h"

namespace ude {

void registerSpuKernels(Library *) {}

UDE_LIBRARY(spuLibrary, SPU, registerSpuKernels);

} // namespace ude
