/*
 * Queues waiting connections oldest first, so both eviction and expiry work from the front. An
 * entry leaves once, by Take, TakeOverdue, TakeAll or eviction in Add, and its descriptor passes
 * to the caller still open. Nothing here locks, so calls must not overlap.
 */
#include "relay/pending_arrivals.h"

#include <algorithm>
#include <limits>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

// A cap of 0 becomes 1; otherwise Add would look for an oldest entry in an empty queue.
PendingArrivals::PendingArrivals(size_t max_total, size_t max_per_uid)
    : max_total_(std::max<size_t>(max_total, 1)), max_per_uid_(std::max<size_t>(max_per_uid, 1)) {}

uint32_t PendingArrivals::Add(int connection, uid_t uid, int64_t deadline_ms, std::vector<Entry>& evicted) {
    const auto of_uid = [uid](const Entry& entry) { return entry.uid == uid; };
    if (static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), of_uid)) >= max_per_uid_) {
        const auto oldest = std::find_if(entries_.begin(), entries_.end(), of_uid);
        evicted.push_back(*oldest);
        entries_.erase(oldest);
    }
    // An eviction above already made room, so one Add pushes out at most one entry.
    if (entries_.size() >= max_total_) {
        evicted.push_back(entries_.front());
        entries_.pop_front();
    }
    const uint32_t serial = next_serial_;
    // After 4294967295 comes 1, skipping 0.
    next_serial_ = next_serial_ == std::numeric_limits<uint32_t>::max() ? 1 : next_serial_ + 1;
    entries_.push_back({connection, uid, deadline_ms, serial});
    return serial;
}

int PendingArrivals::Take(uint32_t serial) {
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [serial](const Entry& entry) { return entry.serial == serial; });
    if (it == entries_.end()) return -1;
    const int connection = it->connection;
    entries_.erase(it);
    return connection;
}

void PendingArrivals::TakeOverdue(int64_t now_ms, std::vector<Entry>& overdue) {
    // Stops at the first later deadline: with 100, 200 and 300 queued, now_ms 200 takes two.
    while (!entries_.empty() && entries_.front().deadline_ms <= now_ms) {
        overdue.push_back(entries_.front());
        entries_.pop_front();
    }
}

void PendingArrivals::TakeAll(std::vector<Entry>& all) {
    all.insert(all.end(), entries_.begin(), entries_.end());
    entries_.clear();
}

int64_t PendingArrivals::NextDeadline() const {
    return entries_.empty() ? std::numeric_limits<int64_t>::max() : entries_.front().deadline_ms;
}

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
