// Resizer nodes of a model (CPU nodes whose names end with "jit_resizer"):
// runs of equal consecutive resizers fused into one batch resizer, and each
// run turned into a CPU node that generates an NMU resize program into the
// graph's "resizer_inst" memspace and an NMU node that runs it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "context.h"

namespace kxrt4_loader::kxm4::conversion::jit_node {

struct JitNodeMap {
    // Per resizer node index: [CPU node, NMU node] for the last member of a
    // run, [own CPU node] for the other members of a fused run.
    std::map<uint32_t, std::vector<Arc<kxrt4_model::Node>>> nodes;
    // Fused members other than the last: graphs leave them out.
    std::set<uint32_t> fused;
};

// The program buffer, then the program length and the execute-time words.
uint64_t inst_slot_size(int64_t march_alignment);
// Register budget of a run: its first member takes 5 of it.
int64_t fusion_budget(uint32_t register_count);

Result<JitNodeMap> convert(const Context& c, const std::vector<fb::NodeInfo>& nodes,
                           const std::vector<fb::GraphInfo>& graphs);

}  // namespace kxrt4_loader::kxm4::conversion::jit_node
