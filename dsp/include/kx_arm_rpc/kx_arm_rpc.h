// Remote calls to the DSP cores: an op's call goes to one DSP core as an
// 80-byte request and its 64-byte answer completes the op on the engine's
// receive thread of that core.
#pragma once

#include <cstdint>

#include "kx_qvx_sys.h"
#include "qvx/utils/qvx_layout.h"

#define KX_ARM_RPC_API __attribute__((visibility("default")))

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
class QVXASyncCallBackOp;
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

extern "C" {

// In a child forked after its parent's first call of the DSP, DSPRpc,
// DSPWait and DSPWithdraw are refused at once with -100002: the engine's
// threads that take the answers are the parent's.

// Sends op's call to core rpcCtrlParam[0] and returns without waiting.
// rpcCtrlParam: running core, command (op id), priority, custom id. spec and
// extra may be null; their first word is the DSP address word from DSPMap.
KX_ARM_RPC_API int32_t DSPRpc(kxQVXSysMem* spec, kxQVXSysMem* extra,
                              vantor::qvx::QVXASyncCallBackOp* op, int32_t* rpcCtrlParam);

// Withdraws op's outstanding call on core, for a caller that stops waiting
// for its answer: an answer that still comes is dropped without touching
// op. 0 when withdrawn; -200003 when no call of op is outstanding there
// (its answer may be completing op right now); -100001 for a null op or
// a core outside the configured ones.
KX_ARM_RPC_API int32_t DSPWithdraw(vantor::qvx::QVXASyncCallBackOp* op, int32_t core);

// Receives at most one answer of core within the reply time-out; *op gets
// the completed op or null. The answer's code, or an error.
KX_ARM_RPC_API int32_t DSPWait(vantor::qvx::QVXASyncCallBackOp** op, int32_t core);

// Maps [virAddr, virAddr + size) for core_id (-1: every configured core) and
// stores the DSP address word (core 0 in bits 0-31, core 1 in bits 32-63).
// A fork waits for the calls of these into the DSP driver under way on
// other threads, so that a forked child maps and unmaps with the driver's
// locks free. A host's own calls of the driver (kx_vdsp.h) are not waited
// for: one under way on another thread at a fork leaves the driver's lock
// held in the child, whose maps then wait for good.
KX_ARM_RPC_API int32_t DSPMap(void* virAddr, uint64_t size, uint64_t* dspAddr, int32_t core_id);

// Removes the mappings DSPMap made for virAddr on the cores of core_id.
KX_ARM_RPC_API int32_t DSPUnmap(void* virAddr, int32_t core_id);

}  // extern "C"
