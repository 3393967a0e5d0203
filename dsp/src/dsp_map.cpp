// Mapping of buffers for the DSP cores: one DSP address word per buffer,
// core 0's address in the low half and core 1's in the high half.
#include <cstdint>

#include "dsp_log.h"
#include "engine.h"
#include "fork_locks.h"
#include "kx_vdsp.h"

namespace vantor::dsp {

namespace {

// The cores that core_id selects among core_num configured ones (1 or 2).
int SelectCores(int32_t core_id, int32_t core_num, int32_t cores[2]) {
    // With -1 every configured core is selected: core_num 2 fills cores with {0, 1} and returns 2.
    // The array has two entries, so both callers refuse a larger core_num first.
    if (core_id == -1) {
        for (int32_t core = 0; core < core_num; ++core) cores[core] = core;
        return core_num;
    }
    // Core 1 counts only where two cores are configured: core_id 1 with core_num 2 gives cores[0]
    // = 1 and a count of 1.
    if (core_id == 0 || (core_id == 1 && core_num == 2)) {
        cores[0] = core_id;
        return 1;
    }
    return 0;
}

}  // namespace

// Maps the buffer on the selected cores one after the other. *dsp_addr is written only after the
// loop has ended without a failure, so an error return leaves it as it was.
int MapOnCores(const Config& config, void* vir_addr, uint64_t size, uint64_t* dsp_addr,
               int32_t core_id) {
    DSP_LOGD("DSPMap virAddr: {}, core_id: {}", vir_addr, core_id);
    if (vir_addr == nullptr) {
        DSP_LOGE("virAddr is null pointer");
        return -700006;
    }
    if (dsp_addr == nullptr) {
        DSP_LOGE("dspAddr is null pointer");
        return -700006;
    }
    if (config.core_num_ < 1) {
        DSP_LOGE(
            "unsupported map kxQVXSysMem less than 1 cores, please check if /dev/vdsp* exists or "
            "whether the KX_QVX_ENABLE_DSP_BACKEND_CORE_NUM env variable is set appropriately.");
        return -700006;
    }
    if (config.core_num_ > 2) {
        DSP_LOGE("unsupported map kxQVXSysMem more than 2 cores");
        return -700006;
    }
    int32_t cores[2] = {};
    const int count = SelectCores(core_id, config.core_num_, cores);
    // Zeroed because a core that isn't selected never writes its entry: its half of the combined
    // word then stays 0.
    uint64_t address[2] = {0, 0};
    for (int i = 0; i < count; ++i) {
        const int32_t core = cores[i];
        const int rc = InDriver([&] {
            // The result is stored by core number, not by i: for core_id 1, i is 0 but the address
            // must land in address[1] to reach the high half.
            return kx_vdsp_mmu_map(static_cast<uint32_t>(core), reinterpret_cast<uint64_t>(vir_addr), size,
                                   &address[core]);
        });
        if (rc != 0) {
            DSP_LOGE("smmu failed to map kxQVXSysMem, error code: {}", rc);
            return -700006;
        }
    }
    *dsp_addr = address[0] | (address[1] << 32);
    return 0;
}

// Takes the buffer's virtual address, not the combined DSP word, and picks cores by the same rule
// as MapOnCores.
int UnmapOnCores(const Config& config, void* vir_addr, int32_t core_id) {
    DSP_LOGD("DSPUnmap virAddr: {}, core_id: {}", vir_addr, core_id);
    if (vir_addr == nullptr) {
        DSP_LOGE("virAddr is null pointer");
        return -700008;
    }
    if (config.core_num_ < 1) {
        DSP_LOGE("unsupported unmap kxQVXSysMem less than 1 cores");
        return -700008;
    }
    if (config.core_num_ > 2) {
        DSP_LOGE("unsupported unmap kxQVXSysMem more than 2 cores");
        return -700008;
    }
    int32_t cores[2] = {};
    const int count = SelectCores(core_id, config.core_num_, cores);
    for (int i = 0; i < count; ++i) {
        const int rc = InDriver([&] {
            return kx_vdsp_mmu_unmap(static_cast<uint32_t>(cores[i]), reinterpret_cast<uint64_t>(vir_addr));
        });
        // The driver's own code goes only to the log; callers get -700008.
        if (rc != 0) {
            DSP_LOGE("smmu failed to unmap kxQVXSysMem, error code: {}", rc);
            return -700008;
        }
    }
    return 0;
}

}  // namespace vantor::dsp
