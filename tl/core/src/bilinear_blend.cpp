/*
 * Writes the arithmetic of one bilinear blend to the log at info level, each step as a formula
 * with its numbers filled in. Nothing is computed here: operands, sums and result all arrive from
 * the caller. The two horizontal steps come first because their sums are the operands of the
 * vertical one.
 */
#include "kxtl/bilinear_blend.h"

#include <spdlog/spdlog.h>

namespace kxtl {

void logStepTvInterp(spdlog::logger &logger, const std::int64_t &tl, const std::int32_t &mask, const std::int64_t &tr,
                     const std::int64_t &tlAgain, const std::int32_t &hDiff, const std::int64_t &tv) {
  logger.info("tv = tl({}) * mask({}) + ( tr({}) - tl({}) ) * hDiff({}) -> {}", tl, mask, tr, tlAgain, hDiff, tv);
}

void logStepBvInterp(spdlog::logger &logger, const std::int64_t &bl, const std::int32_t &mask, const std::int64_t &br,
                     const std::int64_t &blAgain, const std::int32_t &hDiff, const std::int64_t &bv) {
  logger.info("bv = bl({}) * mask({}) + ( br({}) - bl({}) ) * hDiff({}) -> {}", bl, mask, br, blAgain, hDiff, bv);
}

void logStepRvInterp(spdlog::logger &logger, const std::int64_t &tv, const std::int32_t &mask, const std::int64_t &bv,
                     const std::int64_t &tvAgain, const std::int32_t &vDiff, const std::int64_t &rv) {
  logger.info("rv = tv({}) * mask({}) + ( bv({}) - tv({}) ) * vDiff({}) -> {}", tv, mask, bv, tvAgain, vDiff, rv);
}

void logBlendSteps(std::int64_t tl, std::int64_t tr, std::int64_t bl, std::int64_t br, std::int32_t mask,
                   std::int32_t hDiff, std::int32_t vDiff, const BlendSums &sums, std::uint32_t s, std::int32_t res,
                   bool round) {
  spdlog::logger &logger = *spdlog::default_logger_raw();
  // tl goes in twice because the formula prints it twice. With tl 10, mask 4, tr 20 and hDiff 1
  // the formula gives 10 * 4 + 10 * 1 = 50.
  logStepTvInterp(logger, tl, mask, tr, tl, hDiff, sums.tv);
  logStepBvInterp(logger, bl, mask, br, bl, hDiff, sums.bv);
  logStepRvInterp(logger, sums.tv, mask, sums.bv, sums.tv, vDiff, sums.rv);
  // The flag only selects the operator shown; res was already shifted.
  if (round)
    logger.info("res = rv >>~ {} -> {}", s, res);
  else
    logger.info("res = rv >> {} -> {}", s, res);
}

} // namespace kxtl
