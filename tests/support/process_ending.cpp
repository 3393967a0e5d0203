#include "process_ending.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kx_test {
namespace {

// Read by children between fork and their body: plain words, and the file
// they name is checked by its device and inode before use, so that a test
// that closed the descriptor and opened a file of its own under its number
// never has its children write into that file.
std::atomic<int> run_output{-1};
std::atomic<dev_t> run_output_device{0};
std::atomic<ino_t> run_output_inode{0};

bool Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno == EINTR) continue;
        // Not ours any more (reaped by its own holder meanwhile).
        if (got < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

bool BecomeChildSubreaper() { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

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

int EndLeftoverProcesses(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const pid_t own_group = getpgrp();
    int ended = 0;
    for (;;) {
        const std::vector<pid_t> children = ChildrenOfThisProcess();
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
    if (fd < 0 || fstat(fd, &about) != 0) return;
    run_output_device.store(about.st_dev);
    run_output_inode.store(about.st_ino);
    run_output.store(fd);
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

void EnterChildsOwnGroup() {
    setpgid(0, 0);
    // A group that is not the terminal's foreground one is stopped when it
    // reads the terminal: a child reads nothing from it.
    if (isatty(STDIN_FILENO)) {
        const int none = open("/dev/null", O_RDONLY);
        if (none >= 0 && none != STDIN_FILENO) {
            dup2(none, STDIN_FILENO);
            close(none);
        }
    }
    const int fd = RunOutput();
    if (fd < 0) return;
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
}

}  // namespace kx_test
