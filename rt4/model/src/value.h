// The run-time instance of one variable: its buffer, its run-time dims and
// strides, and the values of a tuple's children; and the builder of values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "handle.hpp"
#include "memspace.h"
#include "model_support.h"
#include "types.h"
#include "variable.h"

namespace kxrt4_model {

class Value;

// The type of a builder or value: the variable's own type until dims or
// strides are set, then a private copy.
class ValueType {
public:
    explicit ValueType(const Type* shared) : type_(shared) {}
    const Type& Get() const { return *type_; }
    Type& MakePrivate();
    bool IsPrivate() const { return private_ != nullptr; }

private:
    const Type* type_;
    std::unique_ptr<Type> private_;
};

class ValueBuilder : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::ValueBuilder> {
public:
    // The variable stays alive through the model; the builder does not hold it.
    explicit ValueBuilder(const Variable& variable);

    std::optional<Error> SetBuffer(const Buffer& buffer);
    std::optional<Error> SetTupleSubValue(uint64_t index, const Value& value);
    std::optional<Error> SetTensorDims(const int64_t* dims, uint64_t count);
    std::optional<Error> SetTensorStrides(const int64_t* strides, uint64_t count);

    struct Built;
    static Built Into(std::unique_ptr<ValueBuilder> builder);

    ValueType type;
    std::vector<const Value*> slots;
    std::vector<fh::Ref<Value>> slot_refs;
    const Variable* variable;
    const Buffer* buffer = nullptr;
    // What the buffer's handle is made from: the buffer may be gone by then
    // (a constant one with its memspace).
    fh::Ref<Buffer> buffer_ref;
    fh::Ref<Memspace> constant_memspace;
    bool dims_set = false;
    bool strides_set = false;
};

class Value : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Value> {
public:
    explicit Value(ValueBuilder&& builder);

    // Writes the run-time dims and strides set through the builder into the
    // buffer of the memspace that holds them, once. Returns the buffer in use.
    struct Attached {
        const Buffer* buffer;
        Error error;
    };
    Attached AttachDynamicInfoBuffer(const Buffer& buffer);
    // What attaching `buffer` would answer, with nothing written: the buffer
    // it would use, or the error it would give.
    Attached CheckDynamicInfoBuffer(const Buffer& buffer) const;

    struct Shape {
        const int64_t* data = nullptr;
        uint64_t count = 0;
        Kxrt4Status status = kOk;
    };
    Shape CurrentDims() const { return Current(true); }
    Shape CurrentStrides() const { return Current(false); }
    // The strides as they read once `pending` is attached (null: as now).
    Shape StridesOnceAttached(const Buffer* pending) const;

    ValueType type;
    std::vector<const Value*> sub_values;
    std::vector<fh::Ref<Value>> sub_value_refs;
    const Variable* variable;
    const Buffer* buffer;
    fh::Ref<Buffer> buffer_ref;
    // Set when the buffer is its memspace's constant one, freed with it.
    fh::Ref<Memspace> constant_memspace;
    const Buffer* dynamic_info_buffer = nullptr;
    bool dims_set;
    bool strides_set;

private:
    Shape Current(bool dims) const { return Current(dims, dynamic_info_buffer); }
    Shape Current(bool dims, const Buffer* info_buffer) const;
    bool WritesDynamicInfo() const;
};

struct ValueBuilder::Built {
    std::unique_ptr<Value> value;
    Error error;
};

}  // namespace kxrt4_model
