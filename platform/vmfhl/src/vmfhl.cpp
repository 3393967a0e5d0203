#include "kx_vmfhl.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

struct State {
    std::mutex mutex;
    std::map<int32_t, int64_t> init_results;
    std::set<int64_t> open;
    int32_t process_code = 0;
    int32_t process_calls = 0;
    int64_t last_handle = 0;
    uint8_t last_descriptor[KX_VMFHL_GDC_DESCRIPTOR_LEN] = {};

    int64_t sth_init_result = 0;
    int32_t sth_init_calls = 0;
    int32_t sth_last_dump = 0;
    std::set<int64_t> sth_open;
    int32_t sth_code = 0;
    int32_t sth_calls = 0;
    kx_vmfhl_sth_run sth_last{};

    std::map<int32_t, int64_t> pym_init_results;
    std::vector<int32_t> pym_init_devices;
    std::set<int64_t> pym_open;
    int32_t pym_code = 0;
    int32_t pym_calls = 0;
    kx_vmfhl_pym_run pym_last{};
};

State& Get() {
    static State state;
    return state;
}

void Mark(void* plane) {
    if (plane != nullptr) *static_cast<uint8_t*>(plane) = KX_VMFHL_DST_MARK;
}

}  // namespace

int64_t gdcInit(int32_t core) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto chosen = s.init_results.find(core);
    const int64_t handle = chosen != s.init_results.end() ? chosen->second : core + 1;
    if (handle > 0) s.open.insert(handle);
    return handle;
}

int32_t gdcProcessImage(int64_t handle, void* /*srcY*/, void* /*srcUV*/, void* dstY, void* dstUV,
                        const void* descriptor) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.process_calls;
    s.last_handle = handle;
    if (descriptor != nullptr) std::memcpy(s.last_descriptor, descriptor, sizeof(s.last_descriptor));
    if (s.open.count(handle) == 0) return KX_VMFHL_ERR_HANDLE;
    if (s.process_code != 0) return s.process_code;
    Mark(dstY);
    Mark(dstUV);
    return 0;
}

int32_t gdcDeinit(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.open.erase(handle) != 0 ? 0 : KX_VMFHL_ERR_HANDLE;
}

void kx_vmfhl_test_gdc_init_result(int32_t core, int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (handle == 0) {
        s.init_results.erase(core);
    } else {
        s.init_results[core] = handle;
    }
}

void kx_vmfhl_test_gdc_fail_process(int32_t code) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.process_code = code;
}

int32_t kx_vmfhl_test_gdc_process_calls(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.process_calls;
}

int32_t kx_vmfhl_test_gdc_last_process(int64_t* handle, uint8_t descriptor[KX_VMFHL_GDC_DESCRIPTOR_LEN]) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.process_calls == 0) return -1;
    if (handle != nullptr) *handle = s.last_handle;
    if (descriptor != nullptr) std::memcpy(descriptor, s.last_descriptor, sizeof(s.last_descriptor));
    return 0;
}

int32_t kx_vmfhl_test_gdc_open_count(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int32_t>(s.open.size());
}

// ---- stitch unit ----

int64_t sthInit(int32_t /*flags*/, int32_t dump) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.sth_init_calls;
    s.sth_last_dump = dump;
    const int64_t handle = s.sth_init_result != 0 ? s.sth_init_result : KX_VMFHL_STH_HANDLE;
    if (handle > 0) s.sth_open.insert(handle);
    return handle;
}

int32_t sthProcessImage(int64_t handle, void* srcY[KX_VMFHL_STH_SOURCES], void* srcUV[KX_VMFHL_STH_SOURCES],
                        const void* attr, void* dstY, void* dstUV) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.sth_calls;
    kx_vmfhl_sth_run& run = s.sth_last;
    run = kx_vmfhl_sth_run{};
    run.handle = handle;
    for (int i = 0; i < KX_VMFHL_STH_SOURCES; ++i) {
        run.srcY[i] = srcY != nullptr ? srcY[i] : nullptr;
        run.srcUV[i] = srcUV != nullptr ? srcUV[i] : nullptr;
    }
    run.dstY = dstY;
    run.dstUV = dstUV;
    if (attr != nullptr) std::memcpy(run.attr, attr, sizeof(run.attr));
    if (s.sth_open.count(handle) == 0) return KX_VMFHL_ERR_HANDLE;
    if (s.sth_code != 0) return s.sth_code;
    Mark(dstY);
    Mark(dstUV);
    return 0;
}

int32_t sthDeinit(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sth_open.erase(handle) != 0 ? 0 : KX_VMFHL_ERR_HANDLE;
}

void kx_vmfhl_test_sth_init_result(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sth_init_result = handle;
}

int32_t kx_vmfhl_test_sth_init_calls(int32_t* last_dump) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (last_dump != nullptr) *last_dump = s.sth_last_dump;
    return s.sth_init_calls;
}

void kx_vmfhl_test_sth_fail_process(int32_t code) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sth_code = code;
}

int32_t kx_vmfhl_test_sth_process_calls(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.sth_calls;
}

int32_t kx_vmfhl_test_sth_last_process(kx_vmfhl_sth_run* run) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.sth_calls == 0) return -1;
    if (run != nullptr) *run = s.sth_last;
    return 0;
}

int32_t kx_vmfhl_test_sth_open_count(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int32_t>(s.sth_open.size());
}

// ---- pyramid unit ----

int64_t pymInit(int32_t device) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pym_init_devices.push_back(device);
    auto chosen = s.pym_init_results.find(device);
    const int64_t handle = chosen != s.pym_init_results.end() ? chosen->second : KX_VMFHL_PYM_HANDLE_BASE + device;
    if (handle > 0) s.pym_open.insert(handle);
    return handle;
}

int32_t pymProcessImage(int64_t handle, void* srcY, void* srcUV, const void* attr, void* dstY[KX_VMFHL_PYM_LEVELS],
                        void* dstUV[KX_VMFHL_PYM_LEVELS]) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.pym_calls;
    kx_vmfhl_pym_run& run = s.pym_last;
    run = kx_vmfhl_pym_run{};
    run.handle = handle;
    run.srcY = srcY;
    run.srcUV = srcUV;
    for (int i = 0; i < KX_VMFHL_PYM_LEVELS; ++i) {
        run.dstY[i] = dstY != nullptr ? dstY[i] : nullptr;
        run.dstUV[i] = dstUV != nullptr ? dstUV[i] : nullptr;
    }
    if (attr != nullptr) std::memcpy(run.attr, attr, sizeof(run.attr));
    if (s.pym_open.count(handle) == 0) return KX_VMFHL_ERR_HANDLE;
    if (s.pym_code != 0) return s.pym_code;
    for (int i = 0; i < KX_VMFHL_PYM_LEVELS; ++i) {
        Mark(run.dstY[i]);
        Mark(run.dstUV[i]);
    }
    return 0;
}

int32_t pymDeinit(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pym_open.erase(handle) != 0 ? 0 : KX_VMFHL_ERR_HANDLE;
}

void kx_vmfhl_test_pym_init_result(int32_t device, int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (handle == 0) {
        s.pym_init_results.erase(device);
    } else {
        s.pym_init_results[device] = handle;
    }
}

int32_t kx_vmfhl_test_pym_init_devices(int32_t* devices, int32_t capacity) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int32_t count = static_cast<int32_t>(s.pym_init_devices.size());
    for (int32_t i = 0; i < count && i < capacity && devices != nullptr; ++i) devices[i] = s.pym_init_devices[i];
    return count;
}

void kx_vmfhl_test_pym_fail_process(int32_t code) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pym_code = code;
}

int32_t kx_vmfhl_test_pym_process_calls(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.pym_calls;
}

int32_t kx_vmfhl_test_pym_last_process(kx_vmfhl_pym_run* run) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.pym_calls == 0) return -1;
    if (run != nullptr) *run = s.pym_last;
    return 0;
}

int32_t kx_vmfhl_test_pym_open_count(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int32_t>(s.pym_open.size());
}
