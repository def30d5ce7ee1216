#include "report/welch.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvo::report {

struct WelchSpectrum::Fft {
  kiss_fftr_cfg cfg = nullptr;
  std::vector<kiss_fft_scalar> in;
  std::vector<kiss_fft_cpx> out;
  explicit Fft(int n) : cfg(kiss_fftr_alloc(n, 0, nullptr, nullptr)), in(n), out(n / 2 + 1) {}
  ~Fft() { kiss_fftr_free(cfg); }
  Fft(const Fft&) = delete;
  Fft& operator=(const Fft&) = delete;
};

WelchSpectrum::WelchSpectrum(int length, double rate)
    : length_(length),
      rate_(rate),
      segment_(length),
      window_(length),
      sum_(length / 2 + 1),
      fft_(std::make_unique<Fft>(length)) {
  // Periodic Hann, as spectral estimates use it.
  for (int i = 0; i < length; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / length);
    window_[i] = static_cast<float>(w);
    window_power_ += static_cast<double>(window_[i]) * window_[i];
  }
}

WelchSpectrum::~WelchSpectrum() = default;
WelchSpectrum::WelchSpectrum(WelchSpectrum&&) noexcept = default;
WelchSpectrum& WelchSpectrum::operator=(WelchSpectrum&&) noexcept = default;

namespace {

// The sum of n values in four interleaved running sums (four additions at a
// time, where one running sum waits for each addition before the next).
double sum_of(const float* v, std::size_t n) {
  double s[4] = {0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    for (int k = 0; k < 4; ++k) s[k] += v[i + k];
  for (; i < n; ++i) s[0] += v[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

}  // namespace

void WelchSpectrum::add(const float* samples, std::size_t n) {
  const std::size_t half = segment_.size() / 2;
  while (n > 0) {
    const std::size_t take = std::min(n, segment_.size() - filled_);
    std::copy_n(samples, take, segment_.begin() + static_cast<std::ptrdiff_t>(filled_));
    filled_ += take;
    samples += take;
    n -= take;
    if (filled_ == segment_.size()) {
      // Each half's sum is taken once: the second half is the next segment's first.
      if (!first_half_summed_) first_half_sum_ = sum_of(segment_.data(), half);
      first_half_summed_ = true;
      const double second_half_sum = sum_of(segment_.data() + half, segment_.size() - half);
      transform(first_half_sum_ + second_half_sum);
      first_half_sum_ = second_half_sum;
      // The next segment starts half way into this one.
      std::copy(segment_.begin() + static_cast<std::ptrdiff_t>(half), segment_.end(), segment_.begin());
      filled_ = segment_.size() - half;
    }
  }
}

void WelchSpectrum::transform(double sum) {
  const auto m = static_cast<float>(sum / length_);
  for (std::size_t i = 0; i < segment_.size(); ++i) fft_->in[i] = (segment_[i] - m) * window_[i];
  if (!fft_->cfg) return;
  kiss_fftr(fft_->cfg, fft_->in.data(), fft_->out.data());
  for (std::size_t k = 0; k < sum_.size(); ++k) {
    const double re = fft_->out[k].r, im = fft_->out[k].i;
    sum_[k] += re * re + im * im;
  }
  ++segments_;
}

std::vector<double> WelchSpectrum::density() const {
  if (segments_ == 0 || !fft_->cfg) return {};
  std::vector<double> d(sum_.size());
  const double scale = 1.0 / (rate_ * window_power_ * static_cast<double>(segments_));
  for (std::size_t k = 0; k < d.size(); ++k) {
    // One-sided: every bin but 0 and the Nyquist bin holds its mirror too.
    const bool own = k == 0 || k + 1 == d.size();
    d[k] = sum_[k] * scale * (own ? 1.0 : 2.0);
  }
  return d;
}

}  // namespace talvo::report
