// Task ids: one counter per process, or in relay mode one counter in shared
// memory that the service creates and every client maps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qvx/utils/qvx_export.h"
#include "qvx/utils/process_static.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// The name the service creates the counter under and its clients open, from
// the table of fixed names (a test build may give it the tests' prefix).
QVX_EXPORT std::string UniqueTaskIdShmName();

class QVX_EXPORT BaseUniqueIdAssign {
public:
    virtual ~BaseUniqueIdAssign() = default;
    // The counter value before this call's increment.
    virtual uint64_t Assign() = 0;
};

class QVX_EXPORT UniqueIdAssignInProcess : public BaseUniqueIdAssign {
public:
    uint64_t Assign() override;

private:
    std::atomic<uint64_t> counter_{0};
};

class QVX_EXPORT UniqueIdAssignCrossProcess : public BaseUniqueIdAssign {
public:
    UniqueIdAssignCrossProcess() = default;
    ~UniqueIdAssignCrossProcess() override;
    UniqueIdAssignCrossProcess(const UniqueIdAssignCrossProcess&) = delete;
    UniqueIdAssignCrossProcess& operator=(const UniqueIdAssignCrossProcess&) = delete;
    // Creates (service) or opens (client) and maps the shared counter.
    bool Init(const char* name, bool create);
    uint64_t Assign() override;
    // Whether the service's counter is still the one at its name.
    bool Named() const;
    // Removes its name while it is still this counter's; the mapping stays.
    void Unname();
    // The counter's value: every id drawn from it so far is at most this.
    uint64_t Drawn() const;
    // Raises the counter to floor when it is below: the ids drawn from it
    // from now on are above floor.
    void RaiseTo(uint64_t floor);
    // Why the last Init failed, as what to say after "not started:".
    const std::string& Fault() const { return fault_; }

private:
    std::atomic<uint64_t>* counter_ = nullptr;
    std::string name_;
    // The service's counter, held open to tell at the exit whether the
    // name is still this one (-1 in a client).
    int held_ = -1;
    std::string fault_;
};

class QVX_EXPORT TaskIdDisptacher {
public:
    static TaskIdDisptacher& GetInstance();
    // Initialises on the first call and after every failed attempt.
    bool IsInited();
    bool Init();
    // A fork takes the lock and lets go of it in the parent and the child
    // (utils/fork_locks.def).
    std::mutex& ForkLock() { return mutex_; }
    std::shared_ptr<BaseUniqueIdAssign> GetAssigner();
    // A relay client reconnected to a new service: its ids come from that
    // service's counter from now on. True also when none was opened yet.
    bool Reopen();
    // A relay client whose session found no service: ids are not drawn,
    // and the cause was logged once already.
    bool NoService() const { return no_service_.load(std::memory_order_relaxed); }
    // In the service: true while its counter is the one at its name (or it
    // has none of its own yet).
    bool ServiceCounterNamed();
    // In the service: makes its counter anew at its name, replacing what
    // another service left there, and draws ids from it from now on.
    bool RenewServiceCounter();
    // In the service, at its stop: removes its counter's name while it is
    // still its own; ids are still drawn from the mapping.
    void ReleaseServiceCounter();
    // At the process's exit: as at the service's stop.
    void EndAtExit() { ReleaseServiceCounter(); }
    // Why the last failed Init failed ("its task-id counter ... is not a
    // shared-memory object but a directory that is not empty"), or empty.
    std::string Fault();
    // Counts the counters opened: an id drawn under another number (or
    // under none, 0) may repeat one of the current counter's.
    uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

    TaskIdDisptacher(const TaskIdDisptacher&) = delete;
    TaskIdDisptacher& operator=(const TaskIdDisptacher&) = delete;

private:
    friend ProcessStatic<TaskIdDisptacher>;
    TaskIdDisptacher() = default;
    ~TaskIdDisptacher() = default;

    std::shared_ptr<BaseUniqueIdAssign> assigner_;
    std::atomic<bool> inited_{false};
    std::atomic<bool> no_service_{false};
    std::atomic<uint64_t> generation_{0};
    // Held for short steps only: the assigner's swaps and the fault's.
    std::mutex mutex_;
    // The service's Init, one at a time.
    std::mutex service_init_mutex_;
    std::string fault_;  // under mutex_
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
