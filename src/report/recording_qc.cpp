#include "report/recording_qc.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "dataset/edf_facts.h"
#include "report/welch.h"

namespace talvo::report {

namespace {

// Microvolts per unit of a channel; 1 for units the report does not know.
double microvolts_per(const std::string& unit) {
  if (unit == "mV") return 1e3;
  if (unit == "V") return 1e6;
  if (unit == "nV") return 1e-3;
  return 1.0;
}

class ChannelPass {
 public:
  ChannelPass(const EdfChannel& c, const EdfHeader& h)
      : channel_(c),
        gain_(c.gain()),
        bias_(c.bias()),
        total_(static_cast<std::uint64_t>(c.samples) * static_cast<std::uint64_t>(h.records)),
        rate_(c.samples / h.record_seconds),
        second_(std::max<long>(1, std::lround(rate_))),
        flat_below_(kFlatMicrovolts / microvolts_per(c.unit)),
        points_(static_cast<std::size_t>(std::min<std::uint64_t>(kEnvelopePoints, total_))),
        low_(points_, std::numeric_limits<float>::max()),
        high_(points_, std::numeric_limits<float>::lowest()) {
    const long length = 2 * std::lround(rate_);
    if (length >= 2) welch_.emplace(static_cast<int>(length), rate_);
  }

  void add(int digital) {
    const double v = gain_ * digital + bias_;
    sum_squares_ += v * v;
    if (digital <= channel_.digital_min || digital >= channel_.digital_max) ++clipped_;
    window_low_ = std::min(window_low_, v);
    window_high_ = std::max(window_high_, v);
    if (++in_window_ == second_) {
      ++windows_;
      if (window_high_ - window_low_ < flat_below_) ++flat_;
      in_window_ = 0;
      window_low_ = std::numeric_limits<double>::max();
      window_high_ = std::numeric_limits<double>::lowest();
    }
    const auto point = static_cast<std::size_t>(seen_ * points_ / total_);
    const auto f = static_cast<float>(v);
    low_[point] = std::min(low_[point], f);
    high_[point] = std::max(high_[point], f);
    if (welch_) welch_->add(f);
    ++seen_;
  }

  ChannelQc finish() {
    ChannelQc q;
    q.name = channel_.label;
    q.unit = channel_.unit;
    q.rate = rate_;
    q.samples = seen_;
    if (seen_ > 0) {
      q.rms = std::sqrt(sum_squares_ / static_cast<double>(seen_));
      q.clipped_share = static_cast<double>(clipped_) / static_cast<double>(seen_);
    }
    if (windows_ > 0) q.flat_share = static_cast<double>(flat_) / static_cast<double>(windows_);
    q.low = std::move(low_);
    q.high = std::move(high_);
    if (welch_ && welch_->segments() > 0) {
      const auto d = welch_->density();
      const double step = welch_->resolution();
      const auto band = [&](double from, double to) {
        double sum = 0;
        for (std::size_t k = 0; k < d.size(); ++k) {
          const double f = static_cast<double>(k) * step;
          if (f >= from - 1e-9 && f <= to + 1e-9) sum += d[k];
        }
        return sum;
      };
      const double nyquist = rate_ / 2;
      const double base = band(1, 40);
      for (auto [hz, out] : {std::pair{50.0, &q.line_50}, std::pair{60.0, &q.line_60}})
        if (hz + 1 <= nyquist && base > 0) *out = band(hz - 1, hz + 1) / base;
      for (std::size_t k = 0; k < d.size(); ++k) {
        const double f = static_cast<double>(k) * step;
        if (f >= kSpectrumLow - 1e-9 && f <= kSpectrumHigh + 1e-9) q.spectrum.push_back(d[k]);
      }
    }
    if (q.flat_share && *q.flat_share > kFlatShareFlag) q.flags.push_back("flat");
    if (q.clipped_share > kClippedShareFlag) q.flags.push_back("clipped");
    if (q.line_50 && *q.line_50 > kLineRatioFlag) q.flags.push_back("line-50");
    if (q.line_60 && *q.line_60 > kLineRatioFlag) q.flags.push_back("line-60");
    return q;
  }

 private:
  const EdfChannel& channel_;
  double gain_, bias_;
  std::uint64_t total_;
  double rate_;
  long second_;
  double flat_below_;
  std::size_t points_;
  std::vector<float> low_, high_;
  std::optional<WelchSpectrum> welch_;
  double sum_squares_ = 0;
  std::uint64_t clipped_ = 0, seen_ = 0;
  long in_window_ = 0, windows_ = 0, flat_ = 0;
  double window_low_ = std::numeric_limits<double>::max();
  double window_high_ = std::numeric_limits<double>::lowest();
};

// The onset of a record's time-keeping annotation ("+12.5\x14\x14"), if any.
std::optional<double> record_onset(std::string_view bytes) {
  if (bytes.empty() || (bytes[0] != '+' && bytes[0] != '-')) return std::nullopt;
  const std::size_t end = bytes.find('\x14');
  if (end == std::string_view::npos) return std::nullopt;
  double v = 0;
  const char* first = bytes.data() + (bytes[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, bytes.data() + end, v);
  if (ec != std::errc() || p != bytes.data() + end) return std::nullopt;
  return bytes[0] == '-' ? -v : v;
}

}  // namespace

std::optional<RecordingQc> recording_qc(const std::filesystem::path& edf, std::string& error) {
  const auto header = read_edf_header(edf, error);
  if (!header) return std::nullopt;
  RecordingQc qc;
  qc.reserved = header->reserved;
  qc.records = header->records;
  qc.record_seconds = header->record_seconds;
  qc.duration = static_cast<double>(header->records) * header->record_seconds;
  std::vector<ChannelPass> passes;
  passes.reserve(header->channels.size());
  std::vector<const EdfChannel*> data, notes;
  for (const auto& c : header->channels) {
    if (c.annotations) {
      notes.push_back(&c);
    } else {
      data.push_back(&c);
      passes.emplace_back(c, *header);
      qc.rate = std::max(qc.rate, c.samples / header->record_seconds);
    }
  }
  std::optional<double> expected;
  std::vector<dataset::EdfAnnotation> found;
  const bool ok = for_each_record(
      edf, *header,
      [&](const std::uint8_t* record) {
        for (std::size_t i = 0; i < data.size(); ++i) {
          const std::uint8_t* p = record + data[i]->offset;
          for (int s = 0; s < data[i]->samples; ++s, p += 2)
            passes[i].add(static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8)));
        }
        for (std::size_t n = 0; n < notes.size(); ++n) {
          const std::string_view bytes(reinterpret_cast<const char*>(record + notes[n]->offset),
                                       static_cast<std::size_t>(notes[n]->samples) * 2);
          if (n == 0)
            if (auto onset = record_onset(bytes)) {
              if (expected && std::abs(*onset - *expected) > 1e-6) ++qc.gaps;
              expected = *onset + header->record_seconds;
            }
          dataset::parse_annotation_record(bytes, found);
        }
      },
      error);
  if (!ok) return std::nullopt;
  for (auto& p : passes) qc.channels.push_back(p.finish());
  for (const auto& a : found) {
    double onset = 0;
    auto [p, ec] = std::from_chars(a.onset.data(), a.onset.data() + a.onset.size(), onset);
    if (ec != std::errc()) continue;
    qc.annotations.push_back({onset, a.text});
  }
  return qc;
}

}  // namespace talvo::report
