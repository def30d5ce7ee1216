#pragma once
// The quality figures of one EDF+ recording, per channel, computed in one
// pass over its data records, and the pictures' data: a min/max envelope of
// at most kEnvelopePoints points per channel and the Welch spectrum from
// 0.5 to 60 Hz.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "report/edf_samples.h"

namespace talvo::report {

// A one-second window is flat when its peak-to-peak amplitude is below this.
inline constexpr double kFlatMicrovolts = 1.0;
// Flags: more than this share of flat seconds, of clipped samples, or a
// line-noise ratio above this.
inline constexpr double kFlatShareFlag = 0.10;
inline constexpr double kClippedShareFlag = 0.001;
inline constexpr double kLineRatioFlag = 0.25;
inline constexpr int kEnvelopePoints = 2000;
inline constexpr double kSpectrumLow = 0.5, kSpectrumHigh = 60.0;

struct ChannelQc {
  std::string name;
  std::string unit;
  double rate = 0;
  std::uint64_t samples = 0;
  double rms = 0;                    // in the channel's unit
  std::optional<double> flat_share;  // of whole seconds; nothing under one second
  double clipped_share = 0;          // of samples at the digital limits
  std::optional<double> line_50;     // power within 49-51 Hz against 1-40 Hz
  std::optional<double> line_60;
  std::vector<std::string> flags;  // "flat", "clipped", "line-50", "line-60"
  std::vector<float> low, high;    // the envelope: per point the least and the greatest value
  std::vector<double> spectrum;    // density from kSpectrumLow to kSpectrumHigh, 0.5 Hz apart
};

struct AnnotationMark {
  double onset = 0;
  std::string text;
};

struct RecordingQc {
  std::string reserved;  // EDF+C or EDF+D
  double rate = 0;       // the highest channel rate
  double duration = 0;   // seconds of data records
  std::int64_t records = 0;
  double record_seconds = 0;
  int gaps = 0;  // record onsets that do not follow the record before (EDF+D)
  std::vector<ChannelQc> channels;
  std::vector<AnnotationMark> annotations;
};

// Nothing, with the reason in `error`, when the file cannot be read. Given
// `digest`, the file's digest is taken from the same reads.
std::optional<RecordingQc> recording_qc(const std::filesystem::path& edf, std::string& error,
                                        FileDigest* digest = nullptr);

}  // namespace talvo::report
