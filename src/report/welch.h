#pragma once
// The power spectrum of one channel by Welch's method, fed samples in
// pieces of any size: segments of `length` samples (2 s), each starting `length / 2`
// after the last, their mean removed, a periodic Hann window applied, and
// the one-sided power spectral density (units squared per Hz) of each
// averaged. The FFT is kissfft's real transform.
#include <memory>
#include <vector>

namespace talvo::report {

class WelchSpectrum {
 public:
  // `length` must be even and at least 2; `rate` in samples per second.
  WelchSpectrum(int length, double rate);
  ~WelchSpectrum();
  WelchSpectrum(const WelchSpectrum&) = delete;
  WelchSpectrum& operator=(const WelchSpectrum&) = delete;
  WelchSpectrum(WelchSpectrum&&) noexcept;
  WelchSpectrum& operator=(WelchSpectrum&&) noexcept;

  void add(const float* samples, std::size_t n);
  // Segments averaged so far.
  long segments() const { return segments_; }
  // The mean density at bin k (frequency k * rate / length), k in
  // [0, length / 2]; empty before the first whole segment.
  std::vector<double> density() const;
  double resolution() const { return rate_ / length_; }

 private:
  void transform(double sum);  // of the segment's samples

  int length_;
  double rate_;
  std::vector<float> segment_;  // the segment being filled: `filled_` samples so far
  std::vector<float> window_;
  std::vector<double> sum_;  // per bin, over segments
  std::size_t filled_ = 0;
  double first_half_sum_ = 0;  // of the segment's first half
  bool first_half_summed_ = false;
  long segments_ = 0;
  double window_power_ = 0;  // sum of the window's squares
  struct Fft;
  std::unique_ptr<Fft> fft_;
};

}  // namespace talvo::report
