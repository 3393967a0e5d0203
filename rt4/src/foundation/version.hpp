// Version values: the runtime's own and a model's toolkit version.
#pragma once

#include <cstdint>
#include <string>

#include "handle.hpp"

namespace kxrt4 {

class Version : public handle::KindHeader<handle::ObjectKind::Version> {
public:
    Version(uint32_t major, uint32_t minor, uint32_t patch, std::string pre_release,
            std::string extra, uint32_t origin, std::string commit_hash);

    uint32_t major() const { return major_; }
    uint32_t minor() const { return minor_; }
    uint32_t patch() const { return patch_; }
    const std::string& pre_release() const { return pre_release_; }
    const std::string& extra() const { return extra_; }
    uint32_t origin() const { return origin_; }
    const std::string& commit_hash() const { return commit_hash_; }
    const std::string& full_string() const { return full_string_; }

    // -1, 0 or 1, field by field (full_string takes no part).
    static int compare(const Version& lhs, const Version& rhs);

private:
    uint32_t major_;
    uint32_t minor_;
    uint32_t patch_;
    std::string pre_release_;
    std::string extra_;
    uint32_t origin_;
    std::string commit_hash_;
    std::string full_string_;
};

// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string to_valid_utf8(const std::string& bytes);

}  // namespace kxrt4

namespace kxrt4_version {
// The runtime's own version, made once.
const kxrt4::Version& runtime_version();
// "4.8.0"
const char* runtime_version_text();
}  // namespace kxrt4_version
