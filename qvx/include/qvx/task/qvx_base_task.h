// The base of every task: id, status with a timestamp per status, error
// code, done callback, waiting, and the fixed relay headers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/recyclable.h"
#include "qvx/utils/serializer.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

enum TaskStatus : uint8_t {
    idle = 0,
    submitted = 1,
    scheduled = 2,
    running = 3,
    done = 4,
    released = 5,
};

inline constexpr int kTaskStatusNum = 6;
inline constexpr size_t kRelayRequestSize = 88;
inline constexpr size_t kRelayResponseSize = 72;

class QVXBaseTask;
using QVXTaskDoneFunc = void (*)(QVXBaseTask* task, int32_t error_code, void* user_data);

class QVX_EXPORT QVXBaseTask : public Serializer, public Recyclable {
public:
    QVXBaseTask();
    ~QVXBaseTask() override;

    int SerializeReq() override;
    int DeSerializeReq(const void* data, int len) override;
    int SerializeRsp() override;
    int DeSerializeRsp(const void* data, int len) override;
    int Release() override;

    virtual const char* GetType();
    // Blocks until the task is finished or released; a limit of 1 ms or
    // more ends the wait with -200002. The waiter holds the use meanwhile.
    virtual int32_t Wait(int timeout_ms);
    virtual int32_t Submit() = 0;
    virtual void SetDone();
    void Reset() override;
    virtual int32_t Register() = 0;
    virtual void Unregister() = 0;
    virtual int32_t GetPriority() const;
    virtual const char* CStr();

    int32_t SetCallback(QVXTaskDoneFunc func, void* user_data);
    // The same, handing out the pair it replaced (left as they are when
    // the call is refused).
    int32_t ReplaceCallback(QVXTaskDoneFunc func, void* user_data, QVXTaskDoneFunc* old_func, void** old_data);
    void GetCallback(QVXTaskDoneFunc* func, void** user_data);
    void ClearCallback();
    // Puts the pair in the slot whatever the task's status, in one locked
    // step with taking out the callback it held, which it returns.
    QVXTaskDoneFunc ExchangeCallback(QVXTaskDoneFunc func, void* user_data);
    uint64_t AssignTaskId();
    // Whether the current use is a process's this one was forked from (it
    // registered or submitted it before the fork): its locks may be held by
    // a thread this process does not have, and its end comes only there.
    // Asks no lock.
    bool OfAnEarlierProcess() const;
    // Marks the current use as this process's.
    void MarkThisProcess();
    // Before a child makes a use of its own in what a process it was forked
    // from used: its locks and its condition are made anew, with nobody in
    // them, and what that process's threads held of the use is forgotten.
    // True when the object was an earlier process's.
    bool TakeOverFromEarlierProcess();

    // A use of a pooled task ends when the last of its parties lets go: its
    // release, each waiter inside Wait and a done callback that runs for it.
    // The parties other than the release hold the use while they need the
    // object; the release gives it back through FreeAfterUse, which returns
    // it to its pool at once or leaves that to the last holder (a program's
    // own object, which no pool keeps, is given back at once). A waiter's
    // hold outlasts its use: the object's next use (Reset, as a host hands
    // its object out again) may begin while a woken waiter of the last one
    // has yet to leave, and a release outside a done callback waits for it
    // whatever use it held. So does a running done callback's, unless the
    // callback released its own task and let go of it there: the next
    // use's release waits for none of such a callback. Each hold gives the
    // number of its use.
    uint32_t HoldUse();
    // A waiter's hold, kept on its stack and listed in the object while it
    // is held: the object's next use may begin before the waiter has left,
    // and then hands it the code its own use ended with.
    struct UseHold {
        uint32_t use = 0;
        bool ended = false;  // the next use began: code is this use's
        int32_t code = 0;
        uint64_t task_id = 0;  // this use's, for the waiter's lines
        UseHold* next = nullptr;
    };
    void HoldUse(UseHold& hold);
    // The same for a caller that holds mutex_ already (its look at the
    // task and its hold in one locked step).
    uint32_t HoldUseLocked() {
        ++use_holders_;
        return use_number_;
    }
    void HoldUseLocked(UseHold& hold) {
        // A submission through a new service draws the id anew meanwhile.
        const uint64_t id = std::atomic_ref<uint64_t>(task_id_).load(std::memory_order_relaxed);
        hold = UseHold{HoldUseLocked(), false, 0, id, use_holds_};
        use_holds_ = &hold;
    }
    // Lets go of a hold of any use (the count spans uses).
    void LetGoOfUse(uint32_t use);
    void LetGoOfUse(UseHold& hold);
    void FreeAfterUse();
    // A running done callback's hold, counted in use_holders_ apart from
    // the waiters' (in its upper half), under mutex_: a release outside the
    // callback waits for its end.
    static constexpr uint32_t kCallbackUse = 1U << 16;
    uint32_t HoldCallbackUseLocked() {
        use_holders_ += kCallbackUse;
        return use_number_;
    }
    void LetGoOfCallbackUse(uint32_t use);
    // FreeAfterUse for a release outside a done callback: it waits until
    // no waiter (of this use or an earlier one) is inside a call on the
    // object and no done callback holds it (of this use, or of an earlier
    // one that did not release its own task), and once it
    // returns the runtime is done with the object (a task of the program's
    // own may go at once).
    void FreeOnceUsesEnded();
    // Wait's wait, for a caller that took its hold on the use already and
    // lets go of it after. It ends also once the use is over, the object
    // handed out again meanwhile, with that use's code.
    int32_t WaitHeld(int timeout_ms, const UseHold& hold);
    // The same, ending also once *ends_too is set (under mutex_, the task's
    // waiters woken): the caller tells that end by it.
    int32_t WaitHeld(int timeout_ms, const UseHold& hold, const std::atomic<bool>* ends_too);

    std::mutex mutex_;
    uint64_t task_id_ = 0;
    // The task-id counter its id was drawn from (TaskIdDisptacher's
    // Generation), 0 when it was drawn from none.
    uint64_t task_id_generation_ = 0;
    int32_t error_code_ = 0;
    TaskStatus status_ = idle;
    uint64_t task_time_[kTaskStatusNum] = {};
    std::condition_variable cond_;
    // Counts the times the task was set done, under mutex_: a waiter looks
    // at it for a while before it parks on cond_.
    std::atomic<uint32_t> done_count_{0};
    // Set, under mutex_, when the task was released from a done callback
    // while it was on its way: SetDone then releases it and gives it back
    // to its pool.
    bool release_when_done_ = false;
    // Set, under mutex_, once the completion (FniTask) has taken the code
    // this use ends with: a cancel that comes after it, before the task is
    // marked done, changes nothing, so that every waiter gets the code the
    // done callback gets.
    bool ending_ = false;
    // Under mutex_: the parties that hold the object (waiters of any use,
    // a running done callback that has not let go), and whether the current
    // use's release came meanwhile.
    uint32_t use_holders_ = 0;
    // Under mutex_: the waiters' holds that asked for their use's code.
    UseHold* use_holds_ = nullptr;
    bool free_when_let_go_ = false;
    // Under mutex_: counts the object's uses, one more at each Reset.
    uint32_t use_number_ = 0;
    // In the service, the watch of its client process under which the
    // request was taken in (see PidfdProcManager): its registration makes
    // no entry for a client whose entry was cleared since. 0 elsewhere.
    uint64_t client_watch_ = 0;
    // In the service, the client pid whose count of requests in flight the
    // task holds, 0 once it holds none: whichever end of the task comes
    // first (its answer, a release that claims it, a failed rebuild) takes
    // it, and lowers the count once.
    std::atomic<int32_t> in_flight_pid_{0};
    // The mark of the process whose use this is (qvx/utils/process_mark.h): set
    // as the use is registered, submitted and posted to a service, 0 until
    // then. A forked child tells its parent's tasks by it, never by where
    // they are at the moment.
    std::atomic<uint64_t> process_mark_{0};
    std::string desc_;
    bool desc_cached_ = false;
    QVXTaskDoneFunc done_cb_ = nullptr;
    void* done_cb_data_ = nullptr;
    std::mutex cb_mutex_;

private:
    // One holder lets go, under mutex_; true when it is to give the object
    // back.
    bool LetGoOfUseLocked();
};

// Completes a finished task: trace, done status and waiters, then callback.
QVX_EXPORT void FniTask(QVXBaseTask* task);

// True on a thread while it runs a done callback: it may be the thread that
// would have to finish the task it waits for.
QVX_EXPORT bool InsideDoneCallback();

// For a release of task inside a done callback the calling thread runs for
// it: the callback lets go of its hold on the use here, before the release
// ends the use, and touches nothing of the object after it returns (the
// program may reuse or destroy its own object at once). Nothing for an
// object a pool keeps, which goes back once the callback returned, on any
// other thread, or for another task.
QVX_EXPORT void LetGoOfOwnCallbackUse(QVXBaseTask* task);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
