// Builds runtime objects of a loaded model in memory for tests: memspaces,
// types, variables, nodes, graphs and models, without a model file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph.h"
#include "kxm.h"
#include "memspace.h"
#include "node.h"
#include "types.h"
#include "value.h"
#include "variable.h"

namespace kxrt4_model::testing {

// Fixes the process's march (tarsk-e: a 32-byte bus word) once.
void EnsureTestMarch();

// Installs, for its lifetime, a process logger that keeps every line, then
// the default logger again. Fixes the test march too.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The first line logged under the target that holds the message; "" when none.
    std::string Line(const std::string& target, const std::string& message) const;
    bool Has(const std::string& target, const std::string& message) const { return !Line(target, message).empty(); }
    // The "<file>:<line>" that the record of that line names; "" when none.
    static std::string Place(const std::string& line);
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

inline constexpr int32_t kTestMarchCode = 'M' | '3' << 8 | 'E' << 16;

struct MemspaceSpec {
    std::string name = "ms";
    uint64_t size = 4096;
    MemspaceUsage usage = MemspaceUsage::Temporary;
    MemspaceLocation location = MemspaceLocation::Ddr;
    uint64_t alignment = 64;
    bool minimum_size = false;
    MemspaceCategory category{};
};
Arc<Memspace> MakeMemspace(const MemspaceSpec& spec);
Arc<Memspace> MakeMemspace(std::string name, uint64_t size, MemspaceUsage usage,
                           MemspaceLocation location = MemspaceLocation::Ddr);
Arc<Memspace> MakeConstantMemspace(std::string name, uint64_t address, uint64_t size, uint64_t alignment = 64);

// A tensor type; empty strides mean dense row-major byte strides.
struct TensorSpec {
    TensorSpec(uint32_t tag, std::vector<int64_t> dims_, std::vector<int64_t> strides_ = {},
               std::optional<uint64_t> memory_size_ = std::nullopt,
               const std::optional<QuantInfo>& quant_info_ = std::nullopt,
               const std::optional<DynamicInfo>& dynamic_info_ = std::nullopt,
               int32_t encoding_ = KXRT4_TENSOR_ENCODING_DEFAULT)
        : element_tag(tag),
          dims(std::move(dims_)),
          strides(std::move(strides_)),
          memory_size(memory_size_),
          encoding(encoding_) {
        if (quant_info_) quant_info.emplace(*quant_info_);
        if (dynamic_info_) dynamic_info.emplace(*dynamic_info_);
    }
    uint32_t element_tag = KXRT4_TYPE_TAG_F32;
    std::vector<int64_t> dims;
    std::vector<int64_t> strides;
    std::optional<uint64_t> memory_size;
    std::optional<QuantInfo> quant_info;
    std::optional<DynamicInfo> dynamic_info;
    int32_t encoding = KXRT4_TENSOR_ENCODING_DEFAULT;
};
Arc<Type> MakeTensorType(const TensorSpec& spec);

Arc<Variable> MakeVariable(std::string name, Arc<Type> type, Arc<Memspace> memspace = nullptr,
                           uint64_t offset = 0, InputSemantic semantic = InputSemantic::Normal);
Arc<Variable> MakeTensorVariable(std::string name, const TensorSpec& spec, Arc<Memspace> memspace = nullptr,
                                 uint64_t offset = 0);
Arc<Variable> MakeTupleVariable(std::string name, std::vector<Arc<Variable>> children);

// A node of one category over its variables: inputs and outputs are also
// its parameter variables unless parameters are given.
struct NodeSpec {
    explicit NodeSpec(std::string name_ = "node") : name(std::move(name_)) {}
    std::string name = "node";
    DeviceCategory category = DeviceCategory::Nmu;
    uint64_t num_cores = 1;
    std::vector<Arc<Variable>> inputs;
    std::vector<Arc<Variable>> outputs;
    std::optional<std::vector<Arc<Variable>>> parameters;
    std::vector<Arc<Node>> ancestors;
};
Node::Record NodeRecordOf(const NodeSpec& spec);
Arc<Node> MakeNode(const NodeSpec& spec);

struct GraphSpec {
    explicit GraphSpec(std::string name_ = "graph", std::vector<Arc<Variable>> inputs_ = {},
                       std::vector<Arc<Variable>> outputs_ = {}, std::vector<Arc<Node>> nodes_ = {},
                       uint64_t static_memory_ = 0)
        : name(std::move(name_)),
          inputs(std::move(inputs_)),
          outputs(std::move(outputs_)),
          nodes(std::move(nodes_)),
          static_memory(static_memory_) {}
    std::string name = "graph";
    std::vector<Arc<Variable>> inputs;
    std::vector<Arc<Variable>> outputs;
    std::vector<Arc<Node>> nodes;
    uint64_t static_memory = 0;
};
Arc<Graph> MakeGraph(const GraphSpec& spec);

ToolkitVersion MakeToolkitVersion();
std::unique_ptr<Kxm> MakeModel(std::vector<Arc<Graph>> graphs, int32_t march = kTestMarchCode);

// A model of three one-node graphs named "a", "b" and "c".
std::unique_ptr<Kxm> MakeThreeGraphModel();

}  // namespace kxrt4_model::testing
