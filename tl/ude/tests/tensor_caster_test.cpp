// Tensor arguments wrap the host's buffers; outputs go back as descriptors
// or as host tensors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host_values.h"

namespace {

using host::HostTensor;
using host::Result;
using kxtl::ElementType;
using kxtl::Tensor;
using ude::TypeCaster;
using ude::TypeTag;
using ude::Value;

// Casts at position 0; tests that check another position in the message call the caster
// themselves.
Result castTensor(Tensor &target, const Value &value) { return TypeCaster<Tensor>::cast(target, &value, 0); }

TEST(TensorCaster, DescriptorWithDataViewsTheHostBuffer) {
  // A padded layout stays as the host gave it: 64-byte planes, so the last
  // element ends at byte 112.
  HostTensor hostTensor({2, 3, 4}, std::vector<float>(28, 0.0f));
  // Packed planes would be 48 bytes apart. With 64, the last element starts at 1*64 + 2*16 + 3*4 =
  // 108 and ends at 112, the size of the 28 floats.
  hostTensor.strides[0] = 64;
  Tensor tensor;
  ASSERT_TRUE(castTensor(tensor, hostTensor.value()).success);
  EXPECT_EQ(tensor.rank, 3);
  EXPECT_EQ(tensor.getShape().vec(), (std::vector<long>{2, 3, 4}));
  EXPECT_EQ(tensor.getStrides().vec(), (std::vector<long>{64, 16, 4}));
  // The entries past the rank, up to the eleventh, must be zero and not whatever the host's arrays
  // hold.
  for (int i = 3; i < 11; ++i) {
    EXPECT_EQ(tensor.shape[i], 0);
    EXPECT_EQ(tensor.strides[i], 0);
  }
  EXPECT_EQ(tensor.type, ElementType::f32);
  EXPECT_EQ(tensor.offset, 0);
  ASSERT_NE(tensor.storage, nullptr);
  // The storage points at the host's own bytes and does not own them, so the host's buffer must
  // outlive the tensor.
  EXPECT_EQ(tensor.storage->data, hostTensor.data.data());
  EXPECT_EQ(tensor.storage->size, 112u);
  EXPECT_TRUE(tensor.storage->writable);
  EXPECT_FALSE(tensor.storage->owned);
  EXPECT_EQ(tensor.storage->device, kxtl::hostDevice);
  // A write through the tensor must arrive in the host's buffer, which shows that no copy lies
  // between them.
  tensor.getMutableData<float>()[5] = 7.5f;
  EXPECT_EQ(hostTensor.data[5], 7.5f);
}

TEST(TensorCaster, RankZeroReadsNoArrays) {
  float scalar = 3.0f;
  Tensor tensor;
  // Both array pointers are null, so reading an extent or a stride would fault. Rank 0 still means
  // one element, here the 4 bytes of the scalar.
  ASSERT_TRUE(castTensor(tensor, host::descriptor(ElementType::f32, 0, nullptr, nullptr, &scalar, 4)).success);
  EXPECT_EQ(tensor.rank, 0);
  EXPECT_EQ(tensor.getData<float>()[0], 3.0f);
}

TEST(TensorCaster, DescriptorWithoutDataIsAShape) {
  HostTensor hostTensor({5, 6});
  Value value = hostTensor.shapeOnly();
  value.payload[ude::descriptor::strides] = 0x10; // not read without data
  // The upper 32 bits are filled with ones, yet the type must come out as si8: a descriptor's type
  // is read from the lower half of its word.
  value.payload[ude::descriptor::elementType] = 0xFFFFFFFF00000000ull | kxtl::getElementTypeCode(ElementType::si8);
  Tensor tensor;
  ASSERT_TRUE(castTensor(tensor, value).success);
  EXPECT_EQ(tensor.getShape().vec(), (std::vector<long>{5, 6}));
  // The stride stays zero, and the address 0x10 set above is not followed.
  EXPECT_EQ(tensor.strides[0], 0);
  EXPECT_EQ(tensor.type, ElementType::si8);
  EXPECT_EQ(tensor.storage, nullptr);
}

// The host's byte size must hold every element its shape and byte strides
// address; a descriptor without data is only a shape.
struct ByteSizeCase {
  const char *what;
  std::vector<long> shape;
  std::vector<long> strides;
  // The size the descriptor claims, which the check goes by; the buffer behind it has the same 128
  // bytes for each case.
  std::uint64_t bytes;
  bool accepted;
};

TEST(TensorCaster, ByteSizeMustHoldTheView) {
  const long big = std::numeric_limits<long>::max();
  // The bytes needed are the sum of (extent - 1) * stride over the dimensions plus one element.
  // Packed {2, 3} needs 12 + 8 + 4 = 24, so 23 is refused; rows 64 apart need 64 + 8 + 4 = 76;
  // {1000, 3} with strides {0, 4} needs 0 + 8 + 4 = 12. An extent of zero needs nothing. With the
  // largest long as stride, two steps already pass 64 bits, and the sum must not wrap into a small
  // number that fits.
  const ByteSizeCase cases[] = {
      {"packed, exact", {2, 3}, {12, 4}, 24, true},
      {"packed, one byte short", {2, 3}, {12, 4}, 23, false},
      {"four bytes for six floats", {2, 3}, {12, 4}, 4, false},
      {"rank 0 needs one element", {}, {}, 3, false},
      {"rank 0, exact", {}, {}, 4, true},
      {"zero stride broadcasts one element", {1000, 3}, {0, 4}, 12, true},
      {"all strides zero", {7, 9}, {0, 0}, 4, true},
      {"negative stride reaches before the buffer", {3}, {-4}, 12, false},
      {"padded rows, last row short", {2, 3}, {64, 4}, 64, false},
      {"padded rows, last row whole", {2, 3}, {64, 4}, 76, true},
      {"empty extent holds nothing", {0, 5}, {20, 4}, 0, true},
      {"reach overflows", {3, 2}, {big, 4}, 100, false},
      {"huge extent", {std::int64_t{1} << 40, std::int64_t{1} << 40}, {4, 4}, 64, false},
      // Zero strides reach four bytes whatever the count: the count itself is bounded.
      {"zero strides over 2^40 elements", {std::int64_t{1} << 20, std::int64_t{1} << 20}, {0, 0}, 4, true},
      {"zero strides over 2^40 + 2^20 elements", {(std::int64_t{1} << 20) + 1, std::int64_t{1} << 20}, {0, 0}, 4,
       false},
      {"zero strides over 2^80 elements", {std::int64_t{1} << 40, std::int64_t{1} << 40}, {0, 0}, 4, false},
      {"zero strides over a count past 64 bits", {big, big, big}, {0, 0, 0}, 4, false},
  };
  std::vector<float> buffer(32, 0.0f);
  for (const ByteSizeCase &row : cases) {
    // Zeroed at full length, so the entries past the rank are defined whatever the case's rank.
    long shape[11] = {}, strides[11] = {};
    std::copy(row.shape.begin(), row.shape.end(), shape);
    std::copy(row.strides.begin(), row.strides.end(), strides);
    const Value value = host::descriptor(ElementType::f32, static_cast<std::int64_t>(row.shape.size()), shape,
                                         strides, buffer.data(), row.bytes);
    Tensor tensor;
    // Position 3 differs from the default 0, so the prefix checked below must come from the
    // argument.
    const Result result = TypeCaster<Tensor>::cast(tensor, &value, 3);
    EXPECT_EQ(result.success, row.accepted) << row.what;
    if (!row.accepted) {
      // Searching backwards from index 0 can match only at the start, so this checks the prefix;
      // the reason after it differs between cases.
      EXPECT_EQ(result.message.rfind("The 3-th parameter fails to convert. ", 0), 0u) << result.message;
      // A refused descriptor must not leave the tensor with a view of the host's bytes.
      EXPECT_EQ(tensor.storage, nullptr) << row.what;
    }
    // Without data the same descriptor is a shape for a config to fill.
    Value shapeOnly = value;
    // Clearing the data address is enough for each case to pass, including those whose counts or
    // reach overflow: neither the byte size nor the strides matter for a shape.
    shapeOnly.payload[ude::descriptor::data] = 0;
    Tensor shaped;
    EXPECT_TRUE(TypeCaster<Tensor>::cast(shaped, &shapeOnly, 3).success) << row.what;
  }
}

// The kernels load elements as their C types: an address or a stride
// between elements that is not a multiple of the type's alignment is
// refused; the byte types, the packed and opaque ones take any.
TEST(TensorCaster, ElementsMustBeAligned) {
  struct Case {
    const char *what;
    ElementType type;
    std::vector<long> shape, strides;
    // Distance in bytes from the start of the buffer, which sets the alignment of the data
    // address.
    std::size_t byteOffset;
    const char *refusal; // "" when accepted; {} stands for the address
  };
  // A stride counts only where a step is taken: {1, 3} with strides {3, 4} passes because its
  // first dimension never moves, and {0, 3} addresses nothing, so even its odd address passes. The
  // si64 rows of 12 bytes start at offset 16, a multiple of 8, so that the stride and not the
  // address is what gets refused.
  const Case cases[] = {
      {"f32 packed", ElementType::f32, {2, 3}, {12, 4}, 0, ""},
      {"f32 inner stride of one byte", ElementType::f32, {2, 3}, {12, 1}, 0,
       "The tensor's stride 1 of dimension 1 is not a multiple of 4, the alignment of its f32 elements"},
      {"f32 rows of 13 bytes", ElementType::f32, {2, 3}, {13, 4}, 0,
       "The tensor's stride 13 of dimension 0 is not a multiple of 4, the alignment of its f32 elements"},
      {"f32 at an odd address", ElementType::f32, {3}, {4}, 1,
       "The tensor's data address {} is not a multiple of 4, the alignment of its f32 elements"},
      {"f16 stride of three bytes", ElementType::f16, {4}, {3}, 0,
       "The tensor's stride 3 of dimension 0 is not a multiple of 2, the alignment of its f16 elements"},
      {"si64 at a multiple of 4", ElementType::si64, {2}, {8}, 4,
       "The tensor's data address {} is not a multiple of 8, the alignment of its si64 elements"},
      {"si64 rows of 12 bytes", ElementType::si64, {2, 1}, {12, 8}, 16,
       "The tensor's stride 12 of dimension 0 is not a multiple of 8, the alignment of its si64 elements"},
      {"f32 unit dimension with any stride", ElementType::f32, {1, 3}, {3, 4}, 0, ""},
      {"f32 zero strides", ElementType::f32, {5, 3}, {0, 0}, 0, ""},
      {"f32 without elements at an odd address", ElementType::f32, {0, 3}, {1, 1}, 1, ""},
      {"si8 anywhere", ElementType::si8, {3, 2}, {3, 1}, 1, ""},
      {"si4x2 anywhere", ElementType::si4x2, {3}, {1}, 3, ""},
      {"opaque32 moved as bytes", ElementType::opaque32, {3}, {5}, 1, ""},
  };
  // Doubles give the buffer a start that is a multiple of 8, so each case's byteOffset alone
  // decides whether its address is aligned.
  std::vector<double> buffer(32, 0.0);
  for (const Case &row : cases) {
    long shape[11] = {}, strides[11] = {};
    std::copy(row.shape.begin(), row.shape.end(), shape);
    std::copy(row.strides.begin(), row.strides.end(), strides);
    char *data = reinterpret_cast<char *>(buffer.data()) + row.byteOffset;
    // 64 bytes hold the view of each case, so the check of the byte size cannot be the one that
    // refuses.
    const Value value =
        host::descriptor(row.type, static_cast<std::int64_t>(row.shape.size()), shape, strides, data, 64);
    Tensor tensor;
    const Result result = TypeCaster<Tensor>::cast(tensor, &value, 3);
    if (std::string(row.refusal).empty()) {
      EXPECT_TRUE(result.success) << row.what << ": " << result.message;
      continue;
    }
    EXPECT_FALSE(result.success) << row.what;
    std::string expected = "The 3-th parameter fails to convert. " + std::string(row.refusal);
    // The address is known only at run time, so it is put in here in the hexadecimal form the
    // message uses; refusals about a stride have no placeholder.
    if (const std::size_t at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(data)));
    EXPECT_EQ(result.message, expected) << row.what;
    EXPECT_EQ(tensor.storage, nullptr) << row.what;
  }
}

TEST(TensorCaster, CountBeyondTheLibrarysBoundIsRefused) {
  float element = 1.0f;
  // Zero strides keep all 2^80 elements on one float, so the 4 bytes do hold the view and only the
  // bound on the count can refuse it. Multiplied in 64 bits, 2^40 * 2^40 would wrap to 0 and look
  // like an empty tensor.
  long shape[11] = {std::int64_t{1} << 40, std::int64_t{1} << 40};
  long strides[11] = {0, 0};
  const Value value = host::descriptor(ElementType::f32, 2, shape, strides, &element, sizeof element);
  Tensor tensor;
  const Result refused = TypeCaster<Tensor>::cast(tensor, &value, 2);
  EXPECT_FALSE(refused.success);
  // 1099511627776 is 2^40, the largest count accepted.
  EXPECT_EQ(refused.message,
            "The 2-th parameter fails to convert. The tensor's shape addresses more than 1099511627776 elements");
  // Within a list the same record is refused with the list's position.
  Value records[1] = {value};
  const Value list = host::tensorList(records, 1);
  std::vector<Tensor> tensors;
  // The list is cast at position 1 while its record has index 0, so the number in the message
  // tells the two apart.
  const Result listed = TypeCaster<std::vector<Tensor>>::cast(tensors, &list, 1);
  EXPECT_EQ(listed.message,
            "The 1-th parameter fails to convert. The tensor's shape addresses more than 1099511627776 elements");
}

TEST(TensorCaster, ShortRecordOfAListIsRefused) {
  HostTensor whole({2}, {1.0f, 2.0f});
  HostTensor shortOne({2}, {1.0f, 2.0f});
  Value records[2] = {whole.value(), shortOne.value()};
  // Two packed floats need 8 bytes. The first record is sound, so the refusal shows that records
  // after the first are checked too.
  records[1].payload[ude::descriptor::byteSize] = 4;
  std::vector<Tensor> tensors;
  const Value list = host::tensorList(records, 2);
  const Result refused = TypeCaster<std::vector<Tensor>>::cast(tensors, &list, 1);
  EXPECT_FALSE(refused.success);
  EXPECT_EQ(refused.message, "The 1-th parameter fails to convert. The tensor's 4 bytes do not hold the elements its "
                             "shape and strides address");
}

TEST(TensorCaster, PointerSharesTheHostsStorage) {
  std::vector<float> buffer(6, 1.0f);
  const long shape[] = {4};
  const long strides[] = {4};
  // Four floats from byte 8 end at 8 + 16 = 24, the last byte of the storage.
  Tensor hostTensor(shape, strides, ElementType::f32, 8,
                    kxtl::Storage::createExternal(
                        ude::MutableArrayRef<char>(reinterpret_cast<char *>(buffer.data()), 24), 0, 0));
  Tensor tensor;
  ASSERT_TRUE(castTensor(tensor, host::pointerTo(&hostTensor)).success);
  // The same storage object, not a second one over the same bytes.
  EXPECT_EQ(tensor.storage, hostTensor.storage);
  // One reference belongs to the host's tensor and one to the cast tensor, so the storage object
  // stays alive as long as either holds it.
  EXPECT_EQ(hostTensor.storage.use_count(), 2);
  // The offset is carried over as it is and not folded into the data pointer, which still marks
  // the start of the storage.
  EXPECT_EQ(tensor.offset, 8);
  EXPECT_EQ(tensor.getShape().vec(), hostTensor.getShape().vec());
}

// A "Ptr" value's view over its storage is what kernels address: it gets
// every check a descriptor gets, its storage's bytes standing for the
// descriptor's byte size.
TEST(TensorCaster, PointerViewsGetTheDescriptorsChecks) {
  struct Case {
    const char *what;
    ElementType type;
    std::vector<long> shape, strides;
    // Bytes from the start of the storage to the first element; it may be negative or lie past the
    // end.
    std::int64_t offset;
    const char *refusal; // "" when accepted; {} stands for the address
  };
  constexpr std::int64_t offsetMax = std::numeric_limits<std::int64_t>::max();
  // The storage has 16 bytes. Reversed from offset 12, the elements lie at 12, 8, 4 and 0, all
  // inside. From offset 4 going forward, the last one starts at 16 and is outside. Offset 2 with
  // two floats ends at byte 10, so the bytes hold it and the alignment is what refuses. With the
  // largest offset, adding the reach must not wrap around to a negative end that seems to fit.
  const Case cases[] = {
      {"inside", ElementType::f32, {4}, {4}, 0, ""},
      {"reversed, inside", ElementType::f32, {4}, {-4}, 12, ""},
      {"one element past the end", ElementType::f32, {4}, {4}, 4,
       "The tensor's 16 bytes do not hold the elements its shape and strides address"},
      {"before the start", ElementType::f32, {2}, {4}, -4,
       "The tensor's 16 bytes do not hold the elements its shape and strides address"},
      {"offset past 64 bits with the reach", ElementType::f32, {2}, {4}, offsetMax,
       "The tensor's 16 bytes do not hold the elements its shape and strides address"},
      {"misaligned by its offset", ElementType::f32, {2}, {4}, 2,
       "The tensor's data address {} is not a multiple of 4, the alignment of its f32 elements"},
      {"2^41 elements over stride 0", ElementType::f32, {std::int64_t{1} << 41}, {0}, 0,
       "The tensor's shape addresses more than 1099511627776 elements"},
      {"3-byte elements", static_cast<ElementType>(0x30003), {2}, {3}, 0,
       "The element type code 0x30003 has 3-byte elements, a width no kernel moves"},
  };
  std::vector<float> buffer(4, 0.0f);
  char *bytes = reinterpret_cast<char *>(buffer.data());
  for (const Case &row : cases) {
    // The host's tensor is built with the faulty view as it stands; the checks happen when the
    // pointer is cast.
    Tensor hostTensor(row.shape, row.strides, row.type, row.offset,
                      kxtl::Storage::createExternal(ude::MutableArrayRef<char>(bytes, 16), 0, 0));
    // A new tensor for each case, so that the null storage expected after a refusal cannot be
    // affected by an earlier case.
    Tensor tensor;
    const Result result = castTensor(tensor, host::pointerTo(&hostTensor));
    if (std::string(row.refusal).empty()) {
      EXPECT_TRUE(result.success) << row.what << ": " << result.message;
      continue;
    }
    std::string expected = "The 0-th parameter fails to convert. " + std::string(row.refusal);
    // The address named is that of the first element, the storage's start plus the offset, not the
    // start alone.
    if (const std::size_t at = expected.find("{}"); at != std::string::npos)
      expected.replace(at, 2, fmt::format("0x{:x}", reinterpret_cast<std::uintptr_t>(bytes) + row.offset));
    EXPECT_EQ(result.message, expected) << row.what;
    EXPECT_EQ(tensor.storage, nullptr) << row.what;
  }

  // Without storage a host tensor is a shape, as a descriptor without data;
  // of an unmovable type it is refused all the same.
  const long shape[] = {4};
  const long strides[] = {4};
  Tensor shapeOnly(shape, strides, ElementType::f32, 0, nullptr);
  Tensor tensor;
  EXPECT_TRUE(castTensor(tensor, host::pointerTo(&shapeOnly)).success);
  // The tensor still has no storage, so this refusal shows that the type is checked even where
  // there are no bytes to address.
  shapeOnly.type = static_cast<ElementType>(0x60103);
  EXPECT_EQ(castTensor(tensor, host::pointerTo(&shapeOnly)).message,
            "The 0-th parameter fails to convert. The element type code 0x60103 has 6-byte elements, a width no "
            "kernel moves");

  // A rank the tensor cannot hold is a malformed value.
  Tensor ranked = shapeOnly;
  // The copy also carries the type refused just above, yet the message speaks of an invalid value:
  // the rank is checked before the type.
  ranked.rank = Tensor::maxRank + 1;
  EXPECT_EQ(castTensor(tensor, host::pointerTo(&ranked)).message,
            "The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid");
}

// Every tensor of such a type, with data or without, alone or in a list.
TEST(TensorCaster, UnmovableWidthsAreRefused) {
  const auto odd = static_cast<ElementType>(0x50201);
  const std::string refusal =
      "fails to convert. The element type code 0x50201 has 5-byte elements, a width no kernel moves";
  // Two elements of 5 bytes fill these 10 exactly, with a stride of 5, so size and stride fit and
  // only the width is left to refuse.
  std::vector<unsigned char> bytes(10, 0);
  long shape[11] = {2};
  long strides[11] = {5};
  const Value withData = host::descriptor(odd, 1, shape, strides, bytes.data(), bytes.size());
  // The same type with null data and no bytes: being a mere shape does not spare it.
  const Value withoutData = host::descriptor(odd, 1, shape, strides, nullptr, 0);
  Tensor tensor;
  EXPECT_EQ(castTensor(tensor, withData).message, "The 0-th parameter " + refusal);
  EXPECT_EQ(castTensor(tensor, withoutData).message, "The 0-th parameter " + refusal);
  HostTensor first({1}, {1.0f});
  // A sound record comes first, so the refusal must come from the second.
  const Value records[] = {first.value(), withData};
  const Value list = host::tensorList(records, 2);
  std::vector<Tensor> tensors;
  // The 4 is the position of the list; the refused record's own index would be 1.
  EXPECT_EQ(Result(TypeCaster<std::vector<Tensor>>::cast(tensors, &list, 4)).message, "The 4-th parameter " + refusal);
  // The invalid type marks a tensor without elements and passes.
  const Value invalid = host::descriptor(ElementType::invalid, 1, shape, strides, bytes.data(), bytes.size());
  // Same extents, strides and bytes as the refused descriptor, with only the type changed.
  EXPECT_TRUE(castTensor(tensor, invalid).success);
}

TEST(TensorListCaster, RecordsInOrder) {
  HostTensor first({2}, {1, 2});
  std::vector<float> buffer{3, 4, 5};
  const long shape[] = {3};
  const long strides[] = {4};
  Tensor second(shape, strides, ElementType::f32, 0,
                kxtl::Storage::createExternal(ude::MutableArrayRef<char>(reinterpret_cast<char *>(buffer.data()), 12),
                                              0, 0));
  // A list may mix its records: a descriptor and a pointer to a host tensor, each cast as it would
  // be alone.
  const Value records[] = {first.value(), host::pointerTo(&second)};
  std::vector<Tensor> list;
  const Value value = host::tensorList(records, 2);
  ASSERT_TRUE(TypeCaster<std::vector<Tensor>>::cast(list, &value, 0).success);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].getData<float>().vec(), (std::vector<float>{1, 2}));
  // The pointer record shares the host tensor's storage inside a list as well.
  EXPECT_EQ(list[1].storage, second.storage);

  std::vector<Tensor> empty;
  // With a count of zero the null record pointer is not read, and the result is an empty list.
  const Value none = host::tensorList(nullptr, 0);
  EXPECT_TRUE(TypeCaster<std::vector<Tensor>>::cast(empty, &none, 0).success);
  EXPECT_TRUE(empty.empty());
}

TEST(ElementTypeCaster, TakesAllSixtyFourBits) {
  kxtl::ElementType type = ElementType::invalid;
  // Bits above the lower 32 are set and must survive, unlike in a tensor descriptor, whose type
  // word loses its upper half.
  const Value value = host::uint64(0x123400010102ull);
  EXPECT_TRUE(TypeCaster<kxtl::ElementType>::cast(type, &value, 0).success);
  EXPECT_EQ(static_cast<std::uint64_t>(type), 0x123400010102ull);
}

TEST(WriteBackOutput, DescriptorReceivesTheHeaderOnly) {
  // Rank 4 leaves two entries beyond the result's rank to watch. The extents do not match the four
  // floats, which does no harm here because the value is only written to, never cast to a tensor.
  HostTensor hostTensor({7, 7, 7, 7}, std::vector<float>(4, 0.0f));
  Value value = hostTensor.value();
  // Copies the payload words, not the extent and stride arrays they point to; changes to those are
  // checked through hostTensor.
  const Value before = value;
  const long shape[] = {2, 3};
  const long strides[] = {24, 8};
  // The result has no storage, so the write-back must get by with type, rank, extents and strides.
  const Tensor result(shape, strides, ElementType::f64, 0, nullptr);
  const Result status = ude::writeBackOutput(result, &value);
  EXPECT_TRUE(status.success);
  // Success is reported without a message, as the refusals of a write-back are too.
  EXPECT_FALSE(status.hasMessage);
  EXPECT_EQ(value.payload[ude::descriptor::elementType], kxtl::getElementTypeCode(ElementType::f64));
  EXPECT_EQ(value.payload[ude::descriptor::rank], 2u);
  // Two extents are overwritten and the last two keep their 7s: the write stops at the result's
  // rank.
  EXPECT_EQ((std::vector<long>(hostTensor.shape, hostTensor.shape + 4)), (std::vector<long>{2, 3, 7, 7}));
  // 28 and 4 are the packed f32 strides the host's tensor had in its last two dimensions.
  EXPECT_EQ((std::vector<long>(hostTensor.strides, hostTensor.strides + 4)), (std::vector<long>{24, 8, 28, 4}));
  // The data address and the byte size stay the host's.
  EXPECT_EQ(value.payload[ude::descriptor::data], before.payload[ude::descriptor::data]);
  EXPECT_EQ(value.payload[ude::descriptor::byteSize], before.payload[ude::descriptor::byteSize]);
}

TEST(WriteBackOutput, PointerTakesTheOutputsStorage) {
  auto oldStorage = kxtl::Storage::createUninit(16, 0, 0);
  const long shape[] = {4};
  const long strides[] = {4};
  // The host's tensor gets a second reference to the old storage, while the test keeps its own to
  // watch the count.
  Tensor hostTensor(shape, strides, ElementType::f32, 0, std::shared_ptr<kxtl::Storage>(oldStorage));
  const Tensor output(shape, strides, ElementType::si32, 0, kxtl::Storage::createUninit(16, 0, 0));
  Value value = host::pointerTo(&hostTensor);
  EXPECT_TRUE(Result(ude::writeBackOutput(output, &value)).success);
  // The host's tensor now shares the output's storage; no elements are copied into the old one.
  EXPECT_EQ(hostTensor.storage, output.storage);
  EXPECT_EQ(hostTensor.type, ElementType::si32);
  // Only the test's reference is left, so the host's tensor has let go of the storage it held
  // before.
  EXPECT_EQ(oldStorage.use_count(), 1);
}

TEST(WriteBackOutput, RefusedWithoutMessage) {
  const long shape[] = {2};
  const long strides[] = {4};
  // Rank 1 is enough to need an extent and a stride array at the receiving end.
  const Tensor output(shape, strides, ElementType::f32, 0, nullptr);
  Value str = host::str("x");
  // A descriptor without arrays cannot receive a rank above 0.
  Value noArrays = host::descriptor(ElementType::f32, 0, nullptr, nullptr, nullptr, 0);
  Value nullTensor = host::pointerTo(nullptr);
  // No value at all, a value of another kind, a descriptor without arrays and a pointer to no
  // tensor. The cast on nullptr gives the list one element type, which the loop needs for its
  // deduction.
  for (Value *value : {static_cast<Value *>(nullptr), &str, &noArrays, &nullTensor}) {
    const Result status = ude::writeBackOutput(output, value);
    EXPECT_FALSE(status.success);
    EXPECT_FALSE(status.hasMessage);
  }
  // The refusal comes before the rank is written, so the descriptor is not left claiming a
  // dimension it has no arrays for.
  EXPECT_EQ(noArrays.payload[ude::descriptor::rank], 0u);
}

} // namespace
