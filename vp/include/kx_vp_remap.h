/* Vision library: map wrappers for remap. A wrapper prepares a dense
 * coordinate map once, for the units a backend mask allows (a GDC
 * configuration binary, two fixed-point maps for the DSP), and must outlive
 * every task that remaps through it. */
#ifndef KX_VP_REMAP_H
#define KX_VP_REMAP_H

#include <stdint.h>

#include "kx_qvx.h"
#include "kx_vp.h"

#ifndef KX_VP_API
#define KX_VP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* mapHeight rows of mapWidth points, rows without padding; a point is two
 * doubles, the x and then the y source coordinate of that destination
 * pixel. */
typedef struct kxVPRemapParam {
    uint64_t mapPhyAddr;
    void* mapVirAddr;
    int32_t srcWidth;
    int32_t srcHeight;
    int32_t mapWidth;  /* the destination width */
    int32_t mapHeight; /* the destination height */
    int8_t interpolation;
    int8_t dspArg0; /* both passed to the DSP record unread */
    uint8_t dspArg1;
    int8_t dataType; /* KX_VP_IMAGE_TYPE_F64C2 */
} kxVPRemapParam;

typedef void* kxVPMapWrap_t;

/* *mapWrap must be null; backend 0 prepares for both units. */
KX_VP_API int32_t kxVPCreateMapWrap(kxVPMapWrap_t* mapWrap, kxVPRemapParam* param, uint64_t backend);
KX_VP_API int32_t kxVPReleaseMapWrap(kxVPMapWrap_t mapWrap);

/* Remaps srcImg into dstImg (of the wrapper's map size) on the GDC or a DSP
 * core, whichever the wrapper was made for and the scheduler picks. With a
 * taskHandle (pointing to a null handle) the task is stored there; without
 * one it runs at once. */
KX_VP_API int32_t kxVPRemap(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, const kxVPImage* srcImg,
                            kxVPMapWrap_t mapWrap);

#ifdef __cplusplus
}
#endif

#endif /* KX_VP_REMAP_H */
