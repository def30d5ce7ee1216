#pragma once
// Directory-line names: stretched names and their random filler, and the
// checks that keep names taken from records out of paths they could escape.
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

namespace talvo::study {

inline constexpr std::size_t kStretchedLength = 128;
inline constexpr std::size_t kDecoyRandomLength = 123;
inline constexpr std::string_view kDecoyTail = "dummy";

// The source of the filler characters. Seeded from the system by default; a
// fixed seed makes an archive reproducible byte for byte.
class RandomSource {
 public:
  RandomSource();
  explicit RandomSource(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [65, 126].
  char next();

 private:
  std::mt19937_64 engine_;
};

// `count` characters with codes 65 (A) to 126 (~), drawn independently.
std::string rchars(std::size_t count, RandomSource& random);

// (length of the name, stretched name): the name is `path` from the first
// occurrence of `prefix` on (the whole path when it does not occur); the
// stretched name is the name followed by random characters, cut at 128. A
// name of 128 characters or more draws no random characters.
std::pair<std::size_t, std::string> fixname(std::string_view path, std::string_view prefix,
                                            RandomSource& random);

// True when `name` can be one component of a path: not empty, not "." or
// "..", and without slash, backslash, colon or control character.
bool is_safe_component(std::string_view name);

// True when a file name has the form of an enciphered entry's name (A and
// digits, B1, B2, DIRFILE), in any letter case: such a plain copy would pass
// for one.
bool named_like_sequence_entry(std::string_view name);

// The protocol part of a file path: the name of the folder that holds it
// when that is exactly SMR, AT or EXP, else empty.
std::string protocol_part(std::string_view path);
// The folder that holds the file (the component before the file name).
std::string parent_folder_name(std::string_view path);

// True when any component of a path (split at slashes and backslashes) is "..".
bool has_parent_reference(std::string_view path);

}  // namespace talvo::study
