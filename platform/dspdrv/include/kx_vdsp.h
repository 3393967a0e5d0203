/* Stand-in of the DSP driver library (libdspdrv.so.1).
 *
 * Every function takes the DSP core index first and returns 0 on success or a
 * negative driver code. No firmware runs: mappings are only recorded and
 * answered with deterministic DSP addresses. The kx_vdsp_test_* functions let
 * tests inspect the driver and inject faults. */
#ifndef KX_VDSP_H
#define KX_VDSP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_VDSP_API __attribute__((visibility("default")))

/* Number of DSP cores the driver serves (cores 0 and 1). */
#define KX_VDSP_CORE_NUM 2

enum {
    KX_VDSP_OK = 0,
    KX_VDSP_ERR_INVAL = -22,
    KX_VDSP_ERR_NO_MEMORY = -12,
    KX_VDSP_ERR_NOT_MAPPED = -2,
    KX_VDSP_ERR_BUSY = -16,
};

/* Windows one host address may hold on a core at a time (see kx_vdsp_mmu_map). */
#define KX_VDSP_HOST_WINDOWS_MAX 8

/* ---- memory-management-unit mapping ----
 * Maps [host_addr, host_addr + size) into the core's address space and writes
 * the DSP address (32 significant bits) into *dsp_addr. A range that wraps past
 * 2^64 is refused with KX_VDSP_ERR_INVAL. A host address mapped again (a buffer
 * two users share) shares the window of an earlier map that holds at least
 * size bytes, at the same DSP address; a larger map gets a window of its own,
 * unless the address already holds KX_VDSP_HOST_WINDOWS_MAX windows: then it is
 * refused with KX_VDSP_ERR_BUSY until the address's last map is unmapped. */
KX_VDSP_API int kx_vdsp_mmu_map(uint32_t core, uint64_t host_addr, uint64_t size,
                                uint64_t* dsp_addr);
/* Ends one map of host_addr on the core. An unmap cannot tell which map of a
 * host address it ends, so the address's windows, and every DSP address its
 * maps handed out, stay until its last map is unmapped; then later maps may
 * get them. */
KX_VDSP_API int kx_vdsp_mmu_unmap(uint32_t core, uint64_t host_addr);

/* ---- test controls ---- */
/* Drops every mapping and injected fault. */
KX_VDSP_API void kx_vdsp_test_reset(void);
/* The next `times` map calls fail with `code` (times 0 clears). */
KX_VDSP_API void kx_vdsp_test_fail_map(int code, uint32_t times);
/* After `successes` more successful map calls, the next one fails once with
 * `code` (a failure in the middle of a sequence of mappings). */
KX_VDSP_API void kx_vdsp_test_fail_map_after(uint32_t successes, int code);
/* Map and unmap calls since the last reset, every core counted. */
KX_VDSP_API uint32_t kx_vdsp_test_map_calls(void);
KX_VDSP_API uint32_t kx_vdsp_test_unmap_calls(void);
/* Mappings held on the core, each map of a host address counted. */
KX_VDSP_API uint32_t kx_vdsp_test_mapping_count(uint32_t core);
/* Size of the largest (newest) window mapped at host_addr on the core; 0 when none. */
KX_VDSP_API uint64_t kx_vdsp_test_mapping_size(uint32_t core, uint64_t host_addr);

#ifdef __cplusplus
}
#endif

#endif /* KX_VDSP_H */
