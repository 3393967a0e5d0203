// Resolution of string and byte ranges and of pool indexes; descriptions,
// versions and memspaces.
#include <fmt/format.h>

#include "context.h"
#include "march.hpp"
#include "reloc.hpp"

namespace kxrt4_loader::kxm4::conversion {

using kxrt4_model::Memspace;
using kxrt4_model::MemspaceCategory;
using kxrt4_model::MemspaceLocation;
using kxrt4_model::MemspaceUsage;

Result<Arc<Memspace>> get_memspace(uint32_t index, const MemspacePool& pool, source_location location) {
    return Lookup(pool, index,
                  {"Memspace relocation out of range in get_memspace", "Memspace relocation is not converted",
                   target::kMemspace},
                  location);
}
Result<Arc<kxrt4_model::Variable>> get_variable(uint32_t index, const VariablePool& pool,
                                                source_location location) {
    return Lookup(pool, index,
                  {"Variable relocation out of range", "Variable relocation is not converted", target::kVariable},
                  location);
}
Result<Arc<kxrt4_model::Node>> get_node(uint32_t index, const NodePool& pool, source_location location) {
    return Lookup(pool, index, {"Node relocation out of range", "Node relocation is not converted", target::kNode},
                  location);
}
Result<std::shared_ptr<const kxrt4::Version>> get_version(uint32_t index, const VersionPool& pool,
                                                          source_location location) {
    return Lookup(pool, index,
                  {"Version relocation out of range", "Version relocation is not converted", target::kVersion},
                  location);
}
Result<std::shared_ptr<const kxrt4_model::Description>> get_description(uint32_t index,
                                                                        const DescriptionPool& pool,
                                                                        source_location location) {
    return Lookup(pool, index,
                  {"Description relocation out of range", "Description relocation is not converted",
                   target::kDescription},
                  location);
}
Result<std::shared_ptr<const kxrt4_model::QuantInfo>> get_quant_info(uint32_t index, const QuantPool& pool,
                                                                      source_location location) {
    return Lookup(pool, index,
                  {"Quantization relocation out of range", "Quantization relocation is not converted",
                   target::kQuantization},
                  location);
}
Result<std::shared_ptr<const kxrt4_model::Type>> get_type(uint32_t index, const TypePool& pool,
                                                          source_location location) {
    return Lookup(pool, index, {"Type relocation out of range", "Type relocation is not converted", target::kTypes},
                  location);
}

Result<uint32_t> get_memspace_usage(uint32_t index, const std::optional<kxrt4_fb::Vector<fb::MemspaceInfo>>& list,
                                    source_location location) {
    if (!list || index >= list->size())
        return BadData(target::kMemspace, "Memspace relocation out of range in get_memspace_usage", location);
    auto usage = (*list)[index].usage();
    if (!usage) return BadData(target::kMemspace, "Cannot get memspace usage with flatbuffer format", location);
    return static_cast<uint32_t>(*usage);
}

Result<std::string> ResolveCStr(const fb::UTF8CStrReloc& reloc, std::span<const uint8_t> strings,
                                const char* target, source_location location) {
    const uint64_t offset = reloc.byte_offset(), n = reloc.num_bytes();
    if (n > UINT64_MAX - offset) return BadData(target, "UTF8CStrReloc overflow_add error", location);
    if (offset + n > strings.size())
        return BadData(target, "UTF8CStrReloc cannot get sub-slice out of range", location);
    const uint8_t* p = strings.data() + offset;
    uint64_t first_nul = n;
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] == 0) {
            first_nul = i;
            break;
        }
    if (n == 0 || first_nul != n - 1) return BadData(target, "UTF8CStrReloc get from bytes with null err", location);
    return std::string(reinterpret_cast<const char*>(p), n - 1);
}

Result<std::span<const uint8_t>> ResolveBinary(const fb::NullTerminatedBinaryReloc& reloc,
                                               std::span<const uint8_t> binary, const char* target,
                                               source_location location) {
    const uint64_t offset = reloc.byte_offset(), n = reloc.num_bytes();
    if (n > UINT64_MAX - offset) return BadData(target, "NullTerminatedBinaryReloc overflowing_add error", location);
    if (offset + n > binary.size()) return BadData(target, "NullTerminatedBinaryReloc out of range", location);
    return binary.subspan(offset, n);
}

Result<std::string> RequiredCStr(const std::optional<fb::UTF8CStrReloc>& reloc, std::span<const uint8_t> strings,
                                 const char* target, const char* absent, source_location location) {
    if (!reloc) return BadData(target, absent, location);
    return ResolveCStr(*reloc, strings, target, location);
}

Result<std::shared_ptr<const kxrt4_model::Description>> convert_description(const fb::DescriptionInfo& info,
                                                                            const Context& c) {
    kxrt4_model::Description d;
    if (auto s = info.info_as_string()) {
        if (!s->data()) return BadData(target::kDescription, "String description without data");
        auto r = s->data().value();
        const uint64_t offset = r.byte_offset(), n = r.num_bytes();
        auto text = ResolveCStr(r, c.strings(), target::kDescription);
        if (!text) return text.take_error();
        d.kind = kxrt4_model::Description::Kind::String;
        d.data = c.strings().data() + offset;
        d.length = n;
    } else if (auto b = info.info_as_binary()) {
        if (!b->data()) return BadData(target::kDescription, "Binary description without data");
        auto bytes = ResolveBinary(*b->data(), c.binary(), target::kDescription);
        if (!bytes) return bytes.take_error();
        if (bytes.value().empty() || bytes.value().back() != 0)
            return BadData(target::kDescription, "Cannot create null terminated binary description");
        d.kind = kxrt4_model::Description::Kind::Binary;
        d.data = bytes.value().data();
        d.length = bytes.value().size();
    } else {
        return BadData(target::kDescription, "Unsupported description type");
    }
    return std::make_shared<const kxrt4_model::Description>(d);
}

Result<std::shared_ptr<const kxrt4::Version>> convert_version(const fb::VersionInfo& info,
                                                              std::span<const uint8_t> strings) {
    if (!info.major_num() || !info.minor_num() || !info.patch_num())
        return BadData(target::kVersion, "Version misses one of its numbers");
    struct Field {
        std::optional<fb::UTF8CStrReloc> reloc;
        const char* failure;
    };
    const Field fields[] = {{info.pre_release(), "Version pre_release string parsing error"},
                            {info.extra(), "Version extra string parsing error"},
                            {info.commit_hash(), "Version commit_hash string parsing error"}};
    std::string texts[3];
    for (int i = 0; i < 3; ++i) {
        if (!fields[i].reloc) return BadData(target::kVersion, fields[i].failure);
        // The resolution's own message gives way to the field's.
        const uint64_t offset = fields[i].reloc->byte_offset(), n = fields[i].reloc->num_bytes();
        bool ok = n <= UINT64_MAX - offset && offset + n <= strings.size() && n > 0;
        if (ok) {
            const uint8_t* p = strings.data() + offset;
            for (uint64_t k = 0; k + 1 < n && ok; ++k) ok = p[k] != 0;
            ok = ok && p[n - 1] == 0;
        }
        if (!ok) return BadData(target::kVersion, fields[i].failure);
        texts[i].assign(reinterpret_cast<const char*>(strings.data() + offset), n - 1);
    }
    return std::make_shared<const kxrt4::Version>(*info.major_num(), *info.minor_num(), *info.patch_num(), texts[0],
                                                  texts[1], 0, texts[2]);
}

Result<Arc<Memspace>> convert_memspace(const fb::MemspaceInfo& info, const Context& c) {
    if (!info.usage()) return BadData(target::kMemspace, "Memory space " + info.Dump() + " should has usage");
    const int32_t usage = static_cast<int32_t>(*info.usage());
    if (usage < 1 || usage > 10) return BadData(target::kMemspace, "Memspace usage data type conversion error");
    if (!info.alignment()) return BadData(target::kMemspace, "Memspace without alignment");
    const uint64_t alignment = *info.alignment();
    uint64_t size = info.size().value_or(0);
    const int32_t loc = info.loc() ? static_cast<int32_t>(*info.loc()) : 1;
    if (loc < 1 || loc > 3)
        return BadData(target::kMemspace, "Memspace location has unavailable enum value excepted for Ddr/L1m/L2m");
    auto name = RequiredCStr(info.name(), c.strings(), target::kMemspace, "Memspace without name");
    if (!name) return name.take_error();
    // Buffers are placed at multiples of the alignment: only a power of two
    // makes one.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0)
        return BadData(target::kMemspace, fmt::format("Memspace {} has alignment {}, which is not a power of two",
                                                      name.value(), alignment));
    const auto location = static_cast<MemspaceLocation>(loc);
    MemspaceCategory category;
    Memspace::Regular regular{false, size, MemspaceUsage::Temporary};
    switch (usage) {
        case 1:  // NotUse
        case 2:
        case 3:
        case 4:
            regular.usage = MemspaceUsage::GraphInput;
            category.kind = MemspaceCategory::Kind::ModelInput;
            if (usage == 1) regular.size = 0;
            if (usage == 3 || usage == 4) {
                regular.minimum = true;
                category.input_kind =
                    usage == 3 ? MemspaceCategory::InputKind::PyramidY : MemspaceCategory::InputKind::PyramidUv;
            }
            break;
        case 5:
            regular.usage = MemspaceUsage::GraphOutput;
            category.kind = MemspaceCategory::Kind::ModelOutput;
            break;
        case 6: {
            const auto& rodata = c.parsed.sections.acu_rodata.bytes;
            if (rodata.empty())
                return BadData(target::kMemspace, "Constant memspace " + name.value() + " has no constant data");
            category.kind = MemspaceCategory::Kind::Param;
            return Memspace::MakeConstant(name.take(), reinterpret_cast<uint64_t>(rodata.data()), rodata.size(),
                                          category, alignment, MemspaceLocation::Ddr);
        }
        case 7:
            regular.usage = MemspaceUsage::Temporary;
            category.kind = MemspaceCategory::Kind::Heap;
            break;
        case 8:
            regular.usage = MemspaceUsage::Intermediate;
            category.kind = MemspaceCategory::Kind::Intermediate;
            break;
        case 9:
            return BadData(target::kMemspace, "Current memspace usage does not support `NodeCache`.");
        default:
            regular.usage = MemspaceUsage::Internal;
            category.kind = MemspaceCategory::Kind::Internal;
            break;
    }
    return Memspace::MakeRegular(name.take(), regular, category, alignment, location);
}

Result<int32_t> ConvertMarch(const fb::KxmInfo& root, const char* target) {
    auto march = root.march();
    if (!march) return BadData(target, "Missing march in kxm info");
    const int32_t code = static_cast<int32_t>(*march);
    if (!kxrt4::NmuMarch::FromCode(code))
        return BadData(target, fmt::format("Unknown march: Cannot convert value {} from \"{}March\" to "
                                           "\"kxrt4_header::NmuMarch\"",
                                           code, fb::kTypePathPrefix));
    return code;
}

}  // namespace kxrt4_loader::kxm4::conversion
