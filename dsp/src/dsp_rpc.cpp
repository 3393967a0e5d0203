// The exported remote-call functions.
#include "kx_arm_rpc/kx_arm_rpc.h"

#include "config.h"
#include "dsp_log.h"
#include "engine.h"
#include "kx_qvx.h"

using vantor::dsp::Config;
using vantor::dsp::Engine;

namespace {

// A call on the engine of a process this one was forked from: its receive
// threads, channels and calls in flight are the parent's, and no answer
// would ever come here.
bool RefusedInAChild(const char* call) {
    if (!Engine::MadeElsewhere()) return false;
    DSP_LOGE("{} is refused: this process was forked after its parent started the DSP client, whose threads take "
             "the answers there; call the DSP in the parent, or in a process that starts its own",
             call);
    return true;
}

}  // namespace

extern "C" {

int32_t DSPRpc(kxQVXSysMem* spec, kxQVXSysMem* extra, vantor::qvx::QVXASyncCallBackOp* op,
               int32_t* rpcCtrlParam) {
    if (RefusedInAChild("DSPRpc")) return KX_QVX_ERR_API_USAGE;
    Engine& engine = Engine::GetIns();
    // A core whose channels were all held when the engine started takes one
    // that another process has let go since: the call is then sent on it.
    if (rpcCtrlParam != nullptr) {
        if (vantor::dsp::Client* client = engine.client(rpcCtrlParam[0])) client->LookForChannel();
    }
    return engine.Rpc(spec, extra, op, rpcCtrlParam);
}

int32_t DSPWait(vantor::qvx::QVXASyncCallBackOp** op, int32_t core) {
    if (op != nullptr) *op = nullptr;
    if (RefusedInAChild("DSPWait")) return KX_QVX_ERR_API_USAGE;
    return Engine::GetIns().Wait(op, core);
}

int32_t DSPWithdraw(vantor::qvx::QVXASyncCallBackOp* op, int32_t core) {
    if (RefusedInAChild("DSPWithdraw")) return KX_QVX_ERR_API_USAGE;
    return Engine::GetIns().Withdraw(op, core);
}

int32_t DSPMap(void* virAddr, uint64_t size, uint64_t* dspAddr, int32_t core_id) {
    return vantor::dsp::MapOnCores(Config::GetIns(), virAddr, size, dspAddr, core_id);
}

int32_t DSPUnmap(void* virAddr, int32_t core_id) {
    return vantor::dsp::UnmapOnCores(Config::GetIns(), virAddr, core_id);
}

}  // extern "C"
