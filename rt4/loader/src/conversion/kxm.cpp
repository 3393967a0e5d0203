// The order of model conversion: pools, nodes, graphs, then the model; and
// the header's three items.
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "conversion.h"
#include "env_config.hpp"
#include "jit_nodes.h"
#include "nodes.h"
#include "os.hpp"
#include "reloc.hpp"

namespace kxrt4_loader::kxm4::conversion {

namespace {

// An absent list counts as success and leaves the pool empty, so callers that require the list
// must test for it first. Objects are appended in list order, which makes a pool position equal to
// the index stored in the model. Conversion stops at the first failure.
template <class Table, class P, class Convert>
Result<void> ConvertPool(const std::optional<kxrt4_fb::Vector<Table>>& list, Pool<P>& pool, Convert&& convert) {
    if (!list) return {};
    for (auto entry : *list) {
        auto object = convert(entry);
        // The object is appended only after its conversion succeeds, so a converter that looks
        // into the pool being filled finds earlier entries only.
        if (!object) return object.take_error();
        pool.push_back(object.take());
    }
    return {};
}

// Separates two cases that callers treat differently: no reference gives an empty optional and is
// fine, while a reference that cannot be resolved is an error. OptionalCStr follows the same
// pattern for strings.
Result<std::optional<kxrt4_model::Description>> OptionalDescription(const std::optional<fb::DescriptionReloc>& reloc,
                                                                    const Context& c) {
    if (!reloc) return std::optional<kxrt4_model::Description>{};
    auto d = get_description(reloc->index(), c.descriptions);
    if (!d) return d.take_error();
    return std::optional<kxrt4_model::Description>(*d.value());
}

Result<std::optional<std::string>> OptionalCStr(const std::optional<fb::UTF8CStrReloc>& reloc, const Context& c) {
    if (!reloc) return std::optional<std::string>{};
    auto s = ResolveCStr(*reloc, c.strings(), target::kKxm);
    if (!s) return s.take_error();
    return std::optional<std::string>(s.take());
}

// Keeps the order and any repeats of the list. A missing list is an error with the caller's
// message, but a list with no entries gives an empty vector. The location is passed down so that a
// failed lookup is reported against the calling line as well.
Result<std::vector<Arc<kxrt4_model::Variable>>> GraphVariables(
    const std::optional<kxrt4_fb::Vector<fb::VariableReloc>>& list, const Context& c, const char* absent,
    kxrt4::source_location location = kxrt4::source_location::current()) {
    if (!list) return BadData(target::kKxm, absent, location);
    std::vector<Arc<kxrt4_model::Variable>> result;
    for (auto r : *list) {
        auto v = get_variable(r.index(), c.variables, location);
        if (!v) return v.take_error();
        result.push_back(v.take());
    }
    return result;
}

// The graph build gives each memspace its logical devices once and stops on a
// memspace given them twice (by an earlier graph) or never: check first.
Result<void> CheckGraphMemspaces(const kxrt4_model::Graph::Record& r) {
    // Holds the memspaces the build would reach, possibly with repeats, which do no harm since the
    // list is only searched. The function first collects them, then refuses any that already have
    // logical devices, and last checks that each variable's memspace is among them. Nothing is
    // changed, so a failure leaves the memspaces as they were.
    std::vector<const kxrt4_model::Memspace*> given;
    auto give = [&given](const Arc<kxrt4_model::Memspace>& m) {
        if (m) given.push_back(m.get());
    };
    for (const auto& node : r.nodes) {
        for (const auto& m : node->memspaces) give(m);
        for (const auto& m : node->task_memspaces) give(m);
        for (const auto& m : node->hardware_perf_memspaces) give(m);
    }
    // Goes one level down into children, while the check below goes to any depth. A memspace that
    // sits deeper in a graph input or output must therefore also be held by one of the nodes.
    auto touch = [&give](const Arc<kxrt4_model::Variable>& v) {
        give(v->memspace);
        for (const auto& child : v->children) give(child->memspace);
    };
    for (const auto& v : r.inputs) touch(v);
    for (const auto& v : r.outputs) touch(v);
    for (const auto* m : given)
        if (m->LogicalDevicesSet()) return BadData(target::kKxm, "Memspace " + m->name + " is shared by two graphs");
    // Compares addresses, so two memspaces with equal names or contents remain distinct.
    auto has = [&given](const kxrt4_model::Memspace* m) {
        return std::find(given.begin(), given.end(), m) != given.end();
    };
    // A std::function because the lambda calls itself for the children; a lambda held in auto
    // could not name itself here.
    std::function<Result<void>(const Arc<kxrt4_model::Variable>&)> need =
        [&](const Arc<kxrt4_model::Variable>& v) -> Result<void> {
        if (v->memspace) {
            if (!has(v->memspace.get()))
                return BadData(target::kKxm, "Memspace " + v->memspace->name + " is used by no node");
            const auto& t = v->GetType();
            // The dynamic info of a tensor can refer to a second memspace, which needs its devices
            // as much as the variable's own. It is looked at only for variables that have a
            // memspace themselves.
            if (t.IsTensor() && t.tensor.dynamic_info && !has(t.tensor.dynamic_info->memspace.get()))
                return BadData(target::kKxm,
                               "Memspace " + t.tensor.dynamic_info->memspace->name + " is used by no node");
        }
        for (const auto& child : v->children)
            if (auto r = need(child); !r) return r;
        return {};
    };
    for (const auto& v : r.inputs)
        if (auto x = need(v); !x) return x;
    for (const auto& v : r.outputs)
        if (auto x = need(v); !x) return x;
    // Task infos carry their own variable lists beside the node's, so those are checked too. A
    // variable whose memspace appears in none of the nodes' memspace lists still passes if a graph
    // input or output brought that memspace in.
    for (const auto& node : r.nodes) {
        for (const auto& v : node->variables)
            if (auto x = need(v); !x) return x;
        for (const auto& spu : node->spu_task_infos)
            for (const auto& v : spu.variables)
                if (auto x = need(v); !x) return x;
        if (node->dsp_info)
            for (const auto& v : node->dsp_info->variables)
                if (auto x = need(v); !x) return x;
    }
    return {};
}

// The graph's nodes; resizer runs contribute the nodes their conversion made.
Result<std::vector<Arc<kxrt4_model::Node>>> GraphNodes(const kxrt4_fb::Vector<fb::NodeReloc>& list,
                                                       const NodePool& nodes, const jit_node::JitNodeMap& jit) {
    std::vector<Arc<kxrt4_model::Node>> result;
    // Moves the resizer nodes to the front. The list [a, J1, b, J2] becomes [J1 cpu, J1 nmu, J2
    // cpu, J2 nmu, a, b]: k counts the nodes already placed in front, so both groups keep their
    // own order. Otherwise the nodes stay where the resizer was listed.
    const bool jit_first = !jit.nodes.empty() && kxrt4::EnvConfig::Get().resizer_node_ord_opt_on();
    size_t k = 0;
    for (auto n : list) {
        const uint32_t index = n.index();
        // Has to come before the lookup, because fused members have an entry in jit.nodes as well
        // and their lone CPU nodes would be added to the graph.
        if (jit.fused.count(index)) continue;
        auto it = jit.nodes.find(index);
        if (it == jit.nodes.end()) {
            auto node = get_node(index, nodes);
            if (!node) return node.take_error();
            result.push_back(node.take());
            continue;
        }
        if (it->second.empty())
            return BadData(target::kKxm, "Graph node " + std::to_string(index) + " holds no JIT node");
        // Both nodes of a run: the NMU node runs the program that the CPU node writes.
        for (const auto& node : it->second) {
            if (jit_first)
                result.insert(result.begin() + static_cast<long>(k++), node);
            else
                result.push_back(node);
        }
    }
    return result;
}

// Fills the record field by field and returns at the first error. The checks at the end depend on
// the final node list, so they follow the JIT expansion and the cut for bisecting.
Result<Arc<kxrt4_model::Graph>> ConvertGraph(const fb::GraphInfo& info, const Context& c, const NodePool& nodes,
                                             const jit_node::JitNodeMap& jit) {
    kxrt4_model::Graph::Record r;
    if (!info.toolkit_version()) return BadData(target::kKxm, "Graph without toolkit version");
    auto version = get_version(info.toolkit_version()->index(), c.versions);
    if (!version) return version.take_error();
    r.toolkit_version = std::make_shared<const kxrt4::Version>(*version.value());
    auto name = RequiredCStr(info.name(), c.strings(), target::kKxm, "Graph without name");
    if (!name) return name.take_error();
    r.name = name.take();
    auto internal_name = OptionalCStr(info.internal_name(), c);
    if (!internal_name) return internal_name.take_error();
    // Falls back to the graph's name, so that name has to be set before this line.
    r.internal_name = internal_name.value().value_or(r.name);
    auto tree_spec = OptionalCStr(info.tree_spec(), c);
    if (!tree_spec) return tree_spec.take_error();
    r.tree_spec = tree_spec.take();
    auto options = OptionalCStr(info.compile_options(), c);
    if (!options) return options.take_error();
    r.compile_options = options.take();
    auto description = OptionalDescription(info.description(), c);
    if (!description) return description.take_error();
    r.description = description.take();
    auto internal_description = OptionalDescription(info.internal_description(), c);
    if (!internal_description) return internal_description.take_error();
    if (auto env = info.env_vars())
        for (auto e : *env) {
            auto key = RequiredCStr(e.name(), c.strings(), target::kKxm, "Environment setting without name");
            if (!key) return key.take_error();
            auto value = RequiredCStr(e.value(), c.strings(), target::kKxm, "Environment setting without value");
            if (!value) return value.take_error();
            r.environment_settings.emplace_back(key.take(), value.take());
        }
    auto node_list = info.nodes();
    if (!node_list) return BadData(target::kKxm, "Graph without nodes");
    // May return more or fewer nodes than the graph lists: a single resizer becomes two nodes, and
    // a fused run of three also becomes two.
    auto graph_nodes = GraphNodes(*node_list, nodes, jit);
    if (!graph_nodes) return graph_nodes.take_error();
    r.nodes = graph_nodes.take();
    auto inputs = GraphVariables(info.inputs(), c, "Graph without inputs");
    if (!inputs) return inputs.take_error();
    r.inputs = inputs.take();
    auto outputs = GraphVariables(info.outputs(), c, "Graph without outputs");
    if (!outputs) return outputs.take_error();
    r.outputs = outputs.take();
    if (auto config = info.global_config_info()) r.ddr_bandwidth_gb = config->ddr_bandwidth_gb();
    // Keeps nodes 0 to value of the named graph: value 2 on ten nodes leaves three. The test
    // against UINT64_MAX stops value + 1 from wrapping to 0, which would empty the list, and a
    // value at or past the last node changes nothing. Positions count in the expanded and
    // reordered list, not in the list stored in the model.
    auto bisect = kxrt4::EnvConfig::Get().GraphScopedValue(kxrt4::EnvConfig::GraphScoped::RunNodeBisect);
    if (bisect && bisect->graph_name == r.name && bisect->value < UINT64_MAX && bisect->value + 1 < r.nodes.size())
        r.nodes.resize(bisect->value + 1);
    r.static_memory = c.parsed.total_length;
    // A node listed by a second graph, or twice, would stop the graph build.
    for (size_t i = 0; i < r.nodes.size(); ++i) {
        // A parent is present once a graph has taken the node. Graphs are built one after another,
        // so this catches nodes held by an earlier one.
        if (r.nodes[i]->parent.Get())
            return BadData(target::kKxm, "Node " + r.nodes[i]->name + " is listed by two graphs");
        // Compares with earlier entries only, which covers each pair once; the cost grows with the
        // square of the node count.
        for (size_t j = 0; j < i; ++j)
            if (r.nodes[j] == r.nodes[i])
                return BadData(target::kKxm, "Node " + r.nodes[i]->name + " is listed twice in a graph");
    }
    // Runs after the list was cut, so node variables are checked for the remaining nodes only. It
    // must run before Make, which is what assigns the logical devices.
    if (auto checked = CheckGraphMemspaces(r); !checked) return checked.take_error();
    return kxrt4_model::Graph::Make(std::move(r));
}

}  // namespace

namespace kxm {

// Builds the whole model from the parsed sections. The pools are filled in order of dependence: a
// converter is handed the context and can resolve indexes only into pools filled before it. Moving
// a step up would let it look into a pool that is still empty.
Result<std::unique_ptr<kxrt4_model::Kxm>> convert(const ParsedKxm& parsed, const kxrt4_mem::SharedUnifiedBuffer& image) {
    const fb::KxmInfo root(parsed.kxm_info.bytes.data(), parsed.kxm_info.bytes.size(), parsed.kxm_info.root);
    Context c{parsed, root, {}, image, {}, {}, {}, {}, {}, {}};
    // Set before the first pool, so converters that receive the context see the final identity.
    c.identity = ModelIdentity{kxrt4::next_object_id(), kxrt4_os::time::monotonic_raw_ns(),
                               static_cast<int32_t>(::getpid())};
    if (auto r = ConvertPool(root.descriptions(), c.descriptions,
                             [&](const fb::DescriptionInfo& d) { return convert_description(d, c); });
        !r)
        return r.take_error();
    // Tested here because ConvertPool takes an absent list for an empty one. Memspaces and types
    // get the same test, while descriptions and quant infos may be absent.
    if (!root.versions()) return BadData(target::kKxm, "Missing versions in kxm info");
    if (auto r = ConvertPool(root.versions(), c.versions,
                             [&](const fb::VersionInfo& v) { return convert_version(v, c.strings()); });
        !r)
        return r.take_error();
    if (!root.memspaces()) return BadData(target::kKxm, "Missing memspaces in kxm info");
    if (auto r = ConvertPool(root.memspaces(), c.memspaces,
                             [&](const fb::MemspaceInfo& m) { return convert_memspace(m, c); });
        !r)
        return r.take_error();
    if (auto r = ConvertPool(root.quant_infos(), c.quant_infos,
                             [&](const fb::QuantInfo& q) { return convert_quant_info(q, c); });
        !r)
        return r.take_error();
    if (!root.types()) return BadData(target::kKxm, "Missing types in kxm info");
    if (auto r = ConvertPool(root.types(), c.types, [&](const fb::TypeInfo& t) { return convert_type(t, c); }); !r)
        return r.take_error();
    // Needs the complete context: variables come after types and memspaces, and before nodes and
    // graphs, which look them up by index.
    if (auto r = convert_variables(c); !r) return r.take_error();

    auto node_list = root.nodes();
    if (!node_list) return BadData(target::kKxm, "Missing nodes in kxm info");
    auto graph_list = root.graphs();
    std::vector<fb::NodeInfo> node_infos;
    // Copied into vectors because the resizer conversion reaches nodes by index, in the order of
    // the graphs' lists.
    for (auto info : *node_list) node_infos.push_back(info);
    std::vector<fb::GraphInfo> graph_infos;
    // A missing graph list is let through at this point and refused after the nodes are converted,
    // so an error in a node is reported first.
    if (graph_list)
        for (auto info : *graph_list) graph_infos.push_back(info);
    // Runs before the pool is filled, since the loop below takes its nodes from the result.
    auto jit = jit_node::convert(c, node_infos, graph_infos);
    if (!jit) return jit.take_error();
    NodePool nodes;
    // Adds exactly one entry for each model node, so that pool positions match the indexes in the
    // graphs' lists; skipping one would shift all that follow.
    for (uint32_t i = 0; i < node_infos.size(); ++i) {
        auto it = jit.value().nodes.find(i);
        if (it != jit.value().nodes.end()) {
            // A run's last member is represented by its NMU node, the later of the pair, and a
            // fused member by its only CPU node. An empty entry leaves a null as place holder.
            nodes.push_back(it->second.empty() ? nullptr : it->second.back());
            continue;
        }
        // The preceding pool entry, null for node 0. After a resizer run this is the run's NMU
        // node.
        const Arc<kxrt4_model::Node> previous = nodes.empty() ? nullptr : nodes.back();
        auto node = node::convert(c, node_infos[i], previous);
        if (!node) return node.take_error();
        nodes.push_back(node.take());
    }
    if (!graph_list) return BadData(target::kKxm, "Missing graphs in kxm info");
    std::vector<Arc<kxrt4_model::Graph>> graphs;
    for (auto info : *graph_list) {
        // Each graph is finished before the next begins. The checks for shared nodes and memspaces
        // rely on this, as they look for marks left by earlier graphs.
        auto graph = ConvertGraph(info, c, nodes, jit.value());
        if (!graph) return graph.take_error();
        graphs.push_back(graph.take());
    }
    auto march = ConvertMarch(root, target::kKxm);
    if (!march) return march.take_error();
    if (!root.toolkit_version()) return BadData(target::kKxm, "Missing toolkit version");
    auto version = get_version(root.toolkit_version()->index(), c.versions);
    if (!version) return version.take_error();
    auto description = OptionalDescription(root.description(), c);
    if (!description) return description.take_error();
    auto model = kxrt4_model::Kxm::Make(description.take(), std::move(graphs),
                                        std::make_shared<const kxrt4::Version>(*version.value()), march.value());
    // Left unset when the image has no build id; this is not an error.
    if (parsed.build_id) model->build_id = HexText(*parsed.build_id);
    model->model_image = image;
    return model;
}

}  // namespace kxm

namespace kxm_header {

// Reads the march, toolkit version and build id without building any pool, so a fault in nodes,
// variables or graphs does not show up here.
Result<std::unique_ptr<kxrt4_model::KxmHeader>> convert(const fb::KxmInfo& root, std::span<const uint8_t> string_info,
                                                        std::span<const uint8_t> checksum_section) {
    constexpr const char* H = target::kKxmHeader;
    auto march = ConvertMarch(root, H);
    if (!march) return march.take_error();
    if (!root.toolkit_version()) return BadData(H, "Missing toolkit version");
    auto versions = root.versions();
    if (!versions) return BadData(H, "Missing versions in kxm info");
    // The version is taken straight from the list and not through get_version, so the index is
    // checked by hand.
    if (root.toolkit_version()->index() >= versions->size())
        return BadData(H, "Toolkit version relocation out of range");
    auto version = convert_version((*versions)[root.toolkit_version()->index()], string_info);
    if (!version) return version.take_error();
    // 44 is the end of the build id: 32 bytes starting at byte 12, that is bytes 12 to 43. subspan
    // does no range check of its own, so a shorter section must be refused first.
    if (checksum_section.size() < 44) return BadData(H, "The build-id section is shorter than 44 bytes");
    auto header = std::make_unique<kxrt4_model::KxmHeader>();
    header->toolkit_version = version.take();
    header->nmu_march = march.value();
    header->build_id = HexText(checksum_section.subspan(12, 32));
    return header;
}

}  // namespace kxm_header

}  // namespace kxrt4_loader::kxm4::conversion
