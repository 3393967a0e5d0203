/*
 * Walks a text table and a library's registered kernels in step and compares them pair by pair, so
 * the rows must stand in registration order.
 */
#pragma once

// The rows of a device library's table (tl/ude/tests/data/<file>), checked
// against the library's records: names in order, counts, tags, config
// presence, the library's stamp and a device source text on every record.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiled_paths.h"
#include "ude/library.h"
#include "ude/value.h"

namespace spuhost {

inline void checkDeviceRows(const ude::Library &library, const std::string &file) {
  std::ifstream stream(std::string(KXTL_UDE_TEST_DATA) + "/" + file);
  ASSERT_TRUE(stream.good()) << file;
  std::size_t k = 0;
  for (std::string line; std::getline(stream, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    int number = 0;
    std::string name, config, tags;
    std::uint64_t outputs = 0;
    fields >> number >> name >> outputs >> config >> tags;
    // A missing record has to end the walk here, since the next line indexes kernels with k; the
    // other mismatches let it go on.
    ASSERT_LT(k, library.kernels.size()) << "row " << number << " " << name << " is not registered";
    const ude::Kernel &kernel = *library.kernels[k++];
    EXPECT_EQ(kernel.name, name) << "row " << number;
    EXPECT_EQ(kernel.numOutputs, outputs) << name;
    EXPECT_EQ(kernel.config != nullptr, config == "config") << name;
    std::string recorded;
    for (std::uint64_t i = 0; i < kernel.numInputs; ++i)
      recorded += std::string(i == 0 ? "" : ",") + ude::getTypeTagName(kernel.inputTags[i]);
    // A kernel without inputs leaves recorded empty, which matches a row that ends after its
    // config column, because tags then stays empty too.
    EXPECT_EQ(recorded, tags) << name;
    // With outputs = 2, slots 0 and 1 must be tensors and the slots after them must still hold the
    // value-initialised tag.
    for (std::uint64_t i = 0; i < ude::Kernel::maxOutputs; ++i)
      EXPECT_EQ(kernel.outputTags[i], i < outputs ? ude::TypeTag::Tensor : ude::TypeTag{}) << name;
    EXPECT_EQ(kernel.file, library.file) << name;
    EXPECT_EQ(kernel.line, library.line) << name;
    EXPECT_EQ(kernel.dispatchKey, library.key) << name;
    EXPECT_NE(kernel.deviceSource, nullptr) << name;
  }
  EXPECT_EQ(k, library.kernels.size()) << "records beyond the rows of " << file;
}

} // namespace spuhost
