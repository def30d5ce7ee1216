/*
 * Reads, extends and writes out the table that ties each client's code name to a subject label.
 * read_subject_map turns the file into a SubjectMap and refuses it at the first bad row,
 * draw_subject_labels adds labels for codes the map lacks, and subject_map_text gives the map as
 * text in the same two columns. Reading and drawing both compare labels in lower case, while the
 * map keeps them as written.
 */
#include "dataset/subject_labels.h"

#include <algorithm>

#include "core/text.h"
#include "dataset/dataset_files.h"
#include "dataset/labels.h"

namespace talvo::dataset {

namespace {
// A drawn label: the number with at least three digits.
std::string numbered(unsigned n) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < 3 ? 3 - digits.size() : 0, '0') + digits;
}

// A uniform number below `bound` (rejection of the biased top); nothing
// when the source gives no bytes.
std::optional<std::uint32_t> uniform_below(std::uint32_t bound, const RandomBytes& random) {
  // The largest multiple of `bound` that fits, so each remainder is equally likely: for 10 it is
  // 4294967290, and draws from there up to 4294967295 are thrown away. `bound` must not be 0.
  const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    std::uint8_t b[4];
    if (!random || !random(b, sizeof b)) return std::nullopt;
    const std::uint32_t v =
        std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
    if (v < limit) return v % bound;
  }
}
}  // namespace

std::optional<SubjectMap> read_subject_map(const std::filesystem::path& file, std::string& error) {
  SubjectMap map;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return map;
  const auto text = read_text(file);
  const auto header = table_header(text.value_or(""));
  if (!text || header.size() < 2 || header[0] != "participant_id" || header[1] != "code_name") {
    error = file.string() + " is no map of the subjects (participant_id, code_name)";
    return std::nullopt;
  }
  std::map<std::string, std::string> code_of_label;  // lower case label: code
  for (const auto& row : table_rows(*text)) {
    if (row.empty() || (row.size() == 1 && row[0].empty())) continue;
    const std::string id = row[0];
    // The size test comes before row[1] is read, a bare "sub-" has size 4, and label_of must give
    // the label back unchanged.
    if (row.size() < 2 || id.rfind("sub-", 0) != 0 || id.size() == 4 ||
        label_of(id.substr(4)) != id.substr(4) || row[1].empty()) {
      error = file.string() +
              " holds a row that is no subject (sub- and letters or digits, then a code name): " + id;
      return std::nullopt;
    }
    const std::string label = id.substr(4);
    // The map must stay one to one: "sub-A1" and "sub-a1" collide through the lower case key. A
    // row repeated word for word is refused too.
    if (auto [it, fresh] = code_of_label.try_emplace(ascii_lower(label), row[1]); !fresh)
      error = file.string() + " gives " + id + " to two clients";
    else if (!map.label_of_code.try_emplace(row[1], label).second)
      error = file.string() + " gives the client " + row[1] + " two labels";
    if (!error.empty()) return std::nullopt;
  }
  return map;
}

std::string subject_map_text(const SubjectMap& map) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& [code, label] : map.label_of_code) rows.emplace_back("sub-" + label, code);
  std::sort(rows.begin(), rows.end());
  std::string out = "participant_id\tcode_name\n";
  for (const auto& [id, code] : rows) out += id + '\t' + code + '\n';
  return out;
}

bool draw_subject_labels(SubjectMap& map, const std::vector<std::string>& codes,
                         const std::set<std::string>& taken, const RandomBytes& random) {
  std::vector<std::string> fresh;
  for (const auto& code : codes)
    if (!map.label_of_code.count(code) && std::find(fresh.begin(), fresh.end(), code) == fresh.end())
      fresh.push_back(code);
  std::set<std::string> used = taken;
  for (const auto& [code, label] : map.label_of_code) used.insert(ascii_lower(label));
  std::vector<std::string> labels;
  // Counts up past used labels: with 001 and 003 used, two new clients share 002 and 004. numbered
  // pads 7 to 007 and leaves 1000 as it is.
  for (unsigned n = 1; labels.size() < fresh.size(); ++n)
    if (!used.count(numbered(n))) labels.push_back(numbered(n));
  // Fisher-Yates: which new client gets which of these labels.
  for (std::size_t i = labels.size(); i > 1; --i) {
    // A failed draw returns before the map is touched, so the caller's map stays as it was. A
    // single new client needs no draw.
    const auto j = uniform_below(static_cast<std::uint32_t>(i), random);
    if (!j) return false;
    std::swap(labels[i - 1], labels[*j]);
  }
  for (std::size_t i = 0; i < fresh.size(); ++i) map.label_of_code[fresh[i]] = labels[i];
  return true;
}

}  // namespace talvo::dataset
