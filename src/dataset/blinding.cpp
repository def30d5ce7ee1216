/*
 * Names the arms of a session, reads and writes the tab-separated map that tells them apart, and
 * computes the keyed marks of clients and datasets. The reader works out each session's live label
 * from whichever arm a row describes and refuses a map whose rows disagree. What arm_map_text
 * writes, read_arm_map takes back.
 */
#include "dataset/blinding.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <tuple>

#include "core/text.h"
#include "dataset/dataset_files.h"

namespace talvo::dataset {

std::string arm_label(Arm arm, std::string_view live_label) {
  if (live_label.empty()) return arm == Arm::live ? "live" : "sham";
  if (arm == Arm::live) return std::string(live_label);
  return std::string(live_label == kBlindLabels[0] ? kBlindLabels[1] : kBlindLabels[0]);
}

std::optional<std::string> draw_live_label(const RandomBytes& random) {
  std::uint8_t byte = 0;
  if (!random || !random(&byte, 1)) return std::nullopt;
  // The lowest bit alone decides: 6 gives "armA", 7 gives "armB".
  return std::string(kBlindLabels[byte & 1u]);
}

std::optional<ArmMap> read_arm_map(const std::filesystem::path& file, std::string& error) {
  ArmMap map;
  std::error_code ec;
  // With the error code given, a failed check does not throw and counts as an absent file.
  if (!std::filesystem::exists(file, ec)) return map;
  const auto text = read_text(file);
  const auto header = table_header(text.value_or(""));
  if (!text || header.size() < 4 || header[0] != "participant_id" || header[1] != "session_id" ||
      header[2] != "acq" || header[3] != "arm") {
    error = file.string() + " is no map of the arms (participant_id, session_id, acq, arm)";
    return std::nullopt;
  }
  for (auto& row : table_rows(*text)) {
    if (row.size() < 4 || row[2].rfind("acq-", 0) != 0 || (row[3] != "live" && row[3] != "sham")) {
      error = file.string() + " holds a row that is no arm: " + (row.empty() ? "" : row[0]);
      return std::nullopt;
    }
    // Rows of four cells get an empty filename and start, which arm_map_text writes as "n/a".
    row.resize(6);
    const std::string label = row[2].substr(4);
    const auto key = std::make_pair(row[0], row[1]);
    // Swapping the two labels undoes itself, so a sham row also tells the live label: sham with
    // "acq-armB" means that "armA" is live.
    const std::string live = row[3] == "live" ? label : arm_label(Arm::sham, label);
    // The first row of a session sets its live label; each later row must lead to the same one.
    if (auto [it, fresh] = map.live_label.try_emplace(key, live); !fresh && it->second != live) {
      error = file.string() + " gives " + row[0] + " " + row[1] + " two live arms";
      return std::nullopt;
    }
    map.rows.push_back({row[0], row[1], row[2], row[3], row[4], row[5]});
  }
  return map;
}

std::string arm_map_text(std::vector<ArmRow> rows) {
  const auto key = [](const ArmRow& r) {
    // The length of the session name comes before its text, so that ses-2 sorts ahead of ses-10,
    // which byte order would reverse.
    return std::make_tuple(r.participant, r.session.size(), r.session, r.acq, r.filename);
  };
  std::sort(rows.begin(), rows.end(), [&](const ArmRow& a, const ArmRow& b) { return key(a) < key(b); });
  std::string out = "participant_id\tsession_id\tacq\tarm\tfilename\tacq_time\n";
  for (const auto& r : rows)
    out += r.participant + '\t' + r.session + '\t' + r.acq + '\t' + r.arm + '\t' +
           (r.filename.empty() ? "n/a" : r.filename) + '\t' + (r.start.empty() ? "n/a" : r.start) + '\n';
  return out;
}

namespace {
std::string keyed_mark(const void* key, std::size_t key_size, std::string_view message) {
  // Room for the longest digest; HMAC sets the length used, 32 bytes for SHA-256, hence 64 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(key_size), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), digest, &length);
  return lower_hex(digest, length);
}
}  // namespace

std::string client_mark(std::span<const std::uint8_t> tag_key, std::string_view code) {
  // The prefix keeps a client's mark apart from the dataset's mark under the same key.
  return keyed_mark(tag_key.data(), tag_key.size(), "client\t" + std::string(code));
}

std::string legacy_client_mark(std::string_view key_text, std::string_view code) {
  return keyed_mark(key_text.data(), key_text.size(), "client\t" + std::string(code));
}

std::string dataset_key_mark(std::span<const std::uint8_t> tag_key) {
  return keyed_mark(tag_key.data(), tag_key.size(), "dataset");
}

}  // namespace talvo::dataset
