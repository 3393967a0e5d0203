/* Vision library: image pyramids. kxVPPyrDown makes `levels` images from
 * one source, each half the size of the one before, on the pyramid scaling
 * unit or on a DSP core. */
#ifndef KX_VP_PYRAMID_H
#define KX_VP_PYRAMID_H

#include <stdint.h>

#include "kx_qvx.h"
#include "kx_vp.h"

#ifndef KX_VP_API
#define KX_VP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KX_VP_PYM_INTERPOLATION_UNIT = 1, /* sizes halve rounding down to even */
    KX_VP_PYM_INTERPOLATION_DSP = 2,  /* sizes halve rounding up */
};

typedef struct kxVPPymParam {
    int8_t levels; /* 1 to 5; 1 to 3 on the unit of a platform with two pyramid devices */
    int8_t interpolationType;
} kxVPPymParam;

/* dstImgs holds `levels` images, level i at index i, with their sizes,
 * strides and buffers filled in by the caller. With a taskHandle (pointing
 * to a null handle) the task is stored there; without one it runs at once
 * and the call gives its result. */
KX_VP_API int32_t kxVPPyrDown(kxQVXTaskHandle* taskHandle, kxVPImage* dstImgs, const kxVPImage* srcImg,
                              const kxVPPymParam* pymCfg);

#ifdef __cplusplus
}
#endif

#endif /* KX_VP_PYRAMID_H */
