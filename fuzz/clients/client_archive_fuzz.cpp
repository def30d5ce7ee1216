// Any bytes as a client archive "abc.zip" in the archive folder of a drive
// tree: the archive client list (as SelectArchiveClient builds it), the record
// lookup and the session listing of the archive read it without failing, the
// record text never exceeds its bound, and a listed code name is a safe
// folder name.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "clients/archive_clients.h"
#include "clients/client_record.h"
#include "platform/paths.h"
#include "sessions/session_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The drive tree of this process, removed when it ends normally.
  static const struct Scratch {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("talvo-fuzz-archive-" + std::to_string(::getpid()));
    Scratch() {
      ::setenv("TALVO_DRIVES", root.c_str(), 1);
      std::filesystem::create_directories(talvo::platform::host_path("c:/Talvo/Archives"));
    }
    ~Scratch() {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  } scratch;
  const std::string folder = "C:\\Talvo\\Archives";
  const std::string suite = folder + "\\abc.zip";
  {
    std::ofstream out(talvo::platform::host_path(suite), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  if (auto text = talvo::clients::archive_record_text(suite))
    if (text->empty() || text->size() > talvo::clients::kMaxArchiveRecord) std::abort();

  talvo::Edict edict;
  edict.values["ARCHIVES"] = folder;
  auto lines = talvo::clients::ArchiveClientLines(talvo::no_progress(), edict);
  if (lines.size() > 1) std::abort();
  for (const auto& line : lines) {
    const std::string code = line.substr(0, line.find(' '));
    if (!talvo::clients::is_safe_code_name(code)) std::abort();
  }

  auto rows = talvo::sessions::ArchiveRawSumFilelist(suite);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].offset != static_cast<int>(i)) std::abort();
  return 0;
}
