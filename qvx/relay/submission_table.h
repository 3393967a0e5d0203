// The relay client's record of its submissions: one slot per submission
// from its send until its answer is delivered (or it is forgotten), found
// by the key the request carries and, while outstanding, by its task.
// Slots are reused, never freed, so that once the table has held as many
// submissions as it holds again, nothing is allocated. The caller locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVXBaseTask;

class QVX_EXPORT SubmissionTable {
public:
    struct Answered {
        QVXBaseTask* task = nullptr;
        uint64_t key = 0;
        // Whether its task had a done callback when it was sent.
        bool has_callback = false;
    };

    // A new submission of task, sent at sent_ms; its outstanding one, if
    // any, is forgotten (its late answer matches nothing). Its key, never 0:
    // a slot's index and its count of uses, so that the key of an earlier
    // use of the slot matches nothing either.
    uint64_t Submit(QVXBaseTask* task, bool has_callback, int64_t sent_ms);
    // Forgets task's outstanding submission; false when it has none.
    bool EraseOutstanding(QVXBaseTask* task);
    bool IsOutstanding(QVXBaseTask* task) const;
    size_t Outstanding() const { return outstanding_; }
    // When the delivery of a submission Take takes begins: at
    // BeginDelivery, in the same step unless it has a done callback, or in
    // the same step.
    enum class Delivery { kLater, kNowUnlessCallback, kNow };
    // Takes the outstanding submission of key out of the outstanding ones
    // (answered, or failed): its task is null when key names none.
    // delivering tells whether its delivery began here.
    Answered Take(uint64_t key, Delivery delivery, bool& delivering);
    // Forgets task's taken submissions whose delivery has not begun; false
    // when one of them is being delivered.
    bool WithdrawTaken(QVXBaseTask* task);
    // The delivery of a taken submission begins: false when it was
    // forgotten meanwhile.
    bool BeginDelivery(uint64_t key);
    // Its delivery has ended: the slot is free.
    void EndDelivery(uint64_t key);
    // Takes each outstanding submission sent before now_ms - timeout_ms,
    // or each one at all without only_expired, and appends it to taken.
    void TakeOutstanding(bool only_expired, int64_t now_ms, int64_t timeout_ms, std::vector<Answered>& taken);
    // Forgets everything.
    void Clear();

private:
    enum class State : uint8_t { kFree, kOutstanding, kTaken, kDelivering };
    struct Slot {
        QVXBaseTask* task = nullptr;
        int64_t sent_ms = 0;
        uint32_t uses = 0;
        State state = State::kFree;
        bool has_callback = false;
    };
    // The slot a key names in state, or null.
    Slot* Named(uint64_t key, State state);
    static uint64_t KeyOf(uint32_t index, uint32_t uses) { return uint64_t{uses} << 32 | index; }
    void Free(uint32_t index);
    // The outstanding submissions by task: open addressing, linear probing.
    struct Indexed {
        QVXBaseTask* task = nullptr;
        uint32_t slot = 0;
    };
    size_t Probe(const QVXBaseTask* task) const;
    void Index(QVXBaseTask* task, uint32_t slot);
    void Unindex(QVXBaseTask* task);

    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    // The slots taken or being delivered: few, looked through by task.
    std::vector<uint32_t> taken_;
    std::vector<Indexed> index_;
    size_t outstanding_ = 0;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
