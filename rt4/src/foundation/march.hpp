// The NMU micro-architecture ("march") of the exported interface and its
// grouping into task-generation target families.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxrt4 {

enum class TargetFamily { m31, m30g, m30a3, m30p };

constexpr int32_t pack_march_code(const char (&chars)[4]) {
    return static_cast<int32_t>(static_cast<uint8_t>(chars[0]) |
                                (static_cast<uint8_t>(chars[1]) << 8) |
                                (static_cast<uint8_t>(chars[2]) << 16));
}

class NmuMarch {
public:
    enum Value : int32_t {
        Nmu31 = pack_march_code("M3B"),
        Nmu31l = pack_march_code("M3-"),
        Nmu31p = pack_march_code("M3+"),
        Nmu30g = pack_march_code("M3E"),
        Nmu30g2 = pack_march_code("M3M"),
        Nmu30p = pack_march_code("M3P"),
        Nmu30h = pack_march_code("M3H"),
        Nmu30a3 = pack_march_code("M3A"),
        Nmu30a2p = pack_march_code("MA2"),
    };
    static constexpr std::array<Value, 9> kAll = {Nmu31,  Nmu31l, Nmu31p,  Nmu30g,  Nmu30g2,
                                                  Nmu30p, Nmu30h, Nmu30a3, Nmu30a2p};

    constexpr NmuMarch(Value value) : value_(value) {}
    constexpr Value value() const { return value_; }
    constexpr int32_t code() const { return value_; }
    friend constexpr bool operator==(NmuMarch a, NmuMarch b) { return a.value_ == b.value_; }

    // Exact match of the whole 32-bit code against the nine codes.
    static std::optional<NmuMarch> FromCode(int32_t code);
    // The interface name ("tarsk-e"), ASCII letters compared case-insensitively.
    static std::optional<NmuMarch> FromFamilyName(std::string_view name);
    static std::optional<NmuMarch> ParseInterfaceName(const char* name);
    // The display name ("Nmu30g"), letter case counting.
    static std::optional<NmuMarch> FromName(std::string_view name);

    // The interface name, a static NUL-terminated text.
    const char* CName() const;
    const char* DisplayName() const;
    TargetFamily Family() const;

private:
    Value value_;
};

const char* family_name(TargetFamily family);

// Feature numbers 0-383 as six 64-bit words (bit n is bit n % 64 of word n / 64).
using FirmwareFeatureSet = std::array<uint64_t, 6>;
// The set a march requires.
FirmwareFeatureSet firmware_features_of(NmuMarch march);
// The set of the process's march; stops with a panic before the march is fixed.
FirmwareFeatureSet FirmwareFeatures();

// Refusal of a second march in one process.
struct MultiMarchInstanceError {
    static constexpr const char* type_name = "MultiMarchInstanceError";
    std::string to_string() const {
        return "Create Instance multiple times in the same process with different march is not "
               "supported";
    }
    std::string debug_string() const { return type_name; }
};

}  // namespace kxrt4
