/*
 * Assembles runtime values for model variables and ties them to buffers. A ValueBuilder starts
 * from the variable's declared type, collects a buffer, tuple parts and concrete dims or strides,
 * and Into checks completeness before moving its state into a Value. Changed shapes go into a
 * private clone of the type. If the declared type has dynamic info, attaching a buffer writes the
 * shapes that were set into it, and Current can read shapes back from there.
 */
#include "value.h"

#include <cstring>

#include "errors.hpp"

namespace kxrt4_model {
namespace {
constexpr const char* kValueTarget = "kxrt4_graph::value";
}

// Copy on write: the first call clones the shared type and redirects type_ to the clone; later
// calls return that same clone, so dims and strides set one after the other accumulate.
Type& ValueType::MakePrivate() {
    if (!private_) {
        private_ = std::make_unique<Type>(type_->CloneWithNewId());
        type_ = private_.get();
    }
    return *private_;
}

ValueBuilder::ValueBuilder(const Variable& v) : type(&v.GetType()), variable(&v) {
    if (type.Get().kind == Type::Kind::Tuple) {
        if (type.Get().num_children == 0) Fatal("Number of sub types in tuple should > 0");
        // One null slot per child; Into uses the nulls to detect parts that were never set.
        slots.assign(type.Get().num_children, nullptr);
        slot_refs.assign(type.Get().num_children, {});
    }
    // A constant variable already has its data, so the buffer is filled in here. A later SetBuffer
    // then succeeds just for a buffer at the same address.
    if (v.memspace && v.memspace->IsConstant()) {
        buffer = v.memspace->constant_buffer.get();
        buffer_ref = fh::ref_of(*buffer);
        constant_memspace = fh::ref_of(*v.memspace);
    }
}

std::optional<Error> ValueBuilder::SetBuffer(const Buffer& b) {
    if (buffer == nullptr) {
        buffer = &b;
        buffer_ref = fh::ref_of(b);
        return std::nullopt;
    }
    // Buffers are compared by address, not by object. A second object at the same address is
    // accepted, but the first one stays in use.
    if (buffer->address == b.address) return std::nullopt;
    return MakeError(kInvalidArgument, kValueTarget, "Different buffer already set in value builder");
}

std::optional<Error> ValueBuilder::SetTupleSubValue(uint64_t index, const Value& value) {
    if (type.Get().kind != Type::Kind::Tuple)
        return MakeError(kInvalidArgument, kValueTarget, "Cannot add sub value to non-tuple type");
    if (index >= slots.size())
        return MakeError(kInvalidArgument, kValueTarget,
                         kxrt4::OutOfBoundError{index, 0, slots.size()}.to_string());
    // The pointer and its reference must be set at the same index. Setting a slot again replaces
    // the earlier part.
    slots[index] = &value;
    slot_refs[index] = fh::ref_of(value);
    return std::nullopt;
}

std::optional<Error> ValueBuilder::SetTensorDims(const int64_t* dims, uint64_t count) {
    // The clone is made before any change, because the type otherwise still belongs to the
    // variable and other users would see the new dims.
    Type& t = type.MakePrivate();
    if (!t.IsTensor()) return MakeError(kInvalidArgument, kValueTarget, "update_tensor_dims require tensor type");
    dims_set = true;
    return t.SetDims(dims, count);
}

std::optional<Error> ValueBuilder::SetTensorStrides(const int64_t* strides, uint64_t count) {
    Type& t = type.MakePrivate();
    if (!t.IsTensor())
        return MakeError(kInvalidArgument, kValueTarget, "update_tensor_strides require tensor type");
    strides_set = true;
    // Without a memspace an alignment of 1 makes the first stride check always pass, leaving the
    // bus word check, and avoids the stop on 0.
    const uint64_t alignment = variable->memspace ? variable->memspace->alignment : 1;
    return t.SetStrides(strides, count, alignment);
}

// Takes ownership of the builder, so it is gone after a failure too. A buffer is demanded only
// when the variable has a memspace.
ValueBuilder::Built ValueBuilder::Into(std::unique_ptr<ValueBuilder> b) {
    if (b->buffer == nullptr && b->variable->memspace)
        return {nullptr, MakeError(kInvalidArgument, kValueTarget, "Buffer not set for value that requires it")};
    for (const Value* slot : b->slots)
        if (slot == nullptr) return {nullptr, MakeError(kInvalidArgument, kValueTarget, "There is an unset sub value")};
    return {std::make_unique<Value>(std::move(*b)), {}};
}

Value::Value(ValueBuilder&& b)
    : type(std::move(b.type)),
      sub_values(std::move(b.slots)),
      sub_value_refs(std::move(b.slot_refs)),
      variable(b.variable),
      buffer(b.buffer),
      buffer_ref(b.buffer_ref),
      constant_memspace(b.constant_memspace),
      dims_set(b.dims_set),
      strides_set(b.strides_set) {}

// The place for the shapes comes from the variable's declared type, while the numbers come from
// the value's own type, so both must be tensors.
bool Value::WritesDynamicInfo() const {
    const Type& declared = variable->GetType();
    return (dims_set || strides_set) && type.Get().IsTensor() && declared.IsTensor() && declared.tensor.dynamic_info;
}

Value::Attached Value::CheckDynamicInfoBuffer(const Buffer& b) const {
    // A buffer attached earlier wins; the caller sees this by comparing the returned pointer with
    // its own.
    if (dynamic_info_buffer != nullptr) return {dynamic_info_buffer, {}};
    if (WritesDynamicInfo()) {
        const Type& own = type.Get();
        const DynamicInfo& info = *variable->GetType().tensor.dynamic_info;
        auto fits = [&b](uint64_t offset, const std::vector<int64_t>& values) {
            const uint64_t bytes = values.size() * sizeof(int64_t);
            // Comparing with the remaining space avoids overflow in offset + bytes. In a 64-byte
            // buffer at offset 48, two entries (16 bytes) fit and three (24 bytes) do not.
            return offset <= b.size && bytes <= b.size - offset;
        };
        if (dims_set && !fits(info.shape_offset, own.tensor.dims))
            return {nullptr, MakeError(kInvalidArgument, kValueTarget, "Dynamic info of shape is out of range")};
        if (strides_set && !fits(info.stride_offset, own.tensor.strides))
            return {nullptr, MakeError(kInvalidArgument, kValueTarget, "Dynamic info of stride is out of range")};
    }
    return {&b, {}};
}

Value::Attached Value::AttachDynamicInfoBuffer(const Buffer& b) {
    // Both areas are checked before either is written, so a refused binding
    // leaves the buffer as it was.
    auto checked = CheckDynamicInfoBuffer(b);
    // Covers both a failed check and another buffer attached before; neither may be written to.
    if (checked.buffer != &b) return checked;
    if (WritesDynamicInfo()) {
        const Type& own = type.Get();
        const DynamicInfo& info = *variable->GetType().tensor.dynamic_info;
        auto write = [&b](uint64_t offset, const std::vector<int64_t>& values) {
            const uint64_t bytes = values.size() * sizeof(int64_t);
            // An empty vector may have a null data pointer, which must not reach memcpy.
            if (bytes) std::memcpy(reinterpret_cast<void*>(b.address + offset), values.data(), bytes);
            // The clean has to follow the copy, so that it covers the bytes just written.
            if (!FlushShapeCacheEnabled()) NmuCacheClean(b.address + offset, bytes);
        };
        if (dims_set) write(info.shape_offset, own.tensor.dims);
        if (strides_set) write(info.stride_offset, own.tensor.strides);
    }
    // Recorded even if no shape was written, so the first buffer attached stays the one in use.
    dynamic_info_buffer = &b;
    return {dynamic_info_buffer, {}};
}

// Predicts the strides as they would be after attaching the pending buffer, without attaching it.
// An existing attachment, or no pending buffer, gives the current strides.
Value::Shape Value::StridesOnceAttached(const Buffer* pending) const {
    if (dynamic_info_buffer != nullptr || pending == nullptr) return CurrentStrides();
    // Strides the value sets are what attaching writes into the buffer; the
    // others are read from it.
    if (strides_set && WritesDynamicInfo()) return Current(false, nullptr);
    return Current(false, pending);
}

// With no info buffer the answer is the value's own list. Otherwise the entries are read in place
// from the buffer, and the own list supplies just the count. The returned pointer aliases one of
// the two, so it must not outlive them.
Value::Shape Value::Current(bool dims, const Buffer* info_buffer) const {
    const Type& own = type.Get();
    if (!own.IsTensor()) return {nullptr, 0, kInvalidArgument};
    const auto& list = dims ? own.tensor.dims : own.tensor.strides;
    if (info_buffer == nullptr) return {list.empty() ? nullptr : list.data(), list.size(), kOk};
    const Type& declared = variable->GetType();
    if (!declared.IsTensor() || !declared.tensor.dynamic_info) return {nullptr, 0, kInvalidArgument};
    const DynamicInfo& info = *declared.tensor.dynamic_info;
    const uint64_t address = info_buffer->address + (dims ? info.shape_offset : info.stride_offset);
    const uint64_t count = list.size();
    if (address == 0) return {nullptr, 0, kInvalidArgument};
    // Done before the pointer is handed out, so that the caller's reads do not meet stale cache
    // lines.
    if (!FlushShapeCacheEnabled()) NmuCacheInvalidate(address, count * sizeof(int64_t));
    return {count ? reinterpret_cast<const int64_t*>(address) : nullptr, count, kOk};
}

}  // namespace kxrt4_model
