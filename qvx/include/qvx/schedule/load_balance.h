// Choice of one backend and one core for an op from the candidate cores of
// every backend and the op's latency on each.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class BaseBackendSchedule;
class QVXOp;

// Per backend type: one load per core (all ones for a core the op may not
// use), empty where the backend is no candidate.
using BackendCandidates = std::vector<std::vector<uint64_t>>;

class QVX_EXPORT BaseLoadBalance {
public:
    virtual ~BaseLoadBalance() = default;
    virtual int32_t Select(uint64_t& backend, int32_t& core, const BackendCandidates& candidates,
                           const std::vector<uint64_t>& latencies) = 0;
};

// An allowed NMU always wins; otherwise the smallest least-core load plus
// latency, ties to the smaller backend number.
class QVX_EXPORT NMUPreferLoadBalance : public BaseLoadBalance {
public:
    int32_t Select(uint64_t& backend, int32_t& core, const BackendCandidates& candidates,
                   const std::vector<uint64_t>& latencies) override;
};

// The candidates and latencies of an op whose task allows task_mask.
QVX_EXPORT void CollectCandidates(QVXOp* op, uint64_t task_mask,
                                  const std::vector<std::shared_ptr<BaseBackendSchedule>>& schedules,
                                  const std::vector<uint64_t>& enabled_masks,
                                  const std::vector<std::vector<uint64_t>>& core_index_map,
                                  BackendCandidates& candidates, std::vector<uint64_t>& latencies);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
