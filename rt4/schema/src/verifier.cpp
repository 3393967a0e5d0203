#include "kxrt4_fb/verifier.h"

#include <string>
#include <utility>

#include "kxrt4_fb/bytes.h"

namespace kxrt4_fb {

namespace {

VerifyStatus Fail(VerificationError error) {
  return std::make_unique<VerificationError>(std::move(error));
}

VerifyStatus WithField(VerifyStatus status, const char* name, size_t position) {
  if (status) {
    status->AddTrace({TraceEntry::Kind::TableField, 0, name, position});
  }
  return status;
}

}  // namespace

// --- errors ---------------------------------------------------------------

VerificationError VerificationError::MissingRequiredField(std::string field) {
  VerificationError error(Kind::MissingRequiredField);
  error.first_name_ = std::move(field);
  return error;
}

VerificationError VerificationError::InconsistentUnion(std::string discriminant,
                                                       std::string value) {
  VerificationError error(Kind::InconsistentUnion);
  error.first_name_ = std::move(discriminant);
  error.second_name_ = std::move(value);
  return error;
}

VerificationError VerificationError::Utf8(ByteRange range, std::string description) {
  VerificationError error(Kind::Utf8Error);
  error.range_ = range;
  error.second_name_ = std::move(description);
  return error;
}

VerificationError VerificationError::MissingNullTerminator(ByteRange range) {
  VerificationError error(Kind::MissingNullTerminator);
  error.range_ = range;
  return error;
}

VerificationError VerificationError::Unaligned(size_t position, std::string type_name) {
  VerificationError error(Kind::Unaligned);
  error.position_ = position;
  error.first_name_ = std::move(type_name);
  return error;
}

VerificationError VerificationError::RangeOutOfBounds(size_t start, size_t end) {
  VerificationError error(Kind::RangeOutOfBounds);
  error.range_ = {start, end};
  return error;
}

VerificationError VerificationError::SignedOffsetOutOfBounds(int32_t soffset, size_t position) {
  VerificationError error(Kind::SignedOffsetOutOfBounds);
  error.soffset_ = soffset;
  error.position_ = position;
  return error;
}

VerificationError VerificationError::TooManyTables() {
  return VerificationError(Kind::TooManyTables);
}

VerificationError VerificationError::ApparentSizeTooLarge() {
  return VerificationError(Kind::ApparentSizeTooLarge);
}

VerificationError VerificationError::DepthLimitReached() {
  return VerificationError(Kind::DepthLimitReached);
}

bool VerificationError::HasTrace() const {
  return kind_ != Kind::TooManyTables && kind_ != Kind::ApparentSizeTooLarge &&
         kind_ != Kind::DepthLimitReached;
}

void VerificationError::AddTrace(TraceEntry entry) {
  if (HasTrace()) trace_.push_back(std::move(entry));
}

std::string VerificationError::FirstLine() const {
  using std::to_string;
  switch (kind_) {
    case Kind::MissingRequiredField:
      return "Missing required field `" + first_name_ + "`.";
    case Kind::InconsistentUnion:
      return "Exactly one of union discriminant (`" + first_name_ + "`) and value (`" +
             second_name_ + "`) are present.";
    case Kind::Utf8Error:
      return "Utf8 error for string in " + to_string(range_.start) + ".." +
             to_string(range_.end) + ": " + second_name_;
    case Kind::MissingNullTerminator:
      return "String in range [" + to_string(range_.start) + ", " + to_string(range_.end) +
             ") is missing its null terminator.";
    case Kind::Unaligned:
      return "Type `" + first_name_ + "` at position " + to_string(position_) +
             " is unaligned.";
    case Kind::RangeOutOfBounds:
      return "Range [" + to_string(range_.start) + ", " + to_string(range_.end) +
             ") is out of bounds.";
    case Kind::SignedOffsetOutOfBounds:
      return "Signed offset at position " + to_string(position_) + " has value " +
             to_string(soffset_) + " which points out of bounds.";
    case Kind::TooManyTables:
      return "Too many tables.";
    case Kind::ApparentSizeTooLarge:
      return "Apparent size too large.";
    case Kind::DepthLimitReached:
      return "Nested table depth limit reached.";
  }
  return {};
}

std::string VerificationError::Text() const {
  std::string text = FirstLine() + "\n";
  if (!HasTrace()) return text;
  for (const TraceEntry& entry : trace_) {
    switch (entry.kind) {
      case TraceEntry::Kind::VectorElement:
        text += "\twhile verifying vector element " + std::to_string(entry.index) +
                " at position " + std::to_string(entry.position);
        break;
      case TraceEntry::Kind::TableField:
        text += "\twhile verifying table field `" + entry.name + "` at position " +
                std::to_string(entry.position);
        break;
      case TraceEntry::Kind::UnionVariant:
        text += "\t while verifying union variant `" + entry.name + "` at position " +
                std::to_string(entry.position);
        break;
    }
    text += "\n";
  }
  text += "\n";
  return text;
}

// --- UTF-8 ----------------------------------------------------------------

bool ValidateUtf8(std::span<const uint8_t> bytes, std::string* description) {
  const size_t length = bytes.size();
  size_t index = 0;
  while (index < length) {
    const size_t start = index;
    const uint8_t first = bytes[index];
    auto invalid = [&](size_t sequence_length) {
      *description = "invalid utf-8 sequence of " + std::to_string(sequence_length) +
                     " bytes from index " + std::to_string(start);
      return false;
    };
    auto incomplete = [&]() {
      *description = "incomplete utf-8 byte sequence from index " + std::to_string(start);
      return false;
    };
    auto continuation = [](uint8_t byte) { return (byte & 0xC0) == 0x80; };
    if (first < 0x80) {
      ++index;
      continue;
    }
    size_t width = 0;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
    } else {
      return invalid(1);
    }
    if (start + 1 >= length) return incomplete();
    const uint8_t second = bytes[start + 1];
    bool second_ok = continuation(second);
    if (width == 3) {
      if (first == 0xE0) second_ok = second >= 0xA0 && second <= 0xBF;
      if (first == 0xED) second_ok = second >= 0x80 && second <= 0x9F;
    } else if (width == 4) {
      if (first == 0xF0) second_ok = second >= 0x90 && second <= 0xBF;
      if (first == 0xF4) second_ok = second >= 0x80 && second <= 0x8F;
    }
    if (!second_ok) return invalid(1);
    for (size_t k = 2; k < width; ++k) {
      if (start + k >= length) return incomplete();
      if (!continuation(bytes[start + k])) return invalid(k);
    }
    index = start + width;
  }
  return true;
}

// --- verifier -------------------------------------------------------------

Verifier::Verifier(std::span<const uint8_t> buffer, const VerifierOptions& options)
    : buffer_(buffer), options_(options) {}

VerifyStatus Verifier::RangeInBuffer(size_t position, size_t size) {
  const size_t end = SaturatingAdd(position, size);
  if (end > buffer_.size()) return Fail(VerificationError::RangeOutOfBounds(position, end));
  apparent_size_ += size;
  if (apparent_size_ > options_.max_apparent_size) {
    return Fail(VerificationError::ApparentSizeTooLarge());
  }
  return nullptr;
}

VerifyStatus Verifier::IsAligned(size_t position, size_t alignment, const char* type_name) {
  if (alignment > 1 && position % alignment != 0) {
    return Fail(VerificationError::Unaligned(position, type_name));
  }
  return nullptr;
}

VerifyStatus Verifier::InBuffer(size_t position, size_t size, const char* type_name) {
  if (auto status = IsAligned(position, size, type_name)) return status;
  return RangeInBuffer(position, size);
}

VerifyStatus Verifier::FollowOffset(size_t position, size_t* target) {
  if (auto status = InBuffer(position, 4, "u32")) return status;
  *target = SaturatingAdd(position, LoadLE<uint32_t>(buffer_.data() + position));
  return nullptr;
}

VerifyStatus Verifier::VisitTable(size_t position, VisitedTable* visited) {
  if (auto status = InBuffer(position, 4, "i32")) return status;
  const int32_t soffset = LoadLE<int32_t>(buffer_.data() + position);
  const uint64_t magnitude = soffset < 0 ? uint64_t{0} - static_cast<uint64_t>(static_cast<int64_t>(soffset))
                                         : static_cast<uint64_t>(soffset);
  size_t vtable = 0;
  bool valid = false;
  if (soffset > 0) {
    valid = magnitude <= position;
    vtable = position - magnitude;
  } else {
    vtable = position + magnitude;
    valid = vtable >= position;
  }
  if (!valid || vtable >= buffer_.size()) {
    return Fail(VerificationError::SignedOffsetOutOfBounds(soffset, position));
  }
  if (auto status = InBuffer(vtable, 2, "u16")) return status;
  const size_t vtable_length = LoadLE<uint16_t>(buffer_.data() + vtable);
  if (auto status = IsAligned(SaturatingAdd(vtable, vtable_length), 2, "u16")) return status;
  if (auto status = RangeInBuffer(vtable, vtable_length)) return status;
  if (++table_count_ > options_.max_tables) return Fail(VerificationError::TooManyTables());
  if (++depth_ > options_.max_depth) return Fail(VerificationError::DepthLimitReached());
  *visited = {position, vtable, vtable_length};
  return nullptr;
}

VerifyStatus Verifier::LookupField(const VisitedTable& table, uint16_t vtable_offset,
                                   size_t* position) {
  *position = 0;
  if (vtable_offset >= table.vtable_length) return nullptr;
  const size_t entry = SaturatingAdd(table.vtable, vtable_offset);
  if (auto status = InBuffer(entry, 2, "u16")) return status;
  const uint16_t field_offset = LoadLE<uint16_t>(buffer_.data() + entry);
  if (field_offset != 0) *position = SaturatingAdd(table.table, field_offset);
  return nullptr;
}

VerifyStatus Verifier::VectorRange(size_t position, size_t element_size, size_t alignment,
                                   const char* type_name, size_t* body, size_t* length) {
  if (auto status = InBuffer(position, 4, "u32")) return status;
  *length = LoadLE<uint32_t>(buffer_.data() + position);
  *body = SaturatingAdd(position, 4);
  if (auto status = IsAligned(*body, alignment, type_name)) return status;
  return RangeInBuffer(*body, SaturatingMul(*length, element_size));
}

VerifyStatus Verifier::String(size_t position) {
  size_t body = 0;
  size_t length = 0;
  if (auto status = VectorRange(position, 1, 1, "u8", &body, &length)) return status;
  const ByteRange range{body, body + length};
  std::string description;
  if (!ValidateUtf8(buffer_.subspan(body, length), &description)) {
    return Fail(VerificationError::Utf8(range, std::move(description)));
  }
  const bool terminated = range.end < buffer_.size() && buffer_[range.end] == 0;
  if (!terminated && !options_.ignore_missing_null_terminator) {
    return Fail(VerificationError::MissingNullTerminator(range));
  }
  return nullptr;
}

VerifyStatus Verifier::Table(const TableDesc& desc, size_t position) {
  VisitedTable table{};
  if (auto status = VisitTable(position, &table)) return status;
  if (auto status = TableFields(desc, table)) return status;
  FinishTable();
  return nullptr;
}

VerifyStatus Verifier::TableFields(const TableDesc& desc, const VisitedTable& table) {
  const auto& fields = desc.fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldDesc& field = fields[i];
    if (field.kind == FieldKind::UnionType) {
      if (auto status = UnionPair(table, field, fields[i + 1])) return status;
      ++i;
      continue;
    }
    size_t position = 0;
    if (auto status = LookupField(table, field.VtableOffset(), &position)) return status;
    if (position == 0) {
      if (field.required) return Fail(VerificationError::MissingRequiredField(field.name));
      continue;
    }
    if (auto status = Field(field, position)) return WithField(std::move(status), field.name, position);
  }
  return nullptr;
}

VerifyStatus Verifier::Field(const FieldDesc& field, size_t position) {
  switch (field.kind) {
    case FieldKind::Scalar:
    case FieldKind::OptionalScalar:
      return InBuffer(position, ScalarWidth(field.scalar), ScalarTypeName(field.scalar));
    case FieldKind::Struct:
      return RangeInBuffer(position, field.structure().size);
    case FieldKind::Table: {
      size_t target = 0;
      if (auto status = FollowOffset(position, &target)) return status;
      return Table(field.table(), target);
    }
    case FieldKind::String: {
      size_t target = 0;
      if (auto status = FollowOffset(position, &target)) return status;
      return String(target);
    }
    case FieldKind::ScalarVector:
    case FieldKind::StructVector: {
      size_t target = 0;
      if (auto status = FollowOffset(position, &target)) return status;
      const bool scalars = field.kind == FieldKind::ScalarVector;
      const size_t element_size =
          scalars ? ScalarWidth(field.scalar) : field.structure().size;
      size_t body = 0;
      size_t length = 0;
      return VectorRange(target, element_size, scalars ? element_size : 1,
                         ScalarTypeName(field.scalar), &body, &length);
    }
    case FieldKind::TableVector: {
      size_t target = 0;
      if (auto status = FollowOffset(position, &target)) return status;
      size_t body = 0;
      size_t length = 0;
      if (auto status = VectorRange(target, 4, 4, "u32", &body, &length)) return status;
      const TableDesc& element_desc = field.table();
      for (size_t index = 0; index < length; ++index) {
        const size_t element = body + 4 * index;
        size_t element_table = 0;
        VerifyStatus status = FollowOffset(element, &element_table);
        if (!status) status = Table(element_desc, element_table);
        if (status) {
          status->AddTrace({TraceEntry::Kind::VectorElement, index, {}, element});
          return status;
        }
      }
      return nullptr;
    }
    case FieldKind::UnionType:
    case FieldKind::UnionValue:
      break;
  }
  return nullptr;
}

VerifyStatus Verifier::UnionPair(const VisitedTable& table, const FieldDesc& type_field,
                                 const FieldDesc& value_field) {
  size_t value_position = 0;
  size_t type_position = 0;
  if (auto status = LookupField(table, value_field.VtableOffset(), &value_position)) return status;
  if (auto status = LookupField(table, type_field.VtableOffset(), &type_position)) return status;
  if (value_position == 0 && type_position == 0) {
    if (value_field.required) {
      return Fail(VerificationError::MissingRequiredField(value_field.name));
    }
    return nullptr;
  }
  if (value_position == 0 || type_position == 0) {
    return Fail(VerificationError::InconsistentUnion(type_field.name, value_field.name));
  }
  if (auto status = InBuffer(type_position, 1, "u8")) {
    return WithField(std::move(status), type_field.name, type_position);
  }
  const uint8_t discriminant = buffer_[type_position];
  const UnionDesc& union_desc = value_field.union_desc();
  const UnionMemberDesc* member = union_desc.Find(discriminant);
  if (member == nullptr) return nullptr;
  size_t target = 0;
  VerifyStatus status = FollowOffset(value_position, &target);
  if (!status) status = Table(member->table(), target);
  if (status) {
    status->AddTrace({TraceEntry::Kind::UnionVariant, 0,
                      std::string(union_desc.name) + "::" + member->name, value_position});
    return WithField(std::move(status), value_field.name, value_position);
  }
  return nullptr;
}

VerifyStatus Verifier::Root(const TableDesc& desc, size_t* root_position) {
  size_t root = 0;
  if (auto status = FollowOffset(0, &root)) return status;
  *root_position = root;
  return Table(desc, root);
}

Expected<VerifiedRoot, VerificationError> VerifyBuffer(const TableDesc& root,
                                                       std::span<const uint8_t> buffer,
                                                       const VerifierOptions& options) {
  Verifier verifier(buffer, options);
  size_t root_position = 0;
  if (VerifyStatus status = verifier.Root(root, &root_position)) {
    return MakeUnexpected(std::move(*status));
  }
  return VerifiedRoot{buffer, root_position};
}

}  // namespace kxrt4_fb
