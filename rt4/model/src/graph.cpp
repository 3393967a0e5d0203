#include "graph.h"

#include <algorithm>
#include <unordered_map>

namespace kxrt4_model {
namespace {

// An ordered set in which inserting an element already present moves it to
// the end, keeping the first object. Entries are keyed (variables by object
// id, memspaces by address); a moved entry leaves a hole that Take() drops,
// so building the set stays linear in the number of insertions.
template <class T, class Key>
class MoveToEndSet {
public:
    explicit MoveToEndSet(Key key) : key_(key) {}
    void Insert(const Arc<T>& item) {
        if (!item) return;
        auto [it, fresh] = positions_.try_emplace(key_(item.get()), entries_.size());
        if (fresh) {
            entries_.push_back(item);
            return;
        }
        Arc<T> kept = std::move(entries_[it->second]);
        it->second = entries_.size();
        entries_.push_back(std::move(kept));
    }
    std::vector<Arc<T>> Take() {
        std::vector<Arc<T>> items;
        items.reserve(positions_.size());
        for (auto& e : entries_)
            if (e) items.push_back(std::move(e));
        entries_.clear();
        positions_.clear();
        return items;
    }

private:
    Key key_;
    std::vector<Arc<T>> entries_;
    std::unordered_map<uint64_t, size_t> positions_;
};

uint64_t VariableKey(const Variable* v) { return v->id; }
uint64_t MemspaceKey(const Memspace* m) { return reinterpret_cast<uint64_t>(m); }

struct DeviceList {
    Memspace* memspace;
    std::vector<Arc<LogicalDevice>> devices;
};

}  // namespace

Arc<Graph> Graph::Make(Record r) {
    // A node belongs to one graph; say so before its memspaces are given
    // devices a second time.
    for (const auto& node : r.nodes)
        if (node->parent.Get()) Fatal("node " + node->name + " already belongs to a graph");
    Arc<Graph> graph = Arc<Graph>::Make();
    Graph& g = *graph;

    MoveToEndSet<Variable, decltype(&VariableKey)> variables(&VariableKey);
    for (const auto& v : r.inputs) Variable::CollectWithChildren(v, variables);
    for (const auto& node : r.nodes) {
        for (const auto& v : node->variables) Variable::CollectWithChildren(v, variables);
        for (const auto& spu : node->spu_task_infos)
            for (const auto& v : spu.variables) variables.Insert(v);
        if (node->dsp_info)
            for (const auto& v : node->dsp_info->variables) variables.Insert(v);
    }
    for (const auto& v : r.outputs) Variable::CollectWithChildren(v, variables);
    g.variables = variables.Take();

    MoveToEndSet<Memspace, decltype(&MemspaceKey)> all_memspaces(&MemspaceKey);
    for (const auto& v : g.variables)
        if (v->memspace) v->CollectMemspaces(all_memspaces);
    std::vector<Arc<Memspace>> l1m;
    for (const auto& m : all_memspaces.Take()) {
        if (m->location == MemspaceLocation::L1m) {
            l1m.push_back(m);
        } else {
            g.memspaces.push_back(m);
        }
    }
    MoveToEndSet<Memspace, decltype(&MemspaceKey)> internal(&MemspaceKey);
    for (const auto& node : r.nodes)
        for (const auto& m : node->task_memspaces) internal.Insert(m);
    for (const auto& m : l1m) internal.Insert(m);
    g.internal_memspaces = internal.Take();

    Kxrt4GraphMemoryRequirements& req = g.memory_requirements;
    auto count = [&req](const Memspace& m) {
        const uint64_t size = m.Size();
        if (m.location == MemspaceLocation::Ddr) {
            switch (m.Usage()) {
                case MemspaceUsage::GraphInput: req.input_memory += size; break;
                case MemspaceUsage::GraphOutput: req.output_memory += size; break;
                case MemspaceUsage::Temporary: req.temporary_memory = std::max(req.temporary_memory, size); break;
                case MemspaceUsage::Intermediate:
                case MemspaceUsage::Internal: req.intermediate_memory += size; break;
                default: break;
            }
        } else if (m.location == MemspaceLocation::L2m) {
            req.l2m_memory += size;
        }
    };
    for (const auto& m : g.memspaces) count(*m);
    for (const auto& m : g.internal_memspaces) count(*m);
    req.dynamic_memory = req.input_memory + req.output_memory + req.temporary_memory + req.intermediate_memory;
    req.static_memory = r.static_memory;
    req.min_memory_requirement = req.static_memory + req.dynamic_memory;

    auto device_for = [&g](DeviceCategory category, int32_t core) -> const Arc<LogicalDevice>* {
        for (const auto& d : g.logical_devices)
            if (d->category == category && d->core_index == core) return &d;
        return nullptr;
    };
    for (const auto& node : r.nodes) {
        for (uint64_t i = 0; i < node->num_cores; ++i) {
            if (i > INT32_MAX) Fatal("core index does not fit 32 bits");
            if (!device_for(node->device_category, static_cast<int32_t>(i)))
                g.logical_devices.push_back(Arc<LogicalDevice>::Make(
                    LogicalDevice{{}, NextObjectId(), node->device_category, static_cast<int32_t>(i)}));
        }
    }

    std::vector<DeviceList> lists;
    std::unordered_map<const Memspace*, size_t> list_index;
    auto list_of = [&lists, &list_index](Memspace* m) -> DeviceList& {
        auto [it, fresh] = list_index.try_emplace(m, lists.size());
        if (fresh) lists.push_back(DeviceList{m, {}});
        return lists[it->second];
    };
    for (const auto& node : r.nodes) {
        for (uint64_t i = 0; i < node->num_cores; ++i) {
            const Arc<LogicalDevice>& device = *device_for(node->device_category, static_cast<int32_t>(i));
            auto give = [&](const std::vector<Arc<Memspace>>& memspaces) {
                for (const auto& m : memspaces) {
                    DeviceList& l = list_of(m.get());
                    bool held = false;
                    for (const auto& d : l.devices)
                        held = held || d.get() == device.get() || d->unique_id == device->unique_id;
                    if (!held) l.devices.push_back(device);
                }
            };
            give(node->memspaces);
            give(node->task_memspaces);
            give(node->hardware_perf_memspaces);
        }
    }
    auto touch = [&list_of](const Arc<Variable>& v) {
        if (v->memspace) list_of(v->memspace.get());
        for (const auto& child : v->children)
            if (child->memspace) list_of(child->memspace.get());
    };
    for (const auto& v : r.inputs) touch(v);
    for (const auto& v : r.outputs) touch(v);
    for (auto& l : lists) l.memspace->SetLogicalDevices(std::move(l.devices));

    for (const auto& node : r.nodes) g.num_cores = std::max(g.num_cores, node->num_cores);
    g.num_compile_cores = g.num_cores;

    g.ddr_bandwidth_gb = r.ddr_bandwidth_gb;
    g.description = r.description;
    g.environment_settings = std::move(r.environment_settings);
    g.inputs = std::move(r.inputs);
    g.outputs = std::move(r.outputs);
    g.nodes = std::move(r.nodes);
    g.toolkit_version = std::move(r.toolkit_version);
    g.name = std::move(r.name);
    g.internal_name = std::move(r.internal_name);
    g.unique_id = NextObjectId();
    g.tree_spec = std::move(r.tree_spec);
    g.compile_options = std::move(r.compile_options);

    for (const auto& node : g.nodes)
        if (!node->SetParent(graph)) Fatal("node " + node->name + " already belongs to a graph");

    auto check = [](const std::vector<Arc<Memspace>>& list) {
        for (const auto& m : list)
            if (!m->LogicalDevicesSet())
                Fatal("Memspace " + m->name + ", category = " + m->category.Text() +
                      ", id = " + std::to_string(m->unique_id) + " not have its logical devices inited");
    };
    check(g.memspaces);
    check(g.internal_memspaces);
    return graph;
}

}  // namespace kxrt4_model
