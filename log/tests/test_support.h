// Helpers shared by the log tests: a private temporary directory, standard
// output captured into a file, and a body run in a child process of its own
// (the log core is created once per process, so each case that needs a fresh
// core runs in a fresh child).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "runtime_limits.h"

namespace log_test {

// The directory that every TempDir of a test program lies in, made as the
// program starts and removed, with all it holds, as the process that made
// it ends, when the program's other processes have ended: so that nothing
// is left of a child killed or ended by exit or _exit without unwinding
// its TempDir, nor of a file the library made in a TempDir after it went
// (a sink's records still queued, a switch-on opening its file). A copy of
// the program that a test starts takes its starter's, named in the
// environment. It holds no memory of the heap: the processes that copied
// it free nothing of it at their exit (a child forked during its parent's
// exit may find the thread sanitizer's allocator held for good).
class TempRoot {
  public:
    static constexpr const char* kVariable = "VNLOG_TEST_TEMP_ROOT";

    TempRoot() {
        const char* inherited = std::getenv(kVariable);
        std::error_code ignored;
        if (inherited != nullptr && std::strlen(inherited) < sizeof(path_) &&
            std::filesystem::is_directory(inherited, ignored)) {
            std::strcpy(path_, inherited);
            return;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vnlog_test_XXXXXX").string();
        if (pattern.size() >= sizeof(path_) || ::mkdtemp(pattern.data()) == nullptr) return;
        // As the temporary directory is: a child that gave up root makes
        // its TempDir here too.
        ::chmod(pattern.c_str(), 01777);
        std::strcpy(path_, pattern.c_str());
        owner_ = ::getpid();
        ::setenv(kVariable, path_, 1);
    }
    ~TempRoot() {
        if (owner_ == 0 || ::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    // Empty where none could be made: the TempDirs are then made in the
    // temporary directory itself.
    std::string path() const { return path_; }

  private:
    char path_[4096] = {};
    pid_t owner_ = 0;
};

// Made before main, in the program's first process.
inline TempRoot temp_root;

class TempDir {
  public:
    TempDir() {
        const std::filesystem::path base = temp_root.path().empty()
                                               ? std::filesystem::temp_directory_path()
                                               : std::filesystem::path(temp_root.path());
        std::string pattern = (base / "vnlog_test_XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends file descriptor fd (1 or 2) into a file until destroyed.
class CapturedFd {
  public:
    CapturedFd(int fd, const std::string& path) : fd_(fd), path_(path) {
        saved_ = ::dup(fd_);
        int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~CapturedFd() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    std::string Text() const { return ReadFile(path_); }

  private:
    int fd_;
    std::string path_;
    int saved_;
};

// Runs body in a child process of its own (a fresh address space, nothing
// more: it shares the machine's files, names and processes); returns "" when
// the body returned "" and the child ended normally within bound, otherwise
// what went wrong. A child still running at the bound is killed, once
// on_held (when given) has looked at it. The bound
// stays well below the test's own time limit, so that its message is seen.
inline std::string RunInChildProcess(const std::function<std::string()>& body,
                                     std::chrono::milliseconds bound = std::chrono::seconds(60),
                                     const std::function<void(pid_t)>& on_held = {}) {
    kx_test::CloseOnExecPipe pipe;
    if (const ::testing::AssertionResult made = pipe.Made(); !made) return made.message();
    kx_test::ChildProcess child;
    const ::testing::AssertionResult started = child.Fork([&] {
        ::close(pipe.read_end);
        std::string result = body();
        [[maybe_unused]] ssize_t n = ::write(pipe.write_end, result.data(), result.size());
        return 0;
    });
    pipe.CloseWriteEnd();
    if (!started) return started.message();
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::optional<std::string> said = kx_test::ReadToEnd(pipe.read_end, bound);
    const std::string result = said.value_or("");
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()));
    const std::optional<int> status = child.Wait(left);
    if (!status) {
        if (on_held) on_held(child.pid());
        child.Kill();
        return result + " (child did not end within " + std::to_string(bound.count()) +
               " ms; killed)";
    }
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return result + " (child ended abnormally: " + kx_test::StatusText(*status) + ")";
    if (!said) return "(the child's answer could not be read)";
    return result;
}

// The sum of the numbers that stand right before each phrase in text, as
// in the loss lines' "<n> records were lost".
inline long CountsBefore(const std::string& text, const std::string& phrase) {
    long sum = 0;
    for (size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
        size_t digits = at;
        while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9') --digits;
        if (digits < at) sum += std::atol(text.c_str() + digits);
    }
    return sum;
}

// Whether ready() came true within bound, looking again every millisecond.
inline bool WaitFor(const std::function<bool()>& ready,
                    std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The application's own threads of a fork test pass through this gate
// before each record. Where the address sanitizer runs, the forking thread
// closes it around each fork, and the child is forked only once every
// thread waits at it: the sanitizer's allocator is not prepared for a fork
// (gcc 12), so a child forked while another thread allocates can wait for
// ever in its own first allocation. Elsewhere the gate stays open, and the
// fork lands wherever the threads are.
class ForkGate {
  public:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kCloses = true;
#else
    static constexpr bool kCloses = false;
#endif
    explicit ForkGate(int threads) : threads_(threads) {}
    void Pass(const std::atomic<bool>& stop) {
        if (!closed_.load()) return;
        waiting_.fetch_add(1);
        while (closed_.load() && !stop.load()) std::this_thread::yield();
        waiting_.fetch_sub(1);
    }
    // A thread that passes no more: no fork waits for it at the gate.
    void Leave() { threads_.fetch_sub(1); }
    // Whether every thread still passing waits at the gate (at once where it
    // stays open).
    bool Close() {
        if (!kCloses) return true;
        closed_ = true;
        return WaitFor([this] { return waiting_.load() == threads_.load(); });
    }
    void Open() { closed_ = false; }

  private:
    std::atomic<int> threads_;
    std::atomic<bool> closed_{false};
    std::atomic<int> waiting_{0};
};

// A gated fork's child's exit code (-1 for another end) within bound, the
// child killed past it; nothing for a child that a lock of the sanitizer's
// runtime holds at the bound: the gate stops the test's threads at a
// fork, not the library's own, and such a child's run says nothing of the
// library. It is printed, not judged.
inline std::optional<int> GatedChildExit(kx_test::ChildProcess& child, std::chrono::milliseconds bound) {
    const pid_t pid = child.pid();
    if (const std::optional<int> status = child.Wait(bound))
        return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    const kx_test::RuntimeLimit* held = kx_test::HeldByTheRuntime(pid);
    child.Kill();
    if (held == nullptr) return -1;
    std::printf("child %d: the sanitizer's runtime held it, not judged: %s\n", static_cast<int>(pid), held->why);
    return std::nullopt;
}

// The system call a thread of this process is in, or -1.
// Allocates nothing: it runs beside a fork, which the address sanitizer's
// allocator (gcc 12) is not prepared for.
inline long SyscallOf(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[32];
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0) return -1;
    text[got] = '\0';
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    return end == text ? -1 : number;
}

// Whether a fork on thread forker has begun within the bound: it is made
// (forked), or the forker waits on a lock inside it.
inline bool ForkBegan(const std::atomic<bool>& forked, const std::atomic<pid_t>& forker) {
    return WaitFor([&] {
        return forked.load() || (forker.load() != 0 && SyscallOf(forker.load()) == SYS_futex);
    });
}

// The calling thread's id.
inline pid_t ThisThread() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// A fork made on a thread of its own, so that the test's thread can watch
// it begin or return while other threads hold what the fork may wait for.
class ForkOnAThread {
  public:
    ForkOnAThread(kx_test::ChildProcess& child, const std::function<int()>& body)
        : thread_([this, &child, body] {
              forker_.store(ThisThread());
              made_ = static_cast<bool>(child.Fork(body));
              forked_.store(true);
          }) {}
    ~ForkOnAThread() {
        if (thread_.joinable()) thread_.join();
    }
    ForkOnAThread(const ForkOnAThread&) = delete;
    ForkOnAThread& operator=(const ForkOnAThread&) = delete;

    // Whether the fork has begun within the bound (see ForkBegan).
    bool Began() const { return ForkBegan(forked_, forker_); }
    // Whether the fork has returned within bound.
    bool Returned(std::chrono::milliseconds bound) const {
        return WaitFor([this] { return forked_.load(); }, bound);
    }
    // Waits for the forking thread; whether the fork made its child.
    bool Join() {
        thread_.join();
        return made_;
    }

  private:
    std::atomic<pid_t> forker_{0};
    std::atomic<bool> forked_{false};
    bool made_ = false;
    std::thread thread_;  // last: it starts once the rest is set
};

// Collects failure texts inside a child body.
struct Checks {
    std::string failures;
    void Expect(bool condition, const std::string& what) {
        if (!condition) failures += what + "\n";
    }
    template <typename A, typename B>
    void ExpectEq(const A& actual, const B& expected, const std::string& what) {
        if (!(actual == expected)) {
            std::ostringstream text;
            text << what << ": got [" << actual << "] expected [" << expected << "]\n";
            failures += text.str();
        }
    }
};

}  // namespace log_test
