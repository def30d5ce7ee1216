// Reading settings files into flat "section.option" maps.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/text.h"
#include "platform/file_reader.h"
#include "settings/line_rules.h"
#include "settings/settings_file.h"

namespace talvo::settings {

namespace {

using lines::is_space;
using lines::trim;

using Options = std::map<std::string, std::string>;  // lower-case name -> raw value

// Compared exactly, so "[default]" opens an ordinary section whose options become "default.*"
// keys.
constexpr std::string_view kDefaultSection = "DEFAULT";
// The header LoadSingleConfig puts in front of the text, so that lines before the first real
// header have a section to go into.
constexpr std::string_view kSingleSection = "__DUMLSF__";
constexpr std::size_t kSingleConfigChars = 100000;
constexpr int kMaxSubstitutionDepth = 10;
// Substitution can grow a value geometrically (each level may copy a value
// several times); a read that would build more than this fails instead of
// exhausting memory.
constexpr std::size_t kSubstitutionBudget = 16u << 20;

// Each name in `order` is also a key of `sections`. The order matters when headers differ only in
// case: "[A]" and "[a]" both produce "a." keys, and the one first seen later overwrites the
// other's.
struct ParsedText {
  Options defaults;
  std::map<std::string, Options> sections;  // exact header name -> options
  std::vector<std::string> order;           // header names as first seen
};

void fail(ConfigError* why, ConfigError::Kind kind, std::string message,
          std::vector<std::string> lines = {}) {
  // Only failures write to `why`; a successful read leaves it as the caller passed it, so a reused
  // object can still hold an earlier error.
  if (!why) return;
  why->kind = kind;
  why->message = std::move(message);
  why->lines = std::move(lines);
}

// "[", one or more characters other than "]", "]"; the name, or nothing.
std::optional<std::string_view> header_name(std::string_view line) {
  if (line.size() < 3 || line.front() != '[') return std::nullopt;
  // The first "]" after the bracket ends the name and what follows it is ignored: "[a] x" gives
  // "a".
  const auto close = line.find(']', 1);
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  return line.substr(1, close - 1);
}

// An option line: name (not starting with ":", "=" or white space, holding
// neither), optional blanks, ":" or "=", optional blanks, value.
bool option_line(std::string_view line, std::string& name, std::string& value) {
  if (line.empty() || line.front() == ':' || line.front() == '=' || is_space(line.front())) return false;
  // Whichever separator comes first splits the line, so "a=b:c" is option "a" with value "b:c".
  // The checks above guarantee a non-empty name.
  const auto sep = line.find_first_of(":=");
  if (sep == std::string_view::npos) return false;
  name = ascii_lower(lines::trim_right(line.substr(0, sep)));
  value = lines::option_value(line.substr(sep + 1));
  return true;
}

std::string quoted_line(std::size_t number, std::string_view line) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "\n\t[line %2zu]: '", number);
  return prefix + std::string(line) + "'";
}

// The order of the tests decides what a line is: comment, continuation, header, option. "[a=b]" is
// therefore a header, not an option. Bad lines inside sections are collected to the end so that
// one error names them all, whereas a line before any header stops the parse at once.
std::optional<ParsedText> parse(std::string_view text, std::string_view source, ConfigError* why) {
  ParsedText parsed;
  Options* section = nullptr;
  std::string* open = nullptr;  // the value continuation lines extend
  std::vector<std::string> bad;
  std::string report;
  std::string name, value;
  std::size_t number = 0;
  for (std::string_view line : lines::split_lines(text)) {
    ++number;
    if (lines::is_comment_line(line)) continue;
    // Comments and blank lines were skipped without clearing `open`, so a value may continue after
    // them. With no open option, an indented line falls through and ends up as an error, since
    // neither a header nor an option may start with a blank.
    if (is_space(line.front()) && open) {
      const std::string_view piece = trim(line);
      if (!piece.empty()) {
        open->push_back('\n');
        open->append(piece);
      }
      continue;
    }
    if (auto header = header_name(line)) {
      if (*header == kDefaultSection) {
        section = &parsed.defaults;
      } else {
        // A header seen again reopens its section and adds to it; `order` keeps the first position
        // only.
        auto [it, added] = parsed.sections.try_emplace(std::string(*header));
        if (added) parsed.order.emplace_back(*header);
        section = &it->second;
      }
      // Without this, an indented line after the header would extend the last option of the
      // previous section.
      open = nullptr;
      continue;
    }
    if (!section) {
      fail(why, ConfigError::Kind::missing_section_header,
           "File contains no section headers.\nfile: " + std::string(source) +
               ", line: " + std::to_string(number) + "\n'" + std::string(line) + "'",
           {std::string(line)});
      return std::nullopt;
    }
    if (option_line(line, name, value)) {
      // A repeated option replaces the earlier value. The pointers kept in `open` and `section`
      // stay valid because std::map never moves its elements on insertion.
      std::string& slot = (*section)[name];
      slot = std::move(value);
      open = &slot;
      continue;
    }
    bad.emplace_back(line);
    report += quoted_line(number, line);
  }
  if (!bad.empty()) {
    fail(why, ConfigError::Kind::parse_errors,
         "File contains parsing errors: " + std::string(source) + report, std::move(bad));
    return std::nullopt;
  }
  return parsed;
}

// Does `s` hold a complete "%(name)s" reference?
bool has_reference(std::string_view s) {
  std::size_t close = 0;
  for (auto at = s.find("%("); at != std::string_view::npos; at = s.find("%(", at + 1)) {
    // `close` is searched again only once the scan has passed it, which keeps a text full of "%("
    // from being rescanned each time. In "%(a) %(b)s" the ")" at 3 is not followed by "s"; the
    // next, at 8, is, so the result is true.
    if (close < at + 2) close = s.find(')', at + 2);
    if (close == std::string_view::npos) return false;
    if (close + 1 < s.size() && s[close + 1] == 's') return true;
  }
  return false;
}

// Works on its own copy of the budget, which shrinks over all levels of one value; substitute
// hands the remainder back.
struct Substitution {
  const Options& vars;
  std::size_t budget;
  std::string missing;  // the name of a reference that was not found
  bool too_large = false;

  // One level: "%%" becomes "%", every "%(name)s" its option's raw value.
  // Any other "%" stays as it is.
  bool level(std::string_view in, std::string& out) {
    // `out` is cleared first, so it must not be the string that `in` views.
    out.clear();
    std::size_t close = 0;  // the next ")" at or after some position, or npos
    for (std::size_t i = 0; i < in.size();) {
      // Doubling does not protect a reference: "%%(a)s" becomes "%(a)s" here, and the next level
      // then resolves it.
      if (in[i] == '%' && i + 1 < in.size() && in[i + 1] == '%') {
        out.push_back('%');
        i += 2;
        continue;
      }
      if (in[i] == '%' && i + 1 < in.size() && in[i + 1] == '(') {
        if (close != std::string_view::npos && close < i + 2) close = in.find(')', i + 2);
        if (close != std::string_view::npos && close + 1 < in.size() && in[close + 1] == 's') {
          const auto it = vars.find(ascii_lower(in.substr(i + 2, close - i - 2)));
          if (it == vars.end()) {
            missing = std::string(in.substr(i + 2, close - i - 2));
            return false;
          }
          // Checked before subtracting, as the unsigned budget would otherwise wrap around.
          if (it->second.size() > budget) {
            too_large = true;
            return false;
          }
          budget -= it->second.size();
          out += it->second;
          i = close + 2;
          continue;
        }
      }
      out.push_back(in[i]);
      ++i;
    }
    return true;
  }
};

// The value of `option` in `section` with its references resolved.
std::optional<std::string> substitute(const std::string& raw, const Options& vars, std::size_t& budget,
                                      std::string_view section, std::string_view option, ConfigError* why) {
  // Values without "%(" skip the levels altogether, so "50%%" keeps both percent signs.
  if (raw.find("%(") == std::string::npos) return raw;
  Substitution sub{vars, budget, {}};
  std::string value = raw, next;
  for (int depth = 0; depth < kMaxSubstitutionDepth && value.find("%(") != std::string::npos; ++depth) {
    if (!sub.level(value, next)) {
      if (sub.too_large)
        fail(why, ConfigError::Kind::substitution,
             "Value substitution too large: option " + std::string(option) + " in section " +
                 std::string(section));
      else
        fail(why, ConfigError::Kind::substitution,
             "Bad value substitution: option " + std::string(option) + " in section " + std::string(section) +
                 " refers to " + sub.missing + ", which is not an option");
      return std::nullopt;
    }
    // A pass that changes nothing ends the loop: either the "%(" left is plain text, as in "%(a",
    // or an option refers to itself, as in a = "%(a)s". The has_reference test below accepts the
    // first and rejects the second.
    if (next == value) break;
    value.swap(next);
  }
  budget = sub.budget;
  if (has_reference(value)) {
    fail(why, ConfigError::Kind::substitution,
         "Value substitution too deeply recursive: option " + std::string(option) + " in section " +
             std::string(section));
    return std::nullopt;
  }
  return value;
}

// Adds the options of `name` (with those it receives from the defaults when
// `with_defaults` is set) to `out`, under "<prefix><option>".
bool take_section(const ParsedText& parsed, const std::string& name, const std::string& prefix,
                  bool with_defaults, std::size_t& budget, SettingsMap& out, ConfigError* why) {
  // at() throws for an unknown name, so callers must pass a header the parse has seen.
  const Options& own = parsed.sections.at(name);
  Options vars = parsed.defaults;
  // The section's own options override the defaults. References are looked up in this merged map
  // even when the defaults themselves are not output.
  for (const auto& [k, v] : own) vars[k] = v;
  for (const auto& [option, raw] : with_defaults ? vars : own) {
    auto value = substitute(raw, vars, budget, name, option, why);
    if (!value) return false;
    // Trimming also removes the line feed of a value that starts on a continuation line: "a="
    // followed by an indented "b" is stored raw as "\nb" and comes out as "b".
    out[prefix + option] = std::string(trim(*value));
  }
  return true;
}

std::optional<SettingsMap> load_text(std::string_view text, std::string_view source, const SettingsMap& start,
                                     ConfigError* why) {
  auto parsed = parse(text, source, why);
  if (!parsed) return std::nullopt;
  SettingsMap out = start;
  // One budget serves all sections of the read, and it grows with the text so that large files get
  // more room.
  std::size_t budget = kSubstitutionBudget + 16 * text.size();
  // "Port" under "[Net]" becomes "net.port". Defaults reach the map only through other sections,
  // so a file with nothing but "[DEFAULT]" adds no keys.
  for (const auto& name : parsed->order)
    if (!take_section(*parsed, name, ascii_lower(name) + ".", true, budget, out, why)) return std::nullopt;
  return out;
}

// The first `chars` characters of `bytes`, a CR LF pair counting as one.
std::string_view first_chars(std::string_view bytes, std::size_t chars) {
  // For "a\r\nb" and two characters this returns the three bytes "a\r\n"; a lone carriage return
  // counts as one character.
  std::size_t i = 0;
  for (std::size_t n = 0; n < chars && i < bytes.size(); ++n)
    i += (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ? 2 : 1;
  return bytes.substr(0, i);
}

// Borrows the bytes, so they must outlive the view.
std::string_view as_text(const platform::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<SettingsMap> LoadConfigString(std::string_view text, const SettingsMap& start,
                                            ConfigError* why) {
  return load_text(text, "<string>", start, why);
}

std::optional<SettingsMap> LoadConfig(std::string_view path, const SettingsMap& start, ConfigError* why) {
  const auto bytes = platform::read_file(path);
  if (!bytes) {
    fail(why, ConfigError::Kind::no_config_file, "no config file");
    return std::nullopt;
  }
  auto out = load_text(as_text(*bytes), path, start, why);
  // Set after the parse so that it replaces any file name inherited from `start`; the writer uses
  // it to find its pattern file.
  if (out) (*out)[kFilenameKey] = std::string(path);
  return out;
}

SettingsMap LoadSingleConfig(std::string_view path, const SettingsMap& start, ConfigError* why) {
  const auto file = platform::FileReader::open_suite(path);
  if (!file) {
    fail(why, ConfigError::Kind::no_config_file, "no config file");
    return start;
  }
  // A character takes at most two bytes (CR LF), so twice the limit is enough to fill it.
  const platform::Bytes head = file->read_upto(0, 2 * kSingleConfigChars);
  std::string text = "[";
  text.append(kSingleSection).append("]\n");
  text += first_chars(as_text(head), kSingleConfigChars);
  // The whole cut text is parsed, later sections included, so a bad line in one of them also
  // yields `start`.
  auto parsed = parse(text, path, why);
  if (!parsed) return start;
  SettingsMap out = start;
  std::size_t budget = kSubstitutionBudget + 16 * text.size();
  // Fills the copy `out`, so a failed substitution halfway leaves nothing behind in the result.
  if (!take_section(*parsed, std::string(kSingleSection), "", false, budget, out, why)) return start;
  return out;
}

XDict MakesXdict(const SettingsMap& map, std::optional<int> dots) {
  XDict out;
  for (const auto& [key, value] : map) {
    if (key.find('.') == std::string::npos) continue;
    std::vector<std::size_t> at;  // positions of the dots
    for (std::size_t i = 0; i < key.size(); ++i)
      if (key[i] == '.') at.push_back(i);
    const std::size_t parts = at.size() + 1;
    // A negative count counts as 0.
    const std::size_t n = dots ? static_cast<std::size_t>(std::max(*dots, 0)) : 0;
    // For "a.b.c" (3 parts): no `dots` gives group "a.b" with member "c"; 0 gives "a" with "b.c";
    // 2 or 3 takes the whole key as the group; 4 exceeds the parts and falls back to "a.b".
    const std::size_t group_parts = (!dots || n > parts) ? parts - 1 : std::min(parts, n + 1);
    if (group_parts >= parts) {
      // The whole key is the group, so its member is an empty text.
      out[key].emplace_back();
    } else {
      // In range, because a key with a dot has at least two parts and group_parts is thus at least
      // 1.
      const std::size_t cut = at[group_parts - 1];
      out[key.substr(0, cut)].push_back(key.substr(cut + 1));
    }
  }
  return out;
}

// When both texts start with digits, only those numbers count: "1a" and "1b" compare as 0, so a
// sort needs to be stable to keep their order.
int numsort(std::string_view a, std::string_view b) {
  const auto digits = [](std::string_view s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
    return s.substr(0, n);
  };
  const auto sign = [](auto c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); };
  std::string_view na = digits(a), nb = digits(b);
  if (!na.empty() && !nb.empty()) {
    // Compare by value without a size limit: drop leading zeros, then the
    // longer run is the larger number.
    while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
    while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
    // "007" against "12" becomes "7" against "12": the shorter run is smaller, giving -1. Runs of
    // equal length order by bytes just as by value.
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    return sign(na.compare(nb));
  }
  if (!na.empty()) return -1;
  if (!nb.empty()) return 1;
  return sign(a.compare(b));
}

}  // namespace talvo::settings
