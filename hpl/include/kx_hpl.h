/* Signal library: one- and two-dimensional FFT and inverse FFT on a DSP
 * core. The complex data descriptor they read, kxHPLImaginaryData, is
 * declared with the other records of the DSP ops. */
#ifndef KX_HPL_H
#define KX_HPL_H

#include <stdint.h>

#include "kx_dsp_records.h"
#include "kx_qvx.h"

#define KX_HPL_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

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
