#pragma once
// The fixed 292-byte header of a SUM file, the 81-byte extra header of
// version 118 and the two forms of the block header.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/bytes.h"

namespace talvo::sum {

inline constexpr std::size_t kHeaderSize = 292;
inline constexpr std::size_t kExtraHeaderSize = 81;
inline constexpr std::size_t kNewBlockHeaderSize = 8;  // versions 114 on
inline constexpr std::size_t kOldBlockHeaderSize = 6;  // versions 104 to 112
inline constexpr int kExtraHeaderVersion = 118;

bool valid_version(int version);
std::size_t block_header_size(int version);

// Text fields are kept as their raw bytes; readers clean them with nonull().
struct SumHeader {
  std::string magic;  // 4 bytes
  int version = 0;
  std::string kind;  // 4 bytes
  int streams = 0;
  int lowpass = 0;
  std::uint32_t datecode = 0;
  std::uint32_t timecode = 0;
  std::array<std::uint32_t, 32> hdrwords{};
  std::string fmtstring;  // 16 bytes
  std::string gameid;     // 30 bytes
  int lcode = 0;
  int spare = 0;
  std::string cid;    // 32 bytes
  std::string cfull;  // 64 bytes
};

// Why a header was refused, in the order the checks run.
enum class HeaderError { none, io_error, short_header, bad_magic, bad_version };

// Decodes the first 292 bytes; nothing when fewer are given.
std::optional<SumHeader> decode_header(platform::ByteSpan bytes);
// Runs the header checks on the first 292 bytes.
HeaderError check_header(platform::ByteSpan bytes);

// Places of the rewritable text fields.
struct TextField {
  std::size_t offset;
  std::size_t width;
};
inline constexpr TextField kKindField{6, 4};
inline constexpr TextField kCidField{196, 32};
inline constexpr TextField kCfullField{228, 64};

struct ExtraHeader {
  int number_periph = 1;
  std::array<float, 20> multiplier{};
};
// Nothing when fewer than 81 bytes are given.
std::optional<ExtraHeader> decode_extra_header(platform::ByteSpan bytes);

struct BlockHeader {
  std::uint32_t bsize = 0;
  std::uint16_t fmt = 0;
  std::uint16_t tstamp = 0;
};
// Decodes a block header of the form that `version` selects; nothing when
// fewer bytes than that form are given.
std::optional<BlockHeader> decode_block_header(platform::ByteSpan bytes, int version);

}  // namespace talvo::sum
