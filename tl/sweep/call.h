#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxtl/element_type.h"
#include "kxtl/tensor.h"
#include "ude/kernel.h"
#include "ude/value.h"

// A call of a record described as data, so that one argument at a time can
// be changed, and its construction over guarded host memory.
namespace sweep {

using kxtl::ElementType;
using ude::TypeTag;
using ude::Value;

inline std::uint64_t doubleBits(double value) { return std::bit_cast<std::uint64_t>(value); }
inline std::uint64_t floatBits(float value) { return std::bit_cast<std::uint32_t>(value); }

// Room a host gives a descriptor's extent and stride arrays: the largest
// rank a kernel may write back.
inline constexpr std::size_t descriptorRoom = 11;
// The largest buffer a call is given; a view that needs more lies past its
// storage, which the caster must refuse.
inline constexpr std::uint64_t largestBuffer = std::uint64_t{1} << 20;

struct TensorSpec {
  ElementType type = ElementType::f32;
  // Nonzero: passed instead of the type's code (an unknown code).
  std::uint64_t typeCode = 0;
  std::vector<long> shape;
  // Byte strides; empty for packed ones.
  std::vector<long> strides;
  // Integer elements of inputs are small counts and indices (0 and 1) unless
  // a mutation fills them with one value.
  bool filled = false;
  // Elements given by hand, repeated over the buffer (before a fill).
  std::vector<double> values;
  // An input buffer's bytes given by hand, repeated over it (before
  // everything else): the bytes a view off its element width reads, and
  // the same elements packed.
  std::vector<unsigned char> bytes;
  double fillFloat = 0;
  std::int64_t fillInteger = 0;
  // The descriptor's byte count is what the view needs plus this (<= 0).
  std::int64_t byteSizeDelta = 0;
  bool zeroByteSize = false;
  bool nullData = false;
  bool nullShape = false;
  bool nullStrides = false;
  // Bytes from the start of the buffer to the data pointer.
  std::int64_t dataOffset = 0;
  // Index of the argument (outputs first, then inputs) whose buffer this
  // view lies in, at shareOffset bytes from that argument's data (negative:
  // before it); -1 for a buffer of its own. An output may lie in an input's
  // buffer or in another output's.
  int shareWith = -1;
  std::int64_t shareOffset = 0;
  // What an output's own buffer holds before the call.
  unsigned char outputFill = 0x77;
  // The alignment of the tensor's own buffer; 0 for its element's width,
  // which places a buffer as close before the unreadable page as it may.
  std::size_t alignment = 0;
  // Nonempty: the extents the descriptor states, packed for the type, over
  // the buffer the shape gives (a huge view of the invalid code over real
  // bytes).
  std::vector<long> statedShape;
  // Nonempty: the extents the descriptor states of a dynamic output, each
  // below 0 where shape (the view and its buffer) holds its room.
  std::vector<long> dynamicShape;
};

struct ArgSpec {
  TypeTag tag = TypeTag::Tensor;
  TensorSpec tensor;
  std::vector<TensorSpec> tensors;
  // A scalar's payload word.
  std::uint64_t bits = 0;
  // Number arrays: each element's bits (a float in the low four bytes).
  std::vector<std::uint64_t> words;
  std::string text;
  // Passed instead of the byte length (strings, number arrays) or count
  // (tensor lists).
  bool lengthOverridden = false;
  std::uint64_t length = 0;
  bool nullPointer = false;
  // An output whose extents the host gives its config too: the room of a
  // kernel whose config leaves the count to the data.
  bool extentsForConfig = false;
  // A Ptr value pointing at a kxtl::Tensor of the tensor's view (its
  // dataOffset the view's offset in its storage, byteSizeDelta shortening
  // the storage); otherwise a Ptr is null.
  bool pointsAtTensor = false;
};

struct CallSpec {
  std::vector<ArgSpec> outputs;
  std::vector<ArgSpec> inputs;
  // How many of each list the host passes.
  std::size_t passOutputs = 0;
  std::size_t passInputs = 0;
  // Element types the config is asked for (invalid: its choice).
  std::vector<ElementType> presets;
};

// The declared signature of a record as a CallSpec skeleton.
struct Record {
  const ude::Kernel *kernel = nullptr;
  std::string library;
  std::string name;
  std::vector<TypeTag> outputTags;
  std::vector<TypeTag> inputTags;
  // Registered to keep an input that is an output's very view instead of
  // copying it: the kernel claims to give the separate-buffer result over it.
  bool keepsIdenticalView = false;
  bool hasConfig() const { return kernel->config != nullptr; }
  // A record of the SPU or VPU library: its kernels load and store elements
  // of their own types.
  bool isDevice() const { return library == "spu" || library == "vpu"; }
  // Whether the record's success writes every element of an
  // output of rank 1 or more: the VPU kernels and the SPU ones, but where
  // an SPU kernel writes only what its data decides. A top-k writes k
  // results per row whatever the row holds: a call it cannot fill whole it
  // must refuse.
  bool writesOutputsWhole() const;
  // Whether a refusal of the record's may still write its outputs as its
  // definition says: FilterOp gives the unit's whole buffer, its header
  // counting the rows, whatever its scan returns.
  bool writesOutputsOnRefusal() const { return name == "m30::FilterOp"; }
  std::string label() const { return library + " " + name; }
};

// Every record of the reference, fast, SPU, VPU, DSP and external
// libraries, as a host finds them.
std::vector<Record> registeredRecords();
Record describeRecord(const ude::Kernel &kernel, std::string library);
// Empty when some record has the name (KXTL_SWEEP_RECORD's value); otherwise
// why no record is swept, with the form of the names: a record's name
// whole, as "native::Softmax" (one that ends with the name is given).
std::string unmatchedRecordName(const std::vector<Record> &records, const std::string &name);

// The element width in bytes; 1 for the packed 4-bit type.
long elementWidth(ElementType type);
// Packed byte strides of a shape.
std::vector<long> packedStrides(ElementType type, const std::vector<long> &shape);
std::string typeName(ElementType type);
std::string tagName(TypeTag tag);
std::string describe(const TensorSpec &tensor);

// A call built over host memory: every buffer ends where its mapping ends,
// before a page that cannot be read, so that a read past it faults; guard
// bytes before it and in the alignment gap after it show a write there.
// Inputs are remembered so that a changed byte can be found afterwards.
class HostCall {
public:
  // forConfig: outputs are passed as shape-only descriptors of their
  // preset type, as a host asks a config.
  HostCall(const CallSpec &spec, bool forConfig);
  ~HostCall();
  HostCall(const HostCall &) = delete;
  HostCall &operator=(const HostCall &) = delete;

  ude::InvokeResult invoke(const ude::Kernel &kernel, bool config);
  // The same with around(call) making the record's own call (call() gives
  // its result), after every list the host passes is made: what around
  // opens for the call sees the record's work alone.
  template <typename Around>
  ude::InvokeResult invokeWithin(const ude::Kernel &kernel, bool config, Around &&around) {
    const Passed lists = passed();
    return around([&] {
      return config ? kernel.invokeConfig(lists.outputs, lists.inputs) : kernel.invokeImpl(lists.outputs, lists.inputs);
    });
  }
  // Empty when no guard byte, input byte or input descriptor changed;
  // otherwise what changed.
  std::string damage() const;
  // The outputs as the config wrote them back: type and shape, packed.
  bool configuredOutputs(std::vector<TensorSpec> &outputs) const;
  // Each tensor output's extents as its descriptor holds them (after a
  // config or a kernel), dynamic ones included; empty for other outputs.
  std::vector<std::vector<long>> statedExtents() const;
  // Each output's element type as its descriptor holds it (invalid for
  // other outputs).
  std::vector<ElementType> statedTypes() const;
  // Per tensor output: the element code, rank and extents its descriptor
  // holds, then the bytes of its view.
  std::vector<std::vector<unsigned char>> outputBytes() const;
  // Whether value is one of the outputs the host passes.
  bool holdsOutput(const Value *value) const {
    return value >= outputValues.data() && value < outputValues.data() + outputValues.size();
  }

private:
  // The pointer lists a host passes, and their storage.
  struct Passed {
    std::unique_ptr<Value *[]> outputList;
    std::unique_ptr<Value *[]> inputList;
    ude::ArrayRef<Value *> outputs;
    ude::ArrayRef<Value *> inputs;
  };
  Passed passed();
  struct Buffer;
  std::vector<std::unique_ptr<Buffer>> buffers;
  std::vector<Value> outputValues;
  std::vector<Value> inputValues;
  std::vector<Value> inputCopies;
  std::size_t passOutputs;
  std::size_t passInputs;
  std::vector<std::string> outputNames;
  // Each tensor output's data and view length.
  std::vector<std::pair<const unsigned char *, std::size_t>> outputViews;
  std::vector<std::unique_ptr<kxtl::Tensor>> pointedTensors;
  // The data and view length of the tensor built last.
  std::pair<const unsigned char *, std::size_t> lastView{nullptr, 0};

  Buffer &newBuffer(std::string name, std::size_t size, bool input, std::size_t alignment = 8);
  void buildTensor(Value &value, const TensorSpec &tensor, std::string name, bool input, bool shapeOnly, Buffer *shared,
                   std::int64_t sharedOffset);
  void buildPointedTensor(Value &value, const TensorSpec &tensor, std::string name, bool input);
  void buildArg(Value &value, const ArgSpec &arg, const std::string &name, bool input, bool shapeOnly,
                ElementType preset);
  friend struct BufferAccess;
};

// Bytes the view of a tensor spans (0 for none), saturated at 2^62.
std::uint64_t viewBytes(const TensorSpec &tensor);
// Bytes of the buffer a tensor of its own gets.
std::uint64_t storageBytes(const TensorSpec &tensor);
// Marks true in bytes the bytes of each element of tensor's view, the view
// starting at byte start; bytes past the end are left out. One walk for the
// buffers' covered bytes and the outputs' compared ones: the strides are not
// negative and the elements few enough to list (none for an empty view).
void markElementBytes(const TensorSpec &tensor, std::size_t start, std::vector<bool> &bytes);

} // namespace sweep
