// Children forked late: while their parent runs its exit after a critical
// record, from another thread or from the exit handler itself, with the
// fork handlers and without them. Each child makes one record, its critical
// one, which ends it; the loop makes tens of thousands, so that a fault
// that holds one child in ten thousand shows, named by where it waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "runtime_limits.h"
#include "core_test_support.h"
#include "leaks_unchecked.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using log_test::TempDir;
using vantor::vnlog::VantorLog;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "LTF";
constexpr int kExitCode = 7;
// 400 parents of 50 children: 20,000 children in all (a soak loop).
const int kParents = kx_test::SoakRuns(400);
constexpr int kChildrenEach = 50;
// A child's critical record ends it well within this.
constexpr auto kChildBound = std::chrono::seconds(10);

// Where a parent forks its children during its exit.
enum class Forker { kAnotherThread, kTheExitHandler, kAnotherThreadWithoutHandlers };
constexpr Forker kForkers[] = {Forker::kAnotherThread, Forker::kTheExitHandler,
                               Forker::kAnotherThreadWithoutHandlers};
constexpr const char* kForkerNames[] = {"another thread's fork", "the exit handler's fork",
                                        "another thread's fork without the fork handlers"};

// A parent's children, counted by how they ended; written by the parent.
struct Parent {
    std::atomic<int> forked;
    std::atomic<int> right;
    std::atomic<int> wrong;
    std::atomic<int> in_sanitizers_lock;
    std::atomic<int> in_c_librarys_lock;
    std::atomic<int> elsewhere;
    char first_wrong[1024];
};

Parent* parent = nullptr;
// A run's own error output, kept reachable until the run's process ends
// (volatile: a store never read is otherwise dropped, and the leak check
// finds the capture unreachable).
log_test::CapturedFd* volatile run_err = nullptr;
Forker forker = Forker::kAnotherThread;
// 1 the parent is inside its last handler, 2 its children are done.
std::atomic<int> state{0};

[[noreturn]] void ChildsCriticalRecord(int child) {
#if defined(__SANITIZE_ADDRESS__)
    leaks_unchecked.store(true);
#endif
    VNLOG_FMT(kModule, log_critical, "late child {}", child);
    ::_exit(99);
}

void Note(const std::string& text) {
    if (parent->first_wrong[0] == '\0')
        std::snprintf(parent->first_wrong, sizeof(parent->first_wrong), "%s", text.c_str());
}

// Forks the children one after another, each waited for within its bound;
// one still there then is told by the lock it waits on, and killed.
void ForkTheChildren() {
    for (int i = 0; i < kChildrenEach; ++i) {
        const pid_t pid = forker == Forker::kAnotherThreadWithoutHandlers ? ::_Fork() : ::fork();
        if (pid == 0) ChildsCriticalRecord(i);
        if (pid < 0) {
            Note("fork failed: " + std::string(std::strerror(errno)));
            parent->wrong.fetch_add(1);
            return;
        }
        parent->forked.fetch_add(1);
        kx_test::ChildProcess child(pid);
        const std::optional<int> status = child.Wait(kChildBound);
        if (status) {
            if (WIFEXITED(*status) && WEXITSTATUS(*status) == kExitCode) {
                parent->right.fetch_add(1);
            } else {
                parent->wrong.fetch_add(1);
                Note("a child ended with " + kx_test::StatusText(*status));
            }
            continue;
        }
        const kx_test::RuntimeLimit* runtime = kx_test::HeldByTheRuntime(pid);
        if (runtime != nullptr && (runtime->id == kx_test::RuntimeLimitId::kAllocatorLockCopiedHeld ||
                                   forker == Forker::kAnotherThreadWithoutHandlers)) {
            parent->in_sanitizers_lock.fetch_add(1);
        } else if (forker == Forker::kAnotherThreadWithoutHandlers &&
                   kx_test::WaitsOnCLibraryLock(pid)) {
            // No fork handler of the C library ran: its own locks and its
            // loader's may be copied held.
            parent->in_c_librarys_lock.fetch_add(1);
        } else {
            parent->elsewhere.fetch_add(1);
            Note("a child did not end within 10 s, waiting: " + kx_test::WhereItWaits(pid));
        }
        child.Kill();
    }
}

void TheLastHandler() {
    if (forker == Forker::kTheExitHandler) {
        ForkTheChildren();
        return;
    }
    state.store(1);
    log_test::WaitFor([] { return state.load() == 2; }, std::chrono::minutes(5));
}

// Each child's critical record ends it with the exit code, whichever way it
// was forked during its parent's exit; the parent then ends with it too.
TEST(LateChildren, TwentyThousandEndAtTheirOwnCriticalRecords) {
    TempDir dir;
    log_test::SharedRuns<Parent> parents(kParents);
    ASSERT_NE(parents[0], nullptr);
    const std::string said = log_test::RunMany(
        [&](int run) {
            parent = parents[run];
            forker = kForkers[run % 3];
            // Each exit's notice, the children's among them, to a file of the
            // run's: the process ends with it.
            run_err = new log_test::CapturedFd(2, dir.File("run" + std::to_string(run) + ".err"));
            auto* log = VantorLogWrapper::Instance();
            log->SetLogLevel(kModule, log_info);
            if (!log_test::ChildsOwnFileSink(log, dir.File("run" + std::to_string(run) + ".log")))
                return 1;
            VantorLog::Instance()->EnableExitOnCritical(kExitCode, nullptr);
            std::atexit(&TheLastHandler);
            if (forker != Forker::kTheExitHandler)
                std::thread([] {
                    log_test::WaitFor([] { return state.load() == 1; }, std::chrono::minutes(1));
                    ForkTheChildren();
                    state.store(2);
                    for (;;) ::pause();
                }).detach();
            VNLOG_FMT(kModule, log_critical, "the parent's critical record");
            return 1;
        },
        [](int code) { return code == kExitCode; },
        [&](int run) {
            const Parent& mine = *parents[run];
            const int judged = mine.right.load() + mine.wrong.load() + mine.elsewhere.load() +
                               mine.in_sanitizers_lock.load() + mine.in_c_librarys_lock.load();
            std::string wrong = mine.first_wrong;
            if (judged != kChildrenEach)
                wrong += " " + std::to_string(kChildrenEach - judged) + " children never forked;";
            return wrong;
        },
        "parents that fork during their exit", kParents);
    int totals[3][6] = {};
    for (int run = 0; run < kParents; ++run) {
        const Parent& mine = *parents[run];
        int* row = totals[run % 3];
        row[0] += mine.forked.load();
        row[1] += mine.right.load();
        row[2] += mine.wrong.load();
        row[3] += mine.elsewhere.load();
        row[4] += mine.in_sanitizers_lock.load();
        row[5] += mine.in_c_librarys_lock.load();
    }
    for (int f = 0; f < 3; ++f) {
        const int* row = totals[f];
        std::printf("children of %s during the parent's exit: %d forked, %d ended at their "
                    "record, %d ended otherwise, %d held elsewhere\n",
                    kForkerNames[f], row[0], row[1], row[2], row[3]);
        if (row[4] > 0)
            std::printf("  the sanitizer's runtime held %d of them on a lock of its own, copied "
                        "held (its allocator's, around which it takes none at a fork, or, "
                        "without the fork handlers, any)\n",
                        row[4]);
        if (row[5] > 0)
            std::printf("  KNOWN FAULT: %d of them waited for good on a lock of the C library's "
                        "or its loader's, copied held (no fork handler of the C library ran)\n",
                        row[5]);
    }
    EXPECT_EQ(said, "");
}


// Children forked by another thread every 300 us to the parent's end, the
// parent ending by a plain exit: before it, during its exit handlers and
// static destructors (the library's release among them) and after them.
// Each child makes 20 records, then a critical one that ends it with the
// exit code: a record is written (in the run's file or on its standard
// error), or refused with the release's reason; none is lost untold, and no
// child goes past its critical record.
constexpr int kEndChildren = 512;
constexpr int kEndRecords = 20;
constexpr int kPastItsRecord = 40;
constexpr int kRefusedUntold = 41;

struct EndingParent {
    std::atomic<int> forked;
    std::atomic<int> right;
    std::atomic<int> past_its_record;
    std::atomic<int> refused_untold;
    std::atomic<int> elsewhere;
    // The children whose every record was taken, to be found written, and
    // those whose end the parent saw: the last one forked may still run when
    // its parent has ended.
    std::atomic<bool> all_taken[kEndChildren];
    std::atomic<bool> ended[kEndChildren];
    char first_wrong[512];
};

EndingParent* ending = nullptr;

[[noreturn]] void ChildLogsToItsEnd(int run, int child) {
#if defined(__SANITIZE_ADDRESS__)
    leaks_unchecked.store(true);
#endif
    bool all_taken = true;
    for (int i = 0; i < kEndRecords; ++i) {
        if (detail::LogFmt(kModule, VNLOG_MODULE_ID(kModule), log_info, __FILE__, __LINE__, VNLOG_POS_ID,
                           "child {}.{} record {}", run, child, i))
            continue;
        all_taken = false;
        if (VantorLogWrapper::Instance()->GetErrorMsg().find("the log library has been released") ==
            std::string::npos)
            ::_exit(kRefusedUntold);
    }
    if (all_taken) ending->all_taken[child].store(true);
    VNLOG_FMT(kModule, log_critical, "child {}.{} critical record", run, child);
    ::_exit(kPastItsRecord);
}

// A host's static object whose destructor takes a while in the parent:
// forks land there.
pid_t slow_in = 0;
struct SlowToDestroy {
    ~SlowToDestroy() {
        if (::getpid() == slow_in) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
};

void NoteEnding(const std::string& text) {
    if (ending->first_wrong[0] == '\0')
        std::snprintf(ending->first_wrong, sizeof(ending->first_wrong), "%s", text.c_str());
}

TEST(LateChildren, ForkedToTheParentsEndEachEndAtItsCriticalRecord) {
    TempDir dir;
    const int parents_count = kx_test::SoakRuns(200);
    log_test::SharedRuns<EndingParent> parents(parents_count);
    ASSERT_NE(parents[0], nullptr);
    auto log_of = [&](int run) { return dir.File("end" + std::to_string(run) + ".log"); };
    auto err_of = [&](int run) { return dir.File("end" + std::to_string(run) + ".err"); };
    const std::string said = log_test::RunMany(
        [&](int run) {
            ending = parents[run];
            slow_in = ::getpid();
            run_err = new log_test::CapturedFd(2, err_of(run));
            // One destroyed after the library's first exit handler, one before.
            static SlowToDestroy made_before_the_start;
            auto* log = VantorLogWrapper::Instance();
            log->SetLogLevel(kModule, log_info);
            if (!log_test::ChildsOwnFileSink(log, log_of(run))) return 1;
            VantorLog::Instance()->EnableExitOnCritical(kExitCode, nullptr);
            static SlowToDestroy made_after_the_start;
            std::thread([run] {
                for (int i = 0; i < kEndChildren; ++i) {
                    const pid_t pid = ::fork();
                    if (pid == 0) ChildLogsToItsEnd(run, i);
                    if (pid < 0) return;
                    ending->forked.fetch_add(1);
                    kx_test::ChildProcess child(pid);
                    const std::optional<int> status = child.Wait(kChildBound);
                    if (status) ending->ended[i].store(true);
                    const int code = kx_test::ExitCode(status);
                    if (code == kExitCode) {
                        ending->right.fetch_add(1);
                    } else if (code == kPastItsRecord) {
                        ending->past_its_record.fetch_add(1);
                        NoteEnding("child " + std::to_string(i) + " went past its critical record");
                    } else if (code == kRefusedUntold) {
                        ending->refused_untold.fetch_add(1);
                        NoteEnding("child " + std::to_string(i) + " had a record refused without the release's reason");
                    } else {
                        ending->elsewhere.fetch_add(1);
                        NoteEnding("child " + std::to_string(i) + " ended with " +
                                   (status ? kx_test::StatusText(*status)
                                           : "no end within 10 s, waiting: " + kx_test::WhereItWaits(pid)));
                    }
                    child.Kill();
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }).detach();
            for (int i = 0; i < 10; ++i) VNLOG_FMT(kModule, log_info, "the parent's record {}", i);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + run % 5));
            std::exit(0);
        },
        [](int code) { return code == 0; },
        [&](int run) {
            const EndingParent& mine = *parents[run];
            std::string wrong = mine.first_wrong;
            const std::string written = log_test::ReadFile(log_of(run)) + log_test::ReadFile(log_of(run) + ".1") +
                                        log_test::ReadFile(err_of(run));
            int unwritten = 0;
            for (int child = 0; child < kEndChildren; ++child) {
                if (!mine.all_taken[child].load() || !mine.ended[child].load()) continue;
                const std::string last = "child " + std::to_string(run) + "." + std::to_string(child) + " record " +
                                         std::to_string(kEndRecords - 1) + "\n";
                if (written.find(last) == std::string::npos) ++unwritten;
            }
            if (unwritten > 0) wrong += " " + std::to_string(unwritten) + " children's taken records not written;";
            return wrong;
        },
        "parents that end while another thread forks", parents_count);
    int forked = 0, right = 0, past = 0, untold = 0, elsewhere = 0;
    for (int run = 0; run < parents_count; ++run) {
        forked += parents[run]->forked.load();
        right += parents[run]->right.load();
        past += parents[run]->past_its_record.load();
        untold += parents[run]->refused_untold.load();
        elsewhere += parents[run]->elsewhere.load();
    }
    std::printf("children forked to their parent's end: %d forked, %d ended at their record, %d went past it, "
                "%d had a record refused untold, %d ended otherwise\n",
                forked, right, past, untold, elsewhere);
    EXPECT_EQ(said, "");
}

// One of the library's starts, held as each of its units holds one, in an
// object whose destructor forks (when armed) before that start's own
// destructor counts it off: as a fork of the exiting thread's signal
// handler just before the release's destructor counts itself, the child
// copies a list of exit handlers from which the parent's exit had taken
// that destructor, with the count of starts above the release's. Its own
// exit(0) waits for no release of the parent's.
std::atomic<int>* fork_before_the_count = nullptr;  // the child's end, in ms, or -1
struct ForksBeforeItsStartIsCounted {
    vantor::vnlog::VantorLogInit start;
    ~ForksBeforeItsStartIsCounted() {
        if (fork_before_the_count == nullptr) return;
        const auto began = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The parent's other threads' blocks are reachable from none of
            // the child's.
            LeaksUnchecked();
            std::exit(0);
        }
        kx_test::ChildProcess child(pid);
        const std::optional<int> status = child.Wait(std::chrono::seconds(90));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        child.Kill();
        fork_before_the_count->store(kx_test::ExitCode(status) == 0 ? static_cast<int>(took.count())
                                                                    : -1);
    }
};
ForksBeforeItsStartIsCounted forks_before_its_start_is_counted;

TEST(LateChildren, ForkedJustBeforeTheReleaseEndsByItsExitAtOnce) {
    TempDir dir;
    log_test::SharedRuns<std::atomic<int>> ends(1);
    ASSERT_NE(ends[0], nullptr);
    ends[0]->store(-2);
    kx_test::ChildProcess run;
    ASSERT_TRUE(run.Fork([&] {
        run_err = new log_test::CapturedFd(2, dir.File("run.err"));
        auto* log = VantorLogWrapper::Instance();
        log->SetLogLevel(kModule, log_info);
        if (!log_test::ChildsOwnFileSink(log, dir.File("run.log"))) return 1;
        VNLOG_FMT(kModule, log_info, "the parent's record");
        fork_before_the_count = ends[0];
        std::exit(0);
    }));
    EXPECT_EQ(kx_test::ExitCode(run.Wait(std::chrono::seconds(120))), 0);
    const int took_ms = ends[0]->load();
    EXPECT_GE(took_ms, 0) << "the child did not end with 0 (" << took_ms << ")";
    EXPECT_LT(took_ms, 5000) << "the child's exit took " << took_ms
                             << " ms: " << log_test::ReadFile(dir.File("run.err"));
}

}  // namespace
