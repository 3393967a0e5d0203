// The exported remote-call functions.
#include "kx_arm_rpc/kx_arm_rpc.h"

#include "config.h"
#include "engine.h"

using vantor::dsp::Config;
using vantor::dsp::Engine;

extern "C" {

int32_t DSPRpc(kxQVXSysMem* spec, kxQVXSysMem* extra, vantor::qvx::QVXASyncCallBackOp* op,
               int32_t* rpcCtrlParam) {
    return Engine::GetIns().Rpc(spec, extra, op, rpcCtrlParam);
}

int32_t DSPWait(vantor::qvx::QVXASyncCallBackOp** op, int32_t core) {
    return Engine::GetIns().Wait(op, core);
}

int32_t DSPWithdraw(vantor::qvx::QVXASyncCallBackOp* op, int32_t core) {
    return Engine::GetIns().Withdraw(op, core);
}

int32_t DSPMap(void* virAddr, uint64_t size, uint64_t* dspAddr, int32_t core_id) {
    return vantor::dsp::MapOnCores(Config::GetIns(), virAddr, size, dspAddr, core_id);
}

int32_t DSPUnmap(void* virAddr, int32_t core_id) {
    return vantor::dsp::UnmapOnCores(Config::GetIns(), virAddr, core_id);
}

}  // extern "C"
