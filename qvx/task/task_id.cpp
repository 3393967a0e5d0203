#include "qvx/task/task_id.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "qvx/relay/relay_message_queue.h"
#include "qvx/utils/configuration.h"
#include "relay/client_session_hook.h"
#include "qvx/relay/fixed_name.h"
#include "relay/queue_limit_hint.h"
#include "relay/relay_util.h"
#include "utils/fork_locks.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// A client looks for the running service's counter this many times, this
// far apart, while a new service replaces a dead one's.
constexpr int kCounterChecks = 20;
constexpr long kCounterCheckMs = 100;

// The ids cross draws next come after every id left drew, when left is a
// counter too.
void RaiseAfter(UniqueIdAssignCrossProcess& cross, const BaseUniqueIdAssign* left) {
    const auto* old = dynamic_cast<const UniqueIdAssignCrossProcess*>(left);
    if (old != nullptr) cross.RaiseTo(old->Drawn());
}

// Opens the counter that the running service created: a dead service's
// stays until a new one replaces it, and ids drawn from it repeat others'.
// Each failure is logged here, with its own cause.
int OpenServiceCounter(const char* name) {
    using Check = ServerMessageQueues::CounterCheck;
    for (int check = 0;; ++check) {
        // What an earlier step met is no cause of this open's failure.
        relay::TakeDescriptorLimitHint();
        std::string why;
        const int fd = OpenFixed(FixedNameId::kTaskIdCounter, name, O_RDWR, &why);
        if (fd < 0) {
            const int e = errno;
            QVX_LOGE("shm_open failed, error: {}, errno {}.", std::strerror(e), e);
            QVX_LOGE("task id counter {} {}.", SharedMemoryFile(name), why);
            if (const std::string hint = relay::TakeDescriptorLimitHint(); !hint.empty()) QVX_LOGE("{}", hint);
            return -1;
        }
        const Check found = ServerMessageQueues::CheckServiceCounter(fd);
        if (found == Check::kServices) return fd;
        close(fd);
        // Said by the check; looking again meets the same limit.
        if (found == Check::kAtTheDescriptorLimit) return -1;
        if (check + 1 == kCounterChecks) {
            QVX_LOGE("task id counter {} is not the running relay server's.", name);
            return -1;
        }
        relay::SleepMs(kCounterCheckMs);
    }
}

}  // namespace

uint64_t UniqueIdAssignInProcess::Assign() { return counter_.fetch_add(1, std::memory_order_seq_cst); }

UniqueIdAssignCrossProcess::~UniqueIdAssignCrossProcess() {
    if (counter_ != nullptr) munmap(counter_, sizeof(uint64_t));
    if (held_ >= 0) {
        // Only while the name is still its own counter: a newer service
        // that took the lock path after its file went made its own. Looked
        // at, not opened: whatever is put there (a FIFO) is never waited on.
        Unname();
        close(held_);
    }
}

void UniqueIdAssignCrossProcess::Unname() {
    if (Named()) shm_unlink(name_.c_str());
}

bool UniqueIdAssignCrossProcess::Named() const { return NamesFileOf(SharedMemoryFile(name_), held_); }

uint64_t UniqueIdAssignCrossProcess::Drawn() const {
    return counter_ == nullptr ? 0 : counter_->load(std::memory_order_seq_cst);
}

void UniqueIdAssignCrossProcess::RaiseTo(uint64_t floor) {
    if (counter_ == nullptr) return;
    uint64_t now = counter_->load(std::memory_order_seq_cst);
    while (now < floor && !counter_->compare_exchange_weak(now, floor, std::memory_order_seq_cst)) {
    }
}

bool UniqueIdAssignCrossProcess::Init(const char* name, bool create) {
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
    int fd = -1;
    fault_.clear();
    if (create) {
        // Made anew with exactly its mode, replacing what an earlier run
        // left (never followed); a directory that is not empty stays.
        std::string why;
        fd = OpenFixed(FixedNameId::kTaskIdCounter, name, O_RDWR | O_CREAT, &why);
        if (fd < 0) {
            const int e = errno;
            QVX_LOGE("shm_open failed, error: {}, errno {}.", std::strerror(e), e);
            QVX_LOGE("task id counter {} {}.", SharedMemoryFile(name), why);
            fault_ = "its task-id counter " + SharedMemoryFile(name) + " " + why;
            return false;
        }
    } else {
        fd = OpenServiceCounter(name);
        if (fd < 0) return false;
    }
    name_ = name;
    // The service keeps its counter's descriptor, to know at the exit (or at
    // a start that fails here) whether the name is still its own.
    if (create) held_ = fd;
    if (create && ftruncate(fd, sizeof(uint64_t)) != 0) {
        int e = errno;
        QVX_LOGE("ftruncate failed, error: {}, errno {}.", std::strerror(e), e);
        fault_ = "its task-id counter " + SharedMemoryFile(name) + " can not be sized: " + std::strerror(e);
        return false;
    }
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (!create) close(fd);
    if (p == MAP_FAILED) {
        int e = errno;
        QVX_LOGE("mmap failed, error: {}, errno {}.", std::strerror(e), e);
        fault_ = "its task-id counter " + SharedMemoryFile(name) + " can not be mapped: " + std::strerror(e);
        return false;
    }
    counter_ = static_cast<std::atomic<uint64_t>*>(p);
    if (create) counter_->store(0);
    return true;
}

uint64_t UniqueIdAssignCrossProcess::Assign() {
    if (counter_ == nullptr) return 0;
    return counter_->fetch_add(1, std::memory_order_seq_cst);
}

std::string UniqueTaskIdShmName() { return FixedPath(FixedNameId::kTaskIdCounter); }

TaskIdDisptacher& TaskIdDisptacher::GetInstance() {
    static ProcessStatic<TaskIdDisptacher> instance;
    return instance.Get();
}

bool TaskIdDisptacher::IsInited() {
    if (inited_.load(std::memory_order_acquire)) return true;
    return Init();
}

bool TaskIdDisptacher::Init() {
    const Configuration& config = Configuration::GetInstance();
    // The service makes its counter anew at its name, which two makers at
    // once would take from each other: one at a time. Elsewhere the counter
    // is made without a lock held, which a fork takes (and a child would
    // find held by a thread it does not have): a client's looks for its
    // service take seconds, and what logs takes the log library's locks.
    // Two first calls at once may each make one; the first made is kept.
    std::unique_lock<std::mutex> service_init(service_init_mutex_, std::defer_lock);
    if (config.relay_mode_ && config.is_service_) service_init.lock();
    if (inited_.load(std::memory_order_acquire)) return true;
    std::shared_ptr<BaseUniqueIdAssign> made;
    std::string fault;
    if (!config.relay_mode_) {
        made = std::make_shared<UniqueIdAssignInProcess>();
    } else if (!config.is_service_ && !EnsureClientSession()) {
        // A client that found no service has said so and fails each task
        // at once: no counter of a service is looked for.
        no_service_.store(true, std::memory_order_relaxed);
        return false;
    } else {
        auto cross = std::make_shared<UniqueIdAssignCrossProcess>();
        if (cross->Init(UniqueTaskIdShmName().c_str(), config.is_service_)) {
            made = std::move(cross);
        } else {
            fault = cross->Fault();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!made) {
        fault_ = std::move(fault);
        return false;
    }
    if (inited_.load(std::memory_order_acquire)) return true;
    assigner_ = std::move(made);
    generation_.fetch_add(1, std::memory_order_release);
    inited_.store(true, std::memory_order_release);
    return true;
}

bool TaskIdDisptacher::Reopen() {
    const Configuration& config = Configuration::GetInstance();
    if (!config.relay_mode_ || config.is_service_ || !inited_.load(std::memory_order_acquire)) return true;
    auto cross = std::make_shared<UniqueIdAssignCrossProcess>();
    if (!cross->Init(UniqueTaskIdShmName().c_str(), false)) return false;
    // The tasks this client kept in a service keep their ids: the ids it
    // draws now come after every id it drew from the counters before (the
    // one it leaves is at or above each of them), so that none repeats in
    // the service it is back with after another one went. Raised before any
    // of its threads can draw from it, and once more after the swap for a
    // draw that took the old one meanwhile.
    std::shared_ptr<BaseUniqueIdAssign> left = GetAssigner();
    RaiseAfter(*cross, left.get());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left = std::exchange(assigner_, cross);
    }
    RaiseAfter(*cross, left.get());
    return true;
}

bool TaskIdDisptacher::ServiceCounterNamed() {
    // Looked at outside the lock: a look at a path is no short step.
    const std::shared_ptr<BaseUniqueIdAssign> assigner = GetAssigner();
    const auto* cross = dynamic_cast<const UniqueIdAssignCrossProcess*>(assigner.get());
    return cross == nullptr || cross->Named();
}

bool TaskIdDisptacher::RenewServiceCounter() {
    const Configuration& config = Configuration::GetInstance();
    if (!config.relay_mode_ || !config.is_service_) return false;
    auto cross = std::make_shared<UniqueIdAssignCrossProcess>();
    if (!cross->Init(UniqueTaskIdShmName().c_str(), true)) return false;
    std::shared_ptr<BaseUniqueIdAssign> replaced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Its clients' tasks registered under ids of the counter it replaces
        // live on: the new one starts after every id that one gave.
        RaiseAfter(*cross, assigner_.get());
        replaced = std::exchange(assigner_, cross);
        // After the counter: an id drawn under this number is of this counter.
        generation_.fetch_add(1, std::memory_order_release);
    }
    // Its end (a look at its name) comes after the lock.
    return true;
}

void TaskIdDisptacher::ReleaseServiceCounter() {
    const std::shared_ptr<BaseUniqueIdAssign> assigner = GetAssigner();
    if (auto* cross = dynamic_cast<UniqueIdAssignCrossProcess*>(assigner.get())) cross->Unname();
}

std::string TaskIdDisptacher::Fault() {
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_;
}

std::shared_ptr<BaseUniqueIdAssign> TaskIdDisptacher::GetAssigner() {
    std::lock_guard<std::mutex> lock(mutex_);
    return assigner_;
}

// A child draws its ids from the counter its parent drew them from: the
// lock is held across a fork, and found free there.
void TakeForForkTaskIdDispatcher() { TakeForFork(TaskIdDisptacher::GetInstance().ForkLock()); }
void InChildAfterForkTaskIdDispatcher() {}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
