/*
 * Loads a SUM image by reading its header, walking the chain of blocks behind it and merging what
 * they hold into one session record. Load carries a single load: read_header() fixes the version,
 * stream count, block header size and chain start, walk() steps from block to block, and handle()
 * parses payloads into lists by type. run() calls them in that order and then merges the lists,
 * because the later steps rest on the header's values. A failure at any stage gives up the whole
 * record instead of returning a part. The public entry points differ in how they obtain the file
 * and all end in load_sum_image().
 */
#include "formats/sum/loader.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "formats/sum/block_parsers.h"
#include "formats/sum/date_forms.h"
#include "formats/sum/diag.h"
#include "formats/sum/header.h"
#include "formats/sum/series.h"
#include "formats/sum/text_field.h"

namespace talvo::sum {

namespace {
using platform::Bytes;
using platform::ReadStatus;

// Plain division rounds towards zero; this rounds down, so floor_div(-1, 600) is -1 instead of 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A type's NAMES entry without its trailing blanks; "????" when it has none.
std::string plain_name(int type) {
  std::string_view name = type_name(type);
  if (name.empty()) return "????";
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}

// The name of a type in the "Block->" trace line.
std::string trace_name(int type) { return type == SUM_DATA ? "DATA+++++++++++" : plain_name(type); }

// One load: the reading context and everything gathered from the blocks.
class Load {
 public:
  Load(const Source& src, int details, std::string_view filename, std::uint64_t base, std::uint64_t entry,
       const Diag& diag)
      : src_(src), details_(details), name_(filename), base_(base), entry_(entry), diag_(diag) {}

  // Meant for one call: it moves the gathered lists and the record out of the object.
  std::optional<SumFile> run();

 private:
  bool read_header();
  bool walk();
  // False when the load must fail.
  bool handle(const BlockHeader& b, platform::ByteSpan payload, std::uint64_t at);
  void take_period(Per p);
  template <typename T>
  bool parsed(const Parsed<T>& r, std::uint64_t at, int type) {
    if (r) return true;
    diag_.line(1, "******* error processing segment", name_, at, type);
    diag_.line(3, r.fault);
    return false;
  }

  const Source& src_;
  const int details_;
  const std::string name_;
  const std::uint64_t base_;
  const std::uint64_t entry_;
  const Diag& diag_;

  SumHeader header_;
  ReadingContext context_;
  // Estimate from the file size, used by walk() to correct block sizes that wrapped at 16 bits.
  std::int64_t minutes_ = 0;
  // The first block header's position: 292 bytes past base_, or 373 in version 118, where the
  // 81-byte extra header lies between.
  std::uint64_t chain_start_ = 0;
  SumFile rec_;
  std::vector<DataSeg> data_, pct_, avg_, periph_;
  std::vector<EventSeg> events_;
};

bool Load::read_header() {
  Bytes head;
  const ReadStatus s = src_.read(base_, kHeaderSize, head);
  if (s == ReadStatus::io_error) {
    diag_.line(1, "*****Error reading file header", name_, entry_);
    return false;
  }
  // Passing these checks proves that 292 bytes are there, so the dereference of decode_header()
  // below has a value.
  switch (check_header(head)) {
    case HeaderError::short_header:
      diag_.line(1, "*****Error unpacking header", name_, entry_);
      return false;
    case HeaderError::bad_magic:
      diag_.line(1, "*****Not a SUM file", name_);
      return false;
    case HeaderError::bad_version:
      diag_.line(1, "*****incorrect format", name_);
      return false;
    case HeaderError::io_error:
    case HeaderError::none:
      break;
  }
  header_ = *decode_header(head);
  diag_.line(1, "version ", header_.version);
  // A file without streams has no record width: nothing of it can be read.
  if (header_.streams <= 0) {
    diag_.line(1, "*****incorrect stream count", name_);
    return false;
  }
  const auto forms = date_forms(header_.datecode, header_.timecode);
  if (!forms) {
    diag_.line(1, "*****date out of range", name_, header_.datecode, header_.timecode);
    return false;
  }
  context_.version = header_.version;
  context_.block_header_size = block_header_size(header_.version);
  chain_start_ = base_ + kHeaderSize;

  // Stands for versions without the extra header; a version 118 file may replace it, even with 0,
  // which makes handle() skip PERIPH blocks.
  rec_.number_periph = 1;
  if (header_.version == kExtraHeaderVersion) {
    Bytes extra;
    const ReadStatus xs = src_.read(chain_start_, kExtraHeaderSize, extra);
    if (xs == ReadStatus::io_error) {
      diag_.line(1, "*****Error reading xtra file header", name_, entry_);
      return false;
    }
    const auto x = decode_extra_header(extra);
    if (!x) {
      diag_.line(1, "*****Error unpacking xtra header", name_, entry_);
      return false;
    }
    rec_.number_periph = x->number_periph;
    for (std::size_t i = 0; i < x->multiplier.size(); ++i) rec_.multiplier[i] = x->multiplier[i];
    chain_start_ += kExtraHeaderSize;
  }

  minutes_ = length_estimate_minutes(src_.size(), header_.streams);

  rec_.fname = name_;
  rec_.version = header_.version;
  rec_.uname = nonull(header_.cfull);
  rec_.ucode = nonull(header_.cid);
  rec_.datecode = header_.datecode;
  rec_.timecode = header_.timecode;
  rec_.datestring = forms->date;
  rec_.timestring = forms->time;
  rec_.simpledate = forms->simple;
  rec_.formatstring = nonull(header_.fmtstring);
  context_.format_letters = rec_.formatstring;
  rec_.lcode = header_.lcode;
  rec_.gameid = nonull(header_.gameid);
  rec_.number_streams = header_.streams;
  rec_.number_lowpass = header_.lowpass;
  // Must agree with handle(), which reads PERCENT records one value wider from version 112.
  rec_.has_total_in_percent = header_.version >= 112 ? 1 : 0;
  context_.sites.clear();
  diag_.line(1, "fname", rec_.fname);
  diag_.line(1, "uname", rec_.uname);
  diag_.line(1, "ucode", rec_.ucode);
  diag_.line(1, "datestring", rec_.datestring);
  diag_.line(1, "timestring", rec_.timestring);
  diag_.line(1, "simpledate", rec_.simpledate);
  diag_.line(1, "formatstring", rec_.formatstring);
  diag_.line(1, "gameid", rec_.gameid);
  diag_.line(1, "lcode", rec_.lcode);
  diag_.line(1, "number_streams", rec_.number_streams);
  diag_.line(1, "number_lowpass", rec_.number_lowpass);
  diag_.line(1, "number_periph", rec_.number_periph);
  diag_.line(1, "has_total_in_percent", rec_.has_total_in_percent);
  return true;
}

// Follows the chain by each block's size until a read at a block boundary yields no bytes or a
// size of 0 is stored; both are normal ends. Each turn advances by at least the block header size,
// so the loop cannot stand still.
bool Load::walk() {
  diag_.line(1, "fileminues,headerversion", minutes_, header_.version);
  const std::size_t head = context_.block_header_size;
  std::uint64_t pos = chain_start_;
  Bytes buf;
  Bytes payload;
  for (;;) {
    diag_.line(3, "at ", pos);
    const ReadStatus s = src_.read(pos, head, buf);
    if (s == ReadStatus::io_error) {
      diag_.line(1, "*****Error reading a sub block header", pos);
      return false;
    }
    // Tested before the partial case, because no bytes at all is the normal end while a few bytes
    // mean a cut-off header.
    if (buf.empty()) {
      diag_.line(3, "blk length = 0");
      return true;
    }
    if (buf.size() < head) {
      diag_.line(1, "*****Partial block header", name_, pos);
      return false;
    }
    const BlockHeader b = *decode_block_header(buf, header_.version);
    diag_.line(1, "bsize,fmt,offset", b.bsize, b.fmt, Hex{pos});
    if (b.bsize == 0) {
      diag_.line(3, "block length = 0");
      return true;
    }
    // The stored size counts the block header too: 126 in the old form leaves 126 - 6 = 120
    // payload bytes.
    const std::int64_t size = corrected_block_size(b.bsize, b.fmt, header_.version, minutes_);
    const std::int64_t length = size - static_cast<std::int64_t>(head);
    const std::uint64_t at = pos + head;
    // Catches a size smaller than the block header and a corrected size below zero, before the
    // cast to size_t would turn it into a huge count.
    if (length < 0) {
      diag_.line(1, "*****Incomplete block read", name_, Hex{at});
      return false;
    }
    const ReadStatus ps = src_.read(at, static_cast<std::size_t>(length), payload);
    if (ps == ReadStatus::io_error) {
      diag_.line(1, "*****Block read error", name_, Hex{at});
      return false;
    }
    if (ps != ReadStatus::ok) {
      diag_.line(1, "*****Incomplete block read", name_, Hex{at});
      return false;
    }
    diag_.line(1, "Block->", b.fmt, concat("(", trace_name(b.fmt), ")"), header_.streams, length, Hex{at});
    if (!handle(b, payload, at)) return false;
    pos = at + static_cast<std::uint64_t>(length);
  }
}

// False only when a parser fails. Skipped blocks and unknown types return true, since walk() knows
// their size and can step over them.
bool Load::handle(const BlockHeader& b, platform::ByteSpan payload, std::uint64_t at) {
  const int type = b.fmt;
  const int t = b.tstamp;
  const int streams = header_.streams;
  switch (type) {
    case SUM_DATA: {
      auto r = data_part(streams, payload, t, diag_);
      if (!parsed(r, at, type)) return false;
      data_.push_back(std::move(*r.value));
      return true;
    }
    case SUM_AVERAGE:
    case SUM_PERCENT:
    case SUM_PERIPH: {
      int width = streams;
      // Skipped unparsed, so a damaged AVERAGE block cannot fail a load without details.
      if (type == SUM_AVERAGE && details_ == 0) return true;
      if (type == SUM_PERCENT && header_.version >= 112) width = streams + 1;
      if (type == SUM_PERIPH) {
        if (rec_.number_periph == 0) return true;
        width = rec_.number_periph;
      }
      auto r = data_part(width, payload, t, diag_);
      if (!parsed(r, at, type)) return false;
      // data_part() serves four block types, so the segment gets its block's type here; run()
      // takes the label of a merge message from it.
      r.value->type = type;
      (type == SUM_AVERAGE ? avg_ : type == SUM_PERCENT ? pct_ : periph_).push_back(std::move(*r.value));
      return true;
    }
    case SUM_THRESH:
    case SUM_FREQ:
    case SUM_SCALE:
    case SUM_MODE:
    case SUM_MARK: {
      auto r = type == SUM_THRESH  ? thresh_part(streams, payload, t, diag_)
               : type == SUM_FREQ  ? freq_part(streams, payload, t, diag_)
               : type == SUM_SCALE ? scale_part(streams, payload, t, diag_)
               : type == SUM_MODE  ? mode_part(payload, t, diag_)
                                   : mark_part(payload, t, diag_);
      if (!parsed(r, at, type)) return false;
      events_.push_back(std::move(*r.value));
      return true;
    }
    case SUM_SITE: {
      auto r = site_part(header_.lowpass, payload, t, diag_);
      if (!parsed(r, at, type)) return false;
      // A named site goes in ahead of its mode, so one block can add two events.
      if (r.value->site) events_.push_back(std::move(*r.value->site));
      events_.push_back(std::move(r.value->mode));
      return true;
    }
    case SUM_PERIOD: {
      auto r = period_part(streams, header_.lowpass, payload, t, diag_, context_);
      if (!parsed(r, at, type)) return false;
      // The outer optional tells of a parse failure, the inner one of a period the parser passed
      // over, which is no error.
      if (*r.value) take_period(std::move(**r.value));
      return true;
    }
    case SUM_ZSCORE: {
      auto r = zscore_part(payload, t, diag_, header_.version);
      if (!parsed(r, at, type)) return false;
      if (r.value->segment) {
        rec_.zscore.push_back(std::move(*r.value->segment));
        rec_.zscore_kind = r.value->kind;
      }
      return true;
    }
    case SUM_MISC: {
      auto r = misc_part(payload, t, diag_);
      if (!parsed(r, at, type)) return false;
      r.value->second = t;
      rec_.misc.push_back(std::move(*r.value));
      return true;
    }
    default:
      diag_.line(1, "*****Invalid format code", name_, at, type);
      return true;
  }
}

// Numbers a period, clamps its times and adds it with a BEGIN and an END event. Periods past the
// limit, and one that starts at the same second as the last kept one, are dropped without a
// message.
void Load::take_period(Per p) {
  if (rec_.per.size() >= kPeriodLimit) return;
  if (!rec_.per.empty() && p.start == rec_.per.back().start) return;
  p.period_number = static_cast<int>(rec_.per.size()) + 1;
  if (p.end > kLastPeriodEnd) {
    diag_.line(1, "Readjust pe.end ", p.period_number, p.end);
    p.end = kLastPeriodEnd;
  }
  if (p.start > kLastPeriodStart) {
    diag_.line(1, "Readjust pe.start ", p.period_number, p.start);
    p.start = kLastPeriodStart;
  }
  // Taken before the push, so it is the zero-based place of this period, one less than
  // period_number; both events refer to it.
  const std::size_t index = rec_.per.size();
  EventSeg begin(SUM_PERIOD, p.start);
  begin.type_name = "BEGIN";
  begin.period = index;
  EventSeg end(SUM_PERIOD, p.end);
  end.type_name = "END";
  end.period = index;
  end.overall_reward = p.overall_reward;
  rec_.per.push_back(std::move(p));
  events_.push_back(std::move(begin));
  events_.push_back(std::move(end));
}

std::optional<SumFile> Load::run() {
  if (!read_header() || !walk()) return std::nullopt;
  if (data_.empty()) {
    diag_.line(1, "data length = 0");
    return std::nullopt;
  }
  // An empty series is fine and leaves its target empty. The label is taken before the move, as
  // the series has given up its segments by the time a message needs it.
  auto merge = [&](std::vector<DataSeg>& series, std::vector<DataSeg>& into) {
    if (series.empty()) return true;
    const std::string label = plain_name(series.front().type);
    auto merged = combine_possible_segments(std::move(series));
    if (!merged) {
      diag_.line(1, "*****Cannot merge segments", name_, label);
      return false;
    }
    into = {std::move(*merged)};
    return true;
  };
  if (!merge(data_, rec_.seg)) return std::nullopt;
  // Tested on the merged series, as one DATA block may hold only part of a session; a shorter file
  // fails without a message.
  if (rec_.seg.front().records() < kShortestFile) return std::nullopt;
  if (!merge(pct_, rec_.pct) || !merge(avg_, rec_.avg) || !merge(periph_, rec_.periph)) return std::nullopt;
  rec_.events = collapse_events(std::move(events_));
  rec_.number_periods = static_cast<int>(rec_.per.size());
  rec_.number_seconds = static_cast<int>(rec_.seg.front().records());
  if (!context_.sites.empty()) rec_.sitelist.assign(context_.sites.begin(), context_.sites.end());
  // rec_ is a member, so without the move the return would copy the whole record.
  return std::move(rec_);
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
}  // namespace

std::int64_t length_estimate_minutes(std::uint64_t file_size, int streams) {
  if (streams <= 0) return 0;
  // For 4 streams a minute takes 360 * 4 = 1,440 bytes, so 144,000 bytes give 100; part minutes
  // are dropped.
  return static_cast<std::int64_t>(file_size / (360u * static_cast<unsigned>(streams)));
}

std::int64_t corrected_block_size(std::int64_t bsize, int type, int version, std::int64_t minutes) {
  if (version >= 114) return bsize;
  if (type != SUM_DATA && type != SUM_AVERAGE && type != SUM_PERCENT) return bsize;
  const bool applies = (minutes > 45 && version < 108) || (minutes > 95 && type == SUM_PERCENT);
  if (!applies) return bsize;
  constexpr std::int64_t kWrap = 65536;
  // The smallest size stored + k * 65,536 (k >= 0) whose minutes exceed the estimate.
  if (floor_div(bsize - 6, 600) <= minutes) {
    // Rounds the shortfall up to whole wraps. For version 110, PERCENT, 100 minutes and a stored
    // 10,000, need is 60,606 - 10,000 = 50,606, so one wrap gives 75,536, or 125 minutes.
    const std::int64_t need = 600 * (minutes + 1) + 6 - bsize;  // > 0 here
    bsize += (need + kWrap - 1) / kWrap * kWrap;
  }
  // The oldest versions keep the largest size that does not exceed it.
  if (version <= 106) bsize -= kWrap;
  // In version 104 with 100 minutes and a stored DATA size of 10,000, the one added wrap is taken
  // off again, leaving 10,000; with 130 minutes two are added and one removed, leaving 75,536.
  return bsize;
}

std::optional<SumFile> load_sum_image(const Source& src, int details, int prt, std::string_view filename,
                                      std::uint64_t baseposition, std::uint64_t entry_position,
                                      std::ostream& out) {
  const Diag diag(prt, out);
  return Load(src, details, filename, baseposition, entry_position, diag).run();
}

std::optional<SumFile> get_sum_file_fd(std::FILE* fd, int details, int prt, std::string_view filename,
                                       std::uint64_t baseposition, std::ostream& out) {
  // With base position 0 the load owns the file from here on.
  const std::unique_ptr<std::FILE, FileCloser> owned(baseposition == 0 ? fd : nullptr);
  if (!fd) return std::nullopt;
  // Asked before any read moves the position; a failure of ftell counts as 0.
  const long here = std::ftell(fd);
  // Declared after owned, so it is destroyed first and the borrowed file is still open while it
  // exists.
  const platform::FileReader reader = platform::FileReader::borrow(fd);
  return load_sum_image(FileSource(reader), details, prt, filename, baseposition,
                        here < 0 ? 0 : static_cast<std::uint64_t>(here), out);
}

std::optional<SumFile> get_sum_file(std::string_view filename, int details, int prt, std::ostream& out) {
  // Opened through the file layer, which gives Windows the name it wrote.
  const auto reader = platform::FileReader::open_suite(filename);
  if (!reader) {
    Diag(prt, out).line(1, "*****unable to open", filename);
    return std::nullopt;
  }
  return load_sum_image(FileSource(*reader), details, prt, filename, 0, 0, out);
}

}  // namespace talvo::sum
