// Writing stays below the FlatBuffers size limit by failing cleanly instead
// of aborting (or silently overflowing when assertions are compiled out).
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <span>
#include <vector>

#include "kxrt4_fb/task_schema.h"

namespace {

using kxrt4_fb::TableBuilder;

// The finished size of a FirmwareFeature of `words` words under `limit`,
// or 0 when the builder refuses.
size_t FeatureSize(size_t words, size_t limit) {
  // The steps are not checked one by one: a failure in the builder persists and shows up in
  // Finish. Returning 0 for it is unambiguous, as the test first asserts that a successful size is
  // above 0.
  std::vector<uint64_t> values(words, 0x5A5A5A5A5A5A5A5Aull);
  TableBuilder builder(64, limit);
  const auto vector = builder.CreateScalarVector(std::span<const uint64_t>(values));
  const auto table = kxfw_fb::FirmwareFeature::Build(builder, {.fw_features = vector});
  auto bytes = builder.Finish(table);
  return bytes ? bytes->size() : 0;
}

TEST(BuilderLimit, FinishedSizeMustStayBelowTheLimit) {
  for (size_t words : {0, 1, 5, 100}) {
    const size_t size = FeatureSize(words, TableBuilder::kDefaultLimit);
    ASSERT_GT(size, 0u);
    // A finished buffer of exactly the limit is refused; one byte more room
    // is enough.
    EXPECT_EQ(FeatureSize(words, size), 0u) << words;
    // The limit is exclusive. If a buffer takes 24 bytes, a limit of 24 refuses it and a limit of
    // 25 accepts it with the size unchanged.
    EXPECT_EQ(FeatureSize(words, size + 1), size) << words;
    // For a size of 24 this tries the limits 1, 8, 15 and 22, so the refusal can come at different
    // stages of the writing.
    for (size_t limit = 1; limit < size; limit += 7) EXPECT_EQ(FeatureSize(words, limit), 0u);
  }
}

TEST(BuilderLimit, FailureIsStickyAndReportsTheLimit) {
  TableBuilder builder(64, 256);
  std::vector<uint64_t> values(64);
  // The 64 words alone take 512 bytes, twice the limit, so the vector is refused and a null Ref
  // comes back.
  EXPECT_TRUE(builder.CreateScalarVector(std::span<const uint64_t>(values)).IsNull());
  EXPECT_TRUE(builder.failed());
  // Later small writes do not revive the builder.
  const auto text = builder.CreateString("x");
  EXPECT_TRUE(text.IsNull());
  // Table calls on a failed builder must do no harm, and Finish must still report the original
  // limit error, not the null root it is given.
  builder.StartTable();
  builder.AddScalar<uint32_t>(0, 1);
  auto bytes = builder.Finish(builder.EndTable<void>());
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "FlatBuffers buffer would reach 256 bytes, the builder limit");
}

TEST(BuilderLimit, SerializeRefusesTwoGibibytesOfFeatures) {
  // A buffer of N words is 8 N + 24 bytes: from 2^28 - 3 words on it would
  // reach 2^31. The words live in an untouched, unreserved mapping: the
  // refusal comes before any read or allocation.
  const size_t words = size_t{1} << 28;
  void* mapping = mmap(nullptr, words * 8, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::span<const uint64_t> all(static_cast<const uint64_t*>(mapping), words);
  // With 2^28 - 3 words the size is exactly 2^31, which the exclusive limit refuses. The other two
  // counts give 2^31 + 24 and 2^31 + 16. The message names the limit and not the size, so it is
  // the same for all three.
  for (size_t count : {words, words - 1, words - 3}) {
    auto bytes = kxfw_fb::FirmwareFeature::Serialize(all.first(count));
    EXPECT_FALSE(bytes) << count;
    if (!bytes) {
      EXPECT_EQ(bytes.error().message, "FlatBuffers buffer would reach 2147483648 bytes, the builder limit");
    }
  }
  // The checks in the loop do not end the test, so the mapping is released even when one of them
  // fails.
  munmap(mapping, words * 8);
}

TEST(BuilderLimit, SerializedSizeIsTheWordsPlusTwentyFourBytes) {
  for (size_t words : {0, 1, 2, 9}) {
    std::vector<uint64_t> values(words, 1);
    auto bytes = kxfw_fb::FirmwareFeature::Serialize(values);
    ASSERT_TRUE(bytes);
    // The counts give 24, 32, 40 and 96 bytes. The overhead is the same for odd and even counts,
    // and the arithmetic of the two-gibibyte test rests on it.
    EXPECT_EQ(bytes->size(), 8 * words + 24);
  }
}

TEST(BuilderMisuse, OutOfOrderCallsFailInsteadOfAsserting) {
  const std::vector<std::pair<const char*, std::function<void(TableBuilder&)>>> misuses = {
      {"field outside a table", [](TableBuilder& b) { b.AddScalar<uint32_t>(0, 1); }},
      {"string inside a table",
       [](TableBuilder& b) {
         b.StartTable();
         b.CreateString("x");
       }},
      {"table inside a table",
       [](TableBuilder& b) {
         b.StartTable();
         b.StartTable();
       }},
      {"offset to nothing written yet",
       [](TableBuilder& b) {
         // Nothing has been written at 4096 in this new builder, so the offset has no target.
         b.StartTable();
         b.AddRef(0, kxrt4_fb::Ref<void>{4096});
       }},
      {"null element of a table vector",
       [](TableBuilder& b) {
         // Default-constructed Refs are null, and a vector of tables cannot hold an element
         // without a target.
         const std::vector<kxrt4_fb::Ref<void>> tables(2);
         b.CreateTableVector(std::span<const kxrt4_fb::Ref<void>>(tables));
       }},
  };
  for (const auto& [name, misuse] : misuses) {
    TableBuilder builder;
    misuse(builder);
    EXPECT_TRUE(builder.failed()) << name;
    // The root passed here is not null, so the error has to come from the earlier misuse and not
    // from a missing root.
    auto bytes = builder.Finish(kxrt4_fb::Ref<void>{4});
    ASSERT_FALSE(bytes) << name;
    EXPECT_EQ(bytes.error().message, "FlatBuffers builder misused: a table, vector or offset out of order")
        << name;
  }
}

TEST(BuilderMisuse, RequiredFieldMustHaveAValue) {
  TableBuilder builder;
  const auto table = kxfw_fb::FirmwareFeature::Build(builder, {});
  // Build returns a null Ref when the required vector is missing. Finish then names the missing
  // field instead of complaining about the null root.
  EXPECT_TRUE(table.IsNull());
  auto bytes = builder.Finish(table);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message, "Missing required field `fw_features`.");
}

TEST(BuilderMisuse, FinishOnlyOnce) {
  TableBuilder builder;
  builder.StartTable();
  const auto table = builder.EndTable<void>();
  ASSERT_TRUE(builder.Finish(table));
  // The same table was accepted a moment ago, so this refusal is due to the second call alone.
  // Later writes give null Refs as well.
  EXPECT_FALSE(builder.Finish(table));
  EXPECT_TRUE(builder.CreateString("late").IsNull());
}

TEST(BuilderLimit, RootMustBeAFinishedTable) {
  TableBuilder builder;
  auto none = builder.Finish(kxrt4_fb::Ref<void>{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no finished root table to finish the buffer with");
  // Leaves a table open, so Finish has to refuse even though the Ref is not null. Only the refusal
  // is checked here, not its message.
  builder.StartTable();
  auto open = builder.Finish(kxrt4_fb::Ref<void>{8});
  EXPECT_FALSE(open);
}

}  // namespace
