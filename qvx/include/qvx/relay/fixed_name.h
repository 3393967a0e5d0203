// The names this system's processes meet by at fixed places: the relay's
// message queues, its lock file and start record under /var/run, the task-id
// counter and the DSP load tables in shared memory, the DSP and ISP lock
// files and the DSP event FIFO. One table says what each must be, who makes
// it and who removes it; every open of such a name goes through the open of
// its kind here. None of them waits, none follows a link (a symbolic link is
// refused, and a maker refuses a file with more than one name, another
// file's hard link, before it changes anything of it), and each keeps only
// what is of its kind. What an open refuses is told as what to say after the
// name in a message ("is not a regular file but a pipe").
#pragma once

#include <mqueue.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

enum class FixedKind : uint8_t { kRegularFile, kFifo, kMessageQueue, kSharedMemory };

// What the maker of a name does with what it finds there in its place.
enum class InTheWay : uint8_t {
    // Removed (a link is removed, never followed) and made anew: the name is
    // its maker's alone. Only a directory that is not empty stays, refused.
    kReplaced,
    // Taken when it is of the name's kind, else left and refused: processes
    // take the name in turn (a lock), and removing it could let two hold it.
    // Only an empty directory, which nobody can hold, is cleared.
    kRefused,
};

// Who makes or opens a name, a bit each.
enum FixedUser : uint32_t {
    kUserService = 1u << 0,      // qvx_service
    kUserRelayClient = 1u << 1,  // a process in relay mode
    kUserDspClient = 1u << 2,    // a process that drives a DSP core (the service, or one not in relay mode)
    kUserMonitor = 1u << 3,      // zrt_qvx_monitor
    kUserIspContext = 1u << 4,   // a process that makes ISP contexts
    kUserPidfdFile = 1u << 5,    // a FakePidfdFileManager, which no part of the system makes
};

enum class FixedNameId : uint8_t {
    kServiceQueue,
    kClientResponseQueue,
    kClientRequestQueue,
    kServiceLock,
    kStartRecord,
    kStartRecordNew,
    kTaskIdCounter,
    kDspLoadingTable,
    kDspLoadingLock,
    kDspEvent,
    kDspChannelLock,
    kIspSlotLock,
    kPidfdFifo,
};

struct FixedName {
    FixedNameId id;
    // The name, a number in braces standing for each decimal number in it
    // ("/var/run/dsp_loading_flock_{core}"). Queue and shared-memory names
    // are one "/" and a name; files are paths.
    const char* pattern;
    FixedKind kind;
    // The mode it is made with; given exactly (whatever the umask) when it
    // is made anew, i.e. replaced.
    mode_t mode;
    InTheWay in_the_way;
    uint32_t makers;   // FixedUser bits
    uint32_t openers;  // FixedUser bits, of those that only open it
    const char* made;     // by whom, when
    const char* removed;  // by whom, when
    // Tests give it a prefix of their own (QVX_TEST_NAME_PREFIX); the other
    // names tests meet in namespaces of their own or under a root directory.
    bool test_prefix;
};

// Where shared-memory objects are (a name "/x" is the file /dev/shm/x).
inline constexpr const char* kSharedMemoryDirectory = "/dev/shm";

// Every fixed name, in FixedNameId order.
QVX_EXPORT std::span<const FixedName> FixedNameTable();
QVX_EXPORT const FixedName& FixedNameOf(FixedNameId id);
// The name with numbers put in for its braces, in order (and, in a test
// build, the tests' prefix before its last part when the entry takes one).
QVX_EXPORT std::string FixedPath(FixedNameId id, std::initializer_list<long long> numbers = {});
// The file a shared-memory object's name is.
QVX_EXPORT std::string SharedMemoryFile(const std::string& name);

// The opens, one a kind. Each adds O_NONBLOCK, O_NOFOLLOW, O_NOCTTY and
// O_CLOEXEC (a queue takes O_CLOEXEC only: O_NONBLOCK would change its sends)
// and returns a descriptor only of its kind. flags with O_CREAT makes the
// name when it is missing and takes one of its kind and of one name in
// place, clearing only an empty directory in the way; with O_CREAT | O_EXCL
// it is made anew, with exactly mode, replacing whatever else is there but a
// directory that is not empty. Without O_CREAT a file of more names is
// opened: the caller changes nothing of it that is not its own (it checks
// the file's identity first). -1 otherwise, with errno (ELOOP for a symbolic
// link, EISDIR for a directory, EMLINK for a second name, EINVAL for
// anything else of another kind, or the open's own) and, with why, what to
// say after the name in a message.
QVX_EXPORT int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0, std::string* why = nullptr);
QVX_EXPORT int OpenFifo(const std::string& path, int flags, unsigned mode = 0, std::string* why = nullptr);
QVX_EXPORT int OpenSharedMemory(const std::string& name, int flags, unsigned mode = 0, std::string* why = nullptr);
QVX_EXPORT mqd_t OpenMessageQueue(const std::string& name, int flags, unsigned mode = 0, mq_attr* attr = nullptr,
                                  std::string* why = nullptr);

// The open of a table entry's kind: access (O_RDONLY, O_WRONLY or O_RDWR)
// with O_CREAT to make it, which makes it as the entry's maker does (O_EXCL
// added where it is replaced, the entry's mode). For a queue, use
// OpenFixedQueue.
QVX_EXPORT int OpenFixed(FixedNameId id, const std::string& name, int access, std::string* why = nullptr);
QVX_EXPORT mqd_t OpenFixedQueue(FixedNameId id, const std::string& name, int access, mq_attr* attr = nullptr,
                                std::string* why = nullptr);

// What is at a path (lstat), as a message says it: "missing", "a pipe", "a
// regular file with 2 names" ...
QVX_EXPORT std::string WhatIsAt(const std::string& path);

}  // namespace vantor::qvx
