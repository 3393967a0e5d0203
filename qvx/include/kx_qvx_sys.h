/* Shared-memory interface of the platform core. */
#ifndef KX_QVX_SYS_H
#define KX_QVX_SYS_H

#include <stdint.h>

#include "kx_qvx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer descriptor: filled by the allocation functions, cleared by kxQVXFree. */
typedef struct kxQVXSysMem {
    uint64_t phyAddr;
    void* virAddr;
    uint64_t memSize;
} kxQVXSysMem;

/* The three enumerations are 8 bits wide. */
#ifdef __cplusplus
#define KX_QVX_ENUM8(name) enum name : uint8_t
#define KX_QVX_ENUM8_END(name) ;
#else
#define KX_QVX_ENUM8(name) enum
#define KX_QVX_ENUM8_END(name) ; typedef uint8_t name;
#endif

/* The hardware unit that will access a buffer. */
KX_QVX_ENUM8(kxQVXMemUsage) {
    KX_QVX_MEM_USAGE_0 = 0,
    KX_QVX_MEM_USAGE_GDC = 1,
    KX_QVX_MEM_USAGE_STITCH = 2,
    KX_QVX_MEM_USAGE_3 = 3,
    KX_QVX_MEM_USAGE_4 = 4,
    KX_QVX_MEM_USAGE_5 = 5,
    KX_QVX_MEM_USAGE_6 = 6,
    KX_QVX_MEM_USAGE_7 = 7,
    KX_QVX_MEM_USAGE_DSP = 8,
    KX_QVX_MEM_USAGE_NORMAL = 9,
} KX_QVX_ENUM8_END(kxQVXMemUsage)

/* What a buffer is used for, as the memory statistics report it. */
KX_QVX_ENUM8(kxQvxMemDetailUsage) {
    KX_QVX_MEM_DETAIL_USER = 0,
    KX_QVX_MEM_DETAIL_INTERMEDIATE = 1,
    KX_QVX_MEM_DETAIL_TEMPORARY = 2,
    KX_QVX_MEM_DETAIL_NODE_CACHE = 3,
    KX_QVX_MEM_DETAIL_PADDING = 4,
    KX_QVX_MEM_DETAIL_OTHERS = 5,
} KX_QVX_ENUM8_END(kxQvxMemDetailUsage)

/* Where a buffer lies. */
KX_QVX_ENUM8(kxQVXMemLocation) {
    KX_QVX_MEM_LOCATION_DEFAULT = 0,
    KX_QVX_MEM_LOCATION_L2M = 1,
} KX_QVX_ENUM8_END(kxQVXMemLocation)

/* Cache maintenance flags of kxQVXMemFlush. */
#define KX_QVX_MEM_CACHE_INVALIDATE 1
#define KX_QVX_MEM_CACHE_CLEAN 2

/* A fork waits for the calls of these into the memory library under way on
 * other threads, so that a forked child finds that library's locks free. A
 * host's own calls of the memory library (kx_mem.h) are not waited for: one
 * under way on another thread at a fork leaves the library's lock held in
 * the child, whose allocations then wait for good; a host that forks beside
 * them calls these instead, or holds its calls across its forks. */
KX_QVX_API int32_t kxQVXMalloc(kxQVXSysMem* mem, uint64_t size, int32_t backend);
KX_QVX_API int32_t kxQVXMallocCached(kxQVXSysMem* mem, uint64_t size, int32_t backend);
KX_QVX_API int32_t kxQVXFree(kxQVXSysMem* mem);
KX_QVX_API int32_t kxQVXMemFlush(kxQVXSysMem* mem, int32_t flag);

#ifdef __cplusplus
}

/* Full allocation and free by address (C++ symbols). */
KX_QVX_API int32_t kxQVXMallocMem(kxQVXSysMem* mem, uint64_t size, bool cacheable, kxQVXMemUsage usage,
                                  int32_t backend, const char* label, kxQvxMemDetailUsage detailUsage,
                                  kxQVXMemLocation location);
KX_QVX_API int32_t kxQVXFreeMem(void* virAddr);
#endif

#endif
