// The two halves of a submission through a task handle, and the hold by
// which a release waits until the submitting call has let go of its task.
#pragma once

#include <cstdint>

#include "kx_qvx.h"
#include "qvx/task/qvx_task.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Marks the submission of one task by the calling thread as under way, from
// its acceptance until the task finishes, is released on this thread, or the
// object goes, whichever comes first.
class SubmissionHold {
public:
    SubmissionHold();
    ~SubmissionHold();
    SubmissionHold(const SubmissionHold&) = delete;
    SubmissionHold& operator=(const SubmissionHold&) = delete;

private:
    friend int32_t AcceptSubmission(QVXTask* task, const kxQVXSchedParam* param, SubmissionHold* hold);
    friend void AwaitSubmission(QVXTask* task);
    friend void LetGoOfSubmission(QVXTask* task);
    friend void UndoFailedSubmission(QVXTask* task, const SubmissionHold& hold);
    friend void InChildAfterForkSubmissionHolds();

    // Disarms the hold; the caller holds the lock of its task's stripe.
    void DisarmLocked();

    QVXTask* task_ = nullptr;  // set once the submission is accepted, by the owning thread only
    uint32_t submission_ = 0;  // the task's submission count then
    bool armed_ = false;       // under the lock of the task's stripe
    // The thread's list of them, its address kept: each look-up of the
    // library's thread storage is a call of the dynamic linker.
    SubmissionHold** const slot_;
    SubmissionHold* outer_;    // the thread's enclosing submission, if any
};

// Checks the status and the parameters and, in the same locked step, copies
// the parameters in, marks the task submitted and arms the hold; a refusal
// leaves the task untouched.
int32_t AcceptSubmission(QVXTask* task, const kxQVXSchedParam* param, SubmissionHold* hold);

// Hands an accepted task on; the task is not read after its Submit.
int32_t SubmitAccepted(QVXTask* task);

// Returns once no submission of the task is under way on another thread. A
// submission under way on this thread (the release comes from inside it)
// lets go of its task instead.
void AwaitSubmission(QVXTask* task);

// Called as the task finishes, before it is marked done: from then on the
// submitting call no longer holds it, so that a release waits for no more
// than the task (a done callback inside the submission may take as long as
// it likes, and may itself release other tasks).
void LetGoOfSubmission(QVXTask* task);

// After a Submit that failed: the task goes back to idle, so that it can be
// submitted again, unless it is no longer in this submission's use
// (released, or handed out and submitted again, meanwhile).
void UndoFailedSubmission(QVXTask* task, const SubmissionHold& hold);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
