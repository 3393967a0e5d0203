// The monitor's event loop: waits on every registered descriptor and calls
// its handler when it is readable or hung up.
#pragma once

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace vantor::qvx::monitor {

class WatchTaskRunner {
public:
    using Handler = std::function<void(int)>;

    void AddTask(int fd, Handler handler);
    void RemoveTask(int fd);
    void Stop() { stopped.store(true); }
    void Run();

private:
    Handler Find(int fd);

    std::vector<pollfd> poll_list;
    std::mutex mutex;
    std::unordered_map<int, Handler> handlers;
    std::atomic<bool> stopped{false};
};

}  // namespace vantor::qvx::monitor
