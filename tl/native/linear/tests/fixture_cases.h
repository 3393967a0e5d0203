/*
 * Turns a text file of reference cases into tensors that tests can look up by name. Lines are read
 * in order: a header opens a new case, and each tensor line after it is added to the latest one.
 * Values are stored as hexadecimal bit patterns and copied bit for bit, so no decimal rounding
 * enters the comparison.
 */
#pragma once
// Reads the numpy reference cases of fixtures/*.txt (see generate.py there):
// "case ..." headers, each followed by tensors "name type rank dims... bits...".

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "compiled_paths.h"
#include "kxtl/contiguous.h"

namespace kxtl::native::test {

struct FixtureCase {
  std::vector<std::string> header; // the words after "case"
  std::map<std::string, Tensor> tensors;
};

inline std::vector<FixtureCase> readFixtureCases(const std::string &fileName) {
  std::vector<FixtureCase> cases;
  std::ifstream file(std::string(KXTL_NATIVE_FIXTURES) + "/" + fileName);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name == "case") {
      cases.emplace_back();
      for (std::string word; words >> word;)
        cases.back().header.push_back(word);
      continue;
    }
    // Blank lines, and any text ahead of the first header, have no case to belong to.
    if (name.empty() || cases.empty())
      continue;
    std::string type;
    long rank = 0;
    words >> type >> rank;
    std::vector<long> shape(static_cast<std::size_t>(rank));
    for (long &extent : shape)
      words >> extent;
    const bool isHalf = type == "f16";
    Tensor tensor = allocateContiguousTensor(shape, isHalf ? ElementType::f16 : ElementType::f32);
    const std::size_t width = isHalf ? 2 : 4;
    // Starting from 1 gives a rank 0 tensor its single element; an extent of 0 makes the product
    // 0, and nothing is then written.
    std::size_t elements = 1;
    for (long extent : shape)
      elements *= static_cast<std::size_t>(extent);
    auto *bytes = static_cast<unsigned char *>(tensor.storage ? tensor.storage->data : nullptr);
    std::size_t count = 0;
    for (std::string hex; words >> hex; ++count) {
      // For an f32 tensor the word 3f800000 becomes the bits of 1.0f.
      const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
      if (count >= elements)
        break;
      if (isHalf) {
        // Narrowing first makes the two copied bytes the low half of the value on either byte
        // order.
        const std::uint16_t low = static_cast<std::uint16_t>(bits);
        std::memcpy(bytes + count * width, &low, width);
      } else {
        std::memcpy(bytes + count * width, &bits, width);
      }
    }
    cases.back().tensors[name] = tensor;
  }
  return cases;
}

} // namespace kxtl::native::test
