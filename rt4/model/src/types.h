// Types of a loaded model's variables: scalars, tensors, tuples, arrays,
// memory blocks and strings, with quantization info.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "handle.hpp"
#include "memspace.h"
#include "model_support.h"

namespace kxrt4_model {

inline constexpr int64_t kDynamic = INT64_MIN;

class Type;

struct QuantInfo {
    const Type* element_type = nullptr;  // a process-wide scalar type (F32)
    std::vector<float> scales;
    std::vector<int32_t> zero_points;
    std::optional<uint64_t> channel_axis;  // absent: per tensor
    int32_t range_min = 0;
    int64_t range_end = 0;  // exclusive: max + 1 exceeds 32 bits at max = INT32_MAX
};

class Type : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Type> {
public:
    enum class Kind { Simple, Array, Memory, Tuple, String, Tensor };

    struct Tensor {
        std::optional<uint64_t> memory_size;
        std::optional<QuantInfo> quant_info;
        std::vector<int64_t> dims;
        std::vector<int64_t> strides;
        const Type* element_type = nullptr;
        std::optional<DynamicInfo> dynamic_info;
        int32_t encoding = KXRT4_TENSOR_ENCODING_DEFAULT;
        uint8_t flag = 1;  // 1 Normal, 0 Inst
    };

    static Type Simple(uint32_t tag);
    // Stops the process for a composite element tag other than Tensor.
    static Type Array(uint32_t element_tag, uint64_t length);
    static Type String(uint64_t length);
    static Type Memory();
    static Type Tuple(uint64_t num_children);
    static Type MakeTensor(Tensor tensor);

    Type CloneWithNewId() const;

    // Byte width of a tensor's element type; stops the process for an element
    // that is not a scalar.
    uint64_t ElementSize() const;
    std::optional<uint64_t> StaticSize() const;
    bool HasDynamicShape() const;
    bool IsTensor() const { return kind == Kind::Tensor; }
    uint32_t Tag() const;

    std::optional<Error> SetDims(const int64_t* dims, uint64_t count);
    std::optional<Error> SetStrides(const int64_t* strides, uint64_t count, uint64_t memspace_alignment);

    Kind kind = Kind::Simple;
    uint64_t id = 0;
    uint32_t simple_tag = 0;             // Simple
    const Type* element_type = nullptr;  // Array
    uint64_t length = 0;                 // Array, String
    uint64_t num_children = 0;           // Tuple
    Tensor tensor;                       // Tensor
};

// The process-wide type of a tag: a scalar, or the Tensor placeholder; none
// for the other composite tags and unknown values.
const Type* TypeForTag(uint32_t tag);
// Byte width of a scalar tag, 0 for others.
uint64_t ScalarByteWidth(uint32_t tag);
bool IsScalarTag(uint32_t tag);

}  // namespace kxrt4_model
