/* Test controls of the libkxmem stand-in: make any call fail and look at
 * what the calls were given. Failures can also be preset for a whole
 * process with the environment variable KXMEM_STUB_FAIL, a list such as
 * "module_open=-5,alloc=-12" (read when the library loads). */
#ifndef KX_MEM_STUB_H
#define KX_MEM_STUB_H

#include "kx_mem.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum kxmem_stub_call {
    KXMEM_CALL_MODULE_OPEN = 0,
    KXMEM_CALL_MODULE_CLOSE,
    KXMEM_CALL_ALLOC,
    KXMEM_CALL_FREE,
    KXMEM_CALL_FLUSH,
    KXMEM_CALL_INVALIDATE,
    KXMEM_CALL_GET_BUF,
    KXMEM_CALL_IMPORT,
    KXMEM_CALL_COUNT
} kxmem_stub_call;

/* Every later call of that kind returns result without doing anything;
 * a result of 0 restores normal behaviour. */
KX_MEM_API void kxmem_stub_fail(kxmem_stub_call call, int32_t result);
/* Clears every failure and every counter. */
KX_MEM_API void kxmem_stub_reset(void);
/* Number of calls of that kind since load or the last reset. */
KX_MEM_API uint64_t kxmem_stub_calls(kxmem_stub_call call);
/* Flags word and size of the last allocation request. */
KX_MEM_API mem_usage_t kxmem_stub_last_alloc_flags(void);
KX_MEM_API uint64_t kxmem_stub_last_alloc_size(void);
/* Buffers (allocated or imported) currently mapped in this process. */
KX_MEM_API uint64_t kxmem_stub_live_buffers(void);
/* Number of module opens not yet matched by a close. */
KX_MEM_API int32_t kxmem_stub_open_count(void);

#ifdef __cplusplus
}
#endif

#endif
