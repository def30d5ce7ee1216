#pragma once
// The tag of an archive of the second format: its zip comment is
// "talvo-archive 2 " followed by 64 lower-case hex digits, HMAC-SHA256 under
// the tag key of every byte of the file before those digits.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"

namespace talvo::study {

inline constexpr std::string_view kTagPrefix = "talvo-archive 2 ";
inline constexpr std::size_t kTagDigits = 64;

using TagKey = std::array<std::uint8_t, 32>;

// The comment the writer gives a new archive: the prefix and 64 zeros, whose
// place in the file the tag takes once every other byte is written.
std::string tag_comment_placeholder();

// HMAC-SHA256 over bytes given piece by piece.
class TagHasher {
 public:
  explicit TagHasher(const TagKey& key);
  ~TagHasher();
  TagHasher(const TagHasher&) = delete;
  TagHasher& operator=(const TagHasher&) = delete;
  bool ok() const { return ok_; }
  void update(platform::ByteSpan bytes);
  // The 64 lower-case hex digits; nothing when OpenSSL failed.
  std::optional<std::string> hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool ok_ = false;
};

// The tag of the first `length` bytes of the file `path`, read a megabyte at
// a time; nothing, with the reason, when it cannot be read.
std::optional<std::string> tag_of_file(const std::filesystem::path& path, std::uint64_t length,
                                       const TagKey& key, std::string& error);

// The same over bytes in memory.
std::optional<std::string> tag_of_bytes(platform::ByteSpan bytes, const TagKey& key);

// Compares two tags in time that does not depend on where they differ.
bool same_tag(std::string_view a, std::string_view b);

}  // namespace talvo::study
