// The base calls of the m25 and m30 codec intrinsics that no record calls.
#include <map>
#include <memory>
#include <new>
#include <string>

#include <fmt/format.h>

#include "exported_calls.h"
#include "kxtl/m25/codec.h"
#include "kxtl/m30/codec.h"

namespace sweep {

namespace {

namespace m25 = kxtl::m25::intrinsic;
namespace m30 = kxtl::m30::intrinsic;

// Lane 1 of 2 over blocks of 32 bytes, two rows of 16 each: one packet per
// block, bytes 16-31 and 48-63 of the 64 uncompressed ones.
constexpr unsigned laneIndex = 1, laneCount = 2, blockSize = 32, blockRows = 2, rowSize = 16;
constexpr signed char reference = 3;

// The lane stream of the bytes small() gives (delta mode), as
// CompressPacketLaneChecked writes it.
Tensor laneStream() {
  Tensor words = small({32}, ui32);
  unsigned size = 0;
  if (m30::CompressPacketLaneChecked(size, laneIndex, words, small({64}, si8), reference, laneCount, blockSize,
                                     blockRows, rowSize, true)
          .failed())
    return Tensor();
  return words;
}

Tensor zeros(Longs shape, ElementType type) {
  Tensor tensor = small(std::move(shape), type);
  std::memset(tensor.storage->data, 0, tensor.storage->size);
  return tensor;
}

// Copies of the tensors over Storages of their own, tensors that shared a
// Storage sharing its copy; views without bytes kept as they are.
Tensors deepCopies(const Tensors &tensors) {
  std::map<const kxtl::Storage *, std::shared_ptr<kxtl::Storage>> copies;
  Tensors copied = tensors;
  for (Tensor &tensor : copied) {
    if (tensor.storage == nullptr || tensor.storage->data == nullptr || tensor.storage->size == 0)
      continue;
    std::shared_ptr<kxtl::Storage> &copy = copies[tensor.storage.get()];
    if (copy == nullptr) {
      copy = kxtl::Storage::createUninit(tensor.storage->size, kxtl::hostDevice, 0);
      // Under a failing allocation (tl_sweep_direct): the call fails as the
      // library's own allocations do.
      if (copy == nullptr)
        throw std::bad_alloc();
      std::memcpy(copy->data, tensor.storage->data, tensor.storage->size);
    }
    tensor.storage = copy;
  }
  return copied;
}

std::string storageBytes(const Tensor &tensor) {
  return kxtl::storageHasBytes(tensor)
             ? std::string(static_cast<const char *>(tensor.storage->data), tensor.storage->size)
             : std::string();
}

// The unchecked lane codecs return the stream's bytes and give no reason
// for a refusal. Their checked form over copies of the same bytes gives
// the reason: the count must be its size, 0 when it refuses, and the
// output the bytes it writes.
template <typename Unchecked, typename Checked>
LogicalResult likeCheckedForm(Tensors &t, std::size_t output, Unchecked unchecked, Checked checked) {
  Tensors copies = deepCopies(t);
  const unsigned count = unchecked(t);
  unsigned size = 0;
  const LogicalResult result = checked(size, copies);
  const unsigned expected = result.succeeded ? size : 0;
  if (count != expected)
    return LogicalResult::failure(fmt::format("returned {}, its checked form {}: {}", count, expected, result.message));
  if (storageBytes(t[output]) != storageBytes(copies[output]))
    return LogicalResult::failure("wrote other bytes than its checked form");
  return result;
}

LogicalResult compressLane(unsigned &size, Tensors &t) {
  return m30::CompressPacketLaneChecked(size, laneIndex, t[0], t[1], reference, laneCount, blockSize, blockRows,
                                        rowSize, true);
}

LogicalResult decompressLane(unsigned &size, Tensors &t) {
  return m30::DecompressPacketLaneChecked(size, laneIndex, t[1], t[0], reference, laneCount, blockSize, blockRows,
                                          rowSize, true);
}

} // namespace

std::vector<ExportedCall> exportedCodecCalls() {
  return {
      // Two positions of eight si8 features, both kept: a 16-byte record per
      // row of fout.
      {address(&m25::FilterScore), 1, tensorsOf({{{2, 16}, si8}, {{4}, si16}, {{1, 2, 8}, si8}}),
       [](Tensors &t) { return m25::FilterScore(t[0], t[1], t[2], Longs{3, 4}, 0, true); }},
      // The same positions in 64-byte records.
      {address(&m30::FilterScore), 1, tensorsOf({{{2, 64}, si8}, {{4}, si16}, {{1, 2, 8}, si8}}),
       [](Tensors &t) { return m30::FilterScore(t[0], t[1], t[2], Longs{3, 4}, 0, true); }},
      {address(&m30::CompressPacketLaneChecked), 1, tensorsOf({{{32}, ui32}, {{64}, si8}}),
       [](Tensors &t) {
         unsigned size = 0;
         return compressLane(size, t);
       }},
      {address(&m30::CompressPacketLane), 1, tensorsOf({{{32}, ui32}, {{64}, si8}}),
       [](Tensors &t) {
         return likeCheckedForm(
             t, 0,
             [](Tensors &u) {
               return m30::CompressPacketLane(laneIndex, u[0], u[1], reference, laneCount, blockSize, blockRows,
                                              rowSize, true);
             },
             compressLane);
       }},
      // The lane's share of zeros receives the packets laneStream() codes.
      {address(&m30::DecompressPacketLaneChecked), 1, [] { return Tensors{zeros({64}, si8), laneStream()}; },
       [](Tensors &t) {
         unsigned size = 0;
         return decompressLane(size, t);
       }},
      {address(&m30::DecompressPacketLane), 1, [] { return Tensors{zeros({64}, si8), laneStream()}; },
       [](Tensors &t) {
         return likeCheckedForm(
             t, 0,
             [](Tensors &u) {
               return m30::DecompressPacketLane(laneIndex, u[1], u[0], reference, laneCount, blockSize, blockRows,
                                                rowSize, true);
             },
             decompressLane);
       }},
  };
}

} // namespace sweep
