// The queue file's helpers that the identity files use as well.
#pragma once

#include <mqueue.h>

#include <string>

#include "relay/relay_util.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

// Logs the failure of what with errno's text.
void LogErrno(const char* what);

// Closes a queue's descriptor by plain close.
void CloseQueue(mqd_t queue);

// Removes the name when it still names that queue; a client's is logged.
void RemoveNameOf(const std::string& name, int access, const FileIdentity& held,
                  bool client = true);

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
