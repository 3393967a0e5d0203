// Quantization records and types.
#include <cstring>

#include "context.h"
#include "reloc.hpp"

namespace kxrt4_loader::kxm4::conversion {

using kxrt4_model::Type;

namespace {

// Raw elements copied out of the binary, still undecoded. `bytes` holds exactly `count` times the
// width given to ReadNumbers, so a decoder must use a type of that same width.
struct Numbers {
    std::vector<uint8_t> bytes;
    uint64_t count = 0;
};

// A numeric byte range of the binary data as elements of `width` bytes; the
// bytes beyond the last whole element are not read.
template <class Reloc>
Result<Numbers> ReadNumbers(const Reloc& reloc, std::span<const uint8_t> binary, unsigned width, const char* target,
                            kxrt4::source_location location = kxrt4::source_location::current()) {
    const uint64_t offset = reloc.byte_offset(), n = reloc.num_bytes();
    // This has to come before the sum below, which could wrap: an offset of UINT64_MAX - 3 with 8
    // bytes would add up to 4 and pass the range check.
    if (n > UINT64_MAX - offset) return BadData(target, "Int/Float relocation overflowing_add", location);
    if (offset + n > binary.size()) return BadData(target, "Int/Float data relocation out of range", location);
    Numbers numbers;
    // Division drops a partial tail: 10 bytes at width 4 give a count of 2, and 8 bytes are
    // copied.
    numbers.count = n / width;
    numbers.bytes.assign(binary.data() + offset, binary.data() + offset + numbers.count * width);
    return numbers;
}

// Assembles each element byte by byte, lowest first, so the result does not depend on the host's
// byte order or on the alignment of the source. T must be as wide as the elements that were read,
// because the index steps by sizeof(T).
template <class T>
std::vector<T> AsLittleEndian(const Numbers& numbers) {
    std::vector<T> values(numbers.count);
    for (uint64_t i = 0; i < numbers.count; ++i) {
        uint64_t v = 0;
        // Each byte is widened to 64 bits before the shift, since 8-byte elements shift by up to
        // 56. The bytes 01 02 00 00 give 0x0201, which is 513.
        for (unsigned b = 0; b < sizeof(T); ++b) v |= uint64_t{numbers.bytes[i * sizeof(T) + b]} << (8 * b);
        if constexpr (std::is_same_v<T, float>) {
            const uint32_t bits = static_cast<uint32_t>(v);
            // The bit pattern is copied as it is; a cast would convert the integer's numeric value
            // instead.
            std::memcpy(&values[i], &bits, 4);
        } else {
            values[i] = static_cast<T>(v);
        }
    }
    return values;
}

// Maps a type union value to its runtime tag by position, so the table must stay in the order of
// the union: 5 is SI64, 12 is F32 and 13 is F64. Zero and values from 16 up give 0, which here
// means no simple tag.
uint32_t SimpleTag(uint8_t member) {
    static constexpr uint32_t kTags[] = {0,
                                         KXRT4_TYPE_TAG_SI4X2,
                                         KXRT4_TYPE_TAG_SI8,
                                         KXRT4_TYPE_TAG_SI16,
                                         KXRT4_TYPE_TAG_SI32,
                                         KXRT4_TYPE_TAG_SI64,
                                         KXRT4_TYPE_TAG_UI8,
                                         KXRT4_TYPE_TAG_BOOL,
                                         KXRT4_TYPE_TAG_UI16,
                                         KXRT4_TYPE_TAG_UI32,
                                         KXRT4_TYPE_TAG_UI64,
                                         KXRT4_TYPE_TAG_F16,
                                         KXRT4_TYPE_TAG_F32,
                                         KXRT4_TYPE_TAG_F64,
                                         KXRT4_TYPE_TAG_VPU_BF16,
                                         KXRT4_TYPE_TAG_VPU_F32};
    return member < 16 ? kTags[member] : 0;
}

// Used for error texts only. A value the schema has no name for is printed as its number.
std::string UnionName(uint8_t member) {
    if (member == 0) return "NONE";
    const char* name = kxrt4_fb::EnumDescOf<fb::TypeUnion>().NameOf(member);
    return name ? std::string(name) : std::to_string(member);
}

// The entry of the root's types list that an element type names.
Result<uint8_t> ElementMember(const std::optional<fb::TypeReloc>& reloc, const fb::KxmInfo& root,
                              const char* absent, kxrt4::source_location location = kxrt4::source_location::current()) {
    // Returns the union value of the referenced entry, not a converted type. It lets through
    // everything from 0 to 20, including tensors and tuples, so each caller must narrow the result
    // to the elements it supports.
    if (!reloc) return BadData(target::kTypes, absent, location);
    auto types = root.types();
    if (!types || reloc->index() >= types->size())
        return BadData(target::kTypes, "Element type relocation out of range", location);
    const uint8_t member = static_cast<uint8_t>((*types)[reloc->index()].info_type());
    if (member > 20) return BadData(target::kTypes, "Element type union value out of range", location);
    return member;
}

}  // namespace

// Builds a shared, read-only record from the default quantization method; another method is
// refused. Scales and zero points are both read as 4-byte elements, the former decoded as floats
// and the latter as signed integers.
Result<std::shared_ptr<const kxrt4_model::QuantInfo>> convert_quant_info(const fb::QuantInfo& info, const Context& c) {
    auto q = info.info_as_default_();
    if (!q) return BadData(target::kQuantization, "Current quant_info only support default quantization method!");
    if (!q->scales() || !q->zero_points() || !q->ranges())
        return BadData(target::kQuantization, "Default quantization misses its scales, zero points or ranges");
    auto scales = ReadNumbers(*q->scales(), c.binary(), 4, target::kQuantization);
    if (!scales) return scales.take_error();
    auto zero_points = ReadNumbers(*q->zero_points(), c.binary(), 4, target::kQuantization);
    if (!zero_points) return zero_points.take_error();
    auto record = std::make_shared<kxrt4_model::QuantInfo>();
    record->element_type = kxrt4_model::TypeForTag(KXRT4_TYPE_TAG_F32);
    record->scales = AsLittleEndian<float>(scales.value());
    record->zero_points = AsLittleEndian<int32_t>(zero_points.value());
    record->channel_axis = q->channel_axis();
    record->range_min = q->ranges()->min();
    // [min, max + 1) in 64 bits: max may be INT32_MAX.
    record->range_end = int64_t{q->ranges()->max()} + 1;
    return std::shared_ptr<const kxrt4_model::QuantInfo>(std::move(record));
}

// Dispatches on the union value. 1 to 15 are simple types, 17 to 20 return from the switch, and
// 16, the tensor, leaves it for the longer conversion below. Array and tensor elements are looked
// up in the root's type list rather than among converted types, so this does not depend on the
// order in which types are converted.
Result<std::shared_ptr<const Type>> convert_type(const fb::TypeInfo& info, const Context& c) {
    const uint8_t member = static_cast<uint8_t>(info.info_type());
    auto made = [](Type t) { return std::make_shared<const Type>(std::move(t)); };
    if (member >= 1 && member <= 15) return made(Type::Simple(SimpleTag(member)));
    switch (member) {
        case 17: return made(Type::Memory());
        case 19: return made(Type::String(64));
        case 18: {
            auto tuple = info.info_as_TupleType();
            if (!tuple || !tuple->children()) return BadData(target::kTypes, "Tuple type without children");
            // Only the number of children goes into the type; the children themselves are not
            // looked at here.
            return made(Type::Tuple(tuple->children()->size()));
        }
        case 20: {
            auto array = info.info_as_ArrayType();
            if (!array) return BadData(target::kTypes, "Array type without its table");
            auto element = ElementMember(array->element_type(), c.root, "Array type without element type");
            if (!element) return element.take_error();
            // Zero marks an element that none of the three tests below accepted, and it leads to
            // the error that names the element.
            uint32_t tag = 0;
            if (element.value() == 5) tag = KXRT4_TYPE_TAG_SI64;
            if (element.value() == 12) tag = KXRT4_TYPE_TAG_F32;
            if (element.value() == 13) tag = KXRT4_TYPE_TAG_F64;
            if (tag == 0)
                return BadData(target::kTypes,
                               "Unsupported element type conversion in ArrayType, only support F32/F64/Si64 element "
                               "type, and unsupported UnionType name is `" +
                                   UnionName(element.value()) + "`");
            return made(Type::Array(tag, array->len()));
        }
        case 16: break;
        case 0:
            return BadData(target::kTypes, "Unsupported conversion type, and unsupported type name is `NONE`");
        default:
            return BadData(target::kTypes, "Type union value out of range");
    }
    auto tensor_table = info.info_as_TensorType();
    if (!tensor_table) return BadData(target::kTypes, "Tensor type without its table");
    const fb::TensorType& t = *tensor_table;
    if (!t.dims() || !t.strides()) return BadData(target::kTypes, "Tensor type without dims or strides");
    // Dims and strides are 8-byte signed values in the binary data, so a 32-byte range yields four
    // of them.
    auto dims = ReadNumbers(*t.dims(), c.binary(), 8, target::kTypes);
    if (!dims) return dims.take_error();
    auto strides = ReadNumbers(*t.strides(), c.binary(), 8, target::kTypes);
    if (!strides) return strides.take_error();
    Type::Tensor tensor;
    tensor.dims = AsLittleEndian<int64_t>(dims.value());
    tensor.strides = AsLittleEndian<int64_t>(strides.value());
    const int32_t encoding = static_cast<int32_t>(t.encoding());
    // Checked before the mapping below, which would otherwise turn every nonzero value into RLE.
    if (encoding != 0 && encoding != 1) return BadData(target::kTypes, "Tensor encoding out of range");
    tensor.encoding = encoding == 0 ? KXRT4_TENSOR_ENCODING_DEFAULT : KXRT4_TENSOR_ENCODING_RLE;
    auto element = ElementMember(t.element_type(), c.root, "Tensor type without element type");
    if (!element) return element.take_error();
    // Narrower than the simple types accepted on their own: value 1, SI4X2, is refused as a tensor
    // element. With 2 to 15 left, SimpleTag cannot return its 0 here.
    if (element.value() < 2 || element.value() > 15)
        return BadData(target::kTypes,
                       "Unsupported element type conversion in SimpleType, and unsupported TypeUnion name is `" +
                           UnionName(element.value()) + "`");
    tensor.element_type = kxrt4_model::TypeForTag(SimpleTag(element.value()));
    // Quantization is optional. When present, its index refers to the records already converted
    // into the context, so those must be filled before tensors are.
    if (auto q = t.quant_info()) {
        auto record = get_quant_info(q->index(), c.quant_infos);
        if (!record) return record.take_error();
        tensor.quant_info = *record.value();  // each tensor its own copy
    }
    // A tensor with dynamic info must name the memspace that holds it and give both offsets; a
    // partial record is an error, not a static tensor. The first member of the result starts out
    // empty.
    if (auto dyn = t.dyn_info()) {
        if (!dyn->mem())
            return BadData(target::kTypes,
                           "Dynamic tensor has none memspace to store dynamic info. Please check the tensor "
                           "definition.");
        auto memspace = get_memspace(dyn->mem()->index(), c.memspaces);
        if (!memspace) return memspace.take_error();
        if (!dyn->offset_of_shapes() || !dyn->offset_of_strides())
            return BadData(target::kTypes, "Dynamic tensor without the offsets of its shapes and strides");
        tensor.dynamic_info = kxrt4_model::DynamicInfo{{}, memspace.take(), *dyn->offset_of_shapes(), *dyn->offset_of_strides()};
    }
    tensor.memory_size = t.memory_size();
    return made(Type::MakeTensor(std::move(tensor)));
}

}  // namespace kxrt4_loader::kxm4::conversion
