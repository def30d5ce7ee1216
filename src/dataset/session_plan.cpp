/*
 * Groups a client's recordings into sessions and numbers their runs. Live files are sorted and cut
 * into sessions first, then numbered, and only then do the sham files copy session, run and start
 * from their live file. This order keeps a sham file from opening a session or counting as a run.
 */
#include "dataset/session_plan.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

namespace talvo::dataset {

SessionPlan plan_sessions(const std::vector<Recording>& recordings) {
  const std::size_t n = recordings.size();
  SessionPlan plan;
  plan.session_of.assign(n, 0);
  plan.run.assign(n, 0);
  plan.acq_start.assign(n, 0);
  std::vector<std::size_t> live;
  for (std::size_t i = 0; i < n; ++i)
    if (recordings[i].arm == Arm::live) live.push_back(i);
  const auto order = [&](std::size_t a, std::size_t b) {
    const Recording &x = recordings[a], &y = recordings[b];
    // The index comes last, so files equal in all else still have one fixed order.
    return std::tie(x.start, x.kind, x.task, a) < std::tie(y.start, y.kind, y.task, b);
  };
  std::sort(live.begin(), live.end(), order);
  std::int64_t first = 0;
  for (std::size_t i : live) {
    // Measured from the session's first file, not the one before: starts at 0, 100 and 130 give
    // two sessions, as 130 is more than 120 after 0.
    if (plan.sessions.empty() || recordings[i].start - first > kTogetherSeconds) {
      plan.sessions.emplace_back();
      first = recordings[i].start;
    }
    plan.sessions.back().push_back(i);
    plan.session_of[i] = plan.sessions.size() - 1;
    plan.acq_start[i] = recordings[i].start;
  }
  // Runs among the live files of a session.
  for (const auto& session : plan.sessions) {
    std::map<std::pair<FileKind, std::string>, std::vector<std::size_t>> groups;
    for (std::size_t i : session) groups[{recordings[i].kind, recordings[i].task}].push_back(i);
    for (const auto& [what, members] : groups)
      if (members.size() > 1)
        for (std::size_t k = 0; k < members.size(); ++k) plan.run[members[k]] = static_cast<unsigned>(k + 1);
  }
  // Sham files beside their live files; one whose partner is no live file
  // belongs to no session.
  std::vector<std::vector<std::size_t>> shams(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = recordings[i].partner;
    if (recordings[i].arm != Arm::sham) continue;
    plan.session_of[i] = kNoSession;
    if (p >= n || recordings[p].arm != Arm::live) continue;
    shams[p].push_back(i);
    plan.session_of[i] = plan.session_of[p];
    plan.run[i] = plan.run[p];
    plan.acq_start[i] = plan.acq_start[p];
  }
  // Rebuilt last, because the run numbering above must see live files only.
  for (auto& session : plan.sessions) {
    std::vector<std::size_t> with_sham;
    for (std::size_t i : session) {
      with_sham.push_back(i);
      with_sham.insert(with_sham.end(), shams[i].begin(), shams[i].end());
    }
    session = std::move(with_sham);
  }
  return plan;
}

}  // namespace talvo::dataset
