/* Test controls of the libkxipcfhal stand-in and of the simulated DSP
 * firmware behind it. The firmware reads each 80-byte request sent on a
 * channel and queues one 64-byte reply on the same channel:
 *   offset 16: the request's op handle (offset 16 of the request),
 *   offset 32: the reply code (0 unless a test chose another),
 *   offset 36: the request's pid (offset 60), or the pid of the process that
 *              opened the channel for firmware commands (command 0 and 1),
 *   offset 44: the request's command (offset 32),
 * and the bytes the reply format leaves unread (0-15, 24-31, 40-43, 46-63)
 * as the unread-fill mode below says.
 * Instances 22 and 23 belong to DSP core 0, instances 42 and 43 to core 1.
 * State is per process and kept until kx_ipcfhal_sim_reset. */
#ifndef KX_IPCFHAL_SIM_H
#define KX_IPCFHAL_SIM_H

#include "kx_ipcfhal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KX_IPCFHAL_SIM_REQUEST_LEN 80
#define KX_IPCFHAL_SIM_REPLY_LEN 64
#define KX_IPCFHAL_SIM_CORES 2
/* Number of most recent requests kept for kx_ipcfhal_sim_get_request. */
#define KX_IPCFHAL_SIM_REQUEST_HISTORY 4096

/* How the firmware answers one command (an op id, 0 exit, 1 log level). */
typedef struct kx_ipcfhal_sim_behavior {
    int32_t code;      /* reply code at offset 32 */
    int32_t delay_ms;  /* the reply becomes receivable this long after the send */
    int32_t lost;      /* non-zero: no reply at all */
    int32_t wrong_pid; /* non-zero: the reply carries the sender's pid + 1 */
} kx_ipcfhal_sim_behavior_t;

/* One request as the firmware received it. */
typedef struct kx_ipcfhal_sim_request {
    int32_t core;
    int32_t instance_id;
    int32_t channel_id;
    int32_t length;
    uint8_t bytes[KX_IPCFHAL_SIM_REQUEST_LEN];
} kx_ipcfhal_sim_request_t;

/* What the firmware leaves in a reply's unread bytes. After load and after
 * reset the mode is the one the environment variable KX_IPCFHAL_SIM_UNREAD
 * names: "zero" (or unset), "pattern" (each byte 0xA5) or "request"; any
 * other value is said on standard error and zero is used. */
#define KX_IPCFHAL_SIM_UNREAD_ZERO 0
/* Each unread byte holds the pattern byte. */
#define KX_IPCFHAL_SIM_UNREAD_PATTERN 1
/* The reply is written over the request's buffer: each unread byte holds the
 * request's byte at the same offset. */
#define KX_IPCFHAL_SIM_UNREAD_REQUEST 2
#define KX_IPCFHAL_SIM_UNREAD_DEFAULT_PATTERN 0xA5

/* Forgets every behaviour, failure, request, queued reply and open channel,
 * and takes the unread-fill mode from the environment again. */
KX_IPCFHAL_API void kx_ipcfhal_sim_reset(void);
/* Unread-fill mode of the replies built from now on (an unknown mode: zero);
 * pattern is used by KX_IPCFHAL_SIM_UNREAD_PATTERN. */
KX_IPCFHAL_API void kx_ipcfhal_sim_set_unread_fill(int32_t mode, uint8_t pattern);
/* Answer of a command from now on. */
KX_IPCFHAL_API void kx_ipcfhal_sim_set_behavior(uint16_t command,
                                                const kx_ipcfhal_sim_behavior_t* behavior);
/* From now on the replies to a command are held back (hold non-zero) until
 * kx_ipcfhal_sim_release_held lets them go, or are answered as before. */
KX_IPCFHAL_API void kx_ipcfhal_sim_hold_replies(uint16_t command, int32_t hold);
/* Queues the oldest `count` held replies, in their sending order, as due
 * now; returns how many were released. A reply whose channel was released
 * meanwhile is dropped and not counted. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_release_held(int32_t count);
/* Replies held back and not yet released. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_held_replies(void);
/* An offline core refuses sends with KX_IPCFHAL_ERR_PEER_OFFLINE and drops
 * its queued and held replies; cores are online after load and after reset. */
KX_IPCFHAL_API void kx_ipcfhal_sim_set_core_online(int32_t core, int32_t online);
/* The next count calls of that kind return result (send: result is the
 * value returned, which may be a short count). */
KX_IPCFHAL_API void kx_ipcfhal_sim_fail_init(int32_t count, int32_t result);
KX_IPCFHAL_API void kx_ipcfhal_sim_fail_config(int32_t count, int32_t result);
KX_IPCFHAL_API void kx_ipcfhal_sim_fail_send(int32_t count, int32_t result);
KX_IPCFHAL_API void kx_ipcfhal_sim_fail_recv(int32_t count, int32_t result);
/* Requests received since the last reset: their number, and one of them by
 * its place in that order from 0 (0, or -1 when absent). Only the most recent
 * KX_IPCFHAL_SIM_REQUEST_HISTORY are kept; an older index is absent. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_request_count(void);
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_get_request(int32_t index, kx_ipcfhal_sim_request_t* out);
/* Waits up to timeout_ms until at least count requests were received;
 * non-zero when they were. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_wait_requests(int32_t count, int32_t timeout_ms);
/* Queues a raw 64-byte reply on an open channel; 0 or a negative code. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_inject_reply(int32_t instance_id, int32_t channel_id,
                                                   const void* reply);
/* Number of calls of kx_ipcfhal_init, _config, _send, _recv and _deinit. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_calls(const char* function);
/* Replies queued on an open channel and not yet received (-1: no channel). */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_pending_replies(int32_t instance_id, int32_t channel_id);
/* Number of channels open (initialised and not released) in this process. */
KX_IPCFHAL_API int32_t kx_ipcfhal_sim_open_channels(void);

#ifdef __cplusplus
}
#endif

#endif
