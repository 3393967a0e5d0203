// The external kernel library: it registers no kernel.
#include "libraries.h"

namespace ude {

void registerExternalKernels(Library *) {}

UDE_LIBRARY(externalLibrary, EXTENSION, registerExternalKernels);

} // namespace ude
