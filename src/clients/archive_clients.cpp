/*
 * Builds the list of archived clients by looking inside zip files without unpacking them to disk.
 * ArchiveClientLines collects the zip paths, has archive_record_text pull out each record's text,
 * then parses, checks and masks it into a line. An archive that fails at one of these steps is
 * skipped, so one bad file does not empty the list.
 */
#include "clients/archive_clients.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "clients/client_index.h"
#include "clients/client_list.h"
#include "clients/client_record.h"
#include "core/text.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/zip_open.h"
#include "settings/settings_file.h"

namespace talvo::clients {

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Up to `limit` + 1 bytes of a member, so that an oversized one shows.
std::optional<std::string> read_member(zip_t* z, zip_int64_t index, std::size_t limit) {
  ZipFile f(zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0));
  if (!f) return std::nullopt;
  std::string out;
  char buf[16384];
  // A member of exactly `limit` bytes passes this test once more and then reads 0; a larger one
  // ends up past `limit`, by at most one buffer.
  while (out.size() <= limit) {
    zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::optional<std::string> archive_record_text(std::string_view zip_path) {
  int err = 0;
  Zip z(platform::open_zip(platform::host_path(zip_path), ZIP_RDONLY, &err));
  if (!z) return std::nullopt;
  std::string_view name = zip_path.substr(zip_path.find_last_of("\\/") + 1);
  // Drops the four characters of ".zip": "C:\arch\AB12.zip" gives "AB12", so the first member
  // tried is "AB12/client.".
  const std::string base(name.substr(0, name.size() >= 4 ? name.size() - 4 : 0));
  for (const char* member : {"client.", "CLIENT.", "client", "CLIENT"}) {
    zip_int64_t index = zip_name_locate(z.get(), (base + "/" + member).c_str(), 0);
    if (index < 0) continue;
    auto text = read_member(z.get(), index, kMaxArchiveRecord);
    if (!text || text->empty()) continue;
    // Too large ends the search, while a missing, unreadable or empty member lets the next
    // spelling be tried.
    if (text->size() > kMaxArchiveRecord) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::vector<std::string> ArchiveClientLines(Progress& busy, const Edict& edict) {
  busy.open(kBusyScanText);
  const std::string folder = detail::archives_path(edict);
  const std::string mode = list_masking_mode(edict);
  std::vector<std::string> paths;
  for (const auto& entry : platform::list_folder(folder)) {
    if (!entry.is_folder && !entry.name.starts_with('.') && ascii_lower(entry.name).ends_with(".zip"))
      paths.push_back(platform::join_backslash(folder, entry.name));
  }
  std::sort(paths.begin(), paths.end());

  std::vector<std::string> lines;
  for (const auto& path : paths) {
    auto text = archive_record_text(path);
    if (!text) continue;
    auto record = settings::LoadConfigString(*text);
    if (!record || record->empty()) continue;
    auto code = record->find("client.clientid");
    if (code == record->end() || !is_safe_code_name(code->second)) continue;
    std::string line(code->second);
    // Pads to 32 columns but never cuts, so a longer code name pushes the masked name to the
    // right.
    if (line.size() < 32) line.append(32 - line.size(), ' ');
    lines.push_back(line + "  " + HIPAA(*record, mode));
  }
  // Whole lines are compared, so equal code names are ordered by masked name; full ties keep the
  // path order made above.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const std::string& a, const std::string& b) { return _igsort(a, b) < 0; });
  busy.close();
  return lines;
}

}  // namespace talvo::clients
