#include "command_builder.h"

#include <fmt/format.h>

#include "command_error.h"
#include "errors.hpp"
#include "log.hpp"

namespace kxrt4_cmd {
namespace {

kxrt4::AnyError OutOfBound(kxrt4::Status status, uint64_t pos, uint64_t end,
                           kxrt4::source_location location = kxrt4::source_location::current()) {
    return Fail(status, kxrt4::OutOfBoundError{pos, 0, end}.to_string(), kCommandTarget, location);
}

}  // namespace

std::unique_ptr<CommandBuilder> CommandBuilder::Create(Arc<Node> node) {
    auto builder = std::make_unique<CommandBuilder>();
    builder->memspace_buffers.reserve(node->memspaces.size() + node->task_memspaces.size());
    builder->parameter_values.reserve(node->parameter_variables.size());
    builder->node = std::move(node);
    return builder;
}

const Buffer* CommandBuilder::BoundBuffer(const Memspace& memspace) const {
    auto it = memspace_buffers.find(memspace.unique_id);
    return it == memspace_buffers.end() ? nullptr : it->second.buffer;
}

kxrt4::Result<void> CommandBuilder::BindBuffer(const Buffer& buffer) {
    Arc<Memspace> memspace = buffer.memspace.Upgrade();
    if (!memspace)
        return Fail(kxrt4::Status::InvalidArgument,
                    "Invalid buffer for command binding whose memspace no longer exists");
    if (auto position = node->MemspaceIndex(*memspace)) return BindBufferAt(*position, buffer);
    for (const auto& perf : node->hardware_perf_memspaces) {
        if (perf->unique_id == memspace->unique_id) {
            hardware_perf_buffers.push_back(&buffer);
            return {};
        }
    }
    return Fail(kxrt4::Status::InvalidArgument,
                "Invalid buffer for command binding whose memspace has name of " + memspace->name);
}

kxrt4::Result<void> CommandBuilder::BindBufferAt(size_t position, const Buffer& buffer) {
    if (position >= node->memspaces.size())
        return OutOfBound(kxrt4::Status::InvalidArgument, position, node->memspaces.size());
    Arc<Memspace> memspace = buffer.memspace.Upgrade();
    const Memspace* at = node->memspaces[position].get();
    if (memspace.get() != at)
        return Fail(kxrt4::Status::InvalidArgument, fmt::format("buffer does not match memspace at {}", position));
    auto it = memspace_buffers.find(at->unique_id);
    if (it == memspace_buffers.end()) {
        memspace_buffers.emplace(at->unique_id, MemspaceBinding{at, &buffer});
        return {};
    }
    if (it->second.buffer->address == buffer.address) {
        it->second.buffer = &buffer;
        return {};
    }
    return Fail(kxrt4::Status::InvalidArgument,
                fmt::format("memspace {} has been already bounded with different buffer", position));
}

kxrt4::Result<void> CommandBuilder::BindValue(const Value& value) {
    auto it = node->variable_index.find(value.variable->id);
    if (it == node->variable_index.end())
        return Fail(kxrt4::Status::InvalidArgument,
                    "Invalid value for command binding whose variable has name of " + value.variable->name);
    return BindValueAt(it->second, value);
}

kxrt4::Result<void> CommandBuilder::BindValueAt(size_t position, const Value& value) {
    if (position >= node->parameter_variables.size())
        return OutOfBound(kxrt4::Status::InvalidArgument, position, node->parameter_variables.size());
    return BindParameterValue(*node->parameter_variables[position], value);
}

kxrt4::Result<void> CommandBuilder::BindParameterValue(const Variable& parameter, const Value& value) {
    if (parameter.id != value.variable->id)
        return Fail(kxrt4::Status::InvalidArgument,
                    fmt::format("The variable of value has name {}, expect {}", value.variable->name, parameter.name));
    if (value.buffer != nullptr) {
        // A buffer of a parameter without memspace has nowhere to go.
        if (!parameter.memspace)
            return Fail(kxrt4::Status::InvalidArgument,
                        "Parameter " + parameter.name + " has a buffer but no memspace to bind it to");
        auto it = memspace_buffers.find(parameter.memspace->unique_id);
        if (it == memspace_buffers.end()) {
            memspace_buffers.emplace(parameter.memspace->unique_id,
                                     MemspaceBinding{parameter.memspace.get(), value.buffer});
        } else if (it->second.buffer != value.buffer) {
            return Fail(kxrt4::Status::InvalidArgument,
                        "Memspace of parameter " + parameter.name + " has been already bounded with different buffer");
        }
    }
    auto it = parameter_values.find(parameter.id);
    if (it != parameter_values.end() && it->second.value != &value)
        KXRT4_LOG_WARN(kCommandTarget, "Parameter {} has been already bounded with different value", parameter.name);
    parameter_values[parameter.id] = ParameterBinding{&parameter, &value};

    const auto& children = parameter.children;
    for (size_t k = 0; k < value.sub_values.size(); ++k) {
        if (k >= children.size()) return OutOfBound(kxrt4::Status::InternalError, k, children.size());
        if (value.sub_values[k] == nullptr) continue;
        auto bound = BindParameterValue(*children[k], *value.sub_values[k]);
        if (!bound) return bound;
    }
    return {};
}

}  // namespace kxrt4_cmd
