#pragma once

#include <cstdint>
#include <vector>

namespace kxtl::qvx {

// The product of all extents in 64 bits; 1 for an empty shape.
std::int64_t NumElements(const std::vector<long> &shape);

// The product of the extents from index from up to, not including, to; 1
// when from equals to. Bad bounds log "Prodsize index error" at debug level
// and give -1.
std::int64_t ProdSize(const std::vector<long> &shape, std::uint64_t from, std::uint64_t to);

} // namespace kxtl::qvx
