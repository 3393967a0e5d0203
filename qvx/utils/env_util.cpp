#include "qvx/utils/env_util.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "utils/qvx_log.h"

namespace vantor::qvx::env {

namespace {

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Skips white space and checks that a sign, if any, is followed by a digit.
const char* NumberStart(const char* text) {
    if (text == nullptr) return nullptr;
    const char* p = text;
    while (*p != '\0' && IsSpace(*p)) ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return nullptr;
    return p;
}

// Whether the conversion ended the text: only white space may follow the
// digits, so that a unit or a typo after them is not read past.
bool OnlySpaceAfter(const char* end) {
    while (*end != '\0' && IsSpace(*end)) ++end;
    return *end == '\0';
}

}  // namespace

void WarnUnreadable(const char* name, const char* value) {
    QVX_LOGW("Env {} has invalid value \"{}\", here it is treated as unset", name, value);
}

std::optional<int32_t> ParseInt(const char* text) {
    const char* p = NumberStart(text);
    if (p == nullptr) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (errno == ERANGE || !OnlySpaceAfter(end) || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

std::optional<uint64_t> ParseUnsigned(const char* text) {
    const char* p = NumberStart(text);
    if (p == nullptr) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (errno == ERANGE || !OnlySpaceAfter(end)) return std::nullopt;
    return static_cast<uint64_t>(v);
}

bool IsSet(const char* name) { return std::getenv(name) != nullptr; }

std::optional<std::string> Text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool IsTrue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string(v) == "true";
}

bool IsFalse(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && std::string(v) == "false";
}

std::optional<int32_t> Int(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    auto parsed = ParseInt(v);
    if (!parsed) WarnUnreadable(name, v);
    return parsed;
}

std::optional<uint64_t> Unsigned(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    auto parsed = ParseUnsigned(v);
    if (!parsed) WarnUnreadable(name, v);
    return parsed;
}

int32_t IntOr(const char* name, int32_t def) { return Int(name).value_or(def); }

bool IsLogLevel(int32_t level) {
    return level >= vnlog_wrapper::log_trace && level <= vnlog_wrapper::log_never;
}

void WarnRefusedLevel(const char* name, const std::string& kept) {
    QVX_LOGW("Env {} is \"{}\", but a log level is 0 (trace) to 6 (never): {}", name, Text(name).value_or(""),
             kept);
}

int32_t ModuleLogLevel(const char* name, const char* module) {
    const int32_t level = IntOr(name, kDefaultLogLevel);
    if (IsLogLevel(level)) return level;
    WarnRefusedLevel(name, std::string("the module ") + module + " gets the default level " +
                               std::to_string(kDefaultLogLevel));
    return kDefaultLogLevel;
}

}  // namespace vantor::qvx::env
