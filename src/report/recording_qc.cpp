/*
 * Reads an EDF recording record by record, measuring its data channels and collecting its
 * annotations in the same pass. recording_qc splits the header's channels into data and annotation
 * ones, gives each data channel a ChannelPass and feeds it that channel's samples as the records
 * arrive. A ChannelPass carries its sums, extremes and positions from one record to the next, so
 * the samples have to come in order and without omissions. After the last record, finish turns
 * this state into figures and flags. The passes refer to the header's channels, so the header has
 * to outlive them.
 */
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
  // Brings the flat threshold into the channel's own unit: for mV it is divided by 1000. Values in
  // an unlisted unit are compared as if they were microvolts.
  if (unit == "mV") return 1e3;
  if (unit == "V") return 1e6;
  if (unit == "nV") return 1e-3;
  return 1.0;
}

// One channel's figures, fed a record's samples at a time. The sums and the
// extremes are taken of the digital values (exact, and in loops the
// compiler runs several samples at a time); a physical value is computed
// only where it is kept, and gain * d + bias keeps the order of the digital
// values (reversed when the gain is negative).
class ChannelPass {
 public:
  // Members are initialized in the order of their declaration, and later ones use earlier ones:
  // second_ needs rate_, points_ needs total_, low_ and high_ need points_. second_ is at least 1,
  // since a window of no samples would keep the loop in add from advancing. points_ is at most
  // total_, so no envelope point is left without a sample.
  ChannelPass(const EdfChannel& c, const EdfHeader& h)
      : channel_(c),
        gain_(c.gain()),
        bias_(c.bias()),
        total_(static_cast<std::uint64_t>(c.samples) * static_cast<std::uint64_t>(h.records)),
        rate_(c.samples / h.record_seconds),
        second_(static_cast<std::uint64_t>(std::max<long>(1, std::lround(rate_)))),
        flat_below_(kFlatMicrovolts / microvolts_per(c.unit)),
        points_(static_cast<std::size_t>(std::min<std::uint64_t>(kEnvelopePoints, total_))),
        low_(points_, std::numeric_limits<float>::max()),
        high_(points_, std::numeric_limits<float>::lowest()) {
    // Two seconds as an even number of samples: 512 at 256 Hz. A rate that rounds to 0 gets no
    // spectrum.
    const long length = 2 * std::lround(rate_);
    if (length >= 2) welch_.emplace(static_cast<int>(length), rate_);
    point_end_ = points_ > 0 ? point_boundary(1) : 0;
  }

  void add(const std::int16_t* d, std::size_t n) {
    std::int64_t s1 = 0, s2 = 0;
    std::uint64_t clipped = 0;
    const int dmin = channel_.digital_min, dmax = channel_.digital_max;
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t v = d[i];
      // A 16-bit sample squared is at most 2^30, so the 64-bit sum has room for billions of
      // samples.
      s1 += v;
      s2 += v * v;
      // The bitwise or avoids a branch and counts a sample once even if both tests hold.
      clipped += (d[i] <= dmin) | (d[i] >= dmax);
    }
    sum_ += s1;
    sum_squares_ += s2;
    clipped_ += clipped;
    // Flat seconds: the extremes of each whole window of a second.
    for (std::size_t i = 0; i < n;) {
      // Takes what is left of the window or of the record, whichever is shorter, so windows run
      // across records. With 256 samples a second and records of 100, a window is filled by 100,
      // 100 and 56, and the other 44 open the next.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, second_ - in_window_));
      const auto [lo, hi] = extremes(d + i, take);
      window_low_ = std::min(window_low_, lo);
      window_high_ = std::max(window_high_, hi);
      i += take;
      // Only a full window is counted; an unfinished one at the end of the recording has no part
      // in flat_share.
      if ((in_window_ += take) == second_) {
        ++windows_;
        // The bias cancels out in a difference, and abs covers a negative gain.
        if (std::abs(gain_) * (window_high_ - window_low_) < flat_below_) ++flat_;
        in_window_ = 0;
        window_low_ = std::numeric_limits<int>::max();
        window_high_ = std::numeric_limits<int>::min();
      }
    }
    // The envelope: the extremes of the samples of each point.
    for (std::size_t i = 0; i < n && point_ < points_;) {
      const std::uint64_t at = counted_ + i;  // the sample's number in the channel
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, point_end_ - at));
      const auto [lo, hi] = extremes(d + i, take);
      // A negative gain makes the lowest digital value the highest physical one, so both ends are
      // tried for both extremes.
      const float a = physical(lo), b = physical(hi);
      low_[point_] = std::min({low_[point_], a, b});
      high_[point_] = std::max({high_[point_], a, b});
      i += take;
      // The next boundary is computed only while a point remains; after the last one the loop
      // ends.
      if (at + take == point_end_ && ++point_ < points_) point_end_ = point_boundary(point_ + 1);
    }
    // Has to follow the envelope loop, which takes counted_ as the number of samples before this
    // record.
    counted_ += n;
    if (welch_) {
      values_.resize(n);
      for (std::size_t i = 0; i < n; ++i) values_[i] = physical(d[i]);
      welch_->add(values_.data(), n);
    }
  }

  // Call once, after the last add: the envelopes are moved out.
  ChannelQc finish() {
    ChannelQc q;
    q.name = channel_.label;
    q.unit = channel_.unit;
    q.rate = rate_;
    q.samples = counted_;
    if (counted_ > 0) {
      // The sum of (gain * d + bias)^2 from the sums of d and d^2.
      const auto n = static_cast<double>(counted_);
      // With gain 0.5, bias 1 and samples 2 and 4, the physical values are 2 and 3: 0.25 * 20 + 2
      // * 0.5 * 1 * 6 + 2 * 1 = 13 = 4 + 9.
      const double squares = gain_ * gain_ * static_cast<double>(sum_squares_) +
                             2 * gain_ * bias_ * static_cast<double>(sum_) + n * bias_ * bias_;
      // Rounding can leave a sum near zero slightly negative, and its root would be NaN.
      q.rms = std::sqrt(std::max(0.0, squares) / n);
      q.clipped_share = static_cast<double>(clipped_) / n;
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
          // Both ends belong to the band, and the tolerance keeps a rounding error in k * step
          // from dropping one. At 0.5 Hz steps, 49 to 51 takes five values. The step width is left
          // out of the sum because it cancels in the ratio.
          if (f >= from - 1e-9 && f <= to + 1e-9) sum += d[k];
        }
        return sum;
      };
      const double nyquist = rate_ / 2;
      const double base = band(1, 40);
      // The band's upper edge has to lie within the Nyquist frequency: at 120 Hz sampling that is
      // 60, so the 50 Hz ratio is given and the 60 Hz one stays empty. A base of 0 would mean a
      // division by zero.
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
  static std::pair<int, int> extremes(const std::int16_t* d, std::size_t n) {
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (std::size_t i = 0; i < n; ++i) {
      lo = std::min<int>(lo, d[i]);
      hi = std::max<int>(hi, d[i]);
    }
    return {lo, hi};
  }
  float physical(int d) const { return static_cast<float>(gain_ * d + bias_); }
  // The first sample of point p: samples s with s * points / total < p go before it.
  std::uint64_t point_boundary(std::size_t p) const { return (p * total_ + points_ - 1) / points_; }

  const EdfChannel& channel_;
  double gain_, bias_;
  std::uint64_t total_;
  double rate_;
  std::uint64_t second_;
  double flat_below_;
  std::size_t points_;
  std::vector<float> low_, high_;
  std::optional<WelchSpectrum> welch_;
  std::vector<float> values_;  // a record's physical values, for the spectrum
  std::int64_t sum_ = 0, sum_squares_ = 0;
  std::uint64_t clipped_ = 0, counted_ = 0, in_window_ = 0;
  std::size_t point_ = 0;
  std::uint64_t point_end_ = 0;  // the first sample of the next point
  long windows_ = 0, flat_ = 0;
  int window_low_ = std::numeric_limits<int>::max();
  int window_high_ = std::numeric_limits<int>::min();
};

// The onset of a record's time-keeping annotation ("+12.5\x14\x14"), if any.
std::optional<double> record_onset(std::string_view bytes) {
  if (bytes.empty() || (bytes[0] != '+' && bytes[0] != '-')) return std::nullopt;
  const std::size_t end = bytes.find('\x14');
  if (end == std::string_view::npos) return std::nullopt;
  double v = 0;
  // from_chars does not accept a leading plus, so it is stepped over.
  const char* first = bytes.data() + (bytes[0] == '+' ? 1 : 0);
  auto [p, ec] = std::from_chars(first, bytes.data() + end, v);
  // The number has to fill the text up to the separator; anything left over means this is not a
  // plain onset.
  if (ec != std::errc() || p != bytes.data() + end) return std::nullopt;
  return bytes[0] == '-' ? -v : v;
}

}  // namespace

std::optional<RecordingQc> recording_qc(const std::filesystem::path& edf, std::string& error,
                                        FileDigest* digest) {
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
      // The recording's rate is that of its fastest data channel; annotation channels do not
      // count.
      qc.rate = std::max(qc.rate, c.samples / header->record_seconds);
    }
  }
  std::optional<double> expected;
  std::vector<dataset::EdfAnnotation> found;
  std::vector<std::int16_t> digital;
  const bool ok = for_each_record(
      edf, *header,
      [&](const std::uint8_t* record) {
        for (std::size_t i = 0; i < data.size(); ++i) {
          const std::uint8_t* p = record + data[i]->offset;
          const auto n = static_cast<std::size_t>(data[i]->samples);
          digital.resize(n);
          // Samples are little-endian two's complement: bytes 34 12 give 0x1234, and FF FF gives
          // -1.
          for (std::size_t s = 0; s < n; ++s)
            digital[s] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * s] | p[2 * s + 1] << 8));
          passes[i].add(digital.data(), n);
        }
        for (std::size_t n = 0; n < notes.size(); ++n) {
          const std::string_view bytes(reinterpret_cast<const char*>(record + notes[n]->offset),
                                       static_cast<std::size_t>(notes[n]->samples) * 2);
          // Only the first annotation channel is asked for the record's onset, so a record is
          // checked for a gap once.
          if (n == 0)
            if (auto onset = record_onset(bytes)) {
              // With records of 1 s at 0, 1 and 5, the third was expected at 2 and counts as one
              // gap; the next is then expected at 6. The first onset has nothing to be compared
              // with.
              if (expected && std::abs(*onset - *expected) > 1e-6) ++qc.gaps;
              expected = *onset + header->record_seconds;
            }
          dataset::parse_annotation_record(bytes, found);
        }
      },
      error, digest);
  if (!ok) return std::nullopt;
  for (auto& p : passes) qc.channels.push_back(p.finish());
  for (const auto& a : found) {
    double onset = 0;
    auto [p, ec] = std::from_chars(a.onset.data(), a.onset.data() + a.onset.size(), onset);
    // An onset that cannot be read drops its annotation, so it does not show up at 0.
    if (ec != std::errc()) continue;
    qc.annotations.push_back({onset, a.text});
  }
  return qc;
}

}  // namespace talvo::report
