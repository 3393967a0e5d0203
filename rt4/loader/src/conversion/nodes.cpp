#include "nodes.h"

#include "elf_sections.h"
#include "kxrt4_fb/verifier.h"
#include "march_params.hpp"
#include "sync_points.h"

namespace kxrt4_loader::kxm4::conversion::node {

using kxrt4_model::CoreAcuFunctionCalls;
using kxrt4_model::GprEntry;
using kxrt4_model::GprKey;
using kxrt4_model::Memspace;
using kxrt4_model::Node;
using kxrt4_model::Variable;

namespace {

constexpr int32_t kCacheNone = KXRT4_CACHE_ACTION_NONE;

Result<int32_t> CacheAction(std::optional<fb::CacheAction> action, int32_t fallback) {
    if (!action) return fallback;
    const int32_t v = static_cast<int32_t>(*action);
    if (v < 1 || v > 5) return BadData(target::kNode, "Cache maintain action convert error");
    return v;
}

Result<std::string> Utf8Name(const std::optional<fb::UTF8CStrReloc>& reloc, const Context& c, const char* absent,
                             kxrt4::source_location location = kxrt4::source_location::current()) {
    auto name = RequiredCStr(reloc, c.strings(), target::kNode, absent, location);
    if (!name) return name.take_error();
    std::string utf8_error;
    if (!kxrt4_fb::ValidateUtf8({reinterpret_cast<const uint8_t*>(name.value().data()), name.value().size()},
                                &utf8_error))
        return BadData(target::kNode, "Name is not UTF-8: " + utf8_error, location);
    return name;
}

Result<std::vector<Arc<Variable>>> VariablesOf(const std::optional<kxrt4_fb::Vector<fb::VariableReloc>>& list,
                                               const VariablePool& pool) {
    std::vector<Arc<Variable>> result;
    if (!list) return result;
    for (auto r : *list) {
        auto v = get_variable(r.index(), pool);
        if (!v) return v.take_error();
        result.push_back(v.take());
    }
    return result;
}

GprEntry MemspaceEntry(Arc<Memspace> m, uint64_t offset, kxrt4_model::GprAddressType type, uint32_t shift, uint64_t mask,
                       uint32_t index) {
    return GprEntry{GprKey::Register, kxrt4_model::GprMemspace{std::move(m), offset, type, shift, mask}, index};
}

// Extra memspaces of a node: one nameless variable for each listed memspace
// that no node variable uses (for NMU nodes, Internal ones excepted).
Result<void> AddExtraVariables(const Context& c, const fb::NodeInfo& info, bool include_internal,
                               std::vector<Arc<Variable>>& variables, std::vector<Arc<Memspace>>* listed) {
    auto memspaces = info.memspaces();
    if (!memspaces) return BadData(target::kNode, "Node without memspaces");
    auto ids = node_variable_memspace_ids(info, c.variables);
    if (!ids) return ids.take_error();
    std::vector<uint64_t> seen = ids.take();
    for (auto r : *memspaces) {
        auto m = get_memspace(r.index(), c.memspaces);
        if (!m) return m.take_error();
        if (listed) listed->push_back(m.value());
        bool known = false;
        for (uint64_t id : seen) known = known || id == m.value()->unique_id;
        const bool internal = m.value()->category.kind == kxrt4_model::MemspaceCategory::Kind::Internal;
        if (known || (internal && !include_internal)) continue;
        auto v = intermediate_variable(m.value());
        if (!v) return v.take_error();
        variables.push_back(v.take());
        seen.push_back(m.value()->unique_id);
    }
    return {};
}

Result<GprEntry> ConvertRegister(const fb::AcuRegisterInfo& reg, const Context& c) {
    const uint8_t type = static_cast<uint8_t>(reg.value_type());
    if (type == 0 || type > 6) return BadData(target::kNode, "Unsupported RegisterValue in parsing of node gprs");
    const uint32_t index = reg.index();
    const char* missing = "Register value without its table";
    switch (type) {
        case 3: {
            auto m = reg.value_as_memspace();
            if (!m || !m->value()) return BadData(target::kNode, missing);
            if (m->offset() < 0) return BadData(target::kNode, "Memspace offset conversion from i64 to u64 error");
            auto memspace = get_memspace(m->value()->index(), c.memspaces);
            if (!memspace) return memspace.take_error();
            const uint8_t addr_type = m->addr_type() ? static_cast<uint8_t>(*m->addr_type()) : 1;
            if (addr_type != 1 && addr_type != 2) return BadData(target::kNode, "Register address type must be 1 or 2");
            return MemspaceEntry(memspace.take(), static_cast<uint64_t>(m->offset()),
                                 addr_type == 1 ? kxrt4_model::GprAddressType::Device : kxrt4_model::GprAddressType::Host,
                                 m->rshift().value_or(0), m->mask(), index);
        }
        case 2: {
            auto v = reg.value_as_variable();
            if (!v || !v->value()) return BadData(target::kNode, missing);
            auto variable = get_variable(v->value()->index(), c.variables);
            if (!variable) return variable.take_error();
            if (!variable.value()->memspace) return BadData(target::kNode, "Cannot find the memspace of gpr variable");
            return MemspaceEntry(variable.value()->memspace, 0, kxrt4_model::GprAddressType::Device, 0, 0, index);
        }
        case 4: {
            auto v = reg.value_as_const_value();
            if (!v) return BadData(target::kNode, missing);
            return GprEntry{GprKey::Register, kxrt4_model::GprConstant{v->value()}, index};
        }
        case 5: {
            auto v = reg.value_as_channel_offset();
            if (!v) return BadData(target::kNode, missing);
            return GprEntry{GprKey::Register, kxrt4_model::GprL2dmaChanOffset{v->value()}, index};
        }
        case 6: {
            auto v = reg.value_as_core_base_addr();
            if (!v) return BadData(target::kNode, missing);
            return GprEntry{GprKey::Register, kxrt4_model::GprCoreBaseAddr{v->value()}, index};
        }
        default: {
            auto v = reg.value_as_tensor_stride();
            if (!v || !v->variable()) return BadData(target::kNode, missing);
            auto variable = get_variable(v->variable()->index(), c.variables);
            if (!variable) return variable.take_error();
            return GprEntry{GprKey::Register,
                            kxrt4_model::GprTensorStride{variable.take(), static_cast<uint32_t>(v->dim())}, index};
        }
    }
}

std::optional<kxrt4_model::SyncPoint> FirstSyncPoint(const std::vector<utils::SpuSyncPoint>& list) {
    if (list.empty()) return std::nullopt;
    return kxrt4_model::SyncPoint{list[0].notify ? kxrt4_model::SyncPointType::Notify : kxrt4_model::SyncPointType::Wait,
                                  list[0].idx};
}

Result<std::vector<utils::SpuSyncPoint>> SpuSyncList(const std::optional<kxrt4_fb::Vector<fb::SyncPoint>>& list) {
    std::vector<utils::SpuSyncPoint> result;
    if (!list) return result;
    for (auto p : *list) {
        auto s = utils::convert_spu_sync_point(p);
        if (!s) return s.take_error();
        result.push_back(s.value());
    }
    return result;
}

Result<kxrt4_model::SpuKernel> convert_spu_kernel(const Context& c, const fb::SpuKernelInfo& info) {
    kxrt4_model::SpuKernel k;
    auto name = Utf8Name(info.entry_func_name(), c, "SPU kernel without entry name");
    if (!name) return name.take_error();
    auto address = kxrt4_model::SpuSymbolAddress(c.parsed.sections, name.value());
    if (!address.value) return BadData(target::kNode, address.error);
    k.entry_func_name = name.take();
    k.entry_address = *address.value;
    auto inputs = VariablesOf(info.inputs(), c.variables);
    if (!inputs) return inputs.take_error();
    auto outputs = VariablesOf(info.outputs(), c.variables);
    if (!outputs) return outputs.take_error();
    auto args = VariablesOf(info.args(), c.variables);
    if (!args) return args.take_error();
    auto pre = SpuSyncList(info.pre_sync_point());
    if (!pre) return pre.take_error();
    auto post = SpuSyncList(info.post_sync_point());
    if (!post) return post.take_error();
    k.inputs = inputs.take();
    k.outputs = outputs.take();
    k.variables = k.inputs;
    k.variables.insert(k.variables.end(), k.outputs.begin(), k.outputs.end());
    k.variables.insert(k.variables.end(), args.value().begin(), args.value().end());
    k.pre_sync_point = FirstSyncPoint(pre.value());
    k.post_sync_point = FirstSyncPoint(post.value());
    k.core_id = info.core_id().value_or(0);
    return k;
}

Result<void> ConvertNmu(const Context& c, const fb::NodeInfo& info, Node::Record& r) {
    auto nmu = info.device_info_as_nmu();
    if (!nmu || !nmu->acus()) return BadData(target::kNode, "NMU node without its function calls");
    const auto calls = nmu->acus();
    for (auto call : *calls) {
        std::vector<GprEntry> entries;
        auto name = Utf8Name(call.instruction(), c, "Function call without instruction");
        if (!name) return name.take_error();
        auto bytes = kxrt4_model::AcuSymbolBytes(c.parsed.sections, name.value());
        if (!bytes.value) return BadData(target::kNode, bytes.error);
        entries.push_back(GprEntry{GprKey::Instruction,
                                   kxrt4_model::GprUnifiedRef{reinterpret_cast<uint64_t>(bytes.value->data()),
                                                              bytes.value->size()}});
        if (auto gprs = call.gprs())
            for (auto reg : *gprs) {
                auto entry = ConvertRegister(reg, c);
                if (!entry) return entry.take_error();
                entries.push_back(entry.take());
            }
        std::optional<kxrt4_model::CallSync> sync;
        if (auto comm = call.comm_info()) {
            auto lists = utils::convert_comm_info(*comm);
            if (!lists) return lists.take_error();
            sync = lists.take();
        }
        if (!call.core_id()) return BadData(target::kNode, "core_id is none");
        if (auto n = call.spu_kernel_number())
            entries.push_back(GprEntry{GprKey::SpuDescData, kxrt4_model::GprFunccallSpuKernelCount{*n}});
        CoreAcuFunctionCalls* group = nullptr;
        for (auto& g : r.acu_function_calls)
            if (g.core_id == *call.core_id()) group = &g;
        if (group == nullptr) group = &r.acu_function_calls.emplace_back(CoreAcuFunctionCalls{*call.core_id(), {}, {}});
        group->calls.push_back(std::move(entries));
        group->syncs.push_back(std::move(sync));
    }
    r.num_cores = r.acu_function_calls.size();

    if (auto vpu = nmu->vpu_info()) {
        if (!c.parsed.vpu || c.parsed.vpu->code.empty())
            return BadData(target::kNode,
                           "Current NMU node has vpu_info, but kxm4 has none `.korvane.vpu_elf` section");
        auto name =
            RequiredCStr(vpu->entry_func_name(), c.strings(), target::kNode, "VPU information without entry name");
        if (!name) return name.take_error();
        r.vpu_entry_function = name.take();
    }
    if (auto spu = nmu->spu_info()) {
        if (!c.parsed.spu)
            return BadData(target::kNode,
                           "Cannot find spu information in current kxm4 model, please check spu operator in "
                           "compiler stage");
        if (!c.parsed.spu_code)
            return BadData(target::kNode,
                           "Current NMU node has spu_info, but kxm4 has none `.korvane.spu_elf` section");
        std::vector<std::pair<uint32_t, std::vector<kxrt4_model::SpuKernel>>> groups;
        for (auto info_k : *spu) {
            auto k = convert_spu_kernel(c, info_k);
            if (!k) return k.take_error();
            const uint32_t core = k.value().core_id;
            auto it = std::find_if(groups.begin(), groups.end(), [core](const auto& g) { return g.first == core; });
            if (it == groups.end()) it = groups.insert(groups.end(), {core, {}});
            it->second.push_back(k.take());
        }
        const auto& block = *c.parsed.spu_code;
        const auto code = kxrt4_model::MakeSpuCodeMemory(reinterpret_cast<uint64_t>(block.data()), block.length(),
                                                          c.parsed.spu->code.size());
        for (auto& [core, kernels] : groups) {
            auto made = kxrt4_model::SpuTaskInfo::Make(core, std::move(kernels), code);
            if (!made.info) return AnyError(Status::BadData, made.error.message);
            r.spu_task_infos.push_back(std::move(*made.info));
        }
    }
    return {};
}

// The DSP side places the kernels' variables in descriptors and stops on any
// that cannot be described: refuse them here first.
Result<void> CheckDspVariables(const std::vector<kxrt4_model::DspKernel>& kernels) {
    for (const auto& k : kernels)
        for (const auto& v : k.variables) {
            if (!v->memspace || !v->GetType().IsTensor())
                return BadData(target::kNode,
                               "DSP kernel variable " + v->name + " must be a tensor variable with a memspace");
            if (v->GetType().tensor.dims.size() > 10 || v->GetType().tensor.strides.size() > 10)
                return BadData(target::kNode, "DSP kernel variable " + v->name + " has more than 10 dims");
        }
    return {};
}

Result<void> ConvertDsp(const Context& c, const fb::NodeInfo& info, Node::Record& r) {
    auto dsp = info.device_info_as_dsp();
    if (!dsp) return BadData(target::kNode, "DSP node without its device information");
    auto op = RequiredCStr(dsp->operation_name(), c.strings(), target::kNode, "DSP node without operation name");
    if (!op) return op.take_error();
    r.operation_name = op.take();
    if (auto kernels = dsp->dsp_info()) {
        if (!c.parsed.dsp || c.parsed.dsp->code.empty())
            return BadData(target::kNode,
                           "Cannot find dsp information in current kxm4 model, please check dsp operator in "
                           "compiler stage");
        std::vector<kxrt4_model::DspKernel> list;
        for (auto k : *kernels) {
            kxrt4_model::DspKernel kernel;
            auto name = Utf8Name(k.entry_func_name(), c, "DSP kernel without entry name");
            if (!name) return name.take_error();
            auto address = kxrt4_model::DspSymbolAddress(c.parsed.sections, name.value());
            if (!address.value) return BadData(target::kNode, address.error);
            kernel.name = name.take();
            kernel.entry_address = *address.value;
            auto inputs = VariablesOf(k.inputs(), c.variables);
            if (!inputs) return inputs.take_error();
            auto outputs = VariablesOf(k.outputs(), c.variables);
            if (!outputs) return outputs.take_error();
            auto args = VariablesOf(k.args(), c.variables);
            if (!args) return args.take_error();
            if (auto comm = k.comm_info()) {
                auto lists = utils::convert_comm_info(*comm);
                if (!lists) return lists.take_error();
                kernel.pre_sync = std::move(lists.value().pre);
                kernel.post_sync = std::move(lists.value().post);
            }
            kernel.inputs = inputs.take();
            kernel.outputs = outputs.take();
            kernel.variables = kernel.inputs;
            kernel.variables.insert(kernel.variables.end(), kernel.outputs.begin(), kernel.outputs.end());
            kernel.variables.insert(kernel.variables.end(), args.value().begin(), args.value().end());
            list.push_back(std::move(kernel));
        }
        if (auto checked = CheckDspVariables(list); !checked) return checked;
        const auto& code = c.parsed.dsp->code;
        r.dsp_info = kxrt4_graph::dsp::load_kernel(*c.parsed.dsp->id, code.data(), code.size(), std::move(list));
        if (!r.dsp_info) return BadData(target::kNode, "Cannot place the DSP code in NMU memory");
    }
    return {};
}

}  // namespace

// Asked of the process's march; a model converted before any instance fixed
// the march fails instead of stopping the process.
Result<DefaultCacheActions> MarchCacheDefaults() {
    if (!kxrt4::march_slots_filled())
        return BadData(target::kNode, "The NMU march is not set: create a runtime instance before loading a model");
    if (kxrt4::MarchHwParams::Get().Family() == kxrt4::TargetFamily::m30g) return DefaultCacheActions{kCacheNone, kCacheNone};
    return DefaultCacheActions{KXRT4_CACHE_ACTION_INVALIDATE, KXRT4_CACHE_ACTION_CLEAN};
}

Result<NodeVariables> convert_node_variables(const fb::NodeInfo& info, const VariablePool& pool) {
    auto list = info.variables();
    if (!list) return BadData(target::kNode, "There is none node variables in node conversion");
    NodeVariables nv;
    std::vector<Arc<Variable>> others;
    std::optional<DefaultCacheActions> defaults;
    for (auto entry : *list) {
        if (!entry.var() || !entry.var_usage())
            return BadData(target::kNode, "Node variable without its variable or usage");
        const uint32_t u = static_cast<uint32_t>(*entry.var_usage());
        if (u < 1 || u > 5) return BadData(target::kNode, "");
        auto v = get_variable(entry.var()->index(), pool);
        if (!v) return v.take_error();
        int32_t fallback = kCacheNone;
        if (u == 1 || u == 2) {
            if (!defaults) {
                auto d = MarchCacheDefaults();
                if (!d) return d.take_error();
                defaults = d.value();
            }
            fallback = u == 1 ? defaults->input : defaults->output;
        }
        auto before = CacheAction(entry.cache_action_before(), fallback);
        if (!before) return before.take_error();
        auto after = CacheAction(entry.cache_action_after(), kCacheNone);
        if (!after) return after.take_error();
        (u == 1 ? nv.inputs : u == 2 ? nv.outputs : others).push_back(v.value());
        nv.cache_before.emplace_back(v.value(), before.value());
        nv.cache_after.emplace_back(v.value(), after.value());
    }
    const uint8_t device = static_cast<uint8_t>(info.device_info_type());
    if (device == 1 || device == 3) {
        nv.variables = nv.inputs;
        nv.variables.insert(nv.variables.end(), nv.outputs.begin(), nv.outputs.end());
        nv.variables.insert(nv.variables.end(), others.begin(), others.end());
    } else if (device == 2) {
        auto cpu = info.device_info_as_cpu();
        if (!cpu || !cpu->param_vars()) return BadData(target::kNode, "CPU node without parameter variables");
        const auto params = cpu->param_vars();
        for (auto r : *params) {
            auto v = get_variable(r.index(), pool);
            if (!v) return v.take_error();
            nv.cache_before.emplace_back(v.value(), kCacheNone);
            nv.cache_after.emplace_back(v.value(), kCacheNone);
            nv.variables.push_back(v.take());
        }
    } else {
        return BadData(target::kNode, "Device category convert error");
    }
    return nv;
}

Result<std::vector<uint64_t>> node_variable_memspace_ids(const fb::NodeInfo& info, const VariablePool& pool) {
    auto list = info.variables();
    if (!list) return BadData(target::kNode, "There is none node variables in node variable memspace parsing");
    std::vector<uint64_t> ids;
    for (auto entry : *list) {
        if (!entry.var()) return BadData(target::kNode, "Node variable without its variable");
        auto v = get_variable(entry.var()->index(), pool);
        if (!v) return v.take_error();
        if (!v.value()->memspace)
            return BadData(target::kNode, "Node variable " + v.value()->name + " has no memspace");
        ids.push_back(v.value()->memspace->unique_id);
    }
    return ids;
}

Result<kxrt4_model::CheckPoint> convert_check_point(const fb::CheckPointInfo& info, const MemspacePool& memspaces) {
    if (!info.memspace()) return BadData(target::kNode, "Cannot find the memspace of check point");
    auto m = get_memspace(info.memspace()->index(), memspaces);
    if (!m) return m.take_error();
    return kxrt4_model::CheckPoint{m.take(), info.memspace_offset(), info.value()};
}

Result<Arc<Node>> convert(const Context& c, const fb::NodeInfo& info, const Arc<Node>& previous) {
    Node::Record r;
    auto name = RequiredCStr(info.name(), c.strings(), target::kNode, "Node without name");
    if (!name) return name.take_error();
    r.name = name.take();
    if (auto latency = info.estimated_latency()) {
        const uint64_t ns = latency->time_ns();
        r.estimated_latency = kxrt4_model::Duration{ns / 1000000000u, static_cast<uint32_t>(ns % 1000000000u)};
    }
    const uint8_t device = static_cast<uint8_t>(info.device_info_type());
    if (device < 1 || device > 3) return BadData(target::kNode, "Device category convert error");
    if (device == 2) {
        auto cpu = info.device_info_as_cpu();
        if (!cpu) return BadData(target::kNode, "CPU node without its device information");
        auto op = RequiredCStr(cpu->operation_name(), c.strings(), target::kNode, "CPU node without operation name");
        if (!op) return op.take_error();
        r.operation_name = op.take();
        r.num_cores = 0;
        r.device_category = kxrt4_model::DeviceCategory::Cpu;
    } else if (device == 1) {
        if (auto done = ConvertNmu(c, info, r); !done) return done.take_error();
        r.device_category = kxrt4_model::DeviceCategory::Nmu;
    } else {
        if (auto done = ConvertDsp(c, info, r); !done) return done.take_error();
        r.device_category = kxrt4_model::DeviceCategory::Dsp;
        r.num_cores = 1;
    }
    auto nv = convert_node_variables(info, c.variables);
    if (!nv) return nv.take_error();
    r.inputs = std::move(nv.value().inputs);
    r.outputs = std::move(nv.value().outputs);
    r.parameter_variables = std::move(nv.value().variables);
    r.cache_action_before = std::move(nv.value().cache_before);
    r.cache_action_after = std::move(nv.value().cache_after);
    if (device != 2) {
        std::vector<Arc<Memspace>> listed;
        if (auto done = AddExtraVariables(c, info, device == 3, r.parameter_variables, &listed); !done)
            return done.take_error();
        if (device == 3)
            for (const auto& m : listed) {
                CoreAcuFunctionCalls group{0, {}, {}};
                group.calls.push_back({MemspaceEntry(m, 0, kxrt4_model::GprAddressType::Device, 0, 0, 0)});
                group.syncs.push_back(kxrt4_model::CallSync{});  // a record with two empty lists
                r.acu_function_calls.push_back(std::move(group));
            }
    }
    if (auto p = info.begin_check_point()) {
        auto cp = convert_check_point(*p, c.memspaces);
        if (!cp) return cp.take_error();
        r.begin_check_point = cp.take();
    }
    if (auto p = info.end_check_point()) {
        auto cp = convert_check_point(*p, c.memspaces);
        if (!cp) return cp.take_error();
        r.end_check_point = cp.take();
    }
    if (previous) r.ancestors.push_back(previous);
    Node::Made made = Node::Make(std::move(r));
    if (!made.node) return AnyError(static_cast<Status>(made.error.status), made.error.message);
    made.node->device_memory.push_back(c.image);
    if (device == 1 && c.parsed.spu_code && !made.node->spu_task_infos.empty())
        made.node->device_memory.push_back(c.parsed.spu_code);
    return made.node;
}

}  // namespace kxrt4_loader::kxm4::conversion::node
