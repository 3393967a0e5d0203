#include "node.h"

#include "graph.h"

namespace kxrt4_model {
namespace {

constexpr const char* kNodeTarget = "kxrt4_graph::node";

bool Contains(const std::vector<Arc<Variable>>& list, const Variable* v) {
    for (const auto& item : list)
        if (SameVariable(item.get(), v)) return true;
    return false;
}

void AppendMemspace(std::vector<Arc<Memspace>>& list, const Arc<Memspace>& m) {
    if (!m) return;
    for (const auto& item : list)
        if (SameMemspace(item.get(), m.get())) return;
    list.push_back(m);
}

int32_t FindIn(const std::unordered_map<uint64_t, int32_t>& map, uint64_t id) {
    auto it = map.find(id);
    return it == map.end() ? 0 : it->second;
}

}  // namespace

Node::Made Node::Make(Record r) {
    Arc<Node> node = Arc<Node>::Make();
    Node& n = *node;
    n.num_cores = r.num_cores == 0 ? 1 : r.num_cores;

    auto membership = [&r](const Variable* v) {
        if (Contains(r.inputs, v)) return kxrt4_model::VariableUsage::Input;
        if (Contains(r.outputs, v)) return kxrt4_model::VariableUsage::Output;
        return kxrt4_model::VariableUsage::Temporary;
    };
    for (const auto& v : r.parameter_variables) {
        if (Contains(n.variables, v.get())) continue;
        n.variables.push_back(v);
        kxrt4_model::VariableUsage u;
        if (!v->memspace) {
            u = membership(v.get());
        } else if (v->memspace->IsConstant()) {
            u = kxrt4_model::VariableUsage::Constant;
        } else {
            switch (v->memspace->regular.usage) {
                case MemspaceUsage::GraphInput:
                case MemspaceUsage::GraphOutput:
                case MemspaceUsage::Temporary:
                case MemspaceUsage::NodeCache:
                    u = static_cast<kxrt4_model::VariableUsage>(v->memspace->regular.usage);
                    break;
                case MemspaceUsage::Intermediate:
                case MemspaceUsage::Internal: u = membership(v.get()); break;
                default: u = kxrt4_model::VariableUsage::Constant; break;
            }
        }
        n.usage[v->id] = static_cast<int32_t>(u);
    }
    for (const auto& v : r.inputs)
        if (!Contains(n.variables, v.get())) n.usage[v->id] = static_cast<int32_t>(kxrt4_model::VariableUsage::Input);
    for (const auto& v : r.outputs)
        if (!Contains(n.variables, v.get())) n.usage[v->id] = static_cast<int32_t>(kxrt4_model::VariableUsage::Output);

    for (const auto& v : n.variables) {
        AppendMemspace(n.memspaces, v->memspace);
        const Type& t = v->GetType();
        if (t.IsTensor() && t.tensor.dynamic_info) AppendMemspace(n.memspaces, t.tensor.dynamic_info->memspace);
    }

    if (r.begin_check_point) AppendMemspace(n.task_memspaces, r.begin_check_point->memspace);
    if (r.end_check_point) AppendMemspace(n.task_memspaces, r.end_check_point->memspace);
    for (const auto& spu : r.spu_task_infos)
        for (const auto& m : spu.memspaces) AppendMemspace(n.task_memspaces, m);

    if (r.device_category == DeviceCategory::Nmu) {
        for (uint64_t i = 0; i < n.num_cores; ++i) {
            if (i > UINT32_MAX) Fatal("core index does not fit 32 bits");
            n.hardware_perf_memspaces.push_back(Memspace::MakeHardwarePerf(static_cast<uint32_t>(i)));
        }
    }

    for (size_t k = 0; k < r.parameter_variables.size(); ++k)
        n.variable_index.emplace(r.parameter_variables[k]->id, k);
    for (size_t k = 0; k < n.memspaces.size(); ++k) n.memspace_index.emplace(n.memspaces[k]->unique_id, k);

    if (r.begin_check_point.has_value() != r.end_check_point.has_value())
        return {nullptr, MakeError(kBadData, kNodeTarget, "Only have one check point")};
    if (r.begin_check_point) {
        if (auto failure = CheckPointPair(*r.begin_check_point, *r.end_check_point)) return {nullptr, *failure};
    }

    for (const auto& [v, action] : r.cache_action_before) n.cache_action_before[v->id] = action;
    for (const auto& [v, action] : r.cache_action_after) n.cache_action_after[v->id] = action;
    n.name = std::move(r.name);
    n.ancestors = std::move(r.ancestors);
    n.inputs = std::move(r.inputs);
    n.outputs = std::move(r.outputs);
    n.parameter_variables = std::move(r.parameter_variables);
    n.acu_function_calls = std::move(r.acu_function_calls);
    n.spu_task_infos = std::move(r.spu_task_infos);
    n.dsp_info = std::move(r.dsp_info);
    n.estimated_latency = r.estimated_latency;
    n.operation_name = std::move(r.operation_name);
    n.vpu_entry_function = std::move(r.vpu_entry_function);
    n.begin_check_point = std::move(r.begin_check_point);
    n.end_check_point = std::move(r.end_check_point);
    n.device_category = r.device_category;
    n.id = NextObjectId();
    return {std::move(node), {}};
}

Arc<Graph> Node::Graph() const {
    const Weak<kxrt4_model::Graph>* weak = parent.Get();
    if (weak == nullptr) Fatal("missing value: the parent graph of this node was never set");
    Arc<kxrt4_model::Graph> graph = weak->Upgrade();
    if (!graph) Fatal("BUG: Parent graph already destroyed");
    return graph;
}

bool Node::SetParent(const Arc<kxrt4_model::Graph>& graph) { return parent.Set(Weak<kxrt4_model::Graph>(graph)); }

int32_t Node::VariableUsage(const Variable& v) const { return FindIn(usage, v.id); }
int32_t Node::CacheActionBefore(const Variable& v) const { return FindIn(cache_action_before, v.id); }
int32_t Node::CacheActionAfter(const Variable& v) const { return FindIn(cache_action_after, v.id); }

std::optional<size_t> Node::VariableIndex(const Variable& v) const {
    auto it = variable_index.find(v.id);
    if (it == variable_index.end()) return std::nullopt;
    return it->second;
}

std::optional<size_t> Node::MemspaceIndex(const Memspace& m) const {
    auto it = memspace_index.find(m.unique_id);
    if (it == memspace_index.end()) return std::nullopt;
    return it->second;
}

Node::PerfMemspace Node::HardwarePerfMemspace(uint64_t index) const {
    if (index >= hardware_perf_memspaces.size())
        return {nullptr, MakeError(kNotFound, kNodeTarget, "This node has no hardware perf memspace")};
    return {&hardware_perf_memspaces[index], {}};
}

}  // namespace kxrt4_model
