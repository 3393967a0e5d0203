/* Vision library: alpha-blend LUTs of the stitch unit. A LUT names the
 * blend regions of an output image (output coordinates, inclusive) and
 * holds one 8-bit alpha value per pixel of each region.
 * kxVPStitch composes one output image from up to four sources placed at
 * given positions, blending each LUT region from the two sources that
 * contain it. */
#ifndef KX_VP_STITCH_H
#define KX_VP_STITCH_H

#include <stdint.h>

#include "kx_qvx.h"
#include "kx_vp.h"

#ifndef KX_VP_API
#define KX_VP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* kxVPAlphaBlendLut_t;

/* The output-image position of a source image's top-left pixel. */
typedef struct kxVPPoint {
    int32_t x;
    int32_t y;
} kxVPPoint;

/* *alphaBlendLut must be null; alphaDatas[i] holds the rows of region i
 * without gaps. */
KX_VP_API int32_t kxVPCreateAlphaBlendLut(kxVPAlphaBlendLut_t* alphaBlendLut, uint8_t** alphaDatas,
                                          kxVPRoi* alphaBlendRegions, int32_t alphaBlendRegionNum);
KX_VP_API int32_t kxVPReleaseAlphaBlendLut(kxVPAlphaBlendLut_t alphaBlendLut);

/* dstPoses[i] places srcImgs[i] (1 to 4 sources); the LUT must stay live
 * until every task that uses it is released. With a taskHandle (pointing to
 * a null handle) the task is stored there; without one it runs at once and
 * the call gives its result. */
KX_VP_API int32_t kxVPStitch(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, const kxVPImage* srcImgs,
                             const kxVPPoint* dstPoses, uint32_t srcImgCount, kxVPAlphaBlendLut_t alphaBlendLut);

#ifdef __cplusplus
}
#endif

#endif /* KX_VP_STITCH_H */
