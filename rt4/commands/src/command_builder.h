// The memory and run-time values a host binds to one node before the
// node's command is made: buffers by memspace, values by parameter variable.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "handle.hpp"
#include "any_error.hpp"
#include "command_error.h"
#include "node.h"
#include "value.h"

namespace kxrt4_cmd {

using kxrt4_model::Arc;
using kxrt4_model::Buffer;
using kxrt4_model::Memspace;
using kxrt4_model::Node;
using kxrt4_model::Value;
using kxrt4_model::Variable;

// A binding keyed by the object id of its memspace or variable.
struct MemspaceBinding {
    const Memspace* memspace;
    const Buffer* buffer;
};
struct ParameterBinding {
    const Variable* parameter;
    const Value* value;
};

class CommandBuilder : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::CommandBuilder> {
public:
    static std::unique_ptr<CommandBuilder> Create(Arc<Node> node);

    kxrt4::Result<void> BindBuffer(const Buffer& buffer);
    kxrt4::Result<void> BindBufferAt(size_t position, const Buffer& buffer);
    kxrt4::Result<void> BindValue(const Value& value);
    kxrt4::Result<void> BindValueAt(size_t position, const Value& value);
    kxrt4::Result<void> BindParameterValue(const Variable& parameter, const Value& value);
    void EnableSubmitEarlyByBufcnt() { submit_early_by_bufcnt = true; }

    // The buffer bound to a memspace, or null.
    const Buffer* BoundBuffer(const Memspace& memspace) const;

    // Bound objects are borrowed: the caller keeps them alive for the
    // builder and for the command made from it.
    std::vector<const Buffer*> hardware_perf_buffers;
    Arc<Node> node;
    std::unordered_map<uint64_t, MemspaceBinding> memspace_buffers;
    std::unordered_map<uint64_t, ParameterBinding> parameter_values;
    bool submit_early_by_bufcnt = false;
};

}  // namespace kxrt4_cmd
