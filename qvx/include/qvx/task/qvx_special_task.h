// A task whose work is one job: run at once in a plain process, on the
// service's common worker in relay mode.
#pragma once

#include <cstdint>

#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

inline constexpr int32_t kSpecialTaskTimeoutMs = 5000;

class QVX_EXPORT QVXSpecialTask : public QVXBaseTask {
public:
    QVXSpecialTask();

    const char* GetType() override;
    int32_t Submit() override;
    int32_t Register() override;
    void Unregister() override;
    // The job: 0 or an error code.
    virtual int32_t operator()() = 0;

    // Runs the job to its end from the caller's point of view.
    int32_t Infer();

    int32_t timeout_ms_ = kSpecialTaskTimeoutMs;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
