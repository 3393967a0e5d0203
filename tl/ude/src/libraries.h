#pragma once

#include "ude/library.h"

// The six library records, each declared in its registration unit.
namespace ude {

extern Library vpuLibrary;
extern Library spuLibrary;
extern Library dspLibrary;
extern Library silverCLibrary;
extern Library externalLibrary;
extern Library qvxLibrary;

void registerVpuKernels(Library *library);
void registerSpuKernels(Library *library);
void registerDspKernels(Library *library);
void registerSilverCKernels(Library *library);
void registerExternalKernels(Library *library);
void registerQvxKernels(Library *library);

} // namespace ude
