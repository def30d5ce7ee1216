#pragma once
// Reading an EDF+ file's samples for the report: its header as the file
// holds it, then its data records a batch at a time, never more than the
// header promises and the file holds. Nothing in the header is trusted: a
// count or size that does not fit the file refuses it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talvo::report {

struct EdfChannel {
  std::string label;
  std::string unit;
  double physical_min = 0, physical_max = 0;
  int digital_min = 0, digital_max = 0;
  int samples = 0;           // per data record
  std::size_t offset = 0;    // of its samples within a record, in bytes
  bool annotations = false;  // an "EDF Annotations" signal
  // Physical value of a digital sample: gain * d + bias.
  double gain() const;
  double bias() const;
};

struct EdfHeader {
  std::string reserved;  // "EDF+C", "EDF+D", or blanks for plain EDF
  std::int64_t records = 0;
  double record_seconds = 0;
  std::uint64_t header_bytes = 0;
  std::uint64_t record_bytes = 0;
  std::vector<EdfChannel> channels;  // every signal, annotation signals too
  bool discontinuous() const { return reserved.rfind("EDF+D", 0) == 0; }
};

// Nothing, with the reason in `error`, when the file is no EDF(+) file this
// reader understands or is shorter than its header says.
std::optional<EdfHeader> read_edf_header(const std::filesystem::path& file, std::string& error);

// The SHA-256 of the whole file as lower-case hex, and its size.
struct FileDigest {
  std::uint64_t size = 0;
  std::string sha256;
};

// Calls `record` once per data record with its bytes (header.record_bytes
// of them), in order. False, with the reason in `error`, when the file
// cannot be read to the end of its last record. Given `digest`, it is set
// to the file's digest, taken from the same reads (the header's bytes and any
// after the last record read too).
bool for_each_record(const std::filesystem::path& file, const EdfHeader& header,
                     const std::function<void(const std::uint8_t*)>& record, std::string& error,
                     FileDigest* digest = nullptr);

// Nothing when the file cannot be read.
std::optional<FileDigest> digest_of(const std::filesystem::path& file);

}  // namespace talvo::report
