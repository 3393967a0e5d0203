// The state of one model conversion: the parsed model, its root table, the
// pools converted so far, and the lookups by which every index of the model
// is resolved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "description.h"
#include "graph.h"
#include "kxrt4_fb/kxm_info.h"
#include "loader_error.h"
#include "memspace.h"
#include "node.h"
#include "parsed_kxm.h"
#include "types.h"
#include "variable.h"
#include "version.hpp"

namespace kxrt4_loader::kxm4::conversion {

namespace fb = kxrt4_fb::kxm_4fb;
using kxrt4_model::Arc;

// Position i holds the object made from entry i of the root's list, or
// nothing until that entry is converted.
template <class P>
using Pool = std::vector<P>;

struct LookupMessages {
    const char* out_of_range;
    const char* not_converted;
    const char* target;
};

template <class P>
Result<P> Lookup(const Pool<P>& pool, uint32_t index, const LookupMessages& m, kxrt4::source_location location) {
    if (index >= pool.size()) return BadData(m.target, m.out_of_range, location);
    if (!pool[index]) return BadData(m.target, m.not_converted, location);
    return pool[index];
}

using MemspacePool = Pool<Arc<kxrt4_model::Memspace>>;
using VariablePool = Pool<Arc<kxrt4_model::Variable>>;
using NodePool = Pool<Arc<kxrt4_model::Node>>;
using VersionPool = Pool<std::shared_ptr<const kxrt4::Version>>;
using DescriptionPool = Pool<std::shared_ptr<const kxrt4_model::Description>>;
using QuantPool = Pool<std::shared_ptr<const kxrt4_model::QuantInfo>>;
using TypePool = Pool<std::shared_ptr<const kxrt4_model::Type>>;

// The lookups and resolutions below record a failure at their caller's line,
// which says what was looked up.
using kxrt4::source_location;
Result<Arc<kxrt4_model::Memspace>> get_memspace(uint32_t index, const MemspacePool& pool,
                                                source_location location = source_location::current());
Result<Arc<kxrt4_model::Variable>> get_variable(uint32_t index, const VariablePool& pool,
                                                source_location location = source_location::current());
Result<Arc<kxrt4_model::Node>> get_node(uint32_t index, const NodePool& pool,
                                        source_location location = source_location::current());
Result<std::shared_ptr<const kxrt4::Version>> get_version(uint32_t index, const VersionPool& pool,
                                                          source_location location = source_location::current());
Result<std::shared_ptr<const kxrt4_model::Description>> get_description(
    uint32_t index, const DescriptionPool& pool, source_location location = source_location::current());
Result<std::shared_ptr<const kxrt4_model::QuantInfo>> get_quant_info(
    uint32_t index, const QuantPool& pool, source_location location = source_location::current());
Result<std::shared_ptr<const kxrt4_model::Type>> get_type(uint32_t index, const TypePool& pool,
                                                          source_location location = source_location::current());
// The schema usage of a memspace entry of the root, unconverted.
Result<uint32_t> get_memspace_usage(uint32_t index, const std::optional<kxrt4_fb::Vector<fb::MemspaceInfo>>& list,
                                    source_location location = source_location::current());

// String and byte ranges of the model's string and binary data.
Result<std::string> ResolveCStr(const fb::UTF8CStrReloc& reloc, std::span<const uint8_t> strings, const char* target,
                                source_location location = source_location::current());
Result<std::span<const uint8_t>> ResolveBinary(const fb::NullTerminatedBinaryReloc& reloc,
                                               std::span<const uint8_t> binary, const char* target,
                                               source_location location = source_location::current());
// A required string field: absent is bad data with the given message.
Result<std::string> RequiredCStr(const std::optional<fb::UTF8CStrReloc>& reloc, std::span<const uint8_t> strings,
                                 const char* target, const char* absent,
                                 source_location location = source_location::current());

// The identity of one loaded model: its object id, the start of its
// conversion on the raw monotonic clock and the process id.
struct ModelIdentity {
    uint64_t object_id = 0;
    uint64_t load_time_ns = 0;
    int32_t process_id = 0;
};

struct Context {
    const ParsedKxm& parsed;
    fb::KxmInfo root;
    ModelIdentity identity;
    kxrt4_mem::SharedUnifiedBuffer image;
    DescriptionPool descriptions;
    VersionPool versions;
    MemspacePool memspaces;
    QuantPool quant_infos;
    TypePool types;
    VariablePool variables;

    std::span<const uint8_t> strings() const { return parsed.string_info; }
    std::span<const uint8_t> binary() const { return parsed.binary_info; }
};

// The pools, in the order the later ones refer to the earlier ones.
Result<std::shared_ptr<const kxrt4_model::Description>> convert_description(const fb::DescriptionInfo& info,
                                                                            const Context& c);
Result<std::shared_ptr<const kxrt4::Version>> convert_version(const fb::VersionInfo& info,
                                                              std::span<const uint8_t> strings);
Result<Arc<kxrt4_model::Memspace>> convert_memspace(const fb::MemspaceInfo& info, const Context& c);
Result<std::shared_ptr<const kxrt4_model::QuantInfo>> convert_quant_info(const fb::QuantInfo& info, const Context& c);
Result<std::shared_ptr<const kxrt4_model::Type>> convert_type(const fb::TypeInfo& info, const Context& c);
Result<void> convert_variables(Context& c);
Result<Arc<kxrt4_model::Variable>> intermediate_variable(const Arc<kxrt4_model::Memspace>& memspace);

// The march of the root: a known code, else the conversion error.
Result<int32_t> ConvertMarch(const fb::KxmInfo& root, const char* target);

}  // namespace kxrt4_loader::kxm4::conversion
