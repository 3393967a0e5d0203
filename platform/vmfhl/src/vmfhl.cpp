#include "kx_vmfhl.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

struct State {
    std::mutex mutex;
    std::map<int32_t, int64_t> init_results;
    std::set<int64_t> open;
    int32_t process_code = 0;
    int32_t process_calls = 0;
    int64_t last_handle = 0;
    uint8_t last_descriptor[KX_VMFHL_GDC_DESCRIPTOR_LEN] = {};
};

State& Get() {
    static State state;
    return state;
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
    if (dstY != nullptr) *static_cast<uint8_t*>(dstY) = KX_VMFHL_DST_MARK;
    if (dstUV != nullptr) *static_cast<uint8_t*>(dstUV) = KX_VMFHL_DST_MARK;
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
