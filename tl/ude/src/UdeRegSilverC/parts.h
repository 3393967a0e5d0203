#pragma once

#include "ude/library.h"

// The reference table in five translation units, so that the record classes
// of its many signatures compile in parallel. Each appends its rows in order;
// registerSilverCKernels calls them in row order.
namespace ude {

void registerSilverCElementwiseRows(Library *library);  // rows 1-83
void registerSilverCNativeRows(Library *library);       // rows 84-176
void registerSilverCUnitModelRows(Library *library);    // rows 177-212
void registerSilverCKorvaneQuantRows(Library *library); // rows 213-252
void registerSilverCVectorUnitRows(Library *library);   // rows 253-312

} // namespace ude
