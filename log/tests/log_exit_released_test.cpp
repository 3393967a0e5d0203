// The way out of a process once the library is released, and before its
// first exit handler: a critical record after the release still asks for
// its exit (main waits for the exit under way, a child forked since ends at
// it), a wait for room during the application's own exit handlers and
// static destructors is bounded, and the file settings read beside their
// change. Each run is a process of its own, bounded by a timeout.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "child_process.h"
#include "core_test_support.h"
#include "exit_probe.h"
#include "exit_watch.h"
#include "log_context.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace log_test::exit_names;

constexpr const char* kModule = "REL";
constexpr int kCriticalCode = 7;
constexpr int kFirstExitCode = 3;
const int kRuns = log_test::kLoopRuns;

void LogInfo(const char* text) {
    VNLOG_FMT(kModule, log_info, "{}", text);
}

void Arrange(const TempDir& dir, const std::string& name) {
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, wrapper::log_info);
    log_test::ChildsOwnFileSink(log, dir.File(name));
    VantorLog::Instance()->EnableExitOnCritical(kCriticalCode, nullptr);
}

// A critical record's call straight, not through the level check, and
// whether it answered false with the release's error.
bool RefusedAsReleased() {
    using namespace ::vantor::qvx::vnlog_wrapper;
    const bool taken = detail::LogFmt(kModule, VNLOG_MODULE_ID(kModule), log_critical, __FILE__,
                                      __LINE__, VNLOG_POS_ID, "{}", "critical after the release");
    return !taken &&
           VantorLogWrapper::Instance()->GetErrorMsg().find("released") != std::string::npos;
}

// Shared with the runs: what each one's other thread saw.
template <typename T>
class SharedArray {
  public:
    explicit SharedArray(int count) : count_(count) {
        void* area = ::mmap(nullptr, sizeof(T) * static_cast<size_t>(count), PROT_READ | PROT_WRITE,
                            MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        items_ = area == MAP_FAILED ? nullptr : static_cast<T*>(area);
    }
    ~SharedArray() {
        if (items_ != nullptr) ::munmap(items_, sizeof(T) * static_cast<size_t>(count_));
    }
    bool Made() const { return items_ != nullptr; }
    T& operator[](int i) { return items_[i]; }

  private:
    int count_;
    T* items_;
};

// Main's critical record, made once another thread's exit released the
// library, waits for that exit, which ends the process with its code; a
// second thread's call, which returns, answers false with the release's
// error.
TEST(ExitAfterRelease, CriticalRecordOnMainEndsWithTheFirstExitsCode) {
    SharedArray<std::atomic<int>> refused(kRuns);
    ASSERT_TRUE(refused.Made());
    TempDir dir;
    EXPECT_EQ(log_test::RunMany(
                  [&](int run) -> int {
                      refused[run].store(0);
                      Arrange(dir, "r" + std::to_string(run) + ".log");
                      LogInfo("before the end");
                      std::thread([&refused, run] {
                          while (!VantorLog::Released()) std::this_thread::yield();
                          refused[run].store(RefusedAsReleased() ? 1 : 2);
                      }).detach();
                      std::thread([] { std::exit(kFirstExitCode); }).detach();
                      while (!VantorLog::Released()) std::this_thread::yield();
                      VNLOG_FMT(kModule, log_critical, "{}", "main's critical after the release");
                      return 1;
                  },
                  [](int code) { return code == kFirstExitCode; },
                  [&](int run) -> std::string {
                      return refused[run].load() == 2 ? "a call after the release answered "
                                                        "otherwise than false, released; "
                                                      : "";
                  },
                  "main's critical record after another thread's exit released the library", kRuns),
              "");
}

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator is not prepared for a fork (gcc 12): a
// lock of it that a parent's thread holds at the fork stays held in the
// child, whose first allocation of a size class then waits for ever. The
// forking thread fills its own caches of each class first, from which the
// child's few allocations are served; the blocks stay reachable.
void* cache_fillers[512];
void* aligned_cache_fillers[64];
void FillThisThreadsAllocatorCaches() {
    for (size_t i = 0; i < 512; ++i) cache_fillers[i] = ::operator new((i + 1) * 8);
    // The child's own store of blocks is made aligned to a cache line.
    for (size_t i = 0; i < 64; ++i)
        aligned_cache_fillers[i] = ::operator new ((i + 1) * 64, std::align_val_t{64});
}
#else
void FillThisThreadsAllocatorCaches() {}
#endif

// A thread forks once the parent's release is done: the child is not the
// process whose exit it copied, and ends at its critical record with its
// code.
struct LateChild {
    std::atomic<pid_t> pid;
};

TEST(ExitAfterRelease, ChildForkedAfterTheReleaseEndsAtItsCriticalRecord) {
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    SharedArray<LateChild> late(kRuns);
    ASSERT_TRUE(late.Made());
    TempDir dir;
    log_test::Endings endings;
    int wrong = 0;
    for (int run = 0; run < kRuns; ++run) {
        LateChild* mine = &late[run];
        mine->pid.store(0);
        kx_test::ChildProcess parent;
        ASSERT_TRUE(parent.Fork([&]() -> int {
            Arrange(dir, "r" + std::to_string(run) + ".log");
            std::thread([mine] {
                while (!VantorLog::Released()) std::this_thread::yield();
                FillThisThreadsAllocatorCaches();
                const pid_t pid = ::fork();
                if (pid == 0) {
                    RefusedAsReleased();
                    ::_exit(99);
                }
                mine->pid.store(pid);
                for (;;) ::pause();
            }).detach();
            LogInfo("before the end");
            std::exit(0);
        }));
        if (!parent.Wait(std::chrono::seconds(60))) parent.Kill();
        const pid_t pid = mine->pid.load();
        // The parent may end before its thread forks: no child that run.
        if (pid <= 0) continue;
        const std::optional<int> child = kx_test::WaitChild(pid, std::chrono::seconds(30));
        if (!child) kx_test::KillChild(pid);
        endings.Count(child);
        if (!child || !WIFEXITED(*child) || WEXITSTATUS(*child) != kCriticalCode) ++wrong;
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    std::printf("children forked after the release: %s\n", endings.Text().c_str());
    EXPECT_EQ(wrong, 0) << endings.Text();
}

// A wait for room in the full queue (blocking mode, a plug-in's Save that
// never returns) inside the application's exit handler or a static
// destructor made after the library, both run before the library's first
// exit handler: ended at its bound, with the line and the exit's code.
std::atomic<bool> hang_save{false};
std::atomic<bool> save_hangs{false};
void HangSave(uint64_t) {
    if (!hang_save.load()) return;
    save_hangs.store(true);
    for (;;) ::pause();
}

void LogIntoTheFullQueue() {
    for (int i = 0; i < 100000; ++i) LogInfo("into the full queue");
}

struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { LogIntoTheFullQueue(); }
};

struct EarlyLogger {
    const char* what;
    void (*end)();
    // Why the run waits for ever, where nothing tells the library in time
    // that an exit began; null where it must end at the bound.
    const char* known_hang;
};

// A run with a known hang is ended by its own alarm, well past the bound.
constexpr unsigned kKnownHangAlarmS = 4;

const EarlyLogger kEarlyLoggers[] = {
    {"ExitHandler",
     [] {
         std::atexit(&LogIntoTheFullQueue);
         std::exit(kFirstExitCode);
     },
     nullptr},
    {"StaticDestructor",
     [] {
         static LogsWhenDestroyed logs;
         std::exit(kFirstExitCode);
     },
     nullptr},
    // The main thread's own thread-local object, made after the library's:
    // its destructor runs before the library's of that thread.
    {"MainThreadLocalDestructor",
     [] {
         thread_local LogsWhenDestroyed logs;
         (void)&logs;
         std::exit(kFirstExitCode);
     },
     "the main thread's thread-local destructors run before the library's own, and the C library "
     "tells no one before them that an exit is under way: the wait for room has no bound there"},
    // The application's exit handler, run by an exit on another thread.
    {"ExitHandlerOfAnExitOnAnotherThread",
     [] {
         std::atexit(&LogIntoTheFullQueue);
         std::thread([] { std::exit(kFirstExitCode); }).detach();
         for (;;) ::pause();
     },
     "an exit on a thread other than main runs the application's exit handlers before the "
     "library's, and the C library tells no one before them that an exit is under way: the wait "
     "for room has no bound there"},
};

void PrintTo(const EarlyLogger& way, std::ostream* out) {
    *out << way.what;
}

class RoomBeforeTheLibrarysHandlers : public ::testing::TestWithParam<EarlyLogger> {};

TEST_P(RoomBeforeTheLibrarysHandlers, EndsAtTheBoundWithTheLine) {
    constexpr int kBoundMs = 500;
    const EarlyLogger& way = GetParam();
    TempDir dir;
    const std::string err = dir.File("err.txt");
    const auto run = [&](int) {
        log_test::CapturedFd captured(2, err);
        static ContractPluginHost host;
        host.after_save = &HangSave;
        Arrange(dir, "probe.log");
        if (!log_test::ContractSinkOn(host, dir).empty()) return 90;
        ExitWatch::ShortenForTests(ExitWaitId::kRoomInQueue, kBoundMs);
        VantorLog::Instance()->SetBufferedLogLimit(64);
        VantorLog::Instance()->SetBlockingMode(true);
        hang_save.store(true);
        LogInfo("into the hung Save");
        if (!WaitFor([] { return save_hangs.load(); })) return 91;
        if (way.known_hang != nullptr) ::alarm(kKnownHangAlarmS);
        way.end();
        return kFirstExitCode;
    };
    // The line on the error output: the wait it gave up and the exit's code.
    const auto line_wrong = [&](int) -> std::string {
        const std::string said = ReadFile(err);
        const size_t at = said.find(log_test::kGaveUp);
        if (at == std::string::npos) return "no give-up line; standard error: " + said + "\n";
        const std::string line = said.substr(at, said.find('\n', at) - at);
        if (line.find(vantor::vnlog::RowOf(ExitWaitId::kRoomInQueue).text) == std::string::npos ||
            line.find("ends with " + std::to_string(kFirstExitCode) + ",") == std::string::npos)
            return "the give-up line is wrong: " + line + "\n";
        return "";
    };
    // Only the end by the run's own alarm, with nothing said, is the known
    // hang; every other end is judged.
    const auto known = [&](int, int status) -> std::string {
        if (way.known_hang == nullptr || !WIFSIGNALED(status) || WTERMSIG(status) != SIGALRM ||
            ReadFile(err).find(log_test::kGaveUp) != std::string::npos)
            return "";
        return way.known_hang;
    };
    EXPECT_EQ(log_test::RunMany(
                  run, [](int code) { return code == kFirstExitCode; }, line_wrong, way.what, 1, known),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachWay, RoomBeforeTheLibrarysHandlers, ::testing::ValuesIn(kEarlyLoggers),
                         log_test::NamedByWhat<EarlyLogger>);

// The file settings read beside their change, the sink on and off: each
// read is whole, one of the settings made (the thread sanitizer's probe).
TEST(FileSettings, ReadBesideTheirChange) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  TempDir dir;
                  Arrange(dir, "a.log");
                  const std::string names[2] = {dir.File("a.log"), dir.File("b.log")};
                  std::atomic<bool> stop{false};
                  std::thread changer([&] {
                      auto* log = VantorLogWrapper::Instance();
                      for (int i = 0; i < 200; ++i) {
                          // Every third change made to the sink off.
                          if (i % 3 == 0) log->ToggleSinkEnable("file", false);
                          log->SetFileSinkConfig(names[i % 2], 16, 1, nullptr, true);
                      }
                      stop.store(true);
                  });
                  std::string wrong;
                  while (!stop.load()) {
                      std::string name;
                      uint64_t size = 0;
                      uint32_t rotate = 0;
                      VantorLog::Instance()->GetContext()->GetFileSinkConfig(name, size, rotate,
                                                                             nullptr);
                      if (name != names[0] && name != names[1]) wrong = "read " + name;
                      LogInfo("beside");
                  }
                  changer.join();
                  return wrong;
              }),
              "");
}

}  // namespace
