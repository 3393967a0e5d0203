// Optional entry points of the NMU and DSP drivers, bound by name when the
// library loads, each reached through a runtime entry point that falls back
// when the driver lacks it.
#pragma once

#include <kx_nmu.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "kxrt4/kxrt4_mem.h"

// Results of the fallbacks.
inline constexpr int kNmuEntryMissing = -11;
inline constexpr int kDspEntryMissing = -50;

uint64_t kxrt4_kx_nmu_mem_device_iova(void* buffer, uint32_t core);
int kxrt4_kx_nmu_task_pt_config(kx_nmu_task_t task, const void* config, int32_t arg);
int kxrt4_kx_nmu_task_set_pre_process_cb(kx_nmu_task_t task, kx_nmu_task_pre_process_cb_t callback,
                                         void* user_data);
int kxrt4_kx_nmu_get_map_iova_info(void* buffer, const uint32_t* cores, uint32_t num_cores,
                                   Kxrt4NmuMapInfo* items, uint32_t* count);
int kxrt4_kx_nmu_core_phy_idx(uint32_t logical_index);
int kxrt4_kx_nmu_core_alloc_bufcnt(uint32_t core, kx_nmu_bufcnt_t* bufcnt);
int kxrt4_kx_nmu_core_free_bufcnt(kx_nmu_bufcnt_t bufcnt);
int kxrt4_kx_nmu_core_bufcnt_update(kx_nmu_bufcnt_t bufcnt, int16_t change);
int kxrt4_kx_nmu_core_bufcnt_get(kx_nmu_bufcnt_t bufcnt, uint16_t* value);
int kxrt4_kx_nmu_core_bufcnt_index(kx_nmu_bufcnt_t bufcnt, uint32_t* core, uint32_t* index);
int kxrt4_kx_vdsp_mmu_map(uint32_t core, uint64_t host_addr, uint64_t size, uint64_t* dsp_addr);
int kxrt4_kx_vdsp_mmu_unmap(uint32_t core, uint64_t host_addr);

namespace kxrt4::driver_binding {

// Which optional entry points were found at load (for diagnostics and tests).
struct BoundEntries {
    bool nmu_library_opened;
    bool mem_device_iova;
    bool mem_host_iova;
    bool task_pt_config;
    bool task_set_pre_process_cb;
    bool get_map_iova_info;
    bool core_phy_idx;
    bool core_alloc_bufcnt;
    bool core_free_bufcnt;
    bool core_bufcnt_update;
    bool core_bufcnt_get;
    bool core_bufcnt_index;
    bool dsp_library_opened;
    bool vdsp_mmu_map;
    bool vdsp_mmu_unmap;
};
BoundEntries bound_entries();

// Whether the private bindings of the device-address fallback failed for good.
bool private_binding_failed();

// The value of a symbol in a mapped ELF64 little-endian file's .symtab.
std::optional<uint64_t> elf_symtab_value(const uint8_t* file, uint64_t size, std::string_view name);

}  // namespace kxrt4::driver_binding
