// The two halves of a submission through a task handle, and the hold by
// which a release waits until the submitting call has let go of its task.
#pragma once

#include <cstdint>

#include "kx_qvx.h"
#include "qvx/task/qvx_task.h"

namespace vantor::qvx {

// Marks the submission of one task by the calling thread as under way, from
// its acceptance until the object goes.
class SubmissionHold {
public:
    SubmissionHold();
    ~SubmissionHold();
    SubmissionHold(const SubmissionHold&) = delete;
    SubmissionHold& operator=(const SubmissionHold&) = delete;

    // True when the task was released on this thread while the submission
    // was under way (by a done callback run inside it): the submitting call
    // must not touch the task any more.
    bool ReleasedHere() const { return released_here_; }

private:
    friend int32_t AcceptSubmission(QVXTask* task, const kxQVXSchedParam* param, SubmissionHold* hold);
    friend void AwaitSubmission(QVXTask* task);

    QVXTask* task_ = nullptr;  // set once the submission is accepted
    SubmissionHold* outer_;    // the thread's enclosing submission, if any
    bool released_here_ = false;
};

// Checks the status and the parameters and, in the same locked step, copies
// the parameters in, marks the task submitted and arms the hold; a refusal
// leaves the task untouched.
int32_t AcceptSubmission(QVXTask* task, const kxQVXSchedParam* param, SubmissionHold* hold);

// Hands an accepted task on; the task is not read after its Submit.
int32_t SubmitAccepted(QVXTask* task);

// Returns once no submission of the task is under way on another thread. A
// submission under way on this thread (the release comes from inside it) is
// told that its task is gone instead.
void AwaitSubmission(QVXTask* task);

}  // namespace vantor::qvx
