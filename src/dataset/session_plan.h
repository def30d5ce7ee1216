#pragma once
// Which files of a client form one session, and their runs. Files recorded
// together start together: the client's own files, in the order of their
// start times, join the session whose first file started at most
// kTogetherSeconds before them; else they open a new session. A counterpart
// (sham) file belongs to the session of the client's file it stands beside
// and takes that file's run. Within a session, two or more files of one
// kind and task are numbered as runs in the order of their start times.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvo::dataset {

inline constexpr std::int64_t kTogetherSeconds = 120;

enum class FileKind { eeg, beh };  // a RAW recording, a SUM summary
enum class Arm { live, sham };

struct Recording {
  FileKind kind = FileKind::eeg;
  Arm arm = Arm::live;
  std::string task;
  std::int64_t start = 0;   // seconds, as start_seconds gives them
  std::size_t partner = 0;  // for a sham file: the index of the live file it stands beside
};

inline constexpr std::size_t kNoSession = static_cast<std::size_t>(-1);

struct SessionPlan {
  // Per session, in order of start: the indices of its recordings (live
  // files in their order, each sham file right after its live file).
  std::vector<std::vector<std::size_t>> sessions;
  std::vector<std::size_t> session_of;  // per recording (kNoSession for a sham file without its live file)
  std::vector<unsigned> run;            // per recording; 0 where the session needs no run number
  std::vector<std::int64_t> acq_start;  // per recording: its own start, a sham file's live file's start
};

SessionPlan plan_sessions(const std::vector<Recording>& recordings);

}  // namespace talvo::dataset
