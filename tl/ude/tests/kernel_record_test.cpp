// The record as a host reads it: words in a fixed order, one virtual table
// per signature.
#include <gtest/gtest.h>

#include <cstring>

#include "host_values.h"

namespace {

using kxtl::LogicalResult;
using kxtl::Tensor;

// The first two kernels have the same signature and the third takes one more input, which is what
// the table test below compares.
LogicalResult relu(Tensor &, const Tensor &) { return LogicalResult::success(); }
LogicalResult sigmoid(Tensor &, const Tensor &) { return LogicalResult::success(); }
LogicalResult add(Tensor &, const Tensor &, const Tensor &) { return LogicalResult::success(); }

// Turns a field's address into its distance from the start of the record in 8-byte words: a field
// at byte 8 stands at word 1.
std::size_t wordOf(const ude::Kernel &kernel, const void *field) {
  return static_cast<std::size_t>(static_cast<const char *>(field) - reinterpret_cast<const char *>(&kernel)) / 8;
}

TEST(KernelRecord, FieldsStandAtTheirWords) {
  const auto kernel = host::record<1>("native::ReLU", &relu);
  // That is 496 bytes. A host finds fields by position, so adding, removing or reordering one
  // breaks it.
  EXPECT_EQ(sizeof(ude::Kernel), 62u * 8u);
  // Word 0 holds the pointer to the virtual table, so the first named field comes after it.
  EXPECT_EQ(wordOf(*kernel, &kernel->name), 1u);
  EXPECT_EQ(wordOf(*kernel, &kernel->deviceSource), 3u);
  EXPECT_EQ(wordOf(*kernel, &kernel->outputTags), 4u);
  EXPECT_EQ(wordOf(*kernel, &kernel->inputTags), 9u);
  EXPECT_EQ(wordOf(*kernel, &kernel->file), 50u);
  EXPECT_EQ(wordOf(*kernel, &kernel->line), 51u);
  EXPECT_EQ(wordOf(*kernel, &kernel->dispatchKey), 52u);
  EXPECT_EQ(wordOf(*kernel, &kernel->reservedList), 53u);
  EXPECT_EQ(wordOf(*kernel, &kernel->impl), 56u);
  EXPECT_EQ(wordOf(*kernel, &kernel->config), 57u);
  EXPECT_EQ(wordOf(*kernel, &kernel->numOutputs), 58u);
  EXPECT_EQ(wordOf(*kernel, &kernel->numInputs), 59u);
  EXPECT_EQ(wordOf(*kernel, &kernel->reserved2), 60u);
}

TEST(KernelRecord, RecordsOfOneSignatureShareTheirTable) {
  const auto first = host::record<1>("native::ReLU", &relu);
  const auto second = host::record<1>("native::Sigmoid", &sigmoid);
  const auto other = host::record<1>("native::Add", &add);
  void *tables[3];
  // Copies the first word of the record, its virtual table pointer, without reading the object
  // through another type.
  std::memcpy(&tables[0], first.get(), sizeof(void *));
  std::memcpy(&tables[1], second.get(), sizeof(void *));
  std::memcpy(&tables[2], other.get(), sizeof(void *));
  EXPECT_EQ(tables[0], tables[1]);
  EXPECT_NE(tables[0], tables[2]);
  // The table is shared, so the function itself must be kept in each record.
  EXPECT_NE(first->impl, second->impl);
}

} // namespace
