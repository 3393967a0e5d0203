/*
 * Binds the shared morphology routine to the dilate op and to the names and messages its caller
 * should see.
 */
#include "image/morphology.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

// The entries are positional. The type message takes the image type before the kernel type, and
// the size message height before width.
const MorphologyNames kNames{
    "dilateKernel",
    "dilateParam",
    "srcImg imageType should be the same as dilateKernel dataType, but srcImg imageType is: {}, dilateKernel dataType "
    "is: {}",
    "dilateKernel height and width should be odd value and in the range of [1, 9], but got height: {}, width: {}",
    "dilate kernel data should not be all zero",
    "Dilate",
    "kxVPDilate",
};

}  // namespace

extern "C" int32_t kxVPDilate(kxQVXTaskHandle* taskHandle, kxVPImage* dstImg, kxVPImage* srcImg,
                             kxVPFilterKernel* dilateKernel, kxVPDilateParam* dilateParam) {
    return RunMorphology<VPDilateDspOp>(taskHandle, dstImg, srcImg, dilateKernel, dilateParam, kNames);
}
