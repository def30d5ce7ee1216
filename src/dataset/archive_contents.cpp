/*
 * Opens one archive and walks its directory in order, sorting the lines by kind. The client record
 * is deciphered when met, a live entry is listed together with the sham entry directly after it,
 * and other lines are passed over. Only after the walk is the record read as settings, for the
 * client's code and sex. A failure at any step gives nothing.
 */
#include "dataset/archive_contents.h"

#include "dataset/labels.h"
#include "settings/settings_file.h"

namespace talvo::dataset {

namespace {

std::optional<FileKind> kind_of(const std::string& name) {
  // In a shorter name size() - 4 would wrap around and substr would throw.
  if (name.size() < 4) return std::nullopt;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".raw") return FileKind::eeg;
  if (ext == ".sum") return FileKind::beh;
  return std::nullopt;
}

// "cid/SMR/A12" gives "SMR"; "cid//A5" gives "".
std::string protocol_of(const std::string& entry) {
  const std::size_t a = entry.find('/');
  // The second search must not run without a first slash: npos + 1 is 0, and it would start again
  // at the front.
  const std::size_t b = a == std::string::npos ? std::string::npos : entry.find('/', a + 1);
  return b == std::string::npos ? std::string() : entry.substr(a + 1, b - a - 1);
}

}  // namespace

std::optional<ArchiveContents> read_archive_contents(const std::filesystem::path& path,
                                                     const std::string& key, std::string& error) {
  ArchiveContents c;
  // Read from the file, not whole: every archive of the study stays open
  // until the dataset is built, and their entries are few and large.
  c.archive = study::SealedArchive::open(path, error, 0);
  if (!c.archive) return std::nullopt;
  auto lines = study::read_directory(*c.archive, key, error);
  if (!lines) return std::nullopt;
  std::optional<std::string> record;
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const study::DirLine& d = (*lines)[i];
    const study::EntryKind k = d.kind();
    if (k == study::EntryKind::client) {
      auto plain = study::read_deciphered(*c.archive, d.entry, study::kDirectoryLimit, key, error);
      if (!plain) return std::nullopt;
      // Zero bytes at the end are cut off before the text is kept; zeros inside it stay.
      std::string text(plain->begin(), plain->end());
      while (!text.empty() && text.back() == '\0') text.pop_back();
      // If the directory has several client records, the last one counts.
      record = std::move(text);
      continue;
    }
    // A sham line that does not directly follow a live one is passed over here as well.
    if (k != study::EntryKind::live) continue;
    const std::string name = d.original_name();
    const auto kind = kind_of(name);
    if (!kind) {
      error = d.entry + ": neither a RAW nor a SUM file: " + name;
      return std::nullopt;
    }
    // The partner 0 of a live file means nothing; only a sham file's partner is an index.
    c.files.push_back({d.entry, name, d.size, *kind, Arm::live, task_label(protocol_of(d.entry)), 0});
    // The export writes each live entry's counterpart right after it.
    if (i + 1 < lines->size() && (*lines)[i + 1].kind() == study::EntryKind::sham) {
      const study::DirLine& s = (*lines)[i + 1];
      const std::string sham_name = s.original_name();
      if (kind_of(sham_name) != kind) {
        error = s.entry + ": the sham file is of another kind than " + name;
        return std::nullopt;
      }
      // The values are worked out before the vector grows, so back() is still the live file: if it
      // is the fifth file, size() - 1 gives 4, its index.
      c.files.push_back(
          {s.entry, sham_name, s.size, *kind, Arm::sham, c.files.back().task, c.files.size() - 1});
      ++i;
    }
  }
  if (!record) {
    error = "no client record in the archive";
    return std::nullopt;
  }
  auto map = settings::LoadConfigString(*record);
  const auto id = map ? map->find("client.clientid") : SettingsMap::const_iterator{};
  // The map is tested first, so the placeholder iterator of a failed read is never compared.
  if (!map || id == map->end() || id->second.empty()) {
    error = "the client record names no client";
    return std::nullopt;
  }
  c.code = id->second;
  const auto sex = map->find("client.biologicalsex");
  const std::string s = sex == map->end() ? "" : sex->second;
  // Any other text, or no such option, becomes "n/a".
  c.sex = s == "M" || s == "m" ? "M" : s == "F" || s == "f" ? "F" : "n/a";
  return c;
}

}  // namespace talvo::dataset
