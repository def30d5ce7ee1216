/*
 * Makes the fixed-width names of directory lines and tests names and paths purely as text, without
 * asking the file system. Padding draws from the caller's RandomSource, and each draw moves its
 * engine on, so under a fixed seed the order of calls decides the filler.
 */
#include "study/names.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace talvo::study {

RandomSource::RandomSource() {
  // Four system draws are mixed into the seed, since a single one would allow far fewer starting
  // states.
  std::random_device rd;
  std::seed_seq seq{rd(), rd(), rd(), rd()};
  engine_.seed(seq);
}

char RandomSource::next() {
  std::uniform_int_distribution<int> pick(65, 126);
  return static_cast<char>(pick(engine_));
}

std::string rchars(std::size_t count, RandomSource& random) {
  std::string out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out += random.next();
  return out;
}

// The length is that of the uncut name, which tells name from filler. Path "C:/data/AB12/x.dat"
// with prefix "AB12" gives 10 and "AB12/x.dat" plus 118 random characters; a name of 200 gives 200
// and its first 128 characters.
std::pair<std::size_t, std::string> fixname(std::string_view path, std::string_view prefix,
                                            RandomSource& random) {
  std::size_t at = prefix.empty() ? std::string_view::npos : path.find(prefix);
  std::string_view name = at == std::string_view::npos ? path : path.substr(at);
  std::string stretched(name.substr(0, kStretchedLength));
  if (stretched.size() < kStretchedLength) stretched += rchars(kStretchedLength - stretched.size(), random);
  return {name.size(), stretched};
}

bool is_safe_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Where char is signed, bytes from 128 on would be negative and fail the control character
    // test; as unsigned they pass.
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 32 || u == 127) return false;
  }
  return true;
}

bool named_like_sequence_entry(std::string_view name) {
  const std::string upper = ascii_upper(name);
  if (upper == "B1" || upper == "B2" || upper == "DIRFILE") return true;
  // A lone "A" does not match: without the size test, all_of over no characters would be true.
  return upper.size() > 1 && upper[0] == 'A' &&
         std::all_of(upper.begin() + 1, upper.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "x/SMR/f.dat" gives "SMR"; a bare file name gives an empty string.
std::string parent_folder_name(std::string_view path) {
  std::size_t file = path.find_last_of("/\\");
  if (file == std::string_view::npos) return {};
  std::string_view folder = path.substr(0, file);
  std::size_t start = folder.find_last_of("/\\");
  return std::string(start == std::string_view::npos ? folder : folder.substr(start + 1));
}

std::string protocol_part(std::string_view path) {
  std::string folder = parent_folder_name(path);
  return folder == "SMR" || folder == "AT" || folder == "EXP" ? folder : std::string();
}

bool has_parent_reference(std::string_view path) {
  while (true) {
    std::size_t cut = path.find_first_of("/\\");
    // Whole components are compared, so "a..b/c" passes. With no separator left, substr takes the
    // rest, so the last component is tested too.
    if (path.substr(0, cut) == "..") return true;
    if (cut == std::string_view::npos) return false;
    path.remove_prefix(cut + 1);
  }
}

}  // namespace talvo::study
