// Writing flat "section.option" maps as settings files, merged into a
// pattern file or afresh.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "core/text.h"
#include "platform/file_reader.h"
#include "platform/file_set.h"
#include "platform/paths.h"
#include "settings/line_rules.h"
#include "settings/settings_file.h"

namespace talvo::settings {

namespace {

// The characters of names the writer recognises in a pattern file.
bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("_-.*,(){}", c) != nullptr;
}

std::optional<std::string_view> pattern_header(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  std::size_t i = 1;
  while (i < line.size() && (name_char(line[i]) || line[i] == ' ')) ++i;
  if (i == 1 || i >= line.size() || line[i] != ']') return std::nullopt;
  return line.substr(1, i - 1);
}

// The option name of a pattern option line, or nothing.
std::optional<std::string_view> pattern_option(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && name_char(line[i])) ++i;
  if (i == 0) return std::nullopt;
  std::size_t j = i;
  while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
  if (j >= line.size() || (line[j] != ':' && line[j] != '=')) return std::nullopt;
  return line.substr(0, i);
}

bool starts_with_blank(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// Does "[name]" read back as the header of a section called `name`?
bool writable_header(std::string_view name) {
  return !name.empty() && name.find_first_of("]\n") == std::string_view::npos && name != "DEFAULT";
}

// Does "name=value" read back as an option line of `name`, rather than as a
// comment, a header or a broken line?
bool writable_option(std::string_view name, std::string_view value) {
  if (!writable_value(value)) return false;
  if (name.empty() || lines::is_space(name.front()) || lines::is_space(name.back())) return false;
  if (name.find_first_of(":=\n") != std::string_view::npos) return false;
  std::string line(name);
  line += '=';
  line.append(value.substr(0, value.find('\n')));
  if (lines::is_comment_line(line)) return false;
  if (line.front() == '[') {
    const auto close = line.find(']', 1);
    if (close != std::string::npos && close > 1) return false;  // it would read as a header
  }
  return true;
}

// Where a key splits into a section and an option: at its first dot, unless
// that would write a line that reads back differently (a section name starting
// with a dot, an option starting with "#"); then at the first dot that works.
// npos when no split can be written.
std::size_t split_point(std::string_view key, std::string_view value) {
  for (auto dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.', dot + 1))
    if (writable_header(key.substr(0, dot)) && writable_option(key.substr(dot + 1), value)) return dot;
  return std::string_view::npos;
}

class MergingWriter {
 public:
  MergingWriter(std::ostream& out, SettingsMap copy) : out_(out), copy_(std::move(copy)) {}

  void merge(const std::vector<std::string_view>& old) {
    for (const auto& [group, members] : MakesXdict(copy_))
      groups_[group].insert(members.begin(), members.end());
    std::optional<std::string> current;  // lower-case name of the current section
    bool dropping = false;               // inside a section the map no longer holds
    for (std::size_t i = 0; i < old.size(); ++i) {
      const std::string_view line = old[i];
      const bool comment = lines::is_comment_line(line);
      const auto header = comment ? std::nullopt : pattern_header(line);
      if (header) {
        if (current) flush_section(*current);
        const std::string name = ascii_lower(*header);
        // The defaults section never holds a key of its own (the reader
        // hands its options to every other section, where the map holds
        // them): filled with "default.*" keys it would change every section.
        dropping = *header == "DEFAULT" || !groups_.contains(name);
        if (!dropping) {
          current = name;
          write_line(line);
        }
        continue;
      }
      if (dropping) continue;
      if (comment || !current) {
        write_line(line);
        continue;
      }
      const auto option = pattern_option(line);
      if (!option) continue;  // not a line the writer understands: dropped
      while (i + 1 < old.size() && starts_with_blank(old[i + 1]) && !lines::is_comment_line(old[i + 1])) ++i;
      const std::string name = ascii_lower(*option);
      if (!groups_[*current].contains(name)) continue;
      const auto it = copy_.find(*current + "." + name);
      // The option's second line in the pattern: it is dropped, as carrying
      // it over would let its old value override the one just written.
      if (it == copy_.end()) continue;
      // Left to the append step, which counts it as not written.
      if (!writable_value(it->second)) continue;
      write_option(*option, it->second);
      copy_.erase(it);
    }
  }

  // Writes what the pattern file had no place for, section by section.
  int append(std::optional<std::string_view> sort) {
    std::vector<std::string> keys;
    keys.reserve(copy_.size());
    for (const auto& entry : copy_) keys.push_back(entry.first);
    if (sort && !sort->empty() && sort->front() == 'n')
      std::stable_sort(keys.begin(), keys.end(),
                       [](const std::string& a, const std::string& b) { return numsort(a, b) < 0; });
    int misnamed = 0;
    for (const auto& key : keys) {
      const auto it = copy_.find(key);
      if (it == copy_.end()) continue;  // written with an earlier key's section
      if (key == kFilenameKey) {
        copy_.erase(it);
        continue;
      }
      // Keys without a dot, and keys that no split lets read back, are
      // counted, not written: a broken line would make the whole file
      // unreadable.
      const std::size_t dot = split_point(key, it->second);
      if (dot == std::string::npos) {
        ++misnamed;
        copy_.erase(it);
        continue;
      }
      const std::string section = key.substr(0, dot);
      out_ << "\n[" << section << "]\n";
      write_option(std::string_view(key).substr(dot + 1), it->second);
      copy_.erase(it);
      write_rest_of(section);
    }
    return misnamed;
  }

 private:
  void write_line(std::string_view line) { out_ << line << '\n'; }

  // "name=value"; line feeds inside the value become continuation lines, so
  // the value reads back as it was. A first line that would read back
  // otherwise on the option's own line (two quotes alone, a " ;" that would
  // start a comment) starts on a continuation line, which is taken as it
  // stands.
  void write_option(std::string_view name, std::string_view value) {
    out_ << name << '=';
    const std::string_view first = value.substr(0, value.find('\n'));
    if (lines::option_value(first) != first) out_ << "\n\t";
    for (char c : value) {
      out_ << c;
      if (c == '\n') out_ << '\t';
    }
    out_ << '\n';
  }

  // Writes and removes every remaining key that splits into this section and
  // an option. Returns whether anything was written.
  bool write_rest_of(const std::string& section) {
    const std::string prefix = section + ".";
    bool wrote = false;
    for (auto it = copy_.lower_bound(prefix); it != copy_.end() && it->first.starts_with(prefix);) {
      if (split_point(it->first, it->second) != section.size()) {
        ++it;
        continue;
      }
      write_option(std::string_view(it->first).substr(prefix.size()), it->second);
      it = copy_.erase(it);
      wrote = true;
    }
    return wrote;
  }

  // Closes a section of the pattern file with the keys it lacked. Only a
  // section name without dots can be a key's first part.
  void flush_section(const std::string& section) {
    if (section.find('.') == std::string::npos && write_rest_of(section)) out_ << '\n';
  }

  std::ostream& out_;
  SettingsMap copy_;
  std::map<std::string, std::set<std::string>> groups_;
};

}  // namespace

bool writable_value(std::string_view value) { return value.find("%(") == std::string_view::npos; }

int WriteConfigFD(std::ostream& out, const SettingsMap* map, std::optional<std::string_view> sort) {
  MergingWriter writer(out, map ? *map : SettingsMap{});
  std::optional<platform::Bytes> pattern;
  if (map) {
    if (const auto it = map->find(kFilenameKey); it != map->end()) pattern = platform::read_file(it->second);
  }
  if (pattern) {
    const std::string_view text(reinterpret_cast<const char*>(pattern->data()), pattern->size());
    writer.merge(lines::split_lines(text));
  }
  return writer.append(sort);
}

int WriteConfig(const SettingsMap& map, std::optional<std::string_view> newname,
                std::optional<std::string_view> sort, std::string* failure) {
  const auto set_failure = [&](std::string text) {
    if (failure) *failure = std::move(text);
  };
  const auto target_it = map.find(kFilenameKey);
  if (target_it == map.end() && !newname) {
    set_failure("no file name to write the settings to");
    return -1;
  }
  const std::string output = newname ? std::string(*newname) : target_it->second;

  SettingsMap copy = map;
  copy.erase(kFilenameKey);
  int misnamed = 0;
  // Written whole under its work name, then put in place of the file in one
  // step. When that last step fails in place of the settings file read, the
  // new settings stay in the work file.
  auto file =
      platform::suite_file(output, [&](std::ostream& out) { misnamed = WriteConfigFD(out, &copy, sort); });
  if (auto r = platform::place_file(std::move(file), {.keep_unplaced = !newname}); !r) {
    set_failure(r.error);
    return r.stage == platform::WriteStage::replace ? -4 : -3;
  }
  return misnamed;
}

}  // namespace talvo::settings
