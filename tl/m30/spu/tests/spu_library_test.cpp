// The SPU library as a host finds it: its records in order, their device
// source texts, and calls through the records' invokers.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <regex>
#include <stdexcept>

#include <fmt/format.h>

#include "kxtl/library_manager.h"
#include "rows.h"
#include "spu/device_kernel.h"
#include "spu/kernels.h"
#include "spu_host.h"

namespace {

using spu::ElemType;
using spuhost::Buffer;

// The handle a host would ask for is dereferenced here, so the records, the dispatch key and the
// file and line that expected messages quote all come from one library object.
const ude::Library &spuLibrary() { return *kxtl::getSpuCHandle(); }

// Looks a record up by its full name, prefix included, as in "spu::TopK". A name that is not found
// is recorded as a failure that shows it.
const ude::Kernel &record(const char *name) {
  const ude::Kernel *kernel = host::findKernel(spuLibrary(), name);
  EXPECT_NE(kernel, nullptr) << name;
  return *kernel;
}

// The rows are compared by the shared helper, which takes the expected list from the named text
// file. The dispatch key is checked apart from the rows.
TEST(SpuLibrary, RecordsFollowTheirRows) {
  spuhost::checkDeviceRows(spuLibrary(), "spu_rows.txt");
  EXPECT_EQ(spuLibrary().key, ude::DispatchKey::SPU);
}

// Each record's source text is checked as a string and not compiled: the includes in order, the
// block of meta macros, the namespaces, and the beginnings of the implementation and config
// signatures.
TEST(SpuLibrary, DeviceSourceFrames) {
  struct Frame {
    const char *name;
    const char *implName;
    int outputs;
    std::vector<std::string> includes;
    // Compared for equality with what the search finds, so false demands that the inline namespace
    // marker is absent and does not merely skip the check.
    bool inlineNamespace;
  };
  // The order of these names counts, because the extracted list is compared as a whole vector.
  // Sigmoid has its own list in the table since its order differs.
  const std::vector<std::string> five = {"spu/ErrorHandle.h", "spu/Std.h", "spu/Tensor.h", "spu/TensorIterator.h",
                                         "spu/Visitor.h"};
  const std::vector<std::string> six = {"spu/ErrorHandle.h", "spu/Half.h",           "spu/Std.h",
                                        "spu/Tensor.h",      "spu/TensorIterator.h", "spu/Visitor.h"};
  // Copies of the five common headers, each with one standard header appended. It must come last,
  // as it does in the source text.
  std::vector<std::string> withInt = five, withCopy = five;
  withInt.push_back("cstdint");
  withCopy.push_back("cstring");
  const Frame frames[] = {
      {"spu::NonZero", "NonZero", 1, five, true},
      {"spu::STopK", "STopK", 2, withInt, true},
      {"spu::Sigmoid", "Sigmoid", 1, {"spu/ErrorHandle.h", "spu/Tensor.h", "spu/Visitor.h", "spu/Std.h", "array"}, true},
      {"spu::Sort", "Sort", 2, six, true},
      {"spu::TopK", "TopK", 2, six, true},
      {"spu::ScatterND", "ScatterND", 1, withCopy, false},
      {"spu::InplaceScatterND", "InplaceScatterND", 1, withCopy, false},
  };
  for (const Frame &f : frames) {
    // The text is kept in a named string because the regex iterators below point into it. A
    // temporary would be gone before the loop had read it.
    const std::string text = record(f.name).deviceSource;
    // Ten characters are the newline, the eight of the directive and one space, so the text must
    // open with an include on its second line.
    EXPECT_EQ(text.substr(0, 10), "\n#include ") << f.name;
    std::vector<std::string> includes;
    // Accepts quoted and angle-bracket includes alike. The first capture group holds the bare
    // name, so "spu/Std.h" and cstring end up in the same list.
    const std::regex include("#include [\"<]([^\">]+)[\">]");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it)
      includes.push_back((*it)[1]);
    EXPECT_EQ(includes, f.includes) << f.name; // fragments are inlined, nothing else is included
    // For spu::Sort this builds a block with OUT_NUM 2, IMPL_NAME Sort and CONFIG_NAME SortConfig.
    // It is searched for as one string, so a changed order or spacing of the macros fails as well
    // as a wrong value.
    const std::string meta = "#ifdef NEED_META_MACRO\n#define OUT_NUM " + std::to_string(f.outputs) +
                             "\n#define IMPL_NAME " + f.implName + "\n#define CONFIG_NAME " + f.implName +
                             "Config\n#endif\n";
    EXPECT_NE(text.find(meta), std::string::npos) << f.name;
    EXPECT_NE(text.find("namespace spu {"), std::string::npos) << f.name;
    EXPECT_EQ(text.find("SPU_INLINE_NAMESPACE_BEGIN") != std::string::npos, f.inlineNamespace) << f.name;
    EXPECT_NE(text.find("#ifdef EMIT_STATIC_SPU_KERNEL"), std::string::npos) << f.name;
    EXPECT_NE(text.find(std::string("int32_t ") + f.implName + "(DynamicTensor &"), std::string::npos) << f.name;
    // The leading space stands for whatever return type comes before the name. For the
    // implementation above, int32_t is required by name.
    EXPECT_NE(text.find(std::string(" ") + f.implName + "Config(DynamicTensor &"), std::string::npos) << f.name;
  }
  // The two top-k kernels have equal output counts and similar frames. A line of text particular
  // to each shows that the records did not swap their sources.
  EXPECT_NE(std::string(record("spu::TopK").deviceSource).find("// Spu common topk implement."), std::string::npos);
  EXPECT_NE(std::string(record("spu::STopK").deviceSource).find("// Spu special topk implement."), std::string::npos);
}

// Config and implementation are called one after the other on the same values, as a host does: the
// config writes rank and extents into the outputs, and the implementation then fills them.
TEST(SpuLibrary, TopKThroughItsRecord) {
  // Three rows of eight. The first has its five largest values out of order, the second already
  // descends, and the third holds its one nonzero value in the last column.
  Buffer<float> input(ElemType::f32, {3, 8}, {1, 3, 2, 5, 4, 0, 0, 0, 9, 8, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 1});
  // The extents start at 0 for the config to fill, but the storage already holds the 15 elements
  // that 3 rows with k = 5 need.
  Buffer<float> value(ElemType::f32, {0, 0}, std::vector<float>(15));
  Buffer<std::int64_t> index(ElemType::si64, {0, 0}, std::vector<std::int64_t>(15));
  // Strides are in bytes: a row of five floats takes 5 * 4 = 20, a row of five 64-bit indices 5 *
  // 8 = 40. They are set by hand because extents of 0 say nothing about the final rows.
  value.strides[0] = 20, value.strides[1] = 4;
  index.strides[0] = 40, index.strides[1] = 8;
  ude::Value in = input.value(), v = value.value(), i = index.value();
  ude::Value k = host::int64(5), dim = host::int64(1), largest = host::boolean(true), sorted = host::boolean(true);
  const ude::Kernel &topK = record("spu::TopK");
  host::Result config = host::invokeConfig(topK, {&v, &i}, {&in, &k, &dim, &largest, &sorted});
  ASSERT_TRUE(config.success) << config.message;
  EXPECT_FALSE(config.hasMessage);
  // The extents are read from the host's own buffer and not from the value, which shows that the
  // config wrote through to the host's array: dim 1 goes from 8 to k = 5.
  EXPECT_EQ(value.extents(), (std::vector<long>{3, 5}));
  EXPECT_EQ(index.extents(), (std::vector<long>{3, 5}));
  EXPECT_EQ(v.payload[ude::descriptor::rank], 2u);
  EXPECT_EQ(v.payload[ude::descriptor::elementType], 0x40003u); // as the host gave it
  host::Result impl = host::invokeImpl(topK, {&v, &i}, {&in, &k, &dim, &largest, &sorted});
  ASSERT_TRUE(impl.success) << impl.message;
  // Row 0 is 1 3 2 5 4 0 0 0, so its five largest values in descending order are 5 4 3 2 1.
  EXPECT_EQ(std::vector<float>(value.data.begin(), value.data.begin() + 5), (std::vector<float>{5, 4, 3, 2, 1}));
  EXPECT_EQ(std::vector<std::int64_t>(index.data.begin() + 5, index.data.begin() + 10),
            (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
  // Element 10 opens row 2, since two rows of five come before it. That row's largest value is the
  // 1 in column 7.
  EXPECT_EQ(index.data[10], 7);
}

// Shows what each config overwrites in its outputs and what it leaves. The outputs are given
// deliberately wrong ranks, extents or types, so that a field left alone can be told from one that
// was written.
TEST(SpuLibrary, ConfigsThroughTheirRecords) {
  Buffer<float> input(ElemType::f32, {2, 3, 4}, std::vector<float>(24));
  Buffer<std::int32_t> out(ElemType::f32, {9, 9}, {});
  ude::Value in = input.value(), o = out.value();
  ASSERT_TRUE(host::invokeConfig(record("spu::NonZero"), {&o}, {&in}).success);
  EXPECT_EQ(o.payload[ude::descriptor::rank], 2u);
  // The output was described as f32, whose code is 0x40003, so the NonZero config has replaced the
  // type. The extents of 9 checked next stay as given.
  EXPECT_EQ(o.payload[ude::descriptor::elementType], 0x40104u);
  EXPECT_EQ(out.extents(), (std::vector<long>{9, 9}));

  // The values' type the host gave must be the input's, as the kernel
  // writes it; the config keeps it.
  Buffer<float> halves(ElemType::f16, {0}, {});
  Buffer<float> value(ElemType::f32, {0}, {});
  Buffer<float> index(ElemType::si32, {0}, {});
  ude::Value h = halves.value(), v = value.value(), i = index.value();
  ude::Value dim = host::int64(2), flag = host::boolean(false);
  // The input is f32 and the first output f16, so the call must fail on the values' type and not
  // on the index type, which is the same in the accepted call below.
  const host::Result halfValues = host::invokeConfig(record("spu::Sort"), {&h, &i}, {&in, &dim, &flag, &flag});
  EXPECT_FALSE(halfValues.success);
  EXPECT_NE(halfValues.message.find("Due to sort value and input should have same elemType."), std::string::npos)
      << halfValues.message;
  ASSERT_TRUE(host::invokeConfig(record("spu::Sort"), {&v, &i}, {&in, &dim, &flag, &flag}).success);
  EXPECT_EQ(v.payload[ude::descriptor::rank], 3u);
  // The config raised the rank in the value, while the buffer still has the rank 1 it was built
  // with. The buffer's rank is set by hand so that extents() reads all three.
  value.rank = 3;
  index.rank = 3;
  EXPECT_EQ(value.extents(), (std::vector<long>{2, 3, 4}));
  EXPECT_EQ(index.extents(), (std::vector<long>{2, 3, 4}));
  EXPECT_EQ(v.payload[ude::descriptor::elementType], 0x40003u);

  // Unlike Sort, the Sigmoid config does not hold the host to the input's type: an si8 output is
  // accepted and comes back as f32.
  Buffer<float> sig(ElemType::si8, {0}, {});
  ude::Value s = sig.value();
  ASSERT_TRUE(host::invokeConfig(record("spu::Sigmoid"), {&s}, {&in}).success);
  EXPECT_EQ(s.payload[ude::descriptor::rank], 3u);
  EXPECT_EQ(s.payload[ude::descriptor::elementType], 0x40003u);

  // A top-k dim outside the input's rank would write outside the host's
  // shape array: the config refuses it.
  ude::Value k = host::int64(1), badDim = host::int64(3);
  // The input has rank 3, so its dims run from 0 to 2 and 3 is the first one beyond them.
  host::Result refused = host::invokeConfig(record("spu::TopK"), {&v, &i}, {&in, &k, &badDim, &flag, &flag});
  EXPECT_FALSE(refused.success);
  // The whole message is compared, including the missing space between the error number and the
  // location. In a config's message the number comes before the location, in an implementation's
  // after it.
  EXPECT_EQ(refused.message, "kernel spu::TopK config function call failure! Error number is 1It's defined at " +
                                 std::string(spuLibrary().file) + " " + std::to_string(spuLibrary().line) +
                                 ". Due to topk dim is out of range.");
}

// The configs refuse, on the outputs they size, what their kernels refuse
// with no data to read: element types, ranks, k against the rows or the
// listed blocks, update ranks and slices, an indexed extent of 0.
TEST(SpuLibrary, ConfigsRefuseWhatTheirKernelsRefuse) {
  // A shape as a host describes it to a config: no data.
  struct Shape {
    // The buffer must be declared before the value: members are initialised in declaration order,
    // and the value is made from the finished buffer.
    Buffer<float> buffer;
    ude::Value value;
    Shape(ElemType type, std::vector<long> extents) : buffer(type, std::move(extents), {}), value(buffer.value()) {
      // The data word is cleared after the buffer has described itself, leaving type, rank and
      // extents in place. A refusal then cannot come from reading elements.
      value.payload[ude::descriptor::data] = 0;
    }
  };
  // One config call. Inputs are passed as the tensors followed by the scalars, so the scalars
  // stand in the order of the kernel's trailing parameters.
  struct Case {
    const char *record;
    std::vector<std::pair<ElemType, std::vector<long>>> outputs;
    std::vector<std::pair<ElemType, std::vector<long>>> tensors;
    std::vector<ude::Value> scalars;
    const char *refusal; // empty where the config serves
  };
  // Scalars shared by the table. Dim 1 is the last one of the rank 2 inputs, and a k of 9 is more
  // than the three elements of their rows.
  const ude::Value k2 = host::int64(2), k9 = host::int64(9), last = host::int64(1), flag = host::boolean(false);
  // Apart from NonZero and Sort, the refused cases stay close to an accepted one. STopK's k of 7
  // fails because three listed blocks of width 2 hold 3 * 2 = 6 elements. In the last case a slice
  // of 13 is larger than even the 4 * 3 = 12 elements of the whole tensor.
  const std::vector<Case> cases = {
      {"spu::Sigmoid", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {2, 3}}}, {}, ""},
      {"spu::Sigmoid", {{ElemType::f32, {0, 0}}}, {{ElemType::si8, {2, 3}}}, {}, "sigmoid element type is not supported."},
      {"spu::NonZero", {{ElemType::si32, {6, 2}}}, {{ElemType::f16, {2, 3}}}, {}, "non-zero input element type is not supported."},
      {"spu::TopK", {{ElemType::f32, {0, 0}}, {ElemType::si32, {0, 0}}}, {{ElemType::f32, {2, 3}}}, {k2, last, flag, flag}, ""},
      {"spu::TopK", {{ElemType::f32, {0, 0}}, {ElemType::si32, {0, 0}}}, {{ElemType::f32, {2, 3}}}, {k9, last, flag, flag},
       "topk k 9 is greater than the 3 elements of a row."},
      {"spu::TopK", {{ElemType::f16, {0, 0}}, {ElemType::si32, {0, 0}}}, {{ElemType::f32, {2, 3}}}, {k2, last, flag, flag},
       "topk value and input should have same elemType."},
      {"spu::Sort", {{ElemType::ui8, {0, 0}}, {ElemType::si32, {0, 0}}}, {{ElemType::ui8, {2, 3}}}, {last, flag, flag},
       "sort element types are not supported."},
      {"spu::STopK", {{ElemType::f16, {0, 0, 0}}, {ElemType::si32, {0, 0, 0}}},
       {{ElemType::f16, {2, 4, 8}}, {ElemType::si32, {2, 3}}}, {k2, host::int64(0), flag, flag}, ""},
      {"spu::STopK", {{ElemType::f16, {0, 0, 0}}, {ElemType::si32, {0, 0, 0}}},
       {{ElemType::f16, {2, 4, 8}}, {ElemType::si32, {2, 3, 1}}}, {k2, last, flag, flag},
       "Special Topk input rank should be equal to inputIndex rank + 1"},
      {"spu::STopK", {{ElemType::f16, {0, 0, 0}}, {ElemType::si32, {0, 0, 0}}},
       {{ElemType::f16, {2, 4, 2}}, {ElemType::si32, {2, 3}}}, {host::int64(7), last, flag, flag},
       "Special topk k 7 is greater than the 6 elements of its listed blocks."},
      {"spu::ScatterND", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {4, 3}}, {ElemType::si64, {2, 1}}, {ElemType::f32, {2, 3}}}, {}, ""},
      {"spu::ScatterND", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {4, 3}}, {ElemType::f32, {2, 1}}, {ElemType::f32, {2, 3}}}, {},
       "indices element type is not supported."},
      {"spu::InplaceScatterND", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {4, 3}}, {ElemType::si64, {2, 1}}, {ElemType::f16, {2, 3}}}, {},
       "fin and update type should be same."},
      {"spu::InplaceScatterND", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {4, 3}}, {ElemType::si64, {2, 1}}, {ElemType::f32, {2, 3, 1}}}, {},
       "invalid update rank"},
      {"spu::ScatterND", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {0, 3}}, {ElemType::si64, {2, 1}}, {ElemType::f32, {2, 3}}}, {},
       "an indexed output dim is empty."},
      {"spu::ScatterND", {{ElemType::f32, {0, 0}}}, {{ElemType::f32, {4, 3}}, {ElemType::si64, {2, 1}}, {ElemType::f32, {2, 13}}}, {},
       "update slice does not fit in fout or update."},
  };
  for (const Case &c : cases) {
    // The argument lists below keep pointers to values inside these shapes. Holding the shapes by
    // unique_ptr keeps those addresses valid when the vector grows.
    std::vector<std::unique_ptr<Shape>> shapes;
    std::vector<ude::Value *> outputs, inputs;
    for (const auto &[type, extents] : c.outputs)
      outputs.push_back(&shapes.emplace_back(std::make_unique<Shape>(type, extents))->value);
    for (const auto &[type, extents] : c.tensors)
      inputs.push_back(&shapes.emplace_back(std::make_unique<Shape>(type, extents))->value);
    // The case is const while the invoker takes pointers to mutable values, so the scalars are
    // copied. The copy is complete before any address is taken, and no later growth can move it.
    std::vector<ude::Value> scalars = c.scalars;
    for (ude::Value &scalar : scalars)
      inputs.push_back(&scalar);
    const host::Result result = host::invokeConfig(record(c.record), outputs, inputs);
    if (*c.refusal == '\0') {
      EXPECT_TRUE(result.success) << c.record << ": " << result.message;
      continue;
    }
    EXPECT_FALSE(result.success) << c.record << " " << c.refusal;
    // The reason alone is searched for, with its "Due to" lead-in. The location and the error
    // number around it are pinned by other tests.
    EXPECT_NE(result.message.find(std::string("Due to ") + c.refusal), std::string::npos) << result.message;
  }
}

// STopK selects along the listed blocks whatever dim says: its outputs take
// the input's batch extents, then 1, then k.
TEST(SpuLibrary, SpecialTopKConfigSizesWhatItsKernelWrites) {
  Buffer<float> input(ElemType::f16, {2, 4, 8}, {});
  Buffer<float> rows(ElemType::si32, {2, 3}, {});
  Buffer<float> value(ElemType::f16, {0, 0, 0}, {});
  Buffer<float> index(ElemType::si32, {0, 0, 0}, {});
  ude::Value in = input.value(), r = rows.value(), v = value.value(), i = index.value();
  // Both inputs lose their data, so the sizes can come only from the extents, the types and k.
  in.payload[ude::descriptor::data] = 0;
  r.payload[ude::descriptor::data] = 0;
  ude::Value k = host::int64(5), flag = host::boolean(true);
  // The input has rank 3, so 7 and -4 name no dim of it. They must give the same extents as the
  // valid ones, here 2, 1 and 5.
  for (long dim : {0L, 1L, 2L, 7L, -4L}) {
    ude::Value d = host::int64(dim);
    const host::Result result = host::invokeConfig(record("spu::STopK"), {&v, &i}, {&in, &r, &k, &d, &flag, &flag});
    ASSERT_TRUE(result.success) << dim << ": " << result.message;
    EXPECT_EQ(value.extents(), (std::vector<long>{2, 1, 5})) << dim;
    EXPECT_EQ(index.extents(), (std::vector<long>{2, 1, 5})) << dim;
  }
}

// Pins the exact wording of two kinds of failure: an argument that does not convert, which names
// the phase, the side and the position, and a kernel's own refusal, which names the kernel and its
// location.
TEST(SpuLibrary, InvokeMessages) {
  Buffer<float> input(ElemType::f32, {4}, {0, 3, 0, 5});
  // Rank 3, where NonZero demands an output of rank 2. The arguments still convert, so the failure
  // comes from the kernel itself.
  Buffer<std::int32_t> out(ElemType::si32, {4, 1, 1}, std::vector<std::int32_t>(4));
  Buffer<float> value(ElemType::f32, {4}, std::vector<float>(4));
  ude::Value in = input.value(), o = out.value(), v = value.value();
  ude::Value ptr = host::pointerTo(&input), k = host::int64(1), kFloat = host::float32(1), dim = host::int64(0);
  ude::Value flag = host::boolean(true), wrongFlag = host::int64(1);
  const std::string where = std::string(spuLibrary().file) + " " + std::to_string(spuLibrary().line);
  struct Case {
    const char *kernel;
    bool config;
    std::vector<ude::Value *> outputs, inputs;
    std::string message;
  };
  // Positions count from 0 within outputs or inputs. The STopK case has a float k at position 2
  // and an integer in place of a flag at position 4, and the message names position 2. A null
  // entry and an output list that is too short both read as type invalid.
  const std::vector<Case> cases = {
      {"spu::NonZero", false, {&ptr}, {&in},
       "(Impl invoke) The output params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got "
       "a type Ptr"},
      {"spu::Sigmoid", true, {&v}, {&ptr},
       "(Config invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got "
       "a type Ptr"},
      {"spu::NonZero", false, {&o}, {&in},
       "kernel spu::NonZero impl function call failure!It's defined at " + where +
           ". Error number is 1. Due to non-zero output's rank should be equal to 2"},
      {"spu::TopK", false, {&v, &v}, {&in, &kFloat, &dim, &flag, &flag},
       "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is int64_t, but got a "
       "type float"},
      {"spu::STopK", true, {&v, &v}, {&in, &in, &kFloat, &dim, &wrongFlag, &flag},
       "(Config invoke) The input params: The 2-th parameter fails to convert. Kernel expect type is int64_t, but "
       "got a type float"},
      {"spu::ScatterND", true, {&v}, {&in, &in, nullptr},
       "(Config invoke) The input params: The 2-th parameter fails to convert. Kernel expect type is Tensor, but got "
       "a type invalid"},
      {"spu::Sort", true, {&v}, {&in, &k, &flag, &flag},
       "(Config invoke) The output params: The 1-th parameter fails to convert. Kernel expect type is Tensor, but "
       "got a type invalid"},
  };
  for (const Case &c : cases) {
    const ude::Kernel &kernel = record(c.kernel);
    // The same argument lists can go to either invoker. The flag chooses which one, and with it
    // the phase named in the expected message.
    host::Result result = c.config ? host::invokeConfig(kernel, c.outputs, c.inputs)
                                   : host::invokeImpl(kernel, c.outputs, c.inputs);
    EXPECT_FALSE(result.success) << c.kernel;
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_EQ(o.payload[ude::descriptor::rank], 3u); // not written back after a failure
  (void)k;
}

// Calls the implementations without their configs, on outputs already described at full size. The
// input is the rows 0 2 0 and -1 0 3, whose zeros give NonZero something to skip and Sort some
// ties.
TEST(SpuLibrary, EveryKernelRunsThroughItsRecord) {
  Buffer<float> input(ElemType::f32, {2, 3}, {0, 2, 0, -1, 0, 3});
  ude::Value in = input.value();
  ude::Value flag = host::boolean(true), dim = host::int64(1);

  // Six rows of two coordinates are room enough if all six elements were nonzero.
  Buffer<std::int32_t> rows(ElemType::si32, {6, 2}, std::vector<std::int32_t>(12));
  ude::Value r = rows.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::NonZero"), {&r}, {&in}).success);
  // Three elements are nonzero, so the kernel lowers the extent from 6 to 3 in the host's shape.
  // Only the first 3 * 2 numbers of the buffer are then meaningful.
  EXPECT_EQ(rows.shape[0], 3);
  EXPECT_EQ(std::vector<std::int32_t>(rows.data.begin(), rows.data.begin() + 6),
            (std::vector<std::int32_t>{0, 1, 1, 0, 1, 2}));

  Buffer<float> sig(ElemType::f32, {2, 3}, std::vector<float>(6));
  ude::Value s = sig.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::Sigmoid"), {&s}, {&in}).success);
  // The first input is 0, for which the sigmoid is exactly one half, so no tolerance is needed.
  EXPECT_EQ(sig.data[0], 0.5f);

  Buffer<float> sorted(ElemType::f32, {2, 3}, std::vector<float>(6));
  Buffer<std::int16_t> order(ElemType::si16, {2, 3}, std::vector<std::int16_t>(6));
  ude::Value sv = sorted.value(), so = order.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::Sort"), {&sv, &so}, {&in, &dim, &flag, &flag}).success);
  EXPECT_EQ(sorted.data, (std::vector<float>{2, 0, 0, 3, 0, -1}));
  // Row 0 sorts to 2 0 0 with indices 1 0 2: the two equal zeros keep their input order. Row 1
  // reverses completely.
  EXPECT_EQ(order.data, (std::vector<std::int16_t>{1, 0, 2, 2, 1, 0}));

  // k given as a Ptr reaches the kernel with the variable's value.
  long k = 1;
  ude::Value kPtr = host::pointerTo(&k);
  // Lists block 1, the row -1 0 3, so the search must ignore the 2 in row 0.
  Buffer<std::int32_t> list(ElemType::si32, {1}, {1});
  Buffer<float> best(ElemType::f32, {1}, {0});
  Buffer<std::int8_t> where(ElemType::si8, {1}, {0});
  ude::Value l = list.value(), b = best.value(), w = where.value();
  ASSERT_TRUE(host::invokeImpl(record("spu::STopK"), {&b, &w}, {&in, &l, &kPtr, &dim, &flag, &flag}).success);
  EXPECT_EQ(best.data[0], 3);
  // The index counts through the whole input and not within the block: row 1, column 2 gives 1 * 3
  // + 2 = 5.
  EXPECT_EQ(where.data[0], 5);

  for (const char *name : {"spu::ScatterND", "spu::InplaceScatterND"}) {
    Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {0});
    Buffer<float> update(ElemType::f32, {1, 3}, {7, 8, 9});
    // The output is a separate buffer of zeros for both kernels, so the in-place one must also
    // carry over the row it does not update. Index 0 puts 7 8 9 into row 0, and row 1 has to
    // arrive from the input.
    Buffer<float> out(ElemType::f32, {2, 3}, std::vector<float>(6));
    ude::Value x = indices.value(), u = update.value(), o = out.value();
    ASSERT_TRUE(host::invokeImpl(record(name), {&o}, {&in, &x, &u}).success) << name;
    EXPECT_EQ(out.data, (std::vector<float>{7, 8, 9, -1, 0, 3})) << name;
  }
}

// The device kernels address their views unchecked: a shape without data
// reaches no implementation, nor does a buffer shorter than its shape, and
// operands no loop serves are refused rather than answered by writing
// nothing.
TEST(SpuLibrary, UnservableOperandsAreRefused) {
  Buffer<float> input(ElemType::f32, {2, 3}, {0, 2, 0, -1, 0, 3});
  // Filled with 4, which is no sigmoid result, so that a write by a refused call would show in the
  // comparison further down.
  Buffer<float> sig(ElemType::f32, {2, 3}, std::vector<float>(6, 4.0f));
  ude::Value in = input.value(), s = sig.value();
  // Copying the value keeps the same shape and changes only the copy's data word. The original
  // stays usable for the later calls.
  ude::Value bare = in;
  bare.payload[ude::descriptor::data] = 0;
  const host::Result noData = host::invokeImpl(record("spu::Sigmoid"), {&s}, {&bare});
  EXPECT_FALSE(noData.success);
  EXPECT_NE(noData.message.find("The 0-th parameter fails to convert. The tensor has elements but no data"),
            std::string::npos)
      << noData.message;
  ude::Value bareOut = s;
  bareOut.payload[ude::descriptor::data] = 0;
  EXPECT_FALSE(host::invokeImpl(record("spu::Sigmoid"), {&bareOut}, {&in}).success);
  // A config is given shapes only and still runs.
  EXPECT_TRUE(host::invokeConfig(record("spu::Sigmoid"), {&bareOut}, {&in}).success);
  ude::Value shortIn = in;
  // Two by three floats need 24 bytes. A declared size of 8 covers two of them, so the call must
  // stop before the kernel reads the rest.
  shortIn.payload[ude::descriptor::byteSize] = 8;
  EXPECT_FALSE(host::invokeImpl(record("spu::Sigmoid"), {&s}, {&shortIn}).success);
  EXPECT_EQ(sig.data, std::vector<float>(6, 4.0f));

  Buffer<double> wide(static_cast<ElemType>(0x80004), {2, 3}, std::vector<double>(6, 1.0)); // f64
  Buffer<std::int32_t> rows(ElemType::si32, {6, 2}, std::vector<std::int32_t>(12, 7));
  ude::Value w = wide.value(), r = rows.value();
  int status = 0;
  // The helper captures what the call prints and stores the lambda's return value in status, so
  // success becomes 0 and a refusal 1.
  const std::string printed = spuhost::printed(
      [&] { return host::invokeImpl(record("spu::NonZero"), {&r}, {&w}).success ? 0 : 1; }, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(printed.find("non-zero input element type is not supported."), std::string::npos) << printed;
  // The row count has not been lowered, so the refusal came before any result was written back.
  EXPECT_EQ(rows.shape[0], 6);

  Buffer<float> value(ElemType::f32, {2, 1}, std::vector<float>(2));
  Buffer<std::int32_t> index(ElemType::si32, {2, 1}, std::vector<std::int32_t>(2));
  ude::Value v = value.value(), i = index.value(), k = host::int64(-1), dim = host::int64(1);
  ude::Value flag = host::boolean(true);
  // The printed line is not examined here. A negative k has to make the call fail, and the status
  // alone shows that.
  spuhost::printed(
      [&] { return host::invokeImpl(record("spu::TopK"), {&v, &i}, {&in, &k, &dim, &flag, &flag}).success ? 0 : 1; },
      status);
  EXPECT_EQ(status, 1);
}

// Any error number a device function returns is reported, sign included.
std::int32_t failingConfig(spu::DynamicTensor &, const spu::DynamicTensor &) { return -3; }
// Returns a different number from the config, so a message also proves which of the two functions
// was called.
std::int32_t failingImpl(spu::DynamicTensor &, const spu::DynamicTensor &) { return -4; }
// Registers both functions under one name, which is the name the failure messages must repeat.
void registerFailing(ude::Library *library) {
  ude::addDeviceKernel<1>(library, "spu::Failing", &failingConfig, &failingImpl);
}
UDE_LIBRARY(failingLibrary, CUSTOM, registerFailing);

TEST(SpuLibrary, NegativeErrorNumbers) {
  // The library is filled here, before front() is used: the record has to exist by then.
  registerFailing(&failingLibrary);
  const ude::Kernel &kernel = *failingLibrary.kernels.front();
  Buffer<float> t(ElemType::f32, {1}, {0}), u(ElemType::f32, {1}, {0});
  ude::Value v = t.value(), w = u.value();
  const std::string where = std::string(failingLibrary.file) + " " + std::to_string(failingLibrary.line);
  // No check failed in these functions, so the message ends after the location, with no reason.
  EXPECT_EQ(host::invokeConfig(kernel, {&v}, {&v}).message,
            "kernel spu::Failing config function call failure! Error number is -3It's defined at " + where);
  EXPECT_EQ(host::invokeImpl(kernel, {&w}, {&v}).message,
            "kernel spu::Failing impl function call failure!It's defined at " + where + ". Error number is -4");
  // A check failed by a kernel called directly is no reason of a later call.
  spu::DynamicTensor untyped;
  int status = 0;
  // The default-constructed tensor makes Sigmoid fail a check outside any invoker. The next
  // invocation must repeat its earlier message word for word, with no reason added from this one.
  spuhost::printed([&] { return spu::Sigmoid(untyped, t.view()); }, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(host::invokeImpl(kernel, {&w}, {&v}).message,
            "kernel spu::Failing impl function call failure!It's defined at " + where + ". Error number is -4");
}

// Whatever a kernel throws ends as the call's failure, with what it says.
std::int32_t throwingConfig(spu::DynamicTensor &, const spu::DynamicTensor &) { throw std::bad_alloc(); }
// The config throws bad_alloc and this one a runtime_error, so a fixed text and the exception's
// own text are both covered.
std::int32_t throwingImpl(spu::DynamicTensor &, const spu::DynamicTensor &) {
  throw std::runtime_error("no thread can be started");
}
void registerThrowing(ude::Library *library) {
  ude::addDeviceKernel<1>(library, "spu::Throwing", &throwingConfig, &throwingImpl);
}
UDE_LIBRARY(throwingLibrary, CUSTOM, registerThrowing);

TEST(SpuLibrary, ExceptionsBecomeFailures) {
  registerThrowing(&throwingLibrary);
  const ude::Kernel &kernel = *throwingLibrary.kernels.front();
  Buffer<float> in(ElemType::f32, {1}, {0}), out(ElemType::f32, {1}, {0});
  ude::Value i = in.value(), o = out.value();
  const std::string where = std::string(throwingLibrary.file) + " " + std::to_string(throwingLibrary.line);
  // An exception leaves no returned number to report, so the message has none. Running out of
  // memory is worded by the invoker, while the implementation's message below quotes what the
  // exception says.
  EXPECT_EQ(host::invokeConfig(kernel, {&o}, {&i}).message,
            "kernel spu::Throwing config function call failure!It's defined at " + where +
                ". Due to cannot allocate working memory");
  const host::Result result = host::invokeImpl(kernel, {&o}, {&i});
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "kernel spu::Throwing impl function call failure!It's defined at " + where +
                                ". Due to no thread can be started");
}

// The check a kernel failed follows its error number; the check's line is
// still printed.
TEST(SpuLibrary, RefusalsNameTheFailedCheck) {
  Buffer<float> input(ElemType::f32, {2, 4}, std::vector<float>(8));
  Buffer<std::int32_t> list(ElemType::si32, {1}, {0});
  Buffer<float> value(ElemType::f32, {1}, {0});
  Buffer<std::int32_t> index(ElemType::si32, {1}, {0});
  ude::Value in = input.value(), l = list.value(), v = value.value(), x = index.value();
  // One more than the 1025 that the kernel's check allows, so it is the nearest k to be refused.
  ude::Value big = host::int64(1026), one = host::int64(1), flag = host::boolean(true);
  const std::string where = std::string(spuLibrary().file) + " " + std::to_string(spuLibrary().line);
  int status = 0;
  // Declared outside the lambda, which captures it by reference, so that the message can still be
  // read after the printed output has been collected.
  host::Result result{ude::InvokeResult{}};
  const std::string printed = spuhost::printed(
      [&] {
        result = host::invokeImpl(record("spu::STopK"), {&v, &x}, {&in, &l, &big, &one, &flag, &flag});
        // The status is not used in this test, so the lambda returns 0 whatever happened. The
        // result carries the outcome.
        return 0;
      },
      status);
  EXPECT_EQ(result.message, "kernel spu::STopK impl function call failure!It's defined at " + where +
                                ". Error number is 1. Due to k greater than 1025 is not supported now.");
  // Equality and not a search: the check prints its one line and nothing else, with the condition
  // as it is written in the source.
  EXPECT_EQ(printed, spuhost::checkLine("k <= heapSize", "k greater than 1025 is not supported now."));
  // An output of the invalid type reaches no element: the kernel's own
  // check refuses it.
  Buffer<float> untyped(ElemType::invalid, {2, 4}, std::vector<float>(8));
  ude::Value u = untyped.value();
  spuhost::printed(
      [&] {
        result = host::invokeImpl(record("spu::Sigmoid"), {&u}, {&in});
        return 0;
      },
      status);
  EXPECT_EQ(result.message, "kernel spu::Sigmoid impl function call failure!It's defined at " + where +
                                ". Error number is 1. Due to sigmoid element type is not supported.");
}

// An element code whose width is none a kernel moves (3, 5 or 6 bytes) is
// refused where it is converted, with data or without, before the scatter
// copies its bytes or a config hands the code on.
TEST(SpuLibrary, ElementWidthsNoKernelMovesAreRefused) {
  // The width is the part above the low 16 bits, so these codes have elements of 3, 5 and 6 bytes.
  for (std::uint32_t code : {0x30003u, 0x50201u, 0x60103u}) {
    SCOPED_TRACE(code);
    const std::string width = std::to_string(code >> 16);
    // Twelve bytes hold two elements at the widest code, 2 * 6, so one buffer size serves all
    // three and shortness cannot be the reason for the refusal.
    Buffer<std::uint8_t> fin(static_cast<ElemType>(code), {2}, std::vector<std::uint8_t>(12, 1));
    Buffer<std::uint8_t> fout(static_cast<ElemType>(code), {2}, std::vector<std::uint8_t>(12, 7));
    // Neighbouring elements lie one width apart, so the stride in bytes is the width itself.
    fin.strides[0] = fout.strides[0] = static_cast<long>(code >> 16);
    Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {0});
    Buffer<std::uint8_t> update(static_cast<ElemType>(code), {1}, std::vector<std::uint8_t>(6, 9));
    ude::Value i = fin.value(), x = indices.value(), u = update.value(), o = fout.value();
    const std::string fault = fmt::format("The element type code 0x{:x} has {}-byte elements, a width no kernel moves",
                                          code, width);
    // Input, update and output share the bad code, and the message names input 0. Index and shapes
    // would otherwise suit a scatter of one element.
    EXPECT_EQ(host::invokeImpl(record("spu::ScatterND"), {&o}, {&i, &x, &u}).message,
              "(Impl invoke) The input params: The 0-th parameter fails to convert. " + fault);
    // Still all 7, so neither the input's 1 nor the update's 9 was copied.
    EXPECT_EQ(fout.data, std::vector<std::uint8_t>(12, 7));
    Buffer<float> in(ElemType::f32, {2}, {0, 1});
    ude::Value f = in.value(), shape = o;
    // The same bad code on a config's output, without data: the width is checked even where there
    // are no bytes to move.
    shape.payload[ude::descriptor::data] = 0;
    EXPECT_EQ(host::invokeConfig(record("spu::Sigmoid"), {&shape}, {&f}).message,
              "(Config invoke) The output params: The 0-th parameter fails to convert. " + fault);
  }
}

TEST(SpuLibrary, DescriptorsAViewCannotHoldAreRefused) {
  Buffer<float> deep(ElemType::f32, std::vector<long>(11, 1), {1});
  ude::Value d = deep.value();
  // The buffer describes eleven extents and the rank word is then raised by one. The call has to
  // fail in conversion, with the wording that a null argument also gets.
  d.payload[ude::descriptor::rank] = 12;
  Buffer<float> out(ElemType::f32, {1}, {0});
  ude::Value o = out.value();
  host::Result result = host::invokeImpl(record("spu::Sigmoid"), {&o}, {&d});
  EXPECT_EQ(result.message, "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type "
                            "is Tensor, but got a type invalid");
}

} // namespace
