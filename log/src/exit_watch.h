// The bounds of the waits on the way out of a process (exit_waits.def): a
// scope marks a wait; once an exit is under way in the process, a watching
// thread ends the process with the first exit's code when a wait outlasts
// its row's bound, naming it on standard error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vantor::vnlog {

// The ways a process ends that can reach a wait, as bits.
namespace exit_end {
constexpr uint32_t kMain = 1u << 0;
constexpr uint32_t kOther = 1u << 1;
constexpr uint32_t kCritical = 1u << 2;
constexpr uint32_t kTwoCriticals = 1u << 3;
constexpr uint32_t kHandler = 1u << 4;
constexpr uint32_t kDestructor = 1u << 5;
constexpr uint32_t kSave = 1u << 6;
constexpr uint32_t kTwoExits = 1u << 7;
constexpr uint32_t kFork = 1u << 8;
constexpr uint32_t kAll = (1u << 9) - 1;
}  // namespace exit_end

enum class ExitWaitId : int {
#define EXIT_WAIT(id, ends, bound_ms, what) id,
#define EXIT_WAIT_EXCLUDED(id, reason) id,
#include "exit_waits.def"
#undef EXIT_WAIT
#undef EXIT_WAIT_EXCLUDED
    kCount
};

struct ExitWaitRow {
    const char* name;
    uint32_t ends;
    // 0 for a row excluded from bounds.
    int32_t bound_ms;
    // What it waits for, or why it needs no bound of its own.
    const char* text;
    bool excluded;
};

inline constexpr ExitWaitRow kExitWaitRows[] = {
#define EXIT_WAIT(id, ends, bound_ms, what)  \
    {#id,                                    \
     [] {                                    \
         using namespace exit_end;           \
         return static_cast<uint32_t>(ends); \
     }(),                                    \
     bound_ms, what, false},
#define EXIT_WAIT_EXCLUDED(id, reason) {#id, 0, 0, reason, true},
#include "exit_waits.def"
#undef EXIT_WAIT
#undef EXIT_WAIT_EXCLUDED
};
inline constexpr size_t kExitWaitCount = sizeof(kExitWaitRows) / sizeof(kExitWaitRows[0]);
static_assert(kExitWaitCount == static_cast<size_t>(ExitWaitId::kCount));

inline constexpr const ExitWaitRow& RowOf(ExitWaitId id) {
    return kExitWaitRows[static_cast<int>(id)];
}

// A wait of the table, from construction to destruction, on the calling
// thread. detail, when given, names what is waited for (a sink, a thread)
// and outlives the scope: the watching thread that found the bound passed
// writes it in its line after its hook, however soon the wait ends.
class ExitWait {
  public:
    // A wait on a path that every record takes (a direct write, a report):
    // marked only once an exit is under way, at the cost of one load before.
    enum When { kAlways, kDuringAnExit };
    explicit ExitWait(ExitWaitId id, const char* detail = nullptr, When when = kAlways);
    ~ExitWait();
    ExitWait(const ExitWait&) = delete;
    ExitWait& operator=(const ExitWait&) = delete;

  private:
    void* slot_ = nullptr;
};

class ExitWatch {
  public:
    // An exit is under way in this process and ends with code (called again
    // when the exit that will end it changes, under the exit's lock); the
    // watching thread starts with the first.
    static void SetEnding(int code);
    // The exit under way was declined (an exit function said no).
    static void CallOff();
    // No wait is bounded from HoldBounds until ReleaseBounds, whose bounds
    // count from then: the application's exit function runs meanwhile.
    static void HoldBounds();
    static void ReleaseBounds();
    // Whether an exit is under way in this process (not one a forked child
    // copied from its parent).
    static bool EndingHere();
    static int EndingCode();

    // A hook run once when the calling thread enters an exit, or ends:
    // first thing in exit on that thread, before any exit handler. At most
    // two a thread.
    static void OnThisThreadsEnd(void (*hook)(void* arg), void* arg);
    // Runs the calling thread's hooks now (an exit handler reached).
    static void ThisThreadEntersExit();
    // First thing in an exit on the main thread, before any exit handler:
    // the exit is under way from its first handler on, the application's
    // handlers and static destructors made after the library's first
    // handler among them, which run before it.
    static void MainThreadEntersExit();

    // Ends the process: the hook given below, within kHookAllowanceMs, then
    // the line naming the wait, then _exit with the code.
    [[noreturn]] static void BoundPassed(ExitWaitId id, const char* detail, int64_t waited_ms);
    // Whether a wait's bound has passed in this process, which ends once the
    // hook is done: a fork from then on takes none of the library's locks,
    // so that a host's forks do not hold the hook up.
    static bool GaveUp();
    // How long the hook may take: the line comes this soon after the bound
    // at the most, however long what the hook meets holds it up.
    static constexpr int64_t kHookAllowanceMs = 3000;

    // What the library does once a bound passed, before the process ends
    // (the records a stalled thread left queued handed to the sinks that
    // still take them): run on a thread of its own, and the process ends
    // once it returns or the drain's bound passes.
    using BoundHook = void (*)();
    static void OnBoundPassed(BoundHook hook);
    // From the hook: what the line adds, should the hook not return within
    // its bound (done false), or once it returned (done true). Each is said
    // once.
    static void Note(bool done, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // For tests: a word that gets the bit of each row entered during an
    // exit; and a row whose waits during an exit never end, with a bound of
    // bound_ms in place of the table's.
    static std::atomic<uint64_t>* entered_for_tests;
    static void StallForTests(ExitWaitId id, int32_t bound_ms);
    // For tests: a row whose real waits have a bound of bound_ms.
    static void ShortenForTests(ExitWaitId id, int32_t bound_ms);
};

}  // namespace vantor::vnlog
