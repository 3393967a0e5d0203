// An extent not known yet beside a static one: it turns out 0, 1 or that
// extent (within its bound), so the broadcasting configs size the static
// extent, but beside a static 1 keep it not known yet (the result is 0 or
// 1), and once the extents are known the kernels compute numpy's result
// (fixtures/make_dynamic_broadcast_fixture.py), or refuse what numpy
// refuses. Every such record, reference, fast and vector-unit, is asked by
// name as a host asks it: the config over the shapes with the extent not
// known yet, the kernel over each static form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/library_manager.h"

namespace kxtl::native {
namespace dynamic_broadcast_cases {

using ET = ElementType;

struct StaticForm {
  std::vector<std::vector<long>> shapes;
  bool broadcasts;
  std::vector<long> shape;
  std::vector<std::vector<float>> operands;
  // add, subtract, multiply, divide, maximum, less; or where.
  std::vector<std::vector<float>> results;
};

struct NumpyCase {
  std::vector<std::vector<long>> operands;
  std::vector<StaticForm> forms;
};

const std::vector<NumpyCase> kNumpyCases = {
#include "fixtures/dynamic_broadcast_fixture.inc"
};

// A record, its library, the element types of its operands and which of
// numpy's results it computes.
enum class Library { reference, fast };
struct BroadcastRecord {
  const char *name;
  Library library;
  std::vector<ET> operands;
  std::size_t result;
};

const std::vector<BroadcastRecord> kRecords = {
    {"native::Add", Library::reference, {ET::f32, ET::f32}, 0},
    {"native::Sub", Library::reference, {ET::f32, ET::f32}, 1},
    {"native::Mul", Library::reference, {ET::f32, ET::f32}, 2},
    {"native::Div", Library::reference, {ET::f32, ET::f32}, 3},
    {"native::Max", Library::reference, {ET::f32, ET::f32}, 4},
    {"native::Less", Library::reference, {ET::f32, ET::f32}, 5},
    {"native::Where", Library::reference, {ET::bool8, ET::f32, ET::f32}, 0},
    {"native::Add", Library::fast, {ET::f32, ET::f32}, 0},
    {"native::Mul", Library::fast, {ET::f32, ET::f32}, 2},
    {"m30vpu::BinaryEltwiseAdd", Library::reference, {ET::f32, ET::f32}, 0},
    {"m30vpu::BinaryEltwiseSub", Library::reference, {ET::f32, ET::f32}, 1},
    {"m30vpu::BinaryEltwiseMul", Library::reference, {ET::f32, ET::f32}, 2},
    {"m30vpu::BinaryEltwiseMax", Library::reference, {ET::f32, ET::f32}, 4},
};

std::string shapesText(const std::vector<std::vector<long>> &shapes) { return testing::PrintToString(shapes); }

host::HostArray operand(ET type, const std::vector<long> &shape, const std::vector<float> &values) {
  host::HostArray array;
  array.type = type;
  array.rank = static_cast<std::int64_t>(shape.size());
  for (std::size_t a = 0; a < shape.size(); ++a)
    array.shape[a] = shape[a];
  array.allocate();
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (type == ET::bool8)
      array.bytes[i] = values[i] != 0;
    else
      std::memcpy(array.bytes.data() + i * sizeof(float), &values[i], sizeof(float));
  }
  return array;
}

std::vector<float> resultValues(const host::HostArray &out) {
  std::vector<float> values;
  if (out.bytes.empty())
    return values;
  if (out.type == ET::bool8)
    for (unsigned char byte : out.bytes)
      values.push_back(byte);
  else
    values = out.elements<float>();
  return values;
}

TEST(DynamicExtentBroadcast, ConfigsSizeTheKnownExtentAndKernelsComputeNumpysResult) {
  ASSERT_EQ(kNumpyCases.size(), 14u);
  std::size_t computed = 0;
  std::size_t refused = 0;
  for (const BroadcastRecord &record : kRecords) {
    const ude::Library &library = record.library == Library::fast ? *getQvxHandle() : *getSliverCHandle();
    const ude::Kernel *kernel = host::findKernel(library, record.name);
    ASSERT_NE(kernel, nullptr) << record.name;
    for (const NumpyCase &c : kNumpyCases) {
      if (c.operands.size() != record.operands.size())
        continue;
      SCOPED_TRACE(std::string(record.name) + (record.library == Library::fast ? " (fast) " : " ") +
                   shapesText(c.operands));
      // The config over descriptors without data, the extents as the host
      // knows them.
      std::vector<host::HostArray> described(c.operands.size());
      std::vector<host::Value> values;
      for (std::size_t i = 0; i < c.operands.size(); ++i) {
        described[i].type = record.operands[i];
        described[i].rank = static_cast<std::int64_t>(c.operands[i].size());
        for (std::size_t a = 0; a < c.operands[i].size(); ++a)
          described[i].shape[a] = c.operands[i][a];
        values.push_back(host::descriptor(described[i].type, described[i].rank, described[i].shape,
                                          described[i].strides, nullptr, 0));
      }
      std::vector<host::Value *> inputs;
      for (host::Value &value : values)
        inputs.push_back(&value);
      host::HostArray sized;
      host::Value sizedValue = host::descriptor(ET::invalid, 0, sized.shape, sized.strides, nullptr, 0);
      const host::Result config = host::invokeConfig(*kernel, {&sizedValue}, inputs);
      ASSERT_TRUE(config.success) << config.message;
      const ET type = static_cast<ET>(sizedValue.payload[ude::descriptor::elementType]);
      const std::int64_t rank = static_cast<std::int64_t>(sizedValue.payload[ude::descriptor::rank]);
      for (const StaticForm &form : c.forms) {
        SCOPED_TRACE("as " + shapesText(form.shapes));
        std::vector<host::HostArray> operands;
        for (std::size_t i = 0; i < form.shapes.size(); ++i)
          operands.push_back(
              operand(record.operands[i], form.shapes[i], form.broadcasts ? form.operands[i] : std::vector<float>{}));
        std::vector<host::Value> operandValues;
        for (host::HostArray &array : operands)
          operandValues.push_back(array.value());
        std::vector<host::Value *> known;
        for (host::Value &value : operandValues)
          known.push_back(&value);
        host::HostArray out;
        out.type = type;
        out.rank = rank;
        for (std::int64_t a = 0; a < rank; ++a)
          out.shape[a] = std::labs(sized.shape[a]);
        if (form.broadcasts) {
          // The config's static extents are numpy's; one not known yet
          // bounds numpy's.
          ASSERT_EQ(static_cast<std::size_t>(rank), form.shape.size());
          for (std::int64_t a = 0; a < rank; ++a) {
            const long extent = sized.shape[a];
            if (extent >= 0)
              EXPECT_EQ(extent, form.shape[static_cast<std::size_t>(a)]) << "axis " << a;
            else
              EXPECT_GE(-extent, form.shape[static_cast<std::size_t>(a)]) << "axis " << a;
            out.shape[a] = form.shape[static_cast<std::size_t>(a)];
          }
        }
        out.allocate();
        host::Value outValue = out.value();
        const host::Result impl = host::invokeImpl(*kernel, {&outValue}, known);
        if (!form.broadcasts) {
          EXPECT_FALSE(impl.success) << "numpy refuses these shapes";
          refused += !impl.success;
          continue;
        }
        ASSERT_TRUE(impl.success) << impl.message;
        EXPECT_EQ(resultValues(out), form.results[record.result]);
        ++computed;
      }
    }
  }
  EXPECT_GT(computed, 150u);
  EXPECT_GT(refused, 10u);
}

} // namespace dynamic_broadcast_cases
} // namespace kxtl::native
