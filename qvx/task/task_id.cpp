#include "qvx/task/task_id.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvx/relay/relay_message_queue.h"
#include "qvx/utils/configuration.h"
#include "relay/client_session_hook.h"
#include "relay/fixed_name.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {

namespace {

// A client looks for the running service's counter this many times, this
// far apart, while a new service replaces a dead one's.
constexpr int kCounterChecks = 20;
constexpr long kCounterCheckMs = 100;

// Opens the counter that the running service created: a dead service's
// stays until a new one replaces it, and ids drawn from it repeat others'.
// Each failure is logged here, with its own cause.
int OpenServiceCounter(const char* name) {
    for (int check = 0;; ++check) {
        const int fd = shm_open(name, O_RDWR, 0666);
        if (fd < 0) {
            const int e = errno;
            QVX_LOGE("shm_open failed, error: {}, errno {}.", std::strerror(e), e);
            return -1;
        }
        if (ServerMessageQueues::IsServiceCounter(fd)) return fd;
        close(fd);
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
        // that took the lock path after its file went made its own.
        const int named = shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
        if (named >= 0) {
            if (relay::SameFile(held_, named)) shm_unlink(name_.c_str());
            close(named);
        }
        close(held_);
    }
}

bool UniqueIdAssignCrossProcess::Init(const char* name, bool create) {
    static_assert(sizeof(std::atomic<uint64_t>) == sizeof(uint64_t));
    int fd = -1;
    if (create) {
        fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, kRelayFileMode);
        if (fd < 0 && errno == EEXIST) {
            // Left by an earlier run that did not end cleanly.
            shm_unlink(name);
            fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, kRelayFileMode);
        }
        if (fd < 0) {
            const int e = errno;
            QVX_LOGE("shm_open failed, error: {}, errno {}.", std::strerror(e), e);
            return false;
        }
        // Clients of the service's group open it read-write, whatever the
        // service's umask.
        fchmod(fd, kRelayFileMode);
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
        return false;
    }
    void* p = mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (!create) close(fd);
    if (p == MAP_FAILED) {
        int e = errno;
        QVX_LOGE("mmap failed, error: {}, errno {}.", std::strerror(e), e);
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

std::string UniqueTaskIdShmName() { return relay::FixedName(kUniqueTaskIdShmName); }

TaskIdDisptacher& TaskIdDisptacher::GetInstance() {
    static TaskIdDisptacher instance;
    return instance;
}

bool TaskIdDisptacher::IsInited() {
    if (inited_.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (inited_.load(std::memory_order_acquire)) return true;
    bool ok = Init();
    if (ok) generation_.fetch_add(1, std::memory_order_release);
    inited_.store(ok, std::memory_order_release);
    return ok;
}

bool TaskIdDisptacher::Init() {
    const Configuration& config = Configuration::GetInstance();
    if (!config.relay_mode_) {
        assigner_ = std::make_shared<UniqueIdAssignInProcess>();
        return true;
    }
    // A client that found no service has said so and fails each task at
    // once: no counter of a service is looked for.
    if (!config.is_service_ && !EnsureClientSession()) {
        no_service_.store(true, std::memory_order_relaxed);
        return false;
    }
    auto cross = std::make_shared<UniqueIdAssignCrossProcess>();
    if (!cross->Init(UniqueTaskIdShmName().c_str(), config.is_service_)) return false;
    assigner_ = cross;
    return true;
}

bool TaskIdDisptacher::Reopen() {
    const Configuration& config = Configuration::GetInstance();
    if (!config.relay_mode_ || config.is_service_ || !inited_.load(std::memory_order_acquire)) return true;
    auto cross = std::make_shared<UniqueIdAssignCrossProcess>();
    if (!cross->Init(UniqueTaskIdShmName().c_str(), false)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    assigner_ = cross;
    // After the counter: an id drawn under this number is of this counter.
    generation_.fetch_add(1, std::memory_order_release);
    return true;
}

std::shared_ptr<BaseUniqueIdAssign> TaskIdDisptacher::GetAssigner() {
    std::lock_guard<std::mutex> lock(mutex_);
    return assigner_;
}

}  // namespace vantor::qvx
