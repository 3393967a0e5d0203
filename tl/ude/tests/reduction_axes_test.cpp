// Every reduction over a list of axes takes the list in any order, each
// axis at most once, its config and its kernel agreeing: one table of the
// reductions (the registered ones with an axis list, and the exported ones
// no record calls), each over every ordering of every set of axes of a
// rank-3 and a rank-4 input, in non-negative and negative form, in three
// layouts of fin (packed, transposed, every other element), with keepDim
// false where the kernel takes the config's shape without the reduced
// axes. The kernel succeeds on the config's shape, and gives what the same
// list gives with keepDim true (and, for a sum, a maximum or a truth of
// small integers, what the ascending list gives).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/m30/vae.h"
#include "kxtl/m30vpu/reduce.h"
#include "kxtl/native/reduce.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/library_manager.h"
#include "kxtl/storage.h"
#include "host_values.h"
#include "ude/kernel.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using Axes = std::vector<long>;
using Function = std::function<LogicalResult(Tensor &fout, const Tensor &fin, const Axes &axes, bool keepDim)>;

struct Reduction {
  const char *name;
  ElementType fin;
  // fout's type as given to the config (invalid: the config's choice).
  ElementType preset;
  Function config;
  Function kernel;
  // Whether the kernel takes fout without the reduced axes (keepDim false);
  // the others keep fin's rank, keepDim shaping the config's output only.
  bool dropsAxes;
  // Whether the result of small integers is the same in any order.
  bool orderFree;
  // The most axes it reduces (an arg reduction one, a top-k two); 0: any.
  std::size_t maxAxes = 0;
};

namespace native = kxtl::native;
namespace m30 = kxtl::m30;
namespace vpu = kxtl::m30vpu;

// A native reduction and its config by name.
#define NATIVE(name, in, orderFree, maxAxes)                                                                           \
  Reduction {                                                                                                          \
    "native::" #name, ElementType::in, ElementType::invalid,                                                           \
        [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return native::name##Config(o, i, a, k); },            \
        [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return native::name(o, i, a, k); }, true, orderFree,   \
        maxAxes                                                                                                        \
  }

// A reduction that keeps fin's rank: its config always with keepDim true.
Function keptBy(Function config) {
  return [config](Tensor &o, const Tensor &i, const Axes &a, bool) { return config(o, i, a, true); };
}

const std::vector<Reduction> &reductions() {
  static const std::vector<Reduction> table = {
      NATIVE(ReduceSum, f32, true, 0),
      NATIVE(ReduceMean, f32, false, 0),
      NATIVE(ReduceProd, f32, true, 0),
      NATIVE(ReduceSumSquare, f32, true, 0),
      NATIVE(ReduceLogSum, f32, false, 0),
      NATIVE(ReduceAll, f32, true, 0),
      NATIVE(ReduceAny, f32, true, 0),
      NATIVE(ReduceMax, f32, true, 0),
      NATIVE(ReduceMin, f32, true, 0),
      NATIVE(ReduceArgMax, f32, true, 1),
      NATIVE(ReduceArgMin, f32, true, 1),
      // Exported without a record: shaped as a sum is.
      {"native::ReduceLogSumExp", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return native::ReduceSumConfig(o, i, a, k); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return native::ReduceLogSumExp(o, i, a, k); }, true,
       false},
      {"m30::ReduceSumNoPsum", ElementType::si8, ElementType::si16,
       keptBy([](Tensor &o, const Tensor &i, const Axes &a, bool) {
         return m30::ReduceSumNoPsumConfig(o, i, a, 0, false, 0, 0, "FLOOR", true, false);
       }),
       [](Tensor &o, const Tensor &i, const Axes &a, bool) {
         return m30::ReduceSumNoPsum(o, i, a, 0, false, 0, 0, "FLOOR", true, false);
       },
       false, true},
      {"m30::ReduceSum", ElementType::si8, ElementType::si16,
       [](Tensor &o, const Tensor &i, const Axes &a, bool) {
         return m30::ReduceSumConfig(o, Tensor(), i, a, 0, false, 0, 0, "FLOOR", true, false);
       },
       [](Tensor &o, const Tensor &i, const Axes &a, bool) {
         return m30::ReduceSum(o, Tensor(), i, a, 0, false, 0, 0, "FLOOR", true, false);
       },
       false, true},
      {"m30::ReduceMaxVNoPsum", ElementType::si8, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool) { return m30::ReduceMaxVNoPsumConfig(o, i, a, 0); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool) { return m30::ReduceMaxVNoPsum(o, i, a, 0); }, false, true},
      {"m30::ReduceMaxV", ElementType::si8, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool) { return m30::ReduceMaxVConfig(o, Tensor(), i, a, 0); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool) { return m30::ReduceMaxV(o, Tensor(), i, a, 0); }, false,
       true},
      // The index of the maximum in the merged row, which the list's order
      // lays out: compared with keepDim true only.
      {"m30::ReduceMaxI", ElementType::si8, ElementType::si32,
       [](Tensor &o, const Tensor &i, const Axes &a, bool) { return m30::ReduceMaxVNoPsumConfig(o, i, a, 0); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool) { return m30::ReduceMaxI(o, Tensor(), i, a, 0); }, false,
       false},
      {"m30vpu::ReduceSum", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceSumConfig(o, i, a, k, 1 << 20); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceSum(o, i, a, k, 1 << 20); }, false,
       true},
      {"m30vpu::ReduceMean", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceMeanConfig(o, i, a, k, 1 << 20); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceMean(o, i, a, k, 1 << 20); }, false,
       true},
      {"m30vpu::ReduceSumParallelC", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) {
         return vpu::ReduceSumParallelCConfig(o, i, a, k, 1, 1, 0);
       },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceSumParallelC(o, i, a, k, 1, 1, 0); },
       false, true},
      {"m30vpu::ReduceMeanParallelC", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) {
         return vpu::ReduceMeanParallelCConfig(o, i, a, k, 4, 1, 0);
       },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceMeanParallelC(o, i, a, k, 4, 1, 0); },
       false, false},
      {"m30vpu::ReduceMaxK", ElementType::f16, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceMaxKConfig(o, i, a, k, 0, 1); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceMaxK(o, i, a, k, 0, 1); }, false, true,
       2},
      {"m30vpu::ReduceArgMaxK", ElementType::f16, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceArgMaxKConfig(o, i, a, k, 0, 1); },
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) { return vpu::ReduceArgMaxK(o, i, a, k, 0, 1); }, false,
       true, 1},
  };
  return table;
}

// The partial-sum forms of the vector unit, psum of fout's shape (zeros).
Function withZeroPartial(std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &, const Axes &, bool)> f) {
  return [f](Tensor &o, const Tensor &i, const Axes &a, bool k) {
    Tensor psum = kxtl::allocateContiguousTensor(o.getShape(), ElementType::f32);
    std::memset(psum.storage->data, 0, psum.storage->size);
    return f(o, i, psum, a, k);
  };
}

// psum as a host describes it to the config: f32 of fin's shape with 1 on
// the reduce axes, as the kernel takes it.
Tensor partialFor(const Tensor &fin, const Axes &axes) {
  Tensor psum;
  psum.type = ElementType::f32;
  psum.rank = fin.rank;
  for (long d = 0; d < fin.rank; ++d)
    psum.shape[d] = fin.shape[d];
  for (long axis : axes)
    psum.shape[axis < 0 ? axis + fin.rank : axis] = 1;
  return psum;
}

const std::vector<Reduction> &partialReductions() {
  static const std::vector<Reduction> table = {
      {"m30vpu::ReduceSumWithPartialSum", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) {
         return vpu::ReduceSumWithPartialSumConfig(o, i, partialFor(i, a), a, k, 1 << 20);
       },
       withZeroPartial([](Tensor &o, const Tensor &i, const Tensor &p, const Axes &a, bool k) {
         return vpu::ReduceSumWithPartialSum(o, i, p, a, k, 1 << 20);
       }),
       false, true},
      {"m30vpu::ReduceMaxWithPartialSum", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) {
         return vpu::ReduceMaxWithPartialSumConfig(o, i, partialFor(i, a), a, k, 0);
       },
       withZeroPartial([](Tensor &o, const Tensor &i, const Tensor &p, const Axes &a, bool k) {
         return vpu::ReduceMaxWithPartialSum(o, i, p, a, k);
       }),
       false, true},
      {"m30vpu::ReduceMinWithPartialSum", ElementType::f32, ElementType::invalid,
       [](Tensor &o, const Tensor &i, const Axes &a, bool k) {
         return vpu::ReduceMinWithPartialSumConfig(o, i, partialFor(i, a), a, k, 0);
       },
       withZeroPartial([](Tensor &o, const Tensor &i, const Tensor &p, const Axes &a, bool k) {
         return vpu::ReduceMinWithPartialSum(o, i, p, a, k);
       }),
       false, true},
  };
  return table;
}

enum class Layout { packed, transposed, gapped };

// fin of the shape in that layout, its elements small integers (1 to 4, so
// that logarithms, products and truths are defined and exact): packed; the
// packed tensor of the reversed shape viewed with its axes reversed; or
// every other element of a buffer twice as long.
Tensor finOf(const Axes &shape, ElementType type, Layout layout) {
  const long count = std::accumulate(shape.begin(), shape.end(), 1L, std::multiplies<long>());
  const long width = kxtl::getElementByteWidth(type);
  Axes stored = shape;
  if (layout == Layout::transposed)
    std::reverse(stored.begin(), stored.end());
  if (layout == Layout::gapped)
    stored.back() *= 2;
  Tensor tensor = kxtl::allocateContiguousTensor(stored, type);
  auto *bytes = static_cast<unsigned char *>(tensor.storage->data);
  for (long i = 0; i < count * (layout == Layout::gapped ? 2 : 1); ++i) {
    const long value = (i * 7) % 4 + 1;
    if (type == ElementType::f32) {
      const float f = static_cast<float>(value);
      std::memcpy(bytes + i * width, &f, sizeof f);
    } else if (type == ElementType::f16) {
      const kxtl::half h(static_cast<float>(value));
      std::memcpy(bytes + i * width, &h, sizeof h);
    } else {
      bytes[i] = static_cast<unsigned char>(value);
    }
  }
  if (layout == Layout::transposed) {
    Axes reversed(shape.size());
    std::iota(reversed.begin(), reversed.end(), 0L);
    std::reverse(reversed.begin(), reversed.end());
    return tensor.permute(reversed);
  }
  if (layout == Layout::gapped) {
    tensor.shape[tensor.rank - 1] /= 2;
    tensor.strides[tensor.rank - 1] *= 2;
  }
  return tensor;
}

// The lists of axes of a rank: each non-empty set in every order, and each
// of those with every axis negative.
std::vector<Axes> axisLists(long rank, std::size_t maxAxes) {
  std::vector<Axes> lists;
  for (unsigned set = 1; set < (1u << rank); ++set) {
    Axes axes;
    for (long a = 0; a < rank; ++a)
      if (set & (1u << a))
        axes.push_back(a);
    if (maxAxes != 0 && axes.size() > maxAxes)
      continue;
    do {
      lists.push_back(axes);
      Axes negative = axes;
      for (long &axis : negative)
        axis -= rank;
      lists.push_back(negative);
    } while (std::next_permutation(axes.begin(), axes.end()));
  }
  return lists;
}

// fin's shape without (keepDim false) or with 1 on (true) the listed axes.
Axes reducedShape(const Axes &shape, const Axes &axes, bool keepDim) {
  Axes result;
  for (long a = 0; a < static_cast<long>(shape.size()); ++a) {
    const bool listed = std::any_of(axes.begin(), axes.end(), [&](long axis) {
      return (axis < 0 ? axis + static_cast<long>(shape.size()) : axis) == a;
    });
    if (!listed)
      result.push_back(shape[static_cast<std::size_t>(a)]);
    else if (keepDim)
      result.push_back(1);
  }
  return result;
}

std::string bytesOf(const Tensor &tensor) {
  const Tensor packed = kxtl::toContiguous(tensor);
  const std::int64_t count =
      std::accumulate(packed.shape, packed.shape + packed.rank, std::int64_t{1}, std::multiplies<std::int64_t>());
  return std::string(static_cast<const char *>(packed.storage->data) + packed.offset,
                     static_cast<std::size_t>(count * packed.getElementByteWidth()));
}

// The config's output for the call, allocated, and the kernel over it;
// the config's shape in shape.
LogicalResult configAndKernel(const Reduction &r, const Tensor &fin, const Axes &axes, bool keepDim, Axes &shape,
                              Tensor &fout) {
  Tensor configured;
  configured.type = r.preset;
  if (LogicalResult config = r.config(configured, fin, axes, keepDim); config.failed())
    return LogicalResult::failure("config: " + config.message);
  shape = configured.getShape().vec();
  fout = kxtl::allocateContiguousTensor(shape, configured.type);
  std::memset(fout.storage->data, 0x5A, fout.storage->size);
  return r.kernel(fout, fin, axes, keepDim);
}

TEST(ReductionAxes, EveryReductionTakesItsAxesInAnyOrder) {
  std::vector<Reduction> all = reductions();
  all.insert(all.end(), partialReductions().begin(), partialReductions().end());
  std::size_t calls = 0;
  std::vector<std::string> faults;
  for (const Reduction &r : all)
    for (const Axes &finShape : {Axes{2, 3, 4}, Axes{2, 3, 2, 2}})
      for (const Layout layout : {Layout::packed, Layout::transposed, Layout::gapped})
        for (const Axes &axes : axisLists(static_cast<long>(finShape.size()), r.maxAxes))
          for (const bool keepDim : {false, true}) {
            if (!keepDim && !r.dropsAxes)
              continue;
            const std::string label =
                fmt::format("{} over [{}] (layout {}) axes {{{}}} keepDim {}", r.name, fmt::join(finShape, ","),
                            static_cast<int>(layout), fmt::join(axes, ","), keepDim);
            ++calls;
            const Tensor fin = finOf(finShape, r.fin, layout);
            Axes shape;
            Tensor fout;
            const LogicalResult result = configAndKernel(r, fin, axes, keepDim, shape, fout);
            if (result.failed()) {
              faults.push_back(label + ": " + result.message);
              continue;
            }
            if (shape != reducedShape(finShape, axes, keepDim || !r.dropsAxes)) {
              faults.push_back(label + fmt::format(": the config's shape [{}]", fmt::join(shape, ",")));
              continue;
            }
            // The same list with keepDim true; for an order-free result, the
            // ascending list of the same axes.
            Axes kept;
            Tensor reference;
            if (LogicalResult again = configAndKernel(r, fin, axes, true, kept, reference); again.failed()) {
              faults.push_back(label + ": with keepDim true: " + again.message);
              continue;
            }
            if (bytesOf(fout) != bytesOf(reference))
              faults.push_back(label + ": unlike keepDim true");
            if (r.orderFree) {
              Axes ascending = axes;
              for (long &axis : ascending)
                axis = axis < 0 ? axis + static_cast<long>(finShape.size()) : axis;
              std::sort(ascending.begin(), ascending.end());
              Tensor sorted;
              if (LogicalResult again = configAndKernel(r, fin, ascending, true, kept, sorted);
                  again.failed() || bytesOf(sorted) != bytesOf(reference))
                faults.push_back(label + ": unlike the ascending list");
            }
          }
  std::printf("%zu reductions, %zu calls, %zu faults\n", all.size(), calls, faults.size());
  for (const std::string &fault : faults)
    std::printf("FAULT %s\n", fault.c_str());
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (lines FAULT above)";
}

// A repeated axis is refused by the kernel, naming it.
TEST(ReductionAxes, KernelsRefuseAnAxisListedTwice) {
  for (const Reduction &r : reductions()) {
    if (r.maxAxes != 0)
      continue;
    const Tensor fin = finOf({2, 3, 4}, r.fin, Layout::packed);
    Tensor fout = kxtl::allocateContiguousTensor({1, 3, 1}, r.preset != ElementType::invalid ? r.preset : r.fin);
    const LogicalResult refused = r.kernel(fout, fin, {2, 0, -1}, true);
    EXPECT_FALSE(refused.succeeded) << r.name;
    EXPECT_NE(refused.message.find("-1"), std::string::npos) << r.name << ": " << refused.message;
  }
}

// The lists that name an axis twice, directly or in its negative form, and
// the entry that repeats it.
struct RepeatedAxes {
  Axes finShape;
  Axes axes;
  long repeated;
};

const RepeatedAxes kRepeatedAxes[] = {
    {{5}, {0, 0}, 0},
    {{5}, {0, -1}, -1},
    {{2, 3, 4}, {1, -2}, -2},
    {{2, 1, 3, 1, 2}, {2, -3}, -3},
    {{2, 1, 3, 1, 2}, {-3, 2}, 2},
    {{2, 3, 4}, {2, 2, 0}, 2},
    {{2, 3, 4}, {0, 2, -1}, -1},
    {{2, 1, 3, 1, 2, 1, 2, 2}, {4, -4}, -4},
    {{2, 1, 3, 1, 2, 1, 2, 2}, {6, -2}, -2},
};

// The same list with each axis once, as given first.
Axes onceEach(const Axes &axes, long rank) {
  Axes once;
  std::vector<bool> seen(static_cast<std::size_t>(rank), false);
  for (const long axis : axes) {
    const long a = axis < 0 ? axis + rank : axis;
    if (!seen[static_cast<std::size_t>(a)])
      once.push_back(axis);
    seen[static_cast<std::size_t>(a)] = true;
  }
  return once;
}

// A reduction's config and its kernel agree on an axis listed twice: both
// refuse it, in every layout and with keepDim either way, directly and (for
// the native ones) through the record, and write nothing. The native ones,
// which share the config, name the entry that repeats it; the others refuse
// by their own axis rules first, naming an axis. The kernel is given fout
// as the list without the repeat shapes it.
TEST(ReductionAxes, ConfigsAndKernelsRefuseAnAxisListedTwice) {
  const ude::Library &library = *kxtl::getSliverCHandle();
  std::size_t calls = 0;
  std::vector<std::string> faults;
  for (const Reduction &r : reductions())
    for (const RepeatedAxes &given : kRepeatedAxes)
      for (const Layout layout : {Layout::packed, Layout::transposed, Layout::gapped})
        for (const bool keepDim : {false, true}) {
          if ((!keepDim && !r.dropsAxes) || (r.maxAxes != 0 && given.axes.size() > r.maxAxes))
            continue;
          const std::string label = fmt::format("{} over [{}] (layout {}) axes {{{}}} keepDim {}", r.name,
                                                fmt::join(given.finShape, ","), static_cast<int>(layout),
                                                fmt::join(given.axes, ","), keepDim);
          const bool native = std::string(r.name).rfind("native::", 0) == 0;
          const std::string named = native ? fmt::format("repeated reduce axis {}", given.repeated) : "axis";
          ++calls;
          const Tensor fin = finOf(given.finShape, r.fin, layout);
          Tensor configured;
          configured.type = r.preset;
          const LogicalResult config = r.config(configured, fin, given.axes, keepDim);
          if (config.succeeded || config.message.find(named) == std::string::npos)
            faults.push_back(label + ": config " + (config.succeeded ? "accepts" : "says: " + config.message));
          // fout as the list with each axis once shapes it.
          Tensor shaped;
          shaped.type = r.preset;
          const Axes once = onceEach(given.axes, static_cast<long>(given.finShape.size()));
          if (LogicalResult again = r.config(shaped, fin, once, keepDim); again.failed()) {
            faults.push_back(label + ": config of each axis once: " + again.message);
            continue;
          }
          Tensor fout = kxtl::allocateContiguousTensor(shaped.getShape(), shaped.type);
          std::memset(fout.storage->data, 0x5A, fout.storage->size);
          const std::string givenBytes = bytesOf(fout);
          const LogicalResult kernel = r.kernel(fout, fin, given.axes, keepDim);
          if (kernel.succeeded || kernel.message.find(named) == std::string::npos)
            faults.push_back(label + ": kernel " + (kernel.succeeded ? "accepts" : "says: " + kernel.message));
          if (bytesOf(fout) != givenBytes)
            faults.push_back(label + ": kernel wrote fout");
          // Through the record, as a host gives it.
          const ude::Kernel *record = host::findKernel(library, r.name);
          if (record == nullptr || !native)
            continue;
          long finShape[11] = {}, finStrides[11] = {}, outShape[11] = {}, outStrides[11] = {};
          std::copy(fin.shape, fin.shape + fin.rank, finShape);
          std::copy(fin.strides, fin.strides + fin.rank, finStrides);
          std::copy(fout.shape, fout.shape + fout.rank, outShape);
          std::copy(fout.strides, fout.strides + fout.rank, outStrides);
          ude::Value finValue =
              host::descriptor(fin.type, fin.rank, finShape, finStrides, fin.storage->data, fin.storage->size);
          ude::Value axesValue = host::array(ude::TypeTag::Int64Array, given.axes);
          ude::Value keepValue = host::boolean(keepDim);
          ude::Value shapeOnly = host::descriptor(fout.type, fout.rank, outShape, outStrides, nullptr, 0);
          const host::Result recordConfig =
              host::invokeConfig(*record, {&shapeOnly}, {&finValue, &axesValue, &keepValue});
          if (recordConfig.success || recordConfig.message.find(named) == std::string::npos)
            faults.push_back(label + ": record's config " +
                             (recordConfig.success ? "accepts" : "says: " + recordConfig.message));
          ude::Value outValue = host::descriptor(fout.type, fout.rank, outShape, outStrides, fout.storage->data,
                                                 fout.storage->size);
          const host::Result invoked = host::invokeImpl(*record, {&outValue}, {&finValue, &axesValue, &keepValue});
          if (invoked.success || invoked.message.find(named) == std::string::npos)
            faults.push_back(label + ": record " + (invoked.success ? "accepts" : "says: " + invoked.message));
          if (bytesOf(fout) != givenBytes)
            faults.push_back(label + ": record wrote fout");
        }
  std::printf("%zu calls with an axis listed twice, %zu faults\n", calls, faults.size());
  for (const std::string &fault : faults)
    std::printf("FAULT %s\n", fault.c_str());
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults (lines FAULT above)";
}

} // namespace
