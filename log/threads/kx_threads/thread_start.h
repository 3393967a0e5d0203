// The one way the runtime's libraries start a thread (the table is
// threads.def). A thread starts with every asynchronous signal blocked: a
// host's process-directed signal then reaches one of the host's own threads,
// and no host handler runs on a library's thread, inside what it holds. The
// fault signals stay open, so that a crash on it still reaches the host's
// handler. A start that fails is a code its caller handles: nothing throws.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

// Told of each thread a start below begins (+1) and of its naming itself or
// its failed start (-1), where a program defines it: a test program's look
// at the threads' names waits only while a start is under way
// (tests/support/task_threads.h). Nothing is called elsewhere.
extern "C" void kx_threads_name_pending(int change) __attribute__((weak));

namespace kx_threads {

inline void NamePending(int change) {
    if (kx_threads_name_pending != nullptr) kx_threads_name_pending(change);
}

enum class ThreadRow {
#define KX_THREAD(id, name, what) id,
#include "kx_threads/threads.def"
#undef KX_THREAD
};

struct ThreadRowInfo {
    const char* name;
    const char* what;
};

inline constexpr ThreadRowInfo kThreadRows[] = {
#define KX_THREAD(id, name, what) {name, what},
#include "kx_threads/threads.def"
#undef KX_THREAD
};

inline const char* ThreadName(ThreadRow row) { return kThreadRows[static_cast<int>(row)].name; }

// The row of the thread named name (as given, or as the kernel keeps it):
// its own, or that of a family whose threads carry the row's name and a
// suffix ("NMU-Worker1"); none else.
inline std::optional<ThreadRow> RowNamed(const char* name) {
    for (size_t row = 0; row < sizeof(kThreadRows) / sizeof(kThreadRows[0]); ++row)
        if (std::strncmp(kThreadRows[row].name, name, std::min<size_t>(std::strlen(kThreadRows[row].name), 15)) == 0)
            return static_cast<ThreadRow>(row);
    return std::nullopt;
}

// Sent by the kernel to the thread that caused them: blocking them would
// not keep them off it, and would make a crash end the process unreported.
inline constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};

inline sigset_t AsynchronousSignals() {
    sigset_t set;
    sigfillset(&set);
    for (int signal : kFaultSignals) sigdelset(&set, signal);
    return set;
}

// The calling thread blocks the asynchronous signals while it lives: a
// thread started meanwhile inherits the mask from its first instruction.
class AsynchronousSignalsBlocked {
  public:
    AsynchronousSignalsBlocked() {
        const sigset_t set = AsynchronousSignals();
        pthread_sigmask(SIG_SETMASK, &set, &previous_);
    }
    ~AsynchronousSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    AsynchronousSignalsBlocked(const AsynchronousSignalsBlocked&) = delete;
    AsynchronousSignalsBlocked& operator=(const AsynchronousSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

// The kernel keeps 15 bytes of a name.
struct ThreadNameText {
    explicit ThreadNameText(const char* name) { std::memcpy(text, name, strnlen(name, sizeof(text) - 1)); }
    char text[16] = {};
};

// The calling thread takes name. Only a thread names itself: naming
// another one opens its comm file under /proc, without close-on-exec, and a
// program another thread starts meanwhile would inherit that descriptor.
// It is a call of the C library's prctl, which the test programs see
// (tests/support/task_threads.h): not a raw system call.
inline void NameCallingThread(const ThreadNameText& name) {
    ::prctl(PR_SET_NAME, name.text, 0, 0, 0);
}

// Starts body on thread, which takes name (a row's, or a family's with its
// suffix) as its first step, before body runs. The start returns at once,
// without waiting for the new thread to be scheduled: a host's first call
// that starts several threads would wait for each in turn. What needs the
// name from outside (a look at /proc/self/task) waits for it itself. 0, or
// the error of the start (EAGAIN at the host's limit of threads), thread
// left empty then.
template <typename Body>
int StartThreadNamed(const char* name, std::thread& thread, Body&& body) {
    AsynchronousSignalsBlocked blocked;
    NamePending(+1);
    try {
        thread = std::thread([cut = ThreadNameText(name), run = std::forward<Body>(body)]() mutable {
            NameCallingThread(cut);
            NamePending(-1);
            run();
        });
    } catch (const std::system_error& error) {
        NamePending(-1);
        return error.code().value() != 0 ? error.code().value() : EAGAIN;
    }
    return 0;
}

template <typename Body>
int StartThread(ThreadRow row, std::thread& thread, Body&& body) {
    return StartThreadNamed(ThreadName(row), thread, std::forward<Body>(body));
}

// The calling thread takes its row's name: the first step of a thread
// StartDetached made, which ends its start, for its handle is no longer
// safe to name it by once it may have ended.
inline void NameThisThread(ThreadRow row) {
    NameCallingThread(ThreadNameText(ThreadName(row)));
    NamePending(-1);
}

// A detached thread that runs body(arg) (which names itself first, by
// NameThisThread), made without an allocation of the caller's; 0, or
// pthread_create's error.
inline int StartDetached(void* (*body)(void*), void* arg) {
    AsynchronousSignalsBlocked blocked;
    pthread_attr_t attr;
    if (int error = pthread_attr_init(&attr)) return error;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    NamePending(+1);
    const int error = pthread_create(&thread, &attr, body, arg);
    if (error != 0) NamePending(-1);
    pthread_attr_destroy(&attr);
    return error;
}

}  // namespace kx_threads
