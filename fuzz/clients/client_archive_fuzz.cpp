// Any bytes as a client archive "abc.zip": the record lookup and the session
// listing of the archive read it without failing, and the record text never
// exceeds its bound.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/archive_clients.h"
#include "sessions/session_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path folder = [] {
    auto p = std::filesystem::temp_directory_path() / ("talvo-fuzz-archive-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  const std::filesystem::path file = folder / "abc.zip";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto text = talvo::clients::archive_record_text(file.string()))
    if (text->empty() || text->size() > talvo::clients::kMaxArchiveRecord) std::abort();
  auto rows = talvo::sessions::ArchiveRawSumFilelist(file.string());
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].offset != static_cast<int>(i)) std::abort();
  return 0;
}
