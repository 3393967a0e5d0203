// The parameter records of the DSP ops, as the DSP firmware reads them.
// Fields that no buffer walk reads are kept as bytes here; the operations
// that fill a record name them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kx_dsp_records.h"

namespace vantor::qvx {

static_assert(sizeof(kxVPImage) == 56, "image record");
static_assert(sizeof(kxHPLImaginaryData) == 56, "complex data record");
static_assert(sizeof(kxVPArray) == 24, "array record");

// Source image at 0, destination at 56, the operation's own fields from 112.
template <size_t kSize>
struct ImagePairSpec {
    kxVPImage src;
    kxVPImage dst;
    uint8_t params[kSize - 2 * sizeof(kxVPImage)];
};

struct ResizeSpec {
    kxVPImage src;
    kxVPImage dst;
    uint8_t interp_type;
};

struct ThresholdSpec {
    kxVPImage src;
    kxVPImage dst;
    double thresh;
    double maxVal;
    uint8_t type;
};

struct CvtColorSpec {
    kxVPImage src;
    kxVPImage dst;
};

struct BilateralFilterSpec : ImagePairSpec<136> {};
struct BoxFilterSpec : ImagePairSpec<120> {};
struct GaussianBlurSpec : ImagePairSpec<136> {};
struct MedianBlurSpec : ImagePairSpec<120> {};
struct SobelSpec : ImagePairSpec<136> {};
struct WarpAffineSpec : ImagePairSpec<144> {};
struct WarpPerspectiveSpec : ImagePairSpec<152> {};
struct FlipSpec : ImagePairSpec<120> {};
struct RotateSpec : ImagePairSpec<120> {};
struct CornerHarrisSpec : ImagePairSpec<128> {};
struct RoiResizeSpec : ImagePairSpec<152> {};
struct LaplacianFilterSpec : ImagePairSpec<120> {};
struct KXDemosaicingSpec {
    kxVPImage src;
    kxVPImage dst;
};

// Source, the kernel described as an image, destination.
template <size_t kSize>
struct KernelSpec {
    kxVPImage src;
    kxVPImage kernel;
    kxVPImage dst;
    uint8_t params[kSize - 3 * sizeof(kxVPImage)];
};

struct ErodeSpec : KernelSpec<176> {};
struct DilateSpec : KernelSpec<176> {};
struct Filter2DSpec : KernelSpec<184> {};

struct SepFilter2DSpec {
    kxVPImage src;
    kxVPImage krn_x_img;
    kxVPImage krn_y_img;
    kxVPImage dst;
    uint8_t params[232 - 4 * sizeof(kxVPImage)];
};

struct RemapSpec {
    kxVPImage src;
    kxVPImage dst;
    kxVPImage map1;
    kxVPImage map2;
    uint8_t params[232 - 4 * sizeof(kxVPImage)];
};

inline constexpr int kMaxPyramidLevels = 5;

struct PyrDownSpec {
    kxVPImage src;
    kxVPImage dst[kMaxPyramidLevels];
    int8_t levels;
};

struct LKOFSpec {
    kxVPImage prevPym[kMaxPyramidLevels];
    kxVPImage currPym[kMaxPyramidLevels];
    kxVPArray prevPoints;
    kxVPArray currPoints;
    kxVPArray currPointsStatus;
    uint32_t levels;
    uint8_t params[656 - 10 * sizeof(kxVPImage) - 3 * sizeof(kxVPArray) - sizeof(uint32_t)];
};

struct CannySpec {
    kxVPImage src;
    kxVPImage dst_mid;
    kxVPImage dst;
    uint8_t params[184 - 3 * sizeof(kxVPImage)];
};

// Source and destination complex data at 0 and 56.
template <size_t kSize>
struct ComplexPairSpec {
    kxHPLImaginaryData src;
    kxHPLImaginaryData dst;
    uint8_t params[kSize - 2 * sizeof(kxHPLImaginaryData)];
};

struct FFTSpec : ComplexPairSpec<120> {};
struct IFFTSpec : ComplexPairSpec<120> {};
struct FFT2DSpec : ComplexPairSpec<128> {};
struct IFFT2DSpec : ComplexPairSpec<128> {};

// The sizes the DSP expects.
static_assert(sizeof(ResizeSpec) == 120);
static_assert(sizeof(CvtColorSpec) == 112);
static_assert(sizeof(ThresholdSpec) == 136);
static_assert(offsetof(ThresholdSpec, thresh) == 112 && offsetof(ThresholdSpec, type) == 128);
static_assert(sizeof(BilateralFilterSpec) == 136);
static_assert(sizeof(BoxFilterSpec) == 120);
static_assert(sizeof(ErodeSpec) == 176 && sizeof(Filter2DSpec) == 184);
static_assert(sizeof(SepFilter2DSpec) == 232 && sizeof(RemapSpec) == 232);
static_assert(sizeof(PyrDownSpec) == 344 && offsetof(PyrDownSpec, levels) == 336);
static_assert(sizeof(WarpAffineSpec) == 144 && sizeof(WarpPerspectiveSpec) == 152);
static_assert(sizeof(CannySpec) == 184 && offsetof(CannySpec, dst) == 112);
static_assert(sizeof(CornerHarrisSpec) == 128 && sizeof(RoiResizeSpec) == 152);
static_assert(sizeof(LKOFSpec) == 656 && offsetof(LKOFSpec, prevPoints) == 560 &&
              offsetof(LKOFSpec, currPointsStatus) == 608 && offsetof(LKOFSpec, levels) == 632);
static_assert(sizeof(KXDemosaicingSpec) == 112);
static_assert(sizeof(FFTSpec) == 120 && sizeof(FFT2DSpec) == 128);

}  // namespace vantor::qvx
