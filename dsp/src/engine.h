// The process-wide DSP engine: one IPC channel per DSP core, a receive
// thread per connected core that completes the ops the core answers, a
// monitor thread that fails the ops of a core that goes offline, the ops in
// flight with the number of the call each waits for, and this process's
// entries in the load tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client.h"
#include "config.h"
#include "dsp_loading.h"
#include "kx_qvx_sys.h"

namespace vantor::qvx {
class QVXASyncCallBackOp;
class Thread;
}  // namespace vantor::qvx

namespace vantor::dsp {

using KXDSPLogLevel = int32_t;

// The op handle of one call, the only word of a request that the firmware
// must bring back: the op's address in bits 0-47 and the call's number in
// bits 48-63, which no user-space address of a 64-bit Arm (or x86-64) Linux
// process has set. An op's object is used again for later calls, so the
// number is what tells an answer to an earlier call from the current one's.
inline constexpr int kOpHandleCallShift = 48;
inline constexpr uint64_t kOpHandleAddressMask = (uint64_t{1} << kOpHandleCallShift) - 1;
using OpCall = uint16_t;
static_assert(sizeof(void*) == 8 && sizeof(OpCall) * 8 == 64 - kOpHandleCallShift,
              "the call number fills the bits above a 64-bit process's addresses");

struct OpHandle {
    uint64_t address = 0;
    OpCall call = 0;
};

// False for an address with any of the call's bits set (a tagged pointer):
// such an op cannot be sent.
inline bool CanCarryCall(uint64_t address) { return (address & ~kOpHandleAddressMask) == 0; }
inline uint64_t EncodeOpHandle(OpHandle handle) {
    return handle.address | (static_cast<uint64_t>(handle.call) << kOpHandleCallShift);
}
inline OpHandle DecodeOpHandle(uint64_t word) {
    return OpHandle{word & kOpHandleAddressMask, static_cast<OpCall>(word >> kOpHandleCallShift)};
}

class Engine {
public:
    // The process-wide engine, started by the first call.
    static Engine& GetIns();

    explicit Engine(const Config& config);
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int Start();
    int Finish();
    int SetVDSPLogLevel(int core, KXDSPLogLevel level);
    int SetVDSPLogLevel(KXDSPLogLevel level);
    int CheckValid(int core);
    // Records a new call of the op (its address) on the core and returns the
    // call's number, which the request's op handle carries.
    OpCall RegisterOp(uint64_t op, int core);
    // Takes the op out whatever call it is in (a withdrawal).
    bool UnRegisterOp(uint64_t op, int core);
    // Takes the op out only while it is in that call: the answer to an
    // earlier use of the same object finds nothing.
    bool UnRegisterOp(uint64_t op, int core, OpCall call);
    void IncLoading(int core);
    void DecLoading(int core);
    void ReleaseDspOp(int core);
    int ConvertVdspError(int vdsp_code, int core);

    // The bodies of DSPRpc and DSPWait on this engine.
    int Rpc(kxQVXSysMem* spec, kxQVXSysMem* extra, qvx::QVXASyncCallBackOp* op,
            int32_t* rpc_ctrl_param);
    int Wait(qvx::QVXASyncCallBackOp** op, int core);
    // The body of DSPWithdraw.
    int Withdraw(qvx::QVXASyncCallBackOp* op, int core);

    const Config& config() const { return config_; }
    // The client and load record of a core, for inspection.
    Client* client(int core) const;
    DspLoading* loading(int core) const;
    bool has_recv_thread(int core) const;
    bool has_monitor_thread() const { return monitor_thread_ != nullptr; }
    size_t in_flight(int core);

private:
    void Recv(int core);
    void MonitorDsp();
    bool ValidCore(int core) const { return core >= 0 && core < core_num_; }

    Config config_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::shared_ptr<qvx::Thread> monitor_thread_;
    std::vector<std::shared_ptr<qvx::Thread>> recv_threads_;
    std::unique_ptr<std::atomic<bool>[]> offline_;
    std::atomic<bool> stop_{true};
    int32_t core_num_ = 0;
    std::vector<std::unique_ptr<DspLoading>> loadings_;
    std::mutex mutex_;
    // Per core: op address -> number of the call it waits for.
    std::vector<std::unordered_map<uint64_t, OpCall>> in_flight_;
    OpCall last_call_ = 0;  // under mutex_; numbers run 1-65535 and wrap to 1
};

// Map and unmap on the cores that core_id selects, for a record of
// core_num configured cores.
int MapOnCores(const Config& config, void* vir_addr, uint64_t size, uint64_t* dsp_addr,
               int32_t core_id);
int UnmapOnCores(const Config& config, void* vir_addr, int32_t core_id);

}  // namespace vantor::dsp
