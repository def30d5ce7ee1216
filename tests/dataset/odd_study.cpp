#include "odd_study.h"

#include <cstdio>

#include "study_archives.h"

namespace talvo::testing {

namespace {

constexpr std::uint32_t kDay = 739300;  // 2025-02-18

std::string name(const std::string& cid, int n, const char* ext) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06d", n);
  return cid + digits + ext;
}

// A GUID of its own per client.
std::string guid(char last) { return std::string(kGuid.substr(0, 25)) + last; }

}  // namespace

std::vector<std::filesystem::path> odd_study_archives(const ExportTree& tree) {
  std::vector<std::filesystem::path> out;
  {  // Every RAW version, each with its summary.
    std::vector<ClientFile> files;
    int n = 1, day = 0;
    for (std::uint16_t version : {104, 106, 108, 110}) {
      files.push_back(
          {"SMR", name("VER-1", n++, ".RAW"), raw_bytes(kDay + day, 36000, 3, version), std::nullopt});
      files.push_back({"SMR", name("VER-1", n++, ".SUM"), sum_bytes(kDay + day, 36030), std::nullopt});
      day += 7;
    }
    out.push_back(client_archive(tree, "VER-1", files, "M", guid('A')));
  }
  {  // A channel at half rate, beside its sham file.
    out.push_back(client_archive(tree, "Half_Rate",
                                 {{"AT", "Half_Rate000001.RAW", raw_bytes(kDay, 50400, 4, 110, true),
                                   raw_bytes(kDay, 50400, 4, 110, true)}},
                                 "F", guid('B')));
  }
  {  // Many sessions: sham files for the even ones, decoys for the odd ones.
    std::vector<ClientFile> files;
    int n = 1;
    for (int s = 0; s < 12; ++s) {
      const bool sham = s % 2 == 0;
      const auto t = static_cast<std::uint32_t>(30000 + 60 * s);
      files.push_back({"SMR", name("MANY", n++, ".RAW"), raw_bytes(kDay + s, t),
                       sham ? std::optional(raw_bytes(kDay + s, t)) : std::nullopt});
      files.push_back({"SMR", name("MANY", n++, ".SUM"), sum_bytes(kDay + s, t),
                       sham ? std::optional(sum_bytes(kDay + s, t)) : std::nullopt});
    }
    out.push_back(client_archive(tree, "MANY", files, "U", guid('C')));
  }
  {  // Summaries only, one with its sham file.
    out.push_back(
        client_archive(tree, "SUMONLY",
                       {{"EXP", "SUMONLY000001.SUM", sum_bytes(kDay, 40000), sum_bytes(kDay, 40000)},
                        {"EXP", "SUMONLY000002.SUM", sum_bytes(kDay + 3, 40000), std::nullopt}},
                       "F", guid('D')));
  }
  {  // Two recordings of one session (runs), with a summary, in SMR and AT.
    out.push_back(client_archive(tree, "RUNS",
                                 {{"SMR", "RUNS000001.RAW", raw_bytes(kDay, 36000), raw_bytes(kDay, 36000)},
                                  {"SMR", "RUNS000002.RAW", raw_bytes(kDay, 36060), raw_bytes(kDay, 36060)},
                                  {"SMR", "RUNS000003.SUM", sum_bytes(kDay, 36000), std::nullopt},
                                  {"AT", "RUNS000004.RAW", raw_bytes(kDay, 36090), std::nullopt}},
                                 "M", guid('E')));
  }
  {  // A recording whose time stamps leave 4 s out (EDF+D), beside its sham file.
    out.push_back(client_archive(
        tree, "GAP",
        {{"SMR", "GAP000001.RAW", raw_bytes_with_gap(kDay, 36000), raw_bytes_with_gap(kDay, 36000)}}, "F",
        guid('F')));
  }
  return out;
}

}  // namespace talvo::testing
