#pragma once
// The labels that tell the two arms of a session apart, and the map that
// says which is which. Without blinding they are "live" and "sham"; blinded,
// they are the neutral "armA" and "armB", and which of them stands for the
// live arm is drawn at random (the system's random source) when the session
// is added, and written into the map (kept outside the dataset, its owner's
// alone), which later runs read. Nothing in the dataset tells the choice.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dataset/session_plan.h"

namespace talvo::dataset {

inline constexpr std::string_view kBlindLabels[2] = {"armA", "armB"};

// Fills bytes with random ones; false when it cannot.
using RandomBytes = std::function<bool(std::uint8_t*, std::size_t)>;

// The acq label of `arm`: "live" or "sham" when `live_label` is empty, else
// `live_label` for the live arm and the other neutral label for the sham.
std::string arm_label(Arm arm, std::string_view live_label);

// A neutral label drawn at random for the live arm of a new session; nothing
// when the source gives no bytes.
std::optional<std::string> draw_live_label(const RandomBytes& random);

// One row of the map: a file of the dataset, its arm, and its true start
// (the dataset gives both arms of a session the live file's).
struct ArmRow {
  std::string participant;  // sub-X
  std::string session;      // ses-N
  std::string acq;          // acq-armA
  std::string arm;          // live, sham
  std::string filename;     // relative to the session folder
  std::string start;        // acq_time text
};

struct ArmMap {
  std::vector<ArmRow> rows;
  // The live arm's label per (participant, session).
  std::map<std::pair<std::string, std::string>, std::string> live_label;
};

// Reads the map (an absent file is an empty map); nothing, with the reason
// in `error`, when it is no map. Maps of earlier versions (one row per
// session and arm, without filename and start) are read too.
std::optional<ArmMap> read_arm_map(const std::filesystem::path& file, std::string& error);
// The map's text: the rows sorted.
std::string arm_map_text(std::vector<ArmRow> rows);

// The mark of the client with code name `code` (HMAC-SHA256 under the tag
// key the archives' key text gives through scrypt, 64 hex digits): a
// subject folder keeps its client's mark, so that a later run does not add
// another client whose code name becomes the same label. A guess of the key
// costs as much against it as against an archive.
std::string client_mark(std::span<const std::uint8_t> tag_key, std::string_view code);
// The mark earlier versions wrote, keyed with the key text itself: read,
// and replaced by client_mark, never written.
std::string legacy_client_mark(std::string_view key_text, std::string_view code);
// The mark of the key a blinded dataset was made with, the same way.
std::string dataset_key_mark(std::span<const std::uint8_t> tag_key);

// The file in a subject folder that holds its client's mark.
inline constexpr std::string_view kClientMarkFile = ".client-mark";
// The file at the top of a blinded dataset that holds its key's mark and its
// study's name ("study\tNAME\nmark\tHEX\n").
inline constexpr std::string_view kDatasetKeyFile = ".dataset-key";

}  // namespace talvo::dataset
