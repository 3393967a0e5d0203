/*
 * Lays out the arguments of one kernel call in guarded host memory, makes the call and reports
 * what it wrote out of bounds. The HostCall constructor builds inputs before outputs, because an
 * output may lie in an input's buffer, and then copies the inputs' bytes and values. After invoke,
 * damage compares guards, gaps and inputs with what was laid out, and the output readers return
 * what the kernel left. The buffers go back to a pool of the thread when the HostCall ends, so
 * pointers into them last no longer than it does. The free functions size views and describe
 * kernels.
 */
#include "call.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <utility>

#include <fmt/format.h>

#include "host_values.h"
#include "spu/device_kernel.h"
#include "ude/kernel_impl.h"

namespace sweep {

namespace {

// The guard before a buffer has this length; the one behind runs to the unreadable page and may be
// shorter, even empty.
constexpr std::size_t guardBytes = 64;
// Ceiling for view sizes, far enough below 2^64 that adding an element width or an ordinary offset
// does not wrap.
constexpr std::uint64_t byteCap = std::uint64_t{1} << 62;

// Of each buffer its own: bytes a kernel copies from past one buffer into
// the guard of another, laid out alike, must not read as that guard.
unsigned char guardByte(std::size_t position, std::size_t buffer) {
  // Computed from the position in the mapping and the buffer's index, so damage can work out the
  // expected byte again without keeping a copy.
  return static_cast<unsigned char>(0xA5 ^ (position * 29) ^ (buffer * 0x5B));
}

// Mappings of buffers a call has dropped, by size, their unreadable last
// page still in place. A sweep makes and drops some hundred thousand buffers
// a shard, and mapping, protecting, unmapping and first touching each one
// took more of the kernel's time than the calls they served. A mapping given
// out again is zeroed up to its last page, as a fresh one reads. A few of
// each size are kept, and no more than a bound in all.
class MappingPool {
public:
  MappingPool() = default;
  // The pool owns its mappings; a copy would unmap them a second time.
  MappingPool(const MappingPool &) = delete;
  MappingPool &operator=(const MappingPool &) = delete;
  // Runs when the thread ends, as the pool is thread_local.
  ~MappingPool() {
    for (const Kept &kept : kept_)
      ::munmap(kept.mapping, kept.size);
  }

  // A mapping of this size whose page from `end` on is unreadable, or null.
  unsigned char *take(std::size_t size, std::size_t end) {
    for (std::size_t i = kept_.size(); i-- > 0;) {
      // The size counts the unreadable page too, so an equal size means that this page starts at
      // the same end.
      if (kept_[i].size != size)
        continue;
      unsigned char *mapping = kept_[i].mapping;
      // The last entry fills the hole, so nothing has to shift; the order of the entries carries
      // no meaning.
      kept_[i] = kept_.back();
      kept_.pop_back();
      bytes_ -= size;
      // Stops at end, since a write to the protected page behind it would fault.
      std::memset(mapping, 0, end);
      return mapping;
    }
    return nullptr;
  }

  // Takes the mapping over: it is either kept for take or unmapped here, and the giver must not
  // touch it again.
  void give(unsigned char *mapping, std::size_t size) {
    const std::size_t sameSize =
        static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), [&](const Kept &k) { return k.size == size; }));
    // bytes_ counts whole mappings, so the bound also covers their guards and protected pages.
    if (sameSize >= keptOfOneSize || bytes_ + size > keptBytes) {
      ::munmap(mapping, size);
      return;
    }
    kept_.push_back({mapping, size});
    bytes_ += size;
  }

private:
  static constexpr std::size_t keptOfOneSize = 64;
  // 64 MiB for each thread's pool.
  static constexpr std::size_t keptBytes = std::size_t{64} << 20;
  struct Kept {
    unsigned char *mapping;
    std::size_t size;
  };
  std::vector<Kept> kept_;
  std::size_t bytes_ = 0;
};

// One pool a thread, so take and give need no lock.
thread_local MappingPool mappingPool;

} // namespace

// The bytes a tensor's own buffer holds: what its view needs (a token 64
// past the largest buffer), less what a short-storage change takes off, so
// that the view runs into the unreadable page after the buffer.
std::uint64_t storageBytes(const TensorSpec &tensor) {
  const std::uint64_t needed = viewBytes(tensor);
  std::uint64_t bytes = needed > largestBuffer ? 64 : needed;
  // Only a negative delta changes the size here, and the result stops at 0 instead of wrapping: 96
  // bytes with a delta of -4 give 92, with -200 they give 0.
  if (tensor.byteSizeDelta < 0)
    bytes = bytes > static_cast<std::uint64_t>(-tensor.byteSizeDelta)
                ? bytes - static_cast<std::uint64_t>(-tensor.byteSizeDelta)
                : 0;
  return tensor.zeroByteSize ? 0 : bytes;
}

// At least 1, so that types without a positive byte width can still serve as a divisor, an
// alignment and a first stride.
long elementWidth(ElementType type) {
  const long width = kxtl::getElementByteWidth(type);
  return width <= 0 ? 1 : width;
}

// Strides in bytes, built from the last axis: f32 [2, 3, 4] gives 48, 16, 4.
std::vector<long> packedStrides(ElementType type, const std::vector<long> &shape) {
  std::vector<long> strides(shape.size());
  long stride = elementWidth(type);
  for (std::size_t i = shape.size(); i-- > 0;) {
    strides[i] = stride;
    // An extent of zero or less counts as 1, which keeps the strides before it positive.
    const long extent = shape[i] > 0 ? shape[i] : 1;
    // The division tests for the cap before multiplying, so huge extents stop at 2^40 and cannot
    // overflow the product.
    stride = extent > (long{1} << 40) / stride ? long{1} << 40 : stride * extent;
  }
  return strides;
}

std::string typeName(ElementType type) {
  switch (type) {
// The name is made from the enumerator itself, so the two cannot drift apart.
#define SWEEP_TYPE_NAME(name)                                                                                          \
  case ElementType::name:                                                                                              \
    return #name;
    SWEEP_TYPE_NAME(cf8)
    SWEEP_TYPE_NAME(f16) SWEEP_TYPE_NAME(f32) SWEEP_TYPE_NAME(f64) SWEEP_TYPE_NAME(vbf16) SWEEP_TYPE_NAME(vf32)
        SWEEP_TYPE_NAME(tf32) SWEEP_TYPE_NAME(si4x2) SWEEP_TYPE_NAME(si8) SWEEP_TYPE_NAME(si16) SWEEP_TYPE_NAME(si32)
            SWEEP_TYPE_NAME(si64) SWEEP_TYPE_NAME(ui8) SWEEP_TYPE_NAME(ui16) SWEEP_TYPE_NAME(ui32) SWEEP_TYPE_NAME(ui64)
                SWEEP_TYPE_NAME(bool8) SWEEP_TYPE_NAME(invalid)
#undef SWEEP_TYPE_NAME
                    default : return (kxtl::getElementTypeCode(type) & 0xFFFF) == 0x3C8
                                  ? fmt::format("opaque{}", kxtl::getElementByteWidth(type) * 8)
                                  : fmt::format("code {:#x}", kxtl::getElementTypeCode(type));
  }
}

std::string tagName(TypeTag tag) { return ude::getTypeTagName(tag); }

// Gives text such as f32[2,3]. It prints the shape the buffer is sized by, not a stated or dynamic
// one.
std::string describe(const TensorSpec &tensor) {
  return fmt::format("{}[{}]", typeName(tensor.type), fmt::join(tensor.shape, ","));
}

// The distance from the first element to the last, plus one element: f32 [2, 3, 4] with strides
// 96, 32, 8 needs 96 + 64 + 24 + 4 = 188 bytes. A rank of 0 needs one element, an extent of zero
// or less needs nothing.
std::uint64_t viewBytes(const TensorSpec &tensor) {
  const std::vector<long> strides = tensor.strides.empty() ? packedStrides(tensor.type, tensor.shape) : tensor.strides;
  unsigned __int128 last = 0;
  for (std::size_t d = 0; d < tensor.shape.size(); ++d) {
    if (tensor.shape[d] <= 0)
      return 0;
    // An axis without a stride adds nothing. A negative stride counts by its size, and is widened
    // before negation because the smallest long has no positive counterpart.
    const long stride = d < strides.size() ? strides[d] : 0;
    last += static_cast<unsigned __int128>(tensor.shape[d] - 1) *
            static_cast<unsigned __int128>(stride < 0 ? -static_cast<__int128>(stride) : stride);
    // Tested after every axis, so the 128-bit sum stays small enough for the next product.
    if (last > byteCap)
      return byteCap;
  }
  return static_cast<std::uint64_t>(last) + static_cast<std::uint64_t>(elementWidth(tensor.type));
}

bool Record::writesOutputsWhole() const {
  if (library == "vpu")
    return true;
  // For libraries other than vpu and spu the answer is no, so callers cannot count on whole
  // outputs there.
  if (library != "spu")
    return false;
  // NonZero writes as many coordinates as its input has nonzero elements;
  // InplaceScatterND's output is its input's storage, which the tuples
  // overwrite only where they name it.
  return name != "spu::NonZero" && name != "spu::InplaceScatterND";
}

// Empty when a record has exactly this name; otherwise a message with an example to copy.
std::string unmatchedRecordName(const std::vector<Record> &records, const std::string &name) {
  if (std::any_of(records.begin(), records.end(), [&name](const Record &r) { return r.name == name; }))
    return {};
  // The name as a record's kernel part, or else any record's name.
  const auto kernelPart = std::find_if(records.begin(), records.end(), [&name](const Record &r) {
    // The length test demands something before the "::", so the match is a kernel part behind a
    // namespace. Softmax, for one, would find native::Softmax.
    return !name.empty() && r.name.size() > name.size() + 2 && r.name.ends_with("::" + name);
  });
  const std::string example = kernelPart != records.end() ? kernelPart->name
                              : records.empty()          ? std::string("native::Softmax")
                                                         : records.front().name;
  return fmt::format("KXTL_SWEEP_RECORD={} names no record: give a record's whole name, its library's namespace "
                     "and kernel, as {}",
                     name, example);
}

Record describeRecord(const ude::Kernel &kernel, std::string library) {
  Record record;
  // Kept as a pointer, so the kernel must outlive the record.
  record.kernel = &kernel;
  record.library = std::move(library);
  record.name = kernel.name != nullptr ? kernel.name : "";
  // Stops at the size of the tag array as well as at the stated count, so a count that is too
  // large does not read past the array.
  for (std::uint64_t i = 0; i < kernel.numOutputs && i < ude::Kernel::maxOutputs; ++i)
    record.outputTags.push_back(kernel.outputTags[i]);
  for (std::uint64_t i = 0; i < kernel.numInputs && i < ude::Kernel::maxInputs; ++i)
    record.inputTags.push_back(kernel.inputTags[i]);
  // The rules are parameters of the record's class, which the host
  // interface does not carry: its run-time type name holds them.
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. If it fails,
  // keepsIdenticalView keeps its default.
  std::unique_ptr<char, void (*)(void *)> className(abi::__cxa_demangle(typeid(kernel).name(), nullptr, nullptr, &status),
                                                    std::free);
  if (status == 0 && className != nullptr) {
    const std::string text = className.get();
    // Whether the class is of that template with that enumerator among its
    // arguments.
    auto hasArgument = [&text](const char *templateName, const char *enumeration, int value) {
      // The demangled name writes an enumerator argument as its type in brackets and then its
      // number, as in (ude::SharedStorage)1.
      const std::string argument = fmt::format("({}){}", enumeration, value);
      if (text.rfind(templateName, 0) != 0)
        return false;
      for (std::size_t at = text.find(argument); at != std::string::npos; at = text.find(argument, at + 1)) {
        const std::size_t after = at + argument.size();
        // The number must end here, or a search for 1 would also accept 10.
        if (after < text.size() && (text[after] == '>' || text[after] == ','))
          return true;
      }
      return false;
    };
    // Either of two record classes can carry the rule, each with its own enumeration.
    record.keepsIdenticalView =
        hasArgument("ude::KernelImpl<", "ude::SharedStorage",
                    static_cast<int>(ude::SharedStorage::identicalViewInPlace)) ||
        hasArgument("ude::DeviceKernelImpl<", "ude::DeviceSharing",
                    static_cast<int>(ude::DeviceSharing::firstOutputIsFirstInput));
  }
  return record;
}

// One host allocation, in a mapping of its own: guard bytes, the buffer (its
// start aligned as asked), guard bytes up to the mapping's last page, which
// is neither readable nor writable. Inputs keep a copy of their bytes;
// ranges that lie under an output may change.
struct HostCall::Buffer {
  std::string name;
  unsigned char *mapping = nullptr;
  // Includes the unreadable page; the pool matches mappings by this size.
  std::size_t mappingSize = 0;
  // From the mapping's start to the buffer's, and to the unreadable page.
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size = 0;
  bool input = false;
  // Its place among the call's buffers.
  std::size_t index = 0;
  // Taken at the end of the HostCall constructor, once the buffers are filled.
  std::vector<unsigned char> original;
  // Half-open ranges counted from data(); damage asks them about changed bytes of input buffers.
  std::vector<std::pair<std::size_t, std::size_t>> writable;
  // An output's own buffer under a view with gaps: the bytes its elements
  // cover (empty: every byte may change), and what the others hold.
  std::vector<bool> covered;
  unsigned char fill = 0;

  unsigned char *data() { return mapping + start; }
  const unsigned char *data() const { return mapping + start; }
  // The mapping goes back to the pool with its contents; take clears them before the next use.
  ~Buffer() {
    if (mapping != nullptr)
      mappingPool.give(mapping, mappingSize);
  }
};

// The returned reference stays valid when more buffers are added, because the list holds pointers
// to them. Callers rely on this when they make several buffers in a row.
HostCall::Buffer &HostCall::newBuffer(std::string name, std::size_t size, bool input, std::size_t alignment) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  alignment = std::max<std::size_t>(1, alignment);
  auto buffer = std::make_unique<Buffer>();
  buffer->name = std::move(name);
  buffer->size = size;
  buffer->input = input;
  // Read before the buffer joins the list, so it is the buffer's own position there.
  buffer->index = buffers.size();
  // Room for the front guard, the buffer and the alignment, rounded up to whole pages. Counting
  // the alignment keeps the start at least guardBytes into the mapping after it is rounded down.
  buffer->end = (guardBytes + size + alignment + page - 1) / page * page;
  buffer->mappingSize = buffer->end + page;
  buffer->mapping = mappingPool.take(buffer->mappingSize, buffer->end);
  if (buffer->mapping == nullptr) {
    void *mapping = ::mmap(nullptr, buffer->mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // A read or write in this page faults at once, so an overrun that gets there stops at the
    // instruction that made it.
    if (mapping == MAP_FAILED || ::mprotect(static_cast<unsigned char *>(mapping) + buffer->end, page, PROT_NONE) != 0) {
      std::fprintf(stderr, "sweep: no mapping of %zu bytes\n", buffer->mappingSize);
      std::abort();
    }
    buffer->mapping = static_cast<unsigned char *>(mapping);
  }
  // Pushes the buffer as close to the unreadable page as its alignment allows. With pages of 4096
  // bytes, 24 bytes aligned to 4 start at 4072 and touch the page; 10 bytes start at 4084 and
  // leave 2 guard bytes behind them.
  buffer->start = (buffer->end - size) / alignment * alignment;
  for (std::size_t i = buffer->start - guardBytes; i < buffer->start; ++i)
    buffer->mapping[i] = guardByte(i, buffer->index);
  // Covers the few bytes the alignment leaves before the page, which the page itself cannot
  // protect.
  for (std::size_t i = buffer->start + size; i < buffer->end; ++i)
    buffer->mapping[i] = guardByte(i, buffer->index);
  buffers.push_back(std::move(buffer));
  return *buffers.back();
}

namespace {

// A finite value in half precision (f16) or bfloat16, rounded toward zero;
// values past the range saturate, those below it are 0.
std::uint16_t halfBits(float value, bool f16) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  // bfloat16 is the upper half of a float, so dropping the lower 16 bits is the rounding toward
  // zero.
  if (!f16)
    return static_cast<std::uint16_t>(bits >> 16);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
  // Moves the exponent from the float's bias of 127 to the half's bias of 15.
  const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
  // Below the smallest normal half the value becomes a zero that keeps its sign; no subnormals are
  // made.
  if (exponent <= 0)
    return sign;
  // 0x7BFF is the largest finite half, 65504, so large values do not turn into infinity.
  if (exponent >= 31)
    return static_cast<std::uint16_t>(sign | 0x7BFF);
  // Keeps the top 10 of the 23 fraction bits. For 1.5 the exponent is 15 and the fraction 0x200,
  // which gives 0x3E00.
  return static_cast<std::uint16_t>(sign | (exponent << 10) | ((bits >> 13) & 0x3FF));
}

// Small elements, nonzero and in range as indices of any extent of 2 or more.
void fillElements(unsigned char *data, std::size_t bytes, const TensorSpec &tensor) {
  // Given bytes win over every other setting and repeat until the buffer is full.
  if (!tensor.bytes.empty()) {
    for (std::size_t b = 0; b < bytes; ++b)
      data[b] = tensor.bytes[b % tensor.bytes.size()];
    return;
  }
  const long width = elementWidth(tensor.type);
  // Whole elements only; bytes left over at the end of a shortened buffer stay as they were.
  const std::size_t count = bytes / static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char *element = data + i * static_cast<std::size_t>(width);
    const bool floating = kxtl::isFloatType(tensor.type);
    // A fill comes before given values, and given values before the default pattern. Values repeat
    // when there are fewer of them than elements.
    const bool given = !tensor.filled && !tensor.values.empty();
    const double value = given ? tensor.values[i % tensor.values.size()] : 0;
    // By default the real elements run 0.5, 0.75, 1.0 and start over.
    const double real = tensor.filled ? tensor.fillFloat : given ? value : 0.5 + static_cast<double>(i % 3) * 0.25;
    const std::int64_t integer = tensor.filled ? tensor.fillInteger
                                 : given       ? static_cast<std::int64_t>(value)
                                               : static_cast<std::int64_t>(i % 2);
    if (floating && tensor.type == ElementType::f32) {
      const float value = static_cast<float>(real);
      std::memcpy(element, &value, 4);
    } else if (floating && tensor.type == ElementType::f64) {
      std::memcpy(element, &real, 8);
    } else if (floating && width == 2 && !tensor.filled && !given) {
      // 0.5 and 0.75 in half precision and bfloat16 alike are not needed
      // exactly: any small normal value does.
      const std::uint16_t half = tensor.type == ElementType::f16 ? 0x3800 : 0x3F00;
      std::memcpy(element, &half, 2);
    } else if (floating && width == 2 && given && std::isfinite(real)) {
      const std::uint16_t half = halfBits(static_cast<float>(real), tensor.type == ElementType::f16);
      std::memcpy(element, &half, 2);
    } else if (floating && width == 2) {
      // halfBits takes finite values, so NaN and infinity get their patterns here: 0x7E00 and
      // 0x7C00 in half precision, 0x7FC0 and 0x7F80 in bfloat16, with the top bit set for negative
      // infinity.
      std::uint16_t half = 0;
      if (std::isnan(real))
        half = tensor.type == ElementType::f16 ? 0x7E00 : 0x7FC0;
      else if (std::isinf(real))
        half =
            static_cast<std::uint16_t>((tensor.type == ElementType::f16 ? 0x7C00 : 0x7F80) | (real < 0 ? 0x8000 : 0));
      std::memcpy(element, &half, 2);
    } else if (floating) {
      const float value = static_cast<float>(real);
      std::memcpy(element, &value, std::min<std::size_t>(4, static_cast<std::size_t>(width)));
    } else {
      // Copies the low bytes on a little-endian host, which hold the value in the narrower type.
      // An element wider than 8 bytes keeps its remaining bytes.
      std::memcpy(element, &integer, std::min<std::size_t>(8, static_cast<std::size_t>(width)));
    }
  }
}

// The bytes of a buffer that the elements of a view with gaps between them
// cover, the view starting at offset (the bytes before it are left to the
// view too); empty where every byte may be an element's (packed strides),
// or where the view is not one a walk can list (a step below the element's
// width, more than a million elements, past the buffer).
std::vector<bool> coveredBytes(const TensorSpec &tensor, std::size_t offset, std::size_t size) {
  if (tensor.strides.empty() || tensor.strides.size() != tensor.shape.size() || !tensor.statedShape.empty() ||
      tensor.nullData)
    return {};
  const long width = elementWidth(tensor.type);
  std::size_t count = 1;
  for (std::size_t d = 0; d < tensor.shape.size(); ++d) {
    if (tensor.shape[d] <= 0)
      return {};
    // An axis of extent 1 is not stepped along, so its stride may be anything.
    if (tensor.shape[d] > 1 && tensor.strides[d] < width)
      return {};
    count *= static_cast<std::size_t>(tensor.shape[d]);
    if (count > (std::size_t{1} << 20))
      return {};
  }
  // A view that does not fit the buffer has elements outside it, so no map is made and the gaps go
  // unchecked.
  if (offset + viewBytes(tensor) > size || viewBytes(tensor) >= byteCap)
    return {};
  // f32 [2, 2] with strides 16, 4 at offset 0 covers bytes 0 to 7 and 16 to 23; bytes 8 to 15 stay
  // false and must not change during the call.
  std::vector<bool> covered(size, false);
  std::fill(covered.begin(), covered.begin() + static_cast<std::ptrdiff_t>(offset), true);
  markElementBytes(tensor, offset, covered);
  return covered;
}

} // namespace

// Fills value with a tensor descriptor and makes the buffers it points to. With shapeOnly there is
// no data buffer; with shared the data lies sharedOffset bytes into that buffer, which the caller
// has already filled. lastView is left at the bytes the view covers.
void HostCall::buildTensor(Value &value, const TensorSpec &tensor, std::string name, bool input, bool shapeOnly,
                           Buffer *shared, std::int64_t sharedOffset) {
  // The extent and stride arrays a host owns, with room for the largest rank.
  Buffer &shape = newBuffer(name + " extents", descriptorRoom * sizeof(long), input);
  Buffer &strides = newBuffer(name + " strides", descriptorRoom * sizeof(long), input);
  if (!input) {
    shape.writable.push_back({0, shape.size});
    strides.writable.push_back({0, strides.size});
  }
  // The kernel is told the dynamic shape if there is one, else the stated shape, else the real
  // one. The buffer is sized by the real shape, so the two can disagree on purpose.
  const std::vector<long> &stated = !tensor.dynamicShape.empty() ? tensor.dynamicShape
                                    : tensor.statedShape.empty() ? tensor.shape
                                                                 : tensor.statedShape;
  // Limits what is written into the arrays; the descriptor further down still carries the full
  // rank.
  const std::size_t rank = std::min(stated.size(), descriptorRoom);
  // A stated shape gets packed strides of its own; otherwise the given strides apply, or those
  // packed from the real shape.
  const std::vector<long> stepBytes = !tensor.statedShape.empty() ? packedStrides(tensor.type, stated)
                                      : tensor.strides.empty()    ? packedStrides(tensor.type, tensor.shape)
                                                                  : tensor.strides;
  // Extents and strides past the rank read as zero.
  std::memset(shape.data(), 0, shape.size);
  std::memset(strides.data(), 0, strides.size);
  for (std::size_t d = 0; d < rank; ++d) {
    std::memcpy(shape.data() + d * sizeof(long), &stated[d], sizeof(long));
    const long stride = d < stepBytes.size() ? stepBytes[d] : 0;
    std::memcpy(strides.data() + d * sizeof(long), &stride, sizeof(long));
  }
  unsigned char *data = nullptr;
  std::uint64_t byteSize = 0;
  const std::uint64_t needed = viewBytes(tensor);
  if (!shapeOnly) {
    if (shared != nullptr) {
      data = shared->data() + sharedOffset;
      // What remains of the shared buffer from the view's start, which can be more than this view
      // needs.
      byteSize = shared->size - static_cast<std::size_t>(sharedOffset);
      // Allows changes from the view's start to the end of the buffer. Where the buffer belongs to
      // an input, this keeps damage from reporting the output's own writes.
      if (!input)
        shared->writable.push_back({static_cast<std::size_t>(sharedOffset), shared->size});
    } else {
      // Without the offset; the buffer gets dataOffset more bytes in front, and byteSize counts
      // from the data pointer on.
      const std::uint64_t bytes = storageBytes(tensor);
      Buffer &buffer =
          newBuffer(name, static_cast<std::size_t>(bytes + static_cast<std::uint64_t>(tensor.dataOffset)), input,
                    tensor.alignment != 0 ? tensor.alignment : static_cast<std::size_t>(elementWidth(tensor.type)));
      data = buffer.data() + tensor.dataOffset;
      byteSize = bytes;
      if (input)
        fillElements(data, bytes, tensor);
      else
        std::memset(data, tensor.outputFill, bytes);
      if (!input) {
        buffer.writable.push_back({0, buffer.size});
        // Gaps are mapped only for an output with a buffer of its own; in a shared one they may
        // hold another tensor's elements.
        buffer.covered = coveredBytes(tensor, static_cast<std::size_t>(tensor.dataOffset), buffer.size);
        buffer.fill = tensor.outputFill;
      }
    }
    // The buffer exists all the same and byteSize keeps its value; only the pointer is withheld.
    if (tensor.nullData)
      data = nullptr;
  }
  // The smaller of need and storage, so that reading the output back stays inside a buffer that
  // was made short.
  lastView = {data, data == nullptr ? 0 : static_cast<std::size_t>(std::min(needed, byteSize))};
  value = host::tagged(TypeTag::Tensor);
  // A type code given in the spec replaces the type's own, so the descriptor can carry a code that
  // no ElementType names.
  value.payload[ude::descriptor::elementType] =
      tensor.typeCode != 0 ? tensor.typeCode : kxtl::getElementTypeCode(tensor.type);
  value.payload[ude::descriptor::rank] = stated.size();
  value.payload[ude::descriptor::shape] = tensor.nullShape ? 0 : host::word(shape.data());
  value.payload[ude::descriptor::strides] = tensor.nullStrides ? 0 : host::word(strides.data());
  value.payload[ude::descriptor::data] = host::word(data);
  value.payload[ude::descriptor::byteSize] = byteSize;
}

void HostCall::buildArg(Value &value, const ArgSpec &arg, const std::string &name, bool input, bool shapeOnly,
                        ElementType preset) {
  switch (arg.tag) {
  case TypeTag::Tensor: {
    // A config call's output: it has the preset type and no data, and rank 0 unless the spec asks
    // for its extents to be handed over.
    if (shapeOnly) {
      TensorSpec asked;
      asked.type = preset;
      if (arg.extentsForConfig)
        asked.shape = arg.tensor.shape;
      buildTensor(value, asked, name, input, true, nullptr, 0);
    } else {
      buildTensor(value, arg.tensor, name, input, false, nullptr, 0);
    }
    return;
  }
  case TypeTag::TensorArray: {
    // Room for one record even when the list is empty, so the pointer still leads to guarded
    // memory.
    Buffer &records = newBuffer(name + " records", std::max<std::size_t>(1, arg.tensors.size()) * sizeof(Value), input);
    for (std::size_t i = 0; i < arg.tensors.size(); ++i) {
      Value element;
      buildTensor(element, arg.tensors[i], fmt::format("{}[{}]", name, i), input, false, nullptr, 0);
      // Each descriptor is built apart and then copied in, so the records lie in guarded memory
      // like other arguments.
      std::memcpy(records.data() + i * sizeof(Value), &element, sizeof(Value));
    }
    // An overridden length or null pointer changes what the kernel is told; the buffer keeps its
    // real size, so a read past it can reach the guards or the page.
    value = host::tensorList(arg.nullPointer ? nullptr : reinterpret_cast<Value *>(records.data()),
                             arg.lengthOverridden ? arg.length : arg.tensors.size());
    return;
  }
  case TypeTag::Str: {
    // Sized to the characters alone: there is no terminating zero, and the length travels in the
    // value.
    Buffer &text = newBuffer(name, std::max<std::size_t>(1, arg.text.size()), input);
    std::memcpy(text.data(), arg.text.data(), arg.text.size());
    value = host::bytes(TypeTag::Str, arg.nullPointer ? nullptr : text.data(),
                        arg.lengthOverridden ? arg.length : arg.text.size());
    return;
  }
  case TypeTag::Int64Array:
  case TypeTag::DoubleArray:
  case TypeTag::FloatArray: {
    const std::size_t width = arg.tag == TypeTag::FloatArray ? 4 : 8;
    Buffer &elements = newBuffer(name, std::max<std::size_t>(1, arg.words.size()) * width, input);
    for (std::size_t i = 0; i < arg.words.size(); ++i)
      std::memcpy(elements.data() + i * width, &arg.words[i], width);
    // The length here is in bytes, while a tensor list counts its elements.
    value = host::bytes(arg.tag, arg.nullPointer ? nullptr : elements.data(),
                        arg.lengthOverridden ? arg.length : arg.words.size() * width);
    return;
  }
  case TypeTag::Ptr:
    // A pointer that does not lead to a tensor is passed as its plain bits, like the scalars.
    if (arg.pointsAtTensor) {
      buildPointedTensor(value, arg.tensor, name, input);
      return;
    }
    [[fallthrough]];
  default:
    value = host::tagged(arg.tag);
    value.payload[0] = arg.bits;
    return;
  }
}

// The host's own tensor over its buffer: the view its TensorSpec describes, whether
// or not it fits the storage.
void HostCall::buildPointedTensor(Value &value, const TensorSpec &tensor, std::string name, bool input) {
  // Here the kernel gets a pointer to a Tensor object instead of a descriptor. An output's bytes
  // stay zero, as the new mapping left them.
  const std::uint64_t needed = viewBytes(tensor);
  const std::uint64_t bytes = storageBytes(tensor);
  const std::size_t storageLength = static_cast<std::size_t>(bytes + static_cast<std::uint64_t>(tensor.dataOffset));
  Buffer &buffer = newBuffer(name, storageLength, input, static_cast<std::size_t>(elementWidth(tensor.type)));
  if (input)
    fillElements(buffer.data() + tensor.dataOffset, bytes, tensor);
  else
    buffer.writable.push_back({0, buffer.size});
  auto pointed = std::make_unique<kxtl::Tensor>();
  pointed->type = tensor.type;
  // Axes past maxRank are dropped, since the object has no room for them.
  pointed->rank = static_cast<std::int64_t>(std::min<std::size_t>(tensor.shape.size(), kxtl::Tensor::maxRank));
  const std::vector<long> strides = tensor.strides.empty() ? packedStrides(tensor.type, tensor.shape) : tensor.strides;
  for (std::int64_t d = 0; d < pointed->rank; ++d) {
    pointed->shape[d] = tensor.shape[static_cast<std::size_t>(d)];
    pointed->strides[d] = static_cast<std::size_t>(d) < strides.size() ? strides[static_cast<std::size_t>(d)] : 0;
  }
  // The storage starts at the buffer's start, so the tensor itself has to carry the offset.
  pointed->offset = tensor.dataOffset;
  pointed->storage = kxtl::Storage::createExternal(
      ude::MutableArrayRef<char>(reinterpret_cast<char *>(buffer.data()), storageLength), kxtl::hostDevice, 0);
  // The object lives on the heap and pointedTensors takes it over below; moving its owner does not
  // move it, so this address stays good as long as the HostCall does.
  value = host::pointerTo(pointed.get());
  lastView = {buffer.data() + tensor.dataOffset, static_cast<std::size_t>(std::min(needed, bytes))};
  pointedTensors.push_back(std::move(pointed));
}

HostCall::HostCall(const CallSpec &spec, bool forConfig)
    : outputValues(spec.outputs.size()), inputValues(spec.inputs.size()), passOutputs(spec.passOutputs),
      passInputs(spec.passInputs) {
  // Inputs first: an output may lie in an input's buffer, which is then as
  // long as both views need, the input's view holding its values.
  std::vector<Buffer *> inputBuffers(spec.inputs.size(), nullptr);
  std::vector<std::uint64_t> inputStarts(spec.inputs.size(), 0);
  for (std::size_t i = 0; i < spec.inputs.size(); ++i) {
    const ArgSpec &arg = spec.inputs[i];
    const std::string name = fmt::format("input {}", i);
    // Only plain tensor inputs can have an output laid over them.
    if (arg.tag != TypeTag::Tensor) {
      buildArg(inputValues[i], arg, name, true, false, ElementType::invalid);
      continue;
    }
    const std::uint64_t inputBytes = viewBytes(arg.tensor);
    std::uint64_t start = 0;
    std::uint64_t end = inputBytes;
    bool sharedByOutput = false;
    // shareWith numbers the outputs first and the inputs after them, so input i is outputs.size()
    // + i. start becomes the furthest any output reaches back before the input.
    for (const ArgSpec &output : spec.outputs)
      if (output.tag == TypeTag::Tensor && output.tensor.shareWith == static_cast<int>(spec.outputs.size() + i)) {
        sharedByOutput = true;
        if (output.tensor.shareOffset < 0)
          start = std::max(start, static_cast<std::uint64_t>(-output.tensor.shareOffset));
      }
    // For an input and an output of 64 bytes each at offset -16, start is 16 and end is 80. A
    // negative offset wraps when made unsigned, but adding start, which is at least as large,
    // wraps it back.
    for (const ArgSpec &output : spec.outputs)
      if (output.tag == TypeTag::Tensor && output.tensor.shareWith == static_cast<int>(spec.outputs.size() + i))
        end = std::max({end, start + inputBytes,
                        start + static_cast<std::uint64_t>(output.tensor.shareOffset) + viewBytes(output.tensor)});
    // Without a shared buffer inputBuffers stays null at i, and the outputs that name this input
    // get buffers of their own.
    if (!sharedByOutput || forConfig || end > largestBuffer) {
      buildArg(inputValues[i], arg, name, true, false, ElementType::invalid);
      continue;
    }
    Buffer &buffer = newBuffer(name, static_cast<std::size_t>(end), true,
                               static_cast<std::size_t>(elementWidth(arg.tensor.type)));
    // The bytes outside the input's view get its fill value, then the elements go in. This must
    // happen here, as buildTensor does not fill a shared buffer.
    std::memset(buffer.data(), arg.tensor.outputFill, buffer.size);
    fillElements(buffer.data() + start, inputBytes, arg.tensor);
    buildTensor(inputValues[i], arg.tensor, name, true, false, &buffer, static_cast<std::int64_t>(start));
    inputBuffers[i] = &buffer;
    inputStarts[i] = start;
  }
  // An output that other outputs lie over gets one buffer as long as all
  // their views need, filled as its own would be.
  const std::size_t outputCount = spec.outputs.size();
  // Other outputs hold the numbers 0 to outputCount - 1; a negative number shares nothing.
  auto overOutput = [outputCount](const ArgSpec &arg) {
    return arg.tag == TypeTag::Tensor && arg.tensor.shareWith >= 0 &&
           static_cast<std::size_t>(arg.tensor.shareWith) < outputCount;
  };
  std::vector<Buffer *> outputBuffers(outputCount, nullptr);
  std::vector<std::uint64_t> outputStarts(outputCount, 0);
  for (std::size_t a = 0; a < outputCount && !forConfig; ++a) {
    const ArgSpec &host = spec.outputs[a];
    // An output that lies over another cannot be a host itself, so chains of sharing are not
    // followed.
    if (host.tag != TypeTag::Tensor || host.tensor.nullData || overOutput(host))
      continue;
    std::uint64_t start = 0;
    bool shared = false;
    for (const ArgSpec &other : spec.outputs)
      if (overOutput(other) && static_cast<std::size_t>(other.tensor.shareWith) == a) {
        shared = true;
        if (other.tensor.shareOffset < 0)
          start = std::max(start, static_cast<std::uint64_t>(-other.tensor.shareOffset));
      }
    if (!shared)
      continue;
    std::uint64_t end = start + viewBytes(host.tensor);
    for (const ArgSpec &other : spec.outputs)
      if (overOutput(other) && static_cast<std::size_t>(other.tensor.shareWith) == a)
        end = std::max(end, start + static_cast<std::uint64_t>(other.tensor.shareOffset) + viewBytes(other.tensor));
    // Too long to allocate: the outputs then get separate buffers in the loop below.
    if (end > largestBuffer)
      continue;
    // covered stays empty for this buffer, so damage does not look for changed gaps between views
    // that may interleave.
    Buffer &buffer = newBuffer(fmt::format("output {}", a), static_cast<std::size_t>(end), false,
                               static_cast<std::size_t>(elementWidth(host.tensor.type)));
    std::memset(buffer.data(), host.tensor.outputFill, buffer.size);
    outputBuffers[a] = &buffer;
    outputStarts[a] = start;
  }
  for (std::size_t o = 0; o < outputCount; ++o) {
    const ArgSpec &arg = spec.outputs[o];
    const std::string name = fmt::format("output {}", o);
    outputNames.push_back(name);
    // Arguments that are not tensors leave lastView alone; without the reset they would inherit
    // the view of the output before.
    lastView = {nullptr, 0};
    // Negative unless the output names an input.
    const int shared = arg.tensor.shareWith - static_cast<int>(outputCount);
    const std::size_t hostOutput = overOutput(arg) ? static_cast<std::size_t>(arg.tensor.shareWith) : o;
    // Tried in order: an input's buffer, a buffer shared among outputs, then one of its own. The
    // last also takes the outputs whose shared buffer was not made.
    if (!forConfig && arg.tag == TypeTag::Tensor && shared >= 0 && inputBuffers[static_cast<std::size_t>(shared)]) {
      const auto at = static_cast<std::size_t>(shared);
      buildTensor(outputValues[o], arg.tensor, name, false, false, inputBuffers[at],
                  static_cast<std::int64_t>(inputStarts[at]) + arg.tensor.shareOffset);
    } else if (outputBuffers[hostOutput] != nullptr) {
      // The host output starts at start itself; the others are offset from there.
      buildTensor(outputValues[o], arg.tensor, name, false, false, outputBuffers[hostOutput],
                  static_cast<std::int64_t>(outputStarts[hostOutput]) + (hostOutput == o ? 0 : arg.tensor.shareOffset));
    } else {
      const ElementType preset = o < spec.presets.size() ? spec.presets[o] : ElementType::invalid;
      buildArg(outputValues[o], arg, name, false, forConfig, preset);
    }
    outputViews.push_back(lastView);
  }
  // Both copies come last, when the values and bytes are final, and before the kernel can change
  // them.
  inputCopies = inputValues;
  for (auto &buffer : buffers)
    if (buffer->input)
      buffer->original.assign(buffer->data(), buffer->data() + buffer->size);
}

// Defined here because Buffer is complete only in this file, and destroying the list of buffers
// needs the complete type.
HostCall::~HostCall() = default;

HostCall::Passed HostCall::passed() {
  // Exactly as many pointers as are passed: a read past them is the
  // sanitizer's to see.
  Passed lists;
  std::vector<Value *> outputs;
  std::vector<Value *> inputs;
  // passOutputs and passInputs can be smaller than what was built, so a kernel can be called with
  // too few arguments; larger numbers stop at what exists.
  for (std::size_t i = 0; i < passOutputs && i < outputValues.size(); ++i)
    outputs.push_back(&outputValues[i]);
  for (std::size_t i = 0; i < passInputs && i < inputValues.size(); ++i)
    inputs.push_back(&inputValues[i]);
  // Allocates one slot even for an empty list, though the kernel then gets a null pointer and a
  // length of 0.
  lists.outputList.reset(new Value *[std::max<std::size_t>(1, outputs.size())]);
  lists.inputList.reset(new Value *[std::max<std::size_t>(1, inputs.size())]);
  std::copy(outputs.begin(), outputs.end(), lists.outputList.get());
  std::copy(inputs.begin(), inputs.end(), lists.inputList.get());
  // Points into the array that lists owns, so the result must be kept until the call has returned.
  lists.outputs = ude::ArrayRef<Value *>(outputs.empty() ? nullptr : lists.outputList.get(), outputs.size());
  lists.inputs = ude::ArrayRef<Value *>(inputs.empty() ? nullptr : lists.inputList.get(), inputs.size());
  return lists;
}

ude::InvokeResult HostCall::invoke(const ude::Kernel &kernel, bool config) {
  // A named local, so the pointer arrays outlive the call below.
  const Passed lists = passed();
  return config ? kernel.invokeConfig(lists.outputs, lists.inputs) : kernel.invokeImpl(lists.outputs, lists.inputs);
}

// Returns the first damage found, or an empty string. Buffers are checked in the order they were
// made: guards first, then gaps for outputs or contents for inputs; the input values come after
// all buffers.
std::string HostCall::damage() const {
  for (const auto &buffer : buffers) {
    const unsigned char *mapping = buffer->mapping;
    // Runs upward from the far end of the guard, so the message gives the byte furthest from the
    // buffer.
    for (std::size_t i = buffer->start - guardBytes; i < buffer->start; ++i)
      if (mapping[i] != guardByte(i, buffer->index))
        return fmt::format("wrote {} bytes before {}", buffer->start - i, buffer->name);
    // Counts from 0: the byte directly behind the buffer is byte 0 past its end.
    for (std::size_t i = buffer->start + buffer->size; i < buffer->end; ++i)
      if (mapping[i] != guardByte(i, buffer->index))
        return fmt::format("wrote byte {} past the end of {} ({} bytes)", i - buffer->start - buffer->size,
                           buffer->name, buffer->size);
    if (!buffer->input) {
      // An empty map skips the loop. A write that happens to leave the fill value in a gap cannot
      // be seen.
      for (std::size_t i = 0; i < buffer->covered.size(); ++i)
        if (!buffer->covered[i] && buffer->data()[i] != buffer->fill)
          return fmt::format("changed byte {} of {} ({} bytes), between the elements of its view", i, buffer->name,
                             buffer->size);
      continue;
    }
    const unsigned char *data = buffer->data();
    for (std::size_t i = 0; i < buffer->size; ++i) {
      if (data[i] == buffer->original[i])
        continue;
      // Looked up for changed bytes alone, so an untouched input costs one comparison a byte.
      const bool writable = std::any_of(buffer->writable.begin(), buffer->writable.end(),
                                        [i](const auto &range) { return i >= range.first && i < range.second; });
      if (!writable)
        return fmt::format("changed byte {} of {} ({} bytes), outside every output", i, buffer->name, buffer->size);
    }
  }
  // Catches a kernel that writes to an input's descriptor itself, such as its rank or data
  // pointer, which lies outside the guarded buffers.
  for (std::size_t i = 0; i < inputValues.size(); ++i)
    if (std::memcmp(&inputValues[i], &inputCopies[i], sizeof(Value)) != 0)
      return fmt::format("changed the value of input {}", i);
  return {};
}

// One byte string an output, for comparing calls: for a tensor its type word, rank and extents,
// then the bytes of its view. A difference in what was stated therefore counts like one in the
// data.
std::vector<std::vector<unsigned char>> HostCall::outputBytes() const {
  std::vector<std::vector<unsigned char>> outputs;
  for (std::size_t o = 0; o < outputValues.size(); ++o) {
    const Value &value = outputValues[o];
    std::vector<unsigned char> bytes;
    auto append = [&bytes](const void *from, std::size_t count) {
      bytes.insert(bytes.end(), static_cast<const unsigned char *>(from),
                   static_cast<const unsigned char *>(from) + count);
    };
    if (value.tag == TypeTag::Tensor) {
      append(&value.payload[ude::descriptor::elementType], sizeof(std::uint64_t));
      // The kernel may have changed the rank, so it is capped at the room the extent array has.
      const std::uint64_t rank = std::min<std::uint64_t>(value.payload[ude::descriptor::rank], descriptorRoom);
      append(&rank, sizeof rank);
      if (const auto *shape = reinterpret_cast<const long *>(value.payload[ude::descriptor::shape]))
        append(shape, rank * sizeof(long));
    }
    // The view recorded when the output was built, not what the descriptor says now. It spans the
    // gaps between elements too.
    if (o < outputViews.size() && outputViews[o].first != nullptr)
      append(outputViews[o].first, outputViews[o].second);
    outputs.push_back(std::move(bytes));
  }
  return outputs;
}

// One entry an output, empty for one that is no tensor or has no extents, so the positions match
// the outputs.
std::vector<std::vector<long>> HostCall::statedExtents() const {
  std::vector<std::vector<long>> extents;
  for (const Value &value : outputValues) {
    std::vector<long> shape;
    // Only converted here; it is read once the tag shows that the payload is a tensor's.
    const auto *stated = reinterpret_cast<const long *>(value.payload[ude::descriptor::shape]);
    if (value.tag == TypeTag::Tensor && stated != nullptr)
      shape.assign(stated, stated + std::min<std::uint64_t>(value.payload[ude::descriptor::rank], descriptorRoom));
    extents.push_back(std::move(shape));
  }
  return extents;
}

std::vector<ElementType> HostCall::statedTypes() const {
  std::vector<ElementType> types;
  // The type is the low 32 bits of the descriptor's word; an output that is no tensor gives
  // invalid.
  for (const Value &value : outputValues)
    types.push_back(value.tag == TypeTag::Tensor
                        ? static_cast<ElementType>(value.payload[ude::descriptor::elementType] & 0xFFFFFFFFu)
                        : ElementType::invalid);
  return types;
}

// Turns what a config call stated into specs for the real call. On false, outputs may hold the
// tensors before the refused one and should not be used.
bool HostCall::configuredOutputs(std::vector<TensorSpec> &outputs) const {
  outputs.clear();
  for (const Value &value : outputValues) {
    if (value.tag != TypeTag::Tensor)
      return false;
    TensorSpec tensor;
    tensor.type = static_cast<ElementType>(value.payload[ude::descriptor::elementType] & 0xFFFFFFFFu);
    const std::uint64_t rank = value.payload[ude::descriptor::rank];
    // The rank is tested before the extents are read, as their array has room for descriptorRoom
    // of them.
    if (tensor.type == ElementType::invalid || rank > descriptorRoom || kxtl::getElementByteWidth(tensor.type) <= 0)
      return false;
    const long *shape = reinterpret_cast<const long *>(value.payload[ude::descriptor::shape]);
    std::uint64_t elements = 1;
    for (std::uint64_t d = 0; d < rank; ++d) {
      // A negative extent is an upper bound of one the data decides.
      const long extent = shape[d] < 0 && shape[d] > -4096 ? -shape[d] : shape[d];
      // -7 was turned into 7 above; -4096 and below stay negative and are refused here, as are
      // extents over 4096.
      if (extent < 0 || extent > 4096)
        return false;
      tensor.shape.push_back(extent);
      elements *= static_cast<std::uint64_t>(extent);
    }
    // At most 65536 elements: 256 x 256 passes, 257 x 256 does not.
    if (elements > (1u << 16))
      return false;
    outputs.push_back(std::move(tensor));
  }
  return true;
}

// Sets the bytes of every element of the view that starts at start. The tensor needs a stride for
// each axis, since strides are indexed by axis without a check.
void markElementBytes(const TensorSpec &tensor, std::size_t start, std::vector<bool> &bytes) {
  for (long extent : tensor.shape)
    if (extent <= 0)
      return;
  const auto width = static_cast<std::size_t>(elementWidth(tensor.type));
  std::vector<long> index(tensor.shape.size(), 0);
  // Runs once before any index advances, so a tensor of rank 0 marks its one element and stops.
  for (bool more = true; more;) {
    std::size_t at = start;
    for (std::size_t d = 0; d < index.size(); ++d)
      at += static_cast<std::size_t>(index[d] * tensor.strides[d]);
    // Bytes past the end of the map are left out.
    for (std::size_t b = 0; b < width && at + b < bytes.size(); ++b)
      bytes[at + b] = true;
    more = false;
    // Advances the last axis first and carries to the one before it when an axis wraps; more stays
    // false once all have wrapped. Shape [2, 2] with strides 16, 4 visits 0, 4, 16, 20.
    for (std::size_t d = index.size(); d-- > 0 && !more;) {
      more = ++index[d] < tensor.shape[d];
      if (!more)
        index[d] = 0;
    }
  }
}

} // namespace sweep
