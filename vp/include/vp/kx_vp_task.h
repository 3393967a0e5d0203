// The vision task: the DSP op framework's relay task, whose ops also carry
// response data back from the service.
#pragma once

#include "dspop/dsp_relay_task.h"
#include "qvx/utils/msg_pool.h"
#include "vp/vp_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

inline constexpr int kVPTaskTypeId = 34;

class VP_EXPORT VPTask : public DspRelayTask {
public:
    VPTask();

    int SerializeRsp() override;
    int DeSerializeRsp(const void* data, int len) override;
};

// The pool of the calling process's operation functions, and the one the
// relay service rebuilds relayed tasks from.
using VPTaskPool = MsgPoolSingle<VPTask, 0>;
using VPServiceTaskPool = MsgPoolSingle<VPTask, 4096>;

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
