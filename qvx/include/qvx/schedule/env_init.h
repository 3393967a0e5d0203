// The platform core's start-up object: builds the configuration, opens the
// allocator module and creates the task-id dispatcher when the library
// loads; closes the module at process exit.
#pragma once

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT EnvInit {
public:
    EnvInit();
    ~EnvInit();
    EnvInit(const EnvInit&) = delete;
    EnvInit& operator=(const EnvInit&) = delete;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
