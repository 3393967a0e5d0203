// Stand-in of the DSP driver's core sessions and state descriptors. A state
// descriptor is the read end of a pipe; the driver keeps the write end and
// writes the 4-byte state word into it whenever a test changes the state.
#include "kx_vdsp_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <map>
#include <mutex>

namespace {

// The fault armed for one kind of call. A negative core matches any core, and the fault is spent
// once times has counted down to 0, whatever code still holds.
struct Fault {
    int32_t core = -1;
    int code = 0;
    uint32_t times = 0;
};

struct Cores {
    std::mutex mutex;
    std::array<uint32_t, KX_VDSP_CORE_NUM> state{KX_VDSP_STATE_RUNNING, KX_VDSP_STATE_RUNNING};
    std::array<int32_t, KX_VDSP_CORE_NUM> sessions{};
    // A write end of -1 marks a descriptor that was hung up; its entry stays, so the read end can
    // still be found and closed.
    std::array<std::map<int, int>, KX_VDSP_CORE_NUM> fds;  // read end -> write end
    std::array<Fault, KX_VDSP_CALL_COUNT> faults{};
    std::array<std::array<uint32_t, KX_VDSP_CORE_NUM>, KX_VDSP_CALL_COUNT> calls{};
};

Cores& cores() {
    static Cores* instance = new Cores();  // outlives every static user
    return *instance;
}

// Counts the call and answers an injected fault; 0 when none applies.
int Enter(Cores& c, kx_vdsp_test_call call, uint32_t core) {
    // An out-of-range core has no counter, but it still reaches the fault check: with a fault
    // armed for core -1, a call on core 5 returns the fault's code and uses up one of its times.
    if (core < KX_VDSP_CORE_NUM) ++c.calls[call][core];
    Fault& fault = c.faults[call];
    if (fault.times > 0 && (fault.core < 0 || static_cast<uint32_t>(fault.core) == core)) {
        --fault.times;
        return fault.code;
    }
    return 0;
}

}  // namespace

extern "C" {

int kx_vdsp_init(uint32_t core) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    // Runs before the argument check, so refused calls are counted too, and an injected failure
    // returns before the session count changes.
    if (int rc = Enter(c, KX_VDSP_CALL_INIT, core); rc != 0) return rc;
    if (core >= KX_VDSP_CORE_NUM) return KX_VDSP_ERR_INVAL;
    ++c.sessions[core];
    return KX_VDSP_OK;
}

int kx_vdsp_deinit(uint32_t core) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (int rc = Enter(c, KX_VDSP_CALL_DEINIT, core); rc != 0) return rc;
    // Sessions are counted, not flagged: two inits need two deinits, and a third deinit is refused
    // instead of taking the count below 0.
    if (core >= KX_VDSP_CORE_NUM || c.sessions[core] == 0) return KX_VDSP_ERR_INVAL;
    --c.sessions[core];
    return KX_VDSP_OK;
}

int kx_vdsp_get_status(uint32_t core, uint32_t* status) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (int rc = Enter(c, KX_VDSP_CALL_GET_STATUS, core); rc != 0) return rc;
    if (core >= KX_VDSP_CORE_NUM || status == nullptr) return KX_VDSP_ERR_INVAL;
    *status = c.state[core];
    return KX_VDSP_OK;
}

int kx_vdsp_get_fd(uint32_t core, int* fd) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (int rc = Enter(c, KX_VDSP_CALL_GET_FD, core); rc != 0) return rc;
    if (core >= KX_VDSP_CORE_NUM || fd == nullptr) return KX_VDSP_ERR_INVAL;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return KX_VDSP_ERR_NO_MEMORY;
    // Nothing is written to the new pipe here, so the current state has to be read with
    // kx_vdsp_get_status; the descriptor reports only later settings.
    c.fds[core][ends[0]] = ends[1];
    *fd = ends[0];
    return KX_VDSP_OK;
}

int kx_vdsp_close_fd(uint32_t core, int fd) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (core >= KX_VDSP_CORE_NUM) return KX_VDSP_ERR_INVAL;
    auto it = c.fds[core].find(fd);
    if (it == c.fds[core].end()) return KX_VDSP_ERR_INVAL;
    // After a hang-up the write end is already closed, and its number may since belong to another
    // open file.
    if (it->second >= 0) close(it->second);
    close(fd);
    c.fds[core].erase(it);
    return KX_VDSP_OK;
}

void kx_vdsp_test_set_state(uint32_t core, uint32_t state) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (core >= KX_VDSP_CORE_NUM) return;
    c.state[core] = state;
    for (auto& [read_end, write_end] : c.fds[core]) {
        if (write_end < 0) continue;
        const ssize_t n = write(write_end, &state, sizeof(state));
        (void)n;  // a full pipe only loses a stale notification
    }
}

void kx_vdsp_test_hangup(uint32_t core) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (core >= KX_VDSP_CORE_NUM) return;
    for (auto& [read_end, write_end] : c.fds[core]) {
        // With the write end closed, a reader gets the state words still in the pipe first, then
        // end of file.
        if (write_end >= 0) close(write_end);
        // Later state changes skip this entry, yet it counts as open until kx_vdsp_close_fd or a
        // reset.
        write_end = -1;
    }
}

void kx_vdsp_test_fail_call(kx_vdsp_test_call call, int32_t core, int code, uint32_t times) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (call < 0 || call >= KX_VDSP_CALL_COUNT) return;
    // Replaces whatever fault that kind of call had. With core 1 and times 2, the next two such
    // calls on core 1 fail, while calls on core 0 neither fail nor use it up.
    c.faults[call] = Fault{core, code, times};
}

uint32_t kx_vdsp_test_calls(kx_vdsp_test_call call, uint32_t core) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    if (call < 0 || call >= KX_VDSP_CALL_COUNT || core >= KX_VDSP_CORE_NUM) return 0;
    return c.calls[call][core];
}

int32_t kx_vdsp_test_sessions(uint32_t core) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    return core < KX_VDSP_CORE_NUM ? c.sessions[core] : 0;
}

uint32_t kx_vdsp_test_open_fds(uint32_t core) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    return core < KX_VDSP_CORE_NUM ? static_cast<uint32_t>(c.fds[core].size()) : 0;
}

void kx_vdsp_test_reset_cores(void) {
    Cores& c = cores();
    std::lock_guard lock(c.mutex);
    for (uint32_t core = 0; core < KX_VDSP_CORE_NUM; ++core) {
        for (auto& [read_end, write_end] : c.fds[core]) {
            if (write_end >= 0) close(write_end);
            // This closes the read ends callers were given, so they must not use or close those
            // numbers afterwards.
            close(read_end);
        }
        c.fds[core].clear();
        c.state[core] = KX_VDSP_STATE_RUNNING;
        c.sessions[core] = 0;
    }
    c.faults = {};
    c.calls = {};
}

}  // extern "C"
