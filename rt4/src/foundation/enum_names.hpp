// Display and constant names of the runtime's enumerations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "status.hpp"

namespace kxrt4 {

// Constant names: NUL-terminated static texts (the terminator counts in the
// returned length).
struct CNameText {
    const char* text;
    size_t length_with_nul;
};

namespace status_names {
// "KXRT4_STATUS_OK" ... for 0 to -16, nothing otherwise.
std::optional<CNameText> CName(int32_t status);
// "Ok", "NullObject", ...
const char* DisplayName(Status status);
}  // namespace status_names

// Kxrt4TypeTag values: size << 16 | class << 8 | code.
enum class Kxrt4TypeTag : int32_t {
    Tensor = 0x10000,
    Tuple = 0x10001,
    Memory = 0x10002,
    Array = 0x10003,
    String = 0x10004,
    Si4x2 = 0x10101,
    Si8 = 0x10102,
    Ui8 = 0x10201,
    Bool = 0x10205,
    F16 = 0x20002,
    VpuBf16 = 0x20005,
    Si16 = 0x20103,
    Ui16 = 0x20202,
    F32 = 0x40003,
    VpuF32 = 0x40006,
    Si32 = 0x40104,
    Si32BigEndian = 0x40105,
    Ui32 = 0x40203,
    F64 = 0x80004,
    Si64 = 0x80105,
    Ui64 = 0x80204,
};
std::optional<CNameText> type_tag_cname(int32_t tag);
const char* type_tag_display_name(int32_t tag);  // nullptr for a non-member

// Exported level numbers by name ("Trace", "Debug", "Info", "Warn", "Error", "Off").
std::optional<uint32_t> log_level_from_name(std::string_view name);
const char* log_level_display_name(uint32_t level);  // nullptr for 5 and others

// The enumerations numbered from 1.
enum class Kxrt4DeviceCategory : int32_t { Nmu = 1, Cpu, Dsp };
enum class Kxrt4DescriptionCategory : int32_t { String = 1, Binary };
enum class Kxrt4GraphGroupClassification : int32_t { Batch = 1, Single };
enum class Kxrt4MemspaceUsage : int32_t {
    GraphInput = 1, GraphOutput, Constant, Temporary, Intermediate, NodeCache, Internal
};
enum class Kxrt4MemspaceLocation : int32_t { Ddr = 1, L1m, L2m };
enum class Kxrt4SpecialOperator : int32_t { TuplePack = 1, TupleUnpack };
enum class Kxrt4CacheAction : int32_t {
    None = 1, Invalidate, Clean, CleanInvalidate, DependOnExternalDataFlow
};
enum class TensorEncoding : int32_t { Default = 1, Rle };
enum class Kxrt4QuantizationMethod : int32_t { None = 1, Default };
enum class Kxrt4VariableUsage : int32_t { Input = 1, Output, Constant, Temporary, NodeCache };
enum class Kxrt4InputSemantic : int32_t { Normal = 1, Pyramid, Resizer, ImageY, ImageUv, ImageRoi };
enum class Kxrt4OutputKind : int32_t { Normal = 1, Filter, Rle, Dpp, Argmax };
enum class Kxrt4TimingKind : int32_t { SimpleTime = 1 };

// Display names (the member names); nullptr for a value that is no member.
const char* display_name(Kxrt4DeviceCategory v);
const char* display_name(Kxrt4DescriptionCategory v);
const char* display_name(Kxrt4GraphGroupClassification v);
const char* display_name(Kxrt4MemspaceUsage v);
const char* display_name(Kxrt4MemspaceLocation v);
const char* display_name(Kxrt4SpecialOperator v);
const char* display_name(Kxrt4CacheAction v);
const char* display_name(TensorEncoding v);
const char* display_name(Kxrt4QuantizationMethod v);
const char* display_name(Kxrt4VariableUsage v);
const char* display_name(Kxrt4InputSemantic v);
const char* display_name(Kxrt4OutputKind v);
const char* display_name(Kxrt4TimingKind v);

// The memory figures of a graph.
struct Kxrt4MemoryRequirement {
    uint64_t min_requirement;
    uint64_t static_memory;
    uint64_t dynamic_memory;
    uint64_t input_memory;
    uint64_t output_memory;
    uint64_t temporary_memory;
    uint64_t intermediate_memory;
    std::string to_string() const;
};

}  // namespace kxrt4
