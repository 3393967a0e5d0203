// The connections the service took from its socket whose announcement has
// not come yet. Bounded: a peer that connects and sends nothing holds its
// place only until its deadline, and at most a few places of its user's,
// so that it never keeps another user's connection out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

inline constexpr size_t kPendingArrivalsMax = 128;
inline constexpr size_t kPendingArrivalsPerUid = 32;
// How long an accepted connection may take to bring its announcement; its
// wait holds up nobody else's.
inline constexpr int64_t kArrivalDeadlineMs = 1000;
// The key of a waiting connection in the service's wait: this with its
// serial in the low half.
inline constexpr uint64_t kPendingArrivalKey = uint64_t{8} << 32;

class PendingArrivals {
public:
    struct Entry {
        int connection = -1;
        uid_t uid = 0;
        int64_t deadline_ms = 0;
        uint32_t serial = 0;
    };

    explicit PendingArrivals(size_t max_total = kPendingArrivalsMax, size_t max_per_uid = kPendingArrivalsPerUid);

    // Holds connection until its deadline (deadlines come in the order of
    // the connections). The entries it pushes out, the oldest of its user's
    // at that user's cap, else the oldest of all at the table's, are added
    // to evicted for the caller to close. Its serial, never 0.
    uint32_t Add(int connection, uid_t uid, int64_t deadline_ms, std::vector<Entry>& evicted);
    // The connection of serial, taken out; -1 when it has left meanwhile.
    int Take(uint32_t serial);
    // Takes out the entries whose deadline has come by now_ms.
    void TakeOverdue(int64_t now_ms, std::vector<Entry>& overdue);
    void TakeAll(std::vector<Entry>& all);
    // The earliest deadline; INT64_MAX while none waits.
    int64_t NextDeadline() const;
    size_t Size() const { return entries_.size(); }
    const std::deque<Entry>& Entries() const { return entries_; }

private:
    const size_t max_total_;
    const size_t max_per_uid_;
    uint32_t next_serial_ = 1;
    // Oldest first.
    std::deque<Entry> entries_;
};

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
