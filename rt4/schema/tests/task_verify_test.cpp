// Task-blob verification rules as mutations of valid buffers, and the blob
// layout.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kxrt4_fb/task_blob.h"
#include "kxrt4_fb/task_schema.h"
#include "kxrt4_fb/testing/byte_writer.h"

namespace {

using kxrt4_fb::LoadLE;
using kxrt4_fb::Ref;
using kxrt4_fb::StoreLE;
using kxrt4_fb::TableBuilder;
using kxrt4_fb::testkit::ByteWriter;
using kxrt4_fb::testkit::MoveField;
namespace nmu = kxfw_fb::nmu;
namespace dsp = kxfw_fb::dsp;

template <class T>
std::span<const Ref<T>> One(const Ref<T>& ref) {
  return std::span<const Ref<T>>(&ref, 1);
}

template <class T>
T Unverified(const std::vector<uint8_t>& bytes) {
  return T(bytes.data(), bytes.size(), LoadLE<uint32_t>(bytes.data()));
}

template <class T>
size_t Element(const kxrt4_fb::Vector<T>& vector, size_t index) {
  return vector.position() + 4 + 4 * index;
}

template <class T>
std::string Outcome(const std::vector<uint8_t>& bytes) {
  auto root = T::VerifyRoot(bytes);
  return root ? std::string("passed") : root.error().Text();
}

std::string Line(const char* kind, const std::string& name, size_t position) {
  return std::string("\t") + kind + name + " at position " + std::to_string(position) + "\n";
}
std::string FieldLine(const std::string& name, size_t position) {
  return Line("while verifying table field `", name + "`", position);
}
std::string ElementLine(size_t index, size_t position) {
  return Line("while verifying vector element ", std::to_string(index), position);
}
std::string VariantLine(const std::string& name, size_t position) {
  return Line(" while verifying union variant `", name + "`", position);
}

// One NMU detail-info buffer: tasks[0].segments[0] is an ACU task whose
// funccalls[0].gprs[0] has the given value pair.
std::vector<uint8_t> NmuDetail(std::optional<nmu::ValueDesc> kind, bool with_value) {
  TableBuilder builder;
  Ref<void> value;
  if (with_value) value = kxfw_fb::MemoryValueDesc::Build(builder, {.index = 1, .offset = 64});
  nmu::GprDesc::Args gpr_args{.index = 3, .value = value};
  if (kind) gpr_args.value_type = *kind;
  const auto gpr = nmu::GprDesc::Build(builder, gpr_args);
  const auto call = nmu::SimpleAcuFunccall::Build(builder, {.gprs = builder.CreateTableVector(One(gpr))});
  const auto task = nmu::SimpleAcuTask::Build(builder, {.funccalls = builder.CreateTableVector(One(call))});
  const auto segment = nmu::TaskSegment::Build(builder, {.inner_type = nmu::TaskInner::simple_acu, .inner = task});
  const auto standalone =
      nmu::TaskStandalone::Build(builder, {.segments = builder.CreateTableVector(One(segment)),
                                           .node_name = builder.CreateString("node")});
  const auto features = kxfw_fb::FirmwareFeature::Build(
      builder, {.fw_features = builder.CreateScalarVector(std::span<const uint64_t>())});
  const auto detail = nmu::TaskDetailInfo::Build(
      builder, {.tasks = builder.CreateTableVector(One(standalone)), .required_features = features});
  return std::move(builder.Finish(detail)).value();
}

// The trace from gprs[0] out to the root, innermost first.
std::string GprTrace(const std::vector<uint8_t>& bytes) {
  const auto detail = Unverified<nmu::TaskDetailInfo>(bytes);
  const auto tasks = *detail.tasks();
  const auto segments = *tasks[0].segments();
  const auto inner = segments[0].FieldPosition(1);
  const auto call_vector = *segments[0].inner_as_simple_acu()->funccalls();
  const auto gprs = *call_vector[0].gprs();
  return ElementLine(0, Element(gprs, 0)) + FieldLine("gprs", call_vector[0].FieldPosition(0)) +
         ElementLine(0, Element(call_vector, 0)) +
         FieldLine("funccalls", segments[0].inner_as_simple_acu()->FieldPosition(0)) +
         VariantLine("TaskInner::simple_acu", inner) + FieldLine("inner", inner) +
         ElementLine(0, Element(segments, 0)) + FieldLine("segments", tasks[0].FieldPosition(0)) +
         ElementLine(0, Element(tasks, 0)) + FieldLine("tasks", detail.FieldPosition(2)) + "\n";
}

TEST(TaskVerify, ValidDetailReachesTheDeepestChain) {
  auto bytes = NmuDetail(nmu::ValueDesc::memory, true);
  kxrt4_fb::Verifier verifier(bytes);
  size_t root = 0;
  ASSERT_EQ(verifier.Root(nmu::TaskDetailInfo::Desc(), &root), nullptr);
  EXPECT_EQ(verifier.depth(), 0u);
  // Detail, standalone, segment, ACU task, call, register, memory place and
  // the firmware features.
  EXPECT_EQ(verifier.table_count(), 8u);
}

TEST(TaskVerify, ValueDescPairs) {
  struct Case {
    const char* name;
    std::optional<nmu::ValueDesc> kind;
    bool with_value;
    bool move_value_outside;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"neither", std::nullopt, false, false, true},
      {"memory", nmu::ValueDesc::memory, true, false, true},
      {"discriminant 3 with its value outside", static_cast<nmu::ValueDesc>(3), true, true, true},
      {"value without discriminant", std::nullopt, true, false, false},
      {"discriminant without value", nmu::ValueDesc::memory, false, false, false},
  };
  for (const Case& c : cases) {
    auto bytes = NmuDetail(c.kind, c.with_value);
    if (c.move_value_outside) {
      const auto detail = Unverified<nmu::TaskDetailInfo>(bytes);
      const auto segment = (*(*detail.tasks())[0].segments())[0];
      const auto gpr = (*(*segment.inner_as_simple_acu()->funccalls())[0].gprs())[0];
      StoreLE<uint32_t>(bytes.data() + gpr.FieldPosition(2), 0x7FFFFFF0);
    }
    const std::string expected =
        c.passes ? "passed"
                 : "Exactly one of union discriminant (`value_type`) and value (`value`) are present.\n" +
                       GprTrace(bytes);
    EXPECT_EQ(Outcome<nmu::TaskDetailInfo>(bytes), expected) << c.name;
  }
}

TEST(TaskVerify, MisalignedScalarsInsideTheChain) {
  auto bytes = NmuDetail(nmu::ValueDesc::memory, true);
  const auto detail = Unverified<nmu::TaskDetailInfo>(bytes);
  const auto segment = (*(*detail.tasks())[0].segments())[0];
  const auto gpr = (*(*segment.inner_as_simple_acu()->funccalls())[0].gprs())[0];
  const auto place = *gpr.value_as_memory();

  auto odd_index = bytes;
  MoveField(odd_index, gpr.table_position(), 0, 1);
  const size_t index_at = gpr.FieldPosition(0) + 1;
  EXPECT_EQ(Outcome<nmu::TaskDetailInfo>(odd_index),
            "Type `u16` at position " + std::to_string(index_at) + " is unaligned.\n" +
                FieldLine("index", index_at) + GprTrace(bytes));

  auto odd_offset = bytes;
  MoveField(odd_offset, place.table_position(), 1, 4);
  const size_t offset_at = place.FieldPosition(1) + 4;
  const size_t value_at = gpr.FieldPosition(2);
  EXPECT_EQ(Outcome<nmu::TaskDetailInfo>(odd_offset),
            "Type `i64` at position " + std::to_string(offset_at) + " is unaligned.\n" +
                FieldLine("offset", offset_at) + VariantLine("ValueDesc::memory", value_at) +
                FieldLine("value", value_at) + GprTrace(bytes));
}

// A TaskDetailInfo (NMU) whose FirmwareFeature vector has its length word at
// a multiple of 8, laid out by hand:
//   0 root -> 16; 4 vtable {-, -, -, required_features}; 16 table;
//   20 offset -> 32; 24 vtable {fw_features}; 32 table; 36 offset -> 40;
//   40 length; 44 the words.
std::vector<uint8_t> FeaturesAtEightAligned(uint32_t words) {
  ByteWriter w(44 + 8 * words);
  w.Root(16).Vtable(4, 8, {0, 0, 0, 4}).Table(16, 4).Offset(20, 32);
  w.Vtable(24, 8, {4}).Table(32, 24).Offset(36, 40).Put<uint32_t>(40, words);
  return w.bytes();
}

TEST(TaskVerify, FeatureWordsMustBeEightAligned) {
  for (uint32_t words : {0u, 1u}) {
    EXPECT_EQ(Outcome<nmu::TaskDetailInfo>(FeaturesAtEightAligned(words)),
              "Type `u64` at position 44 is unaligned.\n" + FieldLine("fw_features", 36) +
                  FieldLine("required_features", 20) + "\n")
        << words;
  }
}

TEST(TaskVerify, HeaderStructsAtAnyPositionAndOptionalParts) {
  TableBuilder builder;
  kxfw_fb::SemanticVersion version;
  version.set_major(1);
  const auto bytes = std::move(builder.Finish(kxfw_fb::TaskHeader::Build(
                                   builder, {.version = version,
                                             .total_num_bytes = 256,
                                             .total_num_bytes_offset = kxfw_fb::UInt64HeaderRelative(),
                                             .header_crc32c_offset = kxfw_fb::UInt32HeaderRelative()})))
                         .value();
  EXPECT_EQ(Outcome<kxfw_fb::TaskHeader>(bytes), "passed");  // no basic_info, no detail_info
  auto moved = bytes;
  const size_t root = LoadLE<uint32_t>(moved.data());
  for (uint16_t id : {2, 4, 5}) MoveField(moved, root, id, id == 2 ? -1 : 1);
  EXPECT_EQ(Outcome<kxfw_fb::TaskHeader>(moved), "passed");

  auto total = bytes;
  MoveField(total, root, 3, 4);
  const size_t at = Unverified<kxfw_fb::TaskHeader>(total).FieldPosition(3);
  EXPECT_EQ(Outcome<kxfw_fb::TaskHeader>(total),
            "Type `u64` at position " + std::to_string(at) + " is unaligned.\n" +
                FieldLine("total_num_bytes", at) + "\n");
}

TEST(TaskVerify, DspMemoryDescriptorIgnoresLaterSlots) {
  // An NMU descriptor whose acu_addr (slot 14) lies at 4 mod 8: the NMU rules
  // refuse it, the DSP rules end with device_addrs and never look.
  TableBuilder builder;
  const auto memory = nmu::RelocatableMemoryDesc::Build(builder, {.host_addr = 1, .acu_addr = 2});
  const auto basic = nmu::TaskBasicInfo::Build(builder, {.memories = builder.CreateTableVector(One(memory))});
  auto bytes = std::move(builder.Finish(basic)).value();
  const auto descriptor = (*Unverified<nmu::TaskBasicInfo>(bytes).memories())[0];
  MoveField(bytes, descriptor.table_position(), 5, 4);
  EXPECT_NE(Outcome<nmu::TaskBasicInfo>(bytes).find("Type `u64`"), std::string::npos);
  EXPECT_EQ(Outcome<dsp::TaskBasicInfo>(bytes), "passed");
}

TEST(TaskVerify, DetailWithoutFeaturesPasses) {
  TableBuilder builder;
  const auto bytes = std::move(builder.Finish(nmu::TaskDetailInfo::Build(builder, {}))).value();
  EXPECT_EQ(Outcome<nmu::TaskDetailInfo>(bytes), "passed");
  EXPECT_EQ(Outcome<dsp::TaskDetailInfo>(bytes), "passed");
}

// --- blob layout -------------------------------------------------------

TEST(TaskBlob, LayoutOfTheWorkedExample) {
  const auto layout = kxfw_fb::PlanTaskBlob(48, 100, 64);
  EXPECT_EQ(layout.basic_offset, 48u);
  EXPECT_EQ(layout.basic_marker, 148u);
  EXPECT_EQ(layout.basic_size_with_pad, 112u);
  EXPECT_EQ(layout.detail_offset, 160u);
  EXPECT_EQ(layout.detail_size_with_pad, 88u);
  EXPECT_EQ(layout.crc32c_offset + 8, 232u);
  EXPECT_EQ(layout.total_offset + 8, 240u);
  EXPECT_EQ(layout.end_marker + 8, 248u);
  EXPECT_EQ(layout.total_num_bytes, 256u);
  EXPECT_EQ(layout.total_num_bytes, 8 + 48 + layout.basic_size_with_pad + layout.detail_size_with_pad);

  const std::vector<uint8_t> header(48, 0xAA), basic(100, 0xBB), detail(64, 0xCC);
  std::vector<uint8_t> blob(256, 0xEE);
  ASSERT_TRUE(kxfw_fb::WriteTaskBlob(layout, header, basic, detail, 0x11223344, blob));

  std::vector<uint8_t> expected(256, 0);
  expected[0] = 48;
  std::fill(expected.begin() + 8, expected.begin() + 56, 0xAA);
  std::fill(expected.begin() + 56, expected.begin() + 156, 0xBB);
  std::memcpy(expected.data() + 156, "BASICEND", 8);
  std::fill(expected.begin() + 168, expected.begin() + 232, 0xCC);
  expected[232] = 0x44, expected[233] = 0x33, expected[234] = 0x22, expected[235] = 0x11;
  expected[240] = 0x00, expected[241] = 0x01;  // 256, little-endian
  std::memcpy(expected.data() + 248, "KXFW_END", 8);
  EXPECT_EQ(blob, expected);
}

TEST(TaskBlob, MarkerWithoutPaddingAndWrongLengths) {
  const auto layout = kxfw_fb::PlanTaskBlob(48, 96, 64);
  EXPECT_EQ(layout.basic_marker, 144u);
  EXPECT_EQ(layout.detail_offset, 152u);
  EXPECT_EQ(layout.total_num_bytes, 8 + 48 + layout.basic_size_with_pad + layout.detail_size_with_pad);
  std::vector<uint8_t> blob(layout.total_num_bytes - 1);
  const std::vector<uint8_t> header(48), basic(96), detail(64);
  EXPECT_FALSE(kxfw_fb::WriteTaskBlob(layout, header, basic, detail, 0, blob));
  blob.resize(layout.total_num_bytes);
  EXPECT_FALSE(kxfw_fb::WriteTaskBlob(layout, header, std::vector<uint8_t>(95), detail, 0, blob));
}

TEST(TaskBlob, RealBuffersRoundTripThroughTheHeader) {
  TableBuilder basic_builder;
  const auto basic = std::move(basic_builder.Finish(nmu::TaskBasicInfo::Build(basic_builder, {.core_index = 0})))
                         .value();
  TableBuilder detail_builder;
  const auto detail =
      std::move(detail_builder.Finish(dsp::TaskDetailInfo::Build(detail_builder, {}))).value();

  // The header's length does not depend on the values it holds, so one
  // trial build gives it.
  auto build_header = [&](const kxfw_fb::TaskBlobLayout& layout, bool with_size_real) {
    TableBuilder builder;
    kxfw_fb::TableInfo::Args basic_info{.offset = layout.basic_offset, .size_with_pad = layout.basic_size_with_pad};
    kxfw_fb::TableInfo::Args detail_info{.offset = layout.detail_offset,
                                         .size_with_pad = layout.detail_size_with_pad};
    if (with_size_real) {
      basic_info.size_real = static_cast<uint32_t>(layout.basic_size);
      detail_info.size_real = static_cast<uint32_t>(layout.detail_size);
    }
    const auto b = kxfw_fb::TableInfo::Build(builder, basic_info);
    const auto d = kxfw_fb::TableInfo::Build(builder, detail_info);
    kxfw_fb::UInt64HeaderRelative total;
    total.set_byte_offset(static_cast<int32_t>(layout.total_offset));
    kxfw_fb::UInt32HeaderRelative crc;
    crc.set_byte_offset(static_cast<int32_t>(layout.crc32c_offset));
    return std::move(builder.Finish(kxfw_fb::TaskHeader::Build(
                         builder, {.basic_info = b,
                                   .detail_info = d,
                                   .total_num_bytes = layout.total_num_bytes,
                                   .total_num_bytes_offset = total,
                                   .header_crc32c_offset = crc})))
        .value();
  };
  for (bool with_size_real : {true, false}) {
    const size_t header_size = build_header(kxfw_fb::PlanTaskBlob(0, basic.size(), detail.size()), with_size_real).size();
    const auto layout = kxfw_fb::PlanTaskBlob(header_size, basic.size(), detail.size());
    const auto header = build_header(layout, with_size_real);
    ASSERT_EQ(header.size(), header_size);
    ASSERT_EQ(header.size() % 8, 0u);
    std::vector<uint8_t> blob(layout.total_num_bytes);
    ASSERT_TRUE(kxfw_fb::WriteTaskBlob(layout, header, basic, detail, 7, blob));

    // Read back the way a reader does: the length word, the header, then each
    // buffer at 8 + offset, size_real long or else size_with_pad long.
    const uint64_t length = LoadLE<uint64_t>(blob.data());
    const std::span<const uint8_t> all(blob);
    auto parsed = kxfw_fb::TaskHeader::VerifyRoot(all.subspan(8, length));
    ASSERT_TRUE(parsed) << parsed.error().Text();
    auto part = [&](const kxfw_fb::TableInfo& info) {
      const uint64_t size = info.size_real() ? *info.size_real() : info.size_with_pad();
      return all.subspan(8 + *info.offset(), size);
    };
    auto parsed_basic = nmu::TaskBasicInfo::VerifyRoot(part(*parsed->basic_info()));
    ASSERT_TRUE(parsed_basic) << parsed_basic.error().Text();
    EXPECT_EQ(parsed_basic->core_index(), 0);
    EXPECT_TRUE(dsp::TaskDetailInfo::VerifyRoot(part(*parsed->detail_info())));
    EXPECT_EQ(LoadLE<uint64_t>(blob.data() + 8 + parsed->total_num_bytes_offset()->byte_offset()),
              blob.size());
    EXPECT_EQ(std::memcmp(blob.data() + blob.size() - 8, "KXFW_END", 8), 0);
  }
}

}  // namespace
