// The figures of one recording, against values worked out by hand: RMS of
// a sine, flat seconds, clipped samples, mains hum; files whose header
// lies are refused without reading past the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "hand_dataset.h"
#include "report/recording_qc.h"
#include "support/temp_drives.h"

namespace fs = std::filesystem;
namespace tt = talvo::testing;
using namespace talvo::report;

namespace {

constexpr int kRate = 256;

// 0.1 uV per digital step (tt::EdfChannelSpec's default range).
tt::EdfChannelSpec channel(std::string label, std::function<int(std::int64_t)> value) {
  // write_edf makes records of one second, so samples per record is also the rate in Hz.
  tt::EdfChannelSpec c;
  c.label = std::move(label);
  c.samples = kRate;
  c.value = std::move(value);
  return c;
}

}  // namespace

TEST(RecordingQc, FiguresOfKnownSignals) {
  tt::TempDrives drives;
  const fs::path edf = drives.root() / "a.edf";
  tt::EdfSpec spec;
  spec.records = 20;
  const auto alpha = tt::sine(10, 200, kRate);  // 20 uV at 10 Hz
  // The lambdas hold alpha by reference, so the file must be written while it is in scope. Each of
  // the last three channels carries a single flaw, which lets the checks below demand exactly one
  // flag.
  spec.channels = {
      channel("Sine", alpha),
      // Flat (a constant) in the first 5 of 20 seconds: 25 %.
      channel("HalfFlat", [&](std::int64_t i) { return i < 5 * kRate ? 7 : alpha(i); }),
      // Every 100th sample at the digital maximum: 1 % clipped.
      channel("Clipped", [&](std::int64_t i) { return i % 100 == 0 ? 32767 : alpha(i); }),
      // Mains hum as strong as the rhythm.
      channel("Hum", [&](std::int64_t i) { return alpha(i) + tt::sine(50, 200, kRate)(i); }),
  };
  spec.annotations = {{2.5, "Pause"}, {4, "Set: <b>"}};
  tt::write_edf(edf, spec);
  std::string error;
  const auto qc = recording_qc(edf, error);
  ASSERT_TRUE(qc) << error;
  ASSERT_EQ(qc->channels.size(), 4u);
  EXPECT_EQ(qc->reserved, "EDF+C");
  EXPECT_DOUBLE_EQ(qc->duration, 20);
  EXPECT_DOUBLE_EQ(qc->rate, kRate);
  EXPECT_EQ(qc->gaps, 0);
  ASSERT_EQ(qc->annotations.size(), 2u);
  EXPECT_EQ(qc->annotations[1].text, "Set: <b>");

  const auto& sine = qc->channels[0];
  // A sine's RMS is its amplitude over the root of 2, here 14.14 uV. 20 s hold 200 whole cycles,
  // so no part cycle shifts it; the tolerance covers rounding to whole steps.
  EXPECT_NEAR(sine.rms, 20 / std::sqrt(2.0), 0.01);
  EXPECT_EQ(sine.flat_share, 0.0);
  EXPECT_EQ(sine.clipped_share, 0.0);
  EXPECT_LT(*sine.line_50, 0.001);
  EXPECT_TRUE(sine.flags.empty());
  EXPECT_EQ(sine.low.size(), static_cast<std::size_t>(kEnvelopePoints));
  // Sample 32 falls right on a crest (10 * 32 / 256 = 1.25 cycles) and sample 96 on a trough
  // (3.75), so the envelope should reach the full 20 uV both ways.
  EXPECT_NEAR(*std::max_element(sine.high.begin(), sine.high.end()), 20, 0.05);
  EXPECT_NEAR(*std::min_element(sine.low.begin(), sine.low.end()), -20, 0.05);
  for (std::size_t p = 0; p < sine.low.size(); ++p) ASSERT_LE(sine.low[p], sine.high[p]) << p;
  // 0.5 .. 60 Hz at 0.5 Hz: the peak at 10 Hz.
  ASSERT_EQ(sine.spectrum.size(), 120u);
  // Bin p stands for (p + 1) * 0.5 Hz, as the spectrum starts at 0.5 and not at 0; index 19 is
  // therefore 10 Hz.
  EXPECT_EQ(std::max_element(sine.spectrum.begin(), sine.spectrum.end()) - sine.spectrum.begin(), 19);
  // Parseval: the density's integral is the variance (200 uV^2).
  double integral = 0;
  // Each bin is 0.5 Hz wide. The expected sum is the sine's variance, 20 * 20 / 2 = 200.
  for (double d : sine.spectrum) integral += d * 0.5;
  EXPECT_NEAR(integral, 200, 2);

  EXPECT_DOUBLE_EQ(*qc->channels[1].flat_share, 0.25);
  EXPECT_EQ(qc->channels[1].flags, std::vector<std::string>{"flat"});
  // Indices 0, 100, ... 5100 of the 5120 samples are at the maximum: 52 of them, as index 0 counts
  // too.
  EXPECT_DOUBLE_EQ(qc->channels[2].clipped_share, 52.0 / (20 * kRate));
  EXPECT_EQ(qc->channels[2].flags, std::vector<std::string>{"clipped"});
  // Equal amplitudes mean equal power, so a ratio of 1 sets the hum against the rhythm; as a share
  // of the total it would be 0.5.
  EXPECT_NEAR(*qc->channels[3].line_50, 1.0, 0.05);
  EXPECT_EQ(qc->channels[3].flags, std::vector<std::string>{"line-50"});
}

TEST(RecordingQc, ShortRecordingsAndBreaks) {
  tt::TempDrives drives;
  const fs::path edf = drives.root() / "short.edf";
  tt::EdfSpec spec;
  spec.records = 1;  // under one 2 s segment: no spectrum, no ratios
  spec.channels = {channel("C3", tt::sine(10, 100, kRate))};
  tt::write_edf(edf, spec);
  std::string error;
  auto qc = recording_qc(edf, error);
  ASSERT_TRUE(qc) << error;
  EXPECT_TRUE(qc->channels[0].spectrum.empty());
  EXPECT_FALSE(qc->channels[0].line_50);
  EXPECT_EQ(qc->channels[0].low.size(), static_cast<std::size_t>(kRate));  // fewer samples than points

  // The same spec and path again: write_edf replaces the one-second file.
  spec.records = 4;
  // Record 1 ends at second 2 and the next starts at 5. The list has one onset for each of the 4
  // records.
  spec.record_onsets = {0, 1, 5, 6};  // one break, of 3 s
  tt::write_edf(edf, spec);
  qc = recording_qc(edf, error);
  ASSERT_TRUE(qc) << error;
  EXPECT_EQ(qc->reserved, "EDF+D");
  EXPECT_EQ(qc->gaps, 1);
}

// Starts from one well-formed file and spoils a single thing per case, so a refusal can only come
// from that change. The file has two signals, C3 and the annotations: a header of 768 bytes and
// three records of 632, 2664 in all.
TEST(RecordingQc, HeadersThatLieAreRefused) {
  tt::TempDrives drives;
  const fs::path edf = drives.root() / "good.edf";
  tt::EdfSpec spec;
  spec.records = 3;
  spec.channels = {channel("C3", tt::sine(10, 100, kRate))};
  tt::write_edf(edf, spec);
  std::ifstream in(edf, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Overwrites in place. The text must be as wide as its field, padded with spaces, or
  // neighbouring fields would be damaged too.
  const auto with = [&](std::size_t at, const std::string& text) {
    std::string bytes = good;
    bytes.replace(at, text.size(), text);
    return bytes;
  };
  // Offsets follow write_edf: header size at 184, record count at 236, signal count at 252. From
  // 256 on, each column holds both signals, so the bytes per signal before it count twice: 120 for
  // the digital minimum, 216 for the samples per record.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"more records than the file holds", with(236, "99999999")},
      {"a record count that overflows", with(236, "-1      ")},
      {"signals past the header", with(252, "4096")},
      {"no signals", with(252, "0   ")},
      {"samples per record beyond the file", with(256 + 216 * 2, "99999999")},
      {"a header size that is not the signals'", with(184, "256     ")},
      {"a cut file", good.substr(0, good.size() - 1)},
      {"a header alone", good.substr(0, 300)},
      {"digital minimum above its maximum", with(256 + 120 * 2, "32767   ")},
  };
  for (const auto& c : cases) {
    const fs::path bad = drives.root() / "bad.edf";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is read.
    std::ofstream(bad, std::ios::binary | std::ios::trunc) << c.bytes;
    // Declared anew for each case, so a message left by an earlier one cannot satisfy the check.
    std::string error;
    EXPECT_FALSE(recording_qc(bad, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}
