// The model-information schema: reading through views, defaults and
// optional values, the one-line dumps and the text form of enums.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kxrt4_fb/dump.h"
#include "kxrt4_fb/kxm_info.h"
#include "kxrt4_fb/testing/byte_writer.h"
#include "kxrt4_fb/testing/model_info_builder.h"

namespace {

using namespace kxrt4_fb::kxm_4fb;
using kxrt4_fb::Ref;
using kxrt4_fb::TableBuilder;
using kxrt4_fb::testkit::ByteWriter;
using kxrt4_fb::testkit::ModelInfoBuilder;
using kxrt4_fb::testkit::ModelInfoSections;

// A finished, verified buffer with one table T built from args as the only
// element of the root pool that the caller fills in.
template <class T>
struct Single {
  // The view reads from these bytes, so the two travel together. Moving the struct keeps the
  // vector's storage in place, whereas a copy's view would still point into the original's bytes.
  std::vector<uint8_t> bytes;
  std::optional<T> view;
};

// Runs `add` on a fresh builder and returns a view of type 0. The callback must therefore add the
// type under test first; the record it returns is not used.
Single<TypeInfo> OneType(const std::function<TypeReloc(ModelInfoBuilder&)>& add) {
  ModelInfoBuilder b;
  add(b);
  auto sections = b.Finish();
  Single<TypeInfo> single{std::move(sections->kxm_info), std::nullopt};
  // Verification runs on the moved bytes, not on `sections`, so that the view refers to storage
  // that outlives this function.
  auto root = KxmInfo::VerifyRoot(single.bytes);
  // The streamed part of a gtest check is evaluated only on failure, so error() is not called on a
  // verified root.
  EXPECT_TRUE(root) << root.error().Text();
  single.view = (*root->types())[0];
  return single;
}

TEST(KxmDump, MemspaceWorkedExample) {
  ModelInfoBuilder b;
  // "ddr_0" is the first string added, five characters and a NUL, which gives the record with
  // offset 0 and 6 bytes in the dump. The usage and symbol name are left out to show up as None.
  b.AddMemspace({.alignment = 64, .size = 4096, .name = b.AddString("ddr_0"), .loc = MemspaceLocation::Ddr});
  auto sections = b.Finish();
  ASSERT_TRUE(sections);
  auto root = KxmInfo::VerifyRoot(sections->kxm_info);
  ASSERT_TRUE(root) << root.error().Text();
  const MemspaceInfo memspace = (*root->memspaces())[0];
  EXPECT_EQ(memspace.Dump(),
            "MemspaceInfo { usage: None, alignment: Some(64), size: Some(4096), name: "
            "Some(UTF8CStrReloc { byte_offset: 0, num_bytes: 6 }), symbol_name: None, loc: "
            "Some(Ddr) }");
  EXPECT_FALSE(memspace.usage().has_value());
  EXPECT_EQ(memspace.alignment(), 64u);
  EXPECT_EQ(memspace.name()->num_bytes(), 6u);
}

TEST(KxmDump, TypeUnionValues) {
  struct Case {
    std::function<TypeReloc(ModelInfoBuilder&)> add;
    std::string dump;
  };
  // The expected texts cover an absent union, a member without fields, an unlisted discriminant,
  // and members with fields. OneType verifies the buffers too, so the unlisted value 21 has to
  // pass verification and be dumped by its number.
  const std::vector<Case> cases = {
      {[](ModelInfoBuilder& b) { return b.AddType({}); }, "TypeInfo { info_type: NONE, info: None }"},
      {[](ModelInfoBuilder& b) { return b.AddScalarType(TypeUnion::Si8Type); },
       "TypeInfo { info_type: Si8Type, info: Si8Type }"},
      {[](ModelInfoBuilder& b) { return b.AddScalarType(static_cast<TypeUnion>(21)); },
       "TypeInfo { info_type: <UNKNOWN 21>, info: None }"},
      {[](ModelInfoBuilder& b) {
         // Encoding 2 has no name and is dumped as a number. A memory size of 0 is still written,
         // because the field is optional and prints Some(0) instead of None.
         return b.AddTensorType({.encoding = static_cast<TensorEncoding>(2), .memory_size = 0});
       },
       "TypeInfo { info_type: TensorType, info: TensorType { dims: None, strides: None, "
       "encoding: <UNKNOWN 2>, quant_info: None, element_type: None, dyn_info: None, "
       "memory_size: Some(0) } }"},
      {[](ModelInfoBuilder& b) {
         // The dump prints the index records without resolving them: the tuple is itself type 0
         // and no type 1 exists, yet both children are shown.
         auto children = b.Structs({TypeReloc().set_index(1), TypeReloc().set_index(0)});
         auto tuple = TupleType::Build(b.builder(), {.children = children});
         return b.AddType({.info_type = TypeUnion::TupleType, .info = tuple});
       },
       "TypeInfo { info_type: TupleType, info: TupleType { children: Some([TypeReloc { index: 1 "
       "}, TypeReloc { index: 0 }]) } }"},
  };
  for (const Case& c : cases) {
    auto single = OneType(c.add);
    ASSERT_TRUE(single.view);
    EXPECT_EQ(single.view->Dump(), c.dump);
  }
}

TEST(KxmDump, UnionMemberAbsentPrintsTheMismatchText) {
  // Discriminant 2 names Si8Type but no value follows; only an unverified
  // buffer can hold this, yet the dump must not fail on it.
  TableBuilder builder;
  auto type = TypeInfo::Build(builder, {.info_type = TypeUnion::Si8Type});
  auto bytes = builder.Finish(type);
  ASSERT_TRUE(bytes);
  // The first four bytes hold the position of the root table, which is enough to make a view
  // without going through VerifyRoot.
  const TypeInfo view(bytes->data(), bytes->size(), kxrt4_fb::LoadLE<uint32_t>(bytes->data()));
  EXPECT_EQ(view.Dump(),
            "TypeInfo { info_type: Si8Type, info: \"InvalidFlatbuffer: Union discriminant does "
            "not match value.\" }");
  // The discriminant matches this accessor, but with no value stored it still returns nothing.
  EXPECT_FALSE(view.info_as_Si8Type().has_value());
}

TEST(KxmDump, ScalarsEnumsAndStructs) {
  ModelInfoBuilder b;
  GlobalConfigInfo config;
  config.set_ddr_bandwidth_gb(25.6);
  b.AddGraph({.global_config_info = config});
  b.AddGraphGroup({.classification = static_cast<GraphGroupClassification>(3)});
  b.AddVersion(0, 1, 2);
  // A negative unlisted value checks that the number is printed with its sign.
  b.AddMemspace({.usage = static_cast<MemspaceUsage>(-3)});
  // A table without any argument set has to pass verification as well.
  b.AddQuantInfo({});
  auto sections = b.Finish();
  auto root = KxmInfo::VerifyRoot(sections->kxm_info);
  ASSERT_TRUE(root) << root.error().Text();
  const std::string graph = (*root->graphs())[0].Dump();
  EXPECT_NE(graph.find("global_config_info: Some(GlobalConfigInfo { ddr_bandwidth_gb: 25.6 })"),
            std::string::npos)
      << graph;
  EXPECT_NE(graph.find("ops_info: None"), std::string::npos);
  EXPECT_EQ((*root->graph_groups())[0].Dump(),
            "GraphGroupInfo { name: None, classification: Some(<UNKNOWN 3>), graphs: None }");
  const VersionInfo version = (*root->versions())[0];
  EXPECT_EQ(version.major_num(), 0u);  // present 0, not absent
  EXPECT_NE(version.Dump().find("major_num: Some(0), minor_num: Some(1), patch_num: Some(2)"),
            std::string::npos);
  // The first 36 characters end right before the number, which the next check looks for.
  EXPECT_EQ((*root->memspaces())[0].Dump().substr(0, 36), "MemspaceInfo { usage: Some(<UNKNOWN ");
  EXPECT_NE((*root->memspaces())[0].Dump().find("<UNKNOWN -3>"), std::string::npos);
  // The view is rebuilt from the raw bytes and the verified root's table position, the same three
  // values that the other hand-made views here take.
  EXPECT_EQ(KxmInfo(sections->kxm_info.data(), sections->kxm_info.size(), root->table_position())
                .Dump()
                .substr(0, 31),
            "KxmInfo { march: None, toolkit_");
}

TEST(KxmDump, EmptyTableAndStructs) {
  EXPECT_EQ(Int32Range().set_min(-128).set_max(127).Dump(), "Int32Range { min: -128, max: 127 }");
  // The largest 64-bit offset must print in full as an unsigned number; the length was not set and
  // reads 0.
  EXPECT_EQ(UTF8CStrReloc().set_byte_offset(std::numeric_limits<uint64_t>::max()).Dump(),
            "UTF8CStrReloc { byte_offset: 18446744073709551615, num_bytes: 0 }");
  TableBuilder builder;
  // A table without fields is dumped as its bare name, with no braces.
  builder.StartTable();
  auto bytes = builder.Finish(builder.EndTable<Si8Type>());
  const Si8Type view(bytes->data(), bytes->size(), kxrt4_fb::LoadLE<uint32_t>(bytes->data()));
  EXPECT_EQ(view.Dump(), "Si8Type");
}

TEST(KxmDump, FloatsPrintShortestWithAPoint) {
  // The pairs sit on both sides of the switch to exponent form: 1e-4 prints as 0.0001 but 1e-5
  // keeps its exponent, and 9999999999999998.0 is written out while 1e16 is not. Whole numbers in
  // plain form get ".0", and negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"},          {25.6, "25.6"},        {0.1, "0.1"},       {-2.5, "-2.5"},
      {0.0, "0.0"},          {-0.0, "-0.0"},        {1e-5, "1e-5"},     {1e16, "1e16"},
      {1.5e16, "1.5e16"},    {1e-4, "0.0001"},      {9999999999999998.0, "9999999999999998.0"},
      {123456.0, "123456.0"}, {2.5e-7, "2.5e-7"},   {1e300, "1e300"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(kxrt4_fb::FormatFloat(value), text) << value;
  }
}

TEST(KxmEnums, TextFormOfListedAndUnlistedValues) {
  using kxrt4_fb::EnumText;
  // EnumText ends its text with a newline, for listed and unlisted values alike, whereas DumpEnum
  // below does not.
  EXPECT_EQ(EnumText(March::TarskB), "TarskB\n");
  EXPECT_EQ(EnumText(March::TarskBP), "TarskBP\n");
  // Read from the low byte up, 0x4D, 0x33 and 0x2B are the characters 'M', '3' and '+'.
  EXPECT_EQ(static_cast<int32_t>(March::TarskBP), 0x2B334D);
  EXPECT_EQ(EnumText(static_cast<InputSemantic>(7)), "Unknown ENUM: 7\n");
  EXPECT_EQ(EnumText(static_cast<InputSemantic>(-1)), "Unknown ENUM: -1\n");
  EXPECT_EQ(EnumText(DescriptionUnion::NONE), "NONE\n");
  EXPECT_EQ(EnumText(static_cast<CacheAction>(255)), "Unknown ENUM: 255\n");
  // With all 32 bits set this prints 4294967295 and not -1, so the value is treated as unsigned,
  // unlike InputSemantic above.
  EXPECT_EQ(EnumText(static_cast<VariableUsage>(0xFFFFFFFFu)), "Unknown ENUM: 4294967295\n");
  EXPECT_EQ(kxrt4_fb::DumpEnum(static_cast<CacheAction>(0)), "<UNKNOWN 0>");
  // An unlisted value has no name and gives a null pointer, so callers must test the result before
  // using it as text.
  EXPECT_EQ(kxrt4_fb::EnumName(static_cast<CacheAction>(0)), nullptr);
  // The trailing underscore is there because `default` is a C++ keyword; the name as text does not
  // have it.
  EXPECT_STREQ(kxrt4_fb::EnumName(QuantInfoUnion::default_), "default");
}

TEST(KxmEnums, MarchCodesArePackedAscii) {
  const std::vector<std::pair<March, const char*>> codes = {
      {March::TarskB, "M3B"},  {March::TarskE, "M3E"},   {March::TarskH, "M3H"},
      {March::TarskM, "M3M"},  {March::TarskP, "M3P"},   {March::TarskBP, "M3+"},
      {March::TarskBL, "M3-"}, {March::TarskA2P, "MA2"}, {March::TarskA3, "M3A"},
  };
  for (const auto& [march, code] : codes) {
    const auto value = static_cast<uint32_t>(march);
    // The first character is in the lowest byte: "M3B" puts 'M' in bits 0 to 7, '3' in bits 8 to
    // 15 and 'B' in bits 16 to 23, and the top byte stays 0.
    EXPECT_EQ(value & 0xFF, static_cast<uint8_t>(code[0]));
    // The shift binds tighter than the mask, so this moves the second byte down first and then
    // isolates it.
    EXPECT_EQ(value >> 8 & 0xFF, static_cast<uint8_t>(code[1]));
    EXPECT_EQ(value >> 16 & 0xFF, static_cast<uint8_t>(code[2]));
    EXPECT_EQ(value >> 24, 0u);
  }
}

// One model with a node of every device kind, to read back through views.
ModelInfoSections SampleModel() {
  ModelInfoBuilder b;
  b.root().march = March::TarskBP;
  auto& tb = b.builder();
  const auto ddr = b.AddMemspace({.usage = MemspaceUsage::GraphInput, .name = b.AddString("in")});
  const auto si8 = b.AddScalarType(TypeUnion::Si8Type);
  const auto input = b.AddVariable({.name = b.AddString("x"), .memspace = ddr, .type_ = si8});
  // The offset 0 is given explicitly, while the variable before it has none; the read test tells
  // the two apart.
  b.AddVariable({.name = b.AddString("y"), .memspace_offset = 0});

  // Tables are built from the innermost outwards, because a FlatBuffers table must be finished
  // before another one that refers to it is started.
  const auto constant = RegisterConstValue::Build(tb, {.value = 0xDEADBEEF});
  const auto gpr = AcuRegisterInfo::Build(
      tb, {.index = 0, .value_type = RegisterValue::const_value, .value = constant});
  // The mask and address type are left out on purpose: the reader later expects 0 for the first
  // and no value for the second.
  const auto memspace_value =
      RegisterMemspace::Build(tb, {.value = ddr, .offset = -16, .rshift = 0});
  const auto gpr2 = AcuRegisterInfo::Build(
      tb, {.index = 7, .value_type = RegisterValue::memspace, .value = memspace_value});
  const auto kernel = CommKernel::Build(tb, {.object = CommObjectType::Dsp, .message = 3});
  // This kernel has a message but no object, the counterpart of the one above for checking an
  // absent enum.
  const auto absent_object = CommKernel::Build(tb, {.message = 4});
  const auto comm = CommInfo::Build(tb, {.pre_sync_point = b.Tables({kernel, absent_object})});
  const auto acu = AcuFunccall::Build(
      tb, {.core_id = 1, .instruction = b.AddString("acu_code"), .gprs = b.Tables({gpr, gpr2}),
           .comm_info = comm});
  const auto nmu = NmuDeviceInfo::Build(tb, {.acus = b.Tables({acu})});
  // CacheAction::None is a listed value that gets stored, which differs from the action before,
  // left absent here.
  const auto nv = NodeVariable::Build(
      tb, {.var = input, .var_usage = VariableUsage::Input, .cache_action_after = CacheAction::None});
  // The discriminant and the value are separate arguments, so they have to be set as a matching
  // pair.
  b.AddNode({.name = b.AddString("n0"),
             .variables = b.Tables({nv}),
             .device_info_type = DeviceInfo::nmu,
             .device_info = nmu});
  const auto cpu = CpuDeviceInfo::Build(tb, {.operation_name = b.AddString("native::Add")});
  // This node becomes index 1 and names node 0 as its ancestor.
  b.AddNode({.ancestors = b.Structs({NodeReloc().set_index(0)}),
             .device_info_type = DeviceInfo::cpu,
             .device_info = cpu});
  const auto graph = b.AddGraph({.name = b.AddString("main"),
                                 .nodes = b.Structs({NodeReloc().set_index(0), NodeReloc().set_index(1)}),
                                 .inputs = b.Structs({input})});
  // The same graph is listed twice to show that index records are kept as given, with no merging
  // of duplicates.
  b.AddGraphGroup({.name = b.AddString("group"),
                   .classification = GraphGroupClassification::Single,
                   .graphs = b.Structs({graph, graph})});
  // The description goes into its pool, and the root holds just the index record. This must happen
  // before Finish, which copies the root arguments.
  b.root().description = b.AddStringDescription("model");
  auto sections = b.Finish();
  // EXPECT_TRUE is used because the ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(sections);
  return std::move(sections).value();
}

TEST(KxmRead, NodesDeviceInfoAndOptionalValues) {
  // The root and the views below read from this object's bytes, so it has to stay alive through
  // the whole test.
  const ModelInfoSections model = SampleModel();
  auto root = KxmInfo::VerifyRoot(model.kxm_info);
  ASSERT_TRUE(root) << root.error().Text();
  EXPECT_EQ(root->march(), March::TarskBP);
  // No quantization info was added and empty pools are not written by default, so the pool is
  // absent.
  EXPECT_FALSE(root->quant_infos().has_value());

  const auto nodes = *root->nodes();
  ASSERT_EQ(nodes.size(), 2u);
  const NodeInfo n0 = nodes[0];
  EXPECT_EQ(n0.device_info_type(), DeviceInfo::nmu);
  // Asking for a member other than the stored one gives an empty result, not a view of the wrong
  // table type.
  EXPECT_FALSE(n0.device_info_as_cpu().has_value());
  const auto acu = (*n0.device_info_as_nmu()->acus())[0];
  EXPECT_EQ(acu.core_id(), 1u);
  EXPECT_FALSE(acu.spu_kernel_number().has_value());
  const auto gprs = *acu.gprs();
  EXPECT_EQ(gprs[0].index(), 0u);  // absent: register 0
  EXPECT_EQ(gprs[0].value_as_const_value()->value(), 0xDEADBEEFu);
  EXPECT_FALSE(gprs[0].value_as_memspace().has_value());
  EXPECT_FALSE(gprs[0].value_as_variable().has_value());
  const auto memspace = *gprs[1].value_as_memspace();
  EXPECT_EQ(memspace.offset(), -16);
  // The mask was not set and reads as its default 0, while the address type, also not set, is
  // reported as absent.
  EXPECT_EQ(memspace.mask(), 0u);
  EXPECT_EQ(memspace.rshift(), uint8_t{0});  // stored 0, not absent
  EXPECT_FALSE(memspace.addr_type().has_value());
  const auto kernels = *acu.comm_info()->pre_sync_point();
  EXPECT_EQ(kernels[0].object(), CommObjectType::Dsp);
  EXPECT_FALSE(kernels[1].object().has_value());
  const auto variable = (*n0.variables())[0];
  EXPECT_EQ(variable.var()->index(), 0u);
  EXPECT_FALSE(variable.cache_action_before().has_value());
  EXPECT_EQ(variable.cache_action_after(), CacheAction::None);

  // "native::Add" has 11 characters, and the NUL makes 12 bytes.
  EXPECT_EQ(nodes[1].device_info_as_cpu()->operation_name()->num_bytes(), 12u);
  EXPECT_EQ((*nodes[1].ancestors())[0].index(), 0u);

  const auto variables = *root->variables();
  EXPECT_FALSE(variables[0].memspace_offset().has_value());
  EXPECT_EQ(variables[1].memspace_offset(), 0u);

  const auto group = (*root->graph_groups())[0];
  ASSERT_EQ(group.graphs()->size(), 2u);
  // The second entry names graph 0 again, so both records of the group lead to one graph.
  EXPECT_EQ((*group.graphs())[1].index(), 0u);

  // The root's description is an index, so reading it takes two steps: fetch the index, then take
  // that element of the pool.
  const auto description = (*root->descriptions())[root->description()->index()];
  EXPECT_TRUE(description.info_as_string().has_value());
  EXPECT_FALSE(description.info_as_binary().has_value());
}

TEST(KxmRead, EmptyAndAbsentPoolsBothHaveNoElements) {
  ModelInfoBuilder absent;
  ModelInfoBuilder empty;
  empty.WriteEmptyPools(true);
  auto a = absent.Finish();
  auto e = empty.Finish();
  auto ra = KxmInfo::VerifyRoot(a->kxm_info);
  auto re = KxmInfo::VerifyRoot(e->kxm_info);
  ASSERT_TRUE(ra && re);
  EXPECT_FALSE(ra->nodes().has_value());
  ASSERT_TRUE(re->nodes().has_value());
  EXPECT_TRUE(re->nodes()->empty());
  // The dump keeps the difference visible: a pool written empty prints Some([]), not None.
  EXPECT_EQ(re->Dump().find("nodes: Some([])") != std::string::npos, true);
}

}  // namespace

namespace {

TEST(KxmWrite, FinishedBytesOfASmallTable) {
  // Laid out by hand from the FlatBuffers format: root offset, padding, the
  // vtable {6, 12, 4}, the table (vtable 6 bytes back) and the 64-bit value.
  TableBuilder builder;
  auto bytes = builder.Finish(OpsInfo::Build(builder, {.original = 5}));
  ASSERT_TRUE(bytes);
  // The root offset 0x0C leads to the table at 12, whose signed offset 6 leads back to the vtable
  // at 6. Field 0 has entry 4, so its value is at 16, and the two padding bytes at 4 and 5 are
  // what bring it to a multiple of 8.
  const std::vector<uint8_t> expected = {0x0C, 0, 0, 0, 0, 0,  6, 0, 12, 0, 4, 0,
                                         6,    0, 0, 0, 5, 0,  0, 0, 0,  0, 0, 0};
  EXPECT_EQ(*bytes, expected);
  // A defaulted scalar equal to its default is not written.
  TableBuilder empty;
  auto none = empty.Finish(OpsInfo::Build(empty, {.original = 0}));
  const OpsInfo view(none->data(), none->size(), kxrt4_fb::LoadLE<uint32_t>(none->data()));
  // Position 0 means that the field is absent, as byte 0 belongs to the root offset; the accessor
  // then supplies the default.
  EXPECT_EQ(view.FieldPosition(0), 0u);
  EXPECT_EQ(view.original(), 0u);
}

TEST(KxmRead, BufferAtAnOddAddressReadsTheSame) {
  // Section bytes may sit at any address: every read copies its bytes.
  const ModelInfoSections model = SampleModel();
  // Allocated storage is aligned for the basic types, so copying to one byte past its start gives
  // an odd address for certain.
  std::vector<uint8_t> storage(model.kxm_info.size() + 1);
  std::copy(model.kxm_info.begin(), model.kxm_info.end(), storage.begin() + 1);
  const std::span<const uint8_t> odd(storage.data() + 1, model.kxm_info.size());
  auto root = KxmInfo::VerifyRoot(odd);
  ASSERT_TRUE(root) << root.error().Text();
  const auto acu = (*(*root->nodes())[0].device_info_as_nmu()->acus())[0];
  EXPECT_EQ((*acu.gprs())[0].value_as_const_value()->value(), 0xDEADBEEFu);
  // "acu_code" has 8 characters, and the NUL makes 9 bytes.
  EXPECT_EQ(acu.instruction()->num_bytes(), 9u);
  // Comparing the two dumps extends the check beyond the few fields read above.
  EXPECT_EQ(root->Dump(), KxmInfo::VerifyRoot(model.kxm_info)->Dump());
}

}  // namespace

namespace {

TEST(KxmRead, DefaultsOfTypeAndQuantizationTables) {
  ModelInfoBuilder b;
  auto& tb = b.builder();
  // The types are added in the order tensor, array, tuple, which the indexes 0, 1 and 2 below rely
  // on.
  b.AddTensorType({});
  const auto array = ArrayType::Build(tb, {});
  b.AddType({.info_type = TypeUnion::ArrayType, .info = array});
  const auto tuple = TupleType::Build(tb, {});
  b.AddType({.info_type = TypeUnion::TupleType, .info = tuple});
  const auto quant = DefaultQuantInfo::Build(
      tb, {.ranges = Int32Range().set_min(-128).set_max(127)});
  b.AddQuantInfo({.info_type = QuantInfoUnion::default_, .info = quant});
  // The minimum is above the maximum here. The builder and the verifier accept that and the values
  // come back unswapped, so code that uses a range cannot count on its order.
  const auto reversed = DefaultQuantInfo::Build(tb, {.ranges = Int32Range().set_min(5).set_max(-5)});
  b.AddQuantInfo({.info_type = QuantInfoUnion::default_, .info = reversed});
  b.AddMemspace({});
  auto sections = b.Finish();
  auto root = KxmInfo::VerifyRoot(sections->kxm_info);
  ASSERT_TRUE(root) << root.error().Text();
  const auto types = *root->types();
  // An encoding that was not given reads as Default, whereas the memory size has no default and
  // reads as absent.
  EXPECT_EQ(types[0].info_as_TensorType()->encoding(), TensorEncoding::Default);
  EXPECT_FALSE(types[0].info_as_TensorType()->memory_size().has_value());
  EXPECT_EQ(types[1].info_as_ArrayType()->len(), 0u);
  EXPECT_FALSE(types[2].info_as_TupleType()->children().has_value());
  EXPECT_FALSE(types[2].info_as_ArrayType().has_value());
  const auto quant_infos = *root->quant_infos();
  const Int32Range range = *quant_infos[0].info_as_default_()->ranges();
  // Widening to 64 bits before subtracting avoids overflow, which a range spanning all 32-bit
  // values would cause. For -128 to 127 the count is 127 + 128 + 1 = 256.
  EXPECT_EQ(int64_t{range.max()} - range.min() + 1, 256);
  EXPECT_EQ(quant_infos[0].info_as_default_()->channel_axis(), 0u);
  EXPECT_EQ(quant_infos[1].info_as_default_()->ranges()->min(), 5);
  EXPECT_EQ(quant_infos[1].info_as_default_()->ranges()->max(), -5);
  const MemspaceInfo memspace = (*root->memspaces())[0];
  // For a memspace built without arguments, the location and size are absent rather than zero.
  EXPECT_FALSE(memspace.loc().has_value());
  EXPECT_FALSE(memspace.size().has_value());
}

}  // namespace
