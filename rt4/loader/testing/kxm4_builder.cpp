#include "kxm4_builder.h"

#include <cstring>

#include "checksum.hpp"
#include "crc32_ieee.h"
#include "elf_reader.h"

namespace kxrt4_loader::testing {

namespace fb = kxrt4_fb::kxm_4fb;
using kxrt4_fb::Ref;

namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint64_t kPage = 4096;

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

const ElfWriter::Section* SectionOf(const ElfWriter& elf, const std::string& name) {
    for (const auto& s : elf.sections)
        if (s.name == name) return &s;
    return nullptr;
}

template <class R>
R Index(uint32_t i) {
    R r;
    r.set_index(i);
    return r;
}

}  // namespace

std::vector<uint8_t> CrcNote(const std::vector<std::pair<std::string, uint32_t>>& entries) {
    std::vector<uint8_t> note;
    for (const auto& [name, crc] : entries) {
        PutLe32(note, static_cast<uint32_t>(name.size() + 1));
        PutLe32(note, 4);
        PutLe32(note, 1);
        note.insert(note.end(), name.begin(), name.end());
        note.push_back(0);
        while (note.size() % 4) note.push_back(0);
        PutLe32(note, crc);
    }
    return note;
}

void AddCrcNote(ElfWriter& elf, const std::vector<std::string>& sections) {
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (const auto& name : sections) {
        const ElfWriter::Section* s = SectionOf(elf, name);
        entries.emplace_back(name, s ? kxrt4::crc32c(s->bytes.data(), s->bytes.size()) : 0);
    }
    elf.sections.push_back({".note.korvane.section.crc", kShtNote, 0, 0, CrcNote(entries), 4});
}

std::vector<uint8_t> BuildIdRecord(const std::array<uint8_t, 32>& id) {
    std::vector<uint8_t> record;
    PutLe32(record, 1);
    PutLe32(record, 1);
    PutLe32(record, 0);
    record.insert(record.end(), id.begin(), id.end());
    PutLe32(record, kxrt4_loader::Crc32Ieee(record));
    return record;
}

Kxm4Builder::Kxm4Builder() {
    acu.machine = 183;
    acu.sections.push_back({".text", 1, 6, 0x1000, std::vector<uint8_t>(64, 0), 256});
    acu.sections.push_back({".rodata", 1, 2, 0x2000, std::vector<uint8_t>(128, 0), 64});
}

std::vector<uint8_t> Kxm4Builder::Build() {
    auto sections = info_.Finish();
    if (!sections) return {};
    ElfWriter outer;
    outer.machine = 0;
    outer.file_type = 1;
    auto add = [&outer](const std::string& name, std::vector<uint8_t> bytes, uint64_t alignment) {
        outer.sections.push_back({name, 1, 0, 0, std::move(bytes), alignment});
    };
    add(".korvane.kxm_info", std::move(sections->kxm_info), 16);
    add(".korvane.string_info", std::move(sections->string_info), 1);
    add(".korvane.binary_info", std::move(sections->binary_info), 8);
    if (checksum) add(".korvane.kxm_checksum", *checksum, 4);
    add(".korvane.acu_elf", acu.Write(), kPage);
    if (vpu) add(".korvane.vpu_elf", vpu->Write(), kPage);
    if (spu) add(".korvane.spu_elf", spu->Write(), kPage);
    if (dsp) add(".korvane.dsp_elf", dsp->Write(), kPage);
    for (auto& [name, bytes] : extra_sections) add(name, bytes, kPage);
    if (!crc_sections.empty()) AddCrcNote(outer, crc_sections);
    return outer.Write();
}

std::array<uint8_t, 32> SampleBuildId() {
    std::array<uint8_t, 32> id;
    for (int i = 0; i < 32; ++i) id[i] = static_cast<uint8_t>(i);
    return id;
}

std::vector<uint8_t> SampleModel(const SampleOptions& o) {
    Kxm4Builder b;
    auto& m = b.info();
    auto& tb = m.builder();
    const auto version = m.AddVersion(1, 2, 3, "rc1", "extra", "abc123");
    m.root().march = static_cast<fb::March>(o.march);
    m.root().toolkit_version = version;
    m.root().description = m.AddStringDescription("sample model");

    auto memspace = [&](fb::MemspaceUsage usage, uint64_t size, const char* name) {
        return m.AddMemspace({.usage = usage, .alignment = 64, .size = size, .name = m.AddString(name)});
    };
    const auto ms_in = memspace(fb::MemspaceUsage::GraphInput, 64, "input");
    const auto ms_out = memspace(fb::MemspaceUsage::GraphOutput, 64, "output");
    const auto ms_const = memspace(fb::MemspaceUsage::Constant, 0, "weights");
    const auto ms_temp = memspace(fb::MemspaceUsage::Temporary, 256, "scratch");

    const auto f32 = m.AddScalarType(fb::TypeUnion::F32Type);
    const int64_t dims[] = {1, 16}, strides[] = {64, 4};
    const float scales[] = {0.5f};
    const int32_t zero_points[] = {3};
    const auto quant_table = fb::DefaultQuantInfo::Build(
        tb, {.scales = m.AddFloat32s(scales), .zero_points = m.AddInt32s(zero_points),
             .ranges = fb::Int32Range().set_min(-128).set_max(127)});
    const auto quant = m.AddQuantInfo({.info_type = fb::QuantInfoUnion::default_, .info = quant_table});
    const auto tensor = m.AddTensorType(
        {.dims = m.AddInt64s(dims), .strides = m.AddInt64s(strides), .quant_info = quant, .element_type = f32});

    auto variable = [&](const char* name, fb::MemspaceReloc ms) {
        return m.AddVariable({.name = m.AddString(name), .memspace = ms, .type_ = tensor,
                              .input_semantic = fb::InputSemantic::Normal});
    };
    const auto v_in = variable("in", ms_in);
    const auto v_out = variable("out", ms_out);
    const auto v_weight = variable("weight", ms_const);

    auto node_variable = [&](fb::VariableReloc v, fb::VariableUsage usage) {
        return fb::NodeVariable::Build(tb, {.var = v, .var_usage = usage});
    };
    // NMU node: one call on core 0 with a constant and a memspace register.
    const auto r5 = fb::AcuRegisterInfo::Build(
        tb, {.index = 5, .value_type = fb::RegisterValue::const_value,
             .value = fb::RegisterConstValue::Build(tb, {.value = 0x10})});
    const auto r7 = fb::AcuRegisterInfo::Build(
        tb, {.index = 7, .value_type = fb::RegisterValue::memspace,
             .value = fb::RegisterMemspace::Build(tb, {.value = ms_temp, .offset = 64, .mask = 0xFF, .rshift = 3})});
    std::vector<Ref<fb::AcuRegisterInfo>> registers{r5, r7};
    if (o.spu_variables_addressed) {
        for (const auto& [index, space] : {std::pair{8u, ms_in}, std::pair{9u, ms_out}})
            registers.push_back(fb::AcuRegisterInfo::Build(
                tb, {.index = index, .value_type = fb::RegisterValue::memspace,
                     .value = fb::RegisterMemspace::Build(tb, {.value = space})}));
    }
    const auto call = fb::AcuFunccall::Build(
        tb, {.core_id = 0,
             .instruction = m.AddString("conv"),
             .gprs = tb.CreateTableVector(std::span<const Ref<fb::AcuRegisterInfo>>(registers))});
    std::vector<Ref<fb::SpuKernelInfo>> spu_kernels;
    if (o.with_spu) {
        spu_kernels.push_back(fb::SpuKernelInfo::Build(
            tb, {.entry_func_name = m.AddString("spu_main"), .inputs = m.Structs<fb::VariableReloc>({v_in}),
                 .outputs = m.Structs<fb::VariableReloc>({v_out}), .core_id = 0}));
    }
    const auto nmu = fb::NmuDeviceInfo::Build(
        tb, {.acus = m.Tables<fb::AcuFunccall>({call}),
             .spu_info = o.with_spu ? tb.CreateTableVector(std::span<const Ref<fb::SpuKernelInfo>>(spu_kernels))
                                    : Ref<kxrt4_fb::VectorTag<fb::SpuKernelInfo>>{}});
    const auto n0 = m.AddNode(
        {.name = m.AddString("conv_node"),
         .memspaces = m.Structs<fb::MemspaceReloc>({ms_in, ms_out, ms_const, ms_temp}),
         .variables = m.Tables<fb::NodeVariable>({node_variable(v_in, fb::VariableUsage::Input),
                                                  node_variable(v_weight, fb::VariableUsage::Constant),
                                                  node_variable(v_out, fb::VariableUsage::Output)}),
         .estimated_latency = fb::Duration::Build(tb, {.time_ns = 1500000000}),
         .device_info_type = fb::DeviceInfo::nmu,
         .device_info = nmu});
    // CPU node over the output.
    const auto cpu = fb::CpuDeviceInfo::Build(
        tb, {.operation_name = m.AddString("post_process"), .param_vars = m.Structs<fb::VariableReloc>({v_out})});
    const auto n1 = m.AddNode({.name = m.AddString("cpu_node"),
                               .variables = m.Tables<fb::NodeVariable>({node_variable(v_out, fb::VariableUsage::Input)}),
                               .device_info_type = fb::DeviceInfo::cpu,
                               .device_info = cpu});
    std::vector<fb::NodeReloc> nodes{n0, n1};
    if (o.with_dsp) {
        const auto kernel = fb::DspKernelInfo::Build(
            tb, {.entry_func_name = m.AddString("dsp_main"), .inputs = m.Structs<fb::VariableReloc>({v_in}),
                 .outputs = m.Structs<fb::VariableReloc>({v_out})});
        const auto dsp = fb::DspDeviceInfo::Build(
            tb, {.operation_name = m.AddString("dsp_op"), .dsp_info = m.Tables<fb::DspKernelInfo>({kernel})});
        nodes.push_back(m.AddNode(
            {.name = m.AddString("dsp_node"),
             .memspaces = m.Structs<fb::MemspaceReloc>({ms_in, ms_out, ms_temp}),
             .variables = m.Tables<fb::NodeVariable>({node_variable(v_in, fb::VariableUsage::Input),
                                                      node_variable(v_out, fb::VariableUsage::Output)}),
             .device_info_type = fb::DeviceInfo::dsp,
             .device_info = dsp}));
    }
    m.AddGraph({.name = m.AddString("main"),
                .toolkit_version = version,
                .nodes = tb.CreateStructVector(std::span<const fb::NodeReloc>(nodes)),
                .inputs = m.Structs<fb::VariableReloc>({v_in}),
                .outputs = m.Structs<fb::VariableReloc>({v_out})});

    // ACU code: "conv" in .text, "weight" at .rodata + 0x40.
    const uint64_t rodata_size = std::max<uint64_t>(o.weight_bytes + 0x40, 128);
    b.acu.sections[1].bytes.assign(rodata_size, 0x5A);
    b.acu.symbols.push_back({"conv", 0x1000, 32, 0x12, ".text"});
    b.acu.symbols.push_back({"weight", 0x2040, o.weight_bytes, 0x11, ".rodata"});
    if (o.with_vpu) {
        ElfWriter vpu;
        vpu.machine = o.vpu_machine;
        vpu.sections.push_back({".text", 1, 6, 0x4000, std::vector<uint8_t>(256, 0xEE), 256});
        vpu.symbols.push_back({"vpu_entry", 0x4040, 16, 0x12, ".text"});
        vpu.symbols.push_back({"vpu_data", 0x4080, 16, 0x11, ".text"});
        vpu.dynamic_symbols.push_back({"vpu_data", 0x4080, 16, 0x11, ".text"});
        if (o.vpu_relocations) vpu.dynamic_relocations.push_back({0x4010, o.vpu_relocation_type, 1, 0});
        b.acu.dynamic_symbols.push_back({o.acu_relocation_symbol, 0, 0, 0x12, ""});
        b.acu.dynamic_relocations.push_back(
            {o.acu_relocation_offset, o.acu_relocation_type, 1, o.acu_relocation_addend});
        b.vpu = std::move(vpu);
    }
    if (o.with_spu) {
        ElfWriter spu;
        spu.machine = 243;  // RISC-V 64-bit: placed per core
        spu.sections.push_back({".text", 1, 6, 0x8000, std::vector<uint8_t>(5000, 0x77), 16});
        spu.symbols.push_back({"spu_main", 0x8000, 64, 0x12, ".text"});
        b.spu = std::move(spu);
    }
    if (o.with_dsp) {
        ElfWriter dsp;
        dsp.is64 = false;
        dsp.machine = 94;  // Xtensa 32-bit
        dsp.sections.push_back({".text", 1, 6, 0x9000, std::vector<uint8_t>(100, 0x33), 4});
        dsp.symbols.push_back({"dsp_main", 0x9000, 32, 0x12, ".text"});
        b.dsp = std::move(dsp);
    }
    if (o.with_crc_note) {
        AddCrcNote(b.acu, {".text", ".rodata"});
        b.crc_sections = {".korvane.kxm_info", ".korvane.string_info", ".korvane.binary_info"};
        if (o.crc_lists_acu_elf) b.crc_sections.push_back(".korvane.acu_elf");
    }
    b.checksum = BuildIdRecord(SampleBuildId());
    return b.Build();
}

// ---- mutators ----

namespace {

uint64_t Le(const std::vector<uint8_t>& f, uint64_t at, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint64_t{f[at + i]} << (8 * i);
    return v;
}

void PutLe(std::vector<uint8_t>& f, uint64_t at, uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::optional<SectionPlace> FindIn(std::span<const uint8_t> file, uint64_t base, const std::string& name,
                                   const std::vector<uint8_t>& whole) {
    auto parsed = kxrt4_model::ElfObject::Parse(file);
    if (!parsed.object) return std::nullopt;
    const bool is64 = parsed.object->Is64();
    const uint64_t shoff = is64 ? Le(whole, base + 40, 8) : Le(whole, base + 32, 4);
    const uint64_t entry = is64 ? 64 : 40;
    const auto& sections = parsed.object->Sections();
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == name)
            return SectionPlace{base + sections[i].offset, sections[i].size, base + shoff + i * entry};
    return std::nullopt;
}

}  // namespace

std::optional<SectionPlace> FindSection(const std::vector<uint8_t>& file, const std::string& name) {
    return FindIn(file, 0, name, file);
}

std::optional<SectionPlace> FindInnerSection(const std::vector<uint8_t>& file, const std::string& outer,
                                             const std::string& inner) {
    auto o = FindSection(file, outer);
    if (!o) return std::nullopt;
    return FindIn(std::span<const uint8_t>(file).subspan(o->offset, o->size), o->offset, inner, file);
}

namespace {

// object is a view of `original`, an unchanged copy of file.
std::vector<uint8_t> DropIn(std::vector<uint8_t> file, const std::vector<uint8_t>& original,
                            std::span<const uint8_t> object, const std::string& name) {
    auto parsed = kxrt4_model::ElfObject::Parse(object);
    if (!parsed.object) return file;
    const kxrt4_model::ElfSection* s = parsed.object->FindSection(name);
    if (s == nullptr) return file;
    // The name lies in the section name table: change its first letter.
    const uint64_t at = static_cast<uint64_t>(reinterpret_cast<const uint8_t*>(s->name.data()) - original.data());
    file[at + 1] = 'X';
    return file;
}

}  // namespace

std::vector<uint8_t> DropSection(std::vector<uint8_t> file, const std::string& name) {
    const std::vector<uint8_t> copy = file;
    return DropIn(std::move(file), copy, copy, name);
}

std::vector<uint8_t> DropInnerSection(std::vector<uint8_t> file, const std::string& outer, const std::string& inner) {
    auto o = FindSection(file, outer);
    if (!o) return file;
    const std::vector<uint8_t> copy = file;
    return DropIn(std::move(file), copy, std::span<const uint8_t>(copy).subspan(o->offset, o->size), inner);
}

std::vector<uint8_t> FlipByte(std::vector<uint8_t> file, uint64_t offset) {
    if (offset < file.size()) file[offset] ^= 0xFF;
    return file;
}

std::vector<uint8_t> SetSectionSize(std::vector<uint8_t> file, const std::string& name, uint64_t size) {
    if (auto s = FindSection(file, name)) PutLe(file, s->header + 32, size, 8);
    return file;
}

std::vector<uint8_t> SetSectionOffset(std::vector<uint8_t> file, const std::string& name, uint64_t offset) {
    if (auto s = FindSection(file, name)) PutLe(file, s->header + 24, offset, 8);
    return file;
}

std::vector<uint8_t> PatchSection(std::vector<uint8_t> file, const std::string& name, uint64_t at,
                                  std::span<const uint8_t> bytes) {
    if (auto s = FindSection(file, name))
        if (at + bytes.size() <= s->size) std::memcpy(file.data() + s->offset + at, bytes.data(), bytes.size());
    return file;
}

}  // namespace kxrt4_loader::testing
