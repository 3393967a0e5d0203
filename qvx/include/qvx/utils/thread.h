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
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT Thread {
public:
    // The body runs once the policy, priority and affinity are applied: a
    // body that asks for its own policy sees the one it runs under. The
    // thread blocks the process's asynchronous signals and carries its
    // name. Without a thread (the host is at its limit of them) thread_
    // stays empty and the failure is logged: the owner goes on without it.
    template <typename F, typename... Args>
    Thread(const char* name, int priority, int policy, const std::vector<int>& cpus, F&& f, Args&&... args)
        : name_(name != nullptr ? name : "QVX_THREAD") {
        std::promise<void> applied;
        std::shared_future<void> set_up = applied.get_future().share();
        if (!Start(std::function<void()>(
                [set_up, body = std::forward<F>(f), ... body_args = std::forward<Args>(args)]() mutable {
                    set_up.wait();
                    std::invoke(std::move(body), std::move(body_args)...);
                })))
            return;
        Setup(priority, policy, cpus);
        applied.set_value();
    }
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Started() const { return thread_ != nullptr; }

    // Joins the thread. Called on the thread itself, which can only be an
    // exit() from its body (a host's done callback) running the destructor
    // of its owner, it lets the thread go instead: its join would wait for
    // itself, and the process ends with the exit.
    void Join() {
        if (!thread_ || !thread_->joinable()) return;
        if (thread_->get_id() == std::this_thread::get_id()) {
            thread_->detach();
        } else {
            thread_->join();
        }
    }

    std::shared_ptr<std::thread> thread_;
    std::string name_;

private:
    bool Start(std::function<void()> body);
    void Setup(int priority, int policy, const std::vector<int>& cpus);
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
