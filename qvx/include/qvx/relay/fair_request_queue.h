// The service's requests between the clients' request queues and their
// handling, by client: clients are served in turn, each with a bounded
// number of requests waiting and in flight, so that what one client sends
// (however much, at whatever message priority) never makes another's
// requests wait behind it or fail. Within a client, higher priority first,
// then first come. A release ends a place and takes none: it goes ahead of
// every turn, past its client's bounds in flight and waiting, and never
// before the task it releases is registered; a release of a task whose
// request still waits takes that request out instead.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qvx/relay/relay_message_queue.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// A request waits while its client has this many in flight.
inline constexpr size_t kMaxRequestsInFlightPerClient = 32;
// A client's requests beyond this many waiting are refused.
inline constexpr size_t kMaxRequestsWaitingPerClient = 64;
// Releases have a bound of their own: one for each task a client may hold
// in the service (kMaxTasksHeldPerClient) and each request it may have
// waiting; more can only name tasks it does not have.
inline constexpr size_t kMaxReleasesWaitingPerClient = 512 + kMaxRequestsWaitingPerClient;

struct FairRequest {
    int32_t pid = 0;
    int32_t priority = 0;
    int32_t len = 0;
    // The watch of the client process it was taken from (0: none named).
    uint64_t watch = 0;
    std::array<uint8_t, kRelayMsgSize> bytes{};
};

// First in, first out over storage that only grows: once it has held as
// many as it holds again, a push allocates nothing.
template <typename T>
class RingQueue {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    T& front() { return slots_[head_]; }
    void push_back(const T& item) {
        if (size_ == slots_.size()) Grow();
        slots_[(head_ + size_) % slots_.size()] = item;
        ++size_;
    }
    void pop_front() {
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    // Keeps the order of those left.
    template <typename Pred>
    size_t erase_if(Pred pred) {
        size_t kept = 0;
        for (size_t i = 0; i < size_; ++i) {
            T& item = slots_[(head_ + i) % slots_.size()];
            if (pred(item)) continue;
            if (kept != i) slots_[(head_ + kept) % slots_.size()] = std::move(item);
            ++kept;
        }
        const size_t erased = size_ - kept;
        size_ = kept;
        return erased;
    }

private:
    void Grow() {
        std::vector<T> grown(slots_.empty() ? 8 : 2 * slots_.size());
        for (size_t i = 0; i < size_; ++i) grown[i] = std::move(slots_[(head_ + i) % slots_.size()]);
        slots_.swap(grown);
        head_ = 0;
    }

    std::vector<T> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
};

class QVX_EXPORT FairRequestQueue {
public:
    FairRequestQueue(size_t max_in_flight = kMaxRequestsInFlightPerClient,
                     size_t max_waiting = kMaxRequestsWaitingPerClient,
                     size_t max_releases = kMaxReleasesWaitingPerClient)
        : max_in_flight_(max_in_flight), max_waiting_(max_waiting), max_releases_(max_releases) {}

    enum class Pushed {
        kQueued,
        // Refused: pid has as many waiting as it may.
        kRefused,
        // A release whose task's request still waited: that request is
        // taken out (it never runs) and the release is to be answered at
        // once, as that of a task released before it ran.
        kReleasedWaiting,
    };
    // Queues a request of pid. The watch is that of the client process it
    // came from; a later process of a pid has a greater watch.
    Pushed Push(int32_t pid, int32_t priority, const void* data, int32_t len, uint64_t watch = 0);
    // The next request, from the next client in turn that may have one more
    // in flight; false when none may. A request of a task (no release) is
    // being taken in from then until Registered.
    bool Pop(FairRequest& out);
    // The request Pop gave out has been registered (or refused): releases of
    // its task that came meanwhile follow it now.
    void Registered(const FairRequest& request);
    // A request of pid goes in flight: called before it can be answered.
    // One of a process of pid that has since been replaced counts for none.
    void SetInFlight(int32_t pid, uint64_t watch = 0);
    // One of pid's requests in flight has ended: answered, or claimed by a
    // release, which leaves it unanswered. As above.
    void Answered(int32_t pid, uint64_t watch = 0);
    // Drops what pid left: its waiting requests and its count in flight.
    void Forget(int32_t pid);
    // Requests waiting, of every client; read without the lock, so that a
    // receive thread may ask at every round.
    size_t Waiting() const { return waiting_.load(std::memory_order_relaxed); }

private:
    struct Queued {
        int32_t priority;
        uint64_t order;
        FairRequest request;
        // The highest priority first, then the first queued: the greatest
        // is the next to take.
        bool operator<(const Queued& other) const {
            return priority != other.priority ? priority < other.priority : order > other.order;
        }
    };
    // What a client has here. An entry stays until its client is forgotten,
    // so that a client's requests allocate nothing once its storage grew to
    // what it holds at most.
    struct Client {
        // A heap by operator< of Queued: the next to take on top.
        std::vector<Queued> waiting;
        size_t in_flight = 0;
        bool in_turn = false;
        // Of the process whose requests these are; 0 until one names it.
        uint64_t watch = 0;
        // Its releases waiting, here or in releases_.
        size_t releases = 0;
        // The task ids of its requests given out and not yet registered,
        // with how many of each, and the releases that wait for one of them
        // to be registered.
        std::vector<std::pair<uint64_t, size_t>> taking;
        std::vector<FairRequest> held_releases;
        // How many were given out: they count among its requests in flight.
        size_t taken = 0;
    };
    // The client's entry for a request of that watch, made when missing or
    // left by an earlier watch of the pid; null when the entry is a later
    // process's. The caller holds mutex_.
    Client* ClientLocked(int32_t pid, uint64_t watch);
    // The client's entry when it is there and of that watch (or of none).
    Client* FindLocked(int32_t pid, uint64_t watch);
    void ForgetLocked(int32_t pid);
    // Puts the client in the turn when it has a request it may take. The
    // caller holds mutex_.
    void OfferTurnLocked(int32_t pid, Client& client);

    const size_t max_in_flight_;
    const size_t max_waiting_;
    const size_t max_releases_;
    std::mutex mutex_;
    std::unordered_map<int32_t, Client> clients_;
    // The clients with a request they may take, in turn.
    RingQueue<int32_t> turn_;
    // The releases of every client that may be taken, first come first.
    RingQueue<FairRequest> releases_;
    uint64_t next_order_ = 0;
    // Changed under mutex_.
    std::atomic<size_t> waiting_{0};
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
