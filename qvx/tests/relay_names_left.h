// What the tests of the service's names share: the service's names (of the
// tests' prefix) that are there, their removal, the pid its start record
// names, and a file's text. Free of the test framework, so that the
// benchmarks take the same removal.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <mqueue.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qvx/relay/fixed_name.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"

namespace names_left {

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

// Removes the queue, lock file and start record a test's own service left
// behind; false, touching nothing, while a running service holds them.
inline bool RemoveServiceNames() {
    using vantor::qvx::ServerMessageQueues;
    if (ServerMessageQueues::Available()) return false;
    mq_unlink(ServerMessageQueues::GetPidFile().c_str());
    unlink(ServerMessageQueues::GetPidLock().c_str());
    unlink(ServerMessageQueues::GetStartRecord().c_str());
    return true;
}

// The same, and the task-id counter beside them.
inline bool RemoveFixedNames() {
    if (!RemoveServiceNames()) return false;
    shm_unlink(vantor::qvx::UniqueTaskIdShmName().c_str());
    return true;
}

// The relay clients' queue names in a directory of a queue file system (a
// run's own, which holds only its service's and clients' queues); -1 when
// it can not be read.
inline int ClientQueueNamesIn(const std::string& directory) {
    DIR* queues = opendir(directory.c_str());
    if (queues == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(queues)) {
        const std::string name = entry->d_name;
        count += name.find("qvx_relay_c_") != std::string::npos || name.find("qvx_relay_r_") != std::string::npos;
    }
    closedir(queues);
    return count;
}

// A queue file system of the caller's IPC namespace, mounted at a directory
// of its own under TMPDIR (in a run's own mount namespace, which it goes
// with): the directory, ending in a slash, or empty when it could not be
// mounted (errno says why).
inline std::string MountQueueDirectory() {
    std::string directory = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                            "/kx_mqueue_XXXXXX";
    if (mkdtemp(directory.data()) == nullptr || mount("mqueue", directory.c_str(), "mqueue", 0, nullptr) != 0) {
        return {};
    }
    return directory + "/";
}

// The pid the start record in place names, 0 when none is held.
inline uint64_t RecordPid() {
    const int record = open(vantor::qvx::ServerMessageQueues::GetStartRecord().c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (record < 0) return 0;
    uint64_t fields[5] = {};
    const bool held = flock(record, LOCK_SH | LOCK_NB) != 0;
    const bool read_whole = pread(record, fields, sizeof(fields), 0) == static_cast<ssize_t>(sizeof(fields));
    close(record);
    return held && read_whole ? fields[4] : 0;
}

}  // namespace names_left
