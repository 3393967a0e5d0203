#include "qvx/relay/fair_request_queue.h"

#include <algorithm>
#include <cstring>

#include "qvx/task/qvx_release_task.h"
#include "relay/relay_util.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

static_assert(kMaxReleasesWaitingPerClient == kMaxTasksHeldPerClient + kMaxRequestsWaitingPerClient);

namespace {

// A release's task id is that of the task it releases.
constexpr size_t kTaskIdOffset = 72;

bool HasTaskId(const FairRequest& request) {
    return request.len >= static_cast<int32_t>(kTaskIdOffset + sizeof(uint64_t));
}

bool IsRelease(const FairRequest& request) {
    return HasTaskId(request) && relay::ReadField<int32_t>(request.bytes.data(), 0) == kReleaseTaskTypeId;
}

uint64_t TaskIdOf(const FairRequest& request) {
    return relay::ReadField<uint64_t>(request.bytes.data(), kTaskIdOffset);
}

// The entry of a client's requests given out under task_id, or the end.
template <typename Taking>
auto FindTaking(Taking& taking, uint64_t task_id) {
    return std::find_if(taking.begin(), taking.end(), [&](const auto& taken) { return taken.first == task_id; });
}

}  // namespace

FairRequestQueue::Client* FairRequestQueue::ClientLocked(int32_t pid, uint64_t watch) {
    Client& client = clients_[pid];
    if (client.watch == 0) client.watch = watch;
    if (watch == 0 || client.watch == watch) return &client;
    // Left by the process the pid named before, which is being cleared.
    if (watch < client.watch) return nullptr;
    // Watches are numbered in order: an entry of an earlier process, made
    // again by its late request after its cleanup forgot it, would refuse
    // every later process of the pid. It gives way to the later one.
    ForgetLocked(pid);
    Client& later = clients_[pid];
    later.watch = watch;
    return &later;
}

FairRequestQueue::Client* FairRequestQueue::FindLocked(int32_t pid, uint64_t watch) {
    auto it = clients_.find(pid);
    // Forgotten meanwhile, or another process's entry by now.
    if (it == clients_.end() || (watch != 0 && it->second.watch != 0 && it->second.watch != watch)) return nullptr;
    return &it->second;
}

FairRequestQueue::Pushed FairRequestQueue::Push(int32_t pid, int32_t priority, const void* data, int32_t len,
                                                uint64_t watch) {
    if (len < 0 || len > static_cast<int32_t>(kRelayMsgSize)) return Pushed::kRefused;
    std::lock_guard<std::mutex> lock(mutex_);
    Client* found = ClientLocked(pid, watch);
    if (found == nullptr) return Pushed::kRefused;
    Client& client = *found;
    Queued queued{priority, next_order_++, {}};
    queued.request.pid = pid;
    queued.request.priority = priority;
    queued.request.len = len;
    queued.request.watch = watch;
    std::memcpy(queued.request.bytes.data(), data, static_cast<size_t>(len));
    if (IsRelease(queued.request)) {
        const uint64_t task_id = TaskIdOf(queued.request);
        // Its task never started: nothing is left to wait for.
        const auto released = std::remove_if(client.waiting.begin(), client.waiting.end(), [&](const Queued& waiting) {
            return HasTaskId(waiting.request) && TaskIdOf(waiting.request) == task_id;
        });
        if (released != client.waiting.end()) {
            waiting_.fetch_sub(static_cast<size_t>(client.waiting.end() - released), std::memory_order_relaxed);
            client.waiting.erase(released, client.waiting.end());
            std::make_heap(client.waiting.begin(), client.waiting.end());
            return Pushed::kReleasedWaiting;
        }
        if (client.releases >= max_releases_) return Pushed::kRefused;
        ++client.releases;
        waiting_.fetch_add(1, std::memory_order_relaxed);
        if (FindTaking(client.taking, task_id) != client.taking.end()) {
            client.held_releases.push_back(queued.request);
        } else {
            releases_.push_back(queued.request);
        }
        return Pushed::kQueued;
    }
    if (client.waiting.size() >= max_waiting_) return Pushed::kRefused;
    waiting_.fetch_add(1, std::memory_order_relaxed);
    client.waiting.push_back(std::move(queued));
    std::push_heap(client.waiting.begin(), client.waiting.end());
    OfferTurnLocked(pid, client);
    return Pushed::kQueued;
}

bool FairRequestQueue::Pop(FairRequest& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!releases_.empty()) {
        out = releases_.front();
        releases_.pop_front();
        waiting_.fetch_sub(1, std::memory_order_relaxed);
        auto it = clients_.find(out.pid);
        if (it != clients_.end() && it->second.releases > 0) --it->second.releases;
        return true;
    }
    while (!turn_.empty()) {
        const int32_t pid = turn_.front();
        turn_.pop_front();
        auto it = clients_.find(pid);
        if (it == clients_.end()) continue;
        Client& client = it->second;
        client.in_turn = false;
        // In flight may have grown since the client was put in the turn.
        const bool may_take = !client.waiting.empty() && client.in_flight + client.taken < max_in_flight_;
        if (may_take) {
            std::pop_heap(client.waiting.begin(), client.waiting.end());
            out = client.waiting.back().request;
            client.waiting.pop_back();
            waiting_.fetch_sub(1, std::memory_order_relaxed);
            if (HasTaskId(out)) {
                const uint64_t task_id = TaskIdOf(out);
                // Its releases wait until it is registered.
                auto taking = FindTaking(client.taking, task_id);
                if (taking == client.taking.end()) {
                    client.taking.emplace_back(task_id, 1);
                } else {
                    ++taking->second;
                }
                // It counts in flight from here: another receive thread must
                // not take one more of the client's meanwhile.
                ++client.taken;
            }
        }
        // Its next request, if any, waits for the others' turns.
        OfferTurnLocked(pid, client);
        if (may_take) return true;
    }
    return false;
}

void FairRequestQueue::Registered(const FairRequest& request) {
    if (!HasTaskId(request) || IsRelease(request)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Client* found = FindLocked(request.pid, request.watch);
    if (found == nullptr) return;
    Client& client = *found;
    const uint64_t task_id = TaskIdOf(request);
    auto taking = FindTaking(client.taking, task_id);
    if (taking == client.taking.end()) return;
    if (client.taken > 0) --client.taken;
    if (--taking->second == 0) {
        *taking = client.taking.back();
        client.taking.pop_back();
        // The releases that waited for it follow it now, in their order.
        auto held = std::stable_partition(client.held_releases.begin(), client.held_releases.end(),
                                          [&](const FairRequest& release) { return TaskIdOf(release) != task_id; });
        for (auto release = held; release != client.held_releases.end(); ++release) releases_.push_back(*release);
        client.held_releases.erase(held, client.held_releases.end());
    }
    // Refused before it went in flight: its place is free again.
    OfferTurnLocked(request.pid, client);
}

void FairRequestQueue::SetInFlight(int32_t pid, uint64_t watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Its request made the entry: none is made again for a client forgotten
    // meanwhile.
    if (Client* client = FindLocked(pid, watch)) ++client->in_flight;
}

void FairRequestQueue::Answered(int32_t pid, uint64_t watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    Client* client = FindLocked(pid, watch);
    if (client == nullptr) return;
    if (client->in_flight > 0) --client->in_flight;
    OfferTurnLocked(pid, *client);
}

void FairRequestQueue::Forget(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    ForgetLocked(pid);
}

void FairRequestQueue::ForgetLocked(int32_t pid) {
    auto it = clients_.find(pid);
    if (it == clients_.end()) return;
    waiting_.fetch_sub(it->second.waiting.size() + it->second.releases, std::memory_order_relaxed);
    clients_.erase(it);
    turn_.erase_if([pid](int32_t turn) { return turn == pid; });
    releases_.erase_if([pid](const FairRequest& release) { return release.pid == pid; });
}

void FairRequestQueue::OfferTurnLocked(int32_t pid, Client& client) {
    if (client.in_turn || client.waiting.empty() || client.in_flight + client.taken >= max_in_flight_) return;
    client.in_turn = true;
    turn_.push_back(pid);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
