#include "relay/client_session_hook.h"

namespace vantor::qvx {

// The relay client session sets itself up here once it exists in this
// library; until then a client only maps the service's counter.
void EnsureClientSession() {}

}  // namespace vantor::qvx
