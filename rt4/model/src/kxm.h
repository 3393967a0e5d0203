// A loaded model and the header of a model file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handle.hpp"
#include "description.h"
#include "graph.h"

namespace kxrt4_model {

class Kxm : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Kxm> {
public:
    // Makes one single-graph group per graph, named as its graph.
    static std::unique_ptr<Kxm> Make(std::optional<Description> description, std::vector<Arc<Graph>> graphs,
                                     ToolkitVersion toolkit_version, int32_t nmu_march);

    std::optional<Description> description;
    std::vector<Arc<Graph>> graphs;
    std::vector<Arc<GraphGroup>> graph_groups;
    std::vector<const char*> graph_names;
    ToolkitVersion toolkit_version;
    int32_t nmu_march = 0;
    std::optional<std::string> build_id;  // 64 lower-case hexadecimal digits
    std::shared_ptr<void> model_image;  // the model file in NMU memory; set by the loader
};

struct KxmHeader : kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::KxmHeader> {
    ToolkitVersion toolkit_version;
    std::optional<std::string> build_id;
    int32_t nmu_march = 0;
};

// The interface name of a march code; "" for an unknown code.
const char* MarchName(int32_t code);

}  // namespace kxrt4_model
