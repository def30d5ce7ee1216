/*
 * Builds archives in two passes: libzip writes the entries, and for format 2 reseal() then
 * computes the tag over the finished bytes and writes it into the comment. The comment is the last
 * thing in a zip, so the tag can be replaced in place without moving anything. Tests can call
 * reseal() again after changing bytes.
 */
#include "support/sealed_zip.h"

#include <zip.h>

#include <fstream>
#include <iterator>

#include "cipher/bf_scheme.h"
#include "platform/bytes.h"
#include "study/archive_tag.h"

namespace talvo::testing {

std::string encipher(const std::string& key, std::string text, int format) {
  // Rounds up to a multiple of 8: 13 bytes become 16, 16 stay 16, and empty text stays empty.
  text.resize((text.size() + 7) / 8 * 8, '\0');
  cipher::Keyed keyed(key, true, format == 2 ? cipher::KeyScheme::scrypt : cipher::KeyScheme::sha256);
  keyed.run(reinterpret_cast<unsigned char*>(text.data()), static_cast<int>(text.size()));
  return text;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put_file_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool write_sealed_zip(const std::filesystem::path& path,
                      const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key,
                      int format) {
  std::error_code ec;
  // ZIP_EXCL makes zip_open fail on an existing file, so an old one goes first.
  std::filesystem::remove(path, ec);
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!z) return false;
  for (const auto& [name, bytes] : entries) {
    // The last argument 0 leaves the bytes owned by entries; libzip reads them only in zip_close.
    zip_source_t* s = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!s || zip_file_add(z, name.c_str(), s, 0) < 0) {
      zip_discard(z);
      return false;
    }
  }
  if (format == 2) {
    const std::string comment = study::tag_comment_placeholder();
    zip_set_archive_comment(z, comment.c_str(), static_cast<zip_uint16_t>(comment.size()));
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  return format != 2 || reseal(path, key);
}

bool reseal(const std::filesystem::path& path, const std::string& key) {
  std::string bytes = file_bytes(path);
  const auto keys = cipher::archive_keys(key);
  if (!keys || bytes.size() < study::kTagDigits) return false;
  // The tag covers everything before its own digits, including the rest of the zip's directory and
  // end record.
  const std::size_t covered = bytes.size() - study::kTagDigits;
  auto tag = study::tag_of_bytes(
      platform::ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), covered), keys->tag);
  if (!tag) return false;
  bytes.replace(covered, study::kTagDigits, *tag);
  put_file_bytes(path, bytes);
  return true;
}

}  // namespace talvo::testing
