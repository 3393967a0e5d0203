// A host whose threads run kernels of the reference library while main
// ends the process by exit(): each run, a forked process of its own, ends
// with the exit's code, no thread meeting a static of the library's freed
// by the exit (its context, its dispatcher, the libraries it holds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "busy_threads.h"
#include "host_run.h"
#include "host_values.h"
#include "kxtl/context.h"
#include "soak.h"

namespace {

using host::HostArray;
using kxtl::ElementType;

constexpr int kExitCode = 7;

// One host call of native::Add over its own arrays, as host::runRegistered
// makes it but without the test's checks, which may not run once the exit
// has begun: the results are left alone.
void AddOnce() {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "native::Add");
  if (kernel == nullptr)
    return;
  HostArray lhs = HostArray::of<float>(ElementType::f32, {2, 3}, std::vector<float>{1, 2, 3, 4, 5, 6});
  HostArray rhs = HostArray::of<float>(ElementType::f32, {2, 3}, std::vector<float>{6, 5, 4, 3, 2, 1});
  host::Value left = lhs.value();
  host::Value right = rhs.value();
  HostArray out;
  host::Value outValue = host::descriptor(ElementType::invalid, 0, out.shape, out.strides, nullptr, 0);
  if (!host::invokeConfig(*kernel, {&outValue}, {&left, &right}).success)
    return;
  out.type = static_cast<ElementType>(outValue.payload[ude::descriptor::elementType]);
  out.rank = static_cast<std::int64_t>(outValue.payload[ude::descriptor::rank]);
  out.allocate();
  outValue = out.value();
  (void)host::invokeImpl(*kernel, {&outValue}, {&left, &right});
}

[[noreturn]] void ExitBesideThreadsThatRunKernels(int run) {
  kx_test::StartBusyThreads(
      3,
      [](int) {
        kxtl::Context::get().setEnableVerify(false);
        (void)kxtl::Context::get().getVerbose();
        AddOnce();
      },
      kx_test::CallsBeforeExit(run, 200));
  std::exit(kExitCode);
}

TEST(ExitBesideHostThreads, EveryRunEndsWithTheExitsCode) {
  EXPECT_EQ(kx_test::RunsNotEndingWith(kx_test::SoakRuns(40), kExitCode, &ExitBesideThreadsThatRunKernels), 0);
}

} // namespace
