#include "sessions/session_list.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "formats/raw/header.h"
#include "formats/sum/sumdate.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/zip_open.h"

namespace talvo::sessions {

namespace {

std::string extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : ascii_upper(name.substr(dot));
}

// A name the suite's own file system could not hold: a backslash would make
// the joined path leave the folder, a control character (a line end above
// all) would break the export's directory lines.
bool foreign_name(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 32; });
}

// Entries of a folder as the suite's wildcard listing gives them: names
// beginning with a dot are not listed, nor foreign names.
std::vector<platform::FolderEntry> listed(std::string_view folder) {
  auto entries = platform::list_folder(folder);
  std::erase_if(entries, [](const platform::FolderEntry& e) {
    return e.name.starts_with('.') || foreign_name(e.name);
  });
  return entries;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The first `n` bytes of an entry (fewer when it is shorter); nothing when it
// cannot be read.
std::optional<std::string> entry_head(zip_t* z, zip_uint64_t index, std::size_t n) {
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z, index, 0));
  if (!f) return std::nullopt;
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    zip_int64_t r = zip_fread(f.get(), out.data() + got, n - got);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

RowList RawSumFilelist(std::string_view clientpath, std::optional<std::string_view> protocol, bool allowbad,
                       std::optional<std::string_view> exclusion) {
  auto entries = listed(clientpath);
  std::sort(entries.begin(), entries.end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  const bool only_one = protocol && !protocol->empty();
  const std::string wanted = only_one ? ascii_upper(*protocol) : std::string();

  RowList result;
  int offset = 0;
  for (const auto& folder : entries) {
    if (!folder.is_folder) continue;
    if (only_one && ascii_upper(folder.name) != wanted) continue;
    const std::string folder_path = platform::join_backslash(clientpath, folder.name);
    auto files = listed(folder_path);
    result.push_back({1, 0, folder.name + "        ", folder_path, offset++, 0});

    RowList rows;
    for (const auto& file : files) {
      if (file.is_folder) continue;
      const std::string ext = extension(file.name);
      const bool is_raw = ext == ".RAW", is_sum = ext == ".SUM";
      if (!is_raw && !is_sum) continue;
      if (exclusion && *exclusion == (is_raw ? "RAW" : "SUM")) continue;
      const std::string path = platform::join_backslash(folder_path, file.name);
      auto date = is_raw ? raw::rawdate(path) : sum::sumdate(path);
      std::string text;
      if (!date) {
        if (!allowbad) continue;
        text = "BAD     " + path;
      } else {
        text = *date + (is_raw ? "  Raw data        (" : "  Summary data (") + file.name + ")";
      }
      rows.push_back({0, 0, std::move(text), path, 0, 0});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SessionRow& a, const SessionRow& b) { return a.text < b.text; });
    for (auto& row : rows) {
      row.offset = offset++;
      result.push_back(std::move(row));
    }
  }
  return result;
}

RowList ArchiveRawSumFilelist(std::string_view arcfile) {
  RowList result;
  int err = 0;
  std::unique_ptr<zip_t, ZipCloser> z(platform::open_zip(platform::host_path(arcfile), ZIP_RDONLY, &err));
  if (!z) return result;

  struct Entry {
    std::string name;
    zip_uint64_t index;
  };
  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name) entries.push_back({name, static_cast<zip_uint64_t>(i)});
  }
  if (entries.empty()) return result;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.name < b.name; });

  // The common beginning of all names, character by character.
  std::size_t common = entries.front().name.size();
  for (const auto& e : entries) {
    std::size_t k = 0;
    while (k < common && k < e.name.size() && e.name[k] == entries.front().name[k]) ++k;
    common = k;
  }

  int offset = 0;
  std::string previous;
  bool headed = false;  // a header row stands before the rows to come
  for (const auto& e : entries) {
    const std::string cut = e.name.substr(common);
    if (cut == "client.") continue;
    const std::string group = cut.substr(0, cut.find('/'));
    if (group != previous) {
      result.push_back({1, 0, group, group, offset++, 0});
      previous = group;
      headed = true;
    }
    const std::string ext = extension(cut);
    const bool is_raw = ext == ".RAW", is_sum = ext == ".SUM";
    if (!is_raw && !is_sum) continue;
    auto head = entry_head(z.get(), e.index, is_raw ? kRawDateBytes : kSumDateBytes);
    if (!head) continue;
    auto date = is_raw ? raw::rawdatefromstring(std::string_view(*head))
                       : sum::sumdatefromstring(std::string_view(*head));
    if (!date || date->empty()) continue;
    const std::string base = e.name.substr(e.name.rfind('/') + 1);
    // The first group's name can be empty (a cut name that starts with "/"):
    // it still gets its header, so every file row belongs to a group.
    if (!headed) {
      result.push_back({1, 0, group, group, offset++, 0});
      headed = true;
    }
    result.push_back({0, 0, *date + (is_raw ? "   Raw data         (" : "   Summary data  (") + base + ")",
                      cut, offset++, 0});
  }
  return result;
}

}  // namespace talvo::sessions
