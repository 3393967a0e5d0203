// Graphs of a loaded model and the named groups of graphs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "handle.hpp"
#include "description.h"
#include "memspace.h"
#include "node.h"
#include "variable.h"
#include "version.hpp"

namespace kxrt4_model {

using ToolkitVersion = std::shared_ptr<const kxrt4::Version>;

class Graph : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Graph> {
public:
    // What the loader hands the constructor.
    struct Record {
        std::optional<double> ddr_bandwidth_gb;  // the graph-wide configuration
        std::optional<Description> description;
        std::vector<std::pair<std::string, std::string>> environment_settings;
        std::vector<Arc<Variable>> inputs;
        std::vector<Arc<Variable>> outputs;
        std::vector<Arc<Node>> nodes;
        ToolkitVersion toolkit_version;
        std::string name;
        std::string internal_name;
        std::optional<std::string> tree_spec;
        std::optional<std::string> compile_options;
        uint64_t static_memory = 0;  // the model image length
    };

    // Broken invariants (a node already in another graph, a memspace given
    // its devices twice or never) stop the process.
    static Arc<Graph> Make(Record record);

    std::optional<double> ddr_bandwidth_gb;
    std::optional<Description> description;
    std::vector<std::pair<std::string, std::string>> environment_settings;
    std::vector<Arc<Variable>> variables;
    std::vector<Arc<Memspace>> memspaces;
    std::vector<Arc<Memspace>> internal_memspaces;
    std::vector<Arc<Variable>> inputs;
    std::vector<Arc<Variable>> outputs;
    std::vector<Arc<Node>> nodes;
    std::vector<Arc<LogicalDevice>> logical_devices;
    ToolkitVersion toolkit_version;
    std::string name;
    std::string internal_name;
    uint64_t unique_id = 0;
    std::optional<std::string> tree_spec;
    std::optional<std::string> compile_options;
    Kxrt4GraphMemoryRequirements memory_requirements{};
    uint64_t num_cores = 0;
    uint64_t num_compile_cores = 0;
};

struct GraphGroup : kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::GraphGroup> {
    std::vector<Arc<Graph>> graphs;
    const char* name = "";  // borrowed: for the model's groups, the graph's own name text
    uint64_t unique_id = 0;
    int32_t classification = KXRT4_GRAPH_GROUP_CLASSIFICATION_SINGLE;
};

}  // namespace kxrt4_model
