// The rule for outputs beside inputs, called directly and through the
// records: each input read as its kernel reads it (a scatter's data and a
// softmax row stay over the output's own view; indices and updates are
// copied), views past their Storage refused with the records' message,
// and the judgement a record's invoke makes used by no function that reads
// its inputs more strictly.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "counted_allocations.h"
#include "host_values.h"
#include "kxtl/allocation_error.h"
#include "kxtl/contiguous.h"
#include "kxtl/library_manager.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/matmul.h"
#include "kxtl/native/move.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/scatter.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "kxtl/qvx/binary.h"
#include "kxtl/qvx/unary.h"
#include "kxtl/repeated_elements.h"
#include "kxtl/storage.h"
#include "ude/kernel_impl.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;

// The allocations one call makes (each Storage is one).
using kxtl::test::allocationsOf;

Tensor vectorOver(std::shared_ptr<kxtl::Storage> storage, ElementType type, long count, long stride = 0,
                  long offset = 0) {
  const long step = stride != 0 ? stride : kxtl::getElementByteWidth(type);
  return Tensor({count}, {step}, type, offset, std::move(storage));
}

Tensor floats(std::vector<long> shape, const std::vector<float> &values) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, ElementType::f32);
  std::memcpy(tensor.storage->data, values.data(), values.size() * sizeof(float));
  return tensor;
}

Tensor longs(std::vector<long> shape, const std::vector<std::int64_t> &values) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, ElementType::si64);
  std::memcpy(tensor.storage->data, values.data(), values.size() * sizeof(std::int64_t));
  return tensor;
}

std::vector<float> elementsOf(const Tensor &tensor) {
  const Tensor packed = kxtl::toContiguous(tensor);
  const auto *first = static_cast<const float *>(packed.storage->data) + packed.offset / 4;
  std::int64_t count = 1;
  for (std::int64_t i = 0; i < packed.rank; ++i)
    count *= packed.shape[i];
  return std::vector<float>(first, first + count);
}

// More bytes than the library ever allocates at once, reserved but not
// committed (the first 16 KiB and the last page writable): a copy of a view over them cannot be made, so a call that
// copies its data is refused where one that scatters into it in place
// touches the few pages it writes.
class BeyondAnyCopy : public ::testing::Test {
public:
  static constexpr std::uint64_t bytes = kxtl::maxAllocationBytes + 1 + 4096;
  static constexpr long count = static_cast<long>(bytes / 4);

protected:

  void SetUp() override {
    // Only the pages the calls write can be touched: a walk over the rest
    // stops at once instead of committing memory.
    mapping_ = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
      mapping_ = nullptr;
      GTEST_SKIP() << "no address range of " << bytes << " bytes to reserve";
    }
    char *first = static_cast<char *>(mapping_);
    ASSERT_EQ(mprotect(first, 16384, PROT_READ | PROT_WRITE), 0);
    ASSERT_EQ(mprotect(first + bytes - 4096, 4096, PROT_READ | PROT_WRITE), 0);
    storage_ = kxtl::Storage::createExternal(
        ude::MutableArrayRef<char>(static_cast<char *>(mapping_), static_cast<std::size_t>(bytes)), kxtl::hostDevice,
        0);
  }
  void TearDown() override {
    storage_.reset();
    if (mapping_ != nullptr)
      munmap(mapping_, bytes);
  }
  float at(long index) const { return static_cast<const float *>(mapping_)[index]; }

  void *mapping_ = nullptr;
  std::shared_ptr<kxtl::Storage> storage_;
};

// The positions written and the values they take, the last element among
// them.
const std::vector<std::int64_t> &written() {
  static const std::vector<std::int64_t> positions = {5, BeyondAnyCopy::count - 1, 1000};
  return positions;
}
const std::vector<float> writtenValues = {1.5f, 2.5f, 3.5f};

struct InPlaceScatter {
  const char *name;
  // The call with out over data's very view, directly.
  std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)> direct;
  // The record's extra inputs after data, indices and updates.
  std::function<std::vector<ude::Value>()> attributes;
  bool tupleIndices;
};

const InPlaceScatter inPlaceScatters[] = {
    {"native::ScatterND",
     [](Tensor &out, const Tensor &indices, const Tensor &updates) {
       return kxtl::native::ScatterND(out, out, indices, updates, "none");
     },
     [] { return std::vector<ude::Value>{}; }, true},
    {"native::InplaceScatterND",
     [](Tensor &out, const Tensor &indices, const Tensor &updates) {
       return kxtl::native::InplaceScatterND(out, out, indices, updates, "none", false);
     },
     [] { return std::vector<ude::Value>{}; }, true},
    {"native::ScatterElement",
     [](Tensor &out, const Tensor &indices, const Tensor &updates) {
       return kxtl::native::ScatterElement(out, out, indices, updates, 0, "none");
     },
     [] { return std::vector<ude::Value>{host::int64(0)}; }, false},
};

TEST_F(BeyondAnyCopy, AnInPlaceScatterWritesOnlyItsUpdates) {
  for (const InPlaceScatter &scatter : inPlaceScatters) {
    SCOPED_TRACE(scatter.name);
    const Tensor indices = scatter.tupleIndices ? longs({3, 1}, written()) : longs({3}, written());
    const Tensor updates = floats({3}, writtenValues);
    Tensor out = vectorOver(storage_, ElementType::f32, count);
    const LogicalResult direct = scatter.direct(out, indices, updates);
    ASSERT_TRUE(direct.succeeded) << direct.message;
    for (std::size_t k = 0; k < written().size(); ++k)
      EXPECT_EQ(at(static_cast<long>(written()[k])), writtenValues[k]);
    EXPECT_EQ(at(4), 0.0f);
    EXPECT_EQ(at(count - 2), 0.0f);

    // Through its record, the host's buffer as out and as data.
    const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), scatter.name);
    ASSERT_NE(kernel, nullptr);
    long shape[1] = {count};
    long strides[1] = {4};
    long indexShape[2] = {3, 1};
    long indexStrides[2] = {8, 8};
    long updateShape[1] = {3};
    long updateStrides[1] = {4};
    std::vector<std::int64_t> hostIndices = {6, 7, 2000};
    std::vector<float> hostUpdates = {-1.0f, -2.0f, -3.0f};
    ude::Value data = host::descriptor(ElementType::f32, 1, shape, strides, mapping_, bytes);
    ude::Value outValue = data;
    ude::Value indexValue = host::descriptor(ElementType::si64, scatter.tupleIndices ? 2 : 1, indexShape,
                                             indexStrides, hostIndices.data(), 24);
    ude::Value updateValue = host::descriptor(ElementType::f32, 1, updateShape, updateStrides, hostUpdates.data(), 12);
    std::vector<ude::Value> extra = scatter.attributes();
    const std::string none = "none";
    ude::Value reduce = host::str(none);
    ude::Value flag = host::boolean(false);
    std::vector<ude::Value *> inputs = {&data, &indexValue, &updateValue};
    for (ude::Value &value : extra)
      inputs.push_back(&value);
    inputs.push_back(&reduce);
    if (std::string(scatter.name) == "native::InplaceScatterND")
      inputs.push_back(&flag);
    const host::Result result = host::invokeImpl(*kernel, {&outValue}, inputs);
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(at(6), -1.0f);
    EXPECT_EQ(at(7), -2.0f);
    EXPECT_EQ(at(2000), -3.0f);
    EXPECT_EQ(at(5), 1.5f);
  }
}

// Kernels that read their first input whole (a softmax row, a cache) or
// each position before writing it: over the output's own view they take no
// more working memory than into a separate output, and give its result.
struct InPlaceCall {
  const char *name;
  std::vector<long> shape;
  // The call, out over in's own view or apart from it.
  std::function<LogicalResult(Tensor &out, const Tensor &in)> call;
};

const InPlaceCall inPlaceCalls[] = {
    {"Softmax", {4, 8}, [](Tensor &out, const Tensor &in) { return kxtl::native::Softmax(out, in, -1); }},
    {"LogSoftmax", {4, 8}, [](Tensor &out, const Tensor &in) { return kxtl::native::LogSoftmax(out, in, -1); }},
    {"SoftmaxTail", {4, 8}, [](Tensor &out, const Tensor &in) { return kxtl::native::SoftmaxTail(out, in, 1); }},
    {"Softmax over axis 0", {4, 8}, [](Tensor &out, const Tensor &in) { return kxtl::native::Softmax(out, in, 0); }},
    {"KvCacheUpdate",
     {1, 2, 6, 4},
     [](Tensor &out, const Tensor &cache) {
       Tensor entries = floats({1, 2, 2, 4}, std::vector<float>(16, 0.5f));
       Tensor entriesOut = kxtl::allocateContiguousTensor({1, 2, 2, 4}, ElementType::f32);
       return kxtl::native::KvCacheUpdate(out, entriesOut, cache, entries, 2, 1);
     }},
    {"ScatterMean",
     {4, 8},
     [](Tensor &out, const Tensor &data) {
       Tensor indices = longs({4, 2}, {0, 7, 1, 1, 2, 3, 4, 5});
       Tensor updates = floats({4, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
       return kxtl::native::ScatterMean(out, data, indices, updates, 1, "mean");
     }},
};

TEST(InPlaceReadings, NoMoreWorkingMemoryThanASeparateOutput) {
  for (const InPlaceCall &call : inPlaceCalls) {
    SCOPED_TRACE(call.name);
    std::int64_t count = 1;
    for (long extent : call.shape)
      count *= extent;
    std::vector<float> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = 0.25f * static_cast<float>(i % 7) - 0.5f;
    const Tensor in = floats(call.shape, values);
    Tensor apart = kxtl::allocateContiguousTensor(call.shape, ElementType::f32);
    LogicalResult separate;
    const long separateAllocations = allocationsOf([&] { separate = call.call(apart, in); });
    ASSERT_TRUE(separate.succeeded) << separate.message;
    Tensor same = floats(call.shape, values);
    LogicalResult inPlace;
    const long inPlaceAllocations = allocationsOf([&] { inPlace = call.call(same, same); });
    ASSERT_TRUE(inPlace.succeeded) << inPlace.message;
    EXPECT_LE(inPlaceAllocations, separateAllocations);
    EXPECT_EQ(elementsOf(same), elementsOf(apart));
  }
}

// A direct fast call over packed views computes in the caller's own
// tensors, apart or in place: no working copy, no record of a tensor, no
// list of its shape (each an allocation).
TEST(InPlaceReadings, FastCallsOverPackedViewsAllocateNothing) {
  using Call = LogicalResult (*)(Tensor &, const Tensor &);
  const std::pair<const char *, Call> calls[] = {
      {"Abs", [](Tensor &out, const Tensor &in) { return kxtl::qvx::Abs(out, in); }},
      {"ReLU", [](Tensor &out, const Tensor &in) { return kxtl::qvx::ReLU(out, in); }},
      {"Sigmoid", [](Tensor &out, const Tensor &in) { return kxtl::qvx::Sigmoid(out, in); }},
      {"LeakyReLU", [](Tensor &out, const Tensor &in) { return kxtl::qvx::LeakyReLU(out, in, 0.1); }},
      {"ClampF", [](Tensor &out, const Tensor &in) { return kxtl::qvx::ClampF(out, in, -1.0, 1.0); }},
      {"Add", [](Tensor &out, const Tensor &in) { return kxtl::qvx::Add(out, in, in); }},
      {"Mul", [](Tensor &out, const Tensor &in) { return kxtl::qvx::Mul(out, in, in); }},
  };
  for (const auto &[name, call] : calls)
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", name, inPlace ? "in place" : "apart"));
      Tensor in = floats({4}, {-1.5f, 0.5f, 2.0f, -0.25f});
      Tensor apart = kxtl::allocateContiguousTensor({4}, ElementType::f32);
      Tensor &out = inPlace ? in : apart;
      // Once before counting: a first call sets up the context it logs to.
      ASSERT_TRUE(call(out, in).succeeded);
      LogicalResult result;
      EXPECT_EQ(allocationsOf([&] { result = call(out, in); }), 0);
      EXPECT_TRUE(result.succeeded) << result.message;
    }
}

// Through the records the same: Softmax over its input's very view copies
// nothing the separate call does not.
TEST(InPlaceReadings, RecordsTakeNoCopyOfTheOutputsOwnView) {
  const ude::Kernel *softmax = host::findKernel(*kxtl::getSliverCHandle(), "native::Softmax");
  ASSERT_NE(softmax, nullptr);
  std::vector<float> values = {0.5f, -1.0f, 2.0f, 0.0f, 1.0f, 3.0f, -2.0f, 0.25f};
  host::HostTensor in({2, 4}, values);
  host::HostTensor apart({2, 4}, std::vector<float>(8, 0.0f));
  ude::Value axis = host::int64(-1);
  ude::Value inValue = in.value();
  ude::Value apartValue = apart.value();
  const long separate = allocationsOf([&] {
    const host::Result result = host::invokeImpl(*softmax, {&apartValue}, {&inValue, &axis});
    EXPECT_TRUE(result.success) << result.message;
  });
  ude::Value outValue = in.value();
  const long inPlace = allocationsOf([&] {
    const host::Result result = host::invokeImpl(*softmax, {&outValue}, {&inValue, &axis});
    EXPECT_TRUE(result.success) << result.message;
  });
  EXPECT_LE(inPlace, separate);
  EXPECT_EQ(in.data, apart.data);
}

// ScatterND's data as out's very view through another Storage object over
// the same bytes is out itself: the scatter copies nothing of it.
TEST(InPlaceReadings, ScatterNDDataThroughAnotherStorageIsOut) {
  const Tensor indices = longs({1, 1}, {5});
  const Tensor updates = floats({1}, {2.5f});
  Tensor out = floats({4096}, std::vector<float>(4096, 1.0f));
  LogicalResult result;
  const long oneStorage = allocationsOf([&] { result = kxtl::native::ScatterND(out, out, indices, updates, "none"); });
  ASSERT_TRUE(result.succeeded) << result.message;
  Tensor data = out;
  data.storage = kxtl::Storage::createExternal(
      ude::MutableArrayRef<char>(static_cast<char *>(out.storage->data), out.storage->size), kxtl::hostDevice, 0);
  const Tensor later = floats({1}, {3.5f});
  const long twoStorages = allocationsOf([&] { result = kxtl::native::ScatterND(out, data, indices, later, "none"); });
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_LE(twoStorages, oneStorage);
  const std::vector<float> elements = elementsOf(out);
  EXPECT_EQ(elements[5], 3.5f);
  EXPECT_EQ(elements[4], 1.0f);
  EXPECT_EQ(elements[4095], 1.0f);
}

// A view that reaches past its Storage's bytes: every direct call refuses
// it as the records' conversion does, input or output.
struct UnfitCall {
  const char *name;
  std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)> call;
};

const UnfitCall unfitCalls[] = {
    {"native::Add", [](Tensor &o, const Tensor &a, const Tensor &b) { return kxtl::native::Add(o, a, b); }},
    {"qvx::Add", [](Tensor &o, const Tensor &a, const Tensor &b) { return kxtl::qvx::Add(o, a, b); }},
    {"native::Abs", [](Tensor &o, const Tensor &a, const Tensor &) { return kxtl::native::Abs(o, a); }},
    {"native::View", [](Tensor &o, const Tensor &a, const Tensor &b) { return kxtl::native::View(o, a, b); }},
};

TEST(UnfitViews, DirectCallsRefuseThemWithTheRecordsMessage) {
  // Eight floats over 8 bytes; two floats 2^62 bytes apart over 32.
  const auto eightOverTwo = [] {
    return vectorOver(kxtl::allocateContiguousTensor({2}, ElementType::f32).storage, ElementType::f32, 8);
  };
  const auto farApart = [] {
    return vectorOver(kxtl::allocateContiguousTensor({8}, ElementType::f32).storage, ElementType::f32, 2,
                      std::int64_t{1} << 62);
  };
  const std::string shortInput = "(Impl invoke) The input params: The 0-th parameter fails to convert. The tensor's ";
  const std::string held = " bytes do not hold the elements its shape and strides address";
  for (const UnfitCall &unfit : unfitCalls) {
    SCOPED_TRACE(unfit.name);
    std::vector<float> kept(8, 9.0f);
    for (const auto &[make, bytes] : {std::pair{+eightOverTwo, 8}, std::pair{+farApart, 32}}) {
      const Tensor input = make();
      Tensor out = floats({input.shape[0]}, std::vector<float>(static_cast<std::size_t>(input.shape[0]), 9.0f));
      const Tensor other = floats({input.shape[0]}, std::vector<float>(static_cast<std::size_t>(input.shape[0]), 1.0f));
      const LogicalResult refused = unfit.call(out, input, other);
      EXPECT_FALSE(refused.succeeded);
      EXPECT_EQ(refused.message, shortInput + std::to_string(bytes) + held);
      EXPECT_EQ(elementsOf(out), std::vector<float>(static_cast<std::size_t>(input.shape[0]), 9.0f));
    }
    // The output past its Storage.
    Tensor out = eightOverTwo();
    const Tensor lhs = floats({8}, std::vector<float>(8, 1.0f));
    const LogicalResult refused = unfit.call(out, lhs, lhs);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message, "(Impl invoke) The output params: The 0-th parameter fails to convert. The tensor's 8" +
                                   held);
  }
  // The record's refusal of the same view by descriptor, word for word.
  const ude::Kernel *add = host::findKernel(*kxtl::getSliverCHandle(), "native::Add");
  ASSERT_NE(add, nullptr);
  long shape[1] = {8};
  long strides[1] = {4};
  std::vector<float> two(2, 1.0f);
  host::HostTensor rhs({8}, std::vector<float>(8, 1.0f));
  host::HostTensor out({8}, std::vector<float>(8, 0.0f));
  ude::Value lhsValue = host::descriptor(ElementType::f32, 1, shape, strides, two.data(), 8);
  ude::Value rhsValue = rhs.value();
  ude::Value outValue = out.value();
  const host::Result result = host::invokeImpl(*add, {&outValue}, {&lhsValue, &rhsValue});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, shortInput + "8" + held);
}

// A tensor with elements over a Storage object without bytes
// (createUninit(0)) is one without data: a direct call refuses it as the
// record refuses the same tensor by a descriptor without data.
TEST(NoBytes, DirectCallsRefuseElementsWithoutBytesAsTheirRecords) {
  struct Case {
    const char *name;
    // The position of the tensor without bytes: 0 the output, then the
    // inputs in order.
    std::size_t empty;
  };
  const Case cases[] = {{"native::ScatterND", 0},      {"native::ScatterND", 1},      {"native::ScatterND", 2},
                        {"native::ScatterND", 3},      {"native::ScatterElement", 0}, {"native::ScatterElement", 1},
                        {"native::ScatterElement", 2}, {"native::ScatterElement", 3}, {"native::Transpose", 0},
                        {"native::Transpose", 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " tensor " + std::to_string(c.empty));
    const bool transpose = std::string(c.name) == "native::Transpose";
    const bool tuples = std::string(c.name) == "native::ScatterND";
    std::vector<Tensor> tensors = {floats({4}, {0, 0, 0, 0}), floats({4}, {1, 2, 3, 4}),
                                   tuples ? longs({1, 1}, {1}) : longs({1}, {1}), floats({1}, {9})};
    if (transpose)
      tensors.resize(2);
    const std::vector<std::vector<float>> given = {elementsOf(tensors[0])};
    Tensor &target = tensors[c.empty];
    target.storage = kxtl::Storage::createUninit(0, kxtl::hostDevice, 0);
    ASSERT_NE(target.storage, nullptr);
    ASSERT_EQ(target.storage->data, nullptr);
    EXPECT_FALSE(target.hasData());
    const std::vector<long> order = {0};
    const LogicalResult direct =
        transpose ? kxtl::native::Transpose(tensors[0], tensors[1], order)
        : tuples  ? kxtl::native::ScatterND(tensors[0], tensors[1], tensors[2], tensors[3], "none")
                  : kxtl::native::ScatterElement(tensors[0], tensors[1], tensors[2], tensors[3], 0, "none");
    EXPECT_FALSE(direct.succeeded);

    // The record, the same tensor as a descriptor without data.
    const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), c.name);
    ASSERT_NE(kernel, nullptr);
    std::vector<std::vector<long>> shapes, strides;
    std::vector<ude::Value> values;
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      shapes.emplace_back(tensors[i].shape, tensors[i].shape + tensors[i].rank);
      strides.emplace_back(tensors[i].strides, tensors[i].strides + tensors[i].rank);
    }
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      void *data = i == c.empty ? nullptr : static_cast<char *>(tensors[i].storage->data) + tensors[i].offset;
      values.push_back(host::descriptor(tensors[i].type, tensors[i].rank, shapes[i].data(), strides[i].data(), data,
                                        data == nullptr ? 0 : tensors[i].storage->size));
    }
    const std::string none = "none";
    ude::Value reduce = host::str(none);
    ude::Value axis = host::int64(0);
    ude::Value permutation = host::array(ude::TypeTag::Int64Array, order);
    std::vector<ude::Value *> inputs;
    for (std::size_t i = 1; i < values.size(); ++i)
      inputs.push_back(&values[i]);
    if (transpose) {
      inputs.push_back(&permutation);
    } else {
      if (!tuples)
        inputs.push_back(&axis);
      inputs.push_back(&reduce);
    }
    const host::Result record = host::invokeImpl(*kernel, {&values[0]}, inputs);
    EXPECT_FALSE(record.success);
    EXPECT_NE(record.message.find(direct.message), std::string::npos)
        << "direct: " << direct.message << "\nrecord: " << record.message;
    if (c.empty != 0) {
      EXPECT_EQ(elementsOf(tensors[0]), given[0]);
    }
  }
}

// A rank no tensor has is refused before a shape is read, as a record's
// conversion refuses such a tensor: at each position of the fast binary
// functions, with bytes and without.
TEST(MalformedRanks, DirectCallsRefuseThemBeforeReadingAShape) {
  const std::int64_t ranks[] = {-1, 12, std::int64_t{1} << 31};
  const std::pair<const char *, std::function<LogicalResult(Tensor &, const Tensor &, const Tensor &)>> functions[] = {
      {"qvx::Add", [](Tensor &o, const Tensor &a, const Tensor &b) { return kxtl::qvx::Add(o, a, b); }},
      {"qvx::Less", [](Tensor &o, const Tensor &a, const Tensor &b) { return kxtl::qvx::Less(o, a, b); }},
      {"native::Add", [](Tensor &o, const Tensor &a, const Tensor &b) { return kxtl::native::Add(o, a, b); }},
  };
  const std::string malformed = "-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid";
  for (const auto &[name, call] : functions) {
    const bool compare = std::string(name) == "qvx::Less";
    for (const std::int64_t rank : ranks)
      for (std::size_t position = 0; position < 3; ++position)
        for (const bool bytes : {true, false}) {
          SCOPED_TRACE(fmt::format("{} rank {} at {} {}", name, rank, position, bytes ? "with bytes" : "without"));
          Tensor tensors[3] = {compare ? kxtl::allocateContiguousTensor({4}, ElementType::bool8)
                                       : floats({4}, {0, 0, 0, 0}),
                               floats({4}, {1, 2, 3, 4}), floats({4}, {5, 6, 7, 8})};
          tensors[position].rank = rank;
          if (!bytes)
            tensors[position].storage.reset();
          const LogicalResult refused = call(tensors[0], tensors[1], tensors[2]);
          EXPECT_FALSE(refused.succeeded);
          const std::string expected =
              (position == 0 ? std::string(kxtl::outputRefusalPrefix) + "The 0"
                             : std::string(kxtl::inputRefusalPrefix) + "The " + std::to_string(position - 1)) +
              malformed;
          EXPECT_EQ(refused.message, expected);
        }
  }
}

// A view whose first element or stride is off its type's alignment is
// refused as the record's conversion refuses it, word for word.
TEST(MisalignedViews, DirectCallsRefuseThemWithTheRecordsMessage) {
  const ude::Kernel *add = host::findKernel(*kxtl::getSliverCHandle(), "native::Add");
  ASSERT_NE(add, nullptr);
  // Three floats from byte 1 of a buffer of 16; as a descriptor, its data
  // address is that byte.
  for (const auto &[offset, stride] : {std::pair{1L, 4L}, std::pair{0L, 5L}}) {
    SCOPED_TRACE(fmt::format("offset {} stride {}", offset, stride));
    const Tensor bytes = kxtl::allocateContiguousTensor({16}, ElementType::f32);
    std::memset(bytes.storage->data, 0, 64);
    const Tensor odd = vectorOver(bytes.storage, ElementType::f32, 3, stride, offset);
    const Tensor other = floats({3}, {1, 2, 3});
    long shape[1] = {3};
    long strides[1] = {stride};
    host::HostTensor rhs({3}, std::vector<float>(3, 1.0f));
    host::HostTensor hostOut({3}, std::vector<float>(3, 0.0f));
    ude::Value oddValue =
        host::descriptor(ElementType::f32, 1, shape, strides, static_cast<char *>(bytes.storage->data) + offset, 40);
    ude::Value rhsValue = rhs.value();
    ude::Value outValue = hostOut.value();
    const host::Result asInput = host::invokeImpl(*add, {&outValue}, {&oddValue, &rhsValue});
    ASSERT_FALSE(asInput.success);
    const host::Result asOutput = host::invokeImpl(*add, {&oddValue}, {&rhsValue, &rhsValue});
    ASSERT_FALSE(asOutput.success);
    for (const UnfitCall &unfit : unfitCalls) {
      SCOPED_TRACE(unfit.name);
      Tensor out = floats({3}, {9, 9, 9});
      LogicalResult refused = unfit.call(out, odd, other);
      EXPECT_FALSE(refused.succeeded);
      EXPECT_EQ(refused.message, asInput.message);
      EXPECT_EQ(elementsOf(out), std::vector<float>(3, 9.0f));
      Tensor oddOut = odd;
      refused = unfit.call(oddOut, other, other);
      EXPECT_FALSE(refused.succeeded);
      EXPECT_EQ(refused.message, asOutput.message);
    }
  }
}

// Outputs answered without the search agree with it.
TEST(OutputRepeats, ThePlainAnswerAgreesWithTheSearch) {
  struct Case {
    std::vector<long> shape, strides;
    bool plain; // answered without the search
  };
  const Case cases[] = {
      {{1}, {4}, true},
      {{1, 1, 1}, {0, 0, 0}, true},
      {{}, {}, true},
      {{4096}, {4}, true},
      {{4, 8}, {32, 4}, true},
      {{4, 8}, {-32, -4}, true},
      {{4, 8}, {64, 4}, true},
      {{2, 3}, {0, 4}, false},
      {{4, 8}, {4, 16}, false}, // a transposed view: apart, found by the search
      {{4, 8}, {8, 4}, false},  // rows over each other
      {{3}, {2}, false},        // elements over each other
      {{0, 5}, {0, 0}, false},  // no element, left to the search
      {{2, 3}, {INT64_MIN, 4}, false},
  };
  for (const Case &c : cases) {
    Tensor view = vectorOver(kxtl::allocateContiguousTensor({512}, ElementType::f32).storage, ElementType::f32, 1);
    view.rank = static_cast<std::int64_t>(c.shape.size());
    for (std::size_t i = 0; i < c.shape.size(); ++i) {
      view.shape[i] = c.shape[i];
      view.strides[i] = c.strides[i];
    }
    view.offset = 256;
    EXPECT_EQ(kxtl::detail::plainlyDistinct(view), c.plain) << testing::PrintToString(c.shape);
    if (kxtl::detail::plainlyDistinct(view)) {
      EXPECT_FALSE(kxtl::reachesAnElementTwice(view));
    }
  }
}

// A record's judgement of its temporaries lasts for its call only, and a
// function that reads its input more strictly than the record judged it
// still copies.
LogicalResult shiftByOne(Tensor &out, const Tensor &in) {
  // out[i] = in[i - 1], out[0] = in[0]: over in's bytes one element on, a
  // chain where the input is not copied.
  auto *o = static_cast<char *>(out.storage->data) + out.offset;
  const auto *x = static_cast<const char *>(in.storage->data) + in.offset;
  for (long i = 0; i < out.shape[0]; ++i) {
    float value = 0.0f;
    std::memcpy(&value, x + (i == 0 ? 0 : (i - 1) * in.strides[0]), 4);
    std::memcpy(o + i * out.strides[0], &value, 4);
  }
  return LogicalResult::success();
}

LogicalResult shiftCopied(Tensor &out, const Tensor &in) {
  return kxtl::callBesideOutputs<kxtl::InputReading::elements>(&shiftByOne, out, in);
}

using Shift = LogicalResult(Tensor &, const Tensor &);

TEST(RecordJudgement, UsedOnceAndNeverBeyondItsReading) {
  std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
  long shape[1] = {5};
  long strides[1] = {4};
  const std::vector<float> separate = {1, 1, 2, 3, 4};

  // A record that takes its views as given, over a function that copies.
  ude::KernelImpl<1, Shift, Shift, ude::SharedStorage::asGiven> asGiven;
  asGiven.name = "test::ShiftAsGiven";
  asGiven.setFunctions(nullptr, &shiftCopied);
  ude::Value in = host::descriptor(ElementType::f32, 1, shape, strides, buffer.data(), 20);
  ude::Value out = host::descriptor(ElementType::f32, 1, shape, strides, buffer.data() + 1, 20);
  host::Result result = host::invokeImpl(asGiven, {&out}, {&in});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::vector<float>(buffer.begin() + 1, buffer.end()), separate);
  EXPECT_EQ(kxtl::detail::judgedCall.count, 0u);

  // A record that copies, over the same: the judgement is gone after the
  // call.
  buffer = {1, 2, 3, 4, 5, 6};
  ude::KernelImpl<1, Shift, Shift, ude::SharedStorage::copyElements> copying;
  copying.name = "test::ShiftCopied";
  copying.setFunctions(nullptr, &shiftCopied);
  result = host::invokeImpl(copying, {&out}, {&in});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::vector<float>(buffer.begin() + 1, buffer.end()), separate);
  EXPECT_EQ(kxtl::detail::judgedCall.count, 0u);

  // Called directly, the function copies as well.
  buffer = {1, 2, 3, 4, 5, 6};
  Tensor whole = floats({6}, buffer);
  Tensor shifted = vectorOver(whole.storage, ElementType::f32, 5, 4, 4);
  const Tensor first = vectorOver(whole.storage, ElementType::f32, 5);
  ASSERT_TRUE(shiftCopied(shifted, first).succeeded);
  EXPECT_EQ(elementsOf(shifted), separate);
}

// The first exported function a record's invoke calls clears the
// judgement, also when it answers by its cheap tests: a kernel that then
// calls another exported function over the same temporaries gets no
// judgement made for another call.
LogicalResult shiftOverInput(Tensor &out, const Tensor &in) {
  // out over in's own bytes one element on, then the shift: as the separate
  // buffers give it only where in is copied.
  const Tensor given = out;
  out = vectorOver(in.storage, ElementType::f32, 5, 4, in.offset + 4);
  const LogicalResult result = shiftCopied(out, in);
  out = given;
  return result;
}

LogicalResult shiftOverInputCalled(Tensor &out, const Tensor &in) {
  return kxtl::callBesideOutputs<kxtl::InputReading::elements>(&shiftOverInput, out, in);
}

TEST(RecordJudgement, ClearedByTheFirstFunctionWhateverItsPath) {
  std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
  std::vector<float> apart(5, 0.0f);
  long shape[1] = {5};
  long strides[1] = {4};
  ude::KernelImpl<1, Shift, Shift, ude::SharedStorage::copyElements> record;
  record.name = "test::ShiftOverInput";
  record.setFunctions(nullptr, &shiftOverInputCalled);
  ude::Value in = host::descriptor(ElementType::f32, 1, shape, strides, buffer.data(), 24);
  ude::Value out = host::descriptor(ElementType::f32, 1, shape, strides, apart.data(), 20);
  const host::Result result = host::invokeImpl(record, {&out}, {&in});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::vector<float>(buffer.begin() + 1, buffer.end()), (std::vector<float>{1, 1, 2, 3, 4}));
  EXPECT_EQ(kxtl::detail::judgedCall.count, 0u);
}

// A record's function outside the rule that moves its output over its
// input and then calls a function under the rule with the same
// temporaries: the judgement was of the views as converted, apart, so the
// function under it must judge the moved ones itself (the separate-buffer
// 1 1 2 3 4, not the loop order's 1 1 1 1 1).
TEST(RecordJudgement, NotUsedForViewsMovedSinceTheInvokeJudgedThem) {
  std::vector<float> buffer = {1, 2, 3, 4, 5, 6};
  std::vector<float> apart(5, 0.0f);
  long shape[1] = {5};
  long strides[1] = {4};
  ude::KernelImpl<1, Shift, Shift, ude::SharedStorage::copyElements> record;
  record.name = "test::ShiftOverInputOutsideTheRule";
  record.setFunctions(nullptr, &shiftOverInput);
  ude::Value in = host::descriptor(ElementType::f32, 1, shape, strides, buffer.data(), 24);
  ude::Value out = host::descriptor(ElementType::f32, 1, shape, strides, apart.data(), 20);
  const host::Result result = host::invokeImpl(record, {&out}, {&in});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::vector<float>(buffer.begin() + 1, buffer.end()), (std::vector<float>{1, 1, 2, 3, 4}));
  EXPECT_EQ(kxtl::detail::judgedCall.count, 0u);
}

// A record of two outputs whose function passes its second output on as
// the first input of a function of one output: the judgement of the
// record's first input (kept where it is the first output's very view)
// is not the one that function's second input needs (a copy).
LogicalResult shiftSecondInput(Tensor &out, const Tensor &, const Tensor &in) { return shiftByOne(out, in); }

LogicalResult shiftSecondCopied(Tensor &out, const Tensor &first, const Tensor &in) {
  return kxtl::callBesideOutputs<kxtl::InputReading::firstInPlace>(&shiftSecondInput, out, first, in);
}

LogicalResult twoOutputsOverOne(Tensor &out, Tensor &spare, const Tensor &in) {
  return shiftSecondCopied(out, spare, in);
}

TEST(RecordJudgement, NotUsedByAFunctionOfOtherOutputs) {
  using TwoOutputs = LogicalResult(Tensor &, Tensor &, const Tensor &);
  std::vector<float> buffer = {1, 2, 3, 4, 5};
  std::vector<float> spareBytes(5, 0.0f);
  long shape[1] = {5};
  long strides[1] = {4};
  ude::KernelImpl<2, TwoOutputs, TwoOutputs, ude::SharedStorage::firstInPlace> record;
  record.name = "test::TwoOutputsOverOne";
  record.setFunctions(nullptr, &twoOutputsOverOne);
  // The input is the first output's very view: the record keeps it.
  ude::Value in = host::descriptor(ElementType::f32, 1, shape, strides, buffer.data(), 20);
  ude::Value out = host::descriptor(ElementType::f32, 1, shape, strides, buffer.data(), 20);
  ude::Value spare = host::descriptor(ElementType::f32, 1, shape, strides, spareBytes.data(), 20);
  const host::Result result = host::invokeImpl(record, {&out, &spare}, {&in});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(buffer, (std::vector<float>{1, 1, 2, 3, 4}));
}

// A view of rank 0 or 1 answered without the loop over the extents gives
// the loop's answer, and the answer a rank-2 view of the same elements gets.
TEST(ViewFaults, TheShortAnswerAgreesWithTheLoop) {
  using kxtl::DirectViewFault;
  struct Case {
    ElementType type;
    std::int64_t rank;
    long extent, stride, offset;
    DirectViewFault aligned, unaligned; // with and without the alignment check
  };
  constexpr DirectViewFault none = DirectViewFault::none, bytes = DirectViewFault::bytes,
                            odd = DirectViewFault::misaligned, rank = DirectViewFault::rank;
  // Over 16 bytes.
  const Case cases[] = {
      {ElementType::f32, 0, 0, 0, 0, none, none},
      {ElementType::f32, 0, 0, 0, 12, none, none},
      {ElementType::f32, 0, 0, 0, 13, bytes, bytes},
      {ElementType::f32, 0, 0, 0, 2, odd, none},
      {ElementType::f32, 0, 0, 0, -4, bytes, bytes},
      {ElementType::f32, 1, 4, 4, 0, none, none},
      {ElementType::f32, 1, 4, 4, 4, bytes, bytes},
      {ElementType::f32, 1, 4, -4, 12, none, none},
      {ElementType::f32, 1, 4, -4, 8, bytes, bytes},
      {ElementType::f32, 1, 1, 3, 0, none, none}, // a stride no element moves by
      {ElementType::f32, 1, 2, 6, 0, odd, none},
      {ElementType::f32, 1, 2, -6, 6, odd, none}, // the first element off too
      {ElementType::f32, 1, 0, 4, 1000, none, none},
      {ElementType::f32, 1, 2, INT64_MAX, 0, bytes, bytes},
      {ElementType::f32, 1, INT64_MAX, 4, 0, bytes, bytes},
      {ElementType::f32, 1, 2, INT64_MIN, 8, bytes, bytes},
      {ElementType::f32, -1, 1, 4, 0, rank, rank},
      {ElementType::f32, 12, 1, 4, 0, rank, rank},
      {ElementType::f64, 1, 1, 8, 4, odd, none},
      {ElementType::f64, 1, 2, 8, 0, none, none},
      {ElementType::f16, 1, 2, 3, 0, odd, none},
      {ElementType::f16, 1, 2, -2, 2, none, none},
      {ElementType::si8, 1, 16, 1, 0, none, none},
      {ElementType::si8, 1, 16, 1, 1, bytes, bytes},
      {ElementType::si4x2, 1, 3, 5, 3, none, none},
      {ElementType::opaque16, 1, 2, 3, 1, none, none},
      {ElementType::opaque16, 1, 1, 2, 15, bytes, bytes},
      {ElementType::invalid, 1, 4, 4, 100, none, none},
  };
  const std::shared_ptr<kxtl::Storage> storage = kxtl::allocateContiguousTensor({4}, ElementType::f32).storage;
  const std::shared_ptr<kxtl::Storage> empty = kxtl::Storage::createUninit(0, kxtl::hostDevice, 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(fmt::format("type {:x} rank {} extent {} stride {} offset {}", static_cast<std::uint64_t>(c.type),
                             c.rank, c.extent, c.stride, c.offset));
    Tensor view;
    view.type = c.type;
    view.rank = c.rank;
    view.shape[0] = c.extent;
    view.strides[0] = c.stride;
    view.offset = c.offset;
    view.storage = storage;
    // The same elements behind an axis of one.
    Tensor twin = view;
    if (c.rank == 0 || c.rank == 1) {
      twin.rank = c.rank + 1;
      twin.shape[0] = 1;
      twin.strides[0] = 7;
      twin.shape[1] = c.rank == 1 ? c.extent : 1;
      twin.strides[1] = c.stride;
    }
    for (const bool alignment : {true, false}) {
      const DirectViewFault expected = alignment ? c.aligned : c.unaligned;
      EXPECT_EQ(kxtl::directViewFault(view, alignment), expected) << alignment;
      EXPECT_EQ(kxtl::detail::directViewFaultOfAnyRank(view, alignment), expected) << alignment;
      EXPECT_EQ(kxtl::directViewFault(twin, alignment), expected) << alignment;
    }
    // Without bytes to reach, only the rank is judged.
    for (const std::shared_ptr<kxtl::Storage> &none : {empty, std::shared_ptr<kxtl::Storage>()}) {
      view.storage = none;
      EXPECT_EQ(kxtl::directViewFault(view), c.rank == 0 || c.rank == 1 ? DirectViewFault::none : rank);
    }
  }
}

} // namespace
