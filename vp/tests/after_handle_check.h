// Runs a step once, on the calling thread, where a call named by the
// library's test seam has checked its task handle: a release and the
// pool's next take of the object land between the check and what the call
// does with the task.
#pragma once

#include <cstring>
#include <functional>
#include <utility>

#include "qvx/task/qvx_task.h"

namespace vp_test {

class AfterHandleCheck {
public:
    AfterHandleCheck(const char* call, std::function<void()> step) : call_(call), step_(std::move(step)) {
        current_ = this;
        vantor::qvx::SetHandleCheckedHookForTest(Hook);
    }
    ~AfterHandleCheck() {
        vantor::qvx::SetHandleCheckedHookForTest(nullptr);
        current_ = nullptr;
    }
    AfterHandleCheck(const AfterHandleCheck&) = delete;
    AfterHandleCheck& operator=(const AfterHandleCheck&) = delete;

    bool Ran() const { return ran_; }

private:
    static void Hook(const char* call) {
        AfterHandleCheck* self = current_;
        if (self == nullptr || self->ran_ || std::strcmp(call, self->call_) != 0) return;
        self->ran_ = true;
        self->step_();
    }

    // Set and used on the test's own thread only.
    static inline AfterHandleCheck* current_ = nullptr;
    const char* call_;
    std::function<void()> step_;
    bool ran_ = false;
};

}  // namespace vp_test
