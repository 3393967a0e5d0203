/*
 * Gathers a model's parts in three places: texts in a string section, arrays and raw bytes in a
 * binary section, and tables in one FlatBuffers builder. Texts and arrays come back as byte ranges
 * and pooled tables as indexes, which the caller puts into the arguments of later tables. Finish
 * turns the pools into vectors, builds the root table over them and returns the three sections
 * together.
 */
#include "kxrt4_fb/testing/model_info_builder.h"

#include <cstring>

namespace kxrt4_fb::testkit {

using namespace kxm_4fb;

namespace {

template <class Record>
Record Range(size_t offset, size_t length) {
  Record record;
  record.set_byte_offset(offset);
  record.set_num_bytes(length);
  return record;
}

template <class Record>
Record Index(size_t index) {
  Record record;
  record.set_index(static_cast<uint32_t>(index));
  return record;
}

// The values go in as raw memory in host byte order, right behind the earlier data and without
// alignment padding: after a 2-byte binary, an int64 array starts at offset 2.
template <class Record, class T>
Record Append(std::vector<uint8_t>& section, std::span<const T> values) {
  const size_t offset = section.size();
  section.resize(offset + values.size_bytes());
  // An empty span may hold a null pointer, which memcpy does not accept even for a length of 0.
  if (!values.empty()) std::memcpy(section.data() + offset, values.data(), values.size_bytes());
  return Range<Record>(offset, values.size_bytes());
}

}  // namespace

UTF8CStrReloc ModelInfoBuilder::AddString(std::string_view text) {
  const size_t offset = strings_.size();
  strings_.insert(strings_.end(), text.begin(), text.end());
  strings_.push_back(0);
  // The length counts the final 0: "graph" as the first string gives offset 0 and 6 bytes, and an
  // empty text still takes 1 byte.
  return Range<UTF8CStrReloc>(offset, text.size() + 1);
}

NullTerminatedBinaryReloc ModelInfoBuilder::AddBinary(std::span<const uint8_t> bytes) {
  return Append<NullTerminatedBinaryReloc>(binary_, bytes);
}

Int32Reloc ModelInfoBuilder::AddInt32s(std::span<const int32_t> values) {
  return Append<Int32Reloc>(binary_, values);
}

Int64Reloc ModelInfoBuilder::AddInt64s(std::span<const int64_t> values) {
  return Append<Int64Reloc>(binary_, values);
}

Float32Reloc ModelInfoBuilder::AddFloat32s(std::span<const float> values) {
  return Append<Float32Reloc>(binary_, values);
}

DescriptionReloc ModelInfoBuilder::AddDescription(const DescriptionInfo::Args& args) {
  descriptions_.push_back(DescriptionInfo::Build(builder_, args));
  // Elements are added at the end, so the first one gets index 0 and indexes handed out earlier
  // stay valid.
  return Index<DescriptionReloc>(descriptions_.size() - 1);
}

DescriptionReloc ModelInfoBuilder::AddStringDescription(std::string_view text) {
  const auto data = AddString(text);
  const auto member = StringDescription::Build(builder_, {.data = data});
  return AddDescription({.info_type = DescriptionUnion::string, .info = member});
}

GraphGroupReloc ModelInfoBuilder::AddGraphGroup(const GraphGroupInfo::Args& args) {
  graph_groups_.push_back(GraphGroupInfo::Build(builder_, args));
  return Index<GraphGroupReloc>(graph_groups_.size() - 1);
}

GraphReloc ModelInfoBuilder::AddGraph(const GraphInfo::Args& args) {
  graphs_.push_back(GraphInfo::Build(builder_, args));
  return Index<GraphReloc>(graphs_.size() - 1);
}

MemspaceReloc ModelInfoBuilder::AddMemspace(const MemspaceInfo::Args& args) {
  memspaces_.push_back(MemspaceInfo::Build(builder_, args));
  return Index<MemspaceReloc>(memspaces_.size() - 1);
}

NodeReloc ModelInfoBuilder::AddNode(const NodeInfo::Args& args) {
  nodes_.push_back(NodeInfo::Build(builder_, args));
  return Index<NodeReloc>(nodes_.size() - 1);
}

QuantInfoReloc ModelInfoBuilder::AddQuantInfo(const QuantInfo::Args& args) {
  quant_infos_.push_back(QuantInfo::Build(builder_, args));
  return Index<QuantInfoReloc>(quant_infos_.size() - 1);
}

TypeReloc ModelInfoBuilder::AddType(const TypeInfo::Args& args) {
  types_.push_back(TypeInfo::Build(builder_, args));
  return Index<TypeReloc>(types_.size() - 1);
}

TypeReloc ModelInfoBuilder::AddScalarType(TypeUnion member) {
  // A table without fields looks the same for whichever member is named; the discriminant alone
  // tells them apart, and it is not checked here.
  builder_.StartTable();
  const Ref<void> table = builder_.EndTable<void>();
  return AddType({.info_type = member, .info = table});
}

TypeReloc ModelInfoBuilder::AddTensorType(const TensorType::Args& args) {
  const auto tensor = TensorType::Build(builder_, args);
  return AddType({.info_type = TypeUnion::TensorType, .info = tensor});
}

VariableReloc ModelInfoBuilder::AddVariable(const VariableInfo::Args& args) {
  variables_.push_back(VariableInfo::Build(builder_, args));
  return Index<VariableReloc>(variables_.size() - 1);
}

VersionReloc ModelInfoBuilder::AddVersion(uint32_t major, uint32_t minor, uint32_t patch,
                                          std::string_view pre_release, std::string_view extra,
                                          std::string_view commit_hash) {
  VersionInfo::Args args;
  args.major_num = major;
  args.minor_num = minor;
  args.patch_num = patch;
  // The three texts are stored even when empty, so their records are set and a version adds at
  // least 3 bytes to the string section.
  args.pre_release = AddString(pre_release);
  args.extra = AddString(extra);
  args.commit_hash = AddString(commit_hash);
  versions_.push_back(VersionInfo::Build(builder_, args));
  return Index<VersionReloc>(versions_.size() - 1);
}

template <class T>
Ref<VectorTag<T>> ModelInfoBuilder::Pool(const std::vector<Ref<T>>& pool) {
  // An empty reference leaves the pool's field out of the root, while an empty vector makes it
  // present with no elements.
  if (pool.empty() && !write_empty_pools_) return {};
  return builder_.CreateTableVector(std::span<const Ref<T>>(pool));
}

Expected<ModelInfoSections, BuildError> ModelInfoBuilder::Finish() {
  // Works on a copy, so root_ keeps the caller's values; pools the caller may have set there are
  // replaced below.
  KxmInfo::Args args = root_;
  args.descriptions = Pool(descriptions_);
  args.graph_groups = Pool(graph_groups_);
  args.graphs = Pool(graphs_);
  args.memspaces = Pool(memspaces_);
  args.nodes = Pool(nodes_);
  args.quant_infos = Pool(quant_infos_);
  args.types = Pool(types_);
  args.variables = Pool(variables_);
  args.versions = Pool(versions_);
  // The pool vectors must be complete before the root table is started, because FlatBuffers does
  // not allow one object to be built inside another.
  auto root = KxmInfo::Build(builder_, args);
  auto bytes = builder_.Finish(root);
  if (!bytes) return MakeUnexpected(std::move(bytes).error());
  return ModelInfoSections{std::move(bytes).value(), strings_, binary_};
}

}  // namespace kxrt4_fb::testkit
