// Exported functions of models, model headers, graph groups and graphs.
#include <cstring>

#include "ffi_support.h"
#include "graph.h"
#include "kxm.h"

using namespace kxrt4_model;

namespace {

bool NameMatches(const char* stored, const char* text, size_t n) {
    return std::strlen(stored) == n && std::memcmp(stored, text, n) == 0;
}

template <class List>
Kxrt4Status ByName(Kxrt4ObjectHandle kxm, const char* name, Kxrt4ObjectHandle* out, const List Kxm::*list) {
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 8);
    *out = EmptyHandle();
    if (name == nullptr) return kInvalidArgument;
    if (kxm.object == 0) return kNullObject;
    const fh::Held<Kxm> held = fh::hold<Kxm>(kxm);
    if (!held) return kInvalidArgument;
    const Kxm& model = *held;
    const auto& items = model.*list;
    if (items.empty()) return kNotFound;
    const size_t n = std::strlen(name);
    for (size_t i = 0; i < items.size(); ++i) {
        if (NameMatches(model.graph_names[i], name, n)) {
            *out = BorrowedHandle(items[i].get());
            return kOk;
        }
    }
    return kNotFound;
}

// The toolkit version the object records; none leaves the empty handle.
template <class Object>
Kxrt4Status VersionOf(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Object>(h, out, EmptyHandle(), [](const Object& o, Kxrt4ObjectHandle& r) {
        // Each owner makes its own version: no other holds it.
        if (o.toolkit_version) r = LentHandle(o, o.toolkit_version.get());
        return kOk;
    });
}

}  // namespace

extern "C" {

// ---- model ----

KXRT4_API Kxrt4Status kxrt4KxmGetToolkitVersion(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return VersionOf<Kxm>(h, out);
}

KXRT4_API Kxrt4Status kxrt4KxmGetNmuMarch(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<Kxm>(h, out, 0, [](const Kxm& k) { return k.nmu_march; });
}

KXRT4_API Kxrt4Status kxrt4KxmGetNmuMarchName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Kxm>(h, out, kEmptyText, [](const Kxm& k) { return MarchName(k.nmu_march); });
}

KXRT4_API Kxrt4Status kxrt4KxmGetDescription(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return OptionalBorrowed(h, out, &Kxm::description);
}

KXRT4_API Kxrt4Status kxrt4KxmGetNumGraphs(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Kxm::graphs);
}

KXRT4_API Kxrt4Status kxrt4KxmGetGraphNames(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return Answer<Kxm>(h, out, Kxrt4Array{nullptr, 0}, [](const Kxm& k) {
        return Kxrt4Array{k.graph_names.data(), k.graph_names.size()};
    });
}

KXRT4_API Kxrt4Status kxrt4KxmGetGraph(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return BorrowedAt(h, index, out, &Kxm::graphs);
}

KXRT4_API Kxrt4Status kxrt4KxmGetGraphByName(Kxrt4ObjectHandle h, const char* name, Kxrt4ObjectHandle* out) {
    return ByName(h, name, out, &Kxm::graphs);
}

KXRT4_API Kxrt4Status kxrt4KxmGetNumGraphGroups(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Kxm::graph_groups);
}

KXRT4_API Kxrt4Status kxrt4KxmGetGraphGroupNames(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return kxrt4KxmGetGraphNames(h, out);
}

KXRT4_API Kxrt4Status kxrt4KxmGetGraphGroup(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return BorrowedAt(h, index, out, &Kxm::graph_groups);
}

KXRT4_API Kxrt4Status kxrt4KxmGetGraphGroupByName(Kxrt4ObjectHandle h, const char* name, Kxrt4ObjectHandle* out) {
    return ByName(h, name, out, &Kxm::graph_groups);
}

// ---- model header ----

KXRT4_API Kxrt4Status kxrt4KxmHeaderGetToolkitVersion(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return VersionOf<KxmHeader>(h, out);
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderGetNmuMarch(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<KxmHeader>(h, out, 0, [](const KxmHeader& k) { return k.nmu_march; });
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderGetNmuMarchName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<KxmHeader>(h, out, kEmptyText, [](const KxmHeader& k) { return MarchName(k.nmu_march); });
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderGetBuildId(Kxrt4ObjectHandle h, const char** out) {
    return Getter<KxmHeader>(h, out, kEmptyText, [](const KxmHeader& k, const char*& r) {
        if (!k.build_id) return kNotFound;
        r = k.build_id->c_str();
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4KxmHeaderDestroy(Kxrt4ObjectHandle* h) {
    return DestroyOwned<KxmHeader>(h);
}

// ---- graph ----

KXRT4_API Kxrt4Status kxrt4GraphGetName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Graph>(h, out, kEmptyText, [](const Graph& g) { return g.name.c_str(); });
}

KXRT4_API Kxrt4Status kxrt4GraphGetToolkitVersion(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return VersionOf<Graph>(h, out);
}

KXRT4_API Kxrt4Status kxrt4GraphGetDescription(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return OptionalBorrowed(h, out, &Graph::description);
}

KXRT4_API Kxrt4Status kxrt4GraphGetNumNodes(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Graph::nodes);
}
KXRT4_API Kxrt4Status kxrt4GraphGetNode(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Graph::nodes);
}
KXRT4_API Kxrt4Status kxrt4GraphGetNumMemspaces(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Graph::memspaces);
}
KXRT4_API Kxrt4Status kxrt4GraphGetMemspace(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Graph::memspaces);
}
KXRT4_API Kxrt4Status kxrt4GraphGetNumInputVariables(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Graph::inputs);
}
KXRT4_API Kxrt4Status kxrt4GraphGetInputVariable(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Graph::inputs);
}
KXRT4_API Kxrt4Status kxrt4GraphGetNumOutputVariables(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Graph::outputs);
}
KXRT4_API Kxrt4Status kxrt4GraphGetOutputVariable(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Graph::outputs);
}

KXRT4_API Kxrt4Status kxrt4GraphGetNumBatches(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Graph>(h, out, uint64_t{0}, [](const Graph&) { return 1; });
}

KXRT4_API Kxrt4Status kxrt4GraphGetId(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Graph>(h, out, uint64_t{0}, [](const Graph& g) { return g.unique_id; });
}

KXRT4_API Kxrt4Status kxrt4GraphGetNumCores(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Graph>(h, out, uint64_t{0}, [](const Graph& g) { return g.num_cores; });
}

KXRT4_API Kxrt4Status kxrt4GraphGetNumCompileCores(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Graph>(h, out, uint64_t{0}, [](const Graph& g) { return g.num_compile_cores; });
}

// ---- graph group ----

KXRT4_API Kxrt4Status kxrt4GraphGroupGetNumGraphs(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &GraphGroup::graphs);
}

KXRT4_API Kxrt4Status kxrt4GraphGroupGetGraph(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return BorrowedAt(h, index, out, &GraphGroup::graphs);
}

KXRT4_API Kxrt4Status kxrt4GraphGroupGetName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<GraphGroup>(h, out, kEmptyText, [](const GraphGroup& g) { return g.name; });
}

KXRT4_API Kxrt4Status kxrt4GraphGroupGetClassification(Kxrt4ObjectHandle h, int32_t* out) {
    // Checks the group before the out-parameter, unlike the other getters.
    if (h.object == 0) return kNullObject;
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 4);
    *out = 0;
    const fh::Held<GraphGroup> group = fh::hold<GraphGroup>(h);
    if (!group) return kInvalidArgument;
    *out = group->classification;
    return kOk;
}

// ---- function table ----

static Kxrt4Status GraphMemoryRequirements(Kxrt4ObjectHandle h, Kxrt4GraphMemoryRequirements* out) {
    if (h.object == 0) return kNullObject;
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 8);
    const fh::Held<Graph> graph = fh::hold<Graph>(h);
    if (!graph) return kInvalidArgument;
    *out = graph->memory_requirements;
    return kOk;
}

static Kxrt4Status GraphInternalName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Graph>(h, out, kEmptyText, [](const Graph& g) { return g.internal_name.c_str(); });
}

const Kxrt4GraphIapi KXRT4_GRAPH_IAPI = {GraphMemoryRequirements, GraphInternalName};

}  // extern "C"
