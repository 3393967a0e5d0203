// Node conversion: the node's variables and cache actions, its device part
// (NMU, CPU or DSP), its extra memspaces, check points and predecessor.
#pragma once

#include "context.h"

namespace kxrt4_loader::kxm4::conversion::node {

struct NodeVariables {
    std::vector<Arc<kxrt4_model::Variable>> inputs;
    std::vector<Arc<kxrt4_model::Variable>> outputs;
    std::vector<Arc<kxrt4_model::Variable>> variables;
    std::vector<std::pair<Arc<kxrt4_model::Variable>, int32_t>> cache_before;
    std::vector<std::pair<Arc<kxrt4_model::Variable>, int32_t>> cache_after;
};

// The cache actions of inputs and outputs that the model leaves unset.
struct DefaultCacheActions {
    int32_t input;
    int32_t output;
};
Result<DefaultCacheActions> MarchCacheDefaults();

Result<NodeVariables> convert_node_variables(const fb::NodeInfo& info, const VariablePool& variables);
Result<std::vector<uint64_t>> node_variable_memspace_ids(const fb::NodeInfo& info, const VariablePool& variables);
Result<kxrt4_model::CheckPoint> convert_check_point(const fb::CheckPointInfo& info, const MemspacePool& memspaces);
Result<Arc<kxrt4_model::Node>> convert(const Context& c, const fb::NodeInfo& info, const Arc<kxrt4_model::Node>& previous);

}  // namespace kxrt4_loader::kxm4::conversion::node
