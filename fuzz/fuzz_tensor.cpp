// Serialised tensors: whatever follows the magic word is read in both modes,
// and a tensor that is kept must serialise back to the bytes it came from.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/tensor.h"

namespace {

void Check(const kxtl::Tensor& tensor, const std::vector<char>& input) {
  if (!tensor.storage)
    return;
  const auto span = tensor.getData<uint8_t>();
  volatile uint8_t sink = 0;
  if (!span.empty())
    sink = span[0] ^ span[span.size() - 1];
  (void)sink;
  const auto serialized = tensor.serialize();
  const std::unique_ptr<char[]> bytes(serialized.first);
  // The header and the elements it needs, nothing else.
  if (serialized.second > input.size() || std::memcmp(bytes.get(), input.data(), serialized.second) != 0)
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool quiet = [] {
    kxtl::Context::get().regLogger([](kxtl::LogLevel, const char *, void *) {}, nullptr);
    return true;
  }();
  (void)quiet;
  std::vector<char> input(data, data + size);
  // A wrong magic number traps on purpose: the input starts after it.
  if (input.size() >= sizeof(std::int64_t)) {
    const std::int64_t magic = 0xFADE;
    std::memcpy(input.data(), &magic, sizeof(magic));
  }
  for (bool copy : {false, true})
    Check(kxtl::Tensor::deserialize(ude::ArrayRef<char>(input.data(), input.size()), copy), input);
  return 0;
}
