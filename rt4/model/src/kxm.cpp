#include "kxm.h"

namespace kxrt4_model {
namespace {

constexpr int32_t Code(char a, char b, char c) {
    return static_cast<int32_t>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b) << 8 |
                                static_cast<uint8_t>(c) << 16);
}

struct MarchNameEntry {
    int32_t code;
    const char* name;
};
constexpr MarchNameEntry kMarchNames[] = {
    {Code('M', '3', 'B'), "tarsk-b"},  {Code('M', '3', '-'), "tarsk-b-lite"}, {Code('M', '3', '+'), "tarsk-b-plus"},
    {Code('M', '3', 'E'), "tarsk-e"},  {Code('M', '3', 'M'), "tarsk-m"},      {Code('M', '3', 'P'), "tarsk-p"},
    {Code('M', '3', 'H'), "tarsk-h"},  {Code('M', '3', 'A'), "tarsk-a3"},     {Code('M', 'A', '2'), "tarsk-a2p"},
};

}  // namespace

const char* MarchName(int32_t code) {
    for (const auto& entry : kMarchNames)
        if (entry.code == code) return entry.name;
    return "";
}

std::unique_ptr<Kxm> Kxm::Make(std::optional<Description> description, std::vector<Arc<Graph>> graphs,
                               ToolkitVersion toolkit_version, int32_t nmu_march) {
    auto kxm = std::make_unique<Kxm>();
    for (const auto& graph : graphs) {
        Arc<GraphGroup> group = Arc<GraphGroup>::Make();
        group->graphs.push_back(graph);
        group->name = graph->name.c_str();
        group->unique_id = NextObjectId();
        group->classification = KXRT4_GRAPH_GROUP_CLASSIFICATION_SINGLE;
        kxm->graph_groups.push_back(std::move(group));
        kxm->graph_names.push_back(graph->name.c_str());
    }
    kxm->description = std::move(description);
    kxm->graphs = std::move(graphs);
    kxm->toolkit_version = std::move(toolkit_version);
    kxm->nmu_march = nmu_march;
    return kxm;
}

}  // namespace kxrt4_model
