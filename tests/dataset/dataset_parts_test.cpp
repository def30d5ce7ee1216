// The parts of the dataset builder: labels, sessions and runs, the arm
// labels, annotations read back from EDF+ records, and the sidecar tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/edf_export.h"
#include "analysis/raw_session.h"
#include "dataset/blinding.h"
#include "dataset/dataset_texts.h"
#include "dataset/edf_facts.h"
#include "dataset/labels.h"
#include "dataset/session_plan.h"
#include "dataset/sidecars.h"
#include "samples/raw_builder.h"
#include "support/temp_drives.h"

using namespace talvo::dataset;

// Labels become parts of file names, so every other character is dropped, not replaced:
// "Half_Rate" gives "HalfRate", the lone byte E9 vanishes, and a code with nothing usable gives an
// empty label.
TEST(DatasetLabels, KeepLettersAndDigitsOnly) {
  const struct {
    std::string code, label;
  } cases[] = {{"AB12", "AB12"}, {"VER-1", "VER1"},  {"Half_Rate", "HalfRate"},
               {"a.b c", "abc"}, {"Z\xe9ro", "Zro"}, {"__", ""}};
  for (const auto& c : cases) EXPECT_EQ(label_of(c.code), c.label) << c.code;
  EXPECT_EQ(task_label("SMR"), "SMR");
  // A file without a task code still needs a task label, so the empty code has a fixed one.
  EXPECT_EQ(task_label(""), "other");
  // Day 1 is 0001-01-01 and the second argument counts seconds from midnight: 36000 is 10:00:00,
  // and 86399 the last second of a day.
  EXPECT_EQ(acq_time_text(start_seconds(739300, 36000)), "2025-02-18T10:00:00");
  EXPECT_EQ(acq_time_text(start_seconds(1, 86399)), "0001-01-01T23:59:59");
  // Tabs and line ends turn into spaces, since either would break the row of a table; the single
  // byte B5 is taken as Latin-1 and written as UTF-8.
  EXPECT_EQ(cell_text("a\tb\n\xb5V"), "a b \xc2\xb5V");
}

TEST(DatasetSessions, FilesRecordedTogetherShareASessionAndShamFilesFollowTheirOwn) {
  // Most SMR files lie a week after `day`, at +0, +30, +120 and +241 seconds; the last is 121
  // seconds past the one before it. The last field of a sham gives the index of its live file, so
  // 99 points at nothing.
  const std::int64_t day = start_seconds(739300, 36000);
  // RAW and SUM together; a RAW two minutes later still with them; one just
  // past the window opens a session; a sham whose own time is days off.
  const std::vector<Recording> r = {
      {FileKind::eeg, Arm::live, "SMR", day + 7 * 86400, 0},
      {FileKind::eeg, Arm::sham, "SMR", day, 0},
      {FileKind::beh, Arm::live, "SMR", day + 7 * 86400 + 30, 0},
      {FileKind::eeg, Arm::live, "SMR", day + 7 * 86400 + 120, 0},
      {FileKind::eeg, Arm::live, "SMR", day + 7 * 86400 + 121 + 120, 0},
      {FileKind::eeg, Arm::live, "AT", day, 0},
      {FileKind::eeg, Arm::sham, "AT", day, 99},  // no live file: no session
  };
  const SessionPlan p = plan_sessions(r);
  // Sessions are ordered by time, not by place in the input: the AT file has index 5 but was
  // recorded a week before the SMR files, so it comes first.
  ASSERT_EQ(p.sessions.size(), 3u);
  EXPECT_EQ(p.sessions[0], (std::vector<std::size_t>{5}));
  // Sham 1 sits here through its link to file 0, although its own start is a week earlier.
  EXPECT_EQ(p.sessions[1], (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(p.sessions[2], (std::vector<std::size_t>{4}));
  EXPECT_EQ(p.session_of[6], kNoSession);
  // Runs: two RAW files of SMR in session 1; the sham file takes its file's.
  EXPECT_EQ(p.run[0], 1u);
  // The sham must not count as a run of its own, or file 3 would become run 3.
  EXPECT_EQ(p.run[1], 1u);
  EXPECT_EQ(p.run[3], 2u);
  // Run 0 means that no number is needed: the SUM is the only one of its kind in the session, as
  // is the RAW of the last session below.
  EXPECT_EQ(p.run[2], 0u);
  EXPECT_EQ(p.run[4], 0u);
  // The sham reports the start of its live file; its own time would tell the two arms apart.
  EXPECT_EQ(p.acq_start[1], day + 7 * 86400);
}

// The second argument of arm_label is the label drawn for the live arm. When it is empty the
// dataset is not blinded and the true names are used; otherwise the sham takes whichever of armA
// and armB is left.
TEST(DatasetBlinding, NeutralLabelsDrawnAtRandomPerSession) {
  EXPECT_EQ(arm_label(Arm::live, ""), "live");
  EXPECT_EQ(arm_label(Arm::sham, ""), "sham");
  EXPECT_EQ(arm_label(Arm::live, "armB"), "armB");
  EXPECT_EQ(arm_label(Arm::sham, "armB"), "armA");
  EXPECT_EQ(arm_label(Arm::sham, "armA"), "armB");
  // Each draw takes its own random byte; both labels occur.
  std::mt19937 engine(5);
  // The fixed seed makes the forty draws the same in each run of the test, so the bounds on the
  // count below cannot fail by chance.
  const RandomBytes seeded = [&](std::uint8_t* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(engine());
    return true;
  };
  int a = 0;
  for (int s = 0; s < 40; ++s) {
    const auto live = draw_live_label(seeded);
    ASSERT_TRUE(live);
    EXPECT_TRUE(*live == "armA" || *live == "armB");
    a += *live == "armA";
  }
  EXPECT_GT(a, 5);
  EXPECT_LT(a, 35);
  // When the random source fails there is no label at all; a fixed fallback would give the blind
  // away.
  EXPECT_FALSE(draw_live_label([](std::uint8_t*, std::size_t) { return false; }));
}

// The reader finds the live label of each session from either kind of row, and refuses a session
// with two live labels, a table without the needed columns, and an acq value without its "acq-"
// prefix. The writer puts ses-2 before ses-10, which sorting as text would reverse, and fills
// empty cells with n/a.
TEST(DatasetBlinding, MapsOfThisAndEarlierVersionsAreRead) {
  talvo::testing::TempDrives drives;
  const struct {
    const char* text;
    bool ok;
    // Left empty where the map must be refused, as it is not compared then.
    const char* live_of_ses1;
  } cases[] = {
      // This version: one row per file, with its true start.
      {"participant_id\tsession_id\tacq\tarm\tfilename\tacq_time\n"
       "sub-A\tses-1\tacq-armB\tlive\teeg/x_eeg.edf\t2025-02-18T10:00:00\n"
       "sub-A\tses-1\tacq-armA\tsham\teeg/y_eeg.edf\t2025-02-18T10:01:30\n",
       true, "armB"},
      // Earlier: one row per session and arm.
      {"participant_id\tsession_id\tacq\tarm\nsub-A\tses-1\tacq-armA\tsham\nsub-A\tses-1\tacq-armB\tlive\n",
       true, "armB"},
      // A sham row alone still says which arm is live.
      {"participant_id\tsession_id\tacq\tarm\nsub-A\tses-1\tacq-armB\tsham\n", true, "armA"},
      {"participant_id\tsession_id\tacq\tarm\nsub-A\tses-1\tacq-armA\tlive\nsub-A\tses-1\tacq-armB\tlive\n",
       false, ""},
      {"participant_id\tsex\nsub-A\tF\n", false, ""},
      {"participant_id\tsession_id\tacq\tarm\nsub-A\tses-1\tarmA\tlive\n", false, ""},
  };
  for (const auto& c : cases) {
    const auto file = drives.root() / "map.tsv";
    std::ofstream(file, std::ios::binary) << c.text;
    std::string error;
    const auto map = read_arm_map(file, error);
    ASSERT_EQ(map.has_value(), c.ok) << c.text << error;
    if (map) {
      EXPECT_EQ(map->live_label.at({"sub-A", "ses-1"}), c.live_of_ses1) << c.text;
    }
  }
  std::string error;
  // A map that does not exist yet reads as an empty one, not as an error.
  EXPECT_TRUE(read_arm_map(drives.root() / "none.tsv", error)->rows.empty());
  // Rows sorted by subject, then session by number.
  EXPECT_EQ(arm_map_text({{"sub-A", "ses-10", "acq-armA", "live", "f", "t"},
                          {"sub-A", "ses-2", "acq-armB", "live", "", ""}}),
            "participant_id\tsession_id\tacq\tarm\tfilename\tacq_time\n"
            "sub-A\tses-2\tacq-armB\tlive\tn/a\tn/a\nsub-A\tses-10\tacq-armA\tlive\tf\tt\n");
}

TEST(DatasetEdfFacts, AnnotationRecordsKeepTextsOnsetsAndDurations) {
  using namespace std::string_literals;
  // Parsing appends to `a`, so the three calls share one list. In the first record "+2" has an
  // empty text and only keeps time, "+2.5" has no duration and gets "0", and "+3" carries two
  // texts, which become two entries with the same onset and duration.
  std::vector<EdfAnnotation> a;
  // The literal is split after \x15 because a hex escape would take the digit 1 along; the s
  // suffix keeps the zero bytes, where a plain C string would end.
  parse_annotation_record(
      "+2\x14\x14\0+2.5\x14Key\x14\0+3\x15"
      "1.5\x14Set: x\x14Pause\x14\0\0\0"s,
      a);
  parse_annotation_record("+0\x14\x14\0\0\0\0"s, a);  // time keeping only
  parse_annotation_record("garbage"s, a);
  ASSERT_EQ(a.size(), 3u);
  // Onsets stay text, without their plus sign.
  EXPECT_EQ(a[0].onset, "2.5");
  EXPECT_EQ(a[0].duration, "0");
  EXPECT_EQ(a[0].text, "Key");
  EXPECT_EQ(a[1].duration, "1.5");
  EXPECT_EQ(a[2].text, "Pause");
  EXPECT_EQ(a[2].onset, "3");
  // The record's time opens its first annotation signal, else there is none.
  const std::pair<std::string, std::optional<double>> times[] = {{"+7.25\x14\x14\0+8\x14x\x14\0"s, 7.25},
                                                                 {"+0.9960000\x14\x14\0"s, 0.996},
                                                                 {"+2.5\x14Key\x14\0"s, std::nullopt},
                                                                 {"7\x14\x14\0"s, std::nullopt},
                                                                 {""s, std::nullopt}};
  // A record time needs a leading sign and an empty first text: "+2.5" with the text Key is an
  // ordinary annotation, and "7" lacks the sign.
  for (const auto& [bytes, time] : times) EXPECT_EQ(record_time(bytes), time) << bytes;
}

// A recording of twenty minutes: its records are read back in several
// batches, and every event of the session is found once, in order.
TEST(DatasetEdfFacts, EveryEventOfALongRecordingIsReadBack) {
  talvo::testing::TempDrives drives;
  const auto raw = drives.root() / "long.raw";
  ASSERT_TRUE(talvo::samples::build_raw(talvo::samples::realistic_raw(4, 256, 1200, 5)).write(raw));
  auto read = talvo::analysis::read_raw_session(raw);
  ASSERT_TRUE(read.session) << read.error;
  const auto edf = drives.root() / "long.edf";
  ASSERT_TRUE(talvo::analysis::write_edf(*read.session, edf, {}).ok);
  // Guards the test itself: a file of 2 MiB or less might not need several batches.
  ASSERT_GT(std::filesystem::file_size(edf), 2u << 20);
  std::string error;
  auto facts = read_edf_facts(edf, error);
  ASSERT_TRUE(facts) << error;
  EXPECT_EQ(facts->duration, 1200);
  std::vector<long> thresholds;  // the onsets of the threshold entries, one every 5 s
  for (const auto& a : facts->annotations)
    if (a.text.find("12.5") != std::string::npos) thresholds.push_back(std::stol(a.onset));
  // Entries at 5, 10 and so on up to 1195 make 239; the end at 1200 has none. Comparing each with
  // its place also catches an entry that is doubled or out of order at a batch's edge.
  ASSERT_EQ(thresholds.size(), 239u);
  for (std::size_t k = 0; k < thresholds.size(); ++k) EXPECT_EQ(thresholds[k], 5 * static_cast<long>(k + 1));
}

TEST(DatasetSidecars, ChannelsEventsAndReferencesFromTheEdfFile) {
  EdfFacts edf;
  // A label such as "C3-A1" names the site and then its reference. "Ch5 type 2" is no EEG channel,
  // so it is listed as MISC and has no reference.
  edf.signals = {{"C3-A1", "uV", 256}, {"C4-A2", "uV", 256}, {"Ch5 type 2", "mV", 128}};
  edf.duration = 10;
  edf.annotations = {{"0.5", "0", "Set: T-1\tx"}, {"1", "0", "Key"}, {"9.9", "0", "End of data"}};
  EXPECT_EQ(channels_table(edf),
            "name\ttype\tunits\tsampling_frequency\treference\n"
            "C3-A1\tEEG\t\xc2\xb5V\t256\tA1\n"
            "C4-A2\tEEG\t\xc2\xb5V\t256\tA2\n"
            "Ch5 type 2\tMISC\tmV\t128\tn/a\n");
  // An annotation is split at its colon into type and value, and the tab inside the value becomes
  // a space. One without a colon is all type, with n/a as its value.
  EXPECT_EQ(eeg_events_table(edf),
            "onset\tduration\ttrial_type\tvalue\n"
            "0.5\t0\tSet\tT-1 x\n"
            "1\t0\tKey\tn/a\n"
            "9.9\t0\tEnd of data\tn/a\n");
  // Texts decoded once: the EDF+ annotation's UTF-8 stays as it is; a byte
  // that is no UTF-8 is taken as Latin-1.
  edf.annotations = {{"2", "0",
                      "Set: \xc3\x9c"
                      "bung \xe2\x80\xa6 \xc2\xb5V"},
                     {"3", "0", "Note: \xb5V"}};
  EXPECT_EQ(eeg_events_table(edf),
            "onset\tduration\ttrial_type\tvalue\n"
            "2\t0\tSet\t\xc3\x9c"
            "bung \xe2\x80\xa6 \xc2\xb5V\n"
            "3\t0\tNote\t\xc2\xb5V\n");
  EXPECT_NE(dataset_description("\xc3\x89tude \xe2\x80\x94 pilot", "1")
                .find("\"Name\": \"\xc3\x89tude \xe2\x80\x94 pilot\""),
            std::string::npos);
  // SamplingFrequency is 256 although the third channel runs at 128; the references are joined
  // from the EEG channels. An unknown mains frequency is written as "n/a".
  const std::string json = eeg_sidecar("SMR", edf, std::nullopt);
  for (const char* field :
       {"\"SamplingFrequency\": 256.0", "\"PowerLineFrequency\": \"n/a\"", "\"EEGReference\": \"A1, A2\"",
        "\"EEGChannelCount\": 2", "\"MiscChannelCount\": 1", "\"RecordingDuration\": 10.0",
        "\"SoftwareFilters\": \"n/a\""})
    EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
  EXPECT_NE(eeg_sidecar("SMR", edf, 60.0).find("\"PowerLineFrequency\": 60.0"), std::string::npos);
  // One rate for all: no sampling_frequency column; no site names no reference.
  edf.signals = {{"Ch1", "uV", 250}, {"Fz", "uV", 250}};
  EXPECT_EQ(channels_table(edf),
            "name\ttype\tunits\treference\nCh1\tEEG\t\xc2\xb5V\tn/a\nFz\tEEG\t\xc2\xb5V\tn/a\n");
  EXPECT_NE(eeg_sidecar("SMR", edf, 50.0).find("\"EEGReference\": \"n/a\""), std::string::npos);
}

TEST(DatasetSidecars, TheDeviceComesFromTheEquipmentSubfieldOnly) {
  // The recording field as the export writes it, before and after 2084 (the
  // RAW version joins the equipment then), and fields that name no device.
  EXPECT_EQ(equipment_of_recording("Startdate 02-MAR-2024 X X device_type_3_ID_7 RAW 110 x"),
            "device_type_3_ID_7");
  // X stands for an unknown subfield in EDF+, so the equipment is empty here even though more text
  // follows it.
  EXPECT_EQ(equipment_of_recording("Startdate X X X X RAW 110"), "");
  // The field ends before the equipment, which gives an empty text and not the last subfield
  // present.
  EXPECT_EQ(equipment_of_recording("Startdate 02-MAR-2024 X X"), "");
  EXPECT_EQ(equipment_of_recording("a recording field of another writer"), "");
  struct Case {
    const char* equipment;
    const char* model;  // nullptr: no device
    const char* serial;
  };
  for (const Case& c :
       {Case{"device_type_3_ID_7", "device type 3", "7"},
        Case{"device_type_12_ID_40961_RAW_110_x", "device type 12", "40961"},
        Case{"device_type__ID_7", nullptr, nullptr}, Case{"device_type_3_ID_", nullptr, nullptr},
        Case{"device_type_3_ID_7x", nullptr, nullptr}, Case{"device_type_3", nullptr, nullptr},
        Case{"Amp_9000", nullptr, nullptr}, Case{"", nullptr, nullptr}}) {
    // Both numbers must be there, and the serial must end the text or be followed by an
    // underscore: "7x" is refused, while "40961_RAW_110_x" gives 40961.
    const auto device = device_of_equipment(c.equipment);
    ASSERT_EQ(device.has_value(), c.model != nullptr) << c.equipment;
    if (!device) continue;
    EXPECT_EQ(device->model, c.model);
    EXPECT_EQ(device->serial, c.serial);
  }
  EdfFacts edf;
  edf.signals = {{"Ch1", "uV", 256}};
  // With no equipment both device keys are left out altogether, not written as "n/a".
  std::string json = eeg_sidecar("SMR", edf, std::nullopt);
  EXPECT_EQ(json.find("DeviceSerialNumber"), std::string::npos) << json;
  EXPECT_EQ(json.find("ManufacturersModelName"), std::string::npos) << json;
  edf.equipment = "device_type_3_ID_7";
  json = eeg_sidecar("SMR", edf, std::nullopt);
  EXPECT_NE(json.find("\"ManufacturersModelName\": \"device type 3\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"DeviceSerialNumber\": \"7\""), std::string::npos) << json;
}

TEST(DatasetSidecars, ThePlacementSchemeOnlyWhereEverySiteNamesA1020Position) {
  struct Case {
    std::vector<std::string> labels;
    bool scheme;
  };
  // Both halves of a label count, so "C3-FCz" fails on its reference; FCz and T7 belong to the
  // extended 10-10 names. Case does not matter, and a "type 2" channel is passed over beside real
  // sites. With only such a channel, or none, there is no site to go by and so no scheme.
  for (const Case& c : {Case{{"C3-A1", "C4-A2"}, true}, Case{{"cz", "Fpz-Oz", "Ch3 type 2"}, true},
                        Case{{"C3-A1", "Ch2"}, false}, Case{{"C3-FCz"}, false}, Case{{"T7"}, false},
                        Case{{"Ch1"}, false}, Case{{"Ch1 type 2"}, false}, Case{{}, false}}) {
    EdfFacts edf;
    for (const auto& l : c.labels) edf.signals.push_back({l, "uV", 256});
    EXPECT_EQ(placement_scheme(edf).has_value(), c.scheme) << (c.labels.empty() ? "" : c.labels[0]);
    const std::string json = eeg_sidecar("SMR", edf, std::nullopt);
    // The key must appear exactly when placement_scheme gives a value, so the two cannot drift
    // apart.
    EXPECT_EQ(json.find("\"EEGPlacementScheme\": \"10-20\"") != std::string::npos, c.scheme) << json;
    EXPECT_EQ(json.find("EEGGround"), std::string::npos);
  }
}
