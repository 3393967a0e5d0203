/* Vision library: JPEG coding on the JPU and H.264/H.265 coding on the VPU.
 * A context is bound to one core; each encode or decode call builds a task
 * that the application submits, waits for and releases with the platform
 * task functions, reading the output in between. */
#ifndef KX_VP_CODEC_H
#define KX_VP_CODEC_H

#include <stdint.h>

#include "kx_qvx.h"
#include "kx_vp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the C interface for hardware JPEG and video coding. A caller fills a parameter record,
   creates a context from it, and passes that context with each input to get a task handle, from
   which the output is later fetched. Encoding turns an image into an array of bytes, and decoding
   goes the other way. The records have fixed layouts with explicit reserved bytes, checked at
   compile time at the end. */
#define KX_VP_CODEC_API __attribute__((visibility("default")))

/* Both handle types are plain void*, so the compiler accepts either one anywhere; the caller must
   keep JPEG and video, and encoder and decoder, contexts apart. */
typedef void* kxVPJPEGContextHandle;
typedef void* kxVPVideoContextHandle;

typedef struct kxVPJPEGEncParam {
    uint8_t extendedSequential; /* 0 only */
    uint8_t imageFormat;        /* 1, 6, 7, 8 */
    uint8_t reserved0[2];
    int32_t width;              /* 32-8192, 16-aligned for 1 and 8, 8-aligned for 6 and 7 */
    int32_t height;             /* 32-8192, 8-aligned */
    int32_t qualityFactor;      /* 1-100 */
    int32_t outBufCount;        /* 1-1000 */
    uint8_t reserved1[4];
    uint64_t backend;           /* one JPU core bit */
} kxVPJPEGEncParam;

typedef struct kxVPJPEGDecParam {
    uint8_t imageFormat; /* 1, 6, 7, 8 */
    uint8_t reserved0[3];
    int32_t outBufCount; /* 1-31 */
    uint64_t backend;
} kxVPJPEGDecParam;

typedef enum kxVPVideoType {
    KX_VP_VIDEO_TYPE_H264 = 0,
    KX_VP_VIDEO_TYPE_H265 = 1,
    KX_VP_VIDEO_TYPE_FORCE_32BIT = 0x7FFFFFFF, /* any i32 may arrive and is checked */
} kxVPVideoType;

/* The numbering runs on across the codecs, so a mode also implies the video type: H.264 takes 0 to
   4, and the same control for H.265 is 5 higher, as FIXQP goes from 3 to 8. */
typedef enum kxVPVideoRcMode {
    KX_VP_VIDEO_RC_H264_CBR = 0,
    KX_VP_VIDEO_RC_H264_VBR = 1,
    KX_VP_VIDEO_RC_H264_AVBR = 2,
    KX_VP_VIDEO_RC_H264_FIXQP = 3,
    KX_VP_VIDEO_RC_H264_QPMAP = 4,
    KX_VP_VIDEO_RC_H265_CBR = 5,
    KX_VP_VIDEO_RC_H265_VBR = 6,
    KX_VP_VIDEO_RC_H265_AVBR = 7,
    KX_VP_VIDEO_RC_H265_FIXQP = 8,
    KX_VP_VIDEO_RC_H265_QPMAP = 9,
    /* Needs 32 bits, so the enum cannot shrink under short-enum settings and move the fields after
       it. */
    KX_VP_VIDEO_RC_FORCE_32BIT = 0x7FFFFFFF,
} kxVPVideoRcMode;

typedef struct kxVPVideoH264Cbr {
    uint32_t intraPeriod;
    uint32_t bitRate;
    int32_t frameRate;
    uint32_t initialQp;
} kxVPVideoH264Cbr;

typedef struct kxVPVideoH264Vbr {
    uint32_t intraPeriod;
    uint32_t intraQp;
    int32_t frameRate;
} kxVPVideoH264Vbr;

typedef struct kxVPVideoH264FixQp {
    uint32_t intraPeriod;
    int32_t frameRate;
    uint32_t qpI;
    uint32_t qpP;
    uint32_t qpB;
} kxVPVideoH264FixQp;

typedef struct kxVPVideoH264QpMap {
    uint32_t intraPeriod;
    int32_t frameRate;
    uint32_t qpMapArrayCount;
    /* Fills bytes 12 to 15 so that the pointer starts at 16, on an 8-byte boundary. */
    uint8_t reserved[4];
    /* The record holds only an address, so in relay mode the map's bytes travel after the record. */
    uint8_t* qpMapArray; /* one QP (0-51) per block */
} kxVPVideoH264QpMap;

typedef struct kxVPVideoGopParam {
    uint32_t decodingRefreshType; /* 0-2 */
    uint32_t gopPresetIdx;        /* 1, 2, 3, 6, 7, 9 */
} kxVPVideoGopParam;

typedef struct kxVPVideoEncParam {
    uint8_t imageFormat; /* 1, 8, 10 */
    uint8_t reserved0[3];
    uint32_t width;      /* 256-8192, 32-aligned */
    uint32_t height;     /* 128-4096, 8-aligned */
    int32_t outBufCount; /* 1-1000 */
    uint64_t backend;    /* one VPU core bit */
    kxVPVideoType videoType;
    uint8_t reserved1[4];
    kxVPVideoRcMode rcMode;
    uint8_t reserved2[4];
    /* The union has no tag of its own, and its members do not line up: frameRate is at byte 8 in
       cbr and vbr but at byte 4 in fixQp and qpMap. Fill the member that fits rcMode. */
    union {
        kxVPVideoH264Cbr cbr;
        kxVPVideoH264Vbr vbr;
        kxVPVideoH264FixQp fixQp;
        kxVPVideoH264QpMap qpMap;
        uint8_t raw[24];
    } rcParam;
    kxVPVideoGopParam gopParam;
} kxVPVideoEncParam;

typedef struct kxVPVideoDecParam {
    uint8_t imageFormat; /* 1, 8, 10 */
    uint8_t reserved0[3];
    /* The upper limit is 96 MiB. A 1500-byte stream, for example, needs a size of 2048 to meet the
       alignment. */
    uint32_t inBufSize;  /* 1024-100663296, 1024-aligned */
    int32_t outBufCount; /* 1-31 */
    uint8_t reserved1[4];
    uint64_t backend;
    kxVPVideoType videoType;
    uint8_t reserved2[4];
} kxVPVideoDecParam;

KX_VP_CODEC_API int32_t kxVPCreateJPEGEncContext(kxVPJPEGContextHandle* context, const kxVPJPEGEncParam* param);
KX_VP_CODEC_API int32_t kxVPCreateJPEGDecContext(kxVPJPEGContextHandle* context, const kxVPJPEGDecParam* param);
/* The handle is passed by value, so the caller's variable keeps its old value after the release
   and must not be used again. */
KX_VP_CODEC_API int32_t kxVPReleaseJPEGEncContext(kxVPJPEGContextHandle context);
KX_VP_CODEC_API int32_t kxVPReleaseJPEGDecContext(kxVPJPEGContextHandle context);
KX_VP_CODEC_API int32_t kxVPJPEGEncode(kxQVXTaskHandle* taskHandle, const kxVPImage* srcImg,
                                       kxVPJPEGContextHandle context);
KX_VP_CODEC_API int32_t kxVPJPEGDecode(kxQVXTaskHandle* taskHandle, const kxVPArray* srcBuf,
                                       kxVPJPEGContextHandle context);
/* The output is found through the task, not the context, so fetch it before releasing the task. */
KX_VP_CODEC_API int32_t kxVPGetJPEGEncOutputBuffer(kxVPArray* outBuf, kxQVXTaskHandle taskHandle);
KX_VP_CODEC_API int32_t kxVPGetJPEGDecOutputBuffer(kxVPImage* outImg, kxQVXTaskHandle taskHandle);

/* Writes into the caller's record, so call it first and set individual fields afterwards. */
KX_VP_CODEC_API int32_t kxVPGetDefaultVideoEncParam(kxVPVideoEncParam* param);
KX_VP_CODEC_API int32_t kxVPGetDefaultVideoDecParam(kxVPVideoDecParam* param);
KX_VP_CODEC_API int32_t kxVPCreateVideoEncContext(kxVPVideoContextHandle* context, const kxVPVideoEncParam* param);
KX_VP_CODEC_API int32_t kxVPCreateVideoDecContext(kxVPVideoContextHandle* context, const kxVPVideoDecParam* param);
KX_VP_CODEC_API int32_t kxVPReleaseVideoEncContext(kxVPVideoContextHandle context);
KX_VP_CODEC_API int32_t kxVPReleaseVideoDecContext(kxVPVideoContextHandle context);
KX_VP_CODEC_API int32_t kxVPVideoEncode(kxQVXTaskHandle* taskHandle, const kxVPImage* srcImg,
                                        kxVPVideoContextHandle context);
KX_VP_CODEC_API int32_t kxVPVideoDecode(kxQVXTaskHandle* taskHandle, const kxVPArray* srcBuf,
                                        kxVPVideoContextHandle context);
KX_VP_CODEC_API int32_t kxVPGetVideoEncOutputBuffer(kxVPArray* outBuf, kxQVXTaskHandle taskHandle);
KX_VP_CODEC_API int32_t kxVPGetVideoDecOutputBuffer(kxVPImage* outImg, kxQVXTaskHandle taskHandle);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
/* These checks are compiled only when a C++ source includes the header; a change to a record must
   keep or deliberately update the numbers. */
static_assert(sizeof(kxVPJPEGEncParam) == 32, "JPEG encoder record");
static_assert(sizeof(kxVPJPEGDecParam) == 16, "JPEG decoder record");
static_assert(sizeof(kxVPVideoEncParam) == 72, "video encoder record");
static_assert(offsetof(kxVPVideoEncParam, rcParam) == 40, "rate control at 40");
/* The union starts at 40 and takes 24 bytes, giving 64; a rate control member larger than 24 bytes
   would move gopParam and fail here. */
static_assert(offsetof(kxVPVideoEncParam, gopParam) == 64, "gop at 64");
static_assert(sizeof(kxVPVideoDecParam) == 32, "video decoder record");
#endif

#endif /* KX_VP_CODEC_H */
