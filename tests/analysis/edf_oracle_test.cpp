// Our EDF+ writer against EDFlib's: for recordings whose texts are ASCII, the
// file we write is byte for byte the file EDFlib writes from the same
// signals, samples and annotations.
#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "analysis/edf_export.h"
#include "edf_cases.h"
#include "formats/raw/channels.h"
#include "support/temp_drives.h"

namespace talvo::analysis {
namespace {

using samples::RawFilePlan;
namespace fs = std::filesystem;

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A header field's text without the blanks that fill it.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The plan's file written through EDFlib, samples taken with rawreadall.
bool write_with_edflib(const fs::path& raw, const EdfPlan& p, const fs::path& out) {
  const int h = edfopen_file_writeonly(out.string().c_str(), EDFLIB_FILETYPE_EDFPLUS,
                                       static_cast<int>(p.signals.size()));
  if (h < 0) return false;
  edf_set_datarecord_duration(h, static_cast<int>(p.header.duration_units));
  edf_set_number_of_annotation_signals(h, p.layout.signals);
  for (std::size_t i = 0; i < p.signals.size(); ++i) {
    const int k = static_cast<int>(i);
    const EdfSignal& s = p.signals[i];
    edf_set_samplefrequency(h, k, s.samples_per_record);
    edf_set_digital_minimum(h, k, -32768);
    edf_set_digital_maximum(h, k, 32767);
    edf_set_physical_minimum(h, k, s.physical_minimum);
    edf_set_physical_maximum(h, k, s.physical_maximum);
    edf_set_physical_dimension(h, k, s.unit.c_str());
    edf_set_label(h, k, s.label.c_str());
  }
  const EdfHeader& hd = p.header;
  edf_set_startdatetime(h, hd.start_date.year, static_cast<int>(hd.start_date.month),
                        static_cast<int>(hd.start_date.day), static_cast<int>(hd.hour),
                        static_cast<int>(hd.minute), static_cast<int>(hd.second));
  edf_set_patientcode(h, hd.patient_code.c_str());
  if (hd.sex) edf_set_gender(h, hd.sex == 'M' ? 1 : 0);
  if (hd.birthdate)
    edf_set_birthdate(h, hd.birthdate->year, static_cast<int>(hd.birthdate->month),
                      static_cast<int>(hd.birthdate->day));
  edf_set_patientname(h, hd.patient_name.c_str());
  edf_set_equipment(h, hd.equipment.c_str());
  edf_set_recording_additional(h, hd.additional.c_str());

  auto fd = raw::RawFile::open_host(raw);
  const raw::RawAllRuns all = raw::rawreadall(*fd);
  std::vector<std::vector<short>> samples;
  for (const auto* c : p.channels) {
    std::vector<short> v;
    for (const auto& run : all.channels[c->slot].runs)
      for (std::size_t i = 0; i + 1 < run.size(); i += 2)
        v.push_back(static_cast<short>(run[i] | run[i + 1] << 8));
    samples.push_back(std::move(v));
  }
  for (std::int64_t rec = 0; rec < p.records; ++rec) {
    std::vector<short> buf;
    for (std::size_t i = 0; i < p.signals.size(); ++i) {
      const auto per = static_cast<std::size_t>(p.signals[i].samples_per_record);
      for (std::size_t j = 0; j < per; ++j) {
        const std::size_t at = static_cast<std::size_t>(rec) * per + j;
        buf.push_back(at < samples[i].size() ? samples[i][at] : 0);
      }
    }
    if (edf_blockwrite_digital_short_samples(h, buf.data()) != 0) return false;
  }
  for (std::size_t k = 0; k < p.notes(); ++k) {
    const EdfNote n = p.note(k);
    if (edfwrite_annotation_utf8(h, n.onset, -1, std::string(n.text).c_str()) != 0) return false;
  }
  return edfclose_file(h) == 0;
}

samples::RawChannelPlan channel(std::size_t n, int seed, double sf, std::uint8_t subset = 1) {
  samples::RawChannelPlan c;
  c.typecode = 1;
  c.subset = subset;
  c.scalefactor = sf;
  c.id = 77;
  const auto v = talvo::testing::test_samples(n, seed);
  for (std::size_t at = 0; at < n; at += 300)
    c.blocks.push_back(samples::sample_block(std::span(v).subspan(at, std::min<std::size_t>(300, n - at))));
  return c;
}

// Recordings beside the shared cases that reach the writer's other paths.
std::vector<talvo::testing::EdfCase> oracle_cases() {
  auto cases = talvo::testing::edf_cases();
  {
    // Records of 0.996 s (250 Hz with a third-rate channel), a long client
    // code and name with --identify, texts as long as the usual layout holds.
    RawFilePlan s;
    s.clockrate = 250;
    s.clientcode = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 12345";
    s.clientname = "Firstname Lastname with a long name that runs past the field";
    s.formatstring = "CCI long";  // EDFlib keeps 66 characters of the recording field
    s.channels = {channel(2000, 1, 0.06904), channel(600, 2, 0.25, 3)};
    // The longest texts the usual layout holds (40 bytes); longer ones
    // take a layout of their own, which EDFlib does not write.
    s.control = {{{samples::event_entry(0, 0, "A comment of forty bytes of text: x"),
                   samples::event_entry(19, 1000, "forty bytes of text, not one mor")}}};
    cases.push_back({"identify_0996", s, {}, {}});
  }
  {
    // Scale factors over every unit and both signs; more annotations than
    // records, so several annotation signals (with "End of data", 64 a
    // record, the most the usual layout has).
    RawFilePlan s;
    s.clockrate = 128;
    const double factors[] = {1e-6, -3.1e-5, 7.77e-4, 0.3, -2.5, 31.4159, 299.0, 4567.8, 1.0 / 3, 1e-3};
    int seed = 0;
    for (double f : factors) s.channels.push_back(channel(200, ++seed, f));
    samples::RawControlBlockPlan b;
    for (unsigned i = 0; i < 127; ++i) b.entries.push_back(samples::event_entry(18, 3 + 2 * i));
    s.control = {b};
    cases.push_back({"units_and_many_notes", s, {}, {}});
  }
  return cases;
}

class EdfOracle : public ::testing::TestWithParam<talvo::testing::EdfCase> {
 protected:
  talvo::testing::TempDrives drives_;
};

TEST_P(EdfOracle, OurBytesAreEdflibsBytes) {
  const auto& c = GetParam();
  const fs::path raw = drives_.root() / "in.raw";
  ASSERT_TRUE(samples::build_raw(c.spec).write(raw));
  const EdfOptions options{.identify = c.name.starts_with("identify")};
  const auto read = read_raw_session(raw);
  ASSERT_TRUE(read.session) << read.error;
  const EdfPlan plan = plan_edf(*read.session, options);
  ASSERT_TRUE(plan.ok()) << plan.error;
  const EdfResult ours = export_edf(raw, drives_.root() / "ours.edf", options);
  ASSERT_TRUE(ours.ok) << ours.error;
  ASSERT_TRUE(write_with_edflib(raw, plan, drives_.root() / "edflib.edf"));
  const std::string a = file_bytes(drives_.root() / "ours.edf");
  std::string b = file_bytes(drives_.root() / "edflib.edf");
  ASSERT_EQ(a.size(), b.size());
  // The physical ranges: ours rounded, EDFlib's cut where 8 characters do
  // not hold the number (-9830.4 against -9830.39). Within the cut's last
  // digit they agree; then the rest of the file must be the same.
  const std::size_t ns = std::stoul(a.substr(252, 4));
  for (std::size_t at = 256 + ns * 104; at < 256 + ns * 120; at += 8) {
    const double mine = std::stod(a.substr(at, 8)), theirs = std::stod(b.substr(at, 8));
    const std::string text = trimmed(b.substr(at, 8));
    const auto point = text.find('.');
    const double digit =
        std::pow(10.0, point == std::string::npos ? 0 : -static_cast<int>(text.size() - point - 1));
    EXPECT_LE(std::fabs(mine - theirs), digit * (1 + 1e-9)) << a.substr(at, 8) << " | " << b.substr(at, 8);
    b.replace(at, 8, a.substr(at, 8));
  }
  std::size_t first = 0;
  while (first < a.size() && a[first] == b[first]) ++first;
  EXPECT_EQ(first, a.size()) << "first difference at byte " << first << ": ours "
                             << a.substr(first - std::min<std::size_t>(first, 8), 24) << " | EDFlib's "
                             << b.substr(first - std::min<std::size_t>(first, 8), 24);
}

INSTANTIATE_TEST_SUITE_P(Recordings, EdfOracle, ::testing::ValuesIn(oracle_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace talvo::analysis
