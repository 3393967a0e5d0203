// The operations whose record holds only a source and a destination image
// (colour conversion, equalisation, integral image, pyramid up, transpose,
// demosaicing) end alike once their checks have passed.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include "op_frame.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

template <typename Op>
int32_t RunTwoImageOp(kxQVXTaskHandle* taskHandle, const kxVPImage& src, const kxVPImage& dst,
                      const char* debug_name, const char* function) {
    VPTask* task = nullptr;
    Op* op = nullptr;
    if (int32_t rc = TakeTaskAndOp(&task, &op); rc != 0) return rc;
    if (auto* spec = SpecOf(op)) {
        CopyInto(spec->src, src);
        CopyInto(spec->dst, dst);
    }
    task->AddOp(op, true);
    VP_LOGD("{}{}, dst: {}", debug_name, Image2Str(&src), Image2Str(&dst));
    return QVXTask::StashOrSyncRun(taskHandle, task, function);
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
