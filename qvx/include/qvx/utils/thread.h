// A named worker thread with its scheduling priority, policy and CPU
// affinity applied.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {

class QVX_EXPORT Thread {
public:
    template <typename F, typename... Args>
    Thread(const char* name, int priority, int policy, const std::vector<int>& cpus, F&& f, Args&&... args)
        : thread_(std::make_shared<std::thread>(std::forward<F>(f), std::forward<Args>(args)...)),
          name_(name != nullptr ? name : "QVX_THREAD") {
        Setup(priority, policy, cpus);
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
