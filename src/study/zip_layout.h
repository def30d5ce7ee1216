#pragma once
// The layout of a zip archive as its own records give it, read with every
// length and offset checked against the file: the central directory, each
// entry's local header, and the comment. An export archive is laid out as
// the export writes it: entries one after another from the first byte, each
// local header naming the entry its central entry names, then the central
// directory, then the end record and its comment, which end the file. Any
// other layout (overlapping entries, bytes no entry claims, an entry in one
// directory but not the other, two entries of one name) is refused before a
// byte of any entry is inflated.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace talvo::study {

// Deflate inflates at most 1,032 bytes from one stored byte: an entry that
// declares more is lying.
inline constexpr std::uint64_t kMostInflation = 1032;

struct ZipEntryLayout {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t size = 0;       // inflated, as the central entry declares
  std::uint64_t comp_size = 0;  // stored
  std::uint64_t local_offset = 0;
  std::uint64_t end = 0;  // one past its stored bytes
};

struct ZipLayout {
  std::vector<ZipEntryLayout> entries;  // in central directory order
  std::string comment;
  std::uint64_t file_size = 0;
};

// Reads `out.size()` bytes at `offset`; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The layout of a file of `file_size` bytes; nothing, with the first fault in
// `error`, when it is not laid out as an export archive.
std::optional<ZipLayout> read_zip_layout(const ReadAt& read, std::uint64_t file_size, std::string& error);

}  // namespace talvo::study
