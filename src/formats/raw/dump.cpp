/*
 * Turns RAW structures into one-line texts and prints a folder listing and the dump of one file.
 * The text functions only build strings, while main does the reading and printing. Without a
 * second argument main shows the summary and control entries of the first file listed; with one,
 * it shows that file's summary, parameters, header and channel slots. Where a later step cannot go
 * on, main ends the dump early and still returns 0.
 */
#include "formats/raw/dump.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "core/text.h"
#include "formats/raw/header.h"
#include "formats/raw/listing.h"

namespace talvo::raw {

namespace {

std::string quote(std::string_view s) { return concat("'", s, "'"); }

// Ten significant digits without trailing zeros: 0.5 prints as 0.5 and 1234567.891234 as
// 1234567.891.
std::string real(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

// A bare event gives (17, 100), one with a text (0, 12, 'abc') and a DC value (6, 100, (1, 2.5)).
std::string event_text(const Event& e) {
  std::string out = concat("(", std::to_string(e.kind), ", ", std::to_string(e.time));
  if (const auto* t = std::get_if<std::string>(&e.data)) out += concat(", ", quote(*t));
  if (const auto* dc = std::get_if<DcValue>(&e.data))
    out += concat(", (", std::to_string(dc->stream), ", ", real(dc->value), ")");
  return out + ")";
}

}  // namespace

// 1000 samples at clock rate 100, no events and one site A give [1000, 100, (1, 'A', '', '', '')];
// the four sites are printed even when unset.
std::string summary_text(const FileSummary& s) {
  std::string out = concat("[", std::to_string(s.length), ", ", std::to_string(s.clockrate));
  for (const auto& e : s.events.events) out += concat(", ", event_text(e));
  out += concat(", (", std::to_string(s.events.sites.count));
  for (const auto& site : s.events.sites.sites) out += concat(", ", quote(site));
  return out + ")]";
}

std::string params_text(const RawParams& p) {
  std::string out = concat("[", std::to_string(p.numberofchannels));
  for (double sf : p.scalefactors) out += concat(", ", real(sf));
  return out + "]";
}

std::string headr_text(const Headr& h) {
  std::ostringstream o;
  o << "filetype=" << quote(h.filetype) << " formatcode=" << h.formatcode << " datecode=" << h.datecode
    << " timecode=" << h.timecode << " clientcode=" << quote(h.clientcode)
    << " clientname=" << quote(h.clientname) << " machineID=" << h.machineID << " clockrate=" << h.clockrate
    << " numberofchannels=" << h.numberofchannels << " formatstring=" << quote(h.formatstring)
    << " cboffset=" << h.cboffset << " maxblocksize=" << h.maxblocksize;
  return o.str();
}

// unsigned{} makes the small fields print as numbers, since a stream writes a byte-sized integer
// as a character.
std::string chanfmt_text(const Chanfmt& c) {
  std::ostringstream o;
  o << "typecode=" << unsigned{c.typecode} << " channel=" << unsigned{c.channel}
    << " subset=" << unsigned{c.subset} << " datatype=" << unsigned{c.datatype} << " ID=" << c.ID
    << " scalefactor=" << real(c.scalefactor) << " dboffset=" << c.dboffset;
  return o.str();
}

std::string dbfmt_text(const Dbfmt& d) {
  std::ostringstream o;
  o << "length=" << d.length << " typecode=" << unsigned{d.typecode} << " datacode=" << unsigned{d.datacode}
    << " timestamp=" << d.timestamp << " nextoffset=" << d.nextoffset;
  return o.str();
}

// Inside a namespace this is an ordinary function and not the program's entry point, so it has to
// be called.
int main(const std::vector<std::string>& argv, std::string_view folder) {
  auto& out = std::cout;
  const RawListing list = rawlist(folder, std::nullopt, 1, false, true);
  out << "file list\n";
  for (const auto& l : list.lines) out << l << '\n';
  out << list.paths.size() << '\n';
  for (const auto& p : list.paths) out << p << '\n';

  if (argv.size() < 2) {
    if (list.paths.empty()) return 0;
    const std::string& first = list.paths.front();
    out << "rawinfo\n";
    InfoResult info = rawinfo(first, 2);
    // The fixed text stands for a failed result and its code kInfoFailed; a file that cannot be
    // opened looks the same here as a damaged one.
    out << (info.summary ? summary_text(*info.summary) : "(None, 256)") << '\n';
    out << "cb\n";
    // Level 2 makes rawcb print blocks and entries while it reads, so the loop below shows the
    // entries a second time in short form.
    CbListing cb = rawcb(first, 2);
    for (const auto& e : cb.entries) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%u %4x %u ", e.length, e.action, e.time);
      // The first text includes the extension, the second only the eight bytes of the entry head.
      out << buf << quote(platform::fixed_text(e.text)) << ' ' << quote(platform::fixed_text(e.data)) << '\n';
    }
    return 0;
  }

  const std::string& path = argv[1];
  out << path << "\n\n";
  InfoResult info = rawinfo(path, 0);
  out << (info.summary ? summary_text(*info.summary) : "(None, 256)") << '\n';
  auto fd = RawFile::open(path);
  if (!fd) return 0;
  auto params = rawparams(*fd);
  out << (params ? params_text(*params) : "None") << '\n';
  // read_headr reads at the current position, so the file must be rewound after rawparams has used
  // it.
  fd->seek(0);
  auto hd = read_headr(*fd);
  if (!hd) return 0;
  out << headr_text(*hd) << '\n';
  const std::uint64_t first_slot = first_slot_offset(hd->formatcode);
  for (unsigned k = 0; k < hd->numberofchannels; ++k) {
    Bytes sb;
    // Sought anew for each slot, because reading a data block header below moves the position away
    // from the slot table.
    fd->seek(first_slot + std::uint64_t{kChanfmtSize} * k);
    if (fd->read(kChanfmtSize, sb) != ReadStatus::ok) break;
    const Chanfmt c = *decode_chanfmt(sb);
    out << "channel " << k << ": " << chanfmt_text(c) << '\n';
    // Offset 0 means the channel has no data block to show.
    if (c.dboffset == 0) continue;
    Bytes db;
    fd->seek(c.dboffset);
    if (fd->read(kDbfmtSize, db) == ReadStatus::ok)
      out << "  block: " << dbfmt_text(*decode_dbfmt(db)) << '\n';
  }
  return 0;
}

}  // namespace talvo::raw
