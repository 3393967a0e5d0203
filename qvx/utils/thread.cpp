/*
 * Runs a body on a named thread and sets that thread's scheduling and CPU affinity. Start must
 * have succeeded before Setup, which uses the handle of thread_.
 */
#include "qvx/utils/thread.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "kx_threads/thread_start.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

void Thread::Setup(int priority, int policy, const std::vector<int>& cpus) {
    pthread_t handle = thread_->native_handle();
    QVX_LOGD("Set thread priority {} and policy {} for thread name {} to ", priority, policy, name_);
    sched_param param{};
    param.sched_priority = priority;
    // Without the right to a real-time policy the thread keeps the default.
    (void)pthread_setschedparam(handle, policy, &param);
    if (!cpus.empty()) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) {
            QVX_LOGD("Set thread affinity for thread name {} to core {}", name_, cpu);
            // A cpu_set_t holds 1024 CPUs, so other ids are skipped: {2, 2000} pins to core 2
            // alone.
            if (cpu >= 0 && cpu < 1024) CPU_SET(cpu, &set);
        }
        int ret = pthread_setaffinity_np(handle, sizeof(set), &set);
        if (ret != 0) QVX_LOGE("Set thread affinity failed for thread {}, ret: {}", name_, ret);
    }
}

bool Thread::Start(std::function<void()> body) {
    auto thread = std::make_shared<std::thread>();
    const int error = kx_threads::StartThreadNamed(name_.c_str(), *thread, std::move(body));
    if (error != 0) {
        QVX_LOGE("no thread {} could start: {}", name_, std::strerror(error));
        return false;
    }
    // Stored only after a successful start, so a failed one leaves thread_ unchanged.
    thread_ = std::move(thread);
    return true;
}

Thread::~Thread() {
    // Joined here because a std::thread destroyed while joinable ends the process.
    Join();
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
