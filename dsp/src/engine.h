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
    // Records a new call of the op on the core and returns its number, which
    // the request carries and its answer must bring back.
    uint64_t RegisterOp(uint64_t op, int core);
    // Takes the op out whatever call it is in (a withdrawal).
    bool UnRegisterOp(uint64_t op, int core);
    // Takes the op out only while it is in that call: the answer to an
    // earlier use of the same object finds nothing.
    bool UnRegisterOp(uint64_t op, int core, uint64_t call);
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
    // Per core: op handle -> number of the call it waits for.
    std::vector<std::unordered_map<uint64_t, uint64_t>> in_flight_;
    uint64_t last_call_ = 0;  // under mutex_; numbers start at 1
};

// Map and unmap on the cores that core_id selects, for a record of
// core_num configured cores.
int MapOnCores(const Config& config, void* vir_addr, uint64_t size, uint64_t* dsp_addr,
               int32_t core_id);
int UnmapOnCores(const Config& config, void* vir_addr, int32_t core_id);

}  // namespace vantor::dsp
