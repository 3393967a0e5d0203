#include "kx_vmf.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "kx_mem.h"

static_assert(sizeof(kxn_vnode_image_group_s) == 1352);

namespace {

struct OutputBuffer {
    kx_mem_common_buf_t mem{};
    bool held = false;
};

struct Node {
    int32_t type = 0;
    int32_t hw_id = 0;
    int32_t ctx_id = 0;
    bool started = false;
    std::map<int32_t, std::vector<uint8_t>> attrs;  // by call
    std::vector<OutputBuffer> buffers;
    std::deque<int32_t> ready;
    int32_t width = 0;
    int32_t height = 0;
};

struct State {
    std::mutex mutex;
    std::condition_variable frame_ready;
    std::map<int64_t, Node> nodes;
    int64_t next_handle = 1;
    int64_t last_handle = 0;
    std::array<int32_t, KX_VMF_CALL_COUNT> fail{};
    std::array<int32_t, KX_VMF_CALL_COUNT> calls{};
    int32_t drop_frames = 0;
    bool has_frame = false;
    uint8_t last_frame[KXN_VNODE_FRAME_SIZE] = {};
};

State& Get() {
    static State* state = new State;  // outlives the static destructors of its callers
    return *state;
}

const char* CallName(kx_vmf_call call) {
    static const char* const names[KX_VMF_CALL_COUNT] = {
        "open", "set_attr", "set_ichn_attr", "set_ochn_attr", "set_ochn_buf_attr", "start",
        "stop", "close", "sendframe", "getframe", "releaseframe"};
    return names[call];
}

int32_t Trace(kx_vmf_call call, int64_t handle, int32_t result) {
    static const char* path = std::getenv("KX_VMF_TRACE");
    if (path == nullptr) return result;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %lld %d\n", CallName(call), static_cast<long long>(handle), result);
        std::fclose(file);
    }
    return result;
}

template <typename V>
V Field(const std::vector<uint8_t>& bytes, size_t offset) {
    V value{};
    if (bytes.size() >= offset + sizeof(value)) std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

void FreeBuffers(Node& node) {
    for (OutputBuffer& buffer : node.buffers) kx_mem_free_buf_with_vaddr(buffer.mem.virt_addr);
    node.buffers.clear();
    node.ready.clear();
}

// Counts the call and gives its injected code, or 0. Caller holds the mutex.
int32_t Enter(State& s, kx_vmf_call call) {
    ++s.calls[call];
    return s.fail[call];
}

int32_t SetRecord(kx_vmf_call call, int64_t handle, const void* attr, size_t size) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, call)) return Trace(call, handle, code);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return Trace(call, handle, KX_VMF_ERR_HANDLE);
    if (attr == nullptr) return Trace(call, handle, KX_VMF_ERR_ARGUMENT);
    if (it->second.started) return Trace(call, handle, KX_VMF_ERR_STATE);
    const auto* bytes = static_cast<const uint8_t*>(attr);
    it->second.attrs[call].assign(bytes, bytes + size);
    return Trace(call, handle, 0);
}

}  // namespace

int32_t kxn_vnode_open(int32_t type, int32_t hw_id, int32_t ctx_id, int64_t* handle) {
    // A slow first open, for the callers that give up waiting.
    static std::atomic<bool> first{true};
    if (first.exchange(false)) {
        if (const char* delay = std::getenv("KX_VMF_FIRST_OPEN_DELAY_MS")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
        }
    }
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_OPEN)) return Trace(KX_VMF_CALL_OPEN, 0, code);
    if (handle == nullptr || type != KXN_VNODE_TYPE_ISP || hw_id < 0) {
        return Trace(KX_VMF_CALL_OPEN, 0, KX_VMF_ERR_ARGUMENT);
    }
    const int64_t opened = s.next_handle++;
    Node& node = s.nodes[opened];
    node.type = type;
    node.hw_id = hw_id;
    node.ctx_id = ctx_id;
    s.last_handle = opened;
    *handle = opened;
    return Trace(KX_VMF_CALL_OPEN, opened, 0);
}

int32_t kxn_vnode_set_attr(int64_t handle, const void* attr) {
    return SetRecord(KX_VMF_CALL_SET_ATTR, handle, attr, KXN_VNODE_ATTR_SIZE);
}

int32_t kxn_vnode_set_ichn_attr(int64_t handle, int32_t chn, const void* attr) {
    if (chn != 0) return Trace(KX_VMF_CALL_SET_ICHN_ATTR, handle, KX_VMF_ERR_ARGUMENT);
    return SetRecord(KX_VMF_CALL_SET_ICHN_ATTR, handle, attr, KXN_VNODE_ICHN_ATTR_SIZE);
}

int32_t kxn_vnode_set_ochn_attr(int64_t handle, int32_t chn, const void* attr) {
    if (chn != 0) return Trace(KX_VMF_CALL_SET_OCHN_ATTR, handle, KX_VMF_ERR_ARGUMENT);
    return SetRecord(KX_VMF_CALL_SET_OCHN_ATTR, handle, attr, KXN_VNODE_OCHN_ATTR_SIZE);
}

int32_t kxn_vnode_set_ochn_buf_attr(int64_t handle, int32_t chn, const void* attr) {
    if (chn != 0) return Trace(KX_VMF_CALL_SET_OCHN_BUF_ATTR, handle, KX_VMF_ERR_ARGUMENT);
    return SetRecord(KX_VMF_CALL_SET_OCHN_BUF_ATTR, handle, attr, KXN_VNODE_OCHN_BUF_ATTR_SIZE);
}

int32_t kxn_vnode_start(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_START)) return Trace(KX_VMF_CALL_START, handle, code);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return Trace(KX_VMF_CALL_START, handle, KX_VMF_ERR_HANDLE);
    Node& node = it->second;
    // Every record must have been given before the node can run.
    if (node.started || node.attrs.size() != 4) return Trace(KX_VMF_CALL_START, handle, KX_VMF_ERR_STATE);
    const auto& record = node.attrs[KX_VMF_CALL_SET_ATTR];
    const auto& buffers = node.attrs[KX_VMF_CALL_SET_OCHN_BUF_ATTR];
    node.width = Field<int32_t>(record, 24);
    node.height = Field<int32_t>(record, 28);
    const int32_t count = Field<int32_t>(buffers, 8);
    const uint64_t flags = Field<uint64_t>(buffers, 0);
    if (node.width <= 0 || node.height <= 0 || count <= 0 || count > 64) {
        return Trace(KX_VMF_CALL_START, handle, KX_VMF_ERR_ARGUMENT);
    }
    const uint64_t size = static_cast<uint64_t>(node.width) * static_cast<uint64_t>(node.height) * 3 / 2;
    for (int32_t i = 0; i < count; ++i) {
        OutputBuffer buffer;
        if (kx_mem_alloc_com_buf(size, flags, &buffer.mem) != 0) {
            FreeBuffers(node);
            return Trace(KX_VMF_CALL_START, handle, KX_VMF_ERR_STATE);
        }
        node.buffers.push_back(buffer);
    }
    node.started = true;
    return Trace(KX_VMF_CALL_START, handle, 0);
}

int32_t kxn_vnode_stop(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_STOP)) return Trace(KX_VMF_CALL_STOP, handle, code);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return Trace(KX_VMF_CALL_STOP, handle, KX_VMF_ERR_HANDLE);
    // Stopping a stopped node changes nothing.
    it->second.started = false;
    it->second.ready.clear();
    return Trace(KX_VMF_CALL_STOP, handle, 0);
}

int32_t kxn_vnode_close(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_CLOSE)) return Trace(KX_VMF_CALL_CLOSE, handle, code);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return Trace(KX_VMF_CALL_CLOSE, handle, KX_VMF_ERR_HANDLE);
    FreeBuffers(it->second);
    s.nodes.erase(it);
    return Trace(KX_VMF_CALL_CLOSE, handle, 0);
}

int32_t kxn_vnode_sendframe(int64_t handle, int32_t chn, const void* frame) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_SENDFRAME)) return Trace(KX_VMF_CALL_SENDFRAME, handle, code);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return Trace(KX_VMF_CALL_SENDFRAME, handle, KX_VMF_ERR_HANDLE);
    if (chn != 0 || frame == nullptr) return Trace(KX_VMF_CALL_SENDFRAME, handle, KX_VMF_ERR_ARGUMENT);
    Node& node = it->second;
    if (!node.started) return Trace(KX_VMF_CALL_SENDFRAME, handle, KX_VMF_ERR_STATE);
    std::memcpy(s.last_frame, frame, sizeof(s.last_frame));
    s.has_frame = true;
    if (s.drop_frames > 0) {
        --s.drop_frames;
        return Trace(KX_VMF_CALL_SENDFRAME, handle, 0);
    }
    for (size_t i = 0; i < node.buffers.size(); ++i) {
        OutputBuffer& buffer = node.buffers[i];
        bool queued = false;
        for (int32_t r : node.ready) queued = queued || r == static_cast<int32_t>(i);
        if (buffer.held || queued) continue;
        auto* plane = reinterpret_cast<uint8_t*>(buffer.mem.virt_addr);
        plane[0] = KX_VMF_FRAME_MARK;
        plane[static_cast<uint64_t>(node.width) * static_cast<uint64_t>(node.height)] = KX_VMF_FRAME_MARK;
        node.ready.push_back(static_cast<int32_t>(i));
        s.frame_ready.notify_all();
        break;
    }
    return Trace(KX_VMF_CALL_SENDFRAME, handle, 0);
}

int32_t kxn_vnode_getframe_group(int64_t handle, int32_t chn, kxn_vnode_image_group_s* group, int32_t timeout_ms) {
    State& s = Get();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_GETFRAME)) return Trace(KX_VMF_CALL_GETFRAME, handle, code);
    if (chn != 0 || group == nullptr) return Trace(KX_VMF_CALL_GETFRAME, handle, KX_VMF_ERR_ARGUMENT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
    for (;;) {
        auto it = s.nodes.find(handle);
        if (it == s.nodes.end()) return Trace(KX_VMF_CALL_GETFRAME, handle, KX_VMF_ERR_HANDLE);
        Node& node = it->second;
        if (!node.ready.empty()) {
            const int32_t index = node.ready.front();
            node.ready.pop_front();
            OutputBuffer& buffer = node.buffers[static_cast<size_t>(index)];
            buffer.held = true;
            std::memset(group, 0, sizeof(*group));
            group->index = index;
            group->width = node.width;
            group->height = node.height;
            group->stride = node.width;
            const uint64_t luma = static_cast<uint64_t>(node.width) * static_cast<uint64_t>(node.height);
            group->vir_addr[0] = buffer.mem.virt_addr;
            group->vir_addr[1] = buffer.mem.virt_addr + luma;
            group->phy_addr[0] = buffer.mem.phys_addr;
            group->phy_addr[1] = buffer.mem.phys_addr + luma;
            return Trace(KX_VMF_CALL_GETFRAME, handle, 0);
        }
        if (s.frame_ready.wait_until(lock, deadline) == std::cv_status::timeout) {
            auto again = s.nodes.find(handle);
            if (again == s.nodes.end() || again->second.ready.empty()) {
                return Trace(KX_VMF_CALL_GETFRAME, handle, KX_VMF_ERR_TIMEOUT);
            }
        }
    }
}

int32_t kxn_vnode_releaseframe_group(int64_t handle, int32_t chn, const kxn_vnode_image_group_s* group) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (int32_t code = Enter(s, KX_VMF_CALL_RELEASEFRAME)) return Trace(KX_VMF_CALL_RELEASEFRAME, handle, code);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return Trace(KX_VMF_CALL_RELEASEFRAME, handle, KX_VMF_ERR_HANDLE);
    if (chn != 0 || group == nullptr) return Trace(KX_VMF_CALL_RELEASEFRAME, handle, KX_VMF_ERR_ARGUMENT);
    Node& node = it->second;
    if (group->index < 0 || static_cast<size_t>(group->index) >= node.buffers.size()) {
        return Trace(KX_VMF_CALL_RELEASEFRAME, handle, KX_VMF_ERR_ARGUMENT);
    }
    OutputBuffer& buffer = node.buffers[static_cast<size_t>(group->index)];
    if (!buffer.held || buffer.mem.virt_addr != group->vir_addr[0]) {
        return Trace(KX_VMF_CALL_RELEASEFRAME, handle, KX_VMF_ERR_ARGUMENT);
    }
    buffer.held = false;
    return Trace(KX_VMF_CALL_RELEASEFRAME, handle, 0);
}

void kx_vmf_test_fail(kx_vmf_call call, int32_t code) {
    if (call < 0 || call >= KX_VMF_CALL_COUNT) return;
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail[call] = code;
}

void kx_vmf_test_drop_frames(int32_t count) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.drop_frames = count;
}

void kx_vmf_test_reset(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail.fill(0);
    s.calls.fill(0);
    s.drop_frames = 0;
}

int32_t kx_vmf_test_calls(kx_vmf_call call) {
    if (call < 0 || call >= KX_VMF_CALL_COUNT) return 0;
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls[call];
}

int32_t kx_vmf_test_open_count(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<int32_t>(s.nodes.size());
}

int32_t kx_vmf_test_open_args(int64_t handle, int32_t* type, int32_t* hw_id, int32_t* ctx_id) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return -1;
    if (type != nullptr) *type = it->second.type;
    if (hw_id != nullptr) *hw_id = it->second.hw_id;
    if (ctx_id != nullptr) *ctx_id = it->second.ctx_id;
    return 0;
}

int32_t kx_vmf_test_attr(int64_t handle, kx_vmf_call call, void* out, int32_t size) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end() || out == nullptr || size < 0) return -1;
    auto record = it->second.attrs.find(call);
    if (record == it->second.attrs.end()) return -1;
    const size_t n = std::min(record->second.size(), static_cast<size_t>(size));
    std::memcpy(out, record->second.data(), n);
    return 0;
}

int32_t kx_vmf_test_last_frame(uint8_t out[KXN_VNODE_FRAME_SIZE]) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.has_frame) return -1;
    std::memcpy(out, s.last_frame, KXN_VNODE_FRAME_SIZE);
    return 0;
}

int32_t kx_vmf_test_held_frames(int64_t handle) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.nodes.find(handle);
    if (it == s.nodes.end()) return -1;
    int32_t held = 0;
    for (const OutputBuffer& buffer : it->second.buffers) held += buffer.held ? 1 : 0;
    return held;
}

int64_t kx_vmf_test_last_handle(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.last_handle;
}
