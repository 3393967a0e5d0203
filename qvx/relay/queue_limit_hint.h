// The hint logged when a relay queue cannot be created because one of the
// kernel's limits of message queues is met: which limit, its value, and the
// setting that raises it. One row a limit.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "qvx/relay/relay_message_queue.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

inline constexpr const char* kMsgMaxPath = "/proc/sys/fs/mqueue/msg_max";
inline constexpr const char* kQueuesMaxPath = "/proc/sys/fs/mqueue/queues_max";

// A number from a file of /proc, or -1 when it cannot be read.
inline long ReadLimit(const char* path) {
    std::ifstream file(path);
    long limit = -1;
    if (!(file >> limit)) return -1;
    return limit;
}

inline long ReadMsgMax(const char* path = kMsgMaxPath) { return ReadLimit(path); }

// The limits in force where a queue is made, -1 for one unread.
struct QueueLimits {
    long msg_max = -1;
    long queues_max = -1;
    // This user's bytes of queues (RLIMIT_MSGQUEUE), and this process's
    // descriptors (RLIMIT_NOFILE) with those open now.
    long queue_bytes = -1;
    long open_files = -1;
    long open_now = -1;
};

inline long SoftLimit(int resource) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<long>(limit.rlim_cur);
}

inline long OpenDescriptors() {
    DIR* fds = opendir("/proc/self/fd");
    // No descriptor is left for the look: every one the limit allows is open.
    if (fds == nullptr) return errno == EMFILE ? SoftLimit(RLIMIT_NOFILE) : -1;
    long count = -1;  // the directory's own
    while (const dirent* entry = readdir(fds))
        if (entry->d_name[0] != '.') ++count;
    closedir(fds);
    return count;
}

inline QueueLimits ReadQueueLimits() {
    return {ReadMsgMax(), ReadLimit(kQueuesMaxPath), SoftLimit(RLIMIT_MSGQUEUE), SoftLimit(RLIMIT_NOFILE),
            OpenDescriptors()};
}

inline std::string Value(long value) { return value >= 0 ? std::to_string(value) : "unreadable"; }

struct QueueLimitRow {
    // The limit and the setting that raises it, as the hint names them.
    const char* limit;
    const char* setting;
    // Whether the failure errno of a queue of wanted messages is this
    // limit's, and the hint then.
    bool (*met)(int err, long wanted, const QueueLimits& limits);
    std::string (*hint)(long wanted, const QueueLimits& limits);
};

// mq_open answers EINVAL, among other reasons, for a queue of more messages
// than fs.mqueue.msg_max asked for by a process without CAP_SYS_RESOURCE;
// ENOSPC once the machine has fs.mqueue.queues_max queues; EMFILE when the
// user's queues would take more bytes than its RLIMIT_MSGQUEUE, or the
// process has as many descriptors as its RLIMIT_NOFILE.
inline constexpr QueueLimitRow kQueueLimits[] = {
    {"fs.mqueue.msg_max", "sysctl -w fs.mqueue.msg_max=64",
     [](int err, long wanted, const QueueLimits& limits) {
         return err == EINVAL && (limits.msg_max < 0 || wanted > limits.msg_max);
     },
     [](long wanted, const QueueLimits& limits) {
         const std::string needed = std::to_string(kServiceQueueMsgNum);
         return "fs.mqueue.msg_max (" + Value(limits.msg_max) + ") may be below the " + std::to_string(wanted) +
                " messages of this queue: the relay needs at least " + needed +
                "; raise it as root with 'sysctl -w fs.mqueue.msg_max=" + needed + "' (or write " + needed + " to " +
                kMsgMaxPath + ").";
     }},
    {"fs.mqueue.queues_max", "sysctl -w fs.mqueue.queues_max=",
     [](int err, long, const QueueLimits&) { return err == ENOSPC; },
     [](long, const QueueLimits& limits) {
         return "the machine has its fs.mqueue.queues_max (" + Value(limits.queues_max) +
                ") message queues, of every user (a relay client has two): raise it as root with 'sysctl -w "
                "fs.mqueue.queues_max=<more>' (or write it to " +
                std::string(kQueuesMaxPath) + ").";
     }},
    {"RLIMIT_NOFILE", "ulimit -n",
     [](int err, long, const QueueLimits& limits) {
         return err == EMFILE && limits.open_files >= 0 && limits.open_now + 1 >= limits.open_files;
     },
     [](long, const QueueLimits& limits) {
         return "this process has " + Value(limits.open_now) + " descriptors open, its RLIMIT_NOFILE (" +
                Value(limits.open_files) + "): raise it with 'ulimit -n <more>' (or prlimit --nofile) for the process.";
     }},
    {"RLIMIT_MSGQUEUE", "ulimit -q",
     [](int err, long, const QueueLimits& limits) {
         return err == EMFILE && !(limits.open_files >= 0 && limits.open_now + 1 >= limits.open_files);
     },
     [](long, const QueueLimits& limits) {
         return "this user's message queues would take more than its RLIMIT_MSGQUEUE (" +
                (limits.queue_bytes >= 0 ? std::to_string(limits.queue_bytes) + " bytes" : std::string("unreadable")) +
                ", of all its processes' queues; a relay client's two take some 6 KiB): raise it with 'ulimit -q "
                "<bytes>' (or prlimit --msgqueue) for the user's processes, or end some of its clients.";
     }},
};

// The row of a limit, as the hint names it.
inline const QueueLimitRow& QueueLimitRowOf(const char* limit) {
    for (const QueueLimitRow& row : kQueueLimits)
        if (std::string(row.limit) == limit) return row;
    return kQueueLimits[0];
}

// A descriptor that a client's connection makes (a file, a socket, a
// process's descriptor, a queue opened but not created) refused with
// EMFILE means the process had every one its RLIMIT_NOFILE allows open.
// Noted where it happens, it is said after the line of the step that
// failed: the steps' own lines name what they could not reach.
void NoteDescriptorRefusal(int err);
// Whether a refusal was noted since the last call, which it takes back.
bool TakeNotedDescriptorRefusal();
// The RLIMIT_NOFILE hint when a refusal was noted since the last call
// (which it takes back), empty otherwise.
std::string TakeDescriptorLimitHint();

// The hint of the limit that a failure errno of a queue of wanted messages
// met; empty when the failure has another cause.
inline std::string QueueLimitHint(int err, long wanted, const QueueLimits& limits) {
    for (const QueueLimitRow& row : kQueueLimits)
        if (row.met(err, wanted, limits)) return row.hint(wanted, limits);
    return {};
}

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
