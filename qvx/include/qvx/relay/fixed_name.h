// The names this system's processes meet by at fixed places: the relay's
// message queues, its lock file and start record under /var/run, the task-id
// counter and the DSP load tables in shared memory, the DSP and ISP lock
// files and the DSP event FIFO. One table says what each must be, who makes
// it and who removes it; every open of such a name goes through the open of
// its kind here. None of them waits, none follows a link (a symbolic link is
// refused, and a maker or a writer refuses a file with more than one name,
// another file's hard link, before it changes anything of it), and each
// keeps only what is of its kind. What an open refuses is told as what to say after the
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
KX_QVX_LAYOUT_BEGIN

enum class FixedKind : uint8_t { kRegularFile, kFifo, kMessageQueue, kSharedMemory, kSocket };

// What the maker of a name does with what it finds there in its place.
enum class InTheWay : uint8_t {
    // Removed (a link is removed, never followed) and made anew: the name is
    // its maker's alone. Only a directory that is not empty stays, refused,
    // or, in a directory anyone may write, is set aside (SetSetAsideTeller).
    kReplaced,
    // Taken when it is of the name's kind, else left and refused: processes
    // take the name in turn (a lock), and removing it could let two hold it.
    // Only an empty directory, which nobody can hold, is cleared (a full one
    // set aside, as above).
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
    kServiceSocket,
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
    // Tests give it a prefix of their own (QVX_TEST_NAME_PREFIX): the
    // relay's names, the DSP client's and the ISP slot locks; the other
    // names tests meet in namespaces of their own or under a root directory.
    bool test_prefix;
    // Its maker makes its directory when missing, in a place others may
    // write: its opens walk there (OpenDirectoryOf).
    bool makes_directory;
    // Its openers tell the file they write by the identity its maker
    // records (the start record's): they take it of more names too, where
    // other writers refuse a second name.
    bool identified;
};

// Told once for each directory that is not empty that a maker found at its
// name in a directory anyone may write, and renamed aside (to aside, beside
// it, never read) before it made the name again. Each program gives its
// own: the platform core logs it, the monitor writes it on standard error;
// until one is given it goes to standard error.
using SetAsideTeller = void (*)(const char* name, const char* aside);
QVX_EXPORT void SetSetAsideTeller(SetAsideTeller teller);

// For a name that is renamed into place: a directory at path is removed when
// empty, or set aside as above when full; true when one went.
QVX_EXPORT bool ClearDirectoryAt(const std::string& path);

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
// directory that is not empty. A file of more names is opened only to be
// read (O_RDONLY without O_CREAT): the caller changes nothing of it and
// checks the file's identity first. -1 otherwise, with errno (ELOOP for a symbolic
// link, EISDIR for a directory, EMLINK for a second name, EINVAL for
// anything else of another kind, or the open's own) and, with why, what to
// say after the name in a message.
// made, when given, says whether the file returned was made by this open
// (the caller's own, whatever is done at its name meanwhile), or found.
QVX_EXPORT int OpenRegularFile(const std::string& path, int flags, unsigned mode = 0, std::string* why = nullptr,
                               bool* made = nullptr);
QVX_EXPORT int OpenFifo(const std::string& path, int flags, unsigned mode = 0, std::string* why = nullptr);
QVX_EXPORT int OpenSharedMemory(const std::string& name, int flags, unsigned mode = 0, std::string* why = nullptr);
QVX_EXPORT mqd_t OpenMessageQueue(const std::string& name, int flags, unsigned mode = 0, mq_attr* attr = nullptr,
                                  std::string* why = nullptr);

// The open of a table entry's kind: access (O_RDONLY, O_WRONLY or O_RDWR)
// with O_CREAT to make it, which makes it as the entry's maker does (O_EXCL
// added where it is replaced, the entry's mode). A name whose maker makes
// its directory is opened in the directory OpenDirectoryOf walks to. For a
// queue, use OpenFixedQueue.
QVX_EXPORT int OpenFixed(FixedNameId id, const std::string& name, int access, std::string* why = nullptr);
QVX_EXPORT mqd_t OpenFixedQueue(FixedNameId id, const std::string& name, int access, mq_attr* attr = nullptr,
                                std::string* why = nullptr);
// The same for a file in a directory opened by OpenDirectoryOf (file is its
// last part), for a caller that keeps the directory to remove the name from
// it later.
QVX_EXPORT int OpenFixedAt(int directory, FixedNameId id, const std::string& file, int access,
                           std::string* why = nullptr);

// The directory of path (an O_PATH descriptor), walked to from the root one
// part at a time, with make each missing part made (mode 0755). Every
// directory on the way can be changed by nobody but root and this user
// (owned by one of them; writable by others only with the sticky bit, under
// which only an entry's owner removes or renames it, and its entry on the
// way is owned by one of them too), and a symbolic link on the way is
// followed only in a directory nobody else can write. -1 otherwise, with
// errno and why.
QVX_EXPORT int OpenDirectoryOf(const std::string& path, bool make, std::string* why = nullptr);

// Whether the file of descriptor still has one name, and it is path (in
// directory): looked at right before anything is changed of a file that was
// found rather than made (its size, its contents), since a second name or
// another file can be put at the name at any time after its open. A look
// narrows the time for that, it does not close it: a second name that comes
// and goes may be gone at the look and back at the change, so a mode is
// only ever set on a file the open made (OpenRegularFile's made). False
// otherwise, with why (errno EMLINK for a second name).
QVX_EXPORT bool IsOnlyNameOf(int descriptor, const std::string& path, std::string* why = nullptr);
QVX_EXPORT bool IsOnlyNameAt(int directory, const std::string& file, int descriptor, std::string* why = nullptr);

// Whether path (file in directory) still names the file of descriptor, a
// link at it not followed: looked at before a name is removed, so that only
// one's own file goes, never what was put at the name since.
QVX_EXPORT bool NamesFileOf(const std::string& path, int descriptor);
QVX_EXPORT bool NamesFileAt(int directory, const std::string& file, int descriptor);

// A socket entry: made (bound, listening with backlog, non-blocking) by its
// maker, whatever is in the way replaced as a maker of its entry replaces
// it; and reached by an opener, whose sends and receives then wait at most
// timeout_ms. Both refuse what is not a socket, and follow no link.
QVX_EXPORT int MakeSocket(FixedNameId id, const std::string& path, int backlog, std::string* why = nullptr);
QVX_EXPORT int ConnectSocket(const std::string& path, int timeout_ms, std::string* why = nullptr);

// What is at a path (lstat), as a message says it: "missing", "a pipe", "a
// regular file with 2 names" ...
QVX_EXPORT std::string WhatIsAt(const std::string& path);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
