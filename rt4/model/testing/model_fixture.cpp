#include "model_fixture.h"

#include <mutex>

#include "kxrt4/kxrt4_instance.h"
#include "kxrt4/kxrt4_logger.h"
#include "model_support.h"

namespace kxrt4_model::testing {

void EnsureTestMarch() {
    static std::once_flag once;
    std::call_once(once, [] {
        Kxrt4ObjectHandle builder{}, instance{};
        if (kxrt4InstanceBuilderCreate(kTestMarchCode, &builder) != KXRT4_STATUS_OK ||
            kxrt4InstanceBuilderInto(&builder, &instance) != KXRT4_STATUS_OK)
            Fatal("test march instance could not be made");
    });
}

namespace {

// Makes an instance of the test march with the given logger (or the default
// logger for an empty handle), which installs it as the process logger.
void InstallLogger(Kxrt4ObjectHandle logger) {
    Kxrt4ObjectHandle builder{}, instance{};
    if (kxrt4InstanceBuilderCreate(kTestMarchCode, &builder) != KXRT4_STATUS_OK) Fatal("test instance builder");
    if (logger.object != 0 && kxrt4InstanceBuilderRegisterLogger(builder, logger) != KXRT4_STATUS_OK)
        Fatal("test logger registration");
    if (kxrt4InstanceBuilderInto(&builder, &instance) != KXRT4_STATUS_OK) Fatal("test instance");
}

int64_t KeepLine(const char* line, size_t length, const char*, Kxrt4LogLevel, uint64_t, uint64_t, uint64_t,
                 void* user_data) {
    static_cast<std::vector<std::string>*>(user_data)->emplace_back(line, length);
    return 0;
}

}  // namespace

LogCapture::LogCapture() {
    EnsureTestMarch();
    Kxrt4LoggerConfig config{KXRT4_LOG_LEVEL_INFO, &KeepLine, &lines_};
    Kxrt4ObjectHandle logger{};
    if (kxrt4LoggerCreate(&config, &logger) != KXRT4_STATUS_OK) Fatal("test logger");
    InstallLogger(logger);
    kxrt4LoggerDestroy(&logger);
}

LogCapture::~LogCapture() { InstallLogger(Kxrt4ObjectHandle{0, 0}); }

std::string LogCapture::Line(const std::string& target, const std::string& message) const {
    for (const auto& line : lines_)
        if (line.find(target) != std::string::npos && line.find(message) != std::string::npos) return line;
    return {};
}

std::string LogCapture::Place(const std::string& line) {
    size_t at = line.find(" tid:");
    if (at != std::string::npos) at = line.find(' ', at + 1);
    if (at == std::string::npos) return {};
    const size_t end = line.find(": ", at + 1);
    return end == std::string::npos ? std::string() : line.substr(at + 1, end - at - 1);
}

Arc<Memspace> MakeMemspace(const MemspaceSpec& spec) {
    return Memspace::MakeRegular(spec.name, Memspace::Regular{spec.minimum_size, spec.size, spec.usage},
                                 spec.category, spec.alignment, spec.location);
}

Arc<Memspace> MakeMemspace(std::string name, uint64_t size, MemspaceUsage usage, MemspaceLocation location) {
    MemspaceSpec spec;
    spec.name = std::move(name);
    spec.size = size;
    spec.usage = usage;
    spec.location = location;
    return MakeMemspace(spec);
}

Arc<Memspace> MakeConstantMemspace(std::string name, uint64_t address, uint64_t size, uint64_t alignment) {
    MemspaceCategory category;
    category.kind = MemspaceCategory::Kind::Param;
    return Memspace::MakeConstant(std::move(name), address, size, category, alignment, MemspaceLocation::Ddr);
}

Arc<Type> MakeTensorType(const TensorSpec& spec) {
    Type::Tensor t;
    t.dims = spec.dims;
    t.strides = spec.strides;
    if (t.strides.empty()) {
        int64_t stride = static_cast<int64_t>(ScalarByteWidth(spec.element_tag));
        t.strides.assign(t.dims.size(), 0);
        for (size_t i = t.dims.size(); i-- > 0;) {
            t.strides[i] = stride;
            stride = t.dims[i] == kDynamic ? kDynamic : stride * t.dims[i];
        }
    }
    t.element_type = TypeForTag(spec.element_tag);
    t.memory_size = spec.memory_size;
    t.quant_info = spec.quant_info;
    t.dynamic_info = spec.dynamic_info;
    t.encoding = spec.encoding;
    return Arc<Type>::Make(Type::MakeTensor(std::move(t)));
}

Arc<Variable> MakeVariable(std::string name, Arc<Type> type, Arc<Memspace> memspace, uint64_t offset,
                           InputSemantic semantic) {
    Variable::Record r;
    r.name = std::move(name);
    r.type = std::move(type);
    r.memspace = std::move(memspace);
    r.offset = offset;
    r.input_semantic = semantic;
    Variable::Made made = Variable::Make(std::move(r));
    if (!made.variable) Fatal("fixture variable refused: " + made.error.message);
    return made.variable;
}

Arc<Variable> MakeTensorVariable(std::string name, const TensorSpec& spec, Arc<Memspace> memspace,
                                 uint64_t offset) {
    return MakeVariable(std::move(name), MakeTensorType(spec), std::move(memspace), offset);
}

Arc<Variable> MakeTupleVariable(std::string name, std::vector<Arc<Variable>> children) {
    Variable::Record r;
    r.name = std::move(name);
    r.type = Arc<Type>::Make(Type::Tuple(children.size()));
    r.children = std::move(children);
    Variable::Made made = Variable::Make(std::move(r));
    if (!made.variable) Fatal("fixture tuple refused: " + made.error.message);
    return made.variable;
}

Node::Record NodeRecordOf(const NodeSpec& spec) {
    Node::Record r;
    r.name = spec.name;
    r.device_category = spec.category;
    r.num_cores = spec.num_cores;
    r.inputs = spec.inputs;
    r.outputs = spec.outputs;
    r.ancestors = spec.ancestors;
    if (spec.parameters) {
        r.parameter_variables = *spec.parameters;
    } else {
        r.parameter_variables = spec.inputs;
        r.parameter_variables.insert(r.parameter_variables.end(), spec.outputs.begin(), spec.outputs.end());
    }
    r.operation_name = spec.name + "_op";
    return r;
}

Arc<Node> MakeNode(const NodeSpec& spec) {
    Node::Made made = Node::Make(NodeRecordOf(spec));
    if (!made.node) Fatal("fixture node refused: " + made.error.message);
    return made.node;
}

ToolkitVersion MakeToolkitVersion() {
    return std::make_shared<const kxrt4::Version>(2, 5, 1, "rc1", "", 0, "abcdef0123");
}

Arc<Graph> MakeGraph(const GraphSpec& spec) {
    Graph::Record r;
    r.name = spec.name;
    r.internal_name = spec.name + "_internal";
    r.inputs = spec.inputs;
    r.outputs = spec.outputs;
    r.nodes = spec.nodes;
    r.static_memory = spec.static_memory;
    r.toolkit_version = MakeToolkitVersion();
    return Graph::Make(std::move(r));
}

std::unique_ptr<Kxm> MakeModel(std::vector<Arc<Graph>> graphs, int32_t march) {
    return Kxm::Make(std::nullopt, std::move(graphs), MakeToolkitVersion(), march);
}

std::unique_ptr<Kxm> MakeThreeGraphModel() {
    std::vector<Arc<Graph>> graphs;
    for (const char* name : {"a", "b", "c"}) {
        auto in_ms = MakeMemspace(std::string(name) + "_in", 64, MemspaceUsage::GraphInput);
        auto out_ms = MakeMemspace(std::string(name) + "_out", 64, MemspaceUsage::GraphOutput);
        auto in = MakeTensorVariable(std::string(name) + "_x", {KXRT4_TYPE_TAG_F32, {4, 4}}, in_ms);
        auto out = MakeTensorVariable(std::string(name) + "_y", {KXRT4_TYPE_TAG_F32, {4, 4}}, out_ms);
        NodeSpec node;
        node.name = std::string(name) + "_node";
        node.inputs = {in};
        node.outputs = {out};
        GraphSpec g;
        g.name = name;
        g.inputs = {in};
        g.outputs = {out};
        g.nodes = {MakeNode(node)};
        graphs.push_back(MakeGraph(g));
    }
    return MakeModel(std::move(graphs));
}

}  // namespace kxrt4_model::testing
