// The DSP kernel library: it registers no kernel.
#include "libraries.h"

namespace ude {

void registerDspKernels(Library *) {}

UDE_LIBRARY(dspLibrary, DSP, registerDspKernels);

} // namespace ude
