/*
 * Lays out a demo install tree: settings files first, then three clients with synthetic RAW and
 * SUM sessions. write_study_suite() drives the work through one InstallTree, whose data and export
 * paths go into both paths.nin and the returned StudySuite, so the two agree. The session helpers
 * return file contents as bytes, which add_session_file() takes along with a client, a folder and
 * a file name. File numbers and day offsets from one base day tie RAW, SUM and sham sessions to
 * each other.
 */
#include "samples/study_suite.h"

#include <cstdio>

#include "platform/attributes.h"
#include "samples/install_tree.h"
#include "samples/raw_builder.h"
#include "samples/sum_builder.h"

namespace talvo::samples {

namespace {

constexpr std::string_view kProgram = "c:/Talvo";
// Feeds AB12's record, the sham client and the names and headers of the sham files, so all of them
// carry the same code.
constexpr std::string_view kShamGuid = "4M7RWK2J9XQ3VD8HT5PBNCF6GA";  // AB12's sham counterpart

// Pads the number to six digits: ("AB12", 4, ".SUM") gives "AB12000004.SUM". The buffer has room
// for seven digits and the terminator; snprintf() would cut a longer number short.
std::string session_name(std::string_view owner, int number, std::string_view ext) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06d", number);
  return std::string(owner) + digits + std::string(ext);
}

// The owner stored here should be the code the file name starts with: "AB12" for a live session,
// the GUID for a sham one. The time is in seconds after midnight, so 36000 is 10:00.
Bytes raw_session(std::string_view owner, std::string_view name, std::uint32_t day, std::uint32_t time,
                  unsigned seconds) {
  RawFilePlan plan = realistic_raw(4, 256, seconds, 5);
  plan.clientcode = std::string(owner);
  plan.clientname = std::string(name);
  plan.datecode = day;
  plan.timecode = time;
  return build_raw(plan).bytes;
}

Bytes sum_session(std::string_view owner, std::string_view name, std::string_view kind, std::uint32_t day,
                  std::uint32_t time) {
  SumHeaderPlan h;
  h.cid = std::string(owner);
  h.cfull = std::string(name);
  h.kind = std::string(kind);
  h.datecode = day;
  h.timecode = time;
  SumBuilder b(h);
  // The header keeps its default of five streams, hence five threshold values; change both
  // together. The end mark comes last because it ends the chain.
  b.thresh(0, {10, 20, 30, 40, 50}).data(1, 120).period(2, 60).data(3, 120).end_mark();
  return b.bytes();
}

}  // namespace

bool write_paths_settings(std::string_view data, std::string_view exports) {
  return write_suite_file("c:/talvo/Preferences/Settings/paths.nin",
                          "# Folders of the suite\nClient_info = " + std::string(data) +
                              "\nExportDir = " + std::string(exports) + "\n");
}

// The && stops at the first failure: if smoptns.nin cannot be written, studykey.nin is not
// attempted.
bool write_study_settings(std::string_view program, std::string_view study, std::string_view key_suffix) {
  const std::string settings = std::string(program) + "/BIN/Settings/";
  return write_suite_file(settings + "smoptns.nin",
                          "# Study options\nStudyName = " + std::string(study) + "\n") &&
         write_suite_file(settings + "studykey.nin",
                          "# Key suffix shared with the readers of the export archives\nKeySuffix = " +
                              std::string(key_suffix) + "\n");
}

StudySuite write_study_suite(unsigned raw_seconds) {
  InstallTree tree{std::string(kProgram)};
  StudySuite suite;
  suite.program = std::string(kProgram);
  suite.data = tree.data_path();
  suite.exports = tree.export_path();
  write_paths_settings(suite.data, suite.exports);
  // A sample suffix for the demo tree only; installations set their own.
  write_study_settings(kProgram, "Demo Study", "dm7q");
  tree.add_stages_template("SMR", "8");

  const std::uint32_t day = 739300;  // 2025-02-13
  // AB12: live sessions, and a hidden sham folder matching some of them.
  tree.add_client("AB12", "Ann Brown", kShamGuid);
  // n runs on through AB12's files: 1 to 3 are SMR RAW, 4 and 5 SMR SUM, 6 AT RAW and 7 AT SUM.
  // The sham files below use fixed numbers, so inserting or reordering a live session here breaks
  // their match.
  int n = 1;
  for (int i = 0; i < 3; ++i, ++n)
    tree.add_session_file("AB12", "SMR", session_name("AB12", n, ".RAW"),
                          raw_session("AB12", "Ann Brown", day + 7 * i, 36000, raw_seconds));
  // i restarts at 0, so files 4 and 5 share the days of RAW files 1 and 2.
  for (int i = 0; i < 2; ++i, ++n)
    tree.add_session_file("AB12", "SMR", session_name("AB12", n, ".SUM"),
                          sum_session("AB12", "Ann Brown", "SMR", day + 7 * i, 36000));
  tree.add_session_file("AB12", "AT", session_name("AB12", n++, ".RAW"),
                        raw_session("AB12", "Ann Brown", day + 30, 50400, raw_seconds));
  tree.add_session_file("AB12", "AT", session_name("AB12", n++, ".SUM"),
                        sum_session("AB12", "Ann Brown", "AT", day + 30, 50400));
  tree.add_client_stages("AB12", "SMR", "8");
  tree.add_session_file("AB12", "SMR", "notes.txt", "Session notes\r\nWeek 1: settled in.\r\n");

  // An empty result only leaves a note; the sham sessions are added either way.
  if (tree.add_sham_client(kShamGuid, "AB12", "Sham Counterpart").empty())
    suite.notes.push_back("the sham folder could not be made hidden (no extended attributes here)");
  const std::string sham = std::string(kShamGuid);
  // k starts at 1 where the live loop's i started at 0, hence k - 1: sham file 2 falls on day + 7,
  // like live file 2. Live file 3 has no counterpart.
  for (int k : {1, 2}) {
    tree.add_session_file(sham, "SMR", session_name(sham, k, ".RAW"),
                          raw_session(sham, "Sham Counterpart", day + 7 * (k - 1), 36000, raw_seconds));
  }
  tree.add_session_file(sham, "SMR", session_name(sham, 4, ".SUM"),
                        sum_session(sham, "Sham Counterpart", "SMR", day, 36000));
  tree.add_session_file(sham, "AT", session_name(sham, 6, ".RAW"),
                        raw_session(sham, "Sham Counterpart", day + 30, 50400, raw_seconds));
  // Only the live code is listed; the sham GUID is not reported as a client.
  suite.clients.push_back("AB12");

  // CD34: a GUID, but no sham folder.
  tree.add_client("CD34", "Carl Dunn", "8Q2M5T7K3W9R4X6V2N8P5J3H7C");
  tree.add_session_file("CD34", "EXP", session_name("CD34", 1, ".RAW"),
                        raw_session("CD34", "Carl Dunn", day + 2, 39600, raw_seconds));
  tree.add_session_file("CD34", "EXP", session_name("CD34", 2, ".RAW"),
                        raw_session("CD34", "Carl Dunn", day + 9, 39600, raw_seconds));
  // Same day and time as RAW file 2, so the two belong to one session.
  tree.add_session_file("CD34", "EXP", session_name("CD34", 3, ".SUM"),
                        sum_session("CD34", "Carl Dunn", "EXP", day + 9, 39600));
  tree.add_client_stages("CD34", "EXP", "2");
  suite.clients.push_back("CD34");

  // EF56: an older record without a GUID.
  tree.add_client("EF56", "Eve Fox");
  tree.add_session_file("EF56", "SMR", session_name("EF56", 1, ".RAW"),
                        raw_session("EF56", "Eve Fox", day + 4, 32400, raw_seconds));
  tree.add_session_file("EF56", "SMR", session_name("EF56", 2, ".SUM"),
                        sum_session("EF56", "Eve Fox", "SMR", day + 4, 32400));
  suite.clients.push_back("EF56");
  return suite;
}

}  // namespace talvo::samples
