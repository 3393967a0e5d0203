// The parameter records of the DSP ops, as the DSP firmware reads them,
// with every offset the firmware relies on asserted here. A field the
// firmware takes as the caller's own parameter record, copied whole, is a
// block of bytes (params); the fields an operation writes one by one are
// named.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kx_dsp_records.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Copies a caller's value into the field of a record that holds it, with the
// value's padding bytes zero: they hold whatever the caller's memory held
// (its stack, often), which the record must not carry to a DSP core. Every
// record starts zeroed at each use of its op, so the bytes past the value
// and the record's own padding are zero too. Not for a value that holds an
// array of structures: g++ 12 clears wrong bytes of such arrays (the width
// of the first image of an array of images); a whole record assembled from
// zero goes in with InitSpec.
template <typename Field, typename V>
void CopyInto(Field& field, const V& value) {
    static_assert(sizeof(V) <= sizeof(Field), "the field holds the whole value");
    static_assert(std::is_trivially_copyable_v<V>);
    V copy;
    std::memcpy(&copy, &value, sizeof(V));
    __builtin_clear_padding(&copy);
    std::memcpy(&field, &copy, sizeof(V));
}

static_assert(sizeof(kxVPImage) == 56, "image record");
static_assert(sizeof(kxHPLImaginaryData) == 56, "complex data record");
static_assert(sizeof(kxVPArray) == 24, "array record");

// Source image at 0, destination at 56, the caller's parameter record from
// 112.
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
struct LaplacianFilterSpec : ImagePairSpec<120> {};

// The parameters without the caller's two bytes of padding.
struct CornerHarrisSpec {
    kxVPImage src;
    kxVPImage dst;
    int8_t borderType;
    int8_t kernelSize;
    uint8_t unused0[2];
    int32_t blocksize;
    float k;
    uint8_t unused1[4];
};

// The region clamped to the source, then the caller's parameter record.
struct RoiResizeSpec {
    kxVPImage src;
    kxVPImage dst;
    kxVPRoi roi;
    uint8_t params[20];
    uint8_t unused[4];
};
struct KXDemosaicingSpec {
    kxVPImage src;
    kxVPImage dst;
};

// Source, the kernel described as an image, destination, then the
// caller's parameter record.
template <size_t kSize>
struct KernelSpec {
    kxVPImage src;
    kxVPImage kernel;
    kxVPImage dst;
    uint8_t params[kSize - 3 * sizeof(kxVPImage)];
};

struct ErodeSpec : KernelSpec<176> {};
struct DilateSpec : KernelSpec<176> {};

struct Filter2DSpec {
    kxVPImage src;
    kxVPImage kernel;
    kxVPImage dst;
    double delta;
    int8_t pointX;
    int8_t pointY;
    int8_t borderType;
    uint8_t unused[5];
};

struct SepFilter2DSpec {
    kxVPImage src;
    kxVPImage krn_x_img;
    kxVPImage krn_y_img;
    kxVPImage dst;
    int32_t delta;
    int8_t pointX;
    int8_t pointY;
    int8_t borderType;
    uint8_t unused;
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
    int8_t interpolationType;
};

struct LKOFSpec {
    kxVPImage prevPym[kMaxPyramidLevels];
    kxVPImage currPym[kMaxPyramidLevels];
    kxVPArray prevPoints;
    kxVPArray currPoints;
    kxVPArray currPointsStatus;
    uint32_t levels;
    uint32_t winSize;
    uint32_t maxIters;
    float criteriaEpsilon;
    float minEigThreshold;
    uint32_t flags;
};

struct CannySpec {
    kxVPImage src;
    kxVPImage dst_mid;
    kxVPImage dst;
    float lowThreshold;
    float highThreshold;
    int8_t kernelSize;
    int8_t norm;
    int8_t mode;
    uint8_t unused[5];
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

// The sizes and offsets the DSP expects.
static_assert(sizeof(ResizeSpec) == 120 && offsetof(ResizeSpec, dst) == 56 &&
              offsetof(ResizeSpec, interp_type) == 112);
static_assert(sizeof(CvtColorSpec) == 112 && offsetof(CvtColorSpec, dst) == 56);
static_assert(sizeof(ThresholdSpec) == 136);
static_assert(offsetof(ThresholdSpec, thresh) == 112 && offsetof(ThresholdSpec, maxVal) == 120 &&
              offsetof(ThresholdSpec, type) == 128);
static_assert(offsetof(ImagePairSpec<120>, dst) == 56 &&
              offsetof(ImagePairSpec<120>, params) == 112);
static_assert(sizeof(BilateralFilterSpec) == 136 && sizeof(GaussianBlurSpec) == 136 &&
              sizeof(SobelSpec) == 136);
static_assert(sizeof(BoxFilterSpec) == 120 && sizeof(MedianBlurSpec) == 120 &&
              sizeof(LaplacianFilterSpec) == 120);
static_assert(sizeof(FlipSpec) == 120 && sizeof(RotateSpec) == 120);
static_assert(sizeof(WarpAffineSpec) == 144 && sizeof(WarpPerspectiveSpec) == 152);
static_assert(sizeof(CornerHarrisSpec) == 128 && offsetof(CornerHarrisSpec, borderType) == 112 &&
              offsetof(CornerHarrisSpec, kernelSize) == 113 &&
              offsetof(CornerHarrisSpec, blocksize) == 116 && offsetof(CornerHarrisSpec, k) == 120);
static_assert(sizeof(RoiResizeSpec) == 152 && offsetof(RoiResizeSpec, roi) == 112 &&
              offsetof(RoiResizeSpec, params) == 128);
static_assert(sizeof(KXDemosaicingSpec) == 112 && offsetof(KXDemosaicingSpec, dst) == 56);
static_assert(offsetof(KernelSpec<176>, kernel) == 56 && offsetof(KernelSpec<176>, dst) == 112 &&
              offsetof(KernelSpec<176>, params) == 168);
static_assert(sizeof(ErodeSpec) == 176 && sizeof(DilateSpec) == 176);
static_assert(sizeof(Filter2DSpec) == 184 && offsetof(Filter2DSpec, kernel) == 56 &&
              offsetof(Filter2DSpec, dst) == 112 && offsetof(Filter2DSpec, delta) == 168 &&
              offsetof(Filter2DSpec, pointX) == 176 && offsetof(Filter2DSpec, pointY) == 177 &&
              offsetof(Filter2DSpec, borderType) == 178);
static_assert(sizeof(SepFilter2DSpec) == 232 && offsetof(SepFilter2DSpec, krn_x_img) == 56 &&
              offsetof(SepFilter2DSpec, krn_y_img) == 112 &&
              offsetof(SepFilter2DSpec, dst) == 168 && offsetof(SepFilter2DSpec, delta) == 224 &&
              offsetof(SepFilter2DSpec, pointX) == 228 &&
              offsetof(SepFilter2DSpec, pointY) == 229 &&
              offsetof(SepFilter2DSpec, borderType) == 230);
static_assert(sizeof(RemapSpec) == 232);
static_assert(sizeof(PyrDownSpec) == 344 && offsetof(PyrDownSpec, dst) == 56 &&
              offsetof(PyrDownSpec, levels) == 336 &&
              offsetof(PyrDownSpec, interpolationType) == 337);
static_assert(sizeof(CannySpec) == 184 && offsetof(CannySpec, dst_mid) == 56 &&
              offsetof(CannySpec, dst) == 112 && offsetof(CannySpec, lowThreshold) == 168 &&
              offsetof(CannySpec, highThreshold) == 172 && offsetof(CannySpec, kernelSize) == 176 &&
              offsetof(CannySpec, norm) == 177 && offsetof(CannySpec, mode) == 178);
static_assert(sizeof(LKOFSpec) == 656 && offsetof(LKOFSpec, currPym) == 280 &&
              offsetof(LKOFSpec, prevPoints) == 560 && offsetof(LKOFSpec, currPoints) == 584 &&
              offsetof(LKOFSpec, currPointsStatus) == 608 && offsetof(LKOFSpec, levels) == 632 &&
              offsetof(LKOFSpec, winSize) == 636 && offsetof(LKOFSpec, maxIters) == 640 &&
              offsetof(LKOFSpec, criteriaEpsilon) == 644 &&
              offsetof(LKOFSpec, minEigThreshold) == 648 && offsetof(LKOFSpec, flags) == 652);
static_assert(sizeof(FFTSpec) == 120 && sizeof(FFT2DSpec) == 128);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
