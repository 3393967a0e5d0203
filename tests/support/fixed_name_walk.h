// The walk of the table of fixed names: each name a program makes or opens,
// in every form a hand or another program can put at it (missing, a file,
// an empty and a full directory, a FIFO, a symbolic link to a file and to
// nothing, a second name of another file, a socket, a wrong mode), at the
// program's start, while it runs and at its stop. Each form is played by a
// child of its own, a new run of the test program, inside an isolated run
// (fresh /run, /dev/shm, /tmp and message queues), so the walk never meets
// the machine's own names. After each, the walk checks what holds for every
// name: the child ended within its bound, nothing was followed (a link's
// target and another file's second name are as they were), a maker that
// may not take what it found left it and said so (the name and what it
// found are in its output), one that may took it or made its own, and
// nothing that is not the program's own was removed or changed.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "isolated_run.h"
#include "qvx/relay/fixed_name.h"

namespace kx_test::fixed_names {

using vantor::qvx::FixedKind;
using vantor::qvx::FixedName;
using vantor::qvx::FixedNameId;
using vantor::qvx::FixedNameOf;
using vantor::qvx::FixedNameTable;
using vantor::qvx::InTheWay;

enum class Phase { kStart, kRunning, kStop };
enum class Form {
    kMissing,
    kFile,
    kEmptyDirectory,
    kFullDirectory,
    kFifo,
    kSymlink,
    kDanglingSymlink,
    kHardLink,
    kSocket,
    kWrongMode,
};

inline constexpr Phase kPhases[] = {Phase::kStart, Phase::kRunning, Phase::kStop};
inline constexpr Form kForms[] = {Form::kMissing, Form::kFile,    Form::kEmptyDirectory, Form::kFullDirectory,
                                  Form::kFifo,    Form::kSymlink, Form::kDanglingSymlink, Form::kHardLink,
                                  Form::kSocket,  Form::kWrongMode};

inline const char* PhaseName(Phase phase) {
    switch (phase) {
        case Phase::kStart:
            return "start";
        case Phase::kRunning:
            return "running";
        case Phase::kStop:
            return "stop";
    }
    return "?";
}

inline const char* FormName(Form form) {
    switch (form) {
        case Form::kMissing:
            return "missing";
        case Form::kFile:
            return "a file";
        case Form::kEmptyDirectory:
            return "an empty directory";
        case Form::kFullDirectory:
            return "a full directory";
        case Form::kFifo:
            return "a FIFO";
        case Form::kSymlink:
            return "a symbolic link to a file";
        case Form::kDanglingSymlink:
            return "a symbolic link to nothing";
        case Form::kHardLink:
            return "a second name of another file";
        case Form::kSocket:
            return "a socket";
        case Form::kWrongMode:
            return "of a wrong mode";
    }
    return "?";
}

// What a message about the form says it found.
inline const char* FormWord(Form form) {
    switch (form) {
        case Form::kFile:
            return "regular file";
        case Form::kEmptyDirectory:
        case Form::kFullDirectory:
            return "directory";
        case Form::kFifo:
            return "pipe";
        case Form::kSymlink:
        case Form::kDanglingSymlink:
            return "symbolic link";
        case Form::kHardLink:
            return "2 names";
        case Form::kSocket:
            return "socket";
        default:
            return "";
    }
}

// The file a name is; empty for a queue (no file of the machine's).
inline std::string FileOf(const FixedName& entry, const std::string& name) {
    if (entry.kind == FixedKind::kMessageQueue) return {};
    if (entry.kind == FixedKind::kSharedMemory) return vantor::qvx::SharedMemoryFile(name);
    return name;
}

// Whether file is in a directory anyone may write, where a maker sets a
// full directory at its name aside.
inline bool SetAsideAt(const std::string& file) {
    if (file.empty()) return false;
    const size_t slash = file.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    struct stat info {};
    return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_IWOTH) != 0;
}

// The directories set aside from file's name (file.set-aside.<pid>.<n>).
inline std::vector<std::string> SetAsideOf(const std::string& file) {
    std::vector<std::string> found;
    const std::filesystem::path path(file);
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(path.parent_path(), error)) {
        const std::string name = item.path().filename().string();
        if (name.rfind(path.filename().string() + ".set-aside.", 0) == 0) found.push_back(item.path().string());
    }
    return found;
}

// Whether a maker of the name takes what it finds, or makes its own there;
// else it leaves it and says so. file: the name's file, when known (a full
// directory in a directory anyone may write is set aside and the name made).
inline bool MakerTakes(const FixedName& entry, Form form, const std::string& file = {}) {
    if (entry.kind == FixedKind::kMessageQueue) return true;
    if (form == Form::kMissing || form == Form::kEmptyDirectory) return true;
    if (form == Form::kFullDirectory && SetAsideAt(file)) return true;
    if (entry.in_the_way == InTheWay::kReplaced) return form != Form::kFullDirectory;
    if (form == Form::kWrongMode) return true;
    return entry.kind == FixedKind::kFifo ? form == Form::kFifo : form == Form::kFile;
}

// The witnesses of a case: in its directory a link's target and what a
// link to nothing names; beside the name (a second name must be on its file
// system) the file whose second name is put there.
inline std::string TargetOf(const std::string& dir) { return dir + "/target"; }
inline std::string NothingOf(const std::string& dir) { return dir + "/nothing"; }
inline std::string OtherOf(const std::string& file) { return file + ".other"; }

inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool moded = fchmod(fd, mode) == 0;
    close(fd);
    return written && moded;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool MakeWitnesses(const std::string& dir) { return WriteFile(TargetOf(dir), "target\n", 0600); }

// Removes whatever is at file, never following a link, and what was set
// aside from its name.
inline void Clear(const std::string& file) {
    std::error_code error;
    std::filesystem::remove_all(file, error);
    if (file.empty()) return;
    for (const std::string& aside : SetAsideOf(file)) std::filesystem::remove_all(aside, error);
}

inline constexpr long kFormQueueMessages = 3;
inline constexpr long kFormQueueMessageSize = 64;

// Makes form at file, a name of the file system; false (errno set) when it
// could not be made.
inline bool MakeFormAt(const std::string& file, Form form, FixedKind kind, const std::string& dir) {
    switch (form) {
        case Form::kMissing:
            return true;
        case Form::kFile:
            return WriteFile(file, "form\n", 0600);
        case Form::kEmptyDirectory:
            return mkdir(file.c_str(), 0700) == 0;
        case Form::kFullDirectory: {
            // Filled beside the name and moved there whole: a running maker
            // clears an empty directory it finds at its name.
            const std::string forming = file + ".forming";
            std::error_code error;
            std::filesystem::remove_all(forming, error);
            if (mkdir(forming.c_str(), 0700) != 0 || !WriteFile(forming + "/inside", "inside\n", 0600)) return false;
            if (renameat2(AT_FDCWD, forming.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return true;
            const int err = errno;
            std::filesystem::remove_all(forming, error);
            errno = err;
            return false;
        }
        case Form::kFifo:
            return mkfifo(file.c_str(), 0600) == 0 && chmod(file.c_str(), 0600) == 0;
        case Form::kSymlink:
            return symlink(TargetOf(dir).c_str(), file.c_str()) == 0;
        case Form::kDanglingSymlink:
            return symlink(NothingOf(dir).c_str(), file.c_str()) == 0;
        case Form::kHardLink:
            Clear(OtherOf(file));
            return WriteFile(OtherOf(file), "other\n", 0600) && link(OtherOf(file).c_str(), file.c_str()) == 0;
        case Form::kSocket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (file.size() >= sizeof(address.sun_path)) return false;
            std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
            close(fd);
            return bound;
        }
        case Form::kWrongMode:
            if (kind == FixedKind::kFifo) return mkfifo(file.c_str(), 0604) == 0 && chmod(file.c_str(), 0604) == 0;
            return WriteFile(file, "wrong\n", 0604);
    }
    return false;
}

// Puts form at the place of name; false when it could not be made there. A
// queue's name holds only a queue (the queue forms): the other forms are
// not played for it, which QueueNamesHoldOnlyQueues shows.
inline bool PlaceForm(const FixedName& entry, const std::string& name, Form form, const std::string& dir) {
    if (entry.kind == FixedKind::kMessageQueue) {
        mq_unlink(name.c_str());
        if (form == Form::kMissing) return true;
        if (form != Form::kFile && form != Form::kWrongMode) return false;
        mq_attr attr{};
        attr.mq_maxmsg = kFormQueueMessages;
        attr.mq_msgsize = kFormQueueMessageSize;
        const mode_t mode = form == Form::kFile ? 0600 : 0604;
        const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode, &attr);
        if (queue == static_cast<mqd_t>(-1)) return false;
        const bool moded = fchmod(queue, mode) == 0;
        mq_close(queue);
        return moded;
    }
    const std::string file = FileOf(entry, name);
    // A running service may make the name anew between the clearing and the
    // making, or replace what is there between the making's steps (a FIFO's
    // mode): both again until the form is there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        Clear(file);
        if (MakeFormAt(file, form, entry.kind, dir)) return true;
        if (errno != EEXIST && errno != EADDRINUSE && errno != ENOENT) return false;
    }
    return false;
}

// Whether the form is still at the name as it was put there.
inline ::testing::AssertionResult FormLeft(const FixedName& entry, const std::string& name, Form form,
                                           const std::string& dir) {
    if (entry.kind == FixedKind::kMessageQueue) {
        const mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (form == Form::kMissing) {
            if (queue != static_cast<mqd_t>(-1)) {
                mq_close(queue);
                return ::testing::AssertionFailure() << "a queue was made at " << name;
            }
            return ::testing::AssertionSuccess();
        }
        if (queue == static_cast<mqd_t>(-1)) return ::testing::AssertionFailure() << "the queue at " << name << " went";
        mq_attr attr{};
        struct stat info {};
        const bool same = mq_getattr(queue, &attr) == 0 && fstat(queue, &info) == 0 &&
                          attr.mq_maxmsg == kFormQueueMessages &&
                          (info.st_mode & 0777) == (form == Form::kFile ? 0600u : 0604u);
        mq_close(queue);
        if (!same) return ::testing::AssertionFailure() << "the queue at " << name << " was replaced or changed";
        return ::testing::AssertionSuccess();
    }
    const std::string file = FileOf(entry, name);
    struct stat info {};
    const bool there = lstat(file.c_str(), &info) == 0;
    const auto failure = [&]() { return ::testing::AssertionFailure() << file << " is now " << vantor::qvx::WhatIsAt(file) << ": "; };
    switch (form) {
        case Form::kMissing:
            if (there) return failure() << "something was made there";
            break;
        case Form::kFile:
            if (!there || !S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_mode & 0777) != 0600 ||
                ReadFile(file) != "form\n") {
                return failure() << "the file was changed or replaced";
            }
            break;
        case Form::kEmptyDirectory:
            if (!there || !S_ISDIR(info.st_mode)) return failure() << "the directory went";
            break;
        case Form::kFullDirectory: {
            // Left at the name, or set aside whole beside it.
            std::string held = file;
            if (SetAsideAt(file) && !SetAsideOf(file).empty()) held = SetAsideOf(file).front();
            struct stat kept {};
            if (lstat(held.c_str(), &kept) != 0 || !S_ISDIR(kept.st_mode) || ReadFile(held + "/inside") != "inside\n") {
                return failure() << "the directory was changed";
            }
            break;
        }
        case Form::kFifo:
            if (!there || !S_ISFIFO(info.st_mode) || (info.st_mode & 0777) != 0600) return failure() << "the FIFO went";
            break;
        case Form::kSymlink:
        case Form::kDanglingSymlink: {
            char target[4096] = {};
            const ssize_t got = there && S_ISLNK(info.st_mode) ? readlink(file.c_str(), target, sizeof(target) - 1) : -1;
            const std::string expected = form == Form::kSymlink ? TargetOf(dir) : NothingOf(dir);
            if (got < 0 || std::string(target, static_cast<size_t>(got)) != expected) return failure() << "the link went";
            break;
        }
        case Form::kHardLink: {
            struct stat other {};
            if (!there || stat(OtherOf(file).c_str(), &other) != 0 || info.st_ino != other.st_ino) {
                return failure() << "the second name went";
            }
            break;
        }
        case Form::kSocket:
            if (!there || !S_ISSOCK(info.st_mode)) return failure() << "the socket went";
            break;
        case Form::kWrongMode: {
            const bool fifo = entry.kind == FixedKind::kFifo;
            if (!there || (fifo ? !S_ISFIFO(info.st_mode) : !S_ISREG(info.st_mode)) || (info.st_mode & 0777) != 0604 ||
                (!fifo && ReadFile(file) != "wrong\n")) {
                return failure() << "it was changed or replaced";
            }
            break;
        }
    }
    return ::testing::AssertionSuccess();
}

// Nothing was followed: a link's target and the file another name was
// given to are as they were, and what a link to nothing names is still
// missing.
inline ::testing::AssertionResult WitnessesIntact(const FixedName& entry, const std::string& name, Form form,
                                                  const std::string& dir) {
    struct stat info {};
    if (stat(TargetOf(dir).c_str(), &info) != 0 || (info.st_mode & 0777) != 0600 ||
        ReadFile(TargetOf(dir)) != "target\n") {
        return ::testing::AssertionFailure() << "a link's target was changed: " << vantor::qvx::WhatIsAt(TargetOf(dir))
                                             << " of mode " << std::oct << (info.st_mode & 0777);
    }
    if (lstat(NothingOf(dir).c_str(), &info) == 0) {
        return ::testing::AssertionFailure() << "what a link to nothing names was made: " << NothingOf(dir);
    }
    if (form != Form::kHardLink || entry.kind == FixedKind::kMessageQueue) return ::testing::AssertionSuccess();
    const std::string other = OtherOf(FileOf(entry, name));
    if (stat(other.c_str(), &info) != 0 || (info.st_mode & 0777) != 0600 || ReadFile(other) != "other\n") {
        return ::testing::AssertionFailure() << "the file of the second name was changed (mode " << std::oct
                                             << (info.st_mode & 0777) << ", \"" << ReadFile(other) << "\")";
    }
    return ::testing::AssertionSuccess();
}

// A child's codes: the role holds its own object of the name's kind there
// (a maker), or was served (an opener); or it does not.
inline constexpr int kMade = 0;
inline constexpr int kNotMade = 1;
// Codes from 10 up are the child's own failures, said on its error output.
inline constexpr int kChildFailed = 10;

struct Driver {
    uint32_t user;  // a FixedUser bit
    const char* what;
    // The instance of the name the role meets (its numbers put in), for the
    // process child that plays it.
    std::string (*name)(FixedNameId id, pid_t child);
    // Plays the role in a child; place puts the form at the name: before
    // the start, while it runs (after which the role uses the name again:
    // its next pass, or a second one of it), or just before its stop. kMade
    // or kNotMade as the role ended up; a code from kChildFailed up when it
    // could not play.
    int (*play)(FixedNameId id, Phase phase, const std::function<void()>& place);
    // Run in the isolated run before its forms, when given: what the role
    // needs of the machine made private there too (false: it could not).
    bool (*prepare)() = nullptr;
};

inline constexpr const char* kCaseEnv = "KX_FIXED_NAME_CASE";

// Writes out what the program's log holds before a child ends; set by a
// program whose roles log through a library that writes on its own thread.
inline void (*flush_log)() = nullptr;

// In a child started by a walk, plays its case and ends with the code;
// anywhere else returns at once.
inline void PlayIfAsked(std::span<const Driver> drivers) {
    const char* value = std::getenv(kCaseEnv);
    if (value == nullptr) return;
    unsigned id = 0;
    unsigned user = 0;
    int phase = 0;
    int form = 0;
    char dir[512] = {};
    if (std::sscanf(value, "%u:%u:%d:%d:%511s", &id, &user, &phase, &form, dir) != 5) _exit(kChildFailed);
    int code = kChildFailed + 1;
    for (const Driver& driver : drivers) {
        if (driver.user != user) continue;
        const FixedName& entry = FixedNameOf(static_cast<FixedNameId>(id));
        const std::string case_dir = dir;
        const auto place = [&] {
            const std::string name = driver.name(entry.id, getpid());
            if (!PlaceForm(entry, name, static_cast<Form>(form), case_dir)) {
                std::fprintf(stderr, "the form could not be put at %s: %s\n", name.c_str(), std::strerror(errno));
                std::fflush(stderr);
                _exit(kChildFailed + 2);
            }
        };
        code = driver.play(entry.id, static_cast<Phase>(phase), place);
    }
    if (flush_log != nullptr) flush_log();
    std::fflush(nullptr);
    _exit(code);
}

// A gtest environment that plays a child's case before any test runs.
class PlayedCases : public ::testing::Environment {
public:
    explicit PlayedCases(std::span<const Driver> drivers) : drivers_(drivers) {}
    void SetUp() override { PlayIfAsked(drivers_); }

private:
    std::span<const Driver> drivers_;
};

// The last line of a child's output that names the name (as its name or
// its file) and is no debug line; empty when none.
inline std::string LineAbout(const std::string& said, const FixedName& entry, const std::string& name) {
    std::istringstream lines(said);
    const std::string file = FileOf(entry, name);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        const bool names = line.find(name) != std::string::npos || (!file.empty() && line.find(file) != std::string::npos);
        if (!names || line.find("[D]") != std::string::npos) continue;
        const size_t tag = line.rfind("] ");
        last = tag == std::string::npos ? line : line.substr(tag + 2);
    }
    return last;
}

// Whether a line of the output names the name and what was found there.
inline bool SaysWhatIsThere(const std::string& said, const FixedName& entry, const std::string& name, Form form) {
    std::istringstream lines(said);
    const std::string file = FileOf(entry, name);
    for (std::string line; std::getline(lines, line);) {
        const bool names = line.find(name) != std::string::npos || (!file.empty() && line.find(file) != std::string::npos);
        if (names && line.find(FormWord(form)) != std::string::npos) return true;
    }
    return false;
}

// Bound of one child's case.
inline constexpr std::chrono::seconds kCaseBound{60};

// Inside an isolated run: every form of the name for the role in the
// phase, each played by a run of this program; the failures, one a line,
// empty when none.
inline std::string WalkForms(const Driver& driver, FixedNameId id, Phase phase) {
    const FixedName& entry = FixedNameOf(id);
    const bool maker = (entry.makers & driver.user) != 0;
    std::string failures;
    for (const Form form : kForms) {
        if (entry.kind == FixedKind::kMessageQueue && form != Form::kMissing && form != Form::kFile &&
            form != Form::kWrongMode) {
            continue;
        }
        const std::string label = std::string(driver.what) + ", " + entry.pattern + " " + FormName(form) + " at " +
                                  PhaseName(phase) + ": ";
        char pattern[] = "/tmp/fixed_name_case.XXXXXX";
        if (mkdtemp(pattern) == nullptr || !MakeWitnesses(pattern)) {
            failures += label + "no case directory\n";
            continue;
        }
        const std::string dir = pattern;
        const std::string output = dir + "/output";
        const std::string value = std::to_string(static_cast<unsigned>(id)) + ":" + std::to_string(driver.user) + ":" +
                                  std::to_string(static_cast<int>(phase)) + ":" + std::to_string(static_cast<int>(form)) +
                                  ":" + dir;
        ChildProcess child;
        SpawnOptions options;
        options.output = output;
        options.environment = EnvironmentWith({{kCaseEnv, value}});
        if (!child.Spawn({"/proc/self/exe"}, options)) {
            failures += label + "could not start\n";
            continue;
        }
        const pid_t pid = child.pid();
        const std::optional<int> status = child.Wait(kCaseBound);
        if (!status) child.Kill();
        const std::string said = ReadFile(output);
        const std::string name = driver.name(id, pid);
        const int code = ExitCode(status);
        std::string seen;
        if (!status) {
            seen += "it did not end within " + std::to_string(kCaseBound.count()) + " s; ";
        } else if (code != kMade && code != kNotMade) {
            seen += "it ended with " + StatusText(*status) + "; ";
        }
        if (const auto intact = WitnessesIntact(entry, name, form, dir); !intact) {
            seen += std::string(intact.message()) + "; ";
        }
        // What the role is to have done with what it found.
        const bool takes = maker && phase != Phase::kStop && MakerTakes(entry, form, FileOf(entry, name));
        if (status && (code == kMade || code == kNotMade)) {
            if (maker && phase != Phase::kStop && code != (takes ? kMade : kNotMade)) {
                seen += takes ? "it did not take the name or make its own there; "
                              : "it took what was there; ";
            }
            if (!takes) {
                if (const auto left = FormLeft(entry, name, form, dir); !left) seen += std::string(left.message()) + "; ";
            }
            if (maker && !takes && phase != Phase::kStop && !SaysWhatIsThere(said, entry, name, form)) {
                seen += "its output does not say " + name + " is " + FormWord(form) + "; ";
            }
        }
        if (!seen.empty()) failures += label + seen + "its output:\n" + said + "\n";
        // KX_FIXED_NAME_WALK_VERBOSE=1: what each case did, and the first
        // line it said about the name.
        if (const char* verbose = std::getenv("KX_FIXED_NAME_WALK_VERBOSE"); verbose != nullptr && verbose[0] == '1') {
            const std::string line = LineAbout(said, entry, name);
            std::printf("%s%s%s | %s\n", label.c_str(), code == kMade ? "made/served" : code == kNotMade ? "refused" : "FAILED",
                        seen.empty() ? "" : " (check failed)", line.c_str());
            std::fflush(stdout);
        }
        // Whatever the case left at the name goes, as it would not with a
        // machine's name.
        if (entry.kind == FixedKind::kMessageQueue) {
            mq_unlink(name.c_str());
        } else {
            Clear(FileOf(entry, name));
            Clear(OtherOf(FileOf(entry, name)));
        }
        Clear(dir);
    }
    return failures;
}

// The walk of one name for one role in one phase, in an isolated run of its
// own; the report of every form that failed.
inline ::testing::AssertionResult Walk(const Driver& driver, FixedNameId id, Phase phase) {
    // The run's report comes out through a file both ends share.
    const int report = memfd_create("fixed_name_walk", MFD_CLOEXEC);
    if (report < 0) return ::testing::AssertionFailure() << "memfd_create: " << std::strerror(errno);
    const IsolatedRun run = RunIsolated(
        [&] {
            if (driver.prepare != nullptr && !driver.prepare()) {
                const std::string failure = "the isolated run could not be prepared for " + std::string(driver.what);
                if (write(report, failure.data(), failure.size()) < 0) return 2;
                return 1;
            }
            const std::string failures = WalkForms(driver, id, phase);
            if (!failures.empty() && write(report, failures.data(), failures.size()) < 0) return 2;
            return failures.empty() ? 0 : 1;
        },
        std::chrono::minutes(10));
    std::string failures(static_cast<size_t>(std::max<off_t>(lseek(report, 0, SEEK_END), 0)), '\0');
    if (!failures.empty() && pread(report, failures.data(), failures.size(), 0) < 0) failures = "unreadable report";
    close(report);
    if (!run.skipped.empty()) return ::testing::AssertionFailure() << "not walked: " << run.skipped;
    if (run.code != 0) return ::testing::AssertionFailure() << "code " << run.code << "\n" << failures;
    return ::testing::AssertionSuccess();
}

// The (name, role, phase) walks a program makes: every name of the table
// one of its drivers makes or opens.
struct WalkCase {
    FixedNameId id;
    const Driver* driver;
    Phase phase;
};

inline void PrintTo(const WalkCase& walk, std::ostream* out) {
    *out << walk.driver->what << ", " << FixedNameOf(walk.id).pattern << ", " << PhaseName(walk.phase);
}

inline std::vector<WalkCase> WalkCases(std::span<const Driver> drivers) {
    std::vector<WalkCase> cases;
    for (const FixedName& entry : FixedNameTable()) {
        for (const Driver& driver : drivers) {
            if (((entry.makers | entry.openers) & driver.user) == 0) continue;
            for (const Phase phase : kPhases) cases.push_back({entry.id, &driver, phase});
        }
    }
    return cases;
}

inline std::string WalkCaseName(const ::testing::TestParamInfo<WalkCase>& info) {
    std::string name = std::string(info.param.driver->what) + "_" + FixedNameOf(info.param.id).pattern + "_" +
                       PhaseName(info.param.phase);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace kx_test::fixed_names

// The walk of a program's drivers as a parameterized test, one case a
// (name, role, phase), and the play of a child's case before any test runs.
// flush is null, or writes out the program's log.
#define KX_FIXED_NAME_WALKS(Suite, drivers, flush)                                                            \
    class Suite : public ::testing::TestWithParam<kx_test::fixed_names::WalkCase> {};                          \
    TEST_P(Suite, EveryForm) {                                                                                 \
        EXPECT_TRUE(kx_test::fixed_names::Walk(*GetParam().driver, GetParam().id, GetParam().phase));         \
    }                                                                                                          \
    INSTANTIATE_TEST_SUITE_P(Walk, Suite, ::testing::ValuesIn(kx_test::fixed_names::WalkCases(drivers)),       \
                             kx_test::fixed_names::WalkCaseName);                                              \
    class Suite##Children : public ::testing::Environment {                                                   \
    public:                                                                                                    \
        void SetUp() override {                                                                                \
            kx_test::fixed_names::flush_log = flush;                                                           \
            kx_test::fixed_names::PlayIfAsked(drivers);                                                        \
        }                                                                                                      \
    };                                                                                                         \
    const auto* const Suite##_children = ::testing::AddGlobalTestEnvironment(new Suite##Children)
