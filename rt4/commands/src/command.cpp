/*
 * Turns a builder's bindings into a Command that can be run. Into copies the bindings, adds pool
 * memory for the node's own memspaces, and has Resolver reduce each function-call entry to a
 * TaskDemand; the caller's values are touched last, after the other steps have succeeded.
 * Afterwards the command answers whether it has started or finished from words in bound buffers,
 * or from its done flag where there is no such word. For early submission, AcquireBufferCounter
 * and NotifyAllInputsReady may come in either order and share state through atomics.
 */
#include "command.h"

#include <fmt/format.h>

#include <cstring>
#include <type_traits>
#include <variant>

#include "command_error.h"
#include "errors.hpp"
#include "fork_locks.hpp"
#include "log.hpp"
#include "march_params.hpp"
#include "nmu_memory.hpp"

namespace kxrt4_cmd {

// The strings are literals, so the caller never frees them. A number outside the enumeration falls
// through the switch and gives "unknown".
const char* TaskValueKindName(TaskValueKind kind) {
    switch (kind) {
        case TaskValueKind::Constant: return "Constant";
        case TaskValueKind::L2dmaChanOffset: return "L2dmaChanOffset";
        case TaskValueKind::CoreBaseAddr: return "CoreBaseAddr";
        case TaskValueKind::TensorStride: return "TensorStride";
        case TaskValueKind::UnifiedRef: return "UnifiedRef";
        case TaskValueKind::InstNumber: return "InstNumber";
        case TaskValueKind::ExecuteTime: return "ExecuteTime";
        case TaskValueKind::BufferWithOffset: return "BufferWithOffset";
        case TaskValueKind::NmuMemory: return "NmuMemory";
        case TaskValueKind::SpuKernelNumber: return "SpuKernelNumber";
    }
    return "unknown";
}

namespace {

constexpr const char* kBufcntTarget = "kxrt4_cmd::bufcnt_inst";
constexpr uint64_t kInstructionWordBytes = 8;
constexpr uint64_t kCheckWordBytes = 8;  // the pre-process callback zeroes 8 bytes

// A bound value and the dynamic-information buffer it takes when the command
// is made.
struct PendingDynamicInfo {
    // Borrowed from the builder and matched by address, so the same Value object must be used for
    // the lookup.
    const Value* value;
    const Buffer* buffer;
};

// Holds references only and must not outlive the Into call that makes it. It reads the command's
// bindings rather than the builder's, so pool buffers added by Into are found too.
struct Resolver {
    const CommandBuilder& builder;
    const std::unordered_map<uint64_t, MemspaceBinding>& memspace_buffers;
    const std::vector<PendingDynamicInfo>& pending;

    // Null means the value is not waiting for a buffer: it needs none or already has one.
    const Buffer* pending_buffer(const Value& value) const {
        for (const auto& p : pending)
            if (p.value == &value) return p.buffer;
        return nullptr;
    }

    const Buffer* bound(const Memspace& memspace) const {
        auto it = memspace_buffers.find(memspace.unique_id);
        return it == memspace_buffers.end() ? nullptr : it->second.buffer;
    }

    // Reduces one entry to plain numbers, with kind telling which fields count. What can be
    // computed now is computed now; a missing binding or a bad size is returned as an error, so
    // Into fails before the command exists for its caller.
    kxrt4::Result<TaskDemand> resolve(const kxrt4_model::GprEntry& entry) const {
        TaskDemand d;
        d.key = static_cast<DemandKey>(entry.key);
        d.register_index = entry.register_index;
        using namespace kxrt4_model;
        return std::visit(
            [&](const auto& v) -> kxrt4::Result<TaskDemand> {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, GprConstant>) {
                    d.kind = TaskValueKind::Constant;
                    d.value = v.value;
                } else if constexpr (std::is_same_v<T, GprL2dmaChanOffset>) {
                    d.kind = TaskValueKind::L2dmaChanOffset;
                    d.value = v.value;
                } else if constexpr (std::is_same_v<T, GprCoreBaseAddr>) {
                    d.kind = TaskValueKind::CoreBaseAddr;
                    d.small_value = v.value;
                } else if constexpr (std::is_same_v<T, GprUnifiedRef>) {
                    d.kind = TaskValueKind::UnifiedRef;
                    d.value = v.address;
                    d.second = v.size;
                } else if constexpr (std::is_same_v<T, GprFunccallSpuKernelCount>) {
                    d.kind = TaskValueKind::SpuKernelNumber;
                    d.small_value = v.value;
                } else if constexpr (std::is_same_v<T, GprTensorStride>) {
                    // The index is made signed because stride counts negative ones from the last
                    // dimension.
                    auto r = stride(*v.variable, static_cast<int32_t>(v.stride_index));
                    if (!r) return r.take_error();
                    d.kind = TaskValueKind::TensorStride;
                    d.value = static_cast<uint64_t>(r.value());
                } else if constexpr (std::is_same_v<T, GprInstNumberWithVariable>) {
                    auto size = v.variable->MaximumSize();
                    if (!size) return Fail(kxrt4::Status::InvalidArgument, "jit inst buffer length is not fixed");
                    if (!kxrt4::march_slots_filled())
                        return Fail(kxrt4::Status::BadData, "jit inst buffer needs the NMU march, which is not set");
                    // The demand is a count of 8-byte instructions: a 64-byte buffer gives 8, and
                    // 60 bytes are refused rather than rounded.
                    if (*size % kInstructionWordBytes != 0)
                        return Fail(kxrt4::Status::InvalidArgument,
                                    fmt::format("inst buffer length {} is not a multiple of inst size {}", *size,
                                                kInstructionWordBytes));
                    d.kind = TaskValueKind::InstNumber;
                    d.value = *size / kInstructionWordBytes;
                } else if constexpr (std::is_same_v<T, GprEstimateLatencyWithMemspace>) {
                    const Buffer* buffer = bound(*v.memspace);
                    if (!buffer) return Fail(kxrt4::Status::InvalidArgument, "Memspace " + v.memspace->name + " not binded");
                    const uint64_t at = buffer->address + v.offset;
                    // The offset is compared first so that the subtraction cannot wrap, and the
                    // last test catches an address sum that did. With a 16-byte buffer, offset 8
                    // passes and offset 9 leaves 7 bytes and fails.
                    if (v.offset > buffer->size || buffer->size - v.offset < 8 || at < buffer->address)
                        return Fail(kxrt4::Status::BadData,
                                    fmt::format("Cannot read i64 at [{}, {}) beyond the buffer of {} bytes", v.offset,
                                                v.offset + 8, buffer->size));
                    if (at % 8 != 0)
                        return Fail(kxrt4::Status::BadData,
                                    fmt::format("Cannot cast to i64: range [{:#x}, {:#x}) is not aligned", at, at + 8));
                    uint64_t word;
                    // Read while the command is being made, so the buffer must be readable by the
                    // host and already hold the word; a later write to it does not change this
                    // demand.
                    std::memcpy(&word, reinterpret_cast<const void*>(at), sizeof word);
                    d.kind = TaskValueKind::ExecuteTime;
                    d.value = word;
                } else if constexpr (std::is_same_v<T, GprMemspace>) {
                    const Buffer* buffer = bound(*v.memspace);
                    // A buffer bound by the caller wins; a constant memspace falls back on its own
                    // contents when none is bound.
                    if (!buffer && v.memspace->IsConstant()) buffer = v.memspace->constant_buffer.get();
                    if (!buffer) return Fail(kxrt4::Status::InvalidArgument, "Memspace " + v.memspace->name + " not binded");
                    d.kind = TaskValueKind::BufferWithOffset;
                    d.buffer = buffer;
                    d.value = buffer->address;
                    // Address and offset stay separate in the demand. A shift of 0 is recorded as
                    // no shift at all.
                    d.second = v.offset;
                    d.address_type = v.address_type;
                    d.mask = v.mask;
                    d.right_shift_present = v.right_shift != 0;
                    d.right_shift = static_cast<uint8_t>(v.right_shift);
                }
                return d;
            },
            entry.value);
    }

    // Finds one stride of the tensor bound to the variable. Negative indexes count from the end:
    // with rank 4, -1 becomes 3, while -5 becomes -1 and is refused.
    kxrt4::Result<int64_t> stride(const Variable& variable, int32_t index) const {
        auto it = builder.parameter_values.find(variable.id);
        if (it == builder.parameter_values.end())
            return Fail(kxrt4::Status::InvalidArgument, "Variable " + variable.name + " not binded");
        const Value& bound_value = *it->second.value;
        // Into attaches dynamic information only at its end, so a buffer still pending is passed
        // in and the strides are read as they will be once it is attached.
        auto strides = bound_value.StridesOnceAttached(pending_buffer(bound_value));
        if (strides.status != kxrt4_model::kOk)
            return Fail(kxrt4::Status::BadData, "The value of stride register variable " + variable.name + " is not a tensor");
        int64_t d = index;
        if (d < 0) {
            d += static_cast<int64_t>(strides.count);
            if (d < 0)
                return Fail(kxrt4::Status::InternalError,
                            kxrt4_support::num::BinaryOpOverflowError<kxrt4_support::num::Add, int32_t, uint64_t>{
                                index, strides.count, "i32", "usize"}
                                .to_string());
        }
        if (static_cast<uint64_t>(d) >= strides.count)
            return Fail(kxrt4::Status::BadData, fmt::format("The stride index {} of variable {} is beyond its rank {}",
                                                            index, variable.name, strides.count));
        const int64_t value = strides.data[d];
        // A negative stride marks one that was never filled in, so it must not reach a register.
        if (value < 0)
            return Fail(kxrt4::Status::InvalidArgument,
                        fmt::format("The stride at index {} of variable {} not set", d, variable.name));
        return value;
    }

    // An empty result is not an error: it means that no word is watched and the done flag is used
    // instead. That holds for a node without the point and for any node of two or more cores. In a
    // 64-byte buffer, offset 56 is the last one accepted.
    kxrt4::Result<std::optional<CheckWord>> check_point(const std::optional<kxrt4_model::CheckPoint>& point) const {
        if (!point || builder.node->num_cores >= 2) return std::optional<CheckWord>();
        const Buffer* buffer = bound(*point->memspace);
        if (!buffer) return Fail(kxrt4::Status::BadData, "Can not find buffer for checkpoint of this memspace");
        // The model's offset decides where an 8-byte word is cleared before
        // every run: it must lie inside the bound buffer.
        if (point->offset > buffer->size || buffer->size - point->offset < kCheckWordBytes)
            return Fail(kxrt4::Status::BadData,
                        fmt::format("The checkpoint offset {} leaves no 8-byte word inside the buffer of {} bytes",
                                    point->offset, buffer->size));
        return std::optional<CheckWord>(CheckWord{point->magic, buffer->address + point->offset});
    }
};

// A check word takes precedence, and the done flag is then not looked at. Equality with the
// expected value is the whole test.
bool ReadCheck(const std::optional<CheckWord>& check, const std::atomic<bool>& done) {
    if (check) {
        // The model places the word at any offset: copied, it reads at any
        // alignment. The call is out of line, so every poll reads memory.
        uint32_t word;
        std::memcpy(&word, reinterpret_cast<const void*>(check->address), sizeof word);
        return word == check->expected;
    }
    // Pairs with the release store in SetDoneFlag: a thread that sees true also sees what the
    // setter wrote before it.
    return done.load(std::memory_order_acquire);
}

}  // namespace

}  // namespace kxrt4_cmd

namespace {

// At namespace scope, not inside the function it guards, so that lock_of_CheckBlock can hand it to
// the fork code.
std::mutex g_check_block_mutex;

}  // namespace

std::mutex& kxrt4::fork::lock_of_CheckBlock() { return g_check_block_mutex; }

namespace kxrt4_cmd {

// Makes the block on first use and returns the same pointer afterwards; it stays valid until the
// process ends and is not the caller's to free. A failed allocation stores nothing, so the next
// call tries again.
kxrt4::Result<const kxrt4_mem::UnifiedBuffer*> CheckInstructionBlock() {
    // A step from before the block's guard: a fork waits for its making.
    const kxrt4::fork::Step step;
    // Kept until the process ends, never freed.
    static std::optional<kxrt4_mem::UnifiedBuffer>& block = *new std::optional<kxrt4_mem::UnifiedBuffer>();
    // Held through the whole making, so callers arriving together wait and share one block.
    std::lock_guard lock(g_check_block_mutex);
    if (!block) {
        auto made = kxrt4_mem::UnifiedBuffer::new_block(kCheckBlockBytes, "chkhw inst", 9);
        if (!made)
            return kxrt4::make_logged_error(kxrt4::Status::ResourceExhausted, kBufcntTarget,
                                            "Cannot allocate the check instruction block: " + made.error().with_causes());
        uint8_t* at = made.value().data();
        for (uint64_t i = 0; i < 16; ++i) {
            // Each pair takes 16 bytes, and 16 pairs fill the 256. Pair 3 sits at byte 48: first
            // the base word with bit 3 set, 0xF8F0000000000008, then the base word alone.
            const uint64_t pair[2] = {kCheckInstructionWord | (uint64_t{1} << i), kCheckInstructionWord};
            std::memcpy(at + 16 * i, pair, sizeof pair);  // little-endian host
        }
        // Done before the block is stored, so no caller is handed words that have not yet been
        // cleaned from the host's cache.
        kxrt4_mem::nmu_cache_clean(at, kCheckBlockBytes);
        block.emplace(made.take());
    }
    return &*block;
}

// Without a begin word this reads the same flag as IsDone, so both turn true together.
bool Command::IsStarted() const { return ReadCheck(begin_check, done); }
bool Command::IsDone() const { return ReadCheck(end_check, done); }

const Buffer* Command::HardwarePerfBuffer(uint32_t index) const {
    return index < hardware_perf_buffers.size() ? hardware_perf_buffers[index] : nullptr;
}

// Covers the pool buffers Into allocated as well as those the caller bound; null when the memspace
// has neither.
const Buffer* Command::BoundBuffer(const Memspace& memspace) const {
    auto it = memspace_buffers.find(memspace.unique_id);
    return it == memspace_buffers.end() ? nullptr : it->second.buffer;
}

// Allocates the counter on the first call and returns it from then on, so the core passed first
// decides where it lives and later ones are not used. The command keeps ownership. A null result
// with success means the builder did not ask for early submission.
kxrt4::Result<const nmu_wrapper::bufcnt::BufferCounter*> Command::AcquireBufferCounter(uint32_t core) {
    if (!bufcnt) return static_cast<const nmu_wrapper::bufcnt::BufferCounter*>(nullptr);
    nmu_wrapper::bufcnt::BufferCounter* counter = bufcnt->counter.load(std::memory_order_seq_cst);
    if (!counter) {
        const kxrt4::fork::Step step;
        std::lock_guard lock(bufcnt->fill_mutex);
        // Looked at again under the lock, since another thread may have filled it between the
        // first load and here.
        counter = bufcnt->counter.load(std::memory_order_seq_cst);
        if (!counter) {
            auto made = nmu_wrapper::bufcnt::alloc(core);
            // The integer alternative is the failure code. Nothing has been stored by then, so a
            // later call can try again.
            if (auto* code = std::get_if<int32_t>(&made))
                return kxrt4::make_logged_error(kxrt4::Status::ResourceExhausted, kBufcntTarget,
                                                fmt::format("Cannot allocate buffer count on core {}: code {}", core, *code));
            bufcnt->owned = std::move(std::get<0>(made));
            counter = bufcnt->owned.get();
            // Published after owned holds it, so a thread that skips the lock finds a finished
            // counter.
            bufcnt->counter.store(counter, std::memory_order_seq_cst);
        }
    }
    // Makes good a notification that came before there was a counter to raise. This side stores
    // the counter and then loads notified; NotifyAllInputsReady sets notified and then loads the
    // counter. Sequential consistency ensures that at least one of them sees the other, so weaker
    // orders could lose the notification.
    if (bufcnt->notified.load(std::memory_order_seq_cst) && nmu_wrapper::bufcnt::increase(*counter) != 0)
        return kxrt4::make_logged_error(kxrt4::Status::InvalidArgument, kBufcntTarget,
                                        "Cannot notify buffer count to increase it");
    return static_cast<const nmu_wrapper::bufcnt::BufferCounter*>(counter);
}

kxrt4::Result<void> Command::NotifyAllInputsReady() {
    if (!bufcnt) return Fail(kxrt4::Status::InvalidArgument, "Buffer count has not been enabled in command builder");
    // The exchange lets exactly one caller through, even when several arrive at once.
    if (bufcnt->notified.exchange(true, std::memory_order_seq_cst))
        return kxrt4::make_logged_error(kxrt4::Status::BadData, kBufcntTarget,
                                        "Buffer count has already been notified and cannot be notified again");
    nmu_wrapper::bufcnt::BufferCounter* counter = bufcnt->counter.load(std::memory_order_seq_cst);
    // With no counter yet this still succeeds; AcquireBufferCounter sees the flag and raises the
    // counter when it makes one.
    if (counter && nmu_wrapper::bufcnt::increase(*counter) != 0)
        return kxrt4::make_logged_error(
            kxrt4::Status::InvalidArgument, kBufcntTarget,
            fmt::format("Cannot increase bufcnt {} of core {}", counter->index(), counter->core()));
    return {};
}

// Builds the command in stages, and the order matters: bindings, then pool memory, then demands
// that need the addresses of both, then check points, and last the writes to the caller's values.
// An early return drops the half-made command with the memory it holds.
kxrt4::Result<Arc<Command>> Into(const CommandBuilder& builder) {
    auto command = Arc<Command>::Make();
    const Node& node = *builder.node;
    if (builder.submit_early_by_bufcnt) command->bufcnt = std::make_unique<Command::BufferCounterState>();
    // A copy: a failure leaves the builder's bindings as they were.
    command->memspace_buffers = builder.memspace_buffers;

    // Checked here, attached once nothing else can fail: a failed call leaves
    // the caller's values and buffers as they were.
    std::vector<PendingDynamicInfo> pending;
    for (const auto& [id, binding] : builder.parameter_values) {
        const kxrt4_model::Type& type = binding.parameter->GetType();
        if (!type.IsTensor() || !type.tensor.dynamic_info) continue;
        const Memspace& info_memspace = *type.tensor.dynamic_info->memspace;
        auto it = command->memspace_buffers.find(info_memspace.unique_id);
        if (it == command->memspace_buffers.end())
            return Fail(kxrt4::Status::BadData, "Cannot find buffer for dynamic info in this command builder");
        const Buffer* buffer = it->second.buffer;
        // A check only: it reports which buffer the value would end up with, without changing the
        // value.
        auto checked = binding.value->CheckDynamicInfoBuffer(*buffer);
        if (checked.error.status != kxrt4_model::kOk)
            return kxrt4::AnyError(kxrt4::Status(checked.error.status), checked.error.message);
        // Another buffer coming back means that the value already carries one, and a value keeps
        // its first.
        if (checked.buffer != buffer)
            return Fail(kxrt4::Status::BadData, "Cannot set dynamic info buffer twice with different object");
        if (!binding.value->dynamic_info_buffer) pending.push_back({binding.value, buffer});
    }

    for (const auto& memspace : node.task_memspaces) {
        if (memspace->location == kxrt4_model::MemspaceLocation::L1m) continue;
        // The pool needs a byte count now, so a size known only at run time cannot be served.
        if (memspace->HasDynamicSize())
            return Fail(kxrt4::Status::InvalidArgument, "Memspace has no fixed size. Size required to create memPoolRef");
        auto allocation = nmu_mem_pool::alloc(memspace->Size(), true);
        if (!allocation) return allocation.take_error();
        auto made = kxrt4_model::CreateBuffer(memspace, reinterpret_cast<uint64_t>(allocation.value().data()),
                                              std::nullopt);
        if (!made.buffer) return kxrt4::AnyError(kxrt4::Status(made.error.status), made.error.message);
        const Buffer* buffer = made.buffer.get();
        // The allocation and the Buffer over it are kept together for the command's life. The raw
        // pointer taken above survives growth of the vector, because the Buffer itself stays on
        // the heap.
        command->pool_buffers.push_back({allocation.take(), std::move(made.buffer)});
        // Replaces any binding the builder had for this memspace, in the command's copy alone.
        command->memspace_buffers[memspace->unique_id] = MemspaceBinding{memspace.get(), buffer};
    }

    Resolver resolver{builder, command->memspace_buffers, pending};
    // Cores, calls and entries keep the node's order, so a demand's position matches its entry's.
    for (const auto& group : node.acu_function_calls) {
        CoreTaskValues values{group.core_id, {}};
        for (const auto& call : group.calls) {
            FunctionCallDemands demands;
            for (const auto& entry : call) {
                auto d = resolver.resolve(entry);
                if (!d) return d.take_error();
                demands.push_back(d.take());
            }
            values.calls.push_back(std::move(demands));
        }
        command->core_task_values.push_back(std::move(values));
    }

    // Scratch memory is taken just for nodes with a VPU entry function; elsewhere vpu_scratch
    // stays empty.
    if (node.vpu_entry_function) {
        auto scratch = kxrt4_mem::UnifiedBuffer::new_block(4096, "vpu_task", 1);
        if (!scratch) return Fail(kxrt4::Status::BadData, "Cannot malloc vpu 4K UnifiedBuffer for task running");
        command->vpu_scratch.emplace(scratch.take());
    }

    auto begin = resolver.check_point(node.begin_check_point);
    if (!begin) return begin.take_error();
    auto end = resolver.check_point(node.end_check_point);
    if (!end) return end.take_error();
    command->begin_check = begin.value();
    command->end_check = end.value();

    for (const auto& p : pending) {
        // The value remembers the first buffer; binding values is the caller's
        // business, so the value is written through a const view here.
        auto attached = const_cast<Value*>(p.value)->AttachDynamicInfoBuffer(*p.buffer);
        if (attached.error.status != kxrt4_model::kOk)
            return kxrt4::AnyError(kxrt4::Status(attached.error.status), attached.error.message);
    }

    command->hardware_perf_buffers = builder.hardware_perf_buffers;
    // The command holds its own reference to the node, which keeps alive the memspaces its pool
    // bindings point to.
    command->node = builder.node;
    return command;
}

}  // namespace kxrt4_cmd
