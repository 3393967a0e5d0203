/* Vision library: raw frames through the image signal processor. A context
 * holds one node of one ISP core with a fixed frame size and a number of
 * output buffers; each frame is one task whose output stays valid until
 * the task is released. */
#ifndef KX_VP_ISP_H
#define KX_VP_ISP_H

#include <stdint.h>

#include "kx_qvx.h"
#include "kx_vp.h"

#ifndef KX_VP_API
#define KX_VP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* kxVPISPContextHandle;

typedef struct kxVPISPCtxParam {
    int8_t bufNum;      /* output frames the context may hold at once: 2 to 9 */
    int8_t isCacheable; /* non-zero: cacheable output buffers */
    uint8_t reserved[6];
    uint64_t backend; /* exactly one ISP core */
    int32_t width;    /* even, 480 to 4096 */
    int32_t height;   /* even, 240 to 2160 */
} kxVPISPCtxParam;

/* *context must be null. */
KX_VP_API int32_t kxVPCreateISPContext(kxVPISPContextHandle* context, const kxVPISPCtxParam* ispCtxParam);
/* *taskHandle must be null; srcImg is a one-plane frame of type 11 and the
 * context's size. */
KX_VP_API int32_t kxVPISP(kxQVXTaskHandle* taskHandle, const kxVPImage* srcImg, kxVPISPContextHandle context);
/* The output frame of a finished ISP task, valid until the task is released. */
KX_VP_API int32_t kxVPGetISPOutputBuffer(kxVPImage* outImg, kxQVXTaskHandle taskHandle);
/* Refused (-900002) while a task that ran on the context is not released. */
KX_VP_API int32_t kxVPReleaseISPContext(kxVPISPContextHandle context);

#ifdef __cplusplus
}
#endif

#endif /* KX_VP_ISP_H */
