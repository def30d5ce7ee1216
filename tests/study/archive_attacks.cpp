/*
 * Builds tampered copies of one good archive, each labelled with what was done to it. There are
 * two routes: the archive is unpacked into a list of names and contents, edited and packed again
 * with fresh checksums, or header fields are patched in the raw bytes for layouts libzip would not
 * write. The layout cases come first, then those that change contents or the archive comment, and
 * each case starts from its own copy so that changes do not add up. Both routes use fixed file
 * names in the scratch folder, so calls sharing that folder must not overlap.
 */
#include "archive_attacks.h"

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <utility>

#include "core/text.h"
#include "support/sealed_zip.h"

namespace talvo::testing {

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Contents come back inflated but otherwise as stored, since no key is used here. If libzip cannot
// open the bytes, the list is empty and `comment` keeps its old value.
Entries read_entries(const std::string& bytes, const std::string& scratch, std::string* comment) {
  const auto path = std::filesystem::path(scratch) / "attack-in.zip";
  put_file_bytes(path, bytes);
  Entries out;
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(st.size, '\0');
    if (zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0)) {
      zip_fread(f, content.data(), content.size());
      zip_fclose(f);
    }
    out.emplace_back(st.name, std::move(content));
  }
  // ZIP_FL_ENC_RAW hands over the comment bytes without character set conversion, and the explicit
  // length keeps zero bytes, so rebuild can put back the same comment.
  if (comment) {
    int len = 0;
    const char* c = zip_get_archive_comment(z, &len, ZIP_FL_ENC_RAW);
    *comment = c ? std::string(c, static_cast<std::size_t>(len)) : std::string();
  }
  zip_discard(z);
  return out;
}

// A new archive of the entries, with new checksums, under the old comment:
// what a zip tool makes of an edited archive.
std::string rebuild(const Entries& entries, const std::string& comment, const std::string& scratch) {
  const auto path = std::filesystem::path(scratch) / "attack-out.zip";
  std::error_code ec;
  // ZIP_EXCL makes zip_open fail on an existing file, so the output of the previous call has to go
  // first.
  std::filesystem::remove(path, ec);
  int err = 0;
  zip_t* z = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  if (!z) return {};
  for (const auto& [name, content] : entries) {
    // The last argument 0 leaves the buffer with the caller. libzip reads it at zip_close, so
    // `entries` must stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), s, 0);
  }
  if (!comment.empty())
    zip_set_archive_comment(z, comment.c_str(), static_cast<zip_uint16_t>(comment.size()));
  zip_close(z);
  return file_bytes(path);
}

// Returns e.size() when the name is absent. The callers index with the result directly, so the
// names they ask for must be in the archive.
std::size_t find_entry(Entries& e, const std::string& name) {
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i].first == name) return i;
  return e.size();
}

// Zip numbers are little-endian: the bytes 01 02 00 00 give 0x0201, or 513. The cast to unsigned
// char keeps bytes above 0x7f from being sign-extended.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The offset of the header (local "PK\3\4" or central "PK\1\2") of `name`.
std::size_t header_of(const std::string& b, const std::string& name, bool central) {
  // The fixed part of a central header is 46 bytes and of a local one 30; the name follows it, and
  // its 16-bit length stands at 28 or 26.
  const std::string sig = central ? std::string("PK\1\2", 4) : std::string("PK\3\4", 4);
  const std::size_t name_at = central ? 46 : 30, length_at = central ? 28 : 26;
  // The signature can also turn up by chance inside entry data, so a hit counts only when the name
  // length and the name match too. Comparing the length keeps A1 from matching A10.
  for (std::size_t at = b.find(sig); at != std::string::npos; at = b.find(sig, at + 1)) {
    if (at + name_at + name.size() > b.size()) break;
    const std::size_t n = static_cast<unsigned char>(b[at + length_at]) |
                          (static_cast<std::size_t>(static_cast<unsigned char>(b[at + length_at + 1])) << 8);
    if (n == name.size() && b.compare(at + name_at, n, name) == 0) return at;
  }
  return std::string::npos;
}

// Renames an entry in both headers to a name of the same length.
std::string rename_entry(std::string b, const std::string& from, const std::string& to) {
  // An equal length leaves every offset and length field true, and the checksum covers the content
  // but not the name, so nothing else needs patching.
  for (bool central : {false, true}) {
    const std::size_t at = header_of(b, from, central);
    if (at != std::string::npos) b.replace(at + (central ? 46 : 30), from.size(), to);
  }
  return b;
}

}  // namespace

std::vector<Attack> layout_attacks(const std::string& good, const std::string& cid,
                                   const std::string& scratch) {
  const std::string c = cid + "/";
  std::vector<Attack> out;
  std::string comment;
  Entries e = read_entries(good, scratch, &comment);
  {
    // A second C1/SMR/A1 beside the first: another reader takes the other.
    Entries twice = e;
    // libzip refuses to add a name that is already there, so the copy goes in as AX and is renamed
    // in the finished bytes.
    twice.emplace_back(c + "SMR/AX", twice[find_entry(twice, c + "SMR/A1")].second);
    out.push_back({"a second entry of one name",
                   rename_entry(rebuild(twice, comment, scratch), c + "SMR/AX", c + "SMR/A1"),
                   "two entries named " + c + "SMR/A1"});
    Entries cased = e;
    // libzip compares names by exact case here, so this one can be added without the renaming
    // detour.
    cased.emplace_back(ascii_lower(c) + "smr/a1", cased[find_entry(cased, c + "SMR/A1")].second);
    out.push_back({"a second entry of one name in other letter case", rebuild(cased, comment, scratch),
                   "two entries named " + ascii_lower(c) + "smr/a1"});
  }
  {
    // The plain copy's central entry points at the live entry's local one.
    std::string b = good;
    const std::size_t live = header_of(b, c + "SMR/A1", false),
                      notes = header_of(b, c + "SMR/notes.txt", true);
    // Offset 42 of a central header holds the position of its local header.
    put_u32(b, notes + 42, static_cast<std::uint32_t>(live));
    out.push_back({"two central entries for one local entry", b, "lies inside another entry's"});
  }
  {
    // The plain copy declares a gigabyte: a bomb.
    std::string b = good;
    // The uncompressed size stands in both headers, at 24 in the central and 22 in the local one.
    // Both are changed so that they agree with each other, while the compressed data stays as
    // small as it was.
    for (bool central : {false, true}) {
      const std::size_t at = header_of(b, c + "SMR/notes.txt", central);
      put_u32(b, at + (central ? 24 : 22), 1u << 30);
    }
    out.push_back({"a plain copy declaring a gigabyte", b, "more than inflating can give"});
  }
  {
    // Bytes no entry claims: a local entry that the central directory lost.
    std::string b = good;
    const std::size_t notes = header_of(b, c + "SMR/notes.txt", true);
    // The central directory without the plain copy's entry, counts lowered.
    const std::size_t len =
        46 + (static_cast<unsigned char>(b[notes + 28]) | (static_cast<unsigned char>(b[notes + 29]) << 8)) +
        (static_cast<unsigned char>(b[notes + 30]) | (static_cast<unsigned char>(b[notes + 31]) << 8)) +
        (static_cast<unsigned char>(b[notes + 32]) | (static_cast<unsigned char>(b[notes + 33]) << 8));
    // A central entry is 46 bytes plus name, extra field and comment: 62 for the 16 characters of
    // C1/SMR/notes.txt with neither of the others. The local entries lie before the directory, so
    // their offsets stay true.
    b.erase(notes, len);
    const std::size_t end = b.rfind(std::string("PK\5\6", 4));
    // The end record counts the entries twice, for this disk and in total, and both must drop by
    // one. The directory's size at 12 shrinks by the erased length; its start does not move.
    for (std::size_t at : {end + 8, end + 10}) {
      const auto n = static_cast<std::uint16_t>(
          (static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8)) - 1);
      b[at] = static_cast<char>(n & 0xff);
      b[at + 1] = static_cast<char>(n >> 8);
    }
    put_u32(b, end + 12, static_cast<std::uint32_t>(u32_at(b, end + 12) - len));
    out.push_back({"a local entry the central directory does not name", b, "no entry"});
  }
  {
    // DIRFILE cut at a block boundary: the later lines, and their sessions, go.
    Entries cut = e;
    std::string& dir = cut[find_entry(cut, "DIRFILE")].second;
    // Dividing first gives a multiple of 8 near the middle: 200 bytes become 200 / 16 * 8 = 96.
    dir.resize(dir.size() / 16 * 8);
    out.push_back({"DIRFILE cut at a block boundary", rebuild(cut, comment, scratch), ""});
    Entries empty = e;
    empty[find_entry(empty, "DIRFILE")].second.clear();
    out.push_back({"DIRFILE emptied", rebuild(empty, comment, scratch), ""});
    Entries none = e;
    none.erase(none.begin() + static_cast<std::ptrdiff_t>(find_entry(none, "DIRFILE")));
    out.push_back({"DIRFILE removed", rebuild(none, comment, scratch), ""});
    Entries stray = e;
    stray.emplace_back(c + "SMR/A99", stray[find_entry(stray, c + "SMR/A1")].second);
    out.push_back({"an enciphered entry no line names", rebuild(stray, comment, scratch), ""});
  }
  return out;
}

std::vector<Attack> archive_attacks(const std::string& good, const std::string& other,
                                    const std::string& scratch) {
  // The names are fixed from here on: `good` must hold client C1 and `other` client C2, each with
  // SMR/A1 and SMR/A2.
  std::vector<Attack> out = layout_attacks(good, "C1", scratch);
  std::string comment;
  const Entries e = read_entries(good, scratch, &comment);
  const Entries theirs = read_entries(other, scratch, nullptr);
  {
    Entries changed = e;
    std::string& a1 = changed[find_entry(changed, "C1/SMR/A1")].second;
    // Flipping one bit always changes the byte and keeps the length. The rebuilt archive has a
    // matching checksum, so a zip tool's own test finds nothing amiss.
    a1[a1.size() / 2] = static_cast<char>(a1[a1.size() / 2] ^ 0x01);
    out.push_back({"an entry changed, its checksum written anew", rebuild(changed, comment, scratch), ""});
  }
  {
    Entries swapped = e;
    std::swap(swapped[find_entry(swapped, "C1/SMR/A1")].second,
              swapped[find_entry(swapped, "C1/SMR/A2")].second);
    out.push_back(
        {"the live and counterpart entries of a pair swapped", rebuild(swapped, comment, scratch), ""});
  }
  {
    Entries taken = e;
    // Only the contents move; the entries keep their C1 names, and the archive keeps its own
    // DIRFILE and comment. The const_cast is there because find_entry takes a non-const reference,
    // though it only reads.
    taken[find_entry(taken, "C1/SMR/A1")].second =
        theirs[find_entry(const_cast<Entries&>(theirs), "C2/SMR/A1")].second;
    taken[find_entry(taken, "C1/SMR/A2")].second =
        theirs[find_entry(const_cast<Entries&>(theirs), "C2/SMR/A2")].second;
    out.push_back({"a pair from another client's archive", rebuild(taken, comment, scratch), ""});
  }
  {
    Entries edited = e;
    edited[find_entry(edited, "C1/SMR/notes.txt")].second += "edited";
    out.push_back({"a plain copy edited", rebuild(edited, comment, scratch), ""});
    Entries added = e;
    added.emplace_back("C1/SMR/added.txt", "planted");
    out.push_back({"a plain copy added", rebuild(added, comment, scratch), ""});
    Entries removed = e;
    removed.erase(removed.begin() + static_cast<std::ptrdiff_t>(find_entry(removed, "C1/SMR/notes.txt")));
    out.push_back({"a plain copy removed", rebuild(removed, comment, scratch), ""});
    // An empty comment makes rebuild skip setting one; the entries themselves are unchanged.
    out.push_back({"the comment removed", rebuild(e, "", scratch), "the key does not open this archive"});
  }
  return out;
}

}  // namespace talvo::testing
