#include "runtime_limits.h"

#include <cxxabi.h>
#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "process_look.h"

namespace kx_test {
namespace {

constexpr RuntimeLimit kLimits[] = {
#define RUNTIME_LIMIT(id, sanitizer, why) {RuntimeLimitId::k##id, #id, sanitizer, why},
#include "runtime_limits_rows.h"
};

constexpr RuntimeHold kHolds[] = {
#define RUNTIME_HOLD(id, address_limit, thread_limit, what) \
    {RuntimeHoldId::k##id, #id, RuntimeLimitId::k##address_limit, RuntimeLimitId::k##thread_limit, what},
#include "runtime_limits_rows.h"
};

// Each way of a hold is a limit of the build it stands for.
static_assert([] {
    for (const RuntimeHold& hold : kHolds)
        if (std::string_view(kLimits[static_cast<int>(hold.address_limit)].sanitizer) != "address" ||
            std::string_view(kLimits[static_cast<int>(hold.thread_limit)].sanitizer) != "thread")
            return false;
    return true;
}());

constexpr RuntimeCheck kChecks[] = {
#define RUNTIME_CHECK(id, limit, file, condition, what) \
    {RuntimeCheckId::k##id, #id, RuntimeLimitId::k##limit, file, condition, what},
#include "runtime_limits_rows.h"
};

struct RuntimeImage {
    const char* file;
    const char* sanitizer;
};

constexpr RuntimeImage kImages[] = {
#define RUNTIME_IMAGE(file, sanitizer) {file, sanitizer},
#include "runtime_limits_rows.h"
};

// A function of a runtime's that waits for a lock: the runtime's own, or
// the program's.
struct LockFunctionRow {
    const char* name;
    bool programs;
};

constexpr LockFunctionRow kLockFunctions[] = {
#define RUNTIME_LOCK_FUNCTION(name) {name, false},
#define PROGRAM_LOCK_FUNCTION(name) {name, true},
#include "runtime_limits_rows.h"
};

struct Listed {
    const char* test;
    RuntimeLimitId id;
};

constexpr Listed kListed[] = {
#define RUNTIME_LIMITED(test, id) {test, RuntimeLimitId::k##id},
#include "runtime_limits_rows.h"
};

#if defined(__SANITIZE_ADDRESS__)
constexpr std::string_view kThisSanitizer = "address";
#elif defined(__SANITIZE_THREAD__)
constexpr std::string_view kThisSanitizer = "thread";
#else
constexpr std::string_view kThisSanitizer = "";
#endif

char current_test[512];

const RuntimeHold& Hold(RuntimeHoldId id) { return kHolds[static_cast<int>(id)]; }

RuntimeLimitId LimitOfHoldHere(const RuntimeHold& hold) {
    return kThisSanitizer == "address" ? hold.address_limit : hold.thread_limit;
}

// The address sanitizer's primary allocator keeps each size class's lock in
// a table just past its fixed space [0x600000000000, 0x640000000000).
bool InAllocatorsClassLocks(std::uintptr_t word) {
#if defined(__SANITIZE_ADDRESS__) && defined(__x86_64__)
    constexpr std::uintptr_t kClassLocks = 0x640000000000;
    constexpr std::uintptr_t kClassLocksSize = 0x100000;
    return word >= kClassLocks && word - kClassLocks < kClassLocksSize;
#else
    (void)word;
    return false;
#endif
}

// A demangled function's qualified name without its template arguments and
// parameters: "a::B<int>::c(int) const" is "a::B::c".
std::string PlainName(const char* demangled) {
    std::string plain;
    int depth = 0;
    for (const char* at = demangled; *at != '\0'; ++at) {
        if (*at == '<') {
            ++depth;
        } else if (*at == '>') {
            --depth;
        } else if (depth == 0) {
            if (*at == '(') break;
            plain += *at;
        }
    }
    return plain;
}

// The table's row that the mangled function name is, or null.
const LockFunctionRow* LockFunctionNamed(const char* mangled) {
    if (std::strncmp(mangled, "_Z", 2) != 0) return nullptr;
    // Each row's last part is in the mangled name as it is: most names are
    // not demangled at all.
    bool maybe = false;
    for (const LockFunctionRow& row : kLockFunctions) {
        const char* last = std::strrchr(row.name, ':');
        maybe = maybe || std::strstr(mangled, last != nullptr ? last + 1 : row.name) != nullptr;
    }
    if (!maybe) return nullptr;
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                                &std::free);
    if (status != 0 || demangled == nullptr) return nullptr;
    const std::string plain = PlainName(demangled.get());
    for (const LockFunctionRow& row : kLockFunctions)
        if (plain == row.name) return &row;
    return nullptr;
}

// A function of a runtime's: its row, and where it is from its image's start.
struct LockFunction {
    const char* name;
    bool programs;
    std::uintptr_t begin;
    std::uintptr_t end;
};

bool ReadAt(int fd, void* to, uint64_t size, uint64_t offset) {
    return ::pread(fd, to, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The table's lock functions in the symbols of the ELF file at path; none
// when it cannot be read as one.
std::vector<LockFunction> LockFunctionsOfFile(const std::string& path) {
    std::vector<LockFunction> found;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return found;
    Elf64_Ehdr header{};
    std::vector<Elf64_Shdr> sections;
    constexpr uint64_t kMostBytes = uint64_t{256} << 20;
    if (ReadAt(fd, &header, sizeof(header), 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum > 0) {
        sections.resize(header.e_shnum);
        if (!ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff)) sections.clear();
    }
    // The full symbol table where the file keeps one (the lock functions are
    // the runtime's own, not exported); the dynamic one otherwise.
    const Elf64_Shdr* symbols = nullptr;
    for (const Elf64_Shdr& section : sections)
        if (section.sh_type == SHT_SYMTAB || (section.sh_type == SHT_DYNSYM && symbols == nullptr)) symbols = &section;
    if (symbols != nullptr && symbols->sh_link < sections.size() && symbols->sh_size <= kMostBytes &&
        sections[symbols->sh_link].sh_size <= kMostBytes) {
        const Elf64_Shdr& names = sections[symbols->sh_link];
        std::vector<Elf64_Sym> entries(symbols->sh_size / sizeof(Elf64_Sym));
        std::vector<char> text(names.sh_size + 1, '\0');
        if (ReadAt(fd, entries.data(), entries.size() * sizeof(Elf64_Sym), symbols->sh_offset) &&
            ReadAt(fd, text.data(), names.sh_size, names.sh_offset)) {
            for (const Elf64_Sym& entry : entries) {
                if (ELF64_ST_TYPE(entry.st_info) != STT_FUNC || entry.st_size == 0 || entry.st_name >= names.sh_size)
                    continue;
                if (const LockFunctionRow* row = LockFunctionNamed(text.data() + entry.st_name))
                    found.push_back({row->name, row->programs, entry.st_value, entry.st_value + entry.st_size});
            }
        }
    }
    ::close(fd);
    return found;
}

// A range of addresses, [begin, end).
struct Span {
    std::uintptr_t begin;
    std::uintptr_t end;
    bool Holds(std::uintptr_t at) const { return at >= begin && at < end; }
};

// The writable segments of the ELF file at path, from its start, with
// their zero-filled part: the data of the image as its file lays it out
// (a mapping the kernel merged after it is none of it). Nothing when the
// file cannot be read as one.
std::optional<std::vector<Span>> DataSegmentsOfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Elf64_Ehdr header{};
    std::optional<std::vector<Span>> data;
    if (ReadAt(fd, &header, sizeof(header), 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr) && header.e_phnum > 0) {
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        if (ReadAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff)) {
            data.emplace();
            for (const Elf64_Phdr& segment : segments)
                if (segment.p_type == PT_LOAD && (segment.p_flags & PF_W) != 0 &&
                    segment.p_vaddr <= UINTPTR_MAX - segment.p_memsz)
                    data->push_back({segment.p_vaddr, segment.p_vaddr + segment.p_memsz});
        }
    }
    ::close(fd);
    return data;
}

// This build's sanitizer's runtime as a process has it mapped: its code,
// its own data, and, once asked for, where its lock functions are.
class MappedRuntime {
  public:
    explicit MappedRuntime(const std::vector<Mapping>& mappings) : mappings_(mappings) {
        for (const RuntimeImage& image : kImages) {
            if (kThisSanitizer != image.sanitizer) continue;
            std::string file;
            for (const Mapping& mapping : mappings) {
                if (!mapping.Executable() || mapping.line.find(image.file) == std::string::npos) continue;
                code_.push_back(&mapping);
                file = mapping.Path();
            }
            if (file.empty()) continue;
            files_.push_back(file);
            const std::optional<std::uintptr_t> start = StartOf(file);
            const std::optional<std::vector<Span>> segments = DataSegmentsOfFile(file);
            if (start && segments) {
                for (const Span& segment : *segments) data_.push_back({*start + segment.begin, *start + segment.end});
            } else {
                for (const Mapping* data : DataOf(mappings, image.file)) data_.push_back({data->begin, data->end});
            }
        }
    }
    bool Present() const { return !code_.empty(); }
    bool InCode(std::uintptr_t at) const {
        return std::any_of(code_.begin(), code_.end(), [at](const Mapping* code) { return code->Holds(at); });
    }
    bool InData(std::uintptr_t at) const {
        return std::any_of(data_.begin(), data_.end(), [at](const Span& data) { return data.Holds(at); });
    }
    // The lock functions where the process has them.
    const std::vector<LockFunction>& LockFunctions() {
        if (lock_functions_) return *lock_functions_;
        lock_functions_.emplace();
        for (const std::string& file : files_) {
            const std::optional<std::uintptr_t> start = StartOf(file);
            if (!start) continue;
            for (LockFunction function : LockFunctionsOfFile(file)) {
                function.begin += *start;
                function.end += *start;
                lock_functions_->push_back(function);
            }
        }
        return *lock_functions_;
    }
    // The innermost lock function a thread of pid at sp and pc is in: pc's,
    // or the first return into one on its stack near its top; null for none.
    // The innermost decides whose lock it is: the runtime's own lock taken
    // beneath its wait for the program's is still the runtime's.
    const LockFunction* InnermostLockFunction(pid_t pid, std::uintptr_t sp, std::uintptr_t pc) {
        constexpr size_t kStackWords = 128;
        const std::vector<LockFunction>& functions = LockFunctions();
        const auto inside = [&functions](std::uintptr_t at) -> const LockFunction* {
            for (const LockFunction& function : functions)
                if (at >= function.begin && at < function.end) return &function;
            return nullptr;
        };
        if (const LockFunction* function = inside(pc)) return function;
        for (const std::uintptr_t word : WordsFrom(pid, sp, kStackWords))
            if (const LockFunction* function = inside(word)) return function;
        return nullptr;
    }
    // Whether that is one of the runtime's own.
    bool InLockFunctions(pid_t pid, std::uintptr_t sp, std::uintptr_t pc) {
        const LockFunction* function = InnermostLockFunction(pid, sp, pc);
        return function != nullptr && !function->programs;
    }
    // Whether the thread waits for a lock of the program's in the runtime.
    bool InProgramsLock(pid_t pid, std::uintptr_t sp, std::uintptr_t pc) {
        const LockFunction* function = InnermostLockFunction(pid, sp, pc);
        return function != nullptr && function->programs;
    }

  private:
    // Where an image's addresses begin: its mapping of the file's first
    // bytes (a shared object's first segment is placed at its address 0).
    std::optional<std::uintptr_t> StartOf(const std::string& file) const {
        for (const Mapping& mapping : mappings_)
            if (mapping.offset == 0 && mapping.Path() == file) return mapping.begin;
        return std::nullopt;
    }

    const std::vector<Mapping>& mappings_;
    std::vector<const Mapping*> code_;
    std::vector<std::string> files_;
    std::vector<Span> data_;
    std::optional<std::vector<LockFunction>> lock_functions_;
};

std::vector<pid_t> ThreadsOf(pid_t pid) {
    std::vector<pid_t> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        ::closedir(dir);
    }
    return threads;
}

// The first way the runtime holds a thread of pid that take accepts, in the
// table's order of kinds; the waits first, then the spins, which are
// followed for a moment each.
const RuntimeHold* FirstHold(pid_t pid, const std::function<bool(const RuntimeHold&)>& take) {
    if (kThisSanitizer.empty() || pid <= 0) return nullptr;
    const std::vector<Mapping> mappings = Mappings(pid);
    MappedRuntime runtime(mappings);
    if (!runtime.Present()) return nullptr;
    const auto held = [&](const ThreadCall& wait, RuntimeHoldId id) {
        // The runtime's wait for the program's static guard or once-flag is
        // the program's hold, though it is made in the runtime's code and the
        // word may be on the heap the runtime mapped.
        if (runtime.InProgramsLock(pid, wait.sp, wait.pc)) return false;
        switch (id) {
            case RuntimeHoldId::kAllocatorClassLock:
                return InAllocatorsClassLocks(wait.word);
            case RuntimeHoldId::kLockInTheRuntimesData:
                return runtime.InData(wait.word);
            case RuntimeHoldId::kLockTheRuntimeMapped: {
                // A lock of the program's, intercepted, is waited for in the
                // C library.
                const Mapping* word = Holding(mappings, wait.word);
                return runtime.InCode(wait.pc) && word != nullptr && word->Writable() && word->perms[3] == 'p' &&
                       word->Anonymous();
            }
            case RuntimeHoldId::kWaitInTheRuntimesLockFunctions:
                return runtime.InLockFunctions(pid, wait.sp, wait.pc);
            case RuntimeHoldId::kSpinInTheRuntimesLockFunctions:
                return false;
        }
        return false;
    };
    // Looked at a few times: a held thread that signals interrupt (its
    // handler runs, and the wait is made again) is out of its wait now and
    // then.
    constexpr int kLooks = 20;
    for (int look = 0; look < kLooks; ++look) {
        if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<ThreadCall> waits = FutexWaits(pid);
        for (const RuntimeHold& hold : kHolds)
            for (const ThreadCall& wait : waits)
                if (held(wait, hold.id) && take(hold)) return &hold;
    }
#if defined(__x86_64__)
    const RuntimeHold& spin = Hold(RuntimeHoldId::kSpinInTheRuntimesLockFunctions);
    if (!take(spin)) return nullptr;
    // Followed for a moment, a spinning thread makes nothing but sched_yield
    // from the runtime's code (a thread looping in its own code makes none).
    // On a busy machine each yield may wait out other threads' slices, and
    // each followed call stops the thread for its tracer: a second leaves
    // room for the yields, which stop the look as soon as they are counted.
    constexpr int kYieldsOfASpin = 20;
    for (const pid_t tid : ThreadsOf(pid)) {
        int yields = 0;
        FollowSystemCalls(pid, tid, std::chrono::seconds(1), [&](const FollowedCall& call) {
            return call.number == SYS_sched_yield && runtime.InCode(call.pc) &&
                   runtime.InLockFunctions(pid, call.sp, call.pc) && ++yields < kYieldsOfASpin;
        });
        if (yields >= kYieldsOfASpin) return &spin;
    }
#endif
    return nullptr;
}

}  // namespace

const char* CurrentTestName() { return current_test; }

void SetCurrentTestName(const char* suite, const char* name) {
    // The program's own file name: a copy of a test program that another
    // started as /proc/self/exe is still that program.
    char path[4096];
    const ssize_t got = readlink("/proc/self/exe", path, sizeof(path) - 1);
    const char* program = program_invocation_short_name;
    if (got > 0) {
        path[got] = '\0';
        const char* slash = std::strrchr(path, '/');
        program = slash != nullptr ? slash + 1 : path;
    }
    // A name longer than the buffer is cut, and then matches no pattern.
    const int wrote = std::snprintf(current_test, sizeof(current_test), "%.128s/%s.%s", program, suite, name);
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof(current_test)) current_test[0] = '\0';
}

std::string CurrentTestNameEntry() { return std::string(kCurrentTestNameVariable) + "=" + current_test; }

bool TakeCurrentTestName() {
    const char* name = std::getenv(kCurrentTestNameVariable);
    if (name == nullptr) return false;
    // A name longer than the buffer is left out, and then matches no pattern.
    const int wrote = std::snprintf(current_test, sizeof(current_test), "%s", name);
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof(current_test)) current_test[0] = '\0';
    return true;
}

const RuntimeLimit* LimitOfThisTest(RuntimeLimitId id) {
    const RuntimeLimit& limit = kLimits[static_cast<int>(id)];
    if (kThisSanitizer != limit.sanitizer) return nullptr;
    for (const Listed& listed : kListed)
        if (listed.id == id && fnmatch(listed.test, current_test, 0) == 0) return &limit;
    return nullptr;
}

const RuntimeHold* RuntimeHoldOf(pid_t pid) {
    return FirstHold(pid, [](const RuntimeHold&) { return true; });
}

const RuntimeLimit* HeldByTheRuntime(pid_t pid, const RuntimeHold** hold) {
    const RuntimeHold* found =
        FirstHold(pid, [](const RuntimeHold& kind) { return LimitOfThisTest(LimitOfHoldHere(kind)) != nullptr; });
    if (found == nullptr) return nullptr;
    if (hold != nullptr) *hold = found;
    return LimitOfThisTest(LimitOfHoldHere(*found));
}

const RuntimeCheck* RuntimeCheckIn(const std::string& output) {
    // "...: CHECK failed: <file>:<line> "<condition>" (<values>)"
    constexpr std::string_view kFailed = "CHECK failed: ";
    for (const RuntimeCheck& check : kChecks) {
        const std::string file = std::string(kFailed) + check.file + ":";
        const std::string condition = std::string("\"") + check.condition + "\"";
        for (size_t at = output.find(file); at != std::string::npos; at = output.find(file, at + 1)) {
            size_t digits = at + file.size();
            while (digits < output.size() && output[digits] >= '0' && output[digits] <= '9') ++digits;
            if (digits > at + file.size() && output.compare(digits, condition.size() + 1, " " + condition) == 0)
                return &check;
        }
    }
    return nullptr;
}

const RuntimeLimit* EndedByTheRuntime(const std::string& output, const RuntimeCheck** check) {
    const RuntimeCheck* found = RuntimeCheckIn(output);
    if (found == nullptr) return nullptr;
    const RuntimeLimit* limit = LimitOfThisTest(found->limit);
    if (limit != nullptr && check != nullptr) *check = found;
    return limit;
}

std::uintptr_t RuntimeLockFunctionAt(const char* name) {
    const std::vector<Mapping> mappings = Mappings(::getpid());
    MappedRuntime runtime(mappings);
    for (const LockFunction& function : runtime.LockFunctions())
        if (!function.programs && std::strcmp(function.name, name) == 0) return function.begin;
    return 0;
}

bool WaitsOnSanitizersAllocatorLock(pid_t pid) {
    const std::vector<ThreadCall> waits = FutexWaits(pid);
    return std::any_of(waits.begin(), waits.end(), [](const ThreadCall& wait) { return InAllocatorsClassLocks(wait.word); });
}

bool WaitsOnThreadSanitizersLock(pid_t pid) { return kThisSanitizer == "thread" && RuntimeHoldOf(pid) != nullptr; }

ForkedChildEnd AwaitForkedChild(pid_t pid, std::chrono::milliseconds first_look, std::chrono::milliseconds bound) {
    ForkedChildEnd end;
    end.status = WaitChild(pid, std::min(first_look, bound));
    if (!end.status) {
        end.held = HeldByTheRuntime(pid, &end.hold);
        if (end.held == nullptr && bound > first_look) {
            end.status = WaitChild(pid, bound - first_look);
            if (!end.status) end.held = HeldByTheRuntime(pid, &end.hold);
        }
    }
    if (!end.status && end.held == nullptr) end.where = "child " + std::to_string(pid) + ": " + WhereItWaits(pid);
    if (!end.status) KillChild(pid);
    return end;
}

}  // namespace kx_test
