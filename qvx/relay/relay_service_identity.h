// How a service is known to run: its lock file, its start record, and the
// looks of its clients and of a later service at both and at its queue.
#pragma once

#include <atomic>

#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

// The descriptors of the service's queue, start record and lock file, which
// a child it forks lets go of (-1 while none is held).
extern std::atomic<int> service_queue_held;
extern std::atomic<int> start_record_held;
extern std::atomic<int> lock_file_held;

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
