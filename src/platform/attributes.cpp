/*
 * Reads and changes file attributes in Windows terms on either platform. On Windows the calls go
 * straight to the system; elsewhere the hidden and system bits live in an extended attribute,
 * written as short hex text and read back through decode_dosattrib(), while the folder bit comes
 * from stat(). Both branches change only the bits in kStoredBits.
 */
#include "platform/attributes.h"

#include <cstdio>
#include <string>

#include "platform/bytes.h"
#include "platform/folders.h"
#include "platform/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#endif

namespace talvo::platform {

namespace {
constexpr std::uint32_t kStoredBits = kAttrHidden | kAttrSystem;

std::uint32_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  // 16 is no digit value, so callers can tell a bad character by d > 15.
  return 16;
}
}  // namespace

std::uint32_t decode_dosattrib(std::string_view value) {
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    // Wine and Samba's blob versions 1 to 3: "0x" and 1 to 8 hex digits,
    // ending at a zero byte or at the end of the value.
    std::uint32_t v = 0;
    std::size_t i = 2, digits = 0;
    for (; i < value.size() && value[i] != '\0'; ++i, ++digits) {
      std::uint32_t d = hex_value(value[i]);
      // A ninth digit is refused before it is added, so v cannot overflow its 32 bits. For "0x12"
      // v goes 1, then 1 * 16 + 2 = 18, which has the hidden bit (2) set but not the system bit
      // (4).
      if (d > 15 || digits == 8) return 0;
      v = v * 16 + d;
    }
    return digits == 0 ? 0 : v;
  }
  // The 16 bytes required here cover the loads at offsets 8 and 12, which are therefore
  // dereferenced without a test.
  if (value.size() >= 16 && value[0] == '\0') {
    // Samba's current blob: version 4 or 5 at offset 2 (16 bits) and 4 (32
    // bits), valid-flags at 8, attributes at 12.
    ByteSpan b = as_bytes(value);
    auto v16 = load_le<std::uint16_t>(b, 2);
    auto v32 = load_le<std::uint32_t>(b, 4);
    if (!v16 || !v32 || (*v16 != 4 && *v16 != 5) || *v32 != *v16) return 0;
    // Bit 0 of the valid-flags tells whether the attributes field is filled in; without it the
    // value counts as none.
    if ((*load_le<std::uint32_t>(b, 8) & 1u) == 0) return 0;
    return *load_le<std::uint32_t>(b, 12);
  }
  return 0;
}

#ifdef _WIN32

std::uint32_t file_attributes(std::string_view suite_path) {
  detail::count_attributes_read();
  const DWORD a = GetFileAttributesW(host_path(suite_path).c_str());
  return a == INVALID_FILE_ATTRIBUTES ? kInvalidAttributes : static_cast<std::uint32_t>(a);
}

bool set_hidden_system(std::string_view suite_path, std::uint32_t bits) {
  const std::filesystem::path p = host_path(suite_path);
  DWORD a = GetFileAttributesW(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  // Starts from the current attributes so that bits such as read-only survive the change.
  a = (a & ~static_cast<DWORD>(kStoredBits)) | (bits & kStoredBits);
  // A file with no other bit left is "normal", as the system reports it.
  if ((a & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) == 0)
    a = FILE_ATTRIBUTE_NORMAL;
  else
    a &= ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL);
  return SetFileAttributesW(p.c_str(), a) != 0;
}

#else

namespace {
constexpr const char* kXattr = "user.DOSATTRIB";

std::uint32_t stored_bits(const std::string& host) {
  char buf[256];
  ssize_t n = getxattr(host.c_str(), kXattr, buf, sizeof buf);
  // A missing attribute, a file system without support and a value longer than the buffer all end
  // here as no bits.
  if (n <= 0) return 0;
  return decode_dosattrib(std::string_view(buf, static_cast<std::size_t>(n))) & kStoredBits;
}
}  // namespace

std::uint32_t file_attributes(std::string_view suite_path) {
  detail::count_attributes_read();
  const std::string host = host_path(suite_path).string();
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return kInvalidAttributes;
  const std::uint32_t bits = stored_bits(host);
  if (S_ISDIR(st.st_mode)) return kAttrDirectory | bits;
  // "Normal" stands only for the absence of other bits, so it is never combined with hidden or
  // system.
  return bits ? bits : kAttrNormal;
}

bool set_hidden_system(std::string_view suite_path, std::uint32_t bits) {
  const std::string host = host_path(suite_path).string();
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) return false;
  bits &= kStoredBits;
  if (bits == 0) {
    if (removexattr(host.c_str(), kXattr) == 0) return true;
    // ENODATA means there was no stored value to remove, which is already the wanted state.
    return errno == ENODATA;
  }
  char text[16];
  int n = std::snprintf(text, sizeof text, "0x%x", bits);
  // n leaves out the terminating NUL, so bits of 6 are stored as the three bytes "0x6". Flags of 0
  // create the attribute or replace an existing one.
  return setxattr(host.c_str(), kXattr, text, static_cast<std::size_t>(n), 0) == 0;
}

#endif

}  // namespace talvo::platform
