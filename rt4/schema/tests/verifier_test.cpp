// The verification machinery: limits, error kinds, first lines, traces and
// texts, on hand-laid buffers and small descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxrt4_fb/kxm_info.h"
#include "kxrt4_fb/task_schema.h"
#include "kxrt4_fb/testing/byte_writer.h"
#include "kxrt4_fb/verifier.h"

namespace {

using kxrt4_fb::FieldDesc;
using kxrt4_fb::FieldKind;
using kxrt4_fb::TableBuilder;
using kxrt4_fb::TableDesc;
using kxrt4_fb::VerificationError;
using kxrt4_fb::Verifier;
using kxrt4_fb::testkit::ByteWriter;
namespace kxm = kxrt4_fb::kxm_4fb;

// Folds both outcomes into one string, so that a test can compare a pass or the full error text
// with a single EXPECT_EQ.
std::string KxmError(const std::vector<uint8_t>& bytes) {
  auto root = kxm::KxmInfo::VerifyRoot(bytes);
  return root ? std::string("passed") : root.error().Text();
}

TEST(VerifierRoot, ShortBufferIsOutOfRangeWithoutTrace) {
  // Sizes 0 to 3 are all too short for the 4-byte root word. The range in the text is the one that
  // was to be read, [0, 4), so it is the same for each size.
  for (size_t size = 0; size < 4; ++size) {
    std::vector<uint8_t> bytes(size, 0);
    auto root = kxm::KxmInfo::VerifyRoot(bytes);
    ASSERT_FALSE(root) << size;
    EXPECT_EQ(root.error().kind(), VerificationError::Kind::RangeOutOfBounds);
    EXPECT_TRUE(root.error().trace().empty());
    EXPECT_EQ(root.error().Text(), "Range [0, 4) is out of bounds.\n\n") << size;
  }
}

TEST(VerifierRoot, RootIsTheLittleEndianWordAtByteZero) {
  // 10 00 00 00: the root table lies at byte 16; bytes 4 to 7 are ignored.
  for (uint32_t identifier : {0u, 0x4D584B21u, 0xFFFFFFFFu}) {
    ByteWriter w(24);
    // The vtable has no slots, so `march` reads as absent and the otherwise empty table still
    // passes. Only the word at byte 4 changes between the rounds, and the outcome must not change
    // with it.
    w.Root(16).Put<uint32_t>(4, identifier).Vtable(8, 4, {}).Table(16, 8);
    ASSERT_EQ(w.bytes()[0], 0x10);
    auto root = kxm::KxmInfo::VerifyRoot(w.bytes());
    ASSERT_TRUE(root) << root.error().Text();
    EXPECT_EQ(root->table_position(), 16u);
    EXPECT_FALSE(root->march().has_value());
  }
}

// `text` is the complete expected error text, closing blank line included; `name` only labels a
// failed comparison.
struct LayoutCase {
  const char* name;
  std::vector<uint8_t> bytes;
  std::string text;
};

std::vector<LayoutCase> TableVisitCases() {
  std::vector<LayoutCase> cases;
  // [2, 6) lies within the 16 bytes, so alignment is all that can fail here.
  cases.push_back({"root position 2", ByteWriter(16).Root(2).bytes(),
                   "Type `i32` at position 2 is unaligned.\n\n"});
  // The root word fits, but the table's own first word would need four bytes from 8 on, where the
  // buffer ends.
  cases.push_back({"table past the end", ByteWriter(8).Root(8).bytes(),
                   "Range [8, 12) is out of bounds.\n\n"});
  {
    ByteWriter w(16);
    // The vtable starts at the aligned position 4; its length of 5 puts its end at 4 + 5 = 9, and
    // the error names that end.
    w.Root(8).Put<uint16_t>(4, 5).Table(8, 4);
    cases.push_back({"odd vtable length", w.bytes(), "Type `u16` at position 9 is unaligned.\n\n"});
  }
  {
    ByteWriter w(16);
    // The length is even, so the alignment check passes and the range check fails: 4 + 100 = 104
    // in a buffer of 16.
    w.Root(8).Put<uint16_t>(4, 100).Table(8, 4);
    cases.push_back({"vtable past the end", w.bytes(), "Range [4, 104) is out of bounds.\n\n"});
  }
  {
    ByteWriter w(16);
    // A vtable lies at the table's position minus the signed offset stored there: 8 - 12 = -4,
    // before byte 0.
    w.Root(8).Put<int32_t>(8, 12);
    cases.push_back({"vtable before the buffer", w.bytes(),
                     "Signed offset at position 8 has value 12 which points out of bounds.\n\n"});
  }
  {
    ByteWriter w(16);
    // Subtracting a negative offset moves forward: 8 + 100 = 108, beyond the 16 bytes.
    w.Root(8).Put<int32_t>(8, -100);
    cases.push_back({"vtable after the buffer", w.bytes(),
                     "Signed offset at position 8 has value -100 which points out of bounds.\n\n"});
  }
  {
    ByteWriter w(16);
    // 8 - 3 = 5 is inside the buffer, so the offset itself is accepted and the vtable's alignment
    // is what fails.
    w.Root(8).Put<int32_t>(8, 3);
    cases.push_back({"vtable at an odd position", w.bytes(),
                     "Type `u16` at position 5 is unaligned.\n\n"});
  }
  return cases;
}

TEST(VerifierTableVisit, MalformedTablesFailWithTheirFirstLine) {
  for (const LayoutCase& c : TableVisitCases()) {
    // The whole text is compared, so this also checks that a fault in the root table itself
    // carries no trace lines.
    EXPECT_EQ(KxmError(c.bytes), c.text) << c.name;
  }
}

TEST(VerifierTableVisit, VtableAfterItsTablePasses) {
  ByteWriter w(20);
  // The stored offset is 4 - 12 = -8. A negative offset is valid as long as the vtable it leads
  // to, here [12, 16), is inside the buffer.
  w.Root(4).Table(4, 12).Vtable(12, 4, {});
  EXPECT_EQ(KxmError(w.bytes()), "passed");
}

TEST(VerifierFieldLookup, ShortVtablesHideLaterFields) {
  // A vtable of 6 bytes holds the slot of `march` only: the slot of
  // `toolkit_version` (offset 6) lies beyond it, whatever follows.
  ByteWriter w(32);
  // The vtable covers [4, 10), and 0xFFFF sits at 10, just where the next slot would be. Were it
  // taken for a slot, the field would lie far outside these 32 bytes and verification would fail.
  w.Root(12).Vtable(4, 8, {4}).Put<uint16_t>(10, 0xFFFF).Table(12, 4).Put<int32_t>(16, 0x42334D);
  auto root = kxm::KxmInfo::VerifyRoot(w.bytes());
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ(root->march(), kxm::March::TarskB);
  EXPECT_FALSE(root->toolkit_version().has_value());
}

TEST(VerifierErrors, MissingRequiredFieldIsTracedByItsParent) {
  // An NMU detail-info buffer whose FirmwareFeature has no fw_features.
  TableBuilder builder;
  // A table closed without fields; only the template argument of EndTable makes it a
  // FirmwareFeature.
  builder.StartTable();
  const auto features = builder.EndTable<kxfw_fb::FirmwareFeature>();
  const auto root = kxfw_fb::nmu::TaskDetailInfo::Build(builder, {.required_features = features});
  auto bytes = builder.Finish(root);
  ASSERT_TRUE(bytes);
  auto parsed = kxfw_fb::nmu::TaskDetailInfo::VerifyRoot(*bytes);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), VerificationError::Kind::MissingRequiredField);
  // The builder chooses the layout, so the expected position is worked out from the buffer. The
  // view is made straight from the root word because VerifyRoot returned no root to ask.
  const kxfw_fb::nmu::TaskDetailInfo view(bytes->data(), bytes->size(),
                                         kxrt4_fb::LoadLE<uint32_t>(bytes->data()));
  EXPECT_EQ(parsed.error().Text(),
            "Missing required field `fw_features`.\n"
            "\twhile verifying table field `required_features` at position " +
                std::to_string(view.FieldPosition(3)) + "\n\n");
}

// A DSP detail-info buffer laid out by hand so that its one string ends
// exactly at the end of the buffer:
//   0 root -> 12; 4 vtable {tasks}; 12 table; 16 offset -> vector at 20;
//   20 length 1; 24 offset -> table at 36; 28 vtable {node_name};
//   36 table; 40 offset -> string at 44; 44 length; 48 the bytes.
std::vector<uint8_t> DspDetailWithName(std::vector<uint8_t> name) {
  ByteWriter w(48);
  w.Root(12).Vtable(4, 8, {4}).Table(12, 4).Offset(16, 20);
  w.Put<uint32_t>(20, 1).Offset(24, 36);
  w.Vtable(28, 8, {4}).Table(36, 28).Offset(40, 44);
  // The length counts whatever the caller passes, a terminating zero included.
  w.Put<uint32_t>(44, static_cast<uint32_t>(name.size()));
  auto bytes = w.bytes();
  bytes.insert(bytes.end(), name.begin(), name.end());
  return bytes;
}

// The trace runs from the innermost step outwards. Each position is where the offset is stored,
// not where it leads: 40 holds the offset to the string at 44.
constexpr const char* kNameTrace =
    "\twhile verifying table field `node_name` at position 40\n"
    "\twhile verifying vector element 0 at position 24\n"
    "\twhile verifying table field `tasks` at position 16\n\n";

TEST(VerifierStrings, TerminatedStringPasses) {
  // With the length lowered from 5 to 4, the text is [48, 52) and the zero at 52 serves as its
  // terminator.
  auto bytes = DspDetailWithName({'c', 'o', 'n', 'v', 0});
  // The length word counts the text only.
  kxrt4_fb::StoreLE<uint32_t>(bytes.data() + 44, 4);
  auto root = kxfw_fb::dsp::TaskDetailInfo::VerifyRoot(bytes);
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ((*root->tasks())[0].node_name(), "conv");
}

TEST(VerifierStrings, StringEndingAtTheBufferEndMissesItsTerminator) {
  auto root = kxfw_fb::dsp::TaskDetailInfo::VerifyRoot(DspDetailWithName({'a', 'b'}));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().Text(),
            std::string("String in range [48, 50) is missing its null terminator.\n") + kNameTrace);
}

TEST(VerifierStrings, InvalidUtf8IsReportedBeforeTheMissingTerminator) {
  // This name has both faults: 0xFF can't occur in UTF-8, and no byte follows the text. The index
  // in the message counts from the start of the string, so 1 means byte 49.
  auto root = kxfw_fb::dsp::TaskDetailInfo::VerifyRoot(DspDetailWithName({'a', 0xFF}));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().kind(), VerificationError::Kind::Utf8Error);
  EXPECT_EQ(root.error().Text(),
            std::string("Utf8 error for string in 48..50: invalid utf-8 sequence of 1 bytes "
                        "from index 1\n") +
                kNameTrace);
}

TEST(VerifierStrings, Utf8FaultDescriptions) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* description;  // null: valid
  };
  // The byte count is the length of the well-formed start before the offending byte: E2 82 'a'
  // gives 2, F0 9F 98 'a' gives 3. E0 80 (overlong) and ED A0 (a surrogate) already fail at the
  // second byte, hence 1. Input that ends inside a sequence which was valid so far is called
  // incomplete instead.
  const std::vector<Case> cases = {
      {{}, nullptr},
      {{'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, nullptr},
      {{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'x', 0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{0xE0, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xE2, 0x82, 'a'}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xF0, 0x9F, 0x98, 'a'}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{0xF5, 0x80, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 'b', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 2"},
      {{0xF0}, "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    std::string description;
    const bool valid = kxrt4_fb::ValidateUtf8(c.bytes, &description);
    EXPECT_EQ(valid, c.description == nullptr) << description;
    if (c.description != nullptr) {
      EXPECT_EQ(description, c.description);
    }
  }
}

// A table that refers to a table of its own kind: the only way to reach the
// depth limit, since neither schema nests deeper than a few tables.
const TableDesc& ChainDesc();
// `.table` holds the function rather than the description it returns, which lets the array and the
// description refer to each other.
constexpr FieldDesc kChainFields[] = {
    FieldDesc{.name = "next", .id = 0, .kind = FieldKind::Table, .table = &ChainDesc}};
const TableDesc& ChainDesc() {
  static constexpr TableDesc desc{"Chain", kChainFields};
  return desc;
}

// Builds from the innermost table outwards, since a table must be finished before another can
// refer to it. The first round adds an empty Ref, which ends the chain.
std::vector<uint8_t> Chain(size_t tables) {
  TableBuilder builder;
  kxrt4_fb::Ref<void> previous;
  for (size_t i = 0; i < tables; ++i) {
    builder.StartTable();
    builder.AddRef(0, previous);
    previous = builder.EndTable<void>();
  }
  return std::move(builder.Finish(previous)).value();
}

TEST(VerifierLimits, DepthLimitIsSixtyFourNestedTables) {
  auto deep = Chain(65);
  auto result = kxrt4_fb::VerifyBuffer(ChainDesc(), deep);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), VerificationError::Kind::DepthLimitReached);
  // Unlike the errors above, a limit error ends with one newline and shows no trace, however deep
  // the walk was.
  EXPECT_EQ(result.error().Text(), "Nested table depth limit reached.\n");

  auto limit = Chain(64);
  // Driving the Verifier directly gives access to its counters. Root returns null on success, and
  // the depth must be back at 0 after the walk while the table count stays.
  Verifier verifier(limit);
  size_t root = 0;
  EXPECT_EQ(verifier.Root(ChainDesc(), &root), nullptr);
  EXPECT_EQ(verifier.depth(), 0u);
  EXPECT_EQ(verifier.table_count(), 64u);
}

// A root whose `graphs` vector refers `count` times to one GraphInfo.
std::vector<uint8_t> RepeatedGraph(size_t count, size_t nodes_per_graph) {
  TableBuilder builder(1 << 20);
  std::vector<kxm::NodeReloc> nodes(nodes_per_graph);
  const auto node_vector = builder.CreateStructVector(std::span<const kxm::NodeReloc>(nodes));
  const auto graph = kxm::GraphInfo::Build(builder, {.nodes = node_vector});
  // Copies of one Ref: the graph is stored once, and each further reference costs the buffer only
  // a vector element.
  std::vector<kxrt4_fb::Ref<kxm::GraphInfo>> graphs(count, graph);
  const auto graph_vector =
      builder.CreateTableVector(std::span<const kxrt4_fb::Ref<kxm::GraphInfo>>(graphs));
  return std::move(builder.Finish(kxm::KxmInfo::Build(builder, {.graphs = graph_vector}))).value();
}

TEST(VerifierLimits, TooManyTableVisitsThoughFewDistinctTables) {
  // The root and 1,000,000 references make 1,000,001 visits, one above the limit, although the
  // buffer holds just two tables.
  auto result = kxm::KxmInfo::VerifyRoot(RepeatedGraph(1'000'000, 0));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Text(), "Too many tables.\n");
  // The root and 999,999 references make exactly the limit.
  EXPECT_TRUE(kxm::KxmInfo::VerifyRoot(RepeatedGraph(999'999, 0)));
}

TEST(VerifierLimits, ApparentSizeCountsEveryReferenceAgain) {
  // 1,000 references to a graph whose nodes vector holds 2,400,004 bytes.
  auto result = kxm::KxmInfo::VerifyRoot(RepeatedGraph(1000, 600'000));
  // The nodes alone add up to 1,000 x 2,400,004 = 2,400,004,000 bytes, from a buffer of about 2.4
  // MB. With at most 1,001 table visits, the table limit can't be the one reached first.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), VerificationError::Kind::ApparentSizeTooLarge);
  EXPECT_EQ(result.error().Text(), "Apparent size too large.\n");
}

TEST(VerifierLimits, SharedTableIsVisitedOncePerReference) {
  auto twice = RepeatedGraph(2, 3);
  auto once = RepeatedGraph(1, 3);
  Verifier verify_twice(twice);
  Verifier verify_once(once);
  size_t root = 0;
  ASSERT_EQ(verify_twice.Root(kxm::KxmInfo::Desc(), &root), nullptr);
  ASSERT_EQ(verify_once.Root(kxm::KxmInfo::Desc(), &root), nullptr);
  // The root plus one visit for each reference: 1 + 2 here, 1 + 1 below.
  EXPECT_EQ(verify_twice.table_count(), 3u);
  EXPECT_EQ(verify_once.table_count(), 2u);
  // The second reference adds its element, the graph's vtable and table and
  // its nodes vector (4 + 12 bytes) again.
  EXPECT_GT(verify_twice.apparent_size(), verify_once.apparent_size() + 16);
}

TEST(VerifierLimits, ApparentSizeAccountingOfOneTable) {
  // Root offset 4, table 4, vtable length word 2, vtable 6 (the length word
  // counted twice), march slot 2, march 4.
  ByteWriter w(20);
  w.Root(12).Vtable(4, 8, {4}).Table(12, 4).Put<int32_t>(16, 0x42334D);
  Verifier verifier(w.bytes());
  size_t root = 0;
  ASSERT_EQ(verifier.Root(kxm::KxmInfo::Desc(), &root), nullptr);
  // The sum is 22, more than the 20 bytes of the buffer, because the size counts what is checked
  // and not distinct bytes.
  EXPECT_EQ(verifier.apparent_size(), 4u + 4 + 2 + 6 + 2 + 4);
}

}  // namespace
