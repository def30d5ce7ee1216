/*
 * Boils a session's QC sidecars down to the date, length, arms and problems shown for it. facts_of
 * first takes the median length over the whole subject, then judges each of the session's
 * recordings against it. Nothing is kept between calls. write_report cuts every sidecar down with
 * summary_of before the pages are built, so a sidecar key read here must be kept there too.
 */
#include "report/report_model.h"

#include <algorithm>
#include <cmath>

#include "report/qc_files.h"

namespace talvo::report {

namespace {

std::optional<double> duration_of(const RecordingReport& r) {
  if (!r.qc) return std::nullopt;
  return r.qc->at("RecordingDuration").get<double>();
}

// A recording shorter than this share of the subject's median is marked.
constexpr double kShortShare = 0.5;

// Unreadable recordings have no length and stay out of the median. Of an even count it is the mean
// of the middle two: 600 and 1200 give 900.
std::optional<double> median_length(const SubjectReport& subject) {
  std::vector<double> lengths;
  for (const auto& s : subject.sessions)
    for (const auto& r : s.eeg)
      if (auto d = duration_of(r)) lengths.push_back(*d);
  if (lengths.empty()) return std::nullopt;
  std::sort(lengths.begin(), lengths.end());
  const std::size_t n = lengths.size();
  return n % 2 ? lengths[n / 2] : (lengths[n / 2 - 1] + lengths[n / 2]) / 2;
}

}  // namespace

std::string clock_text(double seconds) {
  // Rounded before it is split, so 59.6 gives "1:00" and not "0:60". 3725 gives "1:02:05".
  const long s = std::lround(std::max(0.0, seconds));
  const long h = s / 3600, m = s / 60 % 60, r = s % 60;
  std::string out;
  if (h > 0) out = std::to_string(h) + ':' + (m < 10 ? "0" : "");
  out += std::to_string(m) + ':' + (r < 10 ? "0" : "") + std::to_string(r);
  return out;
}

SessionFacts facts_of(const StudyReport& study, const SubjectReport& subject, const SessionReport& session) {
  SessionFacts f;
  f.date = "n/a";
  for (const auto& file : session.files)
    if (file.acq_time.size() >= 10 && file.acq_time != "n/a") {
      f.date = file.acq_time.substr(0, 10);
      break;
    }
  const auto median = median_length(subject);
  for (const auto& r : session.eeg) {
    // Done before the qc test: an unreadable recording still counts as its arm being present.
    if (std::find(f.eeg_arms.begin(), f.eeg_arms.end(), r.file.acq) == f.eeg_arms.end())
      f.eeg_arms.push_back(r.file.acq);
    const std::string name = r.file.acq.empty() ? r.file.task : r.file.acq;
    if (!r.qc) {
      f.problems.push_back(name + ": cannot be read");
      continue;
    }
    const double d = r.qc->at("RecordingDuration").get<double>();
    f.length = std::max(f.length.value_or(0.0), d);
    // With lengths 1200, 1200 and 500 the limit is 600, and the last is marked "short (8:20)".
    if (median && d < kShortShare * *median) f.problems.push_back(name + ": short (" + clock_text(d) + ")");
    if (r.qc->at("Gaps").get<int>() > 0) f.problems.push_back(name + ": gaps");
    for (const auto& c : r.qc->at("Channels")) {
      const std::string flags = joined(c.at("flags"), ", ");
      if (!flags.empty()) f.problems.push_back(name + " " + c.at("name").get<std::string>() + ": " + flags);
    }
  }
  for (const auto& b : session.beh)
    if (std::find(f.sum_arms.begin(), f.sum_arms.end(), b.file.acq) == f.sum_arms.end())
      f.sum_arms.push_back(b.file.acq);
  std::sort(f.eeg_arms.begin(), f.eeg_arms.end());
  std::sort(f.sum_arms.begin(), f.sum_arms.end());
  // Every arm here is also in study.arms, so comparing counts is enough. A session without EEG is
  // not marked.
  if (study.arms.size() > 1 && !f.eeg_arms.empty() && f.eeg_arms.size() < study.arms.size())
    f.problems.insert(f.problems.begin(), "counterpart missing");
  return f;
}

}  // namespace talvo::report
