// A signal that reaches the thread making the process's first record while
// that record starts the dispatcher, its handler ending the process: the
// exit leaves threading mode, which takes the locks the start holds. Each run is a fresh child, its main thread stormed with the
// signal from the moment it begins the first record until it is done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"
#include "leaks_unchecked.h"
#include "soak.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace wrapper = ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "LLS";
constexpr int kHandlerExitCode = 9;
// A child that ends takes well under this; one held on a lock never does.
constexpr auto kChildBound = std::chrono::seconds(10);
constexpr auto kLockLook = std::chrono::seconds(2);

std::atomic<bool> in_first{false};
std::atomic<bool> first_done{false};
std::atomic<int> handled{0};

void ExitingHandler(int) {
    handled.fetch_add(1);
    // Not async-signal-safe, as the host's own call that this is about.
    if (in_first.load() && !first_done.load()) std::exit(kHandlerExitCode);
}

int StormedFirstRecord() {
    LeaksUnchecked();
    struct sigaction action {};
    action.sa_handler = &ExitingHandler;
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGUSR1, &action, nullptr) != 0) return 3;
    wrapper::VantorLogWrapper::Instance()->SetLogLevel(kModule, wrapper::log_info);
    const pid_t main_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    std::thread storm([main_thread] {
        while (!first_done.load()) {
            ::syscall(SYS_tgkill, ::getpid(), main_thread, SIGUSR1);
            // A pause lets the handler return: the start gets steps done
            // between the signals.
            for (int i = 0; i < 200; ++i) asm volatile("" ::: "memory");
        }
    });
    while (handled.load() < 10) {
    }
    in_first.store(true);
    VNLOG_PRINTF(kModule, wrapper::log_warn, "the first record");
    first_done.store(true);
    storm.join();
    VNLOG_PRINTF(kModule, wrapper::log_warn, "after the storm");
    wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    return 0;
}

TEST(LateStart, AnExitInAHandlerDuringTheFirstRecordsStartEnds) {
    const int runs = kx_test::SoakRuns(400);
    int held = 0;
    int wrong = 0;
    int in_c_library = 0;
    std::string where_held;
    std::string first_wrong;
    for (int run = 0; run < runs; ++run) {
        kx_test::ChildProcess child;
        ASSERT_TRUE(child.Fork([] { return StormedFirstRecord(); }));
        // A child held on a lock of the C library's stays held: told at its first
        // look, it does not cost the whole bound.
        std::optional<int> status = child.Wait(kLockLook);
        if (!status && !kx_test::WaitsOnCLibraryLock(child.pid())) status = child.Wait(kChildBound - kLockLook);
        if (!status) {
            // An exit in a handler that interrupted the allocator waits on
            // the allocator's lock (or the loader's, the exit's own): the
            // host's own unsafe call, not ours.
            if (kx_test::WaitsOnCLibraryLock(child.pid())) {
                ++in_c_library;
            } else {
                ++held;
                if (where_held.empty()) where_held = kx_test::WhereItWaits(child.pid());
            }
            child.Kill();
            continue;
        }
        const bool ok =
            WIFEXITED(*status) && (WEXITSTATUS(*status) == 0 || WEXITSTATUS(*status) == kHandlerExitCode);
        if (!ok) {
            ++wrong;
            if (first_wrong.empty()) first_wrong = kx_test::StatusText(*status);
        }
    }
    EXPECT_EQ(held, 0) << held << " of " << runs << " children held for good, the first: " << where_held;
    EXPECT_LT(in_c_library, runs / 10) << "children held on a lock of the C library's by their handler's exit";
    EXPECT_EQ(wrong, 0) << wrong << " of " << runs << " children ended wrong, the first: " << first_wrong;
}

}  // namespace
