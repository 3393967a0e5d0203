// Every message an invoke can return, as the host receives it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_values.h"
#include "kxtl/allocation_error.h"

namespace {

using host::HostTensor;
using host::Result;
using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using ude::TypeTag;
using ude::Value;

// One input of every parameter kind, in this order of positions.
LogicalResult wide(Tensor &out, const Tensor &, const std::vector<Tensor> &, const ElementType &, long, bool, double,
                   float, const std::string &mode, const std::vector<long> &, const std::vector<double> &,
                   const std::vector<float> &, const long &, const bool &) {
  // The text of mode picks how the call ends, so one kernel serves every call-failure row. This
  // message has to come back to the host after "Due to ", behind the kernel's name and its place
  // of definition.
  if (mode == "fail")
    return LogicalResult::failure("asked to fail");
  // A failure with an empty message still counts as a failure: the expected text then simply ends
  // in "Due to " with its trailing space.
  if (mode == "fail-empty")
    return LogicalResult::failure("");
  // The text of an AllocationError reaches the host word for word, so the 64 bytes named here
  // appear again in the expected message.
  if (mode == "throw-allocation")
    throw kxtl::AllocationError("cannot allocate 64 bytes of tensor storage");
  // std::bad_alloc carries no text of the kernel's own, and its row expects the fixed wording
  // "cannot allocate working memory" rather than whatever what() returns.
  if (mode == "throw-bad-alloc")
    throw std::bad_alloc();
  // Stands for exceptions that have nothing to do with memory; the row expects the what() text as
  // the reason, and a returned failure instead of an exception leaving the invoke.
  if (mode == "throw-other")
    throw std::runtime_error("thrown beneath the kernel");
  // Reached only when mode names none of the endings above, as with the default "run". The extent
  // 1 differs from the 2 that Call gives its output, so a description written by this function can
  // be told from the host's own.
  out.rank = 1;
  out.shape[0] = 1;
  return LogicalResult::success();
}

// Two outputs and one input, so that a bad second output can be reported at position 1 and an
// output list can be one short without being empty. It does no work: its rows fail before the body
// matters.
LogicalResult pair(Tensor &, Tensor &, const Tensor &) { return LogicalResult::success(); }
// The smallest signature, one output and one input. It backs two records, one with a config
// function and one without, so the two differ only in what is registered.
LogicalResult unary(Tensor &, const Tensor &) { return LogicalResult::success(); }

// Picks both the kernel a row calls and the values Call prepares for it. implOnly and unary need
// the same values, one output and one input, so Call tests only for pair and wide.
enum class Kind { wide, pair, implOnly, unary };

// The host's side of one call: good values for every parameter, which a row
// then spoils.
struct Call {
  // The output starts with extent 2, and the test reads that number back after the failed call.
  // The input tensor also stands in for both records of the tensor list.
  HostTensor out{{2}}, second{{2}}, in{{2}, {1, 2}};
  // These three vectors back the array values and must live as long as the call. Rows also borrow
  // them for wrong positions, such as floats where doubles are expected, and for lengths far
  // beyond what they hold.
  std::vector<long> longs{1, 2};
  std::vector<double> doubles{0.5};
  std::vector<float> floats{0.25f};
  // "run" matches none of the texts that wide compares with, so an unspoiled call succeeds.
  std::string mode = "run";
  // The list value refers to these records instead of holding its own: a row that changes
  // listRecords[1] after construction expects the conversion of position 1 to fail on it.
  Value listRecords[2] = {};
  Value spare{};
  // The values themselves. Rows replace elements in place, which keeps the pointers below valid;
  // adding elements after construction could move the storage and leave those pointers dangling.
  std::vector<Value> outputs, inputs;
  // What the invoker is really given. Rows null an entry, drop the last one or clear the list
  // here, while the value it pointed to stays readable in outputs or inputs. Because the entries
  // point into this object's own vectors, a copied Call would still point at the first one, so
  // rows take it by reference.
  std::vector<Value *> outputPointers, inputPointers;

  // Fills the values first and takes their addresses last. Each kind gets exactly as many values
  // as its kernel declares: wide 1 output and 13 inputs, pair 2 and 1, the others 1 and 1.
  explicit Call(Kind kind) {
    outputs.push_back(out.value());
    if (kind == Kind::pair)
      outputs.push_back(second.value());
    // Every kind has a tensor at input 0, so a row of any kind can spoil that position.
    inputs.push_back(in.value());
    // The pushes below follow the parameter order of wide, giving positions 1 to 12. Rows and
    // setMode index these positions by number, so a parameter added in the middle shifts every
    // later index and the number in every later message.
    if (kind == Kind::wide) {
      listRecords[0] = in.value();
      listRecords[1] = in.value();
      inputs.push_back(host::tensorList(listRecords, 2));
      // An element type travels as its code in an unsigned 64-bit value. That is why the rows for
      // position 2 expect the message to ask for uint64_t, and why a signed int64_t is refused
      // there.
      inputs.push_back(host::uint64(kxtl::getElementTypeCode(ElementType::si8)));
      inputs.push_back(host::int64(3));
      inputs.push_back(host::boolean(true));
      inputs.push_back(host::float64(1.5));
      inputs.push_back(host::float32(2.5f));
      // Position 7, the one setMode replaces.
      inputs.push_back(host::str(mode));
      inputs.push_back(host::array(TypeTag::Int64Array, longs));
      inputs.push_back(host::array(TypeTag::DoubleArray, doubles));
      inputs.push_back(host::array(TypeTag::FloatArray, floats));
      // Positions 11 and 12 repeat the integer and the bool for parameters taken by const
      // reference, whose conversion has rows of its own.
      inputs.push_back(host::int64(4));
      inputs.push_back(host::boolean(false));
    }
    // Addresses are taken only now, after the last push_back, since a growing vector may move its
    // elements. The loop variable must be a reference, or every pointer would name a temporary
    // copy.
    for (Value &value : outputs)
      outputPointers.push_back(&value);
    for (Value &value : inputs)
      inputPointers.push_back(&value);
  }
  // Only for Kind::wide, as the other kinds have a single input and no element 7. The value is
  // built again because the new text has another length and perhaps another buffer: "run" has 3
  // characters, "throw-bad-alloc" 15. Assigning to the element keeps inputPointers[7] valid.
  void setMode(const char *text) {
    mode = text;
    inputs[7] = host::str(mode);
  }
};

// One failing call: the good values of kind, changed by spoil, sent to one of the two entry
// points, with the whole text the host must get back.
struct MessageCase {
  // Also becomes the test's name once its punctuation is replaced, so labels must still differ
  // from each other after that.
  const char *label;
  Kind kind;
  // True calls the config entry point, false the impl one. Conversion messages begin with "(Config
  // invoke)" or "(Impl invoke)" accordingly.
  bool config;
  // A plain function pointer, so the lambdas in the table cannot capture; all they need comes
  // through the Call.
  void (*spoil)(Call &);
  // Compared in full, spaces and punctuation included. The impl and config call failures are
  // worded slightly differently: "failure!It's" with "cpp 28" against "failure! It's" with
  // "cpp:28".
  const char *expected;
};

// Sizes in the expected texts come from whole elements. 2^40 + 3 bytes of float array hold 2^38
// floats, so the message names 4 * 2^38 = 1099511627776 bytes and the 3 left over do not count.
// 2^40 tensors of 216 bytes make 237494511599616 bytes. 2^60 tensors would need 13.5 * 2^64 bytes,
// more than 64 bits can count, so that row expects a type invalid message instead of a size.
const MessageCase messageCases[] = {
    // Conversion messages of every caster, through the input prefix.
    {"tensor given Str", Kind::wide, false, [](Call &c) { c.inputs[0] = host::str("x"); },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type Str"},
    {"tensor given null", Kind::wide, false, [](Call &c) { c.inputPointers[0] = nullptr; },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"tensor given Vector", Kind::wide, true, [](Call &c) { c.inputs[0] = host::tagged(TypeTag::Vector); },
     "(Config invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type Vector"},
    {"list given Tensor", Kind::wide, false, [](Call &c) { c.inputs[1] = c.in.value(); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is Tensor[], but got a type Tensor"},
    {"list given Ptr", Kind::wide, false, [](Call &c) { c.inputs[1] = host::pointerTo(&c.longs); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is Tensor[], but got a type Ptr"},
    {"list record without a name", Kind::wide, false, [](Call &c) { c.listRecords[1] = host::tagged(0x1234); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is Tensor, but got a type Unknown"},
    {"element type given int64_t", Kind::wide, false, [](Call &c) { c.inputs[2] = host::int64(2); },
     "(Impl invoke) The input params: The 2-th parameter fails to convert. Kernel expect type is uint64_t, but got a type int64_t"},
    {"element type given Ptr", Kind::wide, false, [](Call &c) { c.inputs[2] = host::pointerTo(&c.longs); },
     "(Impl invoke) The input params: The 2-th parameter fails to convert. Kernel expect type is uint64_t, but got a type Ptr"},
    {"int64 given float", Kind::wide, false, [](Call &c) { c.inputs[3] = host::float32(1); },
     "(Impl invoke) The input params: The 3-th parameter fails to convert. Kernel expect type is int64_t, but got a type float"},
    {"int64 given uint64", Kind::wide, false, [](Call &c) { c.inputs[3] = host::uint64(1); },
     "(Impl invoke) The input params: The 3-th parameter fails to convert. Kernel expect type is int64_t, but got a type uint64_t"},
    {"bool given int64", Kind::wide, false, [](Call &c) { c.inputs[4] = host::int64(1); },
     "(Impl invoke) The input params: The 4-th parameter fails to convert. Kernel expect type is bool, but got a type int64_t"},
    {"double given float", Kind::wide, false, [](Call &c) { c.inputs[5] = host::float32(1); },
     "(Impl invoke) The input params: The 5-th parameter fails to convert. Kernel expect type is double, but got a type float"},
    {"double given int64", Kind::wide, false, [](Call &c) { c.inputs[5] = host::int64(1); },
     "(Impl invoke) The input params: The 5-th parameter fails to convert. Kernel expect type is double, but got a type int64_t"},
    {"float given double", Kind::wide, false, [](Call &c) { c.inputs[6] = host::float64(1); },
     "(Impl invoke) The input params: The 6-th parameter fails to convert. Kernel expect type is float, but got a type double"},
    {"float given half", Kind::wide, false, [](Call &c) { c.inputs[6] = host::tagged(TypeTag::Half); },
     "(Impl invoke) The input params: The 6-th parameter fails to convert. Kernel expect type is float, but got a type half"},
    {"string given Ptr", Kind::wide, false, [](Call &c) { c.inputs[7] = host::pointerTo(&c.mode); },
     "(Impl invoke) The input params: The 7-th parameter fails to convert. Kernel expect type is Str, but got a type Ptr"},
    {"string given a tag without a name", Kind::wide, false, [](Call &c) { c.inputs[7] = host::tagged(0x3000000); },
     "(Impl invoke) The input params: The 7-th parameter fails to convert. Kernel expect type is Str, but got a type Unknown"},
    {"int64 array given int64", Kind::wide, false, [](Call &c) { c.inputs[8] = host::int64(1); },
     "(Impl invoke) The input params: The 8-th parameter fails to convert. Kernel expect type is int64_t[], but got a type int64_t"},
    {"int64 array given Vector", Kind::wide, false, [](Call &c) { c.inputs[8] = host::tagged(TypeTag::Vector); },
     "(Impl invoke) The input params: The 8-th parameter fails to convert. Kernel expect type is int64_t[], but got a type Vector"},
    {"int64 array given double", Kind::wide, true, [](Call &c) { c.inputs[8] = host::float64(1); },
     "(Config invoke) The input params: The 8-th parameter fails to convert. Kernel expect type is int64_t[], but got a type double"},
    {"double array given float array", Kind::wide, false,
     [](Call &c) { c.inputs[9] = host::array(TypeTag::FloatArray, c.floats); },
     "(Impl invoke) The input params: The 9-th parameter fails to convert. Kernel expect type is double[], but got a type float[]"},
    {"double array given int64 array", Kind::wide, false,
     [](Call &c) { c.inputs[9] = host::array(TypeTag::Int64Array, c.longs); },
     "(Impl invoke) The input params: The 9-th parameter fails to convert. Kernel expect type is double[], but got a type int64_t[]"},
    {"double array given double", Kind::wide, false, [](Call &c) { c.inputs[9] = host::float64(1); },
     "(Impl invoke) The input params: The 9-th parameter fails to convert. Kernel expect type is double[], but got a type double"},
    {"float array given double array", Kind::wide, false,
     [](Call &c) { c.inputs[10] = host::array(TypeTag::DoubleArray, c.doubles); },
     "(Impl invoke) The input params: The 10-th parameter fails to convert. Kernel expect type is float[], but got a type double[]"},
    {"float array given null", Kind::wide, false, [](Call &c) { c.inputPointers[10] = nullptr; },
     "(Impl invoke) The input params: The 10-th parameter fails to convert. Kernel expect type is float[], but got a type invalid"},
    {"const int64 reference given bool", Kind::wide, false, [](Call &c) { c.inputs[11] = host::boolean(true); },
     "(Impl invoke) The input params: The 11-th parameter fails to convert. Kernel expect type is int64_t, but got a type bool"},
    {"const bool reference given uint8", Kind::wide, false, [](Call &c) { c.inputs[12] = host::tagged(TypeTag::UInt8); },
     "(Impl invoke) The input params: The 12-th parameter fails to convert. Kernel expect type is bool, but got a type uint8_t"},

    // Which failure is reported.
    {"inputs 2 and 5 wrong: position 2", Kind::wide, false,
     [](Call &c) {
       // Two bad inputs in one call give one message, for the lower position: 2 is reported and 5
       // is not mentioned.
       c.inputs[2] = host::str("x");
       c.inputs[5] = host::str("x");
     },
     "(Impl invoke) The input params: The 2-th parameter fails to convert. Kernel expect type is uint64_t, but got a type Str"},
    {"input 0 and the output wrong: input 0", Kind::wide, true,
     [](Call &c) {
       // Inputs are converted before outputs, so the null output set on the next line goes
       // unreported.
       c.inputs[0] = host::int64(1);
       c.outputPointers[0] = nullptr;
     },
     "(Config invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type int64_t"},
    {"output given Str", Kind::wide, false, [](Call &c) { c.outputs[0] = host::str("x"); },
     "(Impl invoke) The output params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type Str"},
    {"output given null", Kind::wide, true, [](Call &c) { c.outputPointers[0] = nullptr; },
     "(Config invoke) The output params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"second output wrong: its own position", Kind::pair, false, [](Call &c) { c.outputs[1] = host::float64(1); },
     "(Impl invoke) The output params: The 1-th parameter fails to convert. Kernel expect type is Tensor, but got a type double"},
    {"second output wrong in config", Kind::pair, true, [](Call &c) { c.outputs[1] = host::tagged(TypeTag::Str); },
     "(Config invoke) The output params: The 1-th parameter fails to convert. Kernel expect type is Tensor, but got a type Str"},

    // Call failures.
    {"impl function fails", Kind::wide, false, [](Call &c) { c.setMode("fail"); },
     "kernel host::Wide impl function call failure!It's defined at lib/internal/HostTest.cpp 28. Due to asked to fail"},
    {"config function fails", Kind::wide, true, [](Call &c) { c.setMode("fail"); },
     "kernel host::Wide config function call failure! It's defined at lib/internal/HostTest.cpp:28. Due to asked to fail"},
    {"impl function fails without a message", Kind::wide, false, [](Call &c) { c.setMode("fail-empty"); },
     "kernel host::Wide impl function call failure!It's defined at lib/internal/HostTest.cpp 28. Due to "},
    {"config request without a config function", Kind::implOnly, true, [](Call &) {},
     "kernel host::ImplOnly config function call failure! It's defined at lib/internal/HostTest.cpp:28. Due to no config "
     "function is registered"},

    // Lists shorter than the signature are refused before they are read,
    // inputs first.
    {"one input fewer", Kind::wide, false, [](Call &c) { c.inputPointers.pop_back(); },
     "(Impl invoke) The input params: Kernel expect 13 params, but got 12"},
    {"no inputs", Kind::wide, true, [](Call &c) { c.inputPointers.clear(); },
     "(Config invoke) The input params: Kernel expect 13 params, but got 0"},
    {"no inputs and input 0 wrong: the count", Kind::unary, false,
     [](Call &c) {
       // The bad value is still in inputs, but the list of pointers is empty. Expecting the count
       // message shows that the length is checked before any input is converted.
       c.inputs[0] = host::str("x");
       c.inputPointers.clear();
     },
     "(Impl invoke) The input params: Kernel expect 1 params, but got 0"},
    {"one output fewer", Kind::pair, false, [](Call &c) { c.outputPointers.pop_back(); },
     "(Impl invoke) The output params: Kernel expect 2 params, but got 1"},
    {"no outputs", Kind::wide, true, [](Call &c) { c.outputPointers.clear(); },
     "(Config invoke) The output params: Kernel expect 1 params, but got 0"},
    {"no outputs and input 0 wrong: the input", Kind::wide, false,
     [](Call &c) {
       // With the row above this fixes the order: input count, input conversion, then output
       // count. Input 0 is wrong and the outputs are missing, and the input is what gets reported.
       c.inputs[0] = host::str("x");
       c.outputPointers.clear();
     },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type Str"},

    // Lengths no memory holds, over a short buffer: refused before they are
    // allocated.
    {"string of 2^40 bytes", Kind::wide, false,
     [](Call &c) { c.inputs[7] = host::bytes(TypeTag::Str, c.mode.data(), std::uint64_t{1} << 40); },
     "(Impl invoke) The input params: The 7-th parameter fails to convert. cannot allocate 1099511627776 bytes of "
     "string storage"},
    {"int64 array of 2^40 bytes", Kind::wide, true,
     [](Call &c) { c.inputs[8] = host::bytes(TypeTag::Int64Array, c.longs.data(), std::uint64_t{1} << 40); },
     "(Config invoke) The input params: The 8-th parameter fails to convert. cannot allocate 1099511627776 bytes of "
     "number list storage"},
    {"float array of 2^40 + 3 bytes", Kind::wide, false,
     [](Call &c) { c.inputs[10] = host::bytes(TypeTag::FloatArray, c.floats.data(), (std::uint64_t{1} << 40) + 3); },
     "(Impl invoke) The input params: The 10-th parameter fails to convert. cannot allocate 1099511627776 bytes of "
     "number list storage"},
    {"tensor list of 2^40 records", Kind::wide, false,
     [](Call &c) { c.inputs[1] = host::tensorList(c.listRecords, std::uint64_t{1} << 40); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. cannot allocate 237494511599616 bytes of "
     "tensor list storage"},
    {"tensor list of 2^60 records", Kind::wide, false,
     [](Call &c) { c.inputs[1] = host::tensorList(c.listRecords, std::uint64_t{1} << 60); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is Tensor[], but got a "
     "type invalid"},

    // What a kernel throws is its call's failure.
    {"impl function throws an allocation failure", Kind::wide, false, [](Call &c) { c.setMode("throw-allocation"); },
     "kernel host::Wide impl function call failure!It's defined at lib/internal/HostTest.cpp 28. Due to cannot "
     "allocate 64 bytes of tensor storage"},
    {"config function throws std::bad_alloc", Kind::wide, true, [](Call &c) { c.setMode("throw-bad-alloc"); },
     "kernel host::Wide config function call failure! It's defined at lib/internal/HostTest.cpp:28. Due to cannot "
     "allocate working memory"},
    {"impl function throws another exception", Kind::wide, false, [](Call &c) { c.setMode("throw-other"); },
     "kernel host::Wide impl function call failure!It's defined at lib/internal/HostTest.cpp 28. Due to thrown "
     "beneath the kernel"},

    // Host values that cannot be read safely are refused, not followed.
    {"rank above 11", Kind::wide, false, [](Call &c) { c.inputs[0].payload[ude::descriptor::rank] = 12; },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"negative rank", Kind::wide, true,
     [](Call &c) { c.outputs[0].payload[ude::descriptor::rank] = static_cast<std::uint64_t>(-1); },
     "(Config invoke) The output params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"null extents with a rank", Kind::wide, false, [](Call &c) { c.inputs[0].payload[ude::descriptor::shape] = 0; },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"null strides with data", Kind::wide, false, [](Call &c) { c.inputs[0].payload[ude::descriptor::strides] = 0; },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"null tensor pointer", Kind::wide, false, [](Call &c) { c.inputs[0] = host::pointerTo(nullptr); },
     "(Impl invoke) The input params: The 0-th parameter fails to convert. Kernel expect type is Tensor, but got a type invalid"},
    {"null list with a count", Kind::wide, false, [](Call &c) { c.inputs[1] = host::tensorList(nullptr, 2); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is Tensor[], but got a type invalid"},
    {"negative list count", Kind::wide, false,
     [](Call &c) { c.inputs[1] = host::tensorList(c.listRecords, static_cast<std::uint64_t>(-2)); },
     "(Impl invoke) The input params: The 1-th parameter fails to convert. Kernel expect type is Tensor[], but got a type invalid"},
    {"null int64 pointer", Kind::wide, false, [](Call &c) { c.inputs[3] = host::pointerTo(nullptr); },
     "(Impl invoke) The input params: The 3-th parameter fails to convert. Kernel expect type is int64_t, but got a type invalid"},
    {"null text with a length", Kind::wide, false, [](Call &c) { c.inputs[7] = host::bytes(TypeTag::Str, nullptr, 4); },
     "(Impl invoke) The input params: The 7-th parameter fails to convert. Kernel expect type is Str, but got a type invalid"},
    {"null int64 array with a length", Kind::wide, false,
     [](Call &c) { c.inputs[8] = host::bytes(TypeTag::Int64Array, nullptr, 16); },
     "(Impl invoke) The input params: The 8-th parameter fails to convert. Kernel expect type is int64_t[], but got a type invalid"},
    {"null vector pointer", Kind::wide, false, [](Call &c) { c.inputs[9] = host::pointerTo(nullptr); },
     "(Impl invoke) The input params: The 9-th parameter fails to convert. Kernel expect type is double[], but got a type invalid"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MessageCase. Without it a failing row would be printed as the raw bytes of the struct.
void PrintTo(const MessageCase &row, std::ostream *stream) { *stream << row.label; }

// Holds no state; each row builds its own Call. The rows run as the suite
// EveryForm/InvokeMessages, apart from the plain tests further down that share the name but do not
// use this fixture.
class InvokeMessages : public testing::TestWithParam<MessageCase> {};

// Builds good values, spoils them, invokes once, then checks both the message and that the output
// description is as it was before the call.
TEST_P(InvokeMessages, HostReceivesTheText) {
  const MessageCase &row = GetParam();
  // Static, so each record is built once and shared by all rows. The template argument is the
  // number of leading parameters that are outputs: 1 for wide, 2 for pair.
  static const auto wideKernel = host::record<1>("host::Wide", &wide);
  static const auto pairKernel = host::record<2>("host::Pair", &pair);
  // Has no config function, so its config request fails with "no config function is registered"
  // although every value is good.
  static const auto implOnlyKernel = host::implOnlyRecord<1>("host::ImplOnly", &unary);
  static const auto unaryKernel = host::record<1>("host::Unary", &unary);
  // implOnly is the last alternative, so a kind added to the enum without a branch here would
  // silently run against that record.
  const ude::Kernel &kernel = row.kind == Kind::wide   ? *wideKernel
                              : row.kind == Kind::pair ? *pairKernel
                              : row.kind == Kind::unary ? *unaryKernel
                                                        : *implOnlyKernel;

  // A new Call for every row keeps one row's damage from reaching the next.
  Call call(row.kind);
  row.spoil(call);
  // Taken after spoiling, because a row may have replaced the output itself, for instance with a
  // string; the comparison below must start from what the invoker was given. It reads outputs, not
  // outputPointers, which may be empty or hold null by now.
  const Value described = call.outputs[0];
  // The expected byte count for 2^40 list records is 2^40 * 216. If Tensor changes size, this
  // stops the build and points at the literal in the table that has to change with it.
  static_assert(sizeof(Tensor) == 216, "the list row's byte count is 2^40 tensors");
  const Result result = row.config ? host::invokeConfig(kernel, call.outputPointers, call.inputPointers)
                                   : host::invokeImpl(kernel, call.outputPointers, call.inputPointers);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, row.expected);
  // A failed invoke writes nothing back.
  EXPECT_EQ(std::memcmp(&described, &call.outputs[0], sizeof(Value)), 0);
  // The comparison above covers only the Value, which refers to the extents by pointer. The
  // extents are the host's own array and need this check: 2 is what Call set.
  EXPECT_EQ(call.out.shape[0], 2);
}

// Each row becomes a test of its own, so one wrong message does not hide the others.
INSTANTIATE_TEST_SUITE_P(EveryForm, InvokeMessages, testing::ValuesIn(messageCases),
                         [](const testing::TestParamInfo<MessageCase> &info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and requires them to be unique.
                           std::string name = info.param.label;
                           // "string of 2^40 bytes" becomes "string_of_2_40_bytes". The cast to
                           // unsigned char matters because std::isalnum is undefined for negative
                           // values, which a plain char can hold.
                           for (char &c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

// The control for the table: the same values without spoiling pass both entry points, so a row's
// failure comes from what its spoil function changed and not from how Call is built.
TEST(InvokeMessages, SameValuesSucceedUnspoiled) {
  const auto kernel = host::record<1>("host::Wide", &wide);
  Call call(Kind::wide);
  const Result impl = host::invokeImpl(*kernel, call.outputPointers, call.inputPointers);
  EXPECT_TRUE(impl.success);
  // Success comes without any message, not with an empty one.
  EXPECT_FALSE(impl.hasMessage);
  // Uses the same Call again, so the values must still convert after the impl invoke has run on
  // them.
  const Result config = host::invokeConfig(*kernel, call.outputPointers, call.inputPointers);
  EXPECT_TRUE(config.success);
}

// Longer lists are accepted, unlike shorter ones, which the table expects to be refused.
TEST(InvokeMessages, ValuesPastTheDeclaredOnesAreNotRead) {
  const auto kernel = host::record<2>("host::Pair", &pair);
  Call call(Kind::pair);
  // The extra entries are null on purpose. Converting a null tensor fails with type invalid, as
  // rows of the table show, so success here means that output 2 and input 1 were never converted.
  call.outputPointers.push_back(nullptr);
  call.inputPointers.push_back(nullptr);
  // Both entry points are called, since each has to stop at the declared 2 outputs and 1 input.
  EXPECT_TRUE(host::invokeImpl(*kernel, call.outputPointers, call.inputPointers).success);
  EXPECT_TRUE(host::invokeConfig(*kernel, call.outputPointers, call.inputPointers).success);
}

} // namespace
