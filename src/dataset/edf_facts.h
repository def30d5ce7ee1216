#pragma once
// What the sidecars of an EEG file say about it, read back from the EDF+
// file that was written: its signals (label, unit, rate) and its
// annotations as the file holds them, so the tables cannot drift from the
// file whatever the writer puts in.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvo::dataset {

struct EdfSignal {
  std::string label;  // as the header holds it, trailing blanks dropped
  std::string unit;   // physical dimension
  double rate = 0;    // samples per second
};

struct EdfAnnotation {
  std::string onset;     // seconds from the start, as the file writes it (no sign)
  std::string duration;  // as written, "0" when the file gives none
  std::string text;
};

struct EdfFacts {
  std::vector<EdfSignal> signals;  // the data signals, annotation signals left out
  // Seconds from the start to the end of the last record: the records times
  // the record's length, and in an EDF+D file the gaps between them too.
  double duration = 0;
  bool discontinuous = false;              // EDF+D: the records' times leave gaps
  std::vector<EdfAnnotation> annotations;  // in file order, record time-keeping left out
  // The equipment subfield of the recording field ("device_type_3_ID_7"),
  // empty when the field has none or gives X.
  std::string equipment;
};

// The equipment subfield of an EDF+ recording field (80 characters:
// "Startdate dd-MMM-yyyy code technician equipment ..."), empty when it has
// none or gives X.
std::string equipment_of_recording(std::string_view recording);

// Nothing, with the reason in `error`, when the file is no EDF+ file this
// reader understands. Reads the header and the annotation signals only;
// never more than the file holds.
std::optional<EdfFacts> read_edf_facts(const std::filesystem::path& file, std::string& error);

// The annotations of one annotation signal's bytes of one data record.
void parse_annotation_record(std::string_view bytes, std::vector<EdfAnnotation>& out);
// The record's time in seconds that opens its first annotation signal's
// bytes ("+12.5" 0x14 0x14), or nothing.
std::optional<double> record_time(std::string_view bytes);

}  // namespace talvo::dataset
