#include "process_ending.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace kx_test {
namespace {

// Read by children between fork and their body and by a signal handler:
// plain words. The run file is checked by its device and inode before use,
// so that a test that closed the descriptor and opened a file of its own
// under its number never has its children write into that file.
std::atomic<int> run_output{-1};
std::atomic<bool> run_output_made{false};
std::atomic<dev_t> run_output_device{0};
std::atomic<ino_t> run_output_inode{0};

// The test process's pid, and whether this process is a child that a
// ChildProcess made (whose own children stay in its group).
std::atomic<pid_t> test_process{0};
std::atomic<bool> started_child{false};

// The group leaders the test process started and has not reaped, and
// whether a ChildProcess holds each. A full table leaves a child out: it
// is then ended at its test's end like any other.
constexpr int kGroupSlots = 1024;
std::atomic<pid_t> group_leaders[kGroupSlots];
std::atomic<bool> group_held[kGroupSlots];

std::atomic<pid_t>* SlotOf(pid_t pid) {
    for (std::atomic<pid_t>& slot : group_leaders)
        if (slot.load() == pid) return &slot;
    return nullptr;
}

bool Held(pid_t pid) {
    for (int i = 0; i < kGroupSlots; ++i)
        if (group_leaders[i].load() == pid) return group_held[i].load();
    return false;
}

// The signals that end a test program from the terminal or from outside,
// and what they did before.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The kernel's form of a signal action, for the system call itself.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

void EndGroupsAndDie(int signal) {
    if (getpid() == test_process.load()) {
        for (std::atomic<pid_t>& slot : group_leaders) {
            const pid_t pid = slot.load();
            if (pid > 0) kill(-pid, SIGKILL);
        }
    }
    // The signal again, with its default action, through the kernel
    // itself: a sanitizer's runtime would hold a signal raised inside a
    // handler until the handler returns, and then run this one again.
    const KernelSignalAction by_default{SIG_DFL, 0, nullptr, 0};
    syscall(SYS_rt_sigaction, signal, &by_default, nullptr, sizeof(unsigned long));
    const unsigned long this_signal = 1UL << (signal - 1);
    syscall(SYS_rt_sigprocmask, SIG_UNBLOCK, &this_signal, nullptr, sizeof(unsigned long));
    syscall(SYS_tgkill, getpid(), static_cast<pid_t>(syscall(SYS_gettid)), signal);
}

bool Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            NoteReaped(pid);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        // Not ours any more (reaped by its own holder meanwhile).
        if (got < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

bool BecomeTheTestProcess() {
    test_process.store(getpid());
    started_child.store(false);
    for (const int signal : kEndingSignals) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
        struct sigaction ending {};
        ending.sa_handler = &EndGroupsAndDie;
        sigemptyset(&ending.sa_mask);
        sigaction(signal, &ending, nullptr);
    }
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

bool IsTheTestProcess() { return !started_child.load() && getpid() == test_process.load(); }

void NoteGroupLeader(pid_t pid, bool held) {
    if (pid <= 0) return;
    for (int i = 0; i < kGroupSlots; ++i) {
        pid_t free = 0;
        if (group_leaders[i].compare_exchange_strong(free, pid)) {
            group_held[i].store(held);
            return;
        }
    }
}

void NoteHeld(pid_t pid, bool held) {
    for (int i = 0; i < kGroupSlots; ++i)
        if (pid > 0 && group_leaders[i].load() == pid) group_held[i].store(held);
}

void NoteReaped(pid_t pid) {
    if (pid <= 0) return;
    if (std::atomic<pid_t>* slot = SlotOf(pid)) {
        pid_t expected = pid;
        slot->compare_exchange_strong(expected, 0);
    }
}

std::vector<pid_t> ChildrenOfThisProcess() {
    std::vector<pid_t> children;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return children;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream list(std::string("/proc/self/task/") + entry->d_name + "/children");
        long pid = 0;
        while (list >> pid)
            if (pid > 0) children.push_back(static_cast<pid_t>(pid));
    }
    closedir(tasks);
    std::sort(children.begin(), children.end());
    children.erase(std::unique(children.begin(), children.end()), children.end());
    return children;
}

int EndLeftoverProcesses(bool also_held, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const pid_t own_group = getpgrp();
    int ended = 0;
    for (;;) {
        std::vector<pid_t> children = ChildrenOfThisProcess();
        // A child a ChildProcess still holds is its holder's to end.
        if (!also_held) children.erase(std::remove_if(children.begin(), children.end(), Held), children.end());
        if (children.empty()) return ended;
        for (const pid_t pid : children) {
            // A child unreaped keeps its number: the group it leads is its
            // own, never another's, and never this process's.
            const pid_t group = getpgid(pid);
            if (group == pid && group != own_group) kill(-group, SIGKILL);
            kill(pid, SIGKILL);
        }
        for (const pid_t pid : children)
            if (Reap(pid, deadline)) ++ended;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "kx_test: %zu processes the test left did not end within %lld ms\n",
                         ChildrenOfThisProcess().size(), static_cast<long long>(bound.count()));
            return ended;
        }
    }
}

int RunOutput() {
    const int fd = run_output.load(std::memory_order_relaxed);
    struct stat about {};
    if (fd < 0 || fstat(fd, &about) != 0 || about.st_dev != run_output_device.load(std::memory_order_relaxed) ||
        about.st_ino != run_output_inode.load(std::memory_order_relaxed))
        return -1;
    return fd;
}

void BeginRunOutput() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kx_run_output.XXXXXX";
    const int fd = mkostemp(pattern.data(), O_CLOEXEC | O_APPEND);
    // Nothing is left on the disk: the file lives as long as its descriptor.
    if (fd >= 0) unlink(pattern.c_str());
    // The last one is closed only when it is still this library's.
    const int old = RunOutput();
    run_output.store(-1);
    if (old >= 0) close(old);
    struct stat about {};
    if (fd < 0 || fstat(fd, &about) != 0) {
        std::fprintf(stderr, "kx_test: no run file under %s (%s): the children's output goes nowhere\n",
                     pattern.c_str(), std::strerror(errno));
        if (fd >= 0) close(fd);
        run_output_made.store(true);
        return;
    }
    run_output_device.store(about.st_dev);
    run_output_inode.store(about.st_ino);
    run_output.store(fd);
    run_output_made.store(true);
}

std::string RunOutputTail(size_t limit) {
    const int fd = RunOutput();
    struct stat about {};
    if (fd < 0 || fstat(fd, &about) != 0 || about.st_size <= 0) return "";
    const off_t size = about.st_size;
    const off_t from = size > static_cast<off_t>(limit) ? size - static_cast<off_t>(limit) : 0;
    std::string text(static_cast<size_t>(size - from), '\0');
    const ssize_t got = pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

void EnterChildsOwnGroup(bool own_group) {
    started_child.store(true);
    if (own_group) setpgid(0, 0);
    for (const int signal : kEndingSignals) {
        struct sigaction now {};
        if (sigaction(signal, nullptr, &now) == 0 && now.sa_handler == &EndGroupsAndDie) ::signal(signal, SIG_DFL);
    }
    // A group that is not the terminal's foreground one is stopped when it
    // reads the terminal: a child reads nothing from it.
    if (isatty(STDIN_FILENO)) {
        const int none = open("/dev/null", O_RDONLY);
        if (none >= 0 && none != STDIN_FILENO) {
            dup2(none, STDIN_FILENO);
            close(none);
        }
    }
    if (!run_output_made.load()) return;
    int fd = RunOutput();
    const bool run_file = fd >= 0;
    if (!run_file) fd = open("/dev/null", O_WRONLY);
    if (fd < 0) return;
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (!run_file && fd > STDERR_FILENO) close(fd);
}

}  // namespace kx_test
