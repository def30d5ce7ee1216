#pragma once
// Builds SUM files byte by byte for tests, benchmarks and the sample install
// tree: any version, any chain of blocks (well formed or not), and SUM images
// placed inside a larger file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"

namespace talvo::samples {

struct SumHeaderPlan {
  std::string magic = "SUMD";
  int version = 118;
  std::string kind = "SMR";
  int streams = 5;
  int lowpass = 2;
  std::uint32_t datecode = 732019;  // 2005-03-14
  std::uint32_t timecode = 37380;   // 10:23
  std::array<std::uint32_t, 32> hdrwords{};
  std::string fmtstring = "CCIRI";
  std::string gameid = "Racer";
  int lcode = 0;
  int spare = 0;
  std::string cid = "JD01";
  std::string cfull = "Jane Doe";
  // Extra header (version 118 only).
  int number_periph = 1;
  std::array<float, 20> multiplier = filled(1.0f);

  static std::array<float, 20> filled(float v) {
    std::array<float, 20> a;
    a.fill(v);
    return a;
  }
};

// The 292-byte header (plus the 81-byte extra header for version 118).
platform::Bytes sum_header_bytes(const SumHeaderPlan& h);

class SumBuilder {
 public:
  explicit SumBuilder(SumHeaderPlan header = {});

  const SumHeaderPlan& header() const { return header_; }
  std::size_t block_header_size() const;

  // A block whose size field is computed from the payload (wrapped to 16 bits
  // in the old form, as the suite's writers did).
  SumBuilder& block(std::uint16_t fmt, std::uint16_t tstamp, const platform::Bytes& payload);
  // A block whose size field holds `bsize` as given, whatever the payload.
  SumBuilder& block_sized(std::uint32_t bsize, std::uint16_t fmt, std::uint16_t tstamp,
                          const platform::Bytes& payload);
  // A block header with size 0 (ends the chain).
  SumBuilder& end_mark();
  // Bytes appended as they are (stray bytes, a partial header).
  SumBuilder& raw(const platform::Bytes& bytes);

  // Typed blocks; widths follow the header.
  SumBuilder& data(std::uint16_t tstamp, int records, std::uint16_t fmt = 0);
  SumBuilder& thresh(std::uint16_t tstamp, const std::vector<std::uint16_t>& values);
  SumBuilder& period(std::uint16_t tstamp, std::uint16_t delta_time, std::uint16_t pernumber = 1,
                     const std::vector<std::string>& sites = {});

  const platform::Bytes& bytes() const { return bytes_; }
  // Writes the bytes to a host path; false on failure.
  bool write(const std::filesystem::path& host) const;

 private:
  SumHeaderPlan header_;
  platform::Bytes bytes_;
};

// Payloads of the block types.
// Records of `width` values; value of record r, place i is (r * 7 + i) % 1000
// unless records are given.
platform::Bytes data_payload(int records, int width);
platform::Bytes data_payload(const std::vector<std::vector<std::int16_t>>& records);
platform::Bytes thresh_payload(const std::vector<std::uint16_t>& values);
platform::Bytes freq_payload(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& edges);
platform::Bytes scale_payload(const std::vector<std::int16_t>& values);
struct SiteEntry {
  std::uint8_t flag = 0;
  std::string name;
};
platform::Bytes site_payload(const std::string& mode, const std::vector<SiteEntry>& entries);
platform::Bytes mode_payload(const std::string& mode, const std::array<std::int8_t, 16>& directions,
                             std::uint32_t first_word = 0);
platform::Bytes mark_payload(std::uint16_t length, const std::string& text);

struct PeriodStream {
  std::uint16_t ampl = 1000, percent = 5000, thresh = 1234;
  std::uint16_t low = 4000, high = 7000;
  std::string site;  // 12 bytes
};
struct PeriodPlan {
  std::uint16_t pernumber = 1;
  std::uint16_t delta_time = 300;
  std::uint16_t delta_score = 10;
  std::uint16_t overall_reward = 70;  // version 110 on
  std::string gameused = "Racer";     // version 110 on
  std::array<std::uint16_t, 20> xdata{};
  std::vector<PeriodStream> streams;
};
// The layout of `version` (the 110 form from version 110 on).
platform::Bytes period_payload(int version, const PeriodPlan& p);

platform::Bytes zscore_payload(std::int16_t kind, const std::vector<std::vector<std::int16_t>>& records);
// Bytes of one z-score record for `kind` in `version`.
std::size_t zscore_record_bytes(std::int16_t kind, int version);
platform::Bytes misc_payload(std::uint16_t length, std::uint16_t code, std::uint32_t value,
                             const std::string& text, std::uint16_t leading = 0);

// A realistic session of version 118 with 5 streams: per minute a DATA, a
// PERCENT and an AVERAGE block of 60 records, a period every 5 minutes, a
// burst of threshold changes every 3 minutes, and sites and modes at the start.
platform::Bytes realistic_session(int minutes = 90);

// A container of `total` bytes (at least base + image size) holding `image`
// at `base`, the rest filled with `fill`.
platform::Bytes embed_image(const platform::Bytes& image, std::size_t base, std::size_t total,
                            std::uint8_t fill = 0xAB);

}  // namespace talvo::samples
