#pragma once
// Little-endian decoding and encoding over byte spans. Every read is checked
// against the bytes that exist; a failed read makes the reader fail for good
// (it then yields zeros), so a record is decoded field by field and checked
// once at its end.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvo::platform {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A little-endian value of type T at `offset`, or nothing past the end.
template <typename T>
std::optional<T> load_le(ByteSpan bytes, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  std::uint8_t tmp[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) tmp[i] = bytes[offset + i];
  if constexpr (std::endian::native == std::endian::big) std::reverse(tmp, tmp + sizeof(T));
  T v;
  std::memcpy(&v, tmp, sizeof(T));
  return v;
}

// Writes a little-endian value at `offset`; false when it does not fit.
template <typename T>
bool store_le(std::span<std::uint8_t> bytes, std::size_t offset, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::uint8_t tmp[sizeof(T)];
  std::memcpy(tmp, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(tmp, tmp + sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[offset + i] = tmp[i];
  return true;
}

// A fixed-width text field: the bytes up to the first zero byte (or all).
std::string fixed_text(ByteSpan field);

class ByteReader {
 public:
  explicit ByteReader(ByteSpan bytes, std::size_t pos = 0);

  std::uint8_t u8() { return get<std::uint8_t>(); }
  std::int8_t i8() { return get<std::int8_t>(); }
  std::uint16_t u16() { return get<std::uint16_t>(); }
  std::int16_t i16() { return get<std::int16_t>(); }
  std::uint32_t u32() { return get<std::uint32_t>(); }
  std::int32_t i32() { return get<std::int32_t>(); }
  std::uint64_t u64() { return get<std::uint64_t>(); }
  std::int64_t i64() { return get<std::int64_t>(); }
  float f32() { return get<float>(); }
  double f64() { return get<double>(); }
  // A fixed-width text of `width` bytes, cut at its first zero byte.
  std::string text(std::size_t width);
  // The next n bytes (empty after a failure).
  ByteSpan take(std::size_t n);
  void skip(std::size_t n);
  void seek(std::size_t pos);

  bool ok() const { return !failed_; }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return bytes_.size(); }
  std::size_t remaining() const { return failed_ ? 0 : bytes_.size() - pos_; }

 private:
  template <typename T>
  T get() {
    if (failed_) return T{};
    auto v = load_le<T>(bytes_, pos_);
    if (!v) {
      failed_ = true;
      return T{};
    }
    pos_ += sizeof(T);
    return *v;
  }
  ByteSpan bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

class ByteWriter {
 public:
  ByteWriter() = default;
  void u8(std::uint8_t v) { put(v); }
  void i8(std::int8_t v) { put(v); }
  void u16(std::uint16_t v) { put(v); }
  void i16(std::int16_t v) { put(v); }
  void u32(std::uint32_t v) { put(v); }
  void i32(std::int32_t v) { put(v); }
  void u64(std::uint64_t v) { put(v); }
  void i64(std::int64_t v) { put(v); }
  void f32(float v) { put(v); }
  void f64(double v) { put(v); }
  // A fixed-width text: cut to `width` bytes, filled with zero bytes.
  void text(std::string_view s, std::size_t width);
  void bytes(ByteSpan b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
  void zeros(std::size_t n) { buf_.insert(buf_.end(), n, 0); }
  // Pads with zero bytes up to `size` (no-op when already that long).
  void pad_to(std::size_t size);

  std::size_t size() const { return buf_.size(); }
  Bytes& data() { return buf_; }
  const Bytes& data() const { return buf_; }
  Bytes take() { return std::move(buf_); }

 private:
  template <typename T>
  void put(T v) {
    std::size_t at = buf_.size();
    buf_.resize(at + sizeof(T));
    store_le<T>(buf_, at, v);
  }
  Bytes buf_;
};

// Table-driven field decoding: a record layout is a table of these, and a
// field is looked up by name or row number and decoded from the record bytes.
enum class FieldType { u8, i8, u16, i16, u32, i32, f32, f64, text };

struct FieldLayout {
  std::string_view name;
  std::size_t offset;
  FieldType type;
  std::size_t width = 0;  // bytes, for FieldType::text
};

using FieldValue = std::variant<std::int64_t, double, std::string>;

std::size_t field_size(const FieldLayout& f);
// Nothing when the field lies (partly) beyond the bytes.
std::optional<FieldValue> decode_field(ByteSpan record, const FieldLayout& f);
// Encodes a value into the field's place; false when it does not fit or the
// value's kind does not suit the field (texts are cut and zero-filled).
bool encode_field(std::span<std::uint8_t> record, const FieldLayout& f, const FieldValue& v);

}  // namespace talvo::platform
