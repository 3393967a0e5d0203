// Children made by a raw clone, which runs none of the fork handlers the
// library installs: the child has the parent's memory as it was, each lock a
// parent thread held still held, and none of the parent's threads. Its
// records must still be written (an unbuffered one was promised), and it
// must not wait for a lock that nothing in it will ever release.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "runtime_limits.h"
#include "core_test_support.h"
#include "log_context.h"
#include "log_dispatcher.h"
#include "log_msg.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::vnlog {

// The library's locks, held as its own threads hold them.
struct LockHolderForTests {
    static std::mutex& Store(LogContext& context) { return context.main_store_->mutex; }
    static std::mutex& Formatter(LogContext& context) { return context.formatter_mutex_; }
    static std::mutex& Sinks(LogContext& context) { return context.sink_mutex_; }
};

}  // namespace vantor::vnlog

namespace {

using log_test::Checks;
using log_test::RunInChildProcess;
using log_test::WaitFor;
using vantor::vnlog::LockHolderForTests;
using vantor::vnlog::LogContext;
using vantor::vnlog::LogDispatcher;
using vantor::vnlog::VantorLog;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "TST";

// While asked, the dispatcher parks in its idle wait, between its passes:
// it holds no sink's lock there, nor flushes a sink at its timeout.
std::atomic<bool> park_dispatcher{false};
std::atomic<bool> dispatcher_parked{false};
int ParkingTimedWait(sem_t* sem, const struct timespec* deadline) {
    if (park_dispatcher.load()) {
        dispatcher_parked.store(true);
        WaitFor([] { return !park_dispatcher.load(); });
        dispatcher_parked.store(false);
    }
    return ::sem_timedwait(sem, deadline);
}

// A child of a raw clone, without the C library's or anyone's fork handlers.
pid_t CloneWithoutHandlers() {
    return static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

struct HeldAtClone {
    const char* name;
    // The lock a parent thread holds while the child is made; none when null.
    std::mutex& (*lock)(LogContext&);
    // The sink list may be half changed under its lock: the child's records
    // go to the error output instead of the file.
    bool to_error_output;
};

struct ChildWork {
    const char* name;
    // Logs in the child; the text the file must then hold.
    std::function<std::string(VantorLogWrapper*)> log;
};

std::vector<ChildWork> Works() {
    return {
        {"an unbuffered record",
         [](VantorLogWrapper* log) {
             log->SetUnbufferedLevel(log_err);
             VNLOG_FMT(kModule, log_err, "from the child");
             log->SendFlushMarker(__FILE__, __LINE__);
             return std::string("from the child\n");
         }},
        {"a thousand buffered records and a flush marker",
         [](VantorLogWrapper* log) {
             for (int i = 0; i < 1000; ++i) VNLOG_FMT(kModule, log_info, "child record {}", i);
             log->SendFlushMarker(__FILE__, __LINE__);
             return std::string("child record 999\n");
         }},
        // Nothing waited for: the child has no dispatcher to write them later.
        {"a thousand buffered records",
         [](VantorLogWrapper*) {
             for (int i = 0; i < 1000; ++i) VNLOG_FMT(kModule, log_info, "child record {}", i);
             return std::string("child record 999\n");
         }},
    };
}

TEST(LogUnhandledFork, ChildOfARawCloneWritesItsRecordsWithoutWaiting) {
    const std::vector<HeldAtClone> helds = {
        {"no lock held", nullptr, false},
        {"the block store's lock held", &LockHolderForTests::Store, false},
        {"the formatter's lock held", &LockHolderForTests::Formatter, false},
        {"the sink list's lock held", &LockHolderForTests::Sinks, true},
    };
    for (const HeldAtClone& held : helds)
        for (const ChildWork& work : Works()) {
            SCOPED_TRACE(std::string(held.name) + ", " + work.name);
            EXPECT_EQ(RunInChildProcess([&] {
                          log_test::TempDir dir;
                          Checks checks;
                          LogDispatcher::timed_wait = &ParkingTimedWait;
                          auto* log = VantorLogWrapper::Instance();
                          const std::string path = dir.File("clone.log");
                          const std::string err_path = dir.File("clone.err");
                          log->SetLogLevel(kModule, log_info);
                          log->ToggleSinkEnable("console", false);
                          checks.Expect(log->SetFileSinkConfig(path, 16, 1, nullptr, true), "file sink");
                          VNLOG_FMT(kModule, log_info, "from the parent");
                          log->SendFlushMarker(__FILE__, __LINE__);
                          LogContext* context = VantorLog::Instance()->GetContext();
                          // The dispatcher is kept out of its passes across the
                          // clone: its flush at its first idle timeout takes the
                          // file sink's lock, and a child copying it held writes
                          // to the error output, as it does with the sink list's.
                          // Parked before the lock the row holds, which a pass may
                          // wait for.
                          park_dispatcher.store(true);
                          checks.Expect(WaitFor([] { return dispatcher_parked.load(); }), "the dispatcher parks");
                          std::atomic<int> phase{0};
                          std::thread holder;
                          if (held.lock != nullptr) {
                              holder = std::thread([&] {
                                  std::lock_guard<std::mutex> lock(held.lock(*context));
                                  phase.store(1);
                                  WaitFor([&] { return phase.load() == 2; });
                              });
                              checks.Expect(WaitFor([&] { return phase.load() == 1; }), "the lock is held");
                          }
                          const pid_t pid = CloneWithoutHandlers();
                          if (pid == 0) {
                              const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                              if (err < 0 || ::dup2(err, 2) != 2) ::_exit(4);
                              const std::string expected = work.log(log);
                              const std::string& where = held.to_error_output ? err_path : path;
                              if (log_test::ReadFile(where).find(expected) != std::string::npos) ::_exit(0);
                              // 5: sent to the error output, as for a sink lock copied held.
                              ::_exit(log_test::ReadFile(err_path).find(expected) != std::string::npos ? 5 : 3);
                          }
                          kx_test::ChildProcess child(pid);
                          checks.Expect(pid > 0, "clone");
                          const std::optional<int> status = child.Wait(std::chrono::seconds(20));
                          if (!status) {
                              // A lock of the sanitizer's runtime copied held at
                              // the clone (its fork handling does not run for
                              // one) says nothing of the library: printed, not
                              // judged.
                              const kx_test::RuntimeLimit* runtime = kx_test::HeldByTheRuntime(pid);
                              child.Kill();
                              if (runtime != nullptr) {
                                  std::printf("the child is the runtime's, not judged: %s\n", runtime->why);
                              } else {
                                  checks.Expect(false, "the child ended within 20 s (it waited)");
                              }
                          } else {
                              checks.Expect(WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
                                            "the child's record is where it belongs (status " +
                                                kx_test::StatusText(*status) + ")");
                          }
                          phase.store(2);
                          if (holder.joinable()) holder.join();
                          park_dispatcher.store(false);
                          return checks.failures;
                      }),
                      "");
        }
}

}  // namespace
