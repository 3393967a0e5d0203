// Resolution of byte-range and index records against their sections and pools.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "kxrt4_fb/fb_reloc.h"
#include "kxrt4_fb/testing/model_info_builder.h"

namespace {

using namespace kxrt4_fb::kxm_4fb;
namespace fb_reloc = kxrt4_fb::fb_reloc;

template <class Record>
Record Range(uint64_t offset, uint64_t length) {
  Record record;
  record.set_byte_offset(offset);
  record.set_num_bytes(length);
  return record;
}

// Adding a length of 1 to this offset wraps to 0, which a plain comparison with the section size
// would let through.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(Reloc, CStringRecords) {
  // The explicit length 8 keeps the embedded NULs; without it the string would end after "name".
  // The last byte, 'b' at offset 7, has no NUL behind it.
  const std::string text("name\0a\0b", 8);
  const std::vector<uint8_t> section(text.begin(), text.end());
  struct Case {
    uint64_t offset, length;
    const char* result;  // the text, or the message when `failure`
    bool failure;
  };
  const std::vector<Case> cases = {
      {0, 5, "name", false},
      {5, 2, "a", false},
      {6, 1, "", false},  // an empty text is its NUL alone
      {6, 2, "UTF8CStrReloc get from bytes with null err", true},  // NUL first, none last
      {0, 0, "UTF8CStrReloc get from bytes with null err", true},
      {0, 4, "UTF8CStrReloc get from bytes with null err", true},
      {0, 7, "UTF8CStrReloc get from bytes with null err", true},  // NUL in the middle
      {0, 8, "UTF8CStrReloc get from bytes with null err", true},
      {0, 9, "UTF8CStrReloc cannot get sub-slice out of range", true},
      {8, 1, "UTF8CStrReloc cannot get sub-slice out of range", true},
      {kMax, 1, "UTF8CStrReloc overflow_add error\n", true},
  };
  for (const Case& c : cases) {
    auto result = fb_reloc::resolve_cstr(Range<UTF8CStrReloc>(c.offset, c.length), section);
    // Stops at the first wrong outcome, because the next line reads either the error or the value
    // and must pick the one that exists.
    ASSERT_EQ(static_cast<bool>(result), !c.failure) << c.offset << "+" << c.length;
    EXPECT_EQ(c.failure ? result.error() : std::string(*result), c.result) << c.offset << "+" << c.length;
  }
}

TEST(Reloc, NullTerminatedBinaryRecords) {
  const std::vector<uint8_t> section = {1, 2, 0, 7};
  auto whole = fb_reloc::resolve_binary(Range<NullTerminatedBinaryReloc>(0, 4), section);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 4u);  // the user checks the final 0
  // An empty range that starts exactly at the end of the section is valid: 4 + 0 does not exceed
  // 4.
  EXPECT_TRUE(fb_reloc::resolve_binary(Range<NullTerminatedBinaryReloc>(4, 0), section));
  // Here 1 + 4 is 5, one byte past the section, and the whole range is refused instead of being
  // shortened.
  EXPECT_EQ(fb_reloc::resolve_binary(Range<NullTerminatedBinaryReloc>(1, 4), section).error(),
            "NullTerminatedBinaryReloc out of range");
  EXPECT_EQ(fb_reloc::resolve_binary(Range<NullTerminatedBinaryReloc>(kMax, 1), section).error(),
            "NullTerminatedBinaryReloc overflowing_add error");
}

TEST(Reloc, IndexRecordsAgainstTheirPools) {
  kxrt4_fb::testkit::ModelInfoBuilder b;
  // Indexes follow the order of the calls, so Si8Type becomes type 0 and F32Type type 1.
  b.AddScalarType(TypeUnion::Si8Type);
  b.AddScalarType(TypeUnion::F32Type);
  auto sections = b.Finish();
  auto root = KxmInfo::VerifyRoot(sections->kxm_info);
  ASSERT_TRUE(root);
  EXPECT_EQ(fb_reloc::resolve_index(root->types(), 1)->info_type(), TypeUnion::F32Type);
  EXPECT_FALSE(fb_reloc::resolve_index(root->types(), 2).has_value());  // index == length
  EXPECT_FALSE(fb_reloc::resolve_index(root->nodes(), 0).has_value());  // absent pool

  kxrt4_fb::testkit::ModelInfoBuilder empty;
  // The pool is now present with length 0, so index 0 already equals the length and finds nothing,
  // just as with an absent pool.
  empty.WriteEmptyPools(true);
  auto empty_sections = empty.Finish();
  auto empty_root = KxmInfo::VerifyRoot(empty_sections->kxm_info);
  EXPECT_FALSE(fb_reloc::resolve_index(empty_root->types(), 0).has_value());
}

TEST(Reloc, BuilderSectionsResolveBackToTheirContent) {
  kxrt4_fb::testkit::ModelInfoBuilder b;
  const auto name = b.AddString("graph");
  const std::vector<int64_t> dims = {1, 3, 224, 224};
  // Four 8-byte values fill bytes 0 to 31 of the binary section, so the 2-byte blob added next
  // starts at 32 and the section ends at 34.
  const auto dims_record = b.AddInt64s(dims);
  const std::vector<uint8_t> blob = {7, 0};
  const auto blob_record = b.AddBinary(blob);
  auto sections = b.Finish();
  // The record covers 6 bytes, but the resolved text leaves out the NUL.
  EXPECT_EQ(*fb_reloc::resolve_cstr(name, sections->string_info), "graph");
  EXPECT_EQ(dims_record.byte_offset(), 0u);
  EXPECT_EQ(dims_record.num_bytes(), 32u);
  ASSERT_EQ(sections->binary_info.size(), 34u);
  // Compares raw memory, which fits because the builder copies the values in host byte order.
  EXPECT_EQ(std::memcmp(sections->binary_info.data(), dims.data(), 32), 0);
  const auto resolved = fb_reloc::resolve_binary(blob_record, sections->binary_info);
  ASSERT_TRUE(resolved);
  // The blob comes back with its final 0, since binary records keep the bytes exactly as the
  // caller gave them.
  EXPECT_EQ(std::vector<uint8_t>(resolved->begin(), resolved->end()), blob);
}

}  // namespace
