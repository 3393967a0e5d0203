// The SPU side of an NMU node: per logical core its SPU kernels, their
// variables with one 64-byte descriptor each, and the window of the SPU code
// memory; and the register settings of the node's ACU function calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model_support.h"
#include "variable.h"

namespace kxrt4_model {

enum class SyncPointType : uint8_t { Wait = 1, Notify = 2 };

struct SyncPointTypeResult {
    std::optional<SyncPointType> value;
    Error error;
};
SyncPointTypeResult ToSyncPointType(uint32_t model_value);

struct SyncPoint {
    SyncPointType type = SyncPointType::Wait;
    uint32_t point = 0;
};

struct SpuKernel {
    std::string entry_func_name;
    uint64_t entry_address = 0;  // the SPU symbol's address
    std::vector<uint8_t> args;
    std::vector<Arc<Variable>> inputs;
    std::vector<Arc<Variable>> outputs;
    std::vector<Arc<Variable>> variables;  // every variable the kernel uses, in order
    std::optional<SyncPoint> pre_sync_point;
    std::optional<SyncPoint> post_sync_point;
    uint32_t core_id = 0;
};

struct SpuCodeMemory {
    uint64_t address = 0;
    uint64_t block_size = 0;
    uint64_t code_size = 0;
    uint64_t rounded_size = 0;  // code size rounded up to 4096
};
SpuCodeMemory MakeSpuCodeMemory(uint64_t address, uint64_t block_size, uint64_t code_size);

inline constexpr uint64_t kSpuDescriptorSize = 64;

class SpuTaskInfo {
public:
    struct Window {
        uint64_t address;
        uint64_t length;
    };

    struct Made;
    // Malformed kernels (a variable without memspace or tensor type) give -11.
    static Made Make(uint32_t logical_core_id, std::vector<SpuKernel> kernels, SpuCodeMemory code);

    // Stops the process for a window beyond the code memory.
    Window CoreWindow(uint32_t core_index) const;

    uint32_t logical_core_id = 0;
    std::vector<SpuKernel> kernels;
    std::vector<Arc<Variable>> variables;
    std::vector<Arc<Memspace>> memspaces;
    std::vector<uint8_t> variable_descriptors;
    std::vector<std::vector<uint32_t>> kernel_variable_indexes;
    SpuCodeMemory code;
};

struct SpuTaskInfo::Made {
    std::optional<SpuTaskInfo> info;
    Error error;
};

// The element type code of an SPU descriptor: the tag of the twelve plain
// scalar types, 0xFEFFFFFF for anything else.
uint64_t SpuElementTypeCode(const Type* element);

// ---- register settings of ACU function calls ----

enum class GprKey : uint8_t { Instruction = 0, Register = 1, BufferData = 2, SpuDescData = 3 };

struct GprConstant { uint64_t value; };
struct GprL2dmaChanOffset { uint64_t value; };
struct GprCoreBaseAddr { uint32_t value; };
struct GprUnifiedRef { uint64_t address; uint64_t size; };
struct GprTensorStride { Arc<Variable> variable; uint32_t stride_index; };
struct GprInstNumberWithVariable { Arc<Variable> variable; };
struct GprEstimateLatencyWithMemspace { Arc<Memspace> memspace; uint64_t offset; };
// How a memspace register holds its buffer, numbered as the model numbers it
// (0 is what hand-made demands carry when they name neither): Device a
// relocatable memory the task maps, Host the address itself in a constant.
enum class GprAddressType : uint8_t { Unspecified = 0, Device = 1, Host = 2 };
struct GprMemspace {
    Arc<Memspace> memspace;
    uint64_t offset;
    GprAddressType address_type;
    uint32_t right_shift;
    uint64_t mask;
};
struct GprFunccallSpuKernelCount { uint32_t value; };

using GprValue = std::variant<GprConstant, GprL2dmaChanOffset, GprCoreBaseAddr, GprUnifiedRef, GprTensorStride,
                              GprInstNumberWithVariable, GprEstimateLatencyWithMemspace, GprMemspace,
                              GprFunccallSpuKernelCount>;

struct GprEntry {
    GprKey key;
    GprValue value;
    uint32_t register_index = 0;  // the register a Register entry loads
};

using AcuFunctionCall = std::vector<GprEntry>;

// One synchronisation with another processor before or after a call.
struct CommSync {
    int32_t message = 0;
    CommObjectType object = CommObjectType::Dsp;
    uint8_t notify = 0;  // 0 Wait, 1 Notify
};
struct CallSync {
    std::vector<CommSync> pre;
    std::vector<CommSync> post;
};

struct CoreAcuFunctionCalls {
    uint32_t core_id = 0;
    std::vector<AcuFunctionCall> calls;
    // Per call: its synchronisation, or none when the model gives none (not
    // the same as two empty lists).
    std::vector<std::optional<CallSync>> syncs;
};

}  // namespace kxrt4_model
