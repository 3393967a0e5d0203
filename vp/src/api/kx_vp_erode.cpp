/*
 * Supplies the erode op type and its message texts to the same morphology routine that serves
 * dilation.
 */
#include "image/morphology.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// Keep the entries in the member order of MorphologyNames, and the placeholders in theirs: image
// type then kernel type, height then width.
const MorphologyNames kNames{
    "erodeKernel",
    "erodeParam",
    "srcImg imageType should be the same as erodeKernel dataType, but srcImg imageType is: {}, erodeKernel dataType "
    "is: {}",
    "erodeKernel height and width should be odd value and in the range of [1, 9], but got height: {}, width: {}",
    "erode kernel data should not be all zero",
    "Erode",
    "kxVPErode",
};

}  // namespace

extern "C" int32_t kxVPErode(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             kxVPFilterKernel* erodeKernel, kxVPErodeParam* erodeParam) {
    return RunMorphology<VPErodeDspOp>(taskHandle, dstImg, srcImg, erodeKernel, erodeParam, kNames);
}
