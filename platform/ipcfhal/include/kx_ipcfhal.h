/* Inter-processor communication library (stand-in of libkxipcfhal): message
 * channels between an application core and a DSP core. Every call is given
 * the caller's 352-byte channel record. */
#ifndef KX_IPCFHAL_H
#define KX_IPCFHAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KX_IPCFHAL_API __attribute__((visibility("default")))

#define KX_IPCFHAL_NAME_LEN 64
#define KX_IPCFHAL_PATH_LEN 128

/* Channel record, 352 bytes, little-endian, packed. */
typedef struct __attribute__((packed)) kx_ipcfhal_chan {
    int32_t instance_id;
    int32_t channel_id;
    char name[KX_IPCFHAL_NAME_LEN];
    uint32_t msg_buf_size; /* 64000 in every channel of the DSP client */
    uint8_t reserved0[9];
    char dev_path[KX_IPCFHAL_PATH_LEN];
    char drv_name[KX_IPCFHAL_PATH_LEN];
    uint8_t reserved1[7];
    uint32_t msg_max_len; /* 1024 in every channel of the DSP client */
} kx_ipcfhal_chan_t;

/* Library result codes (all negative). */
#define KX_IPCFHAL_ERR_AGAIN (-11)         /* nothing arrived within the time-out */
#define KX_IPCFHAL_ERR_INVALID (-22)       /* bad record or argument */
#define KX_IPCFHAL_ERR_NOT_READY (-19)     /* channel not initialised or configured */
#define KX_IPCFHAL_ERR_BUSY (-16)          /* channel already initialised */
#define KX_IPCFHAL_ERR_PEER_OFFLINE (-113) /* the remote core does not answer */
#define KX_IPCFHAL_ERR_TOO_LONG (-90)      /* message longer than the channel allows */
#define KX_IPCFHAL_ERR_CLOSED (-32)        /* channel released while waiting */

/* Prepares the channel; 0 or a negative code. */
KX_IPCFHAL_API int32_t kx_ipcfhal_init(kx_ipcfhal_chan_t* chan);
/* Configures a prepared channel; 0 or a negative code. */
KX_IPCFHAL_API int32_t kx_ipcfhal_config(kx_ipcfhal_chan_t* chan);
/* Sends one message; the number of bytes sent or a negative code. */
KX_IPCFHAL_API int32_t kx_ipcfhal_send(const void* data, int32_t len, kx_ipcfhal_chan_t* chan);
/* Receives one message of at most len bytes within timeout milliseconds
 * (negative: wait without end); its length, KX_IPCFHAL_ERR_AGAIN on time-out,
 * or another negative code. */
KX_IPCFHAL_API int32_t kx_ipcfhal_recv(void* buf, int32_t len, int32_t timeout,
                                       kx_ipcfhal_chan_t* chan);
/* Releases the channel; a receiver waiting on it returns KX_IPCFHAL_ERR_CLOSED. */
KX_IPCFHAL_API int32_t kx_ipcfhal_deinit(kx_ipcfhal_chan_t* chan);
/* Stores in *text a readable description of a library code (never null). */
KX_IPCFHAL_API void kx_ipcfhal_trans_err(int32_t code, const char** text);

#ifdef __cplusplus
}
#endif

#endif
