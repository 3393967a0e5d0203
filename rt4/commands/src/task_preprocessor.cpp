/*
 * Binds the tasks of a run to cores and rewrites their blobs in place for those cores. For each
 * task, record notes its core and reports whether all tasks now have one; collect_counters stores
 * the buffer counters, and patch_and_clean then patches all blobs and writes them back from the
 * CPU cache. The runs share the task record table, whose `run_complete` flag separates one run
 * from the next. Patching overwrites register constants, so their first values are kept in the
 * records and later runs compute from those.
 */
#include "task_preprocessor.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "command_error.h"
#include "driver_binding.hpp"
#include "fork_locks.hpp"
#include "kxrt4_fb/bytes.h"
#include "log.hpp"
#include "march_params.hpp"
#include "nmu_memory.hpp"

namespace kxrt4_cmd::task_preprocessor {
namespace {

namespace nmu = kxfw_fb::nmu;

// A parsed task with write access to its basic and detail buffers.
struct OpenTask {
    // Views into the blob, not a copy; they are valid only as long as the blob is.
    NmuTaskInfo info;
    uint8_t* basic = nullptr;
    uint8_t* detail = nullptr;
};

// Parses the blob anew on each call. Both tables must be present, because the patch functions use
// them without checking again.
kxrt4::Result<OpenTask> Open(const TaskRecord& r) {
    if (r.blob_address == 0 || r.blob_length < 8)
        return Fail(kxrt4::Status::InternalError,
                    "The header size of nmu task raw data is 0. Please check the task data format.", kTarget);
    auto* blob = reinterpret_cast<uint8_t*>(r.blob_address);
    auto parsed = NmuTaskInfo::Parse(blob, r.blob_length);
    if (!parsed) return parsed.take_error();
    OpenTask t{parsed.take()};
    if (!t.info.basic_info || !t.info.detail_info)
        return Fail(kxrt4::Status::InternalError, "The nmu task raw data has no basic or detail info", kTarget);
    // The views point into the blob, which this module owns while patching.
    t.basic = const_cast<uint8_t*>(t.info.basic_info->underlying_buffer().data());
    t.detail = const_cast<uint8_t*>(t.info.detail_info->underlying_buffer().data());
    return t;
}

template <class T>
void Store(uint8_t* buffer, size_t position, T value) {
    // Writes little-endian at a byte position inside the buffer, so a value can change without the
    // table being rebuilt.
    kxrt4_fb::StoreLE<T>(buffer + position, value);
}

// The constant table of a register, or an error naming the case.
kxrt4::Result<nmu::ConstantValueDesc> ConstantOf(const std::optional<nmu::GprDesc>& gpr,
                                                 kxrt4::source_location location = kxrt4::source_location::current()) {
    if (!gpr) return Fail(kxrt4::Status::InternalError, "A debug register record has no register", kTarget, location);
    auto constant = gpr->value_as_constant();
    // Position 0 means that the field is not stored in the table, so there would be no bytes to
    // overwrite later.
    if (!constant || constant->FieldPosition(0) == 0)
        return Fail(kxrt4::Status::InternalError, "A debug register does not hold a constant value", kTarget,
                    location);
    return *constant;
}

// The SPU code memories of a task: their code is laid out once per core.
kxrt4::Result<std::set<uint32_t>> SpuCodeMemories(const OpenTask& t) {
    // Collects the `elf_mem` index that WriteSpuInfo put into the SPU information. A set suffices,
    // since several tasks may name the same memory.
    std::set<uint32_t> indices;
    const auto tasks = t.info.detail_info->tasks();
    const auto memories = t.info.basic_info->memories();
    if (!tasks) return indices;
    for (const auto task : *tasks) {
        const auto spu = task.spu_info();
        if (!spu) continue;
        if (spu->offset() < 0)
            return Fail(kxrt4::Status::InternalError,
                        fmt::format("Invalid spu info offset, should be greater than 0, but is {}", spu->offset()),
                        kTarget);
        if (!memories || spu->index() >= memories->size())
            return Fail(kxrt4::Status::InternalError,
                        fmt::format("The spu info memory index {} is not a memory of the task", spu->index()), kTarget);
        const auto memory = (*memories)[spu->index()];
        const auto offset = static_cast<uint64_t>(spu->offset());
        // An offset equal to the size passes and leaves an empty span, which the verification
        // below then has to judge.
        if (offset > memory.size())
            return Fail(kxrt4::Status::InternalError,
                        fmt::format("Exceed memory for spu info data with offset {}", offset), kTarget);
        // The SPU information lies in host memory outside the blob, so it is read through the
        // memory's host address.
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(memory.host_addr() + offset),
                                             memory.size() - offset);
        auto info = nmu::SpuInfo::VerifyRoot(bytes);
        if (!info)
            return Fail(kxrt4::Status::InternalError, "The spu info of a task is malformed: " + info.error().Text(),
                        kTarget);
        if (const auto elf = info->elf_mem()) indices.insert(elf->idx());
    }
    return indices;
}

// Device addresses of every memory for core c.
void PatchMemories(const OpenTask& t, uint32_t c, const std::set<uint32_t>& spu_code,
                   const std::vector<const nmu_wrapper::bufcnt::BufferCounter*>& counters) {
    const auto memories = t.info.basic_info->memories();
    if (!memories) return;
    // Looked up once per call; without a block the address is 0.
    const uint64_t check_block = [] {
        auto block = CheckInstructionBlock();
        return block ? reinterpret_cast<uint64_t>(block.value()->data()) : 0;
    }();
    size_t k = 0;
    for (uint32_t i = 0; i < memories->size(); ++i) {
        const auto m = (*memories)[i];
        uint64_t host = m.host_addr();
        // Moves to the copy of the code for core c, each copy taking whole 4096-byte pages. For
        // 5000 bytes, (5000 + 4095) / 4096 = 2 pages, so core 3 starts 3 * 8192 = 24576 bytes
        // further on.
        if (spu_code.count(i)) host += (m.size() + 4095) / 4096 * 4096 * c;
        // The k-th use of the check block stands for the k-th counter.
        if (!counters.empty() && host == check_block && k < counters.size()) host += 16 * uint64_t{counters[k++]->index()};
        const auto [host_iova, device_iova] = kxrt4_mem::core_iova_or_zero(host, c);
        if (const auto addrs = m.device_addrs()) {
            for (const auto a : *addrs) {
                const size_t at = a.FieldPosition(1);
                // An address field that is not stored has no place to patch.
                if (at == 0) continue;
                // The two address spaces differ: ACU or VPU entries get the device address, SPU
                // entries the host one, and entries of another kind stay as they are.
                if (a.smmu() == nmu::SmmuCategory::AcuOrVpu) Store<uint64_t>(t.basic, at, device_iova);
                else if (a.smmu() == nmu::SmmuCategory::Spu) Store<uint64_t>(t.basic, at, host_iova);
            }
        }
        if (size_t at = m.FieldPosition(5)) Store<uint64_t>(t.basic, at, device_iova);
        if (size_t at = m.FieldPosition(6)) Store<uint64_t>(t.basic, at, host_iova);
        if (size_t at = m.FieldPosition(7)) Store<uint64_t>(t.basic, at, device_iova);
    }
}

// Recomputes the L2DMA register constants for one core, either as a place in the core's own L2
// window or as a translated host address, depending on `chan_offset`.
kxrt4::Result<void> PatchL2dma(const OpenTask& t, TaskRecord& r, uint32_t c, int32_t physical) {
    const auto debug = t.info.detail_info->debug_info();
    if (!debug || !debug->l2dma_gprs()) return {};
    const auto registers = *debug->l2dma_gprs();
    auto fail = [] {
        return Fail(kxrt4::Status::InternalError, "Cannot get l2dma gpr info from task_detail.debug_info", kTarget);
    };
    // New values are gathered first and stored only after the loop, so an error halfway leaves the
    // registers untouched.
    std::vector<std::pair<size_t, int64_t>> patches;
    size_t n = 0;
    for (const auto reg : registers) {
        auto constant = ConstantOf(reg.gpr());
        if (!constant) return fail();
        // The first pass saves the constants as they were built. Later passes find patched values
        // in the blob and must start from the saved ones, or a core's offset would be applied
        // twice.
        if (!r.sources_kept) r.l2dma_sources.push_back(constant.value().data());
        if (n >= r.l2dma_sources.size()) return fail();
        const int64_t data = r.l2dma_sources[n++];
        int64_t value;
        if (reg.chan_offset()) {
            const auto base = kxrt4::MarchHwParams::Get().L2dmaAddr();
            if (!base) {
                KXRT4_LOG_ERROR(kTarget, "Cannot get l2dma addr, please check if it is M30PProject");
                return fail();
            }
            // The distance between cores depends on the march. With base 0x1000, data 0x100 and
            // physical core 3, shift 1 gives factor 7 and (0x1000 + 0x700) >> 4 = 0x170; Nmu30a3
            // uses shift 0, hence factor 4 and 0x140.
            const unsigned shift = kxrt4::MarchHwParams::Get().Code() == kxrt4::NmuMarch::Nmu30a3 ? 0 : 1;
            const uint64_t factor = 1 + (static_cast<uint64_t>(physical) << shift);
            value = static_cast<int64_t>((uint64_t{*base} + static_cast<uint64_t>(data) * factor) >> 4);
        } else {
            const int64_t v = static_cast<int64_t>(kxrt4_mem::core_iova_or_zero(static_cast<uint64_t>(data), c).first);
            // A mask, if there is one, replaces the shift. For 0x12340, mask 0xFFFF gives 0x2340,
            // while no mask and a shift of 4 give 0x1234.
            value = reg.mask() != 0 ? static_cast<int64_t>(static_cast<uint64_t>(v) & reg.mask()) : v >> reg.rshift();
        }
        patches.emplace_back(constant.value().FieldPosition(0), value);
    }
    for (const auto& [at, value] : patches) Store<int64_t>(t.detail, at, value);
    return {};
}

// Replaces task numbers in registers by the base address of the core on which that task runs.
// `bases` must follow the logical order of the tasks.
kxrt4::Result<void> PatchCoreBase(const OpenTask& t, TaskRecord& r, const std::vector<std::optional<uint32_t>>& bases) {
    const auto debug = t.info.detail_info->debug_info();
    if (!debug || !debug->core_base_addr_gprs()) return {};
    auto fail = [] {
        return Fail(kxrt4::Status::InternalError, "Cannot get core base gpr info from task_detail.debug_info", kTarget);
    };
    std::vector<std::pair<size_t, uint32_t>> patches;
    size_t n = 0;
    const auto registers = *debug->core_base_addr_gprs();
    for (const auto reg : registers) {
        auto constant = ConstantOf(reg.gpr());
        if (!constant) return fail();
        if (!r.sources_kept) r.core_base_sources.push_back(constant.value().data());
        if (n >= r.core_base_sources.size()) return fail();
        const int64_t task_index = r.core_base_sources[n++];
        // Task numbers count from 1: number 1 reads `bases[0]`, and 0 is refused.
        if (task_index < 1 || static_cast<uint64_t>(task_index) > bases.size() || !bases[task_index - 1]) {
            KXRT4_LOG_ERROR(kTarget, "core_phy_id is not ready");
            return fail();
        }
        // The register takes the address in units of 16 bytes, so base 0x8000 becomes 0x800.
        patches.emplace_back(constant.value().FieldPosition(0), *bases[task_index - 1] >> 4);
    }
    // Only the low four bytes are written. The upper half is already zero, because the source was
    // a small positive task number.
    for (const auto& [at, value] : patches) Store<uint32_t>(t.detail, at, value);
    return {};
}

kxrt4::Result<int32_t> PhysicalCore(int64_t core, kxrt4::source_location location = kxrt4::source_location::current()) {
    // A core outside the range is turned into -1 without asking the driver, so the error message
    // shows -1 and not the core that was passed.
    const int p = core < 0 || core > INT32_MAX ? -1 : kxrt4_kx_nmu_core_phy_idx(static_cast<uint32_t>(core));
    if (p < 0)
        return Fail(kxrt4::Status::InvalidArgument, fmt::format("phy_core_id must >= 0, but get {}", p), kTarget,
                    location);
    return p;
}

// Rewrites the tasks in logical order; `records` is locked by the caller.
kxrt4::Result<void> PatchAll(std::vector<TaskRecord*>& tasks,
                             const std::vector<const nmu_wrapper::bufcnt::BufferCounter*>& counters) {
    // All bases are resolved before the first blob changes: a task may name the core of a task
    // that comes after it, and a bad core should fail before anything is written.
    std::vector<std::optional<uint32_t>> bases;
    for (TaskRecord* r : tasks) {
        auto p = PhysicalCore(r->physical_core);
        if (!p) return p.take_error();
        auto base = kxrt4::MarchHwParams::Get().CoreBaseAddr(static_cast<uint32_t>(p.value()));
        if (!base)
            return Fail(kxrt4::Status::InvalidArgument,
                        fmt::format("Can't use the invalid core_index {} to get core_base_addr", p.value()), kTarget);
        bases.push_back(base);
    }
    for (TaskRecord* r : tasks) {
        if (r->physical_core < 0)
            return Fail(kxrt4::Status::InternalError, "Negative numbers should not appear here", kTarget);
        const auto c = static_cast<uint32_t>(r->physical_core);
        auto opened = Open(*r);
        if (!opened) return opened.take_error();
        OpenTask& t = opened.value();
        // Already rewritten for this core: its addresses stand, and the pass
        // goes on with the next task. The core base registers name the
        // cores of other tasks, which may have moved.
        const bool same_core = t.info.basic_info->core_index() == static_cast<int32_t>(c);
        if (!same_core) {
            auto spu_code = SpuCodeMemories(t);
            if (!spu_code) return spu_code.take_error();
            auto physical = PhysicalCore(r->physical_core);
            if (!physical) return physical.take_error();
            PatchMemories(t, c, spu_code.value(), counters);
            auto l2dma = PatchL2dma(t, *r, c, physical.value());
            if (!l2dma) return l2dma;
        }
        auto core_base = PatchCoreBase(t, *r, bases);
        if (!core_base) return core_base;
        // Set only after both register passes have saved their sources; from then on they read the
        // saved values and add none.
        r->sources_kept = true;
        // Written last, as this is the mark that `same_core` tests. After an error further up the
        // old mark remains, and the next run patches the task again.
        if (size_t at = t.info.basic_info->FieldPosition(4)) Store<int32_t>(t.basic, at, static_cast<int32_t>(c));
    }
    return {};
}

// The pointers refer into `table.records`, so they hold only while the caller keeps the lock and
// the vector does not grow. The order matters, since core base registers name tasks by their
// position in it.
std::vector<TaskRecord*> ByIndex(TaskRecordTable& table) {
    std::vector<TaskRecord*> tasks;
    for (auto& r : table.records) tasks.push_back(&r);
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const TaskRecord* a, const TaskRecord* b) { return a->core_key < b->core_key; });
    return tasks;
}

// -1 stands for a task that has no core yet in this run.
bool AllRecorded(const TaskRecordTable& table) {
    return std::none_of(table.records.begin(), table.records.end(),
                        [](const TaskRecord& r) { return r.physical_core == -1; });
}

}  // namespace

// Finds the task by its blob address and notes its core. The result tells whether the run is
// complete: with two tasks, the first call returns false and the second true.
kxrt4::Result<bool> record(PreprocessingRecord& rec, uint32_t core, uint64_t identity) {
    TaskRecordTable& table = *rec.task_records;
    const kxrt4::fork::Step step;
    std::lock_guard lock(table.mutex);
    if (table.records.empty())
        return Fail(kxrt4::Status::InvalidArgument, "Can't update the empty task_record", kTarget);
    // Cores are later stored as signed 32-bit values in the blob.
    if (core > INT32_MAX) return Fail(kxrt4::Status::InvalidArgument, "phy_core_id conversion overflow", kTarget);
    // The first recording after a finished run forgets all cores, so the bindings of the old run
    // cannot clash with the new ones or make the table look complete.
    if (table.run_complete) {
        for (auto& r : table.records) r.physical_core = -1;
        table.run_complete = false;
    }
    TaskRecord* own = nullptr;
    for (auto& r : table.records) {
        if (r.blob_address == identity) {
            own = &r;
        } else if (r.physical_core == static_cast<int64_t>(core)) {
            // The task's own old core is not compared, so it may be recorded again or moved; only
            // a core held by another task is a conflict. The core is assigned after the loop, so a
            // conflict leaves the old one in place.
            return Fail(kxrt4::Status::InvalidArgument, "Different tasks are bound to the same core", kTarget);
        }
    }
    if (!own) return Fail(kxrt4::Status::InvalidArgument, "There is nothing to updata", kTarget);
    own->physical_core = core;
    return AllRecorded(table);
}

// Gathers the counters in command order, which is the order in which PatchMemories hands them to
// the uses of the check block. Must run before patch_and_clean, which works on a copy of this
// list.
kxrt4::Result<void> collect_counters(PreprocessingRecord& rec, uint32_t core) {
    std::vector<const nmu_wrapper::bufcnt::BufferCounter*> counters;
    for (const auto& command : rec.commands) {
        auto counter = command->AcquireBufferCounter(core);
        if (!counter) return counter.take_error();
        // A command may have no counter; it then takes no place in the list.
        if (counter.value()) counters.push_back(counter.value());
    }
    const kxrt4::fork::Step step;
    std::lock_guard lock(rec.counters_mutex);
    // Replaced as a whole once every command has answered, so an error above leaves the previous
    // list.
    rec.acquired_counters = std::move(counters);
    return {};
}

kxrt4::Result<void> patch_and_clean(PreprocessingRecord& rec) {
    std::vector<const nmu_wrapper::bufcnt::BufferCounter*> counters;
    {
        std::lock_guard lock(rec.counters_mutex);
        // Copied so that this lock is released before the table's is taken; the two are not held
        // together here.
        counters = rec.acquired_counters;
    }
    TaskRecordTable& table = *rec.task_records;
    const kxrt4::fork::Step step;
    std::lock_guard lock(table.mutex);
    // Another core's callback completed this run already.
    if (table.run_complete) return {};
    // Returns before the run is marked complete, so tasks still missing can be recorded and the
    // run finished afterwards.
    if (!AllRecorded(table))
        return Fail(kxrt4::Status::InternalError, "Only total task has ready can clean cache", kTarget);
    // Whatever the outcome, the next start begins a new run.
    table.run_complete = true;
    auto tasks = ByIndex(table);
    auto patched = PatchAll(tasks, counters);
    if (!patched) return patched;
    // Cleaning starts only when all blobs are patched. The patches were written through the CPU
    // cache and have to reach memory before the device reads them.
    for (TaskRecord* r : tasks) {
        auto opened = Open(*r);
        if (!opened) return opened.take_error();
        const auto total = opened.value().info.header_info.total_num_bytes();
        // The total comes from the blob itself, so it is held against the recorded length to keep
        // the clean within the block.
        if (!total || *total > r->blob_length)
            return Fail(kxrt4::Status::InternalError, "Not record task total size", kTarget);
        kxrt4_mem::nmu_cache_clean(reinterpret_cast<void*>(r->blob_address), *total);
    }
    return {};
}

}  // namespace kxrt4_cmd::task_preprocessor
