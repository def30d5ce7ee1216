/*
 * Formats the lines of client lists and masks the names in them. makeClist picks an index, sorts
 * its entries and sends each through HIPAAstring and _makecname, adding _makecline when protocol
 * classes are asked for. HIPAA gives the same masking to callers that hold a whole record. Masking
 * modes read from the settings fall back to "All"; birthday stands apart from the rest.
 */
#include "clients/client_list.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "clients/client_index.h"
#include "clients/client_record.h"
#include "core/text.h"

namespace talvo::clients {

namespace {

constexpr std::string_view kAll = "All";

// Missing settings, a missing key and an empty value all give "All", so the result is never empty.
std::string settings_entry(const Edict& edict, const char* key) {
  if (!edict.settings) return std::string(kAll);
  auto it = edict.settings->find(key);
  if (it == edict.settings->end() || it->second.empty()) return std::string(kAll);
  return it->second;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// A decimal integer with an optional sign and blanks around it.
std::optional<long long> parse_int(std::string_view s) {
  s = trim(s);
  // from_chars accepts a minus sign but no plus.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "7x" is refused, as is a number too large for long long.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int _igsort(std::string_view a, std::string_view b) {
  std::string la = ascii_lower(a), lb = ascii_lower(b);
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

std::string _makecname(std::string_view code, std::string_view name) {
  std::string line(code);
  if (line.size() < 32) line.append(32 - line.size(), ' ');
  line += ' ';
  line += name;
  return line;
}

std::string _makecline(std::string_view cls, std::string_view line) {
  std::string out(cls.substr(0, 3));
  // At most three characters were taken, so the subtraction cannot wrap: "AT" gets three blanks,
  // "SMR" two.
  out.append(5 - out.size(), ' ');
  out += line;
  return out;
}

std::string list_masking_mode(const Edict& edict) { return settings_entry(edict, "HipSelect"); }

std::string HIPAAstring(std::string_view fullname, std::string_view xguid,
                        std::optional<std::string_view> mode) {
  std::string m = mode ? std::string(*mode) : settings_entry(localedict(), "HipTitle");
  // An empty mode from the caller counts as "All"; only an absent one reads HipTitle.
  if (m.empty()) m = kAll;
  if (m[0] == 'A') return std::string(fullname);
  if (m[0] == 'G') return std::string(xguid);
  int keep = m[0] == 'F' ? 1 : 0;

  // Runs of blanks count as one; a blank at either end leaves an empty word.
  std::string name;
  for (char c : fullname) {
    if (c == ' ' && !name.empty() && name.back() == ' ') continue;
    name += c;
  }
  std::string out;
  std::size_t start = 0;
  // "Ann Lee Roy" gives "Ann L** R**" in mode "F" and "A** L** R**" in a mode without a case of
  // its own. A leading blank makes an empty first word that uses up `keep`, so " Ann Lee" in mode
  // "F" becomes " A** L**".
  for (bool first = true;; first = false) {
    std::size_t end = name.find(' ', start);
    std::string_view word =
        std::string_view(name).substr(start, end == std::string::npos ? end : end - start);
    if (!first) out += ' ';
    if (keep > 0) {
      out += word;
      --keep;
    } else if (!word.empty()) {
      out += word[0];
      out.append(word.size() - 1, '*');
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string HIPAA(const SettingsMap& record, std::optional<std::string_view> mode) {
  auto name = record.find("client.fullname");
  if (name == record.end()) return {};
  auto guid = record.find("client.xguid");
  return HIPAAstring(name->second, guid == record.end() ? "UnknownGuid" : std::string_view(guid->second),
                     mode);
}

std::string birthday(std::optional<std::string_view> dateofbirth) {
  if (!dateofbirth || dateofbirth->empty()) return {};
  std::string_view text = *dateofbirth;
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return {};
  std::string_view rest = text.substr(slash + 1);
  auto month = parse_int(text.substr(0, slash));
  auto day = parse_int(rest.substr(0, rest.find('/')));
  // The month indexes the 13-entry table below, so its range must be checked first; 0 is allowed
  // and turns "0/5" into "Unk 5".
  if (!month || !day || *month < 0 || *month > 12) return {};
  return std::string(months[static_cast<std::size_t>(*month)]) + " " + std::to_string(*day);
}

std::vector<std::string> makeClist(Progress& busy, bool protocol, std::optional<std::string_view> pattern,
                                   bool sham) {
  const Edict& edict = localedict();
  ClientIndex index;
  if (pattern)
    index = makeCDlist(busy, edict, pattern, !sham);
  else if (sham)
    index = makeCDlist(busy, edict, std::nullopt, false);
  else
    index = _loadCdict(busy, edict);

  const std::string mode = list_masking_mode(edict);
  // These pointers refer into `index`, which must stay alive and unchanged until the lines are
  // built.
  std::vector<const ClientEntry*> entries;
  for (const auto& [code, entry] : index) entries.push_back(&entry);
  // The map is in byte order, which puts "B" before "a"; this sort ignores case, and codes that
  // differ only in case keep their map order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ClientEntry* a, const ClientEntry* b) { return _igsort(a->code, b->code) < 0; });

  std::vector<std::string> lines;
  for (const ClientEntry* e : entries) {
    std::string line = _makecname(e->code, HIPAAstring(e->fullname, e->xguid, mode));
    if (!protocol) {
      lines.push_back(std::move(line));
      continue;
    }
    // A client without set-up classes gets no line here.
    for (const auto& cls : e->classes) lines.push_back(_makecline(cls, line));
  }
  return lines;
}

}  // namespace talvo::clients
