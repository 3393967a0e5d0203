/*
 * Turns a tensor into one flat byte buffer and back. The buffer holds 64-bit words for the magic,
 * the element type code, the rank and one size per dimension, then the packed elements. Strides
 * and offset are not stored, so reading derives packed strides from the sizes. A full first word
 * other than the magic traps, while other malformed input goes through refuse. Reading checks
 * rank, header length, element type, sizes and payload length in that order, as the later steps
 * rely on the earlier ones.
 */
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "record_checks.h"

namespace kxtl {

namespace {

constexpr std::int64_t tensorMagic = 0xFADE;
// The sizes follow these words, so a rank 2 tensor has a header of (3 + 2) * 8 = 40 bytes.
constexpr std::size_t headerWords = 3; // magic, type, rank

// Copied with memcpy, as a char buffer need not be aligned for 64-bit access. Words are in the
// byte order of the machine.
void writeWord(char *buffer, std::size_t word, std::int64_t value) {
  std::memcpy(buffer + word * sizeof(std::int64_t), &value, sizeof(value));
}

std::int64_t readWord(const char *buffer, std::size_t word) {
  std::int64_t value;
  std::memcpy(&value, buffer + word * sizeof(std::int64_t), sizeof(value));
  return value;
}

// a * b, or false when it does not fit a signed 64-bit value.
bool multiplyChecked(std::int64_t a, std::int64_t b, std::int64_t &product) {
  return !__builtin_mul_overflow(a, b, &product);
}

// A code without a name of its own is recognised by the text "unreachable", so this test depends
// on that exact spelling in getElementTypeName.
bool isKnownElementType(ElementType type) {
  return type != ElementType::invalid && std::strcmp(getElementTypeName(type), "unreachable") != 0;
}

// Refuses a malformed buffer: the host gets a tensor without data and the
// reason in the log.
Tensor refuse(const std::string &reason) {
  Context::get().error(("refusing serialized tensor: " + reason).c_str());
  return Tensor();
}

} // namespace

std::pair<char *, std::size_t> Tensor::serialize() const {
  // The header reads the shape and the payload the elements.
  requireReadableElements(*this, "serializing tensor");
  const std::int64_t width = getElementByteWidth();
  // A tensor without data (a dynamic dimension included) has no elements.
  std::int64_t count = 1;
  // Once false it stays false and the && skips the later products, so an overflowed count is not
  // multiplied further.
  bool representable = true;
  for (std::int64_t i = 0; i < rank; ++i)
    representable = representable && multiplyChecked(count, shape[i] < 0 ? 0 : shape[i], count);
  std::int64_t payload = 0;
  representable = representable && multiplyChecked(count, width, payload);
  const std::size_t header = (headerWords + static_cast<std::size_t>(rank)) * sizeof(std::int64_t);
  // The header is subtracted from the limit rather than added to the payload, as that sum could
  // wrap around and pass the test.
  if (!representable || static_cast<std::uint64_t>(payload) > std::numeric_limits<std::size_t>::max() - header)
    trap("tensor too large to serialize");
  const std::size_t length = header + static_cast<std::size_t>(payload);
  // A shape without data may still ask for more bytes than can be had.
  char *buffer = new (std::nothrow) char[length];
  if (buffer == nullptr)
    trap(fmt::format("cannot allocate {} bytes to serialize tensor", length));
  writeWord(buffer, 0, tensorMagic);
  writeWord(buffer, 1, static_cast<std::int64_t>(getElementTypeCode(type)));
  writeWord(buffer, 2, rank);
  for (std::int64_t i = 0; i < rank; ++i)
    writeWord(buffer, headerWords + static_cast<std::size_t>(i), shape[i]);
  char *data = buffer + header;
  if (hasData() && storage->data != nullptr) {
    // A strided view is packed first, so that its elements are one run of bytes for a single
    // memcpy. The local also keeps the copy's Storage alive until then.
    const Tensor packed = (rank == 0 || isContiguous(0)) ? *this : makeContiguousCopy(*this);
    std::memcpy(data, static_cast<const char *>(packed.storage->data) + packed.offset,
                static_cast<std::size_t>(payload));
  } else if (payload > 0) {
    // Nothing to copy: hand out zeros rather than stale heap bytes.
    std::memset(data, 0, static_cast<std::size_t>(payload));
  }
  // The array comes from new[] and passes to the caller, who has to release it with delete[].
  return {buffer, length};
}

Tensor Tensor::deserialize(ude::ArrayRef<char> bytes, bool copy) {
  const std::size_t available = bytes.size();
  if (bytes.data() == nullptr || available < headerWords * sizeof(std::int64_t)) {
    // At least one whole word is needed to tell foreign data, which traps, from a truncated
    // tensor, which is refused.
    if (available >= sizeof(std::int64_t) && bytes.data() != nullptr && readWord(bytes.data(), 0) != tensorMagic)
      trap("given data is not a tensor");
    return refuse(fmt::format("{} bytes are shorter than the header", available));
  }
  if (readWord(bytes.data(), 0) != tensorMagic)
    trap("given data is not a tensor");
  const auto elementType = static_cast<ElementType>(static_cast<std::uint64_t>(readWord(bytes.data(), 1)));
  const std::int64_t rankRead = readWord(bytes.data(), 2);
  // Tested before the header size is computed, where a negative rank would turn into a huge
  // unsigned value.
  if (rankRead < 0 || rankRead > maxRank)
    return refuse(fmt::format("rank {} outside 0 to 11", rankRead));
  const std::size_t header = (headerWords + static_cast<std::size_t>(rankRead)) * sizeof(std::int64_t);
  if (available < header)
    return refuse(fmt::format("{} bytes are shorter than the header of {} bytes", available, header));
  if (!isKnownElementType(elementType))
    return refuse(fmt::format("unknown element type code 0x{:X}", getElementTypeCode(elementType)));
  std::vector<long> sizes(static_cast<std::size_t>(rankRead));
  std::int64_t count = 1;
  for (std::int64_t i = 0; i < rankRead; ++i) {
    sizes[i] = readWord(bytes.data(), headerWords + static_cast<std::size_t>(i));
    if (sizes[i] < 0)
      return refuse(fmt::format("negative size {} of dimension {}", sizes[i], i));
    if (!multiplyChecked(count, sizes[i], count))
      return refuse("the element count overflows");
  }
  const std::int64_t width = kxtl::getElementByteWidth(elementType);
  std::int64_t needed = 0;
  if (!multiplyChecked(count, width, needed))
    return refuse("the payload size overflows");
  // A zero outer size keeps the count at 0 while the inner sizes still
  // make the outer strides: each of them must fit too.
  std::int64_t stride = width;
  // Sizes {0, 2^32, 2^32} of width 4 have a count of 0, yet the stride goes from 4 to 2^34 and
  // then to 2^66, which is refused.
  for (std::int64_t i = rankRead - 1; i > 0; --i)
    if (!multiplyChecked(stride, sizes[i], stride))
      return refuse("the strides overflow");
  const std::size_t payload = available - header;
  // Bytes beyond the needed ones are accepted and stay part of the Storage.
  if (static_cast<std::uint64_t>(needed) > payload)
    return refuse(fmt::format("the payload holds {} bytes, the elements need {}", payload, needed));
  const char *data = bytes.data() + header;
  std::shared_ptr<Storage> bytesStorage;
  if (copy) {
    bytesStorage = Storage::createUninit(payload, hostDevice, 0);
    if (!bytesStorage)
      trap(fmt::format("cannot allocate {} bytes of tensor storage", payload));
    if (payload != 0)
      std::memcpy(bytesStorage->data, data, payload);
  } else {
    bytesStorage = Storage::createExternal(ude::ArrayRef<char>(data, payload), hostDevice, 0);
  }
  return Tensor(sizes, kxtl::getStrides(sizes, width), elementType, 0, std::move(bytesStorage));
}

} // namespace kxtl
