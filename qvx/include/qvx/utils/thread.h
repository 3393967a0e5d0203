// A named worker thread with its scheduling priority, policy and CPU
// affinity applied.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVX_EXPORT Thread {
public:
    // The body runs once the policy, priority and affinity are applied: a
    // body that asks for its own policy sees the one it runs under.
    template <typename F, typename... Args>
    Thread(const char* name, int priority, int policy, const std::vector<int>& cpus, F&& f, Args&&... args)
        : name_(name != nullptr ? name : "QVX_THREAD") {
        std::promise<void> applied;
        std::shared_future<void> set_up = applied.get_future().share();
        thread_ = std::make_shared<std::thread>(
            [set_up, body = std::forward<F>(f), ... body_args = std::forward<Args>(args)]() mutable {
                set_up.wait();
                std::invoke(std::move(body), std::move(body_args)...);
            });
        Setup(priority, policy, cpus);
        applied.set_value();
    }
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    std::shared_ptr<std::thread> thread_;
    std::string name_;

private:
    void Setup(int priority, int policy, const std::vector<int>& cpus);
};

}  // namespace vantor::qvx
