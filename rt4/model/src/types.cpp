/*
 * Builds the model's types, computes their tags and sizes, and updates tensor shapes. Scalar types
 * and the Tensor placeholder are created once per process and shared by pointer, so array types
 * refer to them without owning them. The factories and CloneWithNewId give each new object its own
 * id. Shape updates keep the rank fixed, and StaticSize answers with no value where the layout
 * does not determine a size.
 */
#include "types.h"

#include <array>
#include <mutex>

namespace kxrt4_model {
namespace {

constexpr const char* kTypesTarget = "kxrt4_graph::types";

// Tensor has to stay at index 0: IsScalarTag starts its search at 1 to leave it out, while
// TypeForTag searches the whole table.
constexpr std::array<uint32_t, 17> kProcessWideTags = {
    KXRT4_TYPE_TAG_TENSOR, KXRT4_TYPE_TAG_SI4X2, KXRT4_TYPE_TAG_SI8,     KXRT4_TYPE_TAG_UI8,
    KXRT4_TYPE_TAG_BOOL,   KXRT4_TYPE_TAG_F16,   KXRT4_TYPE_TAG_VPU_BF16, KXRT4_TYPE_TAG_SI16,
    KXRT4_TYPE_TAG_UI16,   KXRT4_TYPE_TAG_F32,   KXRT4_TYPE_TAG_VPU_F32, KXRT4_TYPE_TAG_SI32,
    KXRT4_TYPE_TAG_SI32_BIG_ENDIAN, KXRT4_TYPE_TAG_UI32, KXRT4_TYPE_TAG_F64, KXRT4_TYPE_TAG_SI64,
    KXRT4_TYPE_TAG_UI64,
};

std::string JoinList(const int64_t* values, uint64_t count) {
    std::string text = "[";
    for (uint64_t i = 0; i < count; ++i) {
        if (i) text += ", ";
        text += std::to_string(values[i]);
    }
    return text + "]";
}

}  // namespace

bool IsScalarTag(uint32_t tag) {
    for (size_t i = 1; i < kProcessWideTags.size(); ++i)
        if (kProcessWideTags[i] == tag) return true;
    return false;
}

// Bits 16 to 23 of a scalar tag carry its width in bytes, so a tag with 0x04 in that byte yields
// 4. The membership test comes first because those bits of another tag would be read as a width
// too.
uint64_t ScalarByteWidth(uint32_t tag) { return IsScalarTag(tag) ? (tag >> 16) & 0xFF : 0; }

// Entry i of the tag table, of the once flags and of the type pointers belong together. The first
// request for a tag creates its type, also when several threads ask at once; later requests return
// the same pointer. The types are never freed, so borrowed pointers to them stay valid for the
// life of the process.
const Type* TypeForTag(uint32_t tag) {
    static std::array<std::once_flag, kProcessWideTags.size()> once;
    static std::array<const Type*, kProcessWideTags.size()> types{};
    for (size_t i = 0; i < kProcessWideTags.size(); ++i) {
        if (kProcessWideTags[i] != tag) continue;
        std::call_once(once[i], [i] { types[i] = new Type(Type::Simple(kProcessWideTags[i])); });
        return types[i];
    }
    return nullptr;
}

Type Type::Simple(uint32_t tag) {
    Type t;
    t.kind = Kind::Simple;
    t.id = NextObjectId();
    t.simple_tag = tag;
    return t;
}

Type Type::Array(uint32_t element_tag, uint64_t length) {
    const Type* element = TypeForTag(element_tag);
    // The Tensor placeholder has a table entry and so a non-null pointer, which is why its tag
    // needs a test of its own.
    if (element == nullptr || element_tag == KXRT4_TYPE_TAG_TENSOR) Fatal("array of a composite element type");
    Type t;
    t.kind = Kind::Array;
    t.id = NextObjectId();
    t.element_type = element;
    t.length = length;
    return t;
}

Type Type::String(uint64_t length) {
    Type t;
    t.kind = Kind::String;
    t.id = NextObjectId();
    t.length = length;
    return t;
}

Type Type::Memory() {
    Type t;
    t.kind = Kind::Memory;
    t.id = NextObjectId();
    return t;
}

Type Type::Tuple(uint64_t num_children) {
    Type t;
    t.kind = Kind::Tuple;
    t.id = NextObjectId();
    t.num_children = num_children;
    return t;
}

Type Type::MakeTensor(Tensor tensor) {
    Type t;
    t.kind = Kind::Tensor;
    t.id = NextObjectId();
    t.tensor = std::move(tensor);
    return t;
}

// The vectors are copied, so changing the clone's dims or strides leaves the source alone. Element
// type pointers still refer to the same objects.
Type Type::CloneWithNewId() const {
    Type copy = *this;
    copy.id = NextObjectId();
    return copy;
}

uint32_t Type::Tag() const {
    switch (kind) {
        case Kind::Simple: return simple_tag;
        case Kind::Tensor: return KXRT4_TYPE_TAG_TENSOR;
        case Kind::Tuple: return KXRT4_TYPE_TAG_TUPLE;
        case Kind::Memory: return KXRT4_TYPE_TAG_MEMORY;
        case Kind::Array: return KXRT4_TYPE_TAG_ARRAY;
        case Kind::String: return KXRT4_TYPE_TAG_STRING;
    }
    // Reached just for a kind value outside the enum.
    return 0;
}

uint64_t Type::ElementSize() const {
    const Type* element = tensor.element_type;
    if (element == nullptr || element->kind != Kind::Simple || !IsScalarTag(element->simple_tag))
        Fatal("Element type is not simple type?");
    return ScalarByteWidth(element->simple_tag);
}

// An explicit memory size wins for a tensor. Otherwise the size is the distance from the first
// byte to the end of the last element: element width plus stride * (dim - 1) for each dimension.
// With width 4, dims [2, 3] and strides [16, 4] that is 4 + 16 + 8 = 28 bytes.
std::optional<uint64_t> Type::StaticSize() const {
    switch (kind) {
        case Kind::Simple:
            if (!IsScalarTag(simple_tag)) return std::nullopt;
            return ScalarByteWidth(simple_tag);
        case Kind::Array: {
            uint64_t size;
            if (__builtin_mul_overflow(ScalarByteWidth(element_type->simple_tag), length, &size)) return std::nullopt;
            return size;
        }
        case Kind::String: return length;
        case Kind::Memory:
        case Kind::Tuple: return std::nullopt;
        case Kind::Tensor: break;
    }
    if (tensor.memory_size) return tensor.memory_size;
    const auto& dims = tensor.dims;
    const auto& strides = tensor.strides;
    // Without one stride per dimension, or for a tensor of rank 0, the extent cannot be derived.
    if (dims.empty() || dims.size() != strides.size()) return std::nullopt;
    bool all_zero = true;
    for (int64_t s : strides) all_zero = all_zero && s == 0;
    if (all_zero) return std::nullopt;
    uint64_t size = ElementSize();
    for (size_t i = 0; i < dims.size(); ++i) {
        // Skipped before dim - 1 is formed, which would wrap to a huge unsigned number for 0. Such
        // a dimension adds nothing, so the result is still at least one element wide.
        if (dims[i] == 0) continue;
        // This also catches dynamic entries, because kDynamic is INT64_MIN and therefore negative.
        if (dims[i] < 0 || strides[i] < 0) return std::nullopt;
        // Sizes that do not fit 64 bits are unknown rather than wrapped.
        uint64_t extent;
        if (__builtin_mul_overflow(static_cast<uint64_t>(strides[i]), static_cast<uint64_t>(dims[i] - 1), &extent) ||
            __builtin_add_overflow(size, extent, &size))
            return std::nullopt;
    }
    return size;
}

bool Type::HasDynamicShape() const {
    if (kind != Kind::Tensor) return false;
    for (int64_t d : tensor.dims)
        if (d == kDynamic) return true;
    for (int64_t s : tensor.strides)
        if (s == kDynamic) return true;
    return false;
}

std::optional<Error> Type::SetDims(const int64_t* dims, uint64_t count) {
    auto& current = tensor.dims;
    // The rank comes from the model and cannot change here; the values may replace fixed and
    // dynamic entries alike.
    if (count != current.size())
        return MakeError(kInvalidArgument, kTypesTarget,
                         "Expect dims of " + std::to_string(current.size()) + ", but " + std::to_string(count));
    for (uint64_t i = 0; i < count; ++i) current[i] = dims[i];
    return std::nullopt;
}

std::optional<Error> Type::SetStrides(const int64_t* strides, uint64_t count, uint64_t memspace_alignment) {
    auto& current = tensor.strides;
    if (count != current.size())
        return MakeError(kInvalidArgument, kTypesTarget,
                         "Expect strides of " + std::to_string(current.size()) + ", but " + std::to_string(count));
    // A zero alignment would make the remainder below a division by zero.
    if (memspace_alignment == 0) Fatal("memspace alignment of 0");
    const uint64_t bus_word = BusWordSize();
    for (uint64_t i = 0; i < count; ++i) {
        // The multiple-of checks apply to entries the model left dynamic; a stride that already
        // has a fixed value is replaced without them.
        if (current[i] == kDynamic) {
            // The divisor is cast to signed so that a negative stride is not converted to
            // unsigned: -96 % 96 is 0, as wanted.
            if (strides[i] % static_cast<int64_t>(memspace_alignment) != 0)
                return MakeError(kInvalidArgument, kTypesTarget,
                                 "Require the dynamic stride at index " + std::to_string(i) + " to be multiple of " +
                                     std::to_string(memspace_alignment) + ", but the provided strides are " +
                                     JoinList(strides, count));
            if (strides[i] % static_cast<int64_t>(bus_word) != 0)
                return MakeError(kInvalidArgument, kTypesTarget,
                                 "Require the dynamic stride at index " + std::to_string(i) +
                                     " to be multiple of bus word, but the provided strides are " +
                                     JoinList(strides, count));
        }
        current[i] = strides[i];
    }
    return std::nullopt;
}

}  // namespace kxrt4_model
