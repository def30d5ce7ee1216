#include "report/welch.h"

#include <kiss_fftr.h>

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
      ring_(length),
      window_(length),
      sum_(length / 2 + 1),
      until_next_(length),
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

void WelchSpectrum::add(float sample) {
  ring_[next_] = sample;
  next_ = next_ + 1 == ring_.size() ? 0 : next_ + 1;
  ++filled_;
  if (--until_next_ == 0) {
    transform();
    until_next_ = length_ / 2;
  }
}

void WelchSpectrum::transform() {
  double mean = 0;
  for (float v : ring_) mean += v;
  mean /= length_;
  // The oldest sample sits at next_: the ring from there to its end, then
  // from its start.
  const std::size_t tail = ring_.size() - next_;
  for (std::size_t i = 0; i < tail; ++i)
    fft_->in[i] = static_cast<float>(ring_[next_ + i] - mean) * window_[i];
  for (std::size_t i = tail; i < ring_.size(); ++i)
    fft_->in[i] = static_cast<float>(ring_[i - tail] - mean) * window_[i];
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
