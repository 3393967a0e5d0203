#include "image/two_image_op.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

constexpr uint8_t kRawFormat = 9;
constexpr uint8_t kColourFormat = 2;
constexpr uint8_t kTwoByteType = 3;

}  // namespace

// Source and destination have different fixed formats: each is held to its
// own codes and the two are compared only by size.
extern "C" int32_t kxVPKXDemosaicing(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg) {
    if (IsNull(dstImg, "dstImg") || IsNull(srcImg, "srcImg")) return kInvalid;
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckImagesInOrder(*srcImg, Limits({kRawFormat}, {kTwoByteType}, 2, 4096, 2, 2160), *dstImg,
                           Limits({kColourFormat}, {kTwoByteType}, 2, 4096, 2, 2160), {false, false, true, true}) != 0) {
        return kInvalid;
    }
    return RunTwoImageOp<VPKXDemosaicingDspOp>(taskHandle, *srcImg, *dstImg, "Demosaic, src: ", "kxVPKXDemosaicing");
}
