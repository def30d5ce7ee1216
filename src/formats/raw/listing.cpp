/*
 * Builds a text listing of the .raw files found one level below a folder, one line per readable
 * recording. rawlist collects and sorts the subfolders, and list_file opens each file, decodes its
 * headers and gathers the parts that format_line sets in columns. A file that fails at some step
 * is left out, with a message only when debugprint is set, and the listing goes on. The steps on
 * one file share its read position, so each seek matters to the call behind it.
 */
#include "formats/raw/listing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core/text.h"
#include "formats/raw/diag.h"
#include "formats/raw/header.h"
#include "platform/folders.h"

namespace talvo::raw {

using detail::diag;

namespace {

// The length test comes first because size() - 4 would wrap around for a shorter name. Case is
// ignored, so "A.RAW" matches.
bool is_raw_name(std::string_view name) {
  return name.size() >= 4 && ascii_lower(name.substr(name.size() - 4)) == ".raw";
}

std::string base_name(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return std::string(at == std::string_view::npos ? path : path.substr(at + 1));
}

// Short columns are filled with blanks but long ones are never cut: "ab" becomes four characters,
// while a longer folder name pushes the rest of the line to the right.
std::string format_line(std::string_view folder, std::string_view date, std::string_view length,
                        std::string_view marker, std::string_view sites, std::string_view first,
                        std::string_view note) {
  auto pad = [](std::string_view s, std::size_t width) {
    std::string out(s);
    if (out.size() < width) out.append(width - out.size(), ' ');
    return out;
  };
  // "%-4s %-16s%s %s%-16s %s %s"
  std::string line = pad(folder, 4);
  line += ' ';
  line += pad(date, 16);
  // No blank is added before it, since a length such as " { 0:06}" brings its own.
  line += length;
  line += ' ';
  line += marker;
  line += pad(sites, 16);
  line += ' ';
  line += first;
  line += ' ';
  line += note;
  return line;
}

// The line of one file, or nothing when the file is left out.
std::optional<std::string> list_file(const std::string& path, const std::string& folder, int why,
                                     bool showpath, bool debugprint) {
  auto fd = RawFile::open(path);
  if (!fd) {
    if (debugprint) diag("failure reading header on ", path);
    return std::nullopt;
  }
  auto hd = read_headr(*fd);
  if (!hd) {
    if (debugprint) diag("failure reading header on ", path);
    return std::nullopt;
  }
  if (!valid_format(hd->formatcode)) {
    if (debugprint) diag("not 104 or 106 or 108 or 110 ", hd->formatcode);
    return std::nullopt;
  }
  // Holds for 104, 106 and 108, whose slots follow the main header directly; only 110 puts its
  // 64-byte extra header in between, giving 270 + 64 = 334.
  std::uint64_t first_slot = kHeadrSize;
  std::string marker = " ";
  if (hd->formatcode != 104) {
    Bytes extra;
    std::optional<Hxtra> x;
    if (hd->formatcode == 110) {
      fd->seek(kHeadrSize);
      if (fd->read(kHxtra110Size, extra) == ReadStatus::ok) x = decode_hxtra110(extra);
      first_slot = kSlotsOffset110;
    } else {
      // 106 files end their extra header with birthdate.
      fd->seek(kHxtraOffset);
      if (fd->read(hd->formatcode == 106 ? 24 : kHxtraSize, extra) == ReadStatus::ok) {
        // Pads the 24 bytes of a 106 record with zeros, because decode_hxtra refuses fewer than
        // 56.
        extra.resize(kHxtraSize, 0);
        x = decode_hxtra(extra);
      }
    }
    // Reached for a failed read as well as a failed decode; 104 files have no extra header and
    // skip this.
    if (!x) {
      if (debugprint) diag("failure reading extra header ", hd->formatcode);
      return std::nullopt;
    }
    if (x->lcode == 2) marker = '*';  // a char: GCC 12 reports "*" falsely (-Wrestrict)
  }
  fd->seek(first_slot);
  auto info = _comn_info(*fd, *hd, why);
  if (!info) {
    if (debugprint) diag("final error ", hd->cboffset, " ", path);
    return std::nullopt;
  }
  // _comn_info reads from the same file, and _rawlength with adjust off expects the position at
  // the first slot.
  fd->seek(first_slot);
  const std::string length = _rawlength(*fd, *hd, false, why);
  // A datecode of 0 or a timecode of 86400 gives no date, and the whole file is then dropped.
  auto date = date_text(hd->datecode, hd->timecode);
  if (!date) {
    if (debugprint) diag("date or time code out of range on ", path);
    return std::nullopt;
  }
  std::string note;
  if (showpath) note = "(" + hd->formatstring + ":" + base_name(path) + ")";
  return format_line(folder, *date, length, marker, info->sites, first_text_shown(info->first), note);
}

}  // namespace

// A text is shown as it is, a DC value as for example "DC 3 2.5"; %g keeps six significant digits.
std::string first_text_shown(const FirstText& first) {
  if (const auto* t = std::get_if<std::string>(&first)) return *t;
  const auto& dc = std::get<DcValue>(first);
  char buf[64];
  std::snprintf(buf, sizeof buf, "DC %u %g", dc.stream, dc.value);
  return buf;
}

RawListing rawlist(std::string_view pathn, std::optional<std::string_view> pcode, int why, bool showpath,
                   bool debugprint) {
  // The lower-case form serves sorting, comparing and display; the real name is needed for paths
  // where case matters.
  struct Folder {
    std::string lower, name;
  };
  std::vector<Folder> folders;
  for (const auto& e : platform::list_folder(pathn))
    if (e.is_folder) folders.push_back({ascii_lower(e.name), e.name});
  std::sort(folders.begin(), folders.end(),
            [](const Folder& a, const Folder& b) { return a.lower < b.lower; });

  RawListing out;
  // A folder given with a trailing separator is joined without another one,
  // so each of its slashes shows as one backslash.
  std::string base(pathn);
  // An empty pathn stays empty, as a slash alone would point to the root.
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  for (const auto& f : folders) {
    // Without pcode every folder is taken; otherwise the whole name must match, ignoring case.
    if (pcode && ascii_lower(*pcode) != f.lower) continue;
    const std::string folder_path = base + f.name;
    for (const auto& e : platform::list_folder(folder_path)) {
      if (e.is_folder || !is_raw_name(e.name)) continue;
      const std::string path = folder_path + "/" + e.name;
      auto line = list_file(path, f.lower, why, showpath, debugprint);
      // Skipping before both additions keeps lines and paths paired by index.
      if (!line) continue;
      std::string shown = path;
      std::replace(shown.begin(), shown.end(), '/', '\\');
      out.lines.push_back(std::move(*line));
      out.paths.push_back(std::move(shown));
    }
  }
  return out;
}

}  // namespace talvo::raw
