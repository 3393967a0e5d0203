// Model conversion over hand-built model information: the order of the
// pools, every rule that refuses an entry (with its message and target), and
// what the converted objects answer.
#include <functional>

#include "context.h"
#include "conversion.h"
#include "loader_test_support.h"
#include "parsing.h"

namespace kxrt4_loader::testing {
namespace {

namespace fb = kxrt4_fb::kxm_4fb;
using kxrt4_fb::testkit::ModelInfoBuilder;
using kxrt4_model::Kxm;

// Makes a reference from a bare number without asking whether the pool has such an entry. The
// refusal cases use this to point outside a pool.
template <class R>
R Idx(uint32_t i) {
    R r;
    r.set_index(i);
    return r;
}

// The indexes of the base model's entries.
struct Base {
    // AddBase also stores this in the root, and graphs added by the cases reuse it.
    fb::VersionReloc version;
    fb::MemspaceReloc in, out, weights, scratch, internal;
    // The type tensor has f32 as its element type, and all three variables below use it.
    fb::TypeReloc f32, tensor;
    fb::VariableReloc v_in, v_out, v_weight;
};

// A case enters through ConvertWith, which builds a fresh model around the case's own change and
// passes it to Convert. The model information, the ACU object bytes and the parsed container are
// held in members, so a test can still read them after the conversion has returned.
class ConversionTest : public LoaderTest {
protected:
    // A valid model: four memspaces, a tensor type, three variables, one NMU
    // node over them and one graph.
    Base AddBase(ModelInfoBuilder& m) {
        Base b;
        b.version = m.AddVersion(2, 0, 1, "", "x", "deadbeef");
        // The march must be one the conversion knows; RefusedEntries shows 291 being refused.
        m.root().march = static_cast<fb::March>(kxrt4_model::testing::kTestMarchCode);
        m.root().toolkit_version = b.version;
        // All base memspaces share alignment 64, a power of two as the conversion demands, and
        // differ only in usage, size and name.
        auto ms = [&m](fb::MemspaceUsage u, uint64_t size, const char* name) {
            return m.AddMemspace({.usage = u, .alignment = 64, .size = size, .name = m.AddString(name)});
        };
        b.in = ms(fb::MemspaceUsage::GraphInput, 64, "in");
        b.out = ms(fb::MemspaceUsage::GraphOutput, 64, "out");
        // The constant memspace is given size 0 here. After conversion it reports 256, the length
        // of the .rodata section that Convert writes.
        b.weights = ms(fb::MemspaceUsage::Constant, 0, "weights");
        b.scratch = ms(fb::MemspaceUsage::Temporary, 128, "scratch");
        b.internal = ms(fb::MemspaceUsage::Internal, 32, "internal");
        b.f32 = m.AddScalarType(fb::TypeUnion::F32Type);
        // Strides are in bytes: 16 elements of 4 bytes make a row of 64, which is also the size of
        // the "in" and "out" memspaces.
        const int64_t dims[] = {1, 16}, strides[] = {64, 4};
        b.tensor = m.AddTensorType({.dims = m.AddInt64s(dims), .strides = m.AddInt64s(strides), .element_type = b.f32});
        auto var = [&](const char* name, fb::MemspaceReloc memspace) {
            return m.AddVariable({.name = m.AddString(name), .memspace = memspace, .type_ = b.tensor,
                                  .input_semantic = fb::InputSemantic::Normal});
        };
        b.v_in = var("in", b.in);
        b.v_out = var("out", b.out);
        // The name has to equal the data symbol that Convert puts into the ACU object, because the
        // variable's offset is taken from that symbol.
        b.v_weight = var("weight", b.weights);
        // The empty call list selects the default call. This must be the first node added, since
        // AddMainGraph refers to it as node 0.
        AddNmuNode(m, b, "node0", {});
        return b;
    }

    // The graph "main" over node 0 and the nodes a case adds to it.
    void AddMainGraph(ModelInfoBuilder& m, const Base& b) {
        // Node 0 comes first and the case's nodes follow in the order they were pushed.
        // FunctionCallsGroupByCoreAndKeepTheirRegisters depends on this order when it expects
        // node0 as the ancestor of its own node.
        std::vector<fb::NodeReloc> nodes{Idx<fb::NodeReloc>(0)};
        nodes.insert(nodes.end(), main_graph_nodes_.begin(), main_graph_nodes_.end());
        m.AddGraph({.name = m.AddString("main"), .toolkit_version = b.version,
                    .nodes = m.builder().CreateStructVector(std::span<const fb::NodeReloc>(nodes)),
                    .inputs = m.Structs<fb::VariableReloc>({b.v_in}), .outputs = m.Structs<fb::VariableReloc>({b.v_out})});
    }

    // A cache action left as nullopt stays absent from the model and the conversion picks a
    // default. That differs from an action that is present with a bad value, which is refused.
    kxrt4_fb::Ref<fb::NodeVariable> NodeVar(ModelInfoBuilder& m, fb::VariableReloc v, fb::VariableUsage u,
                                            std::optional<fb::CacheAction> before = std::nullopt,
                                            std::optional<fb::CacheAction> after = std::nullopt) {
        return fb::NodeVariable::Build(m.builder(), {.var = v, .var_usage = u, .cache_action_before = before,
                                                     .cache_action_after = after});
    }

    // Adds a node that is valid apart from what the caller passes in. Its variables are fixed to
    // the base input, weight and output, so a failing case can be traced to its calls or
    // memspaces.
    fb::NodeReloc AddNmuNode(ModelInfoBuilder& m, const Base& b, const char* name,
                             std::vector<kxrt4_fb::Ref<fb::AcuFunccall>> calls,
                             std::vector<fb::MemspaceReloc> memspaces = {}) {
        auto& tb = m.builder();
        // An empty list stands for one call of "conv" on core 0, so a node without calls cannot be
        // made with this helper.
        if (calls.empty()) calls.push_back(fb::AcuFunccall::Build(tb, {.core_id = 0, .instruction = m.AddString("conv")}));
        // Empty likewise stands for all five base memspaces, not for none.
        if (memspaces.empty()) memspaces = {b.in, b.out, b.weights, b.scratch, b.internal};
        const auto nmu = fb::NmuDeviceInfo::Build(
            tb, {.acus = tb.CreateTableVector(std::span<const kxrt4_fb::Ref<fb::AcuFunccall>>(calls))});
        return m.AddNode({.name = m.AddString(name),
                          .memspaces = tb.CreateStructVector(std::span<const fb::MemspaceReloc>(memspaces)),
                          .variables = m.Tables<fb::NodeVariable>({NodeVar(m, b.v_in, fb::VariableUsage::Input),
                                                                   NodeVar(m, b.v_weight, fb::VariableUsage::Constant),
                                                                   NodeVar(m, b.v_out, fb::VariableUsage::Output)}),
                          .device_info_type = fb::DeviceInfo::nmu,
                          .device_info = nmu});
    }

    // Finishes the builder, writes a matching ACU object and fills a ParsedKxm by hand, so the
    // conversion runs without a container file or the parser before it.
    Result<std::unique_ptr<Kxm>> Convert(ModelInfoBuilder& m) {
        auto sections = m.Finish();
        EXPECT_TRUE(sections);
        info_ = std::move(sections.value());
        ElfWriter acu;
        // The symbols below must fall inside these sections: "conv" covers the first 32 of the 64
        // bytes at 0x1000, and "weight" starts at 0x2040, which is 0x40 into .rodata.
        acu.sections.push_back({".text", 1, 6, 0x1000, std::vector<uint8_t>(64, 1), 16});
        acu.sections.push_back({".rodata", 1, 2, 0x2000, std::vector<uint8_t>(256, 2), 16});
        acu.symbols.push_back({"conv", 0x1000, 32, 0x12, ".text"});
        acu.symbols.push_back({"weight", 0x2040, 64, 0x11, ".rodata"});
        acu_bytes_ = acu.Write();
        // The verifier also yields the position of the root table, which ParsedKxm stores next to
        // the bytes.
        auto root = kxrt4_fb::VerifyBuffer(fb::KxmInfo::Desc(), info_.kxm_info);
        EXPECT_TRUE(root);
        parsed_ = std::make_unique<kxm4::ParsedKxm>();
        parsed_->kxm_info = {info_.kxm_info, root->root_position};
        parsed_->string_info = info_.string_info;
        parsed_->binary_info = info_.binary_info;
        // Only the ACU object is present. The refusal cases for a node with vpu_info or a DSP
        // kernel depend on the two empty arguments.
        parsed_->sections = kxrt4_model::ModelElfSections::FromObjects(
            std::move(*kxrt4_model::ElfObject::Parse(acu_bytes_).object), std::nullopt, std::nullopt);
        parsed_->total_length = 4096;
        return kxm4::conversion::kxm::convert(*parsed_, nullptr);
    }

    // Builds the base model, lets the case add its entry, converts.
    Result<std::unique_ptr<Kxm>> ConvertWith(const std::function<void(ModelInfoBuilder&, Base&)>& change) {
        builder_ = std::make_unique<ModelInfoBuilder>();
        // The indexes belong to the previous model. Left in place, they would make the new graph
        // name nodes that its own pool may not have.
        main_graph_nodes_.clear();
        // The base entries go in before the change, so the case can refer to them through b and
        // they hold the first places in their pools.
        Base b = AddBase(*builder_);
        change(*builder_, b);
        // The graph is added after the change because it takes in the nodes that the change pushed
        // into main_graph_nodes_.
        AddMainGraph(*builder_, b);
        return Convert(*builder_);
    }

    std::unique_ptr<ModelInfoBuilder> builder_;
    // Filled by a case that wants its node converted as part of "main"; other added nodes stay in
    // the pool and belong to no graph.
    std::vector<fb::NodeReloc> main_graph_nodes_;
    // QuantizationRangeReachesInt32Max reads the finished model information from here after the
    // conversion.
    kxrt4_fb::testkit::ModelInfoSections info_;
    std::vector<uint8_t> acu_bytes_;
    std::unique_ptr<kxm4::ParsedKxm> parsed_;
};

TEST_F(ConversionTest, BaseModelConverts) {
    // The empty change leaves the base model as it is, which shows that the refusals further down
    // come from the entries they add.
    auto model = ConvertWith([](ModelInfoBuilder&, Base&) {});
    ASSERT_TRUE(model) << model.error().message();
    const Kxm& k = *model.value();
    ASSERT_EQ(k.graphs.size(), 1u);
    EXPECT_EQ(k.graphs[0]->name, "main");
    EXPECT_EQ(k.graphs[0]->internal_name, "main");
    EXPECT_EQ(k.toolkit_version->full_string().empty(), false);
    EXPECT_EQ(k.toolkit_version->major(), 2u);
    // Neither is set in the base model, and their absence is no error.
    EXPECT_FALSE(k.description);
    EXPECT_FALSE(k.build_id);
    // A single graph still gets a group, named after the graph and classed as SINGLE.
    ASSERT_EQ(k.graph_groups.size(), 1u);
    EXPECT_STREQ(k.graph_groups[0]->name, "main");
    EXPECT_EQ(k.graph_groups[0]->classification, KXRT4_GRAPH_GROUP_CLASSIFICATION_SINGLE);
}

struct Refusal {
    // A bare pointer: the table passes c_str() of local strings, which must therefore outlive it.
    const char* target;
    // Part of the expected error text. It may hold a line break, in which case only its first line
    // is looked up in the log.
    std::string message;
    std::function<void(ModelInfoBuilder&, Base&)> change;
    // Where the record says it failed, when a helper made it on the
    // conversion's behalf: the conversion's file, not the helper's.
    const char* place = nullptr;
};

// Every case adds one bad entry to a valid model and must fail with BadData, the given text and a
// log record under the given target. A new rule needs one more row here, with all its other fields
// valid so that no earlier rule answers first.
TEST_F(ConversionTest, RefusedEntries) {
    // These four strings are declared before the table because its target pointers refer to their
    // characters.
    const std::string kNode = "kxrt4_loader::kxm4::conversion::node";
    const std::string kTypes = "kxrt4_loader::kxm4::conversion::types";
    const std::string kVariable = "kxrt4_loader::kxm4::conversion::variable";
    const std::string kMemspace = "kxrt4_loader::kxm4::conversion::memspace";
    const Refusal cases[] = {
        {"kxrt4_loader::kxm4::conversion::kxm", "Missing march in kxm info",
         [](ModelInfoBuilder& m, Base&) { m.root().march.reset(); }},
        {"kxrt4_loader::kxm4::conversion::kxm", "Unknown march: Cannot convert value 291 from \"",
         [](ModelInfoBuilder& m, Base&) { m.root().march = static_cast<fb::March>(291); }},
        {"kxrt4_loader::kxm4::conversion::kxm", "Missing toolkit version",
         [](ModelInfoBuilder& m, Base&) { m.root().toolkit_version.reset(); }},
        {kMemspace.c_str(), "Current memspace usage does not support `NodeCache`.",
         [](ModelInfoBuilder& m, Base&) {
             // NodeCache is a named usage that is refused by name; the cast value 11 further down
             // has no name to print and gets the conversion message instead.
             m.AddMemspace({.usage = fb::MemspaceUsage::NodeCache, .alignment = 1, .name = m.AddString("c")});
         }},
        {kMemspace.c_str(), "Memspace location has unavailable enum value excepted for Ddr/L1m/L2m",
         [](ModelInfoBuilder& m, Base&) {
             // The usage is valid here, so the location value 4 is the one thing left to refuse.
             m.AddMemspace({.usage = fb::MemspaceUsage::Temporary, .alignment = 1, .name = m.AddString("c"),
                            .loc = static_cast<fb::MemspaceLocation>(4)});
         }},
        {kMemspace.c_str(), "Memspace usage data type conversion error",
         [](ModelInfoBuilder& m, Base&) {
             m.AddMemspace({.usage = static_cast<fb::MemspaceUsage>(11), .alignment = 1, .name = m.AddString("c")});
         }},
        {kMemspace.c_str(), "Memory space ",
         [](ModelInfoBuilder& m, Base&) { m.AddMemspace({.alignment = 1, .name = m.AddString("c")}); }},
        {kMemspace.c_str(), "Memspace c has alignment 0, which is not a power of two",
         [](ModelInfoBuilder& m, Base&) {
             // Zero has its own case because the usual bit test, a & (a - 1), gives 0 for it just
             // as for a real power of two.
             m.AddMemspace({.usage = fb::MemspaceUsage::Temporary, .alignment = 0, .size = 8, .name = m.AddString("c")});
         }},
        {kMemspace.c_str(), "Memspace c has alignment 3, which is not a power of two",
         [](ModelInfoBuilder& m, Base&) {
             m.AddMemspace({.usage = fb::MemspaceUsage::GraphInput, .alignment = 3, .size = 8, .name = m.AddString("c")});
         }},
        {kMemspace.c_str(), "Memspace k has alignment 48, which is not a power of two",
         [](ModelInfoBuilder& m, Base&) {
             // 48 is a multiple of 16 and still no power of two. With this case the rule is shown
             // for constant memspaces as well as temporary and input ones.
             m.AddMemspace({.usage = fb::MemspaceUsage::Constant, .alignment = 48, .name = m.AddString("k")});
         }},
        {"kxrt4_loader::kxm4::conversion::description", "Unsupported description type",
         [](ModelInfoBuilder& m, Base&) { m.AddDescription({}); }},
        {"kxrt4_loader::kxm4::conversion::description", "Cannot create null terminated binary description",
         [](ModelInfoBuilder& m, Base&) {
             // The zero at index 1 lies inside the data, so a text ended by the first NUL would
             // lose the three bytes after it.
             const uint8_t bytes[] = {1, 0, 3, 4, 7};
             auto binary = fb::BinaryDescription::Build(m.builder(), {.data = m.AddBinary(bytes)});
             m.AddDescription({.info_type = fb::DescriptionUnion::binary, .info = binary});
         }},
        {"kxrt4_loader::kxm4::conversion::quantization", "Current quant_info only support default quantization method!",
         [](ModelInfoBuilder& m, Base&) { m.AddQuantInfo({}); }},
        {kTypes.c_str(), "Unsupported element type conversion in SimpleType, and unsupported TypeUnion name is `Si4x2Type`",
         [](ModelInfoBuilder& m, Base&) {
             // The scalar type can be added to the pool; it is refused as the element type of a
             // tensor. The one-element array d serves as both dims and strides.
             auto e = m.AddScalarType(fb::TypeUnion::Si4x2Type);
             const int64_t d[] = {2};
             m.AddTensorType({.dims = m.AddInt64s(d), .strides = m.AddInt64s(d), .element_type = e});
         }},
        {kTypes.c_str(), "Unsupported element type conversion in ArrayType, only support F32/F64/Si64 element type, and "
                         "unsupported UnionType name is `Ui8Type`",
         [](ModelInfoBuilder& m, Base&) {
             // Arrays accept fewer element types than the scalar pool holds: the message allows
             // F32, F64 and Si64, so Ui8 fails.
             auto e = m.AddScalarType(fb::TypeUnion::Ui8Type);
             auto a = fb::ArrayType::Build(m.builder(), {.element_type = e, .len = 3});
             m.AddType({.info_type = fb::TypeUnion::ArrayType, .info = a});
         }},
        {"kxrt4_loader::kxm4::conversion::quantization", "Quantization relocation out of range",
         [](ModelInfoBuilder& m, Base& b) {
             // The base model has no quantization entries, so even index 0 is out of range. The
             // record carries the quantization target but must name types.cpp as its place.
             const int64_t d[] = {2};
             m.AddTensorType({.dims = m.AddInt64s(d), .strides = m.AddInt64s(d),
                              .quant_info = Idx<fb::QuantInfoReloc>(0), .element_type = b.f32});
         },
         "rt4/loader/src/conversion/types.cpp:"},
        {kTypes.c_str(), "Dynamic tensor has none memspace to store dynamic info. Please check the tensor definition.",
         [](ModelInfoBuilder& m, Base& b) {
             const int64_t d[] = {2};
             // Both offsets are given but no memspace, so there is nothing for them to be relative
             // to.
             auto dyn = fb::DynamicInfo::Build(m.builder(), {.offset_of_shapes = 0, .offset_of_strides = 8});
             m.AddTensorType({.dims = m.AddInt64s(d), .strides = m.AddInt64s(d), .element_type = b.f32, .dyn_info = dyn});
         }},
        {kVariable.c_str(), "If variable `loose` has none type, the memspace usage should be `Intermediate`",
         [](ModelInfoBuilder& m, Base& b) {
             // The scratch memspace has usage Temporary, which does not excuse a variable from
             // having a type.
             m.AddVariable({.name = m.AddString("loose"), .memspace = b.scratch,
                            .input_semantic = fb::InputSemantic::Normal});
         }},
        {kVariable.c_str(), "Variable `loose` should have a type in kxm4",
         [](ModelInfoBuilder& m, Base&) {
             // With neither type nor memspace the variable gets a different message from the one
             // above.
             m.AddVariable({.name = m.AddString("loose"), .input_semantic = fb::InputSemantic::Normal});
         }},
        {kVariable.c_str(), "Semantic only support Y/UV/ROI and Normal",
         [](ModelInfoBuilder& m, Base& b) {
             // Pyramid belongs to tuple variables, and this one has no children. The next two
             // cases turn it round: children with Normal semantic, then children with the right
             // semantic but a type of their own.
             m.AddVariable({.name = m.AddString("p"), .type_ = b.tensor, .input_semantic = fb::InputSemantic::Pyramid});
         }},
        {kVariable.c_str(), "Tuple variable only support Pyramid and Resizer semantic",
         [](ModelInfoBuilder& m, Base& b) {
             m.AddVariable({.name = m.AddString("t"), .input_semantic = fb::InputSemantic::Normal,
                            .children = m.Structs<fb::VariableReloc>({b.v_in})});
         }},
        {kVariable.c_str(), "Tuple variable should has none type information.",
         [](ModelInfoBuilder& m, Base& b) {
             m.AddVariable({.name = m.AddString("t"), .type_ = b.tensor, .input_semantic = fb::InputSemantic::Pyramid,
                            .children = m.Structs<fb::VariableReloc>({b.v_in})});
         }},
        {kVariable.c_str(), "Variable relocation out of range",
         [](ModelInfoBuilder& m, Base& b) {
             // The base model has three variables, so 99 is far outside. As the lookup helper logs
             // on behalf of its caller, the place must be kxm.cpp, where the graph's inputs are
             // resolved.
             m.AddGraph({.name = m.AddString("g2"), .toolkit_version = b.version,
                         .nodes = m.Structs<fb::NodeReloc>({}),
                         .inputs = m.Structs<fb::VariableReloc>({Idx<fb::VariableReloc>(99)}),
                         .outputs = m.Structs<fb::VariableReloc>({})});
         },
         "rt4/loader/src/conversion/kxm.cpp:"},
        {kNode.c_str(), "Cache maintain action convert error",
         [this](ModelInfoBuilder& m, Base& b) {
             auto nmu = fb::NmuDeviceInfo::Build(
                 m.builder(), {.acus = m.Tables<fb::AcuFunccall>({fb::AcuFunccall::Build(
                                   m.builder(), {.core_id = 0, .instruction = m.AddString("conv")})})});
             // The action before is absent and allowed; the action after is present with value 0,
             // and that is what fails.
             m.AddNode({.name = m.AddString("n"), .memspaces = m.Structs<fb::MemspaceReloc>({b.in}),
                        .variables = m.Tables<fb::NodeVariable>({NodeVar(m, b.v_in, fb::VariableUsage::Input, std::nullopt,
                                                                         static_cast<fb::CacheAction>(0))}),
                        .device_info_type = fb::DeviceInfo::nmu, .device_info = nmu});
         }},
        {"kxrt4_graph::node", "Only have one check point",
         [](ModelInfoBuilder& m, Base& b) {
             // Only the beginning check point is set; a node must have both or neither.
             auto cp = fb::CheckPointInfo::Build(m.builder(), {.memspace = b.scratch, .memspace_offset = 0, .value = 1});
             auto cpu = fb::CpuDeviceInfo::Build(m.builder(), {.operation_name = m.AddString("op"),
                                                               .param_vars = m.Structs<fb::VariableReloc>({})});
             m.AddNode({.name = m.AddString("n"), .variables = m.Tables<fb::NodeVariable>({}),
                        .device_info_type = fb::DeviceInfo::cpu, .device_info = cpu, .begin_check_point = cp});
         }},
        {"kxrt4_graph::check_point", "The addr of checkpoint must be different with other checkpoint",
         [](ModelInfoBuilder& m, Base& b) {
             // Offsets 0 and 4 differ and the pair is refused all the same, so distinct offsets
             // within one memspace are not enough here.
             auto begin = fb::CheckPointInfo::Build(m.builder(), {.memspace = b.scratch, .memspace_offset = 0, .value = 1});
             auto end = fb::CheckPointInfo::Build(m.builder(), {.memspace = b.scratch, .memspace_offset = 4, .value = 2});
             auto cpu = fb::CpuDeviceInfo::Build(m.builder(), {.operation_name = m.AddString("op"),
                                                               .param_vars = m.Structs<fb::VariableReloc>({})});
             m.AddNode({.name = m.AddString("n"), .variables = m.Tables<fb::NodeVariable>({}),
                        .device_info_type = fb::DeviceInfo::cpu, .device_info = cpu,
                        .begin_check_point = begin, .end_check_point = end});
         }},
        {kNode.c_str(), "Memspace offset conversion from i64 to u64 error",
         [this](ModelInfoBuilder& m, Base& b) {
             // The offset is signed in the model information and unsigned after conversion, so -8
             // has no valid result.
             auto reg = fb::AcuRegisterInfo::Build(
                 m.builder(), {.index = 1, .value_type = fb::RegisterValue::memspace,
                               .value = fb::RegisterMemspace::Build(m.builder(), {.value = b.scratch, .offset = -8})});
             AddNmuNode(m, b, "n", {fb::AcuFunccall::Build(m.builder(), {.core_id = 0, .instruction = m.AddString("conv"),
                                                                          .gprs = m.Tables<fb::AcuRegisterInfo>({reg})})});
         }},
        {kNode.c_str(), "Cannot find the memspace of gpr variable",
         [this](ModelInfoBuilder& m, Base& b) {
             // The variable has a type and no memspace, which is accepted in the variable pool. It
             // fails only when a register needs an address from it.
             auto loose = m.AddVariable({.name = m.AddString("loose"), .type_ = b.tensor,
                                         .input_semantic = fb::InputSemantic::Normal});
             auto reg = fb::AcuRegisterInfo::Build(
                 m.builder(), {.index = 1, .value_type = fb::RegisterValue::variable,
                               .value = fb::RegisterVariable::Build(m.builder(), {.value = loose})});
             AddNmuNode(m, b, "n", {fb::AcuFunccall::Build(m.builder(), {.core_id = 0, .instruction = m.AddString("conv"),
                                                                          .gprs = m.Tables<fb::AcuRegisterInfo>({reg})})});
         }},
        {kNode.c_str(), "None symbol in ACU elf file",
         [this](ModelInfoBuilder& m, Base& b) {
             // The ACU object defines just "conv" and "weight", so this name cannot be resolved.
             AddNmuNode(m, b, "n", {fb::AcuFunccall::Build(m.builder(), {.core_id = 0, .instruction = m.AddString("nope")})});
         }},
        {kNode.c_str(), "core_id is none",
         [this](ModelInfoBuilder& m, Base& b) {
             AddNmuNode(m, b, "n", {fb::AcuFunccall::Build(m.builder(), {.instruction = m.AddString("conv")})});
         }},
        {kNode.c_str(), "Current NMU node has vpu_info, but kxm4 has none `.korvane.vpu_elf` section",
         [](ModelInfoBuilder& m, Base& b) {
             auto vpu = fb::VpuInfo::Build(m.builder(), {.entry_func_name = m.AddString("v")});
             // The ACU call is complete, which leaves vpu_info as the only part that needs an
             // absent object.
             auto nmu = fb::NmuDeviceInfo::Build(
                 m.builder(), {.acus = m.Tables<fb::AcuFunccall>({fb::AcuFunccall::Build(
                                   m.builder(), {.core_id = 0, .instruction = m.AddString("conv")})}),
                               .vpu_info = vpu});
             m.AddNode({.name = m.AddString("n"), .memspaces = m.Structs<fb::MemspaceReloc>({b.in}),
                        .variables = m.Tables<fb::NodeVariable>({}), .device_info_type = fb::DeviceInfo::nmu,
                        .device_info = nmu});
         }},
        {kNode.c_str(), "Cannot find dsp information in current kxm4 model, please check dsp operator in compiler stage",
         [](ModelInfoBuilder& m, Base& b) {
             auto k = fb::DspKernelInfo::Build(m.builder(), {.entry_func_name = m.AddString("d")});
             auto dsp = fb::DspDeviceInfo::Build(m.builder(), {.operation_name = m.AddString("op"),
                                                               .dsp_info = m.Tables<fb::DspKernelInfo>({k})});
             m.AddNode({.name = m.AddString("n"), .memspaces = m.Structs<fb::MemspaceReloc>({b.in}),
                        .variables = m.Tables<fb::NodeVariable>({}), .device_info_type = fb::DeviceInfo::dsp,
                        .device_info = dsp});
         }},
        {"kxrt4_loader::kxm4::conversion::utils", "SyncPointType is None\n",
         [this](ModelInfoBuilder& m, Base& b) {
             // The kernel has a message and a type but no object. The expected text ends in a line
             // break, which is why the log lookup below cuts it there.
             auto k = fb::CommKernel::Build(m.builder(), {.message = 7, .type_ = fb::SyncPointType::Notify});
             auto comm = fb::CommInfo::Build(m.builder(), {.pre_sync_point = m.Tables<fb::CommKernel>({k})});
             AddNmuNode(m, b, "n", {fb::AcuFunccall::Build(m.builder(), {.core_id = 0, .instruction = m.AddString("conv"),
                                                                          .comm_info = comm})});
         }},
        {"kxrt4_graph::spu", "Unsupported SyncPointType in com task conversion, expected Wait/Notify",
         [this](ModelInfoBuilder& m, Base& b) {
             // Here the object is set and the type is the cast value 0, and the kernel sits in the
             // list after the call instead of before it.
             auto k = fb::CommKernel::Build(m.builder(), {.object = fb::CommObjectType::Nmu,
                                                          .type_ = static_cast<fb::SyncPointType>(0)});
             auto comm = fb::CommInfo::Build(m.builder(), {.post_sync_point = m.Tables<fb::CommKernel>({k})});
             AddNmuNode(m, b, "n", {fb::AcuFunccall::Build(m.builder(), {.core_id = 0, .instruction = m.AddString("conv"),
                                                                          .comm_info = comm})});
         }},
        {"kxrt4_loader::kxm4::conversion::kxm", "is shared by two graphs",
         [](ModelInfoBuilder& m, Base& b) {
             // "main" also takes v_in as an input. A variable may belong to one graph only, even
             // when the other graph has no nodes.
             m.AddGraph({.name = m.AddString("second"), .toolkit_version = b.version,
                         .nodes = m.Structs<fb::NodeReloc>({}), .inputs = m.Structs<fb::VariableReloc>({b.v_in}),
                         .outputs = m.Structs<fb::VariableReloc>({})});
         }},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case gets its own builder and model, so entries from earlier cases cannot affect
        // it.
        auto model = ConvertWith(c.change);
        ASSERT_FALSE(model);
        EXPECT_EQ(model.error().status(), Status::BadData);
        // A substring search is used because several expected texts are only the stable part of a
        // longer message.
        EXPECT_NE(model.error().message().find(c.message), std::string::npos) << model.error().message();
        // When the text has no line break, find returns npos and substr yields the whole text.
        EXPECT_TRUE(Logged(c.target, c.message.substr(0, c.message.find('\n'))));
        if (c.place) {
            const std::string place = kxrt4_model::testing::LogCapture::Place(log_.Line(c.target, c.message));
            // rfind with position 0 matches only at the start. The expected place ends in a colon,
            // so the line number behind it may change freely.
            EXPECT_EQ(place.rfind(c.place, 0), 0u) << place;
        }
    }
}

TEST_F(ConversionTest, VersionStringsHaveTheirOwnMessages) {
    const std::vector<uint8_t> strings{'r', 'c', 0, 'x', 0};
    // Three bytes from 0 are "rc" with its NUL. The next reference starts at 3 and asks for 9
    // bytes, ending at 12 in a table of 5.
    const auto good = fb::UTF8CStrReloc().set_byte_offset(0).set_num_bytes(3);
    const auto past = fb::UTF8CStrReloc().set_byte_offset(3).set_num_bytes(9);
    struct Case {
        fb::UTF8CStrReloc pre, extra, hash;
        const char* message;
    };
    // One field is bad at a time, so each message is tied to its own field. The last row has no
    // bad field and uses the lone NUL at offset 4.
    const Case cases[] = {
        {past, good, good, "Version pre_release string parsing error"},
        {good, past, good, "Version extra string parsing error"},
        {good, good, past, "Version commit_hash string parsing error"},
        {good, good, fb::UTF8CStrReloc().set_byte_offset(4).set_num_bytes(1), nullptr},
    };
    for (const Case& c : cases) {
        // The version table is built and verified as a buffer of its own, without a model around
        // it; info reads from bytes, which therefore has to stay alive through the conversion.
        kxrt4_fb::TableBuilder tb;
        auto root = fb::VersionInfo::Build(tb, {.major_num = 1, .minor_num = 2, .patch_num = 3, .pre_release = c.pre,
                                                .extra = c.extra, .commit_hash = c.hash});
        auto bytes = tb.Finish(root);
        ASSERT_TRUE(bytes);
        auto verified = kxrt4_fb::VerifyBuffer(fb::VersionInfo::Desc(), bytes.value());
        ASSERT_TRUE(verified);
        const fb::VersionInfo info(bytes.value().data(), bytes.value().size(), verified->root_position);
        auto v = kxm4::conversion::convert_version(info, strings);
        if (c.message) {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().message(), c.message);
            EXPECT_TRUE(Logged("kxrt4_loader::kxm4::conversion::version", c.message));
        } else {
            ASSERT_TRUE(v);
            EXPECT_EQ(v.value()->pre_release(), "rc");
            EXPECT_EQ(v.value()->commit_hash(), "");  // a single NUL is an empty string
        }
    }
}

TEST_F(ConversionTest, NodeVariableUsageOutsideItsRangeHasAnEmptyMessage) {
    auto model = ConvertWith([this](ModelInfoBuilder& m, Base& b) {
        auto cpu = fb::CpuDeviceInfo::Build(m.builder(), {.operation_name = m.AddString("op"),
                                                          .param_vars = m.Structs<fb::VariableReloc>({})});
        // The value 6 is cast into the enum and the rest of the node is valid, so the usage is
        // what fails.
        m.AddNode({.name = m.AddString("n"),
                   .variables = m.Tables<fb::NodeVariable>({NodeVar(m, b.v_in, static_cast<fb::VariableUsage>(6))}),
                   .device_info_type = fb::DeviceInfo::cpu, .device_info = cpu});
    });
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().status(), Status::BadData);
    // An empty text is found in every string, so the substring check in RefusedEntries could not
    // prove this; it takes an exact comparison.
    EXPECT_EQ(model.error().message(), "");
}

TEST_F(ConversionTest, QuantizationRangeReachesInt32Max) {
    // The model stores an inclusive maximum and the record an exclusive end: 127 becomes 128, and
    // INT32_MAX becomes 2147483648, which no longer fits in 32 bits.
    for (const auto& [min, max] : {std::pair{-128, 127}, std::pair{INT32_MIN, INT32_MAX}}) {
        auto model = ConvertWith([min = min, max = max](ModelInfoBuilder& m, Base& b) {
            const float scales[] = {0.25f};
            const int32_t zeros[] = {0};
            // One scale and one zero point, with no channel axis set; the check below expects axis
            // 0 for that.
            auto q = fb::DefaultQuantInfo::Build(m.builder(), {.scales = m.AddFloat32s(scales),
                                                               .zero_points = m.AddInt32s(zeros),
                                                               .ranges = fb::Int32Range().set_min(min).set_max(max)});
            auto qi = m.AddQuantInfo({.info_type = fb::QuantInfoUnion::default_, .info = q});
            const int64_t d[] = {4}, s[] = {4};
            auto t = m.AddTensorType({.dims = m.AddInt64s(d), .strides = m.AddInt64s(s), .quant_info = qi,
                                      .element_type = b.f32});
            m.AddVariable({.name = m.AddString("q"), .memspace = b.scratch, .type_ = t,
                           .input_semantic = fb::InputSemantic::Normal});
        });
        ASSERT_TRUE(model) << model.error().message();
        // The variable pool is gone; the quantized tensor is the pool's last type, held by no graph:
        // check the record through a fresh conversion of the same quant info instead.
        const fb::KxmInfo root(info_.kxm_info.data(), info_.kxm_info.size(),
                               kxrt4_fb::VerifyBuffer(fb::KxmInfo::Desc(), info_.kxm_info)->root_position);
        // Only the parsed container and the root are filled in; the pools stay empty, since this
        // call converts a single quantization entry.
        kxm4::conversion::Context c{*parsed_, root, {}, nullptr, {}, {}, {}, {}, {}, {}};
        auto record = kxm4::conversion::convert_quant_info((*root.quant_infos())[0], c);
        ASSERT_TRUE(record);
        EXPECT_EQ(record.value()->range_min, min);
        // The cast comes before the addition, as max + 1 in int would overflow for INT32_MAX.
        EXPECT_EQ(record.value()->range_end, int64_t{max} + 1);
        // The fallback 99 makes a missing axis fail the comparison instead of passing as 0.
        EXPECT_EQ(record.value()->channel_axis.value_or(99), 0u);
        ASSERT_EQ(record.value()->scales.size(), 1u);
        // 0.25 has an exact binary form, so comparing for equality holds.
        EXPECT_EQ(record.value()->scales[0], 0.25f);
    }
}

TEST_F(ConversionTest, CStringReferences) {
    const std::vector<uint8_t> strings{'a', 'b', 'c', 0, 'a', 0, 'b', 0};
    struct Case {
        // n counts the terminating NUL, so "abc" takes 4 bytes and even an empty string takes 1.
        uint64_t offset, n;
        const char* result;  // null: refused with the message
        const char* message;
    };
    // The table has 8 bytes. From 4, four bytes hold a NUL in the middle and are refused. An
    // offset of all ones plus 2 would wrap to 1, so the sum itself is checked. From 6, two bytes
    // end exactly at 8 and pass, while three reach 9.
    const Case cases[] = {
        {0, 4, "abc", nullptr},
        {0, 0, nullptr, "UTF8CStrReloc get from bytes with null err"},
        {4, 4, nullptr, "UTF8CStrReloc get from bytes with null err"},
        {~uint64_t{0}, 2, nullptr, "UTF8CStrReloc overflow_add error"},
        {6, 2, "b", nullptr},
        {6, 3, nullptr, "UTF8CStrReloc cannot get sub-slice out of range"},
    };
    for (const Case& c : cases) {
        auto r = kxm4::conversion::ResolveCStr(fb::UTF8CStrReloc().set_byte_offset(c.offset).set_num_bytes(c.n), strings,
                                               "t");
        if (c.result) {
            ASSERT_TRUE(r) << c.offset;
            EXPECT_EQ(r.value(), c.result);
        } else {
            ASSERT_FALSE(r) << c.offset;
            EXPECT_EQ(r.error().message(), c.message);
        }
    }
}

TEST_F(ConversionTest, MemspacesTypesAndVariables) {
    auto model = ConvertWith([](ModelInfoBuilder& m, Base&) {
        // No variable refers to the three added memspaces; they show that these usages and the L2m
        // location convert without error.
        m.AddMemspace({.usage = fb::MemspaceUsage::GraphInputY, .alignment = 16, .size = 999, .name = m.AddString("y")});
        m.AddMemspace({.usage = fb::MemspaceUsage::NotUse, .alignment = 16, .size = 999, .name = m.AddString("n")});
        m.AddMemspace({.usage = fb::MemspaceUsage::Constant, .alignment = 16, .size = 7, .name = m.AddString("k"),
                       .loc = fb::MemspaceLocation::L2m});
    });
    ASSERT_TRUE(model) << model.error().message();
    const auto& graph = *model.value()->graphs[0];
    const auto& node = *graph.nodes[0];
    // in, weight, out and one nameless variable for the scratch memspace; the
    // Internal memspace gets none on an NMU node.
    ASSERT_EQ(node.variables.size(), 4u);
    EXPECT_EQ(node.variables[3]->name, "intermediate_var");
    // The nameless variable is tied to the scratch memspace and describes plain memory, as there
    // is no tensor type to take over.
    EXPECT_EQ(node.variables[3]->memspace->name, "scratch");
    EXPECT_EQ(node.variables[3]->GetType().kind, kxrt4_model::Type::Kind::Memory);
    // AddNmuNode lists the weight between input and output, yet it is expected third here, so
    // indexes into the converted list must not be taken from the order in the model.
    const auto& weight = *node.variables[2];
    EXPECT_EQ(weight.name, "weight");
    EXPECT_EQ(weight.offset, 0x40u);  // its ACU symbol's place in .rodata
    EXPECT_TRUE(weight.memspace->IsConstant());
    // This is the size of .rodata, not the 0 stored in the model or the 64 of the symbol.
    EXPECT_EQ(weight.memspace->Size(), 256u);
    // AddBase sets no location, so this is the default.
    EXPECT_EQ(weight.memspace->location, kxrt4_model::MemspaceLocation::Ddr);
    // Tensor types are each variable's own copy.
    EXPECT_NE(node.variables[0]->type.get(), node.variables[1]->type.get());
    EXPECT_EQ(node.variables[0]->GetType().tensor.dims, (std::vector<int64_t>{1, 16}));
    EXPECT_EQ(node.variables[0]->GetType().tensor.encoding, KXRT4_TENSOR_ENCODING_DEFAULT);
    // On the test march inputs and outputs default to no cache action.
    EXPECT_EQ(node.CacheActionBefore(*node.variables[0]), KXRT4_CACHE_ACTION_NONE);
    EXPECT_EQ(node.CacheActionAfter(*node.variables[0]), KXRT4_CACHE_ACTION_NONE);
    // One call on core 0 gives one core, one group and one call in it.
    EXPECT_EQ(node.num_cores, 1u);
    ASSERT_EQ(node.acu_function_calls.size(), 1u);
    ASSERT_EQ(node.acu_function_calls[0].calls.size(), 1u);
    EXPECT_EQ(node.acu_function_calls[0].calls[0][0].key, kxrt4_model::GprKey::Instruction);
}

// The calls name cores 2, 0 and 2. They must become two groups in order of first appearance, core
// 2 with two calls and then core 0 with one, and not be sorted by core number.
TEST_F(ConversionTest, FunctionCallsGroupByCoreAndKeepTheirRegisters) {
    auto model = ConvertWith([this](ModelInfoBuilder& m, Base& b) {
        auto& tb = m.builder();
        auto r5 = fb::AcuRegisterInfo::Build(tb, {.index = 5, .value_type = fb::RegisterValue::const_value,
                                                  .value = fb::RegisterConstValue::Build(tb, {.value = 0x10})});
        auto r7 = fb::AcuRegisterInfo::Build(
            tb, {.index = 7, .value_type = fb::RegisterValue::memspace,
                 .value = fb::RegisterMemspace::Build(tb, {.value = b.scratch, .offset = 64, .mask = 0xFF, .rshift = 3})});
        auto k = fb::CommKernel::Build(tb, {.object = fb::CommObjectType::Nmu, .message = 7,
                                            .type_ = fb::SyncPointType::Notify});
        auto comm = fb::CommInfo::Build(tb, {.pre_sync_point = m.Tables<fb::CommKernel>({k})});
        // The flag switches registers, synchronisation and SPU kernel count together, so the first
        // call has all three and the others show what is left without them.
        auto call = [&](uint32_t core, bool registers) {
            return fb::AcuFunccall::Build(tb, {.core_id = core, .instruction = m.AddString("conv"),
                                               .gprs = registers ? m.Tables<fb::AcuRegisterInfo>({r5, r7})
                                                                 : kxrt4_fb::Ref<kxrt4_fb::VectorTag<fb::AcuRegisterInfo>>{},
                                               .comm_info = registers ? comm : kxrt4_fb::Ref<fb::CommInfo>{},
                                               .spu_kernel_number = registers ? std::optional<uint32_t>(4) : std::nullopt});
        };
        // Pushing the node into this list makes it part of "main"; otherwise it would not appear
        // among the graph's nodes checked below.
        main_graph_nodes_.push_back(AddNmuNode(m, b, "grouped", {call(2, true), call(0, false), call(2, false)}));
    });
    ASSERT_TRUE(model) << model.error().message();
    ASSERT_EQ(model.value()->graphs[0]->nodes.size(), 2u);
    const auto& node = *model.value()->graphs[0]->nodes[1];
    // Distinct cores are counted, not the three calls.
    EXPECT_EQ(node.num_cores, 2u);
    ASSERT_EQ(node.acu_function_calls.size(), 2u);
    EXPECT_EQ(node.acu_function_calls[0].core_id, 2u);
    EXPECT_EQ(node.acu_function_calls[0].calls.size(), 2u);
    EXPECT_EQ(node.acu_function_calls[1].core_id, 0u);
    // A call with comm_info has its synchronisation; one without has none.
    ASSERT_EQ(node.acu_function_calls[0].syncs.size(), 2u);
    // syncs runs parallel to calls: entry 0 belongs to the first call on core 2, and entry 1, for
    // the call without comm_info, is empty.
    ASSERT_TRUE(node.acu_function_calls[0].syncs[0]);
    const auto& sync = *node.acu_function_calls[0].syncs[0];
    ASSERT_EQ(sync.pre.size(), 1u);
    EXPECT_EQ(sync.pre[0].message, 7);
    EXPECT_EQ(sync.pre[0].object, kxrt4_model::CommObjectType::Nmu);
    EXPECT_EQ(sync.pre[0].notify, 1);
    EXPECT_TRUE(sync.post.empty());
    EXPECT_FALSE(node.acu_function_calls[0].syncs[1]);
    const auto& entries = node.acu_function_calls[0].calls[0];
    // The order is fixed: the instruction first, then the two registers as listed in the call, and
    // the SPU kernel count last.
    ASSERT_EQ(entries.size(), 4u);
    const auto& text = std::get<kxrt4_model::GprUnifiedRef>(entries[0].value);
    // The size of the "conv" symbol, not the 64 bytes of the whole .text section.
    EXPECT_EQ(text.size, 32u);
    EXPECT_EQ(entries[1].register_index, 5u);
    EXPECT_EQ(std::get<kxrt4_model::GprConstant>(entries[1].value).value, 0x10u);
    EXPECT_EQ(entries[2].register_index, 7u);
    const auto& ms = std::get<kxrt4_model::GprMemspace>(entries[2].value);
    EXPECT_EQ(ms.memspace->name, "scratch");
    EXPECT_EQ(ms.offset, 64u);
    EXPECT_EQ(ms.mask, 0xFFu);
    EXPECT_EQ(ms.right_shift, 3u);
    EXPECT_EQ(ms.address_type, kxrt4_model::GprAddressType::Device);
    EXPECT_EQ(entries[3].key, kxrt4_model::GprKey::SpuDescData);
    EXPECT_EQ(std::get<kxrt4_model::GprFunccallSpuKernelCount>(entries[3].value).value, 4u);
    // The node follows node0 in the root list: its one ancestor.
    ASSERT_EQ(node.ancestors.size(), 1u);
    EXPECT_EQ(node.ancestors[0]->name, "node0");
}

}  // namespace
}  // namespace kxrt4_loader::testing
