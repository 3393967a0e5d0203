// Exported variable getters.
#include "ffi_support.h"
#include "variable.h"

using namespace kxrt4_model;

extern "C" {

KXRT4_API Kxrt4Status kxrt4VariableGetName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Variable>(h, out, kEmptyText, [](const Variable& v) { return v.name.c_str(); });
}

KXRT4_API Kxrt4Status kxrt4VariableGetDescription(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return OptionalBorrowed(h, out, &Variable::description);
}

KXRT4_API Kxrt4Status kxrt4VariableGetType(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Answer<Variable>(h, out, EmptyHandle(), [](const Variable& v) { return BorrowedHandle(v.type.get()); });
}

KXRT4_API Kxrt4Status kxrt4VariableGetTupleNumChildren(Kxrt4ObjectHandle h, uint64_t* out) {
    return Getter<Variable>(h, out, uint64_t{0}, [](const Variable& v, uint64_t& r) {
        if (v.GetType().kind != Type::Kind::Tuple) return kNotFound;
        r = v.children.size();
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4VariableGetTupleChild(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return SlotAt(h, index, out, &Variable::children);
}

KXRT4_API Kxrt4Status kxrt4VariableIsConstant(Kxrt4ObjectHandle h, uint8_t* out) {
    return Answer<Variable>(h, out, uint8_t{0},
                            [](const Variable& v) { return v.memspace && v.memspace->IsConstant() ? 1 : 0; });
}

KXRT4_API Kxrt4Status kxrt4VariableGetMemspace(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Variable>(h, out, EmptyHandle(), [](const Variable& v, Kxrt4ObjectHandle& r) {
        if (!v.memspace) return kNotFound;
        r = SlotHandle(v.memspace);
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4VariableGetOffsetInMemspace(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Variable>(h, out, uint64_t{0}, [](const Variable& v) { return v.offset; });
}

KXRT4_API Kxrt4Status kxrt4VariableGetInputSemantic(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<Variable>(h, out, 0, [](const Variable& v) { return static_cast<int32_t>(v.input_semantic); });
}

KXRT4_API Kxrt4Status kxrt4VariableGetResizerDestDims(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return Getter<Variable>(h, out, Kxrt4Array{nullptr, 0}, [](const Variable& v, Kxrt4Array& r) {
        if (v.input_semantic != InputSemantic::Resizer) {
            LogError("kxrt4_graph::variable", "Only resizer input variable can have resizer dest dims");
            return kInvalidArgument;
        }
        const auto& dims = v.resizer_dest_dims;
        r = Kxrt4Array{dims.empty() ? nullptr : dims.data(), dims.size()};
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4VariableGetDefiningSpecialOperator(Kxrt4ObjectHandle h, int32_t* out) {
    return Getter<Variable>(h, out, 0, [](const Variable& v, int32_t& r) {
        if (v.special_operator == 0) return kNotFound;
        r = v.special_operator;
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4VariableGetMaximumSize(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Variable>(h, out, uint64_t{0},
                            [](const Variable& v) { return v.MaximumSize().value_or(UINT64_MAX); });
}

KXRT4_API Kxrt4Status kxrt4VariableGetTensorDynamicInfo(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Variable>(h, out, EmptyHandle(), [](const Variable& v, Kxrt4ObjectHandle& r) {
        const Type& t = v.GetType();
        if (!t.IsTensor() || !t.tensor.dynamic_info) return kNotFound;
        r = LentHandle(t, &*t.tensor.dynamic_info);
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4VariableGetBatchRange(Kxrt4ObjectHandle h, Kxrt4BatchRange* out) {
    return Answer<Variable>(h, out, Kxrt4BatchRange{0, 0}, [](const Variable&) { return Kxrt4BatchRange{0, 1}; });
}

KXRT4_API Kxrt4Status kxrt4VariableGetBatchStride(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Variable>(h, out, uint64_t{0}, [](const Variable&) { return 0; });
}

KXRT4_API Kxrt4Status kxrt4VariableGetConstValue(Kxrt4ObjectHandle, void*) { return kNotImplemented; }

}  // extern "C"
