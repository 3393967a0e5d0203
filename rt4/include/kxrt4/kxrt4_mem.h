/* NMU memory entry points that the runtime offers to other libraries.
 * A fork waits for the runtime's calls into the NMU driver (and into the
 * memory and DSP drivers) under way on other threads, so that a forked
 * child finds the drivers' locks free. A host's own calls of the NMU driver
 * (kx_nmu.h) are not waited for: one under way on another thread at a fork
 * leaves the driver's lock held in the child, whose loads and allocations
 * then wait for good. */
#ifndef KXRT4_MEM_H
#define KXRT4_MEM_H

#include "kxrt4/kxrt4_status.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One mapping of a buffer for one NMU core. */
typedef struct Kxrt4NmuMapInfo {
    uint32_t core_index;
    uint64_t host_addr;
    uint64_t host_iova;
    uint64_t device_iova;
} Kxrt4NmuMapInfo;

typedef struct Kxrt4MemIapi {
    /* Flag bits 0-3 are used; null on failure. */
    void* (*alloc_with_label)(uint64_t size, uint32_t flags, const char* label);
    /* Writes the CPU cache lines of the range back to memory. */
    int32_t (*cache_clean)(void* addr, uint64_t size);
    int32_t (*free)(void* addr);
} Kxrt4MemIapi;

KXRT4_API extern const Kxrt4MemIapi KXRT4_MEM_IAPI;

#ifdef __cplusplus
}
#endif

#endif /* KXRT4_MEM_H */
