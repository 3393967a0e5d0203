// Exported functions of values and the value builder.
#include "ffi_support.h"
#include "value.h"

using namespace kxrt4_model;

namespace {

Kxrt4Status StatusOf(const std::optional<Error>& e) { return e ? e->status : kOk; }

Kxrt4Status ShapeOut(Kxrt4ObjectHandle h, Kxrt4Array* out, bool dims) {
    return Getter<Value>(h, out, Kxrt4Array{nullptr, 0}, [dims](const Value& v, Kxrt4Array& r) {
        Value::Shape s = dims ? v.CurrentDims() : v.CurrentStrides();
        if (s.status != kOk) return s.status;
        r = Kxrt4Array{s.data, s.count};
        return kOk;
    });
}

}  // namespace

extern "C" {

KXRT4_API Kxrt4Status kxrt4ValueBuilderCreate(Kxrt4ObjectHandle variable, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (variable.object == 0) return kNullObject;
        Arc<Variable> share = Variable::FromHandle(variable);
        if (!share) return kInvalidArgument;
        *out = OwnedHandle(new ValueBuilder(*share));
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4ValueBuilderSetBuffer(Kxrt4ObjectHandle builder, Kxrt4ObjectHandle buffer) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0 || buffer.object == 0) return kNullObject;
        const fh::Held<ValueBuilder> b = fh::hold<ValueBuilder>(builder);
        const fh::Held<Buffer> held = fh::hold<Buffer>(buffer);
        if (!b || !held) return kInvalidArgument;
        return StatusOf(b->SetBuffer(*held));
    });
}

KXRT4_API Kxrt4Status kxrt4ValueBuilderSetTupleSubValue(Kxrt4ObjectHandle builder, uint64_t index,
                                                        Kxrt4ObjectHandle value) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0 || value.object == 0) return kNullObject;
        const fh::Held<ValueBuilder> b = fh::hold<ValueBuilder>(builder);
        const fh::Held<Value> held = fh::hold<Value>(value);
        if (!b || !held) return kInvalidArgument;
        return StatusOf(b->SetTupleSubValue(index, *held));
    });
}

KXRT4_API Kxrt4Status kxrt4ValueBuilderSetSubValue(Kxrt4ObjectHandle builder, uint64_t index,
                                                   Kxrt4ObjectHandle value) {
    return kxrt4ValueBuilderSetTupleSubValue(builder, index, value);
}

KXRT4_API Kxrt4Status kxrt4ValueBuilderSetTensorDims(Kxrt4ObjectHandle builder, const int64_t* dims,
                                                     uint64_t count) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0) return kNullObject;
        const fh::Held<ValueBuilder> b = fh::hold<ValueBuilder>(builder);
        if (!b) return kInvalidArgument;
        return StatusOf(b->SetTensorDims(dims, count));
    });
}

KXRT4_API Kxrt4Status kxrt4ValueBuilderSetTensorStrides(Kxrt4ObjectHandle builder, const int64_t* strides,
                                                        uint64_t count) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder.object == 0) return kNullObject;
        const fh::Held<ValueBuilder> b = fh::hold<ValueBuilder>(builder);
        if (!b) return kInvalidArgument;
        return StatusOf(b->SetTensorStrides(strides, count));
    });
}

KXRT4_API Kxrt4Status kxrt4ValueBuilderInto(Kxrt4ObjectHandle* builder, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (builder == nullptr) return kOk;
        CheckAligned(builder, 8);
        if (builder->object == 0) return kOk;
        fh::Taken<ValueBuilder> taken = fh::take_owned<ValueBuilder>(*builder);
        if (!taken) return kInvalidArgument;
        std::unique_ptr<ValueBuilder> owned = taken.keep();
        *builder = EmptyHandle();
        if (out == nullptr) return kOk;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        ValueBuilder::Built built = ValueBuilder::Into(std::move(owned));
        if (!built.value) return built.error.status;
        *out = OwnedHandle(built.value.release());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4ValueGetBuffer(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Value>(h, out, EmptyHandle(), [](const Value& v, Kxrt4ObjectHandle& r) {
        if (v.buffer == nullptr) return kNotFound;
        // A constant buffer is its memspace's: lent by it while it lives.
        const fh::Held<Memspace> owner =
            v.constant_memspace.object ? fh::hold(v.constant_memspace) : fh::Held<Memspace>();
        r = owner ? LentHandle(*owner, owner->constant_buffer.get()) : fh::make(v.buffer_ref, kKindBorrowed);
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4ValueGetNumSubValues(Kxrt4ObjectHandle h, uint64_t* out) {
    return CountOf(h, out, &Value::sub_values);
}

KXRT4_API Kxrt4Status kxrt4ValueGetSubValue(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return Getter<Value>(h, out, EmptyHandle(), [index](const Value& v, Kxrt4ObjectHandle& r) {
        if (index >= v.sub_value_refs.size()) return kInvalidArgument;
        r = fh::make(v.sub_value_refs[index], kKindBorrowed);
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4ValueGetTensorDims(Kxrt4ObjectHandle h, Kxrt4Array* out) { return ShapeOut(h, out, true); }

KXRT4_API Kxrt4Status kxrt4ValueGetTensorStrides(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return ShapeOut(h, out, false);
}

KXRT4_API Kxrt4Status kxrt4ValueDestroy(Kxrt4ObjectHandle* h) {
    return DestroyOwned<Value>(h);
}

}  // extern "C"
