#pragma once
// Export archives for the dataset tests, made by the export itself: clients
// with their own files, sham counterparts and decoys, and the sample study.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dataset/dataset_build.h"
#include "export_fixture.h"

namespace talvo::testing {

struct ClientFile {
  std::string folder;  // protocol folder
  std::string name;    // file name, starting with the code name
  std::string bytes;
  std::optional<std::string> sham;  // the sham counterpart's bytes; none: a decoy
};

// Exports `files` of client `cid` (record with `sex`, sham folder `xguid`)
// and returns the archive's host path.
std::filesystem::path client_archive(const ExportTree& tree, const std::string& cid,
                                     const std::vector<ClientFile>& files, const std::string& sex = "F",
                                     const std::string& xguid = std::string(kGuid));

// A small RAW recording of `seconds` seconds at 256 samples/s (four channels
// at their sites, events every 2 s); `half_rate` makes the last channel run at
// 128 samples/s.
std::string raw_bytes(std::uint32_t day, std::uint32_t time, unsigned seconds = 3,
                      std::uint16_t version = 110, bool half_rate = false);
// The same recording of 6 s whose blocks' time stamps (seconds) leave 4 s
// out after its third second: its EDF+ file is EDF+D and lasts 10 s.
std::string raw_bytes_with_gap(std::uint32_t day, std::uint32_t time);
std::string sum_bytes(std::uint32_t day, std::uint32_t time);

// The sample study (talvo-sample-suite's tree) written below TALVO_DRIVES
// and every client exported; the archives' host paths. Its key is
// sample_study_key().
std::vector<std::filesystem::path> sample_study_archives(unsigned raw_seconds = 4);
std::string sample_study_key();

// Every problem of a dataset run, one line each, the archive's name before
// its own: for the messages of failed expectations.
std::string problems(const dataset::DatasetReport& r);

}  // namespace talvo::testing
