/* Media codec interface (stand-in of libmcodec): JPEG and H.264/H.265
 * codec instances on the JPU and VPU cores and their buffer queues.
 * Every call returns 0 or a code of the 0xF00000xx family. */
#ifndef KX_MM_MC_H
#define KX_MM_MC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C calls and the fixed-layout records through which a caller drives a codec. One
   context record goes through the default, initialize, configure and start calls in that order,
   and then names its instance in the buffer calls until release. Buffer records travel in pairs of
   calls: a dequeue fills one in, and the matching queue call recognises it by the slot and
   generation it carries. Both records overlay two views on the same bytes, so the role or the
   buffer type decides which view may be read. The assertions at the end pin the layout. */
#define KX_MM_MC_API __attribute__((visibility("default")))

/* The cast turns the codes negative: 0xF0000009 becomes -268435447. Compare with the macros, or
   test for nonzero. */
#define MC_ERR_UNKNOWN ((int32_t)0xF0000001)
#define MC_ERR_NOT_ALLOWED ((int32_t)0xF0000006)
#define MC_ERR_INSUFFICIENT_RESOURCE ((int32_t)0xF0000007)
#define MC_ERR_NO_FREE_INSTANCE ((int32_t)0xF0000008)
#define MC_ERR_INVALID_PARAMS ((int32_t)0xF0000009)
#define MC_ERR_INVALID_INSTANCE ((int32_t)0xF000000A)
#define MC_ERR_WAIT_TIMEOUT ((int32_t)0xF000000D)

/* Codec ids: H.264 and H.265 on VPU cores 0-2, JPEG on JPU cores 0-2. */
#define MC_CODEC_H264_VPU0 0
/* Ids do not follow the core number arithmetically: core 0 has 0, 1 and 3, while cores 1 and 2 use
   36 to 39, 42 and 43. Id 2 belongs to no codec here and is refused. */
#define MC_CODEC_H265_VPU0 1
#define MC_CODEC_JPEG_JPU0 3
#define MC_CODEC_H264_VPU1 36
#define MC_CODEC_H264_VPU2 37
#define MC_CODEC_H265_VPU1 38
#define MC_CODEC_H265_VPU2 39
#define MC_CODEC_JPEG_JPU1 42
#define MC_CODEC_JPEG_JPU2 43

/* Pixel formats. */
#define MC_PIXEL_FORMAT_YUV420P 0
#define MC_PIXEL_FORMAT_NV12 1
/* The two 4:4:4 formats are accepted for JPEG ids alone. This one is a single interleaved plane
   whose stride is three times the width; the P variant has three separate planes. */
#define MC_PIXEL_FORMAT_YUV444 10
#define MC_PIXEL_FORMAT_YUV444P 11
/* Accepted for video ids alone; samples take two bytes, so a 1920-pixel row is 3840 bytes long. */
#define MC_PIXEL_FORMAT_NV12_10BIT_MSB 16

/* Instance states; a stopped instance takes no stop again. */
#define MC_STATE_NONE 0
/* Initialize, configure and start step through 1, 2 and 3, and configure and start refuse any
   state but the one before their own. Nothing leads out of 6, so a stopped codec must be released
   and initialized again. */
#define MC_STATE_INITIALIZED 1
#define MC_STATE_CONFIGURED 2
#define MC_STATE_STARTED 3
#define MC_STATE_STOPPED 6

/* Rate-control modes. */
typedef enum _mc_video_rate_control_mode {
    /* The H.265 modes repeat the H.264 order five higher, for example VBR is 1 and 6. The mode has
       to suit the codec id. */
    MC_AV_RC_MODE_H264CBR = 0,
    MC_AV_RC_MODE_H264VBR = 1,
    MC_AV_RC_MODE_H264AVBR = 2,
    MC_AV_RC_MODE_H264FIXQP = 3,
    MC_AV_RC_MODE_H264QPMAP = 4,
    MC_AV_RC_MODE_H265CBR = 5,
    MC_AV_RC_MODE_H265VBR = 6,
    MC_AV_RC_MODE_H265AVBR = 7,
    MC_AV_RC_MODE_H265FIXQP = 8,
    MC_AV_RC_MODE_H265QPMAP = 9,
} mc_video_rate_control_mode_t;

/* The offsets noted here count from the start of the enclosing rate-control record, not of this
   struct, where intra_period is at 0. */
typedef struct mc_video_cbr_params {
    uint32_t intra_period;      /* 8 */
    uint32_t intra_qp;          /* 12 */
    uint32_t bit_rate;          /* 16 */
    uint32_t frame_rate;        /* 20 */
    uint32_t initial_rc_qp;     /* 24 */
    uint32_t vbv_buffer_size;   /* 28 */
    uint32_t mb_level_rc;       /* 32 */
    uint32_t min_qp_I;          /* 36 */
    uint32_t max_qp_I;          /* 40 */
    uint32_t min_qp_P;          /* 44 */
    uint32_t max_qp_P;          /* 48 */
    uint32_t min_qp_B;          /* 52 */
    uint32_t max_qp_B;          /* 56 */
    uint32_t hvs_qp_enable;     /* 60 */
    uint32_t hvs_qp_scale;      /* 64 */
    uint32_t max_delta_qp;      /* 68 */
    uint32_t qp_map_enable;     /* 72 */
} mc_video_cbr_params_t;

/* Field positions differ between the parameter structs: byte 16 of the enclosing record is
   frame_rate here but bit_rate in the CBR view. Write through the member that matches the mode. */
typedef struct mc_video_vbr_params {
    uint32_t intra_period;
    uint32_t intra_qp;
    uint32_t frame_rate;
    uint32_t qp_map_enable;
} mc_video_vbr_params_t;

typedef struct mc_video_fix_qp_params {
    uint32_t intra_period;
    uint32_t frame_rate;
    uint32_t force_qp_I;
    uint32_t force_qp_P;
    uint32_t force_qp_B;
} mc_video_fix_qp_params_t;

typedef struct mc_video_qp_map_params {
    uint32_t intra_period;
    uint32_t frame_rate;
    /* The pointer needs 8-byte alignment, which the two counters before it provide: they fill
       bytes 8 to 15 of the enclosing record, so the pointer lands on 16 and the count on 24. */
    uint8_t* qp_map_array;
    uint32_t qp_map_array_count;
} mc_video_qp_map_params_t;

/* The mode at byte 0, its parameters from byte 8. */
typedef struct mc_rate_control_params {
    /* Selects which union member below is meaningful; set both together. */
    int32_t mode;
    int32_t reserved;
    /* The largest member, cbr, has 68 bytes, padded to 72 by the alignment of the qp_map pointer.
       With the 8 bytes in front the record takes 80, which puts gop_params at 48 + 80 = 128. */
    union {
        mc_video_cbr_params_t cbr;
        mc_video_vbr_params_t vbr;
        mc_video_fix_qp_params_t fix_qp;
        mc_video_qp_map_params_t qp_map;
    };
} mc_rate_control_params_t;

typedef struct mc_video_gop_params {
    uint32_t decoding_refresh_type;
    uint32_t gop_preset_idx;
    uint32_t custom_gop_size;
    uint8_t reserved[20];
} mc_video_gop_params_t;

/* The codec context record, 1040 bytes. Bytes 16-47 are read by role. */
typedef struct media_codec_context {
    int32_t codec_id;    /* 0 */
    /* Decides which view of bytes 16 to 47 applies. Initialize copies the role into the instance,
       so changing it afterwards has no effect on that instance. */
    int32_t encoder;     /* 4: 1 encoder, 0 decoder */
    uint8_t reserved0[8];
    union {
        /* The two views disagree on positions: pix_fmt is at 24 here and at 20 for a decoder, so
           writing dec.pix_fmt on an encoder's context would overwrite its height. */
        struct {
            int32_t width;                 /* 16 */
            int32_t height;                /* 20 */
            int32_t pix_fmt;               /* 24 */
            int32_t frame_buf_count;       /* 28: input buffers */
            int32_t external_frame_buf;    /* 32 */
            int32_t bitstream_buf_count;   /* 36: output buffers */
            int32_t bitstream_buf_size;    /* 40: 0 lets the codec choose */
            int32_t reserved;              /* 44 */
        } enc;
        struct {
            int32_t feed_mode;             /* 16 */
            int32_t pix_fmt;               /* 20 */
            /* Configure refuses a decoder whose size here is zero or negative; the encoder's
               counterpart is not checked. */
            int32_t bitstream_buf_size;    /* 24 */
            int32_t bitstream_buf_count;   /* 28: input buffers */
            int32_t external_bitstream_buf;/* 32 */
            int32_t frame_buf_count;       /* 36: output buffers */
            uint64_t user_data;            /* 40 */
        } dec;
    };
    union {
        struct {
            mc_rate_control_params_t rc_params;   /* 48 */
            mc_video_gop_params_t gop_params;     /* 128 */
        } video_enc;
        int32_t jpeg_dec_rotation;                /* 48 */
        /* Fixes the union at 312 bytes whatever the views need: 48 + 312 = 360 for reserved1, then
           364 for rotation. */
        uint8_t role_area[312];
    };
    int32_t reserved1;
    int32_t rotation;          /* 364 */
    uint64_t crop;             /* 368 */
    uint8_t reserved2[16];
    int32_t mirror;            /* 392 */
    uint8_t reserved3[8];
    int32_t quality_factor;    /* 404 */
    uint8_t reserved4[612];
    int32_t extended_sequential; /* 1020 */
    /* Handle written by initialize and set to 0 by release. Keep it intact in between, since the
       calls find their instance by it; a copy of the context made earlier does not receive it. */
    uint64_t instance;         /* 1024: the library's own */
    uint64_t reserved5;
} media_codec_context_t;

/* One buffer record, 144 bytes: a raw frame or a bitstream chunk. */
typedef struct media_codec_buffer {
    int32_t type;              /* 0 frame, 1 bitstream */
    int32_t reserved0;
    union {
        struct {
            /* Shares bytes with the stream view: vir_ptr[0] is the same as stream.vir_ptr, and
               stream.size lies in vir_ptr[2]. Fill one view. */
            uint8_t* vir_ptr[3];   /* 8, 16, 24 */
            uint64_t phy_ptr[3];   /* 32, 40, 48 */
            uint8_t reserved[16];
            int32_t width;         /* 72 */
            int32_t height;        /* 76 */
            int32_t pix_fmt;       /* 80 */
            int32_t stride;        /* 84 */
            int32_t vstride;       /* 88 */
            uint8_t reserved1[20];
            int32_t frame_index;   /* 112 */
        } frame;
        struct {
            uint8_t* vir_ptr;      /* 8 */
            uint64_t phy_ptr;      /* 16 */
            uint32_t size;         /* 24 */
            uint8_t reserved[16];
            /* Lies inside phy_ptr[1] of the frame view, so writing it damages a frame record. */
            int32_t buf_index;     /* 44 */
        } stream;
    };
    /* Kept outside the union, so filling in either view leaves it and the slot unchanged. Hand
       back the record that the dequeue filled, or a full copy of it. */
    uint64_t generation;       /* 120: the library's own */
    int32_t slot;              /* 128: the library's own */
    uint8_t reserved1[12];
} media_codec_buffer_t;

typedef struct mc_av_codec_startup_params {
    uint32_t receive_frame_number;
} mc_av_codec_startup_params_t;

KX_MM_MC_API int32_t kx_mm_mc_get_default_context(int32_t codec_id, int32_t encoder, media_codec_context_t* context);
KX_MM_MC_API int32_t kx_mm_mc_initialize(media_codec_context_t* context);
KX_MM_MC_API int32_t kx_mm_mc_configure(media_codec_context_t* context);
KX_MM_MC_API int32_t kx_mm_mc_start(media_codec_context_t* context, const mc_av_codec_startup_params_t* params);
KX_MM_MC_API int32_t kx_mm_mc_get_state(media_codec_context_t* context, int32_t* state);
KX_MM_MC_API int32_t kx_mm_mc_stop(media_codec_context_t* context);
KX_MM_MC_API int32_t kx_mm_mc_release(media_codec_context_t* context);
/* A timeout of zero or less polls once; a positive one waits that many milliseconds for a free
   slot. */
KX_MM_MC_API int32_t kx_mm_mc_dequeue_input_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                                   int32_t timeout_ms);
KX_MM_MC_API int32_t kx_mm_mc_queue_input_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                                 int32_t timeout_ms);
/* The filled record points into memory owned by the instance, valid until the buffer is queued
   back or the instance released. */
KX_MM_MC_API int32_t kx_mm_mc_dequeue_output_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                                    void* info, int32_t timeout_ms);
KX_MM_MC_API int32_t kx_mm_mc_queue_output_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                                  int32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Checked in C++ translation units alone. A new field has to be taken out of a neighbouring
   reserved area, or these stop the build. */
static_assert(sizeof(media_codec_context_t) == 1040, "context record");
static_assert(offsetof(media_codec_context_t, video_enc.rc_params) == 48, "rate control");
static_assert(offsetof(media_codec_context_t, video_enc.gop_params) == 128, "gop");
static_assert(offsetof(media_codec_context_t, rotation) == 364, "364");
static_assert(offsetof(media_codec_context_t, crop) == 368, "368");
static_assert(offsetof(media_codec_context_t, mirror) == 392, "392");
static_assert(offsetof(media_codec_context_t, quality_factor) == 404, "404");
static_assert(offsetof(media_codec_context_t, extended_sequential) == 1020, "1020");
static_assert(sizeof(media_codec_buffer_t) == 144, "buffer record");
static_assert(offsetof(media_codec_buffer_t, frame.width) == 72, "72");
static_assert(offsetof(media_codec_buffer_t, frame.frame_index) == 112, "112");
static_assert(offsetof(media_codec_buffer_t, stream.size) == 24, "24");
static_assert(offsetof(media_codec_buffer_t, stream.buf_index) == 44, "44");
static_assert(offsetof(mc_rate_control_params_t, cbr.max_delta_qp) == 68, "rc 68");
static_assert(offsetof(mc_rate_control_params_t, qp_map.qp_map_array) == 16, "rc 16");
static_assert(offsetof(mc_rate_control_params_t, qp_map.qp_map_array_count) == 24, "rc 24");
#endif

#endif /* KX_MM_MC_H */
