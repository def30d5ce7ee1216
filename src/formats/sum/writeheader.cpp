#include "formats/sum/writeheader.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "formats/sum/header.h"
#include "platform/paths.h"

namespace talvo::sum {

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};

void put_text(std::array<std::uint8_t, kHeaderSize>& head, TextField f, std::string_view value) {
  for (std::size_t i = 0; i < f.width; ++i)
    head[f.offset + i] = i < value.size() ? static_cast<std::uint8_t>(value[i]) : 0;
}
}  // namespace

int writeheader(std::string_view filename, std::string_view id, std::string_view fullname,
                std::string_view proto) {
  const std::filesystem::path host = platform::host_path(filename);
  std::error_code ec;
  if (std::filesystem::is_directory(host, ec)) return 1;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(host.string().c_str(), "r+b"));
  if (!file) return 1;
  std::array<std::uint8_t, kHeaderSize> head{};
  const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
  if (got < head.size() && std::ferror(file.get())) return 2;
  if (got < head.size()) return 3;
  switch (check_header(head)) {
    case HeaderError::bad_magic:
      return 4;
    case HeaderError::bad_version:
      return 5;
    default:
      break;
  }
  put_text(head, kKindField, proto);
  put_text(head, kCidField, id);
  put_text(head, kCfullField, fullname);
  if (std::fseek(file.get(), 0, SEEK_SET) != 0) return 6;
  if (std::fwrite(head.data(), 1, head.size(), file.get()) != head.size()) return 6;
  if (std::fclose(file.release()) != 0) return 6;
  return 0;
}

}  // namespace talvo::sum
