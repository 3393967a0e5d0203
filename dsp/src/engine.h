// The process-wide DSP engine: one IPC channel per DSP core, a receive
// thread per connected core that completes the ops the core answers, a
// monitor thread that fails the ops of a core that goes offline, the calls
// in flight by their handles, and this process's entries in the load tables.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "client.h"
#include "config.h"
#include "dsp_loading.h"
#include "kx_qvx_sys.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
class QVXASyncCallBackOp;
class Thread;
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

namespace vantor::dsp {

using KXDSPLogLevel = int32_t;

// The op handle of one call, the only word of a request that the firmware
// must bring back: a number the engine gives each call, from 1 up, and maps
// back to the call's op while the call is in flight. No address goes to the
// firmware, so any op pointer (a tagged one too) can be sent, and a number
// never comes round while its engine lives (64 bits outlast a billion calls
// a second for centuries): the answer to an ended call finds nothing, however
// many calls of the same object came after it.
using OpHandle = uint64_t;

class Engine {
public:
    // The process-wide engine, started by the first call.
    static Engine& GetIns();
    // Whether the process-wide engine was made by another process: this one
    // was forked after its parent's first call, and none of the engine's
    // threads is here to take an answer.
    static bool MadeElsewhere();

    explicit Engine(const Config& config);
    ~Engine();
    // At the process's exit: the cores get their exit request, the
    // engine's threads are joined and its channels closed; the engine is
    // kept for a call still on its way, which finds the channels closed
    // and is refused with -700001.
    void EndAtExit();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Connects the cores and starts the threads. A thread that cannot start
    // (the host at its limit of threads) is started again by the next
    // request that needs it.
    int Start();
    int Finish();
    int SetVDSPLogLevel(int core, KXDSPLogLevel level);
    int SetVDSPLogLevel(KXDSPLogLevel level);
    int CheckValid(int core);
    // Records a new call of the op on the core and returns its handle. An op
    // still in flight on the core waits for this call only from now on.
    OpHandle RegisterOp(qvx::QVXASyncCallBackOp* op, int core);
    // Takes the op out whatever call it is in (a withdrawal).
    bool UnRegisterOp(qvx::QVXASyncCallBackOp* op, int core);
    // Takes out the call of that handle and gives its op; null when the call
    // is no longer in flight on the core.
    qvx::QVXASyncCallBackOp* TakeOp(OpHandle handle, int core);
    void IncLoading(int core);
    void DecLoading(int core);
    void ReleaseDspOp(int core);
    int ConvertVdspError(int vdsp_code, int core);

    // The bodies of DSPRpc and DSPWait on this engine.
    int Rpc(kxQVXSysMem* spec, kxQVXSysMem* extra, qvx::QVXASyncCallBackOp* op,
            int32_t* rpc_ctrl_param);
    int Wait(qvx::QVXASyncCallBackOp** op, int core);
    // The body of DSPWithdraw. With wait_for_answer_in_hand, an answer of
    // the op that the engine has taken in but not yet given to the op is
    // waited for before it returns (-200003 then): the caller knows that
    // no answer of a call made so far reaches the op afterwards.
    int Withdraw(qvx::QVXASyncCallBackOp* op, int core, bool wait_for_answer_in_hand = false);

    const Config& config() const { return config_; }
    // The client and load record of a core, for inspection.
    Client* client(int core) const;
    DspLoading* loading(int core) const;
    bool has_recv_thread(int core) const;
    bool has_monitor_thread() const;
    size_t in_flight(int core);
#ifdef KX_QVX_TEST_SEAMS
    // Test builds only: the engine's locks, for a test that holds them
    // across a fork.
    std::mutex& MutexForTest() { return mutex_; }
    std::mutex& ThreadsMutexForTest() { return threads_mutex_; }
#endif

private:
    // Marked by an engine thread's body as it ends: the exit waits for it
    // with a bound.
    struct ThreadEnd {
        std::mutex mutex;
        std::condition_variable ended_cv;
        bool ended = false;
        void Mark() {
            {
                std::lock_guard lock(mutex);
                ended = true;
            }
            ended_cv.notify_all();
        }
    };
    // At the exit: joins the thread once it ends within the bound, else
    // lets it go on to the process's end, said on the error output; false
    // then.
    static bool JoinAtExit(const std::shared_ptr<qvx::Thread>& thread, ThreadEnd* end, const char* what, int core);

    void Recv(int core);
    // Wait's body; in_hand marks the answered op until Delivered.
    int Receive(qvx::QVXASyncCallBackOp** op, int core, bool in_hand);
    void Delivered(qvx::QVXASyncCallBackOp* op, int core);
    void MonitorDsp();
    bool ValidCore(int core) const { return core >= 0 && core < core_num_; }
    // Under threads_mutex_: whether the thread runs now, started if it did
    // not yet.
    bool StartReceiver(int core);
    bool StartMonitor();
    // The threads a request to the core needs; 0, or -700001 with the
    // reason logged.
    int StartMissingThreads(int core);

    Config config_;
    std::vector<std::shared_ptr<Client>> clients_;
    // Guards the thread handles, which a request may fill after Start.
    mutable std::mutex threads_mutex_;
    std::shared_ptr<qvx::Thread> monitor_thread_;
    std::vector<std::shared_ptr<qvx::Thread>> recv_threads_;
    std::shared_ptr<ThreadEnd> monitor_end_;
    std::vector<std::shared_ptr<ThreadEnd>> recv_ends_;
    bool stopping_ = false;  // under threads_mutex_, from EndAtExit on
    std::unique_ptr<std::atomic<bool>[]> offline_;
    std::atomic<bool> stop_{true};
    int32_t core_num_ = 0;
    std::vector<std::unique_ptr<DspLoading>> loadings_;
    std::mutex mutex_;
    // The calls in flight on one core, by handle and by op.
    struct InFlight {
        std::unordered_map<OpHandle, qvx::QVXASyncCallBackOp*> ops;
        std::unordered_map<qvx::QVXASyncCallBackOp*, OpHandle> handles;
    };
    std::vector<InFlight> in_flight_;
    // Per core, the ops whose answer the engine's threads have taken in and
    // are giving to them, with their counts; under mutex_.
    std::vector<std::unordered_map<qvx::QVXASyncCallBackOp*, int>> in_hand_;
    std::condition_variable delivered_;
    OpHandle last_handle_ = 0;  // under mutex_
    // The process-wide engine, whose withdrawal the DSP schedule uses; read
    // at the exit, on a thread that may never have asked for the engine.
    std::atomic<bool> withdraws_for_schedule_{false};
};

// Map and unmap on the cores that core_id selects, for a record of
// core_num configured cores.
int MapOnCores(const Config& config, void* vir_addr, uint64_t size, uint64_t* dsp_addr,
               int32_t core_id);
int UnmapOnCores(const Config& config, void* vir_addr, int32_t core_id);

}  // namespace vantor::dsp
