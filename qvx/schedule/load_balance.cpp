/*
 * Chooses the backend and core for an op in two steps. CollectCandidates turns the op's supported
 * backends, the task's mask and the enabled cores into one list of loads per backend, plus a
 * latency for each. Select then takes NMU if it has a list, or else the lowest sum of load and
 * latency. An empty list means the backend is not available; an entry of kAllOnes means that core
 * is forbidden.
 */
#include "qvx/schedule/load_balance.h"

#include <limits>

#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/schedule/backend_schedule.h"
#include "qvx/utils/backend_type.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

// Index of the first smallest entry.
size_t LowestIndex(const std::vector<uint64_t>& values) {
    size_t best = 0;
    for (size_t i = 1; i < values.size(); ++i) {
        if (values[i] < values[best]) best = i;
    }
    return best;
}

}  // namespace

int32_t NMUPreferLoadBalance::Select(uint64_t& backend, int32_t& core, const BackendCandidates& candidates,
                                     const std::vector<uint64_t>& latencies) {
    if (candidates.size() != static_cast<size_t>(kBackendTypeNum)) {
        QVX_LOGE("size of input backend {} for load balancing is not equal to {} here.", candidates.size(),
                 kBackendTypeNum);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    // NMU wins by having a list at all: neither its latency nor the other backends' scores are
    // looked at.
    if (!candidates[NMU].empty()) {
        backend = NMU;
        core = static_cast<int32_t>(LowestIndex(candidates[NMU]));
        return 0;
    }
    uint64_t best = kAllOnes;
    for (size_t b = 0; b < candidates.size(); ++b) {
        if (candidates[b].empty()) continue;
        uint64_t latency = b < latencies.size() ? latencies[b] : 0;
        // This is what a latency of -1 becomes once CollectCandidates has cast it to unsigned.
        if (latency == kAllOnes) {
            QVX_LOGW("op latency of backend {} is error.", latency);
            continue;
        }
        size_t i = LowestIndex(candidates[b]);
        // A backend whose every core is forbidden is no choice; a sum past
        // the top must not wrap around into a small score.
        if (candidates[b][i] == kAllOnes) continue;
        uint64_t score = candidates[b][i] > kAllOnes - latency ? kAllOnes : candidates[b][i] + latency;
        // Strictly less, so a tie keeps the lower backend index, and a sum capped at kAllOnes is
        // not chosen. Load 100 with latency 20 scores 120 and beats load 90 with latency 50, which
        // scores 140.
        if (score < best) {
            best = score;
            backend = b;
            core = static_cast<int32_t>(i);
        }
    }
    if (best == kAllOnes) {
        QVX_LOGE("No optional backend for load balancing here.");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

void CollectCandidates(QVXOp* op, uint64_t task_mask, const std::vector<std::shared_ptr<BaseBackendSchedule>>& schedules,
                       const std::vector<uint64_t>& enabled_masks,
                       const std::vector<std::vector<uint64_t>>& core_index_map, BackendCandidates& candidates,
                       std::vector<uint64_t>& latencies) {
    // Cleared, not reassigned, so that storage reused by the caller keeps
    // its capacity.
    candidates.resize(kBackendTypeNum);
    for (auto& loads : candidates) loads.clear();
    latencies.assign(kBackendTypeNum, 0);
    for (uint8_t b : op->GetSupportBackends()) {
        if (b >= kBackendTypeNum || b >= schedules.size() || !schedules[b]) continue;
        auto type = static_cast<BackendType>(b);
        // These three skip the mask and keep a latency of 0, so Select scores them by load alone.
        if (type == ISP || type == CPU || type == GPU) {
            schedules[b]->ReadCoreLoad(candidates[b]);
            continue;
        }
        std::vector<uint64_t> loads = schedules[b]->GetCoreLoad();
        uint64_t enabled = b < enabled_masks.size() ? enabled_masks[b] : 0;
        // A task mask of 0 asks for no backend in particular and allows all enabled cores.
        // Otherwise both must agree: task mask 0110 with enabled 0011 leaves 0010.
        uint64_t allowed = task_mask == 0 ? enabled : (task_mask & enabled);
        if (allowed == 0) continue;
        if ((allowed & GetAnyCoreBit(type)) != 0) {
            candidates[b] = std::move(loads);
        } else {
            // Forbidden cores keep their place as kAllOnes, because Select returns the position in
            // this list as the core number. A core without a bit in the map stays forbidden.
            std::vector<uint64_t> entries(loads.size(), kAllOnes);
            const auto& bits = core_index_map[b];
            for (size_t i = 0; i < loads.size() && i < bits.size(); ++i) {
                if ((allowed & bits[i]) != 0) entries[i] = loads[i];
            }
            candidates[b] = std::move(entries);
        }
        latencies[b] = static_cast<uint64_t>(op->CheckBackend(type));
    }
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
