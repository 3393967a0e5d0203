// The task schemas: reading with the right schema, defaults, dumps, the
// helper texts, the typed register values and FirmwareFeature serialisation.
#include <gtest/gtest.h>

#include <flatbuffers/flatbuffers.h>

#include <string>
#include <vector>

#include "kxrt4_fb/task_schema.h"

namespace {

using kxrt4_fb::LoadLE;
using kxrt4_fb::Ref;
using kxrt4_fb::TableBuilder;
namespace nmu = kxfw_fb::nmu;
namespace dsp = kxfw_fb::dsp;

template <class T>
std::vector<uint8_t> Finish(TableBuilder& builder, Ref<T> root) {
  auto bytes = builder.Finish(root);
  EXPECT_TRUE(bytes) << bytes.error().message;
  return std::move(bytes).value();
}

template <class T>
T View(const std::vector<uint8_t>& bytes) {
  auto root = T::VerifyRoot(bytes);
  EXPECT_TRUE(root) << root.error().Text();
  return *root;
}

std::vector<uint8_t> BasicInfoWithAddress() {
  // Written with the NMU schema's builder; the field ids of DeviceAddr are
  // the same in both schemas.
  TableBuilder builder;
  const auto device_address = nmu::DeviceAddr::Build(builder, {.addr = 4096});
  const std::vector<Ref<nmu::DeviceAddr>> addresses = {device_address};
  const auto memory = nmu::RelocatableMemoryDesc::Build(
      builder, {.host_addr = 0x1000,
                .size = 64,
                .device_addrs = builder.CreateTableVector(std::span<const Ref<nmu::DeviceAddr>>(addresses)),
                .acu_addr = 0x2000});
  const std::vector<Ref<nmu::RelocatableMemoryDesc>> memories = {memory};
  const auto basic = nmu::TaskBasicInfo::Build(
      builder, {.memories = builder.CreateTableVector(std::span<const Ref<nmu::RelocatableMemoryDesc>>(memories))});
  return Finish(builder, basic);
}

TEST(Task, DeviceAddressDefaultsDifferPerSchema) {
  const auto bytes = BasicInfoWithAddress();
  const auto nmu_address = (*(*View<nmu::TaskBasicInfo>(bytes).memories())[0].device_addrs())[0];
  const auto dsp_address = (*(*View<dsp::TaskBasicInfo>(bytes).memories())[0].device_addrs())[0];
  EXPECT_EQ(nmu_address.smmu(), nmu::SmmuCategory::AcuOrVpu);
  EXPECT_EQ(dsp_address.smmu(), dsp::SmmuCategory::Dsp);
  EXPECT_EQ(nmu_address.Dump(), "DeviceAddr { smmu: AcuOrVpu, addr: Some(4096) }");
  EXPECT_EQ(dsp_address.Dump(), "DeviceAddr { smmu: Dsp, addr: Some(4096) }");
  // The DSP builder writes 3, which differs from its own default.
  TableBuilder builder;
  const auto bytes_dsp = Finish(builder, dsp::DeviceAddr::Build(builder, {.smmu = dsp::SmmuCategory::AcuOrVpu}));
  EXPECT_EQ(View<dsp::DeviceAddr>(bytes_dsp).smmu(), dsp::SmmuCategory::AcuOrVpu);
  EXPECT_EQ(View<nmu::DeviceAddr>(bytes_dsp).smmu(), nmu::SmmuCategory::AcuOrVpu);
  EXPECT_EQ(View<dsp::DeviceAddr>(bytes_dsp).Dump(), "DeviceAddr { smmu: AcuOrVpu, addr: None }");
}

TEST(Task, DspMemoryDescriptorReadsItsFirstFourFields) {
  const auto bytes = BasicInfoWithAddress();
  const auto memory = (*View<dsp::TaskBasicInfo>(bytes).memories())[0];
  EXPECT_EQ(memory.Dump(),
            "RelocatableMemoryDesc { host_addr: 4096, size: 64, required_perm: None, device_addrs: "
            "Some([DeviceAddr { smmu: Dsp, addr: Some(4096) }]) }");
  const auto nmu_memory = (*View<nmu::TaskBasicInfo>(bytes).memories())[0];
  EXPECT_EQ(nmu_memory.acu_addr(), 0x2000u);
  EXPECT_FALSE(nmu_memory.riscv_addr().has_value());
}

TEST(Task, MemPermissionDumps) {
  struct Case {
    std::optional<int8_t> perm;
    std::string dump;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "None"},
      {0, "Some(<UNKNOWN 0>)"},
      {3, "Some(<UNKNOWN 3>)"},
      {-1, "Some(<UNKNOWN -1>)"},  // the byte 255
      {6, "Some(ReadWrite)"},
      {7, "Some(ReadWriteExecute)"},
  };
  for (const Case& c : cases) {
    TableBuilder builder;
    nmu::RelocatableMemoryDesc::Args args;
    if (c.perm) args.required_perm = static_cast<kxfw_fb::MemPermission>(*c.perm);
    const auto bytes = Finish(builder, dsp::RelocatableMemoryDesc::Build(builder, {.required_perm = args.required_perm}));
    const auto view = View<dsp::RelocatableMemoryDesc>(bytes);
    EXPECT_EQ(view.Dump(), "RelocatableMemoryDesc { host_addr: 0, size: 0, required_perm: " + c.dump +
                               ", device_addrs: None }");
  }
}

TEST(Task, HeaderDumpsOptionalTotal) {
  for (const auto& [total, text] : std::vector<std::pair<std::optional<uint64_t>, std::string>>{
           {0, "Some(0)"}, {std::nullopt, "None"}}) {
    TableBuilder builder;
    kxfw_fb::UInt32HeaderRelative crc;
    crc.set_byte_offset(-1);
    const auto bytes = Finish(
        builder, kxfw_fb::TaskHeader::Build(builder, {.total_num_bytes = total, .header_crc32c_offset = crc}));
    EXPECT_EQ(View<kxfw_fb::TaskHeader>(bytes).Dump(),
              "TaskHeader { basic_info: None, detail_info: None, version: None, total_num_bytes: " + text +
                  ", total_num_bytes_offset: None, header_crc32c_offset: Some(UInt32HeaderRelative { "
                  "byte_offset: -1 }) }");
  }
}

TEST(Task, DetailDumps) {
  TableBuilder builder;
  const auto message = kxfw_fb::MessageInfo::Build(builder, {});
  const auto nmu_message = kxfw_fb::MessageInfo::Build(builder, {.object = kxfw_fb::SyncObject::Nmu});
  const auto gpr = nmu::GprDesc::Build(builder, {});
  const auto task = nmu::SimpleAcuTask::Build(builder, {});
  const auto segment = nmu::TaskSegment::Build(builder, {.inner_type = nmu::TaskInner::simple_acu, .inner = task});
  const auto odd_segment =
      nmu::TaskSegment::Build(builder, {.inner_type = static_cast<nmu::TaskInner>(2), .inner = task});
  const auto name = builder.CreateString("conv\t\"1\"\\");
  const std::vector<Ref<kxfw_fb::CommMsg>> messages = {kxfw_fb::CommMsg::Build(builder, {.msg_info = message}),
                                                      kxfw_fb::CommMsg::Build(builder, {.msg_info = nmu_message})};
  const std::vector<Ref<nmu::GprDesc>> gprs = {gpr};
  const auto call = nmu::SimpleAcuFunccall::Build(
      builder, {.gprs = builder.CreateTableVector(std::span<const Ref<nmu::GprDesc>>(gprs)),
                .pre_sync_point = builder.CreateTableVector(std::span<const Ref<kxfw_fb::CommMsg>>(messages))});
  const std::vector<Ref<nmu::TaskSegment>> segments = {segment, odd_segment};
  const auto standalone = nmu::TaskStandalone::Build(
      builder, {.segments = builder.CreateTableVector(std::span<const Ref<nmu::TaskSegment>>(segments)),
                .node_name = name});
  const std::vector<Ref<nmu::TaskStandalone>> tasks = {standalone};
  const std::vector<Ref<nmu::SimpleAcuFunccall>> calls = {call};
  const auto carrier = nmu::SimpleAcuTask::Build(
      builder, {.funccalls = builder.CreateTableVector(std::span<const Ref<nmu::SimpleAcuFunccall>>(calls))});
  const auto detail = nmu::TaskDetailInfo::Build(
      builder, {.task_deprecated_type = nmu::TaskInner::simple_acu,
                .task_deprecated = carrier,
                .tasks = builder.CreateTableVector(std::span<const Ref<nmu::TaskStandalone>>(tasks))});
  const auto bytes = Finish(builder, detail);
  const auto view = View<nmu::TaskDetailInfo>(bytes);

  const auto the_call = (*view.task_deprecated_as_simple_acu()->funccalls())[0];
  EXPECT_EQ((*the_call.gprs())[0].Dump(), "GprDesc { index: 0, value_type: NONE, value: None }");
  const auto pre = *the_call.pre_sync_point();
  EXPECT_EQ(pre[0].Dump(),
            "CommMsg { msg_info: Some(MessageInfo { idx: 0, pid: 0, kxm_id: 0, graph_id: 0, sync_type: "
            "Wait, object: Dsp }) }");
  EXPECT_NE(pre[1].Dump().find("object: Nmu"), std::string::npos);

  const auto standalone_view = (*view.tasks())[0];
  EXPECT_EQ(standalone_view.node_name(), "conv\t\"1\"\\");
  const std::string dump = standalone_view.Dump();
  EXPECT_NE(dump.find("segments: Some([TaskSegment { inner_type: simple_acu, inner: SimpleAcuTask { "
                      "funccalls: None } }, TaskSegment { inner_type: <UNKNOWN 2>, inner: None }])"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("node_name: Some(\"conv\\t\\\"1\\\"\\\\\")"), std::string::npos) << dump;
  EXPECT_NE(dump.find("graph_id: 0, supported_desc: None }"), std::string::npos) << dump;
}

TEST(Task, DspDetailDumps) {
  TableBuilder builder;
  const auto standalone = dsp::TaskStandalone::Build(builder, {});
  auto bytes = Finish(builder, standalone);
  EXPECT_EQ(View<dsp::TaskStandalone>(bytes).Dump(), "TaskStandalone { node_name: None, dsp_info: None }");
  TableBuilder empty;
  bytes = Finish(empty, dsp::TaskDetailInfo::Build(empty, {}));
  EXPECT_EQ(View<dsp::TaskDetailInfo>(bytes).Dump(), "TaskDetailInfo { tasks: None }");
}

TEST(Task, MemoryPlacesAndSmmuTexts) {
  TableBuilder builder;
  const auto place = kxfw_fb::MemoryValueDesc::Build(builder, {.index = 2, .offset = -16});
  auto bytes = Finish(builder, place);
  EXPECT_EQ(View<kxfw_fb::MemoryValueDesc>(bytes).Text(), "memory index 2 with offset -16");
  TableBuilder zero;
  bytes = Finish(zero, kxfw_fb::MemoryValueDesc::Build(zero, {}));
  EXPECT_EQ(View<kxfw_fb::MemoryValueDesc>(bytes).Text(), "memory index 0 with offset 0");

  EXPECT_EQ(nmu::SmmuCategoryText(nmu::SmmuCategory::AcuOrVpu), "AcuOrVpu");
  EXPECT_EQ(nmu::SmmuCategoryText(nmu::SmmuCategory::Spu), "Spu");
  EXPECT_EQ(nmu::SmmuCategoryText(static_cast<nmu::SmmuCategory>(5)), "Unknown Smmu category 5");
  EXPECT_EQ(kxrt4_fb::DumpEnum(static_cast<kxfw_fb::MemKind>(3)), "<UNKNOWN 3>");
}

TEST(Task, TypedRegisterValues) {
  struct Case {
    uint8_t kind;
    size_t alternative;  // variant index, or SIZE_MAX for the error
    const char* error;
  };
  const std::vector<Case> cases = {
      {0, 0, nullptr}, {1, 1, nullptr}, {2, 2, nullptr},
      {3, SIZE_MAX, "Unhandled value type"}, {200, SIZE_MAX, "Unhandled value type"},
  };
  for (const Case& c : cases) {
    TableBuilder builder;
    Ref<void> value;
    if (c.kind == 1) value = kxfw_fb::MemoryValueDesc::Build(builder, {.index = 1, .offset = 8});
    if (c.kind >= 2) value = nmu::ConstantValueDesc::Build(builder, {.data = -5});
    const auto bytes = Finish(
        builder, nmu::GprDesc::Build(builder, {.index = 9, .value_type = static_cast<nmu::ValueDesc>(c.kind),
                                               .value = value}));
    const auto gpr = View<nmu::GprDesc>(bytes);
    auto typed = nmu::TypedValue(gpr);
    if (c.error != nullptr) {
      ASSERT_FALSE(typed) << int{c.kind};
      EXPECT_EQ(typed.error(), c.error);
      continue;
    }
    ASSERT_TRUE(typed) << int{c.kind};
    EXPECT_EQ(typed->index(), c.alternative);
    if (c.kind == 1) {
      EXPECT_EQ(std::get<1>(*typed).Text(), "memory index 1 with offset 8");
    }
    if (c.kind == 2) {
      EXPECT_EQ(std::get<2>(*typed).data(), -5);
    }
  }
}

TEST(Task, FirmwareFeatureTextAndSerialize) {
  struct Case {
    std::vector<uint64_t> words;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{9, 1}, "[0, 3, 64]"},
      {{}, "[]"},
      {{0, 0x8000000000000000ull}, "[127]"},
  };
  for (const Case& c : cases) {
    auto bytes = kxfw_fb::FirmwareFeature::Serialize(c.words);
    ASSERT_TRUE(bytes) << bytes.error().message;
    // Read with the packaged FlatBuffers reader too, so that a fault of the
    // writer cannot hide behind the same fault of our reader.
    const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(bytes->data());
    const auto* words = table->GetPointer<const flatbuffers::Vector<uint64_t>*>(4);
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(std::vector<uint64_t>(words->begin(), words->end()), c.words);
    EXPECT_EQ(bytes->size() % 8, 0u);
    const auto view = View<kxfw_fb::FirmwareFeature>(*bytes);
    EXPECT_EQ(view.Text(), c.text);
    EXPECT_EQ(view.fw_features().size(), c.words.size());
  }
}

TEST(Task, RequiredAndScalarVectorsDump) {
  TableBuilder builder;
  const std::vector<uint64_t> words = {9, 1};
  const auto features = kxfw_fb::FirmwareFeature::Build(
      builder, {.fw_features = builder.CreateScalarVector(std::span<const uint64_t>(words))});
  auto bytes = Finish(builder, nmu::TaskDetailInfo::Build(builder, {.required_features = features}));
  EXPECT_EQ(View<nmu::TaskDetailInfo>(bytes).Dump(),
            "TaskDetailInfo { task_deprecated_type: NONE, task_deprecated: None, tasks: None, "
            "required_features: Some(FirmwareFeature { fw_features: [9, 1] }), "
            "standalone_tasks_acu_working: false, debug_info: None }");

  TableBuilder spu;
  const std::vector<uint32_t> args = {3, 4};
  kxfw_fb::ElfSymbolReloc symbol;
  symbol.set_idx(2);
  bytes = Finish(spu, nmu::SpuKernelInfo::Build(
                          spu, {.sym_reloc = symbol, .args = spu.CreateScalarVector(std::span<const uint32_t>(args))}));
  EXPECT_EQ(View<nmu::SpuKernelInfo>(bytes).Dump(),
            "SpuKernelInfo { sym_reloc: Some(ElfSymbolReloc { idx: 2 }), args: Some([3, 4]), "
            "pre_sync_point: None, post_sync_point: None }");
}

}  // namespace
