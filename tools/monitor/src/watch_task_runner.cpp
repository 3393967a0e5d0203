/*
 * Run polls a snapshot of the registered descriptors and calls the handlers outside the lock, so a
 * handler may itself add or remove tasks without a deadlock. Find looks the handler up again
 * before each call, so a task removed earlier in the same pass is skipped. A descriptor that hangs
 * up gets one more call and is then dropped.
 */
#include "watch_task_runner.h"

namespace vantor::qvx::monitor {

void WatchTaskRunner::AddTask(int fd, Handler handler) {
    std::lock_guard lock(mutex);
    handlers[fd] = std::move(handler);
}

void WatchTaskRunner::RemoveTask(int fd) {
    std::lock_guard lock(mutex);
    handlers.erase(fd);
}

WatchTaskRunner::Handler WatchTaskRunner::Find(int fd) {
    std::lock_guard lock(mutex);
    auto it = handlers.find(fd);
    return it == handlers.end() ? Handler() : it->second;
}

void WatchTaskRunner::Run() {
    while (!stopped.load()) {
        {
            std::lock_guard lock(mutex);
            poll_list.clear();
            for (const auto& entry : handlers)
                poll_list.push_back(pollfd{entry.first, POLLIN | POLLHUP, 0});
        }
        if (poll(poll_list.data(), poll_list.size(), -1) < 1) continue;
        for (const pollfd& entry : poll_list) {
            if (entry.revents & POLLIN) {
                if (Handler handler = Find(entry.fd)) handler(entry.fd);
            }
            if (entry.revents & POLLHUP) {
                if (Handler handler = Find(entry.fd)) {
                    handler(entry.fd);
                    RemoveTask(entry.fd);
                }
            }
        }
    }
}

}  // namespace vantor::qvx::monitor
