/*
 * Checks the names given to type tags and what copying one invoke result into another does with
 * its message. A tag outside the named set must give "Unknown" rather than a null pointer.
 * Messages are C strings: a copied one belongs to the destination and is released separately from
 * the source's.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ude/invoke_result.h"
#include "ude/value.h"

namespace {

struct TagName {
  std::uint64_t tag;
  const char *name;
};

TEST(TypeTagName, EveryTagAndTheUnnamed) {
  const TagName table[] = {
      {0x10101, "si4x2"},     {0x10102, "int8_t"},    {0x10201, "uint8_t"},    {0x10205, "bool"},
      {0x20002, "half"},      {0x20103, "int16_t"},   {0x20202, "uint16_t"},   {0x40003, "float"},
      {0x40104, "int32_t"},   {0x40203, "uint32_t"},  {0x80004, "double"},     {0x80105, "int64_t"},
      {0x80204, "uint64_t"},  {0x1000400, "Tensor"},  {0x1000401, "Vector"},   {0x1000404, "Str"},
      {0x2010101, "Ptr"},     {0x3000400, "Tensor[]"}, {0x3040003, "float[]"}, {0x3080004, "double[]"},
      {0x3080105, "int64_t[]"},
      // Element codes without a tag, arrays of them, and no tag at all.
      {0, "Unknown"},         {0x10001, "Unknown"},   {0x3010102, "Unknown"},  {0x3080204, "Unknown"},
      {0xFFFFFFFF, "Unknown"}, {0x1000400ull << 32, "Unknown"},
  };
  for (const TagName &row : table)
    EXPECT_STREQ(ude::getTypeTagName(row.tag), row.name) << std::hex << row.tag;
}

TEST(CopyInvokeResult, MessageIsAFreshCopy) {
  ude::InvokeResult source{false, static_cast<char *>(std::malloc(6))};
  std::memcpy(source.message, "fault", 6);
  ude::InvokeResult destination{true, nullptr};
  ude::copyInvokeResult(destination, source);
  EXPECT_FALSE(destination.success);
  ASSERT_NE(destination.message, nullptr);
  EXPECT_NE(destination.message, source.message);
  // Freed before the comparison below, so the destination's text must stand on its own.
  std::free(source.message);
  EXPECT_STREQ(destination.message, "fault");
  // Released with std::free, so the copy must come from malloc or its family.
  std::free(destination.message);
}

TEST(CopyInvokeResult, SourceWithoutMessageKeepsTheDestinations) {
  // An array on the stack: freeing the replaced message would be an error here, and only the
  // success flag may change.
  char held[] = "kept";
  ude::InvokeResult destination{false, held};
  ude::copyInvokeResult(destination, ude::InvokeResult{true, nullptr});
  EXPECT_TRUE(destination.success);
  EXPECT_EQ(destination.message, held);
}

} // namespace
