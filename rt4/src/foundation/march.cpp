#include "march.hpp"

#include "march_params.hpp"

namespace kxrt4 {
namespace {

struct MarchInfo {
    NmuMarch::Value value;
    const char* display;
    const char* interface_name;
    TargetFamily family;
};

constexpr MarchInfo kMarches[] = {
    {NmuMarch::Nmu31, "Nmu31", "tarsk-b", TargetFamily::m31},
    {NmuMarch::Nmu31l, "Nmu31l", "tarsk-b-lite", TargetFamily::m31},
    {NmuMarch::Nmu31p, "Nmu31p", "tarsk-b-plus", TargetFamily::m31},
    {NmuMarch::Nmu30g, "Nmu30g", "tarsk-e", TargetFamily::m30g},
    {NmuMarch::Nmu30g2, "Nmu30g2", "tarsk-m", TargetFamily::m30g},
    {NmuMarch::Nmu30p, "Nmu30p", "tarsk-p", TargetFamily::m30p},
    {NmuMarch::Nmu30h, "Nmu30h", "tarsk-h", TargetFamily::m30p},
    {NmuMarch::Nmu30a3, "Nmu30a3", "tarsk-a3", TargetFamily::m30a3},
    {NmuMarch::Nmu30a2p, "Nmu30a2p", "tarsk-a2p", TargetFamily::m30p},
};

const MarchInfo& info(NmuMarch march) {
    for (const MarchInfo& m : kMarches)
        if (m.value == march.value()) return m;
    return kMarches[0];  // unreachable: a NmuMarch always holds one of the nine values
}

}  // namespace

std::optional<NmuMarch> NmuMarch::FromCode(int32_t code) {
    for (const MarchInfo& m : kMarches)
        if (m.value == code) return NmuMarch(m.value);
    return std::nullopt;
}

std::optional<NmuMarch> NmuMarch::FromFamilyName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const MarchInfo& m : kMarches)
        if (lower == m.interface_name) return NmuMarch(m.value);
    return std::nullopt;
}

std::optional<NmuMarch> NmuMarch::ParseInterfaceName(const char* name) {
    if (!name) return std::nullopt;
    return FromFamilyName(std::string_view(name));
}

std::optional<NmuMarch> NmuMarch::FromName(std::string_view name) {
    for (const MarchInfo& m : kMarches)
        if (name == m.display) return NmuMarch(m.value);
    return std::nullopt;
}

const char* NmuMarch::CName() const { return info(*this).interface_name; }
const char* NmuMarch::DisplayName() const { return info(*this).display; }
TargetFamily NmuMarch::Family() const { return info(*this).family; }

const char* family_name(TargetFamily family) {
    switch (family) {
        case TargetFamily::m31: return "m31";
        case TargetFamily::m30g: return "m30g";
        case TargetFamily::m30a3: return "m30a3";
        case TargetFamily::m30p: return "m30p";
    }
    return "";
}

FirmwareFeatureSet firmware_features_of(NmuMarch march) {
    FirmwareFeatureSet set{};
    auto add = [&set](unsigned n) { set[n / 64] |= uint64_t{1} << (n % 64); };
    add(1);
    add(2);
    switch (march.Family()) {
        case TargetFamily::m30g: add(3); break;
        case TargetFamily::m30a3:
        case TargetFamily::m30p: add(4); break;
        case TargetFamily::m31: add(5); break;
    }
    return set;
}

FirmwareFeatureSet FirmwareFeatures() { return firmware_features_of(MarchHwParams::Get().Code()); }

}  // namespace kxrt4
