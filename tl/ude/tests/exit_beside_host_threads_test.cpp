// A host whose threads run kernels of the reference library, or look up
// the library's registries, while main ends the process by exit(): each
// run, a forked process of its own, ends with the exit's code, no thread
// meeting a static of the library's freed by the exit (its context, its
// dispatcher, the library managers and the libraries they hold).
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "busy_threads.h"
#include "host_run.h"
#include "host_values.h"
#include "kxtl/context.h"
#include "kxtl/library_manager.h"
#include "soak.h"

namespace {

using host::HostArray;
using kxtl::ElementType;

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

void RunKernels(int) {
  kxtl::Context::get().setEnableVerify(false);
  (void)kxtl::Context::get().getVerbose();
  AddOnce();
}

// Each handle's library as its manager selects it, and a kernel looked
// for by name in it: the managers, the context they read and the records.
void LookUpRegistries(int) {
  for (ude::Library *(*handle)() : {&kxtl::getSliverCHandle, &kxtl::getSpuCHandle, &kxtl::getVpuCHandle,
                                     &kxtl::getDspCHandle, &kxtl::getExternalHandle, &kxtl::getQvxHandle}) {
    ude::Library *library = handle();
    if (library == nullptr)
      continue;
    (void)host::findKernel(*library, "native::Add");
  }
  (void)kxtl::Dispatcher::singleton().entries.size();
}

// The exit rows: three host threads call the library over and over while
// main ends the process by exit(), many times a row.
const kx_test::ExitRow kExitRows[] = {
    {"RunKernels", nullptr, &RunKernels, 200},
    {"LookUpRegistries", nullptr, &LookUpRegistries, 200},
};

class ExitBesideHostThreads : public ::testing::TestWithParam<kx_test::ExitRow> {};

TEST_P(ExitBesideHostThreads, EveryRunEndsWithTheExitsCode) {
  EXPECT_EQ(kx_test::ExitRowRunsNotEndingWithItsCode(GetParam(), kx_test::SoakRuns(40)), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ExitBesideHostThreads, ::testing::ValuesIn(kExitRows),
                         [](const ::testing::TestParamInfo<kx_test::ExitRow> &info) { return info.param.name; });

} // namespace
