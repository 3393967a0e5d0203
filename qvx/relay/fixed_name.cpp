#include "qvx/relay/fixed_name.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "relay/fixed_name.h"
#include "relay/queue_limit_hint.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr mode_t kRelayMode = 0660;
constexpr mode_t kRequestMode = 0640;

constexpr uint32_t kNobody = 0;

const std::array<FixedName, 14> kTable = {{
    {FixedNameId::kServiceQueue, "/qvx_relay_s.pid", FixedKind::kMessageQueue, kRelayMode, InTheWay::kReplaced,
     kUserService, kUserRelayClient, "qvx_service at its start, once it holds its lock (a dead one's is removed first)",
     "qvx_service at its stop, while the name is still its queue", true, false, false},
    {FixedNameId::kClientResponseQueue, "/qvx_relay_c_{pid}.pid", FixedKind::kMessageQueue, kRelayMode,
     InTheWay::kReplaced, kUserRelayClient, kUserService, "each relay client, as its session starts",
     "the client as its session ends; the service once the client has exited", true, false, false},
    {FixedNameId::kClientRequestQueue, "/qvx_relay_r_{pid}.pid", FixedKind::kMessageQueue, kRequestMode,
     InTheWay::kReplaced, kUserRelayClient, kUserService, "each relay client, as its session starts",
     "the client as its session ends; the service once the client has exited", true, false, false},
    {FixedNameId::kServiceLock, "/var/run/qvx_relay_s.lock", FixedKind::kRegularFile, kRelayMode, InTheWay::kRefused,
     kUserService, kUserRelayClient, "qvx_service at its start, and again while it runs when its file went",
     "qvx_service at its stop, while the path is still its file", true, false, false},
    {FixedNameId::kStartRecord, "/var/run/qvx_relay_s.start", FixedKind::kRegularFile, kRelayMode,
     InTheWay::kReplaced, kUserService, kUserRelayClient,
     "qvx_service once its queue and counter are there (its .new file renamed over it), and again while it runs "
     "when it went",
     "qvx_service at its stop, while the path is still its record", true, false, false},
    {FixedNameId::kStartRecordNew, "/var/run/qvx_relay_s.start.new", FixedKind::kRegularFile, kRelayMode,
     InTheWay::kReplaced, kUserService, kNobody, "qvx_service, just before it renames it to the start record",
     "renamed to the start record, or removed at once when that fails", true, false, false},
    {FixedNameId::kTaskIdCounter, "/vantor_qvx_unique_task_id.shm", FixedKind::kSharedMemory, kRelayMode,
     InTheWay::kReplaced, kUserService, kUserRelayClient, "qvx_service at its start (a dead one's is replaced)",
     "qvx_service at its exit, while the name is still its counter", true, false, true},
    {FixedNameId::kDspLoadingTable, "/dsp_loading_node_1_{core}", FixedKind::kSharedMemory, 0666, InTheWay::kRefused,
     kUserDspClient, kUserMonitor, "the first process that drives the core",
     "the last process on the core, once every slot is free", true, false, false},
    {FixedNameId::kDspLoadingLock, "/var/run/dsp_loading_flock_{core}", FixedKind::kRegularFile, 0600,
     InTheWay::kRefused, kUserDspClient, kUserMonitor, "the first process that drives the core, when missing",
     "nobody: it stays", true, false, false},
    {FixedNameId::kDspEvent, "/var/run/dsp_event", FixedKind::kFifo, 0666, InTheWay::kRefused, kUserMonitor,
     kUserDspClient, "zrt_qvx_monitor at its start (another monitor's is shared)",
     "zrt_qvx_monitor at its end, while the path is still its FIFO", true, false, false},
    {FixedNameId::kDspChannelLock, "/var/run/dsp_ipcf_file_lock_{core}_{index}.lock", FixedKind::kRegularFile, 0644,
     InTheWay::kRefused, kUserDspClient, kNobody, "a process that takes the DSP channel",
     "that process as it lets the channel go, while the path is still its file", true, false, false},
    {FixedNameId::kIspSlotLock, "/var/run/isp_core_{core}_slot_{slot}.lock", FixedKind::kRegularFile, 0644,
     InTheWay::kRefused, kUserIspContext, kNobody, "a process that takes the ISP slot for a context",
     "that process as it frees the slot or exits, while the path is still its file", true, false, false},
    {FixedNameId::kPidfdFifo, "/userdata/tmp/pidfd/{pid}", FixedKind::kFifo, 0644, InTheWay::kReplaced,
     kUserPidfdFile, kNobody, "a FakePidfdFileManager, for its process (no part of the system makes one)",
     "its destructor, while the path is still its FIFO", false, true, false},
    {FixedNameId::kServiceSocket, "/var/run/qvx_relay_s.sock", FixedKind::kSocket, kRelayMode, InTheWay::kReplaced,
     kUserService, kUserRelayClient, "qvx_service at its start, once it holds its lock (a dead one's is replaced)",
     "qvx_service at its stop, while the path is still its socket", true, false, false},
}};

constexpr int kMakeRounds = 4;

const char* KindNoun(FixedKind kind) {
    switch (kind) {
        case FixedKind::kRegularFile:
            return "a regular file";
        case FixedKind::kFifo:
            return "a FIFO";
        case FixedKind::kMessageQueue:
            return "a message queue";
        case FixedKind::kSharedMemory:
            return "a shared-memory object";
        case FixedKind::kSocket:
            return "a socket";
    }
    return "a fixed name";
}

bool OfKind(FixedKind kind, mode_t mode) {
    if (kind == FixedKind::kSocket) return S_ISSOCK(mode);
    return kind == FixedKind::kFifo ? S_ISFIFO(mode) : S_ISREG(mode);
}

// The file type, as found (without the count of names).
const char* TypeOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return "a regular file";
        case S_IFIFO:
            return "a pipe";
        case S_IFDIR:
            return "a directory";
        case S_IFLNK:
            return "a symbolic link, which is not followed";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
        case S_IFBLK:
            return "a device";
        default:
            return "of an unknown type";
    }
}

std::string Described(const struct stat& info) {
    std::string what = TypeOf(info.st_mode);
    if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) what += " with " + std::to_string(info.st_nlink) + " names";
    return what;
}

int Refuse(std::string* why, std::string text, int err) {
    if (why) *why = std::move(text);
    relay::NoteDescriptorRefusal(err);
    errno = err;
    return -1;
}

// The errno said for what is found in a kind's place.
int ErrnoFor(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return ELOOP;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    return EINVAL;
}

// What a descriptor or a path of a kind's place holds that the kind does not
// take: a file of another type, or one with another name (a hard link: what
// is done to it is done to a file elsewhere).
std::string Unfit(FixedKind kind, const struct stat& info) {
    if (!OfKind(kind, info.st_mode)) return std::string("is not ") + KindNoun(kind) + " but " + Described(info);
    return std::string("is ") + Described(info) + " (a hard link to it is elsewhere), which is not taken";
}

// A maker takes (or makes its own over) only a file of one name, and so
// does a writer: what it does to a file it found, its mode, its size, its
// lock, its contents, is done to whatever file the second name is. One who
// only reads it changes nothing of it, and tells the file it wants by its
// identity (the start record's).
bool Fits(FixedKind kind, const struct stat& info, bool changes) {
    return OfKind(kind, info.st_mode) && (!changes || info.st_nlink <= 1);
}

// One place of a file-like kind: the name it is opened by, and the file that
// name is, relative to directory (AT_FDCWD: a path of its own).
struct Place {
    FixedKind kind;
    const std::string& name;
    std::string file;
    int directory = AT_FDCWD;
};

int RawOpen(const Place& place, int flags, mode_t mode) {
    if (place.kind == FixedKind::kSharedMemory) return shm_open(place.name.c_str(), flags, mode);
    return openat(place.directory, place.file.c_str(), flags, mode);
}

int RawRemove(const Place& place, int flags = 0) {
    if (place.kind == FixedKind::kSharedMemory && flags == 0) return shm_unlink(place.name.c_str());
    return unlinkat(place.directory, place.file.c_str(), flags);
}

int LookAt(const Place& place, struct stat& info) {
    return fstatat(place.directory, place.file.c_str(), &info, AT_SYMLINK_NOFOLLOW);
}

// Whether the file of a descriptor has one name, and that name is file in
// directory; else false, with why. The count of names is the one the look
// at the name gives, taken with the identity in one call: counted apart,
// a second name that comes and goes could be gone at the count and back at
// the look.
bool OnlyNameAt(int directory, const std::string& file, int descriptor, std::string* why) {
    struct stat held {};
    struct stat named {};
    if (fstat(descriptor, &held) != 0) {
        Refuse(why, std::string("can not be looked at: ") + std::strerror(errno), errno);
        return false;
    }
    if (fstatat(directory, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        Refuse(why, "was replaced after it was opened", EAGAIN);
        return false;
    }
    if (named.st_nlink > 1) {
        Refuse(why, std::string("is ") + Described(named) + " (a hard link to it is elsewhere), which is not changed",
               EMLINK);
        return false;
    }
    return true;
}

void TellOnStandardError(const char* name, const char* aside) {
    std::fprintf(stderr, "%s was a directory that is not empty, in a directory anyone may write: it is set aside "
                 "as %s (not read) and the name is made again.\n", name, aside);
}

std::atomic<SetAsideTeller> set_aside_teller{nullptr};

// A directory that is not empty, put at a maker's name in a directory anyone
// may write, is renamed out of the way beside it: never read, followed or
// removed (what is in it is someone's), and told once. In a directory only
// trusted users write, it stays and the name is refused.
bool SetAside(const Place& place) {
    const size_t slash = place.file.rfind('/');
    struct stat parent {};
    const int looked = slash == std::string::npos
                           ? (place.directory == AT_FDCWD ? stat(".", &parent) : fstat(place.directory, &parent))
                           : fstatat(place.directory, slash == 0 ? "/" : place.file.substr(0, slash).c_str(),
                                     &parent, 0);
    if (looked != 0 || !S_ISDIR(parent.st_mode) || (parent.st_mode & S_IWOTH) == 0) return false;
    static std::atomic<unsigned> count{0};
    for (int attempt = 0; attempt < kMakeRounds; ++attempt) {
        const std::string aside = place.file + ".set-aside." + std::to_string(getpid()) + "." +
                                  std::to_string(count.fetch_add(1, std::memory_order_relaxed));
        // Never over anything: a name already there is another's.
        if (renameat2(place.directory, place.file.c_str(), place.directory, aside.c_str(), RENAME_NOREPLACE) == 0) {
            const SetAsideTeller teller = set_aside_teller.load(std::memory_order_acquire);
            (teller != nullptr ? teller : TellOnStandardError)(place.file.c_str(), aside.c_str());
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// made says whether the file returned was made by this open: only such a
// file is known to be the caller's, whatever is done at its name meanwhile.
// identified: the caller tells the file it writes by an identity its maker
// recorded, and takes one of more names to check it.
int OpenFile(const Place& place, int flags, unsigned mode_bits, std::string* why, bool* made = nullptr,
             bool identified = false) {
    const bool make = (flags & O_CREAT) != 0;
    const bool anew = make && (flags & O_EXCL) != 0;
    const bool changes = make || (!identified && (flags & O_ACCMODE) != O_RDONLY);
    const auto mode = static_cast<mode_t>(mode_bits);
    if (made != nullptr) *made = false;
    // O_NOCTTY: a terminal put at the name never becomes the caller's.
    int open_flags = flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    // A FIFO is made by mkfifo, then opened as it is.
    if (place.kind == FixedKind::kFifo) open_flags &= ~(O_CREAT | O_EXCL);
    // A maker that takes what is there tries to make it first, to know
    // whether what it opened is its own.
    const bool try_first = make && !anew && place.kind != FixedKind::kFifo;
    for (int round = 0; round < kMakeRounds; ++round) {
        struct stat info {};
        bool fifo_made = false;
        if (place.kind == FixedKind::kFifo && make) {
            fifo_made = mkfifoat(place.directory, place.file.c_str(), mode) == 0;
            if (!fifo_made && errno != EEXIST) {
                const int err = errno;
                return Refuse(why, std::string("can not be made: ") + std::strerror(err), err);
            }
        }
        if (place.kind == FixedKind::kFifo && anew && !fifo_made) {
            // Whatever is there is replaced, a FIFO too.
            if (LookAt(place, info) != 0) continue;
        } else {
            int descriptor = RawOpen(place, try_first ? open_flags | O_EXCL : open_flags, mode);
            bool created = descriptor >= 0 && (try_first || anew || fifo_made);
            if (descriptor < 0 && try_first && errno == EEXIST) {
                descriptor = RawOpen(place, open_flags & ~O_CREAT, mode);
                // Gone meanwhile: made in the next round.
                if (descriptor < 0 && errno == ENOENT) continue;
            }
            if (descriptor >= 0) {
                const int looked = fstat(descriptor, &info);
                const int err = errno;
                if (looked == 0 && Fits(place.kind, info, changes)) {
                    // Made anew: exactly its mode, whatever the umask.
                    if (anew) fchmod(descriptor, mode);
                    if (made != nullptr) *made = created;
                    return descriptor;
                }
                close(descriptor);
                if (looked != 0) return Refuse(why, std::string("can not be looked at: ") + std::strerror(err), err);
            } else {
                const int err = errno;
                // Nothing there, or of its kind and still not opened (a FIFO
                // without a reader, a mode that keeps this process out): the
                // open's own reason.
                if (LookAt(place, info) != 0 || (Fits(place.kind, info, changes) && !(anew && err == EEXIST))) {
                    return Refuse(why, std::string("can not be opened: ") + std::strerror(err), err);
                }
            }
        }
        // Something in the way: an empty directory is cleared by a maker;
        // anything but a directory is removed by one that makes it anew.
        const bool directory = S_ISDIR(info.st_mode);
        if (make && directory && RawRemove(place, AT_REMOVEDIR) == 0) continue;
        if (make && directory && SetAside(place)) continue;
        if (anew && !directory && RawRemove(place) == 0) continue;
        if (make && directory) {
            return Refuse(why, std::string("is not ") + KindNoun(place.kind) + " but a directory that is not empty",
                          EISDIR);
        }
        return Refuse(why, Unfit(place.kind, info), OfKind(place.kind, info.st_mode) ? EMLINK : ErrnoFor(info));
    }
    return Refuse(why, "keeps being replaced while it is made", EAGAIN);
}

constexpr int kMaxLinksFollowed = 8;
// A directory a walk makes: only its maker writes it.
constexpr mode_t kMadeDirectoryMode = 0755;

bool Trusted(uid_t owner) { return owner == 0 || owner == geteuid(); }

// Whether the entries of a directory can be changed by nobody but root and
// this user: owned by one of them, and writable by others only with the
// sticky bit, under which only an entry's owner removes or renames it.
bool SafeDirectory(const struct stat& info, bool& shared) {
    shared = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISDIR(info.st_mode) && Trusted(info.st_uid) && (!shared || (info.st_mode & S_ISVTX) != 0);
}

std::string OwnerAndMode(const struct stat& info) {
    char mode[16];
    std::snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(info.st_mode & 07777));
    return "owned by uid " + std::to_string(info.st_uid) + ", mode " + mode;
}

// Appends the parts of a path's text to parts so that its first part is
// the next one taken (the last).
void PushParts(std::vector<std::string>& parts, const std::string& text) {
    std::vector<std::string> found;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('/', start), text.size());
        if (end > start) found.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.insert(parts.end(), found.rbegin(), found.rend());
}

int OpenRoot() { return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// The target of the link part in directory, size bytes by its look (0: a
// link that tells none); false when it can not be read.
bool ReadLinkAt(int directory, const std::string& part, off_t size, std::string& target) {
    target.assign(static_cast<size_t>(size > 0 ? size : 4096), '\0');
    const ssize_t got = readlinkat(directory, part.c_str(), target.data(), target.size());
    if (got <= 0 || static_cast<size_t>(got) > target.size()) return false;
    target.resize(static_cast<size_t>(got));
    return true;
}

}  // namespace

int OpenDirectoryOf(const std::string& path, bool make, std::string* why) {
    const size_t last = path.rfind('/');
    if (path.empty() || path[0] != '/' || last == std::string::npos) return Refuse(why, "is no absolute path", EINVAL);
    // The parts still to walk, the next one last.
    std::vector<std::string> parts;
    PushParts(parts, path.substr(0, last));
    int directory = OpenRoot();
    if (directory < 0) return Refuse(why, std::string("can not be walked to: ") + std::strerror(errno), errno);
    std::string walked;
    int links = 0;
    const auto refuse = [&](const std::string& text, int err) {
        close(directory);
        return Refuse(why, "is in a directory " + (walked.empty() ? std::string("/") : walked) + " that " + text, err);
    };
    for (;;) {
        // Each directory on the way, and the one walked to.
        struct stat here {};
        bool shared = false;
        if (fstat(directory, &here) != 0 || !SafeDirectory(here, shared)) {
            return refuse("others can change (" + OwnerAndMode(here) + ")", EPERM);
        }
        if (parts.empty()) return directory;
        const std::string part = parts.back();
        parts.pop_back();
        if (part == ".") continue;
        struct stat info {};
        if (fstatat(directory, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !make || part == "..") {
                return refuse(std::string("can not be walked: ") + part + " " + std::strerror(errno), errno);
            }
            if (mkdirat(directory, part.c_str(), kMadeDirectoryMode) != 0 && errno != EEXIST) {
                return refuse(std::string("can not be made: ") + part + " " + std::strerror(errno), errno);
            }
            parts.push_back(part);
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            // Followed only where nobody else could have put it.
            if (shared || !Trusted(info.st_uid) || ++links > kMaxLinksFollowed) {
                return refuse("holds " + part + ", a symbolic link that is not followed", ELOOP);
            }
            std::string target;
            if (!ReadLinkAt(directory, part, info.st_size, target)) return refuse("holds an unreadable link " + part, ELOOP);
            PushParts(parts, target);
            if (target[0] == '/') {
                close(directory);
                directory = OpenRoot();
                if (directory < 0) return Refuse(why, std::string("can not be walked to: ") + std::strerror(errno), errno);
                walked.clear();
            }
            continue;
        }
        const int next = openat(directory, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return refuse("holds " + part + ", which is " + Described(info), errno == ENOTDIR ? ENOTDIR : errno);
        close(directory);
        directory = next;
        walked += "/" + part;
    }
}

std::span<const FixedName> FixedNameTable() { return kTable; }

const FixedName& FixedNameOf(FixedNameId id) { return kTable[static_cast<size_t>(id)]; }

std::string FixedPath(FixedNameId id, std::initializer_list<long long> numbers) {
    const FixedName& entry = FixedNameOf(id);
    std::string path;
    auto number = numbers.begin();
    for (const char* c = entry.pattern; *c != '\0'; ++c) {
        if (*c != '{') {
            path += *c;
            continue;
        }
        while (*c != '\0' && *c != '}') ++c;
        if (*c == '\0') break;
        if (number != numbers.end()) path += std::to_string(*number++);
    }
    return entry.test_prefix ? relay::FixedName(path) : path;
}

std::string SharedMemoryFile(const std::string& name) { return kSharedMemoryDirectory + name; }

std::string WhatIsAt(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? "missing" : std::strerror(errno);
    return Described(info);
}

int OpenRegularFile(const std::string& path, int flags, unsigned mode, std::string* why, bool* made) {
    return OpenFile({FixedKind::kRegularFile, path, path}, flags, mode, why, made);
}

int OpenFifo(const std::string& path, int flags, unsigned mode, std::string* why) {
    return OpenFile({FixedKind::kFifo, path, path}, flags, mode, why);
}

int OpenSharedMemory(const std::string& name, int flags, unsigned mode, std::string* why) {
    return OpenFile({FixedKind::kSharedMemory, name, SharedMemoryFile(name)}, flags, mode, why);
}

mqd_t OpenMessageQueue(const std::string& name, int flags, unsigned mode_bits, mq_attr* attr, std::string* why) {
    // Nothing but a queue can be at a queue's name, and its open never
    // waits; a blocking queue stays one, for the sends that wait for room.
    const auto mode = static_cast<mode_t>(mode_bits);
    const bool anew = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    mqd_t queue = mq_open(name.c_str(), flags | O_CLOEXEC, mode, attr);
    if (queue == static_cast<mqd_t>(-1) && errno == EEXIST && anew) {
        if (mq_unlink(name.c_str()) != 0) {
            const int err = errno;
            return Refuse(why, std::string("is in the way and can not be removed: ") + std::strerror(err), err);
        }
        queue = mq_open(name.c_str(), flags | O_CLOEXEC, mode, attr);
    }
    if (queue == static_cast<mqd_t>(-1)) {
        const int err = errno;
        return Refuse(why, std::string("can not be opened: ") + std::strerror(err), err);
    }
    // A queue descriptor is a file descriptor on Linux.
    if (anew) fchmod(queue, mode);
    return queue;
}

namespace {

int MakeFlags(const FixedName& entry, int access) {
    if ((access & O_CREAT) == 0) return access & ~O_EXCL;
    return entry.in_the_way == InTheWay::kReplaced ? access | O_EXCL : access & ~O_EXCL;
}

}  // namespace

void SetSetAsideTeller(SetAsideTeller teller) { set_aside_teller.store(teller, std::memory_order_release); }

bool ClearDirectoryAt(const std::string& path) {
    const Place place{FixedKind::kRegularFile, path, path};
    struct stat info {};
    if (LookAt(place, info) != 0 || !S_ISDIR(info.st_mode)) return false;
    return RawRemove(place, AT_REMOVEDIR) == 0 || SetAside(place);
}

namespace {

bool SocketAddress(const std::string& path, sockaddr_un& address, std::string* why) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        Refuse(why, "is too long a path for a socket", ENAMETOOLONG);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

int MakeSocket(FixedNameId id, const std::string& path, int backlog, std::string* why) {
    const FixedName& entry = FixedNameOf(id);
    if (entry.kind != FixedKind::kSocket) return Refuse(why, "is no socket", EINVAL);
    sockaddr_un address{};
    if (!SocketAddress(path, address, why)) return -1;
    const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listening < 0) {
        const int err = errno;
        return Refuse(why, std::string("can not be made: ") + std::strerror(err), err);
    }
    const Place place{FixedKind::kSocket, path, path};
    for (int round = 0; round < kMakeRounds; ++round) {
        if (bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            // Its mode, exactly, whatever the umask, on the socket at the
            // path (a link put there since is not changed).
            struct stat made {};
            if (LookAt(place, made) == 0 && S_ISSOCK(made.st_mode)) fchmodat(AT_FDCWD, path.c_str(), entry.mode, 0);
            if (listen(listening, backlog) != 0) break;
            return listening;
        }
        if (errno != EADDRINUSE) break;
        // Whatever is in the way is removed (a link, never followed), an
        // empty directory cleared, a full one in a directory anyone may write
        // set aside; a full one elsewhere stays, refused.
        struct stat info {};
        if (LookAt(place, info) != 0) continue;
        const bool directory = S_ISDIR(info.st_mode);
        if (!directory && RawRemove(place) == 0) continue;
        if (directory && (RawRemove(place, AT_REMOVEDIR) == 0 || SetAside(place))) continue;
        close(listening);
        if (directory) return Refuse(why, "is not a socket but a directory that is not empty", EISDIR);
        return Refuse(why, "is in the way and can not be removed: " + std::string(std::strerror(errno)), errno);
    }
    const int err = errno;
    close(listening);
    return Refuse(why, std::string("can not be made: ") + std::strerror(err), err);
}

int ConnectSocket(const std::string& path, int timeout_ms, std::string* why) {
    // Reached through a descriptor of what is at the path, a link at it not
    // followed: only a socket is connected to.
    const int at = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0) {
        const int err = errno;
        return Refuse(why, std::string("can not be reached: ") + std::strerror(err), err);
    }
    struct stat info {};
    if (fstat(at, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        close(at);
        return Refuse(why, std::string("is not a socket but ") + Described(info), ErrnoFor(info));
    }
    sockaddr_un address{};
    const std::string through = "/proc/self/fd/" + std::to_string(at);
    const bool proc = access("/proc/self/fd", X_OK) == 0;
    if (!SocketAddress(proc ? through : path, address, why)) {
        close(at);
        return -1;
    }
    const int connected = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    timeval bound{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (connected < 0 || setsockopt(connected, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound)) != 0 ||
        setsockopt(connected, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound)) != 0 ||
        connect(connected, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        const int err = errno;
        if (connected >= 0) close(connected);
        close(at);
        return Refuse(why, std::string("is a socket that can not be connected to: ") + std::strerror(err), err);
    }
    close(at);
    return connected;
}

bool IsOnlyNameOf(int descriptor, const std::string& path, std::string* why) {
    return OnlyNameAt(AT_FDCWD, path, descriptor, why);
}

bool IsOnlyNameAt(int directory, const std::string& file, int descriptor, std::string* why) {
    return OnlyNameAt(directory, file, descriptor, why);
}

bool NamesFileOf(const std::string& path, int descriptor) { return NamesFileAt(AT_FDCWD, path, descriptor); }

bool NamesFileAt(int directory, const std::string& file, int descriptor) {
    struct stat held {};
    struct stat named {};
    return descriptor >= 0 && fstat(descriptor, &held) == 0 &&
           fstatat(directory, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

int OpenFixedAt(int directory, FixedNameId id, const std::string& file, int access, std::string* why) {
    const FixedName& entry = FixedNameOf(id);
    const int flags = MakeFlags(entry, access);
    switch (entry.kind) {
        case FixedKind::kRegularFile:
            return OpenFile({FixedKind::kRegularFile, file, file, directory}, flags, entry.mode, why);
        case FixedKind::kFifo:
            return OpenFile({FixedKind::kFifo, file, file, directory}, flags, entry.mode, why);
        case FixedKind::kSharedMemory:
            if (directory != AT_FDCWD) break;
            return OpenFile({FixedKind::kSharedMemory, file, SharedMemoryFile(file)}, flags, entry.mode, why, nullptr,
                            entry.identified);
        case FixedKind::kMessageQueue:
            return Refuse(why, "is a message queue, opened as one", EINVAL);
        case FixedKind::kSocket:
            return Refuse(why, "is a socket, made and reached as one", EINVAL);
    }
    return Refuse(why, "is a shared-memory object, opened by its name", EINVAL);
}

int OpenFixed(FixedNameId id, const std::string& name, int access, std::string* why) {
    if (!FixedNameOf(id).makes_directory) return OpenFixedAt(AT_FDCWD, id, name, access, why);
    std::string where;
    const int directory = OpenDirectoryOf(name, (access & O_CREAT) != 0, &where);
    if (directory < 0) return Refuse(why, where, errno);
    const int descriptor = OpenFixedAt(directory, id, name.substr(name.rfind('/') + 1), access, why);
    const int err = errno;
    close(directory);
    errno = err;
    return descriptor;
}

mqd_t OpenFixedQueue(FixedNameId id, const std::string& name, int access, mq_attr* attr, std::string* why) {
    const FixedName& entry = FixedNameOf(id);
    if (entry.kind != FixedKind::kMessageQueue) return Refuse(why, "is no message queue", EINVAL);
    return OpenMessageQueue(name, MakeFlags(entry, access), entry.mode, attr, why);
}

namespace relay {

namespace {

#ifdef KX_QVX_TEST_SEAMS
constexpr size_t kMaxPrefixLength = 32;

bool PrefixChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The tests' prefix, read at every call: a test program sets it before it
// names anything, and its children inherit it.
std::string TestPrefix() {
    const char* value = std::getenv("QVX_TEST_NAME_PREFIX");
    if (value == nullptr) return {};
    std::string prefix(value);
    bool changed = prefix.size() > kMaxPrefixLength;
    if (changed) prefix.resize(kMaxPrefixLength);
    // A prefix that is no part of a single name is made one: it must still
    // keep the names apart from the service's.
    for (char& c : prefix) {
        if (!PrefixChar(c)) {
            c = '_';
            changed = true;
        }
    }
    static std::atomic<bool> told{false};
    if (changed && !told.exchange(true)) {
        std::fprintf(stderr, "QVX_TEST_NAME_PREFIX \"%s\" is not a name prefix, \"%s\" is used.\n", value,
                     prefix.c_str());
    }
    return prefix;
}
#endif

}  // namespace

std::string FixedName(const std::string& name) {
#ifdef KX_QVX_TEST_SEAMS
    const std::string prefix = TestPrefix();
    if (!prefix.empty()) {
        const size_t last = name.rfind('/') + 1;
        return name.substr(0, last) + prefix + name.substr(last);
    }
#endif
    return name;
}

// Here rather than beside the hint that reads it: every program that makes
// fixed names (the monitor among them) notes its refusals, and only the
// library's client tells them.
namespace {

std::atomic<bool> descriptor_refused{false};

}  // namespace

void NoteDescriptorRefusal(int err) {
    if (err == EMFILE) descriptor_refused.store(true, std::memory_order_relaxed);
}

bool TakeNotedDescriptorRefusal() { return descriptor_refused.exchange(false, std::memory_order_relaxed); }

}  // namespace relay

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
