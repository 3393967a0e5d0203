/* Signal library: one- and two-dimensional FFT and inverse FFT on a DSP
 * core, and the complex data descriptor they read. */
#ifndef KX_HPL_H
#define KX_HPL_H

#include <stdint.h>

#include "kx_qvx.h"

#define KX_HPL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KX_HPL_DATA_TYPE_S16 = 0,
    KX_HPL_DATA_TYPE_S32 = 1,
    KX_HPL_DATA_TYPE_F32 = 2,
};

/* imFormat 1: real and imaginary parts in two planes; 0: both interleaved
 * in the real plane. */
typedef struct kxHPLImaginaryData {
    void* realDataVirAddr;
    uint64_t realDataPhyAddr;
    void* imDataVirAddr;
    uint64_t imDataPhyAddr;
    int32_t dataType;
    int32_t imFormat;
    int32_t dimensionSize[3];
    int32_t numDimensionSize;
} kxHPLImaginaryData;

/* Point-size codes: code c stands for 16 << c points. The data length
 * along a transformed dimension is a whole multiple of its points. */
enum {
    KX_HPL_FFT_POINT_16 = 0,
    KX_HPL_FFT_POINT_32 = 1,
    KX_HPL_FFT_POINT_64 = 2,
    KX_HPL_FFT_POINT_128 = 3,
    KX_HPL_FFT_POINT_256 = 4,
    KX_HPL_FFT_POINT_512 = 5,
    KX_HPL_FFT_POINT_1024 = 6,
};

typedef struct kxHPLFFTParam {
    int32_t pSize;     /* point-size code */
    int8_t normalize;  /* passed to the DSP unchanged */
} kxHPLFFTParam;

typedef struct kxHPLFFT2DParam {
    int32_t nx;  /* point-size code along dimension 0 */
    int32_t ny;  /* point-size code along dimension 1 */
    int8_t normalize;
} kxHPLFFT2DParam;

/* With taskHandle pointing at a null handle the task is stored there for
 * kxQVXSubmitTask; with taskHandle null it runs at once and its result is
 * returned. 0 or a negative error code. */
KX_HPL_API int32_t kxFFT1D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                           const kxHPLFFTParam* param);
KX_HPL_API int32_t kxIFFT1D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                            const kxHPLFFTParam* param);
KX_HPL_API int32_t kxFFT2D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                           const kxHPLFFT2DParam* param);
KX_HPL_API int32_t kxIFFT2D(kxQVXTaskHandle* taskHandle, kxHPLImaginaryData* dst, const kxHPLImaginaryData* src,
                            const kxHPLFFT2DParam* param);

#ifdef __cplusplus
}
#endif

#endif /* KX_HPL_H */
