#pragma once
// The data records of an EDF+ file as the bytes hold them: the reserved
// field, each record's time and samples, and the annotations. EDFlib's
// reader refuses EDF+D files, so the tests read those records here (MNE and
// edf_check.py read them too, in the MNE test).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace talvo::testing {

struct EdfRecords {
  std::string kind;                               // "EDF+C" or "EDF+D"
  std::vector<double> times;                      // each record's time in seconds
  std::vector<std::vector<std::int16_t>> signal;  // per data signal, its samples of all records
  std::vector<std::pair<double, std::string>> annotations;
  bool ok = false;
};

inline EdfRecords read_edf_records(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b{std::istreambuf_iterator<char>(in), {}};
  EdfRecords out;
  if (b.size() < 256) return out;
  const auto number = [&](std::size_t at, std::size_t width) { return std::stol(b.substr(at, width)); };
  out.kind = b.substr(192, 5);
  const long records = number(236, 8), ns = number(252, 4);
  std::vector<long> per(static_cast<std::size_t>(ns));
  std::vector<bool> notes(per.size());
  std::size_t record_bytes = 0;
  for (std::size_t k = 0; k < per.size(); ++k) {
    per[k] = number(256 + static_cast<std::size_t>(ns) * 216 + 8 * k, 8);
    notes[k] = b.compare(256 + 16 * k, 15, "EDF Annotations") == 0;
    if (!notes[k]) out.signal.emplace_back();
    record_bytes += 2 * static_cast<std::size_t>(per[k]);
  }
  const std::size_t head = 256 * static_cast<std::size_t>(ns + 1);
  if (b.size() != head + record_bytes * static_cast<std::size_t>(records)) return out;
  for (long r = 0; r < records; ++r) {
    std::size_t at = head + record_bytes * static_cast<std::size_t>(r);
    bool first = true;
    for (std::size_t k = 0, data = 0; k < per.size(); ++k) {
      const std::size_t bytes = 2 * static_cast<std::size_t>(per[k]);
      if (!notes[k]) {
        for (std::size_t i = 0; i < bytes; i += 2)
          out.signal[data].push_back(static_cast<std::int16_t>(
              static_cast<std::uint8_t>(b[at + i]) | static_cast<std::uint8_t>(b[at + i + 1]) << 8));
        ++data;
      } else {
        // TALs: "+onset" 0x14 text 0x14 ... 0; the first of the record's
        // first annotation signal is its time, with no text.
        const std::string tals = b.substr(at, bytes);
        for (std::size_t p = 0; p < tals.size() && tals[p] == '+';) {
          const std::size_t end = tals.find('\0', p);
          const std::string tal = tals.substr(p, end - p);
          const std::size_t mark = tal.find('\x14');
          const double onset = std::stod(tal.substr(1, mark - 1));
          if (first)
            out.times.push_back(onset);
          else
            out.annotations.emplace_back(onset, tal.substr(mark + 1, tal.size() - mark - 2));
          first = false;
          p = end + 1;
        }
      }
      at += bytes;
    }
  }
  out.ok = true;
  return out;
}

}  // namespace talvo::testing
