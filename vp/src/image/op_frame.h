// The steps every exported image function shares: the argument and handle
// rules, the vision task and op taken from their pools, the record written
// in place, and the limits the image checks are fed with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kx_qvx.h"
#include "kx_vp_imgproc.h"
#include "qvx/task/qvx_task.h"
#include "dspop/dsp_op_table.h"
#include "dspop/image_check.h"
#include "vp/kx_vp_task.h"
#include "vp/vp_util.h"
#include "vp_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

inline constexpr int32_t kInvalid = KX_QVX_ERR_INVALID_ARGUMENT;

// Logs "<name> is null pointer" for a null argument.
bool IsNull(const void* pointer, const char* name);

// -200004 when the handle behind the pointer already holds a task.
int32_t CheckTaskHandle(const kxQVXTaskHandle* taskHandle);

// A positive odd kernel length of at most 9.
inline bool OddUpToNine(int32_t length) { return length % 2 == 1 && length <= 9; }

// "borderType only supports: 0 1, but got: ..." for a byte above 1.
bool BorderTypeInvalid(int8_t borderType);

// A vision task and an op of the given type from their pools, both reset,
// a DSP op's record zeroed.
// -200001 or -300001 (the task given back) when a pool is exhausted.
template <typename Op>
int32_t TakeTaskAndOp(VPTask** task, Op** op) {
    *task = VPTaskPool::Alloc();
    if (*task == nullptr) {
        VP_LOGE("task number exceed limit");
        return KX_QVX_ERR_TASK_LIMIT;
    }
    (*task)->Reset();
    *op = ClientOpPool<Op>::Alloc();
    if (*op == nullptr) {
        VP_LOGE("op number exceed limit.");
        (*task)->Free();
        return KX_QVX_ERR_OP_LIMIT;
    }
    (*op)->Reset();
    if constexpr (std::is_base_of_v<DspBaseOp, Op>) (*op)->ClearSpec();
    return 0;
}

// The op's own record to write in place, or null (logged) when it has none;
// the op then fails when it runs.
uint8_t* RecordOf(DspBaseOp* op);
template <typename Op>
typename Op::SpecType* SpecOf(Op* op) {
    return RecordOf(op) != nullptr ? op->spec() : nullptr;
}

// Limits of one image: formats and types may be empty (their stage does not
// run).
constexpr ImageLimits Limits(CodeList formats, CodeList types, int32_t min_width, int32_t max_width,
                             int32_t min_height, int32_t max_height, int32_t max_stride = 4096) {
    return ImageLimits{formats, types, min_width, max_width, min_height, max_height, max_stride};
}

// Stage B or stage C alone.
inline int32_t CheckFormat(const kxVPImage& image, const char* name, CodeList formats) {
    return CheckImageFormatType(image, name, Limits(formats, {}, 0, 0, 0, 0));
}
inline int32_t CheckType(const kxVPImage& image, const char* name, CodeList types) {
    return CheckImageFormatType(image, name, Limits({}, types, 0, 0, 0, 0));
}

// The checks of a source and a destination in the canonical order: both
// addresses, the lists of each, both sizes, then the comparisons.
int32_t CheckImagesInOrder(const kxVPImage& src, const ImageLimits& src_limits, const kxVPImage& dst,
                           const ImageLimits& dst_limits, PairChecks pair);

// The limits of the filters over a single 8-bit plane into an image of the
// same size: the source Y and 8-bit, the destination held to it.
inline const ImageLimits& PlaneSrcLimits() {
    static constexpr ImageLimits limits = Limits({KX_VP_IMAGE_FORMAT_Y}, {KX_VP_IMAGE_TYPE_U8C1}, 32, 4096, 16, 2160);
    return limits;
}
inline const ImageLimits& AnyDstLimits() {
    static constexpr ImageLimits limits = Limits({}, {}, 32, 4096, 16, 2160);
    return limits;
}

// A kernel's addresses, then its type code against the image type range.
int32_t CheckKernelAddressAndRange(const kxVPFilterKernel& kernel, const char* name);

// The image record that describes a kernel to the DSP: zeroed, then its
// size, row length and addresses.
kxVPImage KernelImage(const kxVPFilterKernel& kernel, uint8_t type, int32_t width, int32_t height, int32_t stride);

// A Y or NV12 source of 8-bit pixels.
const ImageLimits& YOrNv12SrcLimits();

int32_t paramCheckPyramidLayer(const kxVPImage* currPym, const kxVPImage* currPymLastLayer, const kxVPImage* prevPym,
                               const kxVPImage* prevPymLastLayer, uint32_t level, int32_t min_width,
                               int32_t min_height, int32_t max_width, int32_t max_height);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
