/*
 * Reads the monotonic clock, times scopes and caches each thread's id for tracing. The clock does
 * not follow changes of the wall time, so its values serve for differences, not dates.
 */
#include "qvx/utils/time_util.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "qvx/utils/trace_manager.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

uint64_t TimeUtil::CurrentTs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole microseconds, rounded down: 2 s and 5999 ns give 2000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 1000ULL;
}

uint64_t TimeUtil::CurrentNano() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

Timer::Timer(std::string name) : start_(TimeUtil::CurrentTs()), name_(std::move(name)) {}

Timer::~Timer() {
    uint64_t end = TimeUtil::CurrentTs();
    QVX_LOGD("{} cost {} us", name_, end - start_);
}

// The first call on a thread asks the kernel and, if JSON tracing is on at that moment, writes the
// line that names the thread; later calls return the cached id.
int32_t GetTid() {
    thread_local int32_t cached_tid = -1;
    if (cached_tid != -1) return cached_tid;
    // Linux thread names take at most 15 characters and a null byte.
    char name[16];
    std::memset(name, 0, sizeof(name));
    bool named = pthread_getname_np(pthread_self(), name, sizeof(name)) == 0 && name[0] != '\0';
    cached_tid = static_cast<int32_t>(syscall(SYS_gettid));
    if (QVXTraceManager::GetInstance()->trace_type_ == json && TraceLinesEnabled()) {
        std::string thread_name = named ? std::string(name) : GetProcessName();
        std::string line = "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + std::to_string(GetPid()) +
                           ",\"tid\":" + std::to_string(cached_tid) + ",\"args\":{\"name\":\"" +
                           JsonEscape(thread_name) + "\"}}";
        WriteTraceLine(line);
    }
    return cached_tid;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
