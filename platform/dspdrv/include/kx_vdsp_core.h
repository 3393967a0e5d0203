/* Core sessions, core state and the state descriptor of the DSP driver
 * stand-in (libdspdrv.so.1).
 *
 * A core's state word is 0 (offline) or 2 (running); every core is running
 * after load. Each descriptor from kx_vdsp_get_fd becomes readable with one
 * 4-byte state word whenever a test sets the core's state. */
#ifndef KX_VDSP_CORE_H
#define KX_VDSP_CORE_H

#include <stdint.h>

#include "kx_vdsp.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KX_VDSP_STATE_OFFLINE 0u
#define KX_VDSP_STATE_RUNNING 2u

/* Opens the driver session of a core (and its MMU context). */
KX_VDSP_API int kx_vdsp_init(uint32_t core);
/* Closes a session opened by kx_vdsp_init. */
KX_VDSP_API int kx_vdsp_deinit(uint32_t core);
/* Stores the core's state word in *status. */
KX_VDSP_API int kx_vdsp_get_status(uint32_t core, uint32_t* status);
/* Opens a descriptor that reports the core's state changes (poll for
 * POLLIN, then read a 4-byte state word); stores it in *fd. */
KX_VDSP_API int kx_vdsp_get_fd(uint32_t core, int* fd);
/* Closes a descriptor from kx_vdsp_get_fd. */
KX_VDSP_API int kx_vdsp_close_fd(uint32_t core, int fd);

/* ---- test controls ---- */
typedef enum kx_vdsp_test_call {
    KX_VDSP_CALL_INIT = 0,
    KX_VDSP_CALL_DEINIT,
    KX_VDSP_CALL_GET_STATUS,
    KX_VDSP_CALL_GET_FD,
    KX_VDSP_CALL_COUNT
} kx_vdsp_test_call;

/* Sets the core's state word and writes it to every open descriptor of the
 * core. */
KX_VDSP_API void kx_vdsp_test_set_state(uint32_t core, uint32_t state);
/* The core's descriptors report a hang-up (POLLHUP without data). */
KX_VDSP_API void kx_vdsp_test_hangup(uint32_t core);
/* The next `times` calls of that kind on `core` fail with `code`
 * (core -1: any core; times 0 clears). */
KX_VDSP_API void kx_vdsp_test_fail_call(kx_vdsp_test_call call, int32_t core, int code,
                                        uint32_t times);
/* Calls of that kind on the core since load or the last reset. */
KX_VDSP_API uint32_t kx_vdsp_test_calls(kx_vdsp_test_call call, uint32_t core);
/* Sessions opened and not closed on the core. */
KX_VDSP_API int32_t kx_vdsp_test_sessions(uint32_t core);
/* Descriptors from kx_vdsp_get_fd still open on the core. */
KX_VDSP_API uint32_t kx_vdsp_test_open_fds(uint32_t core);
/* Closes every descriptor, clears the states (running), sessions, counters
 * and faults of this file's calls. */
KX_VDSP_API void kx_vdsp_test_reset_cores(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_VDSP_CORE_H */
