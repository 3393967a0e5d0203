/* Test controls of the libmcodec stand-in: faults per call, held outputs,
 * the decoded frame size, and counters of what the library was asked.
 * Setting KX_MCODEC_TRACE to a file path appends one line per call
 * ("<call> <codec id>"), also from another process such as the service;
 * KX_MCODEC_FIRST_START_DELAY_MS delays the first start of a process. */
#ifndef KX_MM_MC_TEST_H
#define KX_MM_MC_TEST_H

#include <stdint.h>

#include "kx_mm_mc.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum mc_test_call {
    MC_CALL_GET_DEFAULT_CONTEXT = 0,
    MC_CALL_INITIALIZE,
    MC_CALL_CONFIGURE,
    MC_CALL_START,
    MC_CALL_GET_STATE,
    MC_CALL_STOP,
    MC_CALL_RELEASE,
    MC_CALL_DEQUEUE_INPUT,
    MC_CALL_QUEUE_INPUT,
    MC_CALL_DEQUEUE_OUTPUT,
    MC_CALL_QUEUE_OUTPUT,
    MC_CALL_COUNT,
} mc_test_call_t;

/* The next count calls of call return code without doing anything. */
KX_MM_MC_API void kx_mm_mc_test_fail(mc_test_call_t call, int32_t code, int32_t count);
/* The next produced output reports this pixel format. */
KX_MM_MC_API void kx_mm_mc_test_wrong_format_once(int32_t pix_fmt);
/* While held, produced outputs are kept back: a dequeue finds nothing. */
KX_MM_MC_API void kx_mm_mc_test_hold_outputs(int32_t hold);
/* Size of the frames a video decoder delivers (1920x1080 by default). */
KX_MM_MC_API void kx_mm_mc_test_set_decode_size(int32_t width, int32_t height);
/* The state get_state reports for every live instance (-1: the real one). */
KX_MM_MC_API void kx_mm_mc_test_force_state(int32_t state);
KX_MM_MC_API int32_t kx_mm_mc_test_calls(mc_test_call_t call);
/* Calls that named an instance that is not live (never made or released). */
KX_MM_MC_API int32_t kx_mm_mc_test_calls_on_dead(void);
KX_MM_MC_API int32_t kx_mm_mc_test_live_instances(void);
/* Output buffers dequeued and not queued back, over every instance. */
KX_MM_MC_API int32_t kx_mm_mc_test_outputs_held(void);
/* Clears the faults and counters; live instances stay. */
KX_MM_MC_API void kx_mm_mc_test_reset(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_MM_MC_TEST_H */
