// Small in-memory nodes, buffers and values for the command tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "command.h"
#include "model_fixture.h"

namespace kxrt4_cmd::testing {

using namespace kxrt4_model;
using namespace kxrt4_model::testing;

// Host memory standing in for a caller's NMU block, page aligned.
class HostBlock {
public:
    explicit HostBlock(size_t size) : size_(size), data_(std::aligned_alloc(4096, RoundUp(size))) {
        std::memset(data_, 0, RoundUp(size));
    }
    ~HostBlock() { std::free(data_); }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    uint64_t address() const { return reinterpret_cast<uint64_t>(data_); }
    uint8_t* bytes() const { return static_cast<uint8_t*>(data_); }
    size_t size() const { return size_; }

private:
    static size_t RoundUp(size_t n) { return (n + 4095) / 4096 * 4096; }
    size_t size_;
    void* data_;
};

inline std::unique_ptr<Buffer> BufferOver(const Arc<Memspace>& memspace, const HostBlock& block,
                                          uint64_t offset = 0) {
    EnsureTestMarch();
    auto made = CreateBuffer(memspace, block.address() + offset, std::nullopt);
    if (!made.buffer) ADD_FAILURE() << made.error.message;
    return std::move(made.buffer);
}

inline std::unique_ptr<Value> ValueOf(const Variable& variable, const Buffer* buffer = nullptr,
                                      std::vector<const Value*> sub_values = {}) {
    auto builder = std::make_unique<ValueBuilder>(variable);
    if (buffer) {
        auto error = builder->SetBuffer(*buffer);
        if (error) ADD_FAILURE() << error->message;
    }
    for (size_t k = 0; k < sub_values.size(); ++k) {
        auto error = builder->SetTupleSubValue(k, *sub_values[k]);
        if (error) ADD_FAILURE() << error->message;
    }
    auto built = ValueBuilder::Into(std::move(builder));
    if (!built.value) ADD_FAILURE() << built.error.message;
    return std::move(built.value);
}

inline Arc<Node> MakeNodeFrom(Node::Record record) {
    auto made = Node::Make(std::move(record));
    if (!made.node) ADD_FAILURE() << made.error.message;
    return made.node;
}

}  // namespace kxrt4_cmd::testing
