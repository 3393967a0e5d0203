// Builds whole model-information buffers with their string and binary
// sections, for the tests of the schema and of the model loader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "kxrt4_fb/kxm_info.h"
#include "kxrt4_fb/table_builder.h"

namespace kxrt4_fb::testkit {

// The three sections of a model that hold its model information.
struct ModelInfoSections {
  std::vector<uint8_t> kxm_info;     // ".korvane.kxm_info"
  std::vector<uint8_t> string_info;  // ".korvane.string_info"
  std::vector<uint8_t> binary_info;  // ".korvane.binary_info"
};

class ModelInfoBuilder {
 public:
  ModelInfoBuilder() = default;

  // For sub-tables (device information, dynamic info, ...) built by hand.
  TableBuilder& builder() { return builder_; }

  // Texts and data in the string and binary sections.
  kxm_4fb::UTF8CStrReloc AddString(std::string_view text);
  // Appends the bytes as they are: the caller adds the final 0 it wants.
  kxm_4fb::NullTerminatedBinaryReloc AddBinary(std::span<const uint8_t> bytes);
  kxm_4fb::Int32Reloc AddInt32s(std::span<const int32_t> values);
  kxm_4fb::Int64Reloc AddInt64s(std::span<const int64_t> values);
  kxm_4fb::Float32Reloc AddFloat32s(std::span<const float> values);

  template <class S>
  Ref<VectorTag<S>> Structs(std::initializer_list<S> values) {
    return builder_.CreateStructVector(std::span<const S>(values.begin(), values.size()));
  }
  template <class T>
  Ref<VectorTag<T>> Tables(std::initializer_list<Ref<T>> tables) {
    return builder_.CreateTableVector(std::span<const Ref<T>>(tables.begin(), tables.size()));
  }

  // Pools of the root table; each returns the index record of the new element.
  kxm_4fb::DescriptionReloc AddDescription(const kxm_4fb::DescriptionInfo::Args& args);
  kxm_4fb::DescriptionReloc AddStringDescription(std::string_view text);
  kxm_4fb::GraphGroupReloc AddGraphGroup(const kxm_4fb::GraphGroupInfo::Args& args);
  kxm_4fb::GraphReloc AddGraph(const kxm_4fb::GraphInfo::Args& args);
  kxm_4fb::MemspaceReloc AddMemspace(const kxm_4fb::MemspaceInfo::Args& args);
  kxm_4fb::NodeReloc AddNode(const kxm_4fb::NodeInfo::Args& args);
  kxm_4fb::QuantInfoReloc AddQuantInfo(const kxm_4fb::QuantInfo::Args& args);
  kxm_4fb::TypeReloc AddType(const kxm_4fb::TypeInfo::Args& args);
  // A TypeInfo whose member is one of the tables without fields (1 to 15, 17, 19).
  kxm_4fb::TypeReloc AddScalarType(kxm_4fb::TypeUnion member);
  kxm_4fb::TypeReloc AddTensorType(const kxm_4fb::TensorType::Args& args);
  kxm_4fb::VariableReloc AddVariable(const kxm_4fb::VariableInfo::Args& args);
  kxm_4fb::VersionReloc AddVersion(uint32_t major, uint32_t minor, uint32_t patch,
                                   std::string_view pre_release = "", std::string_view extra = "",
                                   std::string_view commit_hash = "");

  // March, toolkit version and description of the root; the pools are
  // filled in by Finish.
  kxm_4fb::KxmInfo::Args& root() { return root_; }
  // Writes every pool, even an empty one, instead of leaving it absent.
  void WriteEmptyPools(bool write) { write_empty_pools_ = write; }

  Expected<ModelInfoSections, BuildError> Finish();

 private:
  template <class T>
  Ref<VectorTag<T>> Pool(const std::vector<Ref<T>>& pool);

  TableBuilder builder_;
  std::vector<uint8_t> strings_;
  std::vector<uint8_t> binary_;
  std::vector<Ref<kxm_4fb::DescriptionInfo>> descriptions_;
  std::vector<Ref<kxm_4fb::GraphGroupInfo>> graph_groups_;
  std::vector<Ref<kxm_4fb::GraphInfo>> graphs_;
  std::vector<Ref<kxm_4fb::MemspaceInfo>> memspaces_;
  std::vector<Ref<kxm_4fb::NodeInfo>> nodes_;
  std::vector<Ref<kxm_4fb::QuantInfo>> quant_infos_;
  std::vector<Ref<kxm_4fb::TypeInfo>> types_;
  std::vector<Ref<kxm_4fb::VariableInfo>> variables_;
  std::vector<Ref<kxm_4fb::VersionInfo>> versions_;
  kxm_4fb::KxmInfo::Args root_;
  bool write_empty_pools_ = false;
};

}  // namespace kxrt4_fb::testkit
