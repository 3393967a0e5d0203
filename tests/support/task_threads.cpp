#include "task_threads.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kx_test {

namespace {

// The name a thread took, for as long as it lives: in the slot of its number
// or one of the next few. Only the thread itself writes its own slot, and
// nothing here takes a lock: a child of a fork copies the table as it is.
struct TakenName {
    std::atomic<int32_t> tid{0};
    int32_t unused = 0;
    // The name's 16 bytes, zero-padded.
    std::atomic<uint64_t> name[2] = {};
};
// The same bytes as another process's table gives them.
struct TakenNameBytes {
    int32_t tid;
    int32_t unused;
    uint64_t name[2];
};
static_assert(sizeof(TakenName) == sizeof(TakenNameBytes) && offsetof(TakenNameBytes, name) == 8);

constexpr size_t kTakenNames = 16384;
constexpr size_t kProbes = 16;
TakenName taken_names[kTakenNames];

using Prctl = int (*)(int, unsigned long, unsigned long, unsigned long, unsigned long);
// The call that the program's own definition passes on to (a sanitizer's,
// then the C library's), and the key whose end forgets a thread's slot:
// found before main, without a lock later. A library's thread may name
// itself before (one started by a library's own start-up): it calls the
// kernel itself, and its slot stays once it ends.
std::atomic<Prctl> next_prctl{nullptr};
pthread_key_t slot_key;
std::atomic<bool> slot_key_made{false};

void ForgetTakenName(void* slot) { static_cast<TakenName*>(slot)->tid.store(0, std::memory_order_release); }

__attribute__((constructor)) void FindTheNextPrctl() {
    if (::pthread_key_create(&slot_key, &ForgetTakenName) == 0) slot_key_made.store(true, std::memory_order_release);
    next_prctl.store(reinterpret_cast<Prctl>(::dlsym(RTLD_NEXT, "prctl")), std::memory_order_release);
}

void NameWords(const char* name, uint64_t words[2]) {
    char bytes[16] = {};
    std::memcpy(bytes, name, strnlen(name, sizeof(bytes) - 1));
    std::memcpy(words, bytes, sizeof(bytes));
}

bool SameName(const uint64_t words[2], const std::string& shown) {
    uint64_t expected[2];
    NameWords(shown.c_str(), expected);
    return words[0] == expected[0] && words[1] == expected[1];
}

void KeepTakenName(const char* name) {
    const int32_t self = static_cast<int32_t>(::syscall(SYS_gettid));
    const size_t first = static_cast<size_t>(self) % kTakenNames;
    TakenName* own = nullptr;
    // Its slot of an earlier name first: a thread has one at most.
    for (size_t probe = 0; probe < kProbes && own == nullptr; ++probe) {
        TakenName& slot = taken_names[(first + probe) % kTakenNames];
        if (slot.tid.load(std::memory_order_acquire) == self) own = &slot;
    }
    for (size_t probe = 0; probe < kProbes && own == nullptr; ++probe) {
        TakenName& slot = taken_names[(first + probe) % kTakenNames];
        int32_t none = 0;
        if (slot.tid.compare_exchange_strong(none, self, std::memory_order_acq_rel)) own = &slot;
    }
    // With no room the thread stays unknown: a look by name waits for it and
    // says so at its bound.
    if (own == nullptr) return;
    uint64_t words[2];
    NameWords(name, words);
    own->name[0].store(words[0], std::memory_order_relaxed);
    own->name[1].store(words[1], std::memory_order_release);
    if (slot_key_made.load(std::memory_order_acquire)) ::pthread_setspecific(slot_key, own);
}

// The starts under way, as the start seam tells them (kx_threads_name_pending):
// the process they are of, how many began (a count that wraps) and how many
// of those have not yet named themselves, in one word, so that one read
// gives all three. A child of a fork copies the word with its parent's
// number: none of the parent's starts goes on in it.
std::atomic<uint64_t> name_starts{0};

struct NameStarts {
    uint32_t process;
    uint16_t begun;
    uint16_t pending;
};

NameStarts StartsOf(uint64_t word) {
    return {static_cast<uint32_t>(word >> 32), static_cast<uint16_t>(word >> 16), static_cast<uint16_t>(word)};
}

uint64_t WordOf(NameStarts starts) {
    return (uint64_t{starts.process} << 32) | (uint64_t{starts.begun} << 16) | starts.pending;
}

void CountNameStart(int change) {
    const uint32_t self = static_cast<uint32_t>(::getpid());
    uint64_t word = name_starts.load(std::memory_order_acquire);
    for (;;) {
        NameStarts starts = StartsOf(word);
        if (starts.process != self) starts = {self, 0, 0};
        if (change > 0) {
            ++starts.begun;
            ++starts.pending;
        } else if (starts.pending > 0) {
            --starts.pending;
        }
        if (name_starts.compare_exchange_weak(word, WordOf(starts), std::memory_order_acq_rel)) return;
    }
}

// How far another process of this program has its table from this one's:
// as far as its entry point is from this one's. Nothing for a process of
// another program, or one whose start cannot be read.
std::optional<long> TableMovedIn(pid_t process) {
    struct stat own {};
    struct stat other {};
    const std::string proc = "/proc/" + std::to_string(process);
    if (::stat("/proc/self/exe", &own) != 0 || ::stat((proc + "/exe").c_str(), &other) != 0 ||
        own.st_dev != other.st_dev || own.st_ino != other.st_ino)
        return std::nullopt;
    const int fd = ::open((proc + "/auxv").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    unsigned long pair[2];
    std::optional<long> moved;
    while (!moved && ::read(fd, pair, sizeof(pair)) == static_cast<ssize_t>(sizeof(pair)) && pair[0] != AT_NULL)
        if (pair[0] == AT_ENTRY) moved = static_cast<long>(pair[1] - ::getauxval(AT_ENTRY));
    ::close(fd);
    return moved;
}

// The slots thread tid may be in, as process (0: this one) has them; false
// when they cannot be read.
bool ReadSlots(pid_t process, pid_t tid, TakenNameBytes (&slots)[kProbes]) {
    const size_t first = static_cast<size_t>(tid) % kTakenNames;
    const std::optional<long> moved = process == 0 ? std::optional<long>(0) : TableMovedIn(process);
    if (!moved) return false;
    for (size_t probe = 0; probe < kProbes; ++probe) {
        const TakenName& slot = taken_names[(first + probe) % kTakenNames];
        if (process == 0) {
            slots[probe].tid = slot.tid.load(std::memory_order_acquire);
            slots[probe].name[1] = slot.name[1].load(std::memory_order_acquire);
            slots[probe].name[0] = slot.name[0].load(std::memory_order_relaxed);
            continue;
        }
        iovec local{&slots[probe], sizeof(TakenNameBytes)};
        iovec remote{reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&slot) + static_cast<uintptr_t>(*moved)),
                     sizeof(TakenNameBytes)};
        if (::process_vm_readv(process, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof(TakenNameBytes)))
            return false;
    }
    return true;
}

// The starts under way in process (0: this one); none for a process whose
// word cannot be read.
std::optional<NameStarts> NameStartsIn(pid_t process) {
    const uint32_t pid = static_cast<uint32_t>(process == 0 ? ::getpid() : process);
    uint64_t word = 0;
    if (process == 0) {
        word = name_starts.load(std::memory_order_acquire);
    } else {
        const std::optional<long> moved = TableMovedIn(process);
        if (!moved) return std::nullopt;
        iovec local{&word, sizeof(word)};
        iovec remote{reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(&name_starts) + static_cast<uintptr_t>(*moved)),
                     sizeof(word)};
        if (::process_vm_readv(process, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof(word)))
            return std::nullopt;
    }
    NameStarts starts = StartsOf(word);
    // Copied from a parent: no start of its goes on here.
    if (starts.process != pid) starts = {pid, 0, 0};
    return starts;
}

// A file of a thread's in /proc, read by its descriptor: a thread that has
// just ended fails the read (ESRCH), which a stream would throw from.
std::optional<std::string> ReadTaskFile(const std::string& task, const char* file) {
    const int fd = ::open((task + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    if (got < 0) return std::nullopt;
    return text;
}

std::string TasksOf(pid_t process) {
    return process == 0 ? std::string("/proc/self/task") : "/proc/" + std::to_string(process) + "/task";
}

std::optional<uint64_t> BlockedOf(const std::string& status) {
    const size_t at = status.find("\nSigBlk:");
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

// The threads of process named name that took the name themselves, once
// each thread that shows it has, or no start was under way all through the
// look: a thread that shows a name it did not take then never takes one (the
// seam did not start it, or it has named itself already), and does not have
// the name. Nothing otherwise, with the first such thread in *unnamed.
std::optional<std::vector<TaskThread>> NamedNow(const std::string& name, pid_t process, TaskThread* unnamed) {
    const std::optional<NameStarts> before = NameStartsIn(process);
    std::vector<TaskThread> named;
    bool all_took_it = true;
    for (const TaskThread& thread : TaskThreads(process)) {
        if (thread.name != name) continue;
        if (TookItsOwnName(thread.tid, thread.name, process)) {
            named.push_back(thread);
        } else if (all_took_it) {
            all_took_it = false;
            *unnamed = thread;
        }
    }
    if (all_took_it) return named;
    const std::optional<NameStarts> after = NameStartsIn(process);
    if (before && after && before->pending == 0 && after->begun == before->begun) return named;
    return std::nullopt;
}

}  // namespace

std::vector<TaskThread> TaskThreads(pid_t process) {
    std::vector<TaskThread> threads;
    const std::string tasks = TasksOf(process);
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        TaskThread thread;
        thread.tid = static_cast<pid_t>(std::atoi(entry->d_name));
        const std::string task = tasks + "/" + entry->d_name;
        const auto name = ReadTaskFile(task, "comm");
        const auto status = ReadTaskFile(task, "status");
        const auto blocked = status ? BlockedOf(*status) : std::nullopt;
        if (!name || !blocked) continue;
        thread.name = *name;
        if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
        thread.blocked = *blocked;
        threads.push_back(thread);
    }
    ::closedir(dir);
    return threads;
}

bool TookItsOwnName(pid_t tid, const std::string& shown, pid_t process) {
    TakenNameBytes slots[kProbes];
    if (!ReadSlots(process, tid, slots)) return false;
    for (const TakenNameBytes& slot : slots)
        if (slot.tid == tid) return SameName(slot.name, shown);
    return false;
}

std::optional<std::vector<TaskThread>> TaskThreadsNamed(const std::string& name, pid_t process,
                                                        std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    TaskThread unnamed;
    for (;;) {
        if (std::optional<std::vector<TaskThread>> named = NamedNow(name, process, &unnamed)) return named;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::fprintf(stderr, "kx_test: thread %d of %s shows \"%s\" and had not taken that name itself within %lld ms\n",
                 static_cast<int>(unnamed.tid), process == 0 ? "this process" : std::to_string(process).c_str(),
                 name.c_str(), static_cast<long long>(bound.count()));
    return std::nullopt;
}

int CountThreadsNamed(const std::string& name, pid_t process, std::chrono::milliseconds bound) {
    const std::optional<std::vector<TaskThread>> named = TaskThreadsNamed(name, process, bound);
    return named ? static_cast<int>(named->size()) : -1;
}

std::optional<TaskThread> AwaitTaskThread(const std::string& name, pid_t process) {
    const auto deadline = std::chrono::steady_clock::now() + kThreadNameBound;
    for (;;) {
        for (const TaskThread& thread : TaskThreads(process))
            if (thread.name == name && TookItsOwnName(thread.tid, thread.name, process)) return thread;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool TaskThreadAsleep(pid_t tid) {
    const std::optional<std::string> stat = ReadTaskFile(TasksOf(0) + "/" + std::to_string(tid), "stat");
    if (!stat) return false;
    // The state follows the command name, which is in parentheses.
    const size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'S';
}

bool AwaitTaskThreadAsleep(pid_t tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!TaskThreadAsleep(tid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace kx_test

// The start seam of the libraries' threads (kx_threads/thread_start.h).
extern "C" __attribute__((visibility("default"))) void kx_threads_name_pending(int change) {
    kx_test::CountNameStart(change);
}

// The libraries' threads name themselves through this call (the C library's
// own pthread_setname_np does not come here): it passes the call on, and
// keeps the name a thread took.
extern "C" __attribute__((visibility("default"))) int prctl(int option, ...) __THROW {
    va_list list;
    va_start(list, option);
    unsigned long arguments[4];
    for (unsigned long& argument : arguments) argument = va_arg(list, unsigned long);
    va_end(list);
    const kx_test::Prctl next = kx_test::next_prctl.load(std::memory_order_acquire);
    const int result = next != nullptr ? next(option, arguments[0], arguments[1], arguments[2], arguments[3])
                                       : static_cast<int>(::syscall(SYS_prctl, option, arguments[0], arguments[1],
                                                                    arguments[2], arguments[3]));
    if (option == PR_SET_NAME && result == 0 && arguments[0] != 0)
        kx_test::KeepTakenName(reinterpret_cast<const char*>(arguments[0]));
    return result;
}
