/*
 * Decides whether an output can take an input's elements, before a loop runs over them. The
 * element counts come first because the storage and limit tests use them. The first failing test
 * gives the message.
 */
#include "operand_checks.h"

#include <fmt/format.h>

#include "kxtl/element_count.h"
#include "kxtl/rank_check.h"

namespace kxtl::qvx {

bool hasStorage(const Tensor &tensor) { return storageHasBytes(tensor); }

LogicalResult checkOutputReceives(const Tensor &out, const Tensor &in, std::int64_t limit, bool withStorage) {
  const std::optional<std::int64_t> inCount = checkedElementCount(in);
  if (!inCount)
    return tooManyElements("input");
  if (out.type == ElementType::invalid)
    return LogicalResult::failure("output element type is invalid");
  const std::optional<std::int64_t> outCount = checkedElementCount(out);
  if (!outCount || *outCount != *inCount)
    return LogicalResult::failure(fmt::format("output holds {} elements, input {}",
                                              outCount ? fmt::format("{}", *outCount) : "too many", *inCount));
  // Empty tensors pass without storage, as there is no element to read or write.
  if (withStorage && *inCount > 0 && !hasStorage(in))
    return LogicalResult::failure("input has no storage");
  if (withStorage && *inCount > 0 && !hasStorage(out))
    return LogicalResult::failure("output has no storage");
  // The limit is inclusive; with withStorage set, an input both oversized and without storage is
  // refused for its storage.
  if (*inCount > limit)
    return tooManyElements("input");
  return LogicalResult::success();
}

} // namespace kxtl::qvx
