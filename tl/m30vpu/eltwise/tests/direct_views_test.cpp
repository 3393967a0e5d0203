// Every exported function of the family called directly, bodies included:
// the views a record's conversion refuses are refused with its texts before
// an element is read, tensors without data are refused, and an output laid
// over an input gives what separate buffers give.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "binary_support.h"
#include "kxtl/m30vpu/unary_eltwise.h"
#include "kxtl/operand_separation.h"

// A namespace of its own: a unity batch merges the tests' file-local names.
namespace kxtl::m30vpu::test::direct_views {
namespace {

// fout and the inputs, [2, 3] each, the inputs holding small values every
// member takes (1 to 6; divisors and shift amounts are not 0).
std::vector<Tensor> operands(ET type, std::size_t inputs) {
  std::vector<Tensor> t{filled({2, 3}, type)};
  for (std::size_t i = 0; i < inputs; ++i) {
    Tensor in = filled({2, 3}, type);
    for (long k = 0; k < 6; ++k) {
      if (type == ET::f32)
        static_cast<float *>(in.storage->data)[k] = static_cast<float>(k + 1);
      else if (type == ET::f16)
        static_cast<half *>(in.storage->data)[k] = half(static_cast<float>(k + 1));
      else
        static_cast<std::int32_t *>(in.storage->data)[k] = static_cast<std::int32_t>(k + 1);
    }
    t.push_back(in);
  }
  return t;
}

// A function of the family over fout and its inputs, as called directly,
// with the config of its record.
using Call = std::function<LogicalResult(std::vector<Tensor> &)>;
struct Direct {
  std::string name;
  ET type;
  std::size_t inputs;
  Call call;
  Call config;
};

ET binaryType(const std::string &op) {
  return op.size() > 2 && op.substr(op.size() - 2) == "Si" ? ET::si32 : (op == "Pow" ? ET::f16 : ET::f32);
}

bool isBody(const std::string &name) { return name.size() > 4 && name.substr(name.size() - 4) == "Impl"; }

// Each body right before its kernel.
std::vector<Direct> directCalls() {
  std::vector<Direct> calls;
#define KXTL_DIRECT_BINARY(op)                                                                                         \
  {                                                                                                                    \
    const Call config = [](std::vector<Tensor> &t) { return BinaryEltwise##op##Config(t[0], t[1], t[2]); };            \
    calls.push_back({"BinaryEltwise" #op "Impl", binaryType(#op), 2,                                                   \
                     [](std::vector<Tensor> &t) { return BinaryEltwise##op##Impl(t[0], t[1], t[2], "M30Vpu" #op); },   \
                     config});                                                                                         \
    calls.push_back({"BinaryEltwise" #op, binaryType(#op), 2,                                                          \
                     [](std::vector<Tensor> &t) { return BinaryEltwise##op(t[0], t[1], t[2]); }, config});             \
  }
  KXTL_M30VPU_BINARY_KERNELS(KXTL_DIRECT_BINARY)
#undef KXTL_DIRECT_BINARY
#define KXTL_DIRECT_UNARY(op, ...)                                                                                     \
  calls.push_back({"UnaryEltwise" #op, ET::f32, 1,                                                                     \
                   [](std::vector<Tensor> &t) { return UnaryEltwise##op(t[0], t[1] __VA_ARGS__); },                    \
                   [](std::vector<Tensor> &t) { return UnaryEltwise##op##Config(t[0], t[1] __VA_ARGS__); }});
  KXTL_M30VPU_UNARY_KERNELS(KXTL_DIRECT_UNARY)
  KXTL_M30VPU_UNARY_CHAIN_KERNELS(KXTL_DIRECT_UNARY)
  KXTL_DIRECT_UNARY(LeakyReLU, , 0.5)
  KXTL_DIRECT_UNARY(Softplus, , 1.0, 20.0)
  KXTL_DIRECT_UNARY(Clip, , -1.0, 1.0)
  KXTL_DIRECT_UNARY(Cast, , "EVEN", false)
#undef KXTL_DIRECT_UNARY
  // A unary kernel of f16 alone is called on f16.
  for (Direct &d : calls)
    if (d.inputs == 1) {
      std::vector<Tensor> t = operands(ET::f32, 1);
      if (d.call(t).failed())
        d.type = ET::f16;
    }
  return calls;
}

// The bytes of a [2, 3] view, in order of its elements.
std::vector<unsigned char> viewBytes(const Tensor &t) {
  const std::int64_t width = t.getElementByteWidth();
  std::vector<unsigned char> bytes;
  for (long i = 0; i < 2; ++i)
    for (long j = 0; j < 3; ++j) {
      const auto *at =
          static_cast<const unsigned char *>(t.storage->data) + t.offset + i * t.strides[0] + j * t.strides[1];
      bytes.insert(bytes.end(), at, at + width);
    }
  return bytes;
}

// The record's refusal of a malformed tensor, and of one whose bytes do not
// hold its view, at that place of the call (0 is fout; 1 on the inputs).
std::string prefixAt(std::size_t place) { return place == 0 ? outputRefusalPrefix : inputRefusalPrefix; }
std::size_t positionAt(std::size_t place) { return place == 0 ? 0 : place - 1; }
std::string rankText(std::size_t place) {
  return prefixAt(place) + "The " + std::to_string(positionAt(place)) +
         "-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid";
}
std::string bytesText(std::size_t place, const Tensor &t) {
  return prefixAt(place) + "The " + std::to_string(positionAt(place)) +
         "-th parameter fails to convert. The tensor's " + std::to_string(t.storage->size) +
         " bytes do not hold the elements its shape and strides address";
}

enum class Expect { rank, bytes, misaligned, refused };

struct HostileView {
  const char *what;
  std::function<void(Tensor &)> change;
  Expect expect;
};

std::vector<HostileView> hostileViews() {
  return {
      {"rank -1", [](Tensor &t) { t.rank = -1; }, Expect::rank},
      {"rank 12", [](Tensor &t) { t.rank = 12; }, Expect::rank},
      {"rank 2^31", [](Tensor &t) { t.rank = std::int64_t{1} << 31; }, Expect::rank},
      {"extents past its Storage", [](Tensor &t) { t.shape[0] = 100000; }, Expect::bytes},
      {"stride 2^62", [](Tensor &t) { t.strides[1] = std::int64_t{1} << 62; }, Expect::bytes},
      {"first element past its Storage", [](Tensor &t) { t.offset = static_cast<std::int64_t>(t.storage->size); },
       Expect::bytes},
      {"Storage one byte short",
       [](Tensor &t) { t.storage->size = 6 * static_cast<std::uint64_t>(t.getElementByteWidth()) - 1; }, Expect::bytes},
      {"odd first byte", [](Tensor &t) { t.offset = 1; }, Expect::misaligned},
      {"Storage without data",
       [](Tensor &t) { t.storage = std::make_shared<Storage>(nullptr, 0, hostDevice, 0, true, false); },
       Expect::refused},
      {"null buffer beside elements",
       [](Tensor &t) { t.storage = std::make_shared<Storage>(nullptr, 24, hostDevice, 0, true, false); },
       Expect::refused},
      {"negative extent", [](Tensor &t) { t.shape[0] = -1; }, Expect::refused},
  };
}

TEST(DirectViews, EveryFunctionRefusesWhatARecordRefuses) {
  for (const Direct &d : directCalls())
    for (const HostileView &view : hostileViews())
      for (std::size_t place = 0; place <= d.inputs; ++place) {
        std::vector<Tensor> t = operands(d.type, d.inputs);
        view.change(t[place]);
        const std::vector<unsigned char> before = place == 0 ? std::vector<unsigned char>{} : storageBytes(t[0]);
        const LogicalResult result = d.call(t);
        const std::string where = d.name + ": " + view.what + " at " + std::to_string(place);
        EXPECT_FALSE(result.succeeded) << where;
        if (view.expect == Expect::rank) {
          EXPECT_EQ(result.message, rankText(place)) << where;
        } else if (view.expect == Expect::bytes) {
          EXPECT_EQ(result.message, bytesText(place, t[place])) << where;
        } else if (view.expect == Expect::misaligned) {
          EXPECT_EQ(result.message.rfind(prefixAt(place) + "The " + std::to_string(positionAt(place)) +
                                             "-th parameter fails to convert. ",
                                         0),
                    0u)
              << where << ": " << result.message;
        }
        if (place != 0) {
          EXPECT_EQ(storageBytes(t[0]), before) << where;
        }
      }
}

// A body gives what its registered kernel gives, refusal texts included.
TEST(DirectViews, BodiesAnswerAsTheirKernels) {
  const std::vector<Direct> calls = directCalls();
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    if (!isBody(calls[i].name))
      continue;
    const Direct &body = calls[i];
    const Direct &kernel = calls[i + 1];
    for (const HostileView &view : hostileViews())
      for (std::size_t place = 0; place <= 2; ++place) {
        std::vector<Tensor> a = operands(body.type, 2), b = operands(body.type, 2);
        view.change(a[place]);
        view.change(b[place]);
        const LogicalResult fromBody = body.call(a);
        const LogicalResult fromKernel = kernel.call(b);
        EXPECT_EQ(fromBody.succeeded, fromKernel.succeeded) << body.name << ": " << view.what << " at " << place;
        EXPECT_EQ(fromBody.message, fromKernel.message) << body.name << ": " << view.what << " at " << place;
      }
    std::vector<Tensor> a = operands(body.type, 2), b = operands(body.type, 2);
    ASSERT_TRUE(body.call(a).succeeded) << body.name;
    ASSERT_TRUE(kernel.call(b).succeeded) << kernel.name;
    EXPECT_EQ(storageBytes(a[0]), storageBytes(b[0])) << body.name;
  }
  std::vector<Tensor> t = operands(ET::f32, 2);
  ASSERT_TRUE(BinaryEltwiseAddImpl(t[0], t[1], t[2], "M30VpuAdd").succeeded);
  EXPECT_EQ(readElements<float>(t[0]), (std::vector<float>{2, 4, 6, 8, 10, 12}));
}

// A config reads shapes alone: it refuses the ranks no tensor has among its
// inputs with the config's text, and reads no byte of any other view.
TEST(DirectViews, ConfigsRefuseRanksOfTheirInputs) {
  for (const Direct &d : directCalls())
    for (const HostileView &view : isBody(d.name) ? std::vector<HostileView>{} : hostileViews())
      for (std::size_t place = 1; place <= d.inputs; ++place) {
        std::vector<Tensor> t = operands(d.type, d.inputs);
        t[0] = descriptor({}, ET::invalid);
        view.change(t[place]);
        const LogicalResult result = d.config(t);
        if (view.expect == Expect::rank) {
          EXPECT_EQ(result.message, "(Config invoke) The input params: The " + std::to_string(place - 1) +
                                        "-th parameter fails to convert. Kernel expect type is Tensor, but got a "
                                        "type invalid")
              << d.name << ": " << view.what;
        }
      }
}

// fout one element after an input in one buffer gives what separate
// buffers give, for each input in turn.
TEST(DirectViews, OutputOneElementAfterAnInput) {
  for (const Direct &d : directCalls())
    for (std::size_t place = 1; place <= d.inputs; ++place) {
      std::vector<Tensor> apart = operands(d.type, d.inputs);
      ASSERT_TRUE(d.call(apart).succeeded) << d.name;
      std::vector<Tensor> laid = operands(d.type, d.inputs);
      Tensor shared = filled({7}, d.type);
      const auto width = static_cast<std::size_t>(getElementByteWidth(d.type));
      std::memcpy(shared.storage->data, laid[place].storage->data, 6 * width);
      laid[place].storage = shared.storage;
      laid[0].storage = shared.storage;
      laid[0].offset = static_cast<std::int64_t>(width);
      const LogicalResult result = d.call(laid);
      ASSERT_TRUE(result.succeeded) << d.name << " at " << place << ": " << result.message;
      EXPECT_EQ(viewBytes(laid[0]), viewBytes(apart[0])) << d.name << " at " << place;
    }
}

} // namespace
} // namespace kxtl::m30vpu::test::direct_views
