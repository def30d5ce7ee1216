#pragma once
// What one export archive gives the dataset: the client's code name and sex
// from its record (B1), and its session files: each of the client's own
// files with the sham file that stands beside it. Decoys and the sham
// client's record (B2) are passed over.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dataset/session_plan.h"
#include "study/archive_reader.h"

namespace talvo::dataset {

struct ArchiveFile {
  std::string entry;       // the archive's entry name
  std::string name;        // the original name, for messages
  std::uint64_t size = 0;  // bytes of the original file
  FileKind kind = FileKind::eeg;
  Arm arm = Arm::live;
  std::string task;         // the task label of its protocol folder
  std::size_t partner = 0;  // a sham file's live file (index into files)
};

struct ArchiveContents {
  std::unique_ptr<study::SealedArchive> archive;
  std::string code;  // client.clientid
  std::string sex;   // "M", "F" or "n/a"
  std::vector<ArchiveFile> files;
};

// Nothing, with the reason in `error`, when the archive cannot be opened,
// its directory or its client record cannot be deciphered under `key`, or
// the record names no client.
std::optional<ArchiveContents> read_archive_contents(const std::filesystem::path& path,
                                                     const std::string& key, std::string& error);

}  // namespace talvo::dataset
