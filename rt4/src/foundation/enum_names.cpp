/*
 * Turns status codes, type tags, log levels and the enumerations numbered from 1 into static
 * texts, and level names back into numbers. Statuses and the 1-based enumerations index an array
 * by position, so the order of each array must follow the numbering; type tags are sparse and are
 * found by a linear search, and levels go through a switch. A value with no name yields nullopt or
 * nullptr instead of a placeholder, so a caller has to test the result before using it. The names
 * live in static storage and need no freeing; only the memory figures are formatted into a new
 * string.
 */
#include "enum_names.hpp"

#include <fmt/format.h>

#include <iterator>

namespace kxrt4 {
namespace {

// N is deduced from the literal's array type and so includes the terminating NUL: the 15
// characters of "KXRT4_STATUS_OK" give 16. Only the pointer is kept, so the argument must have
// static storage, as a literal has.
template <size_t N>
constexpr CNameText cname(const char (&text)[N]) {
    return CNameText{text, N};
}

// Indexed by the negated status: entry 0 is status 0 and entry 16 is status -16. A new status goes
// at the end, here and in kStatusDisplay, and the bound of -16 in both lookups moves with it.
constexpr CNameText kStatusCNames[] = {
    cname("KXRT4_STATUS_OK"),
    cname("KXRT4_STATUS_DYNAMIC_VALUE"),
    cname("KXRT4_STATUS_NULL_OBJECT"),
    cname("KXRT4_STATUS_INVALID_ARGUMENT"),
    cname("KXRT4_STATUS_FAILED_PRECONDITION"),
    cname("KXRT4_STATUS_NOT_FOUND"),
    cname("KXRT4_STATUS_ALREADY_EXISTS"),
    cname("KXRT4_STATUS_UNDEFINED_BEHAVIOR"),
    cname("KXRT4_STATUS_RESOURCE_EXHAUSTED"),
    cname("KXRT4_STATUS_IO_ERROR"),
    cname("KXRT4_STATUS_OS_ERROR"),
    cname("KXRT4_STATUS_BAD_DATA"),
    cname("KXRT4_STATUS_INTERNAL_ERROR"),
    cname("KXRT4_STATUS_PANIC"),
    cname("KXRT4_STATUS_NOT_SUPPORTED"),
    cname("KXRT4_STATUS_NOT_IMPLEMENTED"),
    cname("KXRT4_STATUS_UNKNOWN"),
};

// Same order and same 17 entries as kStatusCNames, since both are indexed by the negated status.
constexpr const char* kStatusDisplay[] = {
    "Ok",         "DynamicValue",    "NullObject",        "InvalidArgument",   "FailedPrecondition",
    "NotFound",   "AlreadyExists",   "UndefinedBehavior", "ResourceExhausted", "IoError",
    "OsError",    "BadData",         "InternalError",     "Panic",             "NotSupported",
    "NotImplemented", "Unknown"};

// The value is a plain int32_t, so a number from a caller can be compared without first being cast
// to the enumeration.
struct TagName {
    int32_t value;
    const char* display;
    CNameText cname;
};

// Repeats the values of Kxrt4TypeTag by hand, and the compiler does not compare the two, so a new
// tag must be entered in both. For example Si16 is 2 << 16 | 1 << 8 | 3 = 0x20103.
const TagName kTypeTags[] = {
    {0x10000, "Tensor", cname("KXRT4_TYPE_TAG_TENSOR")},
    {0x10001, "Tuple", cname("KXRT4_TYPE_TAG_TUPLE")},
    {0x10002, "Memory", cname("KXRT4_TYPE_TAG_MEMORY")},
    {0x10003, "Array", cname("KXRT4_TYPE_TAG_ARRAY")},
    {0x10004, "String", cname("KXRT4_TYPE_TAG_STRING")},
    {0x10101, "Si4x2", cname("KXRT4_TYPE_TAG_SI4X2")},
    {0x10102, "Si8", cname("KXRT4_TYPE_TAG_SI8")},
    {0x10201, "Ui8", cname("KXRT4_TYPE_TAG_UI8")},
    {0x10205, "Bool", cname("KXRT4_TYPE_TAG_BOOL")},
    {0x20002, "F16", cname("KXRT4_TYPE_TAG_F16")},
    {0x20005, "VpuBf16", cname("KXRT4_TYPE_TAG_VPU_BF16")},
    {0x20103, "Si16", cname("KXRT4_TYPE_TAG_SI16")},
    {0x20202, "Ui16", cname("KXRT4_TYPE_TAG_UI16")},
    {0x40003, "F32", cname("KXRT4_TYPE_TAG_F32")},
    {0x40006, "VpuF32", cname("KXRT4_TYPE_TAG_VPU_F32")},
    {0x40104, "Si32", cname("KXRT4_TYPE_TAG_SI32")},
    {0x40105, "Si32BigEndian", cname("KXRT4_TYPE_TAG_SI32_BIG_ENDIAN")},
    {0x40203, "Ui32", cname("KXRT4_TYPE_TAG_UI32")},
    {0x80004, "F64", cname("KXRT4_TYPE_TAG_F64")},
    {0x80105, "Si64", cname("KXRT4_TYPE_TAG_SI64")},
    {0x80204, "Ui64", cname("KXRT4_TYPE_TAG_UI64")},
};

// Shared lookup of the display_name overloads; N comes from the array, so the upper bound follows
// the number of names given.
template <typename E, size_t N>
const char* member_name(E value, const char* const (&names)[N]) {
    // Widened before the subtraction, so that the lowest int32_t value cannot overflow.
    const auto index = static_cast<int64_t>(value) - 1;
    // With three names, value 2 gives index 1 and is found, while 0 gives -1 and 4 gives 3, and
    // both return nullptr.
    if (index < 0 || index >= static_cast<int64_t>(N)) return nullptr;
    return names[index];
}

}  // namespace

namespace status_names {

// Status -3 reads entry 3, KXRT4_STATUS_INVALID_ARGUMENT. The range test has to precede the
// negation, both for the array bound and because negating INT32_MIN overflows.
std::optional<CNameText> CName(int32_t status) {
    if (status > 0 || status < -16) return std::nullopt;
    return kStatusCNames[-status];
}

// An enum variable can hold a number that names no member, so the range is tested here too.
const char* DisplayName(Status status) {
    const int32_t v = static_cast<int32_t>(status);
    if (v > 0 || v < -16) return nullptr;
    return kStatusDisplay[-v];
}

}  // namespace status_names

// The returned copy points at the static text, so it stays usable after the call.
std::optional<CNameText> type_tag_cname(int32_t tag) {
    for (const TagName& t : kTypeTags)
        if (t.value == tag) return t.cname;
    return std::nullopt;
}

const char* type_tag_display_name(int32_t tag) {
    for (const TagName& t : kTypeTags)
        if (t.value == tag) return t.display;
    return nullptr;
}

// The match is exact, including case: "Debug" gives 1, but "debug" and "DEBUG" give nothing. The
// scale skips 5, so "Off" is 6.
std::optional<uint32_t> log_level_from_name(std::string_view name) {
    static constexpr std::pair<const char*, uint32_t> kLevels[] = {
        {"Trace", 0}, {"Debug", 1}, {"Info", 2}, {"Warn", 3}, {"Error", 4}, {"Off", 6}};
    for (const auto& [text, value] : kLevels)
        if (name == text) return value;
    return std::nullopt;
}

// Must stay the inverse of kLevels in log_level_from_name; the two lists are separate and have to
// be changed together.
const char* log_level_display_name(uint32_t level) {
    switch (level) {
        case 0: return "Trace";
        case 1: return "Debug";
        case 2: return "Info";
        case 3: return "Warn";
        case 4: return "Error";
        case 6: return "Off";
        default: return nullptr;
    }
}

// In this and the following overloads the names stand in the order of the enumerators, so
// inserting a member in the middle of an enumeration means inserting its name at the same place.
const char* display_name(Kxrt4DeviceCategory v) {
    static const char* const names[] = {"Nmu", "Cpu", "Dsp"};
    return member_name(v, names);
}
const char* display_name(Kxrt4DescriptionCategory v) {
    static const char* const names[] = {"String", "Binary"};
    return member_name(v, names);
}
const char* display_name(Kxrt4GraphGroupClassification v) {
    static const char* const names[] = {"Batch", "Single"};
    return member_name(v, names);
}
const char* display_name(Kxrt4MemspaceUsage v) {
    static const char* const names[] = {"GraphInput", "GraphOutput",  "Constant", "Temporary",
                                        "Intermediate", "NodeCache", "Internal"};
    return member_name(v, names);
}
const char* display_name(Kxrt4MemspaceLocation v) {
    static const char* const names[] = {"Ddr", "L1m", "L2m"};
    return member_name(v, names);
}
const char* display_name(Kxrt4SpecialOperator v) {
    static const char* const names[] = {"TuplePack", "TupleUnpack"};
    return member_name(v, names);
}
// None is a real member with value 1 and gives the text "None"; the number 0 is no member and
// gives nullptr.
const char* display_name(Kxrt4CacheAction v) {
    static const char* const names[] = {"None", "Invalidate", "Clean", "CleanInvalidate",
                                        "DependOnExternalDataFlow"};
    return member_name(v, names);
}
const char* display_name(TensorEncoding v) {
    static const char* const names[] = {"Default", "Rle"};
    return member_name(v, names);
}
const char* display_name(Kxrt4QuantizationMethod v) {
    static const char* const names[] = {"None", "Default"};
    return member_name(v, names);
}
const char* display_name(Kxrt4VariableUsage v) {
    static const char* const names[] = {"Input", "Output", "Constant", "Temporary", "NodeCache"};
    return member_name(v, names);
}
const char* display_name(Kxrt4InputSemantic v) {
    static const char* const names[] = {"Normal", "Pyramid", "Resizer",
                                        "ImageY", "ImageUv", "ImageRoi"};
    return member_name(v, names);
}
const char* display_name(Kxrt4OutputKind v) {
    static const char* const names[] = {"Normal", "Filter", "Rle", "Dpp", "Argmax"};
    return member_name(v, names);
}
const char* display_name(Kxrt4TimingKind v) {
    static const char* const names[] = {"SimpleTime"};
    return member_name(v, names);
}

// The arguments fill the placeholders by position, so their order must match the labels. The
// figures are printed as plain integers without a unit, and the text ends with a newline.
std::string Kxrt4MemoryRequirement::to_string() const {
    return fmt::format(
        "min memory requirement: {}\nstatic memory: {}\ndynamic memory: {}\ninput memory: "
        "{}\noutput memory: {}\ntemporary memory: {}\nintermediate memory: {}\n",
        min_requirement, static_memory, dynamic_memory, input_memory, output_memory,
        temporary_memory, intermediate_memory);
}

}  // namespace kxrt4
