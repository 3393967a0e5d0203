// Exported node functions and the node table.
#include "ffi_support.h"
#include "graph.h"
#include "node.h"

using namespace kxrt4_model;

namespace {

template <class Lookup>
Kxrt4Status ByVariable(Kxrt4ObjectHandle node, Kxrt4ObjectHandle variable, int32_t* out, Kxrt4Status absent,
                       Lookup&& lookup) {
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 4);
    *out = 0;
    if (node.object == 0 || variable.object == 0) return kNullObject;
    const fh::Held<Node> n = fh::hold<Node>(node);
    const fh::Held<Variable> v = fh::hold<Variable>(variable);
    if (!n || !v) return kInvalidArgument;
    const int32_t value = lookup(*n, *v);
    if (value == 0) return absent;
    *out = value;
    return kOk;
}

}  // namespace

extern "C" {

KXRT4_API Kxrt4Status kxrt4NodeGetName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Node>(h, out, kEmptyText, [](const Node& n) { return n.name.c_str(); });
}

KXRT4_API Kxrt4Status kxrt4NodeGetOperationName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Node>(h, out, kEmptyText, [](const Node& n) { return n.operation_name.c_str(); });
}

KXRT4_API Kxrt4Status kxrt4NodeGetEstimatedLatencyMicros(Kxrt4ObjectHandle h, uint64_t* out) {
    return Getter<Node>(h, out, uint64_t{0}, [](const Node& n, uint64_t& r) {
        if (!n.estimated_latency) return kNotFound;
        r = n.estimated_latency->seconds * 1000000 + n.estimated_latency->nanoseconds / 1000;
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4NodeGetNumAncestors(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Node::ancestors);
}
KXRT4_API Kxrt4Status kxrt4NodeGetAncestor(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Node::ancestors);
}

KXRT4_API Kxrt4Status kxrt4NodeGetNumCores(Kxrt4ObjectHandle h, uint64_t* out) {
    return Getter<Node>(h, out, uint64_t{0}, [](const Node& n, uint64_t& r) {
        if (n.device_category != DeviceCategory::Nmu) return kNotFound;
        r = n.num_cores;
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4NodeGetPseudoTag(Kxrt4ObjectHandle, int32_t* out) {
    if (out == nullptr) return kInvalidArgument;
    CheckAligned(out, 4);
    *out = 0;
    return kOk;
}

KXRT4_API Kxrt4Status kxrt4NodeGetDeviceCategory(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<Node>(h, out, 0, [](const Node& n) { return static_cast<int32_t>(n.device_category); });
}

KXRT4_API Kxrt4Status kxrt4NodeGetNumInputVariables(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Node::inputs);
}
KXRT4_API Kxrt4Status kxrt4NodeGetInputVariable(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Node::inputs);
}
KXRT4_API Kxrt4Status kxrt4NodeGetNumOutputVariables(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Node::outputs);
}
KXRT4_API Kxrt4Status kxrt4NodeGetOutputVariable(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Node::outputs);
}
KXRT4_API Kxrt4Status kxrt4NodeGetNumVariables(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Node::variables);
}
KXRT4_API Kxrt4Status kxrt4NodeGetVariable(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Node::variables);
}
KXRT4_API Kxrt4Status kxrt4NodeGetNumParameterVariables(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Node::parameter_variables);
}
KXRT4_API Kxrt4Status kxrt4NodeGetParameterVariable(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Node::parameter_variables);
}
KXRT4_API Kxrt4Status kxrt4NodeGetNumMemspaces(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Node::memspaces);
}
KXRT4_API Kxrt4Status kxrt4NodeGetMemspace(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Node::memspaces);
}

KXRT4_API Kxrt4Status kxrt4NodeGetVariableUsage(Kxrt4ObjectHandle node, Kxrt4ObjectHandle variable, int32_t* out) {
    return ByVariable(node, variable, out, kInvalidArgument,
                      [](const Node& n, const Variable& v) { return n.VariableUsage(v); });
}

KXRT4_API Kxrt4Status kxrt4NodeGetVariableCacheActionBefore(Kxrt4ObjectHandle node, Kxrt4ObjectHandle variable,
                                                            int32_t* out) {
    return ByVariable(node, variable, out, kNotFound,
                      [](const Node& n, const Variable& v) { return n.CacheActionBefore(v); });
}

KXRT4_API Kxrt4Status kxrt4NodeGetVariableCacheActionAfter(Kxrt4ObjectHandle node, Kxrt4ObjectHandle variable,
                                                           int32_t* out) {
    return ByVariable(node, variable, out, kNotFound,
                      [](const Node& n, const Variable& v) { return n.CacheActionAfter(v); });
}

static Kxrt4Status HardwarePerfMemspaceByIndex(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return Getter<Node>(h, out, EmptyHandle(), [index](const Node& n, Kxrt4ObjectHandle& r) {
        Node::PerfMemspace found = n.HardwarePerfMemspace(index);
        if (found.slot == nullptr) return found.error.status;
        r = SlotHandle(*found.slot);
        return kOk;
    });
}

static Kxrt4Status HardwarePerfMemspace(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return HardwarePerfMemspaceByIndex(h, 0, out);
}

static Kxrt4Status ParentGraphId(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Node>(h, out, uint64_t{0}, [](const Node& n) { return n.Graph()->unique_id; });
}

const Kxrt4NodeIapi KXRT4_NODE_IAPI = {HardwarePerfMemspace, ParentGraphId, HardwarePerfMemspaceByIndex};

}  // extern "C"
