#pragma once
// File attributes with the meaning of the Windows GetFileAttributes call.
#include <cstdint>
#include <string_view>

namespace talvo::platform {

inline constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFFu;
inline constexpr std::uint32_t kAttrReadOnly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrNormal = 0x80;

// The attributes of a suite path, or kInvalidAttributes when it does not exist.
// Off Windows: 16 for a folder, 128 for a file with no other bits, plus the
// hidden and system bits kept in the extended attribute user.DOSATTRIB.
std::uint32_t file_attributes(std::string_view suite_path);

// Decodes a user.DOSATTRIB value (Wine's "0x.." text or Samba's v4/v5 blob);
// anything else yields 0.
std::uint32_t decode_dosattrib(std::string_view value);

// Stores the hidden and system bits of `bits` (other bits are ignored) the way
// Wine does; both clear removes the stored value. False when the file system
// keeps no extended attributes or the path does not exist.
bool set_hidden_system(std::string_view suite_path, std::uint32_t bits);

}  // namespace talvo::platform
