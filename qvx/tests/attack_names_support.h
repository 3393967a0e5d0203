// What the attack probes of the service's names share: the service's names
// that are there, their removal, and a file's text.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"

namespace attack {

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The service's names (of the tests' prefix) that are there, one a word.
inline std::string NamesLeft() {
    using vantor::qvx::ServerMessageQueues;
    std::string left;
    struct stat info {};
    for (const std::string& path : {ServerMessageQueues::GetPidLock(), ServerMessageQueues::GetStartRecord(),
                                    vantor::qvx::FixedPath(vantor::qvx::FixedNameId::kStartRecordNew),
                                    vantor::qvx::SharedMemoryFile(vantor::qvx::UniqueTaskIdShmName())}) {
        if (lstat(path.c_str(), &info) == 0) left += path + " ";
    }
    const mqd_t queue = mq_open(ServerMessageQueues::GetPidFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue != static_cast<mqd_t>(-1)) {
        mq_close(queue);
        left += ServerMessageQueues::GetPidFile();
    }
    return left;
}

inline void RemoveNames() {
    using vantor::qvx::ServerMessageQueues;
    unlink(ServerMessageQueues::GetPidLock().c_str());
    unlink(ServerMessageQueues::GetStartRecord().c_str());
    unlink(vantor::qvx::FixedPath(vantor::qvx::FixedNameId::kStartRecordNew).c_str());
    shm_unlink(vantor::qvx::UniqueTaskIdShmName().c_str());
    mq_unlink(ServerMessageQueues::GetPidFile().c_str());
}

}  // namespace attack
