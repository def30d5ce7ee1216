#pragma once
// Datasets made by hand for the report's tests: EDF+ files whose samples
// the test chooses (flat, clipped, mains hum, hostile labels and
// annotations), scans tables and SUM event tables, laid out as the dataset
// builder lays them out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace talvo::testing {

struct EdfChannelSpec {
  std::string label;
  int samples = 256;  // per one-second record
  // The digital sample at index i (0, 1, ... over the whole recording).
  std::function<int(std::int64_t i)> value;
  std::string unit = "uV";
  double physical_min = -3276.8, physical_max = 3276.7;
  int digital_min = -32768, digital_max = 32767;
};

struct EdfSpec {
  std::vector<EdfChannelSpec> channels;
  int records = 10;                                         // one second each
  std::vector<std::pair<double, std::string>> annotations;  // onset, text (all in the first record)
  std::vector<double> record_onsets;                        // EDF+D: each record's onset; empty: continuous
};

// Writes an EDF+ file (EDF+C, or EDF+D with record_onsets).
void write_edf(const std::filesystem::path& file, const EdfSpec& spec);

// A SUM events table with `periods` periods of this reward and score, and
// thresholds of two streams at these seconds.
std::string sum_events(double reward, int score, const std::vector<std::pair<double, double>>& thresholds);

// A dataset folder: dataset_description.json naming `name`, and sessions
// added one at a time.
class HandDataset {
 public:
  HandDataset(std::filesystem::path dir, const std::string& name);
  const std::filesystem::path& dir() const { return dir_; }
  // Adds the EEG file sub-S/ses-N/eeg/sub-S_ses-N_task-T_acq-A_eeg.edf (and
  // its scans row); returns its path.
  std::filesystem::path add_eeg(const std::string& sub, const std::string& ses, const std::string& task,
                                const std::string& acq, const EdfSpec& spec,
                                const std::string& acq_time = "2025-02-18T10:00:00");
  // Adds a SUM table pair (beh/..._beh.tsv and _events.tsv) and its scans row.
  void add_beh(const std::string& sub, const std::string& ses, const std::string& task,
               const std::string& acq, const std::string& events,
               const std::string& acq_time = "2025-02-18T10:00:00");

 private:
  void scans_row(const std::string& sub, const std::string& ses, const std::string& file,
                 const std::string& acq_time);
  std::filesystem::path dir_;
};

// A sine of `amplitude` digital steps at `hz` for a channel of `rate` samples/s.
std::function<int(std::int64_t)> sine(double hz, double amplitude, int rate);

}  // namespace talvo::testing
