// Zip archives of a client folder built from the fuzz input (member names
// and contents, RAW and SUM names among them): the archive's session listing
// never fails, numbers its rows in order and starts every group with its
// header row.
#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "sessions/session_list.h"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size, pos = 0;
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  std::string take(std::size_t n) {
    std::string s;
    while (s.size() < n && pos < size) s += static_cast<char>(data[pos++]);
    return s;
  }
};

}  // namespace

// Input: per member a name length byte, the name, an extension byte (none,
// ".RAW", ".SUM", ".raw"), two length bytes and the content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The archive of this process, removed when it ends normally.
  static const struct Scratch {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("talvo-fuzz-filelist-" + std::to_string(::getpid()) + ".zip");
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  } scratch;
  const std::filesystem::path& file = scratch.path;
  Reader in{data, size};
  std::vector<std::pair<std::string, std::string>> members;
  while (in.pos < in.size && members.size() < 32) {
    std::string name = in.take(in.byte() % 64);
    static const char* const kExt[] = {"", ".RAW", ".SUM", ".raw"};
    name += kExt[in.byte() % 4];
    std::size_t n = static_cast<std::size_t>(in.byte()) << 8;
    n |= in.byte();
    members.emplace_back(std::move(name), in.take(n));
  }
  int err = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return 0;
  for (const auto& [name, bytes] : members) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (src && zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE) < 0)
      zip_source_free(src);
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    return 0;
  }

  auto rows = talvo::sessions::ArchiveRawSumFilelist(file.string());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].offset != static_cast<int>(i)) std::abort();
    if (i == 0 && rows[i].header != 1) std::abort();
    if (rows[i].header != 1 && (rows[i].text.size() < 17 || rows[i].text.back() != ')')) std::abort();
  }
  return 0;
}
