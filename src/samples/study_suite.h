#pragma once
// A complete install tree for the study export: the install and study
// settings, and a data folder with clients of every kind the export meets.
#include <string>
#include <string_view>
#include <vector>

namespace talvo::samples {

// paths.nin naming the client data folder and the export folder.
bool write_paths_settings(std::string_view data, std::string_view exports);
// smoptns.nin with the study name and studykey.nin with the key suffix,
// under {program}/BIN/Settings.
bool write_study_settings(std::string_view program, std::string_view study, std::string_view key_suffix);

struct StudySuite {
  std::string program, data, exports;
  std::vector<std::string> clients;  // the code names of the live clients
  std::vector<std::string> notes;    // what could not be done as asked (e.g. no hidden folders)
};

// Writes below drive c: (TALVO_DRIVES): the settings files, and clients
//  AB12: sessions in SMR and AT, a stages file and notes, and a hidden sham
//        folder with matching sham sessions for some of them;
//  CD34: sessions in EXP and a GUID, but no sham folder;
//  EF56: a record written before GUIDs (no client.xguid).
// RAW files hold `raw_seconds` seconds of four channels at 256 samples/s.
StudySuite write_study_suite(unsigned raw_seconds = 60);

}  // namespace talvo::samples
