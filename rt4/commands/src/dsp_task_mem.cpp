/*
 * Maps a DSP task's memories and raw data into the address space of core 0 or 1, and takes them
 * out again. Both directions parse the blob with MakeView and walk its DSP-side device addresses
 * with ForEachMapped, so they visit the same memories. DspTask::SetCoreId goes through map, which
 * puts the header's DSP address into device_addresses. That word is the shared state: a non-zero
 * half makes a later map for that core return at once, and tells the destructor which cores to
 * unmap.
 */
#include "dsp_task_mem.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "driver_binding.hpp"
#include "dsp_task.h"
#include "kxrt4_fb/bytes.h"
#include "log.hpp"
#include "nmu_memory.hpp"

namespace kxrt4_cmd::dsp_task_mem {
namespace {

namespace dsp = kxfw_fb::dsp;

// Where the parts of the raw data lie, checked by the schema verifier.
struct View {
    DspTaskInfos info;
    // Start of the basic table's bytes; map adds the positions it gets from FieldPosition to this
    // pointer when it patches addresses.
    uint8_t* basic = nullptr;
    uint64_t basic_length = 0;
    uint8_t* header = nullptr;
    // Header, padded basic table and padded detail table together, without the 8-byte size word
    // that precedes the header.
    uint64_t mapped_length = 0;
};

bool Mapped(const dsp::DeviceAddr& a) { return a.smmu() == dsp::SmmuCategory::Dsp; }

kxrt4::Result<View> MakeView(const nmu_mem_pool::NmuPoolAllocation& raw) {
    auto bad = [](std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
        return kxrt4::make_logged_error(kxrt4::Status::BadData, kTarget, std::move(message), location);
    };
    uint64_t header_length = 0;
    // An allocation shorter than 8 bytes leaves header_length at 0 and is refused by the same test
    // as a stored 0.
    if (raw.length() >= 8) std::memcpy(&header_length, raw.data(), 8);
    if (header_length == 0) return bad("The header size of dsp task raw data is 0. Please check the task data format.");
    auto parsed = DspTaskInfos::Parse(raw.data(), raw.length());
    if (!parsed) return bad("The dsp task raw data does not parse: " + parsed.error().message());
    View v{parsed.take()};
    const auto basic = v.info.header_info.basic_info();
    const auto detail = v.info.header_info.detail_info();
    if (!v.info.basic_info || !v.info.detail_info || !basic || !detail)
        return bad("The dsp task raw data has no basic or detail info");
    const auto tasks = v.info.detail_info->tasks();
    if (!tasks) return bad("The dsp task raw data lists no tasks");
    // An empty task list passes; a list with entries needs at least one node that has DSP
    // information.
    if (!tasks->empty()) {
        const auto list = *tasks;
        if (std::none_of(list.begin(), list.end(), [](const dsp::TaskStandalone& t) { return t.dsp_info().has_value(); }))
            return bad("No node of the dsp task has dsp info");
    }
    v.basic = const_cast<uint8_t*>(v.info.basic_info->underlying_buffer().data());
    v.basic_length = basic->size_with_pad();
    v.header = raw.data() + 8;
    // With a header of 64 bytes, a basic table of 256 and a detail table of 512, 832 bytes are
    // mapped, and the raw data must hold at least 840 because of the size word.
    v.mapped_length = header_length + basic->size_with_pad() + detail->size_with_pad();
    if (v.mapped_length > raw.length() - 8) return bad("The dsp task raw data is shorter than its parts");
    return v;
}

// Calls fn(memory, device address) for every device address of a memory
// that a DSP core maps; stops at the first non-zero result and returns it.
template <class Fn>
Kxrt4Status ForEachMapped(const View& v, Fn&& fn) {
    const auto memories = *v.info.basic_info->memories();
    for (const auto m : memories) {
        const auto addrs = m.device_addrs();
        if (!addrs) continue;
        for (const auto a : *addrs) {
            if (!Mapped(a)) continue;
            if (const Kxrt4Status status = fn(m, a); status != KXRT4_STATUS_OK) return status;
        }
    }
    return KXRT4_STATUS_OK;
}

// Puts the low 32 bits of a DSP address into the core's half of a word: 0x1000 stays 0x1000 for
// core 0 and becomes 0x100000000000 for core 1.
uint64_t Shifted(uint32_t core, uint64_t dsp_address) {
    const uint64_t low = dsp_address & 0xFFFFFFFFu;
    return core == 0 ? low : low << 32;
}

// Undoes the mappings of a failed call; a failing unmap is only logged.
void Undo(uint32_t core, const std::vector<uint64_t>& mapped) {
    for (auto it = mapped.rbegin(); it != mapped.rend(); ++it) {
        const int code = kxrt4_kx_vdsp_mmu_unmap(core, *it);
        if (code != 0) KXRT4_LOG_ERROR(kTarget, "kx vdsp unmap failed vir_addr: 0x{:x}, ret = {}", *it, code);
    }
}

}  // namespace

Kxrt4Status map(uint32_t core, const nmu_mem_pool::NmuPoolAllocation& raw_data, uint64_t& device_addresses,
                uint64_t& mapped_length) {
    // Only two DSP cores exist, and the address word has room for two.
    if (core > 1) {
        KXRT4_LOG_ERROR(kTarget, "There is no DSP core {}: only cores 0 and 1", core);
        return KXRT4_STATUS_INVALID_ARGUMENT;
    }
    // This core already has its mapping. mapped_length is left untouched here, which SetCoreId
    // relies on to keep the size it stored earlier.
    if ((core == 0 ? device_addresses & 0xFFFFFFFFu : device_addresses >> 32) != 0) return KXRT4_STATUS_OK;
    auto view = MakeView(raw_data);
    if (!view) return kxrt4::to_c(view.error().status());
    View& v = view.value();
    // New addresses are collected here and stored after the last mapping has succeeded, so a
    // failed call leaves the blob's bytes as they were.
    std::map<size_t, uint64_t> patches;  // addr field position -> value
    std::vector<uint64_t> mapped;
    const Kxrt4Status memories = ForEachMapped(v, [&](const dsp::RelocatableMemoryDesc& m, const dsp::DeviceAddr& a) {
        uint64_t dsp_address = 0;
        const int code = kxrt4_kx_vdsp_mmu_map(core, m.host_addr(), m.size(), &dsp_address);
        if (code != 0) {
            KXRT4_LOG_ERROR(kTarget, "kx vdsp map failed vir_addr: 0x{:x} mem_size: {} ", m.host_addr(), m.size());
            return code;
        }
        // Noted only after a successful map, so Undo unmaps nothing that this call did not map
        // itself.
        mapped.push_back(m.host_addr());
        // A position of 0 is taken as no address field to write: the memory is mapped but nothing
        // is patched.
        if (const size_t at = a.FieldPosition(1)) patches[at] |= Shifted(core, dsp_address);
        return KXRT4_STATUS_OK;
    });
    if (memories != KXRT4_STATUS_OK) {
        Undo(core, mapped);
        return memories;
    }
    uint64_t header_address = 0;
    const int code = kxrt4_kx_vdsp_mmu_map(core, reinterpret_cast<uint64_t>(v.header), v.mapped_length, &header_address);
    if (code != 0) {
        KXRT4_LOG_ERROR(kTarget, "kx vdsp map failed vir_addr: 0x{:x} mem_size: {} ",
                        reinterpret_cast<uint64_t>(v.header), v.mapped_length);
        Undo(core, mapped);
        return code;
    }
    for (const auto& [at, value] : patches) kxrt4_fb::StoreLE<uint64_t>(v.basic + at, value);
    // Set last, because a non-zero half is what marks the core as mapped; the error returns above
    // leave it unchanged and the call can be tried again.
    device_addresses |= Shifted(core, header_address);
    mapped_length = v.mapped_length;
    // The DSP reads the rewritten addresses from memory.
    kxrt4_mem::nmu_cache_clean(raw_data.data(), raw_data.length());
    return KXRT4_STATUS_OK;
}

// Works from the blob alone, without a saved list: the host addresses identify the mappings, and
// map stored only device addresses over the basic table.
Kxrt4Status unmap(uint32_t core, const nmu_mem_pool::NmuPoolAllocation& raw_data) {
    auto view = MakeView(raw_data);
    if (!view) return kxrt4::to_c(view.error().status());
    const View& v = view.value();
    const Kxrt4Status memories = ForEachMapped(v, [&](const dsp::RelocatableMemoryDesc& m, const dsp::DeviceAddr&) {
        const int code = kxrt4_kx_vdsp_mmu_unmap(core, m.host_addr());
        if (code != 0) KXRT4_LOG_ERROR(kTarget, "kx vdsp unmap failed vir_addr: 0x{:x}, ret = {}", m.host_addr(), code);
        return code;
    });
    if (memories != KXRT4_STATUS_OK) return memories;
    const int code = kxrt4_kx_vdsp_mmu_unmap(core, reinterpret_cast<uint64_t>(v.header));
    if (code != 0) {
        KXRT4_LOG_ERROR(kTarget, "kx vdsp unmap failed vir_addr: 0x{:x}, ret = {}", reinterpret_cast<uint64_t>(v.header),
                        code);
        return code;
    }
    return KXRT4_STATUS_OK;
}

}  // namespace kxrt4_cmd::dsp_task_mem

namespace kxrt4_cmd {

Kxrt4Status DspTask::SetCoreId(int32_t core) {
    uint64_t length = 0;
    // A negative core is refused before the cast, which would turn -1 into 4294967295. map updates
    // device_addresses through the reference.
    const Kxrt4Status status =
        core < 0 ? KXRT4_STATUS_INVALID_ARGUMENT
                 : dsp_task_mem::map(static_cast<uint32_t>(core), raw_data, device_addresses, length);
    if (status != KXRT4_STATUS_OK) {
        KXRT4_LOG_ERROR(kDspTaskTarget, "dsp task map failed");
        return status;
    }
    // length is still 0 when the core was mapped before, and the size of the first mapping then
    // stays.
    if (length != 0) size = length;
    return KXRT4_STATUS_OK;
}

// The body runs before the members are destroyed, so raw_data can still be parsed and the blocks
// in owned_blocks still exist while they are unmapped. The halves are tested separately:
// 0x200000000000 unmaps core 1 only.
DspTask::~DspTask() {
    if ((device_addresses & 0xFFFFFFFFu) != 0 && dsp_task_mem::unmap(0, raw_data) != KXRT4_STATUS_OK)
        KXRT4_LOG_ERROR(kDspTaskTarget, "core0 dsp_task_mem_unmap failed!");
    if ((device_addresses >> 32) != 0 && dsp_task_mem::unmap(1, raw_data) != KXRT4_STATUS_OK)
        KXRT4_LOG_ERROR(kDspTaskTarget, "core1 dsp_task_mem_unmap failed!");
}

}  // namespace kxrt4_cmd
