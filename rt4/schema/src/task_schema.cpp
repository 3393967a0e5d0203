#include "kxrt4_fb/task_schema.h"

#include <iterator>

#include "kxrt4_fb/detail/schema_fields.h"

namespace kxfw_fb {

#define KX_SCHEMA_DEF "kxrt4_fb/task_common.def"
#include "kxrt4_fb/detail/schema_source.inc"
#undef KX_SCHEMA_DEF

SerializedBuffer FirmwareFeature::Serialize(std::span<const uint64_t> words) {
  // The finished buffer is the words plus 24 bytes (length word, table,
  // vtable, root offset and padding); refuse before building what would
  // reach the builder limit.
  if (words.size() >= (TableBuilder::kDefaultLimit - 24) / 8) {
    return kxrt4_fb::MakeUnexpected(TableBuilder::LimitError());
  }
  TableBuilder builder;
  const auto features = builder.CreateScalarVector(words);
  const auto table = Build(builder, {.fw_features = features});
  return builder.Finish(table);
}

std::string FirmwareFeature::Text() const {
  std::string text = "[";
  bool first = true;
  const auto words = fw_features();
  for (uint32_t word = 0; word < words.size(); ++word) {
    const uint64_t bits = words[word];
    for (uint32_t bit = 0; bit < 64; ++bit) {
      if ((bits >> bit & 1) == 0) continue;
      if (!first) text += ", ";
      first = false;
      text += std::to_string(uint64_t{64} * word + bit);
    }
  }
  return text + "]";
}

std::string MemoryValueDesc::Text() const {
  return "memory index " + std::to_string(index()) + " with offset " + std::to_string(offset());
}

namespace nmu {

#define KX_SCHEMA_DEF "kxrt4_fb/task_nmu.def"
#include "kxrt4_fb/detail/schema_source.inc"
#undef KX_SCHEMA_DEF

std::string SmmuCategoryText(SmmuCategory category) {
  switch (category) {
    case SmmuCategory::AcuOrVpu: return "AcuOrVpu";
    case SmmuCategory::Spu: return "Spu";
  }
  return "Unknown Smmu category " + std::to_string(static_cast<uint32_t>(category));
}

namespace {

Expected<TypedValueDesc, std::string> TypedPair(ValueDesc kind, const std::optional<MemoryValueDesc>& memory,
                                                const std::optional<ConstantValueDesc>& constant) {
  switch (kind) {
    case ValueDesc::NONE: return TypedValueDesc{};
    case ValueDesc::memory:
      if (memory) return TypedValueDesc{*memory};
      break;
    case ValueDesc::constant:
      if (constant) return TypedValueDesc{*constant};
      break;
    default:
      return kxrt4_fb::MakeUnexpected(std::string("Unhandled value type"));
  }
  // Only an unverified buffer has a discriminant without its value.
  return kxrt4_fb::MakeUnexpected(
      std::string("InvalidFlatbuffer: Union discriminant does not match value."));
}

}  // namespace

Expected<TypedValueDesc, std::string> TypedValue(const GprDesc& gpr) {
  return TypedPair(gpr.value_type(), gpr.value_as_memory(), gpr.value_as_constant());
}

Expected<TypedValueDesc, std::string> TypedInstructions(const SimpleAcuFunccall& call) {
  return TypedPair(call.instructions_type(), call.instructions_as_memory(),
                                      call.instructions_as_constant());
}

}  // namespace nmu

namespace dsp {
#define KX_SCHEMA_DEF "kxrt4_fb/task_dsp.def"
#include "kxrt4_fb/detail/schema_source.inc"
#undef KX_SCHEMA_DEF
}  // namespace dsp

}  // namespace kxfw_fb
