/*
 * Turns resizer nodes into nodes that can run, in two passes over each graph's node list. The
 * first pass picks the resizers by name suffix, reads what decides fusion and groups them into
 * runs while the register budget lasts. The second pass walks the same accepted list again and
 * builds the nodes: a CPU and NMU pair for the last member of a run, a lone CPU node for the
 * others. The runs of a graph share one instruction memspace, cut into equal slots, and are
 * chained so that a run's CPU node waits for the NMU node of the run before it. The passes must
 * visit the resizers in the same order, because slots and runs are matched by position.
 */
#include "jit_nodes.h"

#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "env_config.hpp"
#include "kxrt4_fb/verifier.h"
#include "march_params.hpp"
#include "nodes.h"

namespace kxrt4_loader::kxm4::conversion::jit_node {

using kxrt4_model::CoreAcuFunctionCalls;
using kxrt4_model::GprEntry;
using kxrt4_model::GprKey;
using kxrt4_model::Memspace;
using kxrt4_model::Node;
using kxrt4_model::Variable;

namespace {

constexpr int32_t kCacheNone = KXRT4_CACHE_ACTION_NONE;
constexpr std::string_view kSuffix = "jit_resizer";
constexpr const char* kMixedPrecision = "jit::M30RoiResizeMixedPrecision";
// Registers a fused member takes: two image planes with their strides, and the output.
constexpr int64_t kRegistersPerMember = 5;
// The program length word follows directly after these bytes in a slot, so a program longer than
// this would run into it.
constexpr uint64_t kProgramBytes = 8192;

using Vars = std::vector<Arc<Variable>>;
using CacheList = std::vector<std::pair<Arc<Variable>, int32_t>>;

// The default location is evaluated where the helper is called, so the error points at the failing
// check and not at this function. The same holds for Bad, which reports malformed model data
// instead of an internal error.
AnyError Internal(std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
    return Err(Status::InternalError, target::kJitNode, std::move(message), location);
}
AnyError Bad(std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
    return BadData(target::kJitNode, std::move(message), location);
}

// Also the test for whether an operation can be fused at all: convert lets a resizer join a run
// only when this gives a name, and convert_group then uses that name for the fused CPU node. Null
// means the operation stays in a run of its own.
const char* BatchName(const std::string& op) {
    if (op == "jit::M30ResizeInputY_V2") return "jit::M30BatchResizerGray";
    if (op == "jit::M30ResizeInputNV12_V2") return "jit::M30BatchResizerNV12";
    if (op == kMixedPrecision) return "jit::M30BatchMixedPrecision";
    return nullptr;
}

// Hardware values read once per conversion, when the first resizer turns up. GraphConversion keeps
// a reference, so the instance must outlive it.
struct MarchValues {
    int64_t alignment;
    uint32_t register_count;
    node::DefaultCacheActions cache;
};

Result<MarchValues> ReadMarch() {
    auto cache = node::MarchCacheDefaults();
    if (!cache) return cache.take_error();
    const auto& hw = kxrt4::MarchHwParams::Get();
    return MarchValues{static_cast<int64_t>(hw.BusWordSize()), hw.RegisterCount(), cache.value()};
}

// What the scan keeps of an accepted resizer.
struct Resizer {
    uint32_t index;
    std::string name;
    std::string operation;
    // Element types are kept as plain pointers and compared by address, so two resizers match only
    // when they refer to the same type object.
    const kxrt4_model::Type* input_element;
    const kxrt4_model::Type* output_element;
    std::vector<int64_t> output_dims;
    // The mode of a mixed-precision resizer; other operations hold the fixed value 8, which makes
    // this field equal among them.
    int64_t parameter;
};

// A fused run takes its operation and trailing parameters from its last member alone, so the
// members have to agree on these fields. Input dimensions are not compared: two images of
// different sizes can share a run if both are resized to the same output dims.
bool SameParameters(const Resizer& a, const Resizer& b) {
    return a.operation == b.operation && a.input_element == b.input_element &&
           a.output_element == b.output_element && a.output_dims == b.output_dims && a.parameter == b.parameter;
}

struct Run {
    std::vector<uint32_t> members;  // node indexes, first to last
    // Registers still free for further members. Signed, so a small register count gives a negative
    // budget that merely stops joining: with 4 registers the first member leaves 4 - 2 - 5 = -3.
    int64_t budget = 0;
};

Result<std::string> NodeName(const Context& c, const fb::NodeInfo& info) {
    return RequiredCStr(info.name(), c.strings(), target::kJitNode, "Resizer node without name");
}

// Checks the name for valid UTF-8 as well as for presence, and reports the two problems with
// different statuses: missing data is bad data, a broken sequence an internal error.
Result<std::string> OperationName(const Context& c, const fb::NodeInfo& info) {
    auto cpu = info.device_info_as_cpu();
    if (!cpu) return Bad("Resizer node without its CPU device information");
    auto op = RequiredCStr(cpu->operation_name(), c.strings(), target::kJitNode, "Resizer node without operation name");
    if (!op) return op.take_error();
    std::string utf8_error;
    if (!kxrt4_fb::ValidateUtf8({reinterpret_cast<const uint8_t*>(op.value().data()), op.value().size()},
                                &utf8_error))
        return Internal("Invalid UTF-8 sequence: " + utf8_error);
    return op;
}

// The mixed-precision mode that a roi-resize node keeps in a constant.
Result<int64_t> MixedPrecisionParameter(const Vars& parameters) {
    // The mode is parameter 7, so eight entries must exist before the index below is used.
    // convert_group carries parameters from index 6 or 7 onward to the CPU node, so this one is
    // passed on in either case.
    if (parameters.size() < 8) return Bad("The roiresize cpu parameter is missing: fewer than eight parameter variables");
    const Variable& v = *parameters[7];
    // The value is read while the model is being converted, so it has to be in constant data
    // already; other memspaces have no constant buffer to read here.
    if (!v.memspace || !v.memspace->IsConstant())
        return Internal("The memspace of the roiresize cpu parameter must be constant");
    const auto& data = *v.memspace->constant_buffer;
    const uint64_t address = data.address + v.offset;
    if (address % 8 != 0)
        return Internal("Failed to get data from the roiresize cpu parameter buffer: the address 0x" +
                        fmt::format("{:x}", address) + " is not aligned to 8 bytes");
    // The offset is compared first because the subtraction is unsigned and would wrap for an
    // offset beyond the end. With 12 bytes of data, offset 8 leaves 4 and is refused, while offset
    // 4 leaves exactly 8 and passes this test.
    if (v.offset > data.size || data.size - v.offset < 8)
        return Bad("The roiresize cpu parameter lies outside its constant data");
    int64_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// Gathers what fusion compares, taken from the first input and the first output. An error here
// fails the whole conversion; the resizer is not passed over as if it were an ordinary node.
Result<Resizer> Accept(const Context& c, uint32_t index, const fb::NodeInfo& info, std::string name) {
    auto op = OperationName(c, info);
    if (!op) return op.take_error();
    auto nv = node::convert_node_variables(info, c.variables);
    if (!nv) return nv.take_error();
    // Stays in place for operations other than mixed precision, whose parameters are not read for
    // a mode.
    int64_t parameter = 8;
    if (op.value() == kMixedPrecision) {
        auto p = MixedPrecisionParameter(nv.value().variables);
        if (!p) return p.take_error();
        parameter = p.value();
    }
    const auto& inputs = nv.value().inputs;
    const auto& outputs = nv.value().outputs;
    // Must precede the type checks, which take element 0 of both lists.
    if (inputs.empty() || outputs.empty()) return Bad("Resizer node without an input or an output");
    const auto& in_type = inputs[0]->GetType();
    const auto& out_type = outputs[0]->GetType();
    if (!in_type.IsTensor() || !out_type.IsTensor()) return Bad("The type of resizer variable must be tensor");
    return Resizer{index,
                   std::move(name),
                   op.take(),
                   in_type.tensor.element_type,
                   out_type.tensor.element_type,
                   out_type.tensor.dims,
                   parameter};
}

// The action a side's list holds for v (the last entry counts), or none.
std::optional<int32_t> ActionOf(const CacheList& list, const Variable& v) {
    // No early exit: a later entry for the same variable overrides an earlier one. Empty means the
    // variable is not listed, which differs from being listed with the action none.
    std::optional<int32_t> found;
    for (const auto& [variable, action] : list)
        if (kxrt4_model::SameVariable(variable.get(), &v)) found = action;
    return found;
}

bool Listed(const CacheList& list, const Variable& v) { return ActionOf(list, v).has_value(); }

struct CpuNodeSpec {
    std::string base_name;
    std::string operation;
    Vars inputs, outputs, variables;
    Arc<Node> ancestor;
    // Both need one entry for each input, since make_cpu_node indexes them by input position
    // without checking their length.
    std::vector<int32_t> before, after;  // per input
};

// The way both CPU and NMU nodes are made here, so each gets the model image in its device_memory.
// A failure inside Node::Make comes back as a null node with a status and message, which are
// passed on unchanged.
Result<Arc<Node>> MakeNode(Node::Record r, const Context& c) {
    Node::Made made = Node::Make(std::move(r));
    if (!made.node) return AnyError(static_cast<Status>(made.error.status), made.error.message);
    made.node->device_memory.push_back(c.image);
    return made.node;
}

// Builds the cache lists in three steps: inputs with the caller's actions, outputs with the
// march's output action after the run, then the remaining parameter variables with none. The order
// matters, because the last step skips variables that the first two have already listed and so
// cannot override their actions.
Result<Arc<Node>> make_cpu_node(CpuNodeSpec s, const MarchValues& march, const Context& c) {
    Node::Record r;
    r.name = s.base_name + "_cpu";
    if (s.ancestor) r.ancestors.push_back(s.ancestor);
    for (size_t j = 0; j < s.inputs.size(); ++j) {
        r.cache_action_before.emplace_back(s.inputs[j], s.before[j]);
        r.cache_action_after.emplace_back(s.inputs[j], s.after[j]);
    }
    for (const auto& v : s.outputs) {
        r.cache_action_before.emplace_back(v, kCacheNone);
        r.cache_action_after.emplace_back(v, march.cache.output);
    }
    for (const auto& v : s.variables) {
        // Buffers and inputs are among the parameters of a run's CPU node too. Without this test
        // they would get a second entry saying none, and ActionOf, for one, lets the last entry
        // count.
        if (!Listed(r.cache_action_before, *v)) r.cache_action_before.emplace_back(v, kCacheNone);
        if (!Listed(r.cache_action_after, *v)) r.cache_action_after.emplace_back(v, kCacheNone);
    }
    // The vectors are moved out only now, since the loops above still read them.
    r.inputs = std::move(s.inputs);
    r.outputs = std::move(s.outputs);
    r.parameter_variables = std::move(s.variables);
    r.operation_name = std::move(s.operation);
    r.device_category = kxrt4_model::DeviceCategory::Cpu;
    r.num_cores = 0;
    return MakeNode(std::move(r), c);
}

GprEntry MemspaceEntry(GprKey key, const Arc<Memspace>& m, uint64_t offset, uint32_t register_index) {
    return GprEntry{key, kxrt4_model::GprMemspace{m, offset, kxrt4_model::GprAddressType::Device, 0, 0},
                    register_index};
}

// Takes the variable's own memspace and offset. Fused inputs must therefore be passed as the
// members' original variables and not as the tuples built for the CPU node.
Result<GprEntry> AddressOf(const Arc<Variable>& v, uint32_t register_index) {
    if (!v->memspace) return Bad("Resizer variable " + v->name + " used by a register has no memspace");
    return MemspaceEntry(GprKey::Register, v->memspace, v->offset, register_index);
}

// The index counts from the end and is stored unsigned, so -3 becomes 4294967293. For dims [1,
// 224, 224, 3] it selects the first 224; with one-byte elements and no padding that stride is 224
// * 3 = 672 bytes.
GprEntry StrideOf(const Arc<Variable>& v, uint32_t register_index) {
    // The row stride: the third dimension from the end.
    return GprEntry{GprKey::Register, kxrt4_model::GprTensorStride{v, static_cast<uint32_t>(-3)}, register_index};
}

class GraphConversion {
public:
    GraphConversion(const Context& c, const MarchValues& march) : c_(c), march_(march) {}

    Result<std::vector<Arc<Node>>> convert_group(const std::vector<const fb::NodeInfo*>& run, uint64_t k,
                                                 const Arc<Memspace>& inst, const Arc<Node>& previous);

private:
    const Context& c_;
    const MarchValues& march_;
};

// Converts one run, given in graph order and with at least one member. The name, operation, cache
// actions and parameter variables come from the last member, the images and outputs from all of
// them. k selects the slot in inst, and previous is the NMU node of the graph's preceding run, or
// null for its first. The result is always [CPU node, NMU node]; callers rely on that order.
Result<std::vector<Arc<Node>>> GraphConversion::convert_group(const std::vector<const fb::NodeInfo*>& run,
                                                              uint64_t k, const Arc<Memspace>& inst,
                                                              const Arc<Node>& previous) {
    const size_t n = run.size();
    const fb::NodeInfo& last = *run.back();
    auto base = NodeName(c_, last);
    if (!base) return base.take_error();
    auto op = OperationName(c_, last);
    if (!op) return op.take_error();
    std::string operation = op.take();
    auto last_nv = node::convert_node_variables(last, c_.variables);
    if (!last_nv) return last_nv.take_error();
    Vars joined_inputs, joined_outputs;
    for (const fb::NodeInfo* member : run) {
        auto nv = node::convert_node_variables(*member, c_.variables);
        if (!nv) return nv.take_error();
        joined_inputs.insert(joined_inputs.end(), nv.value().inputs.begin(), nv.value().inputs.end());
        joined_outputs.insert(joined_outputs.end(), nv.value().outputs.begin(), nv.value().outputs.end());
    }
    if (joined_outputs.empty()) return Bad("Resizer run " + base.value() + " without outputs");
    // Decided from the total: two members with three inputs each give 6 == 3 * 2. It sets the
    // tuple count below and where the trailing parameters begin.
    const bool three_planes = joined_inputs.size() == 3 * n;

    // CPU inputs: the members' inputs, or for a fused run one tuple per input slot.
    Vars cpu_inputs;
    if (n == 1) {
        cpu_inputs = joined_inputs;
    } else {
        const size_t t = three_planes ? 3 : 2;
        // The tuple loop reads joined_inputs[s + j * t], which stays in range only if the total is
        // exactly t per member.
        if (t > last_nv.value().inputs.size() || joined_inputs.size() != t * n)
            return Bad("Resizer run " + base.value() + " has members with different inputs");
        for (size_t s = 0; s < t; ++s) {
            Variable::Record tuple;
            tuple.name = base.value() + "_tuple_input_" + std::to_string(s);
            // Regroups the inputs from by member to by slot. For two members with inputs a0, a1
            // and b0, b1 the joined list is [a0, a1, b0, b1]; with t = 2, tuple 0 takes positions
            // 0 and 2 (a0, b0) and tuple 1 takes positions 1 and 3 (a1, b1).
            for (size_t j = 0; j < n; ++j) tuple.children.push_back(joined_inputs[s + j * t]);
            tuple.type = Arc<kxrt4_model::Type>::Make(kxrt4_model::Type::Tuple(n));
            auto made = Variable::Make(std::move(tuple));
            if (!made.variable) return AnyError(static_cast<Status>(made.error.status), made.error.message);
            cpu_inputs.push_back(std::move(made.variable));
        }
        const char* batch = BatchName(operation);
        if (!batch) return Internal("This jit operation name does not support fusion");
        operation = batch;
    }

    // The program buffer, its length and its execute-time word in the run's slot.
    const auto& params = last_nv.value().variables;
    // Parameters from this index on go to the CPU node as they are. Those before it are not
    // carried over: 1 to 3 are replaced by the copies in the slot, and the inputs are added from
    // cpu_inputs.
    const size_t rest_from = three_planes ? 7 : 6;
    if (params.size() < rest_from)
        return Bad("Resizer node " + base.value() + " has too few parameter variables");
    // With an alignment of 128 a slot takes 8192 + 256 = 8448 bytes, so run 1 has its program at
    // 8448, its length at 16640 and its execute-time word at 16648.
    const uint64_t slot = k * inst_slot_size(march_.alignment);
    const uint64_t offsets[3] = {slot, slot + kProgramBytes, slot + kProgramBytes + 8};
    Vars buffers;
    for (size_t i = 0; i < 3; ++i) {
        // Parameters 1, 2 and 3 map to the three offsets in that order. Each copy is bound to the
        // graph's instruction memspace, which is how the CPU node's output ends up where the NMU
        // node's instruction entry points.
        auto copy = params[1 + i]->MakeResizerCopy(inst, offsets[i]);
        if (!copy.variable) return AnyError(static_cast<Status>(copy.error.status), copy.error.message);
        buffers.push_back(std::move(copy.variable));
    }

    CpuNodeSpec cpu;
    cpu.base_name = base.value();
    cpu.operation = operation;
    cpu.inputs = cpu_inputs;
    cpu.outputs = buffers;
    cpu.variables = buffers;
    // The parameter order is fixed: buffers, then inputs or tuples, then the trailing parameters.
    cpu.variables.insert(cpu.variables.end(), cpu_inputs.begin(), cpu_inputs.end());
    cpu.variables.insert(cpu.variables.end(), params.begin() + static_cast<long>(rest_from), params.end());
    cpu.ancestor = previous;
    const auto& last_inputs = last_nv.value().inputs;
    // Position j means the same slot in both lists: for a single resizer it is the same variable,
    // for a fused run tuple j takes the actions of the last member's input j. An input without a
    // listed action falls back to the march default.
    for (size_t j = 0; j < cpu_inputs.size(); ++j) {
        std::optional<int32_t> before, after;
        if (j < last_inputs.size()) {
            before = ActionOf(last_nv.value().cache_before, *last_inputs[j]);
            after = ActionOf(last_nv.value().cache_after, *last_inputs[j]);
        }
        cpu.before.push_back(before.value_or(march_.cache.input));
        cpu.after.push_back(after.value_or(march_.cache.input));
    }
    auto cpu_node = make_cpu_node(std::move(cpu), march_, c_);
    if (!cpu_node) return cpu_node.take_error();

    // The NMU node that runs the program: registers 2 + 5m to 6 + 5m carry
    // member m's image planes and output.
    Node::Record r;
    // The CPU node is the ancestor because the program must be written before it is run. The
    // buffers are listed as inputs here for the same reason: they are the CPU node's outputs.
    r.name = base.value() + "_nmu";
    r.ancestors.push_back(cpu_node.value());
    r.inputs = joined_inputs;
    r.inputs.insert(r.inputs.end(), buffers.begin(), buffers.end());
    r.outputs = joined_outputs;
    r.parameter_variables = joined_outputs;
    r.parameter_variables.insert(r.parameter_variables.end(), joined_inputs.begin(), joined_inputs.end());
    r.parameter_variables.insert(r.parameter_variables.end(), buffers.begin(), buffers.end());
    // No cache action on this side; the actions for the images and the program buffers are
    // attached to the CPU node.
    for (const auto& v : r.inputs) {
        r.cache_action_before.emplace_back(v, kCacheNone);
        r.cache_action_after.emplace_back(v, kCacheNone);
    }
    for (const auto& v : r.outputs) {
        r.cache_action_before.emplace_back(v, kCacheNone);
        r.cache_action_after.emplace_back(v, kCacheNone);
    }
    r.device_category = kxrt4_model::DeviceCategory::Nmu;
    r.num_cores = 1;

    std::vector<GprEntry> entries;
    entries.push_back(MemspaceEntry(GprKey::Instruction, inst, offsets[0], 0));
    entries.push_back(GprEntry{GprKey::BufferData, kxrt4_model::GprInstNumberWithVariable{buffers[0]}, 0});
    entries.push_back(
        GprEntry{GprKey::BufferData, kxrt4_model::GprEstimateLatencyWithMemspace{inst, offsets[2]}, 0});
    // Inputs per output, with a zero divisor already ruled out by the check for empty outputs. Two
    // members with three inputs and one output each give 6 / 2 = 3.
    const size_t per_output = joined_inputs.size() / joined_outputs.size();
    for (size_t m = 0; m < joined_outputs.size(); ++m) {
        const size_t i = m * per_output;
        // Traced for member 1 with three inputs: i = 3 and reg = 5, so the first plane uses
        // registers 7 and 8, the second, at input 4, registers 9 and 10, and the output register
        // 11. The third input gets no register; it reaches the CPU node only.
        const auto reg = static_cast<uint32_t>(5 * m);
        if (i >= joined_inputs.size() || (per_output == 3 && i + 1 >= joined_inputs.size()))
            return Bad("Resizer run " + base.value() + " has an output without its image");
        auto address = AddressOf(joined_inputs[i], reg + 2);
        if (!address) return address.take_error();
        entries.push_back(address.take());
        entries.push_back(StrideOf(joined_inputs[i], reg + 3));
        // With a single plane, registers reg + 4 and reg + 5 are left unset, but the output stays
        // at reg + 6, so the layout does not shift with the number of planes.
        if (per_output == 3) {
            auto chroma = AddressOf(joined_inputs[i + 1], reg + 4);
            if (!chroma) return chroma.take_error();
            entries.push_back(chroma.take());
            entries.push_back(StrideOf(joined_inputs[i + 1], reg + 5));
        }
        auto output = AddressOf(joined_outputs[m], reg + 6);
        if (!output) return output.take_error();
        entries.push_back(output.take());
    }
    // Register 1 lies below the members' blocks, which start at 2; this is why fusion_budget holds
    // back two registers.
    entries.push_back(GprEntry{GprKey::Register, kxrt4_model::GprConstant{1}, 1});
    CoreAcuFunctionCalls group{0, {}, {}};
    group.calls.push_back(std::move(entries));
    group.syncs.push_back(kxrt4_model::CallSync{});  // a record with two empty lists
    r.acu_function_calls.push_back(std::move(group));
    auto nmu_node = MakeNode(std::move(r), c_);
    if (!nmu_node) return nmu_node.take_error();
    return std::vector<Arc<Node>>{cpu_node.take(), nmu_node.take()};
}

}  // namespace

// The two alignment units after the program hold the length and execute-time words, 16 bytes
// together. convert sizes the memspace with this function and convert_group places the slots with
// it, so both have to keep using the same value.
uint64_t inst_slot_size(int64_t march_alignment) { return 2 * static_cast<uint64_t>(march_alignment) + kProgramBytes; }

// With 32 registers the budget is 30. The first member leaves 25, which admits five more, and the
// sixth member's output lands in register 6 + 5 * 5 = 31, the last one.
int64_t fusion_budget(uint32_t register_count) { return static_cast<int64_t>(register_count) - 2; }

Result<JitNodeMap> convert(const Context& c, const std::vector<fb::NodeInfo>& nodes,
                           const std::vector<fb::GraphInfo>& graphs) {
    // One map serves all graphs, keyed by the node's index in the model's node list and not by its
    // place in a graph.
    JitNodeMap map;
    std::optional<MarchValues> march;
    const bool fuse = kxrt4::EnvConfig::Get().resizer_fuse_node_opt_on();
    for (const fb::GraphInfo& graph : graphs) {
        auto list = graph.nodes();
        // A graph without a node list is passed over here; ConvertGraph is the one that reports
        // it.
        if (!list) continue;
        std::vector<Resizer> accepted;
        std::vector<Run> runs;
        std::optional<Run> open;
        for (auto reloc : *list) {
            const uint32_t index = reloc.index();
            // Later code indexes nodes with the values kept in runs and resizers without checking
            // again, so this test covers those uses too.
            if (index >= nodes.size()) return Bad("Graph node index " + std::to_string(index) + " out of range");
            const fb::NodeInfo& info = nodes[index];
            auto name = NodeName(c, info);
            if (!name) return name.take_error();
            // A skipped node does not close the open run. It is the index test below that keeps
            // resizers apart: with resizers at 4 and 6 and another node at 5, 6 is not 4 + 1.
            if (!std::string_view(name.value()).ends_with(kSuffix)) continue;
            // Read on the first resizer, so models without any never depend on the march values.
            if (!march) {
                auto m = ReadMarch();
                if (!m) return m.take_error();
                march = m.value();
            }
            auto resizer = Accept(c, index, info, name.take());
            if (!resizer) return resizer.take_error();
            accepted.push_back(resizer.take());
            const Resizer& current = accepted.back();
            bool joins = false;
            // Joining needs an open run, the fusion setting, five free registers and an operation
            // with a batch form. These are tested first, before the search for the run's last
            // member.
            if (open && fuse && open->budget >= kRegistersPerMember && BatchName(current.operation)) {
                const Resizer* last = nullptr;
                for (const auto& a : accepted)
                    if (a.index == open->members.back()) last = &a;
                // A node listed twice in a row cannot join itself, because its index is not one
                // above its own; it opens a new run instead.
                joins = last && current.index == last->index + 1 && SameParameters(current, *last);
            }
            if (joins) {
                open->budget -= kRegistersPerMember;
                open->members.push_back(current.index);
            } else {
                if (open) runs.push_back(*open);
                // A run's first member is accepted whatever the budget, so a resizer is never
                // dropped for lack of registers; the budget limits later members only.
                open = Run{{current.index}, fusion_budget(march->register_count) - kRegistersPerMember};
            }
        }
        // The last run is still open when the list ends and would otherwise be lost.
        if (open) runs.push_back(*open);
        // Past this point at least one resizer was accepted, so march is set and can be
        // dereferenced.
        if (runs.empty()) continue;
        // A run {4, 5, 6} marks 4 and 5 as fused and leaves 6 to carry the node pair.
        for (const Run& run : runs)
            for (size_t i = 0; i + 1 < run.members.size(); ++i) map.fused.insert(run.members[i]);

        // Space is reserved per run and not per resizer, as a fused run shares one program.
        const uint64_t slot = inst_slot_size(march->alignment);
        const auto inst = Memspace::MakeRegular(
            "resizer_inst", {false, slot * runs.size(), kxrt4_model::MemspaceUsage::Intermediate},
            kxrt4_model::MemspaceCategory{kxrt4_model::MemspaceCategory::Kind::Inst}, static_cast<uint64_t>(march->alignment),
            kxrt4_model::MemspaceLocation::Ddr);

        GraphConversion conversion(c, *march);
        // Starts empty for each graph, so runs of different graphs are not chained together.
        Arc<Node> previous;
        uint64_t k = 0;
        size_t next_run = 0;
        for (const Resizer& resizer : accepted) {
            // These members still get a CPU node with their original operation, inputs and
            // outputs, but no ancestor and no slot. It fills their place in the node pool, which
            // must keep one entry for each model node.
            if (map.fused.count(resizer.index)) {
                const fb::NodeInfo& info = nodes[resizer.index];
                auto nv = node::convert_node_variables(info, c.variables);
                if (!nv) return nv.take_error();
                auto op = OperationName(c, info);
                if (!op) return op.take_error();
                CpuNodeSpec spec;
                spec.base_name = resizer.name;
                spec.operation = op.take();
                spec.inputs = nv.value().inputs;
                spec.outputs = nv.value().outputs;
                spec.variables = nv.value().variables;
                spec.before.assign(spec.inputs.size(), march->cache.input);
                // Unlike a run's CPU node, which falls back to the input default after the run as
                // well, this one takes no action on its inputs afterwards.
                spec.after.assign(spec.inputs.size(), kCacheNone);
                auto cpu = make_cpu_node(std::move(spec), *march, c);
                if (!cpu) return cpu.take_error();
                map.nodes[resizer.index] = {cpu.take()};
                continue;
            }
            if (next_run >= runs.size()) return Bad("Resizer node " + resizer.name + " is listed twice in a graph");
            // Runs were recorded in list order and each has one unfused member, its last. With no
            // node repeated, the n-th unfused resizer therefore belongs to the n-th run, and k
            // follows the same count.
            const Run& run = runs[next_run++];
            std::vector<const fb::NodeInfo*> members;
            for (uint32_t index : run.members) members.push_back(&nodes[index]);
            auto pair = conversion.convert_group(members, k, inst, previous);
            if (!pair) return pair.take_error();
            // Must come before the take below, which moves the pair out.
            previous = pair.value()[1];
            map.nodes[resizer.index] = pair.take();
            ++k;
        }
    }
    return map;
}

}  // namespace kxrt4_loader::kxm4::conversion::jit_node
