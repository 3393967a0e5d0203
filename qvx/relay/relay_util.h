// Small helpers shared by the relay's sources: reading and writing fixed
// fields of relay messages, sleeping through signals, and telling which file
// a descriptor is.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "qvx/task/qvx_base_task.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

// Left in a service task's callback slot by its response callback when that
// callback answers the task and gives it back (the types the service gives
// back after their response): a release, or the cleanup of a dead client,
// that finds it there leaves the task to the callback. Never called.
void AnsweredByItsCallback(QVXBaseTask* task, int32_t status, void* data);

// Type id of a client's announcement and of the service's own wake-ups.
inline constexpr int32_t kAnnounceTypeId = 1;

template <typename V>
V ReadField(const void* message, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const unsigned char*>(message) + offset, sizeof(value));
    return value;
}

template <typename V>
void WriteField(void* message, size_t offset, V value) {
    std::memcpy(static_cast<unsigned char*>(message) + offset, &value, sizeof(value));
}

inline int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The same clock read coarsely, a few milliseconds behind at most, without
// reading the processor's counter: for bounds of seconds, checked often.
inline int64_t CoarseSteadyMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A sleep that a signal interrupts goes on for the remaining time.
inline void SleepMs(long ms) {
    timespec rest{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// Which file (a queue, a counter, a record) a descriptor is; all zero when
// it is none.
struct FileIdentity {
    dev_t dev;
    ino_t ino;
};

inline FileIdentity IdentityOf(int descriptor) {
    struct stat info {};
    if (descriptor < 0 || fstat(descriptor, &info) != 0) return {0, 0};
    return {info.st_dev, info.st_ino};
}

// True when both descriptors are of the same file: a name opened anew is
// still the one this process made, not another's made under it since.
inline bool SameFile(int descriptor, int other) {
    const FileIdentity one = IdentityOf(descriptor);
    const FileIdentity two = IdentityOf(other);
    return one.ino != 0 && one.dev == two.dev && one.ino == two.ino;
}

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
