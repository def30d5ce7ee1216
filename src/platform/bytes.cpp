/*
 * Reads and writes fixed-layout binary records in little-endian order. ByteReader moves a position
 * through a span and remembers the first failure, so a caller can make several reads and test once
 * at the end. ByteWriter appends to a growing buffer. decode_field() and encode_field() instead
 * work at the offset a FieldLayout names, sharing field_size() for their bounds checks.
 */
#include "platform/bytes.h"

#include <type_traits>

namespace talvo::platform {

// Stops at the first NUL or at the full width, so a field with no terminator is never read past
// its end.
std::string fixed_text(ByteSpan field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field.data()), n);
}

ByteReader::ByteReader(ByteSpan bytes, std::size_t pos) : bytes_(bytes), pos_(pos) {
  if (pos > bytes.size()) {
    failed_ = true;
    // Keeps pos_ at or below the size, which the subtraction in take() depends on.
    pos_ = bytes.size();
  }
}

ByteSpan ByteReader::take(std::size_t n) {
  // Comparing with the bytes left avoids pos_ + n, which could wrap for a huge n. With 10 bytes
  // and pos_ at 8, a take of 3 fails, returns an empty span and leaves pos_ at 8.
  if (failed_ || bytes_.size() - pos_ < n) {
    failed_ = true;
    return {};
  }
  ByteSpan s = bytes_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::string ByteReader::text(std::size_t width) { return fixed_text(take(width)); }

void ByteReader::skip(std::size_t n) { take(n); }

void ByteReader::seek(std::size_t pos) {
  if (pos > bytes_.size()) {
    failed_ = true;
    return;
  }
  // A seek does not clear an earlier failure; once failed, the reader stays where it is.
  if (!failed_) pos_ = pos;
}

// Writes exactly `width` bytes: longer text is cut, shorter text is followed by zeros. Text that
// fills the field gets no terminator.
void ByteWriter::text(std::string_view s, std::size_t width) {
  std::size_t n = std::min(s.size(), width);
  bytes(as_bytes(s.substr(0, n)));
  zeros(width - n);
}

// Only grows the buffer; one already longer than `size` is left as it is.
void ByteWriter::pad_to(std::size_t size) {
  if (buf_.size() < size) buf_.resize(size, 0);
}

std::size_t field_size(const FieldLayout& f) {
  switch (f.type) {
    case FieldType::u8:
    case FieldType::i8:
      return 1;
    case FieldType::u16:
    case FieldType::i16:
      return 2;
    case FieldType::u32:
    case FieldType::i32:
    case FieldType::f32:
      return 4;
    case FieldType::f64:
      return 8;
    case FieldType::text:
      return f.width;
  }
  return 0;
}

std::optional<FieldValue> decode_field(ByteSpan record, const FieldLayout& f) {
  const std::size_t n = field_size(f);
  // The offset is tested first so that the subtraction cannot wrap. In a 10-byte record a u32 fits
  // at offset 6 but not at 7.
  if (f.offset > record.size() || record.size() - f.offset < n) return std::nullopt;
  // Loads as T and widens to 64 bits, so signed types keep their sign and a u32 above the int32
  // range stays positive. The bounds check above makes the dereference valid.
  auto at = [&]<typename T>(T) -> std::int64_t { return *load_le<T>(record, f.offset); };
  switch (f.type) {
    case FieldType::u8:
      return at(std::uint8_t{});
    case FieldType::i8:
      return at(std::int8_t{});
    case FieldType::u16:
      return at(std::uint16_t{});
    case FieldType::i16:
      return at(std::int16_t{});
    case FieldType::u32:
      return at(std::uint32_t{});
    case FieldType::i32:
      return at(std::int32_t{});
    case FieldType::f32:
      return static_cast<double>(*load_le<float>(record, f.offset));
    case FieldType::f64:
      return *load_le<double>(record, f.offset);
    case FieldType::text:
      return fixed_text(record.subspan(f.offset, n));
  }
  return std::nullopt;
}

bool encode_field(std::span<std::uint8_t> record, const FieldLayout& f, const FieldValue& v) {
  const std::size_t n = field_size(f);
  if (f.offset > record.size() || record.size() - f.offset < n) return false;
  if (f.type == FieldType::text) {
    const auto* s = std::get_if<std::string>(&v);
    if (!s) return false;
    // Covers the full width, so bytes left from a longer earlier text are zeroed.
    for (std::size_t i = 0; i < n; ++i)
      record[f.offset + i] = i < s->size() ? static_cast<std::uint8_t>((*s)[i]) : 0;
    return true;
  }
  // Text and numbers are not converted into each other; a mismatch returns false with the record
  // unchanged.
  if (std::holds_alternative<std::string>(v)) return false;
  const double d = std::holds_alternative<double>(v) ? std::get<double>(v)
                                                     : static_cast<double>(std::get<std::int64_t>(v));
  // Both number forms are prepared so that either kind of value can go into either kind of field.
  // A double bound for an integer field loses its fraction toward zero: 3.9 is stored as 3 and
  // -3.9 as -3.
  const std::int64_t i =
      std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : static_cast<std::int64_t>(d);
  switch (f.type) {
    case FieldType::u8:
      return store_le<std::uint8_t>(record, f.offset, static_cast<std::uint8_t>(i));
    case FieldType::i8:
      return store_le<std::int8_t>(record, f.offset, static_cast<std::int8_t>(i));
    case FieldType::u16:
      return store_le<std::uint16_t>(record, f.offset, static_cast<std::uint16_t>(i));
    case FieldType::i16:
      return store_le<std::int16_t>(record, f.offset, static_cast<std::int16_t>(i));
    case FieldType::u32:
      return store_le<std::uint32_t>(record, f.offset, static_cast<std::uint32_t>(i));
    case FieldType::i32:
      return store_le<std::int32_t>(record, f.offset, static_cast<std::int32_t>(i));
    case FieldType::f32:
      return store_le<float>(record, f.offset, static_cast<float>(d));
    case FieldType::f64:
      return store_le<double>(record, f.offset, d);
    case FieldType::text:
      break;
  }
  return false;
}

}  // namespace talvo::platform
