#include "qvx/utils/env_util.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>

#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace env {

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

// A warning as a record of the module named at run time; the position id
// stays one per call site, as the rate limits expect.
#define ENV_LOGW(module, ...)                                                                        \
    do {                                                                                             \
        const char* env_module_ = (module);                                                          \
        const uint64_t env_module_id_ = vnlog_wrapper::detail::get_module_id(env_module_);           \
        if (vnlog_wrapper::detail::LogLevelEnabled(env_module_, env_module_id_,                      \
                                                   vnlog_wrapper::log_warn)) {                       \
            vnlog_wrapper::detail::LogFmt(env_module_, env_module_id_, vnlog_wrapper::log_warn,      \
                                          __FILE__, __LINE__, VNLOG_POS_ID, __VA_ARGS__);            \
        }                                                                                            \
    } while (0)

}  // namespace

void WarnUnreadable(const char* name, const char* value, const char* module) {
    ENV_LOGW(module, "Env {} has invalid value \"{}\", here it is treated as unset", name, value);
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
    if (p == nullptr || *p == '-') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (errno == ERANGE || !OnlySpaceAfter(end)) return std::nullopt;
    return static_cast<uint64_t>(v);
}

bool IsNegativeNumber(const char* text) {
    const char* p = NumberStart(text);
    if (p == nullptr || *p != '-') return false;
    ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    return OnlySpaceAfter(p);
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

std::optional<int32_t> Int(const char* name, const char* module) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    auto parsed = ParseInt(v);
    if (!parsed) WarnUnreadable(name, v, module);
    return parsed;
}

namespace {

void WarnNegative(const char* name, const char* value, const char* module) {
    ENV_LOGW(module, "Env {} is \"{}\", but it takes no negative number: here it is treated as unset", name,
             value);
}

}  // namespace

std::optional<uint64_t> Unsigned(const char* name, const char* module) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    auto parsed = ParseUnsigned(v);
    if (parsed) return parsed;
    if (IsNegativeNumber(v)) {
        WarnNegative(name, v, module);
    } else {
        WarnUnreadable(name, v, module);
    }
    return std::nullopt;
}

int32_t IntOr(const char* name, int32_t def, const char* module) {
    return Int(name, module).value_or(def);
}

int32_t NonNegativeIntOr(const char* name, int32_t def, const char* module) {
    const std::optional<int32_t> value = Int(name, module);
    if (!value) return def;
    if (*value < 0) {
        WarnNegative(name, std::getenv(name), module);
        return def;
    }
    return *value;
}

int32_t PositiveIntOr(const char* name, int32_t def, const char* module) {
    const int32_t value = NonNegativeIntOr(name, def, module);
    if (value != 0) return value;
    // Only a value given can be 0 here: every default is a count of one or more.
    ENV_LOGW(module, "Env {} is \"{}\", but it takes no 0: here it is treated as unset", name, std::getenv(name));
    return def;
}

bool IsLogLevel(int32_t level) {
    return level >= vnlog_wrapper::log_trace && level <= vnlog_wrapper::log_never;
}

void WarnRefusedLevel(const char* name, const std::string& kept, const char* module) {
    ENV_LOGW(module, "Env {} is \"{}\", but a log level is 0 (trace) to 6 (never): {}", name, Text(name).value_or(""),
             kept);
}

namespace {

// A level variable's value as read: the level in effect, and the warning it
// calls for, written by the caller as the record of the module it chooses.
struct LevelRead {
    int32_t level;
    const char* unreadable = nullptr;  // the text when it is no number
    bool refused = false;              // a number outside 0-6
};

LevelRead ReadLevel(const char* name, int32_t def) {
    const char* text = std::getenv(name);
    if (text == nullptr) return {def};
    const std::optional<int32_t> parsed = ParseInt(text);
    if (!parsed) return {def, text};
    if (!IsLogLevel(*parsed)) return {def, nullptr, true};
    return {*parsed};
}

void WarnLevel(const LevelRead& read, const char* name, const char* module, const char* reader) {
    if (read.unreadable != nullptr) {
        WarnUnreadable(name, read.unreadable, reader);
    } else if (read.refused) {
        WarnRefusedLevel(name, std::string("the module ") + module + " gets the default level " +
                                   std::to_string(read.level),
                         reader);
    }
}

}  // namespace

int32_t ModuleLogLevel(const char* name, const char* module, int32_t def, const char* reader) {
    const LevelRead read = ReadLevel(name, def);
    WarnLevel(read, name, module, reader);
    return read.level;
}

int32_t SetModuleLogLevel(const char* name, const char* module) {
    const LevelRead read = ReadLevel(name, kDefaultLogLevel);
    vnlog_wrapper::VantorLogWrapper::Instance()->SetLogLevel(module,
                                                             static_cast<vnlog_wrapper::LogLevel>(read.level));
    std::cout << "[" << module << "]: log level = " << read.level << std::endl;
    // Only now: a module the log has not met yet writes errors alone.
    WarnLevel(read, name, module, module);
    return read.level;
}

}  // namespace env
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
