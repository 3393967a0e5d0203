// The hint logged when a relay queue cannot be created because the kernel's
// per-queue message limit is below what the relay needs.
#pragma once

#include <cerrno>
#include <fstream>
#include <string>

#include "qvx/relay/relay_message_queue.h"

namespace vantor::qvx::relay {

inline constexpr const char* kMsgMaxPath = "/proc/sys/fs/mqueue/msg_max";

// The limit in force, or -1 when it cannot be read.
inline long ReadMsgMax(const char* path = kMsgMaxPath) {
    std::ifstream file(path);
    long limit = -1;
    if (!(file >> limit)) return -1;
    return limit;
}

// mq_open answers EINVAL, among other reasons, when a queue of more
// messages than fs.mqueue.msg_max is asked for by a process without
// CAP_SYS_RESOURCE. Empty when the failure has another cause.
inline std::string QueueLimitHint(int err, long wanted, long limit) {
    if (err != EINVAL || (limit >= 0 && wanted <= limit)) return {};
    const std::string needed = std::to_string(kServiceQueueMsgNum);
    const std::string now = limit >= 0 ? std::to_string(limit) : "unreadable";
    return "fs.mqueue.msg_max (" + now + ") may be below the " + std::to_string(wanted) +
           " messages of this queue: the relay needs at least " + needed + "; raise it as root with 'sysctl -w fs.mqueue.msg_max=" +
           needed + "' (or write " + needed + " to " + kMsgMaxPath + ").";
}

}  // namespace vantor::qvx::relay
