/*
 * Checks a pyramidal optical flow request and queues it as a task with one DSP op. The point
 * arrays are checked first, then both pyramids level by level, each level against the one above
 * it, and last the array sizes and search parameters. Only after that is a task taken and a
 * complete spec built on the stack and given to the op. The two pyramid arguments are arrays of
 * images, so the caller must supply five consecutive levels in each.
 */
#include "image/op_frame.h"

using namespace vantor::qvx;
using namespace vantor::qvx::vp;

namespace {

constexpr uint32_t kLevels = 5;
constexpr uint32_t kMaxPoints = 5000;
// Bytes per array element, used to test capacity: 5000 points need 40000 bytes of coordinates,
// 5000 of status and 20000 of confidence.
constexpr size_t kPointSize = 8;
constexpr size_t kStatusSize = 1;
constexpr size_t kConfidenceSize = 4;

// The first bad field decides the message. A size of 0 is an error too, so a call with no points
// is refused rather than treated as nothing to do.
int32_t CheckArrayFields(const kxVPArray& array, const char* name) {
    if (array.virAddr == nullptr) {
        VP_LOGE("{} virAddr is nullptr", name);
        return kInvalid;
    }
    if (array.phyAddr == 0) {
        VP_LOGE("{} phyAddr is invalid", name);
        return kInvalid;
    }
    if (array.memSize == 0) {
        VP_LOGE("{} memSize is invalid", name);
        return kInvalid;
    }
    if (array.size == 0) {
        VP_LOGE("{} size is invalid", name);
        return kInvalid;
    }
    return 0;
}

int32_t CheckArrayCapacity(const kxVPArray& array, const char* name, size_t element_size) {
    // The product is formed in 64 bits so that it cannot wrap: 536870912 elements of 8 bytes would
    // come to 0 in 32 bits. An array of 100 points needs 800 bytes, and a memSize of 799 is
    // refused.
    if (static_cast<uint64_t>(array.size) * element_size > array.memSize) {
        VP_LOGE("{} size of all element should not greater than memSize, but size: {}, element_size: {}, memSize: {}",
                name, array.size, element_size, array.memSize);
        return kInvalid;
    }
    return 0;
}

}  // namespace

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// One level of both pyramids: its own checks, then, below level 0, the
// relation to the level above.
int32_t paramCheckPyramidLayer(const kxVPImage* currPym, const kxVPImage* currPymLastLayer, const kxVPImage* prevPym,
                               const kxVPImage* prevPymLastLayer, uint32_t level, int32_t min_width,
                               int32_t min_height, int32_t max_width, int32_t max_height) {
    const kxVPImage& curr = *currPym;
    const kxVPImage& prev = *prevPym;
    // The format and type lists are left empty because the accepted values are tested by hand
    // further down; these limits serve the size checks.
    const ImageLimits limits = Limits({}, {}, min_width, max_width, min_height, max_height);
    if (CheckImageAddress(prev, "prevPym") != 0 || CheckImageAddress(curr, "currPym") != 0 ||
        CheckImageSize(curr, "currPym", limits) != 0 || CheckImageSize(prev, "prevPym", limits) != 0) {
        return kInvalid;
    }
    if (prev.imageFormat > 11) {
        VP_LOGE("prevPym imageFormat : {} out of range[{}, {}]", static_cast<unsigned>(prev.imageFormat), 0, 11);
        return kInvalid;
    }
    if (curr.imageFormat > 11) {
        VP_LOGE("currPym imageFormat : {} out of range[{}, {}]", static_cast<unsigned>(curr.imageFormat), 0, 11);
        return kInvalid;
    }
    // Only the previous image is held to these formats and, below, to type 0. The current image is
    // then compared with it by the pair check with all four relations on.
    if (prev.imageFormat != 0 && prev.imageFormat != 1) {
        VP_LOGE("imageFormat only supports {} and {}, but get: {}", 0, 1, static_cast<unsigned>(prev.imageFormat));
        return kInvalid;
    }
    if (prev.imageType != 0) {
        VP_LOGE("imageType only supports {}, but get: {}", 0, static_cast<unsigned>(prev.imageType));
        return kInvalid;
    }
    if (CheckImagePair(prev, "prevPym", curr, "currPym", {true, true, true, true}) != 0) return kInvalid;
    // The top level has no level above it, and the caller passes null for both, so this return
    // must stay ahead of the dereferences below.
    if (level == 0) return 0;
    const kxVPImage& curr_up = *currPymLastLayer;
    const kxVPImage& prev_up = *prevPymLastLayer;
    // Each level is compared with the one above it in its own pyramid. The size relations stay
    // off, since every level is about half the size of the last.
    if (CheckImagePair(curr, "currPym", curr_up, "currPymLastLayer", {true, false, false, false}) != 0 ||
        CheckImagePair(prev, "prevPym", prev_up, "prevPymLastLayer", {true, false, false, false}) != 0 ||
        CheckImagePair(curr, "currPym", curr_up, "currPymLastLayer", {false, true, false, false}) != 0 ||
        CheckImagePair(prev, "prevPym", prev_up, "prevPymLastLayer", {false, true, false, false}) != 0) {
        return kInvalid;
    }
    // Only the previous pyramid is measured against its upper level; the pair check above has
    // already compared the current image with it at this level.
    const int32_t half_width = prev_up.width / 2;
    const int32_t half_height = prev_up.height / 2;
    // A Y level must be exactly the half, rounded down: below 240 x 135 comes 120 x 67. The other
    // format may be one less, so below 270 rows a level of 134 rows passes and stays even.
    if (prev.imageFormat == KX_VP_IMAGE_FORMAT_Y) {
        if (prev.width != half_width || prev.height != half_height) {
            VP_LOGE("To keep current width is even, prevPym width {} height {} should be prevPymLastLayer {} / 2, {} / 2",
                    prev.width, prev.height, prev_up.width, prev_up.height);
            return kInvalid;
        }
        return 0;
    }
    // An NV12 level keeps even sizes: the half, or one less where it is odd.
    if ((prev.width != half_width && prev.width != half_width - 1) ||
        (prev.height != half_height && prev.height != half_height - 1)) {
        VP_LOGE(
            "To keep current width is even, prevPym width {} should be prevPymLastLayer{} / 2 or {} / 2 - 1 when {} / "
            "2 is odd, height {} should be {} / 2 or {} / 2 - 1 when {} / 2 is odd",
            prev.width, prev_up.width, prev_up.width, prev_up.width, prev.height, prev_up.height, prev_up.height,
            prev_up.height);
        return kInvalid;
    }
    return 0;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

extern "C" int32_t kxVPOpticalFlowPyrLK(kxQVXTaskHandle* taskHandle, kxVPArray* currPoints,
                                        kxVPArray* currPointsStatus, kxVPArray* currPointsConf,
                                        kxVPArray* prevPoints, kxVPImage* currPym, kxVPImage* prevPym,
                                        kxVPOpticalFlowPyrLKParam* lkofParam) {
    // The confidence array is left out of these tests because it is optional.
    if (IsNull(prevPym, "prevPym") || IsNull(currPym, "currPym") || IsNull(currPoints, "currPoints") ||
        IsNull(prevPoints, "prevPoints") || IsNull(currPointsStatus, "currPointsStatus") ||
        IsNull(lkofParam, "lkofParam")) {
        return kInvalid;
    }
    if (int32_t rc = CheckTaskHandle(taskHandle); rc != 0) return rc;
    if (CheckArrayFields(*currPoints, "currPoints") != 0 || CheckArrayFields(*prevPoints, "prevPoints") != 0 ||
        CheckArrayFields(*currPointsStatus, "currPointsStatus") != 0 ||
        CheckArrayCapacity(*currPoints, "currPoints", kPointSize) != 0 ||
        CheckArrayCapacity(*prevPoints, "prevPoints", kPointSize) != 0 ||
        CheckArrayCapacity(*currPointsStatus, "currPointsStatus", kStatusSize) != 0) {
        return kInvalid;
    }
    // The array is checked only when given, so the null test has to come first in the condition.
    if (currPointsConf != nullptr && (CheckArrayFields(*currPointsConf, "currPointsConf") != 0 ||
                                      CheckArrayCapacity(*currPointsConf, "currPointsConf", kConfidenceSize) != 0)) {
        return kInvalid;
    }
    const kxVPOpticalFlowPyrLKParam& param = *lkofParam;
    // The count must be exactly five, neither more nor fewer. The copy loop below relies on this
    // when it runs to kLevels.
    if (param.pyrLevels != kLevels) {
        VP_LOGE("The maximum number of layers supported for pyramid layers is {}, given {}", kLevels, param.pyrLevels);
        return kInvalid;
    }
    for (uint32_t i = 0; i < param.pyrLevels; ++i) {
        // Level 0 gets null here, which also avoids forming an index of -1.
        const kxVPImage* curr_up = i == 0 ? nullptr : &currPym[i - 1];
        const kxVPImage* prev_up = i == 0 ? nullptr : &prevPym[i - 1];
        // The minimum of 32 holds for the smallest level as well, so the top level must be at
        // least 512 in each direction: 512, 256, 128, 64, 32. Starting from 511 the last level
        // would be 31 and fail.
        if (paramCheckPyramidLayer(&currPym[i], curr_up, &prevPym[i], prev_up, i, 32, 32, 4096, 2160) != 0) {
            VP_LOGE("pyramid layer {} check failed, please check prevPym and currPym", i);
            return kInvalid;
        }
    }
    if (prevPoints->size > kMaxPoints) {
        VP_LOGE("The size of prevPoints should be less or equal {}, but got {}", kMaxPoints, prevPoints->size);
        return kInvalid;
    }
    // Results are matched to input points by position, so the output points, and the status
    // entries below, must be as many as the previous points.
    if (currPoints->size != prevPoints->size) {
        VP_LOGE("The size of currPoints should be same with prevPoints, but got currPoint size {} prevPoints size {}",
                currPoints->size, prevPoints->size);
        return kInvalid;
    }
    if (currPointsStatus->size != prevPoints->size) {
        VP_LOGE(
            "The size of currPointsStatus should be same with prevPoints, but got currPointsStatus size {} prevPoints "
            "size {}",
            currPointsStatus->size, prevPoints->size);
        return kInvalid;
    }
    if (param.criteriaEpsilon > 255.0F || param.criteriaEpsilon < 0) {
        VP_LOGE("The value range of epsilon is [0, {}], given {}", 255, param.criteriaEpsilon);
        return kInvalid;
    }
    if (param.maxIters < 1 || param.maxIters > 10) {
        VP_LOGE("The value range of maximum iteration is [{}, {}], given {}", 1, 10, param.maxIters);
        return kInvalid;
    }
    // An odd size gives the window a centre pixel: 21 passes and 22 is refused.
    if (param.winSize < 3 || param.winSize > 23 || param.winSize % 2 == 0) {
        VP_LOGE("The value range of win size is an odd number in [{}, {}], given {}", 3, 23, param.winSize);
        return kInvalid;
    }
    VPTask* task = nullptr;
    VPLKOFDspOp* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    // Assembled whole, so that nothing of an earlier use remains.
    LKOFSpec spec;
    // Clearing the raw bytes also covers padding and members that are not assigned below.
    std::memset(&spec, 0, sizeof(spec));
    for (uint32_t i = 0; i < kLevels; ++i) {
        CopyInto(spec.prevPym[i], prevPym[i]);
        CopyInto(spec.currPym[i], currPym[i]);
    }
    // These assignments copy the array descriptors, addresses included, and not the points
    // themselves, so the caller's buffers must stay valid until the task has run.
    spec.prevPoints = *prevPoints;
    spec.currPoints = *currPoints;
    spec.currPointsStatus = *currPointsStatus;
    spec.levels = param.pyrLevels;
    spec.winSize = param.winSize;
    spec.maxIters = param.maxIters;
    spec.criteriaEpsilon = param.criteriaEpsilon;
    spec.minEigThreshold = param.minEigThreshold;
    spec.flags = param.flags;
    // The spec goes in as a whole and before the op is added to the task, so the op is complete
    // when StashOrSyncRun gets it.
    if (SpecOf(op) != nullptr) op->InitSpec(spec);
    VP_LOGD("minEigThreshold is {}, criteriaEpsilon is {}, maxIters is {}, pyrLevels is {},winSize is {}",
            param.minEigThreshold, param.criteriaEpsilon, param.maxIters, param.pyrLevels, param.winSize);
    VP_LOGD("OpticalFlowPyrLK task creat success");
    task->AddOp(op, true);
    return QVXTask::StashOrSyncRun(taskHandle, task, "kxVPOpticalFlowPyrLK");
}
