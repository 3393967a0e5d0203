// Where the task-id dispatcher of a relay client sets up the client session
// before it maps the service's counter.
#pragma once

namespace vantor::qvx {

void EnsureClientSession();

}  // namespace vantor::qvx
