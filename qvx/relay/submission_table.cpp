#include "relay/submission_table.h"

#include <algorithm>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

size_t HashOf(const QVXBaseTask* task) {
    auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(task));
    bits *= 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(bits ^ (bits >> 32));
}

}  // namespace

uint64_t SubmissionTable::Submit(QVXBaseTask* task, bool has_callback, int64_t sent_ms) {
    EraseOutstanding(task);
    uint32_t index;
    if (free_.empty()) {
        index = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
        // Room for every slot: freeing one never allocates.
        free_.reserve(slots_.capacity());
        taken_.reserve(slots_.capacity());
    } else {
        index = free_.back();
        free_.pop_back();
    }
    Slot& slot = slots_[index];
    // 0 is no use: a key is never 0, and an answer naming none matches none.
    if (++slot.uses == 0) slot.uses = 1;
    slot.task = task;
    slot.sent_ms = sent_ms;
    slot.state = State::kOutstanding;
    slot.has_callback = has_callback;
    Index(task, index);
    ++outstanding_;
    return KeyOf(index, slot.uses);
}

bool SubmissionTable::EraseOutstanding(QVXBaseTask* task) {
    if (index_.empty()) return false;
    const Indexed& found = index_[Probe(task)];
    if (found.task != task) return false;
    const uint32_t index = found.slot;
    Unindex(task);
    --outstanding_;
    Free(index);
    return true;
}

bool SubmissionTable::IsOutstanding(QVXBaseTask* task) const {
    return !index_.empty() && index_[Probe(task)].task == task;
}

SubmissionTable::Answered SubmissionTable::Take(uint64_t key, Delivery delivery, bool& delivering) {
    delivering = false;
    Slot* slot = Named(key, State::kOutstanding);
    if (slot == nullptr) return {};
    Unindex(slot->task);
    --outstanding_;
    delivering = delivery == Delivery::kNow || (delivery == Delivery::kNowUnlessCallback && !slot->has_callback);
    slot->state = delivering ? State::kDelivering : State::kTaken;
    taken_.push_back(static_cast<uint32_t>(key));
    return {slot->task, key, slot->has_callback};
}

bool SubmissionTable::WithdrawTaken(QVXBaseTask* task) {
    bool delivering = false;
    for (size_t i = 0; i < taken_.size();) {
        const uint32_t index = taken_[i];
        Slot& slot = slots_[index];
        if (slot.task != task) {
            ++i;
        } else if (slot.state == State::kDelivering) {
            delivering = true;
            ++i;
        } else {
            Free(index);
        }
    }
    return !delivering;
}

bool SubmissionTable::BeginDelivery(uint64_t key) {
    Slot* slot = Named(key, State::kTaken);
    if (slot == nullptr) return false;
    slot->state = State::kDelivering;
    return true;
}

void SubmissionTable::EndDelivery(uint64_t key) {
    if (Named(key, State::kDelivering) != nullptr) Free(static_cast<uint32_t>(key));
}

void SubmissionTable::TakeOutstanding(bool only_expired, int64_t now_ms, int64_t timeout_ms,
                                      std::vector<Answered>& taken) {
    if (outstanding_ == 0) return;
    for (uint32_t index = 0; index < slots_.size(); ++index) {
        Slot& slot = slots_[index];
        if (slot.state != State::kOutstanding || (only_expired && now_ms - slot.sent_ms < timeout_ms)) continue;
        bool delivering = false;
        taken.push_back(Take(KeyOf(index, slot.uses), Delivery::kLater, delivering));
    }
}

void SubmissionTable::Clear() {
    slots_.clear();
    free_.clear();
    taken_.clear();
    index_.clear();
    outstanding_ = 0;
}

SubmissionTable::Slot* SubmissionTable::Named(uint64_t key, State state) {
    const auto index = static_cast<uint32_t>(key);
    if (index >= slots_.size()) return nullptr;
    Slot& slot = slots_[index];
    return slot.state == state && KeyOf(index, slot.uses) == key ? &slot : nullptr;
}

void SubmissionTable::Free(uint32_t index) {
    Slot& slot = slots_[index];
    if (slot.state == State::kTaken || slot.state == State::kDelivering) {
        taken_.erase(std::find(taken_.begin(), taken_.end(), index));
    }
    slot.state = State::kFree;
    slot.task = nullptr;
    free_.push_back(index);
}

size_t SubmissionTable::Probe(const QVXBaseTask* task) const {
    const size_t mask = index_.size() - 1;
    size_t at = HashOf(task) & mask;
    while (index_[at].task != nullptr && index_[at].task != task) at = (at + 1) & mask;
    return at;
}

void SubmissionTable::Index(QVXBaseTask* task, uint32_t slot) {
    // At most half full, so that a probe ends soon.
    if (2 * (outstanding_ + 1) > index_.size()) {
        std::vector<Indexed> old;
        old.swap(index_);
        index_.assign(std::max<size_t>(16, 2 * old.size()), Indexed{});
        for (const Indexed& entry : old) {
            if (entry.task != nullptr) index_[Probe(entry.task)] = entry;
        }
    }
    index_[Probe(task)] = Indexed{task, slot};
}

void SubmissionTable::Unindex(QVXBaseTask* task) {
    const size_t mask = index_.size() - 1;
    size_t hole = Probe(task);
    if (index_[hole].task != task) return;
    // Backward shift: each entry after the hole that its probe would no
    // longer reach moves into it.
    for (size_t next = (hole + 1) & mask; index_[next].task != nullptr; next = (next + 1) & mask) {
        const size_t home = HashOf(index_[next].task) & mask;
        const bool reachable = hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (reachable) continue;
        index_[hole] = index_[next];
        hole = next;
    }
    index_[hole] = Indexed{};
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
