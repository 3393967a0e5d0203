#include "qvx/relay/fair_request_queue.h"

#include <algorithm>
#include <cstring>

#include "qvx/task/qvx_release_task.h"
#include "relay/relay_util.h"

namespace vantor::qvx {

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

bool FairRequestQueue::Push(int32_t pid, int32_t priority, const void* data, int32_t len, uint64_t watch) {
    if (len < 0 || len > static_cast<int32_t>(kRelayMsgSize)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    Client* found = ClientLocked(pid, watch);
    // Left by the process the pid named before, which is being cleared.
    if (found == nullptr) return false;
    Client& client = *found;
    if (client.waiting.size() + client.releases >= max_waiting_) return false;
    Queued queued{priority, next_order_++, {}};
    queued.request.pid = pid;
    queued.request.priority = priority;
    queued.request.len = len;
    queued.request.watch = watch;
    std::memcpy(queued.request.bytes.data(), data, static_cast<size_t>(len));
    ++waiting_;
    if (IsRelease(queued.request)) {
        ++client.releases;
        auto target = client.waiting_tasks.find(TaskIdOf(queued.request));
        if (target != client.waiting_tasks.end()) {
            client.held_releases[target->first].push_back(queued.request);
        } else {
            releases_.push_back(queued.request);
        }
        return true;
    }
    if (HasTaskId(queued.request)) ++client.waiting_tasks[TaskIdOf(queued.request)];
    client.waiting.push(queued);
    OfferTurnLocked(pid, client);
    return true;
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
            if (IdleLocked(it->second) && !it->second.in_turn) clients_.erase(it);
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
        const bool may_take = !client.waiting.empty() && client.in_flight < max_in_flight_;
        if (may_take) {
            out = client.waiting.top().request;
            client.waiting.pop();
            --waiting_;
            auto target = HasTaskId(out) ? client.waiting_tasks.find(TaskIdOf(out)) : client.waiting_tasks.end();
            if (target != client.waiting_tasks.end()) {
                if (--target->second == 0) client.waiting_tasks.erase(target);
                // Its releases follow it out.
                auto held = client.held_releases.find(TaskIdOf(out));
                if (held != client.held_releases.end()) {
                    releases_.insert(releases_.end(), held->second.begin(), held->second.end());
                    client.held_releases.erase(held);
                }
            }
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
    return client.waiting.empty() && client.in_flight == 0 && client.releases == 0;
}

void FairRequestQueue::OfferTurnLocked(int32_t pid, Client& client) {
    if (client.in_turn || client.waiting.empty() || client.in_flight >= max_in_flight_) return;
    client.in_turn = true;
    turn_.push_back(pid);
}

}  // namespace vantor::qvx
