// What the codec and ISP context tasks share outside their template: the
// client of a rebuilt task, the service test, and the run of a context
// task.
#include <cstring>

#include "kx_qvx.h"
#include "qvx/relay/client_session.h"
#include "qvx/utils/configuration.h"
#include "vp/context_task.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

int32_t RelayClientPid(QVXBaseTask* task) {
    int32_t pid = 0;
    if (task != nullptr && task->msg_.size() >= 8) std::memcpy(&pid, task->msg_.data() + 4, sizeof(pid));
    return pid;
}

bool InRelayService() {
    const Configuration& config = Configuration::GetInstance();
    return config.relay_mode_ && config.is_service_;
}

int32_t RunContextTask(QVXSpecialTask& task) {
    const int32_t ret = task.Infer();
    const Configuration& config = Configuration::GetInstance();
    if (ret == KX_QVX_ERR_TASK_TIMEOUT && config.relay_mode_ && !config.is_service_) {
        // The task is about to go while the service may still answer: the
        // relay forgets it, or its answer that is on its way is awaited.
        if (!ClientSession::GetInstance().Withdraw(&task)) task.Wait(0);
    }
    return ret;
}

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
