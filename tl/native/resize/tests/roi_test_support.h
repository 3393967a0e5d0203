/*
 * Builds input tensors and zeroed outputs for the region resize tests and turns results back into
 * plain values. Outputs of different element types become vectors of long, so one expected list
 * can serve several types, and captured log text becomes lines that can be indexed.
 */
#pragma once
// Fixtures of the region resize tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"

namespace kxtl::native::test {

using ET = ElementType;

// Only text ended by a newline counts as a line; a last piece without one is dropped.
inline std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// T and type are separate, so unsigned bytes can be labelled si8.
template <typename T>
inline Tensor tensorOf(ET type, std::vector<long> shape, const std::vector<T> &values) {
  return test::makeTensor<T>(shape, type, values);
}
inline Tensor zeros(ET type, std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  for (unsigned char &byte : ude::MutableArrayRef<unsigned char>(static_cast<unsigned char *>(tensor.storage->data),
                                                                 tensor.storage->size))
    byte = 0;
  return tensor;
}
// Every element of fout as a plain integer of its type.
inline std::vector<long> valuesOf(const Tensor &fout) {
  std::vector<long> values;
  auto append = [&](auto list) { values.insert(values.end(), list.begin(), list.end()); };
  switch (fout.type) {
  case ET::si8:
    append(readElements<signed char>(fout));
    break;
  case ET::ui8:
    append(readElements<unsigned char>(fout));
    break;
  case ET::si16:
    append(readElements<short>(fout));
    break;
  // Anything else is read as ui16.
  default:
    append(readElements<unsigned short>(fout));
  }
  return values;
}

} // namespace kxtl::native::test
