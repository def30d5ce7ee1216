// Any text as the deciphered directory of an export archive. The archive is
// built around it, tagged as the export tags it: DIRFILE enciphered under the
// key, and for every entry the
// directory names an enciphered entry of about the size its line gives. list,
// verify and extract read it without failing, and extraction writes nothing
// outside its folder, whatever names, sizes and kinds the lines declare.
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cipher/bf_scheme.h"
#include "platform/file_reader.h"
#include "scratch.h"
#include "study/archive_reader.h"
#include "study/archive_tag.h"
#include "study/settings.h"

namespace {

using talvo::platform::Bytes;

Bytes enciphered(std::string text, const std::string& key) {
  text.resize(talvo::study::round_up8(text.size()), '\0');
  Bytes b(text.begin(), text.end());
  if (talvo::cipher::bf_encode(key.c_str(), b.data(), static_cast<int>(b.size())) != 0) std::abort();
  return b;
}

// Writes the archive in the second format: its comment the tag under `key`.
bool write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, Bytes>>& members,
               const std::string& key) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const auto& [name, bytes] : members) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!src) break;
    if (zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW) < 0) zip_source_free(src);
  }
  const std::string comment = talvo::study::tag_comment_placeholder();
  zip_set_archive_comment(z, comment.c_str(), static_cast<zip_uint16_t>(comment.size()));
  if (zip_close(z) != 0) {
    zip_discard(z);
    return false;
  }
  auto file = talvo::platform::FileReader::open(path);
  auto bytes = file ? file->read_all() : std::nullopt;
  const auto keys = talvo::cipher::archive_keys(key);
  if (!bytes || !keys || bytes->size() < talvo::study::kTagDigits) return false;
  const std::size_t covered = bytes->size() - talvo::study::kTagDigits;
  auto tag = talvo::study::tag_of_bytes(talvo::platform::ByteSpan(bytes->data(), covered), keys->tag);
  if (!tag) return false;
  std::copy(tag->begin(), tag->end(), bytes->begin() + static_cast<std::ptrdiff_t>(covered));
  file.reset();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return static_cast<bool>(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  using namespace talvo::study;
  const fs::path& root = talvo::fuzzing::scratch("unseal-directory");
  const fs::path zip = root / "input.zip", out = root / "out";
  std::error_code ec;
  fs::remove_all(out, ec);
  const std::string key = key_from_study("Foo", "q7x!");
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::vector<std::pair<std::string, Bytes>> members;
  members.emplace_back("DIRFILE", enciphered(text, key));
  std::string error;
  std::set<std::string> named{"DIRFILE"};
  if (auto lines = parse_directory(text, error)) {
    for (const auto& d : *lines) {
      if (!named.insert(d.entry).second) continue;
      // Content: the entry's name repeated to the declared size (at most 4 KB).
      std::string content;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.size, 4096));
      while (content.size() < n) content += d.entry;
      content.resize(n);
      members.emplace_back(d.entry, enciphered(content, d.kind() == EntryKind::decoy ? decoy_key(key) : key));
    }
  }
  if (!write_zip(zip, members, key)) return 0;

  auto sealed = SealedArchive::open(zip, error);
  if (!sealed) std::abort();  // an archive just written must open
  auto listed = list_archive(*sealed, key, error);
  auto parsed = parse_directory(text, error);
  // What is listed is the text's lines; a text that parses may still be
  // refused (a line cut short, an entry named twice, the wrong key's look).
  if (listed && (!parsed || listed->size() != parsed->size())) std::abort();
  (void)verify_archive(*sealed, key);
  (void)extract_archive(*sealed, key, out);
  talvo::fuzzing::check_contained(root, zip, out);
  return 0;
}
