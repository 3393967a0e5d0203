#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kxtl/block_layout.h"
#include "kxtl/opaque_dispatch.h"
#include "tensor_test_support.h"

// Tensor records a caller may hand the members that take tensors: ranks past
// the fixed arrays, views that reach past their Storage's bytes, Storages
// without a buffer. Each member stops with a trap or answers soundly before
// it touches an element.
namespace kxtl {
namespace {

// Exactly 16 bytes on the heap, so that a read or write past them is caught.
struct Bytes {
  std::vector<char> bytes = std::vector<char>(16, 1);
  std::shared_ptr<Storage> storage =
      std::make_shared<Storage>(bytes.data(), bytes.size(), hostDevice, 0, true, false);
};

struct Hostile {
  const char *name;
  std::int64_t rank;
  std::vector<long> shape, strides;
  std::int64_t offset;
  bool nullBuffer = false;
  // Whether the record's view holds data that lies past its bytes (the
  // others have a rank past the arrays or hold no data).
  bool pastItsBytes = false;
  bool rankOutOfRange = false;
};

const Hostile kHostile[] = {
    {"rank -1", -1, {4}, {4}, 0, false, false, true},
    {"rank 12", 12, {1}, {4}, 0, false, false, true},
    {"rank 2^31", std::int64_t{1} << 31, {4}, {4}, 0, false, false, true},
    {"an extent past its bytes", 1, {5}, {4}, 0, false, true},
    {"a stride of 2^62", 1, {2}, {long{1} << 62}, 0, false, true},
    {"the first element past the end", 1, {1}, {4}, 16, false, true},
    {"the first element before the start", 1, {2}, {4}, -4, false, true},
    {"a null buffer beside elements", 1, {4}, {4}, 0, true},
    {"a negative extent", 1, {-1}, {4}, 0},
};

// A record over the bytes (or a Storage of 16 bytes without a buffer), its
// fields set as given.
Tensor recordOver(const Bytes &bytes, std::int64_t rank, const std::vector<long> &shape,
                  const std::vector<long> &strides, ElementType type, std::int64_t offset, bool nullBuffer) {
  Tensor tensor;
  tensor.rank = rank;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    tensor.shape[i] = shape[i];
    tensor.strides[i] = strides[i];
  }
  tensor.type = type;
  tensor.offset = offset;
  tensor.storage = nullBuffer ? std::make_shared<Storage>(nullptr, 16, hostDevice, 0, true, false) : bytes.storage;
  return tensor;
}

Tensor record(const Hostile &hostile, const Bytes &bytes) {
  return recordOver(bytes, hostile.rank, hostile.shape, hostile.strides, ElementType::f32, hostile.offset,
                    hostile.nullBuffer);
}

// Four f32 elements over 16 bytes of its own.
Tensor wellFormed(const Bytes &bytes) { return Tensor({4}, {4}, ElementType::f32, 0, bytes.storage); }

TEST(HostileViewsDeathTest, FillStopsBeforeAnyElementIsTouched) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    const char *const stop = hostile.rankOutOfRange ? "rank out of range when filling tensor"
                             : hostile.pastItsBytes ? "view does not fit its storage when filling tensor"
                                                    : nullptr;
    // As the source of a well-formed tensor of the same extents.
    {
      Bytes own;
      Bytes other;
      Tensor dst = wellFormed(other);
      dst.shape[0] = hostile.shape[0] > 0 && hostile.shape[0] <= 4 ? hostile.shape[0] : 4;
      const Tensor src = record(hostile, own);
      if (stop != nullptr) {
        EXPECT_KXTL_TRAP(dst.fill(src, {}, {}), stop);
      } else {
        // No data: nothing is copied.
        dst.fill(src, {}, {});
        EXPECT_EQ(other.bytes, std::vector<char>(16, 1));
      }
    }
    // As the tensor filled from a well-formed one.
    {
      Bytes own;
      Bytes other;
      Tensor dst = record(hostile, own);
      Tensor src = wellFormed(other);
      src.shape[0] = hostile.shape[0] > 0 && hostile.shape[0] <= 4 ? hostile.shape[0] : 1;
      EXPECT_KXTL_TRAP(dst.fill(src, {}, {}),
                       stop != nullptr ? stop : "end position out of bound when filling tensor");
    }
  }
}

TEST(HostileViews, EqualAnswersWithoutReadingPastTheBytes) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    Bytes own, same;
    // The record and its copy over other bytes of the same values.
    const Tensor tensor = record(hostile, own), copy = record(hostile, same);
    const bool holdsNoData = !hostile.rankOutOfRange && !hostile.pastItsBytes;
    // Two records without data are equal; a record past its rank or its
    // bytes equals nothing, not even itself.
    EXPECT_EQ(Tensor::equal(tensor, copy), holdsNoData);
    EXPECT_EQ(Tensor::equal(copy, tensor), holdsNoData);
    EXPECT_EQ(Tensor::equal(tensor, tensor), holdsNoData);
  }
}

// Both compare addresses alone: a view past its bytes is compared by the
// addresses it reaches, a record past its rank or without data shares none.
TEST(HostileViews, ByteSharingAnswersWithoutReadingPastTheBytes) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    Bytes own;
    Bytes other;
    const Tensor tensor = record(hostile, own);
    const Tensor apart = wellFormed(other);
    // A range of 2^62 bytes may take in the other buffer; its elements do not.
    if (!hostile.pastItsBytes) {
      EXPECT_FALSE(tensor.mayShareBytes(apart));
    }
    EXPECT_FALSE(apart.sharesBytes(tensor));
    const Tensor firstElement({1}, {4}, ElementType::f32, 0, own.storage);
    const bool reachesByteZero = hostile.pastItsBytes && hostile.offset <= 0;
    EXPECT_EQ(tensor.mayShareBytes(firstElement), reachesByteZero);
    EXPECT_EQ(tensor.sharesBytes(firstElement), reachesByteZero);
    EXPECT_EQ(firstElement.sharesBytes(tensor), reachesByteZero);
  }
}

TEST(HostileViewsDeathTest, BlockConversionsStopBeforeAnyElementIsRead) {
  for (const Hostile &hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    Bytes own;
    Tensor tensor = record(hostile, own);
    const std::string stop = hostile.rankOutOfRange
                                 ? "layout conversion of a tensor of rank " + std::to_string(hostile.rank)
                             : hostile.pastItsBytes ? "layout conversion of a view that does not fit its storage"
                                                    : "";
    // Four-byte blocks of the innermost dimension, native opaque8.
    const Block block({{-1, 4}});
    if (!stop.empty()) {
      EXPECT_KXTL_TRAP(block.toNative(tensor), stop);
      tensor.type = ElementType::opaque8;
      tensor.shape[0] *= hostile.rankOutOfRange ? 1 : 4;
      tensor.strides[0] = hostile.strides[0] == 4 ? 1 : tensor.strides[0];
      EXPECT_KXTL_TRAP(block.fromNative(tensor), stop);
    } else {
      EXPECT_KXTL_TRAP(block.toNative(tensor), "layout conversion of a tensor without data");
    }
  }
}

// The members whose only tensor is the record itself, given rank-2 records
// (or as named) over 16 bytes.
enum class Fault { rank, width, bytes, none };

struct MemberRecord {
  const char *name;
  std::int64_t rank;
  std::vector<long> shape, strides;
  ElementType type;
  std::int64_t offset;
  Fault fault;
  bool holdsData = true;
  bool nullBuffer = false;
  // The innermost dimension is not packed: reinterpret copies the elements.
  bool innerStrided = false;
};

const ElementType kThreeBytes = static_cast<ElementType>(0x303C8);
const ElementType kTwoTo40Bytes = static_cast<ElementType>((std::uint64_t{1} << 56) | 0x102);
const std::vector<long> kOnes(11, 1), kFours(11, 4);

const MemberRecord kMemberRecords[] = {
    {"rank -1", -1, {1}, {4}, ElementType::f32, 0, Fault::rank, false},
    {"rank 12", 12, kOnes, kFours, ElementType::f32, 0, Fault::rank, false},
    {"rank 2^31", std::int64_t{1} << 31, {1}, {4}, ElementType::f32, 0, Fault::rank, false},
    {"[2, 5] past its bytes", 2, {2, 5}, {20, 4}, ElementType::f32, 0, Fault::bytes},
    {"a stride of 2^62", 2, {2, 2}, {long{1} << 62, 4}, ElementType::f32, 0, Fault::bytes},
    {"the first element past the end", 2, {1, 2}, {8, 4}, ElementType::f32, 16, Fault::bytes},
    {"the first element before the start", 2, {1, 2}, {8, 4}, ElementType::f32, -8, Fault::bytes},
    {"an inner stride of 8 past its bytes", 2, {2, 2}, {4, 8}, ElementType::f32, 4, Fault::bytes, true, false, true},
    {"a [2, 2] view of 3-byte elements", 2, {2, 2}, {6, 3}, kThreeBytes, 0, Fault::width},
    {"a rank-0 view of 2^40-byte elements", 0, {}, {}, kTwoTo40Bytes, 0, Fault::width},
    {"an inner stride of 8 within its bytes", 2, {2, 2}, {4, 8}, ElementType::f32, 0, Fault::none, true, false, true},
    {"a null buffer beside elements", 2, {2, 2}, {8, 4}, ElementType::f32, 0, Fault::none, false, true},
    {"a negative extent", 2, {-1, 2}, {8, 4}, ElementType::f32, 0, Fault::none, false},
};

Tensor memberRecord(const MemberRecord &given, const Bytes &bytes) {
  return recordOver(bytes, given.rank, given.shape, given.strides, given.type, given.offset, given.nullBuffer);
}

TEST(HostileViews, QueriesAnswerWithoutReadingPastTheArrays) {
  for (const MemberRecord &given : kMemberRecords) {
    SCOPED_TRACE(given.name);
    Bytes own;
    const Tensor tensor = memberRecord(given, own);
    EXPECT_EQ(tensor.hasData(), given.holdsData);
    if (given.fault == Fault::rank) {
      // Past the arrays there is no layout to be contiguous or to overlap.
      for (std::int64_t from : {0, -1, 11})
        EXPECT_FALSE(tensor.isContiguous(from)) << from;
      EXPECT_FALSE(tensor.isOverlapped());
    } else {
      // Answered from the arrays alone, which the sanitizers watch.
      for (std::int64_t from : {0, -1, 11})
        (void)tensor.isContiguous(from);
      (void)tensor.isOverlapped();
    }
  }
}

// The rank, or for a member that reads elements the width and the view's
// fit, stops it with its message; any other record is answered, by a
// return or the member's own message, never by a fault or an exception.
struct Member {
  const char *name;
  // "rank out of range when <doing>".
  const char *doing;
  bool (*readsElements)(const MemberRecord &);
  std::function<void(const Tensor &)> call;
  // What it says of a width no kernel moves, when not the common text.
  const char *widthStop = nullptr;
};

bool always(const MemberRecord &) { return true; }
bool never(const MemberRecord &) { return false; }
bool whenInnerStrided(const MemberRecord &given) { return given.innerStrided; }
// The typed span of any width: only a view past the bytes stops it (a width
// no kernel moves is answered by its span's fit).
bool unlessWidth(const MemberRecord &given) { return given.fault != Fault::width; }

const Member kMembers[] = {
    {"serialize", "serializing tensor", always, [](const Tensor &t) { delete[] t.serialize().first; }},
    {"cast", "casting tensor", always, [](const Tensor &t) { (void)t.cast(ElementType::si32); },
     "unknown element type: unreachable"},
    {"expandZeros", "expanding tensor", always, [](const Tensor &t) { (void)t.expandZeros({3, 6}); }},
    {"reinterpret as si8", "reinterpreting tensor", whenInnerStrided,
     [](const Tensor &t) { (void)t.reinterpret(ElementType::si8); }},
    {"reinterpret as f64", "reinterpreting tensor", whenInnerStrided,
     [](const Tensor &t) { (void)t.reinterpret(ElementType::f64); }},
    {"crop", "cropping tensor", never, [](const Tensor &t) { (void)t.crop({1, 1}, {0, 0}, {1, 1}); }},
    {"getSubTensor(prefix)", "taking a sub-tensor", never, [](const Tensor &t) { (void)t.getSubTensor({0}); }},
    {"getSubTensor(index)", "taking a sub-tensor", never, [](const Tensor &t) { (void)t.getSubTensor(0); }},
    {"getSubTensor(index, index)", "taking a sub-tensor", never, [](const Tensor &t) { (void)t.getSubTensor(0, 0); }},
    {"permute", "permuting tensor", never, [](const Tensor &t) { (void)t.permute({1, 0}); }},
    {"unsqueeze", "unsqueezing tensor", never, [](const Tensor &t) { (void)t.unsqueeze(0); }},
    // The inline and template members of the installed header.
    {"getShape", "reading tensor extents", never, [](const Tensor &t) { (void)t.getShape().vec(); }},
    {"getStrides", "reading tensor extents", never, [](const Tensor &t) { (void)t.getStrides().vec(); }},
    {"getData<float>", "reading tensor data", unlessWidth,
     [](const Tensor &t) {
       for (const float value : t.getData<float>())
         (void)value;
     }},
    {"getMutableData<float>", "reading tensor data", unlessWidth,
     [](const Tensor &t) {
       for (float &value : t.getMutableData<float>())
         value = 0;
     }},
    {"getData<double>", "reading tensor data", unlessWidth,
     [](const Tensor &t) {
       for (const double value : t.getData<double>())
         (void)value;
     }},
    {"getRef<float, 1, false>", "reading tensor data", unlessWidth,
     [](const Tensor &t) {
       const auto ref = t.getRef<float, 1, false>({0});
       (void)ref.data.size();
     }},
    {"getMutableRef<float, 2, false>", "reading tensor data", unlessWidth,
     [](const Tensor &t) {
       const auto ref = t.getMutableRef<float, 2, false>();
       (void)ref.data.size();
     }},
};

// Exit 0 after a return, or the trap of a message the member logged.
bool answered(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTRAP);
}

TEST(HostileViewsDeathTest, MembersStopOnARecordTheyCannotUse) {
  for (const Member &member : kMembers)
    for (const MemberRecord &given : kMemberRecords) {
      SCOPED_TRACE(std::string(member.name) + " of " + given.name);
      Bytes own;
      const Tensor tensor = memberRecord(given, own);
      const bool reads = member.readsElements(given);
      if (given.fault == Fault::rank) {
        EXPECT_KXTL_TRAP(member.call(tensor), std::string("rank out of range when ") + member.doing);
      } else if (reads && given.fault == Fault::width) {
        const std::string stop = member.widthStop != nullptr
                                     ? std::string(member.widthStop)
                                     : *unmovableElementType(given.type) + ", when " + member.doing;
        EXPECT_KXTL_TRAP(member.call(tensor), stop);
      } else if (reads && given.fault == Fault::bytes) {
        EXPECT_KXTL_TRAP(member.call(tensor), std::string("view does not fit its storage when ") + member.doing);
      } else {
        EXPECT_EXIT(
            {
              test::prepareTrapChild();
              member.call(tensor);
              std::_Exit(0);
            },
            answered, "");
      }
    }
}

// The typed span of a view that reaches past its Storage's bytes, or holds
// no bytes, or of elements wider than the view's own past them, is never
// handed out; a reference's prefix lies inside the shape.
TEST(HostileViewsDeathTest, TypedSpansFitTheViewToItsStorage) {
  const char *const stop = "view does not fit its storage when reading tensor data";
  std::vector<char> twenty(20, 1);
  const Tensor pastTwenty({2, 3}, {12, 4}, ElementType::f32, 0,
                          std::make_shared<Storage>(twenty.data(), twenty.size(), hostDevice, 0, true, false));
  EXPECT_KXTL_TRAP((void)pastTwenty.getData<float>(), stop);
  Bytes own;
  const Tensor overNone({2, 3}, {12, 4}, ElementType::f32, 0,
                        std::make_shared<Storage>(own.bytes.data(), 0, hostDevice, 0, true, false));
  EXPECT_KXTL_TRAP((void)overNone.getData<float>(), stop);
  const Tensor farRow({2, 3}, {long{1} << 62, 4}, ElementType::f32, 0, own.storage);
  EXPECT_KXTL_TRAP((void)farRow.getMutableData<float>(), stop);
  // Four floats fit the 16 bytes; four doubles of the same count do not.
  const Tensor four({4}, {4}, ElementType::f32, 0, own.storage);
  EXPECT_EQ(four.getData<float>().size(), 4u);
  EXPECT_KXTL_TRAP((void)four.getData<double>(), stop);
  // A view with negative strides fits by its lowest and highest element.
  const Tensor backwards({4}, {-4}, ElementType::f32, 12, own.storage);
  EXPECT_EQ(backwards.getData<float>().data(), reinterpret_cast<const float *>(own.bytes.data() + 12));
  // A reference at a coordinate inside the shape, and outside it.
  const Tensor rows({2, 2}, {8, 4}, ElementType::f32, 0, own.storage);
  const auto row = [&rows](long index) { return rows.getRef<float, 1, false>({index}).data.data(); };
  const auto mutableRow = [&rows](long index) { return rows.getMutableRef<float, 1, false>({index}).data.data(); };
  EXPECT_EQ(row(1), reinterpret_cast<const float *>(own.bytes.data() + 8));
  EXPECT_KXTL_TRAP((void)row(2), "reference prefix outside the shape when reading tensor data");
  EXPECT_KXTL_TRAP((void)mutableRow(-1), "reference prefix outside the shape when reading tensor data");
}

// Rescaling the innermost dimension of a view without data, which is not
// copied, would wrap its extent or stride.
TEST(HostileViewsDeathTest, ReinterpretStopsWhereTheInnermostDimensionLeaves64Bits) {
  const char *const stop = "innermost dimension past 64 bits when reinterpreting tensor";
  const Tensor longRow({long{1} << 62}, {4}, ElementType::f32, 0, nullptr);
  EXPECT_KXTL_TRAP((void)longRow.reinterpret(ElementType::si8), stop);
  const Tensor farColumn({2, 1}, {4, long{1} << 62}, ElementType::f32, 0, nullptr);
  EXPECT_KXTL_TRAP((void)farColumn.reinterpret(ElementType::f64), stop);
}

// Elements over no bytes: a cast would hand back uninitialised ones.
TEST(HostileViewsDeathTest, CastOfElementsWithoutBytesStops) {
  for (const bool nullBuffer : {false, true}) {
    Tensor shape = allocateContiguousTensor({2, 2}, ElementType::f32);
    shape.storage = nullBuffer ? std::make_shared<Storage>(nullptr, 16, hostDevice, 0, true, false) : nullptr;
    EXPECT_KXTL_TRAP((void)shape.cast(ElementType::si32), "casting a tensor without data");
  }
  // No elements: nothing to read, a cast of nothing.
  Tensor empty = allocateContiguousTensor({0, 2}, ElementType::f32);
  empty.storage = nullptr;
  EXPECT_EQ(empty.cast(ElementType::si32).getShape().vec(), (std::vector<long>{0, 2}));
}

} // namespace
} // namespace kxtl
