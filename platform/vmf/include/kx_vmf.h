/* Stand-in of libvmf: the ISP unit's nodes.
 *
 * kxn_vnode_open gives one new handle per call. The four attribute calls
 * keep their records' bytes (KXN_VNODE_*_ATTR_SIZE each); kxn_vnode_start
 * allocates, in allocator memory, the output buffers that the output
 * buffer record counts (i32 at 8), each one NV12 frame of the node
 * record's width (i32 at 24) and height (i32 at 28), with the record's
 * allocation flags (u64 at 0). Each kxn_vnode_sendframe takes a free
 * output buffer, writes KX_VMF_FRAME_MARK at the start of both planes and
 * makes the frame ready; kxn_vnode_getframe_group hands out the oldest
 * ready frame or fails with KX_VMF_ERR_TIMEOUT when none is ready within
 * the wait; kxn_vnode_releaseframe_group gives its buffer back. A frame
 * sent while every buffer is out is lost, as on the unit. No image is
 * computed. When the environment variable KX_VMF_TRACE names a file, every
 * call appends a line "<call> <handle> <result>" to it; the first
 * kxn_vnode_open of a process waits KX_VMF_FIRST_OPEN_DELAY_MS first, when
 * that variable is set. */
#ifndef KX_VMF_H
#define KX_VMF_H

#include <stdint.h>

#define KX_VMF_API __attribute__((visibility("default")))

#define KXN_VNODE_TYPE_ISP 13
#define KXN_VNODE_ATTR_SIZE 80
#define KXN_VNODE_ICHN_ATTR_SIZE 28
#define KXN_VNODE_OCHN_ATTR_SIZE 44
#define KXN_VNODE_OCHN_BUF_ATTR_SIZE 16
#define KXN_VNODE_FRAME_SIZE 224
#define KX_VMF_FRAME_MARK 0x3C

/* A handle the library does not know, or a node in the wrong state. */
#define KX_VMF_ERR_HANDLE (-9001)
#define KX_VMF_ERR_STATE (-9002)
#define KX_VMF_ERR_ARGUMENT (-9003)
#define KX_VMF_ERR_TIMEOUT (-9004)

#ifdef __cplusplus
extern "C" {
#endif

/* One output frame group: the frame's buffer index, size and planes. */
typedef struct kxn_vnode_image_group_s {
    int32_t index;
    uint8_t reserved0[72];
    int32_t width;  /* 76 */
    int32_t height; /* 80 */
    int32_t stride; /* 84 */
    uint8_t reserved1[56];
    uint64_t vir_addr[2]; /* 144, 152 */
    uint8_t reserved2[8];
    uint64_t phy_addr[2]; /* 168, 176 */
    uint8_t reserved3[1168];
} kxn_vnode_image_group_s;

KX_VMF_API int32_t kxn_vnode_open(int32_t type, int32_t hw_id, int32_t ctx_id, int64_t* handle);
KX_VMF_API int32_t kxn_vnode_set_attr(int64_t handle, const void* attr);
KX_VMF_API int32_t kxn_vnode_set_ichn_attr(int64_t handle, int32_t chn, const void* attr);
KX_VMF_API int32_t kxn_vnode_set_ochn_attr(int64_t handle, int32_t chn, const void* attr);
KX_VMF_API int32_t kxn_vnode_set_ochn_buf_attr(int64_t handle, int32_t chn, const void* attr);
KX_VMF_API int32_t kxn_vnode_start(int64_t handle);
KX_VMF_API int32_t kxn_vnode_stop(int64_t handle);
/* Frees the node's buffers; a started node is stopped first. */
KX_VMF_API int32_t kxn_vnode_close(int64_t handle);
KX_VMF_API int32_t kxn_vnode_sendframe(int64_t handle, int32_t chn, const void* frame);
KX_VMF_API int32_t kxn_vnode_getframe_group(int64_t handle, int32_t chn, kxn_vnode_image_group_s* group,
                                            int32_t timeout_ms);
KX_VMF_API int32_t kxn_vnode_releaseframe_group(int64_t handle, int32_t chn, const kxn_vnode_image_group_s* group);

/* ---- test controls ---- */
typedef enum kx_vmf_call {
    KX_VMF_CALL_OPEN = 0,
    KX_VMF_CALL_SET_ATTR,
    KX_VMF_CALL_SET_ICHN_ATTR,
    KX_VMF_CALL_SET_OCHN_ATTR,
    KX_VMF_CALL_SET_OCHN_BUF_ATTR,
    KX_VMF_CALL_START,
    KX_VMF_CALL_STOP,
    KX_VMF_CALL_CLOSE,
    KX_VMF_CALL_SENDFRAME,
    KX_VMF_CALL_GETFRAME,
    KX_VMF_CALL_RELEASEFRAME,
    KX_VMF_CALL_COUNT
} kx_vmf_call;

/* Every later call of that kind returns code (negative) without doing
 * anything; 0 restores. */
KX_VMF_API void kx_vmf_test_fail(kx_vmf_call call, int32_t code);
/* The next count frames sent are accepted but never delivered. */
KX_VMF_API void kx_vmf_test_drop_frames(int32_t count);
/* Clears failures, dropped frames and counters. */
KX_VMF_API void kx_vmf_test_reset(void);
/* Calls of that kind since load or the last reset. */
KX_VMF_API int32_t kx_vmf_test_calls(kx_vmf_call call);
/* Handles opened and not closed. */
KX_VMF_API int32_t kx_vmf_test_open_count(void);
/* The open arguments and the record that a call of an open handle was
 * given last (call one of the four attribute calls; size bytes at most);
 * 0, or -1 for an unknown handle or a record never given. */
KX_VMF_API int32_t kx_vmf_test_open_args(int64_t handle, int32_t* type, int32_t* hw_id, int32_t* ctx_id);
KX_VMF_API int32_t kx_vmf_test_attr(int64_t handle, kx_vmf_call call, void* out, int32_t size);
/* The frame record of the last kxn_vnode_sendframe; 0, or -1 before any. */
KX_VMF_API int32_t kx_vmf_test_last_frame(uint8_t out[KXN_VNODE_FRAME_SIZE]);
/* Output buffers of an open node handed out and not given back (-1 for an
 * unknown handle). */
KX_VMF_API int32_t kx_vmf_test_held_frames(int64_t handle);
/* The handle of the last successful open (0 before any). */
KX_VMF_API int64_t kx_vmf_test_last_handle(void);

#ifdef __cplusplus
}
#endif

#endif /* KX_VMF_H */
