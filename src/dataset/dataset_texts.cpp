/*
 * Builds the texts that describe a dataset, namely its description, README and participants
 * sidecar, and reads two settings back from JSON text. The builders work from their arguments and
 * a few named constants and return the finished text; writing it to a file is left to the caller.
 * The readers treat malformed JSON like an absent value instead of throwing. readme_text and
 * participants_sidecar need the same mapped flag, or they would describe the labels differently.
 */
#include "dataset/dataset_texts.h"

#include <nlohmann/json.hpp>

#include "dataset/labels.h"
#include "dataset/session_plan.h"

namespace talvo::dataset {

using Json = nlohmann::ordered_json;

std::string dataset_description(std::string_view name, std::string_view version) {
  // ordered_json keeps keys in the order they are set, where nlohmann's default json sorts them,
  // so the order of these lines is the order in the text.
  Json j;
  j["Name"] = utf8_cell(name);  // as given on the command line
  j["BIDSVersion"] = std::string(kBidsVersion);
  j["DatasetType"] = "raw";
  // The innermost braces are key and value pairs, the next ones make them one object, and the
  // array holds that object. With one level less, the array would hold three two-element arrays.
  j["GeneratedBy"] = Json::array({{{"Name", "talvo-unseal"},
                                   {"Version", std::string(version)},
                                   {"Description", "talvo-unseal bids, from the study's export archives"}}});
  // With the replace handler, bytes that are not valid UTF-8 come out as U+FFFD; the default
  // handler would make dump throw.
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The flags are independent: blinded picks the passage on the arms and the sentence on start
// times, mapped picks the one on labels, so four texts are possible.
std::string readme_text(bool blinded, bool mapped) {
  std::string arms =
      blinded
          ? "Each session holds the client's own recording and, where the study recorded one, its sham\n"
            "counterpart. The two arms carry the neutral labels acq-armA and acq-armB; which of them is\n"
            "the client's own recording differs from session to session and is written only into a map\n"
            "kept outside this dataset.\n"
          : "Each session holds the client's own recording (acq-live) and, where the study recorded one,\n"
            "its sham counterpart (acq-sham): the matching file of the client's sham twin.\n";
  // Has to be a std::string: the return below adds it to a literal, and two literals cannot be
  // joined with +.
  const std::string labels =
      mapped ? "(the label is drawn at random, or given by the study team, and kept in a map outside\n"
               "this dataset; nothing in it names the client)"
             : "(the label is the client's code name with every character other than ASCII letters and\n"
               "digits removed)";
  // The limit in seconds comes from the constant and follows a change to it. The file names,
  // columns and values in the rest are plain prose, to be edited by hand when the output changes.
  return "# Neurofeedback training study\n"
         "\n"
         "Made by `talvo-unseal bids` from the study's export archives: one subject per client\n" +
         labels +
         ", one session per training session.\n"
         "\n"
         "## Sessions and arms\n"
         "\n"
         "A RAW recording and a SUM summary belong to one session when they were recorded together:\n"
         "the client's files are taken in the order of the start times their headers hold, and a file\n"
         "joins the session whose first file started at most " +
         std::to_string(kTogetherSeconds) +
         " seconds before it; otherwise it opens the\n"
         "next session. Sessions are numbered per subject in the order of their start; sessions\n"
         "added later to the dataset take the next numbers. Two files of one kind and task in one\n"
         "session are told apart by run-1, run-2, ... in the order of their start. The task is the\n"
         "protocol folder the file was recorded in (SMR, AT, EXP; other for none).\n"
         "\n" +
         arms + "A counterpart file stands in its client file's session and run. " +
         (blinded ? std::string("scans.tsv and the EDF+ headers give both arms\n"
                                "the client file's start.\n")
                  : std::string("scans.tsv gives each file's own start as\n"
                                "its acq_time.\n")) +
         "\n"
         "## Files\n"
         "\n"
         "- `participants.tsv`: `participant_id` (sub- and the label) and `sex` (M, F, or n/a where\n"
         "  the client record gives neither), from the client record; nothing else of it is used.\n"
         "- `sub-*/ses-*/sub-*_ses-*_scans.tsv`: `filename` (relative to the session folder) and\n"
         "  `acq_time` (start of the recording, local time of the recording site).\n"
         "- `eeg/*_eeg.edf`: the RAW recording as EDF+, one signal per channel at its own rate, the\n"
         "  recording's events and site changes as annotations. The patient field holds the label and\n"
         "  the sex only.\n"
         "- `eeg/*_eeg.json`: TaskName, SamplingFrequency (the highest channel rate), RecordingDuration\n"
         "  (seconds to the end of the last EDF+ data record), RecordingType (continuous; discontinuous\n"
         "  where the recording's time stamps leave a gap, whose records stand at their time in an EDF+D\n"
         "  file and whose place a Gap event gives), channel counts and EEGReference (the references the\n"
         "  site labels name, as in C4-A1) are taken from the file; PowerLineFrequency is the value\n"
         "  given with --line-freq, else n/a; SoftwareFilters is n/a and EEGReference is n/a when no\n"
         "  label names a reference: the recordings do not hold them. ManufacturersModelName (device\n"
         "  type T) and DeviceSerialNumber (N) where the EDF+ equipment field reads device_type_T_ID_N;\n"
         "  EEGPlacementScheme 10-20 where every electrode the site labels name is a 10-20 position;\n"
         "  otherwise they are left out, as is EEGGround: no label names a ground.\n"
         "- `eeg/*_channels.tsv`: `name` (the site label, else Ch1, Ch2, ...), `type` (EEG; MISC for\n"
         "  channels of another data type), `units`, `sampling_frequency` (only where some channel\n"
         "  runs at a lower rate), `reference` (from the site label, else n/a).\n"
         "- `eeg/*_events.tsv`: one row per EDF+ annotation: `onset` and `duration` in seconds, as the\n"
         "  annotation gives them; `trial_type` the annotation's text up to \": \" (Set, Userm, Key,\n"
         "  Pause, DC Ch3, Site Ch2, End of data, Gap, ...) and `value` the rest (n/a when none).\n"
         "- `beh/*_beh.tsv` with `beh/*_beh.json`: the SUM summary's per-second feedback series, one\n"
         "  row per second (`second` from the session start) and one column per stream of each series\n"
         "  (DATA_n_X, PERCENT_n, PERCENT_total, AVERAGE_n_X, PERIPH_n), values as stored; the JSON\n"
         "  sidecar describes every column. Cells a series does not cover are n/a.\n"
         "- `beh/*_events.tsv` with `beh/*_events.json`: the SUM summary's events and periods, one row\n"
         "  per value: `onset` (second of the session), `duration` (n/a), `trial_type` (the record:\n"
         "  THRESH, FREQ, SCALE, SITE, MODE, MARK, BEGIN, END, PERIOD), `period`, `stream`, `field`,\n"
         "  `value` and `unit`; the JSON sidecar describes every column.\n";
}

std::string participants_sidecar(bool mapped) {
  Json j;
  // The double braces make an object with the one key Description; single braces would make an
  // array of two strings.
  j["participant_id"] = {{"Description", mapped ? "sub- and a label kept in a map outside the dataset"
                                                : "sub- and the client's code name without characters "
                                                  "other than letters and digits"}};
  // Levels repeats the codes the README gives for this column, so a new code belongs in both.
  j["sex"] = {{"Description", "Biological sex from the client record"},
              {"Levels", {{"M", "male"}, {"F", "female"}, {"n/a", "not given"}}}};
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace talvo::dataset

namespace talvo::dataset {

std::optional<std::string> name_of_description(std::string_view json) {
  // With exceptions off, bad JSON gives a discarded value, for which is_object is false, so it
  // leaves the same way as a missing name.
  const Json j = Json::parse(json, nullptr, false);
  // contains has to come before operator[], which on a const object requires the key to exist. An
  // empty name is still returned as a string.
  if (!j.is_object() || !j.contains("Name") || !j["Name"].is_string()) return std::nullopt;
  return j["Name"].get<std::string>();
}

// Tells three cases apart: 50 gives 50.0, "n/a" gives a set outer optional holding an empty one,
// and a missing key, bad JSON or a string such as "50" gives an empty outer one.
std::optional<std::optional<double>> line_frequency_of_sidecar(std::string_view json) {
  const Json j = Json::parse(json, nullptr, false);
  if (!j.is_object() || !j.contains("PowerLineFrequency")) return std::nullopt;
  const Json& f = j["PowerLineFrequency"];
  if (f.is_number()) return std::optional<double>(f.get<double>());
  // The inner type is spelled out because std::nullopt would empty the outer optional and make a
  // stated n/a look like an absent value.
  if (f.is_string() && f.get<std::string>() == "n/a") return std::optional<double>();
  return std::nullopt;
}

}  // namespace talvo::dataset
