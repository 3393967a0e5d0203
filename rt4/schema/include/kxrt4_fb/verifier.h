// Structural verification of FlatBuffers buffers under the runtime's limits,
// with the error kinds, traces and texts that the runtime reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kxrt4_fb/expected.h"
#include "kxrt4_fb/schema_desc.h"

namespace kxrt4_fb {

struct VerifierOptions {
  size_t max_depth = 64;
  size_t max_tables = 1'000'000;
  size_t max_apparent_size = size_t{1} << 31;
  bool ignore_missing_null_terminator = false;
};

struct TraceEntry {
  enum class Kind : uint8_t { VectorElement, TableField, UnionVariant };
  Kind kind;
  size_t index = 0;  // vector element
  std::string name;  // table field or union variant
  size_t position = 0;
};

struct ByteRange {
  size_t start;
  size_t end;
};

class VerificationError {
 public:
  enum class Kind : uint8_t {
    MissingRequiredField,
    InconsistentUnion,
    Utf8Error,
    MissingNullTerminator,
    Unaligned,
    RangeOutOfBounds,
    SignedOffsetOutOfBounds,
    TooManyTables,
    ApparentSizeTooLarge,
    DepthLimitReached,
  };

  static VerificationError MissingRequiredField(std::string field);
  static VerificationError InconsistentUnion(std::string discriminant, std::string value);
  static VerificationError Utf8(ByteRange range, std::string description);
  static VerificationError MissingNullTerminator(ByteRange range);
  static VerificationError Unaligned(size_t position, std::string type_name);
  static VerificationError RangeOutOfBounds(size_t start, size_t end);
  static VerificationError SignedOffsetOutOfBounds(int32_t soffset, size_t position);
  static VerificationError TooManyTables();
  static VerificationError ApparentSizeTooLarge();
  static VerificationError DepthLimitReached();

  Kind kind() const { return kind_; }
  bool HasTrace() const;
  // Innermost entry first.
  const std::vector<TraceEntry>& trace() const { return trace_; }
  void AddTrace(TraceEntry entry);

  const std::string& field() const { return first_name_; }
  const std::string& value_field() const { return second_name_; }
  const std::string& type_name() const { return first_name_; }
  const std::string& utf8_description() const { return second_name_; }
  ByteRange range() const { return range_; }
  size_t position() const { return position_; }
  int32_t soffset() const { return soffset_; }

  std::string FirstLine() const;
  // The first line, a line end, one line per trace entry and a final line
  // end; the limit errors are their first line and its line end.
  std::string Text() const;

 private:
  explicit VerificationError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string first_name_;
  std::string second_name_;
  ByteRange range_{0, 0};
  size_t position_ = 0;
  int32_t soffset_ = 0;
  std::vector<TraceEntry> trace_;
};

// Null on success; a verification allocates only when it fails.
using VerifyStatus = std::unique_ptr<VerificationError>;

// What a successful table visit hands to the checks of the table's fields.
struct VisitedTable {
  size_t table;
  size_t vtable;
  size_t vtable_length;
};

class Verifier {
 public:
  Verifier(std::span<const uint8_t> buffer, const VerifierOptions& options = {});

  std::span<const uint8_t> buffer() const { return buffer_; }
  size_t depth() const { return depth_; }
  size_t table_count() const { return table_count_; }
  size_t apparent_size() const { return apparent_size_; }

  // [position, position + size) inside the buffer; counts size.
  VerifyStatus RangeInBuffer(size_t position, size_t size);
  VerifyStatus IsAligned(size_t position, size_t alignment, const char* type_name);
  // Aligned and inside: the check of one scalar.
  VerifyStatus InBuffer(size_t position, size_t size, const char* type_name);
  // Checks the 4-byte offset at position and gives its target.
  VerifyStatus FollowOffset(size_t position, size_t* target);

  VerifyStatus VisitTable(size_t position, VisitedTable* visited);
  void FinishTable() { --depth_; }
  // Sets *position to 0 when the field is absent.
  VerifyStatus LookupField(const VisitedTable& table, uint16_t vtable_offset, size_t* position);

  // Checks the vector at offset position: its length word and its body of
  // element_size-byte elements; alignment 0 leaves the body unchecked.
  VerifyStatus VectorRange(size_t position, size_t element_size, size_t alignment,
                           const char* type_name, size_t* body, size_t* length);
  VerifyStatus String(size_t position);

  // Table checks driven by a description.
  VerifyStatus Table(const TableDesc& desc, size_t position);
  VerifyStatus TableFields(const TableDesc& desc, const VisitedTable& table);

  // The whole buffer from its root table.
  VerifyStatus Root(const TableDesc& desc, size_t* root_position);

 private:
  VerifyStatus Field(const FieldDesc& field, size_t position);
  VerifyStatus UnionPair(const VisitedTable& table, const FieldDesc& type_field,
                         const FieldDesc& value_field);

  std::span<const uint8_t> buffer_;
  VerifierOptions options_;
  size_t depth_ = 0;
  size_t table_count_ = 0;
  size_t apparent_size_ = 0;
};

// Checks bytes as UTF-8; on failure gives the decoding fault's description.
bool ValidateUtf8(std::span<const uint8_t> bytes, std::string* description);

// A verified buffer and the position of its root table.
struct VerifiedRoot {
  std::span<const uint8_t> buffer;
  size_t root_position;
};

Expected<VerifiedRoot, VerificationError> VerifyBuffer(const TableDesc& root,
                                                       std::span<const uint8_t> buffer,
                                                       const VerifierOptions& options = {});

}  // namespace kxrt4_fb
