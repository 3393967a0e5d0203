/* Vision library: the image operations that run on a DSP core.
 *
 * Every function takes a pointer to a task handle first: null runs the
 * operation to its end before the call returns; a pointer to a null handle
 * receives a task that the caller submits, waits for and releases with the
 * platform core's task interface. Then come the destination, the source and
 * the operation's parameters. Descriptors and parameter records are read
 * during the call only; the buffers they name must stay valid until the task
 * is done. Each returns 0 or a negative code of kx_qvx.h. */
#ifndef KX_VP_IMGPROC_H
#define KX_VP_IMGPROC_H

#include <stdint.h>

#include "kx_qvx.h"
#include "kx_vp.h"

#ifndef KX_VP_API
#define KX_VP_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A filter kernel or structuring element, its rows one after another. */
typedef struct kxVPFilterKernel {
    uint8_t dataType; /* an image type code */
    int32_t width;
    int32_t height;
    uint64_t dataPhyAddr;
    void* dataVirAddr;
} kxVPFilterKernel;

typedef struct kxVPRoiResizeParam {
    uint8_t interpolation;
    uint32_t paddingValue[4]; /* one value per channel */
} kxVPRoiResizeParam;

typedef struct kxVPThresholdParam {
    double thresh; /* 0 to 255 */
    double maxVal;
    uint8_t type;
} kxVPThresholdParam;

typedef struct kxVPGaussianBlurParam {
    double sigmaX;
    double sigmaY;
    int8_t kernelSize; /* 3 or 5 */
    int8_t borderType; /* 0 or 1 */
} kxVPGaussianBlurParam;

typedef struct kxVPBilateralFilterParam {
    double sigmaColor; /* both passed to the DSP unread */
    double sigmaSpace;
    int8_t kernelSize; /* 5 or 9 */
    int8_t borderType;
} kxVPBilateralFilterParam;

typedef struct kxVPBoxFilterParam {
    int8_t kernelHeight; /* equal to kernelWidth */
    int8_t kernelWidth;  /* odd, 3 to 29 */
    int8_t anchorX;      /* these three passed to the DSP unread */
    int8_t anchorY;
    int8_t normalize;
    int8_t borderType;
} kxVPBoxFilterParam;

typedef struct kxVPLaplacianFilterParam {
    int8_t kernelSize; /* 1 */
    int8_t borderType;
    int8_t scale; /* passed to the DSP unread */
} kxVPLaplacianFilterParam;

typedef struct kxVPFilter2DParam {
    double delta;
    int8_t pointX;
    int8_t pointY;
    int8_t borderType;
} kxVPFilter2DParam;

typedef struct kxVPSepFilter2DParam {
    int32_t delta;
    int8_t pointX;
    int8_t pointY;
    int8_t borderType;
} kxVPSepFilter2DParam;

typedef struct kxVPErodeParam {
    int8_t pointX;
    int8_t pointY;
    int8_t iterations;
    int8_t borderType;
    uint8_t borderValue;
} kxVPErodeParam;
typedef kxVPErodeParam kxVPDilateParam;

typedef struct kxVPSobelParam {
    double scale;
    double delta;
    int8_t dx; /* (dx, dy) is (1, 0) or (0, 1) */
    int8_t dy;
    int8_t kernelSize; /* 3 or 5 */
    int8_t borderType;
} kxVPSobelParam;

typedef struct kxVPCannyParam {
    float lowThreshold; /* both passed to the DSP unread */
    float highThreshold;
    int8_t kernelSize; /* 3, 5 or 7 */
    int8_t norm;       /* 1 */
    int8_t mode;       /* passed to the DSP unread */
} kxVPCannyParam;

typedef struct kxVPCornerHarrisParam {
    int8_t borderType;
    int8_t kernelSize; /* 3, 5 or 7 */
    int32_t blocksize; /* odd, 3 to 27 */
    float k;           /* passed to the DSP unread */
} kxVPCornerHarrisParam;

typedef struct kxVPOpticalFlowPyrLKParam {
    uint32_t pyrLevels; /* 5 */
    uint32_t winSize;   /* odd, 3 to 23 */
    uint32_t maxIters;  /* 1 to 10 */
    float criteriaEpsilon; /* 0 to 255 */
    float minEigThreshold;
    uint32_t flags; /* passed to the DSP unread */
} kxVPOpticalFlowPyrLKParam;

typedef struct kxVPWarpAffineParam {
    float transformMatrix[6]; /* 2x3, row order */
    int8_t interpolation;
    uint8_t borderType; /* both passed to the DSP unread */
    uint8_t borderValue;
    int8_t inverseMap; /* 0: the library inverts the matrix */
} kxVPWarpAffineParam;

typedef struct kxVPWarpPerspectiveParam {
    float transformMatrix[9]; /* 3x3, row order */
    int8_t interpolation;
    uint8_t borderType;
    uint8_t borderValue;
    int8_t inverseMap;
} kxVPWarpPerspectiveParam;

KX_VP_API int32_t kxVPResize(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             uint8_t interpType);
KX_VP_API int32_t kxVPRoiResize(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                kxVPRoi* roi, kxVPRoiResizeParam* roiResizeParam);
KX_VP_API int32_t kxVPThreshold(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                kxVPThresholdParam* thresholdParam);
KX_VP_API int32_t kxVPCvtColor(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg);
KX_VP_API int32_t kxVPEqualizeHist(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg);
KX_VP_API int32_t kxVPIntegral(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg);
KX_VP_API int32_t kxVPPyrUp(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg);
KX_VP_API int32_t kxVPTranspose(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg);
KX_VP_API int32_t kxVPGaussianBlur(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                   kxVPGaussianBlurParam* gaussianParam);
KX_VP_API int32_t kxVPBilateralFilter(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                      kxVPBilateralFilterParam* bilateralParam);
KX_VP_API int32_t kxVPBoxFilter(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                kxVPBoxFilterParam* boxFilterParam);
KX_VP_API int32_t kxVPMedianBlur(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                 int8_t maskWidth);
KX_VP_API int32_t kxVPLaplacianFilter(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                      kxVPLaplacianFilterParam* laplacianParam);
KX_VP_API int32_t kxVPFilter2D(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                               kxVPFilterKernel* filterKernel, kxVPFilter2DParam* filter2DParam);
KX_VP_API int32_t kxVPSepFilter2D(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                  kxVPFilterKernel* filterKernelX, kxVPFilterKernel* filterKernelY,
                                  kxVPSepFilter2DParam* sepFilter2DParam);
KX_VP_API int32_t kxVPErode(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                            kxVPFilterKernel* erodeKernel, kxVPErodeParam* erodeParam);
KX_VP_API int32_t kxVPDilate(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             kxVPFilterKernel* dilateKernel, kxVPDilateParam* dilateParam);
KX_VP_API int32_t kxVPSobel(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                            kxVPSobelParam* sobelParam);
KX_VP_API int32_t kxVPCanny(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                            kxVPCannyParam* cannyParam);
KX_VP_API int32_t kxVPCornerHarris(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                   kxVPCornerHarrisParam* cornerHarrisParam);
KX_VP_API int32_t kxVPOpticalFlowPyrLK(kxQVXTaskHandle* taskHandle, kxVPArray* currPoints,
                                       kxVPArray* currPointsStatus, kxVPArray* currPointsConf,
                                       kxVPArray* prevPoints, kxVPImage* currPym, kxVPImage* prevPym,
                                       kxVPOpticalFlowPyrLKParam* lkofParam);
KX_VP_API int32_t kxVPFlip(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg, uint8_t flipMode);
KX_VP_API int32_t kxVPRotate(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             int32_t rotateCode);
KX_VP_API int32_t kxVPWarpAffine(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                 kxVPWarpAffineParam* affineParam);
KX_VP_API int32_t kxVPWarpPerspective(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                                      kxVPWarpPerspectiveParam* perspectiveParam);
KX_VP_API int32_t kxVPKXDemosaicing(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg);

#ifdef __cplusplus
}
#endif

#endif /* KX_VP_IMGPROC_H */
