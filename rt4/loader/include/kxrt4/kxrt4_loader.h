/* Loading compiled kxm4 models into libkxrt4, from a file or from memory,
 * and reading only their header (march, toolkit version, build id). The
 * leading handle of the creating functions is not used; the functions whose
 * names end in 2 require its object to be non-null. */
#ifndef KXRT4_LOADER_H
#define KXRT4_LOADER_H

#include <stddef.h>
#include <stdint.h>

#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByAddress(Kxrt4ObjectHandle unused, const void* address, size_t length,
                                                    Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByAddress2(Kxrt4ObjectHandle context, const void* address, size_t length,
                                                     Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByFilename(Kxrt4ObjectHandle unused, const char* filename,
                                                     Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmHeaderCreateByFilename2(Kxrt4ObjectHandle context, const char* filename,
                                                      Kxrt4ObjectHandle* out);
/* The caller's bytes are copied: they may be freed when the call returns. */
KXRT4_API Kxrt4Status kxrt4KxmCreateByAddress(Kxrt4ObjectHandle unused, const void* address, size_t length,
                                              uint64_t reserved, Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmCreateByFilename(Kxrt4ObjectHandle unused, const char* filename, uint64_t reserved,
                                               Kxrt4ObjectHandle* out);
KXRT4_API Kxrt4Status kxrt4KxmDestroy(Kxrt4ObjectHandle* kxm);

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_LOADER_H */
