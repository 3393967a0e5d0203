// What the calling thread is inside of among the task calls, kept in one
// thread-local record: the library's thread storage is reached through a
// call of the dynamic linker at each look-up, so a wait that needs two of
// these makes one look-up for both and keeps the record's address.
#pragma once

#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

struct CallbackFrame;

struct ThisThreadTaskCalls {
    // The done callbacks the thread runs, nested, the innermost first.
    CallbackFrame* running_callback = nullptr;
    // The task whose kxQVXWaitTaskDone the thread is inside, or null:
    // marked from the wait's first step to its last, for a release of the
    // task by a signal handler on this thread, which cannot wait for that
    // wait (see kxQVXReleaseTask); null again while a done callback runs
    // nested in that wait.
    const void* waited_task = nullptr;

    bool InsideDoneCallback() const { return running_callback != nullptr; }
};

// Out of line: the compiler would look the record up again after each call
// rather than keep its address.
ThisThreadTaskCalls& TaskCallsOfThisThread();

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
