#include "qvx/relay/fair_request_queue.h"

#include <algorithm>
#include <cstring>

#include "qvx/task/qvx_release_task.h"
#include "relay/relay_util.h"

namespace vantor::qvx {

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

}  // namespace

FairRequestQueue::Client* FairRequestQueue::ClientLocked(int32_t pid, uint64_t watch) {
    Client& client = clients_[pid];
    if (client.watch == 0) client.watch = watch;
    return watch == 0 || client.watch == watch ? &client : nullptr;
}

FairRequestQueue::Pushed FairRequestQueue::Push(int32_t pid, int32_t priority, const void* data, int32_t len,
                                                uint64_t watch) {
    if (len < 0 || len > static_cast<int32_t>(kRelayMsgSize)) return Pushed::kRefused;
    std::lock_guard<std::mutex> lock(mutex_);
    Client* found = ClientLocked(pid, watch);
    // Left by the process the pid named before, which is being cleared.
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
        auto target = client.waiting_tasks.find(task_id);
        if (target != client.waiting_tasks.end()) {
            // Its task never started: nothing is left to wait for.
            for (const auto& request : target->second) client.waiting.erase(request);
            waiting_ -= target->second.size();
            client.waiting_tasks.erase(target);
            if (IdleLocked(client) && !client.in_turn) clients_.erase(pid);
            return Pushed::kReleasedWaiting;
        }
        if (client.releases >= max_releases_) return Pushed::kRefused;
        ++client.releases;
        ++waiting_;
        if (client.taking.count(task_id) != 0) {
            client.held_releases[task_id].push_back(queued.request);
        } else {
            releases_.push_back(queued.request);
        }
        return Pushed::kQueued;
    }
    if (client.waiting.size() >= max_waiting_) return Pushed::kRefused;
    ++waiting_;
    const bool has_task_id = HasTaskId(queued.request);
    const uint64_t task_id = has_task_id ? TaskIdOf(queued.request) : 0;
    auto placed = client.waiting.insert(std::move(queued)).first;
    if (has_task_id) client.waiting_tasks[task_id].push_back(placed);
    OfferTurnLocked(pid, client);
    return Pushed::kQueued;
}

bool FairRequestQueue::Pop(FairRequest& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!releases_.empty()) {
        out = releases_.front();
        releases_.pop_front();
        --waiting_;
        auto it = clients_.find(out.pid);
        if (it != clients_.end() && it->second.releases > 0) {
            --it->second.releases;
            EraseIfIdleLocked(it);
        }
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
            auto next = std::prev(client.waiting.end());
            out = next->request;
            if (HasTaskId(out)) {
                const uint64_t task_id = TaskIdOf(out);
                auto target = client.waiting_tasks.find(task_id);
                if (target != client.waiting_tasks.end()) {
                    std::erase(target->second, next);
                    if (target->second.empty()) client.waiting_tasks.erase(target);
                }
                // Its releases wait until it is registered.
                ++client.taking[task_id];
                // It counts in flight from here: another receive thread must
                // not take one more of the client's meanwhile.
                ++client.taken;
            }
            client.waiting.erase(next);
            --waiting_;
        }
        if (IdleLocked(client)) {
            // Nothing of it is left to keep.
            clients_.erase(it);
        } else {
            // Its next request, if any, waits for the others' turns.
            OfferTurnLocked(pid, client);
        }
        if (may_take) return true;
    }
    return false;
}

void FairRequestQueue::Registered(const FairRequest& request) {
    if (!HasTaskId(request) || IsRelease(request)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(request.pid);
    // Forgotten meanwhile, or another process's entry by now.
    if (it == clients_.end() || (request.watch != 0 && it->second.watch != 0 && it->second.watch != request.watch)) {
        return;
    }
    Client& client = it->second;
    const uint64_t task_id = TaskIdOf(request);
    auto taking = client.taking.find(task_id);
    if (taking == client.taking.end()) return;
    if (client.taken > 0) --client.taken;
    if (--taking->second == 0) {
        client.taking.erase(taking);
        auto held = client.held_releases.find(task_id);
        if (held != client.held_releases.end()) {
            releases_.insert(releases_.end(), held->second.begin(), held->second.end());
            client.held_releases.erase(held);
        }
    }
    if (IdleLocked(client) && !client.in_turn) {
        clients_.erase(it);
        return;
    }
    // Refused before it went in flight: its place is free again.
    OfferTurnLocked(request.pid, client);
}

void FairRequestQueue::SetInFlight(int32_t pid, uint64_t watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Client* client = ClientLocked(pid, watch)) ++client->in_flight;
}

void FairRequestQueue::Answered(int32_t pid, uint64_t watch) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(pid);
    // A client forgotten meanwhile, or one that has since been replaced.
    if (it == clients_.end() || (watch != 0 && it->second.watch != 0 && it->second.watch != watch)) return;
    Client& client = it->second;
    if (client.in_flight > 0) --client.in_flight;
    if (IdleLocked(client) && !client.in_turn) {
        clients_.erase(it);
        return;
    }
    OfferTurnLocked(pid, client);
}

void FairRequestQueue::Forget(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(pid);
    if (it == clients_.end()) return;
    waiting_ -= it->second.waiting.size() + it->second.releases;
    clients_.erase(it);
    turn_.erase(std::remove(turn_.begin(), turn_.end(), pid), turn_.end());
    std::erase_if(releases_, [pid](const FairRequest& release) { return release.pid == pid; });
}

size_t FairRequestQueue::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

bool FairRequestQueue::IdleLocked(const Client& client) {
    return client.waiting.empty() && client.in_flight == 0 && client.releases == 0 && client.taking.empty();
}

void FairRequestQueue::EraseIfIdleLocked(std::unordered_map<int32_t, Client>::iterator it) {
    if (IdleLocked(it->second) && !it->second.in_turn) clients_.erase(it);
}

void FairRequestQueue::OfferTurnLocked(int32_t pid, Client& client) {
    if (client.in_turn || client.waiting.empty() || client.in_flight + client.taken >= max_in_flight_) return;
    client.in_turn = true;
    turn_.push_back(pid);
}

}  // namespace vantor::qvx
