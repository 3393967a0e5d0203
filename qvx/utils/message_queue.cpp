#include "qvx/utils/message_queue.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// Here, not in the header: each library that runs a queue's worker would
// mark a copy of its own, and the schedules' look at it (in this library)
// would never see a queue started from another.
thread_local const void* worker_of_queue = nullptr;

}  // namespace

void MarkWorkerOfQueueHere(const void* queue) { worker_of_queue = queue; }

const void* WorkerOfQueueHere() { return worker_of_queue; }

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
