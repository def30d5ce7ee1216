/*
 * Reads back from a written EDF+ file what the tables say about it. The fixed 256-byte header
 * gives the counts, the signal headers then give each signal's place within a data record, and
 * only with these can the records be cut into annotation bytes. Sizes are checked against the file
 * before a data record is read, and a count that does not parse ends the read with a reason in the
 * caller's error text. The two record parsers work on bytes in memory and touch no file.
 */
#include "dataset/edf_facts.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "platform/file_reader.h"

namespace talvo::dataset {

namespace {

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// The whole field must be one number: "12  " gives 12, while "12a", a blank field or a number too
// large for the type gives nothing.
std::optional<long long> whole(std::string_view field) {
  const std::string t = trimmed(field);
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> real(std::string_view field) {
  const std::string t = trimmed(field);
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it cannot use, so an end before the text's end means more
  // than a number, as in "1.0x".
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string equipment_of_recording(std::string_view recording) {
  std::vector<std::string_view> words;
  while (!recording.empty()) {
    const std::size_t blank = recording.find(' ');
    // Two blanks in a row leave an empty piece; counted as a word, it would move the equipment
    // from its place as the fifth.
    if (blank != 0) words.push_back(recording.substr(0, blank));
    if (blank == std::string_view::npos) break;
    recording.remove_prefix(blank + 1);
  }
  if (words.size() < 5 || words[0] != "Startdate" || words[4] == "X") return {};
  return std::string(words[4]);
}

// "+12.5" 0x15 "3" 0x14 "Key: A" 0x14 and a zero byte give onset "12.5", duration "3", text "Key:
// A". Several texts in one TAL share its onset and duration. Entries are appended to `out`, so the
// records of a file gather in one list.
void parse_annotation_record(std::string_view bytes, std::vector<EdfAnnotation>& out) {
  std::size_t pos = 0;
  // Each TAL starts with a sign, so the zero bytes that fill up the rest of the record end the
  // loop.
  while (pos < bytes.size() && (bytes[pos] == '+' || bytes[pos] == '-')) {
    const std::size_t end = bytes.find('\0', pos);
    const std::string_view tal =
        bytes.substr(pos, end == std::string_view::npos ? bytes.size() - pos : end - pos);
    pos = end == std::string_view::npos ? bytes.size() : end + 1;
    const std::size_t stamp_end = tal.find('\x14');
    if (stamp_end == std::string_view::npos) break;
    std::string_view stamp = tal.substr(0, stamp_end);
    std::string duration = "0";
    if (auto d = stamp.find('\x15'); d != std::string_view::npos) {
      duration = std::string(stamp.substr(d + 1));
      stamp = stamp.substr(0, d);
    }
    // The loop's condition makes the first byte a sign, so stamp[0] exists. A plus is dropped, a
    // minus stays as part of the value.
    std::string onset(stamp.substr(stamp[0] == '+' ? 1 : 0));
    std::string_view rest = tal.substr(stamp_end + 1);
    while (!rest.empty()) {
      const std::size_t cut = rest.find('\x14');
      const std::string_view text = rest.substr(0, cut);
      // The record's time-keeping TAL holds an empty annotation.
      if (!text.empty()) out.push_back({onset, duration, std::string(text)});
      if (cut == std::string_view::npos) break;
      rest = rest.substr(cut + 1);
    }
  }
}

std::optional<double> record_time(std::string_view bytes) {
  // The first TAL, with no text: "+onset" 0x14 0x14.
  const std::size_t end = bytes.find('\x14');
  if (bytes.empty() || bytes[0] != '+' || end == std::string_view::npos || end + 1 >= bytes.size() ||
      bytes[end + 1] != '\x14')
    return std::nullopt;
  return real(bytes.substr(1, end - 1));
}

std::optional<EdfFacts> read_edf_facts(const std::filesystem::path& file, std::string& error) {
  auto f = platform::FileReader::open(file);
  if (!f) {
    error = "cannot open the EDF+ file";
    return std::nullopt;
  }
  platform::Bytes head;
  if (f->read_at(0, 256, head) != platform::ReadStatus::ok) {
    error = "the EDF+ header is short";
    return std::nullopt;
  }
  const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
  const auto records = whole(h.substr(236, 8));
  const auto record_seconds = real(h.substr(244, 8));
  const auto ns = whole(h.substr(252, 4));
  const auto header_bytes = whole(h.substr(184, 8));
  // With 3 signals the header must be 256 * 4 = 1024 bytes. The record length must be above zero
  // because the rates divide by it. A record count of -1 is refused; 0 passes and gives a duration
  // of 0.
  if (!records || !record_seconds || !ns || !header_bytes || *records < 0 || *ns < 1 || *ns > 4096 ||
      *record_seconds <= 0 || *header_bytes != 256 * (*ns + 1) ||
      static_cast<std::uint64_t>(*header_bytes) > f->size()) {
    error = "the EDF+ header cannot be read";
    return std::nullopt;
  }
  const auto n = static_cast<std::size_t>(*ns);
  platform::Bytes sig;
  if (f->read_at(256, 256 * n, sig) != platform::ReadStatus::ok) {
    error = "the EDF+ signal headers are short";
    return std::nullopt;
  }
  const std::string_view s(reinterpret_cast<const char*>(sig.data()), sig.size());
  // The signal headers are stored field by field, not signal by signal. `offset` is the width of
  // the earlier fields for one signal: with 3 signals, the unit of signal 1 is at 96 * 3 + 8 * 1 =
  // 296.
  const auto field = [&](std::size_t offset, std::size_t width, std::size_t k) {
    return s.substr(offset * n + width * k, width);
  };
  EdfFacts facts;
  facts.equipment = equipment_of_recording(h.substr(88, 80));
  facts.duration = static_cast<double>(*records) * *record_seconds;
  const bool discontinuous = facts.discontinuous = h.substr(192, 5) == "EDF+D";
  struct Annotations {
    std::uint64_t offset;  // within a record
    std::uint64_t bytes;
  };
  std::vector<Annotations> annotation_signals;
  std::uint64_t record_bytes = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string label = trimmed(field(0, 16, k));
    const auto samples = whole(field(216, 8, k));
    // The limit keeps the sums below within 64 bits: 4096 signals of 2^24 two-byte samples make
    // 2^37 bytes a record, and 99,999,999 records of that (the most eight characters can give)
    // stay under 2^64.
    if (!samples || *samples < 1 || *samples > (1 << 24)) {
      error = "the EDF+ signal header of " + label + " cannot be read";
      return std::nullopt;
    }
    if (label == "EDF Annotations") {
      // record_bytes still holds only the signals before this one, which is this signal's offset;
      // it must grow after this use, and for data signals too.
      annotation_signals.push_back({record_bytes, static_cast<std::uint64_t>(*samples) * 2});
    } else {
      facts.signals.push_back(
          {label, trimmed(field(96, 8, k)), static_cast<double>(*samples) / *record_seconds});
    }
    record_bytes += static_cast<std::uint64_t>(*samples) * 2;
  }
  const auto total =
      static_cast<std::uint64_t>(*header_bytes) + record_bytes * static_cast<std::uint64_t>(*records);
  if (total > f->size()) {
    error = "the EDF+ file is shorter than its header says";
    return std::nullopt;
  }
  // Whole data records are read a batch at a time (one read per record cost
  // a seek and a read of its own: 150,000 of them for 75 files of 34 minutes).
  const std::uint64_t batch =
      std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / std::max<std::uint64_t>(record_bytes, 1));
  const auto all = static_cast<std::uint64_t>(*records);
  platform::Bytes chunk;
  for (std::uint64_t first = 0; first < all && !annotation_signals.empty(); first += batch) {
    // Records of 2,000 bytes make batches of 1048576 / 2000 = 524; the last batch takes what is
    // left.
    const std::uint64_t count = std::min(batch, all - first);
    const std::uint64_t at = static_cast<std::uint64_t>(*header_bytes) + record_bytes * first;
    if (f->read_at(at, static_cast<std::size_t>(record_bytes * count), chunk) != platform::ReadStatus::ok) {
      error = "the EDF+ annotations cannot be read";
      return std::nullopt;
    }
    for (std::uint64_t r = 0; r < count; ++r)
      for (const auto& a : annotation_signals) {
        const std::string_view bytes(
            reinterpret_cast<const char*>(chunk.data() + record_bytes * r + a.offset),
            static_cast<std::size_t>(a.bytes));
        parse_annotation_record(bytes, facts.annotations);
        // An EDF+D file lasts to the end of its last record, wherever that stands.
        if (discontinuous && first + r + 1 == all && &a == &annotation_signals.front()) {
          const auto time = record_time(bytes);
          if (!time || *time < 0) {
            error = "the EDF+ file's last record has no time";
            return std::nullopt;
          }
          facts.duration = *time + *record_seconds;
        }
      }
  }
  return facts;
}

}  // namespace talvo::dataset
