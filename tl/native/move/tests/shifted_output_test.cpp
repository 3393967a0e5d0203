// The moving kernels called directly with fout over fin's bytes: its very
// view, shifted by part of a row and by whole rows, in fin's storage and in
// a second storage over the same bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "move_test_support.h"

namespace kxtl::native::test {
namespace {

struct MovingKernel {
  const char *name;
  std::function<LogicalResult(Tensor &, const Tensor &)> run;
};

TEST(MoveShiftedOutput, EveryMovingKernelGivesTheSeparateBufferResult) {
  const MovingKernel kernels[] = {
      {"Transpose",
       [](Tensor &o, const Tensor &i) {
         return Transpose(o, i, {1, 0});
       }},
      {"Flip",
       [](Tensor &o, const Tensor &i) {
         return Flip(o, i, {0, 1});
       }},
      {"Roll",
       [](Tensor &o, const Tensor &i) {
         return Roll(o, i, {1, 2}, {0, 1});
       }},
      {"Tile",
       [](Tensor &o, const Tensor &i) {
         return Tile(o, i, {1, 1});
       }},
  };
  const long n = 4;
  for (const MovingKernel &kernel : kernels) {
    for (long shift : {-n, -1L, 0L, 1L, n}) {
      for (bool ownStorage : {false, true}) {
        // fin [4, 4] at element 4 of 24, fout shift elements from it.
        const Tensor whole = iota({24});
        const Tensor fin(std::vector<long>{n, n}, std::vector<long>{4 * n, 4}, ET::si32, 4 * 4, whole.storage);
        Tensor separate = output({n, n});
        ASSERT_TRUE(kernel.run(separate, makeContiguousCopy(fin)).succeeded) << kernel.name;
        Tensor fout(std::vector<long>{n, n}, std::vector<long>{4 * n, 4}, ET::si32, (4 + shift) * 4, whole.storage);
        if (ownStorage)
          fout = kxtl::test::overOwnStorage(fout);
        const std::string what = fmt::format("{} shift {}{}", kernel.name, shift, ownStorage ? " two storages" : "");
        ASSERT_TRUE(kernel.run(fout, fin).succeeded) << what;
        EXPECT_EQ(values(fout), values(separate)) << what;
      }
    }
  }
}

} // namespace
} // namespace kxtl::native::test
