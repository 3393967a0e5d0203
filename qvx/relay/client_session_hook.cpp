/*
 * Forwards each free function to the one ClientSession singleton, so code that includes only the
 * hook's header does not pull in the session's own.
 */
#include "relay/client_session_hook.h"

#include "qvx/relay/client_session.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

bool EnsureClientSession() { return ClientSession::GetInstance().Served(); }

int32_t PostToService(QVXBaseTask* task) { return ClientSession::GetInstance().Post(task); }

bool WithdrawFromService(QVXBaseTask* task) { return ClientSession::GetInstance().Withdraw(task); }

void AwaitFromService(QVXBaseTask* task, const std::chrono::steady_clock::time_point* deadline) {
    // The deadline is handed on as it came, null included.
    ClientSession::GetInstance().AwaitResponse(task, deadline);
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
