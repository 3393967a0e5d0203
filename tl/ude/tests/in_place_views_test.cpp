// Records whose every output element comes only from the same position of
// their inputs keep an input that is exactly the output's view instead of
// copying it: called by name as a host calls them, each gives over that
// view what it gives over separate buffers, also beside a broadcast
// operand; any other overlap is still copied.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_values.h"
#include "kxtl/library_manager.h"

namespace {

using host::Result;
using kxtl::ElementType;
using kxtl::Tensor;
using ude::TypeTag;
using ude::Value;

// A host view of extents over a byte offset of a shared buffer.
struct Operand {
  ElementType type;
  std::vector<long> extents;
  long shape[11] = {};
  long strides[11] = {};

  Operand(ElementType type, std::vector<long> extents) : type(type), extents(extents) {
    long stride = kxtl::getElementByteWidth(type);
    for (std::size_t i = extents.size(); i-- > 0;) {
      shape[i] = extents[i];
      strides[i] = stride;
      stride *= extents[i];
    }
  }
  std::size_t bytes() const {
    std::size_t count = 1;
    for (long extent : extents)
      count *= static_cast<std::size_t>(extent);
    return count * static_cast<std::size_t>(kxtl::getElementByteWidth(type));
  }
  Value over(unsigned char *data) {
    return host::descriptor(type, static_cast<std::int64_t>(extents.size()), shape, strides, data, bytes());
  }
};

// Distinct values of each type, negative ones included where they exist;
// integers stay small and positive for the second operand (shift amounts,
// divisors).
std::vector<unsigned char> valuesOf(ElementType type, std::size_t count, int operand) {
  std::vector<unsigned char> bytes(count * static_cast<std::size_t>(kxtl::getElementByteWidth(type)));
  for (std::size_t i = 0; i < count; ++i) {
    const int step = static_cast<int>(i) + 3 * operand;
    if (type == ElementType::f32) {
      const float value =
          operand == 0 ? -1.5f + 0.7f * static_cast<float>(step) : 0.25f + 0.5f * static_cast<float>(step);
      std::memcpy(&bytes[i * 4], &value, 4);
    } else if (type == ElementType::si32) {
      const std::int32_t value = operand == 0 ? 5 * step - 11 : 1 + step % 4;
      std::memcpy(&bytes[i * 4], &value, 4);
    } else {
      bytes[i] = static_cast<unsigned char>((step * 7 + operand) % 3 == 0 ? 0 : 1);
    }
  }
  return bytes;
}

struct Record {
  const char *name;
  ElementType type = ElementType::f32;
  // The types of the tensor inputs where they differ from the output's
  // (Where's condition).
  std::vector<ElementType> inputTypes = {};
};

// The attributes of a call, by tag, in order: bounds and coefficients that
// each record accepts.
Value attribute(TypeTag tag, int &doubles, int &floats, int &longs) {
  switch (tag) {
  case TypeTag::Double:
    return host::float64(doubles++ == 0 ? 0.5 : 20.0);
  case TypeTag::Float:
    return host::float32(floats++ == 0 ? 0.5f : 1.5f);
  case TypeTag::Int64:
    return host::int64(longs++ == 0 ? -2 : 3);
  case TypeTag::Bool:
    return host::boolean(false);
  case TypeTag::Str: {
    static const std::string approximation = "tanh";
    return host::str(approximation);
  }
  default:
    ADD_FAILURE() << "no attribute of tag " << static_cast<int>(tag);
    return host::int64(0);
  }
}

// One call of a record with fout over its own bytes or over the bytes of
// tensor input `alias` (identical view), the other tensor inputs of
// `extents` (broadcast when shorter than the output's).
class Call {
public:
  Call(const Record &record, std::vector<std::vector<long>> extents,
       const ude::Library &library = *kxtl::getSliverCHandle())
      : record_(record), extents_(extents) {
    kernel_ = host::findKernel(library, record.name);
  }

  // fout's bytes after the call.
  std::vector<unsigned char> run(int alias) {
    EXPECT_NE(kernel_, nullptr) << record_.name;
    if (kernel_ == nullptr)
      return {};
    std::vector<Operand> operands;
    std::vector<std::vector<unsigned char>> buffers;
    Operand fout(record_.type, extents_.front());
    std::vector<unsigned char> outBytes(fout.bytes(), 0xEE);
    std::vector<Value> inputs;
    int tensors = 0, doubles = 0, floats = 0, longs = 0;
    operands.reserve(kernel_->numInputs);
    buffers.reserve(kernel_->numInputs);
    for (std::uint64_t i = 0; i < kernel_->numInputs; ++i) {
      if (kernel_->inputTags[i] != TypeTag::Tensor) {
        inputs.push_back(attribute(kernel_->inputTags[i], doubles, floats, longs));
        continue;
      }
      const ElementType type = static_cast<std::size_t>(tensors) < record_.inputTypes.size() &&
                                       record_.inputTypes[tensors] != ElementType::invalid
                                   ? record_.inputTypes[tensors]
                                   : record_.type;
      const std::vector<long> &shape = extents_[static_cast<std::size_t>(tensors) + 1];
      Operand &operand = operands.emplace_back(type, shape);
      std::vector<unsigned char> &buffer = buffers.emplace_back(
          valuesOf(type, operand.bytes() / static_cast<std::size_t>(getElementByteWidth(type)), tensors));
      if (tensors == alias)
        outBytes = buffer; // the output's bytes are the input's
      inputs.push_back(operand.over(tensors == alias ? outBytes.data() : buffer.data()));
      ++tensors;
    }
    std::vector<Value> outputs{fout.over(outBytes.data())};
    std::vector<Value *> outputPointers{&outputs[0]}, inputPointers;
    for (Value &input : inputs)
      inputPointers.push_back(&input);
    const Result result = host::invokeImpl(*kernel_, outputPointers, inputPointers);
    EXPECT_TRUE(result.success) << record_.name << ": " << result.message;
    return outBytes;
  }

private:
  static std::int64_t getElementByteWidth(ElementType type) { return kxtl::getElementByteWidth(type); }
  Record record_;
  std::vector<std::vector<long>> extents_;
  const ude::Kernel *kernel_ = nullptr;
};

// The records declared to keep an identical view, as registered.
const Record unaryRecords[] = {
    {"native::ReLU"},
    {"native::LeakyReLU"},
    {"native::Sigmoid"},
    {"native::Tanh"},
    {"native::Swish"},
    {"native::Mish"},
    {"native::GELU"},
    {"native::GELUV2"},
    {"native::Softplus"},
    {"native::Hardsigmoid"},
    {"native::Elu"},
    {"native::Abs"},
    {"native::Acos"},
    {"native::Acosh"},
    {"native::Asin"},
    {"native::Asinh"},
    {"native::Atan"},
    {"native::Atanh"},
    {"native::BitwiseNot", ElementType::si32},
    {"native::Cast"},
    {"native::Ceil"},
    {"native::Clamp", ElementType::si32},
    {"native::ClampF"},
    {"native::Cos"},
    {"native::Cosh"},
    {"native::Erf"},
    {"native::Exp"},
    {"native::Floor"},
    {"native::Log"},
    {"native::LogicalNot", ElementType::bool8},
    {"native::Neg"},
    {"native::Reciprocal"},
    {"native::Rsqrt"},
    {"native::Round"},
    {"native::Selu"},
    {"native::Sign"},
    {"native::Sin"},
    {"native::Sinh"},
    {"native::Softsign"},
    {"native::Sqrt"},
    {"native::Tan"},
    {"native::PRelu"},
};

const Record binaryRecords[] = {
    {"native::Add"},
    {"native::ArithShift", ElementType::si32},
    {"native::BitShift", ElementType::si32},
    {"native::BitwiseAnd", ElementType::si32},
    {"native::BitwiseOr", ElementType::si32},
    {"native::BitwiseXor", ElementType::si32},
    {"native::Div"},
    {"native::LogicalAnd", ElementType::bool8},
    {"native::LogicalOr", ElementType::bool8},
    {"native::LogicalXor", ElementType::bool8},
    {"native::Max"},
    {"native::Min"},
    {"native::Mul"},
    {"native::Mod", ElementType::si32},
    {"native::Pow"},
    {"native::Rem", ElementType::si32},
    {"native::Sub"},
};

TEST(IdenticalViewInPlace, UnaryRecordsGiveTheSeparateResult) {
  for (const Record &record : unaryRecords) {
    // PRelu's slope is per channel: [3] against fin [2, 3].
    Call call(record, {{2, 3}, {2, 3}, {3}});
    const std::vector<unsigned char> separate = call.run(-1);
    EXPECT_EQ(call.run(0), separate) << record.name;
  }
}

// The fast library's elementwise rows keep the identical view for their
// bodies, which read each element before writing its position: the same
// bytes as separate buffers, over tensors short of one vector block and
// long enough for blocks and last elements.
TEST(IdenticalViewInPlace, FastElementwiseRowsGiveTheSeparateResult) {
  const Record fastRecords[] = {
      {"native::Abs"},  {"native::Clamp", ElementType::si32}, {"native::ClampF"}, {"native::Exp"},
      {"native::LeakyReLU"}, {"native::ReLU"},   {"native::Sigmoid"}, {"native::Tanh"},
  };
  for (const Record &record : fastRecords)
    for (const std::vector<long> &shape : {std::vector<long>{3, 13}, std::vector<long>{2, 3}}) {
      Call call(record, {shape, shape}, *kxtl::getQvxHandle());
      const std::vector<unsigned char> separate = call.run(-1);
      EXPECT_EQ(call.run(0), separate) << record.name << " [" << shape[0] << ", " << shape[1] << "]";
    }
}

TEST(IdenticalViewInPlace, BinaryRecordsGiveTheSeparateResult) {
  struct Shapes {
    const char *what;
    std::vector<std::vector<long>> extents; // fout, lhs, rhs
  };
  const Shapes shapes[] = {
      {"same shapes", {{2, 3}, {2, 3}, {2, 3}}},
      {"rhs broadcast over rows", {{2, 3}, {2, 3}, {3}}},
      {"rhs one element", {{2, 3}, {2, 3}, {1}}},
      {"lhs broadcast over columns", {{2, 3}, {2, 1}, {2, 3}}},
  };
  for (const Record &record : binaryRecords)
    for (const Shapes &shape : shapes) {
      Call call(record, shape.extents);
      const std::vector<unsigned char> separate = call.run(-1);
      // fout over whichever operand has its view.
      for (int alias = 0; alias < 2; ++alias) {
        if (shape.extents[static_cast<std::size_t>(alias) + 1] == shape.extents[0]) {
          EXPECT_EQ(call.run(alias), separate) << record.name << ", " << shape.what << ", fout over operand " << alias;
        }
      }
    }
}

TEST(IdenticalViewInPlace, WhereGivesTheSeparateResult) {
  const Record where{"native::Where", ElementType::f32, {ElementType::bool8}};
  Call call(where, {{2, 3}, {2, 3}, {2, 3}, {3}});
  const std::vector<unsigned char> separate = call.run(-1);
  EXPECT_EQ(call.run(1), separate);
}

// What the invoker hands an in-place record: the host's view when it is the
// output's, a copy for any other overlap (one element off, a broadcast
// operand over the output's first element, another shape over the same
// bytes).
struct Seen {
  const void *input = nullptr;
  const void *output = nullptr;
};
Seen seen;

kxtl::LogicalResult recordViews(Tensor &fout, const Tensor &fin) {
  seen = {fin.storage != nullptr ? static_cast<const char *>(fin.storage->data) + fin.offset : nullptr,
          static_cast<const char *>(fout.storage->data) + fout.offset};
  return kxtl::LogicalResult::success();
}

TEST(IdenticalViewInPlace, OnlyTheIdenticalViewIsKept) {
  using Sig = kxtl::LogicalResult(Tensor &, const Tensor &);
  ude::KernelImpl<1, Sig, Sig, ude::SharedStorage::identicalViewInPlace> kernel;
  kernel.name = "test::RecordViews";
  kernel.setFunctions(nullptr, &recordViews);
  std::vector<float> bytes(8, 1.0f);
  unsigned char *base = reinterpret_cast<unsigned char *>(bytes.data());
  struct Case {
    const char *what;
    Operand fin;
    std::size_t finOffset;
    bool kept;
  };
  // The output's extents by columns: another order over its bytes.
  Operand byColumns(ElementType::f32, {2, 3});
  byColumns.strides[0] = 4;
  byColumns.strides[1] = 8;
  const Case cases[] = {
      {"the output's view", Operand(ElementType::f32, {2, 3}), 0, true},
      {"one element after", Operand(ElementType::f32, {2, 3}), 4, false},
      {"one element over the output's first", Operand(ElementType::f32, {1}), 0, false},
      {"another shape over the same bytes", Operand(ElementType::f32, {3, 2}), 0, false},
      {"another type over the same bytes", Operand(ElementType::si32, {2, 3}), 0, false},
      {"other strides over the same bytes", byColumns, 0, false},
  };
  for (Case row : cases) {
    Operand fout(ElementType::f32, {2, 3});
    Value out = fout.over(base), in = row.fin.over(base + row.finOffset);
    seen = {};
    const Result result = host::invokeImpl(kernel, {&out}, {&in});
    ASSERT_TRUE(result.success) << row.what << ": " << result.message;
    EXPECT_EQ(seen.output, base) << row.what;
    EXPECT_EQ(seen.input == base + row.finOffset, row.kept) << row.what;
  }
}

} // namespace
