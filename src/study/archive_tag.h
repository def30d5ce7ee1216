#pragma once
// The tag of an archive of the second format: its zip comment is
// "talvo-archive 2 " followed by 64 lower-case hex digits, HMAC-SHA256 under
// the tag key of every byte of the file before those digits.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// The tag of a file that is being written, computed on a thread of its own
// while the writing goes on, so that little is left to hash once the last
// byte is written: the writer says how far the file's bytes are final, and
// the thread reads those back (just written, they come from the system's
// cache) and hashes them in order.
class FileTagger {
 public:
  FileTagger(std::filesystem::path path, const TagKey& key);
  ~FileTagger();  // stops the thread; what it has not hashed is dropped
  FileTagger(const FileTagger&) = delete;
  FileTagger& operator=(const FileTagger&) = delete;

  // The first `length` bytes of the file are final: none of them is written
  // again. A smaller length than before changes nothing.
  void settle(std::uint64_t length);
  // How far the bytes were said to be final.
  std::uint64_t settled() const;
  // Waits until the first `length` bytes (at least as many as were settled)
  // are hashed and gives their tag, then stops the thread and lets the file
  // go. Nothing, with the reason, when they cannot be read back. Once only.
  std::optional<std::string> finish(std::uint64_t length, std::string& error);

 private:
  void run();
  void stop();  // stops the thread and waits for it

  std::filesystem::path path_;
  TagHasher hasher_;
  mutable std::mutex mutex_;
  // A plain flag and condition: a stop token's wait lost its wake-up under
  // MinGW's library (the thread slept on, and the export with it).
  std::condition_variable changed_;
  bool stop_ = false;
  std::uint64_t target_ = 0;  // bytes to hash
  std::uint64_t hashed_ = 0;
  std::string error_;   // why the bytes could not be read back
  std::thread thread_;  // last: started once the rest is made
};

// The same over bytes in memory.
std::optional<std::string> tag_of_bytes(platform::ByteSpan bytes, const TagKey& key);

// Compares two tags in time that does not depend on where they differ.
bool same_tag(std::string_view a, std::string_view b);

}  // namespace talvo::study
