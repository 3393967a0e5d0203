// Exported type getters and the type table.
#include "ffi_support.h"
#include "types.h"

using namespace kxrt4_model;

namespace {

// The result points into the vector itself, so it is valid only while the type lives and its list
// is not resized. An empty list is given as a null pointer, since data() of an empty vector may be
// non-null.
Kxrt4Array ArrayOf(const std::vector<int64_t>& values) {
    return Kxrt4Array{values.empty() ? nullptr : values.data(), values.size()};
}

}  // namespace

extern "C" {

KXRT4_API Kxrt4Status kxrt4TypeGetTag(Kxrt4ObjectHandle h, int32_t* out) {
    // The cast keeps the tag's bits, and TypeTableForTag casts back, so a tag obtained here can be
    // used for a lookup there.
    return Answer<Type>(h, out, -1, [](const Type& t) { return static_cast<int32_t>(t.Tag()); });
}

KXRT4_API Kxrt4Status kxrt4TypeGetQuantizationMethod(Kxrt4ObjectHandle h, int32_t* out) {
    return Getter<Type>(h, out, 0, [](const Type& t, int32_t& r) {
        if (!t.IsTensor()) return kInvalidArgument;
        // The answer depends on whether quantization info is present, not on what it contains.
        r = t.tensor.quant_info ? KXRT4_QUANTIZATION_METHOD_DEFAULT : KXRT4_QUANTIZATION_METHOD_NONE;
        return kOk;
    });
}

// A non-tensor gives kInvalidArgument, while a tensor without quantization info gives kNotFound,
// so callers can tell the two apart. The scale and zero point arrays are not copied: they point
// into the type and live as long as it does.
KXRT4_API Kxrt4Status kxrt4TypeGetDefaultQuantizationInfo(Kxrt4ObjectHandle h, Kxrt4DefaultQuantizationInfo* out) {
    Kxrt4DefaultQuantizationInfo empty{};
    empty.channel_axis = INT32_MIN;
    return Getter<Type>(h, out, empty, [](const Type& t, Kxrt4DefaultQuantizationInfo& r) {
        if (!t.IsTensor()) return kInvalidArgument;
        if (!t.tensor.quant_info) return kNotFound;
        const QuantInfo& q = *t.tensor.quant_info;
        // An axis of -1 reports per-tensor quantization, distinct from the INT32_MIN in the empty
        // answer.
        int32_t axis = -1;
        if (q.channel_axis) {
            // Checked before narrowing, as a larger axis could turn negative and be mistaken for
            // the per-tensor mark.
            if (*q.channel_axis > static_cast<uint64_t>(INT32_MAX)) Fatal("channel axis beyond the 32-bit range");
            axis = static_cast<int32_t>(*q.channel_axis);
        }
        Kxrt4DefaultQuantizationInfo info{};
        info.element_type = q.element_type ? BorrowedHandle(q.element_type) : EmptyHandle();
        info.scales = q.scales.empty() ? nullptr : q.scales.data();
        info.num_scales = q.scales.size();
        info.zero_points = q.zero_points.empty() ? nullptr : q.zero_points.data();
        info.num_zero_points = q.zero_points.size();
        info.channel_axis = axis;
        info.range_min = q.range_min;
        // The stored end is exclusive and 64-bit, so the subtraction comes before the cast:
        // 2147483648 becomes 2147483647, which fits.
        info.range_max = static_cast<int32_t>(q.range_end - 1);
        r = info;
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4TypeGetTensorElementType(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Type>(h, out, EmptyHandle(), [](const Type& t, Kxrt4ObjectHandle& r) {
        if (!t.IsTensor()) return kInvalidArgument;
        r = BorrowedHandle(t.tensor.element_type);
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4TypeGetTensorEncoding(Kxrt4ObjectHandle h, int32_t* out) {
    return Getter<Type>(h, out, 0, [](const Type& t, int32_t& r) {
        if (!t.IsTensor()) return kInvalidArgument;
        r = t.tensor.encoding;
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4TypeGetTensorDims(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return Getter<Type>(h, out, Kxrt4Array{nullptr, 0}, [](const Type& t, Kxrt4Array& r) {
        if (!t.IsTensor()) return kInvalidArgument;
        // Dimensions that are still dynamic appear as INT64_MIN in the returned array.
        r = ArrayOf(t.tensor.dims);
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4TypeGetTensorStrides(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return Getter<Type>(h, out, Kxrt4Array{nullptr, 0}, [](const Type& t, Kxrt4Array& r) {
        if (!t.IsTensor()) return kInvalidArgument;
        r = ArrayOf(t.tensor.strides);
        return kOk;
    });
}

// Unlike the tensor getter above, this accepts arrays as well and answers kNotFound for the other
// kinds. Arrays and tensors keep their element type in different fields, hence the two branches.
KXRT4_API Kxrt4Status kxrt4TypeGetElementType(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Type>(h, out, EmptyHandle(), [](const Type& t, Kxrt4ObjectHandle& r) {
        if (t.kind == Type::Kind::Array) {
            r = BorrowedHandle(t.element_type);
        } else if (t.kind == Type::Kind::Tensor) {
            r = BorrowedHandle(t.tensor.element_type);
        } else {
            return kNotFound;
        }
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4TypeGetArrayNumElements(Kxrt4ObjectHandle h, uint64_t* out) {
    return Getter<Type>(h, out, uint64_t{0}, [](const Type& t, uint64_t& r) {
        // Strings use the same length field, so without this test a string's length would pass for
        // an element count.
        if (t.kind != Type::Kind::Array) return kInvalidArgument;
        r = t.length;
        return kOk;
    });
}

// Looks up a process-wide type. The output is emptied before the search, so an unknown tag or a
// composite tag other than Tensor leaves an empty handle along with kNotFound. The handle is
// borrowed from a type that is never freed.
static Kxrt4Status TypeTableForTag(int32_t tag, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        const Type* type = TypeForTag(static_cast<uint32_t>(tag));
        if (type == nullptr) return kNotFound;
        *out = BorrowedHandle(type);
        return kOk;
    });
}

const Kxrt4TypeIapi KXRT4_TYPE_IAPI = {TypeTableForTag};

}  // extern "C"
