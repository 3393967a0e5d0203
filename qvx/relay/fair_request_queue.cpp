#include "qvx/relay/fair_request_queue.h"

#include <algorithm>
#include <cstring>

namespace vantor::qvx {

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
    if (client.waiting.size() >= max_waiting_) return false;
    Queued queued{priority, next_order_++, {}};
    queued.request.pid = pid;
    queued.request.priority = priority;
    queued.request.len = len;
    queued.request.watch = watch;
    std::memcpy(queued.request.bytes.data(), data, static_cast<size_t>(len));
    client.waiting.push(queued);
    ++waiting_;
    OfferTurnLocked(pid, client);
    return true;
}

bool FairRequestQueue::Pop(FairRequest& out) {
    std::lock_guard<std::mutex> lock(mutex_);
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
        }
        if (client.waiting.empty() && client.in_flight == 0) {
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
    if (client.in_flight == 0 && client.waiting.empty() && !client.in_turn) {
        clients_.erase(it);
        return;
    }
    OfferTurnLocked(pid, client);
}

void FairRequestQueue::Forget(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(pid);
    if (it == clients_.end()) return;
    waiting_ -= it->second.waiting.size();
    clients_.erase(it);
    turn_.erase(std::remove(turn_.begin(), turn_.end(), pid), turn_.end());
}

size_t FairRequestQueue::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

void FairRequestQueue::OfferTurnLocked(int32_t pid, Client& client) {
    if (client.in_turn || client.waiting.empty() || client.in_flight >= max_in_flight_) return;
    client.in_turn = true;
    turn_.push_back(pid);
}

}  // namespace vantor::qvx
