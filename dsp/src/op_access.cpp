#include "op_access.h"

namespace vantor::dsp {

namespace {

// The platform core's op classes (QVXOp, QVXASyncCallBackOp) are not part of
// the library yet; until they are, an op is only carried by address and its
// completion reaches no one.
uint64_t NoTaskId(qvx::QVXASyncCallBackOp*) { return 0; }
std::string NoTaskDesc(qvx::QVXASyncCallBackOp*) { return "{}"; }
void NoErrorCode(qvx::QVXASyncCallBackOp*, int32_t) {}
void NoCallBack(qvx::QVXASyncCallBackOp*) {}

}  // namespace

OpAccess& Ops() {
    static OpAccess access{NoTaskId, NoTaskDesc, NoErrorCode, NoCallBack};
    return access;
}

}  // namespace vantor::dsp
