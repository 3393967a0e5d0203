#include "relay/fixed_name.h"

#include <atomic>
#include <cstdlib>

#include "utils/qvx_log.h"

namespace vantor::qvx::relay {

namespace {

#ifdef KX_QVX_TEST_SEAMS
constexpr size_t kMaxPrefixLength = 32;

bool PrefixChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// The tests' prefix, read at every call: a test program sets it before it
// names anything, and its children inherit it.
std::string TestPrefix() {
    const char* value = std::getenv("QVX_TEST_NAME_PREFIX");
    if (value == nullptr) return {};
    std::string prefix(value);
    bool changed = prefix.size() > kMaxPrefixLength;
    if (changed) prefix.resize(kMaxPrefixLength);
    // A prefix that is no part of a single name is made one: it must still
    // keep the names apart from the service's.
    for (char& c : prefix) {
        if (!PrefixChar(c)) {
            c = '_';
            changed = true;
        }
    }
    static std::atomic<bool> told{false};
    if (changed && !told.exchange(true)) QVX_LOGE("QVX_TEST_NAME_PREFIX \"{}\" is not a name prefix, \"{}\" is used.", value, prefix);
    return prefix;
}
#endif

}  // namespace

std::string FixedName(const std::string& name) {
#ifdef KX_QVX_TEST_SEAMS
    const std::string prefix = TestPrefix();
    if (!prefix.empty()) {
        const size_t last = name.rfind('/') + 1;
        return name.substr(0, last) + prefix + name.substr(last);
    }
#endif
    return name;
}

}  // namespace vantor::qvx::relay
