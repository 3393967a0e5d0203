// A node's command: its bindings resolved into memory, the resolved demands
// of its function calls, its check-point words and its done flag. Shared by
// the pipelines that run it; the driver callbacks update its flags.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "handle.hpp"
#include "any_error.hpp"
#include "command_builder.h"
#include "nmu_driver.hpp"
#include "nmu_mem_pool.h"
#include "unified_buffer.h"

namespace kxrt4_cmd {

enum class DemandKey : uint64_t { Instruction = 0, Register = 1, BufferData = 2, SpuDescData = 3 };

enum class TaskValueKind : uint32_t {
    Constant = 0,
    L2dmaChanOffset = 1,
    CoreBaseAddr = 2,
    TensorStride = 3,
    UnifiedRef = 4,
    InstNumber = 5,
    ExecuteTime = 6,
    BufferWithOffset = 7,
    NmuMemory = 8,
    SpuKernelNumber = 9,
};
// The kind's name as written in the enumeration, for log records.
const char* TaskValueKindName(TaskValueKind kind);

// One resolved demand of a function call.
struct TaskDemand {
    DemandKey key = DemandKey::Instruction;
    uint64_t register_index = 0;
    TaskValueKind kind = TaskValueKind::Constant;
    uint32_t small_value = 0;
    uint64_t value = 0;   // BufferWithOffset: the buffer's address
    uint64_t second = 0;  // UnifiedRef: size; BufferWithOffset: byte offset
    kxrt4_model::GprAddressType address_type = kxrt4_model::GprAddressType::Unspecified;
    uint64_t mask = 0;
    bool right_shift_present = false;
    uint8_t right_shift = 0;
    const Buffer* buffer = nullptr;  // BufferWithOffset
};

using FunctionCallDemands = std::vector<TaskDemand>;

struct CoreTaskValues {
    uint32_t core_id = 0;
    std::vector<FunctionCallDemands> calls;
};

// A 32-bit word the device writes when the node starts or ends.
struct CheckWord {
    uint32_t expected = 0;
    uint64_t address = 0;
};

// The check-instruction block: 16 pairs of words that gate an early task.
inline constexpr uint64_t kCheckInstructionWord = 0xF8F0000000000000ull;
inline constexpr uint64_t kCheckBlockBytes = 256;
kxrt4::Result<const kxrt4_mem::UnifiedBuffer*> CheckInstructionBlock();

class Command : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Command> {
public:
    struct BufferCounterState {
        std::mutex fill_mutex;  // serialises the one allocation
        std::atomic<nmu_wrapper::bufcnt::BufferCounter*> counter{nullptr};
        std::unique_ptr<nmu_wrapper::bufcnt::BufferCounter> owned;
        std::atomic<bool> notified{false};
    };
    struct PoolBuffer {
        nmu_mem_pool::NmuPoolAllocation allocation;
        std::unique_ptr<Buffer> buffer;  // over the allocation; dropped first
    };

    bool IsStarted() const;
    bool IsDone() const;
    void SetDoneFlag(bool value) { done.store(value, std::memory_order_release); }
    const Buffer* HardwarePerfBuffer(uint32_t index) const;
    const Buffer* BoundBuffer(const Memspace& memspace) const;

    // Null when the command was made without early submission.
    kxrt4::Result<const nmu_wrapper::bufcnt::BufferCounter*> AcquireBufferCounter(uint32_t core);
    kxrt4::Result<void> NotifyAllInputsReady();

    std::unique_ptr<BufferCounterState> bufcnt;
    std::optional<CheckWord> begin_check;
    std::optional<CheckWord> end_check;
    std::vector<PoolBuffer> pool_buffers;
    std::vector<CoreTaskValues> core_task_values;
    std::vector<const Buffer*> hardware_perf_buffers;
    std::optional<kxrt4_mem::UnifiedBuffer> vpu_scratch;
    Arc<Node> node;
    std::unordered_map<uint64_t, MemspaceBinding> memspace_buffers;
    std::atomic<bool> done{false};
};

// Resolves the builder into a command; on failure the builder is unchanged.
kxrt4::Result<Arc<Command>> Into(const CommandBuilder& builder);

}  // namespace kxrt4_cmd
