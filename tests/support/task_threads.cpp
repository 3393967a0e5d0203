#include "task_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace kx_test {

namespace {

// A thread that has just ended fails the read (ESRCH), which a stream would
// throw from: the file is read by its descriptor.
std::optional<std::string> ReadTaskFile(pid_t tid, const char* file) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/" + file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    if (got < 0) return std::nullopt;
    return text;
}

std::optional<uint64_t> BlockedOf(const std::string& status) {
    const size_t at = status.find("\nSigBlk:");
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

}  // namespace

std::vector<TaskThread> TaskThreads() {
    std::vector<TaskThread> threads;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        TaskThread thread;
        thread.tid = static_cast<pid_t>(std::atoi(entry->d_name));
        const auto name = ReadTaskFile(thread.tid, "comm");
        const auto status = ReadTaskFile(thread.tid, "status");
        const auto blocked = status ? BlockedOf(*status) : std::nullopt;
        if (!name || !blocked) continue;
        thread.name = *name;
        if (!thread.name.empty() && thread.name.back() == '\n') thread.name.pop_back();
        thread.blocked = *blocked;
        threads.push_back(thread);
    }
    ::closedir(dir);
    return threads;
}

std::vector<TaskThread> TaskThreadsNamed(const std::string& name) {
    std::vector<TaskThread> named;
    for (const TaskThread& thread : TaskThreads())
        if (thread.name == name) named.push_back(thread);
    return named;
}

bool TaskThreadAsleep(pid_t tid) {
    const std::optional<std::string> stat = ReadTaskFile(tid, "stat");
    if (!stat) return false;
    // The state follows the command name, which is in parentheses.
    const size_t close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'S';
}

bool AwaitTaskThreadAsleep(pid_t tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!TaskThreadAsleep(tid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::optional<TaskThread> AwaitTaskThread(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::vector<TaskThread> named = TaskThreadsNamed(name);
        if (!named.empty()) return named.front();
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kx_test
