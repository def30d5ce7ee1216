/*
 * Replaces three text fields in an existing SUM header by reading the whole header, patching the
 * copy and writing it back. The file is opened for update before anything is checked, so a file
 * that cannot be written is refused early, and no byte is written until the header has passed its
 * checks.
 */
#include "formats/sum/writeheader.h"

#include <array>
#include <filesystem>

#include "formats/sum/header.h"
#include "platform/file_reader.h"
#include "platform/file_writer.h"
#include "platform/paths.h"

namespace talvo::sum {

namespace {
// Cuts a value longer than the field and zero-fills behind a shorter one, so no tail of the old
// text remains.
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
  auto out = platform::FileWriter::create_host(host, platform::CreateMode::update);
  if (!out) return 1;
  auto in = platform::FileReader::open(host);
  if (!in) return 1;
  std::array<std::uint8_t, kHeaderSize> head{};
  if (const platform::ReadStatus got = in->read_at(0, head); got != platform::ReadStatus::ok)
    return got == platform::ReadStatus::io_error ? 2 : 3;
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
  const bool written = static_cast<bool>(out->write(head));
  // close() stands first so that it runs even after a failed write; either failure gives 6.
  if (!out->close() || !written) return 6;
  return 0;
}

}  // namespace talvo::sum
