// Period of the service's periodic profiler reports.
#pragma once

#include <cstdint>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// _KX_QVX_PROFILE_PERIOD_ in seconds; 3 when unset, unreadable, or 0 or
// less (which would write reports back to back).
QVX_EXPORT int32_t ReadProfilePeriod();

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
