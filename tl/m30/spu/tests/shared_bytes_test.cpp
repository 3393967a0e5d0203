// The SPU records bind the host's memory without copying: an output whose
// bytes meet an input's would be written while the kernel still reads that
// input, so the call is refused before the kernel runs, naming both. The two
// scatters' fout given as fin's very view is the one case their kernels
// compute in place, with the separate-buffer result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kxtl/library_manager.h"
#include "spu/device_kernel.h"
#include "spu_host.h"

namespace spu_shared_bytes_cases {

using spu::ElemType;
using spuhost::Buffer;

const ude::Kernel &record(const char *name) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSpuCHandle(), name);
  EXPECT_NE(kernel, nullptr) << name;
  return *kernel;
}

// The descriptor of a buffer's shape and strides over other bytes, as many
// as its elements take packed.
template <typename T>
ude::Value over(Buffer<T> &shape, void *data) {
  ude::Value value = shape.value();
  std::uint64_t count = 1;
  for (std::uint64_t d = 0; d < shape.rank; ++d)
    count *= static_cast<std::uint64_t>(shape.shape[d]);
  value.payload[ude::descriptor::data] = host::word(data);
  value.payload[ude::descriptor::byteSize] = count * sizeof(T);
  return value;
}

std::string sharedMessage(int output, int input) {
  return "(Impl invoke) The output params: The " + std::to_string(output) + "-th parameter shares bytes with the " +
         std::to_string(input) + "-th input, and this kernel works on the host's memory without copies";
}

// Every case lays its tensors over one block of host memory; the refused
// call leaves every byte of it as it was.
struct Case {
  const char *name;
  const char *record;
  int output;
  int input;
  std::function<host::Result(char *memory)> call;
};

TEST(SpuSharedBytes, OutputsOverAnInputAreRefusedNamingBoth) {
  const ude::Value flag = host::boolean(true);
  const ude::Value lastDim = host::int64(1);
  const std::vector<Case> cases = {
      {"sigmoid out one element after in", "spu::Sigmoid", 0, 0,
       [](char *m) {
         Buffer<float> in(ElemType::f32, {3}, {0, 0.5f, 1}), out(ElemType::f32, {3}, std::vector<float>(3));
         ude::Value i = over(in, m), o = over(out, m + 4);
         return host::invokeImpl(record("spu::Sigmoid"), {&o}, {&i});
       }},
      {"non-zero out one element after in", "spu::NonZero", 0, 0,
       [](char *m) {
         Buffer<std::int32_t> in(ElemType::si32, {3}, {0, 0, 0}), out(ElemType::si32, {3, 1}, {0, 0, 0});
         ude::Value i = over(in, m), o = over(out, m + 4);
         return host::invokeImpl(record("spu::NonZero"), {&o}, {&i});
       }},
      {"scatter fout over update", "spu::ScatterND", 0, 2,
       [](char *m) {
         Buffer<float> fin(ElemType::f32, {3, 2}, {0, 1, 2, 3, 4, 5}), fout(ElemType::f32, {3, 2}, {});
         Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {1});
         Buffer<float> update(ElemType::f32, {1, 2}, {0, 0});
         ude::Value i = fin.value(), x = indices.value(), u = over(update, m + 8), o = over(fout, m);
         return host::invokeImpl(record("spu::ScatterND"), {&o}, {&i, &x, &u});
       }},
      {"scatter fout over indices", "spu::ScatterND", 0, 1,
       [](char *m) {
         Buffer<float> fin(ElemType::f32, {3, 2}, {0, 1, 2, 3, 4, 5}), fout(ElemType::f32, {3, 2}, {});
         Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {0});
         Buffer<float> update(ElemType::f32, {1, 2}, {8, 9});
         ude::Value i = fin.value(), x = over(indices, m + 16), u = update.value(), o = over(fout, m);
         return host::invokeImpl(record("spu::ScatterND"), {&o}, {&i, &x, &u});
       }},
      {"scatter fout one element after fin", "spu::ScatterND", 0, 0,
       [](char *m) {
         Buffer<float> fin(ElemType::f32, {3, 2}, {}), fout(ElemType::f32, {3, 2}, {});
         Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {0});
         Buffer<float> update(ElemType::f32, {1, 2}, {8, 9});
         ude::Value i = over(fin, m), x = indices.value(), u = update.value(), o = over(fout, m + 4);
         return host::invokeImpl(record("spu::ScatterND"), {&o}, {&i, &x, &u});
       }},
      {"in-place scatter fout over update", "spu::InplaceScatterND", 0, 2,
       [](char *m) {
         Buffer<float> fin(ElemType::f32, {3, 2}, {0, 1, 2, 3, 4, 5}), fout(ElemType::f32, {3, 2}, {});
         Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {2});
         Buffer<float> update(ElemType::f32, {1, 2}, {0, 0});
         ude::Value i = fin.value(), x = indices.value(), u = over(update, m), o = over(fout, m);
         return host::invokeImpl(record("spu::InplaceScatterND"), {&o}, {&i, &x, &u});
       }},
      {"in-place scatter fout, as fin's view, over indices", "spu::InplaceScatterND", 0, 1,
       [](char *m) {
         Buffer<float> fin(ElemType::f32, {3, 2}, {});
         Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {0});
         Buffer<float> update(ElemType::f32, {1, 2}, {8, 9});
         ude::Value i = over(fin, m), x = over(indices, m + 8), u = update.value(), o = i;
         return host::invokeImpl(record("spu::InplaceScatterND"), {&o}, {&i, &x, &u});
       }},
      {"sort value as input's very view", "spu::Sort", 0, 0,
       [&](char *m) {
         Buffer<std::int32_t> in(ElemType::si32, {1, 3}, {}), index(ElemType::si32, {1, 3}, {0, 0, 0});
         ude::Value i = over(in, m), v = i, x = index.value(), d = lastDim, f = flag;
         return host::invokeImpl(record("spu::Sort"), {&v, &x}, {&i, &d, &f, &f});
       }},
      {"top-k index over input", "spu::TopK", 1, 0,
       [&](char *m) {
         Buffer<std::int32_t> in(ElemType::si32, {1, 3}, {}), value(ElemType::si32, {1, 2}, {0, 0});
         Buffer<std::int32_t> index(ElemType::si32, {1, 2}, {});
         ude::Value i = over(in, m), v = value.value(), x = over(index, m + 4), k = host::int64(2), d = lastDim,
                    f = flag;
         return host::invokeImpl(record("spu::TopK"), {&v, &x}, {&i, &k, &d, &f, &f});
       }},
      {"special top-k value over the row list", "spu::STopK", 0, 1,
       [&](char *m) {
         Buffer<std::int16_t> in(ElemType::si16, {2, 2}, {4, 9, 9, 1}), value(ElemType::si16, {2}, {});
         Buffer<std::int32_t> list(ElemType::si32, {1}, {}), index(ElemType::si32, {2}, {0, 0});
         ude::Value i = in.value(), l = over(list, m), v = over(value, m), x = index.value(), k = host::int64(2),
                    d = lastDim, f = flag;
         return host::invokeImpl(record("spu::STopK"), {&v, &x}, {&i, &l, &k, &d, &f, &f});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> memory(8);
    for (std::size_t i = 0; i < memory.size(); ++i)
      memory[i] = static_cast<std::int64_t>(i) * 0x0101010101010101;
    const std::vector<std::int64_t> before = memory;
    const host::Result result = c.call(reinterpret_cast<char *>(memory.data()));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, sharedMessage(c.output, c.input));
    EXPECT_EQ(memory, before);
  }
}

// Views of more elements than the byte comparison lists, whose strides do
// not tell them apart, are refused on their ranges alone, and the words say
// so: blocks of 2^18 floats at 1 MiB, 4 MiB, 9 MiB and 12 MiB for the input,
// 1 MiB below each for the output.
TEST(SpuSharedBytes, ARefusalOnTheRangesAloneSaysSo) {
  constexpr long block = 1L << 18;
  constexpr long mebibyte = 1L << 20;
  std::vector<float> memory(13 * mebibyte / 4, 0.25f);
  Buffer<float> in(ElemType::f32, {2, 2, block}, {}), out(ElemType::f32, {2, 2, block}, {});
  in.strides[0] = out.strides[0] = 8 * mebibyte;
  in.strides[1] = out.strides[1] = 3 * mebibyte;
  ude::Value i = over(in, memory.data() + mebibyte / 4), o = over(out, memory.data());
  i.payload[ude::descriptor::byteSize] = o.payload[ude::descriptor::byteSize] = 12 * mebibyte;
  const host::Result result = host::invokeImpl(record("spu::Sigmoid"), {&o}, {&i});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "(Impl invoke) The output params: The 0-th parameter's byte range meets the 0-th "
                            "input's, and this kernel works on the host's memory without copies");
  EXPECT_EQ(memory, std::vector<float>(13 * mebibyte / 4, 0.25f));
}

// An output whose range meets its input's but whose bytes the comparison
// proves apart (a column into the next column of one matrix, elements
// interleaved with the input's) is accepted, with the separate-buffer
// result; the reference records accept them too.
TEST(SpuSharedBytes, OutputsProvedApartFromTheInputGiveTheSeparateResult) {
  struct Case {
    const char *label;
    long count, stride, outputAfter;
  };
  const Case cases[] = {
      {"column 0 into column 1 of a [4, 3] matrix", 4, 12, 1},
      {"column 0 into column 2 of a [4, 3] matrix", 4, 12, 2},
      {"elements interleaved", 3, 8, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<float> memory(static_cast<std::size_t>(c.count * c.stride / 4));
    for (std::size_t e = 0; e < memory.size(); ++e)
      memory[e] = static_cast<float>(e) * 0.5f - 2;
    Buffer<float> column(ElemType::f32, {c.count}, {});
    column.strides[0] = c.stride;
    ude::Value in = over(column, memory.data()), out = over(column, memory.data() + c.outputAfter);
    in.payload[ude::descriptor::byteSize] = out.payload[ude::descriptor::byteSize] =
        static_cast<std::uint64_t>((c.count - 1) * c.stride + 4);
    std::vector<float> elements;
    for (long e = 0; e < c.count; ++e)
      elements.push_back(memory[static_cast<std::size_t>(e * c.stride / 4)]);
    Buffer<float> separateIn(ElemType::f32, {c.count}, elements);
    Buffer<float> separateOut(ElemType::f32, {c.count}, std::vector<float>(static_cast<std::size_t>(c.count)));
    ude::Value si = separateIn.value(), so = separateOut.value();
    ASSERT_TRUE(host::invokeImpl(record("spu::Sigmoid"), {&so}, {&si}).success);
    std::vector<float> expected = memory;
    for (long e = 0; e < c.count; ++e)
      expected[static_cast<std::size_t>(e * c.stride / 4 + c.outputAfter)] = separateOut.data[static_cast<std::size_t>(e)];
    const host::Result result = host::invokeImpl(record("spu::Sigmoid"), {&out}, {&in});
    ASSERT_TRUE(result.success) << result.message;
    EXPECT_EQ(std::memcmp(memory.data(), expected.data(), memory.size() * 4), 0);
  }
}

// The separate-buffer results of the calls above, which sharing used to
// change: the sigmoid of {0, 0.5, 1} and the non-zero rows of {0, 3, 5}.
TEST(SpuSharedBytes, SeparateBuffersGiveTheKernelsResult) {
  Buffer<float> in(ElemType::f32, {3}, {0, 0.5f, 1}), out(ElemType::f32, {3}, std::vector<float>(3));
  ude::Value i = in.value(), o = out.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::Sigmoid"), {&o}, {&i}).success);
  EXPECT_EQ(out.data[0], 0.5f);
  EXPECT_NEAR(out.data[2], 0.7310586f, 1e-6f);
  Buffer<std::int32_t> values(ElemType::si32, {3}, {0, 3, 5}), rows(ElemType::si32, {3, 1}, {-1, -1, -1});
  ude::Value v = values.value(), r = rows.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::NonZero"), {&r}, {&v}).success);
  EXPECT_EQ(rows.shape[0], 2);
  EXPECT_EQ(rows.data, (std::vector<std::int32_t>{1, 2, -1}));
}

// fout as fin's very view: no copy of fin, the slices written in place; the
// same as fout and fin in separate buffers.
TEST(SpuSharedBytes, ScattersWithFoutAsFinComputeInPlace) {
  for (const char *name : {"spu::ScatterND", "spu::InplaceScatterND"}) {
    SCOPED_TRACE(name);
    Buffer<float> data(ElemType::f32, {3, 2}, {0, 1, 2, 3, 4, 5});
    Buffer<float> separate(ElemType::f32, {3, 2}, std::vector<float>(6));
    Buffer<std::int16_t> indices(ElemType::si16, {2, 1}, {2, 0});
    Buffer<float> update(ElemType::f32, {2, 2}, {8, 9, 6, 7});
    ude::Value fin = data.value(), x = indices.value(), u = update.value(), o = separate.value();
    ASSERT_TRUE(host::invokeImpl(record(name), {&o}, {&fin, &x, &u}).success);
    ude::Value same = fin;
    ASSERT_TRUE(host::invokeImpl(record(name), {&same}, {&fin, &x, &u}).success);
    EXPECT_EQ(data.data, (std::vector<float>{6, 7, 2, 3, 8, 9}));
    EXPECT_EQ(data.data, separate.data);
  }
  // The same bytes under other strides are not the same view.
  Buffer<float> data(ElemType::f32, {2, 2}, {0, 1, 2, 3});
  Buffer<std::int16_t> indices(ElemType::si16, {1, 1}, {0});
  Buffer<float> update(ElemType::f32, {1, 2}, {8, 9});
  ude::Value fin = data.value(), x = indices.value(), u = update.value();
  Buffer<float> columns(ElemType::f32, {2, 2}, std::vector<float>(4));
  columns.strides[0] = 4, columns.strides[1] = 8;
  ude::Value o = over(columns, data.data.data());
  EXPECT_EQ(host::invokeImpl(record("spu::ScatterND"), {&o}, {&fin, &x, &u}).message, sharedMessage(0, 0));
  EXPECT_EQ(data.data, (std::vector<float>{0, 1, 2, 3}));
}

// Sigmoid reads each element before it writes its position: fout as fin's
// very view holds what separate buffers give, byte for byte.
TEST(SpuSharedBytes, SigmoidWithOutAsInComputesInPlace) {
  const std::vector<float> values{-3.5f, -1, -0.25f, 0, 0.5f, 1, 2.75f, 9};
  Buffer<float> data(ElemType::f32, {2, 4}, values), separate(ElemType::f32, {2, 4}, std::vector<float>(8));
  ude::Value in = data.value(), o = separate.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::Sigmoid"), {&o}, {&in}).success);
  ude::Value same = in;
  const host::Result result = host::invokeImpl(record("spu::Sigmoid"), {&same}, {&in});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::memcmp(data.data.data(), separate.data.data(), 32), 0);
  EXPECT_NE(data.data, values);
  // The same bytes one element on are still refused.
  Buffer<float> shape(ElemType::f32, {2, 3}, {});
  ude::Value shifted = over(shape, data.data.data() + 1), first = over(shape, data.data.data());
  EXPECT_EQ(host::invokeImpl(record("spu::Sigmoid"), {&shifted}, {&first}).message, sharedMessage(0, 0));
}

// The two outputs of TopK, Sort and STopK over each other's bytes: one would
// be left overwritten, so the call is refused before the kernel runs,
// naming both, and the bytes stay as they were. Side by side they are
// accepted and hold what separate buffers give.
TEST(SpuSharedBytes, OutputsOverEachOtherAreRefusedNamingBoth) {
  const ude::Value flag = host::boolean(true), lastDim = host::int64(1), two = host::int64(2);
  Buffer<std::int32_t> in(ElemType::si32, {1, 4}, {4, 9, 1, 7});
  Buffer<std::int16_t> special(ElemType::si16, {2, 3}, {3, 1, 2, 6, 5, 4});
  Buffer<std::int32_t> rows(ElemType::si32, {1}, {1});
  // value at m, index at m + shift (bytes), two elements of 4 bytes each.
  auto call = [&](const char *name, char *m, int shift) {
    Buffer<std::int32_t> pair(ElemType::si32, {1, 2}, {}), flat(ElemType::si32, {2}, {});
    ude::Value i = in.value(), k = two, d = lastDim, f = flag;
    if (std::string(name) == "spu::STopK") {
      Buffer<std::int16_t> value(ElemType::si16, {2}, {});
      ude::Value v = over(value, m), x = over(flat, m + shift), s = special.value(), l = rows.value(),
                 first = host::int64(0);
      return host::invokeImpl(record(name), {&v, &x}, {&s, &l, &k, &first, &f, &f});
    }
    ude::Value v = over(pair, m), x = over(pair, m + shift);
    if (std::string(name) == "spu::Sort") {
      Buffer<std::int32_t> whole(ElemType::si32, {1, 4}, {});
      v = over(whole, m), x = over(whole, m + shift);
      return host::invokeImpl(record(name), {&v, &x}, {&i, &d, &f, &f});
    }
    return host::invokeImpl(record(name), {&v, &x}, {&i, &k, &d, &f, &f});
  };
  struct Case {
    const char *name;
    int overlapping; // byte offset of the index output where it meets the value
    int apart;       // and where it does not: right after the value's bytes
    int indexBytes;
  };
  const Case cases[] = {{"spu::TopK", 4, 8, 8}, {"spu::Sort", 0, 16, 16}, {"spu::STopK", 2, 4, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> memory(8, 0x5A5A5A5A5A5A5A5A);
    const std::vector<std::int64_t> before = memory;
    const host::Result refused = call(c.name, reinterpret_cast<char *>(memory.data()), c.overlapping);
    EXPECT_EQ(refused.message,
              "(Impl invoke) The output params: The 1-th parameter shares bytes with the 0-th output");
    EXPECT_EQ(memory, before);
    std::vector<std::int64_t> alone(8, 0), together(8, 0);
    ASSERT_TRUE(call(c.name, reinterpret_cast<char *>(alone.data()), 32).success);
    const host::Result accepted = call(c.name, reinterpret_cast<char *>(together.data()), c.apart);
    ASSERT_TRUE(accepted.success) << accepted.message;
    const char *a = reinterpret_cast<const char *>(alone.data());
    const char *t = reinterpret_cast<const char *>(together.data());
    EXPECT_EQ(std::memcmp(a, t, static_cast<std::size_t>(c.apart)), 0);
    EXPECT_EQ(std::memcmp(a + 32, t + c.apart, static_cast<std::size_t>(c.indexBytes)), 0);
  }
}

// An output at stride 0 over more than one position cannot hold a result,
// and a walk of its elements would write far more than its bytes: refused
// before the kernel runs, however few bytes lie under it.
TEST(SpuSharedBytes, OutputsReachingAnElementTwiceAreRefused) {
  const long huge = 1L << 40;
  Buffer<float> values(ElemType::f32, {2, 3}, {0, 1, 0, 2, 0, 3});
  ude::Value in = values.value(), lastDim = host::int64(1), two = host::int64(2), flag = host::boolean(true);
  struct Case {
    const char *name;
    int output;
    std::function<host::Result(Buffer<std::int32_t> &)> call;
  };
  const std::vector<Case> cases = {
      {"spu::Sigmoid", 0,
       [&](Buffer<std::int32_t> &) {
         Buffer<float> out(ElemType::f32, {2, huge / 2}, std::vector<float>(1));
         out.strides[0] = out.strides[1] = 0;
         ude::Value o = out.value();
         return host::invokeImpl(record("spu::Sigmoid"), {&o}, {&in});
       }},
      {"spu::NonZero", 0,
       [&](Buffer<std::int32_t> &row) {
         row.shape[0] = huge / 2, row.strides[0] = 0;
         ude::Value o = row.value();
         return host::invokeImpl(record("spu::NonZero"), {&o}, {&in});
       }},
      {"spu::TopK", 1,
       [&](Buffer<std::int32_t> &row) {
         Buffer<float> value(ElemType::f32, {2, 2}, std::vector<float>(4));
         row.shape[0] = 2, row.strides[0] = 0;
         ude::Value v = value.value(), x = row.value();
         return host::invokeImpl(record("spu::TopK"), {&v, &x}, {&in, &two, &lastDim, &flag, &flag});
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Buffer<std::int32_t> row(ElemType::si32, {1, 2}, {-1, -1});
    const host::Result result = c.call(row);
    EXPECT_EQ(result.message, "(Impl invoke) The output params: The " + std::to_string(c.output) +
                                  "-th output must not reach one element from two positions");
    EXPECT_EQ(row.data, (std::vector<std::int32_t>{-1, -1}));
  }
}

} // namespace spu_shared_bytes_cases
