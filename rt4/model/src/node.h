// One operator of a compiled graph: the work of one device category over
// variables that live in memspaces.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "handle.hpp"
#include "dsp_node_info.h"
#include "memspace.h"
#include "spu_task_info.h"
#include "variable.h"

namespace kxrt4_model {

class Graph;

enum class VariableUsage : int32_t { Input = 1, Output = 2, Constant = 3, Temporary = 4, NodeCache = 6 };

struct Duration {
    uint64_t seconds = 0;
    uint32_t nanoseconds = 0;  // below 1,000,000,000
};

class Node : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Node> {
public:
    // What the loader hands the constructor.
    struct Record {
        std::string name;
        std::vector<Arc<Node>> ancestors;
        std::vector<Arc<Variable>> inputs;
        std::vector<Arc<Variable>> outputs;
        std::vector<Arc<Variable>> parameter_variables;
        std::vector<CoreAcuFunctionCalls> acu_function_calls;
        std::vector<SpuTaskInfo> spu_task_infos;
        std::unique_ptr<DspNodeInfo> dsp_info;
        std::optional<Duration> estimated_latency;
        std::string operation_name;
        std::vector<std::pair<Arc<Variable>, int32_t>> cache_action_before;
        std::vector<std::pair<Arc<Variable>, int32_t>> cache_action_after;
        uint64_t num_cores = 1;
        std::optional<std::string> vpu_entry_function;
        std::optional<CheckPoint> begin_check_point;
        std::optional<CheckPoint> end_check_point;
        DeviceCategory device_category = DeviceCategory::Nmu;
    };

    struct Made {
        Arc<Node> node;
        Error error;
    };
    static Made Make(Record record);

    // A share of the node a handle designates (kinds 3, 5 and 7).
    static Arc<Node> FromHandle(Kxrt4ObjectHandle handle) { return ShareFromHandle<Node>(handle); }

    // The parent graph; stops the process when it is gone.
    Arc<kxrt4_model::Graph> Graph() const;
    bool SetParent(const Arc<kxrt4_model::Graph>& graph);

    int32_t VariableUsage(const Variable& v) const;  // 0: none
    int32_t CacheActionBefore(const Variable& v) const;
    int32_t CacheActionAfter(const Variable& v) const;
    std::optional<size_t> VariableIndex(const Variable& v) const;
    std::optional<size_t> MemspaceIndex(const Memspace& m) const;
    struct PerfMemspace {
        const Arc<Memspace>* slot;
        Error error;
    };
    PerfMemspace HardwarePerfMemspace(uint64_t index) const;

    std::string name;
    std::vector<Arc<Node>> ancestors;
    std::vector<Arc<Variable>> inputs;
    std::vector<Arc<Variable>> outputs;
    std::vector<Arc<Variable>> variables;
    std::vector<Arc<Variable>> parameter_variables;
    std::vector<Arc<Memspace>> memspaces;
    std::vector<Arc<Memspace>> task_memspaces;
    std::vector<CoreAcuFunctionCalls> acu_function_calls;
    std::vector<Arc<Memspace>> hardware_perf_memspaces;
    std::vector<SpuTaskInfo> spu_task_infos;
    std::unique_ptr<DspNodeInfo> dsp_info;
    std::optional<Duration> estimated_latency;
    std::string operation_name;
    std::unordered_map<uint64_t, size_t> variable_index;
    std::unordered_map<uint64_t, int32_t> usage;
    std::unordered_map<uint64_t, int32_t> cache_action_before;
    std::unordered_map<uint64_t, int32_t> cache_action_after;
    std::unordered_map<uint64_t, size_t> memspace_index;
    uint64_t id = 0;
    uint64_t num_cores = 1;
    std::optional<std::string> vpu_entry_function;
    SetOnceCell<Weak<kxrt4_model::Graph>> parent;
    std::optional<CheckPoint> begin_check_point;
    std::optional<CheckPoint> end_check_point;
    DeviceCategory device_category = DeviceCategory::Nmu;
    // The NMU blocks that the node's device code lives in (the model image,
    // the SPU code copies): they outlive the model while the node is held.
    std::vector<std::shared_ptr<void>> device_memory;
};

}  // namespace kxrt4_model
