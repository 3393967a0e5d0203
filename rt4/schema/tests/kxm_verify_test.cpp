// The model-information verification rules, as mutations of valid buffers:
// each case builds a small model, breaks (or bends) one thing and names the
// expected outcome with its full trace.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kxrt4_fb/kxm_info.h"
#include "kxrt4_fb/testing/byte_writer.h"
#include "kxrt4_fb/testing/model_info_builder.h"

namespace {

using namespace kxrt4_fb::kxm_4fb;
using kxrt4_fb::LoadLE;
using kxrt4_fb::StoreLE;
using kxrt4_fb::testkit::ModelInfoBuilder;
using kxrt4_fb::testkit::MoveField;

// The expected text of an error: its first line and its trace, innermost first.
class Expect {
 public:
  // The newline closes the first line only. Trace entries bring their own, so an error without any
  // trace comes out of Text() as the message followed by two newlines.
  explicit Expect(std::string first_line) : text_(std::move(first_line) + "\n") {}
  // Entries appear in the order of the calls, so a chain has to start at the innermost field and
  // work out to the root. Returning the object itself lets a caller build part of the trace and
  // NmuTrace add the rest.
  Expect& Field(const std::string& name, size_t position) {
    text_ += "\twhile verifying table field `" + name + "` at position " + std::to_string(position) + "\n";
    return *this;
  }
  Expect& Element(size_t index, size_t position) {
    text_ += "\twhile verifying vector element " + std::to_string(index) + " at position " +
             std::to_string(position) + "\n";
    return *this;
  }
  Expect& Variant(const std::string& name, size_t position) {
    // Unlike the other two entries, this one has a space after the tab. The texts are compared
    // character by character, so the space has to stay.
    text_ += "\t while verifying union variant `" + name + "` at position " + std::to_string(position) + "\n";
    return *this;
  }
  // Adds the empty line that ends an error text. It works on a copy, so calling it leaves the
  // collected trace unchanged.
  std::string Text() const { return text_ + "\n"; }

 private:
  std::string text_;
};

// Stands for a successful verification on both sides of the comparison, so one string check covers
// passing and failing cases. No text from Expect can equal it, because those end in newlines.
constexpr const char* kPassed = "passed";

// Reads the root offset from the first four bytes without any check, so the buffer must hold at
// least a root offset that leads to a table. The result is a view into `bytes`: in-place changes
// show through it, and it must not be used after the vector reallocates.
KxmInfo Root(const std::vector<uint8_t>& bytes) {
  return KxmInfo(bytes.data(), bytes.size(), LoadLE<uint32_t>(bytes.data()));
}

template <class T>
size_t ElementPosition(const kxrt4_fb::Vector<T>& vector, size_t index) {
  // A vector starts with its 4-byte element count, followed by one 4-byte offset for each table.
  // With the vector at 100, element 2 has its slot at 100 + 4 + 8 = 112. This is the position of
  // the slot, not of the table it leads to, and the trace names the slot.
  return vector.position() + 4 + 4 * index;
}

// The type is the spelling the verifier uses, such as `i32` or `u64`, not the C++ name.
std::string Unaligned(const char* type, size_t position) {
  return "Type `" + std::string(type) + "` at position " + std::to_string(position) + " is unaligned.";
}

// The end is exclusive: a 4-byte read at position 0 gives "[0, 4)".
std::string OutOfRange(size_t start, size_t end) {
  return "Range [" + std::to_string(start) + ", " + std::to_string(end) + ") is out of bounds.";
}

// Takes the names of the discriminant field and the value field as the schema spells them, in that
// order. The same text is expected whichever of the two is missing.
std::string Inconsistent(const std::string& type, const std::string& value) {
  return "Exactly one of union discriminant (`" + type + "`) and value (`" + value + "`) are present.";
}

// Overwrites the stored offset without moving the field. An offset counts from its own field, so
// the 0x7FFFFFF0 used by the cases leads far past these small buffers: if the verifier followed
// it, the case would fail instead of passing.
void SetOffset(std::vector<uint8_t>& bytes, size_t field, uint32_t value) {
  StoreLE<uint32_t>(bytes.data() + field, value);
}

// One row of the table of cases. The test calls `build`, finishes the buffer, compares its
// validity with `valid_before`, and only then calls `mutate` and verifies again.
struct Case {
  const char* name;
  std::function<void(ModelInfoBuilder&)> build;
  // Mutates the finished buffer and gives the expected text, or kPassed.
  std::function<std::string(std::vector<uint8_t>&)> mutate;
  // Whether the buffer is valid before the mutation (some builds already
  // hold the fault).
  bool valid_before = true;
};

// A node with an NMU part: acus[0] holds gprs[0], whose value is `value`.
void NmuNode(ModelInfoBuilder& b, RegisterValue kind, kxrt4_fb::Ref<void> value,
             bool with_discriminant = true) {
  // A FlatBuffers table cannot be started while another is open, so the tables are finished from
  // the inside out: register, acu, nmu, node. A null `value` leaves the field out of the register,
  // which gives a discriminant without a value.
  auto& tb = b.builder();
  AcuRegisterInfo::Args gpr{.index = 5};
  if (with_discriminant) gpr.value_type = kind;
  gpr.value = value;
  const auto gprs = b.Tables({AcuRegisterInfo::Build(tb, gpr)});
  const auto acu = AcuFunccall::Build(tb, {.core_id = 0, .gprs = gprs});
  const auto nmu = NmuDeviceInfo::Build(tb, {.acus = b.Tables({acu})});
  b.AddNode({.device_info_type = DeviceInfo::nmu, .device_info = nmu});
}

// Trace entries from gprs[0] of acus[0] of nodes[0] out to the root.
Expect& NmuTrace(Expect& expect, const std::vector<uint8_t>& bytes) {
  // Appends to an Expect that already holds the entries below gprs[0], and returns that same
  // object. It needs the layout NmuNode builds, since the optional fields and first elements are
  // dereferenced unchecked. The positions are read from the buffer as it is at the time of the
  // call.
  const auto nodes = *Root(bytes).nodes();
  const NodeInfo node = nodes[0];
  const auto acus = *node.device_info_as_nmu()->acus();
  const auto gprs = *acus[0].gprs();
  // Field 6 holds the union's value and field 5 its discriminant. The variant entry and the field
  // entry both name the position of the value's slot, so it is read once.
  const size_t device_info = node.FieldPosition(6);
  return expect.Element(0, ElementPosition(gprs, 0))
      .Field("gprs", acus[0].FieldPosition(2))
      .Element(0, ElementPosition(acus, 0))
      .Field("acus", (*node.device_info_as_nmu()).FieldPosition(0))
      .Variant("DeviceInfo::nmu", device_info)
      .Field("device_info", device_info)
      .Element(0, ElementPosition(nodes, 0))
      .Field("nodes", Root(bytes).FieldPosition(6));
}

// The numbers given to FieldPosition, MoveField and VtableEntryPosition are field indexes in the
// schema's order, not byte offsets. A union takes two of them in a row, the discriminant first and
// the value after it. A case that moves a field must ask for its position after the move, because
// the error names the new place.
std::vector<Case> Cases() {
  std::vector<Case> cases;

  cases.push_back({"march at 2 mod 4",
                   [](ModelInfoBuilder& b) {
                     b.root().march = March::TarskB;
                     b.root().toolkit_version = VersionReloc();
                     b.root().description = DescriptionReloc();
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const size_t root = Root(bytes).table_position();
                     // Moving a 4-byte-aligned value by 2 puts it at 2 mod 4, which an i32 must
                     // not have.
                     MoveField(bytes, root, 0, 2);
                     const size_t at = Root(bytes).FieldPosition(0);
                     return Expect(Unaligned("i32", at)).Field("march", at).Text();
                   }});
  cases.push_back({"index records at any position",
                   [](ModelInfoBuilder& b) {
                     b.root().march = March::TarskB;
                     b.root().toolkit_version = VersionReloc();
                     b.root().description = DescriptionReloc();
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const size_t root = Root(bytes).table_position();
                     // Both records are shifted by one byte, in opposite directions, to positions
                     // a 4-byte value could not have. The buffer must still pass, which shows that
                     // no such alignment is demanded of these records.
                     MoveField(bytes, root, 1, 1);
                     MoveField(bytes, root, 11, -1);
                     return std::string(kPassed);
                   }});
  cases.push_back({"description value without discriminant",
                   [](ModelInfoBuilder& b) {
                     const auto text = StringDescription::Build(b.builder(), {});
                     // Leaving out `info_type` means that the discriminant is not stored at all.
                     // The verifier objects to this absence, not to a zero value: a stored
                     // discriminant of 0 with a value passes in the device info case further down.
                     b.AddDescription({.info = text});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto descriptions = *Root(bytes).descriptions();
                     // The mismatch belongs to the description table as a whole, so the trace
                     // starts at the vector element, with no entry for `info`. The fault is
                     // already in the build, and this function only supplies the text.
                     return Expect(Inconsistent("info_type", "info"))
                         .Element(0, ElementPosition(descriptions, 0))
                         .Field("descriptions", Root(bytes).FieldPosition(2))
                         .Text();
                   },
                   false});
  cases.push_back({"description discriminant 3 leaves its value unlooked-at",
                   [](ModelInfoBuilder& b) {
                     const auto text = StringDescription::Build(b.builder(), {});
                     b.AddDescription({.info_type = static_cast<DescriptionUnion>(3), .info = text});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const DescriptionInfo d = (*Root(bytes).descriptions())[0];
                     // The build is valid, so the discriminant 3 alone is accepted. The wild
                     // offset then shows that the value behind an unknown discriminant is never
                     // followed.
                     SetOffset(bytes, d.FieldPosition(1), 0x7FFFFFF0);
                     return std::string(kPassed);
                   }});
  cases.push_back({"string description is checked in full",
                   [](ModelInfoBuilder& b) { b.AddStringDescription("text"); },
                   [](std::vector<uint8_t>& bytes) {
                     const auto descriptions = *Root(bytes).descriptions();
                     const DescriptionInfo d = descriptions[0];
                     const StringDescription s = *d.info_as_string();
                     // Let the 16-byte record start 8 bytes before the end.
                     const size_t entry = kxrt4_fb::testkit::VtableEntryPosition(bytes, s.table_position(), 0);
                     // A vtable entry is a 16-bit distance from the start of the table to the
                     // field. In a buffer of 200 bytes with the table at 100, the entry becomes
                     // 200 - 8 - 100 = 92, so the record starts at 192 and its 16 bytes would end
                     // at 208. The cast keeps the value only while the distance fits in 16 bits,
                     // which holds for models this small.
                     StoreLE<uint16_t>(bytes.data() + entry,
                                       static_cast<uint16_t>(bytes.size() - 8 - s.table_position()));
                     const size_t info = d.FieldPosition(1);
                     return Expect(OutOfRange(bytes.size() - 8, bytes.size() + 8))
                         .Field("data", bytes.size() - 8)
                         .Variant("DescriptionUnion::string", info)
                         .Field("info", info)
                         .Element(0, ElementPosition(descriptions, 0))
                         .Field("descriptions", Root(bytes).FieldPosition(2))
                         .Text();
                   }});
  cases.push_back({"register memspace offset at 4 mod 8",
                   [](ModelInfoBuilder& b) {
                     const auto value = RegisterMemspace::Build(b.builder(), {.offset = -8, .mask = 0xFF});
                     NmuNode(b, RegisterValue::memspace, value);
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const NodeInfo node = (*Root(bytes).nodes())[0];
                     const AcuRegisterInfo gpr = (*(*node.device_info_as_nmu()->acus())[0].gprs())[0];
                     const RegisterMemspace memspace = *gpr.value_as_memspace();
                     // An i64 needs a multiple of 8. Shifting by 4 keeps the field 4-byte aligned,
                     // so only a check for the full 8 bytes catches it.
                     MoveField(bytes, memspace.table_position(), 1, 4);
                     const size_t at = memspace.FieldPosition(1);
                     const size_t value = gpr.FieldPosition(2);
                     Expect expect(Unaligned("i64", at));
                     // The three innermost entries have to be in place before NmuTrace adds the
                     // outer ones. The object is a named variable because NmuTrace takes a
                     // reference to a modifiable Expect, which a temporary cannot bind to.
                     expect.Field("offset", at).Variant("RegisterValue::memspace", value).Field("value", value);
                     return NmuTrace(expect, bytes).Text();
                   }});
  cases.push_back({"register value kind 7 is not followed",
                   [](ModelInfoBuilder& b) {
                     const auto value = RegisterConstValue::Build(b.builder(), {.value = 1});
                     NmuNode(b, static_cast<RegisterValue>(7), value);
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const NodeInfo node = (*Root(bytes).nodes())[0];
                     const AcuRegisterInfo gpr = (*(*node.device_info_as_nmu()->acus())[0].gprs())[0];
                     // With kind 7 unknown, the offset must stay unread even though the register
                     // lies deep inside the nmu device info.
                     SetOffset(bytes, gpr.FieldPosition(2), 0x7FFFFFF0);
                     return std::string(kPassed);
                   }});
  cases.push_back({"register value kind without value",
                   [](ModelInfoBuilder& b) { NmuNode(b, RegisterValue::const_value, {}); },
                   [](std::vector<uint8_t>& bytes) {
                     Expect expect(Inconsistent("value_type", "value"));
                     return NmuTrace(expect, bytes).Text();
                   },
                   false});
  cases.push_back({"graph nodes count past the end",
                   [](ModelInfoBuilder& b) {
                     b.AddGraph({.nodes = b.Structs({NodeReloc(), NodeReloc()})});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto graphs = *Root(bytes).graphs();
                     const GraphInfo graph = graphs[0];
                     const size_t vector = graph.nodes()->position();
                     // Changes only the count and leaves the two stored records as they are. The
                     // claimed size alone has to be refused.
                     StoreLE<uint32_t>(bytes.data() + vector, 1'000'000);
                     // The range covers the elements without the count: 1,000,000 records of 4
                     // bytes start 4 bytes after the vector's position. The trace names the
                     // position of the `nodes` field in the graph, not that of the vector.
                     return Expect(OutOfRange(vector + 4, vector + 4 + 4'000'000))
                         .Field("nodes", graph.FieldPosition(3))
                         .Element(0, ElementPosition(graphs, 0))
                         .Field("graphs", Root(bytes).FieldPosition(4))
                         .Text();
                   }});
  cases.push_back({"device info kind 4 is not followed",
                   [](ModelInfoBuilder& b) {
                     const auto cpu = CpuDeviceInfo::Build(b.builder(), {});
                     b.AddNode({.device_info_type = static_cast<DeviceInfo>(4), .device_info = cpu});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const NodeInfo node = (*Root(bytes).nodes())[0];
                     // The cpu table behind the value is well formed, so the offset has to be
                     // broken to show that kind 4 keeps the verifier from reading it.
                     SetOffset(bytes, node.FieldPosition(6), 0x7FFFFFF0);
                     return std::string(kPassed);
                   }});
  cases.push_back({"device info kind 0 with a value passes",
                   [](ModelInfoBuilder& b) {
                     const auto cpu = CpuDeviceInfo::Build(b.builder(), {});
                     b.AddNode({.device_info_type = DeviceInfo::cpu, .device_info = cpu});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const NodeInfo node = (*Root(bytes).nodes())[0];
                     // Overwrites the one-byte discriminant in place. The field is still stored,
                     // now with the value 0, so discriminant and value both count as present and
                     // the pair is accepted.
                     bytes[node.FieldPosition(5)] = 0;
                     return std::string(kPassed);
                   }});
  // Only the discriminant is given, so the finished buffer is already invalid and the second
  // function leaves it unchanged.
  cases.push_back({"device info kind 2 without value",
                   [](ModelInfoBuilder& b) { b.AddNode({.device_info_type = DeviceInfo::cpu}); },
                   [](std::vector<uint8_t>& bytes) {
                     const auto nodes = *Root(bytes).nodes();
                     return Expect(Inconsistent("device_info_type", "device_info"))
                         .Element(0, ElementPosition(nodes, 0))
                         .Field("nodes", Root(bytes).FieldPosition(6))
                         .Text();
                   },
                   false});
  // Shared by the two cases below, which need the same three records but break them in different
  // ways.
  auto three_quant_infos = [](ModelInfoBuilder& b) {
    // The third is built first, so that it lies at the end of the buffer,
    // and has a vtable of its own (channel_axis set).
    auto& tb = b.builder();
    // FlatBuffers fills its buffer from the back, and tables with the same layout can share a
    // vtable. The extra field keeps this record's vtable apart, so changing its entry for `scales`
    // does not also move the scales of the other two.
    const auto third = DefaultQuantInfo::Build(tb, {.scales = Float32Reloc(), .channel_axis = 1});
    const auto first = DefaultQuantInfo::Build(tb, {.scales = Float32Reloc()});
    const auto second = DefaultQuantInfo::Build(tb, {.scales = Float32Reloc()});
    b.AddQuantInfo({.info_type = QuantInfoUnion::default_, .info = first});
    b.AddQuantInfo({.info_type = QuantInfoUnion::default_, .info = second});
    // Added last although it was built first, so the record at the end of the buffer gets index 2
    // in the vector.
    b.AddQuantInfo({.info_type = QuantInfoUnion::default_, .info = third});
  };
  cases.push_back({"scales of the third quantization record past the end", three_quant_infos,
                   [](std::vector<uint8_t>& bytes) {
                     const auto quant_infos = *Root(bytes).quant_infos();
                     const QuantInfo quant = quant_infos[2];
                     const DefaultQuantInfo info = *quant.info_as_default_();
                     const size_t entry =
                         kxrt4_fb::testkit::VtableEntryPosition(bytes, info.table_position(), 0);
                     // Puts the 16-byte scales record 4 bytes before the end. In a buffer of 200
                     // bytes it would cover 196 to 212.
                     StoreLE<uint16_t>(bytes.data() + entry,
                                       static_cast<uint16_t>(bytes.size() - 4 - info.table_position()));
                     const size_t at = bytes.size() - 4;
                     const size_t value = quant.FieldPosition(1);
                     return Expect(OutOfRange(at, at + 16))
                         .Field("scales", at)
                         .Variant("QuantInfoUnion::default", value)
                         .Field("info", value)
                         .Element(2, ElementPosition(quant_infos, 2))
                         .Field("quant_infos", Root(bytes).FieldPosition(7))
                         .Text();
                   }});
  cases.push_back({"quantization kind 2 is not followed", three_quant_infos,
                   [](std::vector<uint8_t>& bytes) {
                     const auto quant_infos = *Root(bytes).quant_infos();
                     // Breaks all three records, so the case fails if the verifier follows even
                     // one of them. The kind has to change along with the offset: under the old
                     // kind the offset would be followed and refused.
                     for (const QuantInfo quant : quant_infos) {
                       bytes[quant.FieldPosition(0)] = 2;
                       SetOffset(bytes, quant.FieldPosition(1), 0x7FFFFFF0);
                     }
                     return std::string(kPassed);
                   }});
  cases.push_back({"sync point with neither field",
                   [](ModelInfoBuilder& b) {
                     auto& tb = b.builder();
                     // Stores a table without any fields. It passes three levels down in the node,
                     // so neither field of a sync point is required, nor is one of the two.
                     const auto point = SyncPoint::Build(tb, {});
                     const auto spu = SpuKernelInfo::Build(tb, {.pre_sync_point = b.Tables({point})});
                     const auto nmu = NmuDeviceInfo::Build(tb, {.spu_info = b.Tables({spu})});
                     b.AddNode({.device_info_type = DeviceInfo::nmu, .device_info = nmu});
                   },
                   [](std::vector<uint8_t>&) { return std::string(kPassed); }});
  cases.push_back({"version labels at odd positions",
                   [](ModelInfoBuilder& b) { b.AddVersion(1, 2, 3, "rc1"); },
                   [](std::vector<uint8_t>& bytes) {
                     const VersionInfo version = (*Root(bytes).versions())[0];
                     // The label starts one byte later and still passes, while the next case moves
                     // a number of the same table and is refused. Alignment is judged by the type
                     // of each field.
                     MoveField(bytes, version.table_position(), 3, 1);
                     return std::string(kPassed);
                   }});
  cases.push_back({"version major number at 2 mod 4",
                   [](ModelInfoBuilder& b) { b.AddVersion(1, 2, 3, "rc1"); },
                   [](std::vector<uint8_t>& bytes) {
                     const auto versions = *Root(bytes).versions();
                     // The number is a u32, so a shift of 2 breaks its 4-byte alignment. Each
                     // `versions[0]` makes a new view, and the position read afterwards is the
                     // moved one.
                     MoveField(bytes, versions[0].table_position(), 0, 2);
                     const size_t at = versions[0].FieldPosition(0);
                     return Expect(Unaligned("u32", at))
                         .Field("major_num", at)
                         .Element(0, ElementPosition(versions, 0))
                         .Field("versions", Root(bytes).FieldPosition(10))
                         .Text();
                   }});
  cases.push_back({"memspace usage at 2 mod 4",
                   [](ModelInfoBuilder& b) {
                     b.AddMemspace({.usage = MemspaceUsage::Constant, .alignment = 64});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto memspaces = *Root(bytes).memspaces();
                     // The enumeration is stored as an i32, and the error names that type rather
                     // than the enumeration.
                     MoveField(bytes, memspaces[0].table_position(), 0, 2);
                     const size_t at = memspaces[0].FieldPosition(0);
                     return Expect(Unaligned("i32", at))
                         .Field("usage", at)
                         .Element(0, ElementPosition(memspaces, 0))
                         .Field("memspaces", Root(bytes).FieldPosition(5))
                         .Text();
                   }});
  cases.push_back({"memspace alignment at 4 mod 8",
                   [](ModelInfoBuilder& b) {
                     b.AddMemspace({.usage = MemspaceUsage::Constant, .alignment = 64, .size = 8});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto memspaces = *Root(bytes).memspaces();
                     // The alignment field is a u64, so 4 mod 8 is refused although it would do
                     // for a 4-byte value.
                     MoveField(bytes, memspaces[0].table_position(), 1, 4);
                     const size_t at = memspaces[0].FieldPosition(1);
                     return Expect(Unaligned("u64", at))
                         .Field("alignment", at)
                         .Element(0, ElementPosition(memspaces, 0))
                         .Field("memspaces", Root(bytes).FieldPosition(5))
                         .Text();
                   }});
  cases.push_back({"variable children claim more than the buffer holds",
                   [](ModelInfoBuilder& b) {
                     b.AddVariable({.children = b.Structs({VariableReloc().set_index(9)})});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto variables = *Root(bytes).variables();
                     const size_t vector = variables[0].children()->position();
                     StoreLE<uint32_t>(bytes.data() + vector, 0xFFFFFFFF);
                     // The product has to be formed in 64 bits: 4 * 4,294,967,295 is
                     // 17,179,869,180. In 32 bits it would wrap to 4,294,967,292 and the expected
                     // end would be wrong. The verifier must report the unwrapped end too.
                     return Expect(OutOfRange(vector + 4, vector + 4 + 4 * size_t{0xFFFFFFFF}))
                         .Field("children", variables[0].FieldPosition(6))
                         .Element(0, ElementPosition(variables, 0))
                         .Field("variables", Root(bytes).FieldPosition(9))
                         .Text();
                   }});
  cases.push_back({"children values are not looked at",
                   [](ModelInfoBuilder& b) {
                     // The index names no variable in this model. Verification covers the layout
                     // of the buffer and not what an index refers to, so users of a verified model
                     // still have to check indexes themselves.
                     b.AddVariable({.children = b.Structs({VariableReloc().set_index(0xFFFFFFFF)})});
                   },
                   [](std::vector<uint8_t>&) { return std::string(kPassed); }});
  cases.push_back({"dynamic info of a tensor type past the end",
                   [](ModelInfoBuilder& b) {
                     const auto dynamic = DynamicInfo::Build(b.builder(), {.mem = MemspaceReloc()});
                     b.AddTensorType({.dyn_info = dynamic});
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto types = *Root(bytes).types();
                     const TypeInfo type = types[0];
                     const TensorType tensor = *type.info_as_TensorType();
                     const DynamicInfo dynamic = *tensor.dyn_info();
                     const size_t entry =
                         kxrt4_fb::testkit::VtableEntryPosition(bytes, dynamic.table_position(), 0);
                     // Leaves 2 bytes for a 4-byte record: in a buffer of 200 bytes it would cover
                     // 198 to 202.
                     StoreLE<uint16_t>(bytes.data() + entry,
                                       static_cast<uint16_t>(bytes.size() - 2 - dynamic.table_position()));
                     const size_t at = bytes.size() - 2;
                     const size_t info = type.FieldPosition(1);
                     // `dyn_info` is a table held directly by the tensor type, so two field
                     // entries follow each other with no element or variant between them.
                     return Expect(OutOfRange(at, at + 4))
                         .Field("mem", at)
                         .Field("dyn_info", tensor.FieldPosition(5))
                         .Variant("TypeUnion::TensorType", info)
                         .Field("info", info)
                         .Element(0, ElementPosition(types, 0))
                         .Field("types", Root(bytes).FieldPosition(8))
                         .Text();
                   }});
  cases.push_back({"type discriminant 21 is not followed",
                   [](ModelInfoBuilder& b) { b.AddScalarType(static_cast<TypeUnion>(21)); },
                   [](std::vector<uint8_t>& bytes) {
                     const TypeInfo type = (*Root(bytes).types())[0];
                     // As with the other unions, an unknown discriminant must keep the value's
                     // offset from being read.
                     SetOffset(bytes, type.FieldPosition(1), 0x7FFFFFF0);
                     return std::string(kPassed);
                   }});
  cases.push_back({"type union value offset at 2 mod 4",
                   [](ModelInfoBuilder& b) {
                     b.AddScalarType(TypeUnion::F32Type);
                   },
                   [](std::vector<uint8_t>& bytes) {
                     const auto types = *Root(bytes).types();
                     MoveField(bytes, types[0].table_position(), 1, 2);
                     const size_t at = types[0].FieldPosition(1);
                     // Here the slot that holds the offset is misaligned, not the table behind it,
                     // so the type in the message is the u32 of the offset. The check happens
                     // inside the variant, which is why the trace starts there and all three
                     // positions are the same.
                     return Expect(Unaligned("u32", at))
                         .Variant("TypeUnion::F32Type", at)
                         .Field("info", at)
                         .Element(0, ElementPosition(types, 0))
                         .Field("types", Root(bytes).FieldPosition(8))
                         .Text();
                   }});
  cases.push_back({"empty pools pass",
                   [](ModelInfoBuilder& b) { b.WriteEmptyPools(true); },
                   [](std::vector<uint8_t>&) { return std::string(kPassed); }});
  // Sets nothing in the root. Together with the case above, it shows that a pool may be empty or
  // missing altogether.
  cases.push_back({"a root without pools passes",
                   [](ModelInfoBuilder&) {},
                   [](std::vector<uint8_t>&) { return std::string(kPassed); }});
  return cases;
}

// Adding a rule means adding a Case. The name is attached to each check, since all the cases run
// inside this one test.
TEST(KxmVerify, RulesAsMutationsOfValidBuffers) {
  for (const Case& c : Cases()) {
    ModelInfoBuilder builder;
    c.build(builder);
    auto sections = builder.Finish();
    // A failed build ends the whole test, as there are no bytes to go on with. The checks below
    // let the remaining cases run.
    ASSERT_TRUE(sections) << c.name;
    std::vector<uint8_t> bytes = sections->kxm_info;
    // Checking before the mutation ties a later error to the mutation itself and not to a bad
    // build.
    EXPECT_EQ(static_cast<bool>(KxmInfo::VerifyRoot(bytes)), c.valid_before) << c.name;
    // Must run before the second verification, because it changes `bytes` as well as returning the
    // expected text.
    const std::string expected = c.mutate(bytes);
    auto root = KxmInfo::VerifyRoot(bytes);
    EXPECT_EQ(root ? std::string(kPassed) : root.error().Text(), expected) << c.name;
  }
}

TEST(KxmVerify, SectionShorterThanFourBytes) {
  // The root offset takes 4 bytes, so sizes 0 to 3 all fail on the same range, whatever the bytes
  // hold.
  for (size_t size = 0; size < 4; ++size) {
    auto root = KxmInfo::VerifyRoot(std::vector<uint8_t>(size, 0xFF));
    ASSERT_FALSE(root);
    // The prefix is the same on both sides. The two newlines are the end of the message and the
    // empty line after a trace that has no entries.
    EXPECT_EQ("Cannot parse KXM info: " + root.error().Text(),
              "Cannot parse KXM info: Range [0, 4) is out of bounds.\n\n");
  }
}

TEST(KxmVerify, NestedEntryPointsVerifyTheirOwnTable) {
  ModelInfoBuilder b;
  const auto nmu = NmuDeviceInfo::Build(b.builder(), {.vpu_info = VpuInfo::Build(b.builder(), {})});
  b.AddNode({.device_info_type = DeviceInfo::nmu, .device_info = nmu});
  auto sections = b.Finish();
  const NodeInfo node = (*Root(sections->kxm_info).nodes())[0];
  kxrt4_fb::Verifier verifier(sections->kxm_info);
  // Starts at the nmu table instead of the root, and a null result means no error.
  EXPECT_EQ(NmuDeviceInfo::Verify(verifier, node.device_info_as_nmu()->table_position()), nullptr);
  // Counts the nmu table and the vpu table inside it. The root and the node are not included,
  // because verification did not pass through them. The depth checked next must be back at 0 once
  // the call returns.
  EXPECT_EQ(verifier.table_count(), 2u);
  EXPECT_EQ(verifier.depth(), 0u);
}

}  // namespace
