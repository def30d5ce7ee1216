#pragma once
// The study export archive of one client (do_lst) and its helpers.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/edict.h"
#include "core/progress.h"
#include "core/settings_map.h"
#include "platform/bytes.h"
#include "sessions/session_row.h"
#include "study/cipher_loader.h"
#include "study/names.h"

namespace talvo::study {

inline constexpr int kArchiveNameTries = 101;  // {cid}_sece.zip, then _0 .. _99

struct ExportOptions {
  EncodeFn encode = nullptr;
  // The library declares `encode` safe on several threads at once
  // (LoadedCipher::threadsafe); otherwise its calls are serialised.
  bool encode_threadsafe = false;
  // The library's tag key (LoadedCipher::tag_key); null: derived here.
  TagKeyFn tag_key = nullptr;
  std::string key_suffix;          // a valid suffix (valid_key_suffix)
  bool script = false;             // write the progress lines to `out`
  std::ostream* out = nullptr;     // script-mode lines; standard output when null
  RandomSource* random = nullptr;  // filler of stretched names; a fresh one when null
  // Time of the entries made in memory (seconds since 1970 UTC); now when empty.
  std::function<std::int64_t()> clock;
};

enum class ExportStatus {
  written,         // the archive is complete
  nothing_marked,  // no file row marked: no archive
  refused,         // the client record cannot be exported (no archive, no path built)
  abandoned,       // a failure: no archive is left under the client's name
};

struct ExportResult {
  ExportStatus status = ExportStatus::nothing_marked;
  std::string archive;                // the archive's suite path when written
  std::string message;                // the reason, for refused and abandoned
  std::vector<std::string> warnings;  // things left out of a written archive
};

// Writes the archive of one client: its marked file rows, enciphered in pairs
// with their sham counterparts or decoys, the client records, the enciphered
// directory and plain copies of the other files of each protocol folder used.
ExportResult do_lst(const sessions::RowList& rows, const SettingsMap& client, const Edict& env,
                    Progress* busy, const ExportOptions& options);

// The archive paths of a client in the order they are given out:
// {EXPORTPATH}/{cid}_sece.zip, then _0sece.zip .. _99sece.zip.
std::vector<std::string> archive_names(std::string_view cid, const Edict& env);

// Chooses the archive path {EXPORTPATH}/{cid}_sece.zip, else _0sece.zip ..
// _99sece.zip: the first name under which neither a file nor a work file
// (archive_work_path) exists. The name is reserved by creating its work file
// new and empty; the archive is written there and appears under the chosen
// name only when complete. Nothing when every name is taken or the work file
// cannot be created; `why` says which. Should another workstation take the
// name before the archive is complete, the archive goes to the next free name
// of archive_names when it is moved into place.
std::optional<std::string> make_zfile_path(std::string_view cid, const Edict& env,
                                           std::string* why = nullptr);

// The work file of an archive path, its reservation "<archive>.part"
// (platform/work_names.h): where the archive is written until it is complete.
std::string archive_work_path(std::string_view archive);

// The data padded with zero bytes to a multiple of 8 and enciphered. Nothing
// on a cipher failure, with its code in `code` (and, in script mode, the line
// "error " and the code on `script_out`). Data that does not fit the
// cipher's length (fits_cipher) fails with code -1.
std::optional<platform::Bytes> encodeblock(EncodeFn encode, const std::string& key, platform::ByteSpan data,
                                           int* code = nullptr, std::ostream* script_out = nullptr,
                                           bool threadsafe = false);

// The largest file that can be enciphered in one call: the cipher takes the
// padded length as an int.
inline constexpr std::uint64_t kLargestEnciphered = 2147483640;  // INT32_MAX down to whole blocks
inline bool fits_cipher(std::uint64_t size) { return size <= kLargestEnciphered; }

// Modification time in whole seconds since 1970 UTC (cut toward zero).
std::optional<std::int64_t> modification_time(std::string_view suite_path);

}  // namespace talvo::study
