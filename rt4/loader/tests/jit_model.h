// A builder-made model of resizer nodes for the loader's tests: each resizer
// reads its own luma (and chroma) plane and region and writes its own output.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "graph.h"
#include "kxm.h"
#include "loader_test_support.h"
#include "node.h"

namespace kxrt4_loader::testing {

namespace fb = kxrt4_fb::kxm_4fb;

// Comes to 8256 bytes. A run's output is expected at its index times this, so three runs start at
// 0, 8256 and 16512 in a memspace of 24768 bytes.
constexpr uint64_t kSlot = 2 * 32 + 8192;  // the test march aligns to 32 elements

// A model of one graph "main": each resizer reads its own luma (and chroma)
// plane and region and writes its own output.
class ResizerModel {
public:
    // The scalar types come first because the tensor types below name them as elements. Planes,
    // regions and outputs of every resizer share these types, while variables and their input and
    // output memspaces are made anew for each.
    ResizerModel() : m_(b_.info()) {
        version_ = m_.AddVersion(1, 0, 0);
        m_.root().march = static_cast<fb::March>(kxrt4_model::testing::kTestMarchCode);
        m_.root().toolkit_version = version_;
        ui8_ = m_.AddScalarType(fb::TypeUnion::Ui8Type);
        si32_ = m_.AddScalarType(fb::TypeUnion::Si32Type);
        si64_ = m_.AddScalarType(fb::TypeUnion::Si64Type);
        // Strides are in bytes for the 8-bit planes: 480 rows of 640 make 307200 for the outermost
        // one, the same figure that AddResizer gives as the memspace size.
        image_ = Tensor({1, 480, 640, 1}, {307200, 640, 1, 1}, ui8_);
        chroma_ = Tensor({1, 240, 640, 1}, {153600, 640, 1, 1}, ui8_);
        // Four 32-bit values, 4 bytes apart, so the whole region takes the 16 bytes that
        // AddResizer reserves for it.
        roi_ = Tensor({1, 4}, {16, 4}, si32_);
        // 240 rows of 320 bytes are 76800, which must stay equal to the size fixed in Output().
        out_ = Tensor({1, 240, 320, 1}, {76800, 320, 1, 1}, ui8_);
        word_ = Tensor({1}, {8}, si64_);
        // One temporary memspace holds the parameters of all resizers; its 4096 bytes bound the
        // offsets that AddResizer hands out.
        scratch_ = m_.AddMemspace(
            {.usage = fb::MemspaceUsage::Temporary, .alignment = 64, .size = 4096, .name = m_.AddString("params")});
    }

    // A resizer with its own planes, region and output; returns its node index.
    // parameter_at: where in the constant data the eighth parameter variable
    // lies (the mode of a mixed-precision resizer); none: in a temporary.
    uint32_t AddResizer(const std::string& name, const std::string& op, bool chroma = false,
                        std::optional<fb::TypeReloc> output_type = std::nullopt,
                        std::optional<uint64_t> parameter_at = std::nullopt) {
        // The tag is the number of nodes added so far, plain ones included, so names stay
        // distinct: a resizer added after one plain node gets y1, roi1 and out1.
        const std::string tag = std::to_string(nodes_.size());
        std::vector<kxrt4_fb::Ref<fb::NodeVariable>> variables;
        // Registers one input both with the graph and with the node, so the order of the calls
        // below (luma, chroma if asked for, region) is the order in both lists.
        auto input = [&](const char* what, fb::TypeReloc type, uint64_t size) {
            const auto v = Variable(std::string(what) + tag, type, GraphInput(std::string(what) + tag, size));
            graph_inputs_.push_back(v);
            variables.push_back(NodeVar(v, fb::VariableUsage::Input));
        };
        input("y", image_, 307200);
        if (chroma) input("uv", chroma_, 153600);
        input("roi", roi_, 16);
        // A caller's output_type changes the variable's type alone; the memspace behind it keeps
        // its 76800 bytes.
        const auto out = Variable("out" + tag, output_type.value_or(out_), Output("out" + tag));
        graph_outputs_.push_back(out);
        variables.push_back(NodeVar(out, fb::VariableUsage::Output));
        // Parameter variables: 1 to 3 become the program buffers, the rest
        // stand for the kernel's scalar parameters.
        std::vector<fb::VariableReloc> params;
        // Nine 8-byte parameters, named after the resizer. Names given to AddResizer should
        // differ, since a constant parameter is tied to its symbol by this name.
        for (int i = 0; i < 9; ++i) {
            const std::string param = name + "_p" + std::to_string(i);
            if (i == 7 && parameter_at) {
                // A constant variable lies where the ACU symbol of its name does.
                b_.acu.symbols.push_back({param, 0x2000 + *parameter_at, 8, 0x11, ".rodata"});
                params.push_back(Variable(param, word_, ConstantData()));
            } else {
                // The counter runs on across resizers and wraps after 500 words, so the highest
                // offset is 3992 and the last word ends at 4000, inside the 4096 bytes. At nine
                // each, the 56th resizer starts at word 495 and its sixth parameter is back at
                // offset 0.
                params.push_back(Variable(param, word_, scratch_, 8 * (params_++ % 500)));
            }
        }
        // Built before the node, which stores the reference. The parameters go in by position, p0
        // to p8, so their order in the vector matters.
        const auto cpu = fb::CpuDeviceInfo::Build(
            m_.builder(), {.operation_name = m_.AddString(op),
                           .param_vars = m_.builder().CreateStructVector(std::span<const fb::VariableReloc>(params))});
        const auto node = m_.AddNode(
            {.name = m_.AddString(name),
             .variables = m_.builder().CreateTableVector(std::span<const kxrt4_fb::Ref<fb::NodeVariable>>(variables)),
             .device_info_type = fb::DeviceInfo::cpu,
             .device_info = cpu});
        // The order of these additions is the order of the graph's nodes, which the tests on node
        // order rely on.
        nodes_.push_back(node);
        return node.index();
    }

    // A CPU node that is no resizer.
    uint32_t AddPlain(const std::string& name) {
        // The same variable serves as graph input, node input and the operation's sole parameter.
        // No graph output is added for a plain node.
        const auto v = Variable(name + "_in", image_, GraphInput(name + "_in", 307200));
        graph_inputs_.push_back(v);
        const auto cpu = fb::CpuDeviceInfo::Build(
            m_.builder(), {.operation_name = m_.AddString("post"), .param_vars = m_.Structs<fb::VariableReloc>({v})});
        const auto node = m_.AddNode({.name = m_.AddString(name),
                                      .variables = m_.Tables<fb::NodeVariable>({NodeVar(v, fb::VariableUsage::Input)}),
                                      .device_info_type = fb::DeviceInfo::cpu,
                                      .device_info = cpu});
        nodes_.push_back(node);
        return node.index();
    }

    // A 64-bit value in the model's constant data.
    void SetConstant(uint64_t offset, int64_t value) {
        // The offset counts from the start of this section's bytes, as parameter_at does in
        // AddResizer, so passing the same number to both sets that parameter's value. Call it
        // before Build().
        auto& rodata = b_.acu.sections[1].bytes;
        // Lowest byte first: 0x0102 stores 0x02 at offset and 0x01 at offset + 1. The value is
        // made unsigned before the shift, so a negative one is written as its two's complement
        // bits, and at() throws if a byte falls past the section's end.
        for (int i = 0; i < 8; ++i) rodata.at(offset + i) = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
    }

    // Meant to be passed as output_type, giving a resizer an output without dimensions. Each call
    // adds another type entry and leaves ui8_ alone.
    fb::TypeReloc ScalarOutputType() { return m_.AddScalarType(fb::TypeUnion::Ui8Type); }

    // Call it once, after the last node is added: the graph takes the node, input and output lists
    // as they stand now, and a second call would add a second graph named "main".
    std::vector<uint8_t> Build() {
        m_.AddGraph({.name = m_.AddString("main"),
                     .toolkit_version = version_,
                     .nodes = m_.builder().CreateStructVector(std::span<const fb::NodeReloc>(nodes_)),
                     .inputs = m_.builder().CreateStructVector(std::span<const fb::VariableReloc>(graph_inputs_)),
                     .outputs = m_.builder().CreateStructVector(std::span<const fb::VariableReloc>(graph_outputs_))});
        return b_.Build();
    }

private:
    fb::TypeReloc Tensor(std::vector<int64_t> dims, std::vector<int64_t> strides, fb::TypeReloc element) {
        return m_.AddTensorType({.dims = m_.AddInt64s(dims), .strides = m_.AddInt64s(strides), .element_type = element});
    }
    fb::MemspaceReloc GraphInput(const std::string& name, uint64_t size) {
        return m_.AddMemspace(
            {.usage = fb::MemspaceUsage::GraphInput, .alignment = 64, .size = size, .name = m_.AddString(name)});
    }
    fb::MemspaceReloc Output(const std::string& name) {
        return m_.AddMemspace(
            {.usage = fb::MemspaceUsage::GraphOutput, .alignment = 64, .size = 76800, .name = m_.AddString(name)});
    }
    // Made on first use and then shared, so a model without a constant parameter has no constant
    // memspace at all.
    fb::MemspaceReloc ConstantData() {
        if (!constant_)
            constant_ = m_.AddMemspace(
                {.usage = fb::MemspaceUsage::Constant, .alignment = 64, .size = 0, .name = m_.AddString("constants")});
        return *constant_;
    }
    fb::VariableReloc Variable(const std::string& name, fb::TypeReloc type, fb::MemspaceReloc memspace,
                               uint64_t offset = 0) {
        return m_.AddVariable({.name = m_.AddString(name), .memspace = memspace, .memspace_offset = offset,
                               .type_ = type, .input_semantic = fb::InputSemantic::Normal});
    }
    kxrt4_fb::Ref<fb::NodeVariable> NodeVar(fb::VariableReloc v, fb::VariableUsage u) {
        return fb::NodeVariable::Build(m_.builder(), {.var = v, .var_usage = u});
    }

    // Must stay declared before m_, which is bound to what b_.info() returns; members are
    // initialised in the order of declaration.
    Kxm4Builder b_;
    kxrt4_fb::testkit::ModelInfoBuilder& m_;
    fb::VersionReloc version_;
    fb::TypeReloc ui8_, si32_, si64_, image_, chroma_, roi_, out_, word_;
    fb::MemspaceReloc scratch_;
    // Empty until a resizer asks for a constant parameter.
    std::optional<fb::MemspaceReloc> constant_;
    std::vector<fb::NodeReloc> nodes_;
    std::vector<fb::VariableReloc> graph_inputs_, graph_outputs_;
    // Counts the parameters placed in scratch_ over all resizers; a constant one does not advance
    // it.
    int params_ = 0;
};

// Loads a ResizerModel from memory and reads the converted graph through the model's own classes,
// not through the exported queries.
class JitNodeTest : public LoaderTest {
protected:
    // The returned reference points into the loaded model, which Keep() holds until TearDown, so
    // it is good for the whole test body. A failed load throws, because ASSERT macros need a
    // function returning void and there would be no graph to return.
    const kxrt4_model::Graph& Load(ResizerModel& model) {
        const Loaded l = LoadFromMemory(model.Build());
        EXPECT_EQ(l.status, KXRT4_STATUS_OK);
        if (l.status != KXRT4_STATUS_OK) throw std::runtime_error("the model did not load");
        Keep(l);
        return *reinterpret_cast<kxrt4_model::Kxm*>(l.handle.object)->graphs.at(0);
    }
    static std::vector<std::string> Names(const kxrt4_model::Graph& g) {
        std::vector<std::string> names;
        for (const auto& n : g.nodes) names.push_back(n->name);
        return names;
    }
    static std::vector<std::string> Names(const std::vector<kxrt4_model::Arc<kxrt4_model::Variable>>& vars) {
        std::vector<std::string> names;
        for (const auto& v : vars) names.push_back(v->name);
        return names;
    }
    // The registers an NMU node's call loads, in entry order.
    static std::vector<uint32_t> Registers(const kxrt4_model::Node& nmu) {
        std::vector<uint32_t> registers;
        // Reads the first call of the first group alone; at() throws if either is absent. Entries
        // with a key other than Register are passed over.
        for (const auto& e : nmu.acu_function_calls.at(0).calls.at(0))
            if (e.key == kxrt4_model::GprKey::Register) registers.push_back(e.register_index);
        return registers;
    }
};

}  // namespace kxrt4_loader::testing
