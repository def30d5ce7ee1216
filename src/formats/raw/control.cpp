/*
 * Walks the chain of control blocks in a RAW file and turns its entries into events, initial
 * sites, a file summary or a full listing. The two walks, _raw_events and each_control_entry, seek
 * to a block, read its entries one after another through read_entry, then follow the block's next
 * offset. read_entry works at the file's current position, so nothing may move that position
 * between two entries of a block. Each walk has its own ChainGuard, which stops it on a damaged
 * chain. rawinfofd and _comn_info build on the first walk, rawcb on the second.
 */
#include "formats/raw/control.h"

#include <cstdio>

#include "core/text.h"
#include "formats/raw/chain_guard.h"
#include "formats/raw/diag.h"
#include "formats/raw/header.h"

namespace talvo::raw {

using detail::diag;

// Indexed by the 4-bit group of an action, so 16 names cover each possible value and print_entry
// can look one up without a range check.
const std::array<std::string_view, 16> cbGrp = {"DC",     "Scale", "Mode",  "xx",    "Site",  "Stage",
                                                "Thresh", "LoFr",  "HiFr",  "undef", "undef", "undef",
                                                "undef",  "undef", "undef", "Event"};

// Indexed by the action number; the position matters, since 19 must stay Userm to agree with
// kEventUserm.
const std::array<std::string_view, 21> cbAct = {"Set",   "Key",   "Misc",  "undef", "undef", "undef", "undef",
                                                "undef", "undef", "undef", "undef", "undef", "undef", "undef",
                                                "undef", "undef", "Rback", "Pause", "User",  "Userm", "Quit"};

// 0xF134 gives group 15, action 0x13 = 19 and stream 4.
Action unpack_action(std::uint16_t ac) {
  return Action{static_cast<unsigned>(ac >> 12 & 0xF), static_cast<unsigned>(ac >> 4 & 0xFF),
                static_cast<unsigned>(ac & 0xF)};
}

// The action has 8 bits, so values 21 to 255 lie past the table and need the fallback.
std::string action_name(unsigned act) {
  if (act < cbAct.size()) return std::string(cbAct[act]);
  return concat("y", std::to_string(act));
}

namespace {

// One control entry as read from the file.
struct EntryRead {
  Cbentry head;
  Bytes text;  // data bytes and extension
};

// zero means an entry of length 0, the end mark of the whole chain and not just of its block.
enum class Step { entry, zero, failed };

// Reads the entry at the file's position. The guard bounds the bytes that
// the block headers and entries of a walk may take: in a sound file they
// never overlap, so together they fit in the file.
Step read_entry(RawFile& fd, EntryRead& out, detail::ChainGuard& guard, int why) {
  // Taken before the read moves the position, so that messages name the start of the entry.
  const std::uint64_t at = fd.tell();
  std::array<std::uint8_t, kCbentrySize> hb{};
  if (fd.read(hb) != ReadStatus::ok) {
    if (why) diag("error read/unpack cb at ", at);
    return Step::failed;
  }
  out.head = *decode_cbentry(hb);
  // Tested before the guard is charged, so the end mark costs nothing.
  if (out.head.length == 0) return Step::zero;
  // A length below the entry head counts as no extension; the plain subtraction would wrap to a
  // huge unsigned value.
  const std::size_t ext = out.head.length > kCbentrySize ? out.head.length - kCbentrySize : 0;
  // Charges the bytes taken from the file and not the stated length, so an entry that claims less
  // than a head still pays for one. It comes before the extension is read, so an oversize claim
  // fails without a buffer.
  if (!guard.charge(kCbentrySize + ext)) {
    if (why) diag("control entries overlap at ", at);
    return Step::failed;
  }
  out.text.assign(out.head.data.begin(), out.head.data.end());
  if (ext) {
    Bytes more;
    if (fd.read(ext, more) != ReadStatus::ok) {
      if (why) diag("error unpack/read oversize cb ", at);
      return Step::failed;
    }
    out.text.insert(out.text.end(), more.begin(), more.end());
  }
  return Step::entry;
}

std::string entry_text(const Bytes& text) { return platform::fixed_text(text); }

}  // namespace

std::optional<EventList> _raw_events(RawFile& fd, std::uint32_t base, int why) {
  EventList list;
  // The stream number has 4 bits, so 16 slots take each index unchecked; only the first four reach
  // the result.
  std::array<std::optional<std::string>, 16> sites;
  detail::ChainGuard guard(fd.size());
  bool finished = false;
  for (std::uint32_t b = base; b != 0 && !finished;) {
    // A block met before ends the walk and keeps what was gathered, while a spent budget discards
    // it and returns nothing.
    if (const auto e = guard.enter(b, kCbhdrSize); e != detail::ChainGuard::Entry::fresh) {
      if (e == detail::ChainGuard::Entry::spent) {
        if (why) diag("control blocks overlap at ", b);
        return std::nullopt;
      }
      if (why) diag("control chain comes back to ", b);
      break;
    }
    fd.seek(b);
    std::array<std::uint8_t, kCbhdrSize> hb{};
    if (fd.read(hb) != ReadStatus::ok) {
      if (why) diag("error read cb hdr at ", b);
      return std::nullopt;
    }
    const Cbhdr hdr = *decode_cbhdr(hb);
    // The block length includes its header, so counting starts there; a block no longer than its
    // header has no entries and the walk goes on to the next.
    for (std::uint64_t count = kCbhdrSize; count < hdr.length;) {
      EntryRead e;
      Step s = read_entry(fd, e, guard, why);
      if (s == Step::failed) return std::nullopt;
      if (s == Step::zero) {
        finished = true;
        break;
      }
      const Action a = unpack_action(e.head.action);
      if (a.grp == kGroupSite) {
        // The first site of a stream stands unless a later entry has a time below 3. Entries at
        // times 0, 2 and 50 leave the one at 2; entries at 50 and 90 leave the one at 50.
        if (!sites[a.strm] || e.head.time < 3) sites[a.strm] = entry_text(e.text);
      } else if (a.grp == kGroupEvent) {
        Event ev{a.act, e.head.time, {}};
        if (a.act == kEventSet || a.act == kEventUserm) ev.data = entry_text(e.text);
        list.events.push_back(std::move(ev));
      } else if (a.grp == kGroupDc && a.act == kActDcValue) {
        // The eight data bytes are one little-endian double, and the array's fixed size means the
        // load has a full value to read.
        const double v = *platform::load_le<double>(e.head.data, 0);
        list.events.push_back(Event{kActDcValue, e.head.time, DcValue{a.strm, v}});
      }
      // The length is not 0 here, as the end mark was handled above, so each pass moves forward.
      count += e.head.length;
    }
    b = hdr.next;
  }
  // Sites for streams 0 and 2 give count 3, with the site of stream 1 left empty.
  for (unsigned k = 0; k < 4; ++k) {
    if (!sites[k]) continue;
    list.sites.sites[k] = *sites[k];
    list.sites.count = k + 1;
  }
  return list;
}

std::optional<CommonInfo> _comn_info(RawFile& fd, const Headr& headr, int why) {
  auto ev = _raw_events(fd, headr.cboffset, why);
  if (!ev) return std::nullopt;
  CommonInfo info;
  for (const auto& s : ev->sites.sites) info.sites += " " + s;
  // Stays an empty text when no event has data; bare events match neither branch below and are
  // passed over.
  info.first = std::string();
  for (const auto& e : ev->events) {
    if (const auto* t = std::get_if<std::string>(&e.data)) {
      info.first = *t;
      break;
    }
    if (const auto* dc = std::get_if<DcValue>(&e.data)) {
      info.first = *dc;
      break;
    }
  }
  return info;
}

InfoResult rawinfofd(RawFile& fd, int why, bool close, std::string_view pathname) {
  // Both ways out, success and failed, go through here, so the file is closed on each return when
  // the caller asked for it.
  auto done = [&](InfoResult r) {
    if (close) fd.close();
    return r;
  };
  auto failed = [&](std::string_view what) {
    if (why) diag("rawinfo: ", what, " on ", pathname);
    return done({std::nullopt, kInfoFailed, false});
  };
  auto hd = read_headr(fd);
  if (!hd) return failed("header struct error");
  if (!valid_format(hd->formatcode)) return failed("format not accepted");
  // In format 110 an extra header lies between the main header and the slots; it is read only to
  // get past it.
  if (hd->formatcode == 110) {
    Bytes extra;
    if (fd.read(kHxtra110Size, extra) != ReadStatus::ok) return failed("error reading extra header");
  }
  std::array<std::uint8_t, kChanfmtSize> sb{};
  if (fd.read(sb) != ReadStatus::ok) return failed("error reading first slot");
  const Chanfmt slot = *decode_chanfmt(sb);

  // A block shorter than its header, or one read before, ends the walk.
  std::int64_t bytes = 0;
  detail::ChainGuard guard(fd.size());
  std::array<std::uint8_t, kDbfmtSize> db{};
  for (std::uint32_t at = slot.dboffset;
       at != 0 && guard.enter(at, kDbfmtSize) == detail::ChainGuard::Entry::fresh;) {
    fd.seek(at);
    if (fd.read(db) != ReadStatus::ok) return failed("error reading data block header");
    const Dbfmt b = *decode_dbfmt(db);
    // Without this stop the subtraction below would take a block smaller than its header into the
    // sum.
    if (b.length < kDbfmtSize) break;
    bytes += b.length - kDbfmtSize;
    at = b.nextoffset;
  }
  auto events = _raw_events(fd, hd->cboffset, why);
  if (!events) return failed("error reading control blocks");
  // A sample takes two bytes: blocks with 400 and 200 bytes behind their headers give 300 samples.
  FileSummary s{bytes / 2, hd->clockrate, std::move(*events)};
  return done({std::move(s), 0, false});
}

InfoResult rawinfo(std::string_view pathname, int why) {
  auto fd = RawFile::open(pathname);
  if (!fd) {
    if (why) diag("rawinfo: cannot open ", pathname);
    return {std::nullopt, kInfoFailed, true};
  }
  return rawinfofd(*fd, why, true, pathname);
}

namespace {

// Shows the same eight data bytes as text, as a 32-bit integer and as a double, because it does
// not look at the group to learn which reading applies.
void print_entry(std::uint64_t at, const CbRecord& r) {
  const Action a = unpack_action(r.action);
  const std::string text = platform::fixed_text(r.data);
  const auto word = *platform::load_le<std::uint32_t>(r.data, 0);
  const auto real = *platform::load_le<double>(r.data, 0);
  char buf[512];
  std::snprintf(buf, sizeof buf, "cb @ %6llu %-5s %-5s %2u %-16s     ==> %u %g (%u, %u, %u, %s)",
                static_cast<unsigned long long>(at), std::string(cbGrp[a.grp]).c_str(),
                action_name(a.act).c_str(), a.strm, text.c_str(), word, real, r.length, r.action, r.time,
                text.c_str());
  std::cout << buf << '\n';
}

}  // namespace

// Unlike _raw_events it hands over entries of each group. The end mark and a return to an earlier
// block both count as a normal end and give true.
bool each_control_entry(RawFile& fd, std::uint32_t base,
                        const std::function<void(std::uint64_t at, CbRecord&& record)>& entry, int why) {
  detail::ChainGuard guard(fd.size());
  for (std::uint32_t b = base; b != 0;) {
    if (const auto e = guard.enter(b, kCbhdrSize); e != detail::ChainGuard::Entry::fresh) {
      if (e == detail::ChainGuard::Entry::spent) {
        if (why) diag("control blocks overlap at ", b);
        return false;
      }
      if (why) diag("control chain comes back to ", b);
      break;
    }
    fd.seek(b);
    std::array<std::uint8_t, kCbhdrSize> hb{};
    if (fd.read(hb) != ReadStatus::ok) {
      if (why) diag("error read cb hdr at ", b);
      return false;
    }
    const Cbhdr hdr = *decode_cbhdr(hb);
    if (why > 1) diag("cbh at ", b, " ", hdr.length, " ", hdr.next);
    for (std::uint64_t count = kCbhdrSize; count < hdr.length;) {
      const std::uint64_t at = fd.tell();
      EntryRead e;
      Step s = read_entry(fd, e, guard, why);
      if (s == Step::failed) return false;
      if (s == Step::zero) {
        if (why > 1) diag("zero found at ", at);
        return true;
      }
      CbRecord r{e.head.length, e.head.action, e.head.time, std::move(e.text), e.head.data};
      // Printing and counting come before the hand-over, since the callback receives the record as
      // an rvalue and may empty it.
      if (why > 1) print_entry(at, r);
      count += r.length;
      // The callback must leave the position of fd alone, because the next entry is read from
      // where this one ended.
      entry(at, std::move(r));
    }
    b = hdr.next;
    if (why > 1 && b) diag("(next cb at ", b, ")");
  }
  return true;
}

CbListing rawcb(std::string_view pathname, int why, RawFile* rawfd) {
  // Holds the file opened here until the return, so that fd stays valid; it stays empty when the
  // caller passes a file.
  std::optional<RawFile> own;
  RawFile* fd = rawfd;
  if (fd) {
    fd->seek(0);
  } else {
    own = RawFile::open(pathname);
    if (!own) {
      if (why) diag("rawcb: cannot open ", pathname);
      return {{}, kInfoFailed};
    }
    fd = &*own;
  }
  CbListing out;
  auto hd = read_headr(*fd);
  if (!hd || !valid_format(hd->formatcode)) {
    if (why) diag("rawcb: not a RAW file: ", pathname);
    return {{}, kInfoFailed};
  }
  if (why > 1) diag("cb starts at ", hd->cboffset);
  const bool whole = each_control_entry(
      *fd, hd->cboffset, [&](std::uint64_t, CbRecord&& r) { out.entries.push_back(std::move(r)); }, why);
  // Entries read before the damage stay in the listing beside the failure code.
  if (!whole) out.code = kInfoFailed;
  return out;
}

}  // namespace talvo::raw
