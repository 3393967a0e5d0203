/*
 * Pins the serialized form of a tensor, the way back from it and the printed text. The serialized
 * form is a run of 64-bit words (magic number, type code, rank, then one size per dimension)
 * followed by the packed elements, so the payload starts at byte 24 + 8 * rank. Reading back
 * either copies the bytes or refers to the caller's buffer. A malformed buffer yields a tensor
 * without storage and a log line, while a wrong magic number traps.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::makeTensor;
using test::makeView;

// Takes ownership of the array that serialize() returns and releases it with delete[].
struct Buffer {
  std::unique_ptr<char[]> bytes;
  std::size_t length;
  explicit Buffer(std::pair<char *, std::size_t> serialized) : bytes(serialized.first), length(serialized.second) {}
  // The index counts 8-byte words: 0 is the magic number, 1 the type code, 2 the rank and 3 + i
  // the size of dimension i. The caller keeps the index inside the buffer.
  std::int64_t word(std::size_t index) const {
    std::int64_t value;
    std::memcpy(&value, bytes.get() + index * 8, 8);
    return value;
  }
  // Copies the values out instead of casting the pointer, so firstByte need not be aligned for T.
  // The payload of a rank 2 tensor starts at 24 + 2 * 8 = 40.
  template <typename T>
  std::vector<T> elements(std::size_t firstByte, std::size_t count) const {
    std::vector<T> values(count);
    std::memcpy(values.data(), bytes.get() + firstByte, count * sizeof(T));
    return values;
  }
};

// The words keep the machine's byte order, and the extra bytes are zeros that serve as the
// payload.
std::vector<char> wordsToBytes(const std::vector<std::int64_t> &words, std::size_t extraBytes = 0) {
  std::vector<char> bytes(words.size() * 8 + extraBytes, 0);
  std::memcpy(bytes.data(), words.data(), words.size() * 8);
  return bytes;
}

TEST(Serialize, ByteForByteLayoutOfAnF32Matrix) {
  const Tensor tensor = makeTensor<float>({2, 3}, ElementType::f32, {1.5f, -2, 3, 4, 5, 6.25f});
  const Buffer buffer(tensor.serialize());
  // Five header words make 40 bytes, and six floats add 24.
  ASSERT_EQ(buffer.length, 64u);
  std::vector<char> expected = wordsToBytes({0xFADE, 0x40003, 2, 2, 3}, 24);
  const float values[] = {1.5f, -2, 3, 4, 5, 6.25f};
  std::memcpy(expected.data() + 40, values, sizeof(values));
  EXPECT_EQ(std::vector<char>(buffer.bytes.get(), buffer.bytes.get() + buffer.length), expected);
}

TEST(Serialize, ViewsAreWrittenAsTheirPackedCopies) {
  const Tensor base = makeIota<int>({3, 4}, ElementType::si32);
  const Buffer transposed(base.permute({1, 0}).serialize());
  EXPECT_EQ(transposed.elements<int>(40, 12), (std::vector<int>{0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}));
  // The box holds rows 1 and 2, columns 1 and 2, so only its 4 elements are written, 16 bytes, not
  // the whole base.
  const Buffer cropped(base.crop({2, 2}, {1, 1}, {}).serialize());
  EXPECT_EQ(cropped.length, 40u + 16u);
  EXPECT_EQ(cropped.elements<int>(40, 4), (std::vector<int>{5, 6, 9, 10}));
  // Stride 0 repeats row 1 three times. The payload has all 12 elements, 48 bytes, although the
  // view reaches only 16 bytes of storage.
  const Buffer broadcast(makeView(base, {3, 4}, {0, 4}, 16).serialize());
  EXPECT_EQ(broadcast.length, 40u + 48u);
  EXPECT_EQ(broadcast.elements<int>(40, 12), (std::vector<int>{4, 5, 6, 7, 4, 5, 6, 7, 4, 5, 6, 7}));
  // This view is already packed but starts at byte 16, so the copy has to begin at the view's
  // offset and not at the storage's first byte.
  const Buffer offsetPacked(makeView(base, {2, 4}, {16, 4}, 16).serialize());
  EXPECT_EQ(offsetPacked.elements<int>(40, 8), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(Serialize, ScalarsAndTensorsWithoutElements) {
  const Tensor scalar = makeTensor<signed char>({}, ElementType::si8, {-7});
  const Buffer one(scalar.serialize());
  // Rank 0 adds no size words and still has one element: 24 + 1 bytes.
  ASSERT_EQ(one.length, 25u);
  EXPECT_EQ(one.word(0), 0xFADE);
  EXPECT_EQ(one.word(1), 0x10102);
  EXPECT_EQ(one.word(2), 0);
  EXPECT_EQ(one.bytes[24], -7);

  // A size of 0 leaves no payload, but both sizes are still written, so the shape survives: 24 + 2
  // * 8 = 40 bytes.
  const Buffer empty(makeView(makeIota<float>({4}, ElementType::f32), {3, 0}, {4, 4}, 0).serialize());
  EXPECT_EQ(empty.length, 40u);
  EXPECT_EQ(empty.word(3), 3);
  EXPECT_EQ(empty.word(4), 0);

  // No storage: the header is complete and the data section holds zeros,
  // not whatever the heap had there.
  const Buffer typeOnly(Tensor({2}, {8}, ElementType::f64, 0, nullptr).serialize());
  ASSERT_EQ(typeOnly.length, 32u + 16u);
  EXPECT_EQ(typeOnly.elements<std::int64_t>(32, 2), (std::vector<std::int64_t>{0, 0}));
  // A dynamic dimension counts as no elements.
  EXPECT_EQ(Buffer(Tensor({2, -3}, {12, 4}, ElementType::f32, 0, nullptr).serialize()).length, 40u);
}

TEST(Deserialize, RoundTripsInBothModes) {
  // The permutation gives a view of shape [2, 3, 2] that is not packed. The strides that come back
  // are those of the packed copy: 2, then 2 * 2 = 4, then 3 * 4 = 12.
  const Tensor source = makeIota<short>({3, 2, 2}, ElementType::si16).permute({2, 0, 1});
  const Buffer buffer(source.serialize());
  for (bool copy : {false, true}) {
    const Tensor back = Tensor::deserialize(ude::ArrayRef<char>(buffer.bytes.get(), buffer.length), copy);
    EXPECT_EQ(back.type, ElementType::si16);
    EXPECT_EQ(back.getShape().vec(), (std::vector<long>{2, 3, 2}));
    EXPECT_EQ(back.getStrides().vec(), (std::vector<long>{12, 4, 2}));
    EXPECT_EQ(back.offset, 0);
    EXPECT_TRUE(Tensor::equal(back, source));
    const char *data = static_cast<const char *>(back.storage->data);
    if (copy) {
      EXPECT_TRUE(back.storage->owned);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % 64, 0u);
    } else {
      // Without a copy the tensor points into the caller's buffer, right after the header, so the
      // buffer must outlive the tensor. Its storage is marked neither writable nor owned.
      EXPECT_EQ(data, buffer.bytes.get() + 24 + 8 * 3);
      EXPECT_FALSE(back.storage->writable);
      EXPECT_FALSE(back.storage->owned);
    }
  }
  const Tensor scalar = makeTensor<signed char>({}, ElementType::si8, {-7});
  const Buffer one(scalar.serialize());
  const Tensor back = Tensor::deserialize(ude::ArrayRef<char>(one.bytes.get(), one.length), true);
  EXPECT_EQ(back.rank, 0);
  EXPECT_EQ(back.getData<signed char>().vec(), (std::vector<signed char>{-7}));
}

TEST(Deserialize, CopyOwnsTheBytesAndKeepsALongerPayloadWhole) {
  // The header describes three one-byte elements, but five payload bytes follow. The storage keeps
  // all five, while the data span covers only the three.
  std::vector<char> bytes = wordsToBytes({0xFADE, 0x10201, 1, 3}, 5);
  for (int i = 0; i < 5; ++i)
    bytes[32 + i] = static_cast<char>(10 + i);
  const Tensor tensor = Tensor::deserialize(bytes, true);
  // Clearing the input after the call proves that the tensor does not refer to it.
  std::fill(bytes.begin(), bytes.end(), 0);
  EXPECT_EQ(tensor.storage->size, 5u);
  EXPECT_EQ(tensor.getData<unsigned char>().vec(), (std::vector<unsigned char>{10, 11, 12}));
}

TEST(Deserialize, MalformedBuffersAreRefused) {
  std::vector<std::string> logged;
  // The logger captures a local vector by reference, so it has to be unregistered at the end of
  // the test, before the vector is destroyed.
  Context::get().regLogger([&logged](LogLevel, const char *message, void *) { logged.push_back(message); },
                           nullptr);
  const std::vector<std::vector<char>> cases = {
      {},                                                            // nothing
      wordsToBytes({0xFADE, 0x40003}),                               // shorter than the fixed header
      wordsToBytes({0xFADE, 0x40003, 2, 2}),                         // shape cut short
      wordsToBytes({0xFADE, 0x40003, 12}, 12 * 8),                   // rank above 11
      wordsToBytes({0xFADE, 0x40003, -1}),                           // negative rank
      wordsToBytes({0xFADE, 0x40003, 2, 2, -3}, 64),                 // negative size
      wordsToBytes({0xFADE, 0x40003, 2, 1L << 40, 1L << 40}, 16),    // count overflows
      wordsToBytes({0xFADE, 0x80004, 1, 1L << 61}, 16),              // payload size overflows
      wordsToBytes({0xFADE, 0x40003, 2, 0, 1L << 62}),               // outer stride overflows
      wordsToBytes({0xFADE, 0x40003, 3, 0, 1L << 40, 1L << 40}),     // strides overflow over two sizes
      wordsToBytes({0xFADE, 0x12345, 1, 1}, 8),                      // unknown type
      wordsToBytes({0xFADE, (1L << 56) | 0x102, 0}, 16),             // a code of 2^40-byte elements
      wordsToBytes({0xFADE, 0xFFFFFFFF, 1, 1}, 8),                   // invalid type
      wordsToBytes({0xFADE, 0x40003, 2, 2, 3}, 23),                  // payload one byte short
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (bool copy : {false, true}) {
      const Tensor tensor = Tensor::deserialize(cases[i], copy);
      EXPECT_FALSE(tensor.storage) << "case " << i;
      EXPECT_EQ(tensor.type, ElementType::invalid) << "case " << i;
      EXPECT_FALSE(tensor.hasData());
    }
  }
  ASSERT_EQ(logged.size(), cases.size() * 2);
  // The last case needs 2 * 3 * 4 = 24 bytes.
  EXPECT_EQ(logged.back(), "refusing serialized tensor: the payload holds 23 bytes, the elements need 24");
  EXPECT_EQ(logged[6], "refusing serialized tensor: rank 12 outside 0 to 11");
  EXPECT_EQ(logged[16], "refusing serialized tensor: the strides overflow");
  EXPECT_EQ(logged[18], "refusing serialized tensor: the strides overflow");
  Context::get().regLogger(LogCallback(), nullptr);
}

TEST(Deserialize, NoElementsWithTheLargestRepresentableStrides) {
  // Strides 2^62 and 4 fit: the tensor is kept, and its data span is empty.
  const Tensor tensor = Tensor::deserialize(wordsToBytes({0xFADE, 0x40003, 2, 0, 1L << 60}), false);
  // The outer stride is 2^60 * 4 = 2^62, which fits in 64 bits. The refused case with size 2^62
  // would need 2^64. Having no elements does not excuse an overflowing stride.
  ASSERT_EQ(tensor.type, ElementType::f32);
  EXPECT_EQ(std::vector<long>(tensor.getStrides().begin(), tensor.getStrides().end()),
            (std::vector<long>{1L << 62, 4}));
  EXPECT_EQ(tensor.getData<float>().size(), 0u);
  const Buffer again(tensor.serialize());
  EXPECT_EQ(again.length, 40u);
  EXPECT_EQ(again.word(4), 1L << 60);
}

TEST(DeserializeDeathTest, AWrongMagicNumberTraps) {
  const std::vector<char> bytes = wordsToBytes({0xFADF, 0x40003, 0}, 4);
  EXPECT_KXTL_TRAP(Tensor::deserialize(bytes, false), "given data is not a tensor");
  // Eight bytes are too few for the header, but the magic number is checked first, so this traps
  // where a short buffer with the right number is only refused.
  const std::vector<char> shortBytes = wordsToBytes({0x1234});
  EXPECT_KXTL_TRAP(Tensor::deserialize(shortBytes, true), "given data is not a tensor");
}

TEST(TensorPrinting, TextForm) {
  const Tensor matrix = makeIota<float>({2, 3}, ElementType::f32);
  const Tensor scalar = makeTensor<signed char>({}, ElementType::si8, {1});
  const Tensor untyped({4}, {0}, ElementType::invalid, 0, nullptr);
  // A type code without a name prints as "unreachable", and its shape and strides are still
  // printed. Strides are shown in bytes, with their sign.
  const Tensor odd({1, 2}, {-8, 4}, static_cast<ElementType>(0x70001), 0, nullptr);
  const std::vector<std::pair<Tensor, std::string>> cases = {
      {matrix, "Tensor<f32,2x3,12x4>"},
      {scalar, "Tensor<si8>"},
      {untyped, "Tensor<invalid,4,0>"},
      {odd, "Tensor<unreachable,1x2,-8x4>"},
      {matrix.permute({1, 0}), "Tensor<f32,3x2,4x12>"},
  };
  // Stream output and fmt must give the same text.
  for (const auto &[tensor, text] : cases) {
    std::ostringstream stream;
    stream << tensor;
    EXPECT_EQ(stream.str(), text);
    EXPECT_EQ(fmt::format("{}", tensor), text);
  }
}

// A rank the shape and stride arrays cannot hold is named, its extents unread.
TEST(TensorPrinting, RankOutsideTheArrays) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-1, "Tensor<f32,rank -1>"},
      {Tensor::maxRank + 1, "Tensor<f32,rank 12>"},
      {std::int64_t{1} << 31, "Tensor<f32,rank 2147483648>"},
  };
  for (const auto &[rank, text] : cases) {
    Tensor tensor = makeIota<float>({2, 3}, ElementType::f32);
    // The rank is overwritten by hand on a valid tensor. Printing must check it before using it to
    // index the shape and stride arrays, which hold at most maxRank entries.
    tensor.rank = rank;
    std::ostringstream stream;
    stream << tensor;
    EXPECT_EQ(stream.str(), text);
    EXPECT_EQ(fmt::format("{}", tensor), text);
  }
}

} // namespace
} // namespace kxtl
